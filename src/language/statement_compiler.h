// The statement compiler: one statement line of an instrument (assignment,
// LABEL, GOTO, EXIT, IF, MIDIOUT) or of the MIDIPOST program (assignment only)
// becomes operations and value slots of the program's tables.
#pragma once

#include <cstdint>

#include "language/program_context.h"

namespace velostrin {

// Longest statement text the compilers read.
constexpr int kMaxStatementLength = 8191;

// Compiles one statement (the raw source line; it is tokenised here) into the
// tables of c, following the rules of c.kind. Returns 0 on success and 1 on
// failure; the failure's message is in the log (a flattening failure only at
// DEBUG 1 or more). A failed statement adds no operation; a destination or
// PREV variable it created is removed again, constants and the temporaries of
// nested compilations stay. lineNumber is handed on to nested compilations.
int compileStatement(ProgramContext& c, const char* line, int lineNumber);

// At the end of a section: a LABEL that no operation followed would name the
// first operation of the next section. Logs an error, clears the label and
// returns 1 in that case; otherwise returns 0.
int rejectDanglingLabel(ProgramContext& c);

}  // namespace velostrin
