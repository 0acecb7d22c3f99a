// What an imported preset may cost when it loads and plays. A note starts
// every zone that sounds at its key and velocity, each an oscillator of its
// own: a bank of a few kilobytes that stacks thousands of zones on every key
// would make each note cost seconds of rendering. A preset loads one LAYER
// per group of zones that share their settings: thousands of zones on
// ranges of their own would make thousands of LAYERs, seconds of loading and
// hundreds of megabytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velostrin {

struct LogBuffer;

// Zones that may sound at one key and velocity; real banks layer a few.
constexpr int kSf2MaxZonesPerNote = 16;

// LAYERs one preset's file may hold; a multisampled instrument of a zone
// per key and velocity layer takes a few hundred.
constexpr int kSf2MaxPresetLayers = 512;

// Logs that the zones of preset `preset` (number from 1 and name) after the
// first kSf2MaxPresetLayers LAYERs, `leftOut` of them, are not imported.
void reportPresetLayerLimit(LogBuffer& log, int preset, const char* name, int leftOut);

// The keys and velocities a zone sounds at, both ends included.
struct Sf2ZoneArea {
  int keyLo, keyHi, velLo, velHi;
};

// Counts, for every key and velocity, the zones admitted so far.
class Sf2NoteBudget {
 public:
  explicit Sf2NoteBudget(int maxPerNote = kSf2MaxZonesPerNote);

  // Admits a zone when no key and velocity of its area already sounds the
  // most zones a note may start, and counts it there. On refusal *fullKey
  // and *fullVelocity name the first such key and velocity. *work grows by
  // the keys and velocities looked at.
  bool admit(const Sf2ZoneArea& area, uint64_t* work, int* fullKey, int* fullVelocity);
  // The same, keeping the first full key and velocity and the count of the
  // zones refused for report().
  bool admit(const Sf2ZoneArea& area, uint64_t* work);
  // Logs, when zones were refused, one line that names the preset (number
  // from 1 and name), how many zones were left out and the limit.
  void report(LogBuffer& log, int preset, const char* name) const;

  int maxPerNote() const { return max_; }
  int refused() const { return refused_; }

 private:
  int max_;
  int refused_ = 0;
  int firstKey_ = 0, firstVelocity_ = 0;
  std::vector<uint16_t> count_;   // 128 x 128, key-major
  std::vector<uint16_t> rowMax_;  // per key, the highest count over its velocities
};

}  // namespace velostrin
