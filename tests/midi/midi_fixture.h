// An instance with simple LAYERs loaded through the real loader, whose
// selection settings tests set directly on the layer records, and helpers to
// deliver notes as the audio thread does and MIDI as the host does.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/lifecycle.h"
#include "core/plugin.h"
#include "engine/render_fixture.h"
#include "midi/note_off.h"
#include "midi/note_on.h"

namespace velostrin::test {

class MidiFixture : public RenderFixture {
 protected:
  void SetUp() override {
    RenderFixture::SetUp();
    setHostTime(120.0, 4, 4, false, 0.0);
  }

  static void setHostTime(double tempo, int numerator, int denominator, bool playing, double position) {
    vst::VstTimeInfo& t = hostRecord().timeInfo;
    t = vst::VstTimeInfo{};
    t.tempo = tempo;
    t.timeSigNumerator = numerator;
    t.timeSigDenominator = denominator;
    t.sampleRate = kRate;
    t.samplePos = position;
    t.flags = vst::kVstTempoValid | vst::kVstTimeSigValid | (playing ? vst::kVstTransportPlaying : 0);
  }

  // Loads `layers` LAYERs that each play a constant, with every layer open to
  // every key and velocity and no triggers.
  void loadLayers(int layers, const std::string& common = "") {
    std::string text = common;
    for (int i = 0; i < layers; ++i) text += "LAYER\r\nOUT = GAIN * 0.25\r\n";
    load(text);
    ASSERT_GE(plugin().layers.sectionCounter.load(), layers);
    // Smoothed controller reads (ON and OFF conditions) follow at once.
    plugin().rates.smoothingDecay = 0.0f;
    plugin().rates.alphaMCC = 1.0f;
  }

  LayerRecord& layer(int i) { return plugin().layers.records[i]; }

  static void addOnTrigger(LayerRecord& L, int mcc, float min, float max) {
    const int i = L.onTriggerCount++;
    L.onTriggerMcc[i] = static_cast<int16_t>(mcc);
    L.onTriggerMin[i] = min;
    L.onTriggerMax[i] = max;
  }
  static void addOffTrigger(LayerRecord& L, int mcc, float min, float max, float forcedRelease = 0.0f) {
    const int i = L.offTriggerCount++;
    L.offTriggerMcc[i] = static_cast<int16_t>(mcc);
    L.offTriggerMin[i] = min;
    L.offTriggerMax[i] = max;
    L.offTriggerRelease[i] = forcedRelease;
  }

  // Note calls as the audio thread makes them (an offTime below 0: the end is
  // not known). Returns the voices the note started, in start order.
  std::vector<int> on(int key, int velocity = 100, int channel = 0, int64_t time = -1, int64_t offTime = -1,
                      int mode = 1) {
    uint32_t before[kVoiceCount];
    for (int i = 0; i < kVoiceCount; ++i) before[i] = voice(i).startCount;
    {
      AudioCallbackScope scope(plugin());
      noteOn(plugin(), key, velocity, velocity, channel, 0, time < 0 ? plugin().samplepos.load() : time,
             offTime < 0 ? kNoTime : offTime, mode);
    }
    std::vector<int> started;
    for (int i = kVoiceCount - 1; i >= 0; --i)
      if (voice(i).startCount != before[i] && voice(i).frequencyAndState > 0.0f && !voice(i).soundingOut)
        started.push_back(i);
    return started;
  }
  // The one voice a note started (-1 when it started none or several).
  int on1(int key, int velocity = 100, int channel = 0, int64_t time = -1, int64_t offTime = -1) {
    const std::vector<int> v = on(key, velocity, channel, time, offTime);
    EXPECT_EQ(v.size(), 1u) << "key " << key;
    return v.size() == 1 ? v[0] : 0;
  }
  std::vector<int> layersOf(const std::vector<int>& voices) {
    std::vector<int> out;
    for (int i : voices) out.push_back(voice(i).layerIndex);
    return out;
  }
  void off(int key, int velocity = 64, int channel = 0, int64_t time = -1, int status = 0x80) {
    AudioCallbackScope scope(plugin());
    noteOff(plugin(), key, velocity, time < 0 ? plugin().samplepos.load() : time, status, 0.0f, -1, 0.0f,
            channel, -1);
  }

  // Sounding voices (state above 0), from the last voice down: voice start
  // takes free voices from the top, so this is start order for fresh voices.
  std::vector<int> sounding() {
    std::vector<int> out;
    for (int i = kVoiceCount - 1; i >= 0; --i)
      if (voice(i).frequencyAndState > 0.0f) out.push_back(i);
    return out;
  }
  // The LAYER of each sounding voice, in the same order.
  std::vector<int> soundingLayers() {
    std::vector<int> out;
    for (int i : sounding()) out.push_back(voice(i).layerIndex);
    return out;
  }

  struct Event {
    int delta;
    int status;
    int data1;
    int data2;
    int noteOffset = 0;
    int noteOffVelocity = 0;
    int detune = 0;
  };
  // Hands a block's MIDI events to the host entry processEvents.
  void sendEvents(const std::vector<Event>& list) {
    std::vector<vst::VstMidiEvent> events(list.size());
    std::vector<char> block(sizeof(vst::VstEvents) + list.size() * sizeof(vst::VstEvent*));
    auto* header = reinterpret_cast<vst::VstEvents*>(block.data());
    header->numEvents = static_cast<vst::VstInt32>(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
      vst::VstMidiEvent& e = events[i];
      e.type = vst::kVstMidiType;
      e.byteSize = sizeof e;
      e.deltaFrames = list[i].delta;
      e.noteOffset = list[i].noteOffset;
      e.noteOffVelocity = static_cast<char>(list[i].noteOffVelocity);
      e.detune = static_cast<char>(list[i].detune);
      e.midiData[0] = static_cast<char>(list[i].status);
      e.midiData[1] = static_cast<char>(list[i].data1);
      e.midiData[2] = static_cast<char>(list[i].data2);
      header->events[i] = reinterpret_cast<vst::VstEvent*>(&e);
    }
    dispatch(vst::effProcessEvents, 0, 0, header);
  }
};

}  // namespace velostrin::test
