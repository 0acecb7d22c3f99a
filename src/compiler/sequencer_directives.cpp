/*
 * Compiles the SEQUENCER and SEQUENCERI directives of the COMMON section into the plugin's
 * sequencer program. run() checks the line, reads the optional channel range and splits the quoted
 * program on ';'. compileOne() turns each piece into a SequencerInstruction appended after the
 * program's current end, or applies it at once when it is a command. A PROB sets the probability
 * of the next stored instruction only. For SEQUENCERI the slots added by the line are run at once
 * and then dropped again by setting instructionCount back, so they never stay in the program.
 */
#include "compiler/sequencer_directives.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/mcc_set.h"
#include "core/plugin.h"
#include "sequencer/sequencer.h"

namespace velostrin {

namespace {

// Range for ACTIVATE's second operand, the number of instructions the player may execute.
constexpr int kMinStepBudget = 100;
constexpr int kMaxStepBudget = 100000;

// Each byte goes through unsigned char because passing a negative char to toupper is undefined.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The comma-separated operands of one instruction (blanks already removed).
class Operands {
 public:
  // Empty text gives zero operands, and "1,,3" gives three items whose middle one is empty. A
  // trailing comma adds an empty last item, which still counts in count().
  explicit Operands(const std::string& text) {
    if (text.empty()) return;
    size_t start = 0;
    for (;;) {
      const size_t comma = text.find(',', start);
      items_.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  int count() const { return static_cast<int>(items_.size()); }
  // An empty item counts as missing, so the getters below return their fallback for it.
  bool has(int i) const { return i < count() && !items_[static_cast<size_t>(i)].empty(); }
  // A number or a ratio.
  float number(int i, float fallback) const {
    if (!has(i)) return fallback;
    const float v = parseNumberOrRatio(items_[static_cast<size_t>(i)].c_str(), fallback);
    return std::isfinite(v) ? v : fallback;
  }
  // Unlike number(), this reads a plain real through readReal; it falls back when the read fails
  // or is not finite.
  float plain(int i, float fallback) const {
    float v = fallback;
    if (has(i) && readReal(items_[static_cast<size_t>(i)].c_str(), &v) && std::isfinite(v)) return v;
    return fallback;
  }
  // Falls back when readInteger rejects the item.
  int integer(int i, int fallback) const {
    int v = fallback;
    if (has(i) && readInteger(items_[static_cast<size_t>(i)].c_str(), &v)) return v;
    return fallback;
  }

 private:
  std::vector<std::string> items_;
};

// Several spellings can share an opcode: RESET and REWIND, CLEAR and CLEARF.
struct Word {
  int opcode;
  const char* name;
  bool windowed;  // takes the 0 and E suffixes
};

// Only entries with windowed set accept the "0" or "E" suffix in findWord.
constexpr Word kWords[] = {
    {kSeqReset, "RESET", false},
    {kSeqReset, "REWIND", false},
    {kSeqClear, "CLEAR", false},
    {kSeqClear, "CLEARF", false},
    {kSeqMove, "MOVE", false},
    {kSeqSnapshot, "SNAPSHOT", false},
    {kSeqStatus, "STATUS", false},
    {kSeqExit, "EXIT", false},
    {kSeqGoto, "GOTO", false},
    {kSeqBranch, "BRANCH", false},
    {kSeqIf, "IF", false},
    {kSeqLoadTape, "LOADTAPE", true},
    {kSeqAppend, "APPEND", true},
    {kSeqDel, "DEL", true},
    {kSeqDelOdd, "DELODD", true},
    {kSeqDelEven, "DELEVEN", true},
    {kSeqDouble, "DOUBLE", true},
    {kSeqHalf, "HALF", true},
    {kSeqAdd, "ADD", true},
    {kSeqAddMcc, "ADDMCC", true},
    {kSeqSet, "SET", true},
    {kSeqSetMcc, "SETMCC", true},
    {kSeqMod, "MOD", true},
    {kSeqModMcc, "MODMCC", true},
    {kSeqQuantize, "QUANTIZE", true},
    {kSeqQuantizeMcc, "QUANTIZEMCC", true},
    {kSeqInterp, "INTERP", true},
    {kSeqInterpMcc, "INTERPMCC", true},
    {kSeqRolls, "ROLLS", true},
    {kSeqC2A, "C2A", true},
    {kSeqA2C, "A2C", true},
    {kSeqRev, "REV", true},
    {kSeqInv, "INV", true},
    {kSeqRnd, "RND", true},
    {kSeqShift, "SHIFT", true},
    {kSeqRot, "ROT", true},
    {kSeqFreeze, "FREEZE", true},
};

// The word of an instruction with its anchor: the whole word, else a windowed
// word followed by "0" or "E".
const Word* findWord(const std::string& word, int& anchor) {
  // Exact names are tried first, so "DOUBLE" is DOUBLE at the cursor rather than "DOUBL" with an E
  // suffix. "DOUBLEE" then yields DOUBLE anchored at the end.
  anchor = kAnchorCursor;
  for (const Word& w : kWords)
    if (word == w.name) return &w;
  // A one-character word cannot be a name plus a suffix.
  if (word.size() < 2) return nullptr;
  const char suffix = word.back();
  if (suffix != '0' && suffix != 'E') return nullptr;
  const std::string base = word.substr(0, word.size() - 1);
  for (const Word& w : kWords)
    if (w.windowed && base == w.name) {
      // Example: "ADD0" finds ADD with kAnchorStart, and "DELE" finds DEL with kAnchorEnd.
      anchor = suffix == '0' ? kAnchorStart : kAnchorEnd;
      return &w;
    }
  return nullptr;
}

// Fills the operands of a DEL-like window: a, b with b at least a.
void window2(SequencerInstruction& r, const Operands& o) {
  // Missing bounds are 0, and b is raised to a, so "5,2" becomes the window 5..5.
  r.floatArgs[0] = o.number(0, 0.0f);
  r.floatArgs[1] = o.number(1, 0.0f);
  if (r.floatArgs[1] < r.floatArgs[0]) r.floatArgs[1] = r.floatArgs[0];
}

// IF [&]A op [&]B; false when no comparison is found.
bool compileIf(SequencerInstruction& r, const std::string& text) {
  // A leading '&' sets intArgs[0] for operand A; intArgs[1] does the same for B.
  size_t at = 0;
  if (at < text.size() && text[at] == '&') {
    r.intArgs[0] = 1;
    ++at;
  }
  size_t op = std::string::npos;
  // The operator is chosen by character priority, not by position: any '<' wins, then '>', then
  // '!', then '='.
  for (const char c : {'<', '>', '!', '='}) {
    op = text.find(c, at);
    if (op != std::string::npos) break;
  }
  if (op == std::string::npos) return false;
  const char first = text[op];
  const char second = op + 1 < text.size() ? text[op + 1] : '\0';
  int code = 0;
  size_t length = 1;
  // Codes: "<=" 4, ">=" 5, "!=" and "<>" 6, "=" 1, "<" 2, ">" 3. A lone '!' stays 0. Example
  // "3>=&4" gives code 5, A 3, and B 4 with intArgs[1] set.
  if (second == '=' && first != '=') {
    code = first == '<' ? 4 : (first == '>' ? 5 : 6);
    length = 2;
  } else if (first == '<' && second == '>') {
    code = 6;
    length = 2;
  } else {
    code = first == '=' ? 1 : (first == '<' ? 2 : (first == '>' ? 3 : 0));
  }
  r.intArgs[2] = code;
  // A is the text between the optional '&' and the operator.
  r.floatArgs[0] = parseNumberOrRatio(text.substr(at, op - at).c_str(), 0.0f);
  size_t b = op + length;
  if (b < text.size() && text[b] == '&') {
    r.intArgs[1] = 1;
    ++b;
  }
  r.floatArgs[1] = parseNumberOrRatio(text.substr(b).c_str(), 0.0f);
  // Non-finite operands become 0 so comparisons never see NaN.
  if (!std::isfinite(r.floatArgs[0])) r.floatArgs[0] = 0.0f;
  if (!std::isfinite(r.floatArgs[1])) r.floatArgs[1] = 0.0f;
  return true;
}

// Fills the record of an editing or control instruction from its operands.
void compileOperands(SequencerInstruction& r, const Operands& o) {
  // several also counts empty items, so "5," enables the limits below just as "5,6" does.
  float* f = r.floatArgs;
  int* n = r.intArgs;
  const bool several = o.count() > 1;
  switch (r.opcode) {
    case kSeqMove:
      n[0] = o.integer(0, 0);
      n[1] = o.integer(1, 0);
      break;
    case kSeqStatus:
      n[0] = clampi(o.integer(0, 0), 0, 4);
      break;
    case kSeqExit:
      // A negative EXIT value becomes 0.
      f[0] = o.plain(0, 0.0f) < 0.0f ? 0.0f : o.plain(0, 0.0f);
      break;
    case kSeqGoto:
    case kSeqBranch:
      n[0] = o.integer(0, 0);
      // The second index defaults to the first, so "GOTO 3" gives 3 and 3. Negatives become 0.
      n[1] = o.integer(1, n[0]);
      if (n[0] < 0) n[0] = 0;
      if (n[1] < 0) n[1] = 0;
      break;
    case kSeqAppend:
      // Afterwards n1 >= n0, n2 >= 1 and n3 >= n2, so "0,0,0,0" becomes 0,0,1,1.
      for (int i = 0; i < 4; ++i) n[i] = o.integer(i, 0);
      if (n[1] < n[0]) n[1] = n[0];
      if (n[2] < 1) n[2] = 1;
      if (n[3] < n[2]) n[3] = n[2];
      break;
    case kSeqDel:
    case kSeqDelOdd:
    case kSeqDelEven:
    case kSeqDouble:
    case kSeqHalf:
      window2(r, o);
      break;
    case kSeqAdd:
      f[0] = o.number(0, 0.0f);
      // Defaults are 69, 1 and 100, and f4 takes f3's value. The clamps apply only with more than
      // one operand; the defaults are already in range.
      f[1] = o.number(1, 69.0f);
      f[2] = o.number(2, 1.0f);
      f[3] = o.number(3, 100.0f);
      f[4] = o.number(4, f[3]);
      if (several) {
        f[1] = clampf(f[1], 0.0f, 127.0f);
        f[2] = clampf(f[2], 0.0f, 4096.0f);
        f[3] = clampf(f[3], 0.0f, 127.0f);
        f[4] = clampf(f[4], 0.0f, 127.0f);
      }
      break;
    case kSeqAddMcc:
      f[0] = o.number(0, 0.0f);
      f[1] = clampf(o.number(1, 0.0f), 0.0f, 1007.0f);
      f[2] = o.number(2, 0.0f);
      break;
    case kSeqSet: {
      f[0] = o.number(0, 0.0f);
      // f0 and f5 form the window, with f5 at least f0. f1..f4 default to -1 and are capped from
      // above only, so negative values pass through.
      f[5] = o.number(1, 0.0f);
      if (f[5] < f[0]) f[5] = f[0];
      f[1] = o.number(2, -1.0f);
      f[2] = o.number(3, -1.0f);
      f[3] = o.number(4, -1.0f);
      f[4] = o.number(5, f[3]);
      if (f[1] > 128.0f) f[1] = 128.0f;
      if (f[2] > 4096.0f) f[2] = 4096.0f;
      if (f[3] > 128.0f) f[3] = 128.0f;
      if (f[4] > 128.0f) f[4] = 128.0f;
      break;
    }
    case kSeqSetMcc:
      f[0] = o.number(0, 0.0f);
      f[5] = o.number(1, 0.0f);
      if (f[5] < f[0]) f[5] = f[0];
      // Both bounds are held to 0..1007 and the second is raised to the first.
      f[1] = clampf(o.number(2, 0.0f), 0.0f, 1007.0f);
      f[3] = clampf(o.number(3, 0.0f), 0.0f, 1007.0f);
      if (f[3] < f[1]) f[3] = f[1];
      f[2] = o.number(4, 0.0f);
      break;
    case kSeqMod:
      for (int i = 0; i < 12; ++i) f[i] = o.number(i, 0.0f);
      break;
    case kSeqModMcc:
      for (int i = 0; i < 6; ++i) f[i] = o.number(i, 0.0f);
      break;
    case kSeqQuantize:
    case kSeqQuantizeMcc: {
      for (int i = 0; i < 5; ++i) f[i] = o.number(i, 0.0f);
      float strength = o.number(5, 100.0f);
      // QUANTIZE is limited with more than one operand, QUANTIZEMCC with at least four. When
      // limited, QUANTIZE floors f2..f4 at 0 and QUANTIZEMCC only f4, and strength is held to
      // 0..100.
      const bool limited = r.opcode == kSeqQuantize ? several : o.count() >= 4;
      if (limited) {
        for (int i = r.opcode == kSeqQuantize ? 2 : 4; i <= 4; ++i)
          if (f[i] < 0.0f) f[i] = 0.0f;
        strength = clampf(strength, 0.0f, 100.0f);
      }
      // Strength is a percentage: 50 gives 0.5 and the default 100 gives 1.0. An unlimited 150
      // gives 1.5.
      f[5] = strength / 100.0f;
      break;
    }
    case kSeqInterp:
      for (int i = 0; i < 3; ++i) f[i] = o.number(i, 0.0f);
      f[3] = o.number(3, 1.0f);
      // With several operands, f0..f3 are floored at 0 and f2 is capped at 2.
      if (several) {
        for (int i = 0; i < 4; ++i)
          if (f[i] < 0.0f) f[i] = 0.0f;
        if (f[2] > 2.0f) f[2] = 2.0f;
      }
      break;
    case kSeqInterpMcc:
      for (int i = 0; i < 7; ++i) f[i] = o.number(i, 0.0f);
      break;
    case kSeqRolls:
    case kSeqC2A:
    case kSeqRev:
      f[0] = o.number(0, 0.0f);
      f[1] = o.number(1, 0.0f);
      // Each opcode has its own third-operand range; REV's default is 69.
      if (r.opcode == kSeqRolls) f[2] = clampf(o.number(2, 0.0f), 0.0f, 1.0f);
      if (r.opcode == kSeqC2A) f[2] = clampf(o.number(2, 0.0f), 0.0f, 4.0f);
      if (r.opcode == kSeqRev) f[2] = clampf(o.number(2, 69.0f), 0.0f, 127.0f);
      break;
    case kSeqA2C:
    case kSeqInv:
    case kSeqRnd:
      f[0] = o.number(0, 0.0f);
      f[1] = o.number(1, 0.0f);
      break;
    case kSeqShift:
    case kSeqRot:
      f[0] = o.number(0, 0.0f);
      f[1] = o.number(1, 0.0f);
      // The direction is -1 only when a third operand is present and negative; otherwise it is +1.
      f[2] = o.has(2) && o.number(2, 0.0f) < 0.0f ? -1.0f : 1.0f;
      break;
    case kSeqFreeze:
      for (int i = 0; i < 4; ++i) f[i] = o.number(i, 0.0f);
      // f4 and f5 default to 1; with several operands f2..f5 are floored at 0.
      f[4] = o.number(4, 1.0f);
      f[5] = o.number(5, 1.0f);
      if (several)
        for (int i = 2; i < 6; ++i)
          if (f[i] < 0.0f) f[i] = 0.0f;
      break;
    default:
      break;
  }
}

// State for compiling one directive line: the channel range, the next free slot and a pending
// PROB. ACTIVATE can reset this state in the middle of the line.
class SequencerLine {
 public:
  SequencerLine(Plugin& p, const DirectiveLine& line, bool immediate)
      : p_(p), line_(line), immediate_(immediate) {}

  int run();

 private:
  // One instruction: its slot filled (true), a command applied, or an error.
  void compileOne(const std::string& text);
  bool command(const std::string& word, const std::string& operands, const std::string& text);
  void activate(const Operands& o);
  // An invalid instruction also uses up a PROB before it.
  void invalid(const std::string& text) {
    probability_ = 1.0f;
    probabilitySet_ = false;
    logFormat(p_.log, "SEQUENCER: \"%s\" - invalid operation or syntax error. Ignoring it\r\n", text.c_str());
    ++errors_;
  }

  Plugin& p_;
  const DirectiveLine& line_;
  bool immediate_;
  int errors_ = 0;
  int low_ = 0;
  // Channel range stamped on every instruction the line stores; run() sets it from the two
  // operands.
  int high_ = 15;
  // Next free slot in p_.sequencerProgram.instructions; it only grows, except when ACTIVATE resets
  // it to 0.
  int next_ = 0;
  int first_ = 0;  // the line's first slot; ACTIVATE empties the program and moves it to 0
  float probability_ = 1.0f;
  bool probabilitySet_ = false;
};

int SequencerLine::run() {
  const char* keyword = immediate_ ? "SEQUENCERI" : "SEQUENCER";
  // The directive is accepted only inside the COMMON section.
  if (!inCommonSection(p_)) return directiveError(p_, line_, "SEQUENCER only in COMMON section");
  const char* body = textAfterKeyword(line_.text, keyword);
  const char* close = body && body[0] == '"' ? std::strchr(body + 1, '"') : nullptr;
  // The line must hold exactly one quoted string, no parentheses or tokens, and at most two
  // separators.
  if (!close || line_.quoteCount != 2 || line_.parenthesisCount != 0 || line_.tokenCount != 0 ||
      line_.separatorCount > 2)
    return directiveErrorAfterLine(p_, line_,
                                   "ERROR: SEQUENCER requires a string and 2 optional parameters\r\n");
  p_.tape.lastDebugLogTime = 0;
  const std::string program(body + 1, static_cast<size_t>(close - body - 1));
  // The channel range: ", low" and ", high" after the string.
  const char* rest = close + 1;
  // Missing channel operands leave 0 and 15. Each value is replaced only through readInteger.
  int values[2] = {0, 15};
  // The tokenised line writes a separator as ") ; (".
  auto skipFill = [](const char* s) {
    while (*s == ' ' || *s == '(' || *s == ')') ++s;
    return s;
  };
  // Reads up to two values and stops at the first place where no ',' or ';' follows.
  for (int i = 0; i < 2; ++i) {
    rest = skipFill(rest);
    if (*rest != ',' && *rest != ';') break;
    rest = skipFill(rest + 1);
    readInteger(rest, &values[i]);
    while (*rest && *rest != ',' && *rest != ';') ++rest;
  }
  // Both are held to 0..15. If high is below low, low drops to high, so "10,3" gives 3..3.
  low_ = clampi(values[0], 0, 15);
  high_ = clampi(values[1], 0, 15);
  if (high_ < low_) low_ = high_;
  if (!prepareSequencerStorage(p_)) return directiveError(p_, line_, "SEQUENCER: no memory for the program");

  SequencerProgram& prog = p_.sequencerProgram;
  // A negative instructionCount marks a disabled program, so the line appends after its absolute
  // value.
  first_ = prog.instructionCount < 0 ? -prog.instructionCount : prog.instructionCount;
  next_ = first_;
  size_t start = 0;
  // Each ';' ends an instruction, including one inside DEBUG text. Leading blanks and control
  // characters are skipped, and empty pieces are ignored.
  while (start < program.size()) {
    size_t end = program.find(';', start);
    if (end == std::string::npos) end = program.size();
    size_t from = start;
    while (from < end && static_cast<unsigned char>(program[from]) <= ' ') ++from;
    if (from < end) compileOne(program.substr(from, end - from));
    start = end + 1;
  }
  // The program keeps its disabled sign; slots were added after its end.
  const int first = first_;
  prog.instructionCount = prog.instructionCount < 0 ? -next_ : next_;
  if (next_ > first) {
    if (!immediate_) {
      if (logLevel(p_.log) >= 2)
        logFormat(p_.log, "SEQUENCER: queued instructions to program from slot %d to %d\r\n", first, next_);
    } else {
      if (logLevel(p_.log) >= 2)
        logFormat(p_.log, "***** SEQUENCER: immediate execution of instructions from slot %d to %d\r\n",
                  first, next_);
      // Runs only the slots this line added. Setting the count back to first afterwards removes
      // them from the program.
      int steps = 0;
      runSequencerProgram(p_, true, first, next_, steps);
      if (logLevel(p_.log) >= 2) appendLog(p_.log, "***** SEQUENCER: immediate execution terminated\r\n");
      prog.instructionCount = prog.instructionCount < 0 ? -first : first;
    }
  }
  return errors_;
}

// The six commands act directly and are never stored. A pending PROB makes them invalid.
bool SequencerLine::command(const std::string& word, const std::string& operands, const std::string& text) {
  static const char* const kCommands[] = {"PLAYRAW",  "PLAYMOD",  "MERGERAW",
                                          "MERGEMOD", "ACTIVATE", "COUNTDOWN"};
  int which = -1;
  for (int i = 0; i < 6; ++i)
    if (word == kCommands[i]) which = i;
  if (which < 0) return false;
  if (probabilitySet_) {
    invalid(text);
    return true;
  }
  // Without SEQUENCERI the command is only logged and still returns true, so it neither counts as
  // an error nor reaches invalid().
  if (!immediate_) {
    logFormat(p_.log,
              "************ Line %d, file %s\r\nERROR: SEQUENCER: %s requires Immediate mode "
              "(SEQUENCERI).\r\nCOMMAND "
              "IGNORED.\r\n\r\n%s\r\n************\r\n",
              line_.lineNumber, line_.path, kCommands[which], line_.rawLine);
    return true;
  }
  Tape& t = p_.tape;
  const Operands o(operands);
  switch (which) {
    case 0:
      t.playMode = 0;
      break;
    case 1:
      t.playMode = 1;
      break;
    case 2:
      t.mergeMode = 0;
      break;
    case 3:
      t.mergeMode = 1;
      break;
    case 4:
      activate(o);
      return true;
    default:
      // COUNTDOWN is held to 0..60 seconds.
      t.countdownSeconds = clampi(o.integer(0, 0), 0, 60);
      if (logLevel(p_.log) >= 2)
        logFormat(p_.log, "COUNTDOWN: SEQUENCER countdown set to %d seconds\r\n", t.countdownSeconds);
      return true;
  }
  if (logLevel(p_.log) >= 2) logFormat(p_.log, "%s: INSTRUCTION EXECUTED\r\n", text.c_str());
  return true;
}

// The first operand names a VST variable either by index (0 .. kVstVarCount - 1) or by its MCC
// number. Anything else gives -1, which deactivates.
void SequencerLine::activate(const Operands& o) {
  Plugin& p = p_;
  Tape& t = p.tape;
  const int var = o.integer(0, -1);
  int mcc = -1;
  if (var >= 0 && var < kVstVarCount) mcc = kMccVstVar + var;
  if (var >= kMccVstVar && var < kMccVstVar + kVstVarCount) mcc = var;
  // The step budget defaults to kDefaultStepBudget and is held to 100..100000.
  const int budget = clampi(o.integer(1, kDefaultStepBudget), kMinStepBudget, kMaxStepBudget);
  p.engine.sequencerVar = mcc;
  p.sequencerProgram.stepBudget = budget;
  t.recordLowChannel = low_;
  t.recordHighChannel = high_;
  t.rowCount = 0;
  sequencerReset(p);
  // Empties the program, so instructions stored earlier on the same line are overwritten by the
  // ones that follow.
  p.sequencerProgram.instructionCount = 0;
  next_ = 0;
  first_ = 0;
  // The variable becomes an integer over 0..4 and is set to 0.
  if (mcc >= 0) {
    const int i = mcc - kMccVstVar;
    p.vstVars.scale[i] = kScaleInteger;
    p.vstVars.minimum[i] = 0.0f;
    p.vstVars.maximum[i] = 4.0f;
    mccSet(p, mcc, 0, 0.0f, p.samplepos, kReasonLoad, -1);
  }
  if (logLevel(p.log) >= 2) {
    if (mcc >= 0)
      logFormat(p.log,
                "ACTIVATE: SEQUENCER activated with MCC #%d, ch %d-%d, max instructions executed: %d\r\n",
                mcc, low_, high_, budget);
    else
      appendLog(p.log, "ACTIVATE: SEQUENCER deactivated\r\n");
  }
  const char* saved = savedTapeFilePath(p);
  // A saved tape path of fewer than two characters counts as none.
  if (mcc >= 0 && std::strlen(saved) >= 2) {
    if (logLevel(p.log) >= 2) {
      appendLog(p.log, "Restoring TAPE file\r\n");
      logFormat(p.log, "Reading file \"%s\"\r\n", saved);
    }
    t.origin = p.samplepos;
    loadTapeFile(p, saved, 0, 16, p.samplepos);
    // sequencerReset runs again after the load, but the cursor the load left is put back, so new
    // messages follow the tape's.
    const int cursor = t.cursor;
    sequencerReset(p);
    t.cursor = cursor;
    if (logLevel(p.log) >= 2)
      appendLog(p.log,
                "NOTE: cursor restored, so it was NOT reset. New messages are created after this TAPE file "
                "messages. "
                "Use MOVE or RESET to MOVE the cursor.\r\n");
  }
}

// The word is the text up to the first blank, uppercased; the rest are its operands.
void SequencerLine::compileOne(const std::string& text) {
  size_t blank = text.find(' ');
  const std::string word = upper(text.substr(0, blank));
  std::string rest = blank == std::string::npos ? std::string() : text.substr(blank + 1);

  if (word == "PROB") {
    // A second PROB before any stored instruction is invalid and clears the first.
    if (probabilitySet_) return invalid(text);
    std::string compact;
    for (const char c : rest)
      if (c != ' ') compact.push_back(c);
    float value = Operands(compact).plain(0, 1.0f);
    if (value < 0.0f) value = 0.0f;
    // Values above 1 are read as percent: 50 gives 0.5, and 150 gives 1.5, capped to 1. Negative
    // values give 0 and a missing value gives 1.
    if (value > 1.0f) value *= 0.01f;
    if (value > 1.0f) value = 1.0f;
    probability_ = value;
    probabilitySet_ = true;
    return;
  }
  // DEBUG text and tape file names keep their blanks. The prefix test also covers LOADTAPE0 and
  // LOADTAPEE.
  const bool keepsBlanks = word == "DEBUG" || word.rfind("LOADTAPE", 0) == 0;
  if (!keepsBlanks) {
    std::string compact;
    for (const char c : rest)
      if (c != ' ') compact.push_back(c);
    rest = compact;
  }
  if (command(word, rest, text)) return;

  int anchor = kAnchorCursor;
  // DEBUG has no entry in kWords and is handled separately below.
  const Word* w = word == "DEBUG" ? nullptr : findWord(word, anchor);
  if (word != "DEBUG" && !w) return invalid(text);
  // DEBUG and LOADTAPE cannot carry a PROB.
  if ((word == "DEBUG" || w->opcode == kSeqLoadTape) && probabilitySet_) return invalid(text);
  // A full program rejects the instruction but leaves any pending PROB set for the next one.
  if (next_ >= kMaxSequencerInstructions) {
    logFormat(p_.log, "SEQUENCER: \"%s\" - the program holds %d instructions. Ignoring it\r\n", text.c_str(),
              kMaxSequencerInstructions);
    ++errors_;
    return;
  }
  // Zero-initialised, so the strncpy calls below with size - 1 always leave a terminating zero in
  // r.text.
  SequencerInstruction r{};
  r.probability = probability_;
  r.lowChannel = low_;
  r.highChannel = high_;
  r.anchor = anchor;
  if (word == "DEBUG") {
    r.opcode = kSeqDebug;
    std::strncpy(r.text, rest.c_str(), sizeof r.text - 1);
  } else {
    r.opcode = w->opcode;
    // CLEARF is CLEAR with anchor 1.
    if (word == "CLEARF") r.anchor = 1;
    if (r.opcode == kSeqLoadTape) {
      if (rest.empty()) return invalid(text);
      // A leading '*' asks for the file in a dialog. The text after '*' is the title only when
      // rest is longer than two characters, so "*a" uses the default prompt.
      if (rest[0] == '*') {
        const std::string title = rest.size() > 2 ? rest.substr(1) : "Please select an input TAPE file";
        if (logLevel(p_.log) >= 1) logFormat(p_.log, "%s\r\n", title.c_str());
        char chosen[sizeof r.text];
        const TapeChoice choice = chooseTapeFile(p_, title.c_str(), chosen, static_cast<int>(sizeof chosen));
        // This case clears the PROB and counts an error just as invalid() does, but logs its own
        // message.
        if (choice == TapeChoice::kNoDialog) {
          // Nobody was asked: no editor window is open to show the dialog in
          // (a host without an editor, an offline render).
          logFormat(p_.log,
                    "SEQUENCER: \"%s\" - no tape file can be asked for without the editor window open; "
                    "name the file instead\r\n",
                    text.c_str());
          probability_ = 1.0f;
          probabilitySet_ = false;
          ++errors_;
          return;
        }
        if (choice != TapeChoice::kChosen) {
          if (logLevel(p_.log) >= 1) appendLog(p_.log, "User cancelled the operation\r\n");
          return invalid(text);
        }
        rest = chosen;
      }
      std::strncpy(r.text, rest.c_str(), sizeof r.text - 1);
      // The player reads the file on a worker thread of its own.
      if (!immediate_) prepareTapeFileWorker(p_);
    } else if (r.opcode == kSeqIf) {
      if (!compileIf(r, rest)) return invalid(text);
    } else {
      compileOperands(r, Operands(rest));
      // The player's edits use the scratch rows: mapped now, not by the
      // audio thread's first edit.
      if (!immediate_ && r.opcode >= kSeqAppend) prepareSequencerScratch(p_);
    }
  }
  // The PROB is used up only once an instruction is actually stored.
  probability_ = 1.0f;
  probabilitySet_ = false;
  p_.sequencerProgram.instructions[next_] = r;
  if (logLevel(p_.log) >= 3)
    logFormat(p_.log, "Op# %d, P: %.1f%%, \"%s\"\r\n", next_, static_cast<double>(r.probability * 100.0f),
              text.c_str());
  ++next_;
}

}  // namespace

// Queues the line's instructions and returns the number of errors.
int sequencerDirective(Plugin& p, DirectiveLine& line) { return SequencerLine(p, line, false).run(); }

// Runs the line's instructions at once and returns the number of errors.
int sequencerImmediateDirective(Plugin& p, DirectiveLine& line) { return SequencerLine(p, line, true).run(); }

}  // namespace velostrin
