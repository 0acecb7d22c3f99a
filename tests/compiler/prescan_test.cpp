#include "compiler/prescan.h"

#include <gtest/gtest.h>

#include <string>

#include "compiler/compiler_state.h"
#include "compiler_fixture.h"

namespace velostrin {
namespace {

using test::CompilerFixture;
using test::writeFile;

class PrescanCounts : public CompilerFixture {
 protected:
  // Pre-scans text as the loader does for an instrument file.
  void scan(const std::string& text, int sampleSlots = 0) {
    const std::string path = writeInstrument("scan.txt", text);
    plugin().compiler.layerCount = -2;
    plugin().compiler.sampleSlotCount = sampleSlots;
    prescanInstrumentFile(plugin(), kLevelInstrument, path.c_str());
  }
  int32_t layers() { return plugin().compiler.layerCount; }
  int32_t slots() { return plugin().compiler.sampleSlotCount; }
};

TEST_F(PrescanCounts, SectionsAndSampleSlots) {
  struct Case {
    const char* text;
    int32_t layers;
    int32_t slots;
  };
  const Case cases[] = {
      {"x = 1\r\n", 2, 0},                            // only COMMON: 4 records
      {"POST\r\nLAYER\r\nLAYER\r\nLAYER\r\n", 3, 0},  // POST and three LAYERs: 5
      {"LAYER\r\nLAYER\r\nLAYER\r\nLAYER\r\nLAYER\r\n", 5, 0},
      {"SAMPLE 0, \"a.wav\"\r\nSAMPLE 3, \"b.wav\"\r\nSAMPLE 40, \"c.wav\"\r\n", 2, 41},
      {"SAMPLES 7, \"a.wav\"\r\nRENDER 9, 1\r\nSAMPLEUI 12, 0\r\n", 2, 13},
      {"SAMPLE = 50\r\n", 2, 0},                              // a statement
      {"SAMPLE -4, \"a.wav\"\r\n", 2, 0},                     // negative numbers change nothing
      {"FILTER 1, 500, 0.5, SAMPLE 7, \"a.wav\"\r\n", 2, 8},  // a chain step before SAMPLE
      {"WIDEPAN 1, 50, EQ1DB 1, 100, 500, 6, SAMPLE 11, \"a.wav\"\r\n", 2, 12},
      {"FILTER 1 SAMPLE 7, \"a.wav\"\r\n", 2, 0},        // too few separators for FILTER
      {"LAST SAMPLE 9, \"a.wav\"\r\nLAYER\r\n", 2, 10},  // a deferred line in COMMON counts
      {"LAYER\r\nLAST SAMPLE 9, \"a.wav\"\r\n", 2, 0},   // outside COMMON it does not
      {"INCLUDE \"more.txt\"\r\n", 2, 0},                // INCLUDE is not followed
      {"SAMPLE 5, \"a.wav\" /\r\n, 1\r\n", 2, 6},        // continuation
      // Slot numbers beyond the table's limit do not grow it.
      {"SAMPLE 32767, \"a.wav\"\r\n", 2, 32768},
      {"SAMPLE 32768, \"a.wav\"\r\n", 2, 0},
      {"SAMPLE 6066666, \"a.wav\"\r\nSAMPLE 2, \"b.wav\"\r\n", 2, 3},
  };
  writeFile(folder_ / "more.txt", "LAYER\r\nLAYER\r\nLAYER\r\nSAMPLE 30, \"x.wav\"\r\n");
  for (const Case& c : cases) {
    scan(c.text);
    EXPECT_EQ(layers(), c.layers) << c.text;
    EXPECT_EQ(slots(), c.slots) << c.text;
  }
}

TEST_F(PrescanCounts, SampleSlotsOnlyGrow) {
  // The Settings.ini pre-scan can raise the count before the file's.
  scan("SAMPLE 2, \"a.wav\"\r\n", 20);
  EXPECT_EQ(slots(), 20);
}

TEST_F(PrescanCounts, LinesSamplesAndSectionsForTheProgressLine) {
  scan("SAMPLE 1, \"a.wav\"\r\nx = 1\r\nLAYER\r\nRENDER 2, 1\r\nSAMPLEOFF 3\r\n");
  const CompilerState& cs = plugin().compiler;
  EXPECT_EQ(cs.prescanLines, 5);
  EXPECT_EQ(cs.prescanSamples, 3);  // SAMPLE, RENDER and SAMPLEOFF lines
  EXPECT_EQ(cs.prescanSections, 4);
}

TEST_F(PrescanCounts, MoreThanTwentyShapeErrorsEndTheScan) {
  std::string text;
  for (int i = 0; i < 21; ++i) text += "x = (\r\n";
  text += "LAYER\r\nLAYER\r\nLAYER\r\nSAMPLE 8, \"a.wav\"\r\n";
  plugin().log.debugLevel = 0;
  scan(text);
  EXPECT_EQ(layers(), -2);
  EXPECT_EQ(slots(), 0);
  EXPECT_EQ(plugin().log.debugLevel, 1);
  // Twenty are tolerated.
  text.erase(0, 7);
  scan(text);
  EXPECT_EQ(layers(), 3);
  EXPECT_EQ(slots(), 9);
}

TEST_F(PrescanCounts, MissingFileAndStopRequest) {
  plugin().compiler.layerCount = -2;
  prescanInstrumentFile(plugin(), kLevelInstrument, (folder_ / "none.txt").string().c_str());
  EXPECT_EQ(layers(), -2);
  EXPECT_EQ(log(), "");

  plugin().flags.loadStopRequest = 1;
  scan("LAYER\r\nLAYER\r\nLAYER\r\n");
  EXPECT_EQ(plugin().flags.loadStopRequest.load(), 2);
  EXPECT_LT(layers(), 3);
  plugin().flags.loadStopRequest = 0;
}

}  // namespace
}  // namespace velostrin
