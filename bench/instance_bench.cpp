// Cost of one instance before its first load, with the default Settings.ini:
// the time a host waits for the entry to return a new instance (and to close
// it), and the resident memory each open instance adds. A project opens one
// instance per track, so both multiply. The first instance of a process is
// timed apart, in a fresh process per sample: it alone pays for what the
// module builds once (kernels, tables) and for a first start's folders and
// Settings.ini.
#include <benchmark/benchmark.h>

#include "bench_memory.h"
#include "bench_support.h"
#include "support/page_faults.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "compiler/loader.h"
#include "core/entry.h"
#include "core/plugin.h"
#include "platform/platform.h"

#ifdef __linux__
#include <unistd.h>
#endif

namespace velostrin {
namespace {

using bench::kMiB;
using bench::residentBytes;
using bench::threadCpuMs;

// A home folder of its own; the first instance writes the default Settings.ini.
class InstanceHome {
 public:
  InstanceHome() {
    home_ = bench::uniqueTempFolder("velostrin-instance-bench");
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
  // Writes an instrument file into the home folder and returns its path.
  std::string instrument(const std::string& name, const std::string& text) const {
    const std::filesystem::path path = home_ / name;
    if (FILE* f = std::fopen(path.string().c_str(), "wb")) {
      std::fputs(text.c_str(), f);
      std::fclose(f);
    }
    return path.string();
  }
  // A new instance the way a host brings a track up: rate, block size, the
  // instrument loaded, suspend and resume.
  static vst::AEffect* openLoaded(const std::string& path) {
    vst::AEffect* e = open();
    e->dispatcher(e, vst::effSetSampleRate, 0, 0, nullptr, 48000.0f);
    e->dispatcher(e, vst::effSetBlockSize, 0, 512, nullptr, 0.0f);
    loadInstrument(*static_cast<Plugin*>(e->object), path.c_str(), 1);
    e->dispatcher(e, vst::effMainsChanged, 0, 0, nullptr, 0.0f);
    e->dispatcher(e, vst::effMainsChanged, 0, 1, nullptr, 0.0f);
    return e;
  }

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

// The first instance of a fresh process, created and closed in a child
// process per iteration (the bench re-executes itself with
// "--first-instance HOME"). Argument 0: a musician's first start (an empty
// home: the data folder and the default Settings.ini are written);
// argument 1: a later start (the Settings.ini of an earlier one is there).
// The time is the child's own count around the two calls; create_ms and
// close_ms split it.
void BM_FirstInstanceInProcess(benchmark::State& state) {
#ifdef __linux__
  const bool settingsWritten = state.range(0) != 0;
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    state.SkipWithError("the bench's own path is unknown");
    return;
  }
  self[n] = '\0';
  const std::filesystem::path root = bench::uniqueTempFolder("velostrin-first-instance");
  int round = 0;
  const auto runChild = [&](const std::filesystem::path& home, double* create, double* close) {
    const std::string command = std::string("'") + self + "' --first-instance '" + home.string() + "'";
    FILE* child = popen(command.c_str(), "r");
    if (!child) return false;
    long long createNs = -1;
    long long closeNs = -1;
    const bool read = std::fscanf(child, "%lld %lld", &createNs, &closeNs) == 2;
    return pclose(child) == 0 && read && (*create = createNs * 1e-9, *close = closeNs * 1e-9, true);
  };
  const std::filesystem::path laterHome = root / "later";
  double create = 0.0;
  double close = 0.0;
  if (settingsWritten && !runChild(laterHome, &create, &close)) {
    state.SkipWithError("the child process failed");
    return;
  }
  double createSum = 0.0;
  double closeSum = 0.0;
  for (auto _ : state) {
    const std::filesystem::path home = settingsWritten ? laterHome : root / std::to_string(++round);
    if (!runChild(home, &create, &close)) {
      state.SkipWithError("the child process failed");
      break;
    }
    state.SetIterationTime(create + close);
    createSum += create;
    closeSum += close;
  }
  const double iterations = static_cast<double>(state.iterations() > 0 ? state.iterations() : 1);
  state.counters["create_ms"] = createSum / iterations * 1e3;
  state.counters["close_ms"] = closeSum / iterations * 1e3;
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
#else
  state.SkipWithError("re-executing the bench is done on Linux only");
#endif
}
BENCHMARK(BM_FirstInstanceInProcess)
    ->ArgName("settings_written")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);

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

// Instruments of the idle-cost benchmarks: a plain one, and ones whose
// LAYER has its own lines from the voice-buffer pool.
const char* const kPlainInstrument = "LAYER\r\nOUT = 0.1\r\n";
const char* pooledInstrument(int64_t kind) {
  switch (kind) {
    case 1:
      return "LAYER\r\nOUT = CHORUS(2, 0.1, 0.01, 0.001, 1, 0.5)\r\n";
    case 2:
      return "LAYER\r\nOUT = DELAYF(0.1, 0.3, 0.5)\r\n";
    case 3:
      return "LAYER\r\nOUT = REVERB(0.1, 0.8, 0.5, 3000, 1)\r\n";
    case 4:  // a time the compiler cannot see: the whole MAXDLY line
      return "LAYER\r\nOUT = DELAYF(0.1, 0.3 + MCC1 / 127, 0.5)\r\n";
    case 5:  // a right offset the compiler cannot see: rings of 8192 frames
      return "LAYER\r\nOUT = REVERB(0.1, 0.8, 0.5, 3000, 1 + MCC1)\r\n";
    default:
      return kPlainInstrument;
  }
}
const char* const kPooledKindNames =
    "0 plain, 1 CHORUS, 2 DELAYF 0.3 s, 3 REVERB, 4 DELAYF time from MCC1 (MAXDLY 40 s), 5 REVERB offset "
    "from MCC1";

// Eight idle instances of a plain instrument, then eight of an instrument
// with per-voice lines (argument: one of kPooledKindNames), all open at once as tracks of a project, loaded
// and resumed at 48 kHz: the resident memory each adds (plain_MB, pooled_MB) and what a pooled instance holds
// more than a plain one (over_plain_MB); pool_MB is what the last one's voice-buffer pool holds (the resident
// figures move with what the heap had free before).
void BM_IdleInstanceResident(benchmark::State& state) {
  constexpr int kInstances = 8;
  InstanceHome home;
  const std::string plain = home.instrument("plain.txt", kPlainInstrument);
  const std::string pooled = home.instrument("pooled.txt", pooledInstrument(state.range(0)));
  InstanceHome::close(InstanceHome::openLoaded(plain));  // the module's one-time tables
  double plainMb = 0.0;
  double pooledMb = 0.0;
  double poolMb = 0.0;
  for (auto _ : state) {
    std::vector<vst::AEffect*> open;
    const int64_t start = residentBytes();
    for (int i = 0; i < kInstances; ++i) open.push_back(InstanceHome::openLoaded(plain));
    const int64_t plainEnd = residentBytes();
    for (int i = 0; i < kInstances; ++i) open.push_back(InstanceHome::openLoaded(pooled));
    const int64_t pooledEnd = residentBytes();
    state.PauseTiming();
    poolMb = static_cast<double>(static_cast<Plugin*>(open.back()->object)->bufferPool.bytesHeld()) / kMiB;
    plainMb = static_cast<double>(plainEnd - start) / kInstances / kMiB;
    pooledMb = static_cast<double>(pooledEnd - plainEnd) / kInstances / kMiB;
    for (vst::AEffect* e : open) InstanceHome::close(e);
    state.ResumeTiming();
  }
  state.counters["plain_MB"] = plainMb;
  state.counters["pooled_MB"] = pooledMb;
  state.counters["over_plain_MB"] = pooledMb - plainMb;
  state.counters["pool_MB"] = poolMb;  // what one pooled instance's pool holds
  state.SetLabel(kPooledKindNames);
}
BENCHMARK(BM_IdleInstanceResident)
    ->ArgName("pooled")
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Arg(4)
    ->Arg(5)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// A host's suspend and resume of an idle instance (argument: the instrument,
// one of kPooledKindNames): the processor time of the calling
// thread per suspend+resume (cpu_ms) and its page faults.
void BM_IdleSuspendResume(benchmark::State& state) {
  InstanceHome home;
  vst::AEffect* e =
      InstanceHome::openLoaded(home.instrument("instrument.txt", pooledInstrument(state.range(0))));
  double cpu = 0.0;
  int64_t faults = 0;
  for (auto _ : state) {
    const double cpuBefore = threadCpuMs();
    const int64_t faultsBefore = test::threadPageFaults();
    e->dispatcher(e, vst::effMainsChanged, 0, 0, nullptr, 0.0f);
    e->dispatcher(e, vst::effMainsChanged, 0, 1, nullptr, 0.0f);
    cpu += threadCpuMs() - cpuBefore;
    faults += test::threadPageFaults() - faultsBefore;
  }
  const double n = static_cast<double>(state.iterations() > 0 ? state.iterations() : 1);
  state.counters["cpu_ms"] = cpu / n;
  state.counters["page_faults"] = static_cast<double>(faults) / n;
  state.SetLabel(kPooledKindNames);
  InstanceHome::close(e);
}
BENCHMARK(BM_IdleSuspendResume)
    ->ArgName("pooled")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Arg(4)
    ->Arg(5)
    ->Unit(benchmark::kMillisecond);

// Loading an instrument into a fresh instance (its first load after the
// constructor's Settings.ini): argument 0 an empty instrument ("LAYER" and
// "OUT = 0"), 1 a plain one. The time of the load (load_ms, the iteration's
// time), the resident memory it adds (MB_over_fresh) and its page faults.
void BM_LoadIntoFreshInstance(benchmark::State& state) {
  InstanceHome home;
  const std::string path = home.instrument(
      "instrument.txt", state.range(0) == 0 ? std::string("LAYER\r\nOUT = 0\r\n") : kPlainInstrument);
  double mb = 0.0;
  double faults = 0.0;
  double cpu = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    vst::AEffect* e = InstanceHome::open();
    e->dispatcher(e, vst::effSetSampleRate, 0, 0, nullptr, 48000.0f);
    e->dispatcher(e, vst::effSetBlockSize, 0, 512, nullptr, 0.0f);
    const int64_t before = residentBytes();
    const int64_t faultsBefore = test::threadPageFaults();
    const double cpuBefore = threadCpuMs();
    const auto start = std::chrono::steady_clock::now();
    loadInstrument(*static_cast<Plugin*>(e->object), path.c_str(), 1);
    const auto end = std::chrono::steady_clock::now();
    cpu += threadCpuMs() - cpuBefore;
    faults += static_cast<double>(test::threadPageFaults() - faultsBefore);
    mb += static_cast<double>(residentBytes() - before) / kMiB;
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    InstanceHome::close(e);
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations() > 0 ? state.iterations() : 1);
  state.counters["MB_over_fresh"] = mb / n;
  state.counters["page_faults"] = faults / n;
  state.counters["cpu_ms"] = cpu / n;
  state.SetLabel("0 empty instrument, 1 plain");
}
BENCHMARK(BM_LoadIntoFreshInstance)
    ->ArgName("plain")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

}  // namespace

int bench::firstInstanceChild(const char* home) {
  const std::filesystem::path folder(home);
  std::error_code ec;
  std::filesystem::create_directories(folder / "Documents", ec);
  bench::setVariable("HOME", folder.string());
  bench::setVariable("XDG_DOCUMENTS_DIR", (folder / "Documents").string());
  platform::setModuleFileNameOverride((folder / "Velostrin.so").string());
  const auto start = std::chrono::steady_clock::now();
  vst::AEffect* e = VSTPluginMain(bench::benchHost);
  const auto created = std::chrono::steady_clock::now();
  if (!e) return 1;
  e->dispatcher(e, vst::effClose, 0, 0, nullptr, 0.0f);
  const auto closed = std::chrono::steady_clock::now();
  const auto ns = [](auto d) { return static_cast<long long>(std::chrono::nanoseconds(d).count()); };
  std::printf("%lld %lld\n", ns(created - start), ns(closed - created));
  return 0;
}

}  // namespace velostrin
