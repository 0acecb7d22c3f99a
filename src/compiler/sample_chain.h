// Sample processing chain: WIDEPAN, EQ1DB, EQ3DB, FILTERSEMI and FILTER steps
// written in front of SAMPLE, SAMPLES or RENDER on the same line. Each step is
// parsed, kept as pending and cut off the line; the sample directives apply the
// pending steps to the data they built, just before normalising it, with the
// same filter and equaliser kernels the voices run.
#pragma once

#include <cstdint>

#include "compiler/directive_support.h"

namespace velostrin {

class Plugin;
struct SampleSlot;

// Steps one list holds; one more is a counted error.
constexpr int kChainListSize = 20;

// One step of a filter, three-band or one-band list.
//   filter:     type (-2..19), frequency1 = cutoff Hz, resonance1
//   three-band: type (1..5), frequency1/2 = low/high crossover Hz,
//               gain1/2/3 = low/middle/high gain dB, resonance1 (-1 or 0..0.999)
//   one-band:   type (1..5), frequency1/2 = low/high edge Hz, gain1 = dB,
//               resonance1/2 = low/high edge resonance
struct ChainStep {
  int8_t type;
  float frequency1;
  float frequency2;
  float gain1;
  float gain2;
  float gain3;
  float resonance1;
  float resonance2;
};

struct ChainStepList {
  ChainStep steps[kChainListSize];
  int32_t count;
};

// What is pending for the next sample built: one width and pan pair (a later
// WIDEPAN replaces it) and three lists, filled in the order written.
struct PendingChain {
  float width = 1.0f;
  float pan = 0.0f;  // percent, -100..100
  ChainStepList filters{};
  ChainStepList threeBand{};
  ChainStepList oneBand{};
};

// Empties a pending chain (width 1, pan 0, no steps).
void clearPendingChain(PendingChain& chain);

// True when applying the chain would change nothing.
bool pendingChainEmpty(const PendingChain& chain);

// Gives one compileInstrumentFile call its own pending chain: saves the
// plug-in's chain and empties it, and puts the saved one back when the call
// ends, so the steps the call left pending are dropped and an included file
// does not see (or consume) the steps of the file that includes it.
class PendingChainScope {
 public:
  explicit PendingChainScope(Plugin& plugin);
  ~PendingChainScope();
  PendingChainScope(const PendingChainScope&) = delete;
  PendingChainScope& operator=(const PendingChainScope&) = delete;

 private:
  Plugin& plugin_;
  PendingChain saved_;
};

// Applies the plug-in's pending chain to sample data of `frames` frames and
// empties it: width and pan, then the filter list, the three-band list and the
// one-band list, each step one pass over every channel with fresh state. The
// kernels run at the plug-in's current sample rate (plugin.rates).
//
// `left` holds the only (mono) or left channel; `right` is null for mono
// data. Both are new[] arrays that the caller owns: width and pan may give
// mono data a right channel (new float[frames], *right set) when the pan is
// not 0, and release the right channel (delete[], *right set to null) when
// width and pan are both 0. Logs its steps at DEBUG 2 and above.
void applySampleChain(Plugin& plugin, float* left, float** right, int32_t frames);

// The same on a built slot: slot.left, slot.right and slot.length.
void applySampleChain(Plugin& plugin, SampleSlot& slot);

// WIDEPAN
int widePanDirective(Plugin& plugin, DirectiveLine& line);
// EQ1DB
int eq1dbDirective(Plugin& plugin, DirectiveLine& line);
// EQ3DB
int eq3dbDirective(Plugin& plugin, DirectiveLine& line);
// FILTERSEMI
int filterSemiDirective(Plugin& plugin, DirectiveLine& line);
// FILTER
int filterDirective(Plugin& plugin, DirectiveLine& line);

}  // namespace velostrin
