// Cost per voice and sample of the other sound sources: 16 voices of one
// instrument each (PSHIFT on a sine, SUPERSAW with N = 7, WAVETABLE scanning
// a one-second slot, NLM and NLMH at two patch sizes and ranges), rendered for
// 2 seconds at 48 kHz through the plug-in's processReplacing. The figures
// include the interpreter and, where the input is a sine, that sine's OSCG.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "compiler/loader.h"
#include "core/entry.h"
#include "core/plugin.h"
#include "midi/voice_start.h"
#include "platform/platform.h"

namespace velostrin {
namespace {

constexpr float kSampleRate = 48000.0f;
constexpr int kBlock = 512;
constexpr int kSeconds = 2;
constexpr int kBlocks = static_cast<int>(kSeconds * kSampleRate) / kBlock;
constexpr int64_t kSamples = int64_t{kBlocks} * kBlock;
constexpr int kVoices = 16;

const char* const kInstruments[] = {
    // The shifter is silent for its first grain: a trace of its input keeps
    // the voices from ending as silent.
    "LAYER\r\nx = OSCG(\"\")\r\nOUT = PSHIFT(x, 7) * 0.05 + x * 0.001\r\n",
    "LAYER\r\nOUT = SUPERSAW(FREQ, 0, 0.01, 0.5, 7, 1) * 0.05\r\n",
    "SAMPLE 0, \"loop.wav\", 0, 60\r\nLAYER\r\nHOLD t = 0\r\nt = t + 0.0000208\r\nIF t < 0.9 GOTO W\r\nt = "
    "0\r\n"
    "LABEL W\r\nOUT = WAVETABLE(0, t) * 0.05\r\n",
    "LAYER\r\nOUT = NLM(OSCG(\"\"), 1, 2, 32) * 0.05\r\n",
    "LAYER\r\nOUT = NLM(OSCG(\"\"), 1, 8, 256) * 0.05\r\n",
    "LAYER\r\nOUT = NLMH(OSCG(\"\"), 1, 2, 32) * 0.05\r\n",
};

vst::VstIntPtr VELOSTRIN_VSTCALL benchHost(vst::AEffect*, vst::VstInt32 opcode, vst::VstInt32, vst::VstIntPtr,
                                           void*, float) {
  return opcode == vst::audioMasterVersion ? 2400 : 0;
}

void setEnvironment(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

void putLittle(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// 16-bit stereo WAV: two detuned sines, one per channel.
void writeLoopWav(const std::filesystem::path& path) {
  const int frames = static_cast<int>(kSampleRate);
  std::string data;
  for (int i = 0; i < frames; ++i) {
    const double t = i / static_cast<double>(kSampleRate);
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
  putLittle(file, static_cast<uint32_t>(kSampleRate), 4);
  putLittle(file, static_cast<uint32_t>(kSampleRate) * 4, 4);
  putLittle(file, 4, 2);
  putLittle(file, 16, 2);
  file += "data";
  putLittle(file, static_cast<uint32_t>(data.size()), 4);
  file += data;
  std::ofstream(path, std::ios::binary) << file;
}

class BenchInstance {
 public:
  explicit BenchInstance(const char* text) {
    home_ = std::filesystem::temp_directory_path() /
            ("velostrin-other-osc-bench-" + std::to_string(platform::tickCountMs()));
    std::filesystem::create_directories(home_ / "Documents" / "Velostrin");
    setEnvironment("HOME", home_.string());
    setEnvironment("XDG_DOCUMENTS_DIR", (home_ / "Documents").string());
    std::ofstream(home_ / "Documents" / "Velostrin" / "Settings.ini") << "IO 0, 1\r\n";
    platform::setModuleFileNameOverride((home_ / "Velostrin.so").string());
    effect_ = VSTPluginMain(benchHost);
    plugin_ = static_cast<Plugin*>(effect_->object);
    std::ofstream(home_ / "Documents" / "Velostrin" / "Settings.ini") << "";
    writeLoopWav(home_ / "loop.wav");
    const std::filesystem::path instrument = home_ / "bench.txt";
    std::ofstream(instrument) << text;
    effect_->dispatcher(effect_, vst::effSetSampleRate, 0, 0, nullptr, kSampleRate);
    effect_->dispatcher(effect_, vst::effSetBlockSize, 0, kBlock, nullptr, 0.0f);
    loadInstrument(*plugin_, instrument.string().c_str(), 1);
    effect_->dispatcher(effect_, vst::effMainsChanged, 0, 0, nullptr, 0.0f);
    effect_->dispatcher(effect_, vst::effMainsChanged, 0, 1, nullptr, 0.0f);
  }
  ~BenchInstance() {
    effect_->dispatcher(effect_, vst::effClose, 0, 0, nullptr, 0.0f);
    platform::setModuleFileNameOverride("");
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

  Plugin& plugin() { return *plugin_; }
  bool loaded() const { return plugin_->compiler.errorCount == 0; }

  // Starts `voices` notes spread over four octaves at the current position.
  void startVoices(int voices) {
    for (int i = 0; i < voices; ++i) {
      const int key = 36 + i % 48;
      const float frequency = 440.0f * std::pow(2.0f, (static_cast<float>(key) - 69.0f) / 12.0f);
      startLayerVoice(*plugin_, key, static_cast<float>(key), 100, 100.0f, frequency, plugin_->samplepos, 0,
                      1, 1, i % 16);
    }
  }

  int soundingVoices() const {
    int n = 0;
    for (int i = 0; i < kVoiceCount; ++i) n += plugin_->voices.voices[i].frequencyAndState > 0.0f ? 1 : 0;
    return n;
  }

  float render(int blocks) {
    std::vector<float> left(kBlock), right(kBlock);
    float* outputs[] = {left.data(), right.data()};
    float sum = 0.0f;
    for (int b = 0; b < blocks; ++b) {
      effect_->processReplacing(effect_, nullptr, outputs, kBlock);
      sum += left[kBlock / 2];
    }
    return sum;
  }

 private:
  std::filesystem::path home_;
  vst::AEffect* effect_ = nullptr;
  Plugin* plugin_ = nullptr;
};

// Items are voice-samples; ns_per_voice_sample is the rendering time of one
// voice for one sample.
void BM_OtherOscillatorVoices(benchmark::State& state) {
  BenchInstance instance(kInstruments[state.range(0)]);
  if (!instance.loaded()) {
    state.SkipWithError("the instrument did not compile");
    return;
  }
  double elapsed = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    instance.plugin().suspend();
    instance.plugin().resume();
    instance.startVoices(kVoices);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(instance.render(kBlocks));
    elapsed += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    if (instance.soundingVoices() != kVoices) state.SkipWithError("a voice ended early");
    state.ResumeTiming();
  }
  const double voiceSamples = static_cast<double>(kVoices) * static_cast<double>(kSamples);
  const double iterations = static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<int64_t>(iterations * voiceSamples));
  state.counters["ns_per_voice_sample"] = elapsed / (iterations * voiceSamples);
}
BENCHMARK(BM_OtherOscillatorVoices)->ArgName("instrument")->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velostrin
