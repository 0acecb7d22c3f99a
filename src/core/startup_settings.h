// Settings.ini as read before the plug-in object exists: line cleaning (shared
// with the BRANDING reader) and the four start-up keys.
#pragma once

#include <string>
#include <vector>

namespace velostrin {

// Longest line read at once; a longer line continues as the next one.
constexpr size_t kSettingsLineMax = 8191;

// Reads a text file as Settings.ini lines. Returns false when it cannot be
// opened.
bool readSettingsLines(const std::string& path, std::vector<std::string>* lines);

// Cleans one raw line: ends it at the first CR or LF, appends one blank, cuts
// it at "//", '#' or '%', turns control characters into blanks, removes leading
// blanks and collapses runs of blanks.
std::string cleanSettingsLine(const std::string& raw);

struct StartupSettings {
  int vstVars = 12;
  int dpiAware = 0;
  int editorWidth = 800;
  int editorHeight = 180;
  int inputPairs = 2;
  int outputPairs = 1;
};

// The editor size used without an INTERFACE line: the screen width (at most
// 800) and the screen height less 500 (at most 180), unlimited otherwise.
StartupSettings defaultStartupSettings(int screenWidth, int screenHeight);

// Applies one cleaned line when it is a start-up key (VSTVARS, DPIAWARE,
// INTERFACE, IO); other lines change nothing.
void applyStartupLine(StartupSettings& settings, const std::string& cleanedLine);

}  // namespace velostrin
