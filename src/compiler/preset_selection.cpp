/*
 * Records which presets exist in a sparse table. A bank gets one of kPresetBankSlots slots the
 * first time a preset in it is marked, and each slot holds a 128-bit mask of programs. Lookups go
 * through bankSlot, and playedPreset chains them into its fallbacks.
 */
#include "compiler/preset_selection.h"

#include <cstring>

namespace velostrin {

namespace {

bool validPreset(int program, int bank) {
  return program >= 0 && program < kPresetPrograms && bank >= 0 && bank < kPresetBanks;
}

}  // namespace

void resetPresetSelection(PresetSelection& s) {
  // Zeroing only the banks that hold a slot is enough, because markPresetPresent writes bankSlot
  // for no other bank.
  for (int i = 0; i < s.slotCount && i < kPresetBankSlots; ++i) s.bankSlot[s.slotBank[i]] = 0;
  std::memset(s.programs, 0, sizeof s.programs);
  s.slotCount = 0;
  s.drumChannel = -1;
}

bool markPresetPresent(PresetSelection& s, int program, int bank) {
  if (!validPreset(program, bank)) return false;
  int slot = s.bankSlot[bank] - 1;
  if (slot < 0) {
    if (s.slotCount >= kPresetBankSlots) return false;
    slot = s.slotCount++;
    s.bankSlot[bank] = static_cast<uint16_t>(slot + 1);
    s.slotBank[slot] = static_cast<uint16_t>(bank);
  }
  // Program 70 sets bit 6 of word 1.
  s.programs[slot][program / 64] |= uint64_t{1} << (program % 64);
  return true;
}

bool presetPresent(const PresetSelection& s, int program, int bank) {
  if (!validPreset(program, bank)) return false;
  const int slot = s.bankSlot[bank] - 1;
  return slot >= 0 && ((s.programs[slot][program / 64] >> (program % 64)) & 1u) != 0;
}

int playedPreset(const PresetSelection& s, int channel, int program, int bank) {
  if (channel == s.drumChannel) {
    // On the drum channel the selected bank is ignored. Program 0 stands in only when it exists
    // and the selected program does not.
    if (!presetPresent(s, program, kDrumKitBank) && presetPresent(s, 0, kDrumKitBank)) program = 0;
    return presetNumber(program, kDrumKitBank);
  }
  if (presetPresent(s, program, bank)) return presetNumber(program, bank);
  // Bank is MSB x 128 + LSB, so bank 1024 gives MSB 8.
  const int msb = bank / kPresetPrograms;
  if (msb > 0 && presetPresent(s, program, msb)) return presetNumber(program, msb);
  if (presetPresent(s, program, 0)) return presetNumber(program, 0);
  if (presetPresent(s, 0, 0)) return presetNumber(0, 0);
  return presetNumber(program, bank);
}

}  // namespace velostrin
