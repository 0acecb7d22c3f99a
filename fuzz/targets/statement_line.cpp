// Statement lines through the tokenizer (both modes) and the statement
// compiler. The first byte picks the section and DEBUG level; the rest is up
// to 16 lines compiled one after another into the same tables, so that later
// lines can use what earlier ones defined.
#include <memory>
#include <string>
#include <vector>

#include "core/log.h"
#include "language/builtin_table.h"
#include "language/operation.h"
#include "language/program_context.h"
#include "language/statement_compiler.h"
#include "language/tokenizer.h"
#include "support/fuzz_host.h"
#include "support/fuzz_targets.h"

namespace velostrin::fuzz {

namespace {

struct StatementTables {
  BuiltinFunctionTable builtins{};
  OperationTable operations{};
  ResultSlotTable slots{};
  LogBuffer log{};
  StatementTables() { initBuiltinFunctionTable(builtins); }
  // Back to empty tables: only what the last input used is cleared.
  void reset() {
    for (int32_t i = 0; i < operations.operationCount && i < kMaxOperations; ++i)
      operations.operations[i] = Operation{};
    for (int32_t i = 0; i < operations.slotCount && i < kMaxResultSlots; ++i) slots.slots[i] = ResultSlot{};
    operations.operationCount = 0;
    operations.operationBase = 0;
    operations.slotCount = 0;
    operations.slotBase = 0;
    clearLog(log);
  }
};

StatementTables& statementTables() {
  static StatementTables* tables = new StatementTables();
  return *tables;
}

void tokenizeBothModes(const std::string& line) {
  for (int32_t mode : {kTokenizeExpression, kTokenizeDirective}) {
    for (int sign : {kSignJoinPlain, kSignJoinUnary}) {
      std::vector<char> buffer(static_cast<size_t>(kMaxStatementLength) + 2, '\0');
      line.copy(buffer.data(), static_cast<size_t>(kMaxStatementLength));
      int quotes = 0, separators = 0, parentheses = 0, tokens = 0;
      tokenizeLine(buffer.data(), mode, quotes, separators, parentheses, tokens, sign);
    }
  }
}

}  // namespace

int statementLine(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  StatementTables& t = statementTables();
  t.reset();
  static const int32_t kSections[] = {-2, -1, 1, 7};
  const uint8_t flags = data[0];
  t.log.debugLevel = (flags >> 2) & 3;
  LanguageEnvironment env;
  uint8_t sendsUsed = 0;
  uint8_t ioPairsUsed = 0;
  int32_t midiOutCompiled = 0;
  env.log = &t.log;
  env.sectionNumber = kSections[flags & 3];
  env.inputPairsMinusOne = (flags & 16) ? 0 : -1;
  env.outputPairs = (flags & 32) ? 2 : 1;
  env.sendsUsed = &sendsUsed;
  env.ioPairsUsed = &ioPairsUsed;
  env.midiOutCompiled = &midiOutCompiled;

  // Lines end at a line feed or NUL (the compiler reads C strings).
  std::vector<std::string> lines(1);
  for (size_t i = 1; i < size && lines.size() <= 16; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == '\n' || c == '\0') {
      lines.emplace_back();
    } else {
      lines.back() += c;
    }
  }
  int lineNumber = 0;
  for (const std::string& raw : lines) {
    const std::string line = raw.substr(0, static_cast<size_t>(kMaxStatementLength));
    tokenizeBothModes(line);
    ProgramContext c = instrumentProgramContext(t.operations, t.slots, t.builtins, env);
    compileStatement(c, line.c_str(), ++lineNumber);
  }
  ProgramContext c = instrumentProgramContext(t.operations, t.slots, t.builtins, env);
  rejectDanglingLabel(c);
  return 0;
}

}  // namespace velostrin::fuzz
