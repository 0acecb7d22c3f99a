// The pre-scan: one quick pass over a file before it is compiled, to learn
// how many sections and sample slots the compiled instrument needs and how
// many lines the progress line counts. It compiles and logs nothing.
#pragma once

namespace velostrin {

class Plugin;

// Counts sections into CompilerState::layerCount (from its value at the
// call), raises CompilerState::sampleSlotCount to the highest sample number
// used plus one, and stores prescanLines, prescanSamples and prescanSections.
// A missing file is silent. More than 20 shape errors end it early with the
// DEBUG level 1; a stop request or the quit message ends it as the
// compilation does. `level` does not change the behaviour.
void prescanInstrumentFile(Plugin& plugin, int level, const char* path);

}  // namespace velostrin
