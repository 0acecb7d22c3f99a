#pragma once

#include <string>

namespace velostrin {

// The text of a fresh Settings.ini, every line ending with CR LF. A
// re-branded build (non-empty short name) gets a BRANDING example at the end.
std::string defaultSettingsText(int editorWidth, int editorHeight, const std::string& brandedShortName);

}  // namespace velostrin
