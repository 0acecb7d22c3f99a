// The entries of a stretch's list that run on the general path (their
// kernels called per sample, or over the stretch in one call where their
// case allows) and its smoothed controller reads.
#pragma once

#include <cstdint>

#include "engine/list_stretch.h"
#include "engine/list_stretch_rows.h"

namespace velostrin {

// Whether the modulated values but GAIN stay the same in every bit over the
// stretch (a gain envelope's decay or release).
bool modulationSteadyButGain(const StretchModulation* modulation, int count);

// Whether the modulated values stay the same in every bit over the stretch.
bool modulationSteady(const StretchModulation* modulation, int count);

// A general-path entry k over the stretch: computed once per sample, in
// sample order, at that sample's now and sampleIndex (with the modulated
// built-ins of that sample), with its arguments gathered into the shared
// arrays as the per-sample gathering leaves them (those that cannot change
// over the stretch once, before it). An operation of the stateless
// arithmetic keeps its result while its arguments keep their bits.
[[gnu::noinline]] void runGeneralEntry(OperationContext& c, const CompactList& list, const StretchPlan& plan,
                                       int k, MccSpace& mcc, int64_t firstNow, int count,
                                       const float* slotsLeft, const float* slotsRight, RenderScratch& rs,
                                       StretchResults& resultLeft, StretchResults& resultRight,
                                       int8_t* rowsSteady, const StretchModulation* modulation,
                                       bool steadyModulation);

// The controller reads (MCC2) of the list over the stretch, before its
// other entries: each read moves its controller's smoothing state, so they
// run sample by sample, in list order at each sample, as the per-sample loop
// runs them (no other entry of a stretch moves a smoothing state, and a
// read's result depends on no other entry's).
[[gnu::noinline]] void runControllerReads(OperationContext& c, const CompactList& list,
                                          const StretchPlan& plan, MccSpace& mcc, int64_t firstNow, int count,
                                          const float* slotsLeft, const float* slotsRight,
                                          StretchResults& resultLeft, StretchResults& resultRight,
                                          int8_t* rowsSteady, const StretchModulation* modulation);

}  // namespace velostrin
