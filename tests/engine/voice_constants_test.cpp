// Operations whose result cannot change while a voice plays run once per
// voice. Which ones a voice's list marks (and which it must not: anything
// that reads time, a moving controller, the key under a glide, memory,
// random draws, a slot written twice or by itself, a list with
// jumps or controller writes), and that the marked lists render bit for bit
// what the same values computed at every sample render: fresh notes, mono
// and legato continuations with new velocities, automated glides, and
// hostile constants.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/random.h"
#include "engine/hang_guard.h"
#include "engine/render_hash.h"
#include "engine/voice_constants.h"
#include "midi/midi_fixture.h"

namespace velostrin::test {
namespace {

class VoiceConstants : public MidiFixture {
 protected:
  // The operations of the voice a note on LAYER 1 starts that are marked to
  // run once.
  int onceOperations(int velocity = 90) {
    const int v = play(60, velocity);
    EXPECT_GE(v, 0);
    if (v < 0) return -1;
    int n = 0;
    for (int i = 0; i < voice(v).operationCount; ++i)
      if (voice(v).operations[i].decodedHold == kHoldVoiceConstant) ++n;
    return n;
  }
};

TEST_F(VoiceConstants, MarksExactlyTheOperationsWhoseResultCannotChange) {
  struct Case {
    const char* name;
    const char* layer;
    int once;
  };
  const Case cases[] = {
      // MCC2(130), CURVE, x, ^, x: the imported presets' cutoff.
      {"velocity_cutoff", "FC = 440 * 2 ^ (CURVE(-6, MCC2(130)) * -2)\r\nOUT = SIN(TIME * FC) * 0.1\r\n", 5},
      {"velocity_and_random_operands", "g = ONVEL * 0.01 + RANDOM\r\nOUT = SIN(TIME) * g\r\n", 2},
      {"mod2_of_velocity", "m = MOD2(MCC2(130), MCC2(130), -6, -9, 0, -2)\r\nOUT = SIN(TIME) * m\r\n", 3},
      {"input_held_at_the_trigger", "HOLD h = TIME + 1\r\ng = h * 2\r\nOUT = SIN(TIME) * g\r\n", 1},
      {"constants_only", "g = DB2LIN(-6) * CENTS(440, 100)\r\nOUT = SIN(TIME) * g\r\n", 3},
      // The key moves under a glide; TIME, a MIDI controller and OFFVEL move.
      {"key", "g = KEY * 0.01\r\nOUT = SIN(TIME) * g\r\n", 0},
      {"time", "g = TIME * 2\r\nOUT = SIN(g)\r\n", 0},
      {"mod_wheel", "g = MCC2(1) * 2\r\nOUT = SIN(TIME) * g\r\n", 0},
      {"release_velocity", "g = OFFVEL * 2\r\nOUT = SIN(TIME) * g\r\n", 0},
      // Memory, draws, time inside the function, temperament rounding.
      {"random_draw", "g = RND(1)\r\nOUT = SIN(TIME) * g\r\n", 0},
      {"sample_and_hold", "g = SHOLD(ONVEL, 1)\r\nOUT = SIN(TIME) * g\r\n", 0},
      {"envelope", "g = ENV0(0.01, 0.1, 0.5, 0.1)\r\nOUT = SIN(TIME) * g\r\n", 0},
      // A slot written twice, or reading itself.
      {"two_writers", "g = ONVEL * 2\r\ng = g + 1\r\nOUT = SIN(TIME) * g\r\n", 0},
      {"reads_itself", "HOLD g = 1\r\ng = g * ONVEL\r\nOUT = SIN(TIME) * g\r\n", 0},
      // Jumps and controller writes keep every operation at every sample.
      {"jump", "g = ONVEL * 2\r\nIF TIME < 0.1 GOTO L\r\nLABEL L\r\nOUT = SIN(TIME) * g\r\n", 0},
      {"controller_write", "g = ONVEL * 2\r\nMCC(20) = g\r\nOUT = SIN(TIME) * g\r\n", 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    load(std::string("DEBUG 3\r\nLAYER\r\n") + k.layer);
    EXPECT_EQ(onceOperations(), k.once);
    // The listing names the same operations.
    const std::string text = log();
    int listed = 0;
    for (size_t at = text.find("runs once per voice"); at != std::string::npos;
         at = text.find("runs once per voice", at + 1))
      ++listed;
    EXPECT_EQ(listed, k.once) << text;
  }
}

struct OnceEvent {
  int delta;
  int status;
  int data1;
  int data2;
};

struct OnceRenderCase {
  const char* name;
  std::string common;
  std::string layer;  // "@V" stands for the velocity read, "@R" for RANDOM
  std::vector<OnceEvent> events;
};

// The layer with @V and @R read directly (their operations run once), or
// through a value that changes at every sample but is always +0 (they run at
// every sample).
std::string onceLayer(const std::string& layer, bool everySample) {
  std::string out = everySample ? "z = TIME * 0\r\n" : "";
  for (size_t i = 0; i < layer.size(); ++i) {
    if (layer[i] == '@' && i + 1 < layer.size() && (layer[i + 1] == 'V' || layer[i + 1] == 'R')) {
      const std::string read = layer[i + 1] == 'V' ? "MCC2(130)" : "RANDOM";
      out += everySample ? "(" + read + " + z)" : read;
      ++i;
    } else {
      out += layer[i];
    }
  }
  return out;
}

TEST_F(VoiceConstants, OnceOperationsRenderWhatEverySampleWouldRender) {
  // Overlapping notes at new velocities inside blocks, a controller move
  // and releases: fresh voices, or continuations under mono and legato
  // settings, glides.
  const std::vector<OnceEvent> melody = {
      {3, 0x90, 60, 100}, {40, 0x90, 64, 20},   {10, 0xB0, 5, 60}, {50, 0x90, 67, 127},
      {7, 0x80, 60, 0},   {33, 0x90, 48, 1},    {63, 0x80, 64, 0}, {5, 0xE0, 0, 100},
      {20, 0x80, 67, 9},  {0, 0x90, 72, 64},    {17, 0x80, 48, 0}, {60, 0x80, 72, 0},
  };
  const std::string cutoff =
      "LAYER\r\nHOLD ph = 0\r\nFC = 440 * 2 ^ (CURVE(-6, @V) * -2)\r\nph = ph + FC * 0.0002\r\n"
      "OUT = SIN(ph) * 0.2 * DB2LIN(-6 * @V) + @R * 0.01\r\n";
  const std::string modulated =
      "LAYER\r\nHOLD ph = 0\r\nHOLD h = ONVEL * 0.01\r\nm = MOD2(@V, @V, -6, -9, 0, -2)\r\n"
      "g = h * m + CENTS(1, 1200 * @V)\r\nph = ph + FREQ * 0.0001\r\nOUT = SIN(ph) * g\r\n";
  std::vector<OnceRenderCase> cases = {
      {"fresh_notes", "", cutoff, melody},
      {"fresh_notes_held_input", "", modulated, melody},
      {"mono_retrigger", "POLY 1, 0, 1, 0.02\r\n", cutoff, melody},
      {"legato", "POLY 1, 0, 3, 0.02\r\n", modulated, melody},
      {"legato_no_glide", "POLY 1, 0, 2\r\n", cutoff, melody},
      {"automated_glide", "POLY -1, 0, 1, &5\r\n", modulated, melody},
  };
  // Hostile constants through operations that run once: controller numbers
  // beyond every MCC, NaN and infinities from the velocity, huge powers.
  const char* const hostile[] = {
      "MCC2(1e30)",         "MCC2(-130)",          "MCC2(2147483647)",    "MCC2(130.99)",
      "MCC2(-0)",           "CURVE(2147483647, @V)", "@V ^ 1e30",         "DB2LIN(1e30 * @V)",
      "LOG(@V - @V)",       "(@V - @V) / (@V - @V)", "CENTS(1e30, -1e30)", "-2147483647 * @V ^ -1e30",
  };
  for (const char* h : hostile)
    cases.push_back({h, "OVNAN 0\r\n",
                     std::string("LAYER\r\nHOLD ph = 0\r\nx = ") + h +
                         "\r\nph = ph + 0.01\r\nOUT = SIN(ph) * 0.1 + x * 0.000001\r\n",
                     melody});
  make();
  for (const OnceRenderCase& k : cases) {
    SCOPED_TRACE(k.name);
    HangGuard guard(std::string("once per voice ") + k.name, std::chrono::seconds(60));
    RenderHash renders[2];
    for (int everySample = 0; everySample < 2; ++everySample) {
      // The same random sequence for both renders.
      plugin().randomState = 38;
      struct RandomRoute {
        uint32_t* outer;
        ~RandomRoute() { drawRandomFrom(outer); }
      } route{drawRandomFrom(&plugin().randomState)};
      load(k.common + onceLayer(k.layer, everySample != 0));
      // A voice started directly as well, released at once.
      const int v = play(30, 50);
      ASSERT_GE(v, 0);
      voice(v).releaseTime = plugin().samplepos.load() + 20;
      if (everySample == 0 && std::string(k.name).find('@') == std::string::npos &&
          k.layer.find("@V") != std::string::npos) {
        int once = 0;
        for (int i = 0; i < voice(v).operationCount; ++i)
          once += voice(v).operations[i].decodedHold == kHoldVoiceConstant ? 1 : 0;
        EXPECT_GT(once, 0) << "nothing runs once: the case compares nothing";
      }
      for (int block = 0; block < 60; ++block) {
        if (block % 5 == 1 && static_cast<size_t>(block / 5) < k.events.size()) {
          const OnceEvent& e = k.events[static_cast<size_t>(block / 5)];
          sendEvents({{e.delta, e.status, e.data1, e.data2}});
        }
        const std::vector<std::vector<float>>& out = render();
        for (const std::vector<float>& channel : out) renders[everySample].addFinite(channel);
      }
    }
    EXPECT_EQ(renders[0].hash, renders[1].hash);
    if (k.common.empty() || k.common[0] != 'O') {
      EXPECT_GT(renders[0].sumAbs, 0.0);
    }
  }
}

}  // namespace
}  // namespace velostrin::test
