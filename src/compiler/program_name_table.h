// PROGRAMNAME entries: names of MIDI program and bank pairs.
#pragma once

#include <cstdint>

namespace velostrin {

constexpr int kMaxProgramNames = 32768;
constexpr int kProgramNameSize = 20;

struct ProgramNameTable {
  char names[kMaxProgramNames][kProgramNameSize];
  uint16_t program[kMaxProgramNames];
  uint16_t bank[kMaxProgramNames];
  int32_t count;
};

}  // namespace velostrin
