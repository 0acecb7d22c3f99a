// The rendered samples of voices whose lists hold OSCG operations among
// plain ones (copies, SIN and the four operators): OSCG alone, feeding a
// product and a sum, two of them, arguments computed earlier in the sample,
// an argument that is the operation's own previous result and one that a
// later statement writes, runtime and sample loops wrapping, pitch bend
// moving inside blocks, voices starting and released inside blocks, blocks of
// 1, 2, 33 and 512 samples, and a short envelope that ends its voice.
// Compared bit for bit with a stored reference, as RenderIdentity does; the
// hash also covers each voice's state after every block (whether it ended).
//
// The reference, tests/fixtures/render_identity_oscg_stretch.txt, holds one
// line per instrument: its name, the FNV-1a hash and the sum of the absolute
// values of the finite samples. Setting
// VELOSTRIN_RENDER_IDENTITY_OSCG_STRETCH_UPDATE=1 writes the file anew from
// this build.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/hang_guard.h"
#include "engine/render_hash.h"
#include "midi/midi_fixture.h"
#include "samples/audio_fixtures.h"

namespace velostrin::test {
namespace {

// Samples rendered per instrument, whatever its block size; the notes are
// released at kOscgStretchReleaseAt.
constexpr int kOscgStretchSamples = 9216;
constexpr int kOscgStretchReleaseAt = 6007;

struct OscgStretchEvent {
  int at;  // sample from the run's start
  int status;
  int data1;
  int data2;
};

struct OscgStretchCase {
  const char* name;
  std::string text;
  int block;
  std::vector<OscgStretchEvent> events;
};

const std::string kOscgStretchSample =
    "SAMPLE 0, \"stretch_stereo.wav\", 0, 60, 0, 0, 0, 0, 10000000000, 1000, 3000\r\nLAYER\r\n";
const std::string kOscgStretchVoice = "OSCG(\"Sg1000SF\", 0, 0.01, 0.5, 0.8, 0.3, 0, 3000, 0.3, 1)";

// Pitch bend moving inside blocks, at samples no block size lines up with.
std::vector<OscgStretchEvent> oscgStretchBends() {
  std::vector<OscgStretchEvent> events;
  for (int i = 0; i < 24; ++i) {
    const int value = 8192 + ((i * 1337) % 6000) - 3000;
    events.push_back({101 + i * 317, 0xE0, value & 127, (value >> 7) & 127});
  }
  return events;
}

std::vector<OscgStretchCase> oscgStretchCases() {
  const std::string& s = kOscgStretchSample;
  const std::string bench = "OUT = " + kOscgStretchVoice + " * 0.05\r\n";
  const std::string alone = "OUT = " + kOscgStretchVoice + "\r\n";
  return {
      {"alone_512", s + alone, 512, {}},
      {"alone_33", s + alone, 33, {}},
      {"alone_2", s + alone, 2, {}},
      {"alone_1", s + alone, 1, {}},
      {"product_512", s + bench, 512, {}},
      {"product_33", s + bench, 33, {}},
      {"product_and_sum",
       s + "x = " + kOscgStretchVoice + "\r\ny = x * 0.05\r\nOUT = y + x * 0.01\r\nOUT1 = JOIN(y, 0.5)\r\n",
       33,
       {}},
      {"two_oscgs",
       s + "a = " + kOscgStretchVoice +
           "\r\nb = OSCG(\"SC\", 0, JOIN(0.7, -0.4))\r\nOUT = a * 0.5 + b * 0.25\r\n",
       64,
       {}},
      {"argument_from_earlier_result",
       s + "HOLD ct = -500\r\nct = ct + 0.09\r\nHOLD gdb = -30\r\ngdb = gdb + 0.004\r\n"
           "OUT = OSCG(\"SdC000S\", 0, gdb, ct, 0.01, 0.2, 0.5, 0.1)\r\n",
       100,
       {}},
      {"argument_own_previous_result",
       s + "HOLD o = 0\r\no = OSCG(\"S0000x\", 0, o * 0.5)\r\nHOLD m = 0\r\nm = OSCG(\"S0000x\", 0, m)\r\n"
           "OUT = o * 0.3 + m * 0.3\r\n",
       77,
       {}},
      {"argument_written_later",
       s + "HOLD g = 0.5\r\nOUT = OSCG(\"SC\", 0, g)\r\ng = g * 0.9999 + 0.00001\r\n",
       96,
       {}},
      // Written after the OSCG and read after the write (a write nothing reads
      // later in the list is left out by the compiler).
      {"argument_written_later_and_read",
       s + "HOLD lv = 0.5\r\nx = OSCG(\"SC\", 0, lv)\r\nlv = lv * 0.9999 + 0.00001\r\nOUT = x + lv * "
           "0.01\r\n",
       96,
       {}},
      {"runtime_and_sample_loops",
       s + "OUT = OSCG(\"Lg1000SF\", 0, 1000, 1100, 0, 0.01, 0.5, 0.8, 0.3, 0, 3000, 0.3, 1) + "
           "OSCG(\"Sv\", 0, 2900)\r\n",
       128,
       {}},
      {"pitch_bend_inside_blocks",
       s + "b = PBEND * 0.05\r\nOUT = " + kOscgStretchVoice + " * 0.05 + OSCG(\"S0C\", 0, b) * 0.2\r\n", 256,
       oscgStretchBends()},
      {"pitch_bend_unread", s + bench, 256, oscgStretchBends()},
      {"envelope_ends_voice",
       s + "OUT = OSCG(\"Sg1000SF\", 0, 0.002, 0.01, 0.5, 0.01, 0, 3000, 0.3, 1) * 0.5\r\n",
       160,
       {}},
      {"sine_source_and_constant_controller",
       s + "HOLD p = 0\r\np = p + 0.001\r\nOUT = OSCG(\"0g1000SF\", 0.01, 0.5, 0.8, 0.3, 0, 3000, 0.3, 1) * "
           "SIN(p) * GAIN\r\n",
       50,
       {}},
  };
}

class RenderIdentityOscgStretch : public MidiFixture {
 protected:
  void SetUp() override {
    MidiFixture::SetUp();
    const std::filesystem::path folder = home_.path() / "instruments";
    std::filesystem::create_directories(folder);
    writeBytes(folder / "stretch_stereo.wav", twoToneStereoWav());
  }

  // Keys 45 and 62 from the start, 57 from inside the first blocks, all
  // released at kOscgStretchReleaseAt.
  RenderHash renderCase(const OscgStretchCase& k) {
    load(k.text, k.block);
    const int64_t start = plugin().samplepos.load();
    std::vector<int> voices;
    for (const auto& [key, delay] : {std::pair{45, 0}, std::pair{62, 0}, std::pair{57, 203}}) {
      const int v = play(key, 100, start + delay);
      EXPECT_GE(v, 0) << "key " << key;
      if (v >= 0) voices.push_back(v);
    }
    RenderHash r;
    bool released = false;
    for (int at = 0; at < kOscgStretchSamples; at += k.block) {
      if (!released && at + k.block > kOscgStretchReleaseAt) {
        released = true;
        for (int v : voices) voice(v).releaseTime = start + kOscgStretchReleaseAt;
      }
      std::vector<Event> events;
      for (const OscgStretchEvent& e : k.events)
        if (e.at >= at && e.at < at + k.block) events.push_back({e.at - at, e.status, e.data1, e.data2});
      if (!events.empty()) sendEvents(events);
      const std::vector<std::vector<float>>& out = render(k.block);
      std::vector<float> state;
      for (int v : voices) state.push_back(voice(v).frequencyAndState);
      r.addBlockAndState(out, 2, state);
    }
    return r;
  }
};

TEST_F(RenderIdentityOscgStretch, EveryInstrumentRendersTheStoredSamples) {
#if defined(_WIN32)
  // The stored hashes are those of the Linux build (the C library's sinf,
  // exp2f and powf round differently on Windows).
  GTEST_SKIP() << "the stored render hashes are the Linux build's";
#endif
  make("IO 1, 2\r\n");
  checkStoredRenderHashes(
      "render_identity_oscg_stretch.txt", "VELOSTRIN_RENDER_IDENTITY_OSCG_STRETCH_UPDATE", oscgStretchCases(),
      [this](const OscgStretchCase& k) { return renderCase(k); }, "oscg stretch identity");
}

}  // namespace
}  // namespace velostrin::test
