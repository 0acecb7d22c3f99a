// What the fuzz targets share: a temporary home for the process, plug-in
// instances created the way a host creates them (one per target, kept for the
// process's life so that each input costs a load, not an instance), a fake
// host whose transport the inputs can set, and a reader of input bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/plugin.h"
#include "vst/aeffect.h"

namespace velostrin::fuzz {

// Sample rate and block size every instance runs at.
constexpr float kFuzzRate = 48000.0f;
constexpr int kFuzzBlock = 64;

// An instance of the plug-in driven through its host entry points.
class FuzzInstance {
 public:
  explicit FuzzInstance(vst::AEffect* effect) : effect_(effect) {}
  Plugin& plugin() { return *static_cast<Plugin*>(effect_->object); }
  vst::AEffect* effect() { return effect_; }

  vst::VstIntPtr dispatch(vst::VstInt32 opcode, vst::VstInt32 index = 0, vst::VstIntPtr value = 0,
                          void* ptr = nullptr, float opt = 0.0f) {
    return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
  }
  // Writes `text` as an instrument file and loads it the way the host's
  // program load does, then suspends and resumes. No ffmpeg is used.
  void loadText(const std::string& text);
  // Renders n frames (n <= kMaxFrames) through processReplacing.
  static constexpr int kMaxFrames = 4096;
  void render(int n = kFuzzBlock);
  // Sends the events through processEvents.
  void sendEvents(const std::vector<vst::VstEvent*>& events);
  // One MIDI message of three bytes (the data bytes masked to 7 bits).
  void sendMidi(int status, int data1, int data2, int delta = 0);
  void noteOn(int key, int velocity, int delta = 0);
  void noteOff(int key, int delta = 0);

  // Set by a target once it has prepared the instance (loaded its
  // instrument); a new instance starts unprepared.
  bool prepared = false;

 private:
  vst::AEffect* effect_;
  int loads_ = 0;
  std::vector<float> buffers_;
};

// The instance of a target (created on first use; every call with the same
// key returns the same one until closeFuzzInstances).
FuzzInstance& fuzzInstance(const char* key);
// Closes every instance and removes the temporary home (the regression test
// calls it after each target; a fuzzer's process just ends).
void closeFuzzInstances();

// The process's temporary folder (inside the temporary home).
std::string fuzzFolder();
// Writes bytes to a file in the temporary folder; returns its path.
std::string writeFuzzFile(const std::string& name, const uint8_t* data, size_t size);

// Files an instrument or a saved state may name, written next to the
// instrument files (and the tuning files also into the data folder's
// Temperaments folder): a short WAV file "row.wav", a tape "take.tap", a
// Scala scale "scale.scl", a keyboard map "map.kbm" and a .tun file
// "tuning.tun". Written once per process; the paths of the first two.
struct CompanionFiles {
  std::string wav;
  std::string tape;
};
const CompanionFiles& writeCompanionFiles(FuzzInstance& instance);

// The fake host's transport: what audioMasterGetTime answers (null: no
// answer).
void setFuzzHostTime(const vst::VstTimeInfo* info);

// Reads an input front to back; past the end every read gives zeros.
class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  size_t remaining() const { return pos_ < size_ ? size_ - pos_ : 0; }
  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  template <typename T>
  T value() {
    unsigned char raw[sizeof(T)] = {};
    for (size_t i = 0; i < sizeof(T); ++i) raw[i] = byte();
    T v;
    std::memcpy(&v, raw, sizeof v);
    return v;
  }
  std::vector<uint8_t> bytes(size_t n) {
    std::vector<uint8_t> out;
    while (n-- > 0 && !empty()) out.push_back(byte());
    return out;
  }
  std::vector<uint8_t> rest() { return bytes(remaining()); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace velostrin::fuzz
