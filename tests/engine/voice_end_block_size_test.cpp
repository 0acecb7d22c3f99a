// When a voice ends on silence, through the host's entry at every block size:
// held notes whose sound has quiet stretches (a sample's silent lead-in, the
// troughs of a rectified or bit-crushed low wave) sound as long as they are
// held, render the same whatever the host's blocks, and end once released.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/random.h"
#include "midi/midi_fixture.h"
#include "soundfont/soundfont_import.h"
#include "samples/audio_fixtures.h"

namespace velostrin::test {
namespace {

constexpr int kEndRate = 48000;
const int kEndBlockSizes[] = {1, 7, 64, 512, 1000, 2048, 4096};

// A note on or off at an absolute frame.
struct TimedNote {
  int64_t frame;
  int status;
  int key;
  int velocity;
};

// A render of a note list: output channel 0 and the sounding voices after
// each frame's block.
struct EndRender {
  std::vector<float> left;
  std::vector<int> voicesAt;  // per frame: the sounding voices after its block
};

float endPeak(const std::vector<float>& x, double fromSeconds, double toSeconds) {
  float peak = 0.0f;
  const size_t to = static_cast<size_t>(toSeconds * kEndRate);
  for (size_t i = static_cast<size_t>(fromSeconds * kEndRate); i < to && i < x.size(); ++i)
    peak = std::fmax(peak, std::fabs(x[i]));
  return peak;
}

// Sends the random draws to one state while it lives.
struct EndRandomRoute {
  explicit EndRandomRoute(uint32_t* previous) : outer(previous) {}
  ~EndRandomRoute() { drawRandomFrom(outer); }
  uint32_t* outer;
};

class VoiceEnd : public MidiFixture {
 protected:
  std::filesystem::path endPresetFile_;

  // A 16-bit mono WAV at 48 kHz: `leadMs` of silence, then a 440 Hz sine at
  // half scale for `toneSeconds`.
  void writeLeadInWav(const std::string& name, int leadMs, double toneSeconds) {
    std::vector<int64_t> frames(static_cast<size_t>(leadMs * kEndRate / 1000), 0);
    const int tone = static_cast<int>(toneSeconds * kEndRate);
    for (int i = 0; i < tone; ++i)
      frames.push_back(std::lround(0.5 * 32767.0 * std::sin(2.0 * 3.14159265358979 * 440.0 * i / kEndRate)));
    writeBytes(instrumentFolder() / name,
               wavFile(WavFields(1, 1, kEndRate, 16, encodeIntegers(frames, 2, Endian::kLittle))));
  }

  // Loads `text` at the block size and plays `notes` through processEvents,
  // rendering `seconds` in blocks of `block` frames.
  EndRender renderNotes(const std::string& text, const std::vector<TimedNote>& notes, double seconds,
                        int block) {
    // An instrument file set in endPresetFile_ is loaded instead of `text`,
    // from one random sequence whatever ran before.
    std::unique_ptr<EndRandomRoute> route;
    if (endPresetFile_.empty()) {
      load(text, block, static_cast<float>(kEndRate));
    } else {
      if (!plugin_) make();
      plugin().randomState = 38;
      route = std::make_unique<EndRandomRoute>(drawRandomFrom(&plugin().randomState));
      dispatch(vst::effSetSampleRate, 0, 0, nullptr, static_cast<float>(kEndRate));
      dispatch(vst::effSetBlockSize, 0, block);
      loadInstrument(plugin(), endPresetFile_.string().c_str(), 1);
      EXPECT_EQ(plugin().compiler.errorCount, 0) << logText(plugin().log);
      dispatch(vst::effMainsChanged, 0, 0);
      dispatch(vst::effMainsChanged, 0, 1);
      hostOutputs_.assign(static_cast<size_t>(effect_->numOutputs), std::vector<float>());
      hostInputs_.assign(static_cast<size_t>(effect_->numInputs), std::vector<float>());
    }
    EndRender out;
    const int64_t total = static_cast<int64_t>(seconds * kEndRate);
    size_t next = 0;
    for (int64_t start = 0; start < total; start += block) {
      const int n = static_cast<int>(std::min<int64_t>(block, total - start));
      std::vector<Event> events;
      for (; next < notes.size() && notes[next].frame < start + n; ++next)
        events.push_back({static_cast<int>(notes[next].frame - start), notes[next].status, notes[next].key,
                          notes[next].velocity});
      if (!events.empty()) sendEvents(events);
      const std::vector<std::vector<float>>& o = render(n);
      out.left.insert(out.left.end(), o[0].begin(), o[0].end());
      int sounding = 0;
      for (int i = 0; i < kVoiceCount; ++i) sounding += voice(i).frequencyAndState > 0.0f ? 1 : 0;
      out.voicesAt.insert(out.voicesAt.end(), static_cast<size_t>(n), sounding);
    }
    return out;
  }

  // Renders at every block size; expects every render to match the one at
  // 1-frame blocks to rounding, and returns that one.
  EndRender renderAtEveryBlockSize(const std::string& name, const std::string& text,
                                   const std::vector<TimedNote>& notes, double seconds,
                                   float tolerance = 1e-6f) {
    EndRender reference;
    for (int block : kEndBlockSizes) {
      EndRender r = renderNotes(text, notes, seconds, block);
      if (block == 1) {
        reference = r;
        continue;
      }
      EXPECT_EQ(r.left.size(), reference.left.size());
      float worst = 0.0f;
      size_t at = 0;
      for (size_t i = 0; i < r.left.size() && i < reference.left.size(); ++i)
        if (std::fabs(r.left[i] - reference.left[i]) > worst) {
          worst = std::fabs(r.left[i] - reference.left[i]);
          at = i;
        }
      EXPECT_LE(worst, tolerance) << name << " at " << block << "-frame blocks, frame " << at;
    }
    return reference;
  }
};

// One note on key 69 held from frame 100 for 1.9 s, then released.
std::vector<TimedNote> heldNote(int key = 69) {
  return {{100, 0x90, key, 100}, {100 + 19 * kEndRate / 10, 0x80, key, 0}};
}

TEST_F(VoiceEnd, HeldNotesWithQuietStretchesSoundWhileHeldAndEndOnceReleasedAtEveryBlockSize) {
  writeLeadInWav("lead30.wav", 30, 2.0);
  writeLeadInWav("lead60.wav", 60, 2.0);
  writeLeadInWav("lead200.wav", 200, 2.0);
  const std::string envelope = "GAINENV 1, 0, 0.005, 0, 0, 1, 0.05\r\n";
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"30 ms lead-in", "SAMPLE 0, \"lead30.wav\", 0, 69\r\nLAYER\r\n" + envelope + "OUT = OSCG(\"M\", 0)\r\n"},
      {"60 ms lead-in", "SAMPLE 0, \"lead60.wav\", 0, 69\r\nLAYER\r\n" + envelope + "OUT = OSCG(\"M\", 0)\r\n"},
      // Without an envelope the one-shot sample ends on its own after the
      // release; the voice ends once it has.
      {"60 ms lead-in, no envelope", "SAMPLE 0, \"lead60.wav\", 0, 69\r\nLAYER\r\nOUT = OSCG(\"M\", 0)\r\n"},
      {"200 ms lead-in", "SAMPLE 0, \"lead200.wav\", 0, 69\r\nLAYER\r\n" + envelope + "OUT = OSCG(\"M\", 0)\r\n"},
      {"bit-crushed bass",
       "LAYER\r\n" + envelope + "OUT = QUANTIZE(GAIN * 0.15 * SIN(TIME * 6.2832 * 55), 4)\r\n"},
      {"rectified sine", "LAYER\r\n" + envelope +
                             "s = SIN(TIME * 6.2832 * 55)\r\nOUT = GAIN * 0.15 * (s + ABS(s))\r\n"},
  };
  for (const Case& k : cases) {
    const EndRender r = renderAtEveryBlockSize(k.name, k.text, heldNote(), 2.6);
    // Sounding late in the hold, not only equal between block sizes.
    EXPECT_GT(endPeak(r.left, 1.7, 1.9), 0.03f) << k.name;
    EXPECT_EQ(r.voicesAt[static_cast<size_t>(1.8 * kEndRate)], 1) << k.name;
    // Released at 1.9 s: gone once the release and the sample have died away.
    EXPECT_EQ(r.voicesAt.back(), 0) << k.name;
  }
}

TEST_F(VoiceEnd, AMonoLegatoLineKeepsItsAttackThroughQuietTroughs) {
  // Four overlapping low notes on one mono legato voice: each trough of the
  // rectified wave is a quiet run of some 400 samples. A note that found
  // the voice free would start its 0.2 s attack again.
  const std::string text =
      "POLY 1, 0, 1, 0\r\nLAYER\r\nGAINENV 1, 0, 0.2, 0, 0, 1, 0.05\r\n"
      "s = SIN(TIME * 6.2832 * FREQ)\r\nOUT = GAIN * 0.15 * (s + ABS(s))\r\n";
  const int keys[] = {33, 35, 36, 38};
  std::vector<TimedNote> notes;
  for (int i = 0; i < 4; ++i) {
    const int64_t on = 100 + i * kEndRate / 2;
    notes.push_back({on, 0x90, keys[i], 100});
    notes.push_back({on + kEndRate / 2 + kEndRate / 20, 0x80, keys[i], 0});
  }
  // The events in time order: each note on comes before the previous note's
  // off.
  std::vector<TimedNote> ordered;
  for (int i = 0; i < 4; ++i) {
    ordered.push_back(notes[static_cast<size_t>(2 * i)]);
    if (i > 0) ordered.push_back(notes[static_cast<size_t>(2 * i - 1)]);
  }
  ordered.push_back(notes.back());
  const EndRender r = renderAtEveryBlockSize("legato line", text, ordered, 2.4);
  for (int i = 1; i < 4; ++i) {
    const double on = (100.0 + i * kEndRate / 2) / kEndRate;
    // A restarted attack would stand at a tenth of the level 20 ms in.
    EXPECT_GT(endPeak(r.left, on, on + 0.03), 0.8f * endPeak(r.left, on - 0.1, on)) << "note " << i;
    EXPECT_EQ(r.voicesAt[static_cast<size_t>(on * kEndRate) + 2000], 1) << "note " << i;
  }
  EXPECT_EQ(r.voicesAt.back(), 0);
}

TEST_F(VoiceEnd, AHeldVoiceThatNeverSoundsGivesItsVoiceBack) {
  // A layer with no sound of its own (as one that only sends MIDI): held for
  // 3 s, its voice is free again well before the key comes up.
  const EndRender r = renderAtEveryBlockSize(
      "silent layer", "LAYER\r\nOUT = 0\r\n", {{100, 0x90, 60, 100}, {3 * kEndRate, 0x80, 60, 0}}, 3.1);
  EXPECT_EQ(r.voicesAt[static_cast<size_t>(kEndRate / 2)], 1);
  EXPECT_EQ(r.voicesAt[static_cast<size_t>(2 * kEndRate)], 0);
}

TEST_F(VoiceEnd, AnImportedPianoWithReverbEndsItsVoicesAtEveryBlockSize) {
  // The piano of a General MIDI bank converted by the importer (its layers
  // send to a reverb): a short note released early, then a note held by the
  // sustain pedal past its key's release. Every block size gives the
  // 1-frame render, and the voices end inside the render.
#ifdef _WIN32
  GTEST_SKIP() << "the bank is read from the Linux package's folder";
#endif
  const char* const bank = "/usr/share/sounds/sf2/TimGM6mb.sf2";
  if (!std::filesystem::exists(bank)) GTEST_SKIP() << bank << " is missing (package timgm6mb-soundfont)";
  make();
  auto importLog = std::make_unique<LogBuffer>();
  const SoundFontImportResult imported = convertSoundFont(*importLog, bank, home_.documents().string());
  ASSERT_TRUE(imported.ok) << imported.message;
  endPresetFile_ = std::filesystem::path(imported.outputFolder) / "0127_Piano_1.txt";
  ASSERT_TRUE(std::filesystem::exists(endPresetFile_)) << endPresetFile_;
  const std::vector<TimedNote> notes = {
      {100, 0x90, 60, 100},                     // a short note
      {100 + kEndRate / 5, 0x80, 60, 0},        // released at 0.2 s
      {kEndRate / 2, 0xB0, 64, 127},            // pedal down at 0.5 s
      {kEndRate / 2 + 333, 0x90, 67, 90},       // a second note
      {kEndRate / 2 + kEndRate / 10, 0x80, 67, 0},  // key up under the pedal
      {kEndRate + 77, 0xB0, 64, 0},             // pedal up at 1 s
  };
  const EndRender r = renderAtEveryBlockSize("imported piano", "", notes, 2.0, 2e-6f);
  EXPECT_GT(endPeak(r.left, 0.0, 0.2), 0.01f);
  // The pedal holds the second note after its key is up.
  EXPECT_GT(endPeak(r.left, 0.8, 1.0), 0.001f);
  EXPECT_GE(r.voicesAt[static_cast<size_t>(0.9 * kEndRate)], 1);
  EXPECT_EQ(r.voicesAt.back(), 0);
  for (size_t i = 0; i < r.voicesAt.size(); ++i)
    if (r.voicesAt[i] == 0 && i > static_cast<size_t>(kEndRate)) {
      std::printf("imported piano: voices end at %.3f s, peak after %.6f\n", static_cast<double>(i) / kEndRate,
                  endPeak(r.left, static_cast<double>(i) / kEndRate, 2.0));
      break;
    }
  endPresetFile_.clear();
}

TEST_F(VoiceEnd, ManyShortReleasedNotesDoNotPileUpVoices) {
  // A host's project of short notes: 10 ms each, one every 20 ms. Their
  // voices end soon after each release.
  std::vector<TimedNote> notes;
  for (int i = 0; i < 150; ++i) {
    const int64_t on = 37 + i * kEndRate / 50;
    notes.push_back({on, 0x90, 48 + i % 24, 100});
    notes.push_back({on + kEndRate / 100, 0x80, 48 + i % 24, 0});
  }
  const EndRender r = renderNotes(
      "LAYER\r\nGAINENV 1, 0, 0.002, 0, 0, 1, 0.01\r\nOUT = GAIN * 0.2 * SIN(TIME * 6.2832 * FREQ)\r\n", notes,
      3.3, 512);
  int most = 0;
  for (int count : r.voicesAt) most = std::max(most, count);
  EXPECT_LE(most, 8);
  EXPECT_EQ(r.voicesAt.back(), 0);
}

}  // namespace
}  // namespace velostrin::test
