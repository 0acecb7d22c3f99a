// A small compile environment for the language tests: the built-in table, the
// instrument's tables, a log and the flags the compilers raise.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/log.h"
#include "language/builtin_table.h"
#include "language/operation.h"
#include "language/program_context.h"
#include "language/statement_compiler.h"

namespace velostrin {

// Gives every language test its own built-in table, operation table, result slot table and log,
// plus an environment whose use flags point at the fixture's own fields.
class LanguageFixture : public ::testing::Test {
 protected:
  LanguageFixture()
      : builtins(std::make_unique<BuiltinFunctionTable>()),
        operations(std::make_unique<OperationTable>()),
        slots(std::make_unique<ResultSlotTable>()),
        log(std::make_unique<LogBuffer>()) {
    initBuiltinFunctionTable(*builtins);
    env.log = log.get();
    // Defaults: no input pairs (inputPairsMinusOne holds one less than the pair count) and one
    // output pair; tests change these before compiling.
    env.sectionNumber = -2;
    env.inputPairsMinusOne = -1;
    env.outputPairs = 1;
    // The compilers report what a statement used through these pointers, so tests read sendsUsed,
    // ioPairsUsed and midiOutCompiled after a compile.
    env.sendsUsed = &sendsUsed;
    env.ioPairsUsed = &ioPairsUsed;
    env.midiOutCompiled = &midiOutCompiled;
  }

  // Each call builds a new context over the same tables, so successive compiles in one test add to
  // the same slots and operations.
  ProgramContext context() { return instrumentProgramContext(*operations, *slots, *builtins, env); }

  // The debug level decides what gets logged; tests pass 1 to see error messages. Returns
  // compileStatement's result, 0 on success and 1 on failure in these tests.
  int compile(const std::string& line, int debug = 0) {
    log->debugLevel = debug;
    ProgramContext c = context();
    return compileStatement(c, line.c_str(), 1);
  }

  // Compiles lines that must succeed.
  void define(std::initializer_list<const char*> lines) {
    for (const char* line : lines) ASSERT_EQ(compile(line), 0) << line << "\n" << logText(*log);
  }

  std::string logged() { return logText(*log); }
  void clearLogged() { clearLog(*log); }

  // Case-insensitive linear search bounded by operations->slotCount; the first match wins and -1
  // means no such slot.
  int32_t slotOf(const char* name) {
    for (int32_t i = 0; i < operations->slotCount; ++i)
      if (equalNoCase(slots->slots[i].name, name)) return i;
    return -1;
  }
  const Operation& op(int i) const { return operations->operations[i]; }
  int32_t operationCount() const { return operations->operationCount; }
  int32_t slotCount() const { return operations->slotCount; }

  std::unique_ptr<BuiltinFunctionTable> builtins;
  std::unique_ptr<OperationTable> operations;
  std::unique_ptr<ResultSlotTable> slots;
  std::unique_ptr<LogBuffer> log;
  LanguageEnvironment env;
  uint8_t sendsUsed = 0;
  uint8_t ioPairsUsed = 0;
  int32_t midiOutCompiled = 0;
};

}  // namespace velostrin
