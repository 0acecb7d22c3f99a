/*
 * Adapts the table-level compilers to the plug-in. Each call builds a fresh LanguageEnvironment
 * from the plug-in's log, its section counter, its IO pair counts and its flag fields. That
 * environment is then passed with the instrument tables, or with a MIDIPOST program built from
 * p.midipost.
 */
#include "language/plugin_compile.h"

#include "core/plugin.h"
#include "language/midipost_compiler.h"
#include "language/statement_compiler.h"

namespace velostrin {

LanguageEnvironment languageEnvironment(Plugin& p) {
  LanguageEnvironment env;
  env.log = &p.log;
  // The section counter is read with load() once for each statement compiled.
  env.sectionNumber = p.layers.sectionCounter.load();
  env.inputPairsMinusOne = p.engine.inputPairsMinusOne;
  env.outputPairs = p.engine.outputPairs;
  env.sendsUsed = &p.render.sendsUsed;
  env.ioPairsUsed = &p.render.ioPairsUsed;
  env.midiOutCompiled = &p.ui.midiOutCompiled;
  return env;
}

int compileStatement(Plugin& p, const char* line, int lineNumber) {
  // The context is rebuilt on every call, so counts carry over between statements only through the
  // pointers into p's tables.
  ProgramContext c = instrumentProgramContext(p.operationTable, p.resultSlots, p.builtins, languageEnvironment(p));
  return compileStatement(c, line, lineNumber);
}

int compileMidipostStatement(Plugin& p, const char* text, int lineNumber) {
  return compileMidipostStatement(midipostBuildProgram(p.midipost), p.builtins, languageEnvironment(p), text,
                                  lineNumber);
}

}  // namespace velostrin
