// The window half of the editor, as the portable editor object reaches it.
// Only Windows builds define these (editor_window.cpp); the header itself
// names no platform type, so portable code may include it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace velostrin {

class PluginEditor;

// Opens the editor's main window as a child of the host's window: registers
// the window classes with the first open editor of the process. False when
// the window could not be made.
bool openEditorWindows(PluginEditor& editor, void* parentWindow);
// Destroys the window and its controls; the last open editor of the process
// unregisters the window classes after its windows are gone.
void closeEditorWindows(PluginEditor& editor);
// The host's idle call: reload, parameter displays, combo selections posted
// by other threads, status labels, the log window and layout rebuilds.
void idleEditorWindows(PluginEditor& editor);
// Frees what survives a close (knob bitmaps, background snapshot) when the
// editor itself is destroyed.
void freeEditorWindows(PluginEditor& editor);

// Installs what the editor offers other parts of the plug-in (the tape file
// dialog of the sequencer's compiler). Called when an editor is made.
void installEditorServices();

// The load's preparation of an open editor window, and a progress line
// posted to its instrument-file label.
void prepareEditorWindowsForLoad(PluginEditor& editor, const char* progressText);
void postEditorProgress(PluginEditor& editor, const char* text);

// Stand-ins for what needs a person at the screen: the editor's file dialogs
// (instrument, sample row, SoundFont, tape files) and the folder view at the
// end of a SoundFont import. Tests set them; empty members keep the real
// dialogs. User-interface thread only.
struct EditorDialogStandIns {
  // Answers a dialog (save: a save dialog) with this title; "" cancels.
  std::function<std::string(bool save, const std::string& title)> chooseFile;
  // Takes the file the folder view would select.
  std::function<void(const std::string& selectPath)> showFolder;
};
void setEditorDialogStandIns(EditorDialogStandIns standIns);
const EditorDialogStandIns& editorDialogStandIns();

// Editor windows open in this process (all instances).
int openEditorWindowCount();

// The work area (the screen less the task bar) of the monitor the editor's
// window is on, or of the primary monitor while it has none; the layout
// fits the window inside it.
struct EditorWorkArea {
  int width = 0;
  int height = 0;
};
EditorWorkArea editorWorkArea(const PluginEditor& editor);

}  // namespace velostrin
