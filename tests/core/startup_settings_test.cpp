/*
 * Tests of the startup-settings path: cleanSettingsLine normalises a raw line, and
 * applyStartupLine folds each cleaned line into a StartupSettings that starts from
 * defaultStartupSettings for a screen size. readSettingsLines splits a file into lines.
 * defaultSettingsText must match the fixture files and must read back through the same
 * clean-and-apply path, so the writer and the reader have to agree.
 */
#include "core/startup_settings.h"

#include <gtest/gtest.h>

#include "core/default_settings.h"
#include "support/temp_home.h"

namespace velostrin {
namespace {

// As the table shows, "//", "#", "%" and a carriage return end the line, but a lone "/" and ";"
// stay. Whitespace runs collapse to one space, and any non-empty result ends in a single space.
TEST(StartupSettings, CleansLinesLikeTheReader) {
  struct Case {
    const char* raw;
    const char* cleaned;
  } cases[] = {
      {"VSTVARS 12\r\n", "VSTVARS 12 "},
      {"  IO\t3 ; 2 // two pairs", "IO 3 ; 2 "},
      {"# only a comment", ""},
      {"QUALITY 4096 % rest", "QUALITY 4096 "},
      {"a/b // c", "a/b "},
      {"\t\t  x    y  ", "x y "},
      {"x\ry", "x "},
      {"", ""},
  };
  // Streaming the raw text names the failing case.
  for (const Case& c : cases) EXPECT_EQ(cleanSettingsLine(c.raw), c.cleaned) << c.raw;
}

// Keys match in any case, and a key only counts when a space follows it. VSTVARS values of 0 or
// less, or values that are not numbers, keep 12, and values above 128 become 128. A read INTERFACE
// height is raised to 300, and sizes above 4096 are capped.
TEST(StartupSettings, ReadsTheStartupKeys) {
  struct Case {
    std::vector<const char*> lines;
    int vstVars, dpi, width, height, inputs, outputs;
  } cases[] = {
      // No key line: the screen defaults stand unlimited (a 1920 x 1080 screen).
      {{"# nothing"}, 12, 0, 800, 180, 2, 1},
      {{"VSTVARS 40"}, 40, 0, 800, 180, 2, 1},
      {{"vstvars 0"}, 12, 0, 800, 180, 2, 1},
      {{"VSTVARS 500"}, 128, 0, 800, 180, 2, 1},
      {{"VSTVARS -3"}, 12, 0, 800, 180, 2, 1},
      {{"VSTVARS = 4"}, 12, 0, 800, 180, 2, 1},
      {{"VSTVARS x"}, 12, 0, 800, 180, 2, 1},
      {{"VSTVARS 20", "VSTVARS 30"}, 30, 0, 800, 180, 2, 1},
      {{"DPIAWARE 1"}, 12, 1, 800, 180, 2, 1},
      {{"DPIAWARE 1", "DPIAWARE"}, 12, 0, 800, 180, 2, 1},  // a missing value reads as 0
      {{"DPIAWARE 1", "DPIAWARE=1"}, 12, 1, 800, 180, 2, 1},
      {{"INTERFACE 800; 180"}, 12, 0, 800, 300, 2, 1},
      {{"INTERFACE 1000, 700; 500"}, 12, 0, 1000, 700, 2, 1},
      {{"INTERFACE 1000; 500"}, 12, 0, 1000, 500, 2, 1},
      {{"interface 5000; 5000"}, 12, 0, 4096, 4096, 2, 1},
      {{"INTERFACE=3"}, 12, 0, 800, 180, 2, 1},
      {{"INTERFACE 1200"}, 12, 0, 1200, 300, 2, 1},
      {{"  IO\t3 ; 2 // comment"}, 12, 0, 800, 180, 3, 2},
      {{"IO 0, 0"}, 12, 0, 800, 180, 0, 0},
      {{"IO 200, 200"}, 12, 0, 800, 180, 101, 100},
      {{"IO -1; -1"}, 12, 0, 800, 180, 0, 0},
      {{"IO= 3"}, 12, 0, 800, 180, 2, 1},
      {{"IOX 3, 3"}, 12, 0, 800, 180, 2, 1},
  };
  for (const Case& c : cases) {
    // Each case starts from fresh 1920 x 1080 defaults, and its lines are applied in order, so a
    // later key overrides an earlier one.
    StartupSettings s = defaultStartupSettings(1920, 1080);
    for (const char* l : c.lines) applyStartupLine(s, cleanSettingsLine(l));
    SCOPED_TRACE(c.lines.back());
    EXPECT_EQ(s.vstVars, c.vstVars);
    EXPECT_EQ(s.dpiAware, c.dpi);
    EXPECT_EQ(s.editorWidth, c.width);
    EXPECT_EQ(s.editorHeight, c.height);
    EXPECT_EQ(s.inputPairs, c.inputs);
    EXPECT_EQ(s.outputPairs, c.outputs);
  }
}

// On a 640 x 600 screen, the default width follows the screen and the height drops to 100.
TEST(StartupSettings, ScreenDefaultsFollowSmallScreens) {
  const StartupSettings s = defaultStartupSettings(640, 600);
  EXPECT_EQ(s.editorWidth, 640);
  EXPECT_EQ(s.editorHeight, 100);
}

// The first 8191 characters come back as one piece, so the key line starts the second piece and
// the reader returns three lines.
TEST(StartupSettings, LongLinesAreReadInPiecesOf8191) {
  test::TempHome home;
  const auto file = home.path() / "long.ini";
  test::writeFile(file, std::string(8191, 'x') + "VSTVARS 7\nIO 1, 1\r\n");
  std::vector<std::string> lines;
  ASSERT_TRUE(readSettingsLines(file.string(), &lines));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "VSTVARS 7\n");
  // This starts from a default-constructed value, not screen defaults.
  StartupSettings s;
  for (const auto& l : lines) applyStartupLine(s, cleanSettingsLine(l));
  EXPECT_EQ(s.vstVars, 7);
  EXPECT_EQ(s.inputPairs, 1);
}

TEST(StartupSettings, DefaultTextMatchesTheReferenceFiles) {
  // The fixtures are compared byte for byte.
  const std::string fixtures = std::string(VELOSTRIN_SOURCE_DIR) + "/tests/fixtures/";
  EXPECT_EQ(defaultSettingsText(800, 180, ""), test::readFile(fixtures + "settings_default_800x180.ini"));
  EXPECT_EQ(defaultSettingsText(800, 180, "MySynth"),
            test::readFile(fixtures + "settings_branded_MySynth_800x180.ini"));
}

TEST(StartupSettings, DefaultTextReadsBackAsTheStartupKeys) {
  // The written INTERFACE line is read back with its limits: 800 x 300.
  StartupSettings s = defaultStartupSettings(1920, 1080);
  const std::string text = defaultSettingsText(800, 180, "");
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    // Each slice keeps its '\n', just like the lines the file reader returns.
    applyStartupLine(s, cleanSettingsLine(text.substr(start, end - start + 1)));
    start = end + 1;
  }
  EXPECT_EQ(s.vstVars, 12);
  EXPECT_EQ(s.editorWidth, 800);
  EXPECT_EQ(s.editorHeight, 300);
  EXPECT_EQ(s.dpiAware, 0);
}

}  // namespace
}  // namespace velostrin
