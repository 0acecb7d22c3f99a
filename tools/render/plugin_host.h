// The host side of one hosted plug-in: loading it (the in-process entry point,
// a given entry function, or a library file), the host callback with its own
// transport, and what the plug-in sent back (MIDI, automation).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "transport.h"
#include "vst/aeffect.h"

namespace velostrin::render {

using EntryProc = vst::AEffect*(VELOSTRIN_VSTCALL*)(vst::AudioMasterCallback);

// A MIDI message (or system exclusive dump) the plug-in sent to the host.
struct SentMidi {
  int64_t block = -1;     // -1: outside rendering
  int64_t frame = 0;      // block start + deltaFrames
  int32_t deltaFrames = 0;
  bool sysex = false;
  std::vector<uint8_t> bytes;
};

// A parameter change the plug-in reported as automation.
struct Automation {
  int64_t block = -1;  // -1: outside rendering
  int64_t frame = 0;   // block start
  int32_t index = 0;
  float value = 0.0f;
};

class PluginHost {
 public:
  PluginHost();
  ~PluginHost();  // closes the plug-in if still open and unloads its library
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  // The plug-in built into this program (VSTPluginMain).
  bool loadInProcess(std::string* error);
  // Any entry function (tests use plug-ins of their own).
  bool loadEntry(EntryProc entry, std::string* error);
  // A plug-in library: VSTPluginMain, else main.
  bool loadLibraryFile(const std::string& path, std::string* error);

  vst::AEffect* effect() const { return effect_; }
  bool isInProcess() const { return inProcess_; }
  vst::VstIntPtr dispatch(vst::VstInt32 opcode, vst::VstInt32 index = 0, vst::VstIntPtr value = 0,
                          void* ptr = nullptr, float opt = 0.0f);
  // effClose, then the library is unloaded. The recordings stay.
  void close();

  // The in-process plug-in's log text ("" for other plug-ins or after close).
  std::string pluginLog() const;
  // The errors the in-process plug-in counted while compiling its instrument
  // (the last load's count); -1 for other plug-ins or after close.
  int pluginCompileErrors() const;

  // Transport and settings the callback reports.
  void setSampleRate(double rate) {
    sampleRate_ = rate;
    updateTimeInfo();
  }
  void setBlockSize(int frames) { blockSize_ = frames; }
  void setTransport(const Transport& transport) {
    transport_ = transport;
    updateTimeInfo();
  }
  void setPlaying(bool playing) {
    playing_ = playing;
    updateTimeInfo();
  }
  // The block being rendered and its first sample position.
  void setPosition(int64_t block, int64_t samplePos);
  const vst::VstTimeInfo& timeInfo() const { return timeInfo_; }

  const std::vector<SentMidi>& sentMidi() const { return sentMidi_; }
  const std::vector<Automation>& automation() const { return automation_; }
  // Editor size requests (audioMasterSizeWindow): width, height in pixels.
  struct SizeRequest {
    int width = 0;
    int height = 0;
  };
  const std::vector<SizeRequest>& sizeRequests() const { return sizeRequests_; }
  // Opcodes the plug-in called that this host does not answer.
  const std::vector<vst::VstInt32>& unknownOpcodes() const { return unknownOpcodes_; }

  // The callback handed to the plug-in; it serves the host being loaded or
  // hosting (one at a time).
  static vst::VstIntPtr VELOSTRIN_VSTCALL callback(vst::AEffect* effect, vst::VstInt32 opcode,
                                                   vst::VstInt32 index, vst::VstIntPtr value,
                                                   void* ptr, float opt);

 private:
  vst::VstIntPtr answer(vst::VstInt32 opcode, vst::VstInt32 index, vst::VstIntPtr value,
                        void* ptr, float opt);
  void recordEvents(const vst::VstEvents* events);
  void updateTimeInfo();
  bool claim(std::string* error);
  void release();

  vst::AEffect* effect_ = nullptr;
  void* library_ = nullptr;
  bool inProcess_ = false;
  double sampleRate_ = 44100.0;
  int blockSize_ = 512;
  Transport transport_;
  bool playing_ = false;
  int64_t block_ = -1;
  int64_t samplePos_ = 0;
  vst::VstTimeInfo timeInfo_{};
  std::vector<SentMidi> sentMidi_;
  std::vector<Automation> automation_;
  std::vector<SizeRequest> sizeRequests_;
  std::vector<vst::VstInt32> unknownOpcodes_;
};

}  // namespace velostrin::render
