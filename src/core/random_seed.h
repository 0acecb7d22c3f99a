// The instrument's random seed (SEED) taking effect on the audio thread.
#pragma once

namespace velostrin {

class Plugin;

// Audio thread, at the start of a block: after a load with a SEED line the
// thread's random generator is seeded once with the instrument's seed (a new
// clock seed when the seed follows the clock), so that every random draw of
// the voices, the POST pass and the note path repeats from load to load.
void applyPendingRandomSeed(Plugin& plugin);

}  // namespace velostrin
