// Cost of one tanh: the engine's own (tanhFloat, and the saturating filters'
// tanhSingle) against the C library's tanhf, over arguments spread as a
// saturating filter meets them (mostly -4 .. 4): independent calls
// (throughput), and a chain where each call's argument depends on the
// previous result, as in a filter's stages (latency).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "engine/fast_tanh.h"

namespace velostrin {
namespace {

std::vector<float> tanhBenchArguments() {
  std::vector<float> x(4096);
  for (size_t i = 0; i < x.size(); ++i) x[i] = 4.0f * std::sin(0.37f * static_cast<float>(i)) + 0.01f;
  return x;
}

template <float (*F)(float)>
void runTanh(benchmark::State& state) {
  const std::vector<float> x = tanhBenchArguments();
  for (auto _ : state) {
    float sum = 0.0f;
    for (float v : x) sum += F(v);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(x.size()));
}

template <float (*F)(float)>
void runTanhChain(benchmark::State& state) {
  const std::vector<float> x = tanhBenchArguments();
  for (auto _ : state) {
    float y = 0.0f;
    for (float v : x) y = F(v + 0.5f * y);
    benchmark::DoNotOptimize(y);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(x.size()));
}

float libraryTanh(float x) { return std::tanh(x); }

void BM_TanhEngine(benchmark::State& state) { runTanh<tanhFloat>(state); }
void BM_TanhSingle(benchmark::State& state) { runTanh<tanhSingle>(state); }
void BM_TanhLibrary(benchmark::State& state) { runTanh<libraryTanh>(state); }
void BM_TanhEngineChain(benchmark::State& state) { runTanhChain<tanhFloat>(state); }
void BM_TanhSingleChain(benchmark::State& state) { runTanhChain<tanhSingle>(state); }
void BM_TanhLibraryChain(benchmark::State& state) { runTanhChain<libraryTanh>(state); }
BENCHMARK(BM_TanhEngine);
BENCHMARK(BM_TanhSingle);
BENCHMARK(BM_TanhLibrary);
BENCHMARK(BM_TanhEngineChain);
BENCHMARK(BM_TanhSingleChain);
BENCHMARK(BM_TanhLibraryChain);

}  // namespace
}  // namespace velostrin
