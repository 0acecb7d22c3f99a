// The run of a planned list over a stretch: each entry over every sample in
// turn, the plain operations in loops of their own, the general path's
// entries through runGeneralEntry; then the slots, output pairs and shared
// arrays as the last sample leaves them.
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/mcc_space.h"
#include "core/plugin.h"
#include "engine/list_stretch.h"
#include "engine/list_stretch_general.h"
#include "engine/list_stretch_rows.h"
#include "engine/operation_context.h"
#include "engine/ops_arith.h"
#include "engine/voice_constants.h"

namespace velostrin {

namespace {

// How an entry reads an operand over the stretch: from an array of its values
// per sample, as its own previous result (carried in a register from the
// value before the stretch, d[-1]), or as one value for the whole stretch.
enum StretchOperandForm : int { kStretchArray = 0, kStretchOwn = 1, kStretchScalar = 2 };

// An entry's operands over the stretch: arrays (kStretchArray, and
// kStretchOwn's array of the previous results), or one value.
struct StretchArguments {
  int form[2];
  const float* left[2];
  const float* right[2];
  float valueLeft[2];
  float valueRight[2];
};

// Operand i's value at sample s of an operator whose own previous result is
// `own`.
template <int kForm>
[[gnu::always_inline]] inline float stretchOperandAt(const float* values, float value, float own, int s) {
  if constexpr (kForm == kStretchOwn)
    return own;
  else if constexpr (kForm == kStretchScalar)
    return value;
  else
    return values[s];
}

// A binary operator over the stretch, specialised for its operands' forms.
template <int kForm0, int kForm1, class F>
[[gnu::always_inline]] inline void stretchOperator(F f, const StretchArguments& a, float* __restrict dl,
                                                   float* __restrict dr, int count) {
  const float* __restrict l0 = a.left[0];
  const float* __restrict r0 = a.right[0];
  const float* __restrict l1 = a.left[1];
  const float* __restrict r1 = a.right[1];
  const float vl0 = a.valueLeft[0];
  const float vr0 = a.valueRight[0];
  const float vl1 = a.valueLeft[1];
  const float vr1 = a.valueRight[1];
  if constexpr (kForm0 == kStretchOwn || kForm1 == kStretchOwn) {
    float x = dl[-1];
    float y = dr[-1];
    for (int s = 0; s < count; ++s) {
      x = f(stretchOperandAt<kForm0>(l0, vl0, x, s), stretchOperandAt<kForm1>(l1, vl1, x, s));
      y = f(stretchOperandAt<kForm0>(r0, vr0, y, s), stretchOperandAt<kForm1>(r1, vr1, y, s));
      dl[s] = x;
      dr[s] = y;
    }
  } else {
    for (int s = 0; s < count; ++s) {
      dl[s] = f(stretchOperandAt<kForm0>(l0, vl0, 0.0f, s), stretchOperandAt<kForm1>(l1, vl1, 0.0f, s));
      dr[s] = f(stretchOperandAt<kForm0>(r0, vr0, 0.0f, s), stretchOperandAt<kForm1>(r1, vr1, 0.0f, s));
    }
  }
}

template <class F>
[[gnu::always_inline]] inline void stretchBinary(F f, const StretchArguments& a, float* dl, float* dr,
                                                 int count) {
  switch (3 * a.form[0] + a.form[1]) {
    case 3 * kStretchArray + kStretchArray:
      stretchOperator<kStretchArray, kStretchArray>(f, a, dl, dr, count);
      break;
    case 3 * kStretchArray + kStretchOwn:
      stretchOperator<kStretchArray, kStretchOwn>(f, a, dl, dr, count);
      break;
    case 3 * kStretchArray + kStretchScalar:
      stretchOperator<kStretchArray, kStretchScalar>(f, a, dl, dr, count);
      break;
    case 3 * kStretchOwn + kStretchArray:
      stretchOperator<kStretchOwn, kStretchArray>(f, a, dl, dr, count);
      break;
    case 3 * kStretchOwn + kStretchOwn:
      stretchOperator<kStretchOwn, kStretchOwn>(f, a, dl, dr, count);
      break;
    case 3 * kStretchOwn + kStretchScalar:
      stretchOperator<kStretchOwn, kStretchScalar>(f, a, dl, dr, count);
      break;
    case 3 * kStretchScalar + kStretchArray:
      stretchOperator<kStretchScalar, kStretchArray>(f, a, dl, dr, count);
      break;
    case 3 * kStretchScalar + kStretchOwn:
      stretchOperator<kStretchScalar, kStretchOwn>(f, a, dl, dr, count);
      break;
    default:
      stretchOperator<kStretchScalar, kStretchScalar>(f, a, dl, dr, count);
      break;
  }
}

// The operands of plain entry k (`operands` of them) over the stretch, in
// `a`: a steady entry's row (rowsSteady) or a slot as one value, an entry's
// results, its own previous results or a controller's values at each sample
// as a row (a controller's made in operandLeft and operandRight). Returns
// whether every operand is known to keep one value over the stretch (so
// does the result, a function of them alone).
[[gnu::always_inline]] inline bool plainOperands(
    const StretchPlan& plan, int k, int operands, const MccSpace& mcc, int64_t firstNow, int count,
    const float* slotsLeft, const float* slotsRight, StretchResults& resultLeft, StretchResults& resultRight,
    const int8_t* rowsSteady, const StretchModulation* modulation, float (*operandLeft)[kStretchSamples],
    float (*operandRight)[kStretchSamples], StretchArguments& a) {
  float* const rl = resultLeft[k];
  float* const rr = resultRight[k];
  bool steady = true;
  for (int i = 0; i < operands; ++i) {
    const StretchOperand& o = plan.operands[k][i];
    a.form[i] = kStretchArray;
    switch (o.source) {
      case StretchSource::kEntry:
        if (rowsSteady[o.index] == 1) {
          // One value throughout, kept in the row's first element.
          a.form[i] = kStretchScalar;
          a.valueLeft[i] = resultLeft[o.index][1];
          a.valueRight[i] = resultRight[o.index][1];
          break;
        }
        a.left[i] = resultLeft[o.index] + 1;
        a.right[i] = resultRight[o.index] + 1;
        steady = false;
        break;
      case StretchSource::kOwnPrevious:
        a.form[i] = kStretchOwn;
        a.left[i] = rl;
        a.right[i] = rr;
        steady = false;
        break;
      case StretchSource::kSlot:
        a.form[i] = kStretchScalar;
        a.valueLeft[i] = slotsLeft[o.index];
        a.valueRight[i] = slotsRight[o.index];
        break;
      default: {  // kController: sample-accurately, as the per-sample read
        const int m = o.index;
        if (modulatedValues(modulation, m)) {
          for (int s = 0; s < count; ++s)
            operandLeft[i][s] = stretchControllerAt(mcc, modulation, m, firstNow + s, s);
          stretchFill(operandRight[i], 0, count, operandLeft[i]);
          a.left[i] = operandLeft[i];
          a.right[i] = operandRight[i];
          steady = false;
          break;
        }
        // The samples before a change read the value before it.
        if (timedLatestChangeWithin(mcc, 0, m, firstNow, firstNow + count - 1) == kNoChangeAfter) {
          a.form[i] = kStretchScalar;
          a.valueLeft[i] = a.valueRight[i] = timedValueAt(mcc, 0, m, firstNow);
          break;
        }
        for (int s = 0; s < count; ++s) operandLeft[i][s] = timedValueAt(mcc, 0, m, firstNow + s);
        stretchFill(operandRight[i], 0, count, operandLeft[i]);
        a.left[i] = operandLeft[i];
        a.right[i] = operandRight[i];
        steady = false;
        break;
      }
    }
  }
  return steady;
}

// The results of plain entry k (its fast `form`, `operands` of them in `a`)
// over the stretch, from dl[0] and dr[0] on: with `steady`, the first
// sample's at every sample (its row filled only for an output pair, which
// the mix reads).
[[gnu::always_inline]] inline void plainResults(const StretchPlan& plan, int k, uint8_t form, int operands,
                                                bool steady, StretchArguments& a,
                                                float (*operandLeft)[kStretchSamples],
                                                float (*operandRight)[kStretchSamples], int8_t* rowsSteady,
                                                float* dl, float* dr, int count) {
  if (steady) {
    // Every operand keeps its bits over the stretch, so does the result:
    // the first sample's at every sample (one SIN call, not one per
    // sample).
    rowsSteady[k] = 1;
    float x[2];
    float y[2];
    for (int i = 0; i < operands; ++i) {
      const bool scalar = a.form[i] == kStretchScalar;
      x[i] = scalar ? a.valueLeft[i] : a.left[i][0];
      y[i] = scalar ? a.valueRight[i] : a.right[i][0];
    }
    switch (form) {
      case kFastSlotCopy:
        dl[0] = x[0];
        dr[0] = y[0];
        break;
      case kFastSlotSin:
        sinPair(x[0], y[0], &dl[0], &dr[0]);
        break;
      case kFastSlotSum:
        dl[0] = x[0] + x[1];
        dr[0] = y[0] + y[1];
        break;
      case kFastSlotSub:
        dl[0] = x[0] - x[1];
        dr[0] = y[0] - y[1];
        break;
      case kFastSlotProd:
        dl[0] = x[0] * x[1];
        dr[0] = y[0] * y[1];
        break;
      default:  // kFastSlotDiv
        dl[0] = x[0] / x[1];
        dr[0] = y[0] / y[1];
        break;
    }
    if (plan.toOutput[k]) {
      stretchFill(dl + 1, 0, count - 1, dl[0]);
      stretchFill(dr + 1, 0, count - 1, dr[0]);
    }
  } else {
    // A unary form reads its operand from an array.
    if (operands == 1 && a.form[0] == kStretchScalar) {
      stretchFill(operandLeft[0], 0, count, a.valueLeft[0]);
      stretchFill(operandRight[0], 0, count, a.valueRight[0]);
      a.form[0] = kStretchArray;
      a.left[0] = operandLeft[0];
      a.right[0] = operandRight[0];
    }
    switch (form) {
      case kFastSlotCopy:
        stretchFill(dl, 0, count, a.left[0]);
        stretchFill(dr, 0, count, a.right[0]);
        break;
      case kFastSlotSin:
        for (int s = 0; s < count; ++s) sinPair(a.left[0][s], a.right[0][s], &dl[s], &dr[s]);
        break;
      case kFastSlotSum:
        stretchBinary([](float x, float y) { return x + y; }, a, dl, dr, count);
        break;
      case kFastSlotSub:
        stretchBinary([](float x, float y) { return x - y; }, a, dl, dr, count);
        break;
      case kFastSlotProd:
        stretchBinary([](float x, float y) { return x * y; }, a, dl, dr, count);
        break;
      default:  // kFastSlotDiv
        stretchBinary([](float x, float y) { return x / y; }, a, dl, dr, count);
        break;
    }
  }
}

// The end of a stretch: the slots, the mixed output pairs' rows (their
// last writer's results, or the 0 they are prepared with), the modulated
// built-ins and the output accumulators, as the last sample leaves them.
[[gnu::always_inline]] inline void finishStretch(OperationContext& c, const StretchPlan& plan, MccSpace& mcc,
                                                 int count, float* slotsLeft, float* slotsRight,
                                                 RenderScratch& rs, int preparedPairs, int mixedPairs,
                                                 StretchOutputs* out, const StretchModulation* modulation,
                                                 const int8_t* rowsSteady) {
  StretchResults& resultLeft = out->resultLeft;
  StretchResults& resultRight = out->resultRight;
  for (int w = 0; w < plan.slotWriteCount; ++w) {
    const int k = plan.slotWriter[w];
    const int last = rowsSteady[k] == 1 ? 1 : count;
    slotsLeft[plan.writtenSlot[w]] = resultLeft[k][last];
    slotsRight[plan.writtenSlot[w]] = resultRight[k][last];
  }

  // The mixed pairs' values per sample: their last writer's results, or the
  // 0 they are prepared with.
  bool zerosFilled = false;
  for (int p = 0; p < mixedPairs; ++p) {
    int writer = -1;
    for (int w = 0; w < plan.pairWriteCount; ++w)
      if (plan.writtenPair[w] == p) writer = plan.pairWriter[w];
    if (writer >= 0) {
      out->left[p] = resultLeft[writer] + 1;
      out->right[p] = resultRight[writer] + 1;
      continue;
    }
    if (!zerosFilled) {
      for (int s = 0; s < count; ++s) out->zeros[s] = 0.0f;
      zerosFilled = true;
    }
    out->left[p] = out->right[p] = out->zeros;
  }
  // The modulated built-ins as the last sample leaves them.
  publishModulated(mcc, *c.voice, modulation, count - 1);
  // The accumulators as the last sample leaves them.
  rs.outAccumulators[0][0] = 0.0f;
  rs.outAccumulators[0][1] = 0.0f;
  for (int p = 1; p < preparedPairs; ++p) rs.outAccumulators[p][0] = rs.outAccumulators[p][1] = 0.0f;
  for (int w = 0; w < plan.pairWriteCount; ++w) {
    const int k = plan.pairWriter[w];
    rs.outAccumulators[plan.writtenPair[w]][0] = resultLeft[k][count];
    rs.outAccumulators[plan.writtenPair[w]][1] = resultRight[k][count];
  }
}

// runStretch's work; kFixed > 0: a stretch of exactly kFixed samples, whose
// loops the compiler can vectorise.
template <int kFixed>
void runStretchOf(OperationContext& c, const CompactList& list, const StretchPlan& plan, MccSpace& mcc,
                  int64_t firstNow, int samples, float* slotsLeft, float* slotsRight, RenderScratch& rs,
                  int preparedPairs, int mixedPairs, StretchOutputs* out,
                  const StretchModulation* modulation) {
  const int count = kFixed > 0 ? kFixed : samples;
  const bool steadyModulation = plan.generalCount > 0 && modulationSteady(modulation, count);
  // Each entry's results; element 0 holds the value of its destination slot
  // before the stretch, so that element s is its previous sample's result.
  StretchResults& resultLeft = out->resultLeft;
  StretchResults& resultRight = out->resultRight;
  float operandLeft[2][kStretchSamples];
  float operandRight[2][kStretchSamples];
  // Whether each entry's results keep their bits over the stretch: 1 yes, 0
  // no, -1 not yet looked at (entries read by others of the general path).
  // An entry known to keep one value (its operands do, a function of steady
  // arguments computed once, a controller read that repeats from its first
  // or second sample) is marked as it runs, so that no reader compares its
  // rows; its row then holds that value in element 1 only (every reader
  // takes it from there), unless it goes to an output pair, whose rows the
  // mix reads.
  int8_t rowsSteady[kStretchEntries];
  for (int k = 0; k < plan.entryCount; ++k) rowsSteady[k] = -1;
  // The general entries' records lie apart (a record spans many cache
  // lines): the lines every entry's run reads are asked for together.
  for (int k = 0; k < plan.entryCount; ++k) {
    if (!plan.general[k]) continue;
    const Operation& op = c.voice->operations[list.entries[k].record];
    __builtin_prefetch(&op.decodedOpcode);
    __builtin_prefetch(&op.onChange);
    __builtin_prefetch(&op.scratch[0]);
  }
  if (plan.controllerReadCount > 0)
    runControllerReads(c, list, plan, mcc, firstNow, count, slotsLeft, slotsRight, resultLeft, resultRight,
                       rowsSteady, modulation);

  for (int k = 0; k < plan.entryCount; ++k) {
    const CompactOperation& e = list.entries[k];
    const uint8_t form = e.fastForm & kFastFormMask;
    float* const rl = resultLeft[k];
    float* const rr = resultRight[k];
    if (!plan.toOutput[k]) {
      rl[0] = slotsLeft[e.destinationIndex];
      rr[0] = slotsRight[e.destinationIndex];
    }
    if (plan.general[k]) {
      runGeneralEntry(c, list, plan, k, mcc, firstNow, count, slotsLeft, slotsRight, rs, resultLeft,
                      resultRight, rowsSteady, modulation, steadyModulation);
      continue;
    }
    const int operands = stretchFormBinary(form) ? 2 : 1;
    StretchArguments a;
    // Whether every operand is known to keep one value over the stretch (so
    // does the result, a function of them alone).
    const bool steady =
        plainOperands(plan, k, operands, mcc, firstNow, count, slotsLeft, slotsRight, resultLeft, resultRight,
                      rowsSteady, modulation, operandLeft, operandRight, a);
    plainResults(plan, k, form, operands, steady, a, operandLeft, operandRight, rowsSteady, rl + 1, rr + 1,
                 count);
    // The shared argument arrays as this entry leaves them at the last
    // sample (kept only where no later entry overwrites them).
    if (!(e.fastForm & kCompactArgumentsOverwritten)) {
      const int last = count - 1;
      for (int i = 0; i < operands; ++i) {
        const bool scalar = a.form[i] == kStretchScalar;
        rs.argumentsLeft[i] = scalar ? a.valueLeft[i] : a.left[i][last];
        rs.argumentsRight[i] = scalar ? a.valueRight[i] : a.right[i][last];
      }
    }
  }

  finishStretch(c, plan, mcc, count, slotsLeft, slotsRight, rs, preparedPairs, mixedPairs, out, modulation,
                rowsSteady);
}

}  // namespace

void runStretch(OperationContext& c, const CompactList& list, const StretchPlan& plan, MccSpace& mcc,
                int64_t firstNow, int count, float* slotsLeft, float* slotsRight, RenderScratch& rs,
                int preparedPairs, int mixedPairs, StretchOutputs* out, const StretchModulation* modulation) {
  if (count == kStretchShortSamples)
    runStretchOf<kStretchShortSamples>(c, list, plan, mcc, firstNow, count, slotsLeft, slotsRight, rs,
                                       preparedPairs, mixedPairs, out, modulation);
  else if (count == kStretchSamples)
    runStretchOf<kStretchSamples>(c, list, plan, mcc, firstNow, count, slotsLeft, slotsRight, rs,
                                  preparedPairs, mixedPairs, out, modulation);
  else
    runStretchOf<0>(c, list, plan, mcc, firstNow, count, slotsLeft, slotsRight, rs, preparedPairs, mixedPairs,
                    out, modulation);
}

}  // namespace velostrin
