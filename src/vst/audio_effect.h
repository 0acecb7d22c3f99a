// Our plug-in base classes over the VST 2.4 binary interface: AudioEffectX owns
// the AEffect record handed to the host and maps the dispatcher's opcodes to
// virtual operations with the customary default answers; AEffEditor is the
// editor base the host reaches through the edit opcodes.
#pragma once

#include "vst/aeffect.h"

namespace velostrin::vst {

class AudioEffect;

class AEffEditor {
 public:
  explicit AEffEditor(AudioEffect* effect) : effect_(effect) {}
  virtual ~AEffEditor() = default;

  // rect receives a pointer to the editor's own rectangle; true when given.
  virtual bool getRect(ERect** rect) {
    *rect = nullptr;
    return false;
  }
  virtual bool open(void* parentWindow) {
    systemWindow_ = parentWindow;
    return false;
  }
  virtual void close() { systemWindow_ = nullptr; }
  virtual bool isOpen() const { return systemWindow_ != nullptr; }
  virtual void idle() {}
  virtual bool onKeyDown(VstInt32 /*character*/, VstInt32 /*virtualKey*/, VstInt32 /*modifiers*/) {
    return false;
  }
  virtual bool onKeyUp(VstInt32 /*character*/, VstInt32 /*virtualKey*/, VstInt32 /*modifiers*/) {
    return false;
  }
  virtual bool setKnobMode(VstInt32 /*mode*/) { return false; }

  AudioEffect* getEffect() const { return effect_; }

 protected:
  AudioEffect* effect_;
  void* systemWindow_ = nullptr;
};

// The VST 2.0 base: programs, parameters, processing, editor, chunks.
class AudioEffect {
 public:
  AudioEffect(AudioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams);
  virtual ~AudioEffect();

  AEffect* getAeffect() { return &cEffect_; }
  AudioMasterCallback getAudioMaster() const { return audioMaster_; }

  // ---- host -> plug-in operations (the dispatcher calls these) ----
  virtual VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                               float opt);
  virtual void open() {}
  virtual void close() {}
  virtual void suspend() {}
  virtual void resume() {}
  // effMainsChanged: the host's own suspend and resume (hosts rebuild their
  // processing around them).
  virtual void hostSuspend() { suspend(); }
  virtual void hostResume() { resume(); }
  virtual void setSampleRate(float sampleRate) { sampleRate_ = sampleRate; }
  virtual void setBlockSize(VstInt32 blockSize) { blockSize_ = blockSize; }
  virtual void processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) = 0;
  virtual void processDoubleReplacing(double** /*inputs*/, double** /*outputs*/,
                                      VstInt32 /*sampleFrames*/) {}
  virtual void setParameter(VstInt32 /*index*/, float /*value*/) {}
  // A parameter write that comes from the host through the entry point (its
  // automation, its generic editor), as opposed to the plug-in's own calls.
  virtual void setParameterFromHost(VstInt32 index, float value) { setParameter(index, value); }
  virtual float getParameter(VstInt32 /*index*/) { return 0.0f; }
  virtual VstInt32 getProgram() { return curProgram_; }
  virtual void setProgram(VstInt32 program) { curProgram_ = program; }
  virtual void setProgramName(char* /*name*/) {}
  virtual void getProgramName(char* name) { *name = 0; }
  virtual void getParameterLabel(VstInt32 /*index*/, char* label) { *label = 0; }
  virtual void getParameterDisplay(VstInt32 /*index*/, char* text) { *text = 0; }
  virtual void getParameterName(VstInt32 /*index*/, char* text) { *text = 0; }
  virtual VstInt32 getChunk(void** data, bool /*isPreset*/) {
    *data = nullptr;
    return 0;
  }
  virtual VstInt32 setChunk(void* /*data*/, VstInt32 /*byteSize*/, bool /*isPreset*/) {
    return 0;
  }

  // ---- helpers for the plug-in ----
  void setUniqueID(VstInt32 id) { cEffect_.uniqueID = id; }
  void setNumInputs(VstInt32 inputs) { cEffect_.numInputs = inputs; }
  void setNumOutputs(VstInt32 outputs) { cEffect_.numOutputs = outputs; }
  void canProcessReplacing(bool state = true) { setFlag(effFlagsCanReplacing, state); }
  void canDoubleReplacing(bool state = true) { setFlag(effFlagsCanDoubleReplacing, state); }
  void programsAreChunks(bool state = true) { setFlag(effFlagsProgramChunks, state); }
  void setInitialDelay(VstInt32 delay) { cEffect_.initialDelay = delay; }
  // Registers the editor (sets or clears the has-editor flag). The base class
  // never deletes it: the editor's owner does.
  void setEditor(AEffEditor* editor) {
    editor_ = editor;
    setFlag(effFlagsHasEditor, editor != nullptr);
  }
  AEffEditor* getEditor() const { return editor_; }
  float getSampleRate() const { return sampleRate_; }
  VstInt32 getBlockSize() const { return blockSize_; }
  VstInt32 getNumParams() const { return numParams_; }

  // ---- plug-in -> host ----
  VstInt32 getMasterVersion();
  VstInt32 getCurrentUniqueId();
  void masterIdle();
  // Tells the host a parameter changed from inside the plug-in, then applies it.
  virtual void setParameterAutomated(VstInt32 index, float value);
  // Tells the host a parameter changed from inside the plug-in, where the
  // plug-in applied the value itself already.
  void tellHostAutomated(VstInt32 index, float value);
  virtual bool beginEdit(VstInt32 index);
  virtual bool endEdit(VstInt32 index);

 protected:
  void setFlag(VstInt32 flag, bool state) {
    if (state)
      cEffect_.flags |= flag;
    else
      cEffect_.flags &= ~flag;
  }
  VstIntPtr callHost(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0,
                     void* ptr = nullptr, float opt = 0.0f);

  AudioMasterCallback audioMaster_;
  AEffEditor* editor_ = nullptr;
  float sampleRate_ = 44100.0f;
  VstInt32 blockSize_ = 1024;
  VstInt32 numPrograms_;
  VstInt32 numParams_;
  VstInt32 curProgram_ = 0;
  AEffect cEffect_;
};

// The VST 2.4 extensions: events, time, capabilities, names, properties.
class AudioEffectX : public AudioEffect {
 public:
  AudioEffectX(AudioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams);

  VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                       float opt) override;

  // ---- host -> plug-in ----
  virtual VstInt32 processEvents(VstEvents* /*events*/) { return 0; }
  virtual bool canParameterBeAutomated(VstInt32 /*index*/) { return true; }
  virtual bool string2parameter(VstInt32 /*index*/, char* /*text*/) { return false; }
  virtual bool getProgramNameIndexed(VstInt32 /*category*/, VstInt32 /*index*/, char* /*text*/) {
    return false;
  }
  virtual bool getInputProperties(VstInt32 /*index*/, VstPinProperties* /*properties*/) {
    return false;
  }
  virtual bool getOutputProperties(VstInt32 /*index*/, VstPinProperties* /*properties*/) {
    return false;
  }
  virtual VstInt32 getPlugCategory();
  virtual bool setBypass(bool /*onOff*/) { return false; }
  virtual bool getEffectName(char* /*name*/) { return false; }
  virtual bool getVendorString(char* /*text*/) { return false; }
  virtual bool getProductString(char* /*text*/) { return false; }
  virtual VstInt32 getVendorVersion() { return 0; }
  virtual VstIntPtr vendorSpecific(VstInt32, VstIntPtr, void*, float) { return 0; }
  virtual VstInt32 canDo(char* /*text*/) { return 0; }
  virtual VstInt32 getTailSize() { return 0; }
  virtual bool getParameterProperties(VstInt32 /*index*/, VstParameterProperties* /*p*/) {
    return false;
  }
  virtual VstInt32 getVstVersion() { return kVstVersion; }
  virtual VstInt32 getNumMidiInputChannels() { return 0; }
  virtual VstInt32 getNumMidiOutputChannels() { return 0; }
  virtual VstInt32 startProcess() { return 0; }
  virtual VstInt32 stopProcess() { return 0; }
  virtual bool setProcessPrecision(VstInt32 /*precision*/) { return false; }
  virtual bool beginSetProgram() { return false; }
  virtual bool endSetProgram() { return false; }

  // ---- plug-in -> host ----
  // The host's time information for the requested validity mask; null when
  // the host gives none.
  VstTimeInfo* getTimeInfo(VstInt32 filter);
  bool sendVstEventsToHost(VstEvents* events);
  bool ioChanged();
  bool sizeWindow(VstInt32 width, VstInt32 height);
  bool updateDisplay();
  void isSynth(bool state = true) { setFlag(effFlagsIsSynth, state); }
  void noTail(bool state = true) { setFlag(effFlagsNoSoundInStop, state); }
};

}  // namespace velostrin::vst
