/*
 * Runs the SoundFont and tuning imports through function pointers held in one process-wide table
 * that importer code fills in; each run function logs and returns false instead of calling an
 * empty entry.
 */
#include "editor/editor_imports.h"

#include "core/log.h"
#include "core/plugin.h"

namespace velostrin {

EditorImports& editorImports() {
  static EditorImports imports;
  return imports;
}

bool runSoundFontImport(Plugin& p, const char* path) {
  if (editorImports().importSoundFont == nullptr) {
    appendLog(p.log, "SoundFont import is not available in this build.\r\n");
    return false;
  }
  return editorImports().importSoundFont(p, path);
}

bool runTuningImport(Plugin& p, const char* path) {
  if (editorImports().importTuningFile == nullptr) {
    appendLog(p.log, "Tuning file import is not available in this build.\r\n");
    return false;
  }
  return editorImports().importTuningFile(p, path);
}

}  // namespace velostrin
