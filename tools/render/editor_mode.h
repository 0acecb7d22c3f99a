// The editor option of velostrin-render: opens the plug-in's editor in a
// top-level window of its own before the render, pumps messages and calls
// the editor's idle, sends it input at its controls and writes a screenshot.
// Windows builds only; elsewhere the option is refused.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "plugin_host.h"

namespace velostrin::render {

// One input: kind "drag" (a = dx, b = dy pixels), "wheel" (a = notches),
// "key" (a = virtual-key code), "combo" (a = item), "click" or "shift-click",
// sent to the control with identifier `control`; or "reopen", which closes
// the editor and opens it again as a host does when its window is shown
// anew.
struct EditorInput {
  std::string kind;
  int control = 0;
  int a = 0;
  int b = 0;
};

struct EditorOptions {
  int milliseconds = -1;  // below 0: no editor
  std::vector<EditorInput> inputs;
  std::string screenshotPath;
  bool listControls = false;
};

// Parses "kind:id[:a[:b]],..." into inputs; false with a message.
bool parseEditorInputs(const std::string& text, std::vector<EditorInput>* inputs, std::string* error);

// True where the editor option works (Windows builds).
bool editorModeAvailable();

// Opens the editor, runs half the time, sends the inputs, runs the rest,
// writes the screenshot and closes the editor; reports to `out`.
bool runEditorSession(PluginHost& host, const EditorOptions& options, std::ostream& out, std::string* error);

}  // namespace velostrin::render
