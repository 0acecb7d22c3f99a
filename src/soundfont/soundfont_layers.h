// The second pass of the SoundFont import: the LAYER sections of a preset,
// one group of statements per zone the preset reaches, appended to the
// preset's instrument file and to the two combined files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "soundfont/soundfont_bank.h"
#include "soundfont/soundfont_generator_merge.h"

namespace velostrin {

struct LogBuffer;

// The texts one preset adds to its three files.
enum Sf2OutputFile { kSf2PresetFile = 0, kSf2AllFile = 1, kSf2All16File = 2, kSf2OutputFileCount = 3 };

// Zones beyond these are never written. Presets built of a preset zone per
// key or layer reach thousands; the zones written stay bounded by
// Sf2LayerLimits::maxZones and the work limit.
constexpr int kSf2MatrixPresetZones = 16384;
constexpr int kSf2MatrixInstrumentZones = 16384;

// The index of the first modulator at or after `first` (of `count`) whose
// destination is generator `destination`; -1 when none.
int findModulatorByDestination(const std::vector<Sf2Modulator>& list, int first, int count, int destination);

// The term of one modulator of kind 0..7 appended to a generated statement
// (nothing for a negative index or a modulator of source 0). key and velocity
// are the zone's overriding root key and fixed velocity, -1 when not set.
void writeModulatorTerm(std::string& out, const std::vector<Sf2Modulator>& list, int index, int kind, int key,
                        int velocity);

// True for a text that is not one whole number: null, empty or blanks only,
// no number after the leading spaces, or anything but spaces after it.
bool isNotNumber(const char* text);

// A zone keeps at most this many modulators (real banks use a handful).
constexpr int kSf2MaxZoneModulators = 256;

// The error text of a generation ended by the pump's stop request.
constexpr const char* kSf2Stopped = "Import stopped by the user";

// Bounds of one preset's generation.
struct Sf2LayerLimits {
  // Runs at the start of every sweep; true stops the generation.
  std::function<bool()> pump;
  // The three texts together may not grow beyond this many bytes.
  uint64_t maxBytes = 64ull << 20;
  // Zones (preset zone and instrument zone pairs) written at most; the
  // zones after them are left out with a log line.
  int maxZones = 16384;
  // Zones visited plus generators and modulators read, at most; the global
  // zones' lists count again for every zone that takes them in.
  uint64_t maxWork = 16ull << 20;
  // When set, the work done is added to it.
  uint64_t* workUsed = nullptr;
};

// Appends the LAYER sections of preset `preset` to out[0..2] (the preset's
// file, the combined file, the 16-channel file). False with *error set when
// a zone breaks the format (the bank's checks normally catch that first),
// when a limit is reached or when the pump asks to stop (*error is then
// kSf2Stopped).
bool generatePresetLayers(const Sf2Bank& bank, int preset, LogBuffer& log,
                          std::string out[kSf2OutputFileCount], const Sf2LayerLimits& limits,
                          std::string* error);
// The same with the generator merge's tables of the caller, reused for every
// preset of an import (a preset then costs what its zones hold, not the
// tables' 512 KB).
bool generatePresetLayers(const Sf2Bank& bank, int preset, LogBuffer& log,
                          std::string out[kSf2OutputFileCount], const Sf2LayerLimits& limits,
                          sf2layer::GeneratorMerge& merge, std::string* error);

}  // namespace velostrin
