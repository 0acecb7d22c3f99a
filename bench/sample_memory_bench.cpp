// Memory held by imported General MIDI banks: FluidR3_GM (package
// fluid-soundfont-gm) and Debian's TimGM6mb (package timgm6mb-soundfont),
// converted by our own importer, their piano preset and the combined file
// (every preset) loaded into 1 and 3 instances of one process, as a project
// with that many tracks holds them; also MuseScore's lossless bank (package
// musescore-general-soundfont-lossless, installed by hand: not for CI).
// Arguments: the file (0 piano, 1 combined, 2 the 16-channel combined file),
// the bank (0 TimGM6mb, 1 FluidR3_GM, 2 MuseScore) and the instances.
//
// Counters: first_MB, the resident memory the first instance adds (opened,
// loaded and resumed at 48 kHz); next_MB, what each further instance adds;
// per_instance_MB, the total over the instances; slot_MB, the sample data one
// instance's slots reach (a buffer shared by several slots counted once);
// store_MB, the sample data the process holds for all instances;
// bank_sample_MB, the sample data of the WAV files the slots read, as the
// bank stores them (16 or 24 bits); slots, the filled sample slots;
// layers_MB, the compiled layers of one instance (records and operations),
// the other large part of what an instance holds, split into records_MB and
// operations_MB (operations: their count); layer_slots_MB, the layers'
// initial slot values; voice_arrays_MB, the voices' operation and slot
// arrays set aside at load (reserved address space, mapped as voices use it);
// plans_MB, the layers' state buffer plans; pool_MB, the state buffers the
// first instance's pool holds (POST lines and the voices' reserve); load_ms,
// the processor time of the first instance's load (load_wall_ms: its
// time on the clock); shared_MB, the compiled arrays (operations, initial
// slots, plans) the process keeps once for all instances
// (compiler/shared_layer_store.h), against layers_MB + layer_slots_MB +
// plans_MB that one instance's records point to. The heap
// is trimmed after each load, so the resident figures are what the
// instances hold and not what a load used for a moment.
#include <benchmark/benchmark.h>

#include "bench_memory.h"
#include "bench_support.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "compiler/layer_record.h"
#include "compiler/loader.h"
#include "compiler/shared_layer_store.h"
#include "core/entry.h"
#include "core/log.h"
#include "core/plugin.h"
#include "engine/operation_memory.h"
#include "platform/platform.h"
#include "samples/sample_store.h"
#include "soundfont/soundfont_import.h"

#include "imported_bank.h"

namespace velostrin {
namespace {

namespace fs = std::filesystem;
using bench::kMiB;
using bench::residentBytes;
using bench::trimHeap;

struct Bank {
  const char* path;
  const char* package;
  const char* piano;  // the piano preset's name as imported
};
const Bank kBanks[] = {
    {"/usr/share/sounds/sf2/TimGM6mb.sf2", "timgm6mb-soundfont", "Piano_1"},
    {"/usr/share/sounds/sf2/FluidR3_GM.sf2", "fluid-soundfont-gm", "Yamaha_Grand_Piano"},
    {"/usr/share/sounds/sf2/MuseScore_General_Full.sf2", "musescore-general-soundfont-lossless",
     "Grand_Piano"},
};

// A bank imported once per process into a folder of its own, with a home
// folder for the instances; both removed at exit.
class ImportedBank {
 public:
  explicit ImportedBank(const char* bank) {
    folder_ = bench::uniqueTempFolder("velostrin-memory-bench");
    fs::create_directories(folder_ / "Documents" / "Velostrin");
    bench::setVariable("HOME", folder_.string());
    bench::setVariable("XDG_DOCUMENTS_DIR", (folder_ / "Documents").string());
    platform::setModuleFileNameOverride((folder_ / "Velostrin.so").string());
    auto log = std::make_unique<LogBuffer>();
    const SoundFontImportResult r = convertSoundFont(*log, bank, (folder_ / "imported").string());
    if (r.ok) output_ = r.outputFolder;
  }
  ~ImportedBank() {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  // The file of preset `name` (numbered <number>_<name>.txt), or the
  // combined file for an empty name (its 16-channel form for "16"); "" when
  // there is none.
  std::string file(const std::string& name) const {
    if (output_.empty()) return "";
    if (name.empty()) return (fs::path(output_) / "0000_ALL_INSTRUMENTS.txt").string();
    if (name == "16") return (fs::path(output_) / "0000_ALL_INSTRUMENTS_16.txt").string();
    return bench::presetFileIn(output_, name);
  }

 private:
  fs::path folder_;
  std::string output_;
};

vst::AEffect* openLoaded(const std::string& path) {
  vst::AEffect* e = VSTPluginMain(bench::benchHost);
  e->dispatcher(e, vst::effSetSampleRate, 0, 0, nullptr, 48000.0f);
  e->dispatcher(e, vst::effSetBlockSize, 0, 512, nullptr, 0.0f);
  loadInstrument(*static_cast<Plugin*>(e->object), path.c_str(), 1);
  e->dispatcher(e, vst::effMainsChanged, 0, 1, nullptr, 0.0f);
  return e;
}

void close(vst::AEffect* e) { e->dispatcher(e, vst::effClose, 0, 0, nullptr, 0.0f); }

// Bytes of sample data the WAV file stores (its data chunk), 0 when unread.
int64_t wavDataBytes(const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return 0;
  unsigned char header[12];
  int64_t bytes = 0;
  if (std::fread(header, 1, 12, f) == 12) {
    unsigned char chunk[8];
    while (std::fread(chunk, 1, 8, f) == 8) {
      const uint32_t size =
          chunk[4] | (chunk[5] << 8) | (chunk[6] << 16) | (static_cast<uint32_t>(chunk[7]) << 24);
      if (std::string(reinterpret_cast<char*>(chunk), 4) == "data") {
        bytes = size;
        break;
      }
      if (std::fseek(f, static_cast<long>(size + (size & 1)), SEEK_CUR) != 0) break;
    }
  }
  std::fclose(f);
  return bytes;
}

// The slots' sample data: what one instance's slots reach (a buffer counted
// once) and what the files they read store.
struct SlotFigures {
  int slots = 0;
  int64_t slotBytes = 0;
  int64_t bankBytes = 0;
  int64_t layerBytes = 0;  // the compiled layers: records and operations
  // Parts of it and beside it: the records alone, the layers' operations,
  // their initial slot values, and the voices' arrays set aside at load.
  int64_t recordBytes = 0, operationBytes = 0, layerSlotBytes = 0, voiceArrayBytes = 0, planBytes = 0;
  int64_t poolBytes = 0;
  int64_t operations = 0;
};
SlotFigures slotFigures(const Plugin& p) {
  SlotFigures f;
  std::set<const void*> buffers;
  std::set<std::string> files;
  for (int32_t i = 0; p.samples.slots && i < p.samples.count; ++i) {
    const SampleSlot& s = p.samples.slots[i];
    if (sampleSlotReady(s) < 1 || s.synthetic || s.length <= 0) continue;
    ++f.slots;
    const int channels = s.right ? 2 : 1;
    if (buffers.insert(s.left).second)
      f.slotBytes += static_cast<int64_t>(s.length) * channels * static_cast<int64_t>(sizeof(float));
    if (files.insert(s.fileName).second) f.bankBytes += wavDataBytes(s.fileName);
  }
  for (int32_t i = 0; p.layers.records && i < p.layers.count; ++i) {
    const LayerRecord& r = p.layers.records[i];
    f.operations += r.operationCount;
    f.recordBytes += static_cast<int64_t>(sizeof(LayerRecord));
    f.operationBytes += static_cast<int64_t>(r.operationCount) * static_cast<int64_t>(sizeof(*r.operations));
    f.layerSlotBytes += static_cast<int64_t>(r.slotCount) * 2 * static_cast<int64_t>(sizeof(float));
    if (r.bufferPlans)
      f.planBytes += static_cast<int64_t>(r.operationCount) * static_cast<int64_t>(sizeof(StateBufferPlan));
  }
  f.layerBytes = f.recordBytes + f.operationBytes;
  const VoiceArrayStore& a = p.voiceArrays;
  f.voiceArrayBytes = static_cast<int64_t>(a.setCount()) *
                      (static_cast<int64_t>(a.operationCapacity()) * static_cast<int64_t>(sizeof(Operation)) +
                       static_cast<int64_t>(a.slotCapacity()) * 2 * static_cast<int64_t>(sizeof(float)));
  f.poolBytes = p.bufferPool.bytesHeld();
  return f;
}

void BM_ImportedBankResident(benchmark::State& state) {
  const int64_t fileKind = state.range(0);
  const Bank& bank = kBanks[state.range(1)];
  const int instances = static_cast<int>(state.range(2));
  const char* const kinds[] = {" piano", " combined file", " 16-channel combined file"};
  state.SetLabel(fs::path(bank.path).stem().string() + kinds[fileKind]);
  if (!fs::exists(bank.path)) {
    state.SkipWithError((std::string(bank.path) + " is missing (package " + bank.package + ")").c_str());
    return;
  }
  static std::map<std::string, std::unique_ptr<ImportedBank>> banks;
  std::unique_ptr<ImportedBank>& imported = banks[bank.path];
  if (!imported) imported = std::make_unique<ImportedBank>(bank.path);
  const std::string path = imported->file(fileKind == 0 ? bank.piano : fileKind == 2 ? "16" : "");
  if (path.empty() || !fs::exists(path)) {
    state.SkipWithError("the import did not give the file");
    return;
  }
  close(openLoaded(path));  // the module's one-time tables; the files read once
  trimHeap();
  double first = 0.0, next = 0.0, total = 0.0, store = 0.0, loadMs = 0.0, loadWallMs = 0.0, shared = 0.0;
  SlotFigures figures;
  for (auto _ : state) {
    std::vector<vst::AEffect*> open;
    trimHeap();
    const int64_t start = residentBytes();
    int64_t firstEnd = start;
    for (int i = 0; i < instances; ++i) {
      const double cpuStart = bench::threadCpuMs();
      const auto wallStart = std::chrono::steady_clock::now();
      open.push_back(openLoaded(path));
      if (i == 0) {
        loadMs = bench::threadCpuMs() - cpuStart;
        loadWallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallStart).count();
      }
      trimHeap();
      if (i == 0) firstEnd = residentBytes();
    }
    const int64_t end = residentBytes();
    state.PauseTiming();
    const Plugin& p = *static_cast<Plugin*>(open.front()->object);
    if (p.compiler.errorCount != 0) {
      state.SkipWithError("the file did not compile");
      for (vst::AEffect* e : open) close(e);
      break;
    }
    figures = slotFigures(p);
    store = static_cast<double>(sharedSampleStoreBytes()) / kMiB;
    shared = static_cast<double>(sharedLayerStoreFigures().bytes) / kMiB;
    first = static_cast<double>(firstEnd - start) / kMiB;
    next = instances > 1 ? static_cast<double>(end - firstEnd) / (instances - 1) / kMiB : 0.0;
    total = static_cast<double>(end - start) / kMiB;
    for (vst::AEffect* e : open) close(e);
    state.ResumeTiming();
  }
  state.counters["first_MB"] = first;
  state.counters["next_MB"] = next;
  state.counters["per_instance_MB"] = total / instances;
  state.counters["slot_MB"] = static_cast<double>(figures.slotBytes) / kMiB;
  state.counters["store_MB"] = store;
  state.counters["bank_sample_MB"] = static_cast<double>(figures.bankBytes) / kMiB;
  state.counters["slots"] = figures.slots;
  state.counters["layers_MB"] = static_cast<double>(figures.layerBytes) / kMiB;
  state.counters["records_MB"] = static_cast<double>(figures.recordBytes) / kMiB;
  state.counters["operations_MB"] = static_cast<double>(figures.operationBytes) / kMiB;
  state.counters["operations"] = static_cast<double>(figures.operations);
  state.counters["layer_slots_MB"] = static_cast<double>(figures.layerSlotBytes) / kMiB;
  state.counters["voice_arrays_MB"] = static_cast<double>(figures.voiceArrayBytes) / kMiB;
  state.counters["plans_MB"] = static_cast<double>(figures.planBytes) / kMiB;
  state.counters["pool_MB"] = static_cast<double>(figures.poolBytes) / kMiB;
  state.counters["load_ms"] = loadMs;
  state.counters["shared_MB"] = shared;
  state.counters["load_wall_ms"] = loadWallMs;
}
BENCHMARK(BM_ImportedBankResident)
    ->ArgNames({"combined", "fluid", "instances"})
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2}, {1, 3}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
}  // namespace velostrin
