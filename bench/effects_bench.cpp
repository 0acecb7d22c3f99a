// Cost of the effect operations: ns per voice-sample of one operation of each
// family (one voice), 16 voices of DELAYFF and of REVERB (each with its own
// line or rings, so the caches see 16 of them), the note-on cost of a voice
// with a delay line, and 256 voices starting and ending with a DELAY each.
#include <benchmark/benchmark.h>

#include "bench_support.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "compiler/loader.h"
#include "core/entry.h"
#include "core/plugin.h"
#include "engine/buffer_pool.h"
#include "engine/operation_context.h"
#include "engine/operation_dispatch.h"
#include "engine/operation_memory.h"
#include "language/operation.h"
#include "midi/voice_start.h"
#include "platform/platform.h"
#include "support/page_faults.h"

#ifdef __linux__
#include <sys/resource.h>
#endif

namespace velostrin {
namespace {

constexpr float kRate = 48000.0f;
constexpr int kBlock = 512;
constexpr int64_t kRingFloats = int64_t{1} << 22;  // the default line at 48 kHz

// One installed operation with its state buffer from a pool.
struct BenchOperation {
  std::unique_ptr<Operation> op = std::make_unique<Operation>();
  OperationKernel kernel = nullptr;
  BenchOperation(BufferPool& pool, int opcode) {
    op->opcode = opcode;
    const int64_t floats = stateBufferFloats(opcode, kRingFloats);
    if (floats > 0) installStateBuffer(pool, *op, opcode, floats);
    kernel = familyKernel(opcode);
  }
  ~BenchOperation() { freeStateBuffer(*op); }
};

OperationContext benchContext() {
  OperationContext c{};
  c.sampleRate = kRate;
  c.inverseSampleRate = 1.0f / kRate;
  c.twoPiOverSampleRate = 6.2831855f / kRate;
  c.piOverSampleRate = 3.14159274f / kRate;
  c.samplesPerBar = 96000.0f;
  return c;
}

// Arguments of each benchmarked operation (after a0 or a1, the input, which
// the loop fills).
struct Setting {
  const char* name;
  int opcode;
  int inputAt;
  std::vector<float> args;
};

const std::vector<Setting>& settings() {
  static const std::vector<Setting> s = {
      {"DELAY", 42, 0, {0, 0.25f}},
      {"DELAYFF", 44, 0, {0, 0.25f, 0.5f, 3000}},
      {"DELAYFF5D", 127, 0, {0, 0.25f, 0.5f, 0.4f, 0.3f, 300, 3000, 2}},
      {"PPDELAY2", 125, 0, {0, 0.25f, 0.5f, 0.4f, 0.3f, 300, 3000}},
      {"CHORUS4", 99, 1, {4, 0, 0.01f, 0.003f, 0.7f, 0.5f}},
      {"FLANGER", 100, 0, {0, 0.001f, 0.002f, 0.3f, 0.5f, 0.5f}},
      {"PHASER8", 105, 1, {8, 0, 0.5f, 0, 1000, 2, 0.3f, 1, 0}},
      {"REVERB", 107, 0, {0, 0.8f, 0.5f, 3000, 1}},
      {"REVERB3_32", 112, 0, {0, 0.8f, 0.5f, 3000, 1, 120, 32, 40, 8, 0.6f}},
      {"SNG2", 114, 0, {0, 0.1f, 0.01f, 0.1f}},
      {"COMP", 120, 0, {0, 0.3f, 4, 0.005f, 0.1f}},
  };
  return s;
}

// `voices` operations of one kind, each run over the same input block; items
// are voice-samples.
void runOperations(benchmark::State& state, const Setting& s, int voices) {
  BufferPool pool;
  std::vector<std::unique_ptr<BenchOperation>> ops;
  for (int v = 0; v < voices; ++v) ops.push_back(std::make_unique<BenchOperation>(pool, s.opcode));
  OperationContext c = benchContext();
  std::vector<float> input(kBlock);
  for (int i = 0; i < kBlock; ++i) input[static_cast<size_t>(i)] = std::sin(0.01f * static_cast<float>(i));
  float aL[kMaxArguments] = {};
  float aR[kMaxArguments] = {};
  for (size_t i = 0; i < s.args.size(); ++i) aL[i] = aR[i] = s.args[i];
  for (auto _ : state) {
    float sum = 0.0f;
    for (auto& o : ops) {
      for (int i = 0; i < kBlock; ++i) {
        aL[s.inputAt] = aR[s.inputAt] = input[static_cast<size_t>(i)];
        if (o->op->gatherFrom > s.inputAt && s.inputAt == 0) aL[0] = aR[0] = input[static_cast<size_t>(i)];
        float r[2];
        o->kernel(c, *o->op, aL, aR, r);
        sum += r[0];
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kBlock * voices);
  state.counters["ns_per_voice_sample"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kBlock * voices,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_EffectOneVoice(benchmark::State& state) {
  const Setting& s = settings()[static_cast<size_t>(state.range(0))];
  state.SetLabel(s.name);
  runOperations(state, s, 1);
}
BENCHMARK(BM_EffectOneVoice)->DenseRange(0, 10);

void BM_EffectSixteenVoices(benchmark::State& state) {
  const Setting& s = settings()[static_cast<size_t>(state.range(0))];
  state.SetLabel(s.name);
  runOperations(state, s, 16);
}
BENCHMARK(BM_EffectSixteenVoices)->Arg(1)->Arg(7);  // DELAYFF, REVERB

// ---- note on through the plug-in ---------------------------------------------

// An instance with a one-DELAY instrument loaded, in a home of its own (with
// the default Settings.ini).
class DelayInstance {
 public:
  DelayInstance() {
    effect_ = VSTPluginMain(bench::benchHost);
    plugin_ = static_cast<Plugin*>(effect_->object);
    const std::filesystem::path instrument = home_.path() / "delay.txt";
    std::ofstream(instrument) << "LAYER\r\nOUT = DELAY(0.1, 0.5)\r\n";
    effect_->dispatcher(effect_, vst::effSetSampleRate, 0, 0, nullptr, kRate);
    effect_->dispatcher(effect_, vst::effSetBlockSize, 0, kBlock, nullptr, 0.0f);
    loadInstrument(*plugin_, instrument.string().c_str(), 1);
    effect_->dispatcher(effect_, vst::effMainsChanged, 0, 0, nullptr, 0.0f);
    effect_->dispatcher(effect_, vst::effMainsChanged, 0, 1, nullptr, 0.0f);
  }
  ~DelayInstance() { effect_->dispatcher(effect_, vst::effClose, 0, 0, nullptr, 0.0f); }
  Plugin& plugin() { return *plugin_; }
  int start(int i) {
    const int key = 36 + i % 48;
    return startLayerVoice(*plugin_, key, static_cast<float>(key), 100, 100.0f, 440.0f, plugin_->samplepos, 0,
                           1, 1, i % 16);
  }

 private:
  bench::BenchHome home_;
  vst::AEffect* effect_ = nullptr;
  Plugin* plugin_ = nullptr;
};

// Starting `voices` voices with a 16 MiB delay line each, then ending them
// (their lines go back to the pool); the time is per voice started and ended.
void BM_DelayVoicesStartAndEnd(benchmark::State& state) {
  const int voices = static_cast<int>(state.range(0));
  DelayInstance instance;
  for (auto _ : state) {
    for (int i = 0; i < voices; ++i) benchmark::DoNotOptimize(instance.start(i));
    for (int i = 0; i < voices; ++i) {
      Voice& v = instance.plugin().voices.voices[i];
      releaseVoiceMemory(instance.plugin(), v);
      v.frequencyAndState = -1.0f;
    }
  }
  state.SetItemsProcessed(state.iterations() * voices);
  state.counters["ns_per_voice"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * voices,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DelayVoicesStartAndEnd)->Arg(1)->Arg(256);

// A 64-note chord of a sine voice with its own REVERB, struck at once in a
// fresh instance at 48 kHz in blocks of 512 frames (10.7 ms): the worst
// block's processor time (the voices' rings are mapped in that block unless
// they were touched before the render), the mean block, and how many of the
// first 40 blocks pass the block's real-time budget; the first block (the
// chord's note-ons) and the worst of the others apart. One fresh instance per
// iteration; run alone (bench/compare_effects.sh does), as the heap's state
// after other benchmarks decides what a new buffer costs. Argument 0: the
// REVERB's right offset is a constant (rings as long as its delays), 1: it
// is read from a controller (rings of the longest delay the table allows,
// made ahead with only their heads touched: the pool's worker maps the rest
// as the voices play), 2: a DELAYF whose time is read from a controller
// (lines of MAXDLY, the same way).
// The processor time of the calling thread in milliseconds (the render's
// thread: another thread of the process, or a timer tick on a shared
// machine, is not the block's own work), or of the process where threads
// have no clock of their own.
double renderThreadMs() {
#if defined(CLOCK_THREAD_CPUTIME_ID)
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return 1000.0 * static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_nsec);
#else
  return static_cast<double>(std::clock()) * (1000.0 / CLOCKS_PER_SEC);
#endif
}

void BM_ReverbChordWorstBlock(benchmark::State& state) {
  constexpr int kChord = 64;
  constexpr int kBlocks = 40;
  const double budgetMs = 1000.0 * kBlock / kRate;
  int64_t faults = 0;
  int64_t worstFaults = 0;
  double worst = 0.0;
  double worstFirst = 0.0;
  double worstLater = 0.0;
  double sum = 0.0;
  int over = 0;
  int blocks = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      bench::BenchInstance instance(
          std::string("LAYER\r\nHOLD phase = 0\r\nphase = phase + FREQ * 0.00013089969\r\n") +
              (state.range(0) == 0   ? "OUT = REVERB(0.1 * SIN(phase), 0.8, 0.5, 3000, 1)\r\n"
               : state.range(0) == 1 ? "OUT = REVERB(0.1 * SIN(phase), 0.8, 0.5, 3000, 1 + MCC1)\r\n"
                                     : "OUT = DELAYF(0.1 * SIN(phase), 0.3 + MCC1 / 127, 0.5)\r\n"),
          kRate, kBlock);
      if (!instance.loaded()) {
        state.SkipWithError("the instrument did not load");
        break;
      }
      state.ResumeTiming();
      for (int b = 0; b < kBlocks; ++b) {
        const double start = renderThreadMs();
        const int64_t faultsBefore = test::threadPageFaults();
        if (b == 0) instance.startVoices(kChord);
        benchmark::DoNotOptimize(instance.render(1));
        const double ms = renderThreadMs() - start;
        const int64_t blockFaults = test::threadPageFaults() - faultsBefore;
        faults += blockFaults;
        worstFaults = std::max(worstFaults, blockFaults);
        worst = std::max(worst, ms);
        (b == 0 ? worstFirst : worstLater) = std::max(b == 0 ? worstFirst : worstLater, ms);
        sum += ms;
        over += ms > budgetMs ? 1 : 0;
        ++blocks;
      }
      state.PauseTiming();
      if (instance.soundingVoices() != kChord) state.SkipWithError("a voice ended early");
    }
    state.ResumeTiming();
  }
  state.counters["worst_block_ms"] = worst;
  state.counters["first_block_ms"] = worstFirst;
  state.counters["worst_later_block_ms"] = worstLater;
  state.counters["mean_block_ms"] = blocks ? sum / blocks : 0.0;
  state.counters["blocks_over_budget"] = over;
  state.counters["budget_ms"] = budgetMs;
  state.counters["page_faults_per_block"] = blocks ? static_cast<double>(faults) / blocks : 0.0;
  state.counters["worst_block_page_faults"] = static_cast<double>(worstFaults);
}
BENCHMARK(BM_ReverbChordWorstBlock)
    ->ArgName("offset_from_controller")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
}  // namespace velostrin
