// The sound sources besides OSCG: the pitch shifters (PSHIFT, PSHIFT2), the
// detuned saw stacks (SUPERSAW, SUPERSAW0, SUPERSAW1), the slot readers
// (WAVETABLE, WAVETABLE01, WAVETABLES, GRAINSYNTH, WAVESCAN) and the
// non-local-means smoothers (NLM, NLMH).
#pragma once

#include <cstdint>

#include "engine/operation_dispatch.h"

namespace velostrin {

struct Operation;
struct InterpolationKernel;
struct FilterStretchRows;

// Floats of the pitch shifters' and the smoothers' state buffers.
constexpr int64_t kPitchShiftStateFloats = 81920;
constexpr int64_t kSmootherStateFloats = 65568;

// The saws a SUPERSAW count may ask for on either side of the centre saw.
constexpr int kMaxSideSaws = 15;

// The saw stacks' per-sample work, SIMD where the processor has it; the
// OneByOne forms compute each saw alone with the same single-precision
// operations in the same order, so both give the same bits.
namespace supersaw {

// The sub-sample sums of `saws` saws over `taps` decimation taps with
// weights fir[t]: saw k's accumulator acc[k] advances by step[k] per tap,
// its phase phase0 + acc[k] + start[k] is wrapped into [-pi, pi] (the
// accumulator moving with it), and sums[k] adds the wrapped phase over pi
// times the tap's weight. The arrays hold 32 floats (saws rounded up to four
// are read).
void tapSums(int saws, int taps, const float* fir, float phase0, const float* step, const float* start,
             float* acc, float* sums);
void tapSumsOneByOne(int saws, int taps, const float* fir, float phase0, const float* step,
                     const float* start, float* acc, float* sums);

// The same sums over the kernel's d = firTaps (2 or more) taps in closed
// form wherever the d additions of a saw's step come to one rounded
// addition and no tap's phase wraps (see decimated_partial.h): a saw is
// straight between the wraps, so its weighted sum is the weights' sum times
// the saw at the weights' centre. The accumulators end bit for bit where
// the tap loop leaves them; a sum differs from the loop's by rounding only.
// Other saws take the tap loop. sums is written up to the next multiple of
// four.
void tapSumsClosedForm(const InterpolationKernel& k, int saws, float phase0, const float* step,
                       const float* start, float* acc, float* sums);
void tapSumsClosedFormOneByOne(const InterpolationKernel& k, int saws, float phase0, const float* step,
                               const float* start, float* acc, float* sums);

// Each saw's accumulator step per tap, ((m detune + 1) f twoPiOverSampleRate)
// tapStep for its detune multiple m = multiples[k]; out[saws] up to the next
// multiple of four is set to 0. `multiples` holds saws rounded up to four.
void steps(int saws, const float* multiples, float detune, float f, float twoPiOverSampleRate, float tapStep,
           float* out);
void stepsOneByOne(int saws, const float* multiples, float detune, float f, float twoPiOverSampleRate,
                   float tapStep, float* out);

}  // namespace supersaw

// The stretch's `count` results of SUPERSAW, SUPERSAW0 or SUPERSAW1 `op`
// into outLeft and outRight, the same as its kernel gives sample by sample:
// aL and aR hold the arguments that stay the same over the stretch, `moving`
// the others; the FREQ built-in is freqRow[s] when given, else as it stands.
// Returns false, having done nothing, where it does not apply (the voice's
// trigger sample within the stretch, a moving saw count or DC switch).
bool supersawStretch(OperationContext& c, Operation& op, const float* aL, const float* aR,
                     const FilterStretchRows& moving, const float* freqRow, int64_t firstNow, int count,
                     float* outLeft, float* outRight);

// The one place the pitch shifters and the smoothers reach their big state
// buffer (null: the operation is silent). Their reads never depend on what
// the buffer held before the operation wrote it (each ring keeps a count of
// the cells written since the first run; the others read as zero), so the
// buffer may come zeroed or reused.
float* bigStateBuffer(OperationContext& c, Operation& op, int64_t floats);

// Puts this family's kernels into the dispatch table (indexed by opcode).
void registerOtherOscillatorKernels(OperationKernel* table);
// The pitch shifters' part of it (ops_pitch_shift.cpp).
void registerPitchShiftKernels(OperationKernel* table);

}  // namespace velostrin
