// Cost of the sample player's kernel sums for one stereo reading (both
// channels in tap order in one pass), for the default kernel (7 zero
// crossings, 15 taps) and the widest tabled one (31, 63 taps). The readings move along the data
// as the player's do, so the loads come from the cache as in a render.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/kernel_dot.h"

namespace velostrin {
namespace {

struct KernelDotBenchData {
  std::vector<float> left, right, weights;
  explicit KernelDotBenchData(int taps) : left(8192), right(8192), weights(64, 0.0f) {
    for (size_t i = 0; i < left.size(); ++i) {
      left[i] = std::sin(0.011f * static_cast<float>(i));
      right[i] = std::sin(0.017f * static_cast<float>(i));
    }
    for (int t = 0; t < taps; ++t) weights[t] = 0.9f / (1.0f + std::fabs(static_cast<float>(t - taps / 2)));
  }
};

template <void (*Pair)(const float*, const float*, const float*, int, float*)>
void runKernelDot(benchmark::State& state) {
  const int taps = static_cast<int>(state.range(0));
  const KernelDotBenchData d(taps);
  const int span = static_cast<int>(d.left.size()) - taps;
  int start = 0;
  for (auto _ : state) {
    float sums[2];
    Pair(d.left.data() + start, d.right.data() + start, d.weights.data(), taps, sums);
    benchmark::DoNotOptimize(sums);
    if (++start == span) start = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_KernelDotPairOrdered(benchmark::State& state) { runKernelDot<kernelDotPairOrdered>(state); }
BENCHMARK(BM_KernelDotPairOrdered)->Arg(15)->Arg(63);

#if defined(__SSE2__)
// Four readings of the default kernel side by side, one a lane, as the player
// of a whole stretch sums them (kernelDotPairFour15), at neighbouring places.
void BM_KernelDotPairFour15(benchmark::State& state) {
  const KernelDotBenchData d(15);
  const float* const w[4] = {d.weights.data(), d.weights.data(), d.weights.data(), d.weights.data()};
  const int span = static_cast<int>(d.left.size()) - 20;
  int start = 0;
  for (auto _ : state) {
    const int64_t at[4] = {start, start + 1, start + 2, start + 3};
    float sums[8];
    kernelDotPairFour15(d.left.data(), d.right.data(), at, w, sums);
    benchmark::DoNotOptimize(sums);
    if (++start == span) start = 0;
  }
  state.SetItemsProcessed(4 * state.iterations());
}
BENCHMARK(BM_KernelDotPairFour15);
#endif

}  // namespace
}  // namespace velostrin
