// A General MIDI file's bank selects and program changes played by the
// imported 16-channel combined file (velostrin-render) and by FluidSynth
// from the bank itself: each note sounds the same preset in both (each
// preset plays the sine at a pitch of its own), drums on channel 10 whatever
// bank is selected there, missing banks and kits falling back alike.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/log.h"
#include "soundfont/sf2_test_bank.h"
#include "soundfont/soundfont_import.h"
#include "soundfont_fluidsynth_support.h"
#include "support/temp_home.h"
#include "wav_file.h"

namespace velostrin::test {
namespace {

namespace fs = std::filesystem;

TEST(SoundFontFluidSynth, GeneralMidiBankSelectsPlayTheSamePresets) {
  const std::string fluidsynth = sfcompare::findFluidSynth();
  if (fluidsynth.empty())
    GTEST_SKIP() << "fluidsynth is not installed (package fluidsynth): comparison skipped";
  TempHome home;

  // Presets and the semitones their zone transposes the sine by.
  struct Preset {
    const char* name;
    uint16_t program, bank;
    int semitones;
  };
  const Preset presets[] = {{"Piano", 0, 0, 0},
                            {"Five", 5, 0, 2},
                            {"FiveVariation", 5, 8, 4},
                            {"Standard", 0, 128, 7},
                            {"Room", 8, 128, 9}};
  Sf2TestBank bank;
  bank.samples.push_back(sfcompare::loopedSine());
  for (size_t i = 0; i < std::size(presets); ++i) {
    const Preset& p = presets[i];
    bank.instruments.push_back(
        {std::string(p.name) + "Inst", {{{{51, sfcompare::u16(p.semitones)}, {54, 1}, {53, 0}}, {}}}});
    bank.presets.push_back({p.name, p.program, p.bank, {{{{41, static_cast<uint16_t>(i)}}, {}}}});
  }
  const fs::path bankPath = home.path() / "Selections.sf2";
  writeFile(bankPath, bank.bytes());
  auto log = std::make_unique<LogBuffer>();
  const SoundFontImportResult r = convertSoundFont(*log, bankPath.string(), home.documents().string());
  ASSERT_TRUE(r.ok) << r.message;
  const fs::path instrument =
      home.documents() / "Velostrin" / "Imported" / "Selections" / "0000_ALL_INSTRUMENTS_16.txt";

  // Each step: bank select (MSB, then LSB 0) and a program change on a
  // channel, then a note of key 69; the semitones of the preset expected.
  struct Step {
    int channel, msb, program, semitones;
  };
  const Step steps[] = {
      {9, 0, 0, 7},    // the bank 0 a General MIDI file sends: the kit
      {9, 0, 8, 9},    // another kit
      {9, 120, 5, 7},  // GM2's drum bank, a program without a kit: the first kit
      {9, 127, 8, 9},  // XG's drum bank
      {2, 0, 5, 2},    // bank 0
      {2, 8, 5, 4},    // a variation the bank has
      {2, 8, 0, 0},    // a variation it lacks: bank 0
      {2, 121, 5, 2},  // GM2's melodic bank: bank 0
      {2, 127, 5, 2},  // XG's drum bank on a melodic channel: bank 0
      {4, 0, 7, 0},    // a program bank 0 lacks: program 0
  };
  constexpr double kStep = 0.5;
  std::vector<sfcompare::MidiEvent> events;
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step& s = steps[i];
    const double t = static_cast<double>(i) * kStep;
    events.push_back({t, sfcompare::midiMessage(0xB0 | s.channel, 0, s.msb)});
    events.push_back({t, sfcompare::midiMessage(0xB0 | s.channel, 32, 0)});
    events.push_back({t, sfcompare::midiMessage(0xC0 | s.channel, s.program)});
    events.push_back({t + 0.01, sfcompare::midiMessage(0x90 | s.channel, 69, 100)});
    events.push_back({t + 0.4, sfcompare::midiMessage(0x80 | s.channel, 69, 0)});
  }
  const fs::path midi = home.path() / "selections.mid";
  writeFile(midi, sfcompare::midiFile(events));
  const std::string ours = (home.path() / "velostrin.wav").string();
  const std::string theirs = (home.path() / "fluidsynth.wav").string();
  render::WavData v, f;
  sfcompare::renderBoth(fluidsynth, instrument, bankPath, midi, midi, ours, theirs, &v, &f);
  if (HasFatalFailure()) return;

  std::printf("step  channel  bank  program  expected Hz  FluidSynth Hz  Velostrin Hz\n");
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step& s = steps[i];
    const double from = static_cast<double>(i) * kStep + 0.1;
    const sfcompare::Window wv = sfcompare::window(v, from, from + 0.25);
    const sfcompare::Window wf = sfcompare::window(f, from, from + 0.25);
    const double expected = sfcompare::kSineHz * std::pow(2.0, s.semitones / 12.0);
    std::printf("%4zu  %7d  %4d  %7d  %11.2f  %13.2f  %12.2f\n", i, s.channel + 1, s.msb, s.program, expected,
                wf.hz, wv.hz);
    SCOPED_TRACE("step " + std::to_string(i));
    EXPECT_GT(wf.db, -60.0);
    EXPECT_GT(wv.db, -60.0);
    EXPECT_NEAR(1200.0 * std::log2(wf.hz / expected), 0.0, 10.0) << "FluidSynth";
    EXPECT_NEAR(1200.0 * std::log2(wv.hz / expected), 0.0, 10.0) << "Velostrin";
  }
}

}  // namespace
}  // namespace velostrin::test
