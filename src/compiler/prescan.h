// The pre-scan: one quick pass over a file before it is compiled, to learn
// how many sections and sample slots the compiled instrument needs and how
// many lines the progress line counts. It compiles and logs nothing.
#pragma once

#include <cstdint>

namespace velostrin {

class Plugin;

// Sample slots an instrument may number (0 .. kMaxSampleSlots - 1): a slot
// record takes about a kilobyte, so a file naming slot 6,000,000 would
// otherwise make the load commit gigabytes before its first directive runs.
// A directive naming a slot beyond the table is refused with its message.
constexpr int32_t kMaxSampleSlots = 32768;

// Counts sections into CompilerState::layerCount (from its value at the
// call), raises CompilerState::sampleSlotCount to the highest sample number
// used (below kMaxSampleSlots) plus one, and stores prescanLines, prescanSamples and prescanSections.
// A missing file is silent. More than 20 shape errors end it early with the
// DEBUG level 1; a stop request or the quit message ends it as the
// compilation does. `level` does not change the behaviour.
void prescanInstrumentFile(Plugin& plugin, int level, const char* path);

}  // namespace velostrin
