// One SoundFont preset played side by side: the instrument file the importer
// made, rendered by velostrin-render, and the bank itself, rendered by
// FluidSynth (the reference renderer of SoundFont banks), from the same MIDI
// file. Each note's pitch must match the zone's, and its level the zone's
// attenuation: both apply 0.4 x a zone's initial attenuation, the
// convention the banks are voiced for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/log.h"
#include "soundfont/sf2_test_bank.h"
#include "soundfont/soundfont_bank.h"
#include "soundfont/soundfont_import.h"
#include "platform/platform.h"
#include "sound_measures.h"
#include "soundfont_fluidsynth_support.h"
#include "support/temp_home.h"
#include "wav_file.h"

namespace velostrin::test {
namespace {

namespace fs = std::filesystem;

constexpr double kFsNoteSeconds = 0.4;
constexpr double kFsNoteSpacing = 0.6;

// A format 0 MIDI file: the notes one after the other, velocity 127; a key
// below 0 is no note but controller 10 (pan) set to -key - 1, sent at the
// start of the next note's slot.
std::string fsMidiFile(const std::vector<int>& keys) {
  auto var = [](uint32_t v) {
    std::string s(1, static_cast<char>(v & 0x7F));
    while (v >>= 7) s.insert(s.begin(), static_cast<char>(0x80 | (v & 0x7F)));
    return s;
  };
  const int division = 480;  // 120 beats per minute: 960 ticks a second
  std::string track = var(0) + std::string("\xFF\x51\x03\x07\xA1\x20", 6);
  int gap = 0;
  for (int key : keys) {
    if (key < 0) {
      track += var(static_cast<uint32_t>(gap)) + std::string{'\xB0', '\x0A', static_cast<char>(-key - 1)};
      gap = 0;
      continue;
    }
    track += var(static_cast<uint32_t>(gap)) + std::string{'\x90', static_cast<char>(key), '\x7F'};
    track += var(static_cast<uint32_t>(kFsNoteSeconds * 960)) +
             std::string{'\x80', static_cast<char>(key), '\x40'};
    gap = static_cast<int>((kFsNoteSpacing - kFsNoteSeconds) * 960);
  }
  track += var(960) + std::string("\xFF\x2F\x00", 3);
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  return std::string("MThd") + be32(6) + std::string("\x00\x00\x00\x01", 4) +
         std::string{static_cast<char>(division >> 8), static_cast<char>(division & 0xFF)} + "MTrk" +
         be32(static_cast<uint32_t>(track.size())) + track;
}

struct FsMeasure {
  double hz = 0.0;
  double db = -999.0;
};

// Pitch by rising zero crossings and level as RMS, of one channel, over the
// steady middle of note n.
FsMeasure fsMeasure(const render::WavData& wav, int n, int channel = 0) {
  const double start = n * kFsNoteSpacing + 0.1;
  const size_t from = static_cast<size_t>(start * wav.sampleRate);
  const size_t to = std::min(wav.frames(), static_cast<size_t>((start + 0.25) * wav.sampleRate));
  FsMeasure m;
  if (to <= from + 2) return m;
  double sum = 0.0, first = -1.0, last = -1.0;
  int crossings = 0;
  for (size_t i = from; i < to; ++i) {
    const double a = wav.at(i - 1, channel), b = wav.at(i, channel);
    sum += b * b;
    if (a < 0.0 && b >= 0.0) {
      const double t = static_cast<double>(i - 1) + a / (a - b);
      if (first < 0.0) first = t;
      last = t;
      ++crossings;
    }
  }
  m.db = 10.0 * std::log10(sum / static_cast<double>(to - from) + 1e-30);
  if (crossings > 1) m.hz = (crossings - 1) * wav.sampleRate / (last - first);
  return m;
}

double fsCents(double hz, double expected) { return 1200.0 * std::log2(hz / expected); }

TEST(SoundFontFluidSynth, APresetPlaysAtTheZonesPitchAndLevelInBoth) {
  const std::string fluidsynth = sfcompare::findFluidSynth();
  if (fluidsynth.empty())
    GTEST_SKIP() << "fluidsynth is not installed (package fluidsynth): comparison skipped";
  TempHome home;

  // The bank: one looped sine; zones with attenuation 0, 200 and 60 cB, the
  // last one tuned up 1.5 semitones.
  Sf2TestBank bank;
  Sf2TestSample sine;
  sine.name = "Sine";
  for (int i = 0; i < 4410; ++i)
    sine.points.push_back(
        static_cast<int16_t>(std::lround(8000.0 * std::sin(2.0 * 3.14159265358979323846 * i / 100.0))));
  sine.loopStart = 1000;
  sine.loopEnd = 4000;
  sine.rate = static_cast<uint32_t>(sfcompare::kRate);
  sine.key = 69;
  bank.samples.push_back(sine);
  struct Zone {
    int lo, hi, attenuation, coarse, fine;
  };
  const Zone zones[] = {{0, 63, 0, 0, 0}, {64, 95, 200, 0, 0}, {96, 127, 60, 2, -50}};
  Sf2TestInstrument inst{"SineInst", {}};
  for (const Zone& z : zones) {
    Sf2TestZone tz;
    tz.gens = {{43, sf2Range(z.lo, z.hi)},
               {48, static_cast<uint16_t>(z.attenuation)},
               {51, static_cast<uint16_t>(z.coarse)},
               {52, static_cast<uint16_t>(z.fine)},
               {54, 1},
               {53, 0}};
    inst.zones.push_back(tz);
  }
  bank.instruments.push_back(inst);
  bank.presets.push_back({"Sine", 0, 0, {{{{41, 0}}, {}}}});
  const fs::path bankPath = home.path() / "Sine.sf2";
  writeFile(bankPath, bank.bytes());

  auto log = std::make_unique<LogBuffer>();
  const SoundFontImportResult r = convertSoundFont(*log, bankPath.string(), home.documents().string());
  ASSERT_TRUE(r.ok) << r.message;
  const fs::path instrument = home.documents() / "Velostrin" / "Imported" / "Sine" / "0001_Sine.txt";
  const std::vector<int> keys = {57, 62, 69, 81, 96, 100};
  const fs::path midi = home.path() / "notes.mid";
  writeFile(midi, fsMidiFile(keys));
  const std::string ours = (home.path() / "velostrin.wav").string();
  const std::string theirs = (home.path() / "fluidsynth.wav").string();
  render::WavData v, f;
  sfcompare::renderBoth(fluidsynth, instrument, bankPath, midi, midi, ours, theirs, &v, &f);
  if (HasFatalFailure()) return;

  // The renderers' overall gains differ (output volume, pan law): the first
  // note, a zone without attenuation, sets the offset between them.
  double offset = 0.0;
  std::printf(
      "key  att(cB)  expected Hz  FluidSynth Hz (cents)  Velostrin Hz (cents)  FluidSynth dB  Velostrin dB"
      "  V-F predicted  V-F measured\n");
  for (size_t n = 0; n < keys.size(); ++n) {
    const int key = keys[n];
    const Zone* zone = &zones[0];
    for (const Zone& z : zones)
      if (key >= z.lo && key <= z.hi) zone = &z;
    const double tune = zone->coarse + zone->fine / 100.0;
    const double expected = sfcompare::kSineHz * std::pow(2.0, (key + tune - 69.0) / 12.0);
    const FsMeasure mv = fsMeasure(v, static_cast<int>(n));
    const FsMeasure mf = fsMeasure(f, static_cast<int>(n));
    if (n == 0) offset = mv.db - mf.db;
    // Both attenuate by 0.4 a/10 dB.
    const double predicted = offset;
    std::printf("%3d  %7d  %11.2f  %13.2f (%+6.2f)  %12.2f (%+6.2f)  %13.2f  %12.2f  %13.2f  %12.2f\n", key,
                zone->attenuation, expected, mf.hz, fsCents(mf.hz, expected), mv.hz, fsCents(mv.hz, expected),
                mf.db, mv.db, predicted, mv.db - mf.db);
    EXPECT_NEAR(fsCents(mv.hz, expected), 0.0, 10.0) << "Velostrin, key " << key;
    EXPECT_NEAR(fsCents(mf.hz, expected), 0.0, 10.0) << "FluidSynth, key " << key;
    EXPECT_NEAR(mv.db - mf.db, predicted, 3.0) << "key " << key;
    EXPECT_GT(mv.db, -80.0) << "key " << key;
  }
}

// Renders the bank's first preset as the importer converts it, with
// velostrin-render, and the bank itself with FluidSynth, from the same notes.
void fsRenderBoth(const TempHome& home, const std::string& fluidsynth, const fs::path& bankPath,
                  const std::string& bankName, const std::string& presetFile, const std::vector<int>& keys,
                  render::WavData* v, render::WavData* f) {
  auto log = std::make_unique<LogBuffer>();
  const SoundFontImportResult r = convertSoundFont(*log, bankPath.string(), home.documents().string());
  ASSERT_TRUE(r.ok) << r.message;
  const fs::path instrument = home.documents() / "Velostrin" / "Imported" / bankName / presetFile;
  const fs::path midi = home.path() / (bankName + ".mid");
  writeFile(midi, fsMidiFile(keys));
  const std::string ours = (home.path() / (bankName + "_velostrin.wav")).string();
  const std::string theirs = (home.path() / (bankName + "_fluidsynth.wav")).string();
  sfcompare::renderBoth(fluidsynth, instrument, bankPath, midi, midi, ours, theirs, v, f);
}

// A sine of `hz` for `seconds` at the render rate, as sample points.
std::vector<int16_t> fsSine(double hz, double seconds) {
  std::vector<int16_t> points;
  const int n = static_cast<int>(seconds * sfcompare::kRate);
  for (int i = 0; i < n; ++i)
    points.push_back(static_cast<int16_t>(
        std::lround(8000.0 * std::sin(2.0 * 3.14159265358979323846 * hz * i / sfcompare::kRate))));
  return points;
}

// The comparisons' sample: a sine of sfcompare::kSineHz, key 69, looped from frame
// 1000 to `loopEnd`.
Sf2TestSample fsLoopedSine(double seconds, uint32_t loopEnd) {
  Sf2TestSample sine;
  sine.name = "Sine";
  sine.points = fsSine(sfcompare::kSineHz, seconds);
  sine.loopStart = 1000;
  sine.loopEnd = loopEnd;
  sine.rate = static_cast<uint32_t>(sfcompare::kRate);
  sine.key = 69;
  return sine;
}

// Pitch corrections (with and without an overriding root key), a stereo
// pair whose halves both link to a mono sample, and a CC 10 pan modulator:
// both renderers give the same pitches, the same sides and pan.
TEST(SoundFontFluidSynth, CorrectionsBrokenPairsAndPanMatch) {
  const std::string fluidsynth = sfcompare::findFluidSynth();
  if (fluidsynth.empty())
    GTEST_SKIP() << "fluidsynth is not installed (package fluidsynth): comparison skipped";
  TempHome home;
  Sf2TestBank bank;
  auto sample = [&](const char* name, double hz, uint8_t key, int8_t correction, uint16_t link,
                    uint16_t type) {
    Sf2TestSample s;
    s.name = name;
    s.points = fsSine(hz, 0.8);
    s.rate = static_cast<uint32_t>(sfcompare::kRate);
    s.key = key;
    s.correction = correction;
    s.link = link;
    s.type = type;
    bank.samples.push_back(s);
  };
  sample("Sine", sfcompare::kSineHz, 69, 0, 0, 1);
  // Recorded 40 cents flat, corrected by +40.
  sample("Flat", sfcompare::kSineHz * std::pow(2.0, -40.0 / 1200.0), 69, 40, 0, 1);
  // Recorded 30 cents sharp of key 60's 441 Hz, corrected by -30; the zone
  // overrides its root key with 74.
  sample("Sharp", sfcompare::kSineHz * std::pow(2.0, 30.0 / 1200.0), 60, -30, 0, 1);
  // A left and a right half that both link to the mono sample 0.
  sample("Left", sfcompare::kSineHz, 69, 0, 0, 4);
  sample("Right", sfcompare::kSineHz * 1.5, 69, 0, 0, 2);
  Sf2TestInstrument inst{"Mixed", {}};
  inst.zones.push_back({{{43, sf2Range(60, 69)}, {53, 1}}, {}});
  inst.zones.push_back({{{43, sf2Range(70, 79)}, {58, 74}, {53, 2}}, {}});
  inst.zones.push_back({{{43, sf2Range(80, 89)}, {17, static_cast<uint16_t>(-500)}, {53, 3}}, {}});
  inst.zones.push_back({{{43, sf2Range(80, 89)}, {17, 500}, {53, 4}}, {}});
  inst.zones.push_back({{{43, sf2Range(90, 99)}, {53, 0}}, {{0x028A, 17, 500, 0, 0}}});
  bank.instruments.push_back(inst);
  bank.presets.push_back({"Mixed", 0, 0, {{{{41, 0}}, {}}}});
  const fs::path bankPath = home.path() / "Mixed.sf2";
  writeFile(bankPath, bank.bytes());

  render::WavData v, f;
  const std::vector<int> keys = {69, 74, 81, 93, -(32 + 1), 93};
  fsRenderBoth(home, fluidsynth, bankPath, "Mixed", "0001_Mixed.txt", keys, &v, &f);
  if (HasFatalFailure()) return;

  struct Pitch {
    int note, channel;
    double hz;
  };
  const Pitch pitches[] = {
      {0, 0, sfcompare::kSineHz},        // key 69: the flat sample corrected
      {1, 0, sfcompare::kSineHz},        // key 74 on root key 74: the sharp sample corrected
      {2, 0, sfcompare::kSineHz * 2.0},  // key 81: the left half alone on the left
      {2, 1, sfcompare::kSineHz * 3.0},  // and the right half alone on the right
  };
  std::printf("note channel  expected Hz  FluidSynth Hz (cents)  Velostrin Hz (cents)\n");
  for (const Pitch& p : pitches) {
    const FsMeasure mv = fsMeasure(v, p.note, p.channel);
    const FsMeasure mf = fsMeasure(f, p.note, p.channel);
    std::printf("%4d %7d  %11.2f  %13.2f (%+6.2f)  %12.2f (%+6.2f)\n", p.note, p.channel, p.hz, mf.hz,
                fsCents(mf.hz, p.hz), mv.hz, fsCents(mv.hz, p.hz));
    EXPECT_NEAR(fsCents(mf.hz, p.hz), 0.0, 2.0) << "FluidSynth, note " << p.note << " channel " << p.channel;
    EXPECT_NEAR(fsCents(mv.hz, p.hz), 0.0, 2.0) << "Velostrin, note " << p.note << " channel " << p.channel;
  }
  // Pan: the left channel's level above the right one's, in dB. Before any
  // CC 10 the note is in the middle; CC 10 = 32 moves it to the left about
  // half way (the two pan laws differ by under 2 dB there).
  std::printf("note  FluidSynth L-R dB  Velostrin L-R dB\n");
  for (int note : {3, 4}) {
    const double fDiff = fsMeasure(f, note, 0).db - fsMeasure(f, note, 1).db;
    const double vDiff = fsMeasure(v, note, 0).db - fsMeasure(v, note, 1).db;
    std::printf("%4d  %17.2f  %16.2f\n", note, fDiff, vDiff);
    EXPECT_GT(fsMeasure(v, note, 1).db, -80.0) << "note " << note << " is silent on the right";
    EXPECT_NEAR(vDiff, fDiff, 3.0) << "note " << note;
  }
}

// The low-pass filter's cutoff and resonance: a sine at the cutoff is raised
// by the resonance peak, less half of it in dB for the gain that the format
// takes off; one far below the cutoff is lowered by that gain alone; one
// above the cutoff falls off. Each zone's level against an unfiltered zone
// agrees.
TEST(SoundFontFluidSynth, FilterCutoffAndResonanceMatch) {
  const std::string fluidsynth = sfcompare::findFluidSynth();
  if (fluidsynth.empty())
    GTEST_SKIP() << "fluidsynth is not installed (package fluidsynth): comparison skipped";
  TempHome home;
  Sf2TestBank bank;
  bank.samples.push_back(fsLoopedSine(1.0, 1000 + 100 * 400));
  // The sample's frequency in absolute cents.
  const int atSine = static_cast<int>(std::lround(1200.0 * std::log2(sfcompare::kSineHz / 8.176)));
  struct Filter {
    int cutoff, q;  // absolute cents (13500: none), centibels
  };
  const Filter filters[] = {{13500, 0},           {atSine, 0},        {atSine, 60},
                            {atSine, 120},        {atSine, 200},      {atSine, 300},
                            {atSine + 2400, 200}, {atSine - 2400, 0}, {atSine + 1200, 0}};
  Sf2TestInstrument inst{"Filtered", {}};
  std::vector<int> keys;
  for (size_t i = 0; i < std::size(filters); ++i) {
    const int key = 60 + static_cast<int>(i);
    keys.push_back(key);
    // Each zone plays the sine at its own pitch on its own key.
    inst.zones.push_back({{{43, sf2Range(key, key)},
                           {8, static_cast<uint16_t>(filters[i].cutoff)},
                           {9, static_cast<uint16_t>(filters[i].q)},
                           {54, 1},
                           {58, static_cast<uint16_t>(key)},
                           {53, 0}},
                          {}});
  }
  bank.instruments.push_back(inst);
  bank.presets.push_back({"Filtered", 0, 0, {{{{41, 0}}, {}}}});
  const fs::path bankPath = home.path() / "Filtered.sf2";
  writeFile(bankPath, bank.bytes());

  render::WavData v, f;
  fsRenderBoth(home, fluidsynth, bankPath, "Filtered", "0001_Filtered.txt", keys, &v, &f);
  if (HasFatalFailure()) return;
  const double vRef = fsMeasure(v, 0).db, fRef = fsMeasure(f, 0).db;
  std::printf("cutoff (cents)  Q (cB)  FluidSynth dB  Velostrin dB (both against the unfiltered zone)\n");
  for (size_t n = 1; n < keys.size(); ++n) {
    const double fDb = fsMeasure(f, static_cast<int>(n)).db - fRef;
    const double vDb = fsMeasure(v, static_cast<int>(n)).db - vRef;
    std::printf("%14d  %6d  %13.2f  %12.2f\n", filters[n].cutoff, filters[n].q, fDb, vDb);
    EXPECT_NEAR(vDb, fDb, 1.5) << "cutoff " << filters[n].cutoff << " cents, Q " << filters[n].q << " cB";
  }
}

}  // namespace
}  // namespace velostrin::test

namespace velostrin::test {
namespace {

// The share of notes that must agree. TimGM6mb stands at 55 of 57 and
// FluidR3_GM at 57 of 57: the notes apart are TimGM6mb's polysynth pad
// (program 90), whose resonant filter sweeps under its envelope, where the
// state-variable filter and FluidSynth's biquad part at high resonance.
constexpr int kFsAgreeingPercent = 95;

// A fixed sample of the melodic presets of a General MIDI bank, three keys
// each, played by the generated files and by FluidSynth: most of the notes
// agree within 5 cents and, after one level offset for the bank, 3 dB.
void fsCompareBank(const std::string& fluidsynth, const char* bankFile, const std::vector<int>& programs) {
  TempHome home;
  SoundFontImportResult r;
  Sf2Bank bank;
  if (!sfcompare::importAndRead(bankFile, home.documents(), &r, &bank)) return;

  const std::vector<int> keys = {48, 60, 72};
  constexpr double kLead = 0.5, kOn = 0.6, kSpacing = 1.2, kFrom = 0.15, kTo = 0.45;
  struct Note {
    int program, key;
    double cents, vDb, fDb;
  };
  std::vector<Note> notes;
  for (int program : programs) {
    const std::string file = sfcompare::presetFileName(bank, 0, program);
    if (file.empty()) continue;
    std::vector<sfcompare::MidiEvent> events;
    for (size_t n = 0; n < keys.size(); ++n) {
      events.push_back({kLead + n * kSpacing, sfcompare::midiMessage(0x90, keys[n], 100)});
      events.push_back({kLead + n * kSpacing + kOn, sfcompare::midiMessage(0x80, keys[n], 64)});
    }
    const fs::path vMidi = home.path() / "v.mid", fMidi = home.path() / "f.mid";
    writeFile(vMidi, sfcompare::midiFile(events));
    events.push_back({0.0, sfcompare::midiMessage(0xC0, program)});
    writeFile(fMidi, sfcompare::midiFile(events));
    render::WavData v, f;
    sfcompare::renderBoth(fluidsynth, fs::path(r.outputFolder) / file, bankFile, vMidi, fMidi,
                          (home.path() / "v.wav").string(), (home.path() / "f.wav").string(), &v, &f);
    if (::testing::Test::HasFatalFailure()) return;
    for (size_t n = 0; n < keys.size(); ++n) {
      const size_t from = static_cast<size_t>((kLead + n * kSpacing + kFrom) * 44100);
      const size_t to = static_cast<size_t>((kLead + n * kSpacing + kTo) * 44100);
      notes.push_back(
          {program, keys[n], render::pitchShiftCents(render::framesOf(v), render::framesOf(f), from, to),
           render::levelDb(render::framesOf(v), from, to), render::levelDb(render::framesOf(f), from, to)});
    }
  }
  ASSERT_FALSE(notes.empty());
  std::vector<double> offsets;
  for (const Note& n : notes)
    if (n.fDb > -70.0 && n.vDb > -70.0) offsets.push_back(n.vDb - n.fDb);
  ASSERT_FALSE(offsets.empty());
  std::sort(offsets.begin(), offsets.end());
  const double offset = offsets[offsets.size() / 2];
  int good = 0;
  std::printf("%s: level offset %.2f dB\nprogram key  cents  V-F dB (offset removed)\n", bankFile, offset);
  for (const Note& n : notes) {
    const bool silent = n.fDb < -70.0 && n.vDb - offset < -67.0;
    const bool ok = silent || (std::fabs(n.cents) <= 5.0 && std::fabs(n.vDb - n.fDb - offset) <= 3.0);
    good += ok ? 1 : 0;
    std::printf("%7d %3d %7.2f  %7.2f%s\n", n.program, n.key, n.cents, n.vDb - n.fDb - offset,
                ok ? "" : "  <--");
  }
  std::printf("%s: %d of %zu notes agree\n", bankFile, good, notes.size());
  EXPECT_GE(good * 100, kFsAgreeingPercent * static_cast<int>(notes.size())) << bankFile;
}

TEST(SoundFontFluidSynth, GeneralMidiBanksAgreeNoteForNote) {
  const std::string fluidsynth = sfcompare::findFluidSynth();
  if (fluidsynth.empty())
    GTEST_SKIP() << "fluidsynth is not installed (package fluidsynth): comparison skipped";
  // Every sixth melodic program below the sound effects.
  std::vector<int> programs;
  for (int p = 0; p < 112; p += 6) programs.push_back(p);
  int compared = 0;
  for (const char* bank : {"/usr/share/sounds/sf2/TimGM6mb.sf2", "/usr/share/sounds/sf2/FluidR3_GM.sf2"}) {
    if (!fs::exists(bank)) continue;
    ++compared;
    fsCompareBank(fluidsynth, bank, programs);
  }
  if (compared == 0) GTEST_SKIP() << "no General MIDI bank installed (package timgm6mb-soundfont)";
}

}  // namespace
}  // namespace velostrin::test

namespace velostrin::test {
namespace {

// The format's default modulators (volume, pan, modulation wheel, pitch
// wheel), the sustain pedal, the volume envelope and the zone details the
// import once got wrong, each against FluidSynth on a bank of looped sines:
// preset 0 plays plain zones under controllers, preset 1 an envelope,
// preset 2 a fine tune, a hard pan, a left and right pair of zones, a looped
// region and a key its preset zone leaves out.
TEST(SoundFontFluidSynth, ControllersPedalEnvelopeAndZonesMatch) {
  const std::string fluidsynth = sfcompare::findFluidSynth();
  if (fluidsynth.empty())
    GTEST_SKIP() << "fluidsynth is not installed (package fluidsynth): comparison skipped";
  TempHome home;
  Sf2TestBank bank;
  bank.samples.push_back(fsLoopedSine(0.1, 4000));
  auto u = [](int v) { return static_cast<uint16_t>(v); };
  bank.instruments.push_back({"Plain", {{{{54, 1}, {53, 0}}, {}}}});
  // Attack 0.5 s, decay 1 s, sustain 48 dB down, release 0.5 s.
  bank.instruments.push_back(
      {"Env", {{{{34, u(-1200)}, {36, 0}, {37, 480}, {38, u(-1200)}, {54, 1}, {53, 0}}, {}}}});
  Sf2TestInstrument details{"Details", {}};
  details.zones.push_back({{{43, sf2Range(60, 60)}, {52, u(-8)}, {54, 1}, {53, 0}}, {}});
  details.zones.push_back({{{43, sf2Range(62, 62)}, {17, u(-500)}, {54, 1}, {53, 0}}, {}});
  details.zones.push_back({{{43, sf2Range(64, 64)}, {17, u(-500)}, {48, 60}, {54, 1}, {53, 0}}, {}});
  details.zones.push_back({{{43, sf2Range(64, 64)}, {17, 500}, {48, 60}, {54, 1}, {53, 0}}, {}});
  details.zones.push_back({{{43, sf2Range(66, 66)}, {0, 200}, {54, 1}, {53, 0}}, {}});
  details.zones.push_back({{{43, sf2Range(72, 72)}, {54, 1}, {53, 0}}, {}});
  bank.instruments.push_back(details);
  bank.presets.push_back({"Plain", 0, 0, {{{{41, 0}}, {}}}});
  bank.presets.push_back({"Env", 1, 0, {{{{41, 1}}, {}}}});
  bank.presets.push_back({"Details", 2, 0, {{{{43, sf2Range(0, 70)}, {41, 2}}, {}}}});
  const fs::path bankPath = home.path() / "Sines.sf2";
  writeFile(bankPath, bank.bytes());
  auto log = std::make_unique<LogBuffer>();
  const SoundFontImportResult r = convertSoundFont(*log, bankPath.string(), home.documents().string());
  ASSERT_TRUE(r.ok) << r.message;

  auto renderPreset = [&](int program, const char* file, const std::vector<sfcompare::MidiEvent>& events,
                          render::WavData* v, render::WavData* f) {
    const fs::path vMidi = home.path() / "v.mid", fMidi = home.path() / "f.mid";
    writeFile(vMidi, sfcompare::midiFile(events));
    std::vector<sfcompare::MidiEvent> withProgram = events;
    withProgram.push_back({0.0, sfcompare::midiMessage(0xC0, program)});
    writeFile(fMidi, sfcompare::midiFile(withProgram));
    sfcompare::renderBoth(fluidsynth, fs::path(r.outputFolder) / file, bankPath, vMidi, fMidi,
                          (home.path() / (std::string(file) + ".v.wav")).string(),
                          (home.path() / (std::string(file) + ".f.wav")).string(), v, f);
  };

  // Preset 0: the controllers and the pedal.
  render::WavData v, f;
  renderPreset(
      0, "0001_Plain.txt",
      {{0.5, sfcompare::midiMessage(0x90, 69, 127)},    {0.9, sfcompare::midiMessage(0xB0, 7, 32)},
       {1.3, sfcompare::midiMessage(0x80, 69, 64)},     {1.4, sfcompare::midiMessage(0xB0, 7, 100)},
       {2.0, sfcompare::midiMessage(0x90, 69, 127)},    {2.4, sfcompare::midiMessage(0xB0, 10, 0)},
       {2.8, sfcompare::midiMessage(0x80, 69, 64)},     {2.9, sfcompare::midiMessage(0xB0, 10, 64)},
       {3.4, sfcompare::midiMessage(0xB0, 1, 127)},     {3.5, sfcompare::midiMessage(0x90, 69, 127)},
       {4.5, sfcompare::midiMessage(0x80, 69, 64)},     {4.6, sfcompare::midiMessage(0xB0, 1, 0)},
       {4.9, sfcompare::midiMessage(0xE0, 0x7F, 0x7F)}, {5.0, sfcompare::midiMessage(0x90, 69, 127)},
       {5.8, sfcompare::midiMessage(0x80, 69, 64)},     {5.9, sfcompare::midiMessage(0xE0, 0x00, 0x40)},
       {6.4, sfcompare::midiMessage(0xB0, 64, 127)},    {6.5, sfcompare::midiMessage(0x90, 69, 127)},
       {6.8, sfcompare::midiMessage(0x80, 69, 64)},     {7.8, sfcompare::midiMessage(0xB0, 64, 0)}},
      &v, &f);
  if (HasFatalFailure()) return;
  auto both = [&](double a, double b, int channel) {
    return std::make_pair(sfcompare::window(v, a, b, channel), sfcompare::window(f, a, b, channel));
  };
  const auto [refV, refF] = both(0.6, 0.85, 0);
  const double offset = refV.db - refF.db;
  std::printf("level offset %.2f dB\n", offset);
  // CC 7 = 32: 20 dB below the default 100 in both.
  const auto [cc7V, cc7F] = both(1.0, 1.25, 0);
  std::printf("CC 7 = 32: FluidSynth %.2f dB, Velostrin %.2f dB\n", cc7F.db - refF.db, cc7V.db - refV.db);
  EXPECT_NEAR(cc7V.db - refV.db, cc7F.db - refF.db, 1.0);
  EXPECT_LT(cc7F.db - refF.db, -15.0);
  // CC 10 = 0: the note goes to the left; the right side falls silent.
  const auto [panLV, panLF] = both(2.5, 2.75, 0);
  const auto [panRV, panRF] = both(2.5, 2.75, 1);
  std::printf("CC 10 = 0: L-R FluidSynth %.2f dB, Velostrin %.2f dB\n", panLF.db - panRF.db,
              panLV.db - panRV.db);
  EXPECT_NEAR(panLV.db - refV.db, panLF.db - refF.db, 1.0);
  EXPECT_GT(panLV.db - panRV.db, 30.0);
  // CC 1 = 127: vibrato of the same depth.
  const auto [vibV, vibF] = both(3.8, 4.3, 0);
  std::printf("CC 1 = 127: pitch spread FluidSynth %.1f cents, Velostrin %.1f cents\n", vibF.spreadCents,
              vibV.spreadCents);
  EXPECT_GT(vibF.spreadCents, 40.0);
  EXPECT_NEAR(vibV.spreadCents, vibF.spreadCents, 0.3 * vibF.spreadCents);
  // The pitch wheel at its top: two semitones up in both.
  const auto [bendV, bendF] = both(5.2, 5.7, 0);
  std::printf("pitch wheel: FluidSynth %.2f Hz, Velostrin %.2f Hz\n", bendF.hz, bendV.hz);
  EXPECT_NEAR(fsCents(bendV.hz, bendF.hz), 0.0, 5.0);
  EXPECT_NEAR(fsCents(bendF.hz, sfcompare::kSineHz), 200.0, 5.0);
  // The pedal holds the released note at its level until it is lifted.
  const auto [heldV, heldF] = both(7.2, 7.6, 0);
  const auto [goneV, goneF] = both(8.3, 8.6, 0);
  std::printf("pedal: held FluidSynth %.2f dB, Velostrin %.2f dB; lifted %.2f, %.2f\n", heldF.db - refF.db,
              heldV.db - refV.db, goneF.db - refF.db, goneV.db - refV.db);
  EXPECT_NEAR(heldV.db - refV.db, heldF.db - refF.db, 3.0);
  EXPECT_LT(goneV.db - refV.db, -60.0);

  // Preset 1: the volume envelope, window by window.
  renderPreset(1, "0002_Env.txt",
               {{0.5, sfcompare::midiMessage(0x90, 69, 127)}, {3.0, sfcompare::midiMessage(0x80, 69, 64)}},
               &v, &f);
  if (HasFatalFailure()) return;
  std::printf("envelope: time  FluidSynth dB  Velostrin dB (offset removed)\n");
  for (double t : {0.6, 0.8, 0.95, 1.2, 1.4, 2.0, 2.8, 3.03}) {
    const auto [ev, ef] = both(t, t + 0.05, 0);
    std::printf("%6.2f  %8.2f  %8.2f\n", t, ef.db - refF.db, ev.db - offset - refF.db);
    EXPECT_NEAR(ev.db - offset, ef.db, 3.0) << "at " << t << " s";
  }

  // Preset 2: fine tune, hard pan, a pair of zones, a looped region, a key
  // outside the preset zone.
  renderPreset(2, "0003_Details.txt",
               {{0.5, sfcompare::midiMessage(0x90, 60, 127)},
                {1.0, sfcompare::midiMessage(0x80, 60, 64)},
                {1.5, sfcompare::midiMessage(0x90, 62, 127)},
                {2.0, sfcompare::midiMessage(0x80, 62, 64)},
                {2.5, sfcompare::midiMessage(0x90, 64, 127)},
                {3.0, sfcompare::midiMessage(0x80, 64, 64)},
                {3.5, sfcompare::midiMessage(0x90, 66, 127)},
                {5.5, sfcompare::midiMessage(0x80, 66, 64)},
                {6.0, sfcompare::midiMessage(0x90, 72, 127)},
                {6.5, sfcompare::midiMessage(0x80, 72, 64)}},
               &v, &f);
  if (HasFatalFailure()) return;
  const auto [tuneV, tuneF] = both(0.6, 0.95, 0);
  std::printf("fine tune -8: FluidSynth %.3f Hz, Velostrin %.3f Hz\n", tuneF.hz, tuneV.hz);
  EXPECT_NEAR(fsCents(tuneV.hz, tuneF.hz), 0.0, 1.0);
  const auto [hardV, hardF] = both(1.6, 1.95, 0);
  std::printf("hard left: FluidSynth %.2f dB, Velostrin %.2f dB\n", hardF.db - refF.db, hardV.db - refV.db);
  EXPECT_NEAR(hardV.db - refV.db, hardF.db - refF.db, 1.0);
  const auto [pairLV, pairLF] = both(2.6, 2.95, 0);
  const auto [pairRV, pairRF] = both(2.6, 2.95, 1);
  std::printf("pair: L FluidSynth %.2f dB, Velostrin %.2f dB; R %.2f, %.2f\n", pairLF.db - refF.db,
              pairLV.db - refV.db, pairRF.db - refF.db, pairRV.db - refV.db);
  EXPECT_NEAR(pairLV.db - refV.db, pairLF.db - refF.db, 1.0);
  EXPECT_NEAR(pairLV.db, pairRV.db, 1.0);
  const auto [loopV, loopF] = both(5.0, 5.4, 0);
  std::printf("looped region after 1.5 s: FluidSynth %.2f dB, Velostrin %.2f dB\n", loopF.db - refF.db,
              loopV.db - refV.db);
  EXPECT_NEAR(loopV.db - refV.db, loopF.db - refF.db, 1.0);
  const auto [outV, outF] = both(6.1, 6.45, 0);
  std::printf("key outside the preset zone: FluidSynth %.2f dB, Velostrin %.2f dB\n", outF.db, outV.db);
  EXPECT_LT(outF.db, -90.0);
  EXPECT_LT(outV.db, -90.0);
}

}  // namespace
}  // namespace velostrin::test

namespace velostrin::test {
namespace {

// One zone's volume envelope played by the generated file and by FluidSynth:
// its generators, the MIDI events, the start times of the 50 ms windows
// compared and a time by which both renders have ended.
struct FsEnvelopeCase {
  const char* name;
  std::vector<std::pair<uint16_t, uint16_t>> envelope;
  std::vector<sfcompare::MidiEvent> events;
  std::vector<double> windows;
  double silentFrom;
};

const std::string kFsOn = sfcompare::midiMessage(0x90, 69, 127),
                  kFsOff = sfcompare::midiMessage(0x80, 69, 64);
const std::string kFsPedalDown = sfcompare::midiMessage(0xB0, 64, 127),
                  kFsPedalUp = sfcompare::midiMessage(0xB0, 64, 0);

// Each case is a preset of its own on a looped sine; a plain zone's steady
// level sets the offset between the renderers. Windows agree within 4 dB
// down to -45 dB (the single-segment decay and release curves stay within
// that of the format's there; they part further down, where they fall to
// silence sooner), below it the generated file must be quiet too; at
// `silentFrom` both have ended.
void fsCompareEnvelopes(const std::string& fluidsynth, const std::vector<FsEnvelopeCase>& cases) {
  TempHome home;
  Sf2TestBank bank;
  bank.samples.push_back(fsLoopedSine(0.1, 4000));
  bank.instruments.push_back({"Plain", {{{{54, 1}, {53, 0}}, {}}}});
  bank.presets.push_back({"Plain", 0, 0, {{{{41, 0}}, {}}}});
  for (size_t i = 0; i < cases.size(); ++i) {
    Sf2TestZone zone{cases[i].envelope, {}};
    zone.gens.push_back({54, 1});
    zone.gens.push_back({53, 0});
    const std::string name = "Env" + std::to_string(i);
    bank.instruments.push_back({name, {zone}});
    bank.presets.push_back({name,
                            sfcompare::u16(static_cast<int>(i) + 1),
                            0,
                            {{{{41, sfcompare::u16(static_cast<int>(i) + 1)}}, {}}}});
  }
  const fs::path bankPath = home.path() / "Envelopes.sf2";
  writeFile(bankPath, bank.bytes());
  auto log = std::make_unique<LogBuffer>();
  const SoundFontImportResult r = convertSoundFont(*log, bankPath.string(), home.documents().string());
  ASSERT_TRUE(r.ok) << r.message;

  auto renderPreset = [&](int program, const std::string& file,
                          const std::vector<sfcompare::MidiEvent>& events, render::WavData* v,
                          render::WavData* f) {
    const fs::path vMidi = home.path() / "v.mid", fMidi = home.path() / "f.mid";
    writeFile(vMidi, sfcompare::midiFile(events));
    std::vector<sfcompare::MidiEvent> withProgram = events;
    withProgram.push_back({0.0, sfcompare::midiMessage(0xC0, program)});
    writeFile(fMidi, sfcompare::midiFile(withProgram));
    sfcompare::renderBoth(fluidsynth, fs::path(r.outputFolder) / file, bankPath, vMidi, fMidi,
                          (home.path() / (file + ".v.wav")).string(),
                          (home.path() / (file + ".f.wav")).string(), v, f);
  };
  render::WavData v, f;
  renderPreset(0, "0001_Plain.txt", {{0.5, kFsOn}, {1.0, kFsOff}}, &v, &f);
  if (::testing::Test::HasFatalFailure()) return;
  const double refV = sfcompare::window(v, 0.6, 0.9, 0).db, refF = sfcompare::window(f, 0.6, 0.9, 0).db;

  for (size_t i = 0; i < cases.size(); ++i) {
    const FsEnvelopeCase& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string file = "000" + std::to_string(i + 2) + "_Env" + std::to_string(i) + ".txt";
    renderPreset(static_cast<int>(i + 1), file, c.events, &v, &f);
    if (::testing::Test::HasFatalFailure()) return;
    std::printf("%s: time  FluidSynth dB  Velostrin dB\n", c.name);
    for (double t : c.windows) {
      const double dv = sfcompare::window(v, t, t + 0.05, 0).db - refV,
                   df = sfcompare::window(f, t, t + 0.05, 0).db - refF;
      std::printf("%6.2f  %8.2f  %8.2f\n", t, df, dv);
      if (df < -45.0)
        EXPECT_LT(dv, -35.0) << "at " << t << " s";
      else
        EXPECT_NEAR(dv, df, 4.0) << "at " << t << " s";
    }
    const double endV = sfcompare::window(v, c.silentFrom, c.silentFrom + 0.2, 0).db - refV;
    const double endF = sfcompare::window(f, c.silentFrom, c.silentFrom + 0.2, 0).db - refF;
    std::printf("ended: FluidSynth %.2f dB, Velostrin %.2f dB\n", endF, endV);
    EXPECT_LT(endF, -80.0);
    EXPECT_LT(endV, -80.0);
  }
}

// Timecents: 0 is 1 s, -1200 0.5 s, 1200 2 s, -2786 0.2 s, -3986 0.1 s;
// sustain in centibels below full.

// A note released during its decay releases from the level it reached and
// ends, with or without a hold stage; under the pedal it stays near that
// level until the pedal lifts, then releases and ends.
TEST(SoundFontFluidSynth, EnvelopesReleasedDuringTheDecayMatch) {
  const std::string fluidsynth = sfcompare::findFluidSynth();
  if (fluidsynth.empty())
    GTEST_SKIP() << "fluidsynth is not installed (package fluidsynth): comparison skipped";
  fsCompareEnvelopes(
      fluidsynth,
      {{"released during the decay",
        {{36, sfcompare::u16(1200)}, {37, 600}, {38, sfcompare::u16(-1200)}},
        {{0.5, kFsOn}, {1.0, kFsOff}},
        {0.9, 1.02, 1.1, 1.2, 1.3, 1.45},
        1.7},
       {"released during the decay after a hold",
        {{35, sfcompare::u16(-2786)}, {36, sfcompare::u16(1200)}, {37, 600}, {38, sfcompare::u16(-1200)}},
        {{0.5, kFsOn}, {1.2, kFsOff}},
        {1.1, 1.22, 1.3, 1.4, 1.5, 1.65},
        1.9},
       {"released during the decay under the pedal",
        {{36, sfcompare::u16(0)}, {37, 240}, {38, sfcompare::u16(-1200)}},
        {{0.3, kFsPedalDown}, {0.5, kFsOn}, {0.7, kFsOff}, {2.5, kFsPedalUp}},
        {0.65, 0.75, 0.9, 1.2, 1.6, 2.0, 2.4, 2.55, 2.7},
        3.2},
       {"a decay to silence released during the decay",
        {{36, sfcompare::u16(2400)}, {37, 1000}, {38, sfcompare::u16(-2000)}},
        {{0.5, kFsOn}, {1.5, kFsOff}},
        {1.0, 1.4, 1.55, 1.65, 1.75},
        2.2},
       {"a decay to silence under the pedal",
        {{36, sfcompare::u16(2400)}, {37, 1000}, {38, sfcompare::u16(-2000)}},
        {{0.3, kFsPedalDown}, {0.5, kFsOn}, {1.0, kFsOff}, {2.5, kFsPedalUp}},
        {0.9, 1.1, 1.5, 2.0, 2.4, 2.55, 2.65},
        3.2},
       {"released at the sustain under the pedal",
        {{36, sfcompare::u16(-2786)}, {37, 480}, {38, sfcompare::u16(-1200)}},
        {{0.3, kFsPedalDown}, {0.5, kFsOn}, {1.0, kFsOff}, {2.0, kFsPedalUp}},
        {0.9, 1.1, 1.5, 1.9, 2.05, 2.2},
        2.7}});
}

// Key scaling of the hold and the decay (100 timecents a key): the stage
// lasts 2^((60 - key) / 12) times its time, longer below key 60 and shorter
// above it.
TEST(SoundFontFluidSynth, KeyScaledHoldAndDecayMatch) {
  const std::string fluidsynth = sfcompare::findFluidSynth();
  if (fluidsynth.empty())
    GTEST_SKIP() << "fluidsynth is not installed (package fluidsynth): comparison skipped";
  auto on = [](int key) { return sfcompare::midiMessage(0x90, key, 127); };
  auto off = [](int key) { return sfcompare::midiMessage(0x80, key, 64); };
  const std::vector<std::pair<uint16_t, uint16_t>> decay = {{36, 0}, {37, 600}, {40, 100}},
                                                   hold = {{35, sfcompare::u16(-1200)},
                                                           {36, sfcompare::u16(-2786)},
                                                           {37, 600},
                                                           {39, 100}};
  fsCompareEnvelopes(fluidsynth, {{"decay at key 36 (4 s)",
                                   decay,
                                   {{0.5, on(36)}, {2.5, off(36)}},
                                   {0.6, 1.0, 1.3, 2.4},
                                   2.8},
                                  {"decay at key 96 (0.125 s)",
                                   decay,
                                   {{0.5, on(96)}, {1.5, off(96)}},
                                   {0.5, 0.55, 0.7, 1.0},
                                   1.8},
                                  {"hold at key 36 (2 s)",
                                   hold,
                                   {{0.5, on(36)}, {3.2, off(36)}},
                                   {0.6, 1.5, 2.3, 2.7, 3.0},
                                   3.5},
                                  {"hold at key 96 (62 ms)",
                                   hold,
                                   {{0.5, on(96)}, {1.5, off(96)}},
                                   {0.5, 0.6, 0.8, 1.2},
                                   1.8}});
}

// A zone with a delay or a hold stage, held by the pedal past its note off,
// goes on through its stages, stays at its sustain until the pedal lifts
// and then releases over its release time.
TEST(SoundFontFluidSynth, DelayOrHoldZonesSustainUnderThePedal) {
  const std::string fluidsynth = sfcompare::findFluidSynth();
  if (fluidsynth.empty())
    GTEST_SKIP() << "fluidsynth is not installed (package fluidsynth): comparison skipped";
  fsCompareEnvelopes(
      fluidsynth,
      {{"a hold stage under the pedal",
        {{35, sfcompare::u16(-3986)}, {36, sfcompare::u16(-1200)}, {37, 120}, {38, sfcompare::u16(-1200)}},
        {{0.3, kFsPedalDown}, {0.5, kFsOn}, {1.5, kFsOff}, {2.5, kFsPedalUp}},
        {1.2, 1.6, 2.0, 2.4, 2.55, 2.7},
        3.2},
       {"a delay stage under the pedal",
        {{33, sfcompare::u16(-3986)}, {36, sfcompare::u16(-1200)}, {37, 120}, {38, sfcompare::u16(-1200)}},
        {{0.3, kFsPedalDown}, {0.5, kFsOn}, {1.5, kFsOff}, {2.5, kFsPedalUp}},
        {1.2, 1.6, 2.0, 2.4, 2.55, 2.7},
        3.2},
       {"a delay stage released during the decay under the pedal",
        {{33, sfcompare::u16(-3986)}, {36, sfcompare::u16(0)}, {37, 240}, {38, sfcompare::u16(-1200)}},
        {{0.3, kFsPedalDown}, {0.5, kFsOn}, {0.8, kFsOff}, {2.5, kFsPedalUp}},
        {0.75, 0.85, 1.0, 1.3, 1.7, 2.4, 2.55, 2.7},
        3.2}});
}

// A zone whose modulation envelope drives the pitch (an octave at its peak,
// sustain at half: 600 cents up), its key let go under the pedal: the pitch
// stays at the sustain until the pedal lifts, with and without a hold stage
// (the two envelope forms the import writes); on the way there the decay
// follows FluidSynth's.
TEST(SoundFontFluidSynth, TheModulationEnvelopeSustainsUnderThePedal) {
  const std::string fluidsynth = sfcompare::findFluidSynth();
  if (fluidsynth.empty())
    GTEST_SKIP() << "fluidsynth is not installed (package fluidsynth): comparison skipped";
  TempHome home;
  Sf2TestBank bank;
  bank.samples.push_back(fsLoopedSine(0.1, 4000));
  // Modulation envelope: attack 0.1 s, decay 0.2 s to 50 %, release 0.5 s;
  // the volume envelope holds its level and releases over 1 s.
  const std::vector<std::pair<uint16_t, uint16_t>> common = {{7, 1200},
                                                             {26, sfcompare::u16(-3986)},
                                                             {28, sfcompare::u16(-2786)},
                                                             {29, 500},
                                                             {30, sfcompare::u16(-1200)},
                                                             {38, 0},
                                                             {54, 1},
                                                             {53, 0}};
  struct Case {
    const char* name;
    std::vector<std::pair<uint16_t, uint16_t>> extra;
  };
  const Case cases[] = {{"attack, decay, sustain", {}}, {"with a hold stage", {{27, sfcompare::u16(-3986)}}}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    Sf2TestZone zone{cases[i].extra, {}};
    zone.gens.insert(zone.gens.end(), common.begin(), common.end());  // the sample last
    const std::string name = "ModEnv" + std::to_string(i);
    bank.instruments.push_back({name, {zone}});
    bank.presets.push_back(
        {name, sfcompare::u16(static_cast<int>(i)), 0, {{{{41, sfcompare::u16(static_cast<int>(i))}}, {}}}});
  }
  const fs::path bankPath = home.path() / "ModEnv.sf2";
  writeFile(bankPath, bank.bytes());
  auto log = std::make_unique<LogBuffer>();
  const SoundFontImportResult r = convertSoundFont(*log, bankPath.string(), home.documents().string());
  ASSERT_TRUE(r.ok) << r.message;
  const std::vector<sfcompare::MidiEvent> events = {
      {0.3, kFsPedalDown}, {0.5, kFsOn}, {1.0, kFsOff}, {2.0, kFsPedalUp}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string file = "000" + std::to_string(i + 1) + "_ModEnv" + std::to_string(i) + ".txt";
    const fs::path vMidi = home.path() / "v.mid", fMidi = home.path() / "f.mid";
    writeFile(vMidi, sfcompare::midiFile(events));
    std::vector<sfcompare::MidiEvent> withProgram = events;
    withProgram.push_back({0.0, sfcompare::midiMessage(0xC0, static_cast<int>(i))});
    writeFile(fMidi, sfcompare::midiFile(withProgram));
    render::WavData v, f;
    sfcompare::renderBoth(fluidsynth, fs::path(r.outputFolder) / file, bankPath, vMidi, fMidi,
                          (home.path() / (file + ".v.wav")).string(),
                          (home.path() / (file + ".f.wav")).string(), &v, &f);
    if (::testing::Test::HasFatalFailure()) return;
    std::printf("%s: time  FluidSynth cents  Velostrin cents\n", cases[i].name);
    // During the decay: it falls the whole range per decay time, so it
    // reaches the sustain after half of it. The pitch moves about 6 cents
    // per millisecond there, hence the short windows and the margin: the
    // two renders' envelopes may start a few milliseconds apart.
    const double decayStart = 0.6 + 0.1 * static_cast<double>(i);
    for (double t : {decayStart + 0.03, decayStart + 0.07}) {
      const sfcompare::Window wv = sfcompare::window(v, t, t + 0.02, 0),
                              wf = sfcompare::window(f, t, t + 0.02, 0);
      ASSERT_GT(wv.hz, 0.0) << "at " << t << " s";
      ASSERT_GT(wf.hz, 0.0) << "at " << t << " s";
      const double cv = 1200.0 * std::log2(wv.hz / sfcompare::kSineHz),
                   cf = 1200.0 * std::log2(wf.hz / sfcompare::kSineHz);
      std::printf("%6.2f  %8.1f  %8.1f\n", t, cf, cv);
      EXPECT_NEAR(cv, cf, 30.0) << "in the decay at " << t << " s";
    }
    // Before the key goes up, just after, and to the end of the pedal.
    for (double t : {0.92, 1.05, 1.3, 1.6, 1.9}) {
      const sfcompare::Window wv = sfcompare::window(v, t, t + 0.05, 0),
                              wf = sfcompare::window(f, t, t + 0.05, 0);
      ASSERT_GT(wv.hz, 0.0) << "at " << t << " s";
      ASSERT_GT(wf.hz, 0.0) << "at " << t << " s";
      const double cv = 1200.0 * std::log2(wv.hz / sfcompare::kSineHz),
                   cf = 1200.0 * std::log2(wf.hz / sfcompare::kSineHz);
      std::printf("%6.2f  %8.1f  %8.1f\n", t, cf, cv);
      EXPECT_NEAR(cf, 600.0, 5.0) << "at " << t << " s";
      EXPECT_NEAR(cv, cf, 5.0) << "at " << t << " s";
    }
    // Both end once the pedal is up.
    EXPECT_LT(sfcompare::window(v, 3.4, 3.6, 0).db, -80.0);
  }
}

}  // namespace
}  // namespace velostrin::test
