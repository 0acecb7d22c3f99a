/*
 * Ties a C++ plug-in object to the VST 2.4 effect record. The AudioEffect constructor fills an
 * AEffect whose function pointers are free functions that recover the instance from the record's
 * object field and forward to its methods. AudioEffect::dispatcher turns host opcodes into method
 * calls, refusing null buffers and out-of-range programs, and AudioEffectX::dispatcher handles the
 * later opcodes before falling back to it. Calls to the host go through callHost with the
 * instance's own record. The record is a member of the instance, so it lasts only until effClose
 * deletes that instance.
 */
#include "vst/audio_effect.h"

#include <cstring>

namespace velostrin::vst {

namespace {

// The five entry points of the effect record. The host calls them with the
// record it was given; the record's object field leads back to the instance.

AudioEffect* instanceOf(AEffect* effect) {
  // A null record yields null, so each entry point turns a call with no record into a no-op or an
  // answer of zero.
  return effect != nullptr ? static_cast<AudioEffect*>(effect->object) : nullptr;
}

VstIntPtr VELOSTRIN_VSTCALL dispatchEntry(AEffect* effect, VstInt32 opcode, VstInt32 index,
                                         VstIntPtr value, void* ptr, float opt) {
  AudioEffect* instance = instanceOf(effect);
  // effClose deletes the instance inside this call: nothing of it may be
  // touched once dispatcher returns.
  return instance != nullptr ? instance->dispatcher(opcode, index, value, ptr, opt) : 0;
}

// The old accumulating entry. Hosts of VST 2.4 call processReplacing on
// plug-ins that announce it; the few that still call this entry get the
// replacing result (their buffers are overwritten, not added to), which
// avoids a scratch allocation on the audio thread.
void VELOSTRIN_VSTCALL processEntry(AEffect* effect, float** inputs, float** outputs,
                                    VstInt32 sampleFrames) {
  if (AudioEffect* instance = instanceOf(effect))
    instance->processReplacing(inputs, outputs, sampleFrames);
}

void VELOSTRIN_VSTCALL processReplacingEntry(AEffect* effect, float** inputs, float** outputs,
                                             VstInt32 sampleFrames) {
  if (AudioEffect* instance = instanceOf(effect))
    instance->processReplacing(inputs, outputs, sampleFrames);
}

// The constructor installs this pointer whatever the flags hold; effFlagsCanDoubleReplacing is
// what announces it to the host.
void VELOSTRIN_VSTCALL processDoubleReplacingEntry(AEffect* effect, double** inputs,
                                                   double** outputs, VstInt32 sampleFrames) {
  if (AudioEffect* instance = instanceOf(effect))
    instance->processDoubleReplacing(inputs, outputs, sampleFrames);
}

void VELOSTRIN_VSTCALL setParameterEntry(AEffect* effect, VstInt32 index, float value) {
  // Host changes go to setParameterFromHost, not setParameter, so they take a separate path from
  // changes the plug-in makes itself through setParameterAutomated.
  if (AudioEffect* instance = instanceOf(effect)) instance->setParameterFromHost(index, value);
}

float VELOSTRIN_VSTCALL getParameterEntry(AEffect* effect, VstInt32 index) {
  AudioEffect* instance = instanceOf(effect);
  // With no instance the answer is 0.0.
  return instance != nullptr ? instance->getParameter(index) : 0.0f;
}

}  // namespace

// ---- AudioEffect ------------------------------------------------------------

AudioEffect::AudioEffect(AudioMasterCallback audioMaster, VstInt32 numPrograms,
                         VstInt32 numParams)
    : audioMaster_(audioMaster), numPrograms_(numPrograms), numParams_(numParams) {
  // Zeroing first leaves every field not set below at 0, including resvd1, resvd2, initialDelay,
  // both quality fields, user and future.
  std::memset(&cEffect_, 0, sizeof cEffect_);
  cEffect_.magic = kEffectMagic;
  cEffect_.dispatcher = dispatchEntry;
  cEffect_.process = processEntry;
  cEffect_.setParameter = setParameterEntry;
  cEffect_.getParameter = getParameterEntry;
  cEffect_.numPrograms = numPrograms;
  cEffect_.numParams = numParams;
  // Defaults of one input and two outputs. numInputs also decides getPlugCategory's answer when
  // the synth flag is clear.
  cEffect_.numInputs = 1;
  cEffect_.numOutputs = 2;
  // With no flags the record announces no capability, not even replacing processing, although the
  // replacing entries are installed below.
  cEffect_.flags = 0;
  cEffect_.ioRatio = 1.0f;
  // The pointer instanceOf reads back. The record is a member of this object, so the two stay
  // valid together until the instance is deleted.
  cEffect_.object = this;
  cEffect_.uniqueID = fourCC('N', 'o', 'E', 'f');
  cEffect_.version = 1;
  cEffect_.processReplacing = processReplacingEntry;
  cEffect_.processDoubleReplacing = processDoubleReplacingEntry;
}

// The editor is not deleted here: its owner (the plug-in's destructor) closes
// and deletes it while the plug-in it reaches is still whole.
AudioEffect::~AudioEffect() = default;

// Handles the opcodes of the first interface version and answers 0 to any other opcode. Buffers in
// ptr are checked for null before a getter writes into them, so those getters receive a non-null
// buffer.
VstIntPtr AudioEffect::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                  float opt) {
  switch (opcode) {
    case effOpen:
      open();
      return 0;
    case effClose:
      // close() runs before delete so it still sees the whole object; the constant 1 returned
      // after that touches no member.
      close();
      delete this;
      return 1;
    case effSetProgram:
      // A value outside 0 to numPrograms_ - 1 is dropped without an answer: with 4 programs, both
      // 4 and -1 do nothing.
      if (value >= 0 && value < numPrograms_) setProgram(static_cast<VstInt32>(value));
      return 0;
    case effGetProgram:
      return getProgram();
    case effSetProgramName:
      if (ptr != nullptr) setProgramName(static_cast<char*>(ptr));
      return 0;
    case effGetProgramName:
      if (ptr != nullptr) getProgramName(static_cast<char*>(ptr));
      return 0;
    case effGetParamLabel:
      if (ptr != nullptr) getParameterLabel(index, static_cast<char*>(ptr));
      return 0;
    case effGetParamDisplay:
      if (ptr != nullptr) getParameterDisplay(index, static_cast<char*>(ptr));
      return 0;
    case effGetParamName:
      if (ptr != nullptr) getParameterName(index, static_cast<char*>(ptr));
      return 0;
    case effSetSampleRate:
      setSampleRate(opt);
      return 0;
    case effSetBlockSize:
      setBlockSize(static_cast<VstInt32>(value));
      return 0;
    case effMainsChanged:
      // Any nonzero value counts as a resume.
      if (value == 0)
        hostSuspend();
      else
        hostResume();
      return 0;
    case effEditGetRect:
      // With no editor or no buffer the answer is 0; otherwise it is 1 when getRect reports
      // success.
      if (editor_ == nullptr || ptr == nullptr) return 0;
      return editor_->getRect(static_cast<ERect**>(ptr)) ? 1 : 0;
    case effEditOpen:
      if (editor_ == nullptr) return 0;
      return editor_->open(ptr) ? 1 : 0;
    case effEditClose:
      if (editor_ == nullptr) return 0;
      // Answers 1 once close() has run, without asking the editor for a result.
      editor_->close();
      return 1;
    case effEditIdle:
      if (editor_ == nullptr) return 0;
      editor_->idle();
      return 1;
    case effIdentify:
      // Answers a fixed four-character code whatever the arguments.
      return fourCC('N', 'v', 'E', 'f');
    case effGetChunk:
      if (ptr == nullptr) return 0;
      // The size getChunk returns is passed back unchanged; a null ptr gives 0.
      return getChunk(static_cast<void**>(ptr), index != 0);
    case effSetChunk:
      // A negative size is refused before value is cast to 32 bits.
      if (ptr == nullptr || value < 0) return 0;
      return setChunk(ptr, static_cast<VstInt32>(value), index != 0);
    default:
      return 0;
  }
}

VstIntPtr AudioEffect::callHost(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                float opt) {
  // With no host callback every request answers 0, which each wrapper below reads as no or as its
  // default.
  if (audioMaster_ == nullptr) return 0;
  return audioMaster_(&cEffect_, opcode, index, value, ptr, opt);
}

VstInt32 AudioEffect::getMasterVersion() {
  // A host that does not answer is taken to be a VST 1 host.
  const VstIntPtr version = callHost(audioMasterVersion);
  return version != 0 ? static_cast<VstInt32>(version) : 1;
}

VstInt32 AudioEffect::getCurrentUniqueId() {
  return static_cast<VstInt32>(callHost(audioMasterCurrentId));
}

void AudioEffect::masterIdle() { callHost(audioMasterIdle); }

// Applies the value locally first, then reports it to the host with the index in index and the
// value in opt; tellHostAutomated does only the second step.
void AudioEffect::setParameterAutomated(VstInt32 index, float value) {
  setParameter(index, value);
  callHost(audioMasterAutomate, index, 0, nullptr, value);
}

void AudioEffect::tellHostAutomated(VstInt32 index, float value) {
  callHost(audioMasterAutomate, index, 0, nullptr, value);
}

// beginEdit and endEdit bracket a user gesture on one parameter; each is true when the host
// answers nonzero.
bool AudioEffect::beginEdit(VstInt32 index) {
  return callHost(audioMasterBeginEdit, index) != 0;
}

bool AudioEffect::endEdit(VstInt32 index) { return callHost(audioMasterEndEdit, index) != 0; }

// ---- AudioEffectX -----------------------------------------------------------

AudioEffectX::AudioEffectX(AudioMasterCallback audioMaster, VstInt32 numPrograms,
                           VstInt32 numParams)
    : AudioEffect(audioMaster, numPrograms, numParams) {}

// Handles the opcodes added after the first interface version and sends every other opcode to
// AudioEffect::dispatcher, so the opcodes listed here never reach the base handling.
VstIntPtr AudioEffectX::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                   float opt) {
  switch (opcode) {
    case effProcessEvents:
      if (ptr == nullptr) return 0;
      return processEvents(static_cast<VstEvents*>(ptr));
    case effCanBeAutomated:
      return canParameterBeAutomated(index) ? 1 : 0;
    case effString2Parameter:
      // A null text asks whether the conversion is supported at all.
      return string2parameter(index, static_cast<char*>(ptr)) ? 1 : 0;
    case effGetProgramNameIndexed:
      if (ptr == nullptr) return 0;
      // value is passed as the first argument and index as the second, the reverse of the order in
      // the opcode's arguments.
      return getProgramNameIndexed(static_cast<VstInt32>(value), index, static_cast<char*>(ptr))
                 ? 1
                 : 0;
    case effGetInputProperties:
      if (ptr == nullptr) return 0;
      return getInputProperties(index, static_cast<VstPinProperties*>(ptr)) ? 1 : 0;
    case effGetOutputProperties:
      if (ptr == nullptr) return 0;
      return getOutputProperties(index, static_cast<VstPinProperties*>(ptr)) ? 1 : 0;
    case effGetPlugCategory:
      return getPlugCategory();
    case effSetBypass:
      return setBypass(value != 0) ? 1 : 0;
    case effGetEffectName:
      if (ptr == nullptr) return 0;
      return getEffectName(static_cast<char*>(ptr)) ? 1 : 0;
    case effGetVendorString:
      if (ptr == nullptr) return 0;
      return getVendorString(static_cast<char*>(ptr)) ? 1 : 0;
    case effGetProductString:
      if (ptr == nullptr) return 0;
      return getProductString(static_cast<char*>(ptr)) ? 1 : 0;
    case effGetVendorVersion:
      return getVendorVersion();
    case effVendorSpecific:
      return vendorSpecific(index, value, ptr, opt);
    case effCanDo:
      if (ptr == nullptr) return 0;
      // Unlike the boolean opcodes, the answer is passed on as an integer, so all three states
      // reach the host: 1 for yes, -1 for no, 0 for unknown.
      return canDo(static_cast<char*>(ptr));
    case effGetTailSize:
      return getTailSize();
    case effGetParameterProperties:
      if (ptr == nullptr) return 0;
      return getParameterProperties(index, static_cast<VstParameterProperties*>(ptr)) ? 1 : 0;
    case effGetVstVersion:
      return getVstVersion();
    case effEditKeyDown:
      if (editor_ == nullptr) return 0;
      // The key's character arrives in index, its virtual key code in value, and modifier bits in
      // opt, which is cast from float to an integer.
      return editor_->onKeyDown(index, static_cast<VstInt32>(value), static_cast<VstInt32>(opt))
                 ? 1
                 : 0;
    case effEditKeyUp:
      if (editor_ == nullptr) return 0;
      return editor_->onKeyUp(index, static_cast<VstInt32>(value), static_cast<VstInt32>(opt))
                 ? 1
                 : 0;
    case effSetEditKnobMode:
      if (editor_ == nullptr) return 0;
      return editor_->setKnobMode(static_cast<VstInt32>(value)) ? 1 : 0;
    case effBeginSetProgram:
      return beginSetProgram() ? 1 : 0;
    case effEndSetProgram:
      return endSetProgram() ? 1 : 0;
    case effStartProcess:
      return startProcess();
    case effStopProcess:
      return stopProcess();
    case effSetProcessPrecision:
      return setProcessPrecision(static_cast<VstInt32>(value)) ? 1 : 0;
    case effGetNumMidiInputChannels:
      return getNumMidiInputChannels();
    case effGetNumMidiOutputChannels:
      return getNumMidiOutputChannels();
    default:
      return AudioEffect::dispatcher(opcode, index, value, ptr, opt);
  }
}

VstInt32 AudioEffectX::getPlugCategory() {
  // Instruments (and MIDI effects, which announce themselves as synths so
  // that hosts route MIDI to them) are synths; a plug-in that takes audio in
  // is an effect; anything else is left for the host to decide.
  if ((cEffect_.flags & effFlagsIsSynth) != 0) return kPlugCategSynth;
  // With the synth flag clear and numInputs at the constructor's default of 1, the answer is
  // kPlugCategEffect.
  if (cEffect_.numInputs > 0) return kPlugCategEffect;
  return kPlugCategUnknown;
}

VstTimeInfo* AudioEffectX::getTimeInfo(VstInt32 filter) {
  // The host returns the VstTimeInfo address as an integer, and filter travels in value to name
  // the fields wanted. A 0 from the host, or from callHost when there is no callback, comes back
  // as a null pointer.
  return reinterpret_cast<VstTimeInfo*>(callHost(audioMasterGetTime, 0, filter));
}

bool AudioEffectX::sendVstEventsToHost(VstEvents* events) {
  // The list travels in ptr; true when the host answers nonzero.
  return callHost(audioMasterProcessEvents, 0, 0, events) != 0;
}

// Asks the host to reread counts such as numInputs after they change.
bool AudioEffectX::ioChanged() { return callHost(audioMasterIOChanged) != 0; }

bool AudioEffectX::sizeWindow(VstInt32 width, VstInt32 height) {
  // The width travels in index and the height in value.
  return callHost(audioMasterSizeWindow, width, height) != 0;
}

bool AudioEffectX::updateDisplay() { return callHost(audioMasterUpdateDisplay) != 0; }

}  // namespace velostrin::vst
