// Helpers of the side-by-side comparisons of imported SoundFont presets:
// the preset's generated instrument file rendered by velostrin-render and
// the bank rendered by FluidSynth (the reference renderer of SoundFont
// banks) from the same notes, and measures of the two renders.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
#include "support/temp_home.h"
#include "wav_file.h"

namespace velostrin::test::sfcompare {

constexpr double kRate = 44100.0;
constexpr double kSineHz = 441.0;  // 100 points per cycle at 44100 Hz

// FluidSynth from the PATH; empty when it is not installed.
inline std::string findFluidSynth() {
  const char* path = std::getenv("PATH");
  const std::string dirs = path ? path : "/usr/bin";
  size_t at = 0;
  while (at <= dirs.size()) {
    const size_t end = dirs.find(':', at);
    const std::string dir = dirs.substr(at, end == std::string::npos ? std::string::npos : end - at);
    const std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / "fluidsynth";
    if (std::filesystem::exists(candidate)) return candidate.string();
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return "";
}

struct MidiEvent {
  double time;  // seconds
  std::string bytes;
};

inline std::string midiMessage(int a, int b, int c = -1) {
  std::string s{static_cast<char>(a), static_cast<char>(b)};
  if (c >= 0) s += static_cast<char>(c);
  return s;
}

// A format 0 MIDI file of the events at 120 beats per minute, 960 ticks a
// second.
inline std::string midiFile(std::vector<MidiEvent> events) {
  std::stable_sort(events.begin(), events.end(),
                   [](const MidiEvent& a, const MidiEvent& b) { return a.time < b.time; });
  auto var = [](uint32_t v) {
    std::string s(1, static_cast<char>(v & 0x7F));
    while (v >>= 7) s.insert(s.begin(), static_cast<char>(0x80 | (v & 0x7F)));
    return s;
  };
  std::string track = var(0) + std::string("\xFF\x51\x03\x07\xA1\x20", 6);
  long last = 0;
  for (const MidiEvent& e : events) {
    const long tick = std::lround(e.time * 960);
    track += var(static_cast<uint32_t>(tick - last)) + e.bytes;
    last = tick;
  }
  track += var(960) + std::string("\xFF\x2F\x00", 3);
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  return std::string("MThd") + be32(6) + std::string("\x00\x00\x00\x01\x01\xE0", 6) + "MTrk" +
         be32(static_cast<uint32_t>(track.size())) + track;
}

// Renders the instrument file (its reverb taken out, so that the zones are
// heard alone) with velostrin-render from vMidi and the bank with FluidSynth
// from fMidi, and reads both renders.
inline void renderBoth(const std::string& fluidsynth, const std::filesystem::path& instrument,
                       const std::filesystem::path& bank, const std::filesystem::path& vMidi,
                       const std::filesystem::path& fMidi, const std::string& ours, const std::string& theirs,
                       render::WavData* v, render::WavData* f) {
  std::string text = readFile(instrument);
  const size_t wet = text.find("VSTVAR 1, 50,");
  ASSERT_NE(wet, std::string::npos);
  text.replace(wet, 13, "VSTVAR 1, 0,");
  writeFile(instrument, text);
  ASSERT_EQ(platform::runProcess({VELOSTRIN_RENDER_EXE, "--instrument", instrument.string(), "--midi",
                                  vMidi.string(), "--rate", "44100", "--out", ours}),
            0);
  ASSERT_EQ(platform::runProcess({fluidsynth, "-n",  "-i",  "-q",   "-R",          "0",           "-C",
                                  "0",        "-g",  "1.0", "-r",   "44100",       "-O",          "float",
                                  "-T",       "wav", "-F",  theirs, bank.string(), fMidi.string()}),
            0);
  std::string error;
  ASSERT_TRUE(render::readFloatWav(ours, v, &error)) << error;
  ASSERT_TRUE(render::readFloatWav(theirs, f, &error)) << error;
}

// Level (dB), pitch (Hz, from rising zero crossings) and the spread of the
// pitch (cents between the lowest and the highest period) of one channel
// over [from, to) seconds.
struct Window {
  double db = -999.0, hz = 0.0, spreadCents = 0.0;
};

inline Window window(const render::WavData& wav, double from, double to, int channel = 0) {
  const size_t a = std::max<size_t>(1, static_cast<size_t>(from * wav.sampleRate));
  const size_t b = std::min(wav.frames(), static_cast<size_t>(to * wav.sampleRate));
  Window w;
  if (b <= a + 2) return w;
  double sum = 0.0, first = -1.0, last = -1.0, lo = 1e30, hi = 0.0;
  int crossings = 0;
  for (size_t i = a; i < b; ++i) {
    const double x0 = wav.at(i - 1, channel), x1 = wav.at(i, channel);
    sum += x1 * x1;
    if (x0 < 0.0 && x1 >= 0.0) {
      const double t = static_cast<double>(i - 1) + x0 / (x0 - x1);
      if (last >= 0.0) {
        lo = std::min(lo, t - last);
        hi = std::max(hi, t - last);
      }
      if (first < 0.0) first = t;
      last = t;
      ++crossings;
    }
  }
  w.db = 10.0 * std::log10(sum / static_cast<double>(b - a) + 1e-30);
  if (crossings > 1) {
    w.hz = (crossings - 1) * wav.sampleRate / (last - first);
    w.spreadCents = 1200.0 * std::log2(hi / lo);
  }
  return w;
}

inline double centsOf(double hz) { return 1200.0 * std::log2(hz / kSineHz); }

// A sine of kSineHz at key 69, looped from point 1000 to 4000.
inline Sf2TestSample loopedSine() {
  Sf2TestSample sine;
  sine.name = "Sine";
  for (int i = 0; i < 4410; ++i)
    sine.points.push_back(
        static_cast<int16_t>(std::lround(8000.0 * std::sin(2.0 * 3.14159265358979323846 * i / 100.0))));
  sine.loopStart = 1000;
  sine.loopEnd = 4000;
  sine.rate = static_cast<uint32_t>(kRate);
  sine.key = 69;
  return sine;
}

inline uint16_t u16(int v) { return static_cast<uint16_t>(v); }

// Imports the bank file into `documents` and reads its records; false (with
// a failure reported) when either fails.
inline bool importAndRead(const std::string& bankFile, const std::filesystem::path& documents,
                          SoundFontImportResult* imported, Sf2Bank* bank) {
  auto log = std::make_unique<LogBuffer>();
  *imported = convertSoundFont(*log, bankFile, documents.string());
  EXPECT_TRUE(imported->ok) << imported->message;
  const std::string raw = readFile(bankFile);
  Sf2MemorySource source(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
  std::string error;
  const bool read = readSoundFont(source, "bank", *log, *bank, &error);
  EXPECT_TRUE(read) << error;
  return imported->ok && read;
}

// The imported file of the bank's preset (program, bank number), or an empty
// name when the bank has no such preset.
inline std::string presetFileName(const Sf2Bank& bank, int bankNumber, int program) {
  int index = -1;
  for (size_t i = 0; i + 1 < bank.presets.size(); ++i)
    if (bank.presets[i].preset == program && bank.presets[i].bank == bankNumber) index = static_cast<int>(i);
  if (index < 0) return "";
  char name[20];
  std::memcpy(name, bank.presets[index].name, sizeof name);
  cleanSoundFontName(name);
  char file[64];
  std::snprintf(file, sizeof file, "%04d_%s.txt", index + 1, name);
  return file;
}

}  // namespace velostrin::test::sfcompare
