// Imported banks played through the plug-in's VST entry as a host plays
// them: every MIDI channel alike, the pan centred at controller 10 = 64, the
// drum channel on the drum bank, and generator values outside the format's
// ranges limited to them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "compiler/compiler_fixture.h"
#include "core/log.h"
#include "platform/platform.h"
#include "soundfont/sf2_test_bank.h"
#include "soundfont/soundfont_import.h"
#include "support/host_midi.h"
#include "vst/aeffect.h"

namespace velostrin {
namespace {

namespace fs = std::filesystem;
using test::sf2Range;
using test::Sf2TestBank;
using test::Sf2TestSample;
using test::Sf2TestZone;

constexpr const char* kPresetFile = "0001_Tone.txt";
constexpr const char* kAllFile = "0000_ALL_INSTRUMENTS.txt";
constexpr const char* kAll16File = "0000_ALL_INSTRUMENTS_16.txt";

// A looped sine of 441 Hz (100 points a cycle at 44100 Hz), key 69.
Sf2TestSample sfChSine(double amplitude) {
  Sf2TestSample s;
  s.name = "Sine";
  for (int i = 0; i < 4410; ++i)
    s.points.push_back(
        static_cast<int16_t>(std::lround(amplitude * std::sin(2.0 * 3.14159265358979323846 * i / 100.0))));
  s.loopStart = 1000;
  s.loopEnd = 4000;
  s.key = 69;
  return s;
}

// A bank whose instruments each hold one zone over `keys` playing the sine
// (looped) with the given generators; preset i plays instrument i.
struct SfChPreset {
  const char* name;
  uint16_t program, bank;
  uint16_t keyLo, keyHi;
  std::vector<std::pair<uint16_t, uint16_t>> gens;        // instrument zone
  std::vector<std::pair<uint16_t, uint16_t>> presetGens;  // preset zone, before its instrument
};
Sf2TestBank sfChBank(const std::vector<SfChPreset>& presets) {
  Sf2TestBank b;
  b.samples.push_back(sfChSine(30000.0));
  for (size_t i = 0; i < presets.size(); ++i) {
    const SfChPreset& p = presets[i];
    std::vector<std::pair<uint16_t, uint16_t>> gens = {{43, sf2Range(p.keyLo, p.keyHi)}};
    gens.insert(gens.end(), p.gens.begin(), p.gens.end());
    gens.push_back({54, 1});
    gens.push_back({53, 0});
    b.instruments.push_back({std::string("Inst") + std::to_string(i), {Sf2TestZone{gens, {}}}});
    std::vector<std::pair<uint16_t, uint16_t>> pg = p.presetGens;
    pg.push_back({41, static_cast<uint16_t>(i)});
    b.presets.push_back({p.name, p.program, p.bank, {Sf2TestZone{pg, {}}}});
  }
  return b;
}

struct SfChLevel {
  double left = -999.0, right = -999.0;  // RMS in dB
  bool finite = true;
};

class SoundFontChannels : public test::CompilerFixture {
 protected:
  // Imports the bank under `name` and returns its folder.
  std::string importLog_;  // the last import's log
  fs::path import(const Sf2TestBank& bank, const std::string& name) {
    const fs::path path = folder_ / (name + ".sf2");
    test::writeFile(path, bank.bytes());
    auto log = std::make_unique<LogBuffer>();
    const SoundFontImportResult r = convertSoundFont(*log, path.string(), platform::documentsFolder());
    EXPECT_TRUE(r.ok) << r.message;
    importLog_ = logText(*log);
    return fs::path(platform::documentsFolder()) / "Velostrin" / "Imported" / name;
  }

  void send(int status, int data1, int data2) {
    test::sendHostMidi(effect_, status, data1, data2);
    render(1, nullptr);
  }

  // Renders `blocks` blocks of 256 frames; adds their squares to sums.
  void render(int blocks, double sums[2]) {
    // Silent inputs, as a host hands an instrument: with the outputs handed
    // back as inputs, whatever a file reads from its inputs would be the
    // previous block.
    std::vector<float> left(256), right(256), silence(256, 0.0f);
    float* outputs[2] = {left.data(), right.data()};
    float* inputs[2] = {silence.data(), silence.data()};
    for (int b = 0; b < blocks; ++b) {
      effect_->processReplacing(effect_, inputs, outputs, 256);
      for (int i = 0; i < 256; ++i) {
        if (!std::isfinite(left[i]) || !std::isfinite(right[i])) finite_ = false;
        if (sums) {
          sums[0] += static_cast<double>(left[i]) * left[i];
          sums[1] += static_cast<double>(right[i]) * right[i];
        }
      }
    }
  }

  // Loads the file (with no error) and starts the engine.
  void start(const fs::path& file) {
    dispatch(vst::effMainsChanged, 0, 0);
    plugin().compiler.errorCount = 0;
    const std::string out = load(file.string());
    EXPECT_EQ(errors(), 0) << file << "\n" << out.substr(0, 3000);
    dispatch(vst::effMainsChanged, 0, 1);
    // The files mix a reverb in (Dry/Wet, parameter 1, at half): the host
    // turns it off, so that the zones are heard alone.
    effect_->setParameter(effect_, 1, 0.0f);
    finite_ = true;
  }

  // A note of velocity 127 on `channel` (0..15) after starting the file; its
  // level from 23 to 93 ms.
  SfChLevel note(int channel, int key) {
    send(0x90 | channel, key, 127);
    render(3, nullptr);
    double sums[2] = {0.0, 0.0};
    render(12, sums);
    SfChLevel l;
    l.left = 10.0 * std::log10(sums[0] / (12 * 256) + 1e-30);
    l.right = 10.0 * std::log10(sums[1] / (12 * 256) + 1e-30);
    l.finite = finite_;
    return l;
  }

  SfChLevel play(const fs::path& file, int channel, int key) {
    start(file);
    return note(channel, key);
  }

  // The frequency of a note of `key` on channel 1 after starting the file:
  // the rising zero crossings of its left side from 23 to 116 ms.
  double frequency(const fs::path& file, int key) {
    start(file);
    send(0x90, key, 127);
    render(3, nullptr);
    std::vector<float> left(256), right(256), silence(256, 0.0f);
    float* outputs[2] = {left.data(), right.data()};
    float* inputs[2] = {silence.data(), silence.data()};
    double first = -1.0, last = -1.0, previous = 0.0;
    int crossings = 0;
    for (int b = 0, frame = 0; b < 16; ++b) {
      effect_->processReplacing(effect_, inputs, outputs, 256);
      for (int i = 0; i < 256; ++i, ++frame) {
        const double x = left[i];
        if (frame > 0 && previous < 0.0 && x >= 0.0) {
          const double at = frame - 1 + previous / (previous - x);
          if (first < 0.0) first = at;
          last = at;
          ++crossings;
        }
        previous = x;
      }
    }
    return crossings > 1 ? (crossings - 1) * 44100.0 / (last - first) : 0.0;
  }

  bool finite_ = true;
};

// Each generated file plays a note alike on channels 1, 2, 10 and 16 (in the
// 16-channel file, on the program each channel starts on): as loud, and in
// the middle, left and right equal, before the host sends any controller.
TEST_F(SoundFontChannels, EveryChannelPlaysTheSameInTheMiddle) {
  const fs::path folder = import(sfChBank({{"Tone", 0, 0, 0, 127, {}, {}}}), "Channels");
  for (const char* file : {kPresetFile, kAllFile, kAll16File}) {
    const SfChLevel first = play(folder / file, 0, 69);
    EXPECT_GT(first.left, -40.0) << file;
    for (int channel : {0, 1, 9, 15}) {
      SCOPED_TRACE(std::string(file) + ", channel " + std::to_string(channel + 1));
      const SfChLevel l = play(folder / file, channel, 69);
      EXPECT_NEAR(l.left, first.left, 0.01);
      EXPECT_NEAR(l.right, first.right, 0.01);
      // Controller 10 at 64 is the centre of the pan.
      EXPECT_NEAR(l.left, l.right, 0.005);
      EXPECT_TRUE(l.finite);
    }
  }
}

// Controller 10 = 64 sent by the host is the centre as well, 0 and 127 the
// sides, on another channel than the first.
TEST_F(SoundFontChannels, PanControllerCentreIsSixtyFour) {
  const fs::path folder = import(sfChBank({{"Tone", 0, 0, 0, 127, {}, {}}}), "Pan");
  struct Case {
    int value;
    double minLeftOverRight, maxLeftOverRight;  // dB
  };
  const Case cases[] = {{64, -0.005, 0.005}, {0, 40.0, 400.0}, {127, -400.0, -30.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("CC 10 = " + std::to_string(c.value));
    start(folder / kPresetFile);
    send(0xB2, 10, c.value);
    render(8, nullptr);  // the controller's smoothing settles
    const SfChLevel l = note(2, 69);
    EXPECT_GE(l.left - l.right, c.minLeftOverRight);
    EXPECT_LE(l.left - l.right, c.maxLeftOverRight);
  }
}

// Channel 10 of the 16-channel file starts on the drum bank (128), whose kit
// here sounds on keys 64..127 only, the melodic bank on keys 0..63; the other
// channels start on bank 0, and a bank select of 0 on channel 10 (which most
// MIDI files send on every channel) keeps the kit there.
TEST_F(SoundFontChannels, ChannelTenStartsOnTheDrumKits) {
  const fs::path folder =
      import(sfChBank({{"Tone", 0, 0, 0, 63, {}, {}}, {"Drums", 0, 128, 64, 127, {}, {}}}), "Drums");
  const fs::path file = folder / kAll16File;
  struct Case {
    int channel, key;
    bool bankZero;  // the host selects bank 0 first
    bool sounds;
  };
  const Case cases[] = {
      {9, 70, false, true},  {9, 40, false, false}, {0, 70, false, false}, {0, 40, false, true},
      {15, 40, false, true}, {9, 70, true, true},   {9, 40, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("channel " + std::to_string(c.channel + 1) + ", key " + std::to_string(c.key) +
                 (c.bankZero ? ", bank 0 selected" : ""));
    start(file);
    if (c.bankZero) {
      send(0xB0 | c.channel, 0, 0);
      send(0xB0 | c.channel, 32, 0);
    }
    const SfChLevel l = note(c.channel, c.key);
    if (c.sounds)
      EXPECT_GT(l.left, -40.0);
    else
      EXPECT_LT(l.left, -120.0);
  }
  // The channel's BANK parameter and bank select agree with the drum bank.
  start(file);
  const std::string text = test::readFile(file);
  EXPECT_NE(text.find("\"BANK9\""), std::string::npos);
  EXPECT_EQ(plugin().mcc.currentValue[9][155], 128.0f);
  EXPECT_EQ(plugin().mcc.currentValue[9][0], 1.0f);
  EXPECT_EQ(plugin().mcc.currentValue[8][155], 0.0f);
  bool found = false;
  for (int v = 0; v < kVstVarCount; ++v)
    if (std::string(plugin().vstVars.name[v]) == "BANK9") {
      found = true;
      EXPECT_EQ(plugin().vstVars.value[v], 128.0f);
    }
  EXPECT_TRUE(found);
}

// A General MIDI file's program and bank selections against a combined file
// of three melodic presets (programs 0 and 5 in bank 0, a variation of
// program 5 in bank 8) and two kits (programs 0 and 8 in bank 128), each on
// keys of its own: the preset a General MIDI player plays sounds, no other.
// Channel 10 plays the kits whatever bank is selected on it, a missing kit
// falls back to the first; a bank select of MSB 8 chooses bank 8 (as does
// the bank number 8 itself), a missing bank falls back to the program in
// bank 0, a program missing there to program 0.
TEST_F(SoundFontChannels, GeneralMidiSelectionsPlayThePresetAPlayerPlays) {
  const fs::path folder = import(sfChBank({{"Piano", 0, 0, 0, 19, {}, {}},
                                           {"Five", 5, 0, 20, 39, {}, {}},
                                           {"FiveVariation", 5, 8, 40, 59, {}, {}},
                                           {"Standard", 0, 128, 60, 79, {}, {}},
                                           {"Room", 8, 128, 80, 99, {}, {}}}),
                                 "GeneralMidi");
  const int keys[] = {10, 30, 50, 70, 90};  // one in each preset's keys, in the order above
  enum Played { kPiano, kFive, kFiveVariation, kStandard, kRoom };
  struct Case {
    const char* what;
    const char* file;
    int channel;
    int bankMsb, bankLsb, program;  // -1: not sent
    Played played;
  };
  const Case cases[] = {
      {"channel 10, nothing sent", kAll16File, 9, -1, -1, -1, kStandard},
      {"channel 10, bank 0", kAll16File, 9, 0, 0, -1, kStandard},
      {"channel 10, bank 0, program 8", kAll16File, 9, 0, 0, 8, kRoom},
      {"channel 10, a program without a kit", kAll16File, 9, 0, -1, 5, kStandard},
      {"channel 10, GM2's drum bank 120", kAll16File, 9, 120, 0, 8, kRoom},
      {"channel 10, XG's drum bank 127", kAll16File, 9, 127, 0, -1, kStandard},
      {"channel 3, program 5", kAll16File, 2, 0, 0, 5, kFive},
      {"channel 3, bank 8 (present), program 5", kAll16File, 2, 8, 0, 5, kFiveVariation},
      {"channel 3, bank 8 (missing), program 0", kAll16File, 2, 8, 0, 0, kPiano},
      {"channel 3, GM2's bank 121, program 5", kAll16File, 2, 121, 0, 5, kFive},
      {"channel 3, XG's bank 127, program 5", kAll16File, 2, 127, 0, 5, kFive},
      {"channel 3, LSB bank 1, program 5", kAll16File, 2, 0, 1, 5, kFive},
      {"channel 3, bank 8 as the BANK parameter gives it, program 5", kAll16File, 2, 0, 8, 5, kFiveVariation},
      {"channel 3, a program missing in bank 0", kAll16File, 2, 0, 0, 7, kPiano},
      {"channel 3, the drum bank chosen", kAll16File, 2, 1, 0, 8, kRoom},
      {"single file, channel 10", kAllFile, 9, -1, -1, -1, kStandard},
      {"single file, channel 10, bank 0", kAllFile, 9, 0, 0, -1, kStandard},
      {"single file, channel 10, program 8", kAllFile, 9, 0, 0, 8, kRoom},
      {"single file, channel 1", kAllFile, 0, -1, -1, -1, kPiano},
      {"single file, channel 2, bank 8 (missing), program 0", kAllFile, 1, 8, 0, 0, kPiano},
      {"single file, channel 2, bank 8, program 5", kAllFile, 1, 8, 0, 5, kFiveVariation},
  };
  for (const Case& c : cases) {
    for (int k = 0; k < 5; ++k) {
      SCOPED_TRACE(std::string(c.what) + ", key " + std::to_string(keys[k]));
      start(folder / c.file);
      if (c.bankMsb >= 0) send(0xB0 | c.channel, 0, c.bankMsb);
      if (c.bankLsb >= 0) send(0xB0 | c.channel, 32, c.bankLsb);
      if (c.program >= 0) send(0xC0 | c.channel, c.program, 0);
      const SfChLevel l = note(c.channel, keys[k]);
      if (k == c.played)
        EXPECT_GT(l.left, -40.0);
      else
        EXPECT_LT(l.left, -120.0);
    }
  }
}

// Generator values outside the format's ranges, the 16-bit extremes among
// them, play as the nearest end of the range: every file compiles, the note
// is finite, and its level is that of the limited value (the attenuation
// applied as 0.4 x its centibels, as banks are voiced). A preset zone's
// value added to the instrument's saturates instead of wrapping round. A
// negative attenuation lifts the note by what the velocity and the volume
// controller take off (here only the controller's 100: 4.15 dB) and no more.
TEST_F(SoundFontChannels, GeneratorsOutsideTheirRangesAreLimited) {
  const uint16_t lo = 0x8000, hi = 0x7FFF;
  struct Case {
    const char* what;
    std::vector<std::pair<uint16_t, uint16_t>> gens, presetGens;
    double levelDb;  // against a zone without generators; NAN: only heard
    int key = 69;
  };
  const Case cases[] = {
      {"attenuation -32768", {{48, lo}}, {}, 4.15},
      {"attenuation 32767", {{48, hi}}, {}, -57.6},
      {"attenuation 200 cB", {{48, 200}}, {}, -8.0},
      {"attenuation 1440 + preset 32767", {{48, 1440}}, {{48, hi}}, -57.6},
      {"attenuation 200 + preset -32768", {{48, 200}}, {{48, lo}}, 4.15},
      {"pan 32767", {{17, hi}}, {}, NAN},
      {"pan -32768", {{17, lo}}, {}, NAN},
      {"cutoff -32768, Q 32767", {{8, lo}, {9, hi}}, {}, NAN},
      {"cutoff 32767, Q -32768", {{8, hi}, {9, lo}}, {}, 0.0},
      {"coarse and fine tune 32767", {{51, hi}, {52, hi}}, {}, NAN},
      {"coarse and fine tune -32768", {{51, lo}, {52, lo}}, {}, NAN},
      {"envelope times -32768", {{33, lo}, {34, lo}, {35, lo}, {36, lo}, {38, lo}, {37, lo}}, {}, 0.0},
      {"envelope times 32767", {{34, hi}, {36, hi}, {38, hi}, {37, hi}}, {}, NAN},
      {"modulation envelope and LFOs at 32767",
       {{7, hi}, {11, hi}, {26, hi}, {29, hi}, {5, hi}, {6, hi}, {10, hi}, {13, hi}, {22, hi}, {24, hi}},
       {},
       NAN},
      {"modulation envelope and LFOs at -32768",
       {{7, lo}, {11, lo}, {26, lo}, {29, lo}, {5, lo}, {6, lo}, {10, lo}, {13, lo}, {22, lo}, {24, lo}},
       {},
       NAN},
      {"key to envelope, scale tuning, exclusive class 32767",
       {{39, hi}, {40, hi}, {56, hi}, {57, hi}},
       {},
       NAN},
      {"key range 0..200, velocity range 0..255",
       {{43, sf2Range(0, 200)}, {44, sf2Range(0, 255)}},
       {},
       NAN,
       100},
  };
  std::vector<SfChPreset> presets = {{"Reference", 0, 0, 0, 127, {}, {}}};
  for (size_t i = 0; i < std::size(cases); ++i)
    presets.push_back({"Case", static_cast<uint16_t>(i + 1), 0, 0, 127, cases[i].gens, cases[i].presetGens});
  const fs::path folder = import(sfChBank(presets), "Ranges");
  const SfChLevel reference = play(folder / "0001_Reference.txt", 0, 69);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    char name[32];
    std::snprintf(name, sizeof name, "%04d_Case.txt", static_cast<int>(i + 2));
    const SfChLevel l = play(folder / name, 0, c.key);
    EXPECT_TRUE(l.finite);
    EXPECT_GT(std::max(l.left, l.right), -100.0);
    if (!std::isnan(c.levelDb)) {
      EXPECT_NEAR(l.left - reference.left, c.levelDb, 0.1);
    }
  }
  for (const char* file : {kAllFile, kAll16File}) {
    plugin().compiler.errorCount = 0;
    const std::string out = load((folder / file).string());
    EXPECT_EQ(errors(), 0) << file << "\n" << out.substr(0, 3000);
  }
}

}  // namespace
}  // namespace velostrin

namespace velostrin {
namespace {

// A scale tuning other than 100 cents a key turns the pitch about the
// zone's root key: the sample's own key (60 here, recorded at 441 Hz) or an
// overriding root key, which sounds the recorded pitch; the other keys move
// by the scale tuning's cents a key from there. (The sine lasts a second
// before its loop, so that the pitch is read from the sample as recorded.)
TEST_F(SoundFontChannels, ScaleTuningTurnsThePitchAboutTheRootKey) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint16_t, uint16_t>> gens;
    int key;
    double cents;  // against the recorded pitch
  };
  const Case cases[] = {
      {"scale 100, key 72", {}, 72, 1200.0},
      {"scale 20, the sample's key", {{56, 20}}, 60, 0.0},
      {"scale 20, key 72", {{56, 20}}, 72, 240.0},
      {"scale 50, key 36", {{56, 50}}, 36, -1200.0},
      {"scale 0, key 84", {{56, 0}}, 84, 0.0},
      {"scale 50, root key 48, key 48", {{56, 50}, {58, 48}}, 48, 0.0},
      {"scale 50, root key 48, key 72", {{56, 50}, {58, 48}}, 72, 1200.0},
  };
  std::vector<SfChPreset> presets;
  for (size_t i = 0; i < std::size(cases); ++i)
    presets.push_back({"Case", static_cast<uint16_t>(i), 0, 0, 127, cases[i].gens, {}});
  Sf2TestBank bank = sfChBank(presets);
  Sf2TestSample& sine = bank.samples[0];
  sine.points.clear();
  for (int i = 0; i < 44100; ++i)
    sine.points.push_back(
        static_cast<int16_t>(std::lround(30000.0 * std::sin(2.0 * 3.14159265358979323846 * i / 100.0))));
  sine.loopStart = 40000;
  sine.loopEnd = 44000;
  sine.key = 60;
  const fs::path folder = import(bank, "Scale");
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    char name[32];
    std::snprintf(name, sizeof name, "%04d_Case.txt", static_cast<int>(i + 1));
    const double hz = frequency(folder / name, cases[i].key);
    ASSERT_GT(hz, 0.0);
    EXPECT_NEAR(1200.0 * std::log2(hz / 441.0), cases[i].cents, 3.0) << hz << " Hz";
  }
}

// A preset of more than a thousand preset zones (a kit or a layered preset
// built in the preset rather than in its instrument) is written whole, up
// to what one note may start (every zone left out is counted in the log),
// its last zone too, which alone answers velocities above 100. (That a preset
// of thousands of zones compiles and plays is shown for instrument zones in
// the Debian bank's tests; the preset zones write the same statements.)
TEST_F(SoundFontChannels, APresetOfThousandsOfPresetZonesIsWrittenWhole) {
  constexpr int kZones = 1100;
  Sf2TestBank b = sfChBank({{"Tone", 0, 0, 0, 127, {}, {}}});
  std::vector<Sf2TestZone>& zones = b.presets[0].zones;
  zones.clear();
  // Eleven zones a velocity: no note starts more zones than one note may.
  for (int k = 0; k < kZones; ++k) {
    const int v = 1 + k % 100;
    const uint16_t velocities = k + 1 < kZones ? sf2Range(v, v) : sf2Range(101, 127);
    zones.push_back({{{44, velocities}, {41, 0}}, {}});
  }
  const fs::path folder = import(b, "PresetZones");
  for (const char* file : {kPresetFile, kAllFile, kAll16File}) {
    SCOPED_TRACE(file);
    const std::string text = test::readFile(folder / file);
    int oscillators = 0;
    for (size_t at = text.find("OSCG(\"S"); at != std::string::npos; at = text.find("OSCG(\"S", at + 1))
      ++oscillators;
    // Every zone is written, or counted in the log among those a note's
    // limit left out: none is dropped silently.
    int leftOut = 0;
    const size_t said = importLog_.find(" zones not imported");
    if (said != std::string::npos) leftOut = std::stoi(importLog_.substr(importLog_.rfind(": ", said) + 2));
    EXPECT_EQ(oscillators + leftOut, kZones) << importLog_;
    EXPECT_GT(oscillators, 1024) << importLog_;
    EXPECT_NE(text.find("\r\nLAYER\r\nONNOTEON 0,127,101,127\r\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace velostrin
