// A voice publishes at every sample only the built-in values its operations
// and modulators can read. Each instrument below reads one built-in value;
// it is rendered once as it stands (publishing only that value) and once with
// an operation that reads a controller by a computed number added (which
// makes the voice publish everything), from a controller store whose
// built-in values were first overwritten with a marker: both renders, and the
// store they leave behind, must agree bit for bit. The notes arrive directly,
// through MIDI with a MIDIPOST program, after a keyswitch, and as gliding
// mono notes with a fixed or a controller-bound glide time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/builtin_reads.h"
#include "engine/hang_guard.h"
#include "engine/pitch.h"
#include "midi/midi_fixture.h"

namespace velostrin::test {
namespace {

constexpr int kFixedWorkBlocks = 24;
constexpr float kFixedWorkMarker = -12345.5f;
const int kFixedWorkBuiltinMccs[] = {128, 129, 130, 131, 139, 140, 141, 144, 146, 151, 152, 153, 154};

struct FixedWorkBuiltin {
  const char* name;
  uint32_t bit;
};

const FixedWorkBuiltin kFixedWorkBuiltins[] = {
    {"KEY", kBuiltinKey},           {"KEYF", kBuiltinKeyf},
    {"ONVEL", kBuiltinOnVelocity},  {"OFFVEL", kBuiltinOffVelocity},
    {"RANDOM", kBuiltinRandom},     {"GAIN", kBuiltinGain},
    {"FREQ", kBuiltinFreq},         {"TEMPERAMENT", kBuiltinTemperament},
    {"TIME", kBuiltinTime},         {"DEFAULTFC", kBuiltinDefaultFc},
    {"DURATION", kBuiltinDuration}, {"GAIN0", kBuiltinGain0},
    {"FREQ0", kBuiltinFreq0},
};

enum class FixedWorkPath { kDirect, kMidipost, kKeyswitch, kGlide, kGlideFollowingController };

const char* fixedWorkPathName(FixedWorkPath p) {
  switch (p) {
    case FixedWorkPath::kDirect:
      return "direct";
    case FixedWorkPath::kMidipost:
      return "midipost";
    case FixedWorkPath::kKeyswitch:
      return "keyswitch";
    case FixedWorkPath::kGlide:
      return "glide";
    default:
      return "glide following a controller";
  }
}

struct FixedWorkRender {
  std::vector<float> samples;  // both channels, block after block
  std::vector<float> store;    // current and previous values of the built-ins after the run
  uint32_t reads = 0;          // what the voice's turn found its operations read
  bool glided = false;         // a voice sounded away from its target frequency
};

class VoiceFixedWork : public MidiFixture {
 protected:
  // A block's events, by block index.
  struct FixedWorkEvents {
    int block;
    std::vector<Event> events;
  };

  void poisonBuiltins() {
    for (int m : kFixedWorkBuiltinMccs)
      plugin().mcc.currentValue[0][m] = plugin().mcc.previousValue[0][m] = kFixedWorkMarker;
  }

  std::string instrument(FixedWorkPath path, const std::string& modulators, const std::string& body) {
    std::string common = "SEED 3\r\n";
    if (path == FixedWorkPath::kMidipost)
      common += "MIDIPOST \"NOTE = NOTE + 12\"\r\nMIDIPOST \"ONVEL = ONVEL * 0.5\"\r\n";
    if (path == FixedWorkPath::kKeyswitch) common += "KEYSWITCH \"A\", 0, 24, 24, 25, 0, 1\r\n";
    if (path == FixedWorkPath::kGlide) common += "POLY -1, 0, 1, 0.02\r\n";
    if (path == FixedWorkPath::kGlideFollowingController) common += "POLY -1, 0, 1, &5\r\n";
    return common + "LAYER\r\n" + modulators + body;
  }

  std::vector<FixedWorkEvents> events(FixedWorkPath path) {
    if (path == FixedWorkPath::kDirect) return {};
    std::vector<FixedWorkEvents> list;
    if (path == FixedWorkPath::kKeyswitch) list.push_back({1, {{3, 0x90, 25, 100}}});
    if (path == FixedWorkPath::kGlideFollowingController) list.push_back({1, {{0, 0xB0, 5, 3}}});
    list.push_back({2, {{7, 0x90, 60, 90}}});
    if (path == FixedWorkPath::kGlide || path == FixedWorkPath::kGlideFollowingController)
      list.push_back({6, {{20, 0x90, 67, 80}, {21, 0x80, 60, 0}}});
    if (path == FixedWorkPath::kGlideFollowingController) list.push_back({9, {{33, 0xB0, 5, 1}}});
    list.push_back({14, {{40, 0x80, 67, 30}, {41, 0x80, 60, 50}}});
    return list;
  }

  FixedWorkRender run(FixedWorkPath path, const std::string& text) {
    load(text);
    FixedWorkRender r;
    render();  // applies the SEED before any note draws its random value
    voice(kPostSectionIndex).frequencyAndState = -2.0f;  // the store as the voices leave it
    poisonBuiltins();
    int direct = -1;
    if (path == FixedWorkPath::kDirect) direct = play(64, 90, plugin().samplepos.load() + 9);
    const std::vector<FixedWorkEvents> list = events(path);
    for (int b = 0; b < kFixedWorkBlocks; ++b) {
      for (const FixedWorkEvents& e : list)
        if (e.block == b) {
          sendEvents(e.events);
          poisonBuiltins();  // note on wrote the note's values: the voice must publish its own
        }
      if (direct >= 0 && b == 14) voice(direct).releaseTime = plugin().samplepos.load() + 21;
      for (int i = 0; i < kVoiceCount; ++i)
        if (voice(i).frequencyAndState > 0.0f && voice(i).operations)
          r.reads |= builtinReadsOfOperations(voice(i).operations, voice(i).operationCount, false);
      const auto& out = render();
      for (int c = 0; c < 2; ++c) r.samples.insert(r.samples.end(), out[c].begin(), out[c].end());
      for (int i = 0; i < kVoiceCount; ++i)
        if (voice(i).frequencyAndState > 0.0f && voice(i).targetFrequency != voice(i).frequencyAndState)
          r.glided = true;
    }
    for (int m : kFixedWorkBuiltinMccs) {
      r.store.push_back(plugin().mcc.currentValue[0][m]);
      r.store.push_back(plugin().mcc.previousValue[0][m]);
    }
    return r;
  }
};

bool fixedWorkSameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST_F(VoiceFixedWork, AVoiceThatPublishesOnlyWhatItReadsRendersAndLeavesTheStoreAsWithEveryValue) {
  const FixedWorkPath paths[] = {FixedWorkPath::kDirect, FixedWorkPath::kMidipost, FixedWorkPath::kKeyswitch,
                                 FixedWorkPath::kGlide, FixedWorkPath::kGlideFollowingController};
  const std::string modulatorSets[] = {
      "",  // the constant modulators of a plain layer
      "FREQLFO 0, 1, 5, 30, 0, 0.01, 0.01\r\nGAINENV 0.8, 0, 0.01, 0, 0.02, 0.5, 0.01\r\n"
      "FCENV 500, 0, 0.01, 0, 0.02, 0.5, 0.01\r\n",  // running ones
  };
  for (FixedWorkPath path : paths)
    for (const std::string& modulators : modulatorSets)
      for (const FixedWorkBuiltin& builtin : kFixedWorkBuiltins) {
        SCOPED_TRACE(std::string(builtin.name) + " " + fixedWorkPathName(path) +
                     (modulators.empty() ? " constant modulators" : " running modulators"));
        // The second form reads MCC2 of a number (kept, since the output uses it).
        const std::string read = std::string("x = ") + builtin.name + "\r\n";
        const std::string left = "x * 0.001 + MCC1000 * 0.01";
        const FixedWorkRender partial =
            run(path, instrument(path, modulators, read + "OUT = JOIN(" + left + ", 0.25)\r\n"));
        const FixedWorkRender full = run(
            path,
            instrument(path, modulators, read + "z = MCC2(0)\r\nOUT = JOIN(" + left + ", 0.25 + z * 0)\r\n"));
        EXPECT_EQ(partial.reads, builtin.bit);
        EXPECT_EQ(full.reads, kEveryBuiltin);
        EXPECT_TRUE(fixedWorkSameBits(partial.samples, full.samples));
        EXPECT_TRUE(fixedWorkSameBits(partial.store, full.store));
        bool marker = false;
        bool sounded = false;
        for (float x : partial.samples) {
          marker = marker || x == kFixedWorkMarker * 0.001f;
          sounded = sounded || x == 0.25f;
        }
        EXPECT_FALSE(marker);
        EXPECT_EQ(partial.glided,
                  path == FixedWorkPath::kGlide || path == FixedWorkPath::kGlideFollowingController);
        EXPECT_TRUE(sounded);
      }
}

// The values themselves, read by a voice that reads each alone.
TEST_F(VoiceFixedWork, EachBuiltInValueReadAloneHasItsValue) {
  make("IO 0, 2\r\n");
  plugin().temperaments.current = 0;
  const float frequency = 440.0f * std::pow(2.0f, -5.0f / 12.0f);
  const float gain = std::pow(90.0f / 127.0f, 2.0f);  // BASEG 1, VELTRACK 2
  struct Case {
    const char* name;
    float expected;  // at sample 20 of the first block, the voice triggered at sample 4
  };
  const Case cases[] = {
      {"KEY", 64.0f},
      {"KEYF", 64.0f},
      {"ONVEL", 90.0f},
      {"OFFVEL", 90.0f},
      {"GAIN", gain},
      {"GAIN0", gain},
      {"FREQ", frequency},
      {"FREQ0", frequency},
      {"TIME", 16.0f / 48000.0f},
      {"DURATION", 16.0f / 48000.0f},
      {"TEMPERAMENT", 0.0f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    load(std::string("LAYER\r\nOUT = ") + k.name + "\r\nLAYER\r\nOUT1 = 0.5\r\n");
    for (int m : kFixedWorkBuiltinMccs) plugin().mcc.currentValue[0][m] = kFixedWorkMarker;
    play(40, 100, -1, 2);  // a voice that reads nothing renders before and after
    play(64, 90, plugin().samplepos.load() + 4, 1);
    play(41, 100, -1, 2);
    const auto& out = render();
    EXPECT_FLOAT_EQ(out[0][20], k.expected);
    EXPECT_EQ(out[0][3], 0.0f);
  }
}

// Layer modulators and glides with hostile depths, rates and times: the
// voice that publishes only what it reads renders what the one publishing
// everything renders, within a bounded time, under the sanitizers.
TEST_F(VoiceFixedWork, HostileModulatorAndGlideValuesRenderAlikeOnBothPaths) {
  const float hostile[] = {std::nanf(""), INFINITY, -INFINITY, 0.0f,
                           -3.0f,         1e30f,    -1e30f,    static_cast<float>(INT32_MAX),
                           2.5e4f,        20017.0f, 20128.5f};
  enum Field {
    kLfoDepth,
    kLfoRate,
    kLfoStep,
    kEnvDepth,
    kEnvStep,
    kShapeParam,
    kGlideRatio,
    kGlideTime,
    kFieldCount
  };
  const std::string modulators =
      "FREQLFO 0, 1, 5, 30, 0, 0, 0\r\nGAINLFO 2, 0.5, 3, 2, 0, 0, 0\r\n"
      "FCENV 500, 0, 0.01, 0, 0.02, 0.5, 0.01\r\nPHASELFO 1, 0.5, 2, 0.3, 0, 0, 0\r\n";
  const std::string body = "x = FREQ * 0.0001 + GAIN * 0.1 + DEFAULTFC * 0.00001 + KEYF * 0.001\r\n";
  for (int field = 0; field < kFieldCount; ++field)
    for (float value : hostile)
      for (int block = 0; block < 4; ++block) {
        SCOPED_TRACE("field " + std::to_string(field) + " value " + std::to_string(value) + " block " +
                     std::to_string(block));
        std::vector<float> renders[2];
        for (int full = 0; full < 2; ++full) {
          load("LAYER\r\n" + modulators + body +
               (full ? "z = MCC2(0)\r\nOUT = x + z * 0\r\n" : "OUT = x\r\n"));
          Plugin& p = plugin();
          p.voices.allocation.polyGlideAutomated = field == kGlideTime ? 1 : 0;
          p.voices.allocation.polyGlideTime = field == kGlideTime ? -5.1f : 0.0f;
          const int v = play(57);
          ASSERT_GE(v, 0);
          Voice& w = voice(v);
          ModulatorBlock& m = w.modulators[block];
          switch (field) {
            case kLfoDepth:
              m.lfoDepth = value;
              break;
            case kLfoRate:
              m.lfoRate = value;
              break;
            case kLfoStep:
              m.lfoPhaseStep = value;
              break;
            case kEnvDepth:
              m.envDepth = value;
              break;
            case kEnvStep:
              m.envAttackStep = m.envDecayStep = m.envReleaseStep = value;
              break;
            case kShapeParam:
              m.lfoShapeParam = value;
              break;
            case kGlideRatio:
              w.glideStartFrequency = 100.0f;
              w.glideRatio = value;
              break;
            case kGlideTime:
              w.glideStartFrequency = 100.0f;
              w.automatedGlideTime = value;
              break;
            default:
              break;
          }
          HangGuard guard("hostile voice values", std::chrono::seconds(60));
          for (int b = 0; b < 6; ++b) {
            if (b == 3) w.releaseTime = p.samplepos.load() + 5;
            const auto& out = render();
            renders[full].insert(renders[full].end(), out[0].begin(), out[0].end());
          }
        }
        EXPECT_TRUE(fixedWorkSameBits(renders[0], renders[1]));
      }
}

}  // namespace
}  // namespace velostrin::test
