// Cost per voice and sample of the other sound sources: 16 voices of one
// instrument each (PSHIFT on a sine, SUPERSAW with N = 7, WAVETABLE scanning
// a one-second slot, NLM and NLMH at two patch sizes and ranges), rendered for
// 2 seconds at 48 kHz through the plug-in's processReplacing. The figures
// include the interpreter and, where the input is a sine, that sine's OSCG.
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

}  // namespace
}  // namespace velostrin::bench
