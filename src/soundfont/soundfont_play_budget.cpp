/*
 * Counts, for each of the 128 x 128 key and velocity cells, the zones admitted so far, and refuses
 * a zone when any cell of its area already holds the per-note limit. A check pass runs before any
 * count changes, so a refused zone leaves the counts as they were. The per-key row maximum lets
 * the check skip keys that have no full cell. The two-argument admit keeps the first refusal for
 * report(), while reportPresetLayerLimit logs a separate LAYER-count limit.
 */
#include "soundfont/soundfont_play_budget.h"

#include <algorithm>

#include "core/log.h"

namespace velostrin {

namespace {
constexpr int kKeys = 128;
int clampKey(int v) { return std::clamp(v, 0, kKeys - 1); }
}  // namespace

Sf2NoteBudget::Sf2NoteBudget(int maxPerNote)
    : max_(std::clamp(maxPerNote, 1, 65535)), count_(kKeys * kKeys, 0), rowMax_(kKeys, 0) {}

bool Sf2NoteBudget::admit(const Sf2ZoneArea& area, uint64_t* work, int* fullKey, int* fullVelocity) {
  const int k0 = clampKey(area.keyLo), k1 = clampKey(area.keyHi);
  const int v0 = clampKey(area.velLo), v1 = clampKey(area.velHi);
  // After clamping, both ranges lie in 0..127; an inverted range is admitted without counting
  // anything or adding work.
  if (k0 > k1 || v0 > v1) return true;
  // A key whose every velocity is below the limit needs no look at them.
  for (int k = k0; k <= k1; ++k) {
    ++*work;
    // For example, with max_ 16 and a key whose highest count is 15, none of that key's velocities
    // can be full, so its row is not scanned.
    if (rowMax_[k] < max_) continue;
    const uint16_t* row = &count_[static_cast<size_t>(k) * kKeys];
    for (int v = v0; v <= v1; ++v) {
      ++*work;
      if (row[v] >= max_) {
        *fullKey = k;
        *fullVelocity = v;
        return false;
      }
    }
  }
  // This pass is reached only when no cell is full, so each increment stays at or below max_.
  for (int k = k0; k <= k1; ++k) {
    uint16_t* row = &count_[static_cast<size_t>(k) * kKeys];
    for (int v = v0; v <= v1; ++v) rowMax_[k] = std::max(rowMax_[k], ++row[v]);
    *work += static_cast<uint64_t>(v1 - v0 + 1);
  }
  return true;
}

bool Sf2NoteBudget::admit(const Sf2ZoneArea& area, uint64_t* work) {
  int key = 0, velocity = 0;
  if (admit(area, work, &key, &velocity)) return true;
  // The post-increment makes only the first refusal record its key and velocity.
  if (refused_++ == 0) {
    firstKey_ = key;
    firstVelocity_ = velocity;
  }
  return false;
}

void Sf2NoteBudget::report(LogBuffer& log, int preset, const char* name) const {
  if (refused_ == 0) return;
  logFormat(log,
            "Preset #%d \"%s\": %d zones not imported: more than %d zones would sound at key %d, velocity %d "
            "(the limit of zones one note starts)\r\n",
            preset + 1, name, refused_, max_, firstKey_, firstVelocity_);
}

void reportPresetLayerLimit(LogBuffer& log, int preset, const char* name, int leftOut) {
  logFormat(log,
            "Preset #%d \"%s\": %d zones not imported: they would need more than %d LAYERs (the limit of "
            "LAYERs one preset loads)\r\n",
            preset + 1, name, leftOut, kSf2MaxPresetLayers);
}

}  // namespace velostrin
