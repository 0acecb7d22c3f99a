/*
 * Keeps the table of fuzz targets by name, with the entry each one runs and its longest input, and
 * finds an entry by its name.
 */
#include "support/fuzz_targets.h"

#include <cstring>

namespace velostrin::fuzz {

const FuzzTarget kFuzzTargets[] = {
    {"statement_line", &statementLine, 4096},
    {"instrument_file", &instrumentFile, 16384},
    {"audio_file", &audioFile, 65536},
    {"tuning_file", &tuningFile, 8192},
    {"tape_file", &tapeFile, 16384},
    {"state_chunk", &stateChunk, 21200},
    {"midi_events", &midiEvents, 8192},
    {"sf2_import", &sf2Import, 65536},
};
const int kFuzzTargetCount = static_cast<int>(sizeof kFuzzTargets / sizeof kFuzzTargets[0]);

// Linear search with strcmp over the whole table; when two entries share a name the first wins,
// and an unknown name gives null.
const FuzzTarget* findFuzzTarget(const char* name) {
  for (const FuzzTarget& t : kFuzzTargets)
    if (std::strcmp(t.name, name) == 0) return &t;
  return nullptr;
}

}  // namespace velostrin::fuzz
