// What a block leaves behind when the POST pass has no operations to run
// (no POST section, or an empty one) and when it has some, compared bit for
// bit with a stored reference: the output channels (with input pair 0 passed
// through), the POST pass's peak for the overflow and NaN watchdog (NaN and
// infinite outputs included, with the watchdog on and off), the built-in
// values left in the controller store (current and previous) and the POST
// record's own pitch, glide and start state, after every block. The notes
// arrive directly and through MIDI with a glide whose time follows a
// controller; one instrument raises a suspend request at a block's last
// sample, which the POST pass must honour.
//
// The reference, tests/fixtures/render_identity_voice_turn.txt, holds one
// line per instrument: its name, the FNV-1a hash of everything above over the
// whole run and the sum of the absolute values. Setting
// VELOSTRIN_RENDER_IDENTITY_VOICE_TURN_UPDATE=1 writes the file anew from
// this build.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/random.h"
#include "engine/hang_guard.h"
#include "engine/operation_context.h"
#include "engine/render_hash.h"
#include "midi/midi_fixture.h"

namespace velostrin::test {
namespace {

constexpr int kVoiceTurnBlock = 96;
constexpr int kVoiceTurnHeldBlocks = 40;
constexpr int kVoiceTurnReleasedBlocks = 30;
constexpr int kVoiceTurnReleaseOffset = 29;
// The block at whose last sample the suspending kernel raises the request.
constexpr int kVoiceTurnSuspendBlock = 7;
const int kVoiceTurnBuiltinMccs[] = {128, 129, 130, 131, 139, 140, 141, 144, 146, 151, 152, 153, 154};

struct VoiceTurnNote {
  int key;
  int layer;
  int delay;
  float gain = 1.0f;  // the voice's crossfade gain
};

struct VoiceTurnEvent {
  int block;
  int delta;
  int status;
  int data1;
  int data2;
};

struct VoiceTurnCase {
  const char* name;
  std::string text;
  std::vector<VoiceTurnNote> notes;
  std::vector<VoiceTurnEvent> events;
};

// Overlapping notes on channel 0, released inside blocks, with the glide
// time's controller moving.
std::vector<VoiceTurnEvent> voiceTurnMelody() {
  return {
      {0, 0, 0xB0, 5, 20},   {0, 5, 0x90, 45, 100}, {12, 70, 0x90, 57, 90},
      {13, 64, 0xB0, 5, 5},  {25, 3, 0x90, 50, 70}, {26, 9, 0xB0, 5, 60},
      {30, 90, 0x80, 45, 0}, {36, 95, 0x80, 57, 0}, {45, 37, 0x80, 50, 40},
  };
}

const std::string kVoiceTurnStatementLayer =
    "LAYER\r\nHOLD ph = 0\r\nHOLD fade = 1\r\nph = ph + FREQ * 0.00013089969\r\nx = SIN(ph)\r\n"
    "fade = fade * 0.9999\r\nOUT = x * fade * 0.1\r\n";

std::vector<VoiceTurnCase> voiceTurnCases() {
  const std::vector<VoiceTurnNote> three = {{45, 1, 0}, {62, 1, 0}, {50, 1, 150}};
  std::vector<VoiceTurnCase> cases;
  cases.push_back({"no_post_section", kVoiceTurnStatementLayer, three, {}});
  cases.push_back({"empty_post_section", "POST\r\n" + kVoiceTurnStatementLayer, three, {}});
  cases.push_back(
      {"post_section_scales", "POST\r\nOUT = OUT * 0.5\r\n" + kVoiceTurnStatementLayer, three, {}});
  cases.push_back({"no_post_section_glide_follows_controller",
                   "POLY -1, 0, 1, &5\r\n" + kVoiceTurnStatementLayer + "OUT = OUT + KEY * 0.0001\r\n",
                   {},
                   voiceTurnMelody()});
  cases.push_back({"empty_post_section_glide_follows_controller",
                   "POLY -1, 0, 1, &5\r\nPOST\r\n" + kVoiceTurnStatementLayer,
                   {},
                   voiceTurnMelody()});
  cases.push_back({"post_section_reads_values_glide_follows_controller",
                   "POLY -1, 0, 1, &5\r\nPOST\r\nOUT = OUT + TIME * 0.0001 + KEY * 0.00001\r\n" +
                       kVoiceTurnStatementLayer,
                   {},
                   voiceTurnMelody()});
  // A NaN in one channel of one voice from 0.05 s on, beside a voice that
  // plays on: the watchdog clears the block and restarts.
  const std::string nanLayer =
      "LAYER\r\nIF TIME < 0.05 GOTO L\r\nz = (KEY - KEY) / (KEY - KEY)\r\nOUT = JOIN(z, 0.1)\r\nEXIT\r\n"
      "LABEL L\r\nOUT = 0.2\r\n";
  cases.push_back(
      {"nan_through_watchdog", nanLayer + kVoiceTurnStatementLayer, {{45, 1, 0}, {62, 2, 0}}, {}});
  cases.push_back({"nan_with_watchdog_off",
                   "OVNAN 0\r\n" + nanLayer + kVoiceTurnStatementLayer,
                   {{45, 1, 0}, {62, 2, 0}},
                   {}});
  // Outputs that grow past the threshold, and an infinity against a negative
  // infinity (their sum is NaN).
  cases.push_back({"overflow_through_watchdog",
                   "LAYER\r\nOUT = JOIN(TIME * 1000000, 0.5)\r\n" + kVoiceTurnStatementLayer,
                   {{45, 1, 0}, {62, 2, 0}},
                   {}});
  const std::string infinityLayers =
      "OVNAN 1e38\r\nLAYER\r\nx = TIME * 1e38\r\nOUT = JOIN(x * 1e10, 0.25)\r\n"
      "LAYER\r\nx = TIME * 1e38\r\nOUT = JOIN(x * -1e10, 0.5)\r\n" +
      kVoiceTurnStatementLayer;
  cases.push_back({"infinity_through_watchdog", infinityLayers, {{45, 1, 0}, {50, 3, 0}}, {}});
  cases.push_back(
      {"opposite_infinities_through_watchdog", infinityLayers, {{45, 1, 0}, {62, 2, 0}, {50, 3, 0}}, {}});
  // Two output pairs, the second and the sends through an empty POST section.
  cases.push_back({"second_pair_and_sends",
                   "POST\r\nLAYER\r\nHOLD ph = 0\r\nph = ph + 0.01\r\nOUT = SIN(ph) * 0.2\r\n"
                   "OUT1 = JOIN(0.1, SIN(ph) * 0.3)\r\nSENDS1 = 0.25\r\n",
                   three,
                   {}});
  // The first voice started (rendered last, before the POST pass) raises a
  // suspend request at the last sample of one block.
  cases.push_back({"suspend_before_post_pass",
                   "LAYER\r\nOUT = ENV0(0, 0, 0, 0) * 0.1\r\n" + kVoiceTurnStatementLayer,
                   {{45, 1, 0}, {62, 2, 0}},
                   {}});
  cases.push_back(
      {"suspend_before_post_section",
       "POST\r\nOUT = OUT * 0.5\r\nLAYER\r\nOUT = ENV0(0, 0, 0, 0) * 0.1\r\n" + kVoiceTurnStatementLayer,
       {{45, 1, 0}, {62, 2, 0}},
       {}});
  // Statement lists of plain operations, run over whole stretches of the
  // block: recurrences, reads of values computed earlier in the sample, a
  // second output pair, voices starting inside a block, a HOLD value.
  const std::vector<VoiceTurnNote> staggered = {{45, 1, 0}, {62, 1, 150}, {50, 1, 97}, {57, 1, 1000}};
  cases.push_back({"plain_list_recurrences_and_reads",
                   "LAYER\r\nHOLD a = 0\r\nHOLD b = 1\r\nHOLD k = KEY * 0.01\r\na = a + FREQ * 0.0001\r\n"
                   "x = SIN(a)\r\nb = b * 0.9999\r\ny = x * b\r\nz = y - x / 3\r\nc = z\r\n"
                   "OUT = y * k\r\nOUT1 = c * 0.2\r\n",
                   staggered,
                   {}});
  // A value read before the statement that writes it in the same sample.
  cases.push_back(
      {"plain_list_reads_before_write",
       "LAYER\r\nHOLD c = 0\r\nHOLD d = 0.5\r\nc = d + 0.01\r\nd = c * 0.99\r\nOUT = SIN(c) * 0.1\r\n",
       staggered,
       {}});
  // Values the voice publishes once per stretch (KEY, RANDOM, GAIN, FREQ0)
  // and one that moves at every sample (TIME).
  cases.push_back({"plain_list_constant_builtins",
                   "LAYER\r\nHOLD a = 0\r\na = a + FREQ0 * 0.0001\r\n"
                   "OUT = SIN(a) * KEY * 0.001 + RANDOM * 0.01 + GAIN * 0.01\r\n",
                   staggered,
                   {}});
  cases.push_back({"plain_list_time",
                   "LAYER\r\nHOLD a = 0\r\na = a + 0.02\r\nOUT = SIN(a) * (1 - TIME)\r\n",
                   staggered,
                   {}});
  // Division by zero: infinities and NaNs through the mix with the watchdog
  // off, and a voice whose NaN peak never counts as sound.
  cases.push_back({"plain_list_division_by_zero",
                   "OVNAN 0\r\nLAYER\r\nHOLD a = 1\r\na = a - 0.01\r\nq = 1 / a\r\nr = a / a\r\n"
                   "OUT = q * 0.000001\r\nOUT1 = r * 0.5\r\n",
                   staggered,
                   {}});
  // Modulators that stay constant over a note and a glide between notes.
  cases.push_back({"plain_list_constant_modulators",
                   "LAYER\r\nFREQENV 0, 0, 0.01, 0, 0.02, 0.5, 0.02\r\nGAINMOD 2, -6\r\n"
                   "HOLD a = 0\r\na = a + FREQ * 0.0001\r\nOUT = SIN(a) * GAIN * 0.2\r\n",
                   staggered,
                   {}});
  cases.push_back(
      {"plain_list_glide",
       "POLY -1, 0, 1, 0.03\r\nLAYER\r\nHOLD a = 0\r\na = a + FREQ * 0.0001\r\nOUT = SIN(a) * 0.2\r\n",
       {},
       voiceTurnMelody()});
  // Hostile values through plain lists: 1e30 growing to infinity, INT_MAX,
  // 0 / 0, infinity minus infinity, a negative over 0, beside a voice that
  // plays on (the watchdog off, so that they reach the outputs).
  cases.push_back({"plain_list_hostile_values",
                   "OVNAN 0\r\nLAYER\r\nHOLD a = 1e30\r\nHOLD b = -2147483647\r\nHOLD z = 0\r\n"
                   "a = a * 1e30\r\nb = b - 2147483647\r\nn = z / z\r\ni = a - a\r\nq = b / z\r\n"
                   "OUT = q * 0.000001 + n\r\nOUT1 = i + b * 0.0000001\r\n"
                   "LAYER\r\nHOLD p = 0\r\np = p + 0.05\r\nOUT = SIN(p) * 0.1\r\n",
                   {{45, 1, 0}, {62, 2, 0}, {50, 1, 130}},
                   {}});
  // Plain lists mixed with crossfade gains (negative and 0 among them) while
  // the send buses are summed: the POST section reads the buses.
  cases.push_back(
      {"plain_list_gains_and_send_buses",
       "POST\r\nOUT = OUT + SENDS1 * 0.5\r\n" + kVoiceTurnStatementLayer +
           "LAYER\r\nHOLD p = 0\r\np = p + 0.03\r\nSENDS1 = SIN(p) * 0.2\r\nOUT = 0.001\r\n",
       {{45, 1, 0, 0.5f}, {62, 1, 40, -0.75f}, {50, 1, 0, 0.0f}, {57, 2, 0, 1.0f}, {52, 1, 200, -0.0f}},
       {}});
  return cases;
}

// The sample at which the suspending kernel raises the request.
int64_t gVoiceTurnSuspendAt = -1;

void voiceTurnSuspendAtBlockEnd(OperationContext& c, Operation&, const float*, const float*, float* r) {
  if (c.now == gVoiceTurnSuspendAt) c.plugin->flags.suspendRequest = 1;
  r[0] = r[1] = 1.0f;
}

class RenderIdentityVoiceTurn : public MidiFixture {
 protected:
  // What the block left behind besides the outputs.
  std::vector<float> blockState() {
    const Plugin& p = plugin();
    const Voice& post = p.voices.voices[kPostSectionIndex];
    std::vector<float> s = {post.blockPeak,
                            post.targetFrequency,
                            post.glideStartFrequency,
                            post.automatedGlideTime,
                            post.glideRatio,
                            static_cast<float>(post.triggerTime),
                            static_cast<float>(post.started),
                            post.frequencyAndState};
    for (int m : kVoiceTurnBuiltinMccs) {
      s.push_back(p.mcc.currentValue[0][m]);
      s.push_back(p.mcc.previousValue[0][m]);
    }
    return s;
  }

  RenderHash renderCase(const VoiceTurnCase& k) {
    // RANDOM is in the store: the same sequence whatever ran before.
    // One sequence for the load, the notes started here and the render: the
    // instance's generator.
    plugin().randomState = 24;
    struct RandomRoute {
      uint32_t* outer;
      ~RandomRoute() { drawRandomFrom(outer); }
    } route{drawRandomFrom(&plugin().randomState)};
    load(k.text, kVoiceTurnBlock);
    plugin().engine.sequencerVar = -1;
    std::vector<int> voices;
    for (const VoiceTurnNote& n : k.notes) {
      const int v = play(n.key, 100, plugin().samplepos.load() + n.delay, n.layer);
      EXPECT_GE(v, 0) << "key " << n.key;
      if (v >= 0) {
        voices.push_back(v);
        voice(v).crossfadeGain = n.gain;
      }
    }
    std::vector<float> ramp(kVoiceTurnBlock);
    for (int i = 0; i < kVoiceTurnBlock; ++i) ramp[static_cast<size_t>(i)] = 0.001f * static_cast<float>(i);
    RenderHash r;
    for (int block = 0; block < kVoiceTurnHeldBlocks + kVoiceTurnReleasedBlocks; ++block) {
      if (block == kVoiceTurnHeldBlocks) {
        const int64_t release = plugin().samplepos.load() + kVoiceTurnReleaseOffset;
        for (int v : voices) voice(v).releaseTime = release;
      }
      std::vector<Event> events;
      for (const VoiceTurnEvent& e : k.events)
        if (e.block == block) events.push_back({e.delta, e.status, e.data1, e.data2});
      if (!events.empty()) sendEvents(events);
      if (block == kVoiceTurnSuspendBlock)
        gVoiceTurnSuspendAt = plugin().samplepos.load() + kVoiceTurnBlock - 1;
      setInput(0, ramp);
      setInput(1, std::vector<float>(kVoiceTurnBlock, -0.01f));
      const std::vector<std::vector<float>>& out = render(kVoiceTurnBlock);
      for (const std::vector<float>& channel : out) r.addFinite(channel);
      r.addFinite(blockState());
      // The request raised inside the block is lifted as a host's resume
      // would lift it.
      plugin().flags.suspendRequest = 0;
    }
    return r;
  }
};

TEST_F(RenderIdentityVoiceTurn, EveryInstrumentLeavesTheStoredBlocks) {
#if defined(_WIN32)
  // The stored hashes are those of the Linux build (the C library's sinf and
  // powf round differently on Windows).
  GTEST_SKIP() << "the stored render hashes are the Linux build's";
#endif
  ScopedKernel kernel(kTestKernelOpcode, voiceTurnSuspendAtBlockEnd);
  // Two input and two output pairs: input pair 0 passes through to output
  // pair 0, and the second output pair is mixed by the extended path.
  make("IO 2, 2\r\n");
  checkStoredRenderHashes(
      "render_identity_voice_turn.txt", "VELOSTRIN_RENDER_IDENTITY_VOICE_TURN_UPDATE", voiceTurnCases(),
      [this](const VoiceTurnCase& k) { return renderCase(k); }, "voice turn identity");
}

}  // namespace
}  // namespace velostrin::test
