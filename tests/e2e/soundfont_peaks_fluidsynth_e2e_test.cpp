// The loudest single notes of a General MIDI bank at velocity 127, played by
// the presets' imported files (velostrin-render, at the files' own volume)
// and by FluidSynth from the bank: none goes over 0 dBFS, and each note's
// peak stands where FluidSynth's does, within 3 dB after one offset for the
// bank. The notes are the loudest of TimGM6mb's every key from 24 to 96
// (velostrin-sf-compare --peaks): its drum kits' shaker and claves, a harp's
// top, French horns, a voice and a slap bass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "soundfont_fluidsynth_support.h"
#include "support/temp_home.h"
#include "wav_file.h"

namespace velostrin::test {
namespace {

namespace fs = std::filesystem;

constexpr double kPeakLead = 0.5, kPeakOn = 0.6, kPeakSpacing = 1.2;

double peakDbfs(const render::WavData& wav, double from, double to) {
  const size_t a = static_cast<size_t>(from * wav.sampleRate);
  const size_t b = std::min(wav.frames(), static_cast<size_t>(to * wav.sampleRate));
  double m = 0.0;
  for (size_t i = a; i < b; ++i)
    for (int c = 0; c < wav.channels; ++c) m = std::max(m, static_cast<double>(std::fabs(wav.at(i, c))));
  return 20.0 * std::log10(m + 1e-12);
}

TEST(SoundFontFluidSynth, TheLoudestNotesOfABankAtVelocity127StayUnderFullScale) {
  const std::string fluidsynth = sfcompare::findFluidSynth();
  if (fluidsynth.empty())
    GTEST_SKIP() << "fluidsynth is not installed (package fluidsynth): comparison skipped";
  const std::string bankFile = "/usr/share/sounds/sf2/TimGM6mb.sf2";
  if (!fs::exists(bankFile)) GTEST_SKIP() << "TimGM6mb is not installed (package timgm6mb-soundfont)";
  TempHome home;
  SoundFontImportResult r;
  Sf2Bank bank;
  if (!sfcompare::importAndRead(bankFile, home.documents(), &r, &bank)) return;

  struct Loud {
    int bank, program;
    std::vector<int> keys;
  };
  const Loud louds[] = {{128, 25, {75, 82}}, {128, 48, {82}}, {128, 16, {75, 82}},
                        {0, 46, {78, 94}},   {0, 60, {64}},     {0, 85, {87}},
                        {0, 37, {39, 40}}};
  struct Peak {
    int bank, program, key;
    double v, f;
  };
  std::vector<Peak> peaks;
  for (const Loud& loud : louds) {
    const std::string file = sfcompare::presetFileName(bank, loud.bank, loud.program);
    ASSERT_FALSE(file.empty()) << loud.bank << ":" << loud.program;
    // Drum kits on channel 10, where FluidSynth plays bank 128.
    const int channel = loud.bank == 128 ? 9 : 0;
    std::vector<sfcompare::MidiEvent> events;
    for (size_t n = 0; n < loud.keys.size(); ++n) {
      const double on = kPeakLead + static_cast<double>(n) * kPeakSpacing;
      events.push_back({on, sfcompare::midiMessage(0x90 | channel, loud.keys[n], 127)});
      events.push_back({on + kPeakOn, sfcompare::midiMessage(0x80 | channel, loud.keys[n], 64)});
    }
    const fs::path vMidi = home.path() / "v.mid", fMidi = home.path() / "f.mid";
    writeFile(vMidi, sfcompare::midiFile(events));
    events.push_back({0.0, sfcompare::midiMessage(0xC0 | channel, loud.program)});
    writeFile(fMidi, sfcompare::midiFile(events));
    render::WavData v, f;
    sfcompare::renderBoth(fluidsynth, fs::path(r.outputFolder) / file, bankFile, vMidi, fMidi,
                          (home.path() / "v.wav").string(), (home.path() / "f.wav").string(), &v, &f);
    if (HasFatalFailure()) return;
    for (size_t n = 0; n < loud.keys.size(); ++n) {
      const double on = kPeakLead + static_cast<double>(n) * kPeakSpacing;
      peaks.push_back({loud.bank, loud.program, loud.keys[n], peakDbfs(v, on, on + kPeakSpacing),
                       peakDbfs(f, on, on + kPeakSpacing)});
    }
  }
  std::vector<double> offsets;
  for (const Peak& p : peaks) offsets.push_back(p.v - p.f);
  std::sort(offsets.begin(), offsets.end());
  const double offset = offsets[offsets.size() / 2];
  std::printf("peak offset %.2f dB\nbank program key  Velostrin dBFS  FluidSynth dBFS  V-F (offset removed)\n",
              offset);
  for (const Peak& p : peaks) {
    std::printf("%4d %7d %3d  %14.2f  %15.2f  %+6.2f\n", p.bank, p.program, p.key, p.v, p.f, p.v - p.f - offset);
    SCOPED_TRACE("bank " + std::to_string(p.bank) + " program " + std::to_string(p.program) + " key " +
                 std::to_string(p.key));
    EXPECT_LT(p.v, 0.0);
    EXPECT_GT(p.v, -30.0);
    EXPECT_NEAR(p.v - p.f, offset, 3.0);
  }
}

}  // namespace
}  // namespace velostrin::test
