// Fills the editor's import table with the SoundFont and tuning-file
// importers, and gives the SoundFont import the window's file dialog and its
// button text while it runs.
#include <string>

#include "core/plugin.h"
#include "editor/editor_imports.h"
#include "editor/plugin_editor.h"
#include "soundfont/soundfont_import.h"
#include "editor/tuning_drop.h"
#include "editor/win32/editor_internal.h"
#include "editor/win32/editor_windows.h"

namespace velostrin {

namespace {

bool importSoundFontFromEditor(Plugin& p, const char* path) {
  SoundFontImportHooks hooks;
  PluginEditor* editor = p.editor();
  EditorWindows* w = editor != nullptr && editorWindowOpen(p) ? windowsOf(*editor) : nullptr;
  if (w != nullptr && w->mainWindow != nullptr) {
    HWND owner = w->mainWindow;
    hooks.chooseFile = [editor, owner] {
      static const char kFilter[] = "SoundFont 2.x\0*.sf2\0All\0*.*\0";
      return askForFile(*editor, owner, kFilter, "Please select a SoundFont 2 file");
    };
    // The first text enters the processing view: the instrument-file label
    // becomes its button and the layout rebuilds around it (a full-window
    // log); later texts only change the button.
    hooks.setButtonText = [editor, w](const char* text) {
      if (w->mainWindow == nullptr) return;
      if (w->toolbar[kTbProcessing] == nullptr) {
        w->toolbar[kTbProcessing] = w->toolbar[kTbFileLabel];
        w->toolbar[kTbFileLabel] = nullptr;
        if (w->toolbar[kTbProcessing] == nullptr) return;
        ::SetWindowTextW(w->toolbar[kTbProcessing], L"Processing...");
        Plugin& plugin = editor->plugin();
        plugin.ui.lastLayoutTick = 0;
        plugin.ui.rebuildRequest = 1;
        rebuildEditorLayout(*editor);
      }
      if (w->toolbar[kTbProcessing] != nullptr)
        ::SetWindowTextW(w->toolbar[kTbProcessing], toWide(text, 64).c_str());
    };
    hooks.writeBanner = [editor] { writeEditorLogBanner(*editor); };
  }
  if (editorDialogStandIns().showFolder) hooks.showFolder = editorDialogStandIns().showFolder;
  const SoundFontImportResult result = importSoundFont(p, path != nullptr ? path : "", hooks);
  // The window shows the import's log and then the normal view again.
  p.ui.rebuildRequest = 1;
  return result.ok;
}

bool importTuningFromEditor(Plugin& p, const char* path) {
  if (path == nullptr) return false;
  return importDroppedTuningFile(p, path);
}

}  // namespace

void installEditorImports() {
  EditorImports& imports = editorImports();
  imports.importSoundFont = &importSoundFontFromEditor;
  imports.importTuningFile = &importTuningFromEditor;
}

}  // namespace velostrin
