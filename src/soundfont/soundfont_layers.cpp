#include "soundfont/soundfont_layers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/log.h"
#include "core/math_constants.h"
#include "core/number_parse.h"
#include "core/text_format.h"
#include "soundfont/soundfont_generator_ranges.h"
#include "soundfont/soundfont_play_budget.h"
#include "soundfont/soundfont_volume_envelope_fit.h"
#include "soundfont/soundfont_zone_modulators.h"

namespace velostrin {

namespace {

constexpr double kHalfPi = kPi / 2.0;
// The retrigger value of the oscillator's envelope "F", and the pedal mode
// of ENV0 and ENV1, by which a pedal that holds a released voice holds the
// envelope as the key does.
constexpr int kPedalHoldsEnvelope = 3;
// The attack shape of ENV0 and ENV1 that rises convexly.
constexpr int kConvexAttack = 1;

struct GenEntry {
  uint16_t oper;
  uint16_t amount;
  int16_t s() const { return static_cast<int16_t>(amount); }
};

// Delay, attack, hold, decay, sustain, release, key-to-hold, key-to-decay.
enum EnvValue {
  kEnvDelay,
  kEnvAttack,
  kEnvHold,
  kEnvDecay,
  kEnvSustain,
  kEnvRelease,
  kEnvKeyHold,
  kEnvKeyDecay
};

struct ZoneValues {
  long long offset[4] = {0, 0, 0, 0};  // start, end, loop start, loop end (sums of many generators)
  int sampleMode = 0;
  int modLfoToPitch = 0, vibLfoToPitch = 0, modEnvToPitch = 0;
  int cutoff = 13500, q = 0, modLfoToCutoff = 0, modEnvToCutoff = 0;
  int modEnvToVolume = 0, modLfoToVolume = 0, vibLfoToVolume = 0;
  int pan = 0;
  int modLfoDelay = -12000, modLfoFreq = 0, vibLfoDelay = -12000, vibLfoFreq = 0;
  int env[2][8] = {{-12000, -12000, -12000, -12000, 0, -12000, 0, 0},
                   {-12000, -12000, -12000, -12000, 0, -12000, 0, 0}};
  int keyLo = 0, keyHi = 127, velLo = 0, velHi = 127;
  int fixedKey = -1, fixedVelocity = -1, rootKey = -1;
  int attenuation = 0;  // centibels as the bank stores them
  float tune = 0.0f;
  int scaleTuning = 100;
  int group = -1;
  bool modLfo = false, vibLfo = false, modEnv = false, filter = false, panUsed = false, region = false;
  // The LAYER's velocity tracking: the gain is (velocity / 127) ^ this.
  double velocityTrack = 2.0;
  // The default modulators of controllers 7 and 11 to the attenuation hold
  // (the bank does not replace them).
  bool volumeControllerDefault = true, expressionControllerDefault = true;
  bool noKeys = false;
};

// A key or velocity range's ends (its low and high byte), limited to 0..127.
int rangeLow(uint16_t amount) { return std::min(amount & 0xFF, 127); }
int rangeHigh(uint16_t amount) { return std::min(amount >> 8, 127); }

ZoneValues decode(const std::vector<GenEntry>& gens, LogBuffer& log) {
  ZoneValues z;
  const bool info = logLevel(log) >= 2;
  for (const GenEntry& g : gens) {
    const int a = clampSf2Generator(g.oper, g.s());
    if (info && a != g.s())
      logFormat(log, "Warning: generator %d value %d limited to %d\r\n", g.oper, g.s(), a);
    switch (g.oper) {
      case 15:
        if (info) appendLog(log, "Warning: chorus SENDS ignored\r\n");
        break;
      case 16:
        if (info) appendLog(log, "Warning: reverb SENDS ignored\r\n");
        break;
      case 0:
      case 1:
      case 2:
      case 3:
        z.offset[g.oper] += a;
        break;
      case 4:
        z.offset[0] += a * 32768LL;
        break;
      case 12:
        z.offset[1] += a * 32768LL;
        z.modEnvToVolume = a;
        if (a != 0) z.modEnv = true;
        break;
      case 45:
        z.offset[2] += a * 32768LL;
        break;
      case 50:
        z.offset[3] += a * 32768LL;
        break;
      case 54:
        z.sampleMode = a;
        if (a != 1) z.region = true;
        break;
      case 5:
        z.modLfoToPitch = a;
        z.modLfo |= a != 0;
        break;
      case 10:
        z.modLfoToCutoff = a;
        z.modLfo |= a != 0;
        break;
      case 13:
        z.modLfoToVolume = a;
        z.modLfo |= a != 0;
        break;
      case 6:
        z.vibLfoToPitch = a;
        z.vibLfo |= a != 0;
        break;
      case 14:
        z.vibLfoToVolume = a;
        z.vibLfo |= a != 0;
        break;
      case 7:
        z.modEnvToPitch = a;
        z.modEnv |= a != 0;
        break;
      case 11:
        z.modEnvToCutoff = a;
        z.modEnv |= a != 0;
        break;
      case 8:
        z.cutoff = a;
        z.filter |= a < 13500;
        break;
      case 9:
        z.q = a;
        z.filter |= a > 0;
        break;
      case 17:
        z.pan = a;
        z.panUsed |= a != 0;
        break;
      case 21:
        z.modLfoDelay = a;
        break;
      case 22:
        z.modLfoFreq = a;
        break;
      case 23:
        z.vibLfoDelay = a;
        break;
      case 24:
        z.vibLfoFreq = a;
        break;
      case 43:
        z.keyLo = rangeLow(g.amount);
        z.keyHi = rangeHigh(g.amount);
        break;
      case 44:
        z.velLo = rangeLow(g.amount);
        z.velHi = rangeHigh(g.amount);
        break;
      case 46:
        z.fixedKey = a;
        break;
      case 47:
        z.fixedVelocity = a;
        break;
      case 48:
        z.attenuation = a;
        break;
      case 51:
        z.tune += static_cast<float>(a);
        break;
      case 52:
        z.tune += static_cast<float>(a) / 100.0f;
        break;
      case 56:
        z.scaleTuning = a;
        break;
      case 57:
        z.group = a - 1;
        break;
      case 58:
        z.rootKey = a;
        break;
      default:
        if (g.oper >= 25 && g.oper <= 40) z.env[g.oper >= 33 ? 1 : 0][(g.oper - 25) % 8] = a;
        break;
    }
  }
  // Keys and velocities outside 0..127 (32767 as a fixed key) name nothing
  // the generated directives can hold: they are dropped, as unset.
  auto keyOrUnset = [&](int& value, const char* what) {
    if (value == -1 || (value >= 0 && value <= 127)) return;
    if (info) logFormat(log, "Warning: %s %d out of range 0..127 ignored\r\n", what, value);
    value = -1;
  };
  keyOrUnset(z.fixedKey, "fixed key");
  keyOrUnset(z.fixedVelocity, "fixed velocity");
  keyOrUnset(z.rootKey, "overriding root key");
  if (z.scaleTuning < 0 || z.scaleTuning > 1000) {
    const int kept = std::clamp(z.scaleTuning, 0, 1000);
    if (info) logFormat(log, "Warning: scale tuning %d limited to %d\r\n", z.scaleTuning, kept);
    z.scaleTuning = kept;
  }
  for (long long o : z.offset)
    if (o > 100 || o < -100) z.region = true;
  // Preset and instrument ranges that do not meet leave no key to play.
  z.noKeys = z.keyLo > z.keyHi || z.velLo > z.velHi;
  if (z.velLo < 4) z.velLo = 0;
  if (z.velHi >= 125) z.velHi = 127;
  if (z.keyLo < 4) z.keyLo = 0;
  if (z.keyHi >= 125) z.keyHi = 127;
  return z;
}

std::string timeText(int timecents) { return formatString("%.7f", std::pow(2.0, timecents / 1200.0)); }
std::string frequencyText(int cents) { return formatString("%.5f", 8.176 * std::pow(2.0, cents / 1200.0)); }

int sourceCurve(uint16_t src) {
  const int t = (src >> 10) & 3;
  const int d = (src >> 8) & 1;
  const int pl = (src >> 9) & 1;
  return -2 - (t + 4 * d + 8 * pl);
}

std::string sourceValue(uint16_t src, int key, int velocity) {
  // A bipolar controller source is centred on 64, as the format's players
  // read controllers (value / 128): pan 64 is the middle, not a step right.
  if ((src & 0x80) && (src & 0x200)) return formatString("(MCC2(%d) * %.7f)", src & 0x7F, 127.0 / 128.0);
  if (src & 0x80) return formatString("MCC2(%d)", src & 0x7F);
  switch (src & 0x7F) {
    case 2:
      return velocity >= 0 ? formatString("%.7f", velocity / 127.0) : "MCC2(130)";
    case 3:
      return key >= 0 ? formatString("%d", key) : "MCC2(128)";
    case 10:
      return "MCC2(132)";
    case 13:
      return "MCC2(133)";
    case 14:
      return "(MCC2(135)*.5+.5)";
    case 16:
      return "MCC(602)";
    default:
      return "1";
  }
}

// The lists and decoded values of one zone, and the text written for it.
class ZoneWriter {
 public:
  ZoneWriter(std::string* out, const std::vector<Sf2Modulator>& mods, const ZoneValues& z, std::string prefix)
      : out_(out), mods_(mods), z_(z), p_(std::move(prefix)) {}

  // A modulator of source 0 adds no term, so it does not make its
  // destination a variable either (its statement would end in "=").
  bool targeted(int d) const {
    for (int i = 0;; ++i) {
      i = findModulatorByDestination(mods_, i, static_cast<int>(mods_.size()), d);
      if (i < 0) return false;
      if (mods_[i].source != 0) return true;
    }
  }
  void text(const std::string& t) {
    for (int f = 0; f < kSf2OutputFileCount; ++f) out_[f] += t;
  }
  void line(const std::string& t) { text(t + "\r\n"); }
  // The zone's prefix, a text, then the terms of d and the line end.
  void variable(const std::string& t, int d, int kind) {
    start(t);
    terms(d, kind);
    text("\r\n");
  }
  // Starts the statement "NAME = value" (with the zone's prefix) that
  // terms() extends.
  void start(const std::string& t) {
    name_ = t.substr(0, t.find(" ="));
    lineStart_ = out_[kSf2PresetFile].size();
    text(p_ + t);
  }
  // The terms of the modulators of destination d. Every term is joined to
  // the value before it by one operator of its kind and holds its own
  // brackets, so a statement that would grow past the loader's line length
  // goes on in a statement of its own, "NAME = NAME" and the next terms.
  void terms(int d, int kind) {
    for (int i = 0; i < static_cast<int>(mods_.size()); ++i) {
      if (mods_[i].destination != d) continue;
      std::string t;
      writeModulatorTerm(t, mods_, i, kind, z_.rootKey, z_.fixedVelocity);
      if (t.empty()) continue;
      if (out_[kSf2PresetFile].size() - lineStart_ + t.size() > kStatementLineLength) {
        lineStart_ = out_[kSf2PresetFile].size() + 2;
        text("\r\n" + p_ + name_ + " = " + name_);
      }
      text(t);
    }
  }
  const std::string& prefix() const { return p_; }

 private:
  // The loader reads 8191 characters of a line and splits it into tokens
  // in as many (a comma, for one, takes seven): a quarter of that, while
  // one term takes a hundred or so.
  static constexpr size_t kStatementLineLength = 2000;

  std::string* out_;
  const std::vector<Sf2Modulator>& mods_;
  const ZoneValues& z_;
  std::string p_;
  std::string name_;      // the variable of the statement terms() extends
  size_t lineStart_ = 0;  // where its line starts in the preset's text
};

// The settings a LAYER holds once, from the zone that opened it.
struct OpenLayer {
  int rootKey, scaleTuning, keyLo, keyHi, velLo, velHi, group;
  double velocityTrack;
};

struct EnvelopeTexts {
  std::string d, a, h, y, s, r;
  bool delayOrHold = false;
  bool anyVariable() const {
    for (const std::string* t : {&d, &a, &h, &y, &s, &r})
      if (isNotNumber(t->c_str())) return true;
    return false;
  }
};

EnvelopeTexts writeEnvelope(ZoneWriter& w, const ZoneValues& z, int e) {
  const int* v = z.env[e == 33 ? 1 : 0];
  const std::string& p = w.prefix();
  EnvelopeTexts t;
  t.d = timeText(v[kEnvDelay]);
  if (w.targeted(e)) {
    w.variable("SF_DELAY = " + t.d, e, 0);
    t.d = "SF_DELAY";
  }
  t.a = timeText(v[kEnvAttack]);
  if (w.targeted(e + 1)) {
    w.variable("SF_ATTACK = " + t.a, e + 1, 0);
    t.a = "SF_ATTACK";
  }
  // Hold and decay may follow the key.
  auto keyed = [&](int value, int keyValue, int keyOp, const char* keyVar, const char* var, int op,
                   std::string& out) {
    if (!(w.targeted(op) || w.targeted(keyOp) || keyValue != 0)) return;
    std::string factor;
    if (keyValue != 0 || w.targeted(keyOp)) {
      std::string k = formatString("%.7f", keyValue / 1200.0);
      if (w.targeted(keyOp)) {
        w.variable("SF_KEYM = " + k, keyOp, 3);
        k = "SF_KEYM";
      }
      w.line(p + formatString("%s = 2 ^ ((KEYI - 60) * %s)", keyVar, k.c_str()));
      factor = std::string(keyVar) + " * ";
    }
    w.variable(std::string(var) + " = " + factor + out, op, 0);
    out = var;
    (void)value;
  };
  t.h = timeText(v[kEnvHold]);
  keyed(v[kEnvHold], v[kEnvKeyHold], e + 6, "SF_MKEY2HOLD", "SF_HOLD2", e + 2, t.h);
  t.y = timeText(v[kEnvDecay]);
  keyed(v[kEnvDecay], v[kEnvKeyDecay], e + 7, "SF_MKEY2DECAY", "SF_DECAY", e + 3, t.y);
  if (e == 33) {
    // The volume envelope's sustain is an attenuation in centibels.
    t.s = formatString("%.7f", volumeSustainLevel(v[kEnvSustain]));
    if (w.targeted(e + 4)) {
      w.variable(formatString("SF_SUSTAIN = %d", std::clamp(v[kEnvSustain], 0, 1440)), e + 4, 5);
      t.s = "DB2LIN(-0.1 * SF_SUSTAIN)";
    }
  } else {
    t.s = formatString("%.7f", 1.0 - std::clamp(v[kEnvSustain], 0, 1000) * 0.001);
    if (w.targeted(e + 4)) {
      w.variable("SF_SUSTAIN = " + t.s, e + 4, 2);
      t.s = "SF_SUSTAIN";
    }
  }
  t.r = timeText(v[kEnvRelease]);
  if (w.targeted(e + 5)) {
    w.variable("SF_RELEASE = " + t.r, e + 5, 0);
    t.r = "SF_RELEASE";
  }
  t.delayOrHold = v[kEnvDelay] >= -11999 || v[kEnvHold] >= -11999 || w.targeted(e) || w.targeted(e + 2) ||
                  w.targeted(e + 6) || v[kEnvKeyHold] != 0;
  return t;
}

// A time text with its sign turned: the envelopes take a negative time for a
// straight segment.
std::string negatedTime(const std::string& t) {
  double v = 0.0;
  if (!isNotNumber(t.c_str()) && parseDouble(t.c_str(), &v) > 0) return formatString("%.7f", -v);
  return "(0 - " + t + ")";
}

std::string scaledTime(const std::string& t, double factor) {
  double v = 0.0;
  if (!isNotNumber(t.c_str()) && parseDouble(t.c_str(), &v) > 0) return formatString("%.7f", v * factor);
  return formatString("(%.7f * %s)", factor, t.c_str());
}

// The oscillator's envelope code and arguments for the volume envelope, as
// the format shapes it: a straight attack, a decay and a release falling
// linearly in decibels (96 dB per their time), the sustain an attenuation.
// While a pedal holds a released voice, the oscillator releases over its
// decay time: a zone that sustains then keeps its level (code "D", whose
// second decay, from the sustain to itself, lasts 1e6 s), a zone that
// decays to silence goes on decaying at its rate. A zone with a delay or a
// hold takes code "F" in its pedal-holding mode (retrigger value 3): the
// pedal holds the envelope as the key does, through its stages and at its
// sustain, and the release runs over its own time once the pedal is up.
struct VolumeEnvelope {
  char code;
  std::string args;  // each argument after a comma
};

VolumeEnvelope volumeEnvelope(const ZoneWriter& w, const ZoneValues& z, const EnvelopeTexts& t) {
  const int* v = z.env[1];
  const bool sustainVariable = isNotNumber(t.s.c_str());
  const int sustainCb = std::clamp(v[kEnvSustain], 0, 1440);
  const double level = volumeSustainLevel(sustainCb);
  const std::string attack = negatedTime(t.a);
  // A decay to silence (sustain below -60 dB) takes the release's shape and
  // factor: falling from full level it matches the format's 96 dB per decay
  // time from the start, and a pedal holding a voice released on its way
  // down (which releases it over the decay time) goes on at the same rate.
  const bool toSilence = !sustainVariable && level < 0.001;
  const std::string decay = sustainVariable || toSilence ? scaledTime(t.y, kReleaseTimeFactor)
                            : level >= 1.0               ? std::string("1e6")
                                                         : scaledTime(t.y, decayTimeFactor(sustainCb));
  const std::string release = scaledTime(t.r, kReleaseTimeFactor);
  const bool quickStart = !w.targeted(33) && !w.targeted(35) && !w.targeted(39) && v[kEnvKeyHold] == 0 &&
                          v[kEnvDelay] <= -11300 && v[kEnvHold] <= -11300;
  if (quickStart) {
    const std::string held = sustainVariable || level >= 0.001 ? "1e6" : "0.001";
    return {'D', formatString(",%s,%s,%s,%s,%s,%s", attack.c_str(), decay.c_str(), t.s.c_str(), held.c_str(),
                              t.s.c_str(), release.c_str())};
  }
  return {'F', formatString(",%d,%s,%s,%s,%s,%s,%s", kPedalHoldsEnvelope, t.d.c_str(), attack.c_str(),
                            t.h.c_str(), decay.c_str(), t.s.c_str(), release.c_str())};
}

void writeLfo(ZoneWriter& w, const char* name, int delay, int frequency, int delayOp) {
  std::string d = timeText(delay);
  if (w.targeted(delayOp)) {
    w.variable("SF_DELAY = " + d, delayOp, 0);
    d = "SF_DELAY";
  }
  std::string f = frequencyText(frequency);
  if (w.targeted(delayOp + 1)) {
    w.variable("SF_FREQ = " + f, delayOp + 1, 0);
    f = "SF_FREQ";
  }
  // A triangle (shape 4, parameter 1) that starts at 0 and rises, as the
  // format's LFOs do. A delayed LFO fades in through an envelope "F" that
  // then stays at 1 (a pedal holding the voice holds it there as the key
  // does); the oscillator's phase restarts while the envelope holds it
  // silent, so it too starts at 0 when the delay ends.
  if (delay >= -11999 || w.targeted(delayOp))
    w.line(w.prefix() + formatString("%s = OSCG(\"y1v000F\",4,1,%s,%d,%s,0,0,0,1,1e6)", name, f.c_str(),
                                     kPedalHoldsEnvelope, d.c_str()));
  else
    w.line(w.prefix() + formatString("%s = OSCG(\"y1v\",4,1,%s)", name, f.c_str()));
}

// One part of the pitch, volume or filter: 0 absent, 1 constant, 2 variable.
// The zone's initial attenuation in decibels. Banks are voiced for the
// players that attenuate by 0.4 x the stored centibels (the hardware the
// format came from, and FluidSynth after it), so that is what is applied.
constexpr double kAttenuationScale = 0.4;
double attenuationDb(const ZoneValues& z) { return z.attenuation * kAttenuationScale * 0.1; }

int partState(const ZoneWriter& w, int value, int op) { return w.targeted(op) ? 2 : (value != 0 ? 1 : 0); }

void join(std::string& text, const std::string& part) {
  if (!text.empty()) text += " + ";
  text += part;
}

bool nearOne(double v) { return std::fabs(v - 1.0) < 0.001; }

// The time a straight decay of the whole range in `decay` takes down to the
// level `sustain`.
std::string decayToSustain(const std::string& decay, const std::string& sustain) {
  double y = 0.0, s = 0.0;
  if (!isNotNumber(decay.c_str()) && parseDouble(decay.c_str(), &y) > 0 && !isNotNumber(sustain.c_str()) &&
      parseDouble(sustain.c_str(), &s) > 0)
    return formatString("%.7f", y * std::clamp(1.0 - s, 0.0, 1.0));
  return "(" + decay + " * (1 - " + sustain + "))";
}

// Steps 1 to 3 of a zone: its LFOs and its modulation envelope, when used.
void writeZoneModulators(ZoneWriter& w, const ZoneValues& z) {
  const std::string& p = w.prefix();
  // 1, 2: the LFOs.
  if (w.targeted(5) || w.targeted(10) || w.targeted(13) || z.modLfo)
    writeLfo(w, "SF_MODLFO", z.modLfoDelay, z.modLfoFreq, 21);
  if (w.targeted(6) || w.targeted(14) || z.vibLfo) writeLfo(w, "SF_VIBLFO", z.vibLfoDelay, z.vibLfoFreq, 23);
  // 3: envelopes.
  if (z.modEnv || w.targeted(7) || w.targeted(11) || w.targeted(12)) {
    EnvelopeTexts m = writeEnvelope(w, z, 25);
    // The modulation envelope rises, decays and releases along straight
    // lines (a negative time chooses the straight segment).
    // Its decay falls at a rate of the whole range per decay time, so it
    // reaches a sustain of S after (1 - S) of that time.
    m.a = negatedTime(m.a);
    m.y = negatedTime(decayToSustain(m.y, m.s));
    m.r = negatedTime(m.r);
    // In their pedal mode a pedal that holds the released voice holds the
    // envelope at its sustain as the key does, so that filter and pitch
    // sweeps stay where they are until the pedal lets the voice go. The
    // attack is convex (shape argument 1: the straight rise in decibels
    // over 48 dB), as the banks' players shape it: a sweep leads a
    // straight one by far in its first half.
    if (m.delayOrHold) {
      w.line(p + formatString("SF_MODENV = ENV1(%s,%s,%s,%s,%s,%s,%d,%d)", m.a.c_str(), m.y.c_str(),
                              m.s.c_str(), m.r.c_str(), m.d.c_str(), m.h.c_str(), kPedalHoldsEnvelope,
                              kConvexAttack));
    } else {
      w.line(p + formatString("SF_MODENV = ENV0(%s,%s,%s,%s,%d,%d)", m.a.c_str(), m.y.c_str(), m.s.c_str(),
                              m.r.c_str(), kPedalHoldsEnvelope, kConvexAttack));
    }
  }
}

// Step 5: the zone's pitch in cents as an expression; `pitchFixed` when it
// is a plain number or nothing.
std::string zonePitch(ZoneWriter& w, const ZoneValues& z, bool& pitchFixed) {
  std::string pitch;
  pitchFixed = z.tune == 0.0f && z.modEnvToPitch == 0 && z.modLfoToPitch == 0 && z.vibLfoToPitch == 0 &&
               !w.targeted(51) && !w.targeted(52) && !w.targeted(7) && !w.targeted(5) && !w.targeted(6);
  if (!pitchFixed) {
    const int detune = (w.targeted(51) || w.targeted(52)) ? 2 : (z.tune != 0.0f ? 1 : 0);
    if (detune == 2) {
      w.start(z.tune != 0.0f ? formatString("SF_DETUNE = %.2f", z.tune * 100.0) : std::string("SF_DETUNE ="));
      w.terms(51, 4);
      w.terms(52, 5);
      w.text("\r\n");
    }
    struct Part {
      int value, op;
      const char* var;
      const char* source;
    };
    const Part parts[3] = {{z.modEnvToPitch, 7, "SF_MODENV2PITCH", "SF_MODENV"},
                           {z.modLfoToPitch, 5, "SF_MODLFO2PITCH", "SF_MODLFO"},
                           {z.vibLfoToPitch, 6, "SF_VIBLFO2PITCH", "SF_VIBLFO"}};
    int states[3];
    for (int i = 0; i < 3; ++i) {
      states[i] = partState(w, parts[i].value, parts[i].op);
      if (states[i] == 2)
        w.variable(parts[i].value != 0 ? formatString("%s = %d", parts[i].var, parts[i].value)
                                       : formatString("%s =", parts[i].var),
                   parts[i].op, 5);
    }
    if (detune == 1) join(pitch, formatString("%.2f", z.tune * 100.0));
    if (detune == 2) join(pitch, "SF_DETUNE");
    for (int i = 0; i < 3; ++i) {
      if (states[i] == 1) join(pitch, formatString("%d * %s", parts[i].value, parts[i].source));
      if (states[i] == 2) join(pitch, formatString("%s * %s", parts[i].var, parts[i].source));
    }
    if (!isNotNumber(pitch.c_str())) pitchFixed = true;
  }
  return pitch;
}

// Step 6: the zone's volume in decibels as an expression; `volumeVariable`
// when it is no plain number.
std::string zoneVolume(ZoneWriter& w, const ZoneValues& z, bool& volumeVariable) {
  std::string volume;
  volumeVariable = false;
  if (z.vibLfoToVolume != 0 || z.modEnvToVolume != 0 || z.modLfoToVolume != 0 || w.targeted(48) ||
      w.targeted(13) || w.targeted(14) || w.targeted(12)) {
    const int vib = partState(w, z.vibLfoToVolume, 14);
    const int env = partState(w, z.modEnvToVolume, 12);
    const int att = partState(w, z.attenuation, 48);
    const int lfo = partState(w, z.modLfoToVolume, 13);
    if (vib == 2) w.variable(formatString("SF_VIBLFO2VOL = %.1f", z.vibLfoToVolume * -0.1), 14, 6);
    if (env == 2) w.variable(formatString("SF_MODENV2VOL = %.1f", z.modEnvToVolume * -0.1), 12, 6);
    if (att == 2)
      w.variable(
          z.attenuation != 0 ? formatString("SF_IATT = %.2f", -attenuationDb(z)) : std::string("SF_IATT ="),
          48, 6);
    if (lfo == 2) w.variable(formatString("SF_MODLFO2VOL = %.1f", z.modLfoToVolume * -0.1), 13, 6);
    if (att == 1) join(volume, formatString("%.2f", -attenuationDb(z)));
    if (att == 2) join(volume, "SF_IATT");
    if (lfo == 1) join(volume, formatString("%.1f * SF_MODLFO", z.modLfoToVolume * -0.1));
    if (lfo == 2) join(volume, "SF_MODLFO2VOL * SF_MODLFO");
    if (vib == 1) join(volume, formatString("%.1f * SF_VIBLFO", z.vibLfoToVolume * -0.1));
    if (vib == 2) join(volume, "SF_VIBLFO2VOL * SF_VIBLFO");
    if (env == 1) join(volume, formatString("%.1f * SF_MODENV", z.modEnvToVolume * -0.1));
    if (env == 2) join(volume, "SF_MODENV2VOL * SF_MODENV");
    volumeVariable = isNotNumber(volume.c_str());
  }
  return volume;
}

// The format's filter Q is the height of the resonance peak in centibels
// over a filter without one: Q 0 is the maximally flat two-pole low-pass
// (quality 1/sqrt(2), 3 dB down at the cutoff), and each dB of Q raises the
// quality by a dB. OSCG's state-variable filter is damped by 2 (1 - r) for
// its resonance r, the reciprocal of the quality: r = 1 - 1 / (2 quality)
// = 1 - sqrt(1/2) / DB2LIN(Q in dB).
constexpr double kFlatHalfDamping = 0.7071068;
constexpr int kMaxFilterQ = 960;

// Steps 7 and 8: the zone's filter, its arguments in `filterArg` and the
// gain that makes up for its resonance in `g` ("1.0" without a filter).
void zoneFilter(ZoneWriter& w, const ZoneValues& z, char* mode, std::string& g, std::string& filterArg) {
  std::string q = formatString("%.6f", 1.0 - kFlatHalfDamping);
  if (z.filter) {
    std::string c = frequencyText(z.cutoff);
    if (w.targeted(8)) {
      w.variable("SF_FC = " + c, 8, 0);
      c = "SF_FC";
    }
    auto cutoffMod = [&](int value, int op, const char* source, const char* var) {
      if (value == 0 && !w.targeted(op)) return;
      if (!w.targeted(op)) {
        c = value == 1 ? formatString("CENTS(%s,%s)", c.c_str(), source)
                       : formatString("CENTS(%s,%d * %s)", c.c_str(), value, source);
      } else {
        w.variable(value != 0 ? formatString("%s = %d", var, value) : formatString("%s =", var), op, 5);
        c = formatString("CENTS(%s,%s * %s)", c.c_str(), var, source);
      }
    };
    cutoffMod(z.modLfoToCutoff, 10, "SF_MODLFO", "SF_MODLFO2FC");
    cutoffMod(z.modEnvToCutoff, 11, "SF_MODENV", "SF_MODENV2FC");
    if (z.q != 0 || w.targeted(9)) {
      if (!w.targeted(9)) {
        const int qcb = std::clamp(static_cast<int>(z.q), 0, kMaxFilterQ);
        q = formatString("%.6f", 1.0 - kFlatHalfDamping * std::pow(10.0, -qcb * 0.005));
        if (qcb > 10) g = formatString("%.6f", std::pow(10.0, -qcb * 0.0025));
      } else {
        w.variable(z.q != 0 ? formatString("SF_Q = %.1f", z.q * 0.1) : std::string("SF_Q ="), 9, 7);
        q = "1 - 0.7071068 / DB2LIN(SF_Q)";
        g = "DB2LIN(-SF_Q/2)";
      }
    }
    mode[7] = 'F';
    filterArg = formatString(",0,%s,%s,1", c.c_str(), q.c_str());
  }
}

// Step 9: the oscillator's gain argument (empty when the gain code needs
// none) and its gain code in mode[1]. The zone's own factors: the
// resonance's compensation g, its attenuation (or its variable volume), a
// fixed velocity, the volume and expression controllers and a mono zone's
// pan gains. GAIN adds what the LAYER holds for every zone: the velocity and
// the VOLUME parameter, nothing of any one zone.
std::string zoneGain(const ZoneValues& z, const std::string& g, const std::string& volume,
                     bool volumeVariable, const std::string& controllers, const std::string& pan,
                     char* mode) {
  double constant = 1.0;
  std::string factors;
  auto factor = [&](const std::string& f) {
    if (f.empty()) return;
    if (!factors.empty()) factors += " * ";
    factors += f;
  };
  if (isNotNumber(g.c_str())) {
    factor(g);
  } else {
    double gq = 1.0;
    parseDouble(g.c_str(), &gq);
    constant *= gq;
  }
  if (volumeVariable)
    factor("DB2LIN(" + volume + ")");
  else
    constant *= std::pow(10.0, -attenuationDb(z) * 0.05);
  if (z.fixedVelocity >= 0) {
    const int v = z.fixedVelocity;
    constant *= v == 0 ? 1e-10 : static_cast<double>(static_cast<float>(v * v) * 6.200012e-5f);
  }
  factor(controllers);
  factor(pan);
  std::string gain;
  if (!nearOne(constant)) gain = formatString("%.6f", constant);
  if (!factors.empty()) gain += (gain.empty() ? "" : " * ") + factors;
  mode[1] = z.fixedVelocity >= 0 ? (gain.empty() ? '1' : 'C') : (gain.empty() ? 'g' : 'k');
  return gain.empty() ? gain : "," + gain;
}

// Step 10: the oscillator's pitch argument and its frequency code in mode[2].
std::string zonePitchArgument(const ZoneValues& z, const Sf2SampleHeader& sample, double centreNote,
                              bool pitchFixed, const std::string& pitch, char* mode) {
  std::string pitchArg;
  if (z.fixedKey < 0) {
    if (pitchFixed) {
      if (z.tune != 0.0f) {
        pitchArg = formatString(",%.1f", z.tune * 100.0);
        mode[2] = 'c';
      }
    } else {
      pitchArg = "," + pitch;
      mode[2] = 'c';
    }
  } else {
    // The sample slot's centre note c sounds the recorded pitch at 440 Hz x
    // 2^((c - 69) / 12); the fixed key moves that by its distance from the
    // root key, corrected by the sample's pitch correction and the tune.
    const int root = z.rootKey >= 0 ? z.rootKey : soundFontOriginalKey(sample);
    mode[2] = 'v';
    const double semis = centreNote - 69.0 + z.fixedKey - root + sample.correction / 100.0 + z.tune;
    pitchArg = formatString(",ROUNDF(%.5f)", 440.0 * std::pow(2.0, semis / 12.0));
  }
  return pitchArg;
}

// Step 11: the region's arguments of a zone that plays a part of the
// sample with its own loop (source code V in mode[0]).
std::string zoneRegionArgument(const ZoneValues& z, const Sf2SampleHeader& sample, char* mode) {
  std::string regionArg;
  if (z.region) {
    mode[0] = 'V';
    const long long s = sample.start, e = sample.end, sl = sample.loopStart, el = sample.loopEnd;
    const long long len = e - s + 45 + (z.offset[1] <= 0 ? z.offset[1] : 0);
    const long long top = std::max(len, 32LL);
    const long long first = std::min(std::max(z.offset[0], 0LL), len >= 32 ? len - 32 : 0LL);
    const long long ls = std::min(std::max(sl - s + z.offset[2], first + 8), top - 16);
    const long long le = std::max(std::min(el - s + z.offset[3], top - 8), ls + 8);
    // The player's loop mode: 0 loops on, 1 plays once, n loops n times
    // and then plays on, also after the note ends. Sample mode 1 loops
    // for ever, 3 until the note ends; 0 and 2 play once.
    const char* loop = z.sampleMode == 1 ? "0" : (z.sampleMode == 3 ? "1000000" : "1");
    regionArg = formatString(",%lld,%lld,%lld,%lld,%s", first, top, ls, le, loop);
  }
  return regionArg;
}

// Step 12: the oscillator itself, under the zone's own volume envelope.
void writeZoneOscillator(ZoneWriter& w, const VolumeEnvelope& env, char* mode, int sampleIndex, bool opens,
                         const std::string& regionArg, const std::string& gain, const std::string& pitchArg,
                         const std::string& filterArg) {
  const std::string target = opens ? "OUT" : w.prefix() + "SF_OU2";
  mode[6] = env.code;
  w.line(target + formatString(" = OSCG(\"%s\",%d%s%s%s%s%s)", mode, sampleIndex + 200, regionArg.c_str(),
                               gain.c_str(), pitchArg.c_str(), env.args.c_str(), filterArg.c_str()));
}

// The zone's pan in 0.1 % steps (-500 left, 500 right) as a text: a number,
// or SF_PANDIR when modulators move it (controller 10 always does unless the
// bank replaces its default).
std::string zonePanText(ZoneWriter& w, const ZoneValues& z, bool stereo) {
  if (!w.targeted(17)) return formatString("%d", std::clamp(z.pan, -500, 500));
  // The halves of a stereo pair sit at either side: their pan generators
  // are the pair's, and only the modulators move them.
  w.variable(formatString("SF_PANDIR = %d", stereo ? 0 : z.pan), 17, 5);
  return "SF_PANDIR";
}

// Step 13, mono samples: the pan as the oscillator's left and right gains,
// at constant power with the centre at sqrt(1/2) on each side, as the format
// pans.
std::string monoPanGain(ZoneWriter& w, const ZoneValues& z) {
  const std::string pan = zonePanText(w, z, false);
  if (pan != "SF_PANDIR") {
    const double angle = std::clamp((std::clamp(z.pan, -500, 500) + 500) * 0.001, 0.0, 1.0) * kHalfPi;
    return formatString("JOIN(%.6f, %.6f)", std::cos(angle), std::sin(angle));
  }
  w.line(w.prefix() + formatString("SF_PANG = SAT((SF_PANDIR + 500) * 0.001) * %.7f", kHalfPi));
  return "JOIN(COS(SF_PANG), SIN(SF_PANG))";
}

// Step 13, stereo pairs moved by pan modulators: the left half pans from the
// left side and the right half from the right side, each at constant power.
void writeStereoPan(ZoneWriter& w, bool opens) {
  if (!w.targeted(17)) return;
  const std::string& p = w.prefix();
  const std::string pan = zonePanText(w, ZoneValues{}, true);
  const std::string t = opens ? "OUT" : "SF_OU2";
  w.line(p + formatString("SF_PL = SAT(%s * 0.001) * %.7f", pan.c_str(), kHalfPi));
  w.line(p + formatString("SF_PR = SAT(1 + %s * 0.001) * %.7f", pan.c_str(), kHalfPi));
  w.line(p + formatString("%s = JOIN(LEFT(%s) * COS(SF_PL) + RIGHT(%s) * COS(SF_PR), LEFT(%s) * SIN(SF_PL) + "
                          "RIGHT(%s) * SIN(SF_PR))",
                          t.c_str(), t.c_str(), t.c_str(), t.c_str(), t.c_str()));
}

// The volume (7) and expression (11) controllers' default modulators: each
// attenuates by 960 cB along the format's concave curve, that is a gain of
// the controller's value squared.
std::string controllerGain(const ZoneValues& z) {
  std::string g;
  if (z.volumeControllerDefault) g = "CURVE(-3, MCC2(7))";
  if (z.expressionControllerDefault) g += std::string(g.empty() ? "" : " * ") + "CURVE(-3, MCC2(11))";
  return g;
}

// Writes one zone's statements. `opens`: the zone opened the LAYER.
void writeZone(ZoneWriter& w, const ZoneValues& z, const Sf2SampleHeader& sample, int sampleIndex,
               double centreNote, bool stereo, bool opens) {
  const std::string& p = w.prefix();
  writeZoneModulators(w, z);
  const EnvelopeTexts vol = writeEnvelope(w, z, 33);
  const VolumeEnvelope env = volumeEnvelope(w, z, vol);
  // 4: scale tuning.
  if (opens && z.scaleTuning != 100 && !w.targeted(56))
    w.line(formatString("KEYTRACK %.2f", z.scaleTuning / 100.0));

  bool pitchFixed = false;
  const std::string pitch = zonePitch(w, z, pitchFixed);
  bool volumeVariable = false;
  const std::string volume = zoneVolume(w, z, volumeVariable);
  char mode[9] = "Sgf000S0";
  std::string g = "1.0";
  std::string filterArg;
  zoneFilter(w, z, mode, g, filterArg);
  const std::string pan = stereo ? std::string() : monoPanGain(w, z);
  const std::string gain = zoneGain(z, g, volume, volumeVariable, controllerGain(z), pan, mode);
  const std::string pitchArg = zonePitchArgument(z, sample, centreNote, pitchFixed, pitch, mode);
  const std::string regionArg = zoneRegionArgument(z, sample, mode);
  writeZoneOscillator(w, env, mode, sampleIndex, opens, regionArg, gain, pitchArg, filterArg);
  if (stereo) writeStereoPan(w, opens);
  // 14.
  if (!opens) w.line(p + "OUT = OUT + SF_OU2");
}

// A zone's generator range, and whether its last generator is `oper`.
struct ZoneRange {
  int first, last;  // generators [first, last)
  int modFirst, modLast;
};

bool endsWith(const std::vector<Sf2Generator>& gens, const ZoneRange& r, uint16_t oper) {
  return r.last > r.first && gens[r.last - 1].oper == oper;
}

// A zone a preset reaches (a preset zone and one zone of its instrument),
// with its lists decoded once. The sweeps only compare the settings a LAYER
// holds, so their work grows with the zones the bank really has, not with
// the sweeps times the lists.
struct ReachedZone {
  int pz, iz, izCount, sampleIndex;
  double centreNote;
  bool stereo;
  ZoneValues z;
  std::vector<Sf2Modulator> mods;
  bool written = false;
};

// The generator lists of the zones a preset reaches, merged with the
// operators already in a list marked by stamp: the merges stay linear
// however many generators a zone holds.
struct GeneratorMerge {
  std::vector<GenEntry> gens, presetGens;
  std::vector<uint32_t> operStamp = std::vector<uint32_t>(65536, 0);
  std::vector<int> where = std::vector<int>(65536, 0);
  uint32_t stamp = 0;
};

// Generators a preset zone may not set: the sample's addresses, the
// sample mode, fixed keys and velocities, the exclusive class and the root
// key belong to instrument zones alone.
bool presetIgnores(uint16_t oper) {
  switch (oper) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 12:
    case 45:
    case 46:
    case 47:
    case 50:
    case 54:
    case 57:
    case 58:
      return true;
    default:
      return false;
  }
}

// A generator's value when no zone gives it.
int generatorDefault(uint16_t oper) {
  switch (oper) {
    case 8:
      return 13500;
    case 21:
    case 23:
    case 25:
    case 26:
    case 27:
    case 28:
    case 30:
    case 33:
    case 34:
    case 35:
    case 36:
    case 38:
      return -12000;
    case 56:
      return 100;
    default:
      return 0;
  }
}

// The generator list of instrument zone `ir` into m.gens: the zone's own,
// the instrument's global ones (instGlobal: their bag, -1 none), then those
// of preset zone `pr` and the preset's global zone (null: none) merged in.
void mergeZoneGenerators(const Sf2Bank& bank, const ZoneRange& ir, int instGlobal, const ZoneRange& pr,
                         const ZoneRange* presetGlobalRange, bool info, LogBuffer& log, GeneratorMerge& m) {
  std::vector<GenEntry>& gens = m.gens;
  std::vector<GenEntry>& presetGens = m.presetGens;
  std::vector<uint32_t>& operStamp = m.operStamp;
  std::vector<int>& where = m.where;
  uint32_t& stamp = m.stamp;
  gens.clear();
  ++stamp;
  auto addGen = [&](std::vector<GenEntry>& list, const Sf2Generator& g) {
    operStamp[g.oper] = stamp;
    list.push_back({g.oper, g.amount});
  };
  for (int i = ir.first; i < ir.last; ++i) {
    const Sf2Generator& g = bank.instrumentGenerators[i];
    addGen(gens, g);
    if (info) logFormat(log, "Local IGEN #%d: type %d, value: %hi\r\n", i, g.oper, g.signedAmount());
  }
  if (instGlobal >= 0)
    for (int i = bank.instrumentBags[instGlobal].generatorIndex;
         i < bank.instrumentBags[instGlobal + 1].generatorIndex; ++i) {
      const Sf2Generator& g = bank.instrumentGenerators[i];
      if (operStamp[g.oper] == stamp) continue;
      addGen(gens, g);
      if (info) logFormat(log, "Global IGEN #%d: type %d, value: %hi\r\n", i, g.oper, g.signedAmount());
    }
  presetGens.clear();
  ++stamp;
  for (int i = pr.first; i < pr.last; ++i) {
    const Sf2Generator& g = bank.presetGenerators[i];
    addGen(presetGens, g);
    if (info) logFormat(log, "Local PGEN #%d: type %d, value: %hi\r\n", i, g.oper, g.signedAmount());
  }
  if (presetGlobalRange != nullptr) {
    const ZoneRange& gr = *presetGlobalRange;
    for (int i = gr.first; i < gr.last; ++i) {
      const Sf2Generator& g = bank.presetGenerators[i];
      if (operStamp[g.oper] == stamp) continue;
      addGen(presetGens, g);
      if (info) logFormat(log, "Global PGEN #%d: type %d, value: %hi\r\n", i, g.oper, g.signedAmount());
    }
  }
  // The first entry of each operator in the instrument's list.
  for (size_t i = gens.size(); i-- > 0;) where[gens[i].oper] = static_cast<int>(i);
  const size_t instCount = gens.size();
  ++stamp;
  for (size_t i = 0; i < instCount; ++i) operStamp[gens[i].oper] = stamp;
  for (const GenEntry& pg : presetGens) {
    if (operStamp[pg.oper] == stamp) {
      GenEntry& found = gens[where[pg.oper]];
      const int16_t old = found.s();
      const bool keep = presetIgnores(pg.oper);
      if (pg.oper == 43 || pg.oper == 44) {
        // A zone sounds where both its preset zone's and its instrument
        // zone's ranges hold: the intersection (empty when they miss).
        const int lo = std::max(found.amount & 0xFF, pg.amount & 0xFF);
        const int hi = std::min(found.amount >> 8, pg.amount >> 8);
        found.amount = static_cast<uint16_t>(lo | (hi << 8));
      } else if (!keep) {
        found.amount = static_cast<uint16_t>(addSf2Generators(found.s(), pg.s()));
      }
      if (info)
        logFormat(log, "Preset generator found in IGEN slot #%d. Type %d, old value: %hi, new value: %hi\r\n",
                  where[pg.oper], pg.oper, old, addSf2Generators(old, pg.s()));
    } else {
      // Only instrument zones may set these; a preset's value is dropped.
      if (presetIgnores(pg.oper)) continue;
      operStamp[pg.oper] = stamp;
      where[pg.oper] = static_cast<int>(gens.size());
      // A preset's value is an offset to the instrument's, here the
      // generator's default.
      GenEntry added = pg;
      if (pg.oper != 43 && pg.oper != 44)
        added.amount = static_cast<uint16_t>(addSf2Generators(generatorDefault(pg.oper), pg.s()));
      gens.push_back(added);
      if (info)
        logFormat(log, "Preset generator not found in IGEN. Adding in slot #%d: type %d, value: %hi\r\n",
                  static_cast<int>(gens.size() - 1), pg.oper, pg.s());
    }
  }
  if (info)
    for (size_t i = 0; i < gens.size(); ++i)
      logFormat(log, "IGEN slot #%d. Type %d, value: %hi\r\n", static_cast<int>(i), gens[i].oper,
                gens[i].s());
}

// The modulator list of instrument zone `ir` into zone.mods: the zone's
// own and the instrument's global ones that differ, the preset zone's `pr`
// (and its global zone's, null when none) added to them, and the default
// modulators the list does not replace; the zone's values decoded from
// `gens`.
void decodeZoneModulators(const Sf2Bank& bank, const ZoneRange& ir, int instGlobal, const ZoneRange& pr,
                          const ZoneRange* presetGlobalRange, const std::vector<GenEntry>& gens, int preset,
                          int iz, bool info, LogBuffer& log, ReachedZone& zone) {
  const Sf2PresetHeader& ph = bank.presets[preset];
  std::vector<Sf2Modulator>& mods = zone.mods;
  auto modLine = [&](const char* what, int i, const Sf2Modulator& m) {
    if (info)
      logFormat(log, "%s #%d: SRC %d, DST %d, Amount %d, SRC2 %d, TRANSF %d\r\n", what, i, m.source,
                m.destination, what[0] == 'D' ? static_cast<uint16_t>(m.amount) : m.amount, m.amountSource,
                m.transform);
  };
  const int globalFirst = instGlobal >= 0 ? bank.instrumentBags[instGlobal].modulatorIndex : 0;
  const int globalLast = instGlobal >= 0 ? bank.instrumentBags[instGlobal + 1].modulatorIndex : 0;
  collectZoneModulators(bank.instrumentModulators, ir.modFirst, ir.modLast, globalFirst, globalLast, mods);
  if (info)
    for (size_t i = 0; i < mods.size(); ++i) modLine("IMOD", static_cast<int>(i), mods[i]);
  std::vector<Sf2Modulator> presetMods;
  collectZoneModulators(bank.presetModulators, pr.modFirst, pr.modLast,
                        presetGlobalRange ? presetGlobalRange->modFirst : 0,
                        presetGlobalRange ? presetGlobalRange->modLast : 0, presetMods);
  if (info)
    for (size_t i = 0; i < presetMods.size(); ++i) modLine("PMOD", static_cast<int>(i), presetMods[i]);
  addPresetModulators(presetMods, mods);
  // Each statement of a zone looks through its modulators: a zone keeps
  // at most kSf2MaxZoneModulators of them.
  if (mods.size() > static_cast<size_t>(kSf2MaxZoneModulators)) {
    logFormat(log, "Preset #%d \"%s\", zone #%d: %d modulators, only the first %d are imported\r\n",
              preset + 1, ph.name, iz + 1, static_cast<int>(mods.size()), kSf2MaxZoneModulators);
    mods.resize(kSf2MaxZoneModulators);
  }
  auto has = [&](const Sf2Modulator& d) {
    return std::any_of(mods.begin(), mods.end(),
                       [&](const Sf2Modulator& o) { return sameSoundFontModulator(o, d); });
  };
  zone.z = decode(gens, log);
  // Velocity to the attenuation is the LAYER's velocity tracking;
  // controllers 7 and 11 to the attenuation become gain factors of the
  // oscillator. The other default modulators are carried by the zone's
  // statements unless the list replaces them:
  // controller 1 to the vibrato, controller 10 to the pan.
  zone.z.velocityTrack = takeVelocityTrack(mods);
  zone.z.volumeControllerDefault = !has({0x0587, 48, 0, 0, 0});
  zone.z.expressionControllerDefault = !has({0x058B, 48, 0, 0, 0});
  for (const Sf2Modulator& d : soundFontDefaultModulators()) {
    if (d.destination == 48 || has(d)) continue;
    mods.push_back(d);
    modLine("Default IMOD", static_cast<int>(mods.size() - 1), mods.back());
  }
  if (info)
    for (size_t i = 0; i < mods.size(); ++i) modLine("IMOD slot", static_cast<int>(i), mods[i]);
  for (const Sf2Modulator& m : mods)
    if (m.destination == 17 && m.source != 0) zone.z.panUsed = true;
}

// A bound on the operations and on the value slots that a zone's statements
// compile to: every name, number, function or operator gives at most one of
// each (an operator's result, a function's call, a variable or a constant).
// Three quarters of a program's operations and slots: the rest is left to
// the COMMON lines of Settings.ini, which every LAYER's program starts with.
constexpr int kLayerCompileBudget = 6144;

int zoneCompileCost(const std::string& text, size_t from) {
  int cost = 0;
  bool inWord = false;
  for (size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    const bool word = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '.' || c == '"';
    if (word && !inWord) ++cost;
    if (!word && std::strchr("+-*/^=(<>", c) != nullptr) ++cost;
    inWord = word;
  }
  return cost;
}

// The sweeps over the zones a preset reaches: the first zone not yet
// written opens a LAYER, the zones that fit inside it with the same
// settings join it, the others wait for a later sweep. A LAYER compiles to
// one program of at most 8192 operations and 8192 slots, shared with the
// COMMON lines: once its zones' bound reaches kLayerCompileBudget, the zones
// that would join it wait for a LAYER of their own, so that a preset of
// thousands of zones loads and plays whole.
bool writeLayerSweeps(const Sf2Bank& bank, int preset, std::vector<ReachedZone>& zones,
                      std::string out[kSf2OutputFileCount], const Sf2LayerLimits& limits, LogBuffer& log,
                      std::string* error) {
  const bool info = logLevel(log) >= 2;
  const Sf2PresetHeader& ph = bank.presets[preset];
  const int presetCount = static_cast<int>(bank.presets.size()) - 1;
  const int zoneCount = bank.presets[preset + 1].bagIndex - ph.bagIndex;
  size_t left = zones.size();
  for (int layers = 0; left > 0; ++layers) {
    if (limits.pump && limits.pump()) {
      *error = kSf2Stopped;
      return false;
    }
    if (layers == kSf2MaxPresetLayers) {
      reportPresetLayerLimit(log, preset, ph.name, static_cast<int>(left));
      break;
    }
    bool open = false;
    bool full = false;
    int layerCost = 0;
    OpenLayer layer{};
    for (ReachedZone& zone : zones) {
      if (zone.written || full) continue;
      const ZoneValues& z = zone.z;
      std::string prefix;
      const bool opens = !open;
      if (opens) {
        std::string head = "\r\nLAYER\r\n";
        if (z.rootKey >= 0) head += formatString("KEYCENTER %d\r\n", z.rootKey);
        head += formatString("ONNOTEON %d,%d,%d,%d\r\n", z.keyLo, z.keyHi, z.velLo, z.velHi);
        if (z.group >= 0) head += formatString("GROUP %d\r\n", z.group);
        if (z.velocityTrack != 2.0) head += formatString("VELTRACK %.7g\r\n", z.velocityTrack);
        const std::string triggers = formatString("ONMCCT 134, %d,%d\r\nONMCCT 155, %d,%d\r\n", ph.preset,
                                                  ph.preset, ph.bank, ph.bank);
        out[kSf2PresetFile] += head;
        out[kSf2AllFile] += head + triggers;
        out[kSf2All16File] += head + triggers;
        layer = {z.rootKey, z.scaleTuning, z.keyLo, z.keyHi, z.velLo, z.velHi, z.group, z.velocityTrack};
        open = true;
      } else {
        const bool fits = z.rootKey == layer.rootKey && z.scaleTuning == layer.scaleTuning &&
                          z.group == layer.group && z.velocityTrack == layer.velocityTrack &&
                          z.keyLo >= layer.keyLo && z.keyHi <= layer.keyHi && z.velLo >= layer.velLo &&
                          z.velHi <= layer.velHi;
        if (!fits) continue;
        if (z.keyLo != layer.keyLo || z.keyHi != layer.keyHi || z.velLo != layer.velLo ||
            z.velHi != layer.velHi)
          prefix = formatString("EXECIF %d,%d,%d,%d ", z.keyLo, z.keyHi, z.velLo, z.velHi);
      }
      size_t before[kSf2OutputFileCount];
      for (int f = 0; f < kSf2OutputFileCount; ++f) before[f] = out[f].size();
      ZoneWriter w(out, zone.mods, z, prefix);
      writeZone(w, z, bank.samples[zone.sampleIndex], zone.sampleIndex, zone.centreNote, zone.stereo, opens);
      const int cost = zoneCompileCost(out[kSf2PresetFile], before[kSf2PresetFile]);
      if (!opens && layerCost + cost > kLayerCompileBudget) {
        for (int f = 0; f < kSf2OutputFileCount; ++f) out[f].resize(before[f]);
        full = true;
        continue;
      }
      layerCost += cost;
      if (info)
        logFormat(log, "Preset #%d of %d, preset zone #%d of %d, instrument zone #%d of %d\r\n", preset + 1,
                  presetCount, zone.pz + 1, zoneCount, zone.iz + 1, zone.izCount);
      zone.written = true;
      --left;
      const uint64_t bytes = out[0].size() + out[1].size() + out[2].size();
      if (bytes > limits.maxBytes) {
        *error = formatString(
            "Output limit reached: preset #%d \"%s\" would write more than %llu bytes of instrument text. "
            "Import stopped",
            preset + 1, ph.name, static_cast<unsigned long long>(limits.maxBytes));
        return false;
      }
    }
  }
  return true;
}

}  // namespace

int findModulatorByDestination(const std::vector<Sf2Modulator>& list, int first, int count, int destination) {
  const int end = std::min(count, static_cast<int>(list.size()));
  for (int i = std::max(first, 0); i < end; ++i)
    if (list[i].destination == destination) return i;
  return -1;
}

void writeModulatorTerm(std::string& out, const std::vector<Sf2Modulator>& list, int index, int kind, int key,
                        int velocity) {
  if (index < 0 || index >= static_cast<int>(list.size())) return;
  const Sf2Modulator& m = list[index];
  if (m.source == 0) return;
  // Kind 8: pan, whose amount in 0.1 % steps becomes PAN's percent of one
  // side (500, the whole way to one side, is 100).
  static const double kFactor[9] = {1.0 / 1200.0, 1.0, 0.001, 1.0 / 1200.0, 100.0, 1.0, -0.1, 0.1, 0.2};
  if (kind < 0 || kind > 8) return;
  const char* joiner = kind == 0 ? " * 2 ^ " : (kind == 2 ? " - " : " + ");
  const double amount = m.amount * kFactor[kind];
  const std::string value = sourceValue(m.source, key, velocity);
  if (m.amountSource == 0) {
    out += joiner;
    out += m.transform != 0 ? "ABS(CURVE(" : "(CURVE(";
    out += formatString("%d, ", sourceCurve(m.source));
    out += value;
    out += formatString(") * %.7f)", amount);
  } else {
    out += joiner;
    out += "MOD2(";
    out += value + ", " + sourceValue(m.amountSource, key, velocity) + ", ";
    const int transform = m.transform == 0 ? -2 : (m.transform == 1 ? -1 : m.transform);
    out += formatString("%d, %d, %.7f , %d)", sourceCurve(m.source), sourceCurve(m.amountSource), amount,
                        transform);
  }
}

bool isNotNumber(const char* text) {
  if (!text) return true;
  while (*text == ' ') ++text;
  if (!*text) return true;
  double v = 0.0;
  const size_t used = parseDouble(text, &v);
  if (used == 0) return true;
  for (const char* c = text + used; *c; ++c)
    if (*c != ' ') return true;
  return false;
}

bool generatePresetLayers(const Sf2Bank& bank, int preset, LogBuffer& log,
                          std::string out[kSf2OutputFileCount], const Sf2LayerLimits& limits,
                          std::string* error) {
  const bool info = logLevel(log) >= 2;
  const Sf2PresetHeader& ph = bank.presets[preset];
  const int presetCount = static_cast<int>(bank.presets.size()) - 1;
  const int zoneFirst = ph.bagIndex;
  const int zoneCount = bank.presets[preset + 1].bagIndex - zoneFirst;
  auto presetZone = [&](int z) {
    const int b = zoneFirst + z;
    return ZoneRange{bank.presetBags[b].generatorIndex, bank.presetBags[b + 1].generatorIndex,
                     bank.presetBags[b].modulatorIndex, bank.presetBags[b + 1].modulatorIndex};
  };

  std::vector<ReachedZone> zones;
  GeneratorMerge merge;
  uint64_t work = 0;
  auto overWork = [&] {
    if (limits.workUsed) *limits.workUsed += work;
    *error = formatString(
        "Work limit reached: preset #%d \"%s\" holds more than %llu zones, generators and modulators to "
        "read. "
        "Import stopped",
        preset + 1, ph.name, static_cast<unsigned long long>(limits.maxWork));
    return false;
  };
  int presetGlobal = -1;
  bool capped = false;
  Sf2NoteBudget noteBudget;
  for (int pz = 0; pz < zoneCount && !capped; ++pz) {
    const ZoneRange pr = presetZone(pz);
    const int pzLast = pr.last > pr.first ? bank.presetGenerators[pr.last - 1].oper : -1;
    if (info)
      logFormat(log,
                "\r\n\r\nPreset #%d of %d: \"%s\", zone #%d of %d, generators from slot %d to %d (%d), "
                "last slot of "
                "type %d, value: %hi\r\n",
                preset + 1, presetCount, ph.name, pz + 1, zoneCount, pr.first, pr.last - 1,
                pr.last - pr.first, pzLast,
                pr.last > pr.first ? bank.presetGenerators[pr.last - 1].signedAmount() : 0);
    if (!endsWith(bank.presetGenerators, pr, kGenInstrument)) {
      if (pz == 0) {
        presetGlobal = pz;
        if (info) appendLog(log, "The preset zone is global: skipping\r\n");
        continue;
      }
      *error = "Invalid preset zone: does not terminate with an instrument";
      return false;
    }
    if (pz >= kSf2MatrixPresetZones) continue;
    const int inst = bank.presetGenerators[pr.last - 1].amount;
    const Sf2InstrumentHeader& ih = bank.instruments[inst];
    const int izFirst = ih.bagIndex;
    const int izCount = bank.instruments[inst + 1].bagIndex - izFirst;
    int instGlobal = -1;
    for (int iz = 0; iz < izCount; ++iz) {
      // Every zone visited counts, also one that is passed over.
      if (++work > limits.maxWork) return overWork();
      const int b = izFirst + iz;
      const ZoneRange ir{bank.instrumentBags[b].generatorIndex, bank.instrumentBags[b + 1].generatorIndex,
                         bank.instrumentBags[b].modulatorIndex, bank.instrumentBags[b + 1].modulatorIndex};
      if (info)
        logFormat(log,
                  "\r\n       Instr #%d: \"%s\", zone #%d of %d, gens slot %d to %d (%d), mods slot %d to "
                  "%d (%d), "
                  "last slot of type %d, value: %hi\r\n",
                  inst + 1, ih.name, iz + 1, izCount, ir.first, ir.last - 1, ir.last - ir.first, ir.modFirst,
                  ir.modLast - 1, ir.modLast - ir.modFirst,
                  ir.last > ir.first ? bank.instrumentGenerators[ir.last - 1].oper : -1,
                  ir.last > ir.first ? bank.instrumentGenerators[ir.last - 1].signedAmount() : 0);
      if (!endsWith(bank.instrumentGenerators, ir, kGenSampleId)) {
        if (iz == 0) {
          instGlobal = b;
          if (info) appendLog(log, "The instrument zone is global: skipping\r\n");
          continue;
        }
        *error = "Invalid instrument zone: does not terminate with a sample";
        return false;
      }
      if (iz >= kSf2MatrixInstrumentZones) continue;
      const int sampleIndex = bank.instrumentGenerators[ir.last - 1].amount;
      const Sf2SampleHeader& sample = bank.samples[sampleIndex];
      // The absorbed half of a pair, a ROM sample, or a sample the first
      // pass skipped (it logged why): no slot to play.
      std::string why;
      if (sample.type > 4 || !soundFontSampleUsable(bank, sampleIndex, &why)) continue;
      if (static_cast<int>(zones.size()) >= limits.maxZones) {
        logFormat(log, "Preset #%d \"%s\": more than %d zones; the zones after them are not imported\r\n",
                  preset + 1, ph.name, limits.maxZones);
        capped = true;
        break;
      }

      // The reading work of this zone: its generators and modulators and
      // those of the global zones it takes in.
      work += static_cast<uint64_t>(ir.last - ir.first) + (ir.modLast - ir.modFirst) + (pr.last - pr.first) +
              (pr.modLast - pr.modFirst);
      if (instGlobal >= 0)
        work += static_cast<uint64_t>(bank.instrumentBags[instGlobal + 1].generatorIndex -
                                      bank.instrumentBags[instGlobal].generatorIndex) +
                (bank.instrumentBags[instGlobal + 1].modulatorIndex -
                 bank.instrumentBags[instGlobal].modulatorIndex);
      if (presetGlobal >= 0) {
        const ZoneRange gr = presetZone(presetGlobal);
        work += static_cast<uint64_t>(gr.last - gr.first) + (gr.modLast - gr.modFirst);
      }
      if (work > limits.maxWork) return overWork();

      const ZoneRange presetGlobalRange = presetGlobal >= 0 ? presetZone(presetGlobal) : ZoneRange{};
      mergeZoneGenerators(bank, ir, instGlobal, pr, presetGlobal >= 0 ? &presetGlobalRange : nullptr, info,
                          log, merge);
      ReachedZone zone;
      decodeZoneModulators(bank, ir, instGlobal, pr, presetGlobal >= 0 ? &presetGlobalRange : nullptr,
                           merge.gens, preset, iz, info, log, zone);
      if (zone.z.noKeys) {
        if (info)
          appendLog(log, "The preset zone's and the instrument zone's ranges do not meet: skipping\r\n");
        continue;
      }
      if (!noteBudget.admit({zone.z.keyLo, zone.z.keyHi, zone.z.velLo, zone.z.velHi}, &work)) continue;
      zone.pz = pz;
      zone.iz = iz;
      zone.izCount = izCount;
      zone.sampleIndex = sampleIndex;
      const Sf2ZoneSampleSettings settings =
          soundFontZoneSampleSettings(bank, presetGlobal >= 0 ? zoneFirst + presetGlobal : -1, instGlobal, b);
      zone.centreNote = soundFontCentreNote(sample, settings.rootKeyOverridden);
      zone.stereo = soundFontStereoPartner(bank, sampleIndex) >= 0;
      zones.push_back(std::move(zone));
    }
  }

  if (limits.workUsed) *limits.workUsed += work;
  noteBudget.report(log, preset, ph.name);
  return writeLayerSweeps(bank, preset, zones, out, limits, log, error);
}

}  // namespace velostrin
