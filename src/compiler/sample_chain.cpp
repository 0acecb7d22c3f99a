/*
 * Each step directive first checks the shape of its line. It then tokenises the raw line again in
 * directive mode to read its values, clamps them, and appends the step to the plug-in's pending
 * chain (WIDEPAN replaces the width and pan pair instead). The text from the next keyword on is
 * handed to dispatchDirective as a fresh line, so a run of steps is taken left to right until the
 * sample directive runs. applySampleChain later consumes the chain: width and pan first, then each
 * list in turn, and it resets every part it has run.
 */
#include "compiler/sample_chain.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/directive_table.h"
#include "compiler/source_reader.h"
#include "core/float_conv.h"
#include "core/log.h"
#include "core/plugin.h"
#include "engine/filters.h"
#include "language/tokenizer.h"

namespace velostrin {

namespace {

// The order must match kShapes, which is indexed by this enum.
enum class StepKind { kWidePan, kEq1, kEq3, kFilterSemi, kFilter };

struct StepShape {
  const char* keyword;
  int minSeparators;  // separators the whole line needs at least
  int values;         // values always read
};

// WIDEPAN reads one value plus an optional pan, EQ1DB four plus two optional resonances, EQ3DB six
// plus an optional resonance, and each filter three.
constexpr StepShape kShapes[] = {
    {"WIDEPAN", 1, 1}, {"EQ1DB", 3, 4}, {"EQ3DB", 5, 6}, {"FILTERSEMI", 2, 3}, {"FILTER", 2, 3},
};

// Each entry ends in a blank, so "FILTER " does not match the start of FILTERSEMI and "SAMPLE "
// does not match SAMPLES.
constexpr const char* kFollowers[] = {"SAMPLE ",     "SAMPLES ", "RENDER ", "FILTER ",
                                      "FILTERSEMI ", "EQ3DB ",   "EQ1DB ",  "WIDEPAN "};

constexpr int kMaxValues = 7;

float clampTo(float v, float low, float high) {
  if (v < low) return low;
  if (v > high) return high;
  return v;
}

// Start of the token after the one at `at` (tokens are separated by one blank).
const char* nextToken(const char* at) {
  while (*at != '\0' && *at != ' ') ++at;
  while (*at == ' ') ++at;
  return at;
}

bool isSeparatorToken(const char* at) { return at[0] == ';' && (at[1] == ' ' || at[1] == '\0'); }

// True when the rest of the line starts with another step or with SAMPLE, SAMPLES or RENDER.
bool hasFollower(const char* at) {
  for (const char* f : kFollowers)
    if (std::strncmp(at, f, std::strlen(f)) == 0) return true;
  return false;
}

// The step's values read from the directive-mode tokenisation: the mandatory
// ones one after another, each after a separator, then the optional ones when
// their first character fits. Returns the text after the step (its trailing
// separator skipped) and, in *separators, how many separators it passed.
struct ParsedStep {
  float values[kMaxValues];
  int count;  // values read (or tried), mandatory and optional
  const char* rest;
  // Separators passed, the trailing one included; rawRest uses this count to find the same spot in
  // the raw line.
  int separators;
};

ParsedStep parseValues(StepKind kind, const char* afterKeyword) {
  ParsedStep s{};
  const StepShape& shape = kShapes[static_cast<int>(kind)];
  int optional = 0;
  switch (kind) {
    case StepKind::kWidePan:
      optional = 1;
      break;
    case StepKind::kEq1:
      optional = 2;
      break;
    case StepKind::kEq3:
      optional = 1;
      break;
    default:
      break;
  }
  // Defaults; the three-band resonance is -1 and the one-band ones 0.75.
  for (float& v : s.values) v = 0.0f;
  if (kind == StepKind::kWidePan) s.values[0] = 1.0f;
  if (kind == StepKind::kEq3) s.values[6] = -1.0f;
  if (kind == StepKind::kEq1) s.values[4] = s.values[5] = 0.75f;

  const char* at = afterKeyword;
  // The first value follows the keyword directly, with no separator before it; chainStepDirective
  // has already checked that it starts with a digit or a sign.
  readReal(at, &s.values[0]);
  s.count = 1;
  const char* end = nextToken(at);  // the token after the value
  for (int i = 1; i < shape.values + optional; ++i) {
    // Each further value must come after a lone ';' token. A missing separator ends the step with
    // the values read so far, and the others keep their defaults.
    if (!isSeparatorToken(end)) break;
    const char* value = nextToken(end);
    if (i >= shape.values) {
      // Optional: a number, not a keyword (the three-band resonance must be
      // one complete number).
      const bool take = kind == StepKind::kEq3
                            ? !isInvalidNumber(value)
                            : value[0] != '\0' && static_cast<unsigned char>(value[0]) < 'A';
      // Any other optional value is taken only when its first character sorts below 'A', as
      // digits, signs and points do, so a following keyword such as SAMPLE is never read as a
      // value.
      if (!take) break;
    }
    ++s.separators;
    readReal(value, &s.values[i]);
    s.count = i + 1;
    end = nextToken(value);
  }
  // Example: for the tokenised EQ1DB 1 ; 100 ; 2000 ; -6 ; SAMPLE ..., the values 1, 100, 2000 and
  // -6 are read across three separators. SAMPLE is refused as the fifth value, so the last ';' is
  // skipped here, separators becomes 4, and rest starts at SAMPLE.
  if (isSeparatorToken(end)) {
    ++s.separators;
    end = nextToken(end);
  }
  s.rest = end;
  return s;
}

// The raw text that matches the tokenised rest: after the step's keyword and
// `separators` separators (the step holds no quotes), at the first word that
// is `keyword`.
const char* rawRest(const char* raw, int separators, const char* keyword) {
  // After the step's own keyword.
  const char* at = raw;
  while (*at != '\0' && static_cast<unsigned char>(*at) <= ' ') ++at;
  while (*at != '\0' && static_cast<unsigned char>(*at) > ' ') ++at;
  // Separators are counted as raw ',' or ';' characters, which works because the step's text has
  // no quotes to hide them.
  for (int n = 0; n < separators && *at != '\0'; ++at)
    if (*at == ',' || *at == ';') ++n;
  const size_t length = std::strlen(keyword);
  // Whole words, split at blanks, commas and semicolons, are then compared with the keyword until
  // one matches exactly.
  while (*at != '\0') {
    while (*at != '\0' && (static_cast<unsigned char>(*at) <= ' ' || *at == ',' || *at == ';')) ++at;
    if (std::strncmp(at, keyword, length) == 0 &&
        (at[length] == '\0' || static_cast<unsigned char>(at[length]) <= ' '))
      return at;
    while (*at != '\0' && static_cast<unsigned char>(*at) > ' ' && *at != ',' && *at != ';') ++at;
  }
  // Null when the keyword is absent; the caller then falls back to the tokenised rest.
  return nullptr;
}

// Width and pan are the chain's current pair, and note is the clamped FILTERSEMI note.
void logStep(Plugin& p, StepKind kind, const ChainStep& step, float width, float pan, float note) {
  if (logLevel(p.log) < 2) return;
  const auto d = [](float v) { return static_cast<double>(v); };
  switch (kind) {
    case StepKind::kWidePan:
      logFormat(p.log, "WIDE+PAN... WIDE %.3f, PAN %.3f\r\n", d(width), d(pan));
      break;
    case StepKind::kFilter:
      logFormat(p.log, "FILTER type %d, fc %.3f, res %.3f\r\n", step.type, d(step.frequency1),
                d(step.resonance1));
      break;
    case StepKind::kFilterSemi:
      logFormat(p.log, "FILTER type %.0f, fc %.3f (%.3f Hz), res %.3f\r\n", static_cast<double>(step.type),
                d(note), d(step.frequency1), d(step.resonance1));
      break;
    case StepKind::kEq3:
      logFormat(p.log, "EQUALIZER... Type %d, lo %.3f, hi %.3f, res %.3f, gains (Db): %.1f, %.1f, %.1f\r\n",
                step.type, d(step.frequency1), d(step.frequency2), d(step.resonance1), d(step.gain1),
                d(step.gain2), d(step.gain3));
      break;
    case StepKind::kEq1:
      logFormat(
          p.log,
          "EQUALIZER 1 band... Type %d, lo %.3f, hi %.3f, gain (Db): %.1f, resonances lo %.1f, hi %.1f\r\n",
          step.type, d(step.frequency1), d(step.frequency2), d(step.gain1), d(step.resonance1),
          d(step.resonance2));
      break;
  }
}

// Clamps, then truncates: for a filter, 2.7 gives type 2 and 25 gives 19.
int8_t stepType(float value, float low, float high) {
  return static_cast<int8_t>(truncToInt(static_cast<double>(clampTo(value, low, high))));
}

// The shared body of the five step directives. It returns the result of its own error call, or
// else the rest's error count, never below 0.
int chainStepDirective(Plugin& p, DirectiveLine& line, StepKind kind) {
  const StepShape& shape = kShapes[static_cast<int>(kind)];
  const size_t keywordLength = std::strlen(shape.keyword);
  // This is the character after the keyword and its blank in the tokenised text; the first value
  // must start with a digit or a sign.
  const char after = line.text[keywordLength + 1];
  if (line.separatorCount < shape.minSeparators || line.parenthesisCount != 0 || line.tokenCount != 0 ||
      !((after >= '0' && after <= '9') || after == '+' || after == '-')) {
    const std::string message =
        std::string("ERROR: ") + shape.keyword + ". Invalid parameters number or syntax error\r\n";
    return directiveErrorAfterLine(p, line, message.c_str());
  }

  // The values, from a directive-mode tokenisation of the raw line.
  std::vector<char> buffer(kLineBufferSize + 2, '\0');
  const size_t rawLength = std::strlen(line.rawLine);
  // The buffer is zero-filled and receives at most kLineBufferSize - 1 characters, so the copy
  // stays terminated whatever the raw line's length.
  std::memcpy(buffer.data(), line.rawLine, rawLength < kLineBufferSize - 1 ? rawLength : kLineBufferSize - 1);
  int quotes = 0, separators = 0, parentheses = 0, words = 0;
  tokenizeLine(buffer.data(), kTokenizeDirective, quotes, separators, parentheses, words, kSignJoinPlain);
  const char* afterKeyword = nextToken(buffer.data());
  const ParsedStep parsed = parseValues(kind, afterKeyword);

  // A step is kept only when something that consumes it follows; a step with nothing after it is
  // an error.
  if (!hasFollower(parsed.rest)) {
    const std::string message =
        std::string("ERROR: ") + shape.keyword +
        " must be followed by WIDEPAN, EQ1DB, EQ3DB, FILTER, FILTERSEMI, SAMPLE, SAMPLES or "
        "RENDER instruction\r\n";
    return directiveErrorAfterLine(p, line, message.c_str());
  }

  // Clamp and store.
  PendingChain& chain = p.sampleChain;
  const float* v = parsed.values;
  ChainStep step{};
  ChainStepList* list = nullptr;
  float note = 0.0f;
  switch (kind) {
    case StepKind::kWidePan:
      break;
    case StepKind::kFilter:
    case StepKind::kFilterSemi:
      list = &chain.filters;
      step.type = stepType(v[0], -2.0f, 19.0f);
      step.resonance1 = clampTo(v[2], 0.0f, 0.999f);
      if (kind == StepKind::kFilter) {
        step.frequency1 = clampTo(v[1], 0.000001f, 100000.0f);
      } else {
        // The note is a MIDI note number: note 69 gives 440 Hz and note 81 gives 880 Hz.
        note = clampTo(v[1], -200.0f, 200.0f);
        step.frequency1 = 440.0f * std::pow(2.0f, (note - 69.0f) / 12.0f);
      }
      break;
    case StepKind::kEq3:
      list = &chain.threeBand;
      step.type = stepType(v[0], 1.0f, 5.0f);
      step.frequency1 = clampTo(v[1], 0.000001f, 1000.0f);
      step.frequency2 = clampTo(v[2], 2000.0f, 100000.0f);
      step.gain1 = clampTo(v[3], -300.0f, 60.0f);
      step.gain2 = clampTo(v[4], -300.0f, 60.0f);
      step.gain3 = clampTo(v[5], -300.0f, 60.0f);
      // A negative resonance, including the default -1 when none is written, is kept as -1; others
      // are capped at 0.999.
      step.resonance1 = v[6] < 0.0f ? -1.0f : (v[6] > 0.999f ? 0.999f : v[6]);
      break;
    case StepKind::kEq1:
      list = &chain.oneBand;
      step.type = stepType(v[0], 1.0f, 5.0f);
      step.frequency1 = clampTo(v[1], 0.000001f, 20000.0f);
      step.frequency2 = clampTo(v[2], 0.000001f, 100000.0f);
      // This keeps the high edge above the low one: edges 1000 and 500 give a high edge of 1000.1
      // Hz.
      if (step.frequency2 < step.frequency1 * 1.0001f) step.frequency2 = step.frequency1 * 1.0001f;
      step.gain1 = clampTo(v[3], -300.0f, 60.0f);
      step.resonance1 = clampTo(v[4], 0.0f, 0.999f);
      // A single resonance sets both edges.
      step.resonance2 = parsed.count >= 6 ? clampTo(v[5], 0.0f, 0.999f) : step.resonance1;
      break;
  }
  // The check runs after clamping but before storing, so a full list leaves the chain unchanged.
  // WIDEPAN has no list and is never refused here.
  if (list != nullptr && list->count >= kChainListSize) {
    const std::string message = std::string("ERROR: ") + shape.keyword + ". At most " +
                                std::to_string(kChainListSize) +
                                " steps of one kind can wait for a sample\r\n";
    return directiveErrorAfterLine(p, line, message.c_str());
  }
  float width = chain.width;
  float pan = chain.pan;
  if (kind == StepKind::kWidePan) {
    width = chain.width = clampTo(v[0], -1000.0f, 1000.0f);
    pan = chain.pan = clampTo(v[1], -100.0f, 100.0f);
  } else {
    list->steps[list->count++] = step;
  }

  // The rest of the line, raw and tokenised in statement mode, dispatched from
  // the start of the keyword table.
  const char* restKeywordEnd = std::strchr(parsed.rest, ' ');
  // hasFollower guaranteed that the rest begins with a keyword followed by a blank, so strchr
  // finds that blank.
  const std::string restKeyword(parsed.rest, static_cast<size_t>(restKeywordEnd - parsed.rest));
  const char* raw = rawRest(line.rawLine, parsed.separators, restKeyword.c_str());
  // The raw text keeps the rest as written, since the next directive reads rawLine as well as text
  // (SAMPLE builds its parameters from rawLine).
  const std::string newRaw = raw != nullptr ? std::string(raw) : std::string(parsed.rest);
  logStep(p, kind, step, width, pan, note);

  std::vector<char> text(kLineBufferSize + 2, '\0');
  std::memcpy(text.data(), newRaw.data(),
              newRaw.size() < kLineBufferSize - 1 ? newRaw.size() : kLineBufferSize - 1);
  DirectiveLine rest{};
  tokenizeLine(text.data(), kTokenizeExpression, rest.quoteCount, rest.separatorCount, rest.parenthesisCount,
               rest.tokenCount, kSignJoinPlain);
  rest.text = text.data();
  rest.rawLine = newRaw.c_str();
  // The rest keeps this line's number, path and level, so errors it reports point at the same
  // source line.
  rest.lineNumber = line.lineNumber;
  rest.path = line.path;
  rest.level = line.level;
  line.text[0] = '\0';  // the line is done here once the rest has run
  // The rest may be another step, which recurses back here, so steps pile up in written order
  // until the sample directive runs.
  const int errors = dispatchDirective(p, rest);
  return errors > 0 ? errors : 0;
}

// Runs one list step over a channel with fresh state.
template <typename Kernel>
void runOverChannel(float* data, int32_t frames, Kernel kernel) {
  // Filter memory starts at zero for each channel and each step, so no state carries from left to
  // right or from one step to the next.
  float memory[kEqMemorySize] = {};
  for (int32_t i = 0; i < frames; ++i) data[i] = kernel(data[i], memory);
}

// Converts decibels to an amplitude factor: -6 dB gives about 0.501 and 60 dB gives 1000.
float dbFactor(float gainDb) { return std::pow(10.0f, gainDb * 0.05f); }

}  // namespace

void clearPendingChain(PendingChain& chain) { chain = PendingChain{}; }

bool pendingChainEmpty(const PendingChain& chain) {
  return std::fabs(chain.pan) <= 0.00001f && std::fabs(chain.width - 1.0f) <= 0.00001f &&
         chain.filters.count == 0 && chain.threeBand.count == 0 && chain.oneBand.count == 0;
}

PendingChainScope::PendingChainScope(Plugin& plugin) : plugin_(plugin), saved_(plugin.sampleChain) {
  clearPendingChain(plugin_.sampleChain);
}

PendingChainScope::~PendingChainScope() { plugin_.sampleChain = saved_; }

void applySampleChain(Plugin& p, float* left, float** right, int32_t frames) {
  PendingChain& chain = p.sampleChain;
  const bool debug = logLevel(p.log) >= 2;
  const auto d = [](float v) { return static_cast<double>(v); };
  // With no data, the pending steps are dropped rather than kept for the next sample.
  if (left == nullptr || frames <= 0) {
    clearPendingChain(chain);
    return;
  }

  // 1. Width and pan.
  if (std::fabs(chain.pan) > 0.00001f || std::fabs(chain.width - 1.0f) > 0.00001f) {
    if (debug)
      logFormat(p.log, "WIDENING and PANNING sample... WIDENING %.3f, PANNING %.3f\r\n", d(chain.width),
                d(chain.pan));
    // Panned mono data gets its own right channel, a copy of the left, so the pan can place it.
    // Without a pan, mono stays mono: with r null, l - rv is 0, so D is 0 and left keeps l.
    if (*right == nullptr && std::fabs(chain.pan) > 0.00001f) {
      float* added = new float[static_cast<size_t>(frames)];
      std::memcpy(added, left, sizeof(float) * static_cast<size_t>(frames));
      *right = added;
    }
    // Pan is a percentage, and P runs from -1 to 1. At pan -100, a = 0 and b = 1, so left holds (l
    // + r) / 2 and right holds 0; c does the same for the right side.
    const float P = clampTo(chain.pan / 100.0f, -1.0f, 1.0f);
    const float a = std::sqrt(1.0f - std::fabs(P));
    const float b = std::sqrt(clampTo(-P, 0.0f, 1.0f));
    const float c = std::sqrt(P > 0.0f ? P : 0.0f);
    float* r = *right;
    for (int32_t i = 0; i < frames; ++i) {
      const float l = left[i];
      const float rv = r != nullptr ? r[i] : l;
      // This is a mid/side mix: S is the sum and D the difference scaled by width. With P = 0 and
      // width 1, left stays l and right stays r; with width 0, both become (l + r) / 2.
      const float S = l + rv;
      const float D = chain.width * (l - rv);
      left[i] = 0.5f * ((S + D) * a + S * b);
      if (r != nullptr) r[i] = 0.5f * (S * c + (S - D) * a);
    }
    // Pan 0 with width 0 leaves both channels equal, so the right one is dropped and the data
    // becomes mono.
    if (std::fabs(chain.pan) < 0.00001f && std::fabs(chain.width) < 0.00001f && *right != nullptr) {
      delete[] * right;
      *right = nullptr;
    }
    chain.width = 1.0f;
    chain.pan = 0.0f;
  }

  const FilterRates rates{p.rates.inverseSampleRate, p.rates.negTwoPiOverSampleRate};
  // Taken after width and pan, which may have added or dropped the right channel.
  float* channels[2] = {left, *right};

  // 2. Filters.
  for (int32_t k = 0; k < chain.filters.count; ++k) {
    const ChainStep s = chain.filters.steps[k];
    if (debug)
      logFormat(p.log, "Filtering sample, %d of %d... Type %d, fc %.3f, res %.3f\r\n", k + 1,
                chain.filters.count, s.type, d(s.frequency1), d(s.resonance1));
    for (float* data : channels)
      if (data != nullptr)
        runOverChannel(data, frames, [&](float x, float* m) {
          return stateVariableFilter(rates, s.type, x, s.frequency1, s.resonance1, m);
        });
  }
  // Each list is emptied after it runs. The lists always run in this order, whatever order their
  // steps were written in.
  chain.filters.count = 0;

  // 3. Three-band equalisers.
  for (int32_t k = 0; k < chain.threeBand.count; ++k) {
    const ChainStep s = chain.threeBand.steps[k];
    if (debug)
      logFormat(p.log,
                "Equalizing sample, %d of %d... Type %d, lo %.3f, hi %.3f, res %.3f, gains (Db): %.1f, %.1f, "
                "%.1f\r\n",
                k + 1, chain.threeBand.count, s.type, d(s.frequency1), d(s.frequency2), d(s.resonance1),
                d(s.gain1), d(s.gain2), d(s.gain3));
    const float low = dbFactor(s.gain1);
    const float mid = dbFactor(s.gain2);
    const float high = dbFactor(s.gain3);
    for (float* data : channels)
      if (data != nullptr)
        runOverChannel(data, frames, [&](float x, float* m) {
          return threeBandEq(rates, s.type, x, s.frequency1, s.frequency2, low, mid, high, m, s.resonance1);
        });
  }
  chain.threeBand.count = 0;

  // 4. One-band equalisers.
  for (int32_t k = 0; k < chain.oneBand.count; ++k) {
    const ChainStep s = chain.oneBand.steps[k];
    if (debug)
      logFormat(
          p.log,
          "Equalizing sample 1 band, %d of %d... Type %d, lo %.3f, hi %.3f, gain (Db): %.1f, resonances lo "
          "%.1f, hi %.1f\r\n",
          k + 1, chain.oneBand.count, s.type, d(s.frequency1), d(s.frequency2), d(s.gain1), d(s.resonance1),
          d(s.resonance2));
    const float factor = dbFactor(s.gain1);
    for (float* data : channels)
      if (data != nullptr)
        runOverChannel(data, frames, [&](float x, float* m) {
          return oneBandEq(rates, s.type, x, s.frequency1, s.frequency2, factor, s.resonance1, s.resonance2,
                           m);
        });
  }
  chain.oneBand.count = 0;
}

void applySampleChain(Plugin& p, SampleSlot& slot) {
  // Passes the slot's own right pointer, so a right channel added or dropped by width and pan is
  // recorded in the slot.
  applySampleChain(p, slot.left, &slot.right, slot.length);
}

int widePanDirective(Plugin& p, DirectiveLine& line) {
  return chainStepDirective(p, line, StepKind::kWidePan);
}
int eq1dbDirective(Plugin& p, DirectiveLine& line) { return chainStepDirective(p, line, StepKind::kEq1); }
int eq3dbDirective(Plugin& p, DirectiveLine& line) { return chainStepDirective(p, line, StepKind::kEq3); }
int filterSemiDirective(Plugin& p, DirectiveLine& line) {
  return chainStepDirective(p, line, StepKind::kFilterSemi);
}
int filterDirective(Plugin& p, DirectiveLine& line) { return chainStepDirective(p, line, StepKind::kFilter); }

}  // namespace velostrin
