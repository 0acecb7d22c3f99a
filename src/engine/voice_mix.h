// A voice's mix into the host's outputs and the send buses, and the
// watchdog's peaks of what was mixed: the per-sample and per-stretch
// additions the voice turns make (engine/voice_turn.cpp).
#pragma once

#include <cmath>
#include <cstdint>

#include "core/plugin.h"
#include "engine/list_stretch.h"
#include "engine/operation_context.h"
#include "engine/render_scratch.h"

namespace velostrin {

// Where a voice's mix goes in this block, and where the mix notes the last
// sample of the turn at which the voice sounded above the silence threshold
// (RenderScratch::lastLoudSample).
struct MixTargets {
  float* const* outputs;
  float* const* sendBuses;
  int pairs;  // output pairs mixed
  bool sendsActive;
  float silenceThreshold;
  int32_t* lastLoud;
};

inline MixTargets mixTargets(const OperationContext& c, bool sendsActive) {
  const int pairs = c.extendedPath ? c.outputPairs : (c.outputPairs > 0 ? 1 : 0);
  return {c.outputs,
          c.plugin->sendBuses,
          pairs,
          sendsActive,
          c.plugin->engine.silenceThreshold,
          &c.plugin->render.lastLoudSample};
}

// Adds one sample's values (left and right of every mixed pair, then the
// sends), scaled by the voice's gain g, into the outputs and send buses, and
// raises the peak candidate (NaN pairs leave the peak as it is); a sample
// above the silence threshold is the turn's last loud one so far.
template <class PairOf>
[[gnu::always_inline]] inline void mixSample(const MixTargets& t, const float* sends, int s, float g,
                                             float& peak, PairOf pairOf) {
  for (int k = 0; k < t.pairs; ++k) {
    float left;
    float right;
    pairOf(k, left, right);
    t.outputs[2 * k][s] += g * left;
    t.outputs[2 * k + 1][s] += g * right;
    const float x = (std::fabs(left) + std::fabs(right)) * g;
    if (x > peak) peak = x;
    if (x > t.silenceThreshold) *t.lastLoud = s;
  }
  if (t.sendsActive)
    for (int j = 0; j < kSendValues; ++j) t.sendBuses[j][s] += g * sends[j];
}

// The voice's sample as the operations left it in the accumulators.
inline void mixVoice(const MixTargets& t, const RenderScratch& rs, int s, float g, float& peak) {
  mixSample(t, rs.sendValues, s, g, peak, [&](int k, float& left, float& right) {
    left = rs.outAccumulators[k][0];
    right = rs.outAccumulators[k][1];
  });
}

// The peak candidates of a voice's stretches, in eight running lanes the
// compiler keeps in one vector register. The largest candidate is the same
// in any order (a NaN candidate never raises it, and the peak starts at 0),
// so that the lanes join the turn's peak once, when the turn ends.
struct StretchPeakLanes {
  float lanes[8] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};

  void joinInto(float& peak) const {
    for (float x : lanes)
      if (x > peak) peak = x;
  }
};

// One output pair's values over `count` samples added into L and R (the
// pair's channels from the stretch's first sample on), scaled by g, with the
// peak candidates raised as mixSample raises the peak. L and R are distinct
// and do not overlap.
[[gnu::always_inline]] inline void mixPairRun(float* __restrict L, float* __restrict R,
                                              const float* __restrict l, const float* __restrict r, int count,
                                              float g, float& peak, StretchPeakLanes& peaks) {
  float* const lanes = peaks.lanes;
  int i = 0;
  for (; i + 8 <= count; i += 8)
    for (int j = 0; j < 8; ++j) {
      L[i + j] += g * l[i + j];
      R[i + j] += g * r[i + j];
      const float x = (std::fabs(l[i + j]) + std::fabs(r[i + j])) * g;
      lanes[j] = x > lanes[j] ? x : lanes[j];
    }
  for (; i < count; ++i) {
    L[i] += g * l[i];
    R[i] += g * r[i];
    const float x = (std::fabs(l[i]) + std::fabs(r[i])) * g;
    if (x > peak) peak = x;
  }
}

// A stretch's mix from sample s on: for every output element the same
// additions in the same order as mixSample makes them sample after sample
// (pair after pair, left before right), and the same peak candidates (in
// `peak` or `peaks`). The send values are 0
// over a stretch: each bus sample gains g times 0.
inline void mixStretch(const MixTargets& t, const StretchOutputs& values, const float* sends, int s,
                       int count, float g, float& peak, StretchPeakLanes& peaks) {
  for (int k = 0; k < t.pairs; ++k) {
    float* const L = t.outputs[2 * k] + s;
    float* const R = t.outputs[2 * k + 1] + s;
    const float* const l = values.left[k];
    const float* const r = values.right[k];
    // Compared as addresses: the host's buffers are separate arrays.
    const uintptr_t left = reinterpret_cast<uintptr_t>(L);
    const uintptr_t right = reinterpret_cast<uintptr_t>(R);
    const uintptr_t bytes = sizeof(float) * static_cast<uintptr_t>(count);
    if (left + bytes <= right || right + bytes <= left) {
      mixPairRun(L, R, l, r, count, g, peak, peaks);
      continue;
    }
    // A host that hands one buffer for both channels: sample by sample.
    for (int i = 0; i < count; ++i) {
      L[i] += g * l[i];
      R[i] += g * r[i];
      const float x = (std::fabs(l[i]) + std::fabs(r[i])) * g;
      if (x > peak) peak = x;
    }
  }
  if (t.sendsActive)
    for (int j = 0; j < kSendValues; ++j) {
      float* const bus = t.sendBuses[j] + s;
      const float added = g * sends[j];
      for (int i = 0; i < count; ++i) bus[i] += added;
    }
}

// The watchdog's peak over the output pairs at sample s: a NaN sum is kept
// and stays.
inline void postPeak(float* const* outputs, int pairs, int s, float& peak) {
  for (int k = 0; k < pairs; ++k) {
    const float x = std::fabs(outputs[2 * k][s]) + std::fabs(outputs[2 * k + 1][s]);
    // Written for the common case, a number below the peak: one comparison.
    if (!(x <= peak) && (x > peak || std::isnan(x)) && !std::isnan(peak)) peak = x;
  }
}

// The samples the idle POST pass checks between two looks at the suspend
// request.
constexpr int kIdlePostRun = 32;

// The watchdog's peak of the idle POST pass, gathered run after run: the
// largest of finite sums is the same in any order, so that it is taken in
// eight running lanes the compiler keeps in a vector register, beside a
// probe per lane (x - x is 0 for a finite x, NaN otherwise). A pass that met
// an infinite or NaN sum takes its samples again one by one, so that the
// first NaN is the one kept.
struct IdlePeakLanes {
  float lanes[8] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  float probes[8] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
};

inline void addPeakRun(IdlePeakLanes& acc, float* const* outputs, int pairs, int from, int count) {
  for (int k = 0; k < pairs; ++k) {
    const float* __restrict L = outputs[2 * k] + from;
    const float* __restrict R = outputs[2 * k + 1] + from;
    int i = 0;
    for (; i + 8 <= count; i += 8)
      for (int j = 0; j < 8; ++j) {
        const float x = std::fabs(L[i + j]) + std::fabs(R[i + j]);
        acc.lanes[j] = x > acc.lanes[j] ? x : acc.lanes[j];
        acc.probes[j] += x - x;
      }
    for (int j = 0; i < count; ++i, ++j) {
      const float x = std::fabs(L[i]) + std::fabs(R[i]);
      acc.lanes[j] = x > acc.lanes[j] ? x : acc.lanes[j];
      acc.probes[j] += x - x;
    }
  }
}

// The peak of samples 0..end - 1 as postPeak leaves it, from a peak of 0.
inline float idlePeakOf(const IdlePeakLanes& acc, float* const* outputs, int pairs, int end) {
  float peak = 0.0f;
  bool finite = true;
  for (float x : acc.probes) finite = finite && x == 0.0f;
  if (!finite) {
    for (int s = 0; s < end; ++s) postPeak(outputs, pairs, s, peak);
    return peak;
  }
  for (float x : acc.lanes)
    if (x > peak) peak = x;
  return peak;
}

inline void mixPost(OperationContext& c, float* peak, bool watchdogOn, int watchdogPairs) {
  const RenderScratch& rs = c.plugin->render;
  const int s = c.sampleIndex;
  const int pairs = c.extendedPath ? c.outputPairs : (c.outputPairs > 0 ? 1 : 0);
  for (int k = 0; k < pairs; ++k) {
    c.outputs[2 * k][s] = rs.outAccumulators[k][0];
    c.outputs[2 * k + 1][s] = rs.outAccumulators[k][1];
  }
  if (watchdogOn) postPeak(c.outputs, watchdogPairs, s, *peak);
}

}  // namespace velostrin
