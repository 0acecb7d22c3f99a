// What the benchmarks share: a host callback that answers only the version
// question, environment changes, a looped test sample, and an instance
// loaded with an instrument in a home folder of its own.
#pragma once

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "core/plugin.h"
#include "vst/aeffect.h"

namespace velostrin::bench {

vst::VstIntPtr VELOSTRIN_VSTCALL benchHost(vst::AEffect*, vst::VstInt32 opcode, vst::VstInt32, vst::VstIntPtr,
                                           void*, float);

void setVariable(const char* name, const std::string& value);

// The child process of the first-instance benchmark: creates and closes one
// instance with `home` as its home folder, the first in this process, and
// prints the two times in nanoseconds ("create close"). Returns the exit
// code.
int firstInstanceChild(const char* home);

// One second of 16-bit stereo WAV at `rate`: two detuned sines, one per channel.
void writeLoopWav(const std::filesystem::path& path, float rate);

// An instance playing `instrument` at `rate` in blocks of `block` frames,
// with loop.wav beside the instrument file.
class BenchInstance {
 public:
  BenchInstance(const std::string& instrument, float rate, int block);
  ~BenchInstance();
  BenchInstance(const BenchInstance&) = delete;
  BenchInstance& operator=(const BenchInstance&) = delete;

  Plugin& plugin() { return *plugin_; }
  bool loaded() const { return plugin_->compiler.errorCount == 0; }
  bool sampleLoaded() const { return plugin_->samples.count > 0 && plugin_->samples.slots[0].length > 0; }

  // Starts `voices` notes spread over four octaves at the current position.
  void startVoices(int voices);
  int soundingVoices() const;
  float render(int blocks);

 private:
  std::filesystem::path home_;
  vst::AEffect* effect_ = nullptr;
  Plugin* plugin_ = nullptr;
  int block_;
};

// Times `blocks` blocks of `voices` voices from a fresh resume per
// iteration; items are voice-samples and ns_per_voice_sample is the
// rendering time of one voice for one sample (wall time);
// cpu_ns_per_voice_sample is the same in processor time and
// core_percent_at_48kHz the share of one core the voices take in real time
// at 48 kHz.
void runVoices(benchmark::State& state, BenchInstance& instance, int voices, int blocks, int block);

}  // namespace velostrin::bench
