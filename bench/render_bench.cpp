// Cost of the render per voice and sample: 1, 16 and 256 voices of a
// statement-only instrument (a phase accumulator, SIN, a decaying envelope
// product, OUT) rendered for 10 seconds at 48 kHz through the plug-in's
// processReplacing, and the same voice written directly in C++ as the
// reference, so that the interpreter's overhead reads as a ratio.
#include <benchmark/benchmark.h>

#include "bench_support.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "core/plugin.h"

namespace velostrin {
namespace {

constexpr float kSampleRate = 48000.0f;
constexpr int kBlock = 512;
constexpr int kSeconds = 10;
constexpr int kBlocks = static_cast<int>(kSeconds * kSampleRate) / kBlock;  // 937 blocks, 9.99 s
constexpr int64_t kSamples = int64_t{kBlocks} * kBlock;

// phase = phase + FREQ x 2 pi / sr; OUT = SIN(phase) x envelope x 0.1, the
// envelope decaying by a constant factor per sample.
constexpr const char* kInstrument =
    "LAYER\r\n"
    "HOLD phase = 0\r\n"
    "HOLD envelope = 1\r\n"
    "phase = phase + FREQ * 0.00013089969\r\n"
    "x = SIN(phase)\r\n"
    "envelope = envelope * 0.99999\r\n"
    "OUT = x * envelope * 0.1\r\n";

// Operations a voice runs per sample (its HOLD operations run only once).
int operationsPerSample(const Plugin& p) {
  const Voice& v = p.voices.voices[kVoiceCount - 1];
  int n = 0;
  for (int i = 0; i < v.operationCount; ++i) n += v.operations[i].hold ? 0 : 1;
  return n;
}

// Items are voice-samples; ns_per_voice_sample is the rendering time of one
// voice for one sample; operations_per_second counts the interpreted
// operations (or their hand-written equivalents) per second.
void setCounters(benchmark::State& state, int voices, int operations, double elapsedNs, double processorNs) {
  const double voiceSamples = static_cast<double>(voices) * static_cast<double>(kSamples);
  const double iterations = static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<int64_t>(iterations * voiceSamples));
  state.counters["ns_per_voice_sample"] = elapsedNs / (iterations * voiceSamples);
  state.counters["operations_per_second"] = voiceSamples * operations * iterations / (elapsedNs * 1e-9);
  // Processor time: on a busy machine the wall time also counts other programs.
  state.counters["cpu_ns_per_voice_sample"] = processorNs / (iterations * voiceSamples);
}

double nanosecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

double processorNanosecondsSince(std::clock_t start) {
  return static_cast<double>(std::clock() - start) * (1e9 / CLOCKS_PER_SEC);
}

void BM_RenderInterpretedVoices(benchmark::State& state) {
  const int voices = static_cast<int>(state.range(0));
  bench::BenchInstance instance(kInstrument, kSampleRate, kBlock);
  int operations = 0;
  bench::RunTimes times;
  for (auto _ : state) {
    bench::timeFreshVoices(state, instance, voices, times, [&] { return instance.render(kBlocks); });
    state.PauseTiming();
    // The voices start in the render's first block.
    operations = operationsPerSample(instance.plugin());
    // An error ends the run: the timer may not be resumed after it.
    if (instance.soundingVoices() != voices) {
      state.SkipWithError("a voice ended early");
      break;
    }
    state.ResumeTiming();
  }
  setCounters(state, voices, operations, times.elapsed, times.processor);
}
BENCHMARK(BM_RenderInterpretedVoices)->Arg(1)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);

// The same voice in C++: per voice over the whole block, as the render goes,
// adding into the output pair. Like the instrument's voice it carries a left
// and a right channel through every step.
struct ReferenceVoice {
  float phase[2] = {0.0f, 0.0f};
  float envelope[2] = {1.0f, 1.0f};
  float step = 0.0f;
  float gain = 1.0f;
};

void BM_RenderReferenceVoices(benchmark::State& state) {
  const int voices = static_cast<int>(state.range(0));
  std::vector<float> left(kBlock), right(kBlock);
  double elapsed = 0.0;
  double processor = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t processorStart = std::clock();
    std::vector<ReferenceVoice> bank(static_cast<size_t>(voices));
    for (int i = 0; i < voices; ++i) {
      const int key = 36 + i % 48;
      const float frequency = 440.0f * std::pow(2.0f, (static_cast<float>(key) - 69.0f) / 12.0f);
      bank[static_cast<size_t>(i)].step = frequency * 0.00013089969f;
    }
    float sum = 0.0f;
    for (int b = 0; b < kBlocks; ++b) {
      std::fill(left.begin(), left.end(), 0.0f);
      std::fill(right.begin(), right.end(), 0.0f);
      for (ReferenceVoice& v : bank) {
        for (int s = 0; s < kBlock; ++s) {
          float out[2];
          for (int c = 0; c < 2; ++c) {
            v.phase[c] = v.phase[c] + v.step;
            const float x = std::sin(v.phase[c]);
            v.envelope[c] = v.envelope[c] * 0.99999f;
            out[c] = x * v.envelope[c] * 0.1f;
          }
          left[static_cast<size_t>(s)] += v.gain * out[0];
          right[static_cast<size_t>(s)] += v.gain * out[1];
        }
      }
      sum += left[kBlock / 2];
    }
    benchmark::DoNotOptimize(sum);
    processor += processorNanosecondsSince(processorStart);
    elapsed += nanosecondsSince(start);
  }
  setCounters(state, voices, 6, elapsed, processor);
}
BENCHMARK(BM_RenderReferenceVoices)->Arg(1)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velostrin
