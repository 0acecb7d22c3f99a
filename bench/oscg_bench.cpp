// Cost of the sample player per voice and sample: 1, 16 and 256 voices of a
// looped stereo sample played by OSCG with the default interpolation kernel
// (7 zero crossings), its built-in envelope and a low-pass filter stage,
// rendered for 10 seconds at 48 kHz through the plug-in's processReplacing.
// The second set plays the voice of an imported General MIDI preset: no
// built-in envelope, a resonant low-pass whose cutoff an envelope moves at
// every sample, as the importer writes it.
#include "bench_support.h"

namespace velostrin::bench {
namespace {

constexpr float kSampleRate = 48000.0f;
constexpr int kBlock = 512;
constexpr int kSeconds = 10;
constexpr int kBlocks = static_cast<int>(kSeconds * kSampleRate) / kBlock;

// A one-second stereo file looped between 0.1 s and 0.9 s; the envelope
// holds its sustain, so every voice sounds for the whole run.
constexpr const char* kInstrument =
    "SAMPLE 0, \"loop.wav\", 0, 60, 0, 0, 0, 0, 10000000000, 4800, 43200\r\n"
    "LAYER\r\n"
    "OUT = OSCG(\"Sg1000SF\", 0, 0.01, 0.5, 0.8, 0.3, 0, 3000, 0.3, 1) * 0.05\r\n";

// state.range(0) voices of `instrument` for the whole run.
void runOscgVoices(benchmark::State& state, const char* instrument) {
  BenchInstance instance(instrument, kSampleRate, kBlock);
  if (!instance.sampleLoaded()) {
    state.SkipWithError("the sample did not load");
    return;
  }
  runVoices(state, instance, static_cast<int>(state.range(0)), kBlocks, kBlock);
}

void BM_OscgLoopedStereoVoices(benchmark::State& state) { runOscgVoices(state, kInstrument); }
BENCHMARK(BM_OscgLoopedStereoVoices)->Arg(1)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);

// The imported voice's lines (its envelope's 28 s decay keeps the cutoff
// moving for the whole run).
constexpr const char* kMovingCutoffInstrument =
    "SAMPLE 0, \"loop.wav\", 0, 60, 0, 0, 0, 0, 10000000000, 4800, 43200\r\n"
    "LAYER\r\n"
    "MODENV = ENV1(0.0009766, 28.1975908, 0.0, 5.0513418, 0.0009766, 0.0630075)\r\n"
    "OUT = OSCG(\"Sgc0000F\", 0, -15.0, 0, CENTS(440.01082, 3009 * MODENV), .75, 1)\r\n";

void BM_OscgMovingCutoffVoices(benchmark::State& state) { runOscgVoices(state, kMovingCutoffInstrument); }
BENCHMARK(BM_OscgMovingCutoffVoices)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velostrin::bench
