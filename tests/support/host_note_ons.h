// Note ons for a host's processEvents call, in one event list made before the
// calls a test measures (so that building it maps no page inside them).
#pragma once

#include <vector>

#include "vst/aeffect.h"

namespace velostrin::test {

class HostNoteOns {
 public:
  // One note on per key at velocity 100, `spacing` frames apart.
  explicit HostNoteOns(const std::vector<int>& keys, int spacing = 0)
      : events_(keys.size()), list_(sizeof(vst::VstEvents) + keys.size() * sizeof(vst::VstEvent*)) {
    auto* list = reinterpret_cast<vst::VstEvents*>(list_.data());
    list->numEvents = static_cast<vst::VstInt32>(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
      vst::VstMidiEvent& e = events_[i];
      e = vst::VstMidiEvent{};
      e.type = vst::kVstMidiType;
      e.byteSize = sizeof e;
      e.deltaFrames = static_cast<vst::VstInt32>(i * static_cast<size_t>(spacing));
      e.midiData[0] = static_cast<char>(0x90);
      e.midiData[1] = static_cast<char>(keys[i]);
      e.midiData[2] = 100;
      list->events[i] = reinterpret_cast<vst::VstEvent*>(&e);
    }
  }
  void* events() { return list_.data(); }

 private:
  std::vector<vst::VstMidiEvent> events_;
  std::vector<char> list_;
};

}  // namespace velostrin::test
