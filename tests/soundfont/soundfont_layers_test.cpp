#include "soundfont/soundfont_layers.h"
#include "soundfont/soundfont_play_budget.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/log.h"
#include "language/builtin_table.h"
#include "sf2_test_bank.h"
#include "support/time_bound.h"

namespace velostrin {
namespace {

using test::sf2OneSampleBank;
using test::sf2Range;
using test::Sf2TestBank;
using test::Sf2TestZone;

using SfLayerGens = std::vector<std::pair<uint16_t, uint16_t>>;

// The LAYER text of the bank's first preset as written to its own file (and
// the combined file's in *all when given).
std::string sfLayersOf(const Sf2TestBank& b, std::string* all = nullptr, int preset = 0) {
  auto log = std::make_unique<LogBuffer>();
  const std::string bytes = b.bytes();
  Sf2MemorySource source(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  Sf2Bank bank;
  std::string error;
  EXPECT_TRUE(readSoundFont(source, "bank.sf2", *log, bank, &error)) << error;
  if (!error.empty()) return "";
  std::string out[kSf2OutputFileCount];
  EXPECT_TRUE(generatePresetLayers(bank, preset, *log, out, {}, &error)) << error;
  if (all) *all = out[kSf2AllFile];
  return out[kSf2PresetFile];
}

// One instrument whose zones each get a generator list (sample 0 appended).
Sf2TestBank sfLayersBank(const std::vector<SfLayerGens>& zones) {
  Sf2TestBank b = sf2OneSampleBank();
  b.instruments[0].zones.clear();
  for (SfLayerGens g : zones) {
    g.push_back({53, 0});
    b.instruments[0].zones.push_back({g, {}});
  }
  return b;
}

int sfLayersCount(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(SoundFontLayers, ASplitKeyboardGivesTwoLayersWithoutGuards) {
  const std::string text = sfLayersOf(sfLayersBank({{{43, sf2Range(0, 59)}}, {{43, sf2Range(60, 127)}}}));
  EXPECT_EQ(sfLayersCount(text, "\r\nLAYER\r\n"), 2);
  EXPECT_NE(text.find("ONNOTEON 0,59,0,127\r\n"), std::string::npos);
  EXPECT_NE(text.find("ONNOTEON 60,127,0,127\r\n"), std::string::npos);
  EXPECT_EQ(text.find("EXECIF"), std::string::npos);
}

// Each zone plays under its own envelope and attenuation, once: the LAYER
// holds no envelope of its first zone that a joining zone would take on top
// of its own.
TEST(SoundFontLayers, AZoneInsideTheFirstJoinsItsLayerUnderAGuard) {
  std::string all;
  const std::string text = sfLayersOf(
      sfLayersBank({{{43, sf2Range(0, 127)}, {48, 60}}, {{43, sf2Range(60, 127)}, {48, 60}, {17, 500}}}),
      &all);
  EXPECT_EQ(text.find("GAINENV"), std::string::npos) << text;
  const std::string head = "\r\nLAYER\r\nONNOTEON 0,127,0,127\r\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_NE(text.find("\r\nOUT = OSCG(\"Skc000D0\",200,0.758578 * CURVE(-3, MCC2(7)) * CURVE(-3, MCC2(11)) * "
                      "JOIN(COS(SF_PANG), SIN(SF_PANG)),"),
            std::string::npos)
      << text;
  EXPECT_NE(
      text.find("\r\nEXECIF 60,127,0,127 SF_OU2 = OSCG(\"Skc000D0\",200,0.758578 * CURVE(-3, MCC2(7)) * "
                "CURVE(-3, MCC2(11)) * JOIN(COS(SF_PANG), SIN(SF_PANG)),"),
      std::string::npos)
      << text;
  EXPECT_EQ(sfLayersCount(text, "0.758578"), 2);
  EXPECT_NE(
      text.find(
          "EXECIF 60,127,0,127 SF_PANDIR = 500 + (CURVE(-10, (MCC2(10) * 0.9921875)) * 500.0000000)\r\n"),
      std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 42), "\r\nEXECIF 60,127,0,127 OUT = OUT + SF_OU2\r\n");
  // The combined files add the program and bank triggers behind the header.
  EXPECT_EQ(all.substr(0, 55), "\r\nLAYER\r\nONNOTEON 0,127,0,127\r\nONPRESET 0, 0\r\nSF_VIBLFO");
}

// The volume envelope as the format shapes it: a straight attack, the
// sustain an attenuation in centibels, a decay and a release falling 96 dB
// per their time; a sustaining zone holds under the pedal (code D with a
// second decay of 1e6 s), a zone that decays to silence goes on decaying.
TEST(SoundFontLayers, TheVolumeEnvelopeFollowsTheFormat) {
  // Attack 0.5 s (-1200 tc), decay 2 s (1200 tc), sustain 480 cB, release 1 s.
  const std::string held =
      sfLayersOf(sfLayersBank({{{34, static_cast<uint16_t>(-1200)}, {36, 1200}, {37, 480}, {38, 0}}}));
  EXPECT_NE(held.find(",-0.5000000,"), std::string::npos) << held;
  EXPECT_NE(held.find(",-0.5000000,0.9600000,0.0039811,1e6,0.0039811,0.4523901)"), std::string::npos) << held;
  // Sustain 1000 cB: silence; the pedal lets it decay at its rate.
  const std::string decaying = sfLayersOf(sfLayersBank({{{36, 1200}, {37, 1000}}}));
  EXPECT_NE(decaying.find(",0.0000000,0.001,0.0000000,"), std::string::npos) << decaying;
  // No decay given and no sustain drop: the level stays, also under the pedal.
  const std::string flat = sfLayersOf(sfLayersBank({{}}));
  EXPECT_NE(flat.find(",1e6,1.0000000,1e6,1.0000000,"), std::string::npos) << flat;
  // A hold moves the envelope to code F with its delay and hold, in the
  // mode where a pedal holds the envelope as the key does.
  const std::string hold = sfLayersOf(sfLayersBank({{{35, 0}, {37, 200}}}));
  EXPECT_NE(hold.find("\"Skc000F0\""), std::string::npos) << hold;
  EXPECT_NE(hold.find(",3,0.0009766,-0.0009766,1.0000000,"), std::string::npos) << hold;
  // A delayed LFO fades in through the same mode of code F.
  const std::string delayedLfo = sfLayersOf(sfLayersBank({{{23, static_cast<uint16_t>(-1200)}, {6, 50}}}));
  EXPECT_NE(delayedLfo.find("SF_VIBLFO = OSCG(\"y1v000F\",4,1,8.17600,3,0.5000000,0,0,0,1,1e6)"),
            std::string::npos)
      << delayedLfo;
}

TEST(SoundFontLayers, ExclusiveClassesMakeGroupsAndNeverShareALayer) {
  const std::string text = sfLayersOf(sfLayersBank({{{57, 3}}, {{57, 4}}}));
  EXPECT_EQ(sfLayersCount(text, "\r\nLAYER\r\n"), 2);
  EXPECT_NE(text.find("ONNOTEON 0,127,0,127\r\nGROUP 2\r\n"), std::string::npos);
  EXPECT_NE(text.find("ONNOTEON 0,127,0,127\r\nGROUP 3\r\n"), std::string::npos);
}

// The sweep ends although the preset has a global zone and a zone beyond the
// flag matrix: neither is left for a later sweep.
TEST(SoundFontLayers, TheSweepEndsWithAGlobalZoneAndAZoneBeyondTheMatrix) {
  Sf2TestBank b = sf2OneSampleBank();
  // Instrument 1 plays only the absorbed half of a pair: flagged, never written.
  test::Sf2TestSample rom = b.samples[0];
  rom.type = 8;
  b.samples.push_back(rom);
  b.instruments.push_back({"Absorbed", {{{{53, 1}}, {}}}});
  std::vector<Sf2TestZone>& zones = b.presets[0].zones;
  zones.clear();
  zones.push_back({{{17, 10}}, {}});  // 0: global
  zones.push_back({{{41, 0}}, {}});   // 1: written
  while (zones.size() < static_cast<size_t>(kSf2MatrixPresetZones)) zones.push_back({{{41, 1}}, {}});
  zones.push_back({{{43, sf2Range(60, 127)}, {41, 0}}, {}});  // beyond the matrix
  std::string text;
  test::finishesWithin(60, "the layer sweep", [&] { text = sfLayersOf(b); });
  EXPECT_EQ(sfLayersCount(text, "\r\nLAYER\r\n"), 1);
  EXPECT_EQ(text.find("EXECIF"), std::string::npos);
  // The global zone's pan reaches the written zone.
  EXPECT_NE(text.find("SF_PANDIR = 10 + (CURVE(-10, (MCC2(10) * 0.9921875))"), std::string::npos) << text;
}

// The statements written for modulators and for the zone values they touch.
TEST(SoundFontLayers, ModulatorStatements) {
  struct Case {
    const char* what;
    SfLayerGens gens;
    std::vector<Sf2Modulator> mods;
    std::vector<std::string> lines;  // each must appear whole
  };
  const Case cases[] = {
      {"controller 1 to mod LFO pitch",
       {},
       {{0x0081, 5, 50, 0, 0}},
       {"SF_MODLFO = OSCG(\"y1v\",4,1,8.17600)", "SF_MODLFO2PITCH = + (CURVE(-2, MCC2(1)) * 50.0000000)",
        "OUT = OSCG(\"Skc000D0\",200,CURVE(-3, MCC2(7)) * CURVE(-3, MCC2(11)) * JOIN(COS(SF_PANG), "
        "SIN(SF_PANG)),SF_MODLFO2PITCH * SF_MODLFO + SF_VIBLFO2PITCH * "
        "SF_VIBLFO,-0.0009766,1e6,1.0000000,1e6,1.0000000,0.0004418)"}},
      // FluidSynth 2.3 applies no default velocity to the cutoff, and banks
      // are voiced without it.
      {"no default velocity to cutoff",
       {{8, 6000}},
       {},
       {"0,261.63200,0.292893,1)",
        "OUT = OSCG(\"Skc000DF\",200,CURVE(-3, MCC2(7)) * CURVE(-3, MCC2(11)) * JOIN(COS(SF_PANG), "
        "SIN(SF_PANG)),SF_VIBLFO2PITCH * "
        "SF_VIBLFO,-0.0009766,1e6,1.0000000,1e6,1.0000000,0.0004418,0,261.63200,0.292893,1)"}},
      // The fixed key 60 on a sample of key 60: the slot's centre note, so the
      // sample's own pitch (440 Hz x 2^(-9/12)); key 72 an octave above.
      {"fixed key",
       {{46, 60}},
       {},
       {"OUT = OSCG(\"Skv000D0\",200,CURVE(-3, MCC2(7)) * CURVE(-3, MCC2(11)) * JOIN(COS(SF_PANG), "
        "SIN(SF_PANG)),ROUNDF(261.62557),-0.0009766,1e6,1.0000000,1e6,1.0000000,0.0004418)"}},
      {"fixed key an octave up",
       {{46, 72}},
       {},
       {"OUT = OSCG(\"Skv000D0\",200,CURVE(-3, MCC2(7)) * CURVE(-3, MCC2(11)) * JOIN(COS(SF_PANG), "
        "SIN(SF_PANG)),ROUNDF(523.25113),-0.0009766,1e6,1.0000000,1e6,1.0000000,0.0004418)"}},
      // A CC 10 pan modulator of 500 (the whole way to one side) gives PAN's 100.
      {"pan modulator",
       {},
       {{0x028A, 17, 500, 0, 0}},
       {"SF_PANDIR = 0 + (CURVE(-10, (MCC2(10) * 0.9921875)) * 500.0000000)",
        "OUT = OSCG(\"Skc000D0\",200,CURVE(-3, MCC2(7)) * CURVE(-3, MCC2(11)) * JOIN(COS(SF_PANG), "
        "SIN(SF_PANG)),SF_VIBLFO2PITCH * SF_VIBLFO,-0.0009766,1e6,1.0000000,1e6,1.0000000,0.0004418)"}},
      {"fixed velocity as a source",
       {{47, 100}, {8, 6000}},
       {{0x0002, 8, -1200, 0, 0}},
       {"SF_FC = 261.63200 * 2 ^ (CURVE(-2, 0.7874016) * -1.0000000)\r\n",
        "OUT = OSCG(\"SCc000DF\",200,0.620001 * CURVE(-3, MCC2(7)) * CURVE(-3, MCC2(11)) * "
        "JOIN(COS(SF_PANG), SIN(SF_PANG)),SF_VIBLFO2PITCH * "
        "SF_VIBLFO,-0.0009766,1e6,1.0000000,1e6,1.0000000,0.0004418,0,SF_FC,0.292893,1)"}},
      {"source 0 targets nothing",
       {},
       {{0, 5, 50, 0, 0}, {0, 48, 100, 0, 0}},
       {"OUT = OSCG(\"Skc000D0\",200,CURVE(-3, MCC2(7)) * CURVE(-3, MCC2(11)) * JOIN(COS(SF_PANG), "
        "SIN(SF_PANG)),SF_VIBLFO2PITCH * SF_VIBLFO,-0.0009766,1e6,1.0000000,1e6,1.0000000,0.0004418)"}},
      {"amount source",
       {},
       {{0x0081, 48, 100, 0x0002, 0}},
       {"SF_IATT = + MOD2(MCC2(1), MCC2(130), -2, -2, -10.0000000 , -2)",
        "OUT = OSCG(\"Skc000D0\",200,DB2LIN(SF_IATT) * CURVE(-3, MCC2(7)) * CURVE(-3, MCC2(11)) * "
        "JOIN(COS(SF_PANG), SIN(SF_PANG)),SF_VIBLFO2PITCH * "
        "SF_VIBLFO,-0.0009766,1e6,1.0000000,1e6,1.0000000,0.0004418)"}},
      // A bipolar modulator may lift the level: the sum is held at full
      // level, with the velocity's and the controllers' curves counted.
      {"bipolar source to attenuation",
       {{48, 100}},
       {{0x0281, 48, 100, 0, 0}},
       {"SF_HEADROOM = -LIN2DB(MCC2(130) ^ 2 * CURVE(-3, MCC2(7)) * CURVE(-3, MCC2(11)) + 1e-10)",
        "DB2LIN((SF_IATT + SF_HEADROOM - ABS(SF_IATT - SF_HEADROOM)) * 0.5)"}},
      {"transform",
       {{48, 30}},
       {{0x0281, 48, 100, 0, 2}},
       {"SF_IATT = -1.20 + ABS(CURVE(-10, (MCC2(1) * 0.9921875)) * -10.0000000)"}},
      // Velocity to the attenuation, concave, is the LAYER's velocity
      // tracking: 480 cB is the gain (velocity / 127) ^ 1.
      {"velocity to attenuation", {}, {{0x0502, 48, 480, 0, 0}}, {"VELTRACK 1\r\n"}},
      {"pitch wheel to tune",
       {{51, 2}},
       {{0x020E, 52, 200, 0x0010, 0}},
       {"SF_DETUNE = 200.00 + MOD2((MCC2(135)*.5+.5), MCC(602), -10, -2, 200.0000000 , -2)",
        "OUT = OSCG(\"Skc000D0\",200,CURVE(-3, MCC2(7)) * CURVE(-3, MCC2(11)) * JOIN(COS(SF_PANG), "
        "SIN(SF_PANG)),SF_DETUNE + SF_VIBLFO2PITCH * "
        "SF_VIBLFO,-0.0009766,1e6,1.0000000,1e6,1.0000000,0.0004418)"}},
      {"key to hold",
       {{39, 100}},
       {},
       {"SF_MKEY2HOLD = 2 ^ ((60 - KEYI) * 0.0833333)", "SF_HOLD2 = SF_MKEY2HOLD * 0.0009766",
        "OUT = OSCG(\"Skc000F0\",200,CURVE(-3, MCC2(7)) * CURVE(-3, MCC2(11)) * JOIN(COS(SF_PANG), "
        "SIN(SF_PANG)),SF_VIBLFO2PITCH * "
        "SF_VIBLFO,3,0.0009766,-0.0009766,SF_HOLD2,1e6,1.0000000,0.0004418)"}},
      // Channel pressure deepens the vibrato as the format's default does.
      {"channel pressure to vibrato", {}, {}, {"(CURVE(-2, MCC2(133)) * 50.0000000)"}},
      // Sums a modulator can take out of the generator's range are held in it.
      {"velocity to Q below 0",
       {{8, 6000}, {9, 60}},
       {{0x0002, 9, -160, 0, 0}},
       {"SF_Q = 6.0 + (CURVE(-2, MCC2(130)) * -16.0000000)", "SF_Q = 0 + 96 * SAT((SF_Q - 0) / 96)"}},
      {"envelope to cutoff past 12000",
       {{11, static_cast<uint16_t>(-900)}},
       {{0x0002, 11, -12000, 0, 0}},
       {"SF_MODENV2FC = -12000 + 24000 * SAT((SF_MODENV2FC + 12000) / 24000)"}},
      // A modulation LFO lifts the volume as it rises, never above the
      // zone's level; a negative attenuation lifts it only by what the
      // velocity and the controllers take off.
      {"LFO to volume",
       {{13, 960}},
       {},
       {"SF_VOLMOVE = 96.0 * SF_MODLFO", "DB2LIN((SF_VOLMOVE - ABS(SF_VOLMOVE)) * 0.5)"}},
      {"negative attenuation",
       {{48, static_cast<uint16_t>(-100)}},
       {},
       {"SF_HEADROOM = -LIN2DB(MCC2(130) ^ 2 * CURVE(-3, MCC2(7)) * CURVE(-3, MCC2(11)) + 1e-10)",
        "DB2LIN((4.00 + SF_HEADROOM - ABS(4.00 - SF_HEADROOM)) * 0.5)"}},
      {"pan",
       {{17, static_cast<uint16_t>(-250)}},
       {},
       {"OUT = OSCG(\"Skc000D0\",200,CURVE(-3, MCC2(7)) * CURVE(-3, MCC2(11)) * JOIN(COS(SF_PANG), "
        "SIN(SF_PANG)),SF_VIBLFO2PITCH * SF_VIBLFO,-0.0009766,1e6,1.0000000,1e6,1.0000000,0.0004418)"}},
  };
  for (const Case& c : cases) {
    Sf2TestBank b = sf2OneSampleBank(c.gens, c.mods);
    const std::string text = sfLayersOf(b);
    for (const std::string& line : c.lines)
      EXPECT_NE(text.find(line), std::string::npos) << c.what << ": " << line << "\n" << text;
    // No statement ends in '='.
    EXPECT_EQ(text.find("=\r\n"), std::string::npos) << c.what << "\n" << text;
  }
}

// Generator 12 is the sample end's coarse offset and 14 is unused: neither,
// nor a modulator aimed at either, moves the volume (no modulation
// envelope, no volume term, no level the zone did not ask for).
TEST(SoundFontLayers, TheEndCoarseOffsetAndTheUnusedGeneratorMoveNoVolume) {
  struct Case {
    const char* what;
    SfLayerGens gens;
    std::vector<Sf2Modulator> mods;
  };
  const Case cases[] = {
      {"end coarse offset", {{12, static_cast<uint16_t>(-1)}}, {}},
      {"generator 14", {{14, 500}}, {}},
      {"both at the largest amounts", {{12, 0x7FFF}, {14, 0x8000}}, {}},
      {"modulators aimed at both", {}, {{0x0081, 12, 960, 0, 0}, {0x0081, 14, -960, 0, 0}}},
  };
  for (const Case& c : cases) {
    const std::string text = sfLayersOf(sf2OneSampleBank(c.gens, c.mods));
    for (const char* absent : {"SF_MODENV", "SF_VOLMOVE", "2VOL", "DB2LIN("})
      EXPECT_EQ(text.find(absent), std::string::npos) << c.what << ": " << absent << "\n" << text;
    EXPECT_NE(text.find("OUT = OSCG("), std::string::npos) << c.what << "\n" << text;
  }
}

// The preset zone's modulators (and its global zone's, which its own
// replace) add to the instrument zone's identical ones, and to the default
// ones the instrument leaves.
TEST(SoundFontLayers, PresetModulatorsAddToTheInstrumentZones) {
  struct Case {
    const char* what;
    std::vector<Sf2Modulator> instrument, preset, presetGlobal;
    std::vector<std::string> present, absent;
  };
  const Sf2Modulator velToEnvFc{0x0002, 11, 1200, 0, 0};
  auto amount = [](Sf2Modulator m, int a) {
    m.amount = static_cast<int16_t>(a);
    return m;
  };
  const Case cases[] = {
      {"velocity to attenuation added to the default",
       {},
       {{0x0502, 48, 480, 0, 0}},
       {},
       {"VELTRACK 3\r\n"},
       {}},
      {"velocity to attenuation added to the instrument's",
       {{0x0502, 48, 240, 0, 0}},
       {{0x0502, 48, 480, 0, 0}},
       {},
       {"VELTRACK 1.5\r\n"},
       {}},
      {"preset alone", {}, {velToEnvFc}, {}, {"SF_MODENV2FC = + (CURVE(-2, MCC2(130)) * 1200.0000000)"}, {}},
      {"identical ones add",
       {velToEnvFc},
       {amount(velToEnvFc, 2400)},
       {},
       {"SF_MODENV2FC = + (CURVE(-2, MCC2(130)) * 3600.0000000)"},
       {"1200.0000000", "2400.0000000"}},
      {"the preset zone's own replaces its global zone's",
       {},
       {amount(velToEnvFc, 2400)},
       {amount(velToEnvFc, 1000)},
       {"SF_MODENV2FC = + (CURVE(-2, MCC2(130)) * 2400.0000000)"},
       {"1000.0000000", "3400.0000000"}},
      {"the global zone's alone",
       {},
       {},
       {velToEnvFc},
       {"SF_MODENV2FC = + (CURVE(-2, MCC2(130)) * 1200.0000000)"},
       {}},
      {"velocity to cutoff from the preset alone",
       {},
       {{0x0102, 8, -1200, 0, 0}},
       {},
       {"SF_FC = 261.63200 * 2 ^ (CURVE(-6, MCC2(130)) * -1.0000000)\r\n"},
       {"MOD2"}},
  };
  for (const Case& c : cases) {
    Sf2TestBank b = sf2OneSampleBank({{8, 6000}, {11, 0}, {26, static_cast<uint16_t>(-7973)}}, c.instrument);
    b.presets[0].zones = {{{}, c.presetGlobal}, {{{41, 0}}, c.preset}};
    const std::string text = sfLayersOf(b);
    for (const std::string& line : c.present)
      EXPECT_NE(text.find(line), std::string::npos) << c.what << ": " << line << "\n" << text;
    for (const std::string& part : c.absent)
      EXPECT_EQ(text.find(part), std::string::npos) << c.what << ": " << part << "\n" << text;
  }
}

// The modulation envelope's attack is convex: its envelope's attack shape
// argument (1, after the pedal mode), one operation with or without a delay.
TEST(SoundFontLayers, TheModulationEnvelopeAttackIsConvex) {
  const std::string plain = sfLayersOf(sfLayersBank({{{7, 1200}, {26, static_cast<uint16_t>(-3986)}}}));
  EXPECT_NE(plain.find("SF_MODENV = ENV1(-0.1000181,-0.0000000,1.0000000,-0.0009766,0,0.0014512,3,1)\r\n"),
            std::string::npos)
      << plain;
  const std::string delayed = sfLayersOf(
      sfLayersBank({{{7, 1200}, {25, static_cast<uint16_t>(-1200)}, {26, static_cast<uint16_t>(-3986)}}}));
  EXPECT_NE(delayed.find(
                "SF_MODENV = ENV1(-0.1000181,-0.0000000,1.0000000,-0.0009766,0.5000000,0.0014512,3,1)\r\n"),
            std::string::npos)
      << delayed;
  for (const std::string* text : {&plain, &delayed}) EXPECT_EQ(text->find("SF_MODATK"), std::string::npos);
}

// The modulation envelope's shortest delay and hold (the format's default,
// about 1 ms each) are played as the banks' players play them, in periods of
// 64 samples: no delay, and a hold of one period (64 samples at 44.1 kHz),
// so a pitch or filter sweep starts its decay that long after the attack.
// Longer times, and holds that follow the key, stay as written; a zone whose
// modulation envelope moves nothing has no envelope at all.
TEST(SoundFontLayers, TheModulationEnvelopesShortestDelayAndHoldArePlayedInPeriods) {
  struct Case {
    const char* what;
    SfLayerGens gens;
    const char* expected;  // the envelope's line from its delay on, or nullptr: no envelope
  };
  const uint16_t shortest = static_cast<uint16_t>(-12000);
  const Case cases[] = {
      {"to pitch, default times", {{7, 1200}}, ",0,0.0014512,3,1)\r\n"},
      {"to pitch, times given as the shortest",
       {{7, 1200}, {25, shortest}, {27, shortest}},
       ",0,0.0014512,3,1)\r\n"},
      {"to the filter's cutoff, default times", {{8, 6000}, {11, 2400}}, ",0,0.0014512,3,1)\r\n"},
      {"a 10 ms hold stays", {{7, 1200}, {27, static_cast<uint16_t>(-7973)}}, ",0,0.0099978,3,1)\r\n"},
      {"a 0.5 s delay stays",
       {{7, 1200}, {25, static_cast<uint16_t>(-1200)}},
       ",0.5000000,0.0014512,3,1)\r\n"},
      {"a hold that follows the key stays", {{7, 1200}, {31, 100}}, ",0,SF_HOLD2,3,1)\r\n"},
      {"moving nothing", {{27, static_cast<uint16_t>(-7973)}}, nullptr},
  };
  for (const Case& c : cases) {
    const std::string text = sfLayersOf(sfLayersBank({c.gens}));
    const size_t at = text.find("SF_MODENV = ");
    if (c.expected == nullptr) {
      EXPECT_EQ(at, std::string::npos) << c.what << "\n" << text;
      continue;
    }
    ASSERT_NE(at, std::string::npos) << c.what << "\n" << text;
    const std::string line = text.substr(at, text.find("\r\n", at) + 2 - at);
    EXPECT_EQ(line.rfind("SF_MODENV = ENV1(", 0), 0u) << c.what << ": " << line;
    EXPECT_NE(line.find(c.expected), std::string::npos) << c.what << ": " << line;
  }
}

// Chorus and reverb sends have no statement: each is named in the log at
// DEBUG level 2, and nothing is written for them.
TEST(SoundFontLayers, ChorusAndReverbSendsAreLoggedAsIgnored) {
  const Sf2TestBank b = sf2OneSampleBank({{15, 200}, {16, 300}});
  const std::string bytes = b.bytes();
  for (int level : {1, 2}) {
    auto log = std::make_unique<LogBuffer>();
    log->debugLevel = level;
    Sf2MemorySource source(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    Sf2Bank bank;
    std::string error;
    ASSERT_TRUE(readSoundFont(source, "bank.sf2", *log, bank, &error)) << error;
    std::string out[kSf2OutputFileCount];
    ASSERT_TRUE(generatePresetLayers(bank, 0, *log, out, {}, &error)) << error;
    const std::string text = logText(*log);
    const bool shown = level >= 2;
    EXPECT_EQ(text.find("Warning: chorus SENDS ignored\r\n") != std::string::npos, shown) << level;
    EXPECT_EQ(text.find("Warning: reverb SENDS ignored\r\n") != std::string::npos, shown) << level;
    EXPECT_EQ(out[0], sfLayersOf(sf2OneSampleBank()));
  }
}

// Every value a zone's statements assign to is a name of their own: never a
// built-in function (DELAY is one) nor a built-in value or keyword (FREQ is
// the voice's frequency).
TEST(SoundFontLayers, AssignedNamesAreNeverBuiltInNames) {
  std::vector<Sf2Modulator> mods;
  for (uint16_t d = 0; d < 61; ++d) mods.push_back({0x0081, d, 100, 0, 0});
  // A second zone joins under a guard, so its names are written too.
  Sf2TestBank b = sf2OneSampleBank({{5, 10}, {6, 10}, {7, 10}, {8, 5000}, {9, 100}}, mods);
  b.instruments[0].zones.push_back(b.instruments[0].zones[0]);
  b.instruments[0].zones[1].gens.insert(b.instruments[0].zones[1].gens.begin(), {43, sf2Range(60, 70)});
  const std::string text = sfLayersOf(b);
  auto table = std::make_unique<BuiltinFunctionTable>();
  initBuiltinFunctionTable(*table);
  int assignments = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 2;
    if (line.rfind("EXECIF ", 0) == 0) line = line.substr(line.find(' ', 7) + 1);
    const size_t equals = line.find(" =");
    if (equals == std::string::npos || line.find(' ') < equals) continue;
    const std::string name = line.substr(0, equals);
    ++assignments;
    if (name == "OUT") continue;
    EXPECT_LT(findFunctionRow(*table, name, 0), 0) << name;
    EXPECT_LT(findKeyword(*table, name), 0) << name;
  }
  EXPECT_GT(assignments, 30) << text;
}

TEST(SoundFontLayers, ModulatorTermsAndNumberTexts) {
  const std::vector<Sf2Modulator> list = {{0x0081, 5, 50, 0, 0}, {0, 5, 50, 0, 0}, {0x0003, 8, -1200, 0, 0}};
  std::string s;
  writeModulatorTerm(s, list, -1, 5, -1, -1);
  writeModulatorTerm(s, list, 1, 5, -1, -1);
  writeModulatorTerm(s, list, 3, 5, -1, -1);
  EXPECT_EQ(s, "");
  writeModulatorTerm(s, list, 2, 0, 64, -1);
  EXPECT_EQ(s, " * 2 ^ (CURVE(-2, 64) * -1.0000000)");
  EXPECT_EQ(findModulatorByDestination(list, 0, 3, 5), 0);
  EXPECT_EQ(findModulatorByDestination(list, 1, 3, 5), 1);
  EXPECT_EQ(findModulatorByDestination(list, 2, 3, 5), -1);
  EXPECT_EQ(findModulatorByDestination(list, 0, 3, 9), -1);
  const std::pair<const char*, bool> numbers[] = {
      {nullptr, true}, {"", true},     {"   ", true},       {"1.0", false}, {" 0.5 ", false},
      {"1e3", false},  {"1.0x", true}, {"DB2LIN(Q)", true}, {"-3", false},  {"1 2", true},
  };
  for (const auto& [text, expected] : numbers)
    EXPECT_EQ(isNotNumber(text), expected) << (text ? text : "null");
}

}  // namespace
}  // namespace velostrin

namespace velostrin {
namespace {

// The LAYER text of preset 0 and the log the generation wrote.
std::string sfBudgetLayersOf(const test::Sf2TestBank& b, std::string* logged) {
  auto log = std::make_unique<LogBuffer>();
  const std::string bytes = b.bytes();
  Sf2MemorySource source(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  Sf2Bank bank;
  std::string error;
  EXPECT_TRUE(readSoundFont(source, "bank.sf2", *log, bank, &error)) << error;
  std::string out[kSf2OutputFileCount];
  EXPECT_TRUE(generatePresetLayers(bank, 0, *log, out, {}, &error)) << error;
  *logged = logText(*log);
  return out[kSf2PresetFile];
}

// A note starts every zone that sounds at its key and velocity, and a preset
// loads a LAYER per group of zones: a bank of a few kilobytes stacking zones
// on one note, or spreading them on ranges of their own, is cut at the
// limits with one log line naming them.
TEST(SoundFontLayers, TheZonesOfOneNoteAndTheLayersOfOnePresetAreBounded) {
  struct Case {
    const char* what;
    std::vector<test::Sf2TestZone> zones;
    int oscillators;     // OSCG calls written
    std::string logged;  // the limit's line, or empty when nothing is cut
  };
  auto zone = [](int keyLo, int keyHi, int velLo, int velHi) {
    return test::Sf2TestZone{{{43, sf2Range(keyLo, keyHi)}, {44, sf2Range(velLo, velHi)}, {53, 0}}, {}};
  };
  const int most = kSf2MaxZonesPerNote;
  const std::string limit = "more than " + std::to_string(most) + " zones would sound at key ";
  std::vector<Case> cases;
  cases.push_back({"zones stacked on the whole keyboard",
                   std::vector<test::Sf2TestZone>(most + 8, zone(0, 127, 0, 127)), most,
                   "Preset #1 \"Piano\": 8 zones not imported: " + limit +
                       "0, velocity 0 (the limit of zones one note starts)\r\n"});
  {
    // The low half full; a zone reaching into it is refused where it is
    // full, zones beside it are kept.
    std::vector<test::Sf2TestZone> z(static_cast<size_t>(most), zone(0, 63, 0, 127));
    z.push_back(zone(40, 80, 0, 127));
    z.push_back(zone(64, 127, 0, 127));
    z.push_back(zone(70, 70, 60, 60));
    cases.push_back({"a full half of the keyboard", z, most + 2,
                     "Preset #1 \"Piano\": 1 zones not imported: " + limit + "40, velocity 0"});
  }
  {
    // A zone per key and velocity layer: never more than one per note.
    std::vector<test::Sf2TestZone> z;
    for (int k = 0; k < 128; ++k) z.push_back(zone(k, k, k < 64 ? 0 : 64, k < 64 ? 63 : 127));
    cases.push_back({"a zone per key", z, 128, ""});
  }
  {
    // Zones on cells of their own: a LAYER each, up to the limit.
    std::vector<test::Sf2TestZone> z;
    for (int i = 0; i < kSf2MaxPresetLayers + 88; ++i)
      z.push_back(zone(4 + i % 120, 4 + i % 120, 4 + i / 120, 4 + i / 120));
    cases.push_back(
        {"more LAYERs than a preset loads", z, kSf2MaxPresetLayers,
         "Preset #1 \"Piano\": 88 zones not imported: they would need more than 512 LAYERs (the limit "
         "of LAYERs one preset loads)\r\n"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::Sf2TestBank b = sf2OneSampleBank();
    b.instruments[0].zones = c.zones;
    std::string logged;
    const std::string text = sfBudgetLayersOf(b, &logged);
    EXPECT_EQ(sfLayersCount(text, "OSCG(\"S"), c.oscillators);
    EXPECT_LE(sfLayersCount(text, "\r\nLAYER\r\n"), kSf2MaxPresetLayers);
    if (!c.logged.empty()) {
      EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
    } else {
      EXPECT_EQ(logged.find("not imported"), std::string::npos) << logged;
    }
  }
}

// The count behind the note limit, on its own: a zone is refused at the
// first key and velocity already full, and the look at a full key's
// velocities is counted as work.
TEST(SoundFontLayers, TheNoteBudgetCountsEveryKeyAndVelocity) {
  Sf2NoteBudget budget(2);
  uint64_t work = 0;
  int key = -1, velocity = -1;
  EXPECT_TRUE(budget.admit({0, 127, 0, 127}, &work, &key, &velocity));
  EXPECT_TRUE(budget.admit({10, 20, 30, 40}, &work, &key, &velocity));
  EXPECT_FALSE(budget.admit({5, 15, 35, 127}, &work, &key, &velocity));
  EXPECT_EQ(key, 10);
  EXPECT_EQ(velocity, 35);
  EXPECT_TRUE(budget.admit({21, 127, 0, 127}, &work, &key, &velocity));
  EXPECT_FALSE(budget.admit({127, 127, 127, 127}, &work, &key, &velocity));
  const uint64_t before = work;
  // Out-of-range ends are held to the keyboard.
  EXPECT_FALSE(budget.admit({-5, 500, -1, 1000}, &work, &key, &velocity));
  EXPECT_EQ(key, 10);
  EXPECT_EQ(velocity, 30);
  EXPECT_GT(work, before);
  EXPECT_LT(work, 3u * 128u * 128u);
}

}  // namespace
}  // namespace velostrin
