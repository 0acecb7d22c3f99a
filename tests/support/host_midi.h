// One MIDI message handed to a plug-in's processEvents entry, as a host
// sends it ahead of its next processReplacing call.
#pragma once

#include "vst/aeffect.h"

namespace velostrin::test {

inline void sendHostMidi(vst::AEffect* effect, int status, int data1, int data2, int deltaFrames = 0) {
  vst::VstMidiEvent e{};
  e.type = vst::kVstMidiType;
  e.byteSize = sizeof e;
  e.deltaFrames = deltaFrames;
  e.midiData[0] = static_cast<char>(status);
  e.midiData[1] = static_cast<char>(data1);
  e.midiData[2] = static_cast<char>(data2);
  vst::VstEvents events{};
  events.numEvents = 1;
  events.events[0] = reinterpret_cast<vst::VstEvent*>(&e);
  effect->dispatcher(effect, vst::effProcessEvents, 0, 0, &events, 0.0f);
}

}  // namespace velostrin::test
