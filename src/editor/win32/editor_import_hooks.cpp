// Fills the editor's import table with the SoundFont and tuning-file
// importers, and gives the SoundFont import the window's file dialog and its
// button text while it runs.
#include <string>

#include "core/plugin.h"
#include "editor/editor_imports.h"
#include "editor/plugin_editor.h"
#include "editor/soundfont_import.h"
#include "editor/tuning_drop.h"
#include "editor/win32/editor_internal.h"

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
  }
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
