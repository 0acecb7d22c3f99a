/*
 * Builds what the benchmarks play through. BenchHome makes a unique temporary home, points HOME,
 * XDG_DOCUMENTS_DIR and the library path into it, and removes it on destruction. BenchInstance
 * owns a BenchHome and opens the plug-in through VSTPluginMain. It writes loop.wav and the
 * instrument text there, sets rate and block size, loads the instrument, then suspends and
 * resumes. Note-ons reach the plug-in through effProcessEvents and rendering goes through
 * processReplacing. runVoices times render through timeFreshVoices and turns the summed times into
 * per-voice-sample counters.
 */
#include "bench_support.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <vector>

#include "compiler/loader.h"
#include "core/default_settings.h"
#include "core/entry.h"
#include "core/startup_settings.h"
#include "platform/platform.h"

namespace velostrin::bench {

namespace {

// Writes the low `bytes` bytes of `value`, lowest first; 0x1234 with 2 bytes appends 0x34, then
// 0x12.
void putLittle(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

}  // namespace

vst::VstIntPtr VELOSTRIN_VSTCALL benchHost(vst::AEffect*, vst::VstInt32 opcode, vst::VstInt32, vst::VstIntPtr,
                                           void*, float) {
  // Reports host version 2400 and answers 0 to every other opcode.
  return opcode == vst::audioMasterVersion ? 2400 : 0;
}

void setVariable(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

std::filesystem::path uniqueTempFolder(const std::string& prefix) {
  static std::atomic<int> made{0};
  return std::filesystem::temp_directory_path() /
         (prefix + "-" + std::to_string(platform::currentProcessId()) + "-" +
          std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
          std::to_string(++made));
}

BenchHome::BenchHome(const std::string& library) {
  path_ = uniqueTempFolder("velostrin-bench");
  // Creates Documents/Velostrin empty, so the first instance writes Settings.ini into it.
  std::filesystem::create_directories(dataFolder());
  // These variables are changed for the whole process, so instances made while this home lives
  // read it.
  setVariable("HOME", path_.string());
  setVariable("XDG_DOCUMENTS_DIR", (path_ / "Documents").string());
  useLibrary(library);
}

BenchHome::~BenchHome() {
  // An empty override is set again so that later instances do not take a path inside the folder
  // removed next.
  platform::setModuleFileNameOverride("");
  std::error_code ec;
  // The error_code form reports a failed removal in `ec` instead of throwing from the destructor.
  std::filesystem::remove_all(path_, ec);
}

void BenchHome::useLibrary(const std::string& library) const {
  platform::setModuleFileNameOverride((path_ / library).string());
}

std::string defaultSettingsOnThisMachine() {
  const platform::ScreenSize screen = platform::primaryScreenSize();
  const StartupSettings startup = defaultStartupSettings(screen.width, screen.height);
  return defaultSettingsText(startup.editorWidth, startup.editorHeight, "");
}

bool hasDefaultSettings(const std::filesystem::path& dataFolder) {
  std::ifstream in(dataFolder / "Settings.ini", std::ios::binary);
  if (!in) return false;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Compares byte for byte; the file is read in binary, so line endings must match exactly.
  return text == defaultSettingsOnThisMachine();
}

void writeLoopWav(const std::filesystem::path& path, float rate) {
  // One second of frames, truncated: 48000 Hz gives 48000 frames, or 192000 data bytes at 4 bytes
  // a frame.
  const int frames = static_cast<int>(rate);
  std::string data;
  for (int i = 0; i < frames; ++i) {
    const double t = i / static_cast<double>(rate);
    // Left and right samples are interleaved; the amplitude of 16000 stays inside the int16 range.
    putLittle(data,
              static_cast<uint16_t>(static_cast<int16_t>(16000.0 * std::sin(2.0 * 3.14159265 * 261.63 * t))),
              2);
    putLittle(data,
              static_cast<uint16_t>(static_cast<int16_t>(16000.0 * std::sin(2.0 * 3.14159265 * 262.0 * t))),
              2);
  }
  std::string file = "RIFF";
  // The RIFF size counts everything after this field: "WAVE" (4), the fmt chunk with its header
  // (24) and the data header (8), so 36 plus the data.
  putLittle(file, static_cast<uint32_t>(36 + data.size()), 4);
  file += "WAVEfmt ";
  // The fmt chunk: 16 bytes long, PCM format 1, 2 channels, the rate, rate * 4 bytes a second,
  // 4-byte frames, 16 bits.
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
  // The temporary stream writes and closes at the end of this statement.
  std::ofstream(path, std::ios::binary) << file;
}

// home_ is declared first, so it is built before this body opens the plug-in and destroyed only
// after effClose.
BenchInstance::BenchInstance(const std::string& instrument, float rate, int block) : block_(block) {
  effect_ = VSTPluginMain(benchHost);
  plugin_ = static_cast<Plugin*>(effect_->object);
  // One silent channel of `block` floats for each input the plug-in announces.
  inputs_.assign(static_cast<size_t>(effect_->numInputs) * static_cast<size_t>(block), 0.0f);
  writeLoopWav(home_.path() / "loop.wav", rate);
  const std::filesystem::path file = home_.path() / "bench.txt";
  std::ofstream(file) << instrument;
  // Rate and block size come before loading; effMainsChanged 0 then 1 suspends and resumes the
  // loaded instance.
  effect_->dispatcher(effect_, vst::effSetSampleRate, 0, 0, nullptr, rate);
  effect_->dispatcher(effect_, vst::effSetBlockSize, 0, block, nullptr, 0.0f);
  loadInstrument(*plugin_, file.string().c_str(), 1);
  effect_->dispatcher(effect_, vst::effMainsChanged, 0, 0, nullptr, 0.0f);
  effect_->dispatcher(effect_, vst::effMainsChanged, 0, 1, nullptr, 0.0f);
}

BenchInstance::~BenchInstance() { effect_->dispatcher(effect_, vst::effClose, 0, 0, nullptr, 0.0f); }

void BenchInstance::startVoices(int voices) {
  // Note-ons as a host hands them over, each key once per channel: 48 keys
  // from 36 up on channel 1, then on channel 2, and so on.
  std::vector<vst::VstMidiEvent> midi(static_cast<size_t>(voices));
  // Room for the VstEvents header plus one pointer per event, with two pointers spare.
  std::vector<char> list(offsetof(vst::VstEvents, events) + sizeof(vst::VstEvent*) * (midi.size() + 2));
  auto* events = reinterpret_cast<vst::VstEvents*>(list.data());
  events->numEvents = 0;
  for (int i = 0; i < voices; ++i) {
    vst::VstMidiEvent& m = midi[static_cast<size_t>(i)];
    m = vst::VstMidiEvent{};
    m.type = vst::kVstMidiType;
    m.byteSize = sizeof m;
    // Channel nibble (i / 48) % 16 and key 36 + i % 48: i = 50 gives status 0x91 (channel 2) and
    // key 38.
    m.midiData[0] = static_cast<char>(0x90 | (i / 48) % 16);
    m.midiData[1] = static_cast<char>(36 + i % 48);
    m.midiData[2] = 100;
    events->events[events->numEvents++] = reinterpret_cast<vst::VstEvent*>(&m);
  }
  effect_->dispatcher(effect_, vst::effProcessEvents, 0, 0, events, 0.0f);
}

int BenchInstance::soundingVoices() const {
  int n = 0;
  // A voice counts as sounding while its frequencyAndState is above zero.
  for (int i = 0; i < kVoiceCount; ++i) n += plugin_->voices.voices[i].frequencyAndState > 0.0f ? 1 : 0;
  return n;
}

float BenchInstance::render(int blocks) {
  std::vector<float> left(static_cast<size_t>(block_)), right(static_cast<size_t>(block_));
  float* outputs[] = {left.data(), right.data()};
  std::vector<float*> inputs;
  // One pointer per input channel, each block_ floats apart in inputs_.
  for (size_t at = 0; at < inputs_.size(); at += static_cast<size_t>(block_)) inputs.push_back(&inputs_[at]);
  float sum = 0.0f;
  for (int b = 0; b < blocks; ++b) {
    effect_->processReplacing(effect_, inputs.data(), outputs, block_);
    // Summing one sample per block gives a result the caller passes to DoNotOptimize.
    sum += left[static_cast<size_t>(block_ / 2)];
  }
  return sum;
}

void runVoices(benchmark::State& state, BenchInstance& instance, int voices, int blocks, int block) {
  if (!instance.defaultSettings()) {
    state.SkipWithError("the data folder does not hold the default Settings.ini");
    return;
  }
  RunTimes times;
  for (auto _ : state) {
    timeFreshVoices(state, instance, voices, times, [&] { return instance.render(blocks); });
    state.PauseTiming();
    // An error ends the run: the timer may not be resumed after it.
    if (instance.soundingVoices() != voices) {
      state.SkipWithError("a voice ended early");
      break;
    }
    state.ResumeTiming();
  }
  // For example, 16 voices times 100 blocks times 512 frames gives 819200 voice-samples per
  // iteration.
  const double voiceSamples = static_cast<double>(voices) * static_cast<double>(blocks) * block;
  const double iterations = static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<int64_t>(iterations * voiceSamples));
  state.counters["ns_per_voice_sample"] = times.elapsed / (iterations * voiceSamples);
  // Processor time (not wall time): on a busy machine the wall time also
  // counts the time other programs ran.
  const double processorPerVoiceSample = times.processor / (iterations * voiceSamples);
  state.counters["cpu_ns_per_voice_sample"] = processorPerVoiceSample;
  // The share of one core these voices take when played in real time at
  // 48 kHz, in percent (above 100: more than one core).
  state.counters["core_percent_at_48kHz"] = processorPerVoiceSample * voices * 48000.0 * 1e-9 * 100.0;
}

}  // namespace velostrin::bench
