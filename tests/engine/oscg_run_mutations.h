// The changes the stretch equivalence cases make to the state an OSCG
// stretch starts from: hostile positions, steps and envelope states,
// releases and restarts inside the stretch, silence thresholds, pedals and
// tempo retriggers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/plugin.h"
#include "engine/operation_context.h"
#include "engine/render_scratch.h"
#include "language/operation.h"

namespace velostrin::test {

// The state a stretch starts from, changed by a case.
struct OscgRunStart {
  OperationContext c;
  Operation op;
  float left[kArgumentArraySize];
  float right[kArgumentArraySize];
  int64_t firstNow;
  int count;
};

struct OscgRunMutation {
  std::string name;
  std::function<void(OscgRunStart&, Plugin&)> change;
  bool declines;  // the one-call form of a slot player must decline it
};

// A tempo of 120 beats per minute in 4/4 at 48 kHz.
constexpr float kOscgRunSamplesPerBar = 96000.0f;

// Every change, in the order the cases run.
std::vector<OscgRunMutation> oscgRunMutations();

}  // namespace velostrin::test
