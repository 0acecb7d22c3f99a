/*
 * Compiles the KEYCENTER, BASEG, VELTRACK, BASEF, KEYTRACK and POLY lines into the layer table,
 * the current layer record and the voice-allocation settings. The five layer settings share
 * layerSettingDirective, driven by a constant LayerSetting that names the record field, the COMMON
 * default, the range and how an MCC reference is encoded. The section counter picks the target:
 * COMMON writes the table default, a layer section writes that layer's record, and POST is
 * refused. POLY is taken only in COMMON and sets polyphony, steal option, retrig mode and glide
 * together. Each directive logs what it set at log level 2 or above.
 */
#include "compiler/voice_directives.h"

#include <cmath>
#include <string>

#include "compiler/compile_driver.h"
#include "compiler/layer_record.h"
#include "compiler/trigger_directives.h"
#include "core/float_conv.h"
#include "core/log.h"
#include "core/plugin.h"

namespace velostrin {

namespace {

// Values of sectionCounter; any other value is a zero-based layer index, logged as section + 1.
constexpr int kSectionCommon = -2;
constexpr int kSectionPost = -1;

constexpr int kHighestReferencedMcc = 1000;
constexpr int kOutOfRangeMcc = 1001;  // what a "$" number outside 0..1000 names

// No quotes, parentheses or tokens: the only line shape these directives accept.
bool shapeIsPlain(const DirectiveLine& line) {
  return line.quoteCount == 0 && line.parenthesisCount == 0 && line.tokenCount == 0;
}

// One of the five layer settings that share a syntax: a constant or "$n".
struct LayerSetting {
  const char* keyword;
  // Member pointers let one routine write whichever float field and COMMON default the setting
  // names.
  float LayerRecord::*field;
  float LayerTable::*commonDefault;
  float min;
  float max;
  // What a COMMON constant below the minimum becomes.
  float commonBelowMin;
  // Added to round(n) for MCC n; the reader subtracts mccBase.
  float mccOffset;
  float mccBase;
  // The "$" message of COMMON (VELTRACK's carries a blank after '#').
  const char* commonMccFormat;
};

// An MCC n is stored as n + 1000.1, so stored - mccBase is n + 0.1 and truncates back to n despite
// float rounding; for example, $7 gives 1007.1, then 7.1, then 7. BASEF uses 11000.1, which keeps
// its encoded references above its constant range of up to 10000.
constexpr float kMccReference = 1000.1f;
constexpr float kFrequencyMccReference = 11000.1f;

constexpr LayerSetting kKeyCenter{.keyword = "KEYCENTER",
                                  .field = &LayerRecord::keyCenter,
                                  .commonDefault = &LayerTable::defaultKeyCenter,
                                  .min = 0.0f,
                                  .max = 127.0f,
                                  .commonBelowMin = 0.0f,
                                  .mccOffset = kMccReference,
                                  .mccBase = 1000.0f,
                                  .commonMccFormat = "KEYCENTER set to MCC #%d\r\n"};
constexpr LayerSetting kBaseGain{.keyword = "BASEG",
                                 .field = &LayerRecord::baseGain,
                                 .commonDefault = &LayerTable::defaultBaseGain,
                                 .min = 0.0001f,
                                 .max = 1000.0f,
                                 .commonBelowMin = 0.0001f,
                                 .mccOffset = kMccReference,
                                 .mccBase = 1000.0f,
                                 .commonMccFormat = "BASEG set to MCC #%d\r\n"};
constexpr LayerSetting kVelocityTrack{.keyword = "VELTRACK",
                                      .field = &LayerRecord::velocityTrack,
                                      .commonDefault = &LayerTable::defaultVelocityTrack,
                                      .min = 0.0f,
                                      .max = 10.0f,
                                      .commonBelowMin = 2.0f,  // the load default
                                      .mccOffset = kMccReference,
                                      .mccBase = 1000.0f,
                                      .commonMccFormat = "VELTRACK set to MCC # %d\r\n"};
constexpr LayerSetting kBaseFrequency{.keyword = "BASEF",
                                      .field = &LayerRecord::baseFrequency,
                                      .commonDefault = &LayerTable::defaultBaseFrequency,
                                      .min = 0.1f,
                                      .max = 10000.0f,
                                      .commonBelowMin = 0.1f,
                                      .mccOffset = kFrequencyMccReference,
                                      .mccBase = 11000.0f,
                                      .commonMccFormat = "BASEF set to MCC #%d\r\n"};
constexpr LayerSetting kKeyTrack{.keyword = "KEYTRACK",
                                 .field = &LayerRecord::keyTrack,
                                 .commonDefault = &LayerTable::defaultKeyTrack,
                                 .min = 0.0f,
                                 .max = 10.0f,
                                 .commonBelowMin = 1.0f,  // the load default
                                 .mccOffset = kMccReference,
                                 .mccBase = 1000.0f,
                                 .commonMccFormat = "KEYTRACK set to MCC #%d\r\n"};

// Returns 0 once the value is stored or logged; in a layer section a null record leaves nothing
// stored, but the line is still logged.
int layerSettingDirective(Plugin& p, DirectiveLine& line, const LayerSetting& s) {
  const int section = p.layers.sectionCounter.load();
  if (section == kSectionPost)
    return directiveErrorFormat(p, line, "%s can not be specified in POST section", s.keyword);
  const LayerDirectiveParameters params(line, s.keyword);
  if (!shapeIsPlain(line) || line.separatorCount != 0 || !startsWithOneOf(params.first(), "$+-.0123456789"))
    return directiveErrorAfterLine(
        p, line, formatString("ERROR: %s requires a numeric constant\r\n", s.keyword).c_str());

  const bool common = section == kSectionCommon;
  LayerRecord* record = common ? nullptr : currentSectionRecord(p);
  const bool info = logLevel(p.log) >= 2;
  const char* text = params.at(0);

  // The "$n" form references an MCC instead of giving a constant.
  if (*text == '$') {
    float n = -1.0f;
    // A failed read or an n outside 0..1000 becomes 1001, so "$2000" is stored as 1001 +
    // mccOffset.
    if (!readReal(text + 1, &n) || !(n >= 0.0f && n <= static_cast<float>(kHighestReferencedMcc)))
      n = static_cast<float>(kOutOfRangeMcc);
    const float rounded = std::round(n);
    const float stored = rounded + s.mccOffset;
    if (common) {
      p.layers.*s.commonDefault = stored;
      // COMMON logs the rounded number directly, while a layer recovers it from the stored value
      // by truncating stored - mccBase.
      if (info) logFormat(p.log, s.commonMccFormat, truncToInt(rounded));
    } else {
      if (record) record->*s.field = stored;
      if (info)
        logFormat(p.log, "%s set to MCC #%d for LAYER %d\r\n", s.keyword, truncToInt(stored - s.mccBase),
                  section + 1);
    }
    return 0;
  }

  // If the constant cannot be read, v stays kUnsetLayerValue and then goes through the same range
  // check.
  float v = kUnsetLayerValue;
  readReal(text, &v);
  // NaN counts as below the range.
  if (common) {
    // For COMMON, a value below the minimum (or NaN) takes commonBelowMin, and one above the
    // maximum is capped; for example, VELTRACK -1 becomes 2 and 12 becomes 10.
    v = !(v >= s.min) ? s.commonBelowMin : (v > s.max ? s.max : v);
    p.layers.*s.commonDefault = v;
    if (info) logFormat(p.log, "%s set to: %f\r\n", s.keyword, static_cast<double>(v));
  } else {
    // In a layer, a value below the minimum leaves the field at kUnsetLayerValue rather than a
    // default.
    v = !(v >= s.min) ? kUnsetLayerValue : (v > s.max ? s.max : v);
    if (record) record->*s.field = v;
    if (info)
      logFormat(p.log, "%s set to: %f for LAYER %d\r\n", s.keyword, static_cast<double>(v), section + 1);
  }
  return 0;
}

constexpr int kMaxPolyphony = 256;
// MCC-driven polyphony is stored as 10000 + n, above any constant polyphony.
constexpr int kPolyphonyFromMcc = 10000;
constexpr int kHighestStealOption = 4;
constexpr int kHighestRetrigMode = 3;
constexpr float kLongestGlide = 100.0f;

}  // namespace

int keyCenterDirective(Plugin& p, DirectiveLine& line) { return layerSettingDirective(p, line, kKeyCenter); }
int baseGainDirective(Plugin& p, DirectiveLine& line) { return layerSettingDirective(p, line, kBaseGain); }
int velocityTrackDirective(Plugin& p, DirectiveLine& line) {
  return layerSettingDirective(p, line, kVelocityTrack);
}
int baseFrequencyDirective(Plugin& p, DirectiveLine& line) {
  return layerSettingDirective(p, line, kBaseFrequency);
}
int keyTrackDirective(Plugin& p, DirectiveLine& line) { return layerSettingDirective(p, line, kKeyTrack); }

int polyDirective(Plugin& p, DirectiveLine& line) {
  // The checks run in order: the section first, then the shape; no more than four parameters are
  // allowed, since there are at most three separators.
  if (p.layers.sectionCounter.load() != kSectionCommon)
    return directiveError(p, line, "POLY only in COMMON section");
  const LayerDirectiveParameters params(line, "POLY");
  if (!shapeIsPlain(line) || line.separatorCount > 3 || !startsWithOneOf(params.first(), "$+-0123456789"))
    return directiveErrorAfterLine(p, line, "ERROR: POLY. Invalid parameters number or syntax error\r\n");

  // Voices: all of them, per channel (negative) or per channel from an MCC.
  const char* text = params.at(0);
  const bool polyFromMcc = *text == '$';
  int n = -1;
  // An unreadable number leaves n at -1, which the clamps below treat as out of range.
  readInteger(polyFromMcc ? text + 1 : text, &n);
  int polyphony;
  if (polyFromMcc) {
    // For the MCC form, an n outside 0..1000 becomes 1000, giving 11000.
    if (n < 0 || n > kHighestReferencedMcc) n = kHighestReferencedMcc;
    polyphony = kPolyphonyFromMcc + n;
  } else {
    // A constant is clamped to -256..256, with 0 taken as 1; for example, 300 becomes 256 and -300
    // becomes -256.
    polyphony = n < -kMaxPolyphony ? -kMaxPolyphony : (n == 0 ? 1 : (n > kMaxPolyphony ? kMaxPolyphony : n));
  }

  int option = 0;
  readInteger(params.at(1), &option);
  // The steal option is clamped to 0..4.
  option = option < 0 ? 0 : (option > kHighestStealOption ? kHighestStealOption : option);

  int retrig = -1;
  text = params.at(2);
  if (*text == '$') {
    int m;
    // "$m" encodes retrig from MCC m as -1 - m, so $5 gives -6; the log reads it back as -1 -
    // retrig.
    if (readInteger(text + 1, &m)) retrig = -1 - m;
  } else {
    readInteger(text, &retrig);
  }
  if (retrig > kHighestRetrigMode) retrig = kHighestRetrigMode;
  // Values above 3 become 3, and values below -1000 (an MCC beyond 999, such as $2000 giving
  // -2001) become 0.
  if (retrig < -1000) retrig = 0;

  float glide = 0.0f;
  int glideContinuous = 0;
  text = params.at(3);
  if (*text == '&' || *text == '$') {
    glideContinuous = *text == '&' ? 1 : 0;
    float m = -1.0f;
    readReal(text + 1, &m);
    // An MCC glide is stored negative as -(m + 0.1), so $7 gives -7.1 and logs as CC 7. An m
    // outside -0.1..999.9, or NaN, gives 0. The '&' prefix marks the glide as continuously
    // automated, while '$' marks it as taken at trigger time.
    glide = m < -0.1f || m > 999.9f || !(m == m) ? 0.0f : -(m + 0.1f);
  } else {
    readReal(text, &glide);
    // A constant glide is clamped to 0..100, with NaN and negative values becoming 0.
    glide = !(glide >= 0.0f) ? 0.0f : (glide > kLongestGlide ? kLongestGlide : glide);
  }

  p.engine.polyphony = polyphony;
  VoiceAllocationSettings& a = p.voices.allocation;
  a.polyOption = option;
  a.retrigMode = retrig;
  // Retrig mode 0 drops any glide, including an MCC one, before the settings are stored.
  if (retrig == 0) {
    glide = 0.0f;
    glideContinuous = 0;
  }
  a.polyGlideTime = glide;
  a.polyGlideAutomated = glideContinuous;

  if (logLevel(p.log) < 2) return 0;
  // The message is built in three parts: polyphony and option, then retrig mode, then glide, with
  // a negative glide read back as its CC number.
  std::string message = polyFromMcc
                            ? formatString("POLYPHONY automated by MIDI CC %d, option number %d, ", n, option)
                            : formatString("POLYPHONY set to %d, option number %d, ", polyphony, option);
  if (retrig < 0)
    message += formatString("retrig mode from MIDI CC # %d, taken at trigger time", -1 - retrig);
  else
    message += formatString("retrig mode %d", retrig);
  if (glide >= 0.0f)
    message += formatString(", glide time %.4f sec\r\n", static_cast<double>(glide));
  else
    message += formatString(", glide time from MIDI CC # %d,%s\r\n", truncToInt(-glide),
                            glideContinuous ? " continuosly automated" : " taken at trigger time");
  appendLog(p.log, message.c_str());
  return 0;
}

}  // namespace velostrin
