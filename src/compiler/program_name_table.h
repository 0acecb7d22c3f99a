// PROGRAMNAME entries: names of MIDI program and bank pairs.
#pragma once

#include <cstdint>

#include "core/zeroed_array.h"

namespace velostrin {

constexpr int kMaxProgramNames = 32768;
constexpr int kProgramNameSize = 20;

// The entries (768 KB) are blocks taken zero-filled: only the first `count`
// are ever read, so a load never clears them.
struct ProgramNameTable {
  ZeroedArray<char[kProgramNameSize], kMaxProgramNames> names;
  ZeroedArray<uint16_t, kMaxProgramNames> program;
  ZeroedArray<uint16_t, kMaxProgramNames> bank;
  int32_t count;
};

}  // namespace velostrin
