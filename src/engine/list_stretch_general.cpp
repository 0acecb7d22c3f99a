#include "engine/list_stretch_general.h"

#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/float_conv.h"
#include "core/mcc_space.h"
#include "core/plugin.h"
#include "engine/controller_reads.h"
#include "engine/filter_stretch.h"
#include "engine/general_result.h"
#include "engine/modulators.h"
#include "engine/operand_decode.h"
#include "engine/operation_context.h"
#include "engine/operation_dispatch.h"
#include "engine/ops_arith.h"
#include "engine/ops_envelope.h"
#include "engine/ops_other_osc.h"
#include "engine/ops_sample_osc.h"
#include "engine/voice_constants.h"

namespace velostrin {

namespace {

// Whether an operand's left and right sides hold the same bits at every
// sample: each a row (null: its value throughout).
bool sameOperandRows(const float* rowLeft, float valueLeft, const float* rowRight, float valueRight,
                     int count) {
  if (!rowLeft && !rowRight) return sameBits(valueLeft, valueRight);
  if (!rowLeft || !rowRight) return false;
  if (rowLeft == rowRight) return true;
  // The bits compared four at a time, without an early exit (the rows are
  // short, and mostly the same).
  uint32_t differs = 0;
  int s = 0;
#if defined(__SSE2__)
  __m128i apart = _mm_setzero_si128();
  for (; s + 4 <= count; s += 4)
    apart =
        _mm_or_si128(apart, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rowLeft + s)),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(rowRight + s))));
  differs = _mm_movemask_epi8(_mm_cmpeq_epi32(apart, _mm_setzero_si128())) != 0xFFFF ? 1u : 0u;
#endif
  for (; s < count; ++s)
    differs |= std::bit_cast<uint32_t>(rowLeft[s]) ^ std::bit_cast<uint32_t>(rowRight[s]);
  return differs == 0;
}

// The smoothing state that the scaled read of the controller numbered by
// `number` on `channel` steps, or null when that read steps none: the MIDI
// controllers and pitch bend (numbers 1..135 but 32, the note values
// 128..131, 134 and the current key's aftertouch), as scaledControllerRead
// takes them.
float* smoothedReadState(Plugin& p, int channel, float number) {
  const int m = truncToInt(number);
  if (m < 1 || m > 135 || m == 32 || (m >= 128 && m <= 131) || m == 134 || m == kMccPolyAftertouchOfKey)
    return nullptr;
  const int ch = static_cast<unsigned>(channel) < kMidiChannels ? channel : 0;
  return &p.mcc.renderSmoothingState[ch][m];
}

// The first sample of the stretch from which the controllers that the
// planned smoothed reads (MCC2) read keep their values to its end, or count
// when one of them may move: the reads of the MIDI controllers and pitch
// bend (numbers 0..135 but the current key's aftertouch) on the voice's
// channel, whose values move only at their change times. A read of another
// number (a built-in value a modulator moves, a VAR another thread sets, the
// noise) may move at any sample.
int readsSettledFrom(const OperationContext& c, const StretchPlan& plan, const MccSpace& mcc,
                     const int* reads, int n, int64_t firstNow, int count, const float* slotsLeft) {
  const int channel = static_cast<unsigned>(c.channel) < kMidiChannels ? c.channel : 0;
  const int64_t lastNow = firstNow + count - 1;
  int settled = 0;
  for (int j = 0; j < n; ++j) {
    const int m = truncToInt(slotsLeft[plan.generalOperands[reads[j]][0].index]);
    if (m < 0 || m > 135 || m == kMccPolyAftertouchOfKey) return count;
    const int64_t change =
        timedLatestChangeWithin(mcc, m >= 128 && m <= 131 ? 0 : channel, m, firstNow, lastNow);
    if (change != kNoChangeAfter) {
      const int from = static_cast<int>(change - firstNow);
      settled = from > settled ? from : settled;
    }
  }
  return settled;
}

// The arguments of a general-path entry that move within the stretch: their
// positions, with their rows (a controller's made in controllerRows).
struct MovingArguments {
  int moving[kMaxArguments];
  const float* movingLeft[kMaxArguments];
  const float* movingRight[kMaxArguments];
  float controllerRows[kMaxArguments][kStretchSamples];
  int movingCount = 0;
  // Whether one of them is the entry's own previous result.
  bool ownPrevious = false;
  // Whether every argument is known to hold, over the stretch, the bits it
  // held at the sample before it (a slot that no entry writes, or the
  // steady result of an entry that its slot shows unchanged).
  bool asBefore = false;
};

// The arguments of general-path entry k (its record op) over the stretch:
// those that keep one value throughout gathered into aL and aR, the others
// listed with their rows in `rows`.
void gatherGeneralArguments(const StretchPlan& plan, int k, const Operation& op, const MccSpace& mcc,
                            int64_t firstNow, int count, const float* slotsLeft, const float* slotsRight,
                            StretchResults& resultLeft, StretchResults& resultRight, int8_t* rowsSteady,
                            const StretchModulation* modulation, bool pure, float* aL, float* aR,
                            MovingArguments& rows) {
  int* const moving = rows.moving;
  const float** const movingLeft = rows.movingLeft;
  const float** const movingRight = rows.movingRight;
  float(*const controllerRows)[kStretchSamples] = rows.controllerRows;
  int& movingCount = rows.movingCount;
  const StretchOperand* const operands = plan.generalOperands[k];
  const int end = op.decodedArgumentCount < plan.generalArgumentCount[k] ? op.decodedArgumentCount
                                                                         : plan.generalArgumentCount[k];
  float* const rl = resultLeft[k];
  float* const rr = resultRight[k];
  bool& ownPrevious = rows.ownPrevious;
  bool& asBefore = rows.asBefore;
  asBefore = pure && plan.lastSlotWriter[k];
  for (int i = op.gatherFrom < 0 ? 0 : op.gatherFrom; i < end; ++i) {
    const StretchOperand& o = operands[i];
    switch (o.source) {
      case StretchSource::kSlot:
        aL[i] = slotsLeft[o.index];
        aR[i] = slotsRight[o.index];
        break;
      case StretchSource::kZero:
        aL[i] = aR[i] = 0.0f;
        break;
      case StretchSource::kEntry: {
        const float* l = resultLeft[o.index] + 1;
        const float* r = resultRight[o.index] + 1;
        // An earlier entry's results that keep their bits over the stretch
        // (an envelope in its sustain, a cutoff made from it) are gathered
        // once.
        int8_t& steady = rowsSteady[o.index];
        if (steady < 0) steady = rowSteady(l, count) && rowSteady(r, count) ? 1 : 0;
        if (steady) {
          aL[i] = l[0];
          aR[i] = r[0];
          // Element -1 of the row: the entry's slot before the stretch, its
          // result at the sample before when no later entry writes it.
          asBefore =
              asBefore && plan.lastSlotWriter[o.index] && sameBits(l[0], l[-1]) && sameBits(r[0], r[-1]);
          break;
        }
        moving[movingCount] = i;
        movingLeft[movingCount] = l;
        movingRight[movingCount++] = r;
        break;
      }
      case StretchSource::kOwnPrevious:
        ownPrevious = true;
        moving[movingCount] = i;
        movingLeft[movingCount] = rl;
        movingRight[movingCount++] = rr;
        break;
      default: {  // kController, sample-accurately
        const int m = o.index;
        asBefore = false;
        if (!modulatedValues(modulation, m)) {
          // One value throughout unless it changes inside.
          if (timedLatestChangeWithin(mcc, 0, m, firstNow, firstNow + count - 1) == kNoChangeAfter) {
            aL[i] = aR[i] = timedValueAt(mcc, 0, m, firstNow);
            break;
          }
        }
        float* const row = controllerRows[i];
        for (int s = 0; s < count; ++s) row[s] = stretchControllerAt(mcc, modulation, m, firstNow + s, s);
        if (rowSteady(row, count)) {
          aL[i] = aR[i] = row[0];
          break;
        }
        moving[movingCount] = i;
        movingLeft[movingCount] = row;
        movingRight[movingCount++] = row;
        break;
      }
    }
  }
}

// The operators, PAN and CENTS of general-path entry k (its record op,
// `opcode`) over the rows of their moving arguments, in one loop each,
// their results from rl[1] and rr[1] on, the arguments left as the last
// sample leaves them. Returns false, having done nothing, for a PAN whose
// second argument moves.
bool operatorRows(Operation& op, int opcode, const MovingArguments& rows, int count, float* aL, float* aR,
                  float* rl, float* rr) {
  const int* const moving = rows.moving;
  const float* const* const movingLeft = rows.movingLeft;
  const float* const* const movingRight = rows.movingRight;
  const int movingCount = rows.movingCount;
  bool whole = false;
  // Each of the two operands: its row, or its one value.
  const float* rowL[2] = {nullptr, nullptr};
  const float* rowR[2] = {nullptr, nullptr};
  for (int j = 0; j < movingCount; ++j)
    if (moving[j] < 2) {
      rowL[moving[j]] = movingLeft[j];
      rowR[moving[j]] = movingRight[j];
    }
  if (opcode == kOpCents) {
    // Row by row, four samples at a time; the right side takes the left's
    // results where its operands are the left's in every bit (a mono
    // cutoff), as the pair form does sample by sample.
    centsRow(rowL[0], aL[0], rowL[1], aL[1], rl + 1, count);
    if (sameOperandRows(rowL[0], aL[0], rowR[0], aR[0], count) &&
        sameOperandRows(rowL[1], aL[1], rowR[1], aR[1], count))
      stretchFill(rr + 1, 0, count, rl + 1);
    else
      centsRow(rowR[0], aR[0], rowR[1], aR[1], rr + 1, count);
    for (int j = 0; j < movingCount; ++j) {
      aL[moving[j]] = movingLeft[j][count - 1];
      aR[moving[j]] = movingRight[j][count - 1];
    }
    whole = true;
  } else if (!(opcode == kOpPan && rowL[1])) {
    for (int s = 0; s < count; ++s) {
      for (int i = 0; i < 2; ++i)
        if (rowL[i]) {
          aL[i] = rowL[i][s];
          aR[i] = rowR[i][s];
        }
      if (opcode == kOpPan) {
        float result[2];
        panOperation(op, aL, aR, result);
        rl[s + 1] = result[0];
        rr[s + 1] = result[1];
      } else {
        operatorPair(opcode, aL[0], aR[0], aL[1], aR[1], &rl[s + 1], &rr[s + 1]);
      }
    }
    for (int j = 0; j < movingCount; ++j) {
      aL[moving[j]] = movingLeft[j][count - 1];
      aR[moving[j]] = movingRight[j][count - 1];
    }
    whole = true;
  }
  return whole;
}

}  // namespace

bool modulationSteadyButGain(const StretchModulation* modulation, int count) {
  if (!modulation || !modulation->active || modulation->repeatedFrom == 0) return true;
  return rowSteady(modulation->freq, count) && rowSteady(modulation->fc, count) &&
         rowSteady(modulation->phaseOffset, count);
}

// Whether the modulated values stay the same in every bit over the stretch.
bool modulationSteady(const StretchModulation* modulation, int count) {
  return modulationSteadyButGain(modulation, count) &&
         (!modulation || !modulation->active || rowSteady(modulation->gain, count));
}

[[gnu::noinline]] void runGeneralEntry(OperationContext& c, const CompactList& list, const StretchPlan& plan,
                                       int k, MccSpace& mcc, int64_t firstNow, int count,
                                       const float* slotsLeft, const float* slotsRight, RenderScratch& rs,
                                       StretchResults& resultLeft, StretchResults& resultRight,
                                       int8_t* rowsSteady, const StretchModulation* modulation,
                                       bool steadyModulation) {
  Operation& op = c.voice->operations[list.entries[k].record];
  const bool oscg = op.decodedOpcode == kOpOscg;
  if (plan.controllerRead[k]) {
    // Its results are in place (runControllerReads); its argument gathered as
    // the per-sample gathering leaves it.
    const int index = plan.generalOperands[k][0].index;
    rs.argumentsLeft[0] = slotsLeft[index];
    rs.argumentsRight[0] = slotsRight[index];
    if (op.keptFrom) op.gatheredAt = firstNow + count;
    return;
  }
  const bool pure = !oscg && stretchGeneralKind(op) == StretchGeneralKind::kPure;
  float* const aL = rs.argumentsLeft;
  float* const aR = rs.argumentsRight;
  float* const rl = resultLeft[k];
  float* const rr = resultRight[k];
  MovingArguments gathered;
  gatherGeneralArguments(plan, k, op, mcc, firstNow, count, slotsLeft, slotsRight, resultLeft, resultRight,
                         rowsSteady, modulation, pure, aL, aR, gathered);
  const int* const moving = gathered.moving;
  const float* const* const movingLeft = gathered.movingLeft;
  const float* const* const movingRight = gathered.movingRight;
  const int movingCount = gathered.movingCount;
  const bool ownPrevious = gathered.ownPrevious;
  const bool asBefore = gathered.asBefore;
  const int64_t lastNow = c.now;
  const int lastIndex = c.sampleIndex;
  const int firstIndex = lastIndex - static_cast<int>(lastNow - firstNow);
  Voice& v = *c.voice;
  // Arguments and built-ins that stay the same over the stretch: OSCG runs
  // it in one call where its present case allows.
  static_assert(kStretchSamples <= kOscgStretchLongest, "OSCG takes every stretch in one call");
  bool whole = false;
  if (oscg && !ownPrevious && (steadyModulation || modulationSteadyButGain(modulation, count))) {
    // Moving arguments are gathered at the stretch's last sample, as the
    // per-sample run leaves them.
    OscgMovingArguments rows;
    rows.count = movingCount;
    for (int j = 0; j < movingCount; ++j) {
      rows.position[j] = moving[j];
      rows.left[j] = movingLeft[j];
      rows.right[j] = movingRight[j];
      aL[moving[j]] = movingLeft[j][count - 1];
      aR[moving[j]] = movingRight[j][count - 1];
    }
    publishModulated(mcc, v, modulation, count - 1);
    whole = oscgStretch(c, op, aL, aR, firstNow, firstIndex, count, rl + 1, rr + 1,
                        steadyModulation ? nullptr : modulation->gain, movingCount > 0 ? &rows : nullptr);
  }
  // FILT and FILT0 in one call, FILT0 with the cutoffs the modulators give.
  if (frozenModeFilter(op) && !ownPrevious) {
    const bool fcMoves = !steadyModulation && modulation && modulation->active;
    whole = filterStretch(c, op, aL, aR, FilterStretchRows{movingCount, moving, movingLeft, movingRight},
                          fcMoves ? modulation->fc : nullptr, count, rl + 1, rr + 1);
    if (whole) {
      for (int j = 0; j < movingCount; ++j) {
        aL[moving[j]] = movingLeft[j][count - 1];
        aR[moving[j]] = movingRight[j][count - 1];
      }
      if (!steadyModulation) publishModulated(mcc, v, modulation, count - 1);
    }
  }
  // The saw stacks in one call, with the FREQ the modulators give.
  const bool sawStack =
      op.decodedOpcode == kOpSupersaw || op.decodedOpcode == kOpSupersaw0 || op.decodedOpcode == kOpSupersaw1;
  if (!whole && sawStack && !ownPrevious) {
    const bool freqMoves = !steadyModulation && modulation && modulation->active;
    whole = supersawStretch(c, op, aL, aR, FilterStretchRows{movingCount, moving, movingLeft, movingRight},
                            freqMoves ? modulation->freq : nullptr, firstNow, count, rl + 1, rr + 1);
    if (whole) {
      for (int j = 0; j < movingCount; ++j) {
        aL[moving[j]] = movingLeft[j][count - 1];
        aR[moving[j]] = movingRight[j][count - 1];
      }
      if (!steadyModulation) publishModulated(mcc, v, modulation, count - 1);
    }
  }
  // An envelope whose arguments keep their bits over the stretch: in one
  // call (it reads no built-in value that the modulators move).
  if (!whole && !oscg && !pure && movingCount == 0)
    whole = envelopeStretch(c, op, aL, firstNow, count, rl + 1, rr + 1);
  // The operators, PAN and CENTS (the imported layers' panning, zone sums
  // and cutoffs following an envelope) over their rows in one loop each,
  // without the dispatch per sample.
  const int opcode = op.decodedOpcode;
  const bool ownLoop = pure && !op.onChange && !ownPrevious && movingCount > 0 &&
                       ((opcode >= kOpCopy && opcode <= kOpDiv) ||
                        ((opcode == kOpPan || opcode == kOpCents) && familyKernelInline(opcode) == nullptr));
  if (!whole && ownLoop) whole = operatorRows(op, opcode, gathered, count, aL, aR, rl, rr);
  // A function of its arguments alone whose arguments all keep their bits
  // over the stretch: its first sample's result at every sample.
  const bool once = !whole && pure && movingCount == 0 && !ownPrevious;
  if (once && asBefore) {
    // And its arguments hold the bits they held at the sample before: so
    // does its result, which its slot holds.
    rl[1] = rl[0];
    rr[1] = rr[0];
    whole = true;
  }
  const int runs = once ? 1 : count;
  for (int s = 0; s < runs && !whole; ++s) {
    bool changed = s == 0 || ownPrevious;
    for (int j = 0; j < movingCount; ++j) {
      const int i = moving[j];
      const float l = movingLeft[j][s];
      const float r = movingRight[j][s];
      changed = changed || !sameBits(l, aL[i]) || !sameBits(r, aR[i]);
      aL[i] = l;
      aR[i] = r;
    }
    if (pure && !changed) {
      rl[s + 1] = rl[s];
      rr[s + 1] = rr[s];
      continue;
    }
    c.now = firstNow + s;
    c.sampleIndex = firstIndex + s;
    if (!steadyModulation) publishModulated(mcc, v, modulation, s);
    float left;
    float right;
    generalResult(c, op, aL, aR, left, right);
    rl[s + 1] = left;
    rr[s + 1] = right;
  }
  if (once) {
    // One value throughout: its row is filled only for the mix.
    if (plan.toOutput[k]) {
      stretchFill(rl + 2, 0, count - 1, rl[1]);
      stretchFill(rr + 2, 0, count - 1, rr[1]);
    }
    rowsSteady[k] = 1;
  }
  c.now = lastNow;
  c.sampleIndex = lastIndex;
  // Gathered at the stretch's last sample, as the per-sample path records it.
  if (op.keptFrom) op.gatheredAt = firstNow + count;
}

[[gnu::noinline]] void runControllerReads(OperationContext& c, const CompactList& list,
                                          const StretchPlan& plan, MccSpace& mcc, int64_t firstNow, int count,
                                          const float* slotsLeft, const float* slotsRight,
                                          StretchResults& resultLeft, StretchResults& resultRight,
                                          int8_t* rowsSteady, const StretchModulation* modulation) {
  int reads[kStretchEntries];
  int n = 0;
  for (int k = 0; k < plan.entryCount; ++k)
    if (plan.controllerRead[k]) reads[n++] = k;
  const int64_t lastNow = c.now;
  const int lastIndex = c.sampleIndex;
  const int firstIndex = lastIndex - static_cast<int>(lastNow - firstNow);
  Voice& v = *c.voice;
  float aL[kMaxArguments] = {};
  float aR[kMaxArguments] = {};
  // The first sample from which every read's controller keeps its value to
  // the stretch's end (count when one of them may move).
  const int settled = readsSettledFrom(c, plan, mcc, reads, n, firstNow, count, slotsLeft);
  // The smoothing state each read steps (null: a read that steps none and
  // gives its controller's value as it stands).
  float* states[kStretchEntries];
  for (int j = 0; j < n; ++j)
    states[j] = smoothedReadState(*c.plugin, c.channel, slotsLeft[plan.generalOperands[reads[j]][0].index]);
  for (int s = 0; s < count; ++s) {
    c.now = firstNow + s;
    c.sampleIndex = firstIndex + s;
    publishModulated(mcc, v, modulation, s);
    bool repeated = s > 0 && s >= settled;
    for (int j = 0; j < n; ++j) {
      const int k = reads[j];
      const int index = plan.generalOperands[k][0].index;
      aL[0] = slotsLeft[index];
      aR[0] = slotsRight[index];
      float* const l = resultLeft[k];
      float* const r = resultRight[k];
      generalResult(c, v.operations[list.entries[k].record], aL, aR, l[s + 1], r[s + 1]);
      repeated = repeated && sameBits(l[s + 1], l[s]) && sameBits(r[s + 1], r[s]);
    }
    // With the controllers still from here on: whether every state read
    // stands at rest to the stretch's end (no restart of the channel there,
    // its one-pole's next step the same bits), so that each read gives this
    // sample's value at every later one. At the first sample that is enough;
    // later, every read also gave what it gave the sample before.
    bool rests = s >= settled && (s == 0 || repeated);
    for (int j = 0; rests && j < n; ++j)
      rests = !states[j] || renderSmoothingRests(*c.plugin, states[j], c.now, lastNow);
    if (!rests) continue;
    // The later samples repeat this one's results. Rows of one value throughout are
    // marked so and not filled (their readers take element 1) unless they
    // go to an output pair.
    for (int j = 0; j < n; ++j) {
      const int k = reads[j];
      if (s <= 1) rowsSteady[k] = 1;
      if (s > 1 || plan.toOutput[k]) {
        stretchFill(resultLeft[k] + s + 2, 0, count - s - 1, resultLeft[k][s + 1]);
        stretchFill(resultRight[k] + s + 2, 0, count - s - 1, resultRight[k][s + 1]);
      }
    }
    break;
  }
  c.now = lastNow;
  c.sampleIndex = lastIndex;
}

}  // namespace velostrin
