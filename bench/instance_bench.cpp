// Cost of one instance before its first load, with the default Settings.ini:
// the time a host waits for the entry to return a new instance (and to close
// it), and the resident memory each open instance adds. A project opens one
// instance per track, so both multiply.
#include <benchmark/benchmark.h>

#include "bench_support.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/entry.h"
#include "core/plugin.h"
#include "platform/platform.h"

#ifdef __linux__
#include <unistd.h>
#endif

namespace velostrin {
namespace {

// Resident bytes of the process (0 where the system does not tell).
int64_t residentBytes() {
#ifdef __linux__
  long pages = 0;
  long resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<int64_t>(resident) * sysconf(_SC_PAGESIZE);
#else
  return 0;
#endif
}

// A home folder of its own; the first instance writes the default Settings.ini.
class InstanceHome {
 public:
  InstanceHome() {
    home_ = std::filesystem::temp_directory_path() /
            ("velostrin-instance-bench-" + std::to_string(platform::tickCountMs()));
    std::filesystem::create_directories(home_ / "Documents");
    bench::setVariable("HOME", home_.string());
    bench::setVariable("XDG_DOCUMENTS_DIR", (home_ / "Documents").string());
    platform::setModuleFileNameOverride((home_ / "Velostrin.so").string());
    close(open());  // the default Settings.ini exists from here on
  }
  ~InstanceHome() {
    platform::setModuleFileNameOverride("");
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }
  static vst::AEffect* open() { return VSTPluginMain(bench::benchHost); }
  static void close(vst::AEffect* e) { e->dispatcher(e, vst::effClose, 0, 0, nullptr, 0.0f); }

 private:
  std::filesystem::path home_;
};

// One iteration: a host creates an instance and closes it again.
void BM_InstanceCreateAndClose(benchmark::State& state) {
  InstanceHome home;
  for (auto _ : state) {
    vst::AEffect* e = InstanceHome::open();
    benchmark::DoNotOptimize(e);
    InstanceHome::close(e);
  }
}
BENCHMARK(BM_InstanceCreateAndClose)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Sixteen open instances, as a project with sixteen tracks holds them: the
// resident memory each adds (MB_resident_per_instance) and the time to open
// one while the others stay open.
void BM_SixteenOpenInstances(benchmark::State& state) {
  constexpr int kInstances = 16;
  InstanceHome home;
  double perInstance = 0.0;
  for (auto _ : state) {
    std::vector<vst::AEffect*> open;
    const int64_t before = residentBytes();
    for (int i = 0; i < kInstances; ++i) open.push_back(InstanceHome::open());
    const int64_t after = residentBytes();
    state.PauseTiming();
    perInstance = static_cast<double>(after - before) / kInstances / (1024.0 * 1024.0);
    for (vst::AEffect* e : open) InstanceHome::close(e);
    state.ResumeTiming();
  }
  state.counters["MB_resident_per_instance"] = perInstance;
  state.counters["instances"] = kInstances;
}
BENCHMARK(BM_SixteenOpenInstances)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace velostrin
