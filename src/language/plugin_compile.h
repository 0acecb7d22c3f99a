// The compilers as the loader calls them: over the plug-in's own tables.
#pragma once

#include "language/program_context.h"

namespace velostrin {

class Plugin;

// The values the compilers read from the plug-in and the flags they raise.
LanguageEnvironment languageEnvironment(Plugin& plugin);

// Compiles one statement of the current section into the instrument program.
// Returns 0 on success, non-zero on failure (the message is in the log).
int compileStatement(Plugin& plugin, const char* line, int lineNumber);

// Compiles one MIDIPOST statement into the MIDIPOST program being loaded.
int compileMidipostStatement(Plugin& plugin, const char* text, int lineNumber);

}  // namespace velostrin
