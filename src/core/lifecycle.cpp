// Host operations besides audio, MIDI, parameters and the state chunk:
// suspend and resume, rate and block size, program and names, capabilities.
#include <cstring>
#include <thread>

#include "compiler/loader.h"
#include "core/plugin.h"
#include "core/text_util.h"
#include "platform/platform.h"

namespace velostrin {

void Plugin::suspend() {
  Voice& post = voices.voices[kPostSectionIndex];
  post.frequencyAndState = -2.0f;
  flags.suspendRequest.store(1);
  flags.renderAck.store(0);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  platform::yieldThread();
  runningSamples = 0;
  if (logLevel(log) >= 2) appendLog(log, "Suspend() called\r\n");
  for (int i = 0; i < 3 && flags.renderAck.load() == 0; ++i) platform::sleepMs(1);
  for (int i = 0; i < kVoiceCount; ++i) voices.voices[i].frequencyAndState = -2.0f;
  post.frequencyAndState = -1.0f;
}

void Plugin::resume() {
  if (names.instrumentLoaded == 0) {
    ui.loadingPopupWanted = 1;
    loadInstrument(*this, names.instrumentPath, 1);
  }
  Voice& post = voices.voices[kPostSectionIndex];
  if (post.operationCount > 0) post.frequencyAndState = 1.0f;
  if (logLevel(log) >= 2) appendLog(log, "Resume() called\r\n");
  runningSamples = 0;
  flags.suspendRequest.store(0);
}

void Plugin::setSampleRate(float sampleRate) {
  sampleRate_ = sampleRate;
  if (logLevel(log) >= 2) logFormat(log, "Sample rate set to %.0f Hz\r\n", sampleRate);
}

void Plugin::setBlockSize(vst::VstInt32 blockSize) {
  if (blockSize < 0) return;  // not a valid size
  blockSize_ = blockSize;
  if (sendBuses[0])
    for (float*& bus : sendBuses) {
      delete[] bus;
      bus = nullptr;
    }
  for (float*& bus : sendBuses) bus = new float[blockSize > 0 ? blockSize : 1]();
  if (logLevel(log) >= 2) logFormat(log, "Block size set to %d floats\r\n", blockSize);
}

void Plugin::processReplacing(float** /*inputs*/, float** outputs, vst::VstInt32 sampleFrames) {
  // The render replaces its outputs: until voices play, that is silence.
  if (flags.suspendRequest.load()) {
    flags.renderAck.store(1);
    std::atomic_thread_fence(std::memory_order_seq_cst);
  }
  if (outputs && sampleFrames > 0)
    for (int c = 0; c < cEffect_.numOutputs; ++c)
      if (outputs[c]) std::memset(outputs[c], 0, sizeof(float) * static_cast<size_t>(sampleFrames));
  runningSamples += sampleFrames > 0 ? sampleFrames : 0;
}

vst::VstInt32 Plugin::getNumPrograms() { return 1; }

void Plugin::getProgramName(char* name) { copyText(name, vst::kVstMaxProgNameLen, names.programName); }

void Plugin::setProgramName(char* /*name*/) {}

bool Plugin::getEffectName(char* name) {
  copyText(name, vst::kVstMaxEffectNameLen, names.effectName);
  return true;
}

bool Plugin::getVendorString(char* text) {
  copyText(text, vst::kVstMaxVendorStrLen, names.vendorString);
  return true;
}

bool Plugin::getProductString(char* text) {
  copyText(text, vst::kVstMaxProductStrLen, names.productString);
  return true;
}

vst::VstInt32 Plugin::getVendorVersion() { return 1000; }

vst::VstInt32 Plugin::canDo(char* text) {
  static const char* const kYes[] = {"receiveVstEvents", "sendVstEvents",     "receiveVstMidiEvent",
                                     "sendVstMidiEvent", "receiveVstTimeInfo", "MPE",
                                     "bypass"};
  if (!text) return -1;
  for (const char* s : kYes)
    if (std::strcmp(text, s) == 0) return 1;
  return -1;
}

vst::VstInt32 Plugin::getNumMidiInputChannels() { return 16; }
vst::VstInt32 Plugin::getNumMidiOutputChannels() { return 16; }

}  // namespace velostrin
