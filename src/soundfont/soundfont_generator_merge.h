// The merged generator list of a zone a preset reaches: the instrument
// zone's generators, its instrument's global ones, and the preset zone's
// (with the preset's global ones) added to them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "soundfont/soundfont_bank.h"
#include "soundfont/soundfont_zone_values.h"

namespace velostrin {

struct LogBuffer;

namespace sf2layer {

// A zone's generators [first, last) and modulators [modFirst, modLast).
struct ZoneRange {
  int first, last;  // generators [first, last)
  int modFirst, modLast;
};

// The generator lists of the zones a preset reaches, merged with the
// operators already in a list marked by stamp: the merges stay linear
// however many generators a zone holds. One merge serves every preset of an
// import: its two tables (an entry for each 16-bit operator) are taken and
// zeroed once, a new stamp forgets what the last list marked, so a preset
// costs what its zones hold.
struct GeneratorMerge {
  std::vector<GenEntry> gens, presetGens;
  std::vector<uint32_t> operStamp = std::vector<uint32_t>(65536, 0);
  std::vector<int> where = std::vector<int>(65536, 0);
  uint32_t stamp = 0;
  // The next stamp; when the count wraps round the marks are cleared, so
  // that no old mark equals a new stamp.
  uint32_t nextStamp() {
    if (++stamp == 0) {
      std::fill(operStamp.begin(), operStamp.end(), 0u);
      stamp = 1;
    }
    return stamp;
  }
};

// The generator list of instrument zone `ir` into m.gens: the zone's own,
// the instrument's global ones (instGlobal: their bag, -1 none), then those
// of preset zone `pr` and the preset's global zone (null: none) merged in.
void mergeZoneGenerators(const Sf2Bank& bank, const ZoneRange& ir, int instGlobal, const ZoneRange& pr,
                         const ZoneRange* presetGlobalRange, bool info, LogBuffer& log, GeneratorMerge& m);

}  // namespace sf2layer
}  // namespace velostrin
