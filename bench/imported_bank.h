// SoundFont 2 banks converted by our own importer, as a musician's import
// from the editor writes them: each bank once per process, into a folder of
// its own removed at exit.
#pragma once

#include <string>

namespace velostrin::bench {

// Debian's General MIDI banks and their pianos as imported (spaces as _).
struct DebianBank {
  const char* path;
  const char* package;
  const char* pianoPreset;
};
constexpr DebianBank kTimGm6mb = {"/usr/share/sounds/sf2/TimGM6mb.sf2", "timgm6mb-soundfont", "Piano_1"};
constexpr DebianBank kFluidR3Gm = {"/usr/share/sounds/sf2/FluidR3_GM.sf2", "fluid-soundfont-gm",
                                   "Yamaha_Grand_Piano"};

// The file <number>_<name>.txt of preset `name` in an import's output
// folder, or "" when there is none (or the folder is "").
std::string presetFileIn(const std::string& importFolder, const std::string& name);

// The instrument file of preset `presetName` (the file <number>_<name>.txt)
// of the bank at `bankPath`, imported on first use. Empty, with the reason
// in `why`, when the bank is missing or its import gave no such file.
std::string importedPresetFile(const std::string& bankPath, const std::string& presetName, std::string& why);

}  // namespace velostrin::bench
