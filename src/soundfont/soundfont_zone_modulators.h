// The modulators of one zone as a SoundFont player combines them: the
// format's default modulators, replaced by identical ones of the instrument
// zone (or its instrument's global zone), with the preset zone's (or its
// preset's global zone's) added on top.
#pragma once

#include <vector>

#include "soundfont/soundfont_bank.h"

namespace velostrin {

// Two modulators are the same one when their source, destination, amount
// source and transform are equal; the amount may differ.
bool sameSoundFontModulator(const Sf2Modulator& a, const Sf2Modulator& b);

// The format's default modulators that the generated statements carry, as
// FluidSynth 2.3 applies them: velocity to the attenuation (960 cB,
// concave), controller 1 to the vibrato (50 cents), controller 10 to the
// pan, controllers 7 and 11 to the attenuation. Its velocity-to-cutoff
// default has no effect there (banks are voiced without it), so none is
// carried: a bank's own velocity-to-cutoff modulator is a modulator like any
// other.
const std::vector<Sf2Modulator>& soundFontDefaultModulators();

// Appends the modulators of `list[first, last)` to `out`, then those of
// `list[globalFirst, globalLast)` that differ from all of the first ones:
// a zone's own list and its global zone's.
void collectZoneModulators(const std::vector<Sf2Modulator>& list, int first, int last, int globalFirst,
                           int globalLast, std::vector<Sf2Modulator>& out);

// Adds preset-level modulators to an instrument zone's list: one identical
// to a modulator of the list adds its amount to it; one identical to a
// default modulator the list does not replace joins the list with the sum of
// both amounts; any other joins it as it is. Sums are held to 16 bits.
void addPresetModulators(const std::vector<Sf2Modulator>& preset, std::vector<Sf2Modulator>& mods);

// The velocity-to-attenuation modulators of the list in their plain form
// (velocity, concave, negative, unipolar, no amount source, no transform):
// their amount is a concave fall of the gain that (velocity / 127) ^ k gives
// exactly, k = amount / 480. Removes them from the list and returns k: 2 for
// the default's 960 cB when the list has none, clamped to 0..10.
double takeVelocityTrack(std::vector<Sf2Modulator>& mods);

}  // namespace velostrin
