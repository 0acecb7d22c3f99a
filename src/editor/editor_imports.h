// The imports the editor starts from a dropped file or the "SF2 import"
// button: SoundFont 2 files and tuning files (.scl, .tun). The importers fill
// in these entries; the editor only calls them, so it does not depend on how
// they work. An empty entry means the import is not available in this build.
#pragma once

namespace velostrin {

class Plugin;

struct EditorImports {
  // Imports the SoundFont `path` (null: the importer asks the user for a
  // file) and loads the instrument made from it. True when it ran.
  bool (*importSoundFont)(Plugin& plugin, const char* path) = nullptr;
  // Imports the tuning file `path` as a temperament. True when it ran.
  bool (*importTuningFile)(Plugin& plugin, const char* path) = nullptr;
};

// The one table of the process, filled in by the importers' code.
EditorImports& editorImports();

// Runs an import through the table; when the entry is empty, logs
// "<what> import is not available in this build." and returns false.
bool runSoundFontImport(Plugin& plugin, const char* path);
bool runTuningImport(Plugin& plugin, const char* path);

}  // namespace velostrin
