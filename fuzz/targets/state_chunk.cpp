// The input as a saved state restored through setChunk on a loaded instance,
// then played with one note. The first byte's bits put the paths of a real
// instrument, tape file and audio file (written once into the temporary
// folder) into the record's path fields, so that restores reach the load, the
// tape and the sample rows; the rest is the record, of any size.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/state_chunk.h"
#include "support/fuzz_host.h"
#include "support/fuzz_targets.h"

namespace velostrin::fuzz {

namespace {

// Loaded before the first restore, and the instrument the path bit names (the
// sample is found next to it).
const char* const kChunkInstrument =
    "VSTVARS 4\r\nSEQUENCERI \"ACTIVATE 0\"\r\nSAMPLE 0, \"row.wav\"\r\nSAMPLEUI 0, 10, 20, \"Row\"\r\n"
    "LAYER\r\nOUT = OSCG(\"S\", 0)\r\n";

struct ChunkFiles {
  std::string instrument;
  std::string tape;
  std::string wav;
};

// The paths the flag bits put into the record (the companion files are
// written on first use).
ChunkFiles chunkFiles(FuzzInstance& instance) {
  ChunkFiles f;
  const CompanionFiles& c = writeCompanionFiles(instance);
  f.wav = c.wav;
  f.tape = c.tape;
  f.instrument = (std::filesystem::path(fuzzFolder()) / "rows.txt").string();
  return f;
}

void putPath(std::vector<uint8_t>& record, size_t offset, const std::string& path) {
  if (record.size() < offset + 512) return;
  std::memset(record.data() + offset, 0, 512);
  std::memcpy(record.data() + offset, path.data(), path.size() < 511 ? path.size() : 511);
}

}  // namespace

int stateChunk(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  FuzzInstance& instance = fuzzInstance("state_chunk");
  const ChunkFiles files = chunkFiles(instance);
  if (!instance.prepared) {
    instance.prepared = true;
    const std::string text = kChunkInstrument;
    writeFuzzFile("rows.txt", reinterpret_cast<const uint8_t*>(text.data()), text.size());
    instance.loadText(text);
  }
  Plugin& p = instance.plugin();
  clearLog(p.log);
  const uint8_t flags = data[0];
  std::vector<uint8_t> record(data + 1, data + size);
  if (flags & 1) putPath(record, offsetof(PluginChunk, instrumentPath), files.instrument);
  if (flags & 2) putPath(record, offsetof(PluginChunk, tapeFilePath), files.tape);
  if (flags & 4)
    for (int r = 0; r < kSampleUiRows; ++r) {
      const size_t row = offsetof(PluginChunk, sampleRows) + static_cast<size_t>(r) * sizeof(SampleUiState);
      if (record.size() > row && record[row] != 0) putPath(record, row + 1, files.wav);
    }
  // An empty record is handed over as a null pointer, as some hosts do.
  instance.dispatch(vst::effSetChunk, 0, static_cast<vst::VstIntPtr>(record.size()),
                    record.empty() ? nullptr : record.data());
  instance.dispatch(vst::effMainsChanged, 0, 1);
  instance.noteOn(69, 127);
  for (int block = 0; block < 6; ++block) {
    if (block == 3) instance.noteOff(69);
    instance.render();
  }
  // What a host saves next.
  void* saved = nullptr;
  instance.dispatch(vst::effGetChunk, 0, 0, &saved);
  return 0;
}

}  // namespace velostrin::fuzz
