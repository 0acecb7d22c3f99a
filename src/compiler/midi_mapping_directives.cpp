/*
 * Handles the COMMON-section directives that map MIDI controllers (LINKCC, MIDICC, RPNLINK,
 * MCCCTL, MIDICH, MIDISWAP), set stereo pair counts (IO), seed the sequencer (SEED) and bind
 * pedals (PEDAL, SOSTENUTO). Each handler refuses lines outside COMMON and checks the line's shape
 * with hasPlainShape. It then reads its parameters through MappingParameters over defaults set
 * beforehand, validates or clamps them, and writes the result into the Plugin's MCC, RPN, pedal,
 * engine or tape state. MCC links are kept as two words in p.mcc.links, each end naming the other,
 * and clearPair keeps both halves consistent. Handlers return 0 on success or the value the
 * directive error call returned.
 */
#include "compiler/midi_mapping_directives.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/float_conv.h"
#include "core/host_channels.h"
#include "core/log.h"
#include "core/mcc_set.h"
#include "core/number_parse.h"
#include "core/plugin.h"
#include "platform/platform.h"

namespace velostrin {

namespace {

// The characters a line's first parameter may start with, handed to hasPlainShape; the MIDISWAP
// set also admits '$', which names a channel held by an MCC.
constexpr const char* kMappingNumberStart = "+-.0123456789";
constexpr const char* kMappingSwapStart = "+-.$0123456789";

// The parameters of a line tokenised in statement mode, where each separator
// reads " ) ; ( ": the text of parameter i starts after the keyword or after
// the i-th separator.
class MappingParameters {
 public:
  // Each start points into line.text, so the line must outlive this object. For text "7 ) ; ( 0 )
  // ; ( 10", the three starts are "7 ...", "0 ...", and "10".
  MappingParameters(const DirectiveLine& line, const char* keyword) {
    const char* at = textAfterKeyword(line.text, keyword);
    starts_[count_++] = at;
    // At most kMax starts are kept; separators after the eighth parameter are ignored.
    while (count_ < kMax) {
      const char* semicolon = std::strchr(at, ';');
      if (!semicolon) break;
      at = semicolon + 1;
      while (*at == ' ') ++at;
      if (*at == '(') ++at;
      while (*at == ' ') ++at;
      starts_[count_++] = at;
    }
  }
  int count() const { return count_; }
  // A parameter the line does not have reads as empty text, so callers need no count check.
  const char* at(int i) const { return i < count_ ? starts_[i] : ""; }
  // Parameter i as an integer; a parameter that cannot be read keeps *value.
  void integer(int i, int* value) const {
    // A missing parameter also keeps *value, which is why every handler fills its variables with
    // defaults before reading.
    if (i < count_) readInteger(starts_[i], value);
  }
  // Parameter i as a finite real; anything else keeps *value.
  void real(int i, float* value) const {
    float v;
    // NaN and infinities are refused like unreadable text.
    if (i < count_ && readReal(starts_[i], &v) && std::isfinite(v)) *value = v;
  }

 private:
  static constexpr int kMax = 8;
  const char* starts_[kMax] = {};
  int count_ = 0;
};

// Expects lo <= hi.
int clampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Per-directive success messages are logged only from debug level 2 up.
bool info(const Plugin& p) { return p.log.debugLevel >= 2; }

int commonOnly(Plugin& p, const DirectiveLine& line, const char* keyword) {
  return directiveErrorFormat(p, line, "%s only in COMMON section", keyword);
}

// No range check here: callers validate channel and mcc first.
MccLink& linkOf(Plugin& p, int channel, int mcc) { return p.mcc.links[channel][mcc]; }

// Clears both words of the link that (channel, mcc) holds.
void clearPair(Plugin& p, int channel, int mcc) {
  // The old word encodes the partner end. Given LINKCC 7,0,10,1, links[0][7] names (10,1) and
  // links[1][10] names (7,0), and clearing (0,7) empties both. A partner outside the table is left
  // as it is.
  const int old = linkOf(p, channel, mcc);
  if (old != kNoLink) {
    const int target = linkTarget(old);
    const int targetChannel = linkChannel(old);
    if (target < kLinkedMccs && targetChannel < kMidiChannels) linkOf(p, targetChannel, target) = kNoLink;
  }
  linkOf(p, channel, mcc) = kNoLink;
}

// Reads the link word, so it must run before clearPair erases it.
void warnLinked(Plugin& p, int mcc, int channel) {
  const int old = linkOf(p, channel, mcc);
  logFormat(p.log,
            "Warning: MIDI CC %d, ch %d is already linked with MIDI CC %d, ch %d. Deleting the old link.\r\n",
            mcc, channel, linkTarget(old), linkChannel(old));
}

// A temperament link equal to this MCC and channel is dropped; -1 means the temperament has no
// link.
void dropTemperamentLinkOf(Plugin& p, int mcc, int channel) {
  if (p.temperaments.link != makeLink(mcc, channel)) return;
  logFormat(p.log,
            "Warning: MIDI CC %d, ch %d is already linked with the TEMPERAMENT. Deleting the old link.\r\n",
            mcc, channel);
  p.temperaments.link = -1;
}

// A 64-bit integer at the start of a statement-mode parameter ("- 5" too).
bool readWideInteger(const char* text, long long* out) {
  while (*text == ' ') ++text;
  // A sign followed by a space is joined to the digits, so "- 5" parses as "-5". The token ends at
  // a space or at 39 characters.
  char joined[40];
  size_t n = 0;
  if ((text[0] == '-' || text[0] == '+') && text[1] == ' ') {
    joined[n++] = text[0];
    text += 2;
  }
  while (*text != '\0' && *text != ' ' && n + 1 < sizeof joined) joined[n++] = *text++;
  joined[n] = '\0';
  return parseInteger(joined, out) != 0;
}

// PEDAL and SOSTENUTO share this parser. Its four values are the full MCC, the ranged MCC, the
// lowest key and the highest key, with defaults of -1, -1, 0 and 127. Only numeric constants are
// accepted, at most four of them.
int pedalLikeDirective(Plugin& p, DirectiveLine& line, const char* keyword, bool hold) {
  if (!inCommonSection(p)) return commonOnly(p, line, keyword);
  const DirectiveForm form(line.rawLine);
  if (form.words != 1 && form.words >= 0) return directiveErrorFormat(p, line, "invalid %s syntax", keyword);
  int values[4] = {-1, -1, 0, 127};
  DirectiveParameterReader reader(form.parameters());
  for (int position = 1; !reader.atEnd(); ++position) {
    const DirectiveParameter parameter = reader.read();
    if (position > 4)
      return directiveErrorFormat(p, line, "%s. Maximum number of 4 parameters exceeded", keyword);
    if (parameter.isText)
      return directiveErrorFormat(p, line, "%s. Parameter %d MUST be numeric constant", keyword, position);
    if (!parameter.validNumber)
      return directiveErrorFormat(p, line, "%s. Parameter %d MUST be valid numeric constant", keyword,
                                  position);
    // NaN and out-of-range numbers give INT32_MIN: an unbound pedal or a
    // refused key.
    values[position - 1] = truncToInt(parameter.number);
  }
  const int full = values[0], ranged = values[1], low = values[2], high = values[3];
  // The key range is checked only when a ranged MCC is bound. With no ranged MCC, the keys are
  // stored as given.
  if (ranged >= 0) {
    if (low < 0 || low > 127 || high < 0 || high > 127)
      return directiveErrorFormat(p, line, "%s. min key and max key must be between 0 and 127", keyword);
    if (high < low)
      return directiveErrorFormat(p, line, "%s. max key should be greater than min key", keyword);
  }
  PedalState& ps = p.pedals;
  // A negative MCC unbinds; any other number is a binding (MCCs that never
  // change simply never move the pedal).
  const int fullMcc = full < 0 ? -1 : full;
  const int rangedMcc = ranged < 0 ? -1 : ranged;
  if (hold) {
    ps.holdFullMcc = fullMcc;
    ps.holdRangedMcc = rangedMcc;
    ps.holdKeyLow = low;
    ps.holdKeyHigh = high;
  } else {
    ps.sostenutoFullMcc = fullMcc;
    ps.sostenutoRangedMcc = rangedMcc;
    ps.sostenutoKeyLow = low;
    ps.sostenutoKeyHigh = high;
  }
  p.ui.statusDisplayChanged = 1;
  if (info(p))
    logFormat(p.log, "%s %d, %d, %d, %d succesfully created\r\n", keyword, full, ranged, low, high);
  return 0;
}

}  // namespace

// Defaults to unlinking: when mcc2 is missing or negative, mcc1 on channel1 loses its link.
int linkCcDirective(Plugin& p, DirectiveLine& line) {
  if (!inCommonSection(p)) return commonOnly(p, line, "LINKCC");
  if (!hasPlainShape(line, "LINKCC", line.separatorCount <= 3, kMappingNumberStart))
    return directiveErrorAfterLine(p, line, "ERROR: LINKCC. Invalid parameters number or syntax error\r\n");
  int mcc1 = 0, channel1 = 0, mcc2 = -1, channel2 = 0;
  const MappingParameters params(line, "LINKCC");
  params.integer(0, &mcc1);
  params.integer(1, &channel1);
  params.integer(2, &mcc2);
  params.integer(3, &channel2);

  if (mcc1 < 0 || mcc1 >= kLinkedMccs || mcc1 == kMccTemperament)
    return directiveErrorLineFirst(p, line,
                                   "LINKCC. <mcc1> should be between 0 and 1007 and not 144 (temperament)");
  if (channel1 < 0 || channel1 > 15)
    return directiveErrorLineFirst(p, line, "LINKCC. <channel1> should be between 0 and 15");
  if (mcc2 >= kLinkedMccs || mcc2 == kMccTemperament)
    return directiveErrorLineFirst(p, line, "LINKCC. <mcc2> should be below 1007 and not 144 (temperament)");
  if (channel2 < 0 || channel2 > 15)
    return directiveErrorLineFirst(p, line, "LINKCC. <channel2> should be between 0 and 15");

  // MCCs from 328 up exist once, on channel 0.
  if (mcc1 >= 328) channel1 = 0;
  if (mcc2 >= 328) channel2 = 0;
  // Linking an end to itself becomes an unlink. For example, LINKCC 7,3,7,3 unlinks MCC 7 on
  // channel 3.
  if (mcc2 == mcc1 && channel2 == channel1) mcc2 = -1;

  // An MCC cannot keep its temperament link and an MCC link together, so both ends drop the
  // temperament first.
  dropTemperamentLinkOf(p, mcc1, channel1);
  if (mcc2 >= 0) dropTemperamentLinkOf(p, mcc2, channel2);

  // A relink warns and then clears mcc1's old pair; an unlink just clears it and returns.
  // Unlinking an unlinked MCC also returns 0.
  if (linkOf(p, channel1, mcc1) != kNoLink || mcc2 < 0) {
    if (mcc2 < 0) {
      if (info(p)) logFormat(p.log, "Unlinking MIDI CC %d, ch %d\r\n", mcc1, channel1);
    } else {
      warnLinked(p, mcc1, channel1);
    }
    clearPair(p, channel1, mcc1);
    if (mcc2 < 0) return 0;
  }
  // mcc2's old partner is released too, so neither end of the new link leaves a half-link behind.
  if (linkOf(p, channel2, mcc2) != kNoLink) {
    warnLinked(p, mcc2, channel2);
    clearPair(p, channel2, mcc2);
  }
  if (info(p))
    logFormat(p.log, "MIDI CC #%d, ch #%d linked with MIDI CC #%d, ch #%d\r\n", mcc1, channel1, mcc2,
              channel2);
  linkOf(p, channel1, mcc1) = static_cast<MccLink>(makeLink(mcc2, channel2));
  linkOf(p, channel2, mcc2) = static_cast<MccLink>(makeLink(mcc1, channel1));
  // Passes mcc1's current value through the new link at once.
  mccSet(p, mcc1, channel1, 0.0f, p.samplepos.load(), kReasonResend);
  return 0;
}

// Sets MCC 0..327 on a channel to a start value (0..127 scale). When a VAR is given, it also links
// that VAR to the MCC and sets it to the matching value.
int midiCcDirective(Plugin& p, DirectiveLine& line) {
  if (!inCommonSection(p)) return commonOnly(p, line, "MIDICC");
  if (!hasPlainShape(line, "MIDICC", line.separatorCount <= 3, kMappingNumberStart))
    return directiveErrorAfterLine(p, line, "ERROR: MIDICC. Invalid parameters number or syntax error\r\n");
  int mcc = 0, var = -1, channel = 0;
  float value = 0.0f;
  const MappingParameters params(line, "MIDICC");
  params.integer(0, &mcc);
  params.real(1, &value);
  params.integer(2, &var);
  params.integer(3, &channel);

  if (mcc < 0 || mcc > 327)
    return directiveErrorLineFirst(p, line, "MIDICC. <number> should be between 0 and 327");
  if (channel < 0 || channel > 15)
    return directiveErrorLineFirst(p, line, "MIDICC. <channel> should be between 0 and 15");

  MccSpace& s = p.mcc;
  // Only MCCs below kSampleAccurateMccs keep a current value here. Both smoothing states start at
  // the value, the render's one scaled to 0..1.
  if (mcc < kSampleAccurateMccs) s.currentValue[channel][mcc] = value;
  s.smoothingState[channel][mcc] = value;
  s.renderSmoothingState[channel][mcc] = value / 127.0f;
  if (info(p))
    logFormat(p.log, "MIDI CC #%d, channel #%d set to: %.3f\r\n", mcc, channel, static_cast<double>(value));
  const int64_t now = p.samplepos.load();
  mccSet(p, mcc, channel, value, now, kReasonLoad);

  // VAR numbers from 128 up are taken 600 lower, so 700 means VAR 100. Numbers 128..599 turn
  // negative and link nothing.
  if (var >= 128) var -= 600;
  // Without a usable VAR, or for the temperament MCC, the value is set and no link is made.
  if (var < 0 || var >= kVstVarCount || mcc == kMccTemperament) return 0;
  const int varMcc = kMccVstVar + var;
  dropTemperamentLinkOf(p, mcc, channel);
  if (p.temperaments.link == varMcc) {
    logFormat(p.log, "Warning: VST VAR %d is already linked with the TEMPERAMENT. Deleting the old link.\r\n",
              var);
    p.temperaments.link = -1;
  }
  if (linkOf(p, channel, mcc) != kNoLink) {
    warnLinked(p, mcc, channel);
    clearPair(p, channel, mcc);
  }
  // A VAR's MCC lives on channel 0 only, so its old link is looked up there.
  if (linkOf(p, 0, varMcc) != kNoLink) {
    const int old = linkOf(p, 0, varMcc);
    logFormat(p.log,
              "Warning: VST VAR %d is already linked with MIDI CC %d, ch %d. Deleting the old link.\r\n", var,
              linkTarget(old), linkChannel(old));
    clearPair(p, 0, varMcc);
  }
  const VstVarTable& t = p.vstVars;
  // Maps the 0..127 value onto the VAR's range. Linear: min 0, max 2 and value 63.5 give x = 0.5
  // and 1.0. Logarithmic: min 20, max 20000 and x = 0.5 give exp of the mean of the logs, about
  // 632.5.
  const float x = value / 127.0f;
  float varValue;
  if (t.scale[var] == kScaleLogarithmic) {
    const float lnMin = std::log(t.minimum[var]);
    varValue = std::exp(lnMin + x * (std::log(t.maximum[var]) - lnMin));
  } else {
    varValue = t.minimum[var] + x * (t.maximum[var] - t.minimum[var]);
  }
  mccSet(p, varMcc, 0, varValue, now, kReasonLoad);
  if (info(p))
    logFormat(p.log, "VST VAR %d linked to MIDI CC #%d, channel #%d, set to %.2f\r\n", var, mcc, channel,
              static_cast<double>(loadVarValue(t, var)));
  // Written after the VAR was set, so that setting it did not write back.
  linkOf(p, channel, mcc) = static_cast<MccLink>(varMcc);
  // Unlike LINKCC, the CC end holds the VAR's MCC number itself, while the VAR end on channel 0
  // holds the encoded (mcc, channel) of the CC.
  linkOf(p, 0, varMcc) = static_cast<MccLink>(makeLink(mcc, channel));
  return 0;
}

int rpnLinkDirective(Plugin& p, DirectiveLine& line) {
  if (!inCommonSection(p)) return commonOnly(p, line, "RPNLINK");
  if (!hasPlainShape(line, "RPNLINK", line.separatorCount == 3, kMappingNumberStart))
    return directiveErrorAfterLine(
        p, line,
        "ERROR: RPNLINK. Invalid parameters number or syntax error: 4 numerical parameter needed.\r\n");
  int mode = 0, number = 0, channel = 0, mcc = 999;
  const MappingParameters params(line, "RPNLINK");
  params.integer(0, &mode);
  params.integer(1, &number);
  params.integer(2, &channel);
  params.integer(3, &mcc);
  mode = clampInt(mode, 0, 9);
  number = clampInt(number, 0, kRpnNumbers - 1);
  channel = clampInt(channel, 0, 15);
  // Only MCCs 0..327, 600..727 and 1000..1007 are targets; anything else, including the default
  // 999, unlinks.
  const bool noTarget = mcc < 0 || (mcc >= 328 && mcc <= 599) || (mcc >= 728 && mcc <= 999) || mcc > 1007;
  const bool rpn = mode < 5;
  const int kind = rpn ? mode : mode - 5;
  // The word packs the MCC with 1024 per kind. For example, mode 7 with MCC 20 is an NRPN of kind
  // 2, stored as 20 + 2048 = 2068.
  rpnLinkWord(p.rpn, rpn, channel, number) = static_cast<int16_t>(noTarget ? -1 : mcc + 1024 * kind);
  if (noTarget) {
    if (info(p)) logFormat(p.log, "%sRPN #%d, channel %d unlinked\r\n", rpn ? "" : "N", number, channel);
    return 0;
  }
  // The link asks for this MCC's input on this channel: the data arrive as
  // MIDI input, which an MCC takes only with its input enabled (VARs and
  // keyswitch groups start with it disabled).
  p.mcc.mccIoEnable[channel][mcc] |= kMccInputEnable;
  if (info(p))
    logFormat(p.log, "%sRPN #%d, channel %d linked with MIDI CC #%d with mode %d\r\n", rpn ? "" : "N", number,
              channel, mcc, kind);
  return 0;
}

// Writes the mode byte into every (channel, MCC) cell of a rectangle. The defaults are mode 3,
// MCCs 0..255 and channels 0..15.
int mccCtlDirective(Plugin& p, DirectiveLine& line) {
  if (!inCommonSection(p)) return commonOnly(p, line, "MCCCTL");
  if (!hasPlainShape(line, "MCCCTL", line.separatorCount <= 4, kMappingNumberStart))
    return directiveErrorAfterLine(p, line, "ERROR: MCCCTL. Invalid parameters number or syntax error\r\n");
  int mode = 3, first = 0, last = 255, firstChannel = 0, lastChannel = 15;
  const MappingParameters params(line, "MCCCTL");
  params.integer(0, &mode);
  params.integer(1, &first);
  params.integer(2, &last);
  params.integer(3, &firstChannel);
  params.integer(4, &lastChannel);
  // Values are clamped rather than refused. A first above last, or a first channel above the last,
  // writes nothing.
  mode = clampInt(mode, 0, 3);
  first = clampInt(first, 0, kMccCount - 1);
  last = clampInt(last, 0, kMccCount - 1);
  firstChannel = clampInt(firstChannel, 0, 15);
  lastChannel = clampInt(lastChannel, 0, 15);
  for (int c = firstChannel; c <= lastChannel; ++c)
    for (int m = first; m <= last; ++m) p.mcc.mccIoEnable[c][m] = static_cast<uint8_t>(mode);
  if (info(p)) {
    static const char* const kModes[] = {"Input and Output Disabled", "Input Enabled, Output Disabled",
                                         "Input Disables, Output Enabled", "Input and Output Enabled"};
    appendLog(p.log, kModes[mode]);
    logFormat(p.log, " for MCCs %d - %d, channels %d - %d\r\n", first, last, firstChannel, lastChannel);
  }
  return 0;
}

int midiChDirective(Plugin& p, DirectiveLine& line) {
  if (!inCommonSection(p)) return commonOnly(p, line, "MIDICH");
  if (!hasPlainShape(line, "MIDICH", line.separatorCount <= 1, kMappingNumberStart))
    return directiveErrorAfterLine(p, line, "ERROR: MIDICH. Invalid parameters number or syntax error\r\n");
  // A single number leaves the maximum as it was (15 after a load).
  int low = p.engine.midiChannelLow, high = p.engine.midiChannelHigh;
  const MappingParameters params(line, "MIDICH");
  params.integer(0, &low);
  params.integer(1, &high);
  // The order test runs before the range test, so MIDICH 20 with a maximum of 15 reports the order
  // error.
  if (low > high)
    return directiveErrorLineFirst(p, line, "MIDICH. <min> should be less than or equal to <max>");
  if (low < 0 || low > 15 || high < 0 || high > 15)
    return directiveErrorLineFirst(p, line, "MIDICH. <min> and <max> should be between 0 and 15");
  p.engine.midiChannelLow = low;
  p.engine.midiChannelHigh = high;
  if (info(p)) logFormat(p.log, "MIDICH interval set to: [%d, %d]\r\n", low, high);
  return 0;
}

namespace {

// One MIDISWAP end: 10000 + n for "$n", a channel, or -1. Returns false after
// logging the error.
bool readSwapEnd(Plugin& p, const DirectiveLine& line, const char* text, const char* which, int* out,
                 int* errors) {
  while (*text == ' ') ++text;
  // "$74" yields 10074, with MCC 74's value giving the channel. An MCC number that is missing or
  // out of range is an error.
  if (*text == '$') {
    int mcc = -1;
    readInteger(text + 1, &mcc);
    if (mcc < 0 || mcc >= kLinkedMccs) {
      *errors += directiveErrorLineFirst(p, line, "MIDISWAP. Invalid MIDI CC number.");
      return false;
    }
    if (info(p)) logFormat(p.log, "MIDISWAP %s set to channel given by MIDI CC #%d\r\n", which, mcc);
    *out = 10000 + mcc;
    return true;
  }
  int channel = -1;
  readInteger(text, &channel);
  // A missing or negative channel disables the swap without an error.
  if (channel < 0) {
    *out = -1;
    return true;
  }
  if (channel >= 16) {
    *errors += directiveErrorLineFirst(p, line, "MIDISWAP. Invalid channel number.");
    return false;
  }
  if (info(p)) logFormat(p.log, "MIDISWAP %s set to channel %d\r\n", which, channel);
  *out = channel;
  return true;
}

}  // namespace

// The source and destination are stored even when one of them is -1, which turns the swap off.
int midiSwapDirective(Plugin& p, DirectiveLine& line) {
  if (!inCommonSection(p)) return commonOnly(p, line, "MIDISWAP");
  if (!hasPlainShape(line, "MIDISWAP", line.separatorCount <= 1, kMappingSwapStart))
    return directiveErrorAfterLine(p, line, "ERROR: MIDISWAP. Invalid parameters number or syntax error\r\n");
  const MappingParameters params(line, "MIDISWAP");
  int source = -1, destination = -1, errors = 0;
  // On a bad end, the directive returns the error count gathered so far and stores nothing.
  if (!readSwapEnd(p, line, params.at(0), "source", &source, &errors)) return errors;
  // The destination is read only for a usable source; otherwise it stays -1.
  if (params.count() > 1 && source >= 0 &&
      !readSwapEnd(p, line, params.at(1), "destination", &destination, &errors))
    return errors;
  if ((source < 0 || destination < 0) && p.log.debugLevel >= 1) appendLog(p.log, "MIDISWAP disabled.\r\n");
  p.mcc.midiSwapSource = static_cast<int16_t>(source);
  p.mcc.midiSwapDestination = static_cast<int16_t>(destination);
  return 0;
}

// Counts are stereo pairs, and the host sees twice as many channels, so IO 4,2 asks it for 8
// inputs and 4 outputs. Missing parameters take the build's defaults, not the current counts.
int ioDirective(Plugin& p, DirectiveLine& line) {
  if (!inCommonSection(p)) return commonOnly(p, line, "IO");
  if (!hasPlainShape(line, "IO", line.separatorCount <= 1, kMappingNumberStart))
    return directiveErrorAfterLine(p, line, "ERROR: IO. Invalid parameters number or syntax error\r\n");
  const bool midiEffect = p.buildKind == kMidiEffectKind;
  int in = midiEffect ? 0 : 2, out = midiEffect ? 0 : 1;
  const MappingParameters params(line, "IO");
  params.integer(0, &in);
  params.integer(1, &out);
  // The render's tables hold 101 input pairs and 100 output pairs.
  in = clampInt(in, 0, 101);
  out = clampInt(out, 0, 100);
  // The engine keeps the input count less one.
  const int oldIn = p.engine.inputPairsMinusOne + 1;
  const int oldOut = p.engine.outputPairs;
  // Asking for the current counts does not talk to the host.
  if (in == oldIn && out == oldOut) return 0;
  // The stored pairs change only while the render is held off (COMMON is
  // compiled before the load may lift its hold) and only once the host has
  // accepted. Until the host answers it may hand the render the old counts or
  // the new ones: the render touches no more channels than both allow, and
  // takes the counts kept here up when the load ends.
  limitHostChannels(p, 2 * in, 2 * out);
  p.setNumInputs(2 * in);
  p.setNumOutputs(2 * out);
  if (info(p))
    logFormat(p.log, "Changing #INs from %d to %d and #OUTs from %d to %d...\r\n", oldIn, in, oldOut, out);
  p.flags.automationAny = 1;
  p.ui.idleState = 1;
  // Taken before the offer, so a suspend and resume the host performs while answering can be
  // detected afterwards.
  const uint32_t resumesBefore = p.flags.hostResumes.load();
  offerAskedChannels(p, 2 * in, 2 * out);
  // Reports whether the host accepted the asked counts.
  if (p.ioChanged()) {
    if (info(p)) logFormat(p.log, "#INs set to: %d, #OUTs set to %d\r\n", in, out);
    p.engine.inputPairsMinusOne = static_cast<int16_t>(in - 1);
    p.engine.outputPairs = static_cast<int16_t>(out);
    // A host that suspended and resumed the plug-in inside its answer
    // renders every later block with the new counts.
    if (p.flags.hostResumes.load() != resumesBefore)
      adoptAnsweredChannels(p, 2 * in, 2 * out);
    else
      awaitBlockAfterAnswer(p, 2 * in, 2 * out);
    return 0;
  }
  // Refused: the host keeps the old counts, and so does the plug-in.
  withdrawAskedChannels(p);
  // The old counts are offered back and ioChanged is called again to restore them. The refusal is
  // logged from debug level 1 and the directive still returns 0.
  p.setNumInputs(2 * oldIn);
  p.setNumOutputs(2 * oldOut);
  p.ioChanged();
  if (p.log.debugLevel >= 1) {
    logFormat(p.log, "************ Line %d, file %s\r\n", line.lineNumber, line.path ? line.path : "");
    logFormat(p.log, "ERROR: IO. Couldn't set #INs from %d to %d or #OUTs from %d to %d\r\n", oldIn, in,
              oldOut, out);
    appendLog(p.log, line.rawLine ? line.rawLine : "");
    appendLog(p.log, "\r\n");
  }
  return 0;
}

// Takes one integer constant. A value below -1 marks the seed as coming from the clock; -1 seeds
// once from the clock without that mark.
int seedDirective(Plugin& p, DirectiveLine& line) {
  if (!inCommonSection(p)) return commonOnly(p, line, "SEED");
  long long value = 0;
  if (!hasPlainShape(line, "SEED", line.separatorCount == 0, kMappingNumberStart) ||
      !readWideInteger(textAfterKeyword(line.text, "SEED"), &value))
    return directiveErrorAfterLine(p, line, "ERROR: SEED requires an integer constant\r\n");
  Tape& t = p.tape;
  t.seedFromClock = value < -1 ? 1 : 0;
  if (value < 0) value = static_cast<long long>(platform::tickCountMs());
  // Only the low 32 bits are kept, so 4294967297 becomes 1.
  t.seed = static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(value)));
  if (p.log.debugLevel >= 1)
    logFormat(p.log, "SEQUENCER RANDOM SEED set to: %d, flag random: %d\r\n", t.seed, t.seedFromClock);
  // The release store makes the seed fields visible to whoever acquires this flag.
  p.flags.randomSeedPending.store(1, std::memory_order_release);
  return 0;
}

// PEDAL writes the hold pedal's bindings.
int pedalDirective(Plugin& p, DirectiveLine& line) { return pedalLikeDirective(p, line, "PEDAL", true); }

// SOSTENUTO writes the sostenuto bindings, with the same parameters and checks as PEDAL.
int sostenutoDirective(Plugin& p, DirectiveLine& line) {
  return pedalLikeDirective(p, line, "SOSTENUTO", false);
}

}  // namespace velostrin
