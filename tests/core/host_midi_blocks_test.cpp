// The host takes the plug-in's MIDI only while processReplacing runs: what a
// restore, a load or a parameter write on the host's user thread makes waits
// for the next block and leaves in its one sorted list. Everything goes
// through the host entries; the strict fake host fails the test for a list
// sent outside processReplacing, a second list in one block, an event outside
// the block or out of order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/core_fixture.h"
#include "core/host_events.h"
#include "core/state_chunk.h"
#include "samples/audio_fixtures.h"

namespace velostrin::test {
namespace {

namespace fs = std::filesystem;

constexpr int kBlock = 512;

class HostMidiBlocks : public StrictHostFixture {
 protected:
  // A new instance, started as a host starts it.
  Plugin& start() {
    Plugin& p = create();
    dispatch(vst::effSetSampleRate, 0, 0, nullptr, 44100.0f);
    dispatch(vst::effSetBlockSize, 0, kBlock);
    dispatch(vst::effMainsChanged, 0, 1);
    return p;
  }

  // An imported bank's instrument (HOLD on CC 64, PROGRAM on the program
  // number), with its sample, in the test home.
  std::string importedInstrument() {
    const fs::path folder = instrumentFolder();
    fs::create_directories(folder / "samples");
    writeBytes(folder / "samples" / "00200_Tone.wav", twoToneStereoWav());
    fs::copy_file(fs::path(VELOSTRIN_SOURCE_DIR) / "tests/fixtures/soundfont/0000_ALL_INSTRUMENTS.txt",
                  folder / "bank.txt", fs::copy_options::overwrite_existing);
    return (folder / "bank.txt").string();
  }
  // A VAR linked with CC 7 and then set by its own line: the load sends the
  // controller.
  std::string linkedLevelInstrument() {
    const fs::path file = instrumentFolder() / "level.txt";
    writeBytes(file,
               "VSTVARS 1\r\nVSTVAR 0, 0, \"Level\", \"\", 0, 127, 1\r\nMIDICC 7, 0, 0\r\n"
               "VSTVAR 0, 100, \"Level\", \"\", 0, 127, 1\r\nLAYER\r\nOUT = 0\r\n");
    return file.string();
  }
  static std::string tapeExample() {
    return std::string(VELOSTRIN_SOURCE_DIR) + "/examples/tape_pattern.txt";
  }

  // The host opens an instrument as a project names it: a record holding
  // only its path.
  void loadThroughChunk(const std::string& path) {
    std::vector<char> bytes(512, '\0');
    std::memcpy(bytes.data() + offsetof(PluginChunk, instrumentPath), path.data(), path.size());
    dispatch(vst::effSetChunk, 0, static_cast<vst::VstIntPtr>(bytes.size()), bytes.data());
  }
  std::vector<char> save() {
    void* data = nullptr;
    const vst::VstIntPtr size = dispatch(vst::effGetChunk, 0, 0, &data);
    return std::vector<char>(static_cast<char*>(data), static_cast<char*>(data) + size);
  }
  void restore(std::vector<char> bytes) {
    dispatch(vst::effSetChunk, 0, static_cast<vst::VstIntPtr>(bytes.size()), bytes.data());
  }

  // A project saved with parameter `var` at `normalised`, reopened in a
  // fresh instance.
  void reopen(const std::string& path, int var, float normalised) {
    start();
    loadThroughChunk(path);
    process(kBlock);
    effect_->setParameter(effect_, var, normalised);
    process(kBlock);
    const std::vector<char> saved = save();
    start();
    hostRecord().clear();
    restore(saved);
  }

  static bool contains(const std::vector<std::string>& sent, const std::string& m) {
    return std::find(sent.begin(), sent.end(), m) != sent.end();
  }
};

// Each case acts on the user thread, outside any block: the host sees
// nothing until the next processReplacing, which brings what was made.
TEST_F(HostMidiBlocks, WhatTheUserThreadMakesWaitsForTheNextBlock) {
  struct Case {
    const char* what;
    std::function<void()> act;
    std::vector<std::string> expected;
    double position = 0.0;  // where the host's transport plays from at the block (0: stopped)
  };
  const std::string bank = importedInstrument();
  const Case cases[] = {
      {"reopening a project saved with the pedal down", [&] { reopen(bank, 6, 1.0f); }, {"B0 40 7F"}},
      {"reopening with the pedal down in a count-in", [&] { reopen(bank, 6, 1.0f); }, {"B0 40 7F"}, -30000.0},
      {"reopening with the pedal down far into the timeline",
       [&] { reopen(bank, 6, 1.0f); },
       {"B0 40 7F"},
       1e15},
      {"reopening a project on another program", [&] { reopen(bank, 5, 0.4f); }, {"C0 02 00"}},
      {"reopening the tape pattern while it plays", [&] { reopen(tapeExample(), 0, 0.5f); }, {"B0 14 3F"}},
      {"loading an instrument that sets a linked controller",
       [&] {
         start();
         hostRecord().clear();
         loadThroughChunk(linkedLevelInstrument());
       },
       {"B0 07 64"}},
      {"the host's parameter write while the instance is suspended",
       [&] {
         start();
         loadThroughChunk(bank);
         process(kBlock);
         dispatch(vst::effMainsChanged, 0, 0);
         hostRecord().clear();
         effect_->setParameter(effect_, 6, 1.0f);
         dispatch(vst::effMainsChanged, 0, 1);
       },
       {"B0 40 7F"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.act();
    EXPECT_TRUE(hostRecord().sent().empty());
    {
      std::lock_guard<std::mutex> lock(hostRecord().mutex);
      hostRecord().timeInfo.samplePos = c.position;
      hostRecord().timeInfo.sampleRate = 44100.0;
      hostRecord().timeInfo.flags = c.position != 0.0 ? vst::kVstTransportPlaying : 0;
    }
    process(kBlock);
    const std::vector<std::string> sent = hostRecord().sent();
    for (const std::string& m : c.expected)
      EXPECT_TRUE(contains(sent, m)) << m << " not among " << sent.size();
    // Everything waited for this block: nothing comes later.
    hostRecord().clear();
    process(kBlock);
    for (const std::string& m : c.expected) EXPECT_FALSE(contains(hostRecord().sent(), m)) << m;
    {
      std::lock_guard<std::mutex> lock(hostRecord().mutex);
      hostRecord().timeInfo = vst::VstTimeInfo{};
    }
  }
}

// A user thread that makes more than can wait drops the rest, counts it and
// says so at the next block; it never waits for the audio thread.
TEST_F(HostMidiBlocks, AFloodFromTheUserThreadIsDroppedAndCounted) {
  Plugin& p = start();
  p.log.debugLevel = 1;
  const int flood = static_cast<int>(kLoadMidiQueueSize) + 100;
  for (int i = 0; i < flood; ++i) sendHostMidi(p, 0xB0, 1, static_cast<uint8_t>(i & 127), 0);
  EXPECT_TRUE(hostRecord().sent().empty());
  process(kBlock);
  EXPECT_EQ(hostRecord().sent().size(), kLoadMidiQueueSize);
  EXPECT_NE(logOf(p).find("MIDI OUT: 100 events dropped, more than can wait for a block\r\n"),
            std::string::npos)
      << logOf(p);
  // The queue takes messages again once the block has taken them.
  hostRecord().clear();
  sendHostMidi(p, 0x90, 60, 100, 0);
  process(kBlock);
  EXPECT_EQ(hostRecord().sent(), std::vector<std::string>{"90 3C 64"});
}

}  // namespace
}  // namespace velostrin::test
