/*
 * Seeds the random generator the audio thread draws from, once per raised pending flag, using the
 * tape's seed.
 */
#include "core/random_seed.h"

#include <atomic>
#include <cstdint>

#include "core/plugin.h"
#include "core/random.h"
#include "platform/platform.h"

namespace velostrin {

void applyPendingRandomSeed(Plugin& p) {
  if (p.flags.randomSeedPending.load(std::memory_order_acquire) == 0) return;
  p.flags.randomSeedPending.store(0, std::memory_order_relaxed);
  Tape& t = p.tape;
  // The clock reading is stored back as the seed that gets used.
  if (t.seedFromClock) t.seed = static_cast<int32_t>(static_cast<uint32_t>(platform::tickCountMs()));
  seedRandom(static_cast<uint32_t>(t.seed));
}

}  // namespace velostrin
