// Layer directives heard through the render: instruments compiled by the
// loader, notes started and released through note on and note off,
// controllers written through mccSet, blocks rendered through the host's
// processReplacing entry.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/mcc_set.h"
#include "engine/render_fixture.h"
#include "midi/note_off.h"
#include "midi/note_on.h"
#include "support/host_midi.h"

namespace velostrin::test {
namespace {

// Ends a released voice at once: the layer writes nothing after the release,
// so the voice falls silent and is freed.
constexpr const char* kSilentAfterRelease = "IF TIME > DURATION EXIT\r\n";

// A raw-value MCC: note on reads it without the controllers' smoothing, so a
// write counts at once.
constexpr int kRawValueMcc = 160;

class LayerDirectivesEndToEnd : public RenderFixture {
 protected:
  static constexpr int kSettle = 8;  // blocks rendered after an event before the output is read

  void note(int key, int velocity = 100, int channel = 0) {
    noteOn(plugin(), key, velocity, 0, channel, 0, plugin().samplepos.load(), kNoTime, 1);
  }

  void controller(int mcc, float value, int channel = 0) {
    mccSet(plugin(), mcc, channel, value, plugin().samplepos.load(), kReasonMidiInput);
  }

  // Renders a few blocks and returns the last left output sample: the sum of
  // the sounding voices' constant outputs.
  float level(int blocks = kSettle) {
    const std::vector<float> out = renderChannel(blocks, 0);
    return out.back();
  }

  // Frees every voice and clears the note counters: the host's suspend and resume.
  void silenceAll() {
    dispatch(vst::effMainsChanged, 0, 0);
    dispatch(vst::effMainsChanged, 0, 1);
  }
};

TEST_F(LayerDirectivesEndToEnd, KeyAndVelocityWindowsSelectTheLayers) {
  load(
      "LAYER\r\nONNOTEON 0, 59\r\nOUT = 0.001\r\n"
      "LAYER\r\nONNOTEON 60, 127, 0, 63\r\nOUT = 0.01\r\n"
      "LAYER\r\nONNOTEON 60, 127, 64, 127\r\nOUT = 0.1\r\n"
      "LAYER\r\nONNOTEON 72, 60\r\nOUT = 1\r\n");  // an empty window: never starts
  struct Case {
    int key, velocity;
    float level;
  };
  const Case cases[] = {
      {40, 100, 0.001f}, {59, 127, 0.001f}, {60, 63, 0.01f}, {60, 64, 0.1f},
      {127, 1, 0.01f},   {127, 127, 0.1f},  {66, 64, 0.1f},
  };
  for (const Case& c : cases) {
    silenceAll();
    note(c.key, c.velocity);
    EXPECT_NEAR(level(), c.level, 1e-6f) << "key " << c.key << ", velocity " << c.velocity;
  }
}

TEST_F(LayerDirectivesEndToEnd, RoundRobinLayersTakeTurns) {
  load(
      "LAYER\r\nONRROBIN 0, 3\r\nOUT = 0.001\r\n"
      "LAYER\r\nONRROBIN 1, 3\r\nOUT = 0.01\r\n"
      "LAYER\r\nONRROBIN 2, 3\r\nOUT = 0.1\r\n");
  // Each note adds the output of the next layer in turn.
  const float levels[] = {0.001f, 0.011f, 0.111f, 0.112f, 0.122f};
  int key = 60;
  for (float expected : levels) {
    note(key++);
    EXPECT_NEAR(level(), expected, 1e-6f) << "note " << key - 60;
  }
  // Another channel keeps its own count.
  note(key, 100, 1);
  EXPECT_NEAR(level(), 0.123f, 1e-6f);
}

TEST_F(LayerDirectivesEndToEnd, AGroupStartReleasesTheLayersWithItsOffGroup) {
  load(std::string("LAYER\r\nONNOTEON 0, 59\r\nOFFGROUP 1\r\n") + kSilentAfterRelease + "OUT = 0.01\r\n" +
       "LAYER\r\nONNOTEON 60, 127\r\nGROUP 1\r\n" + kSilentAfterRelease + "OUT = 0.1\r\n");
  note(40);
  EXPECT_NEAR(level(), 0.01f, 1e-6f);
  note(41);
  EXPECT_NEAR(level(), 0.02f, 1e-6f);  // no group started: both sound
  note(70);
  EXPECT_NEAR(level(), 0.1f, 1e-6f);  // the group's start released both
  note(42);
  note(72);
  EXPECT_NEAR(level(), 0.2f, 1e-6f);
}

TEST_F(LayerDirectivesEndToEnd, OffTriggersReleaseVoicesAndKeepLayersFromStarting) {
  load(std::string("LAYER\r\nOFFMCCT 160, 64, 127\r\n") + kSilentAfterRelease + "OUT = 0.01\r\n" +
       "LAYER\r\n" + kSilentAfterRelease + "OUT = 0.1\r\n");
  note(60);
  EXPECT_NEAR(level(), 0.11f, 1e-6f);
  controller(kRawValueMcc, 100.0f);
  EXPECT_NEAR(level(), 0.1f, 1e-6f);  // the write released the first layer's voice
  note(62);
  EXPECT_NEAR(level(), 0.2f, 1e-6f);  // while the trigger holds, the first layer does not start
  controller(kRawValueMcc, 0.0f);
  EXPECT_NEAR(level(), 0.2f, 1e-6f);  // a value outside the range releases nothing
  note(64);
  EXPECT_NEAR(level(), 0.31f, 1e-6f);
}

TEST_F(LayerDirectivesEndToEnd, ChokeReleasesTheSameNoteOfTheSameLayer) {
  load(std::string("CHOKE 0.01\r\nLAYER\r\n") + kSilentAfterRelease + "OUT = 0.01\r\n");
  note(60);
  note(62);
  EXPECT_NEAR(level(), 0.02f, 1e-6f);
  note(60);
  EXPECT_NEAR(level(), 0.02f, 1e-6f);  // the first 60 was choked
  note(60, 100, 1);
  EXPECT_NEAR(level(), 0.03f, 1e-6f);  // another channel is not choked
}

TEST_F(LayerDirectivesEndToEnd, CrossfadesWeighLayersByAController) {
  load(
      "LAYER\r\nXFADE 0, 160, 0, 127\r\nOUT = 0.1\r\n"
      "LAYER\r\nXFADE 1, 160, 0, 127\r\nOUT = 0.2\r\n"
      "LAYER\r\nXFADE 0, 160, 0, 127, 1\r\nXFADE 1, 160, 63.5, 127\r\nOUT = 0.4\r\n");
  for (float cc : {0.0f, 32.0f, 63.5f, 100.0f, 127.0f}) {
    silenceAll();
    controller(kRawValueMcc, cc);
    note(60);
    const float w = cc / 127.0f;
    // Fade in and fade out, and a square-root fade in times a fade out over the upper half.
    const float upper = cc <= 63.5f ? 1.0f : (127.0f - cc) / 63.5f;
    const float expected = 0.1f * w + 0.2f * (1.0f - w) + 0.4f * std::sqrt(w) * upper;
    EXPECT_NEAR(level(), expected, 1e-5f) << "controller " << cc;
  }
}

// ---- Through the host's MIDI events ----

class LayerDirectivesFromHostMidi : public LayerDirectivesEndToEnd {
 protected:
  // Hands one MIDI message to the host entry processEvents, at the start of
  // the next block.
  void send(int status, int data1, int data2) { sendHostMidi(effect_, status, data1, data2); }
};

TEST_F(LayerDirectivesFromHostMidi, ChannelKeyWindowAndControllerConditionsApply) {
  load(std::string("LAYER\r\nONCHANNEL 1, 1\r\nOFFMCCT 64, 64, 127\r\n") + kSilentAfterRelease +
       "OUT = 0.01\r\n" + "LAYER\r\nONNOTEON 0, 59\r\n" + kSilentAfterRelease + "OUT = 0.1\r\n");
  send(0x90, 40, 100);  // channel 0, low key: the second layer only
  EXPECT_NEAR(level(), 0.1f, 1e-6f);
  send(0x91, 70, 100);  // channel 1, high key: the first layer only
  EXPECT_NEAR(level(), 0.11f, 1e-6f);
  send(0xB0, 64, 127);  // the controller on channel 0 releases nothing on channel 1
  EXPECT_NEAR(level(), 0.11f, 1e-6f);
  send(0xB1, 64, 127);
  EXPECT_NEAR(level(), 0.1f, 1e-6f);
}

// ---- Pitch and gain ----

constexpr const char* kSineBody =
    "HOLD phase = 0\r\n"
    "phase = phase + FREQ * 0.000130899694\r\n"  // 2 pi / 48000
    "IF phase < 3.14159265 GOTO W\r\n"
    "phase = phase - 6.28318531\r\n"
    "LABEL W\r\n"
    "OUT = SIN(phase) * GAIN * 0.5\r\n";

// Positive-going zero crossings, their instants interpolated: the frequency in Hz.
double measuredFrequency(const std::vector<float>& out, double sampleRate, size_t from) {
  double first = -1.0, last = -1.0;
  int crossings = 0;
  for (size_t i = from + 1; i < out.size(); ++i) {
    const double a = out[i - 1];
    const double b = out[i];
    if (a < 0.0 && b >= 0.0) {
      const double t = static_cast<double>(i - 1) + a / (a - b);
      if (first < 0.0) first = t;
      last = t;
      ++crossings;
    }
  }
  return crossings < 2 ? 0.0 : (crossings - 1) * sampleRate / (last - first);
}

TEST_F(LayerDirectivesEndToEnd, KeyCenterBaseFrequencyAndKeyTrackTuneTheNotes) {
  struct Case {
    const char* common;
    const char* layer;
    int key;
    double frequency;
  };
  const Case cases[] = {
      {"", "", 69, 440.0},
      {"", "", 81, 880.0},
      {"", "KEYTRACK 0.5\r\n", 81, 622.254},  // quarter tones: an octave of keys is a tritone
      {"KEYTRACK 0.5\r\n", "", 69, 440.0},    // the key centre stays where it is
      {"KEYCENTER 60\r\nBASEF 261.63\r\n", "", 72, 523.26},
      {"KEYCENTER 60\r\nBASEF 261.63\r\n", "KEYCENTER 45\r\n", 69, 1046.52},
      {"", "BASEF 0.05\r\n", 69, 440.0},  // below the range: unset, the COMMON value
      {"", "KEYTRACK 0\r\n", 30, 440.0},  // every key at the base frequency
  };
  for (const Case& c : cases) {
    load(std::string(c.common) + "LAYER\r\n" + c.layer + kSineBody, 512);
    note(c.key, 127);
    const std::vector<float> out = renderChannel(40, 0, 512);
    EXPECT_NEAR(measuredFrequency(out, kRate, 2048), c.frequency, c.frequency * 1e-4)
        << c.common << c.layer << "key " << c.key;
  }
}

TEST_F(LayerDirectivesEndToEnd, BaseGainAndVelocityTrackSetTheStartingGain) {
  struct Case {
    const char* layer;
    int velocity;
    float peak;
  };
  const Case cases[] = {
      {"", 127, 0.5f},
      {"", 64, 0.5f * (64.0f / 127.0f) * (64.0f / 127.0f)},  // VELTRACK 2 by default
      {"BASEG 0.5\r\nVELTRACK 1\r\n", 64, 0.25f * 64.0f / 127.0f},
      {"VELTRACK 0\r\n", 10, 0.5f},  // the gain does not follow the velocity
  };
  for (const Case& c : cases) {
    load(std::string("LAYER\r\n") + c.layer + kSineBody, 512);
    note(69, c.velocity);
    const std::vector<float> out = renderChannel(20, 0, 512);
    float peak = 0.0f;
    for (size_t i = 2048; i < out.size(); ++i) peak = std::fmax(peak, std::fabs(out[i]));
    EXPECT_NEAR(peak, c.peak, 1e-3f) << c.layer << "velocity " << c.velocity;
  }
}

// ---- POLY ----

TEST_F(LayerDirectivesEndToEnd, PolyLimitsTheVoicesAndStealsByItsOption) {
  struct Case {
    const char* poly;
    std::vector<int> keys;  // played one after the other
    std::vector<int> channels;
    float level;  // the sum of the sounding keys / 10000
  };
  const Case cases[] = {
      {"POLY 2, 0, 0", {62, 60, 64}, {0, 0, 0}, (60 + 64) * 1e-4f},  // the oldest goes
      {"POLY 2, 1, 0", {62, 60, 64}, {0, 0, 0}, (62 + 64) * 1e-4f},  // the lowest goes
      {"POLY 2, 2, 0", {62, 60, 64}, {0, 0, 0}, (60 + 64) * 1e-4f},  // the highest goes
      {"POLY 2, 2, 0", {60, 64, 62}, {0, 0, 0}, (60 + 62) * 1e-4f},
      {"POLY 3, 0, 0", {62, 60, 64}, {0, 0, 0}, (62 + 60 + 64) * 1e-4f},
      // One voice per channel.
      {"POLY -1, 0, 0", {60, 62, 64}, {0, 1, 0}, (62 + 64) * 1e-4f},
  };
  for (const Case& c : cases) {
    load(std::string(c.poly) + "\r\nLAYER\r\n" + kSilentAfterRelease + "OUT = KEY * 0.0001\r\n");
    for (size_t i = 0; i < c.keys.size(); ++i) {
      note(c.keys[i], 100, c.channels[i]);
      level();
    }
    EXPECT_NEAR(level(), c.level, 1e-6f) << c.poly;
  }
}

}  // namespace
}  // namespace velostrin::test
