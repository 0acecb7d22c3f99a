// The presets an instrument's layers answer by program and bank (ONPRESET)
// and its drum channel (DRUMCHANNEL): which preset a channel plays, as a
// General MIDI player chooses it from the program and bank selected there.
#pragma once

#include <cstdint>

namespace velostrin {

constexpr int kPresetPrograms = 128;
constexpr int kPresetBanks = 16384;
// Banks that may hold presets in one instrument.
constexpr int kPresetBankSlots = 256;
// The bank of drum kits.
constexpr int kDrumKitBank = 128;

// A preset as one number: bank x 128 + program.
constexpr int presetNumber(int program, int bank) { return bank * kPresetPrograms + program; }

// Written by the load (the render held off), read by note starts.
struct PresetSelection {
  // Per bank its slot + 1, 0 for a bank without presets.
  uint16_t bankSlot[kPresetBanks];
  uint16_t slotBank[kPresetBankSlots];
  // Per slot one bit per program some layer answers.
  uint64_t programs[kPresetBankSlots][kPresetPrograms / 64];
  int32_t slotCount;
  int32_t drumChannel = -1;  // 0..15, -1 none
};

// Back to no preset and no drum channel (before a load).
void resetPresetSelection(PresetSelection& s);
// Notes that a layer answers the preset; false when the program or bank is
// out of range or the instrument has presets in kPresetBankSlots banks
// already.
bool markPresetPresent(PresetSelection& s, int program, int bank);
bool presetPresent(const PresetSelection& s, int program, int bank);

// The preset a channel plays with this program and bank (MSB x 128 + LSB)
// selected. On the drum channel: the kit of that program in the drum bank,
// whatever bank is selected, or the first kit (program 0) when the program
// has none. On any other channel: the preset selected; else the bank the
// MSB alone names (a bank select of MSB 8 and LSB 0 chooses bank 8's
// variations, as banks number them); else, when no layer answers either,
// the same program in bank 0, or else program 0 of bank 0.
int playedPreset(const PresetSelection& s, int channel, int program, int bank);

}  // namespace velostrin
