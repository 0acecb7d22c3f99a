/*
 * Compiles the layer modulator directives: seven-parameter LFO and envelope lines, controller
 * couple lists (FREQMOD, GAINMOD, FCMOD) and COMPLEXMOD entries. Each handler refuses the POST
 * section, checks the line's shape, then walks its " ; "-separated parameters with
 * DirectiveParameters and reads each one with parseDouble. Parameters marked '$' or '&' become MCC
 * references, stored as values above 10000 so that they can be told apart from constants. Results
 * go to the table's default modulators in COMMON, or to the current layer's record otherwise; with
 * neither, the line is still accepted and logged. Every error returns before anything is stored.
 */
#include "compiler/modulator_directives.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "compiler/compile_driver.h"
#include "compiler/layer_record.h"
#include "core/float_conv.h"
#include "core/log.h"
#include "core/number_parse.h"
#include "core/plugin.h"
#include "language/tokenizer.h"

namespace velostrin {

namespace {

// The section counter holds this value while the POST section is compiled, and every modulator
// directive refuses to run there.
constexpr int kPostSection = -1;
// Constants stay below the values that mark MCC references (10000 + n).
constexpr double kConstantLimit = 9999.0;
// Referenced numbers are first clamped to ±10000, and then any MCC outside 0..1000 becomes 1000.
constexpr double kReferenceClampLimit = 10000.0;
// A '$' reference adds this once and a '&' reference adds it twice, so '$5' stores 10005.1 and
// '&5' stores 20005.2; the trace gets 5 back by truncating after subtracting 10000 or 20000.
constexpr double kReferenceBase = 10000.1;
constexpr int kMaxReferencedMcc = 1000;
// Couple amounts are clamped to ±20 after scaling to octaves (cents) or dB times 0.05.
constexpr float kCoupleAmountLimit = 20.0f;
// Each couple takes two parameters: an MCC number and an amount.
constexpr int kMaxCoupleParameters = 2 * kMaxModCouples;

// The raw line tokenised in directive mode: parameters separated by " ; ".
class DirectiveParameters {
 public:
  // Copies at most kCapacity characters into a zero-filled buffer two bytes longer, so the text
  // stays terminated even when it is cut. It then tokenizes the text in place and starts just past
  // the first blank, at the first parameter; a line with no blank starts at its end.
  explicit DirectiveParameters(const char* rawLine) : text_(kCapacity + 2, '\0') {
    const size_t length = std::strlen(rawLine);
    std::memcpy(text_.data(), rawLine, length < kCapacity ? length : kCapacity);
    int quotes, separators, parentheses, words;
    tokenizeLine(text_.data(), kTokenizeDirective, quotes, separators, parentheses, words, kSignJoinPlain);
    const char* blank = std::strchr(text_.data(), ' ');
    at_ = blank ? blank + 1 : text_.data() + std::strlen(text_.data());
    skipBlanks();
  }

  bool atEnd() const { return *at_ == '\0'; }
  const char* current() const { return at_; }
  // Steps past a reference mark ('$' or '&') at the start of the parameter.
  void skipMark() {
    // Steps over exactly one character, so the caller checks that the mark is there first.
    ++at_;
    skipBlanks();
  }
  // Moves to the next parameter; at the end when there is none.
  void next() {
    // With no ';' left, moves to the terminating nul, which makes atEnd true.
    const char* semicolon = std::strchr(at_, ';');
    at_ = semicolon ? semicolon + 1 : at_ + std::strlen(at_);
    skipBlanks();
  }

 private:
  void skipBlanks() {
    while (*at_ == ' ') ++at_;
  }

  static constexpr size_t kCapacity = 8191;
  std::vector<char> text_;
  // Points into text_, so it is valid only together with this object's own buffer.
  const char* at_ = nullptr;
};

// A NaN fails the first test and yields lo.
double clampDouble(double v, double lo, double hi) {
  if (!(v >= lo)) return lo;
  return v > hi ? hi : v;
}

// The record the directive writes: the current LAYER's, or null in COMMON.
LayerRecord* layerRecord(Plugin& p) { return inCommonSection(p) ? nullptr : currentSectionRecord(p); }

// Only log messages use this number.
int layerNumber(const Plugin& p) { return p.layers.sectionCounter.load() + 1; }

int postSectionError(Plugin& p, const DirectiveLine& line, const char* keyword) {
  return directiveErrorFormat(p, line, "%s can not be specified in POST section", keyword);
}

// ---- LFO and envelope directives ----

enum class BlockPart { kLfo, kEnvelope };

// Sets how a written depth is scaled before it is stored: cents divided by 1200 give octaves,
// decibels are multiplied by 0.05, and plain values stay as written.
enum class DepthUnit { kCents, kDecibels, kPlain };

struct BlockDirective {
  const char* keyword;
  int block;
  BlockPart part;
  DepthUnit depthUnit;
};

float convertDepth(float depth, DepthUnit unit) {
  switch (unit) {
    case DepthUnit::kCents:
      return depth / 1200.0f;
    case DepthUnit::kDecibels:
      return depth * 0.05f;
    case DepthUnit::kPlain:
      break;
  }
  return depth;
}

// Shared body of the seven LFO and envelope handlers. It reads exactly seven parameters into
// values[], each as a constant or an MCC reference, and then copies them into the modulator block
// that d.block selects. The depth (the fourth LFO value or the first envelope value) is converted
// by d.depthUnit unless it is a reference.
int blockDirective(Plugin& p, DirectiveLine& line, const BlockDirective& d) {
  if (p.layers.sectionCounter.load() == kPostSection) return postSectionError(p, line, d.keyword);
  // Six separators mean seven parameters.
  if (!hasPlainShape(line, d.keyword, line.separatorCount == 6, "$&+-0123456789")) {
    const std::string message = formatString(
        "ERROR: %s. Invalid parameters number or syntax error: 7 parameters needed\r\n", d.keyword);
    return directiveErrorAfterLine(p, line, message.c_str());
  }

  const bool trace = logLevel(p.log) >= 3;
  float values[7] = {};
  DirectiveParameters parameters(line.rawLine);
  // next() also runs after the last value, so the loop always reads exactly seven slots.
  for (int i = 0; i < 7; ++i, parameters.next()) {
    const int number = i + 1;
    const char mark = *parameters.current();
    const bool reference = mark == '$' || mark == '&';
    if (reference) parameters.skipMark();
    if (isInvalidNumber(parameters.current()))
      return directiveErrorFormat(p, line, "%s. Parameter %d MUST be valid numeric constant", d.keyword,
                                  number);
    double value = 0.0;
    parseDouble(parameters.current(), &value);
    if (!reference) {
      // Constants are clamped to ±9999 so that they can never be read as a reference.
      values[i] = static_cast<float>(clampDouble(value, -kConstantLimit, kConstantLimit));
      if (trace) logFormat(p.log, "Parameter #%d: %f\r\n", number, static_cast<double>(values[i]));
      continue;
    }
    double mcc = clampDouble(value, -kReferenceClampLimit, kReferenceClampLimit);
    // A negative MCC or one above 1000 falls back to MCC 1000, so '$-3' stores 1000 + 10000.1 =
    // 11000.1.
    if (mcc < 0.0 || mcc > kMaxReferencedMcc) mcc = kMaxReferencedMcc;
    const bool atTrigger = mark == '$';
    // According to the trace messages, '$' reads the MCC at trigger time and '&' reads it
    // continuously.
    values[i] = static_cast<float>(mcc + (atTrigger ? kReferenceBase : 2.0 * kReferenceBase));
    if (trace) {
      if (atTrigger)
        logFormat(p.log, "Parameter #%d from MCC #%d at trigger time\r\n", number,
                  truncToInt(values[i] - 10000.0f));
      else
        logFormat(p.log, "Parameter #%d from MCC #%d continuosly\r\n", number,
                  truncToInt(values[i] - 20000.0f));
    }
  }

  ModulatorBlock* block = nullptr;
  // In COMMON the defaults are written, otherwise the current layer's record; if there is no
  // record, nothing is stored but the line still returns 0.
  if (inCommonSection(p)) {
    block = &p.layers.defaultModulators[d.block];
  } else if (LayerRecord* r = layerRecord(p)) {
    block = &r->modulators[d.block];
  }
  if (block) {
    if (d.part == BlockPart::kLfo) {
      block->lfoShape = truncToInt(values[0]);
      block->lfoShapeParam = values[1];
      block->lfoRate = values[2];
      // A depth above 10000 is a reference and is kept as it is; a FREQLFO depth of 600 cents
      // stores 0.5.
      block->lfoDepth = values[3] > 10000.0f ? values[3] : convertDepth(values[3], d.depthUnit);
      block->lfoDelay = values[4];
      block->lfoFadeIn = values[5];
      block->lfoRelease = values[6];
    } else {
      // GAINENV uses the plain unit, so only the FREQENV and FCENV depths are converted here.
      block->envDepth = values[0] > 10000.0f ? values[0] : convertDepth(values[0], d.depthUnit);
      block->envDelay = values[1];
      block->envAttack = values[2];
      block->envHold = values[3];
      block->envDecay = values[4];
      block->envSustain = values[5];
      block->envRelease = values[6];
    }
  }
  if (logLevel(p.log) >= 2) logFormat(p.log, "%s created (layer %d)\r\n", d.keyword, layerNumber(p));
  return 0;
}

// ---- Controller couples ----

struct CoupleDirective {
  const char* keyword;
  const char* syntaxMessage;
  const char* createdFormat;  // "... (layer %d): %d couples\r\n"
  bool hasBase;               // FCMOD: the filter base comes first
  bool decibels;              // GAINMOD: amounts in dB, else cents
};

// The couples of one line, kept apart until the whole line is good.
struct CoupleScratch {
  int32_t mcc[kMaxModCouples];
  float amount[kMaxModCouples];
  int32_t count = 0;
  float base = 0.0f;
};

// Shared body of FREQMOD, GAINMOD and FCMOD. It parses MCC/amount pairs, with a leading filter
// base for FCMOD, into scratch, and replaces the target list and its count only once the whole
// line has parsed.
int coupleDirective(Plugin& p, DirectiveLine& line, const CoupleDirective& d) {
  if (p.layers.sectionCounter.load() == kPostSection) return postSectionError(p, line, d.keyword);
  const int s = line.separatorCount;
  // FCMOD needs an odd number of parameters (the base plus pairs), so an even number of
  // separators. The others need whole pairs, so an odd number of separators: two pairs are four
  // parameters and three separators.
  const bool countOk = d.hasBase ? s % 2 == 0 : s % 2 == 1;
  if (!hasPlainShape(line, d.keyword, countOk, "+-0123456789"))
    return directiveErrorAfterLine(p, line, d.syntaxMessage);

  const bool trace = logLevel(p.log) >= 3;
  // The limit is tested only after a parameter parses, so on an overlong line a bad number can be
  // reported first.
  const int maxParameters = kMaxCoupleParameters + (d.hasBase ? 1 : 0);
  const char* unit = d.decibels ? "dB" : "cents";
  CoupleScratch scratch;
  DirectiveParameters parameters(line.rawLine);
  for (int number = 1; !parameters.atEnd(); ++number, parameters.next()) {
    const bool dollar = *parameters.current() == '$';
    if (dollar) parameters.skipMark();
    if (isInvalidNumber(parameters.current()))
      return directiveErrorFormat(p, line, "%s. Parameter %d MUST be valid numeric constant", d.keyword,
                                  number);
    double value = 0.0;
    parseDouble(parameters.current(), &value);
    if (trace && !dollar) logFormat(p.log, "Parameter #%d: %f\r\n", number, value);
    if (number > maxParameters)
      return directiveErrorFormat(p, line, "%s. Maximum number of %d parameters (%d points) exceeded",
                                  d.keyword, maxParameters, kMaxModCouples);
    if (d.hasBase && number == 1) {
      scratch.base = static_cast<float>(value);
      continue;
    }
    // For FCMOD '1000 ; 7 ; 600', parameter 2 is position 0 (the MCC of couple 0, which is 7) and
    // parameter 3 is position 1 (its amount, 600 cents, stored as 0.5).
    const int position = number - (d.hasBase ? 2 : 1);  // 0-based within the couples
    const int couple = position / 2;
    if (position % 2 == 0) {
      const int mcc = truncToInt(value);
      // An MCC slot takes no '$' and only values 0..1000.
      if (dollar || mcc < 0 || mcc > kMaxReferencedMcc)
        return directiveErrorFormat(p, line,
                                    "%s. Invalid MIDICC number (couple %d). MUST be between 0 and 1000",
                                    d.keyword, couple + 1);
      scratch.mcc[couple] = mcc;
      if (trace) logFormat(p.log, "MODulator #%d : MCC #%d * ", couple + 1, mcc);
      continue;
    }
    float amount;
    if (dollar) {
      const int n = truncToInt(value);
      // A '$' amount stores 1000 + n for n in 0..1001 and 2001 for anything else, so '$12' stores
      // 1012.
      amount = n < 0 || n > 1001 ? 2001.0f : 1000.0f + static_cast<float>(n);
      if (trace) logFormat(p.log, "MCC #%d %s\r\n", truncToInt(amount - 1000.0f), unit);
    } else {
      // GAINMOD amounts are decibels multiplied by 0.05, and the others are cents divided by 1200.
      // The trace divides by the scale again so that it shows the clamped value in the written
      // unit.
      const double scale = d.decibels ? 0.05 : 1.0 / 1200.0;
      amount = static_cast<float>(clampDouble(value * scale, -kCoupleAmountLimit, kCoupleAmountLimit));
      if (trace) logFormat(p.log, "%.2f %s\r\n", static_cast<double>(amount) / scale, unit);
    }
    scratch.amount[couple] = amount;
    // The count follows the last couple that received an amount.
    scratch.count = couple + 1;
  }

  int32_t* mcc = nullptr;
  float* amount = nullptr;
  int32_t* count = nullptr;
  float* base = nullptr;
  LayerTable& t = p.layers;
  ModCoupleList* common = nullptr;
  if (inCommonSection(p)) {
    // The same two flags pick the FCMOD, GAINMOD or FREQMOD defaults here and the matching layer
    // fields below.
    common = d.hasBase ? &t.defaultFcMods : d.decibels ? &t.defaultGainMods : &t.defaultFreqMods;
    mcc = common->mcc;
    amount = common->amount;
    count = &common->count;
    base = &t.defaultFilterBase;
  } else if (LayerRecord* r = layerRecord(p)) {
    mcc = d.hasBase ? r->fcModMcc : d.decibels ? r->gainModMcc : r->freqModMcc;
    amount = d.hasBase ? r->fcModAmount : d.decibels ? r->gainModAmount : r->freqModAmount;
    count = d.hasBase ? &r->fcModCount : d.decibels ? &r->gainModCount : &r->freqModCount;
    base = &r->filterBase;
  }
  if (count) {
    // Only the first scratch.count slots are rewritten; older entries beyond them stay in the
    // arrays but fall outside the new count.
    for (int32_t i = 0; i < scratch.count; ++i) {
      mcc[i] = scratch.mcc[i];
      amount[i] = scratch.amount[i];
    }
    *count = scratch.count;
    // Only FCMOD writes the filter base.
    if (d.hasBase) *base = scratch.base;
  }
  if (logLevel(p.log) >= 2) logFormat(p.log, d.createdFormat, layerNumber(p), scratch.count);
  return 0;
}

}  // namespace

int freqLfoDirective(Plugin& p, DirectiveLine& line) {
  return blockDirective(p, line, {"FREQLFO", kModFreq, BlockPart::kLfo, DepthUnit::kCents});
}
int gainLfoDirective(Plugin& p, DirectiveLine& line) {
  return blockDirective(p, line, {"GAINLFO", kModGain, BlockPart::kLfo, DepthUnit::kDecibels});
}
int fcLfoDirective(Plugin& p, DirectiveLine& line) {
  return blockDirective(p, line, {"FCLFO", kModFc, BlockPart::kLfo, DepthUnit::kCents});
}
int phaseLfoDirective(Plugin& p, DirectiveLine& line) {
  return blockDirective(p, line, {"PHASELFO", kModPhase, BlockPart::kLfo, DepthUnit::kPlain});
}
int freqEnvDirective(Plugin& p, DirectiveLine& line) {
  return blockDirective(p, line, {"FREQENV", kModFreq, BlockPart::kEnvelope, DepthUnit::kCents});
}
int gainEnvDirective(Plugin& p, DirectiveLine& line) {
  return blockDirective(p, line, {"GAINENV", kModGain, BlockPart::kEnvelope, DepthUnit::kPlain});
}
int fcEnvDirective(Plugin& p, DirectiveLine& line) {
  return blockDirective(p, line, {"FCENV", kModFc, BlockPart::kEnvelope, DepthUnit::kCents});
}

int freqModDirective(Plugin& p, DirectiveLine& line) {
  return coupleDirective(
      p, line,
      {"FREQMOD",
       "ERROR: FREQMOD. Invalid parameters number or syntax error: minimum 2 numerical parameters "
       "(1 couple), even number of parameters\r\n",
       "FREQMODs created (layer %d): %d couples\r\n", false, false});
}

int gainModDirective(Plugin& p, DirectiveLine& line) {
  return coupleDirective(
      p, line,
      {"GAINMOD",
       "ERROR: GAINMOD. Invalid parameters number or syntax error: minimum 2 numerical parameters "
       "(1 couple), even number of parameters\r\n",
       "GAINMOD created (layer %d): %d couples\r\n", false, true});
}

int fcModDirective(Plugin& p, DirectiveLine& line) {
  return coupleDirective(
      p, line,
      {"FCMOD",
       "ERROR: FCMOD. Invalid parameters number or syntax error: minimum 1 numerical parameters "
       "(0 couple), odd number of parameters\r\n",
       "FCMODs created (layer %d): %d couples\r\n", true, false});
}

// Appends one entry, made of kind ; first source ; second source ; amount, to the complex
// modulator list. Only the amount may be a '$' reference, and all four values are first clamped to
// ±10000.
int complexModDirective(Plugin& p, DirectiveLine& line) {
  if (p.layers.sectionCounter.load() == kPostSection) return postSectionError(p, line, "COMPLEXMOD");
  if (!hasPlainShape(line, "COMPLEXMOD", line.separatorCount == 3, "+-0123456789"))
    return directiveErrorAfterLine(
        p, line, "ERROR: COMPLEXMOD. Invalid parameters number or syntax error: 4 parameters needed\r\n");

  const bool trace = logLevel(p.log) >= 3;
  double values[4] = {};
  bool amountReference = false;
  DirectiveParameters parameters(line.rawLine);
  for (int i = 0; i < 4; ++i, parameters.next()) {
    const int number = i + 1;
    const bool dollar = number == 4 && *parameters.current() == '$';
    if (dollar) parameters.skipMark();
    if (isInvalidNumber(parameters.current()))
      return directiveErrorFormat(p, line, "COMPLEXMOD. Parameter %d MUST be valid numeric constant", number);
    double value = 0.0;
    parseDouble(parameters.current(), &value);
    value = clampDouble(value, -kReferenceClampLimit, kReferenceClampLimit);
    if (dollar) {
      // An out-of-range MCC becomes 1000 before 10000.1 is added, so '$7' stores 10007.1.
      if (value < 0.0 || value > kMaxReferencedMcc) value = kMaxReferencedMcc;
      value += kReferenceBase;
      amountReference = true;
      if (trace) logFormat(p.log, "Parameter #%d from MCC #%d\r\n", number, truncToInt(value - 10000.0));
    } else if (trace) {
      logFormat(p.log, "Parameter #%d: %f\r\n", number, value);
    }
    values[i] = value;
  }

  ComplexMod entry;
  // The kind is clamped to 0..12 and truncated. A source below 0 becomes -1, one above 1000
  // becomes 1000, and 3.7 becomes 3.
  entry.kind = truncToInt(clampDouble(values[0], 0.0, 12.0));
  entry.firstSource = values[1] < 0.0 ? -1 : truncToInt(values[1] > 1000.0 ? 1000.0 : values[1]);
  entry.secondSource = values[2] < 0.0 ? -1 : truncToInt(values[2] > 1000.0 ? 1000.0 : values[2]);
  float amount = static_cast<float>(values[3]);
  // Constant amounts are scaled by kind: kinds 0 and 2 are cents divided by 1200, kind 1 is
  // decibels multiplied by 0.05, and other kinds stay as written.
  if (!amountReference) {
    if (entry.kind == 0 || entry.kind == 2) amount /= 1200.0f;
    if (entry.kind == 1) amount *= 0.05f;
  }
  entry.amount = amount;

  ComplexMod* list = nullptr;
  int32_t* count = nullptr;
  if (inCommonSection(p)) {
    list = p.layers.defaultComplexMods.entries;
    count = &p.layers.defaultComplexMods.count;
  } else if (LayerRecord* r = layerRecord(p)) {
    list = r->complexMods;
    count = &r->complexModCount;
  }
  if (count) {
    // Unlike the couple lists, entries add up across lines, and a full list refuses the line.
    if (*count >= kMaxComplexMods)
      return directiveErrorFormat(p, line, "COMPLEXMOD. Maximum number of %d entries exceeded",
                                  kMaxComplexMods);
    list[(*count)++] = entry;
  }
  if (logLevel(p.log) >= 2) logFormat(p.log, "COMPLEXMOD created (layer %d)\r\n", layerNumber(p));
  return 0;
}

}  // namespace velostrin
