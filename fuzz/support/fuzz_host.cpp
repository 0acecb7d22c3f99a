/*
 * Runs a VST host inside the fuzzing process, with its state held in one process-wide object
 * created on first use: a temporary home, plug-in instances keyed by name, an optional host time
 * and companion files. fuzzInstance creates an instance once per key, with its module path and
 * settings inside the temporary home, then switches it on at kFuzzRate and kFuzzBlock; later calls
 * with the same key return that instance. The host callback answers the plug-in from the same
 * shared state. FuzzInstance sends MIDI through effProcessEvents and renders through
 * processReplacing. closeFuzzInstances closes every instance and drops all state, so the next call
 * starts over with a new home.
 */
#include "support/fuzz_host.h"

#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "compiler/loader.h"
#include "core/entry.h"
#include "platform/platform.h"
#include "support/temp_home.h"

namespace velostrin::fuzz {

namespace {

// Shared by every function here; companions is built once per home and is dropped along with it.
struct FuzzProcess {
  std::unique_ptr<test::TempHome> home;
  std::map<std::string, std::unique_ptr<FuzzInstance>> instances;
  vst::VstTimeInfo time{};
  bool timeSet = false;
  std::unique_ptr<CompanionFiles> companions;
};

// Kept to the process's end without a destructor: the plug-in's own statics
// may be gone by the time static destructors run. A fuzzer's temporary home
// is removed by its runner (scripts/fuzz.sh gives it a TMPDIR of its own).
FuzzProcess& process() {
  static FuzzProcess* p = new FuzzProcess();
  return *p;
}

// Reports version 2400, and answers event delivery with 1. A time query gets the stored time's
// address only after setFuzzHostTime was given a non-null one, and 0 otherwise. Every other opcode
// gets 0.
vst::VstIntPtr VELOSTRIN_VSTCALL fuzzHostCallback(vst::AEffect*, vst::VstInt32 opcode, vst::VstInt32,
                                                  vst::VstIntPtr, void*, float) {
  switch (opcode) {
    case vst::audioMasterVersion:
      return 2400;
    case vst::audioMasterGetTime:
      return process().timeSet ? reinterpret_cast<vst::VstIntPtr>(&process().time) : 0;
    case vst::audioMasterProcessEvents:
      return 1;
    default:
      return 0;
  }
}

void writeText(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  test::writeFile(path, text);
}

test::TempHome& home() {
  FuzzProcess& p = process();
  if (!p.home) p.home = std::make_unique<test::TempHome>();
  return *p.home;
}

// Little-endian, as WAV needs: put16 writes the low byte first, and put32 writes the low half
// first, so 0x12345678 becomes 78 56 34 12.
void put16(std::string& s, uint16_t v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>(v >> 8);
}
void put32(std::string& s, uint32_t v) {
  put16(s, static_cast<uint16_t>(v & 0xffff));
  put16(s, static_cast<uint16_t>(v >> 16));
}

// A mono 16-bit WAV file of 1000 frames.
std::string smallWav() {
  std::string samples;
  for (int i = 0; i < 1000; ++i)
    put16(samples, static_cast<uint16_t>(static_cast<int16_t>(12000.0 * std::sin(i * 0.07))));
  std::string s = "RIFF";
  // RIFF size is 36 header bytes plus the data: 1000 frames times 2 bytes gives 2036.
  put32(s, static_cast<uint32_t>(36 + samples.size()));
  s += "WAVEfmt ";
  put32(s, 16);
  put16(s, 1);
  put16(s, 1);
  put32(s, 48000);
  // Byte rate is 48000 Hz times the block align of 2 (one channel, 16 bits).
  put32(s, 96000);
  put16(s, 2);
  put16(s, 16);
  s += "data";
  put32(s, static_cast<uint32_t>(samples.size()));
  return s + samples;
}

}  // namespace

// Only the first call writes files; later calls return the cached set and ignore instance. Each
// tuning file goes both to the fuzz folder and to the instance's Temperaments folder.
const CompanionFiles& writeCompanionFiles(FuzzInstance& instance) {
  std::unique_ptr<CompanionFiles>& files = process().companions;
  if (files) return *files;
  files = std::make_unique<CompanionFiles>();
  const std::filesystem::path folder = fuzzFolder();
  files->wav = (folder / "row.wav").string();
  test::writeFile(files->wav, smallWav());
  files->tape = (folder / "take.tap").string();
  test::writeFile(files->tape, "0.0, 0.25, 60.0, 100.0, 64.0, 0\r\n0.5, 0.5, 1007.0, 99.0, 0.0, 0\r\n");
  std::string notes;
  // Note k maps to k times 100, so note 60 gets 6000.
  for (int k = 0; k < 128; ++k) notes += "note " + std::to_string(k) + "=" + std::to_string(k * 100) + "\r\n";
  const std::pair<const char*, std::string> tunings[] = {
      {"scale.scl",
       "! scale.scl\r\nFive-limit\r\n 7\r\n!\r\n 9/8\r\n 5/4\r\n 4/3\r\n 3/2\r\n 5/3\r\n 15/8\r\n 2/1\r\n"},
      {"map.kbm",
       "! map.kbm\r\n7\r\n0\r\n127\r\n60\r\n69\r\n440.0\r\n7\r\n0\r\n1\r\n2\r\n3\r\n4\r\n5\r\nx\r\n"},
      {"tuning.tun", "[Tuning]\r\n" + notes},
  };
  const std::filesystem::path temperaments =
      std::filesystem::path(instance.plugin().names.dataFolder) / "Temperaments";
  for (const auto& [name, text] : tunings) {
    test::writeFile(folder / name, text);
    writeText(temperaments / name, text);
  }
  return *files;
}

FuzzInstance& fuzzInstance(const char* key) {
  FuzzProcess& p = process();
  auto it = p.instances.find(key);
  if (it != p.instances.end()) return *it->second;
  test::TempHome& h = home();
  // An empty Settings.ini: the instance starts from the built-in defaults.
  writeText(h.documents() / "Velostrin" / "Settings.ini", "");
  // Set before VSTPluginMain runs, so the plug-in created next sees a module path inside the
  // temporary home.
  platform::setModuleFileNameOverride((h.path() / "plugins" / "Velostrin.dll").string());
  vst::AEffect* effect = VSTPluginMain(fuzzHostCallback);
  auto instance = std::make_unique<FuzzInstance>(effect);
  writeText(std::filesystem::path(instance->plugin().names.dataFolder) / "Settings.ini", "");
  instance->dispatch(vst::effSetSampleRate, 0, 0, nullptr, kFuzzRate);
  instance->dispatch(vst::effSetBlockSize, 0, kFuzzBlock);
  instance->dispatch(vst::effMainsChanged, 0, 1);
  // Taken before the move; moving the unique_ptr into the map leaves the object at the same
  // address.
  FuzzInstance& result = *instance;
  p.instances.emplace(key, std::move(instance));
  return result;
}

void closeFuzzInstances() {
  FuzzProcess& p = process();
  // Each instance is closed while the map still owns it; clearing the map afterwards frees them.
  for (auto& entry : p.instances) entry.second->dispatch(vst::effClose);
  p.instances.clear();
  p.timeSet = false;
  p.companions.reset();
  p.home.reset();
}

std::string fuzzFolder() {
  const std::filesystem::path folder = home().path() / "fuzz";
  std::filesystem::create_directories(folder);
  return folder.string();
}

std::string writeFuzzFile(const std::string& name, const uint8_t* data, size_t size) {
  const std::filesystem::path path = std::filesystem::path(fuzzFolder()) / name;
  test::writeFile(path, std::string(reinterpret_cast<const char*>(data), size));
  return path.string();
}

void setFuzzHostTime(const vst::VstTimeInfo* info) {
  FuzzProcess& p = process();
  p.timeSet = info != nullptr;
  if (info) p.time = *info;
}

void FuzzInstance::loadText(const std::string& text) {
  const std::filesystem::path path =
      std::filesystem::path(fuzzFolder()) / ("instrument" + std::to_string(++loads_ % 2) + ".txt");
  test::writeFile(path, text);
  loadInstrument(plugin(), path.string().c_str(), 1);
  plugin().names.ffmpegPath[0] = '\0';
  // Mains off and then on after loading, which restarts processing with the new instrument.
  dispatch(vst::effMainsChanged, 0, 0);
  dispatch(vst::effMainsChanged, 0, 1);
}

void FuzzInstance::render(int n) {
  // n is clamped to 0..kMaxFrames. Room for at least one frame and one pointer per array keeps
  // data() usable even when n is 0 or there are no channels. Input c starts at c*n, and output c
  // starts at (ins+c)*n.
  if (n < 0) n = 0;
  if (n > kMaxFrames) n = kMaxFrames;
  const int ins = effect_->numInputs;
  const int outs = effect_->numOutputs;
  buffers_.assign(static_cast<size_t>(ins + outs) * static_cast<size_t>(n > 0 ? n : 1), 0.0f);
  std::vector<float*> in(static_cast<size_t>(ins > 0 ? ins : 1), nullptr);
  std::vector<float*> out(static_cast<size_t>(outs > 0 ? outs : 1), nullptr);
  for (int c = 0; c < ins; ++c) in[static_cast<size_t>(c)] = buffers_.data() + static_cast<size_t>(c) * n;
  for (int c = 0; c < outs; ++c)
    out[static_cast<size_t>(c)] = buffers_.data() + static_cast<size_t>(ins + c) * n;
  effect_->processReplacing(effect_, in.data(), out.data(), n);
}

void FuzzInstance::sendEvents(const std::vector<vst::VstEvent*>& events) {
  // VstEvents declares two pointers; a host allocates as many as it sends.
  const size_t pointers = events.size() > 2 ? events.size() : 2;
  std::vector<unsigned char> block(sizeof(vst::VstEvents) + (pointers - 2) * sizeof(vst::VstEvent*), 0);
  auto* list = reinterpret_cast<vst::VstEvents*>(block.data());
  list->numEvents = static_cast<vst::VstInt32>(events.size());
  vst::VstEvent** slots = list->events;
  for (size_t i = 0; i < events.size(); ++i) slots[i] = events[i];
  dispatch(vst::effProcessEvents, 0, 0, list);
}

void FuzzInstance::sendMidi(int status, int data1, int data2, int delta) {
  vst::VstMidiEvent e{};
  e.type = vst::kVstMidiType;
  e.byteSize = sizeof e;
  e.deltaFrames = delta;
  e.midiData[0] = static_cast<char>(status);
  // Data bytes are masked to 7 bits, so 200 becomes 72; the status byte is sent as given.
  e.midiData[1] = static_cast<char>(data1 & 127);
  e.midiData[2] = static_cast<char>(data2 & 127);
  sendEvents({reinterpret_cast<vst::VstEvent*>(&e)});
}

// 0x90 is note-on and 0x80 is note-off, both on the first MIDI channel; note-off is sent with
// velocity 0.
void FuzzInstance::noteOn(int key, int velocity, int delta) { sendMidi(0x90, key, velocity, delta); }

void FuzzInstance::noteOff(int key, int delta) { sendMidi(0x80, key, 0, delta); }

}  // namespace velostrin::fuzz
