// Cost per voice and sample of two subtractive voices, as a synthesizer
// programmer would build them: two detuned saw stacks (SUPERSAW0 and a
// three-saw SUPERSAW a few cents up) through a four-stage low-pass whose
// cutoff follows an FC envelope, under a volume envelope, with a pitch
// vibrato. Instrument 0 filters with the saturating MOOGG0, instrument 1 with
// the linear FILT0. Instrument 2 does the work of Csound's two-saw voice in
// bench/compare_subtractive.sh: two plain saws (SUPERSAW with no side saws
// and no DC filter, the second 0.3 % up, together peaking near 1) through
// the same FILT0, envelopes and vibrato, at the same level (one note peaks
// near 0.51, as Csound's does). 16 voices (BM_SubtractiveVoices) and one
// (BM_SubtractiveVoice), 2 seconds at 48 kHz through processReplacing.
// The voices play at a level a musician plays: the two stacks together peak
// near 1 into the filter, and one note peaks near -6 dBFS (0.48 through
// MOOGG0, 0.53 through FILT0; four notes of a chord 0.75 and 0.86).
// Unscaled, the stacks peak at 7.7, which drives MOOGG0's saturating
// feedback into a level-dependent swell (one note near +26 dBFS).
// bench/compare_subtractive.sh renders the same voices with Csound, at the
// same level.
#include <string>

#include "bench_support.h"

namespace velostrin::bench {
namespace {

constexpr float kSampleRate = 48000.0f;
constexpr int kBlock = 512;
constexpr int kSeconds = 2;
constexpr int kBlocks = static_cast<int>(kSeconds * kSampleRate) / kBlock;
constexpr int kVoices = 16;

#define VELOSTRIN_SUBTRACTIVE_MODULATORS      \
  "GAINENV 1, 0, 0.01, 0, 0.5, 0.8, 0.3\r\n"  \
  "FCENV 2400, 0, 0.01, 0, 0.5, 0.3, 0.3\r\n" \
  "FREQLFO 0, 1, 5, 10, 0, 0, 0\r\n"          \
  "LAYER\r\n"
#define VELOSTRIN_SUBTRACTIVE_COMMON \
  VELOSTRIN_SUBTRACTIVE_MODULATORS   \
  "x = 0.125 * (SUPERSAW0(0.01, 0.5) + SUPERSAW(FREQ * 1.003, 0, 0.01, 0.5, 1, 1))\r\n"

const char* const kInstruments[] = {
    VELOSTRIN_SUBTRACTIVE_COMMON "OUT = 0.16 * MOOGG0(3, x, 0.5, 2)\r\n",
    VELOSTRIN_SUBTRACTIVE_COMMON "OUT = 0.5 * FILT0(3, x, 0.5)\r\n",
    VELOSTRIN_SUBTRACTIVE_MODULATORS
    "x = 0.5 * (SUPERSAW(FREQ, 0, 0, 0, 0, 0) + SUPERSAW(FREQ * 1.003, 0, 0, 0, 0, 0))\r\n"
    "OUT = 0.32 * FILT0(3, x, 0.5)\r\n",
};
constexpr const char* kInstrumentNames[] = {"MOOGG0", "FILT0", "FILT0, two saws"};

#undef VELOSTRIN_SUBTRACTIVE_COMMON
#undef VELOSTRIN_SUBTRACTIVE_MODULATORS

void subtractiveVoices(benchmark::State& state, int voices) {
  BenchInstance instance(kInstruments[state.range(0)], kSampleRate, kBlock);
  if (!instance.loaded()) {
    state.SkipWithError("the instrument did not compile");
    return;
  }
  state.SetLabel(std::string(kInstrumentNames[state.range(0)]) + ", " + kDefaultSettingsNote);
  runVoices(state, instance, voices, kBlocks, kBlock);
}

void BM_SubtractiveVoices(benchmark::State& state) { subtractiveVoices(state, kVoices); }
BENCHMARK(BM_SubtractiveVoices)->ArgName("instrument")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_SubtractiveVoice(benchmark::State& state) { subtractiveVoices(state, 1); }
BENCHMARK(BM_SubtractiveVoice)->ArgName("instrument")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velostrin::bench
