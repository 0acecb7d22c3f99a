// Cost per voice and sample of 16 held voices that read moving controllers
// (the wheel and CC 74 smoothed, through an operand and MCC2, the bank byte
// CC 0 raw), with the host sending each of the three controllers 0, 1, 8 or
// 64 times per 512-frame block at evenly spaced frames: the reads before a
// block's last change take the value of their own sample.
#include <benchmark/benchmark.h>

#include "bench_support.h"

#include <chrono>
#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

#include "core/plugin.h"

namespace velostrin::bench {
namespace {

constexpr float kControllerRate = 48000.0f;
constexpr int kControllerBlock = 512;
constexpr int kControllerBlocks = 2 * static_cast<int>(kControllerRate) / kControllerBlock;
constexpr int kControllerVoices = 16;

constexpr const char* kControllerInstrument =
    "LAYER\r\n"
    "HOLD phase = 0\r\n"
    "phase = phase + FREQ * 0.00013089969\r\n"
    "OUT = SIN(phase) * (0.05 + 0.05 * MCC1 / 127 + 0.05 * MCC2(74)) + 0.0001 * MCC0\r\n";

// Plays `blocks` blocks, handing the plug-in `perBlock` changes of each
// controller before each one.
float playMoving(Plugin& p, int blocks, int perBlock) {
  vst::AEffect* effect = p.getAeffect();
  std::vector<float> inputs(static_cast<size_t>(effect->numInputs) * kControllerBlock, 0.0f);
  std::vector<float*> in;
  for (size_t at = 0; at < inputs.size(); at += kControllerBlock) in.push_back(&inputs[at]);
  std::vector<float> left(kControllerBlock), right(kControllerBlock);
  float* out[] = {left.data(), right.data()};
  std::vector<vst::VstMidiEvent> midi(static_cast<size_t>(3 * perBlock));
  std::vector<char> list(offsetof(vst::VstEvents, events) + sizeof(vst::VstEvent*) * (midi.size() + 2));
  auto* events = reinterpret_cast<vst::VstEvents*>(list.data());
  float sum = 0.0f;
  for (int b = 0; b < blocks; ++b) {
    events->numEvents = 0;
    for (int i = 0; i < perBlock; ++i)
      for (int c = 0; c < 3; ++c) {
        vst::VstMidiEvent& m = midi[static_cast<size_t>(3 * i + c)];
        m = vst::VstMidiEvent{};
        m.type = vst::kVstMidiType;
        m.byteSize = sizeof m;
        m.deltaFrames = i * kControllerBlock / perBlock + c;
        m.midiData[0] = static_cast<char>(0xB0);
        m.midiData[1] = static_cast<char>(c == 0 ? 1 : (c == 1 ? 74 : 0));
        m.midiData[2] = static_cast<char>((b * 7 + i * 13 + c * 29) & 127);
        events->events[events->numEvents++] = reinterpret_cast<vst::VstEvent*>(&m);
      }
    if (events->numEvents > 0) p.processEvents(events);
    p.processReplacing(in.data(), out, kControllerBlock);
    sum += left[kControllerBlock / 2];
  }
  return sum;
}

void BM_MovingControllerVoices(benchmark::State& state) {
  const int perBlock = static_cast<int>(state.range(0));
  BenchInstance instance(kControllerInstrument, kControllerRate, kControllerBlock);
  if (!instance.loaded()) {
    state.SkipWithError("the instrument did not compile");
    return;
  }
  state.SetLabel(std::to_string(perBlock) + " changes per controller and block, " + kDefaultSettingsNote);
  RunTimes times;
  for (auto _ : state)
    timeFreshVoices(state, instance, kControllerVoices, times,
                    [&] { return playMoving(instance.plugin(), kControllerBlocks, perBlock); });
  const double voiceSamples = double{kControllerVoices} * kControllerBlocks * kControllerBlock;
  const double iterations = static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<int64_t>(iterations * voiceSamples));
  state.counters["ns_per_voice_sample"] = times.elapsed / (iterations * voiceSamples);
  state.counters["cpu_ns_per_voice_sample"] = times.processor / (iterations * voiceSamples);
}
BENCHMARK(BM_MovingControllerVoices)->Arg(0)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velostrin::bench
