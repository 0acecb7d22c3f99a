// Fuzz target of the SoundFont 2 reader and the LAYER generation: the bytes
// are read as a bank from memory; a bank that passes its checks has the text
// of every preset generated (nothing is written to disk).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/log.h"
#include "soundfont/soundfont_bank.h"
#include "soundfont/soundfont_layers.h"
#include "support/fuzz_targets.h"

namespace velostrin::fuzz {

int sf2Import(const uint8_t* data, size_t size) {
  static LogBuffer* log = new LogBuffer();
  clearLog(*log);
  log->debugLevel = 0;
  Sf2MemorySource source(data, size);
  Sf2Bank bank;
  std::string error;
  if (!readSoundFont(source, "fuzz.sf2", *log, bank, &error)) return 0;
  for (size_t p = 0; p + 1 < bank.presets.size(); ++p) {
    std::string out[kSf2OutputFileCount];
    if (!generatePresetLayers(bank, static_cast<int>(p), *log, out, {}, &error)) break;
  }
  return 0;
}

}  // namespace velostrin::fuzz
