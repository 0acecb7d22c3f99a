// A Standard MIDI File played through the offline host in-process: the notes
// start and end at the samples their events name, also inside a block.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "midi_file.h"
#include "platform/platform.h"
#include "plugin_host.h"
#include "render.h"
#include "support/temp_home.h"
#include "wav_file.h"

namespace velostrin::test {
namespace {

using Bytes = std::vector<uint8_t>;

// One track of (delta ticks, bytes) events at 480 ticks per quarter note.
Bytes midiFile(const std::vector<std::pair<uint32_t, Bytes>>& events) {
  Bytes track;
  for (const auto& [delta, bytes] : events) {
    uint32_t v = delta;
    Bytes groups;
    do {
      groups.insert(groups.begin(), static_cast<uint8_t>(v & 0x7F));
      v >>= 7;
    } while (v);
    for (size_t i = 0; i + 1 < groups.size(); ++i) groups[i] |= 0x80;
    track.insert(track.end(), groups.begin(), groups.end());
    track.insert(track.end(), bytes.begin(), bytes.end());
  }
  const Bytes end = {0x00, 0xFF, 0x2F, 0x00};
  track.insert(track.end(), end.begin(), end.end());
  Bytes out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k'};
  const uint32_t n = static_cast<uint32_t>(track.size());
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<uint8_t>(n >> shift));
  out.insert(out.end(), track.begin(), track.end());
  return out;
}

size_t firstNonZero(const std::vector<float>& x) {
  for (size_t i = 0; i < x.size(); ++i)
    if (x[i] != 0.0f) return i;
  return x.size();
}

TEST(MidiFileEndToEnd, NotesStartAndEndAtTheirSamples) {
  TempHome home;
  const auto instrument = home.path() / "steps.txt";
  writeFile(instrument, "DEBUG 3\r\nLAYER\r\nOUT = GAIN * 0.25\r\n");
  // 120 BPM, 480 ticks a quarter: a tick is 50 samples at 48 kHz.
  const Bytes file = midiFile({
      {96, {0x90, 60, 100}},  // 4800 = block 9 (of 512) + 192
      {5, {0x91, 64, 90}},    // 5050, channel 2
      {96, {0x80, 60, 10}},   // 9850
      {20, {0x81, 64, 20}},   // 10850
  });
  const auto midiPath = home.path() / "song.mid";
  writeFile(midiPath, std::string(file.begin(), file.end()));

  render::MidiSong song;
  std::string error;
  ASSERT_TRUE(render::readMidiFile(midiPath.string(), 120.0, &song, &error)) << error;
  render::RenderJob job;
  job.sampleRate = 48000;
  job.blockSize = 512;
  job.lengthSeconds = 0.3;
  job.instrumentPath = instrument.string();
  job.events = song.events;
  job.transport = song.transport;
  job.outPath = (home.path() / "steps.wav").string();
  render::PluginHost host;
  ASSERT_TRUE(host.loadInProcess(&error)) << error;
  render::RenderResult result;
  ASSERT_TRUE(render::renderSong(host, job, &result, &error)) << error;

  const std::string& log = result.log;
  for (const char* line :
       {"NOTE ON at 4800,", "NOTE ON at 5050,", "NOTE OFF at 9850, voice #255, note #60, ch #0",
        "NOTE OFF at 10850, voice #254, note #64, ch #1"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;

  // The notes reach the MIDI output at their own samples.
  std::vector<std::pair<int64_t, std::vector<uint8_t>>> sent;
  for (const render::SentMidi& m : host.sentMidi()) sent.push_back({m.frame, m.bytes});
  const std::vector<std::pair<int64_t, std::vector<uint8_t>>> expected = {
      {4800, {0x90, 60, 100}}, {5050, {0x91, 64, 90}}, {9850, {0x80, 60, 10}}, {10850, {0x81, 64, 20}}};
  EXPECT_EQ(sent, expected);

  render::WavData wav;
  ASSERT_TRUE(render::readFloatWav(job.outPath, &wav, &error)) << error;
  std::vector<float> left(wav.frames());
  for (size_t i = 0; i < left.size(); ++i) left[i] = wav.at(i, 0);
  EXPECT_EQ(firstNonZero(left), 4800u);
  // Until the second note the level is the first note's alone.
  EXPECT_NEAR(left[5049], left[4800], 1e-6f);
  EXPECT_GT(left[5050], left[5049]);
}

}  // namespace
}  // namespace velostrin::test
