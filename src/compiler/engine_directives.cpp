/*
 * Handlers for the directives that set engine-wide values. Each one checks the line's shape with
 * hasPlainShape, and several first require the COMMON section. They then read their numbers from
 * the statement-mode text, either straight after the keyword or through StatementParameters. The
 * values are clamped or range-checked, written into the Plugin's state and logged at level 2 or
 * above. SMOOTH and MAXDLY then call updateSampleRateCoefficients. QUALITY and CURVE build their
 * new data first and change the data the render reads only between holdRender and releaseRender.
 */
#include "compiler/engine_directives.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "compiler/curve_table.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "core/mcc_space.h"
#include "core/number_parse.h"
#include "core/plugin.h"
#include "engine/interpolation_kernel.h"
#include "language/tokenizer.h"

namespace velostrin {

namespace {

// Characters a directive's first parameter may start with.
constexpr const char* kSignDotOrDigit = "+-.0123456789";
// '$' is allowed as a first character only for SMOOTH's controller form.
constexpr const char* kSmoothStart = "+-.$0123456789";

// Walks the parameters of a line tokenised in statement mode, where each
// separator reads " ) ; ( ".
class StatementParameters {
 public:
  // The first parameter starts right after the keyword and its blank, with no '(' in front of it.
  StatementParameters(const DirectiveLine& line, const char* keyword)
      : at_(textAfterKeyword(line.text, keyword)) {}

  const char* current() const { return at_; }

  // Moves to the next parameter; false when there is none.
  bool next() {
    // Only ';' is searched for, which covers both ',' and ';' separators since the tokeniser
    // writes each as " ) ; ( ". A value read from current() may be followed by " ) ", which
    // readInteger and readReal stop at.
    const char* semicolon = std::strchr(at_, ';');
    if (!semicolon) return false;
    at_ = semicolon + 1;
    while (*at_ == ' ') ++at_;
    if (*at_ == '(') ++at_;
    return true;
  }

 private:
  const char* at_;
};

// Assumes lo <= hi. With a hi of HUGE_VALF, as SMOOTH uses, only the low bound has any effect.
template <typename T>
T clampTo(T v, T lo, T hi) {
  // NaN falls to the low end.
  if (!(v >= lo)) return lo;
  return v > hi ? hi : v;
}

// Writes the one-entry error shape, with the header and message first and then the raw line. The
// shape errors below use directiveErrorAfterLine instead, which puts the raw line first.
int commonOnlyError(Plugin& p, const DirectiveLine& line, const char* message) {
  return directiveError(p, line, message);
}

}  // namespace

int debugDirective(Plugin& p, DirectiveLine& line) {
  // Up to two separators allows one to three numbers.
  if (!hasPlainShape(line, "DEBUG", line.separatorCount <= 2, kSignOrDigit))
    return directiveErrorAfterLine(p, line, "ERROR: DEBUG requires 1-3 numeric constants\r\n");

  // If the level cannot be read, -1 is clamped to 0. The size and border start from their current
  // values, so any left out stay unchanged.
  int level = -1;
  int size = p.log.logWindowSize;
  int border = p.log.logWindowBorder;
  StatementParameters params(line, "DEBUG");
  if (readInteger(params.current(), &level) && params.next() && readInteger(params.current(), &size) &&
      params.next())
    readInteger(params.current(), &border);
  level = clampTo(level, 0, 999);
  size = clampTo(size, 20, 12000);
  border = clampTo(border, 0, 60);

  // The message is gated on both the old and the new level. Raising the level from below 2, or
  // lowering it below 2, logs nothing.
  if (p.log.debugLevel >= 2 && level >= 2) {
    // The same field holds two units. For example, 50 means 50% of the screen, while 300 means a
    // horizontal log 300 pixels high.
    if (size <= 80)
      logFormat(p.log, "DEBUG set to: %d, log at %d%% of the screen, border =%d pixels\r\n", level, size,
                border);
    else
      logFormat(p.log, "DEBUG set to: %d, log horizontal and %d pixels high, border =%d pixels\r\n", level,
                size, border);
  }
  // Stored after the log so the old level gates the message. After the clamps, both window values
  // fit in int16_t.
  p.log.debugLevel = level;
  p.log.logWindowSize = static_cast<int16_t>(size);
  p.log.logWindowBorder = static_cast<int16_t>(border);
  return 0;
}

int smoothDirective(Plugin& p, DirectiveLine& line) {
  if (!inCommonSection(p)) return commonOnlyError(p, line, "SMOOTH can be specified only in COMMON section");
  if (!hasPlainShape(line, "SMOOTH", line.separatorCount == 0, kSmoothStart))
    return directiveErrorAfterLine(p, line, "ERROR: SMOOTH requires a numeric constant or $MCC\r\n");

  const char* text = textAfterKeyword(line.text, "SMOOTH");
  const bool info = logLevel(p.log) >= 2;
  if (*text == '$') {
    // If the number after '$' cannot be read, m stays at -1000 and the line falls back to 10 Hz.
    float m = -1000.0f;
    readReal(text + 1, &m);
    if (m > 599.0f && m <= 727.49f) {
      // The value is rounded to the nearest MCC: "$599.5" becomes 600 and "$727.49" becomes 727.
      const int mcc = static_cast<int>(std::floor(m + 0.5f));
      // Stored negated, for example -600. Frequencies from the other branch are always at least
      // 0.0001, so only this path puts a negative value here.
      p.rates.smoothingFrequency = static_cast<float>(-mcc);
      if (info) logFormat(p.log, "SMOOTH set to MCC #%d\r\n", mcc);
    } else {
      p.rates.smoothingFrequency = 10.0f;
      if (info) logFormat(p.log, "SMOOTH set to: %f Hz\r\n", 10.0);
    }
  } else {
    float f = -1000.0f;
    readReal(text, &f);
    // There is no upper bound. An unreadable value of -1000 becomes 0.0001 Hz.
    f = clampTo(f, 0.0001f, HUGE_VALF);
    p.rates.smoothingFrequency = f;
    if (info) logFormat(p.log, "SMOOTH set to: %f Hz\r\n", static_cast<double>(f));
  }
  updateSampleRateCoefficients(p);
  return 0;
}

int maxDelayDirective(Plugin& p, DirectiveLine& line) {
  if (!inCommonSection(p)) return commonOnlyError(p, line, "MAXDLY can be specified only in COMMON section");
  if (!hasPlainShape(line, "MAXDLY", line.separatorCount == 0, kSignDotOrDigit))
    return directiveErrorAfterLine(p, line, "ERROR: MAXDLY requires a numeric constant\r\n");

  float seconds = -1000.0f;
  readReal(textAfterKeyword(line.text, "MAXDLY"), &seconds);
  // An unreadable value of -1000 becomes 0.01 seconds.
  seconds = clampTo(seconds, 0.01f, 1000000.0f);
  p.rates.maxDelayTime = seconds;
  if (logLevel(p.log) >= 2)
    logFormat(p.log, "MAXDLY: requested max delay set to: %f seconds\r\n", static_cast<double>(seconds));
  updateSampleRateCoefficients(p);
  return 0;
}

int maxSampleMemoryDirective(Plugin& p, DirectiveLine& line) {
  if (!hasPlainShape(line, "MAXSAMPLEMEM", line.separatorCount == 0, kSignDotOrDigit))
    return directiveErrorAfterLine(p, line, "ERROR: MAXSAMPLEMEM requires a numeric constant\r\n");
  // -1 and NaN both fail the range test below and give an error, not a clamp.
  float megabytes = -1.0f;
  readReal(textAfterKeyword(line.text, "MAXSAMPLEMEM"), &megabytes);
  // From 1 MB up to what the address space can hold.
  const double most = sizeof(void*) >= 8 ? 1048576.0 * 1024.0 : 3072.0;
  if (!(megabytes >= 1.0f && megabytes <= most))
    return directiveErrorAfterLine(p, line, "ERROR: MAXSAMPLEMEM. The budget must be at least 1 MB\r\n");
  // For example, 512.5 MB becomes 537395200 bytes.
  p.engine.sampleMemoryBudget = static_cast<int64_t>(static_cast<double>(megabytes) * 1048576.0);
  if (logLevel(p.log) >= 2)
    logFormat(p.log, "MAXSAMPLEMEM: sample memory budget set to %.0f MB\r\n", static_cast<double>(megabytes));
  return 0;
}

int qualityDirective(Plugin& p, DirectiveLine& line) {
  // Seven separators allow up to eight values.
  if (!hasPlainShape(line, "QUALITY", line.separatorCount <= 7, kSignOrDigit))
    return directiveErrorAfterLine(p, line, "ERROR: QUALITY. Invalid parameters number or syntax error\r\n");

  int size = 4096, zeroCrossings = 7, window = 0, subSteps = 1, taps = 10, oversampling = 1, cutoffMode = 0;
  float parameter = 1.0f;
  StatementParameters params(line, "QUALITY");
  // Read in order; the first value that cannot be read ends the reading.
  bool more = readInteger(params.current(), &size);
  more = more && params.next() && readInteger(params.current(), &zeroCrossings);
  more = more && params.next() && readInteger(params.current(), &window);
  more = more && params.next() && readReal(params.current(), &parameter);
  more = more && params.next() && readInteger(params.current(), &subSteps);
  more = more && params.next() && readInteger(params.current(), &taps);
  more = more && params.next() && readInteger(params.current(), &oversampling);
  more = more && params.next() && readInteger(params.current(), &cutoffMode);

  size = clampTo(size, kMinKernelSize, kMaxKernelSize);
  if (zeroCrossings < 0) zeroCrossings = 0;
  // Zero crossings are capped by the kernel size, after the size has been clamped. For example, a
  // size of 4096 allows at most 511.
  if (zeroCrossings > size / 8 - 1) zeroCrossings = size / 8 - 1;
  window = clampTo(window, 0, kMaxWindowKind);
  parameter = clampTo(parameter, 0.000001f, 100.0f);
  subSteps = clampTo(subSteps, 1, kMaxSubSteps);
  taps = clampTo(taps, 1, kMaxFirTaps);
  oversampling = clampTo(oversampling, 1, 16);
  // The mode is clamped to 0..3 and then indexes both tables. For example, mode 2 gives resonance
  // 0.3 and cutoff 0.36, and 9 becomes 3.
  cutoffMode = cutoffMode < 1 ? 0 : (cutoffMode > 2 ? 3 : cutoffMode);
  static constexpr float kResonance[4] = {0.0f, 0.2f, 0.3f, 0.38f};
  static constexpr float kCutoff[4] = {0.28f, 0.32f, 0.36f, 0.4f};

  // The costly part first, while the render may still play; then the swap
  // with the render held off, and the old table freed once nothing reads it.
  InterpolationKernel built{};
  prepareSharedInterpolationKernel(built, size, window, zeroCrossings, parameter, subSteps, taps);
  const bool wasHeld = holdRender(p);
  QualityState& q = p.quality;
  q.filterOversampling = oversampling;
  q.filterOversamplingReciprocal = 1.0f / static_cast<float>(oversampling);
  q.antiAliasResonance = kResonance[cutoffMode];
  q.antiAliasCutoff = kCutoff[cutoffMode];
  float* old = installInterpolationKernel(q, built);
  releaseRender(p, wasHeld);
  freeSincTable(old);

  if (logLevel(p.log) >= 2)
    logFormat(p.log, "QUALITY set to: %d, %d, %d, %f, %d, %d, %d, %d\r\n", size, zeroCrossings, window,
              static_cast<double>(parameter), subSteps, taps, oversampling, cutoffMode);
  return 0;
}

int curveDirective(Plugin& p, DirectiveLine& line) {
  if (!inCommonSection(p)) return commonOnlyError(p, line, "CURVE only in COMMON section");
  const int separators = line.separatorCount;
  // Four or more separators, and an even count, means an odd number of values of at least five:
  // the index and at least two x,y pairs.
  if (!hasPlainShape(line, "CURVE", separators >= 4 && separators % 2 == 0, kSignOrDigit))
    return directiveErrorAfterLine(
        p, line,
        "ERROR: CURVE. Invalid parameters number or syntax error: minimum 5 numerical "
        "parameters (index plus 2 points), odd number of parameters\r\n");

  int index = -1;
  readInteger(textAfterKeyword(line.text, "CURVE"), &index);
  if (index < 0 || index >= kMaxCurves)
    return directiveErrorFormat(p, line, "CURVE. <index> MUST be between 0 AND %d", kMaxCurves - 1);

  // The directive-mode form of the line: parameters separated by " ; ".
  constexpr int kCapacity = 8191;
  // The buffer is filled with zeros and is two bytes longer than the copy, so the text is always
  // terminated even when a long raw line is cut at 8191 characters.
  std::vector<char> buffer(kCapacity + 2, '\0');
  const size_t rawLength = std::strlen(line.rawLine);
  std::memcpy(buffer.data(), line.rawLine, rawLength < kCapacity ? rawLength : kCapacity);
  int quotes, separatorCount, parentheses, words;
  tokenizeLine(buffer.data(), kTokenizeDirective, quotes, separatorCount, parentheses, words, kSignJoinPlain);
  // The directive-mode text is read here because it keeps signs joined to their digits, which is
  // the form isInvalidNumber and parseDouble read.
  const char* at = std::strchr(buffer.data(), ' ');
  at = at ? at + 1 : buffer.data();

  // Parsed into a scratch curve: the stored one changes only when the whole
  // line is good.
  auto scratch = std::make_unique<Curve>();
  const bool trace = logLevel(p.log) >= 3;
  int pointCount = 0;
  // Parameter 1 is the index again and is not stored. Even numbers are x values and odd numbers
  // from 3 on are y values: with k = (n-2)/2, parameter 2 goes to x[0], 3 to y[0] and 4 to x[1].
  for (int parameterNumber = 1; *at != '\0'; ++parameterNumber) {
    if (isInvalidNumber(at))
      return directiveErrorFormat(p, line, "CURVE. Parameter %d MUST be valid numeric constant",
                                  parameterNumber);
    double value = 0.0;
    parseDouble(at, &value);
    if (trace) logFormat(p.log, "Parameter #%d: %f\r\n", parameterNumber, value);
    // This check comes before any store. The last parameter it allows, 2*kMaxCurvePoints+1, gives
    // k = kMaxCurvePoints-1, so k never goes past the arrays.
    if (parameterNumber >= 2 * kMaxCurvePoints + 2)
      return directiveErrorFormat(p, line, "CURVE. Maximum number of %d parameters (%d points) exceeded",
                                  2 * kMaxCurvePoints + 1, kMaxCurvePoints);
    if (parameterNumber >= 2) {
      const int k = (parameterNumber - 2) / 2;
      if (parameterNumber % 2 == 0) {
        scratch->x[k] = static_cast<float>(value);
        // The negated test also stops the line on a NaN x.
        if (k >= 1 && !(scratch->x[k] > scratch->x[k - 1]))
          return directiveErrorFormat(
              p, line, "CURVE. xi must be strictly ascending: x%d was not greater than x%d", k + 1, k);
      } else {
        scratch->y[k] = static_cast<float>(value);
      }
      pointCount = k + 1;
    }
    const char* semicolon = std::strchr(at, ';');
    if (!semicolon) break;
    at = semicolon + 1;
    while (*at == ' ') ++at;
  }

  // Only COMMON may define curves, so the render is normally held off by the
  // load already; the hold makes the replacement safe whatever plays.
  const bool wasHeld = holdRender(p);
  Curve& curve = p.curves.curves[index];
  // Only the first pointCount entries are copied. Slots after them keep whatever the curve held
  // before.
  std::memcpy(curve.x, scratch->x, sizeof(float) * static_cast<size_t>(pointCount));
  std::memcpy(curve.y, scratch->y, sizeof(float) * static_cast<size_t>(pointCount));
  // The point writes are ordered before the new pointCount is stored.
  std::atomic_thread_fence(std::memory_order_release);
  curve.pointCount = pointCount;
  // One bit per curve index. For example, index 70 sets bit 6 of word 1.
  p.curves.stored[index / 64] |= uint64_t{1} << (index % 64);
  releaseRender(p, wasHeld);
  if (logLevel(p.log) >= 2) logFormat(p.log, "NEW CURVE at slot #%d, %d points\r\n", index, pointCount);
  return 0;
}

int silenceThresholdDirective(Plugin& p, DirectiveLine& line) {
  if (!inCommonSection(p)) return commonOnlyError(p, line, "SILTH only in COMMON section");
  if (!hasPlainShape(line, "SILTH", line.separatorCount == 0, kSignDotOrDigit))
    return directiveErrorAfterLine(p, line, "ERROR: SILTH requires one numeric constant\r\n");

  // The current threshold is the default, so an unreadable value keeps it, after the clamp to
  // 1e-12..0.1.
  float threshold = p.engine.silenceThreshold;
  readReal(textAfterKeyword(line.text, "SILTH"), &threshold);
  threshold = clampTo(threshold, 1e-12f, 0.1f);
  p.engine.silenceThreshold = threshold;
  if (logLevel(p.log) >= 2)
    logFormat(p.log, "SILENCE THRESHOLD set to: %g\r\n", static_cast<double>(threshold));
  return 0;
}

int postChannelDirective(Plugin& p, DirectiveLine& line) {
  if (!inCommonSection(p)) return commonOnlyError(p, line, "POSTCH only in COMMON section");
  if (!hasPlainShape(line, "POSTCH", line.separatorCount == 0, kSignDotOrDigit))
    return directiveErrorAfterLine(p, line, "ERROR: POSTCH requires one numeric constant\r\n");

  int channel = p.engine.postChannel;
  readInteger(textAfterKeyword(line.text, "POSTCH"), &channel);
  channel = clampTo(channel, 0, kMidiChannels - 1);
  p.engine.postChannel = channel;
  // The voice at kPostSectionIndex is given the same channel, so it matches the stored
  // postChannel.
  p.voices.voices[kPostSectionIndex].channel = static_cast<int8_t>(channel);
  if (logLevel(p.log) >= 2)
    logFormat(p.log, "POST stage MIDI CC messages channel number set to: %d\r\n", channel);
  return 0;
}

int overflowDirective(Plugin& p, DirectiveLine& line) {
  if (!inCommonSection(p)) return commonOnlyError(p, line, "OVNAN only in COMMON section");
  if (!hasPlainShape(line, "OVNAN", line.separatorCount == 0, kSignDotOrDigit))
    return directiveErrorAfterLine(p, line, "ERROR: OVNAN requires one numeric constant\r\n");

  float threshold = 0.0f;
  readReal(textAfterKeyword(line.text, "OVNAN"), &threshold);
  // Any value below 1, including an unreadable 0, turns the watchdog off, as the log below
  // reports.
  threshold = clampTo(threshold, 0.0f, 1e38f);
  p.engine.overflowThreshold = threshold;
  if (logLevel(p.log) >= 2) {
    if (threshold < 1.0f)
      appendLog(p.log, "Overflow and NaN protection disabled.\r\n");
    else
      logFormat(p.log, "Overflow and NaN protection enabled. Overflow threshold set to: %.4f\r\n",
                static_cast<double>(threshold));
  }
  return 0;
}

}  // namespace velostrin
