// User-interface directives: what the editor shows and how.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compiler/directive_support.h"

namespace velostrin {

class Plugin;

// UIMOD
int uiModDirective(Plugin& plugin, DirectiveLine& line);
// INTERFACE
int interfaceDirective(Plugin& plugin, DirectiveLine& line);
// HIDEUI
int hideUiDirective(Plugin& plugin, DirectiveLine& line);
// SETFONT
int setFontDirective(Plugin& plugin, DirectiveLine& line);
// TOOLTIP
int toolTipDirective(Plugin& plugin, DirectiveLine& line);
// SAMPLEUI
int sampleUiDirective(Plugin& plugin, DirectiveLine& line);
// BRANDING: the plug-in reads its lines from Settings.ini when it is created;
// the compiler only checks them.
int brandingDirective(Plugin& plugin, DirectiveLine& line);

// The editor's look as every load starts it, before Settings.ini compiles:
// every UI setting unset, HIDEUI 4, no background, no SAMPLEUI rows, the knob
// style table reset, no knob bitmap files, no tooltip texts and the editor
// fonts "Segoe UI" 16 / 900 and 12 / 900. The interface size stays.
void resetUiForLoad(Plugin& plugin);

// A file an instrument names (a background or knob bitmap): the first that
// exists of the name in the instrument's folder, in the data folder, in the
// Documents data folder and as written; empty when none does.
std::string findUiFile(const Plugin& plugin, const std::string& name);

// ---- Reading the parameters of a UI line ----

// The parameters of a line tokenised in statement mode, split at the
// separators outside double quotes, each without the blanks and the
// parentheses the tokeniser put around it.
std::vector<std::string> statementFields(const char* text);
// The text after the opening double quote at `text` up to the next one (or
// the end).
std::string quotedText(const char* text);
// An integer at the start of text, blanks skipped; a sign may stand apart
// from its digits as the statement tokeniser leaves it ("- 60"). False, and
// *out untouched, when no digits follow.
// readShortField keeps the low 16 bits of the value (a 16-bit read wraps);
// readIntField saturates to the int range.
bool readShortField(const std::string& text, int16_t* out);
bool readIntField(const char* text, int* out);
inline bool readIntField(const std::string& text, int* out) { return readIntField(text.c_str(), out); }
// A real number the same way.
bool readRealField(const std::string& text, float* out);

}  // namespace velostrin
