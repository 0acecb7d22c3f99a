/*
 * Compiles the layer trigger directives of an instrument file: ON and OFF MCC triggers and their
 * shorthands, crossfades, groups, sample offset, choke, drum channel and preset conditions. Each
 * handler reads the section counter to choose between the defaults in the layer table (COMMON) and
 * the current layer's own lists or record. It then splits its parameters with
 * LayerDirectiveParameters, checks the line's shape with hasShape and edits the chosen list. The
 * shorthands (ONFIRST, ONLEGATO, ONRROBIN, ONCHANNEL, OFFGROUP) edit nothing themselves: they
 * rewrite the line as ONMCCT or OFFMCCT text and return 0. Informational messages appear only from
 * log level 2; errors return nonzero through the directiveError helpers.
 */
#include "compiler/trigger_directives.h"

#include <cstdint>
#include <cstring>

#include "compiler/compile_driver.h"
#include "compiler/layer_record.h"
#include "compiler/preset_selection.h"
#include "core/log.h"
#include "core/plugin.h"
#include "language/tokenizer.h"

namespace velostrin {

namespace {

// First characters accepted where one numeric constant is expected (SAMPLEOFF, GROUP, CHOKE); a
// leading '.' is allowed as well as a sign or digit.
constexpr const char* kSignDotOrDigit = "+-.0123456789";

// Section counter values: -2 while in COMMON and -1 in POST. Zero and above is the current layer,
// which the GROUP log prints as section + 1.
constexpr int kTriggerSectionCommon = -2;
constexpr int kTriggerSectionPost = -1;

// Upper bounds. An MCC above its bound is lowered to the bound rather than rejected; crossfade
// MCCs are also raised to 0.
constexpr int kHighestOnMcc = 1103;
constexpr int kHighestOffMcc = 1100;
constexpr int kHighestCrossfadeMcc = 1007;
// GROUP is clamped to -1..kHighestGroup and CHOKE to 0..kLongestChoke seconds.
constexpr int kHighestGroup = 100000;
constexpr float kLongestChoke = 10.0f;

int sectionOf(const Plugin& p) { return p.layers.sectionCounter.load(); }

// Gates only the informational messages: warnings such as "can not delete" and errors are logged
// at any level.
bool infoLogged(const Plugin& p) { return logLevel(p.log) >= 2; }

// No double quotes, no parentheses, no '=', at most `maxSeparators`
// separators, and a first parameter character among `allowed`.
bool hasShape(const DirectiveLine& line, const LayerDirectiveParameters& params, int maxSeparators,
              const char* allowed) {
  // An empty parameter list also passes, because startsWithOneOf accepts '\0'.
  return line.quoteCount == 0 && line.parenthesisCount == 0 && line.tokenCount == 0 &&
         line.separatorCount <= maxSeparators && startsWithOneOf(params.first(), allowed);
}

int shapeError(Plugin& p, const DirectiveLine& line, const char* keyword) {
  const std::string message =
      formatString("ERROR: %s. Invalid parameters number or syntax error\r\n", keyword);
  return directiveErrorAfterLine(p, line, message.c_str());
}

int postSectionError(Plugin& p, const DirectiveLine& line, const char* keyword) {
  return directiveErrorFormat(p, line, "%s can not be specified in POST section", keyword);
}

void readParameter(const LayerDirectiveParameters& params, int i, float* value) {
  velostrin::readReal(params.at(i), value);
}
void readInt(const LayerDirectiveParameters& params, int i, int* value) { readInteger(params.at(i), value); }

// Replaces the line by `text` tokenised again in statement mode, so that the
// directive it names compiles it with its own checks; the raw line stays the
// one read.
void rewriteLine(DirectiveLine& line, const std::string& text) {
  // strncpy leaves no terminator when the text is kTokenizeExpression characters or longer, so the
  // next line cuts it there. This needs line.text to hold kTokenizeExpression + 1 characters.
  std::strncpy(line.text, text.c_str(), static_cast<size_t>(kTokenizeExpression));
  line.text[kTokenizeExpression] = '\0';
  // The counts are recomputed so that the shape check of the handler that compiles the rewritten
  // line sees the new text.
  tokenizeLine(line.text, kTokenizeExpression, line.quoteCount, line.separatorCount, line.parenthesisCount,
               line.tokenCount, kSignJoinPlain);
}

// ---- ON and OFF trigger lists. ----

int findTrigger(const TriggerList& list, int mcc) {
  // Linear search. Each MCC appears at most once in a list, since editTriggerList updates an
  // existing entry instead of adding a second one.
  for (int i = 0; i < list.count; ++i)
    if (list.entries[i].mcc == mcc) return i;
  return -1;
}

// Shifts the later entries down one place, so the remaining triggers keep their order; index must
// be below count.
void removeTrigger(TriggerList& list, int index) {
  for (int i = index; i + 1 < list.count; ++i) list.entries[i] = list.entries[i + 1];
  --list.count;
}

// What differs between the ON and OFF lists: the highest MCC and the words of
// the messages.
struct TriggerKind {
  const char* keyword;  // ONMCCT, OFFMCCT
  const char* word;     // ON, OFF
  int highestMcc;
  // Only OFF triggers store the forced release; ON entries get 0 on insert and keep their stored
  // value on update.
  bool withRelease;
};

constexpr TriggerKind kOnTriggers{"ONMCCT", "ON", kHighestOnMcc, false};
constexpr TriggerKind kOffTriggers{"OFFMCCT", "OFF", kHighestOffMcc, true};
// ONPRESET's condition, on a pseudo-MCC that ONMCCT itself does not reach.
constexpr TriggerKind kPresetTriggers{"ONMCCT", "ON", kTriggerPreset, false};

// Deletes, updates or inserts the trigger for MCC m in the list the section
// edits (the defaults in COMMON, the current LAYER's list otherwise).
int editTriggerList(Plugin& p, const TriggerKind& kind, TriggerList& list, int m, float min, float max,
                    float release) {
  const bool info = infoLogged(p);
  // A negative MCC clears the whole list, whatever min and max say.
  if (m < 0) {
    list.count = 0;
    const int section = sectionOf(p);
    if (!info) return 0;
    if (section == kTriggerSectionCommon)
      logFormat(p.log, "All %s triggers deleted for for all future layers\r\n", kind.word);
    else
      logFormat(p.log, "All %s triggers deleted for LAYER # %d\r\n", kind.word, section);
    return 0;
  }
  // Clamping happens before the search, so "ONMCCT 2000,1,2" edits the trigger of MCC 1103 and may
  // overwrite one that is already there.
  if (m > kind.highestMcc) m = kind.highestMcc;
  const int found = findTrigger(list, m);
  // min above max asks for a delete: "ONMCCT 64,1,0" removes MCC 64's trigger. min equal to max is
  // an ordinary one-value range.
  if (min > max) {
    if (found < 0) {
      logFormat(p.log, "Warning: can not delete %s trigger for MCC %d. Not found\r\n", kind.word, m);
      return 0;
    }
    removeTrigger(list, found);
    if (info) logFormat(p.log, "%s trigger for MCC %d deleted\r\n", kind.word, m);
    return 0;
  }
  if (found >= 0) {
    Trigger& t = list.entries[found];
    t.min = min;
    t.max = max;
    if (kind.withRelease) t.forcedRelease = release;
    if (info) logFormat(p.log, "%s trigger for MCC %d updated\r\n", kind.word, m);
    return 0;
  }
  // A full list is the only failing case and returns 1.
  if (list.count >= kMaxTriggers) {
    logFormat(p.log, "ERROR: Maximum number of %d %s triggers reached\r\n", kMaxTriggers, kind.word);
    return 1;
  }
  list.entries[list.count++] = Trigger{m, min, max, kind.withRelease ? release : 0.0f};
  if (info) logFormat(p.log, "%s trigger for MCC %d inserted\r\n", kind.word, m);
  return 0;
}

// A shorthand of ONMCCT for one pseudo-MCC: "KEYWORD a, b" becomes
// "ONMCCT mcc,a,b" for the ONMCCT handler further down the table.
int onShorthand(Plugin& p, DirectiveLine& line, const char* keyword, int mcc) {
  // COMMON is accepted, so in COMMON the shorthand edits the default ON list through ONMCCT.
  if (sectionOf(p) == kTriggerSectionPost) return postSectionError(p, line, keyword);
  const LayerDirectiveParameters params(line, keyword);
  if (!hasShape(line, params, 1, kSignOrDigit)) return shapeError(p, line, keyword);
  float a = -1.0f, b = -1.0f;
  readParameter(params, 0, &a);
  readParameter(params, 1, &b);
  // %f prints six decimals, so "ONFIRST 1;2" becomes "ONMCCT <mcc>,1.000000,2.000000".
  rewriteLine(line, formatString("ONMCCT %d,%f,%f", mcc, static_cast<double>(a), static_cast<double>(b)));
  return 0;
}

// ---- Crossfade lists. ----

int findCrossfade(const CrossfadeList& list, int type, int mcc) {
  for (int i = 0; i < list.count; ++i)
    if (list.entries[i].type == type && list.entries[i].mcc == mcc) return i;
  return -1;
}

}  // namespace

// ---- Parameter reading. ----

LayerDirectiveParameters::LayerDirectiveParameters(const DirectiveLine& line, const char* keyword) {
  // Splits the text after the keyword at ';' and trims spaces and parentheses at both ends of each
  // piece: " (3 ); 4" gives "3" and "4". first_ keeps the raw first character before any trimming.
  const char* at = textAfterKeyword(line.text, keyword);
  first_ = *at;
  // At most kMaxParameters pieces are stored and any further ones are ignored. A trailing ';' adds
  // no empty piece, because the loop ends on the empty rest.
  while (*at != '\0' && count_ < kMaxParameters) {
    const char* end = std::strchr(at, ';');
    const char* stop = end ? end : at + std::strlen(at);
    const char* from = at;
    while (from < stop && (*from == ' ' || *from == '(')) ++from;
    const char* to = stop;
    while (to > from && (to[-1] == ' ' || to[-1] == ')')) --to;
    parameters_[count_++].assign(from, static_cast<size_t>(to - from));
    if (!end) break;
    at = end + 1;
  }
}

const char* LayerDirectiveParameters::at(int i) const {
  // An index outside the parsed range reads as "", which is why callers test at(i)[0] == '\0' to
  // find a missing parameter.
  return i >= 0 && i < count_ ? parameters_[i].c_str() : "";
}

bool startsWithOneOf(char first, const char* allowed) {
  return first == '\0' || std::strchr(allowed, first) != nullptr;
}

// ---- The directives. ----

int sampleOffsetDirective(Plugin& p, DirectiveLine& line) {
  const LayerDirectiveParameters params(line, "SAMPLEOFF");
  if (!hasShape(line, params, 0, kSignDotOrDigit))
    return directiveErrorAfterLine(p, line, "ERROR: SAMPLEOFF requires a numeric constant\r\n");
  int n = 0;
  readInt(params, 0, &n);
  // The offset is kept in 16 bits: larger offsets stop at the ends of the range.
  n = n < INT16_MIN ? INT16_MIN : (n > INT16_MAX ? INT16_MAX : n);
  LayerTable& t = p.layers;
  const int section = sectionOf(p);
  // COMMON sets the default for later layers. POST and the layer sections both write
  // currentSampleOffset.
  if (section == kTriggerSectionCommon) {
    t.defaultSampleOffset = static_cast<int16_t>(n);
    if (infoLogged(p)) logFormat(p.log, "SAMPLEOFF set to %d by default\r\n", n);
  } else {
    t.currentSampleOffset = static_cast<int16_t>(n);
    if (!infoLogged(p)) return 0;
    if (section == kTriggerSectionPost)
      logFormat(p.log, "SAMPLEOFF set to %d for POST step\r\n", n);
    else
      logFormat(p.log, "SAMPLEOFF set to %d for LAYER %d\r\n", n, section);
  }
  return 0;
}

int onNoteOnDirective(Plugin& p, DirectiveLine& line) {
  if (sectionOf(p) < 0)
    return directiveError(p, line, "ONNOTEON can not be specified in COMMON or POST section");
  const LayerDirectiveParameters params(line, "ONNOTEON");
  if (!hasShape(line, params, 3, kSignOrDigit)) return shapeError(p, line, "ONNOTEON");
  // These defaults cover the full key and velocity range.
  float keyMin = 0.0f, keyMax = 127.0f, velocityMin = 0.0f, velocityMax = 127.0f;
  readParameter(params, 0, &keyMin);
  readParameter(params, 1, &keyMax);
  readParameter(params, 2, &velocityMin);
  readParameter(params, 3, &velocityMax);
  // With no current record the values are parsed and then dropped without a message.
  if (LayerRecord* r = currentSectionRecord(p)) {
    r->keyMin = keyMin;
    r->keyMax = keyMax;
    r->velocityMin = velocityMin;
    r->velocityMax = velocityMax;
  }
  return 0;
}

int onFirstDirective(Plugin& p, DirectiveLine& line) {
  return onShorthand(p, line, "ONFIRST", kTriggerFirst);
}

int onLegatoDirective(Plugin& p, DirectiveLine& line) {
  return onShorthand(p, line, "ONLEGATO", kTriggerLegato);
}

int onRoundRobinDirective(Plugin& p, DirectiveLine& line) {
  return onShorthand(p, line, "ONRROBIN", kTriggerRoundRobin);
}

int onChannelDirective(Plugin& p, DirectiveLine& line) {
  if (sectionOf(p) == kTriggerSectionPost) return postSectionError(p, line, "ONCHANNEL");
  const LayerDirectiveParameters params(line, "ONCHANNEL");
  if (!hasShape(line, params, 1, kSignOrDigit)) return shapeError(p, line, "ONCHANNEL");
  float a = -1.0f, b = -1.0f;
  readParameter(params, 0, &a);
  readParameter(params, 1, &b);
  // Any negative value, or the range 0..15 or wider starting at 0, removes the channel condition
  // instead of inserting one. For example "ONCHANNEL 0;15" deletes it.
  if (a < 0.0f || b < 0.0f || (a == 0.0f && b >= 15.0f)) {
    // All channels: the layer loses its channel condition. Having none
    // already is what was asked, so a missing entry is no warning.
    LayerTable& t = p.layers;
    TriggerList& list = sectionOf(p) == kTriggerSectionCommon ? t.defaultOnTriggers : t.currentOnTriggers;
    const int found = findTrigger(list, kTriggerChannel);
    if (found >= 0) {
      removeTrigger(list, found);
      if (infoLogged(p)) logFormat(p.log, "ON trigger for MCC %d deleted\r\n", kTriggerChannel);
    }
    return 0;
  }
  rewriteLine(
      line, formatString("ONMCCT %d,%f,%f", kTriggerChannel, static_cast<double>(a), static_cast<double>(b)));
  return 0;
}

// ONPRESET program, bank: the layer answers one preset of the instrument
// (the channel's program and bank, through playedPreset's fallbacks). It is
// an ON condition on the played preset's number (kTriggerPreset).
int onPresetDirective(Plugin& p, DirectiveLine& line) {
  if (sectionOf(p) == kTriggerSectionPost) return postSectionError(p, line, "ONPRESET");
  const LayerDirectiveParameters params(line, "ONPRESET");
  // Both parameters are required: an empty bank is rejected here, before any number is read.
  if (!hasShape(line, params, 1, kSignOrDigit) || params.at(1)[0] == '\0')
    return shapeError(p, line, "ONPRESET");
  float program = -1.0f, bank = -1.0f;
  readParameter(params, 0, &program);
  readParameter(params, 1, &bank);
  // The negated test also rejects NaN. The whole-number test compares the value with its
  // truncation, so 2.5 fails.
  if (!(program >= 0.0f && program <= kPresetPrograms - 1.0f &&
        program == static_cast<float>(static_cast<int>(program))))
    return directiveErrorFormat(
        p, line, "ONPRESET. <Program_Number> should be a whole number between 0 and %d", kPresetPrograms - 1);
  if (!(bank >= 0.0f && bank <= kPresetBanks - 1.0f && bank == static_cast<float>(static_cast<int>(bank))))
    return directiveErrorFormat(p, line, "ONPRESET. <Bank_Number> should be a whole number between 0 and %d",
                                kPresetBanks - 1);
  const int n = presetNumber(static_cast<int>(program), static_cast<int>(bank));
  // The preset is marked present before the trigger is written. A failure leaves the trigger list
  // unchanged.
  if (!markPresetPresent(p.presets, static_cast<int>(program), static_cast<int>(bank)))
    return directiveErrorFormat(p, line, "ONPRESET. Presets in more than %d banks", kPresetBankSlots);
  LayerTable& t = p.layers;
  TriggerList& list = sectionOf(p) == kTriggerSectionCommon ? t.defaultOnTriggers : t.currentOnTriggers;
  const float f = static_cast<float>(n);
  // min and max are both n, so the condition matches exactly one preset number. kPresetTriggers'
  // bound is kTriggerPreset itself, so the clamp keeps it.
  return editTriggerList(p, kPresetTriggers, list, kTriggerPreset, f, f, 0.0f);
}

// DRUMCHANNEL channel: the channel (0..15, -1 none) that plays the drum
// bank's kits whatever bank is selected on it.
int drumChannelDirective(Plugin& p, DirectiveLine& line) {
  if (!inCommonSection(p)) return directiveError(p, line, "DRUMCHANNEL only in COMMON section");
  const LayerDirectiveParameters params(line, "DRUMCHANNEL");
  if (!hasShape(line, params, 0, kSignOrDigit) || params.at(0)[0] == '\0')
    return shapeError(p, line, "DRUMCHANNEL");
  float channel = -2.0f;
  readParameter(params, 0, &channel);
  // -1 is accepted and means no drum channel. The whole-number test works as in ONPRESET.
  if (!(channel >= -1.0f && channel <= 15.0f && channel == static_cast<float>(static_cast<int>(channel))))
    return directiveError(p, line, "DRUMCHANNEL. <Channel> should be a whole number between 0 and 15, or -1");
  p.presets.drumChannel = static_cast<int>(channel);
  if (infoLogged(p)) logFormat(p.log, "Drum channel set to %d\r\n", p.presets.drumChannel);
  return 0;
}

int onMccTriggerDirective(Plugin& p, DirectiveLine& line) {
  if (sectionOf(p) == kTriggerSectionPost) return postSectionError(p, line, "ONMCCT");
  const LayerDirectiveParameters params(line, "ONMCCT");
  if (!hasShape(line, params, 2, kSignOrDigit)) return shapeError(p, line, "ONMCCT");
  int m = -1;
  float min = -1.0f, max = -1.0f;
  readInt(params, 0, &m);
  readParameter(params, 1, &min);
  readParameter(params, 2, &max);
  LayerTable& t = p.layers;
  TriggerList& list = sectionOf(p) == kTriggerSectionCommon ? t.defaultOnTriggers : t.currentOnTriggers;
  return editTriggerList(p, kOnTriggers, list, m, min, max, 0.0f);
}

int offGroupDirective(Plugin& p, DirectiveLine& line) {
  if (sectionOf(p) == kTriggerSectionPost) return postSectionError(p, line, "OFFGROUP");
  const LayerDirectiveParameters params(line, "OFFGROUP");
  if (!hasShape(line, params, 1, kSignOrDigit)) return shapeError(p, line, "OFFGROUP");
  float group = -1.0f, release = -1.0f;
  readParameter(params, 0, &group);
  readParameter(params, 1, &release);
  // The group is written as both min and max, so the OFF trigger matches that single group; the
  // release becomes OFFMCCT's fourth parameter.
  rewriteLine(line, formatString("OFFMCCT %d,%f,%f,%f", kTriggerGroup, static_cast<double>(group),
                                 static_cast<double>(group), static_cast<double>(release)));
  return 0;
}

int offMccTriggerDirective(Plugin& p, DirectiveLine& line) {
  if (sectionOf(p) == kTriggerSectionPost) return postSectionError(p, line, "OFFMCCT");
  const LayerDirectiveParameters params(line, "OFFMCCT");
  if (!hasShape(line, params, 3, kSignOrDigit)) return shapeError(p, line, "OFFMCCT");
  int m = -1;
  float min = -1.0f, max = -1.0f, release = 0.0f;
  readInt(params, 0, &m);
  readParameter(params, 1, &min);
  readParameter(params, 2, &max);
  readParameter(params, 3, &release);
  LayerTable& t = p.layers;
  TriggerList& list = sectionOf(p) == kTriggerSectionCommon ? t.defaultOffTriggers : t.currentOffTriggers;
  return editTriggerList(p, kOffTriggers, list, m, min, max, release);
}

int crossfadeDirective(Plugin& p, DirectiveLine& line) {
  const int section = sectionOf(p);
  if (section == kTriggerSectionPost) return postSectionError(p, line, "XFADE");
  const LayerDirectiveParameters params(line, "XFADE");
  if (!hasShape(line, params, 4, kSignOrDigit)) return shapeError(p, line, "XFADE");
  int type = -1, mcc = 1100, power = 0;
  float min = -1.0f, max = -1.0f;
  readInt(params, 0, &type);
  readInt(params, 1, &mcc);
  readParameter(params, 2, &min);
  readParameter(params, 3, &max);
  readInt(params, 4, &power);

  LayerTable& t = p.layers;
  CrossfadeList& list = section == kTriggerSectionCommon ? t.defaultCrossfades : t.currentCrossfades;
  const bool info = infoLogged(p);
  // A negative type clears the whole crossfade list before the type, power and MCC checks run.
  if (type < 0) {
    list.count = 0;
    if (!info) return 0;
    if (section == kTriggerSectionCommon)
      appendLog(p.log, "All crossfades deleted for for all future layers\r\n");
    else
      logFormat(p.log, "All crossfades deleted for LAYER # %d\r\n", section);
    return 0;
  }
  if (type > 1)
    return directiveErrorAfterLine(
        p, line, "ERROR: XFADE. Type can be only 0 (IN), 1 (OUT) or negative (meaning RESET)\r\n");
  if (power < 0 || power > 2)
    return directiveErrorAfterLine(
        p, line, "ERROR: XFADE. Power can be only 0 (LINEAR), 1 (POWER) or 2 (EXPONENTIAL)\r\n");
  // Unlike trigger MCCs, crossfade MCCs are bounded at both ends: -5 becomes 0 and 2000 becomes
  // 1007.
  mcc = mcc < 0 ? 0 : (mcc > kHighestCrossfadeMcc ? kHighestCrossfadeMcc : mcc);

  // A crossfade is identified by the pair (type, MCC), so an IN and an OUT crossfade on the same
  // MCC are separate entries.
  const int found = findCrossfade(list, type, mcc);
  // min equal to max also deletes here, whereas trigger lists delete only when min is above max.
  // Zero-width crossfades are therefore never stored.
  if (min >= max) {
    if (found < 0) {
      logFormat(p.log, "Warning: can not delete crossfade of type %d for MCC %d. Not found\r\n", type, mcc);
      return 0;
    }
    for (int i = found; i + 1 < list.count; ++i) list.entries[i] = list.entries[i + 1];
    --list.count;
    if (info) logFormat(p.log, "Crossfade of type %d for MCC %d deleted\r\n", type, mcc);
    return 0;
  }
  if (found >= 0) {
    Crossfade& c = list.entries[found];
    c.min = min;
    c.max = max;
    c.power = static_cast<uint8_t>(power);
    if (info) logFormat(p.log, "Crossfade of type %d for MCC %d updated\r\n", type, mcc);
    return 0;
  }
  if (list.count >= kMaxCrossfades)
    return directiveErrorAfterLine(p, line, "ERROR: XFADE. Maximum number of 64 crossfades reached\r\n");
  // The field order is min, max, MCC, type, power; type and power were range-checked above, so the
  // narrowing casts keep their values.
  list.entries[list.count++] =
      Crossfade{min, max, static_cast<int16_t>(mcc), static_cast<uint8_t>(type), static_cast<uint8_t>(power)};
  if (info) logFormat(p.log, "Crossfade of type %d for MCC %d inserted\r\n", type, mcc);
  return 0;
}

int groupDirective(Plugin& p, DirectiveLine& line) {
  const int section = sectionOf(p);
  if (section == kTriggerSectionPost) return postSectionError(p, line, "GROUP");
  const LayerDirectiveParameters params(line, "GROUP");
  if (!hasShape(line, params, 0, kSignDotOrDigit))
    return directiveErrorAfterLine(p, line, "ERROR: GROUP requires a numeric constant\r\n");
  int group = -1;
  readInt(params, 0, &group);
  // Example: -5 becomes -1 and 250000 becomes 100000.
  group = group < -1 ? -1 : (group > kHighestGroup ? kHighestGroup : group);
  if (section == kTriggerSectionCommon) {
    p.layers.defaultGroup = group;
    if (infoLogged(p)) logFormat(p.log, "Default GROUP set to: %d\r\n", group);
    return 0;
  }
  // With no current record the group is dropped, but the log line still reports it.
  if (LayerRecord* r = currentSectionRecord(p)) r->group = group;
  if (infoLogged(p)) logFormat(p.log, "GROUP of layer # %d set to: %d\r\n", section + 1, group);
  return 0;
}

int chokeDirective(Plugin& p, DirectiveLine& line) {
  // Only COMMON is accepted, so the choke time is a single engine-wide value.
  if (sectionOf(p) != kTriggerSectionCommon) return directiveError(p, line, "CHOKE only in COMMON section");
  const LayerDirectiveParameters params(line, "CHOKE");
  if (!hasShape(line, params, 0, kSignDotOrDigit))
    return directiveErrorAfterLine(p, line, "ERROR: CHOKE requires one numeric constant\r\n");
  float seconds = 0.0f;
  readParameter(params, 0, &seconds);
  // NaN falls to 0 (off).
  seconds = !(seconds >= 0.0f) ? 0.0f : (seconds > kLongestChoke ? kLongestChoke : seconds);
  p.engine.chokeTime = seconds;
  if (infoLogged(p)) {
    // Values below 1 ms are stored as they are but reported as disabled.
    if (seconds >= 0.001f)
      logFormat(p.log, "CHOKE time set to: %.4f seconds\r\n", static_cast<double>(seconds));
    else
      appendLog(p.log, "CHOKE disabled.\r\n");
  }
  return 0;
}

}  // namespace velostrin
