// The modulators of imported presets against FluidSynth, each on a bank of
// one looped sine: preset-level modulators added to the instrument's, no
// default velocity-to-cutoff modulator, LFOs that start at 0 and rise, the
// modulation envelope's convex attack, modulated generators held in their
// ranges and levels never lifted past full, channel pressure's vibrato, and
// loops too short to loop.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/log.h"
#include "soundfont/soundfont_import.h"
#include "soundfont_fluidsynth_support.h"

namespace velostrin::test {
namespace {

namespace fs = std::filesystem;
namespace sfcmp = sfcompare;

using SfmGens = std::vector<std::pair<uint16_t, uint16_t>>;

// One preset per case: an instrument of one zone (`gens`, `mods`, the sample
// appended) under a preset zone with `presetMods`.
struct SfmCase {
  const char* name;
  SfmGens gens;
  std::vector<Sf2Modulator> mods;
  std::vector<Sf2Modulator> presetMods;
  SfmGens presetGens = {};
};

// The renders of each case's preset, velostrin's and FluidSynth's, of the
// same events; *v and *f get one pair per case.
void sfmRenderCases(const std::vector<SfmCase>& cases, const std::vector<sfcmp::MidiEvent>& events,
                    std::vector<render::WavData>* v, std::vector<render::WavData>* f,
                    const Sf2TestSample& sample = sfcmp::loopedSine()) {
  const std::string fluidsynth = sfcmp::findFluidSynth();
  ASSERT_FALSE(fluidsynth.empty());
  TempHome home;
  Sf2TestBank bank;
  bank.samples.push_back(sample);
  for (size_t i = 0; i < cases.size(); ++i) {
    Sf2TestZone zone{cases[i].gens, cases[i].mods};
    zone.gens.push_back({54, 1});
    zone.gens.push_back({53, 0});
    const std::string name = "Case" + std::to_string(i);
    bank.instruments.push_back({name, {zone}});
    SfmGens presetGens = cases[i].presetGens;
    presetGens.push_back({41, sfcmp::u16(static_cast<int>(i))});
    bank.presets.push_back({name, sfcmp::u16(static_cast<int>(i)), 0, {{presetGens, cases[i].presetMods}}});
  }
  const fs::path bankPath = home.path() / "Mods.sf2";
  writeFile(bankPath, bank.bytes());
  auto log = std::make_unique<LogBuffer>();
  const SoundFontImportResult r = convertSoundFont(*log, bankPath.string(), home.documents().string());
  ASSERT_TRUE(r.ok) << r.message;
  for (size_t i = 0; i < cases.size(); ++i) {
    char file[64];
    std::snprintf(file, sizeof file, "%04d_Case%d.txt", static_cast<int>(i) + 1, static_cast<int>(i));
    const fs::path vMidi = home.path() / "v.mid", fMidi = home.path() / "f.mid";
    writeFile(vMidi, sfcmp::midiFile(events));
    std::vector<sfcmp::MidiEvent> withProgram = events;
    withProgram.push_back({0.0, sfcmp::midiMessage(0xC0, static_cast<int>(i))});
    writeFile(fMidi, sfcmp::midiFile(withProgram));
    v->emplace_back();
    f->emplace_back();
    sfcmp::renderBoth(fluidsynth, fs::path(r.outputFolder) / file, bankPath, vMidi, fMidi,
                      (home.path() / "v.wav").string(), (home.path() / "f.wav").string(), &v->back(),
                      &f->back());
    if (::testing::Test::HasFatalFailure()) return;
  }
}

#define SFM_SKIP_WITHOUT_FLUIDSYNTH()  \
  if (sfcmp::findFluidSynth().empty()) \
  GTEST_SKIP() << "fluidsynth is not installed (package fluidsynth): comparison skipped"

// Notes of key 69 at these velocities, 0.4 s long, one every 0.5 s from 0.1 s.
std::vector<sfcmp::MidiEvent> sfmVelocityNotes(const std::vector<int>& velocities) {
  std::vector<sfcmp::MidiEvent> events;
  for (size_t n = 0; n < velocities.size(); ++n) {
    events.push_back({0.1 + 0.5 * n, sfcmp::midiMessage(0x90, 69, velocities[n])});
    events.push_back({0.5 + 0.5 * n, sfcmp::midiMessage(0x80, 69, 64)});
  }
  return events;
}

// The level of each note of sfmVelocityNotes in both renders, and the check
// that they differ by one offset for all of them (taken from the first case's
// last note) within `tolerance` dB.
void sfmCompareNoteLevels(const std::vector<SfmCase>& cases, const std::vector<int>& velocities,
                          double tolerance) {
  std::vector<render::WavData> v, f;
  sfmRenderCases(cases, sfmVelocityNotes(velocities), &v, &f);
  if (::testing::Test::HasFatalFailure()) return;
  const double t0 = 0.1 + 0.5 * (velocities.size() - 1) + 0.2;
  const double offset = sfcmp::window(v[0], t0, t0 + 0.15).db - sfcmp::window(f[0], t0, t0 + 0.15).db;
  std::printf("case  velocity  FluidSynth dB  Velostrin dB - offset\n");
  for (size_t c = 0; c < cases.size(); ++c)
    for (size_t n = 0; n < velocities.size(); ++n) {
      const double t = 0.1 + 0.5 * n + 0.2;
      const double dv = sfcmp::window(v[c], t, t + 0.15).db - offset,
                   df = sfcmp::window(f[c], t, t + 0.15).db;
      std::printf("%-34s %3d  %8.2f  %8.2f\n", cases[c].name, velocities[n], df, dv);
      EXPECT_NEAR(dv, df, tolerance) << cases[c].name << ", velocity " << velocities[n];
    }
}

// Velocity to the attenuation and velocity to the modulation envelope's
// cutoff depth given by the preset zone: the first adds to the default
// velocity curve, the second opens a filter tuned below the sine; one
// identical to an instrument modulator adds its amount to it.
TEST(SoundFontModulators, PresetModulatorsAddToTheInstruments) {
  SFM_SKIP_WITHOUT_FLUIDSYNTH();
  const SfmGens filtered = {{8, 5700}, {26, sfcmp::u16(-7973)}, {28, sfcmp::u16(-7973)}, {29, 0}};
  const std::vector<SfmCase> cases = {
      {"velocity to attenuation 480", {}, {}, {{0x0502, 48, 480, 0, 0}}},
      {"velocity to mod env cutoff 3600", filtered, {}, {{0x0002, 11, 3600, 0, 0}}},
      {"identical ones add", filtered, {{0x0002, 11, 1200, 0, 0}}, {{0x0002, 11, 2400, 0, 0}}},
  };
  sfmCompareNoteLevels(cases, {30, 60, 90, 127}, 1.0);
}

// No default velocity-to-cutoff modulator (FluidSynth 2.3 applies none): a
// filtered zone keeps its cutoff at every velocity, soft and loud, with
// and without a bank's record that would switch the format's default off;
// a bank's own velocity-to-cutoff modulator acts as written.
TEST(SoundFontModulators, VelocityMovesTheCutoffOnlyAsTheBankSays) {
  SFM_SKIP_WITHOUT_FLUIDSYNTH();
  const std::vector<SfmCase> cases = {
      {"no modulator", {{8, 6900}}, {}, {}},
      {"zero-amount record", {{8, 6900}}, {{0x0102, 8, 0, 0x0C02, 0}}, {}},
      {"the bank's own", {{8, 6900}}, {{0x0102, 8, -2400, 0, 0}}, {}},
  };
  sfmCompareNoteLevels(cases, {127, 40, 63, 64, 100}, 1.0);
}

// A negative attenuation, the preset zone's below its instrument zone's or
// a modulator's, lifts a note only as far as the velocity's curve (and the
// volume controller's) takes it down: soft notes rise, the loudest stays at
// full level.
TEST(SoundFontModulators, ANegativeAttenuationRisesOnlyToFullLevel) {
  SFM_SKIP_WITHOUT_FLUIDSYNTH();
  const std::vector<SfmCase> cases = {
      {"plain", {}, {}, {}},
      {"preset zone -400 over instrument 200", {{48, 200}}, {}, {}, {{48, sfcmp::u16(-400)}}},
      {"instrument zone -300", {{48, sfcmp::u16(-300)}}, {}, {}},
      {"velocity modulator to -200", {{48, 100}}, {{0x0002, 48, -300, 0, 0}}, {}},
  };
  sfmCompareNoteLevels(cases, {20, 50, 90, 127}, 1.0);
}

// A velocity-to-Q modulator that drives the sum below 0 leaves the filter
// flat, and a modulation envelope's cutoff depth summed past 12000 cents
// stays at 12000, as the generators' ranges hold (the sine sits at and above
// the cutoffs).
TEST(SoundFontModulators, ModulatedGeneratorsStayInTheirRanges) {
  SFM_SKIP_WITHOUT_FLUIDSYNTH();
  const std::vector<SfmCase> cases = {
      {"plain", {}, {}, {}},
      {"velocity to Q below 0", {{8, 6900}, {9, 60}}, {{0x0002, 9, -160, 0, 0}}, {}},
      {"velocity to the envelope's cutoff past 12000",
       {{8, 13500}, {11, sfcmp::u16(-900)}, {28, sfcmp::u16(-7973)}, {29, 400}},
       {{0x0002, 11, -12000, 0, 0}},
       {}},
  };
  sfmCompareNoteLevels(cases, {30, 60, 100, 127}, 1.0);
}

// A modulation LFO to the volume at the largest legal depth (a 5 Hz
// triangle): its rising half would lift the zone by 96 dB, and stays at the
// zone's level; its falling half lowers it, in both directions of the depth.
TEST(SoundFontModulators, TheLfoNeverLiftsAZoneAboveItsLevel) {
  SFM_SKIP_WITHOUT_FLUIDSYNTH();
  const std::vector<SfmCase> cases = {
      {"plain", {}, {}, {}},
      {"LFO to volume 960", {{13, 960}, {22, sfcmp::u16(-851)}}, {}, {}},
      {"LFO to volume -960", {{13, sfcmp::u16(-960)}, {22, sfcmp::u16(-851)}}, {}, {}},
      {"LFO to volume by a modulator", {{22, sfcmp::u16(-851)}}, {{0x0002, 13, 960, 0, 0}}, {}},
  };
  sfmCompareNoteLevels(cases, {60, 127}, 1.5);
}

// Pitch of one channel over windows of a note held from 0.1 s, in cents
// against the sine's pitch, in both renders.
void sfmComparePitches(const std::vector<SfmCase>& cases, const std::vector<double>& starts, double length,
                       double tolerance) {
  std::vector<render::WavData> v, f;
  sfmRenderCases(cases, {{0.1, sfcmp::midiMessage(0x90, 69, 127)}, {1.6, sfcmp::midiMessage(0x80, 69, 64)}},
                 &v, &f);
  if (::testing::Test::HasFatalFailure()) return;
  std::printf("case  from (s after the note)  FluidSynth cents  Velostrin cents\n");
  for (size_t c = 0; c < cases.size(); ++c)
    for (double s : starts) {
      const sfcmp::Window wv = sfcmp::window(v[c], 0.1 + s, 0.1 + s + length),
                          wf = sfcmp::window(f[c], 0.1 + s, 0.1 + s + length);
      ASSERT_GT(wv.hz, 0.0);
      ASSERT_GT(wf.hz, 0.0);
      std::printf("%-24s %5.3f  %8.1f  %8.1f\n", cases[c].name, s, sfcmp::centsOf(wf.hz),
                  sfcmp::centsOf(wv.hz));
      EXPECT_NEAR(sfcmp::centsOf(wv.hz), sfcmp::centsOf(wf.hz), tolerance)
          << cases[c].name << " at " << s << " s";
    }
}

// A 1 Hz LFO of 100 cents to the pitch, without and with a delay of 0.2 s:
// it starts at 0 and rises to its peak a quarter period later.
TEST(SoundFontModulators, LfosStartAtZeroAndRise) {
  SFM_SKIP_WITHOUT_FLUIDSYNTH();
  const std::vector<SfmCase> cases = {
      {"mod LFO", {{5, 100}, {22, sfcmp::u16(-3637)}}, {}, {}},
      {"vibrato LFO, delayed", {{6, 100}, {24, sfcmp::u16(-3637)}, {23, sfcmp::u16(-2786)}}, {}, {}},
  };
  sfmComparePitches(cases, {0.02, 0.12, 0.22, 0.32, 0.42, 0.52, 0.62}, 0.05, 4.0);
}

// A 100 ms attack of the modulation envelope to +1200 cents: its convex
// rise leads a straight one by far in the first half.
TEST(SoundFontModulators, TheModulationEnvelopeAttackIsConvex) {
  SFM_SKIP_WITHOUT_FLUIDSYNTH();
  const std::vector<SfmCase> cases = {
      {"attack 100 ms", {{7, 1200}, {26, sfcmp::u16(-3986)}, {28, sfcmp::u16(-1200)}, {29, 0}}, {}, {}},
      {"delay 50 ms, attack 100 ms",
       {{7, 1200}, {25, sfcmp::u16(-5186)}, {26, sfcmp::u16(-3986)}, {28, sfcmp::u16(-1200)}, {29, 0}},
       {},
       {}},
  };
  sfmComparePitches(cases, {0.01, 0.03, 0.05, 0.07, 0.09, 0.11, 0.13, 0.2}, 0.02, 25.0);
}

// Channel pressure deepens the vibrato by up to 50 cents (the format's
// default modulator): with full pressure from before the note both renders
// swing by the same span; without it the pitch holds.
TEST(SoundFontModulators, ChannelPressureBringsVibrato) {
  SFM_SKIP_WITHOUT_FLUIDSYNTH();
  const std::vector<SfmCase> cases = {{"plain", {}, {}, {}}};
  for (int pressure : {127, 64, 0}) {
    SCOPED_TRACE(pressure);
    std::vector<render::WavData> v, f;
    sfmRenderCases(cases,
                   {{0.05, sfcmp::midiMessage(0xD0, pressure)},
                    {0.1, sfcmp::midiMessage(0x90, 69, 127)},
                    {1.1, sfcmp::midiMessage(0x80, 69, 64)}},
                   &v, &f);
    if (::testing::Test::HasFatalFailure()) return;
    const sfcmp::Window wv = sfcmp::window(v[0], 0.3, 1.0), wf = sfcmp::window(f[0], 0.3, 1.0);
    std::printf("pressure %d: pitch span FluidSynth %.1f cents, Velostrin %.1f cents\n", pressure,
                wf.spreadCents, wv.spreadCents);
    EXPECT_NEAR(wv.spreadCents, wf.spreadCents, 8.0);
    EXPECT_NEAR(sfcmp::centsOf(wv.hz), sfcmp::centsOf(wf.hz), 3.0);
  }
}

// A looped zone whose loop is empty or one point long plays its sample once,
// then nothing, while the key is down: no level held from the loop's point.
TEST(SoundFontModulators, ALoopTooShortToLoopPlaysOnce) {
  SFM_SKIP_WITHOUT_FLUIDSYNTH();
  for (uint32_t loopLength : {0u, 1u}) {
    SCOPED_TRACE(loopLength);
    Sf2TestSample sample = sfcmp::loopedSine();
    sample.loopStart = 2025;  // a peak of the sine
    sample.loopEnd = 2025 + loopLength;
    std::vector<render::WavData> v, f;
    sfmRenderCases({{"looped for ever", {}, {}, {}}, {"looped until released", {{54, 3}}, {}, {}}},
                   {{0.1, sfcmp::midiMessage(0x90, 69, 127)}, {0.9, sfcmp::midiMessage(0x80, 69, 64)}}, &v, &f,
                   sample);
    if (::testing::Test::HasFatalFailure()) return;
    for (size_t c = 0; c < v.size(); ++c) {
      const double early = sfcmp::window(v[c], 0.12, 0.18).db, held = sfcmp::window(v[c], 0.3, 0.85).db;
      std::printf("loop of %u, case %zu: Velostrin %.1f dB playing, %.1f dB held; FluidSynth %.1f dB held\n",
                  loopLength, c, early, held, sfcmp::window(f[c], 0.3, 0.85).db);
      EXPECT_GT(early, -45.0);
      EXPECT_LT(held, -90.0);
      EXPECT_LT(sfcmp::window(f[c], 0.3, 0.85).db, -90.0);
    }
  }
}

#undef SFM_SKIP_WITHOUT_FLUIDSYNTH

}  // namespace
}  // namespace velostrin::test
