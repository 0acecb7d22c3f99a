// Tape text files: the writer's format, reading back, channel filters, and
// untrusted files that must load without a fault or a stall.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <fstream>
#include <string>
#include <vector>

#include "core/log.h"
#include "sequencer/sequencer_fixture.h"
#include "support/time_bound.h"

namespace velostrin::test {
namespace {

class TapeFileTest : public SequencerFixture {
 protected:
  void SetUp() override {
    SequencerFixture::SetUp();
    setHostTime(120.0, 4, 4, false, 0.0);
    loadSequencer();
  }

  std::string writeText(const std::string& text, const std::string& name = "in.tap") {
    const std::filesystem::path path = tempFile(name);
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  static std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

TEST_F(TapeFileTest, WrittenTapeReadsBackRowForRow) {
  // Times on multiples of 1/128 of a file unit (48000 samples) survive the
  // single-precision round trip exactly.
  const int64_t origin = 480000;
  const std::vector<Row> written = {
      {origin, origin + 1500, 60.25f, 0, 100.0f, 64.0f},
      {origin + 375, origin + 375, 1007.0f, 3, 99.5f, 0.0f},
      {origin + 48000, origin + 96000, 64.0f, 15, 1.0f, 127.0f},
      {origin + 48000, origin + 48000, 1600.0f, 0, 0.75f, 0.0f},
      {origin + 1200000, origin + 1248000, 127.0f, 9, 127.0f, 0.0f},
  };
  setTape(written, origin);
  const std::string path = tempFile("out.tap").string();
  ASSERT_EQ(writeTapeFile(plugin(), path.c_str()), 0);
  EXPECT_EQ(
      readText(path).substr(0, 64),
      std::string("0.0000000, 0.0312500, 60.2500000, 100.0000000, 64.0000000, 0\r\n0.0078125").substr(0, 64));

  setTape({}, origin);
  loadTapeFile(plugin(), path.c_str(), 0, 16, origin);
  EXPECT_EQ(rows(), written);
  EXPECT_EQ(tape().origin, origin);

  // An empty tape gives an empty file.
  setTape({}, origin);
  ASSERT_EQ(writeTapeFile(plugin(), path.c_str()), 0);
  EXPECT_EQ(readText(path), "");
}

TEST_F(TapeFileTest, ReadingAtAnotherTempoStretchesTheRows) {
  const std::string path = writeText("1.0000000, 2.0000000, 60.0000000, 100.0000000, 0.0000000, 0\r\n");
  setHostTime(60.0, 4, 4, false, 0.0);  // half the tempo: a unit of 96000 samples
  loadTapeFile(plugin(), path.c_str(), 0, 15, 1000);
  EXPECT_EQ(rows(), (std::vector<Row>{{1000 + 96000, 1000 + 192000, 60.0f, 0, 100.0f, 0.0f}}));
}

TEST_F(TapeFileTest, TempoZeroFromTheHostKeepsThePreviousUnit) {
  render();  // the host's 120 BPM is read
  const std::string path = writeText("1, 1, 60, 100, 0, 0\r\n");
  setHostTime(0.0, 0, 4, false, 0.0);
  loadTapeFile(plugin(), path.c_str(), 0, 15, 0);
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0].on, 48000);
}

TEST_F(TapeFileTest, ChannelRangeKeepsGlobalRows) {
  const std::string path = writeText(
      "0, 0, 60, 100, 0, 5\r\n"
      "0, 0, 1007, 100, 0, 5\r\n"
      "1, 1, 1144, 2, 0, 5\r\n"
      "2, 2, 1600, 0.5, 0, 5\r\n"
      "3, 3, 62, 90, 0, 2\r\n");
  loadTapeFile(plugin(), path.c_str(), 0, 3, 0);
  EXPECT_EQ(rows(), (std::vector<Row>{{48000, 48000, 1144.0f, 5, 2.0f},
                                      {96000, 96000, 1600.0f, 5, 0.5f},
                                      {144000, 144000, 62.0f, 2, 90.0f}}));
}

TEST_F(TapeFileTest, UnreadablePathsLeaveTheTapeAlone) {
  setTape({{10, 10, 60.0f, 0, 1.0f}}, 10);
  const std::string folder = (home_.path() / "a folder.tap").string();
  std::filesystem::create_directories(folder);
  for (const std::string& path : {folder, (home_.path() / "missing.tap").string(), std::string()}) {
    clearLog(plugin().log);
    loadTapeFile(plugin(), path.c_str(), 0, 16, 0);
    EXPECT_NE(log().find("Can't read the file. Permission denied?\r\n"), std::string::npos) << path;
    EXPECT_EQ(rows(), (std::vector<Row>{{10, 10, 60.0f, 0, 1.0f}})) << path;
  }
  clearLog(plugin().log);
  EXPECT_NE(writeTapeFile(plugin(), folder.c_str()), 0);
  // The file is named before the attempt, then the failure follows it.
  const size_t named = log().find("Writing file \"" + folder + "\"\r\n");
  ASSERT_NE(named, std::string::npos);
  EXPECT_GT(log().find("Can't write the file. Permission denied?\r\n"), named);
}

// Untrusted files: each loads in bounded time into the rows it can trust.
TEST_F(TapeFileTest, HostileFilesLoadWithoutFault) {
  struct Case {
    const char* name;
    std::string text;
    int low, high;
    std::vector<Row> expected;
  };
  const std::string longLine(20000, '7');
  std::string binary = "\x00\xff\x80,\x01";
  binary.push_back('\0');
  const std::vector<Case> cases = {
      {"empty", "", 0, 16, {}},
      {"not a number in time", "nan, nan, 60, 100, 0, 0\r\n", 0, 16, {}},
      {"infinite time", "inf, 1, 60, 100, 0, 0\r\n-inf, 1, 60, 100, 0, 0\r\n", 0, 16, {}},
      {"huge time", "1e30, 1e30, 60, 100, 0, 0\r\n3e38, 0, 60, 1, 0, 0\r\n", 0, 16, {}},
      {"not a number in value", "1, 1, 60, nan, 0, 0\r\n1, 1, nan, 1, 0, 0\r\n", 0, 16, {}},
      {"negative time", "-1, -0.5, 60, 100, 0, 0\r\n", 0, 16, {{-48000, -24000, 60.0f, 0, 100.0f}}},
      {"channel 16 outside 0..15", "1, 2, 60, 100, 0, 16\r\n", 0, 15, {}},
      {"channel 16 kept for 0..16", "1, 2, 60, 100, 0, 16\r\n", 0, 16, {{48000, 96000, 60.0f, 16, 100.0f}}},
      {"huge channel", "1, 2, 60, 100, 0, 2147483648\r\n1, 2, 60, 100, 0, -7\r\n", 0, 16, {}},
      {"truncated note line", "1, 2, 60\r\n", 0, 16, {}},
      {"truncated global line", "1, 2, 1600\r\n", 0, 16, {{48000, 96000, 1600.0f, -1, -1.0f, -1.0f}}},
      {"text line then a row",
       "hello, world\r\n1, 1, 60, 1, 0, 0\r\n",
       0,
       16,
       {{48000, 48000, 60.0f, 0, 1.0f}}},
      {"line without end", "1, 1, 61, 1, 0, 0", 0, 16, {{48000, 48000, 61.0f, 0, 1.0f}}},
      {"bare line feeds", "1, 1, 62, 1, 0, 0\n\n\n", 0, 16, {{48000, 48000, 62.0f, 0, 1.0f}}},
      {"carriage returns alone",
       "1, 1, 62, 1, 0, 0\r2, 2, 63, 1, 0, 0\r\r3, 3, 64, 1, 0, 0",
       0,
       16,
       {{48000, 48000, 62.0f, 0, 1.0f}, {96000, 96000, 63.0f, 0, 1.0f}, {144000, 144000, 64.0f, 0, 1.0f}}},
      {"falling times", "3, 3, 64, 1, 0, 0\r\n2, 2, 63, 1, 0, 0\r\n2, 2, 65, 1, 0, 0\r\n1, 1, 62, 1, 0, 0\r\n",
       0,
       16,
       {{48000, 48000, 62.0f, 0, 1.0f},
        {96000, 96000, 63.0f, 0, 1.0f},
        {96000, 96000, 65.0f, 0, 1.0f},
        {144000, 144000, 64.0f, 0, 1.0f}}},
      {"times at the tape's range",
       "2.4e13, 2.4e13, 60, 1, 0, 0\r\n-2.4e13, -2.4e13, 61, 1, 0, 0\r\n2.5e13, 0, 62, 1, 0, 0\r\n",
       0,
       16,
       {{-1152000000000000000, -1152000000000000000, 61.0f, 0, 1.0f},
        {1152000000000000000, 1152000000000000000, 60.0f, 0, 1.0f}}},
      {"long line", longLine + "\r\n1, 1, 63, 1, 0, 0\r\n", 0, 16, {{48000, 48000, 63.0f, 0, 1.0f}}},
      {"binary", binary, 0, 16, {}},
      {"codes outside the keys",
       "1, 1, 128, 1, 0, 0\r\n1, 1, -1, 1, 0, 0\r\n",
       0,
       16,
       {{48000, 48000, 128.0f, 0, 1.0f}, {48000, 48000, -1.0f, 0, 1.0f}}},
  };
  for (const Case& c : cases) {
    setTape({}, 0);
    const std::string path = writeText(c.text, "hostile.tap");
    loadTapeFile(plugin(), path.c_str(), c.low, c.high, 0);
    EXPECT_EQ(rows(), c.expected) << c.name;
    // The tape plays them without a fault: rows that are no note or
    // controller are passed over.
    tape().cursor = 0;
    tape().status = kSequencerLive;
    for (int b = 0; b < 3; ++b) tickTape(plugin(), b * 48000, (b + 1) * 48000);
    tape().status = kSequencerRewind;
  }
}

// Files of any size and order load in one sort: a full tape's worth of rows
// in falling time order ends sorted, within a bound that a row-by-row
// insertion (quadratic) misses by far.
TEST_F(TapeFileTest, BigFilesInAnyOrderLoadInOneSort) {
  for (const int count : {150000, kTapeFileLimit + 10}) {
    std::string text;
    text.reserve(static_cast<size_t>(count) * 32);
    char line[64];
    for (int i = count; i > 0; --i) {
      std::snprintf(line, sizeof line, "%d.5, %d.5, %d, 1, 0, %d\r\n", i, i + 1, 40 + i % 60, i % 16);
      text += line;
    }
    const std::string path = writeText(text, "falling.tap");
    setTape({}, 0);
    finishesWithin(120.0, "loading " + std::to_string(count) + " falling rows",
                   [&] { loadTapeFile(plugin(), path.c_str(), 0, 16, 0); });
    const Tape& t = tape();
    ASSERT_EQ(t.rowCount, std::min(count, kTapeFileLimit));
    for (int i = 1; i < t.rowCount; ++i) ASSERT_LE(t.rows[i - 1].onTime, t.rows[i].onTime) << i;
    // The file's first rows are the ones kept.
    EXPECT_EQ(t.rows[t.rowCount - 1].onTime, int64_t{48000} * count + 24000);
  }
}

// Times survive a save and a read at the same tempo to the sample, also an
// hour into the tape.
TEST_F(TapeFileTest, TimesRoundTripToTheSample) {
  const int64_t origin = 1000;
  std::vector<Row> written;
  for (const int64_t at : {int64_t{1}, int64_t{7}, int64_t{47999}, int64_t{2880000} + 13,
                           int64_t{172800000} + 1, int64_t{172800000} + 47, int64_t{172800000} + 23999}) {
    written.push_back({origin + at, origin + at + 5, 60.0f, 0, 100.0f});
  }
  setTape(written, origin);
  const std::string path = tempFile("hour.tap").string();
  ASSERT_EQ(writeTapeFile(plugin(), path.c_str()), 0);
  setTape({}, origin);
  loadTapeFile(plugin(), path.c_str(), 0, 16, origin);
  EXPECT_EQ(rows(), written);
}

// A save that cannot be made leaves the earlier take as it was: without a
// tempo it is refused before the file is touched, and a write that fails
// leaves neither a cut file nor a changed one.
TEST_F(TapeFileTest, AFailedSaveKeepsTheEarlierTake) {
  const std::string path = writeText("1, 1, 60, 1, 0, 0\r\n", "take.tap");
  setTape({{0, 10, 61.0f, 0, 1.0f}}, 0);
  float& tempo = plugin().mcc.currentValue[0][kMccTempo];
  const float kept = tempo;
  for (const float bad : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), 2e-37f}) {
    tempo = bad;
    EXPECT_EQ(writeTapeFile(plugin(), path.c_str()), 1) << bad;
    EXPECT_EQ(readText(path), "1, 1, 60, 1, 0, 0\r\n") << bad;
  }
  tempo = kept;
  // A target that cannot be written: a folder, and a file in a missing one.
  const std::filesystem::path folder = tempFile("a-folder.tap");
  std::filesystem::create_directories(folder);
  EXPECT_EQ(writeTapeFile(plugin(), folder.string().c_str()), 1);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  const std::filesystem::path missing = tempFile("missing") / "take.tap";
  EXPECT_EQ(writeTapeFile(plugin(), missing.string().c_str()), 1);
  EXPECT_FALSE(std::filesystem::exists(missing));
  // Nothing but the take itself is left beside it.
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(tempFile(""))) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(readText(path), "1, 1, 60, 1, 0, 0\r\n");
  EXPECT_EQ(writeTapeFile(plugin(), path.c_str()), 0);
  EXPECT_EQ(readText(path), "0.0000000, 0.0002083, 61.0000000, 1.0000000, 0.0000000, 0\r\n");
  size_t after = 0;
  for (const auto& e : std::filesystem::directory_iterator(tempFile(""))) after += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(after, files);
}

TEST_F(TapeFileTest, ReadingStopsWhenTheTapeIsFull) {
  std::string text;
  text.reserve(20 * (kTapeFileLimit + 10));
  for (int i = 0; i < kTapeFileLimit + 10; ++i) text += "0, 0, 60, 1, 0, 0\r\n";
  const std::string path = writeText(text, "full.tap");
  plugin().log.debugLevel = 2;
  loadTapeFile(plugin(), path.c_str(), 0, 16, 0);
  plugin().log.debugLevel = 0;
  EXPECT_EQ(tape().rowCount, kTapeFileLimit);
  EXPECT_NE(log().find("WARNING: TAPE full\r\n"), std::string::npos);
}

TEST_F(TapeFileTest, ReplacingFromAFileRemembersItsPath) {
  const std::string path = writeText("0, 1, 60, 100, 0, 0\r\n2, 3, 62, 100, 0, 1\r\n");
  setTape({{5, 5, 70.0f, 0, 1.0f}}, 5);
  replaceTapeFromFile(plugin(), path.c_str());
  const int64_t now = plugin().samplepos;
  EXPECT_EQ(rows(), (std::vector<Row>{{now, now + 48000, 60.0f, 0, 100.0f},
                                      {now + 96000, now + 144000, 62.0f, 1, 100.0f}}));
  EXPECT_EQ(std::string(plugin().chunk.tapeFilePath), path);
  EXPECT_EQ(tape().cursor, 0);
}

}  // namespace
}  // namespace velostrin::test
