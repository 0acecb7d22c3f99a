// velostrin-sf-compare: plays every preset of a SoundFont bank note by note
// through the plug-in (the preset's imported instrument file, in-process
// through its VST entry) and through FluidSynth (its library, in the same
// process), and prints how many notes agree: within 5 cents in pitch and,
// after one level offset for the whole bank, within 3 dB; and how many
// soft and loud pairs of the same key differ by the same amount within 3 dB.
// A note whose FluidSynth render has no clear pitch (noise: less than half
// its power in spectral peaks 20 dB over the floor, pitch_clarity.h) is
// counted twice: judged on pitch and level in the first figure, on level
// alone in the second.
// Too slow for the test suite: scripts/compare-soundfont.sh runs it.
#include <fluidsynth.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/log.h"
#include "pitch_clarity.h"
#include "plugin_host.h"
#include "render.h"
#include "sound_measures.h"
#include "soundfont/soundfont_bank.h"
#include "soundfont/soundfont_import.h"
#include "wav_file.h"

namespace {

namespace fs = std::filesystem;
using namespace velostrin;

// Sample rate of both renders.
constexpr int kRate = 44100;
// Timing in seconds: the first note starts after kLead, each note is held kOn, notes start
// kSpacing apart, and pitch and level are measured from kFrom to kTo after each note-on, inside
// the held part.
constexpr double kLead = 0.3, kOn = 0.6, kSpacing = 1.2, kFrom = 0.15, kTo = 0.45;

struct Options {
  std::string bank;
  std::string work = (fs::temp_directory_path() / "velostrin-sf-compare").string();
  // Channels are 1-based as typed; presetNotes and the FluidSynth calls use ch - 1.
  std::vector<int> channels = {1, 2, 10, 16};
  std::vector<int> keys = {36, 48, 60, 72, 84};
  std::vector<int> drumKeys = {36, 38, 42, 46, 49};
  std::vector<int> velocities = {40, 100};
  std::vector<std::string> presets;  // the presets compared, by name as imported (empty: all)
  bool fullAttenuation = false;      // FluidSynth plays a copy with 2.5 x the attenuation generators
  bool sendVolume = false;           // CC 7 = 100 and CC 11 = 127 on every channel before the notes
  bool verbose = false;
  bool keep = false;  // the work folder (the imported files) stays
  // Peaks instead of the note-by-note comparison: every preset's keys 24 to
  // 96 at velocity 127, each alone, then a chord, with the peak of each.
  bool peaks = false;
  std::vector<int> peakChord = {36, 48, 52, 55, 60, 64, 67, 72, 76, 79, 84};
};

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// The bank with every attenuation generator 2.5 times larger: FluidSynth,
// which applies 0.4 x the attenuation, then applies all of it.
std::string fullAttenuationBank(std::string bytes) {
  // Reads a little-endian 32-bit value at a byte offset, as RIFF chunk sizes are stored.
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
    return v;
  };
  // Walks the top-level chunks after the 12-byte RIFF header; only a LIST chunk of type pdta is
  // entered, and within it only the pgen and igen sub-chunks, whose 4-byte records are stepped
  // through.
  size_t at = 12;
  while (at + 12 <= bytes.size()) {
    const uint32_t size = u32(at + 4);
    if (bytes.compare(at, 4, "LIST") == 0 && bytes.compare(at + 8, 4, "pdta") == 0) {
      size_t sub = at + 12;
      while (sub + 8 <= std::min<size_t>(bytes.size(), at + 8 + size)) {
        const uint32_t ssize = u32(sub + 4);
        if (bytes.compare(sub, 4, "pgen") == 0 || bytes.compare(sub, 4, "igen") == 0)
          for (size_t r = sub + 8; r + 4 <= sub + 8 + ssize && r + 4 <= bytes.size(); r += 4) {
            // Takes records whose 16-bit generator number is 48; the amount in the next two bytes
            // is signed little-endian. An amount of 100 becomes 250, while 20000 would give 50000
            // and is clamped to 32767.
            if (static_cast<uint8_t>(bytes[r]) != 48 || bytes[r + 1] != 0) continue;
            const int16_t a = static_cast<int16_t>(static_cast<uint8_t>(bytes[r + 2]) |
                                                   (static_cast<uint8_t>(bytes[r + 3]) << 8));
            const int scaled = std::clamp(static_cast<int>(std::lround(a * 2.5)), -32768, 32767);
            bytes[r + 2] = static_cast<char>(scaled & 0xFF);
            bytes[r + 3] = static_cast<char>((scaled >> 8) & 0xFF);
          }
        // Both loops skip the pad byte that follows an odd-sized chunk.
        sub += 8 + ssize + (ssize & 1);
      }
    }
    at += 8 + size + (size & 1);
  }
  return bytes;
}

struct NoteOn {
  int channel, key, velocity;
  double time;
};

// The notes of one preset: each channel, each key, each velocity; in the
// peaks mode a chord of the loudest velocity follows them.
std::vector<NoteOn> presetNotes(const Options& o, bool drums) {
  std::vector<NoteOn> notes;
  // In the normal mode notes run in channel, key, velocity order, so the velocities of one key sit
  // next to each other, which the soft and loud pairs in report rely on. With the defaults, 4 x 5
  // x 2 = 40 notes start at 0.3 s, 1.5 s, and so on up to 47.1 s.
  double t = kLead;
  // The peaks mode uses only the first channel and the last velocity; the chord's notes all share
  // one start time, which is how measurePeaks tells them from the single notes.
  if (o.peaks) {
    for (int key : o.keys) {
      notes.push_back({o.channels.front() - 1, key, o.velocities.back(), t});
      t += kSpacing;
    }
    if (!drums)
      for (int key : o.peakChord) notes.push_back({o.channels.front() - 1, key, o.velocities.back(), t});
    return notes;
  }
  for (int ch : o.channels)
    for (int key : drums ? o.drumKeys : o.keys)
      for (int vel : o.velocities) {
        notes.push_back({ch - 1, key, vel, t});
        t += kSpacing;
      }
  return notes;
}

double lengthOf(const std::vector<NoteOn>& notes) {
  // The render runs one spacing plus half a second past the last note-on, e.g. 47.1 + 1.2 + 0.5 =
  // 48.8 s for the defaults; an empty list still renders one second.
  return notes.empty() ? 1.0 : notes.back().time + kSpacing + 0.5;
}

// Stereo frames, interleaved.
using Audio = std::vector<float>;

bool renderVelostrin(const Options& o, const std::string& instrument, const std::vector<NoteOn>& notes,
                     Audio* audio, std::string* error) {
  std::string text = readAll(instrument);
  // Only the first occurrence of this text is changed, 13 being its length; an instrument file
  // without it is rendered unchanged.
  const size_t wet = text.find("VSTVAR 1, 50,");
  if (wet != std::string::npos) text.replace(wet, 13, "VSTVAR 1, 0,");
  // The dry copy sits beside the preset's file so that its WAV paths hold.
  const std::string copy = (fs::path(instrument).parent_path() / "zz_dry_compare.txt").string();
  writeAll(copy, text);
  render::RenderJob job;
  job.sampleRate = kRate;
  job.blockSize = 512;
  job.lengthSeconds = lengthOf(notes);
  job.instrumentPath = copy;
  job.outPath = o.work + "/v.wav";
  auto message = [&](double t, uint8_t a, uint8_t b, uint8_t c) {
    render::TimedMidi m;
    m.seconds = t;
    m.bytes[0] = a;
    m.bytes[1] = b;
    m.bytes[2] = c;
    m.size = 3;
    job.events.push_back(m);
  };
  // The controllers are sent at 0.01 s, before the first note at kLead.
  if (o.sendVolume)
    for (int ch : o.channels) {
      message(0.01, static_cast<uint8_t>(0xB0 + ch - 1), 7, 100);
      message(0.01, static_cast<uint8_t>(0xB0 + ch - 1), 11, 127);
    }
  for (const NoteOn& n : notes) {
    message(n.time, static_cast<uint8_t>(0x90 + n.channel), static_cast<uint8_t>(n.key),
            static_cast<uint8_t>(n.velocity));
    // Every note-on gets a note-off with velocity 64, kOn later.
    message(n.time + kOn, static_cast<uint8_t>(0x80 + n.channel), static_cast<uint8_t>(n.key), 64);
  }
  // A fresh host is loaded in-process for every preset.
  render::PluginHost host;
  if (!host.loadInProcess(error)) return false;
  render::RenderResult result;
  const bool ok = render::renderSong(host, job, &result, error);
  // The copy is removed whether or not the render succeeded.
  fs::remove(copy);
  if (!ok) return false;
  if (result.compileErrors > 0) {
    *error = "the preset's instrument file did not compile";
    return false;
  }
  render::WavData wav;
  if (!render::readFloatWav(job.outPath, &wav, error)) return false;
  // The file is read back into two channels: a mono render fills both sides from its one channel,
  // and channels past the second are dropped.
  audio->assign(wav.frames() * 2, 0.0f);
  for (size_t i = 0; i < wav.frames(); ++i)
    for (int c = 0; c < 2; ++c)
      (*audio)[i * 2 + c] = static_cast<float>(wav.at(i, std::min(c, wav.channels - 1)));
  return true;
}

void renderFluidSynth(fluid_synth_t* synth, int sfont, int bank, int program, const Options& o,
                      const std::vector<NoteOn>& notes, Audio* audio) {
  // The preset before may still sound (a reset lets its voices' tails run
  // on): the synth plays until every voice has ended before the notes.
  fluid_synth_all_sounds_off(synth, -1);
  fluid_synth_system_reset(synth);
  float scratch[2 * 64];
  // Renders in 64-frame blocks into a discarded buffer until no voice is active, at most 60
  // seconds' worth.
  for (int i = 0; i < 60 * kRate / 64 && fluid_synth_get_active_voice_count(synth) > 0; ++i)
    fluid_synth_write_float(synth, 64, scratch, 0, 2, scratch, 1, 2);
  for (int ch : o.channels) {
    // Every compared channel is set to the preset's bank and program before the notes.
    fluid_synth_program_select(synth, ch - 1, sfont, bank, program);
    if (o.sendVolume) {
      fluid_synth_cc(synth, ch - 1, 7, 100);
      fluid_synth_cc(synth, ch - 1, 11, 127);
    }
  }
  const size_t frames = static_cast<size_t>(lengthOf(notes) * kRate);
  audio->assign(frames * 2, 0.0f);
  struct Ev {
    size_t frame;
    bool on;
    const NoteOn* n;
  };
  std::vector<Ev> events;
  for (const NoteOn& n : notes) {
    // Times become frame numbers by truncation, e.g. 0.3 s is frame 13230.
    events.push_back({static_cast<size_t>(n.time * kRate), true, &n});
    events.push_back({static_cast<size_t>((n.time + kOn) * kRate), false, &n});
  }
  // The stable sort keeps events on one frame in the order they were added.
  std::stable_sort(events.begin(), events.end(), [](const Ev& a, const Ev& b) { return a.frame < b.frame; });
  size_t at = 0, next = 0;
  // Dispatches every event due at the current frame, then renders up to the next event's frame and
  // at most 64 frames, so each event lands on its exact frame.
  while (at < frames) {
    while (next < events.size() && events[next].frame <= at) {
      const NoteOn& n = *events[next].n;
      if (events[next].on)
        fluid_synth_noteon(synth, n.channel, n.key, n.velocity);
      else
        fluid_synth_noteoff(synth, n.channel, n.key);
      ++next;
    }
    size_t until = frames;
    if (next < events.size()) until = std::min(until, events[next].frame);
    const int count = static_cast<int>(std::min<size_t>(until - at, 64));
    const int step = std::max(count, 1);
    // Left and right are written interleaved straight into the buffer: left at offset 0, right at
    // 1, both with stride 2.
    fluid_synth_write_float(synth, step, audio->data() + at * 2, 0, 2, audio->data() + at * 2, 1, 2);
    at += static_cast<size_t>(step);
  }
  audio->resize(frames * 2);
}

// Stereo frames at the render rate, as the measures read them.
render::FramesView framesOf(const Audio& a) {
  // The frame count is half the sample count, since the audio is stereo interleaved.
  return {a.data(), a.size() / 2, 2, static_cast<double>(kRate)};
}

// One row per note: cents from pitchShiftCents of the two renders, vDb and fDb the plug-in's and
// FluidSynth's levels in the measurement window.
struct Measured {
  std::string preset;
  int bank, program, channel, key, velocity;
  double cents, vDb, fDb;
  double peakShare;  // of FluidSynth's render: below kClearPitchShare, no clear pitch
  bool clearPitch() const { return peakShare >= sfcompare::kClearPitchShare; }
};

// Parses comma-separated integers; an empty item, as in "1,,2", or an empty text fails, and an
// item that is not a number becomes 0 through atoi.
bool parseList(const char* text, std::vector<int>* out) {
  out->clear();
  std::stringstream s(text);
  std::string item;
  while (std::getline(s, item, ',')) {
    if (item.empty()) return false;
    out->push_back(std::atoi(item.c_str()));
  }
  return !out->empty();
}

// Exit code 2 for wrong arguments; the thresholds printed come from the pitch-clarity constants.
int usage() {
  std::fprintf(
      stderr,
      "usage: velostrin-sf-compare BANK.sf2 [--channels 1,2,10,16] [--keys 36,48,60,72,84] "
      "[--drum-keys 36,38,42,46,49] [--velocities 40,100] [--full-attenuation] [--send-volume] "
      "[--presets NAME,NAME] [--work DIR] [--keep] [--verbose] [--peaks]\n"
      "A note agrees within 5 cents and 3 dB of FluidSynth (after one level offset per bank). A note\n"
      "whose FluidSynth render keeps less than %.0f %% of its power (40 Hz to 6 kHz) in spectral peaks\n"
      "%.0f dB over the local floor has no clear pitch: the second figure judges it on level alone.\n"
      "--verbose lists the notes that do not agree and the notes without a clear pitch.\n"
      "--peaks prints instead the peaks of every preset's keys 24 to 96 at velocity 127, each alone, and of\n"
      "a chord, for both renderers; without --verbose only presets over 0 dBFS or 3 dB over FluidSynth.\n",
      100.0 * sfcompare::kClearPitchShare, 20.0 * std::log10(sfcompare::kPeakOverFloor));
  return 2;
}

void report(const Options& o, const std::vector<Measured>& notes) {
  // The bank's level offset is the median of V minus F over notes above -70 dB in both renders;
  // with an even count the upper middle is taken, e.g. sorted {-1, 0.5, 2, 3} gives 2.
  std::vector<double> offsets;
  for (const Measured& n : notes)
    if (n.fDb > -70.0 && n.vDb > -70.0) offsets.push_back(n.vDb - n.fDb);
  std::sort(offsets.begin(), offsets.end());
  const double offset = offsets.empty() ? 0.0 : offsets[offsets.size() / 2];
  std::printf("%s: level offset %.2f dB (median of %zu sounding notes)\n", o.bank.c_str(), offset,
              offsets.size());
  auto agrees = [&](const Measured& n) {
    // A note counts as silent, and so as agreeing, when FluidSynth is below -70 dB and the
    // plug-in, offset removed, is below -67 dB.
    const bool silent = n.fDb < -70.0 && n.vDb - offset < -67.0;
    return silent || (std::fabs(n.cents) <= 5.0 && std::fabs(n.vDb - n.fDb - offset) <= 3.0);
  };
  // The same with a note of no clear pitch judged on its level alone.
  auto agreesByClearPitch = [&](const Measured& n) {
    const bool silent = n.fDb < -70.0 && n.vDb - offset < -67.0;
    return silent ||
           ((!n.clearPitch() || std::fabs(n.cents) <= 5.0) && std::fabs(n.vDb - n.fDb - offset) <= 3.0);
  };
  if (o.verbose) {
    std::printf("notes without a clear pitch (channel %d; share of power in peaks):\n", o.channels.front());
    for (const Measured& n : notes)
      if (n.channel == o.channels.front() && n.fDb > -70.0 && !n.clearPitch())
        std::printf("  %-20s bank %3d prog %3d key %3d vel %3d: %.2f, %+7.2f cents\n", n.preset.c_str(),
                    n.bank, n.program, n.key, n.velocity, n.peakShare, n.cents);
    std::printf("notes that do not agree:\n");
  }
  for (int pass = 0; pass < 2; ++pass) {
    // Pass 0 counts the melodic presets, pass 1 the drum kits of bank 128.
    const bool drums = pass == 1;
    for (int ch : o.channels) {
      int count = 0, good = 0, clearGood = 0, unclear = 0, pitchGood = 0, levelGood = 0, pairs = 0,
          pairsGood = 0;
      for (size_t i = 0; i < notes.size(); ++i) {
        const Measured& n = notes[i];
        if ((n.bank == 128) != drums || n.channel != ch) continue;
        ++count;
        good += agrees(n) ? 1 : 0;
        clearGood += agreesByClearPitch(n) ? 1 : 0;
        unclear += n.fDb > -70.0 && !n.clearPitch() ? 1 : 0;
        // A note that FluidSynth leaves silent counts as agreeing in pitch, whatever its cents.
        pitchGood += std::fabs(n.cents) <= 5.0 || n.fDb < -70.0 ? 1 : 0;
        levelGood +=
            std::fabs(n.vDb - n.fDb - offset) <= 3.0 || (n.fDb < -70.0 && n.vDb - offset < -67.0) ? 1 : 0;
        if (o.verbose && !agrees(n))
          std::printf(
              "  %-20s bank %3d prog %3d ch %2d key %3d vel %3d: %+7.2f cents, V-F %+7.2f dB (F %.1f dB)%s\n",
              n.preset.c_str(), n.bank, n.program, n.channel, n.key, n.velocity, n.cents,
              n.vDb - n.fDb - offset, n.fDb, n.clearPitch() ? "" : " no clear pitch");
        // Soft and loud: each note against the next one of the same key
        // and a different velocity.
        if (i + 1 < notes.size() && notes[i + 1].key == n.key && notes[i + 1].channel == ch &&
            notes[i + 1].preset == n.preset && notes[i + 1].velocity != n.velocity && n.fDb > -70.0 &&
            notes[i + 1].fDb > -70.0) {
          // With velocities 40,100 each key yields one pair, 40 against 100, since 100 against the
          // next key's 40 fails the key test. dv - df compares the two renders' velocity steps, so
          // the bank offset cancels out.
          ++pairs;
          const double dv = n.vDb - notes[i + 1].vDb, df = n.fDb - notes[i + 1].fDb;
          const bool ok = std::fabs(dv - df) <= 3.0;
          pairsGood += ok ? 1 : 0;
          if (o.verbose && !ok)
            std::printf("  %-20s bank %3d prog %3d ch %2d key %3d: velocity step V %+.2f dB, F %+.2f dB\n",
                        n.preset.c_str(), n.bank, n.program, ch, n.key, dv, df);
        }
      }
      // A channel with no notes in this pass prints nothing.
      if (count == 0) continue;
      std::printf(
          "%s channel %2d: %5d notes, %5.1f %% agree (pitch %5.1f %%, level %5.1f %%), %5.1f %% with %d of "
          "no clear pitch judged by level; soft/loud pairs %5.1f %% of %d within 3 dB\n",
          drums ? "drum kits" : "melodic  ", ch, count, 100.0 * good / count, 100.0 * pitchGood / count,
          100.0 * levelGood / count, 100.0 * clearGood / count, unclear,
          pairs ? 100.0 * pairsGood / pairs : 0.0, pairs);
    }
  }
  // The level difference per velocity (offset removed): a velocity curve
  // that parts from FluidSynth's shows as a trend.
  for (int vel : o.velocities) {
    // lo and hi start at sentinels that any real difference replaces.
    double sum = 0.0, lo = 1e9, hi = -1e9;
    int count = 0;
    for (const Measured& n : notes)
      if (n.velocity == vel && n.fDb > -70.0 && n.vDb > -70.0) {
        const double d = n.vDb - n.fDb - offset;
        sum += d;
        lo = std::min(lo, d);
        hi = std::max(hi, d);
        ++count;
      }
    if (count > 0)
      std::printf("velocity %3d: V-F %+6.2f dB on average (%+6.2f to %+6.2f) over %d notes\n", vel, sum / count, lo,
                  hi, count);
  }
  if (o.verbose)
    for (const Measured& n : notes)
      std::printf("  %-20s key %3d vel %3d: V %7.2f F %7.2f V-F %+6.2f\n", n.preset.c_str(), n.key, n.velocity,
                  n.vDb, n.fDb, n.vDb - n.fDb - offset);
  int good = 0, clearGood = 0, unclear = 0;
  for (const Measured& n : notes) {
    good += agrees(n) ? 1 : 0;
    clearGood += agreesByClearPitch(n) ? 1 : 0;
    unclear += n.fDb > -70.0 && !n.clearPitch() ? 1 : 0;
  }
  // At least 1, so that an empty run prints 0 % instead of dividing by zero.
  const double all = std::max<double>(static_cast<double>(notes.size()), 1.0);
  std::printf(
      "all: %d of %zu notes agree (%.1f %%); with the %d of no clear pitch judged by level, %d (%.1f %%)\n",
      good, notes.size(), 100.0 * good / all, unclear, clearGood, 100.0 * clearGood / all);
}

// Peak in dBFS over frames [from, to) of both channels, clipped to the audio's end; the 1e-12
// floor makes silence about -240 dB, the value PresetPeaks starts from.
double peakOf(const Audio& a, size_t from, size_t to) {
  float m = 0.0f;
  for (size_t i = from * 2; i < std::min(to * 2, a.size()); ++i) m = std::max(m, std::fabs(a[i]));
  return 20.0 * std::log10(m + 1e-12);
}

struct PresetPeaks {
  std::string preset;
  int bank, program;
  double vNote = -240.0, fNote = -240.0;  // the loudest single note's peak (dBFS)
  int vKey = -1, fKey = -1;
  int vOver = 0, fOver = 0;  // single notes over 0 dBFS
  double vChord = -240.0, fChord = -240.0;
  double worstExcess = -240.0;  // the largest V - F of the notes' peaks
  int worstKey = -1;
};

PresetPeaks measurePeaks(const std::string& name, const Sf2PresetHeader& ph, const std::vector<NoteOn>& notes,
                         const Audio& v, const Audio& f) {
  PresetPeaks p{name, ph.bank, ph.preset};
  for (const NoteOn& n : notes) {
    // Each window runs from the note-on to the next note's start, one spacing later.
    const size_t from = static_cast<size_t>(n.time * kRate), to = static_cast<size_t>((n.time + kSpacing) * kRate);
    const double pv = peakOf(v, from, to), pf = peakOf(f, from, to);
    // The notes lie in one vector, so (&n)[-1] and (&n)[1] are its neighbours: a note sharing the
    // previous note's time is a later chord note and is skipped, while the first chord note,
    // sharing the next note's time, records the chord's peak.
    if (&n != &notes.front() && n.time == (&n)[-1].time) continue;  // a chord's further notes
    const bool chord = &n != &notes.back() && (&n)[1].time == n.time;
    if (chord) {
      p.vChord = pv;
      p.fChord = pf;
      continue;
    }
    if (pv > p.vNote) p.vNote = pv, p.vKey = n.key;
    if (pf > p.fNote) p.fNote = pf, p.fKey = n.key;
    p.vOver += pv > 0.0 ? 1 : 0;
    p.fOver += pf > 0.0 ? 1 : 0;
    // Only notes where FluidSynth peaks above -60 dBFS count towards worstExcess, so near-silent
    // reference notes cannot produce it.
    if (pf > -60.0 && pv - pf > p.worstExcess) p.worstExcess = pv - pf, p.worstKey = n.key;
  }
  return p;
}

void reportPeaks(const Options& o, const std::vector<PresetPeaks>& all) {
  std::printf("%s: peaks at velocity %d, keys %d to %d alone and a chord (dBFS)\n", o.bank.c_str(),
              o.velocities.back(), o.keys.front(), o.keys.back());
  std::printf("%-20s %4s %4s  %7s %3s %7s %3s  %4s %4s  %7s %7s  %7s %3s\n", "preset", "bank", "prog", "V note",
              "key", "F note", "key", "V>0", "F>0", "V chord", "F chord", "V-F max", "key");
  int vOver = 0, fOver = 0, presetsOver = 0;
  for (const PresetPeaks& p : all) {
    vOver += p.vOver;
    fOver += p.fOver;
    presetsOver += p.vOver > 0 ? 1 : 0;
    // Without --verbose only presets with a plug-in peak over 0 dBFS or an excess of 3 dB or more
    // are printed; the totals still include every preset.
    if (!o.verbose && p.vOver == 0 && p.worstExcess < 3.0) continue;
    std::printf("%-20s %4d %4d  %7.2f %3d %7.2f %3d  %4d %4d  %7.2f %7.2f  %7.2f %3d\n", p.preset.c_str(),
                p.bank, p.program, p.vNote, p.vKey, p.fNote, p.fKey, p.vOver, p.fOver, p.vChord, p.fChord,
                p.worstExcess, p.worstKey);
  }
  std::printf("all: %zu presets; single notes over 0 dBFS: Velostrin %d (in %d presets), FluidSynth %d\n",
              all.size(), vOver, presetsOver, fOver);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Consumes the following argument as the value; an option given last gets nullptr, falls
    // through to the last branch and prints the usage.
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--channels" && (v = next())) {
      if (!parseList(v, &o.channels)) return usage();
    } else if (a == "--keys" && (v = next())) {
      if (!parseList(v, &o.keys)) return usage();
    } else if (a == "--drum-keys" && (v = next())) {
      if (!parseList(v, &o.drumKeys)) return usage();
    } else if (a == "--velocities" && (v = next())) {
      if (!parseList(v, &o.velocities)) return usage();
    } else if (a == "--presets" && (v = next())) {
      std::stringstream names(v);
      for (std::string name; std::getline(names, name, ',');) o.presets.push_back(name);
    } else if (a == "--work" && (v = next())) {
      o.work = v;
    } else if (a == "--full-attenuation") {
      o.fullAttenuation = true;
    } else if (a == "--send-volume") {
      o.sendVolume = true;
    } else if (a == "--peaks") {
      o.peaks = true;
    } else if (a == "--keep") {
      o.keep = true;
    } else if (a == "--verbose") {
      o.verbose = true;
    } else if (a[0] != '-' && o.bank.empty()) {
      o.bank = a;
    } else {
      return usage();
    }
  }
  if (o.bank.empty()) return usage();
  // The work folder is emptied and recreated, so anything it held before is deleted.
  fs::remove_all(o.work);
  fs::create_directories(o.work);
  auto log = std::make_unique<LogBuffer>();
  // The bank is imported into instrument files under the work folder, then parsed again below for
  // the preset headers that name those files.
  const SoundFontImportResult imported = convertSoundFont(*log, o.bank, o.work + "/documents");
  if (!imported.ok) {
    std::fprintf(stderr, "import failed: %s\n", imported.message.c_str());
    return 1;
  }
  const std::string raw = readAll(o.bank);
  Sf2MemorySource source(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
  Sf2Bank bank;
  std::string error;
  if (!readSoundFont(source, "bank", *log, bank, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::string fluidBank = o.bank;
  if (o.fullAttenuation) {
    fluidBank = o.work + "/full.sf2";
    writeAll(fluidBank, fullAttenuationBank(raw));
  }
  // A null log function silences FluidSynth's warning and info messages.
  fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
  fluid_set_log_function(FLUID_INFO, nullptr, nullptr);
  fluid_settings_t* settings = new_fluid_settings();
  fluid_settings_setnum(settings, "synth.sample-rate", kRate);
  // Unit gain with reverb and chorus off, so FluidSynth is compared without effects.
  fluid_settings_setnum(settings, "synth.gain", 1.0);
  fluid_settings_setint(settings, "synth.reverb.active", 0);
  fluid_settings_setint(settings, "synth.chorus.active", 0);
  fluid_settings_setint(settings, "synth.polyphony", 256);
  fluid_synth_t* synth = new_fluid_synth(settings);
  const int sfont = fluid_synth_sfload(synth, fluidBank.c_str(), 0);
  if (sfont == FLUID_FAILED) {
    std::fprintf(stderr, "FluidSynth could not load %s\n", fluidBank.c_str());
    return 1;
  }
  if (o.peaks) {
    // The options already hold their defaults, so the arguments are scanned again to tell whether
    // --keys or --velocities was given; only when not do the peaks defaults, keys 24 to 96 and
    // velocity 127, apply.
    bool keysGiven = false, velocitiesGiven = false;
    for (int i = 1; i < argc; ++i) {
      keysGiven |= std::string(argv[i]) == "--keys";
      velocitiesGiven |= std::string(argv[i]) == "--velocities";
    }
    if (!keysGiven) {
      o.keys.clear();
      for (int k = 24; k <= 96; ++k) o.keys.push_back(k);
    }
    if (!velocitiesGiven) o.velocities = {127};
  }
  std::vector<Measured> measured;
  std::vector<PresetPeaks> peaks;
  // The last header is the terminal record that ends an SF2 preset list, so it is left out, and
  // the progress count uses size - 1.
  for (size_t p = 0; p + 1 < bank.presets.size(); ++p) {
    const Sf2PresetHeader& ph = bank.presets[p];
    // The note comparison covers only bank 0 and drum bank 128; the peaks mode takes every bank.
    if (!o.peaks && ph.bank != 0 && ph.bank != 128) continue;
    char name[20];
    // The header's 20-byte name field is copied and cleaned once, for both the preset filter and
    // the file name.
    std::memcpy(name, ph.name, sizeof name);
    cleanSoundFontName(name);
    if (!o.presets.empty() &&
        std::find(o.presets.begin(), o.presets.end(), std::string(name)) == o.presets.end())
      continue;
    char file[64];
    // The instrument file is looked up by its 1-based header index and cleaned name, e.g. header 0
    // named Piano gives 0001_Piano.txt.
    std::snprintf(file, sizeof file, "%04d_%s.txt", static_cast<int>(p) + 1, name);
    const std::vector<NoteOn> notes = presetNotes(o, ph.bank == 128);
    Audio v, f;
    // A preset the plug-in cannot render is reported and skipped, with no FluidSynth render.
    if (!renderVelostrin(o, (fs::path(imported.outputFolder) / file).string(), notes, &v, &error)) {
      std::fprintf(stderr, "%s: %s\n", file, error.c_str());
      continue;
    }
    renderFluidSynth(synth, sfont, ph.bank, ph.preset, o, notes, &f);
    if (o.peaks) {
      peaks.push_back(measurePeaks(name, ph, notes, v, f));
      std::fprintf(stderr, "\r%zu of %zu presets", p + 1, bank.presets.size() - 1);
      continue;
    }
    for (const NoteOn& n : notes) {
      // For a note at 0.3 s the window runs from 0.45 to 0.75 s, frames 19845 to 33075.
      const size_t from = static_cast<size_t>((n.time + kFrom) * kRate),
                   to = static_cast<size_t>((n.time + kTo) * kRate);
      measured.push_back({name, ph.bank, ph.preset, n.channel + 1, n.key, n.velocity,
                          render::pitchShiftCents(framesOf(v), framesOf(f), from, to),
                          render::levelDb(framesOf(v), from, to), render::levelDb(framesOf(f), from, to),
                          sfcompare::peakPowerShare(framesOf(f), from, to)});
    }
    std::fprintf(stderr, "\r%zu of %zu presets", p + 1, bank.presets.size() - 1);
  }
  std::fprintf(stderr, "\n");
  delete_fluid_synth(synth);
  delete_fluid_settings(settings);
  if (o.peaks)
    reportPeaks(o, peaks);
  else
    report(o, measured);
  // With --keep the imported files and the renders stay in the work folder.
  if (!o.keep) fs::remove_all(o.work);
  return 0;
}
