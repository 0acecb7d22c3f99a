// The plug-in object: the whole state of one instance in one record, created
// by the factory and destroyed when the host closes the instance.
#pragma once

#include <atomic>
#include <cstdint>

#include "compiler/compiler_state.h"
#include "compiler/curve_table.h"
#include "compiler/engine_settings.h"
#include "compiler/layer_record.h"
#include "compiler/preset_selection.h"
#include "compiler/program_name_table.h"
#include "compiler/sample_chain.h"
#include "compiler/temperament.h"
#include "compiler/ui_settings.h"
#include "core/host_events.h"
#include "core/log.h"
#include "core/mcc_set.h"
#include "core/mcc_space.h"
#include "core/plugin_names.h"
#include "core/state_chunk.h"
#include "core/vst_var.h"
#include "engine/buffer_pool.h"
#include "engine/interpolation_kernel.h"
#include "engine/list_stretch.h"
#include "engine/render_scratch.h"
#include "engine/voice_arrays.h"
#include "engine/voice_constants.h"
#include "language/builtin_table.h"
#include "language/midipost_compiler.h"
#include "language/operation.h"
#include "midi/midi_events.h"
#include "midi/midi_out_queue.h"
#include "midi/midipost_settings.h"
#include "midi/note_queue.h"
#include "midi/pedal_timeline.h"
#include "midi/rpn_receiver.h"
#include "midi/voice.h"
#include "platform/platform.h"
#include "samples/sample_slot.h"
#include "sequencer/sequencer.h"
#include "vst/audio_effect.h"

namespace velostrin {

class PluginEditor;

constexpr int kSendBusCount = 8;
constexpr int kMaxVstVars = 128;

// Texts the host sees and the folders the instance uses.
struct NamesAndFolders {
  // Paths as long as the platform allows (a project saves the instrument's
  // path in a field of its own size, in the state chunk).
  char dataFolder[platform::kMaxPathBytes + 1];
  char documentsFolder[platform::kMaxPathBytes + 1];
  // ffmpeg found before a load; shorter than 2 characters: none.
  char ffmpegPath[platform::kMaxPathBytes + 1];
  char instrumentPath[platform::kMaxPathBytes + 1];
  char programName[256];
  char instrumentFolder[platform::kMaxPathBytes + 1];
  int32_t brandedBuild;
  int32_t instrumentLoaded;
  char effectName[64];
  char productString[64];
  char vendorString[64];
  char contactText[64];
};

// Flags shared between the audio thread and the other threads.
struct HandshakeFlags {
  // Not 0 while the render must run nothing: the owners' bits and the holds
  // (SuspendOwner, kRenderHoldUnit in core/lifecycle.h).
  std::atomic<int32_t> suspendRequest;
  std::atomic<int32_t> renderAck;  // set by the render when it saw the request
  std::atomic<int32_t> quitSeen;
  std::atomic<int32_t> loadStopRequest;
  std::atomic<int32_t> automationAny;  // some VAR awaits being pushed to the host
  // The parameter count the host was told (VSTVARS), for the render's push.
  std::atomic<int32_t> presentedVarCount;
  std::atomic<int8_t> automationPending[kMaxVstVars];
  int8_t parameterTextLength;  // 8; the editor raises it to 31 while it reads
  // Audio callbacks (processReplacing, processEvents) running right now.
  std::atomic<int32_t> audioCallbacksRunning;
  // Raised by SEED: the audio thread seeds its random generator at its next
  // block (applyPendingRandomSeed).
  std::atomic<int32_t> randomSeedPending;
  // The channel counts the render may touch: the host hands processReplacing
  // that many pointers. Never the counts announced to the host before it
  // answered (core/host_channels.h: limitHostChannels, publishHostChannels).
  std::atomic<int32_t> hostInputChannels;
  std::atomic<int32_t> hostOutputChannels;
  // Raised counts the host accepted, not yet taken up by the render: a
  // generation and both counts packed in one word (0: none waiting). The
  // render takes them up from the block after the first one that sees them
  // (core/host_channels.h: publishHostChannels).
  std::atomic<uint64_t> raisedHostChannels;
  uint32_t raisedGeneration;  // the loads' own count of raises published
  // The host's resumes (effMainsChanged 1) so far: an IO line sees whether
  // the host resumed the plug-in inside its answer.
  std::atomic<uint32_t> hostResumes;
  // processReplacing calls so far, counted at their start. The count read
  // after the host's answer to an IO line (blocksAtAnswer, with
  // answerWaiting set until the counts are stored) tells a load whether a
  // block has begun since: every block after that one the host began after
  // its answer (core/host_channels.h: awaitBlockAfterAnswer).
  std::atomic<uint32_t> blocksEntered;
  uint32_t blocksAtAnswer;
  int32_t answerWaiting;
};

// Editor-related state the core keeps.
struct EditorState {
  int32_t midiOutCompiled;
  // Written by every layout rebuild: editor units to pixels for the editor's
  // text and for the knobs' text, and the main window's DPI.
  float uiScale;
  float knobScale;
  int32_t windowDpi;
  std::atomic<int32_t> busyState;  // a load is running
  std::atomic<uint8_t> rebuildRequest;
  std::atomic<uint8_t> loadingPopupWanted;
  int32_t editorSettingNone[4];  // editor settings that start as "none"
  // Flags the editor's idle pass reads and clears.
  std::atomic<int16_t> statusDisplayChanged;  // programs and pedals per channel
  std::atomic<int16_t> programTableChanged;
  std::atomic<int32_t> parameterDisplaysChanged;
  // 1: the editor's idle pass shows the VARs afresh (their count or a value
  // changed).
  std::atomic<int32_t> idleState;
  // The program the editor's program label shows; -1 has it written anew.
  std::atomic<int32_t> shownProgram;
  // Millisecond tick of the last layout rebuild; the render's watchdog sets it
  // with rebuildRequest to have the log shown.
  std::atomic<uint64_t> lastLayoutTick;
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
  // The host's resume takes up the channel counts it accepted before
  // (core/host_channels.h: takeUpAcceptedChannels).
  void hostResume() override;
  // suspend's work once the render is held off (core/lifecycle.cpp).
  void suspendInstance();
  void setSampleRate(float sampleRate) override;
  void setBlockSize(vst::VstInt32 blockSize) override;
  vst::VstInt32 stopProcess() override;
  void processReplacing(float** inputs, float** outputs, vst::VstInt32 sampleFrames) override;
  vst::VstInt32 processEvents(vst::VstEvents* events) override;
  void getProgramName(char* name) override;
  void setProgramName(char* name) override;
  bool getEffectName(char* name) override;
  bool getVendorString(char* text) override;
  bool getProductString(char* text) override;
  vst::VstInt32 getVendorVersion() override;
  vst::VstInt32 canDo(char* text) override;
  vst::VstInt32 getNumMidiInputChannels() override;
  vst::VstInt32 getNumMidiOutputChannels() override;
  void setParameter(vst::VstInt32 index, float value) override;
  void setParameterFromHost(vst::VstInt32 index, float value) override;
  float getParameter(vst::VstInt32 index) override;
  void getParameterLabel(vst::VstInt32 index, char* label) override;
  void getParameterDisplay(vst::VstInt32 index, char* text) override;
  void getParameterName(vst::VstInt32 index, char* text) override;
  bool getParameterProperties(vst::VstInt32 index, vst::VstParameterProperties* p) override;
  bool string2parameter(vst::VstInt32 index, char* text) override;
  vst::VstInt32 getChunk(void** data, bool isPreset) override;
  vst::VstInt32 setChunk(void* data, vst::VstInt32 byteSize, bool isPreset) override;
  virtual vst::VstInt32 getNumPrograms();

  vst::AudioMasterCallback audioMaster() const { return audioMaster_; }
  // The parameter count the host sees (VSTVARS); the caller tells the host
  // through ioChanged.
  void setParameterCount(int count) {
    numParams_ = count;
    cEffect_.numParams = count;
    flags.presentedVarCount.store(count);
  }
  PluginEditor* editor() const;

  // ---- state, by subsystem ----
  BuildKind buildKind = kInstrumentKind;
  NamesAndFolders names{};
  HandshakeFlags flags{};
  LogBuffer log{};
  EngineSettings engine{};
  QualityState quality{};
  EditorState ui{};
  // The editor's look as UIMOD, INTERFACE, HIDEUI, SAMPLEUI, TOOLTIP and KNOB
  // lines set it.
  UiSettings uiSettings{};
  SampleUiRows sampleUi{};
  KnobStyleTable knobStyles{};
  ToolTipTexts toolTips{};
  OutgoingMidiBatch outgoingMidi{};  // the audio thread's MIDI of the block
  LoadMidiQueue loadMidi{};          // MIDI made outside a block, for the render's next one
  vst::VstTimeInfo* hostTimeInfo = nullptr;
  int32_t hostPlaying = 0;
  // The current block start; the render advances it on the audio thread while
  // loads and host operations read it on theirs.
  std::atomic<int64_t> samplepos{0};
  std::atomic<int64_t> runningSamples{0};  // advanced by the render after every block
  LayerTable layers{};
  CompilerState compiler{};  // the loader's and compile driver's state
  // The expression compiler's tables: the built-in functions, the program
  // being compiled and the MIDIPOST program.
  BuiltinFunctionTable builtins{};
  OperationTable operationTable{};
  ResultSlotTable resultSlots{};
  MidipostProgramStore midipost{};
  RenderScratch render{};
  SampleSlotTable samples{};
  PendingChain sampleChain{};  // chain steps waiting for the next sample built
  VoiceTable voices{};
  // Stretch plans kept from turn to turn (audio thread only), shared by the
  // voices whose lists plan alike (the voices of one layer), with the plan
  // each voice took last.
  KeptStretchPlans stretchPlans{};
  StretchPlanTake stretchPlanTakes[kVoiceCount]{};
  // The entries' results of the stretch being run (audio thread only): too
  // large for the host's stack, and zeroed here so that the audio thread maps
  // no page for them.
  StretchOutputs stretchOutputs{};
  // What voice starts (audio thread only) work in to find the operations a
  // voice runs once; zeroed here for the same reason.
  VoiceConstantScratch voiceConstants{};
  // Delay lines, chorus lines and reverb rings of the voices and the POST
  // section, kept for re-use (engine/buffer_pool.h).
  BufferPool bufferPool;
  // The arrays voice starts take for their operations and slot values.
  VoiceArrayStore voiceArrays;
  TemperamentTable temperaments{};
  CurveTable curves{};
  SequencerProgram sequencerProgram{};
  PluginChunk chunk{};
  // Host parameter writes waiting for the audio thread's next block.
  ParameterWriteQueue parameterWrites{};
  float* sendBuses[kSendBusCount]{};
  // The controller store and what hangs off it.
  MccSpace mcc{};
  RateSettings rates{};
  PedalState pedals{};
  PedalTimeline pedalTimeline{};  // the pedal moves of the block being played
  VstVarTable vstVars{};
  ProgramNameTable programNames{};
  PresetSelection presets{};
  Tape tape{};
  MidiOutQueue midiOut{};
  // MIDI input and the note transformations.
  RpnTables rpn{};
  MidiPostSettings midiPost{};
  NoteEventQueue noteQueue{};               // note calls from other threads for the audio thread
  CrossThreadOrder writeOrder{};            // one order for the note calls and parameter writes
  DeferredMidiEvents deferredMidi{};        // MIDI kept while the render was held off
  int32_t noteOnCounters[kMidiChannels]{};  // round-robin counters per channel
  // Where the held notes of MIDI input were routed (MIDISWAP): per channel
  // and key as received, the channel the note on went to plus 1 (0 none), so
  // that its note off follows it there whatever the swap reads by then.
  uint8_t noteRoutes[kMidiChannels][128]{};
  // The instance's random generator (core/random.h): the audio callbacks
  // draw from it, so instances on one thread keep their own sequences.
  uint32_t randomState = 1;
  // A number unique to this instance while it lives (its address): names the
  // instance's own temporary files.
  int64_t instanceNumber = 0;
};

// The process-wide DPI awareness context kept by the factory.
extern std::atomic<intptr_t> gDpiAwarenessContext;

}  // namespace velostrin
