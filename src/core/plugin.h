// The plug-in object: the whole state of one instance in one record, created
// by the factory and destroyed when the host closes the instance.
#pragma once

#include <atomic>
#include <cstdint>

#include "compiler/curve_table.h"
#include "compiler/engine_settings.h"
#include "compiler/layer_record.h"
#include "compiler/temperament.h"
#include "core/log.h"
#include "core/plugin_names.h"
#include "core/state_chunk.h"
#include "engine/interpolation_kernel.h"
#include "midi/voice.h"
#include "samples/sample_slot.h"
#include "sequencer/sequencer.h"
#include "vst/audio_effect.h"

namespace velostrin {

class PluginEditor;

constexpr int kSendBusCount = 8;
constexpr int kMaxVstVars = 128;

// Texts the host sees and the folders the instance uses.
struct NamesAndFolders {
  char dataFolder[260];
  char documentsFolder[260];
  char instrumentPath[512];
  char programName[256];
  char instrumentFolder[256];
  int32_t brandedBuild;
  int32_t instrumentLoaded;
  char effectName[64];
  char productString[64];
  char vendorString[64];
  char contactText[64];
};

// Flags shared between the audio thread and the other threads.
struct HandshakeFlags {
  std::atomic<int32_t> suspendRequest;  // 1 while the render must run nothing
  std::atomic<int32_t> renderAck;       // set by the render when it saw the request
  std::atomic<int32_t> quitSeen;
  std::atomic<int32_t> loadStopRequest;
  std::atomic<int32_t> automationAny;   // some VAR awaits being pushed to the host
  std::atomic<int8_t> automationPending[kMaxVstVars];
  int8_t parameterTextLength;           // 8; the editor raises it to 31 while it reads
};

// Editor-related state the core keeps.
struct EditorState {
  int32_t midiOutCompiled;
  int32_t editorWidth;
  int32_t editorHeight;
  float uiScaleX;
  float uiScaleY;
  float zoom;
  int32_t dpi;
  std::atomic<int32_t> busyState;  // a load is running
  std::atomic<uint8_t> rebuildRequest;
  std::atomic<uint8_t> loadingPopupWanted;
  int32_t editorSettingNone[4];  // editor settings that start as "none"
};

// The one event block through which every MIDI message is sent to the host.
struct HostEventBlock {
  vst::VstInt32 numEvents;
  vst::VstIntPtr reserved;
  vst::VstEvent* events[2];
  vst::VstMidiEvent midiEvent;
};

class Plugin : public vst::AudioEffectX {
 public:
  Plugin(vst::AudioMasterCallback audioMaster, int numPrograms, int numParams, int editorWidth,
         int editorHeight, int16_t inputPairsMinusOne, int16_t outputPairs);
  ~Plugin() override;

  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  // ---- host operations ----
  void suspend() override;
  void resume() override;
  void setSampleRate(float sampleRate) override;
  void setBlockSize(vst::VstInt32 blockSize) override;
  void processReplacing(float** inputs, float** outputs, vst::VstInt32 sampleFrames) override;
  void getProgramName(char* name) override;
  void setProgramName(char* name) override;
  bool getEffectName(char* name) override;
  bool getVendorString(char* text) override;
  bool getProductString(char* text) override;
  vst::VstInt32 getVendorVersion() override;
  vst::VstInt32 canDo(char* text) override;
  vst::VstInt32 getNumMidiInputChannels() override;
  vst::VstInt32 getNumMidiOutputChannels() override;
  virtual vst::VstInt32 getNumPrograms();

  vst::AudioMasterCallback audioMaster() const { return audioMaster_; }
  PluginEditor* editor() const;

  // ---- state, by subsystem ----
  BuildKind buildKind = kInstrumentKind;
  NamesAndFolders names{};
  HandshakeFlags flags{};
  LogBuffer log{};
  EngineSettings engine{};
  QualityState quality{};
  EditorState ui{};
  HostEventBlock hostEvents{};
  vst::VstTimeInfo* hostTimeInfo = nullptr;
  int32_t hostPlaying = 0;
  int64_t samplepos = 0;
  int64_t runningSamples = 0;
  LayerTable layers{};
  SampleSlotTable samples{};
  VoiceTable voices{};
  TemperamentTable temperaments{};
  CurveTable curves{};
  SequencerProgram sequencerProgram{};
  PluginChunk chunk{};
  float* sendBuses[kSendBusCount]{};
  int32_t keyswitchGroupCount = 0;
  // A number unique to this instance while it lives (its address): names the
  // instance's own temporary files.
  int64_t instanceNumber = 0;
};

// The process-wide DPI awareness context kept by the factory.
extern std::atomic<intptr_t> gDpiAwarenessContext;

}  // namespace velostrin
