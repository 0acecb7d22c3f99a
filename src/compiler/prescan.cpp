#include "compiler/prescan.h"

#include <cstring>
#include <memory>

#include "compiler/compiler_state.h"
#include "compiler/load_progress.h"
#include "compiler/source_reader.h"
#include "core/number_parse.h"
#include "core/plugin.h"
#include "core/text_format.h"
#include "platform/platform.h"

namespace velostrin {

namespace {

constexpr const char* kChainSteps[] = {"WIDEPAN", "EQ1DB", "EQ3DB", "FILTERSEMI", "FILTER"};
// Separators a chain-step line needs more than: WIDEPAN, EQ1DB, EQ3DB, FILTERSEMI, FILTER.
constexpr int kChainMinSeparators[] = {0, 2, 4, 1, 1};
constexpr const char* kSampleWords[] = {"SAMPLE", "SAMPLES", "RENDER", "SAMPLEUI"};

int chainStepAt(const char* text) {
  for (int i = 0; i < 5; ++i)
    if (startsWithKeyword(text, kChainSteps[i])) return i;
  return -1;
}

bool startsSampleLine(const char* text, bool withSampleUi) {
  for (int i = 0; i < (withSampleUi ? 4 : 3); ++i)
    if (startsWithKeyword(text, kSampleWords[i])) return true;
  return false;
}

// The text after the first word of a raw line (blanks before it skipped).
const char* afterFirstWord(const char* raw, size_t wordLength) {
  while (*raw != '\0' && static_cast<unsigned char>(*raw) <= ' ') ++raw;
  return std::strlen(raw) >= wordLength ? raw + wordLength : raw + std::strlen(raw);
}

class Prescan {
 public:
  Prescan(Plugin& p) : p_(p) {}

  void run(const char* path) {
    if (!reader_.open(platform::nativePath(path))) return;
    lastUpdate_ = platform::tickCountMs() - 600;
    while (true) {
      const bool read = reader_.readLine(*line_);
      if (read) ++lines_;
      if (!read || (reader_.atEnd() && line_->empty())) {
        int32_t& layers = p_.compiler.layerCount;
        layers = layers < 2 ? 2 : layers + 1;
        storeCounts();
        return;
      }
      const Outcome outcome = examine(*line_);
      if (outcome == Outcome::kStop) return;
      if (outcome == Outcome::kIgnored) continue;
      if (!progress()) return;
      const char* text = line_->text;
      int32_t& layers = p_.compiler.layerCount;
      if (startsWithWord(text, "POST")) {
        if (layers == -2) layers = -1;
      } else if (startsWithWord(text, "LAYER")) {
        layers = (layers > -1 ? layers : -1) + 1;
      }
    }
  }

 private:
  enum class Outcome { kDone, kIgnored, kStop };

  // The shape check and the sample counts of a line (a deferred LAST or FEND
  // line in COMMON is examined for its own text).
  Outcome examine(SourceLine& line) {
    if (startsWithKeyword(line.text, "LAST") || startsWithKeyword(line.text, "FEND")) {
      if (p_.compiler.layerCount != -2) return Outcome::kIgnored;
      auto rest = std::make_unique<SourceLine>();
      setSourceLine(*rest, afterFirstWord(line.raw, 4));
      const Outcome outcome = examine(*rest);
      return outcome == Outcome::kStop ? outcome : Outcome::kIgnored;
    }
    char message[64];
    if (shapeError(line, message, sizeof message)) {
      if (++shapeErrors_ > kMaxPrescanShapeErrors) {
        p_.log.debugLevel = 1;
        return Outcome::kStop;
      }
      return Outcome::kIgnored;
    }
    countSamples(line);
    return Outcome::kDone;
  }

  void countSamples(const SourceLine& line) {
    const char* text = line.text;
    if (std::strncmp(text, "SAMPLE", 6) == 0 || std::strncmp(text, "RENDER", 6) == 0) ++samples_;
    while (true) {
      if (startsSampleLine(text, true)) {
        long long n = 0;
        const char* number = std::strchr(text, ' ') + 1;
        // A number beyond the table's limit is refused by its directive.
        if (parseInteger(number, &n) > 0 && n >= p_.compiler.sampleSlotCount && n < kMaxSampleSlots)
          p_.compiler.sampleSlotCount = static_cast<int32_t>(n + 1);
        return;
      }
      const int step = chainStepAt(text);
      if (step < 0) return;
      // The step's shape; a line that fails is done.
      const char after = text[std::strlen(kChainSteps[step]) + 1];
      if (line.separatorCount <= kChainMinSeparators[step] || line.parenthesisCount != 0 ||
          line.equalCount != 0 ||
          !((after >= '0' && after <= '9') || after == '+' || after == '-' || after == '.'))
        return;
      // Skip the step and its numbers: the rest begins at the next word that
      // is a chain step or a sample keyword.
      const char* next = std::strchr(text, ' ');
      while (next != nullptr) {
        ++next;
        if (chainStepAt(next) >= 0 || startsSampleLine(next, false)) break;
        next = std::strchr(next, ' ');
      }
      if (next == nullptr || *next == '\0') return;
      text = next;
      if (std::strncmp(text, "SAMPLE", 6) == 0 || std::strncmp(text, "RENDER", 6) == 0) ++samples_;
    }
  }

  void storeCounts() {
    p_.compiler.prescanLines = lines_;
    p_.compiler.prescanSamples = samples_;
    p_.compiler.prescanSections = p_.compiler.layerCount + 2;
  }

  // Steps 6 and 7; false when the scan must stop.
  bool progress() {
    if (loadProgressDue(p_, lastUpdate_)) {
      const int64_t size = reader_.size();
      const int percent = size > 0 ? static_cast<int>((33 * reader_.bytes() + 66) / size) : 0;
      char text[kProgressTextSize];
      formatText(text, sizeof text, "LOADING %d%%: LINE # %d, SAMPLES %d, LAYERS %d ...", percent, lines_,
                 samples_, p_.compiler.layerCount + 2);
      showProgress(p_, text);
    }
    storeCounts();
    return !loadMustStop(p_);
  }

  Plugin& p_;
  SourceReader reader_;
  std::unique_ptr<SourceLine> line_ = std::make_unique<SourceLine>();
  int lines_ = 0;
  int samples_ = 0;
  int shapeErrors_ = 0;
  uint64_t lastUpdate_ = 0;
};

}  // namespace

void prescanInstrumentFile(Plugin& p, int /*level*/, const char* path) { Prescan(p).run(path); }

}  // namespace velostrin
