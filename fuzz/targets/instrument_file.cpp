// The input as an instrument file: loaded through the loader and compiler
// (next to a WAV file, a tape and tuning files it may name),
// then one note played and released over a few short blocks. A render that
// does not end is a hang like any other; the blocks are short because a
// program may take up to 65536 jumps per sample and voice by design.
#include <string>

#include "support/fuzz_host.h"
#include "support/fuzz_targets.h"

namespace velostrin::fuzz {

int instrumentFile(const uint8_t* data, size_t size) {
  FuzzInstance& instance = fuzzInstance("instrument_file");
  writeCompanionFiles(instance);
  instance.loadText(std::string(reinterpret_cast<const char*>(data), size));
  instance.noteOn(60, 100);
  for (int block = 0; block < 3; ++block) instance.render(16);
  instance.noteOff(60);
  instance.render(16);
  return 0;
}

}  // namespace velostrin::fuzz
