// Import time of Debian's TimGM6mb bank (package timgm6mb-soundfont): the
// whole conversion with every WAV file written, and again with the WAV
// files taken from the cache (only the instrument files are written). And
// the import time of generated banks of many small presets: the time per
// preset stays the same however many presets the bank holds.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_support.h"
#include "core/log.h"
#include "soundfont/sf2_test_bank.h"
#include "soundfont/soundfont_import.h"

namespace velostrin {
namespace {

namespace fs = std::filesystem;

const char* const kBenchBank = "/usr/share/sounds/sf2/TimGM6mb.sf2";

fs::path benchImportFolder() { return bench::uniqueTempFolder("velostrin-sf2-bench"); }

void importBank(benchmark::State& state, bool cached) {
  if (!fs::exists(kBenchBank)) {
    state.SkipWithError("TimGM6mb.sf2 is missing (package timgm6mb-soundfont)");
    return;
  }
  const fs::path documents = benchImportFolder();
  fs::create_directories(documents);
  auto log = std::make_unique<LogBuffer>();
  if (cached) convertSoundFont(*log, kBenchBank, documents.string());
  int presets = 0;
  for (auto _ : state) {
    if (!cached) {
      state.PauseTiming();
      fs::remove_all(documents / "Velostrin");
      state.ResumeTiming();
    }
    clearLog(*log);
    const SoundFontImportResult r = convertSoundFont(*log, kBenchBank, documents.string());
    if (!r.ok) {
      state.SkipWithError(r.message.c_str());
      break;
    }
    presets = r.presetFiles;
  }
  state.counters["presets"] = presets;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(fs::file_size(kBenchBank)));
  fs::remove_all(documents);
}

void BM_SoundFontImportDebianBank(benchmark::State& state) { importBank(state, false); }
void BM_SoundFontImportDebianBankCached(benchmark::State& state) { importBank(state, true); }

BENCHMARK(BM_SoundFontImportDebianBank)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SoundFontImportDebianBankCached)->Unit(benchmark::kMillisecond)->Iterations(3);

// A bank of `presets` presets over 128 programs and as many banks as they
// need, each of its own instrument of one zone on one shared sample: what
// the import costs per preset, the WAV file written once.
std::string manyPresetBank(int presets) {
  test::Sf2TestBank b = test::sf2OneSampleBank({}, {}, 400);
  b.instruments.clear();
  b.presets.clear();
  for (int i = 0; i < presets; ++i) {
    const uint16_t key = static_cast<uint16_t>(i % 128);
    b.instruments.push_back({"Inst" + std::to_string(i), {{{{43, test::sf2Range(key, key)}, {53, 0}}, {}}}});
    b.presets.push_back({"Preset" + std::to_string(i),
                         static_cast<uint16_t>(i % 128),
                         static_cast<uint16_t>(i / 128),
                         {{{{41, static_cast<uint16_t>(i)}}, {}}}});
  }
  return b.bytes();
}

void BM_SoundFontImportManyPresets(benchmark::State& state) {
  const int presets = static_cast<int>(state.range(0));
  const fs::path documents = benchImportFolder();
  fs::create_directories(documents);
  const fs::path bankPath = documents / "Many.sf2";
  {
    const std::string bytes = manyPresetBank(presets);
    std::FILE* f = std::fopen(bankPath.string().c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
      if (f) std::fclose(f);
      state.SkipWithError("the bank could not be written");
      return;
    }
    std::fclose(f);
  }
  auto log = std::make_unique<LogBuffer>();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(documents / "Velostrin");
    clearLog(*log);
    state.ResumeTiming();
    const SoundFontImportResult r = convertSoundFont(*log, bankPath.string(), documents.string());
    if (!r.ok) {
      state.SkipWithError(r.message.c_str());
      break;
    }
  }
  state.counters["presets"] = presets;
  // Seconds per preset (shown with its prefix: u for microseconds).
  state.counters["per_preset"] = benchmark::Counter(
      presets, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  fs::remove_all(documents);
}
BENCHMARK(BM_SoundFontImportManyPresets)
    ->Arg(500)
    ->Arg(2500)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace
}  // namespace velostrin
