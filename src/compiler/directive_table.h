// The directive keywords of the instrument language, in the order the compile
// driver tries them, each with its handler.
#pragma once

#include "compiler/directive_support.h"

namespace velostrin {

class Plugin;

struct DirectiveEntry {
  const char* keyword;
  DirectiveHandler handler;
  // 1: the keyword takes the line whatever follows its blank (a '=' too).
  int anyFollower;
};

constexpr int kDirectiveCount = 84;

// The table, in dispatch order.
const DirectiveEntry* directiveTable();

// The entry whose keyword begins the tokenised line, from `first` on in
// table order; -1 when none does. A keyword matches when the line begins with
// it and a blank and, unless the entry takes any follower, the character after
// the blank is not '='.
int findDirective(const char* text, int first);

// Runs the directive the line begins with. Returns the errors to count, or -1
// when the line is no directive (a statement). A handler that rewrites the
// line into a directive later in the table hands it on: the search goes on
// after the handler's entry.
int dispatchDirective(Plugin& plugin, DirectiveLine& line);

// DPIAWARE: read from Settings.ini when the plug-in is created; nothing to do
// while compiling.
int ignoredDirective(Plugin& plugin, DirectiveLine& line);

}  // namespace velostrin
