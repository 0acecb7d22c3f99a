// Import time of Debian's TimGM6mb bank (package timgm6mb-soundfont): the
// whole conversion with every WAV file written, and again with the WAV
// files taken from the cache (only the instrument files are written).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bench_support.h"
#include "core/log.h"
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

}  // namespace
}  // namespace velostrin
