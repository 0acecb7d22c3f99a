// A whole General MIDI song through one instance of a bank's imported
// 16-channel combined file (velostrin-render) and through FluidSynth playing
// the bank itself, compared note by note: the song starts every channel the
// way General MIDI files do (Reset All Controllers, bank select 0, a program
// change), sends a bank select to a bank the file lacks, plays drums on
// channel 10, bends, holds and lets go the sustain pedal, lowers the
// expression and the volume, and resets a bent and pedalled channel halfway.
// Each note sounds alone, so that its pitch and level can be measured.
//
// The bank is TimGM6mb (package timgm6mb-soundfont); VELOSTRIN_GM_SONG_BANKS
// names other banks (separated by ':') to compare by hand instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/log.h"
#include "sound_measures.h"
#include "soundfont/soundfont_import.h"
#include "soundfont_fluidsynth_support.h"
#include "support/temp_home.h"
#include "wav_file.h"

namespace velostrin::test {
namespace {

namespace fs = std::filesystem;

constexpr int kGmSongDrumChannel = 9;
constexpr double kGmSongLead = 0.5, kGmSongSpacing = 1.2, kGmSongFrom = 0.15, kGmSongTo = 0.45;
// Drums are measured at their strike, from the first point of each render
// (FluidSynth's file player starts notes up to a few milliseconds apart from
// the file's times, and a closed hi-hat falls about 1 dB a millisecond): a
// closed hi-hat is gone in 0.1 s.
constexpr double kGmSongDrumTo = 0.09;

// The first frame at or after `from` seconds (less 5 ms) that reaches 1 %
// of the render's peak over the next 0.2 s: where the note's strike starts
// in this render.
size_t gmSongStrike(const render::WavData& wav, double from) {
  const size_t first = static_cast<size_t>(std::max(0.0, from - 0.005) * wav.sampleRate);
  const size_t last = std::min(wav.frames(), first + static_cast<size_t>(0.2 * wav.sampleRate));
  double peak = 0.0;
  for (size_t i = first; i < last; ++i)
    for (int c = 0; c < wav.channels; ++c) peak = std::max(peak, static_cast<double>(std::fabs(wav.at(i, c))));
  for (size_t i = first; i < last; ++i)
    for (int c = 0; c < wav.channels; ++c)
      if (std::fabs(wav.at(i, c)) >= 0.01 * peak && peak > 0.0) return i;
  return first;
}

// One note of the song, with the controller changes sent just before it.
struct GmSongNote {
  int channel, key, velocity;
  double length;  // seconds from note on to note off
  std::vector<std::string> before;
  const char* what;
};

std::string gmSongCc(int channel, int cc, int value) { return sfcompare::midiMessage(0xB0 | channel, cc, value); }
std::string gmSongBend(int channel, int value) {
  return sfcompare::midiMessage(0xE0 | channel, value & 0x7F, (value >> 7) & 0x7F);
}

// The song's notes: two per melodic channel (one at velocity 127), three
// drums on channel 10.
std::vector<GmSongNote> gmSongNotes() {
  std::vector<GmSongNote> notes;
  for (int c = 0; c < 16; ++c) {
    if (c == kGmSongDrumChannel) {
      for (int key : {36, 38, 42}) notes.push_back({c, key, 110, 0.6, {}, "drum"});
      continue;
    }
    GmSongNote first{c, 55 + (c % 4) * 3, 100, 0.6, {}, "plain"};
    GmSongNote second{c, 67 - (c % 3) * 2, 127, 0.6, {}, "velocity 127"};
    switch (c) {
      case 0:
        // The pedal holds the first note past its note off; Reset All
        // Controllers lifts it, so the second note's release is heard.
        first.before = {gmSongCc(c, 64, 127)};
        first.length = 0.1;
        first.what = "held by the pedal";
        second.before = {gmSongCc(c, 121, 0)};
        second.length = 0.1;
        second.what = "released after a reset lifted the pedal";
        break;
      case 5:
        first.before = {gmSongCc(c, 11, 64)};
        first.what = "expression 64";
        break;
      case 7:
        // A bend of half a semitone (the default range is 2), then Reset
        // All Controllers centres the wheel.
        first.before = {gmSongBend(c, 8192 + 2048)};
        first.what = "bent up half a semitone";
        second.before = {gmSongCc(c, 121, 0)};
        second.what = "after a reset centred the wheel";
        break;
      case 12:
        first.before = {gmSongCc(c, 7, 80)};
        first.what = "volume 80";
        break;
      case 14:
        first.before = {gmSongBend(c, 8192 - 4096)};
        first.what = "bent down a semitone";
        break;
      default:
        break;
    }
    notes.push_back(first);
    notes.push_back(second);
  }
  return notes;
}

// The song's MIDI events: at the start every channel gets Reset All
// Controllers, bank select 0 (MSB and LSB) and its program; channel 3 then
// selects bank 8, which General MIDI banks lack (its program plays from
// bank 0); then the notes one after the other.
std::vector<sfcompare::MidiEvent> gmSongEvents(const std::vector<GmSongNote>& notes) {
  static const int kPrograms[16] = {0, 24, 40, 33, 19, 56, 73, 48, 11, 0, 65, 4, 68, 61, 80, 6};
  std::vector<sfcompare::MidiEvent> events;
  for (int c = 0; c < 16; ++c) {
    events.push_back({0.0, gmSongCc(c, 121, 0)});
    events.push_back({0.0, gmSongCc(c, 0, 0)});
    events.push_back({0.0, gmSongCc(c, 32, 0)});
    events.push_back({0.0, sfcompare::midiMessage(0xC0 | c, kPrograms[c])});
  }
  events.push_back({0.01, gmSongCc(2, 0, 8)});
  events.push_back({0.01, sfcompare::midiMessage(0xC0 | 2, kPrograms[2])});
  for (size_t i = 0; i < notes.size(); ++i) {
    const GmSongNote& n = notes[i];
    const double on = kGmSongLead + static_cast<double>(i) * kGmSongSpacing;
    for (const std::string& m : n.before) events.push_back({on - 0.05, m});
    events.push_back({on, sfcompare::midiMessage(0x90 | n.channel, n.key, n.velocity)});
    events.push_back({on + n.length, sfcompare::midiMessage(0x80 | n.channel, n.key, 64)});
  }
  return events;
}

struct GmSongMeasure {
  double cents, vDb, fDb;
};

// Plays the song from one bank in both and returns the share of notes that
// agree (within 5 cents and, after the median level offset, 3 dB); every
// note must sound in both.
double gmSongAgreement(const std::string& fluidsynth, const std::string& bankFile) {
  TempHome home;
  auto log = std::make_unique<LogBuffer>();
  const SoundFontImportResult r = convertSoundFont(*log, bankFile, home.documents().string());
  EXPECT_TRUE(r.ok) << r.message;
  if (!r.ok) return 0.0;
  const std::vector<GmSongNote> notes = gmSongNotes();
  const fs::path midi = home.path() / "song.mid";
  writeFile(midi, sfcompare::midiFile(gmSongEvents(notes)));
  render::WavData v, f;
  sfcompare::renderBoth(fluidsynth, fs::path(r.outputFolder) / "0000_ALL_INSTRUMENTS_16.txt", bankFile, midi,
                        midi, (home.path() / "v.wav").string(), (home.path() / "f.wav").string(), &v, &f);
  if (::testing::Test::HasFatalFailure()) return 0.0;

  std::vector<GmSongMeasure> measured;
  for (size_t i = 0; i < notes.size(); ++i) {
    const double on = kGmSongLead + static_cast<double>(i) * kGmSongSpacing;
    const size_t from = static_cast<size_t>((on + kGmSongFrom) * sfcompare::kRate);
    const size_t to = static_cast<size_t>((on + kGmSongTo) * sfcompare::kRate);
    if (notes[i].channel == kGmSongDrumChannel) {
      const size_t vFrom = gmSongStrike(v, on), fFrom = gmSongStrike(f, on);
      const size_t length = static_cast<size_t>(kGmSongDrumTo * sfcompare::kRate);
      measured.push_back({0.0, render::levelDb(render::framesOf(v), vFrom, vFrom + length),
                          render::levelDb(render::framesOf(f), fFrom, fFrom + length)});
      continue;
    }
    measured.push_back({render::pitchShiftCents(render::framesOf(v), render::framesOf(f), from, to),
                        render::levelDb(render::framesOf(v), from, to),
                        render::levelDb(render::framesOf(f), from, to)});
  }
  std::vector<double> offsets;
  for (const GmSongMeasure& m : measured) offsets.push_back(m.vDb - m.fDb);
  std::sort(offsets.begin(), offsets.end());
  const double offset = offsets[offsets.size() / 2];
  std::printf("%s: level offset %.2f dB\nchannel key vel  cents  V-F dB    V dB    F dB  what\n", bankFile.c_str(), offset);
  int good = 0;
  for (size_t i = 0; i < notes.size(); ++i) {
    const GmSongNote& n = notes[i];
    const GmSongMeasure& m = measured[i];
    // Drums are judged on their level (cents 0): a cymbal has no pitch to
    // compare.
    const bool ok = std::fabs(m.cents) <= 5.0 && std::fabs(m.vDb - m.fDb - offset) <= 3.0;
    good += ok ? 1 : 0;
    std::printf("%7d %3d %3d %7.2f %7.2f %7.2f %7.2f  %s%s\n", n.channel + 1, n.key, n.velocity, m.cents,
                m.vDb - m.fDb - offset, m.vDb, m.fDb, n.what, ok ? "" : "  <--");
    EXPECT_GT(m.fDb, -60.0) << "FluidSynth, note " << i;
    EXPECT_GT(m.vDb, -60.0) << "Velostrin, note " << i << " (channel " << n.channel + 1 << ")";
  }
  const double share = static_cast<double>(good) / static_cast<double>(notes.size());
  std::printf("%s: %d of %zu notes agree (%.1f %%)\n", bankFile.c_str(), good, notes.size(), 100.0 * share);
  return share;
}

TEST(SoundFontFluidSynth, AGeneralMidiSongPlaysEveryChannelAsFluidSynthDoes) {
  const std::string fluidsynth = sfcompare::findFluidSynth();
  if (fluidsynth.empty())
    GTEST_SKIP() << "fluidsynth is not installed (package fluidsynth): comparison skipped";
  std::vector<std::string> banks;
  if (const char* list = std::getenv("VELOSTRIN_GM_SONG_BANKS")) {
    std::string s = list;
    for (size_t at = 0; at <= s.size();) {
      const size_t end = std::min(s.find(':', at), s.size());
      if (end > at) banks.push_back(s.substr(at, end - at));
      at = end + 1;
    }
  } else {
    banks.push_back("/usr/share/sounds/sf2/TimGM6mb.sf2");
  }
  int compared = 0;
  for (const std::string& bank : banks) {
    if (!fs::exists(bank)) continue;
    ++compared;
    SCOPED_TRACE(bank);
    EXPECT_GE(gmSongAgreement(fluidsynth, bank), 0.95);
  }
  if (compared == 0) GTEST_SKIP() << "no General MIDI bank installed (package timgm6mb-soundfont)";
}

}  // namespace
}  // namespace velostrin::test
