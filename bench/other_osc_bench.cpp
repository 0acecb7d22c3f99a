// Cost per voice and sample of the other sound sources: 16 voices of one
// instrument each (PSHIFT on a sine, SUPERSAW with N = 7, WAVETABLE scanning
// a one-second slot, NLM and NLMH at two patch sizes and ranges), rendered for
// 2 seconds at 48 kHz through the plug-in's processReplacing. The figures
// include the interpreter and, where the input is a sine, that sine's OSCG.
#include <algorithm>
#include <chrono>

#include "bench_support.h"

namespace velostrin::bench {
namespace {

constexpr float kSampleRate = 48000.0f;
constexpr int kBlock = 512;
constexpr int kSeconds = 2;
constexpr int kBlocks = static_cast<int>(kSeconds * kSampleRate) / kBlock;
constexpr int kVoices = 16;

const char* const kInstruments[] = {
    // The shifter is silent for its first grain: a trace of its input keeps
    // the voices from ending as silent.
    "LAYER\r\nx = OSCG(\"\")\r\nOUT = PSHIFT(x, 7) * 0.05 + x * 0.001\r\n",
    "LAYER\r\nOUT = SUPERSAW(FREQ, 0, 0.01, 0.5, 7, 1) * 0.05\r\n",
    "SAMPLE 0, \"loop.wav\", 0, 60\r\nLAYER\r\nHOLD t = 0\r\nt = t + 0.0000208\r\nIF t < 0.9 GOTO W\r\nt = "
    "0\r\n"
    "LABEL W\r\nOUT = WAVETABLE(0, t) * 0.05\r\n",
    "LAYER\r\nOUT = NLM(OSCG(\"\"), 1, 2, 32) * 0.05\r\n",
    "LAYER\r\nOUT = NLM(OSCG(\"\"), 1, 8, 256) * 0.05\r\n",
    "LAYER\r\nOUT = NLMH(OSCG(\"\"), 1, 2, 32) * 0.05\r\n",
};

void BM_OtherOscillatorVoices(benchmark::State& state) {
  BenchInstance instance(kInstruments[state.range(0)], kSampleRate, kBlock);
  if (!instance.loaded()) {
    state.SkipWithError("the instrument did not compile");
    return;
  }
  runVoices(state, instance, kVoices, kBlocks, kBlock);
}
BENCHMARK(BM_OtherOscillatorVoices)->ArgName("instrument")->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

// The worst blocks of one pitch shifter at its extremes, at the largest
// block sizes hosts use at 44.1 and 96 kHz: the shifts of -200 semitones
// resample at their tap bound; PSHIFT2's shortest period with its widest
// overlap and search starts a grain every 256 samples, each wanting the
// largest search. Half a second is played first (the rings are full and the
// grain search budget is where playing keeps it); each iteration then
// renders the next block. percent_of_block is the mean time a block takes
// against its length in real time, slowest_percent_of_block the slowest.
struct ShifterBlock {
  const char* instrument;
  float rate;
  int block;
};

const ShifterBlock kShifterBlocks[] = {
    {"LAYER\r\nx = OSCG(\"\")\r\nOUT = PSHIFT(x, -200) * 0.05 + x * 0.001\r\n", 44100.0f, 4096},
    {"LAYER\r\nx = OSCG(\"\")\r\nOUT = PSHIFT(x, -200) * 0.05 + x * 0.001\r\n", 96000.0f, 512},
    {"LAYER\r\nx = OSCG(\"\")\r\nOUT = PSHIFT2(x, -200, 0, 1e9, 1e9) * 0.05 + x * 0.001\r\n", 44100.0f, 4096},
    {"LAYER\r\nx = OSCG(\"\")\r\nOUT = PSHIFT2(x, -200, 0, 1e9, 1e9) * 0.05 + x * 0.001\r\n", 96000.0f, 512},
    {"LAYER\r\nx = OSCG(\"\")\r\nOUT = PSHIFT2(x, 7, 0, 1e9, 1e9) * 0.05 + x * 0.001\r\n", 44100.0f, 4096},
    {"LAYER\r\nx = OSCG(\"\")\r\nOUT = PSHIFT2(x, 7, 0, 1e9, 1e9) * 0.05 + x * 0.001\r\n", 96000.0f, 512},
    // A pitch shifter's own 20 ms grains at 96 kHz: one grain costs what a
    // default search costs, and falls into one block of several.
    {"LAYER\r\nx = OSCG(\"\")\r\nOUT = PSHIFT(x, -5) * 0.05 + x * 0.001\r\n", 96000.0f, 512},
};

void BM_PitchShifterWorstBlock(benchmark::State& state) {
  const ShifterBlock& b = kShifterBlocks[state.range(0)];
  BenchInstance instance(b.instrument, b.rate, b.block);
  if (!instance.loaded()) {
    state.SkipWithError("the instrument did not compile");
    return;
  }
  instance.plugin().suspend();
  instance.plugin().resume();
  instance.startVoices(1);
  instance.render(static_cast<int>(b.rate / 2.0f) / b.block);
  double elapsed = 0.0;
  double slowest = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(instance.render(1));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    elapsed += seconds;
    slowest = std::max(slowest, seconds);
  }
  if (instance.soundingVoices() != 1) state.SkipWithError("the voice ended early");
  const double blockSeconds = b.block / static_cast<double>(b.rate);
  state.counters["percent_of_block"] = elapsed / static_cast<double>(state.iterations()) / blockSeconds * 100.0;
  // The slowest single block (wall time: on a busy machine it also counts
  // other programs).
  state.counters["slowest_percent_of_block"] = slowest / blockSeconds * 100.0;
}
BENCHMARK(BM_PitchShifterWorstBlock)->ArgName("case")->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velostrin::bench
