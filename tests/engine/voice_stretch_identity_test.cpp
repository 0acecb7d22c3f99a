// Voices whose plain lists run over stretches of samples, rendered through
// blocks of 1, 2, 33, 100 and 512 samples and compared bit for bit with a
// stored reference: four output pairs (one written twice, one never), send
// buses beside plain lists, many voices with crossfade gains, a voice cut by
// a new note inside a block (stolen, and taken again with its list rewritten),
// legato continuations whose lists differ in length, the sustain pedal, an
// OSCG operation in a plain list, and a suspend request raised inside a block.
// Besides the outputs, every block's fingerprint holds the built-in values
// left in the controller store and each voice's state and block peak.
//
// The reference, tests/fixtures/render_identity_voice_stretch.txt, holds one
// line per instrument: its name, the FNV-1a hash of everything above over the
// whole run and the sum of the absolute values. Setting
// VELOSTRIN_RENDER_IDENTITY_VOICE_STRETCH_UPDATE=1 writes the file anew from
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

constexpr int kVoiceStretchBlockSize = 512;
// The block lengths rendered, in turn; the notes are released inside the
// block at kVoiceStretchReleaseBlock.
const int kVoiceStretchLengths[] = {512, 33, 1, 100, 2, 512, 100, 33, 512, 1, 2, 512};
constexpr int kVoiceStretchRounds = 4;
constexpr int kVoiceStretchReleaseBlock = 29;
constexpr int kVoiceStretchReleaseOffset = 217;
const int kVoiceStretchBuiltinMccs[] = {128, 129, 130, 131, 139, 140, 141, 144, 146, 151, 152, 153, 154};

struct VoiceStretchNote {
  int key;
  int layer;
  int delay;
  float gain = 1.0f;  // the voice's crossfade gain
};

// A MIDI event handed to the host entry before block `block` (its delta
// within that block's length).
struct VoiceStretchEvent {
  int block;
  int delta;
  int status;
  int data1;
  int data2;
};

struct VoiceStretchCase {
  const char* name;
  std::string text;
  std::vector<VoiceStretchNote> notes;
  std::vector<VoiceStretchEvent> events;
  int suspendBlock = -1;  // the block inside which the suspending kernel raises a request
};

// Notes on channel 0 that start and end inside 512-sample blocks (blocks 0,
// 5, 8 and 11 of each round are 512 long), more than 0.1 s apart.
std::vector<VoiceStretchEvent> voiceStretchMelody(std::vector<VoiceStretchEvent> extra = {}) {
  std::vector<VoiceStretchEvent> e = {
      {0, 7, 0x90, 45, 100},  {5, 300, 0x90, 57, 90},  {11, 129, 0x90, 50, 70}, {17, 250, 0x90, 62, 80},
      {20, 411, 0x80, 45, 0}, {23, 60, 0x90, 64, 100}, {29, 200, 0x80, 57, 0},  {32, 100, 0x80, 50, 40},
      {35, 17, 0x80, 62, 0},  {41, 500, 0x80, 64, 0},  {44, 3, 0x90, 52, 100},  {47, 450, 0x80, 52, 0},
  };
  e.insert(e.end(), extra.begin(), extra.end());
  return e;
}

const std::string kVoiceStretchStatementLayer =
    "LAYER\r\nHOLD phase = 0\r\nHOLD envelope = 1\r\nphase = phase + FREQ * 0.00013089969\r\n"
    "x = SIN(phase)\r\nenvelope = envelope * 0.99999\r\nOUT = x * envelope * 0.1\r\n";

std::vector<VoiceStretchCase> voiceStretchCases() {
  std::vector<VoiceStretchCase> cases;
  {
    std::vector<VoiceStretchNote> many;
    for (int i = 0; i < 40; ++i)
      many.push_back({36 + (i * 7) % 48, 1, (i * 37) % 700, i % 5 == 0 ? -0.5f : 1.0f - 0.01f * i});
    cases.push_back({"statement_voices_many", kVoiceStretchStatementLayer, many, {}});
  }
  // Every output pair: OUT1 written twice (the last write counts), OUT2
  // never, OUT3 from a value computed before; a second LAYER on pair 0 only.
  cases.push_back({"four_output_pairs",
                   "LAYER\r\nHOLD a = 0\r\nHOLD b = 1\r\na = a + FREQ * 0.0001\r\ns = SIN(a)\r\n"
                   "b = b * 0.9999\r\nOUT = s * b * 0.2\r\nOUT1 = s * 0.5\r\nc = s * s\r\n"
                   "OUT1 = c - b * 0.1\r\nOUT3 = c * 0.3\r\n"
                   "LAYER\r\nHOLD p = 0\r\np = p + 0.02\r\nOUT = SIN(p) * 0.1\r\n",
                   {{45, 1, 0}, {62, 1, 40, -0.75f}, {50, 2, 300}, {57, 1, 1000, 0.5f}, {40, 2, 2}},
                   {}});
  // A LAYER writes the send values through the general path while plain
  // lists run beside it; the POST section reads the buses.
  cases.push_back({"sends_beside_plain_lists",
                   "POST\r\nOUT = OUT + SENDS1 * 0.5\r\nOUT1 = OUT1 + SENDS2 * 0.25\r\n" +
                       kVoiceStretchStatementLayer +
                       "LAYER\r\nHOLD p = 0\r\np = p + 0.03\r\nSENDS1 = SIN(p) * 0.2\r\nSENDS2 = 0.01\r\n"
                       "OUT = 0.001\r\n"
                       "LAYER\r\nHOLD q = 0\r\nq = q + 0.011\r\nOUT1 = SIN(q) * 0.3\r\n",
                   {{45, 1, 0, 0.5f}, {62, 2, 40}, {50, 3, 0, 0.0f}, {57, 1, 130, -1.0f}, {69, 3, 777}},
                   {}});
  // Two voices for ever more notes: the oldest is stolen by a note inside a
  // block; and one voice taken again by each note, its list rewritten.
  const std::string cutLayer =
      "LAYER\r\nHOLD a = KEY * 0.001\r\nHOLD e = 1\r\na = a + FREQ * 0.0001\r\ne = e * 0.99995\r\n"
      "OUT = SIN(a) * e * 0.2\r\nOUT1 = KEY * 0.001\r\n";
  cases.push_back({"stolen_inside_blocks", "POLY 2, 0, 0\r\n" + cutLayer, {}, voiceStretchMelody()});
  cases.push_back({"taken_again_inside_blocks", "POLY -1, 0, 1, 0\r\n" + cutLayer, {}, voiceStretchMelody()});
  // Legato continuations whose lists are shorter or longer than the one
  // they continue (operations only some keys run).
  cases.push_back({"legato_lists_change",
                   "POLY 16, 0, 3, 0\r\nLAYER\r\nHOLD s = 0.25\r\nHOLD f = 0\r\na = s * KEY\r\n"
                   "EXECIF 45, 52, 0, 127 a = a + 0.5\r\nb = a * 0.01\r\n"
                   "EXECIF 57, 64, 0, 127 b = SIN(b)\r\nf = f * 0.5 + b\r\nOUT = SIN(f) * 0.1\r\n"
                   "OUT1 = f * 0.01\r\n",
                   {},
                   voiceStretchMelody()});
  // Legato continuations of a plain list: the continued voice goes on with
  // its values, the list rewritten in place.
  cases.push_back({"legato_plain_list",
                   "POLY 16, 0, 3, 0\r\nLAYER\r\nHOLD f = KEY * 0.01\r\nHOLD g = 1\r\n"
                   "f = f + FREQ * 0.0001\r\ng = g * 0.99997\r\nOUT = SIN(f) * g * 0.2\r\n"
                   "OUT1 = g * KEY * 0.001\r\n",
                   {},
                   voiceStretchMelody()});
  // The sustain pedal holds released notes; an OSCG operation in a plain
  // list beside a statement voice.
  cases.push_back(
      {"sustain_pedal_and_oscg",
       "SAMPLE 0, 0, 0, 0.5, 2, 0\r\nLAYER\r\nHOLD e = 1\r\ne = e * 0.99998\r\n"
       "x = OSCG(\"SC\", 0, e)\r\ny = x * e\r\nOUT = y * 0.3\r\nOUT1 = x * 0.1\r\n",
       {},
       voiceStretchMelody(
           {{3, 60, 0xB0, 64, 127}, {26, 80, 0xB0, 64, 0}, {30, 5, 0xB0, 64, 127}, {40, 300, 0xB0, 64, 0}})});
  // The first voice started (rendered last) raises a suspend request inside
  // a block; the plain-list voices rendered before it finish their turns.
  {
    std::vector<VoiceStretchNote> notes = {{45, 1, 0}};
    for (int i = 0; i < 6; ++i) notes.push_back({50 + i, 2, 10 * i});
    cases.push_back({"suspend_inside_block",
                     "LAYER\r\nOUT = ENV0(0, 0, 0, 0) * 0.1\r\n" + kVoiceStretchStatementLayer,
                     notes,
                     {},
                     8});
  }
  // Envelopes a pedal holds as the key does, and ones it releases over their
  // decay times, under the same pedal.
  cases.push_back(
      {"sustain_pedal_and_envelopes",
       "LAYER\r\nHOLD f = KEY * 0.01\r\nf = f + FREQ * 0.0001\r\n"
       "e = ENV0(-0.01, -0.05, 0.5, -0.02, 3)\r\ng = ENV1(-0.005, -0.03, 0.3, 0.04, 0.002, 0.01, 3)\r\n"
       "h = ENV1(-0.005, -0.03, 0.3, 0.04, 0.002, 0.01)\r\nOUT = SIN(f) * e * 0.2\r\n"
       "OUT1 = (g + h) * 0.1\r\n",
       {},
       voiceStretchMelody(
           {{3, 60, 0xB0, 64, 127}, {26, 80, 0xB0, 64, 0}, {30, 5, 0xB0, 64, 127}, {40, 300, 0xB0, 64, 0}})});
  return cases;
}

int64_t gVoiceStretchSuspendAt = -1;

void voiceStretchSuspendInBlock(OperationContext& c, Operation&, const float*, const float*, float* r) {
  if (c.now == gVoiceStretchSuspendAt) c.plugin->flags.suspendRequest = 1;
  r[0] = r[1] = 1.0f;
}

class RenderIdentityVoiceStretch : public MidiFixture {
 protected:
  std::vector<float> blockState() {
    const Plugin& p = plugin();
    std::vector<float> s;
    for (int m : kVoiceStretchBuiltinMccs) {
      s.push_back(p.mcc.currentValue[0][m]);
      s.push_back(p.mcc.previousValue[0][m]);
    }
    for (int i = 0; i <= kPostSectionIndex && i < static_cast<int>(std::size(p.voices.voices)); ++i) {
      const Voice& v = p.voices.voices[i];
      if (!(v.frequencyAndState > 0.0f) && i != kPostSectionIndex) continue;
      s.push_back(static_cast<float>(i));
      s.push_back(v.frequencyAndState);
      s.push_back(v.blockPeak);
    }
    return s;
  }

  RenderHash renderCase(const VoiceStretchCase& k) {
    // One sequence for the load, the notes started here and the render: the
    // instance's generator.
    plugin().randomState = 31;
    struct RandomRoute {
      uint32_t* outer;
      ~RandomRoute() { drawRandomFrom(outer); }
    } route{drawRandomFrom(&plugin().randomState)};
    load(k.text, kVoiceStretchBlockSize);
    plugin().engine.sequencerVar = -1;
    std::vector<int> voices;
    for (const VoiceStretchNote& n : k.notes) {
      const int v = play(n.key, 100, plugin().samplepos.load() + n.delay, n.layer);
      EXPECT_GE(v, 0) << "key " << n.key;
      if (v >= 0) {
        voices.push_back(v);
        voice(v).crossfadeGain = n.gain;
      }
    }
    RenderHash r;
    int block = 0;
    for (int round = 0; round < kVoiceStretchRounds; ++round)
      for (int n : kVoiceStretchLengths) {
        if (block == kVoiceStretchReleaseBlock) {
          const int64_t release = plugin().samplepos.load() + (kVoiceStretchReleaseOffset % n);
          for (int v : voices) voice(v).releaseTime = release;
        }
        std::vector<Event> events;
        for (const VoiceStretchEvent& e : k.events)
          if (e.block == block) events.push_back({e.delta % n, e.status, e.data1, e.data2});
        if (!events.empty()) sendEvents(events);
        if (block == k.suspendBlock) gVoiceStretchSuspendAt = plugin().samplepos.load() + n / 2;
        std::vector<float> ramp(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) ramp[static_cast<size_t>(i)] = 0.001f * static_cast<float>(i);
        setInput(0, ramp);
        const std::vector<std::vector<float>>& out = render(n);
        for (const std::vector<float>& channel : out) r.addFinite(channel);
        r.addFinite(blockState());
        plugin().flags.suspendRequest = 0;
        ++block;
      }
    return r;
  }
};

TEST_F(RenderIdentityVoiceStretch, EveryInstrumentLeavesTheStoredBlocks) {
#if defined(_WIN32)
  // The stored hashes are those of the Linux build (the C library's sinf
  // rounds differently on Windows).
  GTEST_SKIP() << "the stored render hashes are the Linux build's";
#endif
  ScopedKernel kernel(kTestKernelOpcode, voiceStretchSuspendInBlock);
  // One input pair passed through to output pair 0, and four output pairs
  // mixed by the extended path.
  make("IO 1, 4\r\n");
  checkStoredRenderHashes(
      "render_identity_voice_stretch.txt", "VELOSTRIN_RENDER_IDENTITY_VOICE_STRETCH_UPDATE",
      voiceStretchCases(), [this](const VoiceStretchCase& k) { return renderCase(k); },
      "voice stretch identity");
}

}  // namespace
}  // namespace velostrin::test
