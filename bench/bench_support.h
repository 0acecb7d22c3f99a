// What the benchmarks share: a host callback that answers only the version
// question, environment changes, a home folder whose data folder gets the
// Settings.ini a user gets, a looped test sample, and an instance loaded
// with an instrument in a home folder of its own.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "core/plugin.h"
#include "vst/aeffect.h"

namespace velostrin::bench {

vst::VstIntPtr VELOSTRIN_VSTCALL benchHost(vst::AEffect*, vst::VstInt32 opcode, vst::VstInt32, vst::VstIntPtr,
                                           void*, float);

void setVariable(const char* name, const std::string& value);

// A fresh folder name under the system's temporary folder, unique to this
// process and call (process id, a steady-clock count and a counter): two
// benchmark runs started in the same second must not share, and so remove,
// each other's folders.
std::filesystem::path uniqueTempFolder(const std::string& prefix);

// A home folder of its own for the instances made while it lives (HOME,
// XDG_DOCUMENTS_DIR and the library's path point into it), removed
// afterwards. Its data folder starts empty, as on a musician's first start:
// the first instance writes the default Settings.ini there (the plug-in's
// own text) and every load compiles it. So the benchmarks run with the
// Settings.ini a user gets, its QUALITY line included.
class BenchHome {
 public:
  // `library`: the plug-in library's file name, which gives its kind
  // ("Velostrin.so" the instrument, "Velostrin.effect.so" the effect build).
  explicit BenchHome(const std::string& library = "Velostrin.so");
  ~BenchHome();
  BenchHome(const BenchHome&) = delete;
  BenchHome& operator=(const BenchHome&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path dataFolder() const { return path_ / "Documents" / "Velostrin"; }
  // Points the library's path into the home under another file name (the
  // instances made next take its kind).
  void useLibrary(const std::string& library) const;

 private:
  std::filesystem::path path_;
};

// The text the plug-in writes as Settings.ini into a fresh data folder on
// this machine (the same call with the same screen size as its first start).
std::string defaultSettingsOnThisMachine();

// Whether the Settings.ini of `dataFolder` holds that text.
bool hasDefaultSettings(const std::filesystem::path& dataFolder);

// What the benchmarks that play through an instance say about their settings.
constexpr const char* kDefaultSettingsNote = "default Settings.ini";

// The child process of the first-instance benchmark: creates and closes one
// instance with `home` as its home folder, the first in this process, and
// prints the two times in nanoseconds ("create close"). Returns the exit
// code.
int firstInstanceChild(const char* home);

// One second of 16-bit stereo WAV at `rate`: two detuned sines, one per channel.
void writeLoopWav(const std::filesystem::path& path, float rate);

// An instance playing `instrument` at `rate` in blocks of `block` frames,
// with loop.wav beside the instrument file, in a BenchHome of its own (so
// with the default Settings.ini). The render hands the plug-in silent
// input buffers for every input it announces, as hosts do.
class BenchInstance {
 public:
  BenchInstance(const std::string& instrument, float rate, int block);
  ~BenchInstance();
  BenchInstance(const BenchInstance&) = delete;
  BenchInstance& operator=(const BenchInstance&) = delete;

  Plugin& plugin() { return *plugin_; }
  bool loaded() const { return plugin_->compiler.errorCount == 0; }
  bool sampleLoaded() const { return plugin_->samples.count > 0 && plugin_->samples.slots[0].length > 0; }
  bool defaultSettings() const { return hasDefaultSettings(home_.dataFolder()); }

  // Hands the plug-in `voices` note-ons (velocity 100, keys 36..83 on
  // channel 1, then again on channel 2, ...) as a host does; the next
  // render starts them at its first sample.
  void startVoices(int voices);
  int soundingVoices() const;
  float render(int blocks);

 private:
  BenchHome home_;
  vst::AEffect* effect_ = nullptr;
  Plugin* plugin_ = nullptr;
  int block_;
  std::vector<float> inputs_;
};

// Wall and processor nanoseconds summed over a benchmark's iterations.
struct RunTimes {
  double elapsed = 0.0;
  double processor = 0.0;
};

// One iteration of a voice benchmark: a suspend and resume, `voices` voices
// started (none of which is timed), then `work` timed into `times`.
template <typename Work>
void timeFreshVoices(benchmark::State& state, BenchInstance& instance, int voices, RunTimes& times, Work&& work) {
  state.PauseTiming();
  instance.plugin().suspend();
  instance.plugin().resume();
  instance.startVoices(voices);
  state.ResumeTiming();
  const auto start = std::chrono::steady_clock::now();
  const std::clock_t processorStart = std::clock();
  benchmark::DoNotOptimize(work());
  times.processor += static_cast<double>(std::clock() - processorStart) * (1e9 / CLOCKS_PER_SEC);
  times.elapsed += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

// Times `blocks` blocks of `voices` voices from a fresh resume per
// iteration (the first block starts them); items are voice-samples and ns_per_voice_sample is the
// rendering time of one voice for one sample (wall time);
// cpu_ns_per_voice_sample is the same in processor time and
// core_percent_at_48kHz the share of one core the voices take in real time
// at 48 kHz. Skipped when the instance's data folder does not hold the
// default Settings.ini.
void runVoices(benchmark::State& state, BenchInstance& instance, int voices, int blocks, int block);

}  // namespace velostrin::bench
