// Operations whose result cannot change while a voice plays run once per
// voice. Which ones a voice's list marks (and which it must not: anything
// that reads time, a moving controller, the key under a glide, memory,
// random draws, a slot written twice or by itself, a list with
// jumps or controller writes), and that the marked lists render bit for bit
// what the same values computed at every sample render: fresh notes, mono
// and legato continuations with new velocities, automated glides, and
// hostile constants. Likewise for the operations computed again only when a
// controller they read changes: which are marked, and that they render what
// every sample would render while controllers, pitch bend and VST VARs move
// inside blocks, reset, or are written by another layer's operations. And
// operations that compute what an earlier one of the list computed: which
// become copies of its result, and that they render what the list computing
// each of them renders.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/random.h"
#include "engine/hang_guard.h"
#include "engine/render_hash.h"
#include "engine/voice_constants.h"
#include "language/operation.h"
#include "midi/midi_fixture.h"

namespace velostrin::test {
namespace {

// The thread's draws taken from a state of its own, the same for every
// render of a comparison, while it lives.
struct SeededDraws {
  explicit SeededDraws(uint32_t* state) : outer(drawRandomFrom(state)) {}
  SeededDraws(const SeededDraws&) = delete;
  SeededDraws& operator=(const SeededDraws&) = delete;
  ~SeededDraws() { drawRandomFrom(outer); }
  uint32_t* outer;
};

class VoiceConstants : public MidiFixture {
 protected:
  // A fresh instance drawing from the same seed while the result lives.
  [[nodiscard]] SeededDraws freshInstance() {
    make();
    plugin().randomState = 38;
    return SeededDraws(&plugin().randomState);
  }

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

// The operations of the voice a note on LAYER 1 starts that are computed
// again only when their arguments change.
int onChangeOperations(const Voice& v) {
  int n = 0;
  for (int i = 0; i < v.operationCount; ++i) n += v.operations[i].onChange != 0 ? 1 : 0;
  return n;
}

TEST_F(VoiceConstants, MarksTheOperationsThatChangeOnlyWithAController) {
  struct Case {
    const char* name;
    const char* layer;
    int onChange;
  };
  const Case cases[] = {
      // The imported presets' pitch-bend and volume factors, and chains of
      // such operations; an operator reading a controller (through its
      // smoothing) runs the general path and is marked too.
      {"cents_of_the_mod_wheel", "f = CENTS(440, MCC(1) * 100)\r\nOUT = SIN(TIME * f)\r\n", 2},
      {"power_of_the_pitch_bend", "g = 2 ^ (MCC(135) / 12)\r\nOUT = SIN(TIME) * g\r\n", 2},
      {"var_and_pressure", "g = DB2LIN(MCC(600) + MCC(133))\r\nOUT = SIN(TIME) * g\r\n", 2},
      {"chain", "a = DB2LIN(MCC(7) * 0.1)\r\nb = CURVE(-6, a)\r\nc = CENTS(b, MCC(1) + ONVEL)\r\n"
                "OUT = SIN(TIME) * c\r\n", 5},
      {"mcc2_of_the_mod_wheel", "m = MCC2(1)\r\ng = DB2LIN(m * 10)\r\nOUT = SIN(TIME) * g\r\n", 1},
      {"after_a_once_value", "h = 2 ^ ONVEL\r\ng = h ^ MCC(1)\r\nOUT = SIN(TIME) * g\r\n", 1},
      // Inputs that move at every sample, memory, a slot written twice.
      {"time", "g = CENTS(440, TIME)\r\nOUT = SIN(g)\r\n", 0},
      {"envelope", "e = ENV0(0.01, 0.1, 0.5, 0.1)\r\ng = CENTS(440, e * MCC(1))\r\nOUT = SIN(TIME) * g\r\n",
       0},
      {"sample_and_hold", "g = SHOLD(MCC(1), 1)\r\nOUT = SIN(TIME) * g\r\n", 0},
      {"two_writers", "g = DB2LIN(MCC(1))\r\ng = g + 1\r\nOUT = SIN(TIME) * g\r\n", 0},
      {"key_under_a_glide", "g = CENTS(440, KEY * MCC(1))\r\nOUT = SIN(TIME) * g\r\n", 0},
      // A list that writes controllers computes everything at every sample.
      {"controller_write", "g = DB2LIN(MCC(1))\r\nMCC(20) = g\r\nOUT = SIN(TIME) * g\r\n", 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    load(std::string("VSTVARS 1\r\nVSTVAR 0, .5, \"A\", \"\", 0, 1, 1\r\nLAYER\r\n") + k.layer);
    EXPECT_EQ(plugin().compiler.errorCount, 0) << log();
    const int v = play(60, 90);
    ASSERT_GE(v, 0);
    EXPECT_EQ(onChangeOperations(voice(v)), k.onChange);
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

// The layer with @C standing for a controller read: read directly (the
// operations reading it are computed on change), or through a value that
// changes at every sample but is always +0 (computed at every sample).
std::string onChangeLayer(const std::string& layer, bool everySample) {
  std::string out = everySample ? "z = TIME * 0\r\n" : "";
  for (size_t i = 0; i < layer.size(); ++i) {
    if (layer[i] == '@' && i + 1 < layer.size() && layer[i + 1] == '(') {
      const size_t close = layer.find(')', i);
      const std::string read = "MCC" + layer.substr(i + 1, close - i);
      out += everySample ? "(" + read + " + z)" : read;
      i = close;
    } else {
      out += layer[i];
    }
  }
  return out;
}

TEST_F(VoiceConstants, OnChangeOperationsRenderWhatEverySampleWouldRender) {
  // Several moves in one block, moves at the first and last frame, pitch
  // bend sweeps, a VAR the host automates between blocks, all controllers
  // reset, all notes off and a sustain held and lifted; notes struck again
  // while they sound.
  struct Move {
    int block;
    int delta;
    int status;
    int data1;
    int data2;
  };
  const std::vector<Move> moves = {
      {0, 0, 0x90, 60, 100},  {0, 5, 0xB0, 1, 10},    {0, 6, 0xB0, 1, 11},   {1, 0, 0xE0, 0, 90},
      {1, 63, 0xE0, 0x7F, 127}, {2, 17, 0x90, 64, 40}, {3, 1, 0xB0, 7, 0},    {3, 2, 0xB0, 7, 127},
      {4, 30, 0xD0, 99, 0},   {5, 40, 0xB0, 64, 127}, {6, 3, 0x80, 60, 0},   {7, 20, 0xB0, 121, 0},
      {8, 0, 0x90, 60, 127},  {9, 50, 0xE0, 0, 0},    {10, 9, 0xB0, 64, 0},  {11, 1, 0xB0, 1, 127},
      {12, 10, 0xB0, 123, 0}, {13, 4, 0x90, 67, 80},  {14, 63, 0xB0, 1, 0},  {16, 2, 0x80, 67, 0},
  };
  const std::string vars = "VSTVARS 1\r\nVSTVAR 0, .5, \"A\", \"\", -10, 10, 1\r\n";
  struct Case {
    const char* name;
    std::string text;
  };
  std::vector<Case> cases = {
      {"imported_factors",
       vars + "LAYER\r\nHOLD ph = 0\r\nbend = 2 ^ (@(135) * @(600) / 12)\r\nvol = DB2LIN(@(7) * 0.1 - 12)\r\n"
              "ph = ph + FREQ * bend * 0.0001\r\nOUT = SIN(ph) * vol\r\n"},
      {"chain_through_once_values",
       vars + "LAYER\r\nHOLD ph = 0\r\ncut = 440 * 2 ^ (CURVE(-6, MCC2(130)) * -2)\r\n"
              "c = CENTS(cut, @(1) * 12 + @(133))\r\nm = MOD2(@(1), @(7), -6, -9, 0, -2)\r\n"
              "ph = ph + c * 0.00005\r\nOUT = SIN(ph) * (m * 0.2 + 0.1)\r\n"},
      {"mono_legato", "POLY 1, 0, 3, 0.02\r\n" + vars +
                          "LAYER\r\nHOLD ph = 0\r\nc = CENTS(FREQ0, @(135) * 2)\r\nph = ph + c * 0.0001\r\n"
                          "OUT = SIN(ph) * 0.2\r\n"},
      // Another layer's operations write the controller this one reads.
      {"written_by_another_layer",
       vars + "LAYER\r\nMCC(20) = SIN(TIME * 40) * 64 + 64\r\nOUT = 0\r\n"
              "LAYER\r\nHOLD ph = 0\r\ng = DB2LIN(@(20) * 0.1 - 10)\r\nph = ph + 0.02\r\nOUT = SIN(ph) * g\r\n"},
  };
  // Hostile values through operations computed on change.
  const char* const hostile[] = {
      "CENTS(1e30, @(1) * -1e30)", "DB2LIN(@(135) * 1e30)", "@(1) ^ -1e30",        "LOG(@(1) - @(1))",
      "(@(7) - @(1)) / (@(7) - @(1))", "CURVE(2147483647, @(1))", "2 ^ (@(600) * 2147483647)",
      "-2147483647 ^ (@(1) * 0.5)",
  };
  for (const char* h : hostile)
    cases.push_back({h, "OVNAN 0\r\n" + vars + "LAYER\r\nHOLD ph = 0\r\nx = " + h +
                            "\r\nph = ph + 0.01\r\nOUT = SIN(ph) * 0.1 + x * 0.000001\r\n"});
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    HangGuard guard(std::string("on change ") + k.name, std::chrono::seconds(60));
    RenderHash renders[2];
    int marked[2] = {0, 0};
    for (int everySample = 0; everySample < 2; ++everySample) {
      // A fresh instance: the controllers as a host's first block finds them.
      const SeededDraws draws = freshInstance();
      load(onChangeLayer(k.text, everySample != 0));
      ASSERT_EQ(plugin().compiler.errorCount, 0) << log();
      for (int block = 0; block < 24; ++block) {
        std::vector<Event> events;
        for (const Move& m : moves)
          if (m.block == block) events.push_back({m.delta, m.status, m.data1, m.data2});
        if (!events.empty()) sendEvents(events);
        if (block % 3 == 2) effect_->setParameter(effect_, 0, static_cast<float>(block % 7) / 6.0f);
        const std::vector<std::vector<float>>& out = render();
        for (const std::vector<float>& channel : out) renders[everySample].addFinite(channel);
        for (int i = 0; i < kVoiceCount; ++i)
          if (voice(i).operations) marked[everySample] += onChangeOperations(voice(i));
      }
    }
    EXPECT_GT(marked[0], 0) << "nothing is computed on change: the case compares nothing";
    EXPECT_EQ(marked[1], 0);
    EXPECT_EQ(renders[0].hash, renders[1].hash);
    if (k.text[0] != 'O') {
      EXPECT_GT(renders[0].sumAbs, 0.0);
    }
  }
}

// The operations of a voice's list turned into copies of an earlier result.
int mergedOperations(const Voice& v) {
  int n = 0;
  for (int i = 0; i < v.operationCount; ++i) {
    const Operation& op = v.operations[i];
    n += op.decodedOpcode == kOpCopy && op.opcode != kOpCopy ? 1 : 0;
  }
  return n;
}

// The layer with @ standing for nothing (the operations after it repeat
// earlier ones), or for "+ z", z = TIME * 0, always +0 (they read another
// value and are computed as written).
std::string repeatLayer(const std::string& layer, bool asWritten) {
  std::string out = asWritten ? "z = TIME * 0\r\n" : "";
  for (char ch : layer) {
    if (ch == '@')
      out += asWritten ? " + z" : "";
    else
      out += ch;
  }
  return out;
}

TEST_F(VoiceConstants, IdenticalOperationsBecomeCopiesAndRenderWhatTheListComputes) {
  struct Case {
    const char* name;
    std::string common;
    std::string layer;
    int merged;  // without "+ z"
  };
  // Two zones' pitch and pan (the imported presets' shape): the product,
  // CENTS and the phase step of the second repeat the first's.
  const std::string zones =
      "LAYER\r\nHOLD ph = 0\r\nHOLD qh = 0\r\ne = ENV0(0.01, 0.3, 0.4, 0.1)\r\n"
      "a = CENTS(FREQ, 300 * e)\r\nb = CENTS(FREQ, 300 * (e@))\r\nph = ph + a * 0.0001\r\n"
      "qh = qh + b * 0.0001\r\nOUT = PAN(SIN(ph) * 0.1, 30)\r\nOUT = OUT + PAN(SIN(qh) * 0.1, 30)\r\n";
  const std::vector<Case> cases = {
      {"two_zones", "", zones, 3},
      {"two_zones_legato", "POLY 1, 0, 3, 0.02\r\n", zones, 3},
      {"two_zones_mono", "POLY 1, 0, 1, 0.02\r\n", zones, 3},
      // A moving controller through a value both read; the repeats are then
      // computed on change.
      {"controller_input",
       "",
       "LAYER\r\nHOLD ph = 0\r\nm = MCC(1) * 0.01\r\nf = CENTS(FREQ, m * 1200)\r\n"
       "g = CENTS(FREQ, (m@) * 1200)\r\nph = ph + (f + g) * 0.00005\r\nOUT = SIN(ph) * 0.2\r\n",
       2},
      // Once-per-voice values repeated, and a chain of three.
      {"once_values",
       "",
       "LAYER\r\nHOLD ph = 0\r\nc = 440 * 2 ^ (ONVEL * -2)\r\nd = 440 * 2 ^ ((ONVEL@) * -2)\r\n"
       "ph = ph + (c + d) * 0.0001\r\nOUT = SIN(ph) * 0.2\r\n",
       3},
      // Hostile values: infinities, a NaN and a huge power copied bit for bit.
      {"hostile",
       "OVNAN 0\r\n",
       "LAYER\r\nHOLD ph = 0\r\nHOLD m = -2147483647\r\nph = ph + 0.01\r\nu = ph * 1e30 * 1e30\r\n"
       "v = (ph@) * 1e30 * 1e30\r\nn = u - v\r\nw = m ^ (u * 0.5)\r\nx = m ^ ((u@) * 0.5)\r\n"
       "OUT = SIN(ph) * 0.1 + (n + w + x) * 0.000001\r\n",
       4},
      // Not repeats: an input written in between, the earlier result
      // overwritten, another HOLD mark, memory, draws, a list with a jump.
      {"input_written_between", "",
       "LAYER\r\nHOLD x = 0\r\na = SIN(x)\r\nx = x + 0.01\r\nb = SIN(x)\r\nOUT = (a + b) * 0.1\r\n", 0},
      {"result_overwritten", "",
       "LAYER\r\nHOLD x = 0\r\nx = x + 0.01\r\na = SIN(x)\r\na = a * 2\r\nb = SIN(x)\r\nOUT = (a + b) * 0.1\r\n",
       0},
      // Two slots HOLD sets alike move apart at the samples after.
      {"held_slots", "",
       "LAYER\r\nHOLD ph = 0\r\nHOLD qh = 0\r\na = SIN(ph)\r\nb = SIN(qh@)\r\nph = ph + 0.01\r\n"
       "qh = qh + 0.03\r\nOUT = (a + b * 2 + ph - qh) * 0.1\r\n",
       0},
      {"other_hold", "",
       "LAYER\r\nHOLD x = 0\r\nx = x + 0.01\r\nHOLD a = SIN(x)\r\nb = SIN(x)\r\nOUT = (a + b) * 0.1\r\n", 0},
      {"envelopes", "",
       "LAYER\r\ne = ENV0(0.01, 0.3, 0.4, 0.1)\r\nf = ENV0(0.01, 0.3, 0.4, 0.1)\r\nOUT = SIN(TIME * 900) * (e + f)\r\n",
       0},
      {"draws", "", "LAYER\r\na = RND(1)\r\nb = RND(1)\r\nOUT = (a + b) * 0.1\r\n", 0},
      {"jump", "",
       "LAYER\r\nHOLD x = 0\r\nx = x + 0.01\r\na = SIN(x)\r\nIF TIME < 0.1 GOTO L\r\nLABEL L\r\nb = SIN(x)\r\n"
       "OUT = (a + b) * 0.1\r\n",
       0},
  };
  const std::vector<OnceEvent> melody = {
      {3, 0x90, 60, 100}, {40, 0x90, 64, 20}, {10, 0xB0, 1, 60}, {50, 0x90, 67, 127}, {7, 0x80, 60, 0},
      {33, 0xB0, 1, 5},   {63, 0x80, 64, 0},  {5, 0xE0, 0, 100}, {20, 0x80, 67, 9},   {0, 0x90, 72, 64},
      {17, 0xB0, 1, 127}, {60, 0x80, 72, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    HangGuard guard(std::string("identical operations ") + k.name, std::chrono::seconds(60));
    RenderHash renders[2];
    int merged[2] = {0, 0};
    for (int asWritten = 0; asWritten < 2; ++asWritten) {
      const SeededDraws draws = freshInstance();
      load(k.common + repeatLayer(k.layer, asWritten != 0));
      ASSERT_EQ(plugin().compiler.errorCount, 0) << log();
      const int v = play(30, 50);
      ASSERT_GE(v, 0);
      merged[asWritten] = mergedOperations(voice(v));
      voice(v).releaseTime = plugin().samplepos.load() + 20;
      for (int block = 0; block < 60; ++block) {
        if (block % 5 == 1 && static_cast<size_t>(block / 5) < melody.size()) {
          const OnceEvent& e = melody[static_cast<size_t>(block / 5)];
          sendEvents({{e.delta, e.status, e.data1, e.data2}});
        }
        const std::vector<std::vector<float>>& out = render();
        for (const std::vector<float>& channel : out) renders[asWritten].addFinite(channel);
        for (int i = 0; i < kVoiceCount && asWritten == 0; ++i) {
          if (voice(i).operations) {
            EXPECT_LE(mergedOperations(voice(i)), k.merged);
          }
        }
      }
    }
    EXPECT_EQ(merged[0], k.merged);
    EXPECT_EQ(merged[1], 0);
    EXPECT_EQ(renders[0].hash, renders[1].hash);
    if (k.common.empty() || k.common[0] != 'O') {
      EXPECT_GT(renders[0].sumAbs, 0.0);
    }
  }
}

}  // namespace
}  // namespace velostrin::test
