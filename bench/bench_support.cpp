#include "bench_support.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <vector>

#include "compiler/loader.h"
#include "core/entry.h"
#include "midi/voice_start.h"
#include "platform/platform.h"

namespace velostrin::bench {

namespace {

void putLittle(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

}  // namespace

vst::VstIntPtr VELOSTRIN_VSTCALL benchHost(vst::AEffect*, vst::VstInt32 opcode, vst::VstInt32, vst::VstIntPtr,
                                           void*, float) {
  return opcode == vst::audioMasterVersion ? 2400 : 0;
}

void setVariable(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

void writeLoopWav(const std::filesystem::path& path, float rate) {
  const int frames = static_cast<int>(rate);
  std::string data;
  for (int i = 0; i < frames; ++i) {
    const double t = i / static_cast<double>(rate);
    putLittle(data,
              static_cast<uint16_t>(static_cast<int16_t>(16000.0 * std::sin(2.0 * 3.14159265 * 261.63 * t))),
              2);
    putLittle(data,
              static_cast<uint16_t>(static_cast<int16_t>(16000.0 * std::sin(2.0 * 3.14159265 * 262.0 * t))),
              2);
  }
  std::string file = "RIFF";
  putLittle(file, static_cast<uint32_t>(36 + data.size()), 4);
  file += "WAVEfmt ";
  putLittle(file, 16, 4);
  putLittle(file, 1, 2);
  putLittle(file, 2, 2);
  putLittle(file, static_cast<uint32_t>(rate), 4);
  putLittle(file, static_cast<uint32_t>(rate) * 4, 4);
  putLittle(file, 4, 2);
  putLittle(file, 16, 2);
  file += "data";
  putLittle(file, static_cast<uint32_t>(data.size()), 4);
  file += data;
  std::ofstream(path, std::ios::binary) << file;
}

BenchInstance::BenchInstance(const std::string& instrument, float rate, int block) : block_(block) {
  home_ =
      std::filesystem::temp_directory_path() / ("velostrin-bench-" + std::to_string(platform::tickCountMs()));
  std::filesystem::create_directories(home_ / "Documents" / "Velostrin");
  setVariable("HOME", home_.string());
  setVariable("XDG_DOCUMENTS_DIR", (home_ / "Documents").string());
  std::ofstream(home_ / "Documents" / "Velostrin" / "Settings.ini") << "IO 0, 1\r\n";
  platform::setModuleFileNameOverride((home_ / "Velostrin.so").string());
  effect_ = VSTPluginMain(benchHost);
  plugin_ = static_cast<Plugin*>(effect_->object);
  std::ofstream(home_ / "Documents" / "Velostrin" / "Settings.ini") << "";
  writeLoopWav(home_ / "loop.wav", rate);
  const std::filesystem::path file = home_ / "bench.txt";
  std::ofstream(file) << instrument;
  effect_->dispatcher(effect_, vst::effSetSampleRate, 0, 0, nullptr, rate);
  effect_->dispatcher(effect_, vst::effSetBlockSize, 0, block, nullptr, 0.0f);
  loadInstrument(*plugin_, file.string().c_str(), 1);
  effect_->dispatcher(effect_, vst::effMainsChanged, 0, 0, nullptr, 0.0f);
  effect_->dispatcher(effect_, vst::effMainsChanged, 0, 1, nullptr, 0.0f);
}

BenchInstance::~BenchInstance() {
  effect_->dispatcher(effect_, vst::effClose, 0, 0, nullptr, 0.0f);
  platform::setModuleFileNameOverride("");
  std::error_code ec;
  std::filesystem::remove_all(home_, ec);
}

void BenchInstance::startVoices(int voices) {
  for (int i = 0; i < voices; ++i) {
    const int key = 36 + i % 48;
    const float frequency = 440.0f * std::pow(2.0f, (static_cast<float>(key) - 69.0f) / 12.0f);
    startLayerVoice(*plugin_, key, static_cast<float>(key), 100, 100.0f, frequency, plugin_->samplepos, 0, 1,
                    1, i % 16);
  }
}

int BenchInstance::soundingVoices() const {
  int n = 0;
  for (int i = 0; i < kVoiceCount; ++i) n += plugin_->voices.voices[i].frequencyAndState > 0.0f ? 1 : 0;
  return n;
}

float BenchInstance::render(int blocks) {
  std::vector<float> left(static_cast<size_t>(block_)), right(static_cast<size_t>(block_));
  float* outputs[] = {left.data(), right.data()};
  float sum = 0.0f;
  for (int b = 0; b < blocks; ++b) {
    effect_->processReplacing(effect_, nullptr, outputs, block_);
    sum += left[static_cast<size_t>(block_ / 2)];
  }
  return sum;
}

void runVoices(benchmark::State& state, BenchInstance& instance, int voices, int blocks, int block) {
  double elapsed = 0.0;
  double processor = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    instance.plugin().suspend();
    instance.plugin().resume();
    instance.startVoices(voices);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t processorStart = std::clock();
    benchmark::DoNotOptimize(instance.render(blocks));
    processor += static_cast<double>(std::clock() - processorStart) * (1e9 / CLOCKS_PER_SEC);
    elapsed += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    if (instance.soundingVoices() != voices) state.SkipWithError("a voice ended early");
    state.ResumeTiming();
  }
  const double voiceSamples = static_cast<double>(voices) * static_cast<double>(blocks) * block;
  const double iterations = static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<int64_t>(iterations * voiceSamples));
  state.counters["ns_per_voice_sample"] = elapsed / (iterations * voiceSamples);
  // Processor time (not wall time): on a busy machine the wall time also
  // counts the time other programs ran.
  const double processorPerVoiceSample = processor / (iterations * voiceSamples);
  state.counters["cpu_ns_per_voice_sample"] = processorPerVoiceSample;
  // The share of one core these voices take when played in real time at
  // 48 kHz, in percent (above 100: more than one core).
  state.counters["core_percent_at_48kHz"] = processorPerVoiceSample * voices * 48000.0 * 1e-9 * 100.0;
}

}  // namespace velostrin::bench
