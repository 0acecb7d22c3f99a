// Cost of the filter kernels per sample and channel, and of building the
// interpolation kernel at load time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/filters.h"
#include "engine/interpolation_kernel.h"

namespace velostrin {
namespace {

// Each iteration filters this many samples.
constexpr int kBlock = 1024;
// Rates for 48 kHz are computed once, at static initialisation.
const FilterRates kRates = filterRatesFor(48000.0f);

const std::vector<float>& noiseBlock() {
  // Built once on first use; the fixed seed gives every run the same block.
  static const std::vector<float> block = [] {
    std::vector<float> v(kBlock);
    uint32_t seed = 1u;
    for (float& x : v) {
      // Linear congruential step, wrapping modulo 2^32.
      seed = seed * 1664525u + 1013904223u;
      // The top 24 bits span 0..16777215; dividing by 2^23 and subtracting 1 maps them into [-1,
      // 1).
      x = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
    }
    return v;
  }();
  return block;
}

// Runs `kernel(x, memory)` over a block per iteration; reports samples.
template <int MemorySize, class Kernel>
void runKernel(benchmark::State& state, Kernel kernel) {
  const std::vector<float>& in = noiseBlock();
  // Filter memory starts at zero once and carries over from one iteration to the next, as in a
  // running voice.
  float memory[MemorySize] = {};
  for (auto _ : state) {
    float sum = 0.0f;
    // Summing the outputs gives DoNotOptimize a value that depends on every call.
    for (float x : in) sum += kernel(x, memory);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}

void BM_OnePoleFilter(benchmark::State& state) {
  runKernel<kOnePoleMemorySize>(state,
                                [](float x, float* m) { return onePoleFilter(kRates, -1, x, 1000.0f, m); });
}
BENCHMARK(BM_OnePoleFilter);

void BM_MoogOnePole(benchmark::State& state) {
  runKernel<kOnePoleMemorySize>(state,
                                [](float x, float* m) { return moogOnePole(kRates, x, 1000.0f, 2.0f, m); });
}
BENCHMARK(BM_MoogOnePole);

void BM_MoogLadder(benchmark::State& state) {
  runKernel<kMoogLadderMemorySize>(
      state, [](float x, float* m) { return moogLadder(kRates, x, 1000.0f, 0.7f, 2.0f, m); });
}
BENCHMARK(BM_MoogLadder);

void BM_StateVariableFilter(benchmark::State& state) {
  // The mode argument is narrowed to int8_t, the type the kernel takes.
  const int8_t mode = static_cast<int8_t>(state.range(0));
  runKernel<kSvfMemorySize>(
      state, [mode](float x, float* m) { return stateVariableFilter(kRates, mode, x, 1000.0f, 0.5f, m); });
}
BENCHMARK(BM_StateVariableFilter)->Arg(-1)->Arg(0)->Arg(3)->Arg(8);

// Both channels' state-variable filters in one pass, as the OSCG filter
// stage runs them: range(0) the mode, range(1) 1 when the cutoff's reach is
// kept beside the cutoff cache (no division per sample). Items are stereo
// samples.
void BM_StateVariableFilterPair(benchmark::State& state) {
  const int8_t mode = static_cast<int8_t>(state.range(0));
  const bool keptReach = state.range(1) != 0;
  const std::vector<float>& in = noiseBlock();
  float left[kSvfMemorySize] = {};
  float right[kSvfMemorySize] = {};
  float cache[4] = {};
  // Both channels start with the reach svfCutoffReach gives for cutoff 0; the cache starts zeroed.
  float reach[2] = {svfCutoffReach(0.0f), svfCutoffReach(0.0f)};
  const float cutoff[2] = {1000.0f, 1000.0f};
  const float resonance[2] = {0.5f, 0.5f};
  for (auto _ : state) {
    float sum = 0.0f;
    // Each call takes two consecutive input samples, so a 1024-sample block makes 512 calls.
    for (int i = 0; i + 1 < kBlock; i += 2) {
      float out[2];
      // With keptReach the overload that also takes `reach` is called; otherwise the one without
      // it.
      if (keptReach)
        stateVariableFilterPair(kRates, mode, &in[static_cast<size_t>(i)], cutoff, resonance, left, right,
                                cache, reach, out);
      else
        stateVariableFilterPair(kRates, mode, &in[static_cast<size_t>(i)], cutoff, resonance, left, right,
                                cache, out);
      sum += out[0] + out[1];
    }
    benchmark::DoNotOptimize(sum);
  }
  // Items are the 512 stereo samples per iteration, not single samples.
  state.SetItemsProcessed(state.iterations() * (kBlock / 2));
}
BENCHMARK(BM_StateVariableFilterPair)->Args({0, 0})->Args({0, 1})->Args({3, 0})->Args({3, 1});

void BM_SaturatedSvf(benchmark::State& state) {
  // Each code from the argument list is passed to saturatedSvf unchanged.
  const int32_t code = static_cast<int32_t>(state.range(0));
  runKernel<kSvfMemorySize>(
      state, [code](float x, float* m) { return saturatedSvf(kRates, code, x, 1000.0f, 0.5f, 2.0f, m); });
}
BENCHMARK(BM_SaturatedSvf)->Arg(0)->Arg(3)->Arg(103)->Arg(503);

void BM_BiquadEqDb(benchmark::State& state) {
  // The stage count reaches biquadEqDb as a float.
  const float stages = static_cast<float>(state.range(0));
  runKernel<kBiquadMemorySize>(
      state, [stages](float x, float* m) { return biquadEqDb(kRates, stages, x, 500.0f, 2000.0f, 6.0f, m); });
}
BENCHMARK(BM_BiquadEqDb)->Arg(1)->Arg(8);

void BM_ThreeBandEq(benchmark::State& state) {
  const int8_t mode = static_cast<int8_t>(state.range(0));
  runKernel<kEqMemorySize>(state, [mode](float x, float* m) {
    return threeBandEq(kRates, mode, x, 300.0f, 3000.0f, 2.0f, 1.0f, 0.5f, m, -1.0f);
  });
}
BENCHMARK(BM_ThreeBandEq)->Arg(0)->Arg(5);

void BM_OneBandEq(benchmark::State& state) {
  const int8_t mode = static_cast<int8_t>(state.range(0));
  runKernel<kEqMemorySize>(state, [mode](float x, float* m) {
    return oneBandEq(kRates, mode, x, 300.0f, 3000.0f, 2.0f, 0.2f, 0.2f, m);
  });
}
BENCHMARK(BM_OneBandEq)->Arg(0)->Arg(5);

// Building the kernel table, as every load does.
void BM_PrepareDefaultKernel(benchmark::State& state) {
  // Zero-initialised, so sincTable starts null before the first prepare.
  InterpolationKernel k{};
  for (auto _ : state) {
    // The table is rebuilt in every iteration, so each one times a whole build.
    prepareDefaultKernel(k);
    benchmark::DoNotOptimize(k.sincTable);
  }
  freeSincTable(k.sincTable);
}
BENCHMARK(BM_PrepareDefaultKernel)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velostrin
