// The rendered samples of the instruments whose voices take the paths of the
// per-voice fixed work (the pitch step and glide, the built-in values, the
// layer modulators, HOLD operations and conditions, the POST section's own
// values), compared bit for bit with a stored reference, as RenderIdentity
// does for the operation families. The notes are started the way the
// instrument plays them in a host: directly by voice start, and through MIDI
// note ons with pitch bend and controller changes inside the blocks.
//
// The reference, tests/fixtures/render_identity_voice_paths.txt, holds one
// line per instrument: its name, the FNV-1a hash of the bit patterns of both
// output channels over the whole run and the sum of the absolute values.
// Setting VELOSTRIN_RENDER_IDENTITY_VOICE_PATHS_UPDATE=1 writes the file anew
// from this build.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/render_hash.h"
#include "midi/midi_fixture.h"

namespace velostrin::test {
namespace {

constexpr int kVoicePathBlock = 128;
constexpr int kVoicePathHeldBlocks = 60;
constexpr int kVoicePathReleasedBlocks = 40;
constexpr int kVoicePathReleaseOffset = 37;

// A voice started directly by voice start at the first block (delay samples
// later), on LAYER `layer`; released with the others inside block 60.
struct VoicePathNote {
  int key;
  int layer;
  int delay;
};

// A MIDI event handed to the host entry before block `block`.
struct VoicePathEvent {
  int block;
  int delta;
  int status;
  int data1;
  int data2;
};

struct VoicePathCase {
  const char* name;
  std::string text;
  std::vector<VoicePathNote> notes;
  std::vector<VoicePathEvent> events;
};

// Three MIDI notes on channel 0, each starting more than 0.1 s after the
// one before (so that the legato modes find a source), overlapping, and
// released inside blocks.
std::vector<VoicePathEvent> voicePathMelody(std::vector<VoicePathEvent> extra = {}) {
  std::vector<VoicePathEvent> e = {
      {0, 5, 0x90, 45, 100},  {45, 70, 0x90, 57, 90}, {85, 3, 0x90, 50, 70},
      {60, 100, 0x80, 45, 0}, {95, 101, 0x80, 57, 0}, {99, 37, 0x80, 50, 40},
  };
  e.insert(e.end(), extra.begin(), extra.end());
  return e;
}

// Pitch bend (14 bits, lsb then msb) at a block and offset.
VoicePathEvent voicePathBend(int block, int delta, int value) {
  return {block, delta, 0xE0, value & 127, (value >> 7) & 127};
}

VoicePathEvent voicePathController(int block, int delta, int cc, int value) {
  return {block, delta, 0xB0, cc, value};
}

// Every built-in value a statement can read, each with its own weight.
const std::string kVoicePathEveryBuiltin =
    "a = KEY * 0.001 + KEYF * 0.0013 + ONVEL * 0.0007 + OFFVEL * 0.0011\r\n"
    "b = TIME * 0.1 + DURATION * 0.13 + RANDOM * 0.01 + TEMPERAMENT * 0.01\r\n"
    "c = FREQ * 0.0001 + FREQ0 * 0.00013 + GAIN * 0.1 + GAIN0 * 0.13 + DEFAULTFC * 0.00001\r\n"
    "OUT = JOIN(a + b, c)\r\n";

// Modulators that keep FREQ, GAIN and DEFAULTFC moving away from FREQ0 and GAIN0.
const std::string kVoicePathMovingModulators =
    "FREQLFO 0, 1, 4, 30, 0, 0, 0\r\nGAINLFO 2, 0.3, 3, 2, 0, 0, 0\r\n"
    "FCENV 600, 0, 0.01, 0, 0.02, 0.5, 0.02\r\n";

const std::string kVoicePathSine = "HOLD ph = 0\r\nph = ph + FREQ * 0.00013089969\r\n";

std::vector<VoicePathCase> voicePathCases() {
  const std::vector<VoicePathNote> pair = {{45, 1, 0}, {62, 1, 0}};
  std::vector<VoicePathCase> cases;
  cases.push_back({"statements_read_no_builtin",
                   "LAYER\r\nHOLD ph = 0\r\nph = ph + 0.02\r\nOUT = SIN(ph) * 0.2\r\n",
                   {{45, 1, 0}, {62, 1, 0}, {50, 1, 50}},
                   {}});
  cases.push_back({"every_builtin_with_modulators",
                   "LAYER\r\n" + kVoicePathMovingModulators + "GAINENV 0.8, 0, 0.01, 0, 0.05, 0.6, 0.03\r\n" +
                       kVoicePathEveryBuiltin,
                   {{45, 1, 0}, {62, 1, 0}, {50, 1, 50}},
                   {}});
  cases.push_back({"every_builtin_plain_layer", "LAYER\r\n" + kVoicePathEveryBuiltin, pair, {}});
  // One LAYER per built-in value, each reading only its own, and one reading
  // none; all sound at once.
  {
    const char* names[] = {"KEY",      "KEYF", "ONVEL", "OFFVEL", "RANDOM", "TEMPERAMENT", "TIME",
                           "DURATION", "GAIN", "FREQ",  "GAIN0",  "FREQ0",  "DEFAULTFC"};
    const char* weights[] = {"0.001", "0.001", "0.001",  "0.001", "0.1",    "0.01",   "0.3",
                             "0.3",   "0.1",   "0.0001", "0.1",   "0.0001", "0.00001"};
    std::string text;
    std::vector<VoicePathNote> notes;
    for (int i = 0; i < 13; ++i) {
      text += "LAYER\r\n" + (i % 2 == 0 ? kVoicePathMovingModulators : std::string()) + "OUT = JOIN(" +
              names[i] + " * " + weights[i] + ", 0.001)\r\n";
      notes.push_back({40 + 2 * i, i + 1, i % 3 == 0 ? 20 : 0});
    }
    text += "LAYER\r\nHOLD ph = 0\r\nph = ph + 0.03\r\nOUT = SIN(ph) * 0.1\r\n";
    notes.push_back({70, 14, 0});
    cases.push_back({"one_builtin_per_layer", text, notes, {}});
  }
  cases.push_back({"glide_mono",
                   "POLY -1, 0, 1, 0.05\r\nLAYER\r\n" + kVoicePathSine +
                       "OUT = SIN(ph) * 0.2 + KEY * 0.0001 + KEYF * 0.00007\r\n",
                   {},
                   voicePathMelody()});
  cases.push_back(
      {"glide_mono_oscillator_only",
       "POLY -1, 0, 1, 0.05\r\nSAMPLE 0, 0, 0, 0.5, 2, 0\r\nLAYER\r\nOUT = OSCG(\"S\", 0) * 0.3\r\n",
       {},
       voicePathMelody()});
  cases.push_back(
      {"glide_legato",
       "POLY 16, 0, 3, 0.03\r\nLAYER\r\n" + kVoicePathSine + "OUT = SIN(ph) * 0.2 + TIME * 0.01\r\n",
       {},
       voicePathMelody()});
  cases.push_back({"glide_legato_from_nearest_note",
                   "POLY 16, 0, 2, 0.04\r\nLAYER\r\n" + kVoicePathSine +
                       "OUT = SIN(ph) * 0.2 + KEY * 0.0001 + KEYF * 0.00007\r\n",
                   {},
                   voicePathMelody()});
  cases.push_back({"glide_time_follows_controller",
                   "POLY -1, 0, 1, &5\r\nLAYER\r\n" + kVoicePathSine + "OUT = SIN(ph) * 0.2\r\n",
                   {},
                   voicePathMelody({voicePathController(0, 0, 5, 20), voicePathController(46, 64, 5, 5),
                                    voicePathController(86, 9, 5, 60)})});
  cases.push_back(
      {"pitch_bend_and_controller_couples",
       "SAMPLE 0, 0, 0, 0.5, 2, 0\r\nLAYER\r\nFREQMOD 135, 200, 1, 50\r\nGAINMOD 2, -6\r\n"
       "FCMOD 2, 1, 1200\r\nCOMPLEXMOD 0, 135, 1, 100\r\nFREQLFO 0, 1, 5, 20, 0, 0, 0\r\n"
       "COMPLEXMOD 4, 1, 2, 1\r\n" +
           kVoicePathSine +
           "OUT = JOIN(SIN(ph) * 0.2, OSCG(\"S\", 0) * 0.2 + GAIN * 0.1 + DEFAULTFC * 0.00001)\r\n",
       {},
       voicePathMelody({voicePathBend(3, 17, 12000), voicePathBend(3, 90, 4000),
                        voicePathController(5, 40, 1, 100), voicePathController(8, 3, 2, 64),
                        voicePathBend(20, 1, 8192), voicePathController(40, 127, 1, 0),
                        voicePathBend(90, 0, 8192), voicePathController(90, 0, 2, 0)})});
  // Every block kind with depth 0 and with a depth, on two LAYERs.
  cases.push_back(
      {"modulator_kinds_zero_and_set",
       "SAMPLE 0, 0, 0, 0.5, 2, 0\r\n"
       "LAYER\r\nFREQLFO 0, 1, 5, 0, 0, 0, 0\r\nGAINLFO 1, 0.5, 4, 3, 0.01, 0.02, 0.03\r\n"
       "FCLFO 2, 0.7, 6, 900, 0, 0.01, -0.02\r\nPHASELFO 3, 2, 2, 0.5, 0, 0, 0\r\n"
       "FREQENV 300, 0.01, 0.02, 0.01, -0.03, 0.4, 0.02\r\nGAINENV 0, 0, 0.01, 0, 0.02, 0.5, 0.02\r\n"
       "FCENV 0, 0, 0.01, 0, 0.02, 0.5, 0.02\r\n"
       "OUT = JOIN(OSCG(\"S\", 0) * 0.2, FREQ * 0.0001 + GAIN * 0.1 + DEFAULTFC * 0.00001)\r\n"
       "LAYER\r\nFREQLFO 4, 2, 5, 40, 0.02, -0.01, 0.02\r\nGAINLFO 1, 0.5, 4, 0, 0, 0, 0\r\n"
       "FCLFO 2, 0.7, 6, 0, 0, 0, 0\r\nPHASELFO 3, 2, 2, 0, 0, 0, 0\r\n"
       "FREQENV 0, 0, 0.01, 0, 0.02, 0.5, 0.02\r\nGAINENV 0.7, 0, -0.01, 0, 0.02, 0.5, -0.02\r\n"
       "FCENV -700, 0, 0.01, 0.01, 0.02, 0.3, 0.02\r\n"
       "OUT = JOIN(OSCG(\"S\", 0) * 0.2, FREQ * 0.0001 + GAIN * 0.1 + DEFAULTFC * 0.00001)\r\n",
       {{45, 1, 0}, {62, 2, 0}, {50, 1, 30}},
       {}});
  // Depths, shape, rate and times read from controllers at every sample and
  // at voice start; the depths become non-zero inside a block.
  cases.push_back({"modulator_depths_from_controllers",
                   "SAMPLE 0, 0, 0, 0.5, 2, 0\r\nLAYER\r\nFREQLFO &3, 1, &4, &1, 0, 0, &6\r\n"
                   "GAINENV &2, 0, 0.01, 0, $6, 0.5, 0.02\r\nFCLFO 0, 1, $4, &1, 0, 0, 0\r\n"
                   "OUT = JOIN(OSCG(\"S\", 0) * 0.2, FREQ * 0.0001 + GAIN * 0.1 + DEFAULTFC * 0.00001)\r\n",
                   {},
                   voicePathMelody({voicePathController(0, 0, 4, 5), voicePathController(0, 0, 6, 1),
                                    voicePathController(6, 77, 1, 30), voicePathController(9, 12, 2, 90),
                                    voicePathController(15, 50, 3, 2), voicePathController(25, 5, 1, 0),
                                    voicePathController(90, 0, 3, 0), voicePathController(90, 0, 4, 0),
                                    voicePathController(90, 0, 6, 0), voicePathController(90, 0, 2, 0)})});
  cases.push_back(
      {"hold_and_conditions",
       "LAYER\r\nHOLD k = KEY\r\nHOLD t0 = TIME + ONVEL * 0.001\r\nHOLD ph = 0\r\n"
       "ph = ph + 0.01\r\nIF TIME > 0.05 GOTO L\r\nOUT = JOIN(k * 0.001, SIN(ph) * 0.1)\r\nEXIT\r\n"
       "LABEL L\r\nIF DURATION < TIME GOTO M\r\nOUT = JOIN(SIN(ph) * 0.2, t0)\r\nEXIT\r\nLABEL M\r\n"
       "OUT = SIN(ph) * OFFVEL * 0.001\r\n",
       {{45, 1, 0}, {62, 1, 0}, {50, 1, 70}},
       {}});
  cases.push_back(
      {"post_section_values",
       "POST\r\nOUT = OUT * (FREQ + GAIN + GAIN0 + FREQ0 + DEFAULTFC) * 0.2 + JOIN(TIME * 0.001, KEY * "
       "0.0001)\r\nLAYER\r\nHOLD ph = 0\r\nph = ph + 0.03\r\nOUT = SIN(ph) * 0.1\r\n",
       pair,
       {}});
  // Statements that write a controller and read one by a computed number.
  cases.push_back({"controller_writes_and_computed_reads",
                   "LAYER\r\nMCC20 = KEY * 0.5\r\nm = 128 + TIME * 0\r\n"
                   "OUT = JOIN(MCC20 * 0.001 + MCC2(m) * 0.01, MCC2(141) * 0.00001)\r\n",
                   pair,
                   {}});
  return cases;
}

class RenderIdentityVoicePaths : public MidiFixture {
 protected:
  RenderHash renderCase(const VoicePathCase& k) {
    load(k.text, kVoicePathBlock);
    std::vector<int> voices;
    for (const VoicePathNote& n : k.notes) {
      const int v = play(n.key, 100, plugin().samplepos.load() + n.delay, n.layer);
      EXPECT_GE(v, 0) << "key " << n.key;
      if (v >= 0) voices.push_back(v);
    }
    RenderHash r;
    for (int block = 0; block < kVoicePathHeldBlocks + kVoicePathReleasedBlocks; ++block) {
      if (block == kVoicePathHeldBlocks) {
        const int64_t release = plugin().samplepos.load() + kVoicePathReleaseOffset;
        for (int v : voices) voice(v).releaseTime = release;
      }
      std::vector<Event> events;
      for (const VoicePathEvent& e : k.events)
        if (e.block == block) events.push_back({e.delta, e.status, e.data1, e.data2});
      if (!events.empty()) sendEvents(events);
      r.add(render(kVoicePathBlock), 2);
    }
    return r;
  }
};

TEST_F(RenderIdentityVoicePaths, EveryInstrumentRendersTheStoredSamples) {
#if defined(_WIN32)
  // The stored hashes are those of the Linux build (the C libraries' sinf,
  // exp2f and powf differ in the last bit).
  GTEST_SKIP() << "the stored render hashes are the Linux build's";
#endif
  make();
  checkStoredRenderHashes("render_identity_voice_paths.txt", "VELOSTRIN_RENDER_IDENTITY_VOICE_PATHS_UPDATE",
                          voicePathCases(), [this](const VoicePathCase& k) { return renderCase(k); });
}

}  // namespace
}  // namespace velostrin::test
