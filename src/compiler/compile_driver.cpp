#include "compiler/compile_driver.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compiler/compiler_state.h"
#include "compiler/directive_table.h"
#include "compiler/load_progress.h"
#include "compiler/sample_chain.h"
#include "compiler/section_linker.h"
#include "compiler/source_reader.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "core/plugin.h"
#include "core/text_format.h"
#include "editor/plugin_editor.h"
#include "language/plugin_compile.h"
#include "language/statement_compiler.h"
#include "language/tokenizer.h"
#include "platform/platform.h"

namespace velostrin {

// The LAST lines compiled once. Their replay at the end of a LAYER is a
// function of the replay's lines and of the tables it reads: the value slots
// (names, values, constant flags), the label waiting for the next operation
// and the DEBUG level. The first replay records the slots it found and the
// operations and slots it appended; a later LAYER whose slots are the same,
// with no more operations of its own (the operation limit then cannot cut in
// where it did not), gets a copy of what the first replay appended instead of
// a compilation: the very records the compiler would have written.
//
// Only a replay of plain statements that wrote nothing to the log, counted no
// error, changed no slot that existed before it and set or met no label is
// recorded; any other replay, and every replay at DEBUG 2 or more (which logs
// each statement), compiles line by line as before.
struct LastLineCache {
  enum class State { kUnrecorded, kUsable, kUnusable };
  State state = State::kUnrecorded;
  bool sawDirective = false;             // a replayed line was a directive
  std::vector<ResultSlot> slotsBefore;   // every slot the first replay found
  int32_t operationsBefore = 0;          // the section's operations then
  std::vector<Operation> operations;     // what it appended
  std::vector<ResultSlot> slots;
};

namespace {

bool sameSlot(const ResultSlot& a, const ResultSlot& b) {
  return std::memcmp(&a.value, &b.value, sizeof a.value) == 0 && a.isConstant == b.isConstant &&
         std::strncmp(a.name, b.name, kSlotNameSize) == 0;
}

// True when slots 0 .. count - 1 of the table are `expected`.
bool slotsAre(const ResultSlot* table, int32_t count, const std::vector<ResultSlot>& expected) {
  if (count < 0 || static_cast<size_t>(count) != expected.size()) return false;
  for (int32_t i = 0; i < count; ++i)
    if (!sameSlot(table[i], expected[static_cast<size_t>(i)])) return false;
  return true;
}

// Makes a LastLineCache for the instrument file's compilation and drops it
// when that ends; nested files use the one already there.
class LastLineCacheScope {
 public:
  LastLineCacheScope(Plugin& p, int level) : p_(p) {
    if (level != kLevelInstrument || p.compiler.lastLines != nullptr) return;
    p.compiler.lastLines = new LastLineCache;
    owner_ = true;
  }
  ~LastLineCacheScope() {
    if (!owner_) return;
    delete p_.compiler.lastLines;
    p_.compiler.lastLines = nullptr;
  }
  LastLineCacheScope(const LastLineCacheScope&) = delete;
  LastLineCacheScope& operator=(const LastLineCacheScope&) = delete;

 private:
  Plugin& p_;
  bool owner_ = false;
};

// Appends a formatted message of any length.
template <typename... Args>
void logLong(Plugin& p, const char* format, Args... args) {
  appendLog(p.log, formatString(format, args...).c_str());
}

bool isSampleLine(const char* text) {
  return std::strncmp(text, "SAMPLE", 6) == 0 || std::strncmp(text, "RENDER", 6) == 0;
}

// What startSectionRecord prepares: the spare record after the end of a file
// (no error when it does not exist), the POST section, or LAYER n (n >= 1).
constexpr int kSpareRecord = -1;
constexpr int kPostRecord = 0;

// Sets up the record of the section that starts now (index sectionCounter +
// 1) and, for a LAYER, reloads the running lists the directives edit from
// the defaults COMMON set. `starting` is kSpareRecord, kPostRecord or the
// number of the LAYER that starts.
void startSectionRecord(Plugin& p, int starting, int lineNumber, const char* path, const char* raw) {
  LayerTable& t = p.layers;
  const int section = t.sectionCounter.load();
  const int index = section + 1;
  if (section >= 0) {
    t.currentCrossfades = t.defaultCrossfades;
    t.currentSampleOffset = t.defaultSampleOffset;
    t.currentOnTriggers = t.defaultOnTriggers;
    t.currentOffTriggers = t.defaultOffTriggers;
  }
  if (t.records && index >= 0 && index < t.count) {
    p.compiler.sectionWithoutRecord = 0;
    LayerRecord& r = t.records[index];
    r.group = section < 0 ? -1 : t.defaultGroup;
    r.onTriggerCount = 0;
    r.offTriggerCount = 0;
    r.crossfadeCount = 0;
    r.operationCount = 0;
    r.slotCount = 0;
    r.keyMin = 0.0f;
    r.keyMax = 127.0f;
    r.velocityMin = 0.0f;
    r.velocityMax = 127.0f;
    return;
  }
  p.compiler.sectionWithoutRecord = 1;
  if (starting == kSpareRecord) return;
  CompilerState& cs = p.compiler;
  ++cs.errorCount;
  const std::string sectionName =
      starting == kPostRecord ? std::string("POST") : formatString("LAYER %d", starting);
  logLong(
      p,
      "************ Line %d, file %s\r\nERROR: %s can not be compiled: only %d sections were found before "
      "compiling%s. Ignoring its lines\r\n%s\r\n",
      lineNumber, path, sectionName.c_str(), t.count > 2 ? t.count - 2 : 0,
      cs.includedSections > 0 ? " (sections of INCLUDE files are not counted)" : "", raw);
}

// Cuts the scratch tables back to the COMMON prefix.
void truncateToCommonPrefix(Plugin& p) {
  OperationTable& table = p.operationTable;
  noteRecordsWritten(table);
  const int32_t end = table.operationCount < kMaxOperations ? table.operationCount + 1 : kMaxOperations;
  for (int32_t i = table.operationBase; i < end; ++i) {
    table.operations[i].label[0] = '\0';
    table.operations[i].targetLabel[0] = '\0';
    table.operations[i].initMarker = 0;
  }
  table.slotCount = table.slotBase;
  table.operationCount = table.operationBase;
}

void freezeCommonPrefix(Plugin& p) {
  p.operationTable.slotBase = p.operationTable.slotCount;
  p.operationTable.operationBase = p.operationTable.operationCount;
}

int rejectDanglingLabel(Plugin& p) {
  ProgramContext c =
      instrumentProgramContext(p.operationTable, p.resultSlots, p.builtins, languageEnvironment(p));
  return rejectDanglingLabel(c);
}

// Makes a finished section visible (after a full fence) and starts the next.
void publishSection(Plugin& p, int starting, int lineNumber, const char* path, const char* raw) {
  std::atomic<int32_t>& counter = p.layers.sectionCounter;
  if (counter.load() == -2) counter.store(-1);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  counter.fetch_add(1);
  truncateToCommonPrefix(p);
  startSectionRecord(p, starting, lineNumber, path, raw);
}

class Compilation {
 public:
  Compilation(Plugin& p, int level, const char* path) : p_(p), level_(level), path_(path ? path : "") {}

  void run() {
    CompilerState& cs = p_.compiler;
    // Settings.ini and its INCLUDEs nest as deep as the instrument's may.
    const bool tooDeep =
        level_ >= kLevelTooDeep || (cs.compilingSettings && level_ >= kLevelSettings + kLevelTooDeep);
    if (tooDeep) {
      ++cs.errorCount;
      appendLog(p_.log,
                "**************** ERROR: too many INCLUDE level. Check if there is a loop. Ignoring this "
                "file\r\n");
      return;
    }
    if (level_ >= 0 && logLevel(p_.log) >= 3) logLong(p_, "**** Opening file \"%s\"\r\n", path_.c_str());
    if (level_ != kLevelInjected && !reader_.open(platform::nativePath(path_))) {
      if (level_ == kLevelReplay) return;
      ++cs.errorCount;
      if (reader_.notAFile()) {
        // A folder or a device is no instrument file; said whatever the
        // debug level, since nothing of it is compiled.
        logLong(p_, "**************** ERROR: \"%s\" is a folder or a device, not a file. Skipping file\r\n",
                path_.c_str());
        return;
      }
      logLong(p_,
              "**************** ERROR: file \"%s\" does not exist or can not open for reading. Skipping "
              "file\r\n",
              path_.c_str());
      return;
    }
    if (level_ >= 0 && logLevel(p_.log) >= 2) appendLog(p_.log, "Line 1, Start of COMMON section\r\n");
    lastUpdate_ = platform::tickCountMs() - 1000;
    loop();
    reader_.close();
    if (level_ != kLevelReplay && logLevel(p_.log) >= 2)
      logFormat(p_.log, "Line %d, End of FILE.\r\n", level_ == kLevelInjected ? 1 : lineNumber_);
  }

 private:
  enum class Next { kContinue, kStop };

  void loop() {
    CompilerState& cs = p_.compiler;
    bool previousHitEnd = false;
    while (true) {
      if (pendingShapeLine_ > 0) {
        ++cs.errorCount;
        logLong(p_, "************ Line %d, file %s\r\n\r\n", pendingShapeLine_, path_.c_str());
        pendingShapeLine_ = 0;
      }
      if (cs.errorCount > kMaxCompileErrors) {
        p_.log.debugLevel = 1;
        reader_.close();
        appendLog(
            p_.log,
            "************\r\n************ TOO MANY CONSECUTIVE ERRORS: corrupted file or not an INSTRUMENT "
            "file\r\n************\r\n************ GIVING UP\r\n************\r\n");
        p_.engine.vstVarCount = 0;
        return;
      }
      bool end = false;
      if (level_ == kLevelInjected) {
        if (injectedDone_) return;
        injectedDone_ = true;
        setSourceLine(*line_, path_.c_str());
        ++lineNumber_;
      } else {
        const bool read = reader_.readLine(*line_);
        // After a last line without a line end, the end of the file is
        // handled on that same line number.
        if (read || !previousHitEnd) ++lineNumber_;
        previousHitEnd = reader_.atEnd();
        end = reader_.atEnd() && line_->empty();
        if (reader_.lineTooLong()) {
          ++cs.errorCount;
          logLong(p_,
                  "************ Line %d, file %s\r\nERROR: line longer than %d characters. Ignoring the whole "
                  "line\r\n",
                  lineNumber_, path_.c_str(), kLineBufferSize - 1);
          if (!end) continue;
        }
      }
      if (handleLine(end) == Next::kStop) return;
      if (end) return;
    }
  }

  Next handleLine(bool end) {
    SourceLine& line = *line_;
    const char* text = line.text;
    if (startsWithKeyword(text, "LAST") || startsWithKeyword(text, "FEND")) {
      deferLine(startsWithKeyword(text, "LAST"));
      return Next::kContinue;
    }
    char message[64];
    if (const char* shape = shapeError(line, message, sizeof message)) {
      logLong(p_, "************ Line %d, file %s\r\nERROR: %s\r\n%s\r\n", lineNumber_, path_.c_str(), shape,
              line.raw);
      pendingShapeLine_ = lineNumber_;
      return Next::kContinue;
    }
    if (isSampleLine(text)) ++sampleLines_;
    liftSuspendRequest();
    if (progressAndStop() == Next::kStop) return Next::kStop;
    const bool section = startsWithWord(text, "LAYER") || startsWithWord(text, "POST");
    if (section || end) return sectionLine(end);
    dispatch();
    return Next::kContinue;
  }

  // A LAST or FEND line: in COMMON its text goes to the replay file.
  void deferLine(bool last) {
    const char* keyword = last ? "LAST" : "FEND";
    if (p_.layers.sectionCounter.load() != -2) {
      ++p_.compiler.errorCount;
      logLong(p_, "************ Line %d, file %s\r\nERROR: %s construct only in COMMON section\r\n%s\r\n",
              lineNumber_, path_.c_str(), keyword, line_->raw);
      return;
    }
    auto copy = std::make_unique<char[]>(kLineBufferSize + 2);
    std::memcpy(copy.get(), line_->raw, std::strlen(line_->raw) + 1);
    int quotes = 0, separators = 0, parentheses = 0, words = 0;
    tokenizeLine(copy.get(), kTokenizeDirective, quotes, separators, parentheses, words, kSignJoinPlain);
    const std::string replay = last ? lastReplayPath(p_) : last2ReplayPath(p_);
    std::FILE* f = std::fopen(replay.c_str(), "ab");
    if (!f) return;
    const char* rest = copy.get();
    const size_t skip = std::strlen(keyword) + 1;
    rest = std::strlen(rest) >= skip ? rest + skip : rest + std::strlen(rest);
    std::fputs(rest, f);
    std::fputs("\r\n", f);
    std::fclose(f);
  }

  // The LAST lines at the end of a LAYER: copied from their first
  // compilation where that gives the same records (LastLineCache), compiled
  // from the replay file otherwise.
  void replayLastLines() {
    LastLineCache* cache = p_.compiler.lastLines;
    OperationTable& table = p_.operationTable;
    const ResultSlot* slots = p_.resultSlots.slots;
    const bool plain = logLevel(p_.log) < 2 && table.operationCount >= table.operationBase &&
                       table.operationCount < kMaxOperations &&
                       table.operations[table.operationCount].label[0] == '\0';
    if (cache != nullptr && plain && cache->state == LastLineCache::State::kUsable &&
        table.operationCount - table.operationBase <= cache->operationsBefore &&
        slotsAre(slots, table.slotCount, cache->slotsBefore)) {
      copyCachedLastLines(*cache);
      return;
    }
    const bool record = cache != nullptr && plain && cache->state == LastLineCache::State::kUnrecorded;
    const int32_t operations = table.operationCount;
    const int32_t slotCount = table.slotCount;
    const int32_t errors = p_.compiler.errorCount;
    const size_t logBefore = logLength(p_.log);
    if (record) {
      cache->slotsBefore.assign(slots, slots + slotCount);
      cache->sawDirective = false;
    }
    compileInstrumentFile(p_, kLevelReplay, lastReplayPath(p_).c_str());
    if (!record) return;
    cache->state = LastLineCache::State::kUnusable;
    const int32_t end = table.operationCount;
    if (cache->sawDirective || p_.compiler.errorCount != errors || logLength(p_.log) != logBefore ||
        logLevel(p_.log) >= 2 || end < operations || end >= kMaxOperations || table.slotCount < slotCount ||
        !slotsAre(slots, slotCount, cache->slotsBefore))
      return;
    for (int32_t i = operations; i <= end; ++i)
      if (table.operations[i].label[0] != '\0') return;
    cache->operationsBefore = operations - table.operationBase;
    cache->operations.assign(&table.operations[operations], &table.operations[end]);
    cache->slots.assign(slots + slotCount, slots + table.slotCount);
    cache->state = LastLineCache::State::kUsable;
  }

  // The compile-time part of each operation, as a compilation writes it; the
  // run-time part stays as the table held it.
  void copyCachedLastLines(const LastLineCache& cache) {
    OperationTable& table = p_.operationTable;
    const int32_t operations = table.operationCount;
    for (size_t i = 0; i < cache.operations.size(); ++i)
      copyCompiledPart(table.operations[operations + static_cast<int32_t>(i)], cache.operations[i]);
    table.operationCount = operations + static_cast<int32_t>(cache.operations.size());
    ResultSlot* slots = p_.resultSlots.slots;
    for (size_t i = 0; i < cache.slots.size(); ++i) slots[table.slotCount + static_cast<int32_t>(i)] = cache.slots[i];
    table.slotCount += static_cast<int32_t>(cache.slots.size());
  }

  // From the third LAYER on, the load's own hold (and the caller's request
  // when the caller allows it) is lifted, so that the finished layers play
  // while the rest compiles; not while anybody else holds the render.
  void liftSuspendRequest() {
    CompilerState& cs = p_.compiler;
    if (p_.layers.sectionCounter.load() < 2 || !cs.mayLiftSuspend || cs.suspendLifted) return;
    const int32_t level = p_.log.debugLevel;
    p_.log.debugLevel = 0;
    cs.suspendLifted = liftLoadHold(p_, cs.mayLiftSuspend == kLiftWithCallerRequest);
    p_.log.debugLevel = level;
  }

  Next progressAndStop() {
    CompilerState& cs = p_.compiler;
    if (loadProgressDue(p_, lastUpdate_)) {
      const int64_t size = reader_.size();
      const int percent = size > 0 ? static_cast<int>(33 + (67 * reader_.bytes() + 134) / size) : 33;
      const int section = p_.layers.sectionCounter.load();
      std::string text =
          formatString("LOADING %d%%: LINE # %d/%d, SAMPLES %d/%d, LAYERS %d/%d ...", percent, lineNumber_,
                       cs.prescanLines, sampleLines_, cs.prescanSamples, section + 2, cs.prescanSections);
      if (isSampleLine(line_->text) || section < 0) text += " LOADING SAMPLES...";
      if (cs.errorCount > 0) text += formatString(" - %d ERRORS DETECTED.", cs.errorCount);
      showProgress(p_, text.c_str());
      if (editorWindowOpen(p_) && p_.ui.busyState.load() > 1 && section >= 1 && level_ >= 0)
        p_.ui.busyState = 1;
    }
    return loadMustStop(p_) ? Next::kStop : Next::kContinue;
  }

  void sectionError(const char* message) {
    ++p_.compiler.errorCount;
    logLong(p_, "************ Line %d, file %s\r\nERROR: %s\r\n%s\r\n", lineNumber_, path_.c_str(), message,
            line_->raw);
  }

  // A LAYER or POST line, or the end of the file.
  Next sectionLine(bool end) {
    CompilerState& cs = p_.compiler;
    std::atomic<int32_t>& counter = p_.layers.sectionCounter;
    const char* text = line_->text;
    const bool layer = !end && startsWithWord(text, "LAYER");
    const bool post = !end && !layer;
    if (level_ == kLevelReplay) return Next::kStop;
    if (cs.compilingSettings && !end) {
      sectionError(layer ? "LAYER can not be used in Settings.ini" : "POST can not be used in Settings.ini");
      return Next::kContinue;
    }
    if ((layer || (end && level_ > kLevelInjected)) && p_.ui.midiOutCompiled && counter.load() == -2)
      compileInstrumentFile(p_, kLevelInjected, "POST ");
    if (end && level_ == kLevelInstrument)
      compileInstrumentFile(p_, kLevelReplay, last2ReplayPath(p_).c_str());
    if (end && counter.load() == -2) return Next::kStop;
    if ((layer && std::strlen(text) > 6) || (post && std::strlen(text) > 5)) {
      sectionError(layer ? "LAYER. No symbols allowed after keyword"
                         : "POST. No symbols allowed after keyword");
      return Next::kContinue;
    }
    if (post && counter.load() != -2) {
      sectionError("POST only after COMMON section");
      return Next::kContinue;
    }
    if (level_ > kLevelInstrument && !end) ++cs.includedSections;
    const bool debug2 = logLevel(p_.log) >= 2;
    if (post) {
      if (level_ >= 0 && debug2) logFormat(p_.log, "Line %d, End of COMMON section\r\n", lineNumber_);
      cs.errorCount += rejectDanglingLabel(p_);
      counter.store(-1);
      if (debug2) logFormat(p_.log, "Line %d, Start of POST section\r\n", lineNumber_);
      freezeCommonPrefix(p_);
      startSectionRecord(p_, kPostRecord, lineNumber_, path_.c_str(), line_->raw);
      return Next::kContinue;
    }
    const int section = counter.load();
    if (section >= 0) replayLastLines();
    const int starting = layer ? ++cs.layersStarted : kSpareRecord;
    if (debug2) {
      if (level_ >= 0 && section == -2) logFormat(p_.log, "Line %d, End of COMMON section\r\n", lineNumber_);
      if (level_ >= 0 && section == -1) logFormat(p_.log, "Line %d, End of POST section\r\n", lineNumber_);
      if (layer) logFormat(p_.log, "Line %d, Start of LAYER %d\r\n", lineNumber_, starting);
    }
    cs.errorCount += rejectDanglingLabel(p_);
    if (section == -2) {
      freezeCommonPrefix(p_);
      publishSection(p_, starting, lineNumber_, path_.c_str(), line_->raw);
    } else if (cs.sectionWithoutRecord) {
      // Nothing of this section is kept; the next one is checked afresh.
      truncateToCommonPrefix(p_);
      startSectionRecord(p_, starting, lineNumber_, path_.c_str(), line_->raw);
    } else {
      linkSection(p_);
      publishSection(p_, starting, lineNumber_, path_.c_str(), line_->raw);
    }
    return end ? Next::kStop : Next::kContinue;
  }

  void dispatch() {
    CompilerState& cs = p_.compiler;
    SourceLine& line = *line_;
    DirectiveLine d{line.text,      line.raw,        lineNumber_,         path_.c_str(),
                    level_,         line.quoteCount, line.separatorCount, line.parenthesisCount,
                    line.equalCount};
    const int errors = dispatchDirective(p_, d);
    if (errors >= 0) {
      if (level_ == kLevelReplay && cs.lastLines != nullptr) cs.lastLines->sawDirective = true;
      cs.errorCount += errors;
      return;
    }
    if (line.text[0] == '\0' || line.text[0] == '$') return;
    const bool debug2 = logLevel(p_.log) >= 2;
    if (debug2) logLong(p_, "************ Line %d, file %s\r\n", lineNumber_, path_.c_str());
    const int32_t operations = p_.operationTable.operationCount;
    const int32_t slots = p_.operationTable.slotCount;
    const int32_t midiOut = p_.ui.midiOutCompiled;
    int result = compileStatement(p_, line.raw, lineNumber_);
    if (cs.compilingSettings && !midiOut && p_.ui.midiOutCompiled) {
      // A MIDIOUT in Settings.ini would force a POST section on every
      // instrument: refused, and taken out again.
      p_.ui.midiOutCompiled = 0;
      noteRecordsWritten(p_.operationTable);
      for (int32_t i = operations; i < p_.operationTable.operationCount; ++i)
        p_.operationTable.operations[i].label[0] = '\0';
      p_.operationTable.operationCount = operations;
      p_.operationTable.slotCount = slots;
      logLong(p_, "************ Line %d, file %s\r\nERROR: MIDIOUT can not be used in Settings.ini\r\n%s\r\n",
              lineNumber_, path_.c_str(), line.raw);
      result = 1;
    }
    if (debug2)
      logLong(p_, "************ End of instruction, line %d, file %s\r\n\r\n", lineNumber_, path_.c_str());
    if (result != 0) ++cs.errorCount;
  }

  Plugin& p_;
  const int level_;
  const std::string path_;
  SourceReader reader_;
  std::unique_ptr<SourceLine> line_ = std::make_unique<SourceLine>();
  int lineNumber_ = 0;
  int sampleLines_ = 0;
  int pendingShapeLine_ = 0;
  bool injectedDone_ = false;
  uint64_t lastUpdate_ = 0;
};

}  // namespace

void compileInstrumentFile(Plugin& p, int level, const char* path) {
  // Chain steps wait for a sample line of the same file only.
  PendingChainScope chain(p);
  LastLineCacheScope lastLines(p, level);
  Compilation(p, level, path).run();
}

int includeDirective(Plugin& p, DirectiveLine& line) {
  const char* text = line.text;
  const size_t length = std::strlen(text);
  if (text[8] != '"' || line.quoteCount != 2 || length < 11)
    return directiveError(p, line, "invalid INCLUDE syntax");
  if (p.layers.sectionCounter.load() != -2) return directiveError(p, line, "INCLUDE only in COMMON section");
  const std::string name = platform::nativePath(std::string(text + 9, length - 11));
  std::string path = platform::joinPath(p.names.dataFolder, name);
  if (!platform::fileExists(path)) path = name;
  if (logLevel(p.log) >= 2)
    appendLog(p.log, formatString("%s\": including file \"%s\"\r\nNesting level: %d\r\n", line.rawLine,
                                  path.c_str(), line.level + 1)
                         .c_str());
  compileInstrumentFile(p, line.level + 1, path.c_str());
  return 0;
}

LayerRecord* currentSectionRecord(Plugin& p) {
  const int section = p.layers.sectionCounter.load();
  if (section < -1 || p.compiler.sectionWithoutRecord || !p.layers.records || section + 1 >= p.layers.count)
    return nullptr;
  return &p.layers.records[section + 1];
}

std::string lastReplayPath(const Plugin& p) {
  return platform::joinPath(p.names.dataFolder,
                            formatString("LAST_%I64d.txt", static_cast<long long>(p.instanceNumber)));
}

std::string last2ReplayPath(const Plugin& p) {
  return platform::joinPath(p.names.dataFolder,
                            formatString("LAST2_%I64d.txt", static_cast<long long>(p.instanceNumber)));
}

}  // namespace velostrin
