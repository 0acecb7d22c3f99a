/*
 * Exercises the user-interface directive handlers by running single directive lines through a
 * directive fixture. Each test then checks the resulting plugin state, the log text and the
 * returned error count. Most tests are table-driven: each case first resets the state it inspects,
 * so one case's writes cannot satisfy the next case's expectations. The fixture's helpers do three
 * jobs: they return the general UI value store to its unset marker, collect the entries a line
 * wrote, and build an instrument folder so relative file names have somewhere to resolve. A second
 * fixture loads whole instruments through the compiler, to check that the default settings' UI
 * lines compile without errors and that each load starts from the default look.
 */
#include "compiler/ui_directives.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "compiler/compiler_fixture.h"
#include "compiler/directive_fixture.h"
#include "compiler/knob_directive.h"
#include "compiler/ui_settings.h"
#include "core/default_settings.h"
#include "core/text_util.h"
#include "editor/plugin_editor.h"
#include "samples/sample_slot.h"
#include "support/temp_home.h"

namespace velostrin::test {
namespace {

namespace fs = std::filesystem;

// Tests that compare store entries call unsetAll first, so setEntries reports only what the line
// under test wrote.
class UiDirectives : public DirectiveFixture {
 protected:
  UiSettings& ui() { return plugin().uiSettings; }
  // Dereferences the editor pointer without a check, so tests that use it rely on the fixture's
  // plugin having an editor.
  PluginEditor& editor() { return *plugin().editor(); }
  void unsetAll() {
    // kUiUnset is the marker setEntries treats as "not written"; any other value, including 0 or
    // -1, counts as set.
    for (int16_t& v : ui().values) v = kUiUnset;
  }

  // The UI settings that differ from unset, as entry -> value.
  std::map<int, int> setEntries() {
    // A std::map keeps entries sorted by index, so equality with a case's expected map ignores the
    // order in which the handler wrote them.
    std::map<int, int> set;
    for (int i = 0; i < kUiSettingCount; ++i)
      if (ui().values[i] != kUiUnset) set[i] = ui().values[i];
    return set;
  }

  // A folder for the instrument and the files it names.
  fs::path instrumentFolder() {
    // The folder lives inside the data folder, so the file-lookup test can place copies of one
    // name in the instrument folder, the data folder and its documents subfolder.
    // create_directories does not fail when the folder already exists, so several calls in one
    // test are fine.
    const fs::path folder = fs::path(plugin().names.dataFolder) / "inst";
    fs::create_directories(folder);
    // Recording the folder in names.instrumentFolder is what makes relative file names in UIMOD
    // lines resolve here first.
    copyText(plugin().names.instrumentFolder, folder.string());
    return folder;
  }
};

// ---- UIMOD ----

TEST_F(UiDirectives, UiModStoresItsItemsInTheirEntries) {
  // An empty entries map means the item is expected to leave the general store untouched.
  struct Case {
    const char* line;
    std::map<int, int> entries;
  };
  // The expected entries follow one pattern: item n puts its positional values at entries 3n, 3n+1
  // and 3n+2. For example, UIMOD 403 fills 1209 to 1211 and UIMOD 7 fills 21 to 23. A -1 leaves
  // its entry unset: "UIMOD 1, -1, 2" sets only entry 4. Border widths are stored in tenths and
  // capped at 150, so 2.5 gives 25, 1.5 gives 15, and 20 or 30 give 150. A position below zero is
  // skipped, 5000 stops at 4096, and a negative item number acts as item 0.
  const Case cases[] = {
      // Antialiasing: samples per axis from the total, the second value -1.
      {"UIMOD 3, 16", {{9, 4}, {10, -1}}},
      {"UIMOD 3, 5", {{9, 3}, {10, -1}}},
      {"UIMOD 3, 1000, 2, 7", {{9, 4}, {10, -1}, {11, 7}}},
      // Default knob: compact with a negative diameter; unset diameter gives 30.
      {"UIMOD 0, -60", {{0, -60}, {6143, -60}}},
      {"UIMOD 0, -5000", {{0, 30}, {6143, 30}}},
      {"UIMOD 0, 40, 2.5, 1, 2, 10, 20, 30, 40, 50, 60, 70, 80, 90",
       {{0, 40},
        {1, 1},
        {2, 2},
        {6, 25},
        {6143, 40},
        {2139, 10},
        {2140, 20},
        {2141, 30},
        {2142, 40},
        {2143, 50},
        {2144, 60},
        {2145, 70},
        {2146, 80},
        {2147, 90}}},
      {"UIMOD 0, 40, 20, 300, 400, 999", {{0, 40}, {1, 300}, {2, 255}, {6, 150}, {6143, 40}, {2139, 255}}},
      {"UIMOD 1, 1", {{3, 1}}},
      {"UIMOD 1, -1, 2", {{4, 2}}},
      // Instrument-name text: size at most 72, weight rounded to hundreds.
      {"UIMOD 2, 10, 20, 100, 449, 1, 2, 3",
       {{4900, 10}, {4901, 20}, {4902, 72}, {4903, 400}, {2148, 1}, {2149, 2}, {2150, 3}}},
      {"UIMOD 2, 10, 20, 12, 450", {{4900, 10}, {4901, 20}, {4902, 12}, {4903, 500}}},
      {"UIMOD 2, 10, 20, 12, 2000", {{4900, 10}, {4901, 20}, {4902, 12}, {4903, 900}}},
      // Redraw intervals and zoom are no UI settings.
      {"UIMOD 5, 10, 1000", {}},
      {"UIMOD 6, 150", {}},
      // Knob 3: position, diameter, border, styles and three colours.
      {"UIMOD 403, 10, 20, -40, 1.5, 2, 3, 1, 2, 3, 4, 5, 6, 7, 8, 9",
       {{1209, 10},
        {1210, 20},
        {1211, -40},
        {6003, 15},
        {4503, 2},
        {4703, 3},
        {3021, 1},
        {3022, 2},
        {3023, 3},
        {3018, 4},
        {3019, 5},
        {3020, 6},
        {4009, 7},
        {4010, 8},
        {4011, 9}}},
      {"UIMOD 400, 5, 6, -2000", {{1200, 5}, {1201, 6}}},
      {"UIMOD 527, 5, 6, 7, 30", {{1581, 5}, {1582, 6}, {1583, 7}, {6127, 150}}},
      // Colours are limited to 255, positions to 4096.
      {"UIMOD 710, 300, 20, 30", {{2130, 255}, {2131, 20}, {2132, 30}}},
      {"UIMOD 600, 5, 6, 7", {{1800, 5}, {1801, 6}, {1802, 7}}},
      {"UIMOD 7, -5, 5000, 2", {{22, 4096}, {23, 2}}},
      {"UIMOD 900, 1, 2, 3", {{2199, 1}, {2200, 2}, {2201, 3}}},
      {"UIMOD -4, 50", {{0, 50}, {6143, 50}}},
      // 16-bit reads wrap: 65537 is item 1, 65636 is 100.
      {"UIMOD 65537, 5, 6, 7", {{3, 5}, {4, 6}, {5, 7}}},
      {"UIMOD 7, 65636, 1, 1", {{21, 100}, {22, 1}, {23, 1}}},
  };
  // Unsetting the whole store per case matters because several cases write overlapping entries,
  // such as entry 0 for item 0.
  for (const Case& c : cases) {
    unsetAll();
    // run returns the number of errors the handler counted, so 0 means the line was accepted even
    // where values were clamped.
    EXPECT_EQ(run(uiModDirective, c.line), 0) << c.line;
    EXPECT_EQ(setEntries(), c.entries) << c.line;
  }
}

// Items 5 and 6 write fields outside the value store and must raise the rebuild request even when
// a value is rejected or clamped.
TEST_F(UiDirectives, UiModSetsIntervalsZoomAndAsksForARebuild) {
  struct Case {
    const char* line;
    int redraw1, redraw2;
    float zoom;
  };
  // Traced from the cases, the first interval accepts 15, keeps its prior 1000 when given 10, and
  // stops at 2000. The second interval stops at 500 and keeps 100 when absent. Zoom is a
  // percentage clamped so that 125 gives 1.25, 1000 gives 4.0 and 10 gives 0.5.
  const Case cases[] = {
      {"UIMOD 5, 10, 1000", 1000, 500, 1.0f}, {"UIMOD 5, 3000, 20", 2000, 20, 1.0f},
      {"UIMOD 5, 15", 15, 100, 1.0f},         {"UIMOD 6, 125", 1000, 100, 1.25f},
      {"UIMOD 6, 1000", 1000, 100, 4.0f},     {"UIMOD 6, 10", 1000, 100, 0.5f},
  };
  for (const Case& c : cases) {
    // The handler keeps prior values when it rejects one, so each case reseeds 1000, 100 and 1.0
    // to make the expected numbers independent of the previous case.
    plugin().uiSettings.redrawInterval[0] = 1000;
    plugin().uiSettings.redrawInterval[1] = 100;
    plugin().uiSettings.zoom = 1.0f;
    plugin().ui.rebuildRequest = 0;
    EXPECT_EQ(run(uiModDirective, c.line), 0) << c.line;
    EXPECT_EQ(plugin().uiSettings.redrawInterval[0], c.redraw1) << c.line;
    EXPECT_EQ(plugin().uiSettings.redrawInterval[1], c.redraw2) << c.line;
    EXPECT_FLOAT_EQ(plugin().uiSettings.zoom, c.zoom) << c.line;
    // rebuildRequest is read through load(), so it is an atomic flag the handler sets to 1 rather
    // than a counter.
    EXPECT_EQ(plugin().ui.rebuildRequest.load(), 1) << c.line;
  }
}

// Logging happens at debug level 2 for most items, with one log line per value actually set.
TEST_F(UiDirectives, UiModLogsWhatItSetAndLeavesUnsetValuesOut) {
  struct Case {
    const char* line;
    const char* logged;
  };
  // In the case "UIMOD 0, 40, 0, -1, ...", the border 0 is logged as 0.0 pixels while the -1
  // styles and fill colour produce no line. A negative theme logs nothing at all, a 1.25 border is
  // logged with one decimal as 1.2, and weight 449 is logged after rounding as 400.
  const Case cases[] = {
      {"UIMOD 3, 16", "UIMOD: Antialiasing set to 4x4 (16 X).\r\n"},
      {"UIMOD 0, 40", "UIMOD: Default Knob diameter set to 40 pixels with full knob\r\n"},
      {"UIMOD 0, -60, 1.25, 2, 3, 1, 2, 3",
       "UIMOD: Default Knob diameter set to 60 pixels with compact knob\r\n"
       "UIMOD: Default knob border thick set to 1.2 pixels.\r\n"
       "UIMOD: Default knob inner style set to 2.\r\n"
       "UIMOD: Default knob outer style set to 3.\r\n"
       "UIMOD: Default knob fill color set to RGB(1,2,3)\r\n"},
      {"UIMOD 0, 40, 0, -1, -1, -1, -1, -1, 4, 5, 6, 7, 8, 9",
       "UIMOD: Default Knob diameter set to 40 pixels with full knob\r\n"
       "UIMOD: Default knob border thick set to 0.0 pixels.\r\n"
       "UIMOD: Default knob internal lines/dot color set to RGB(4,5,6)\r\n"
       "UIMOD: Default knob external lines/dots color set to RGB(7,8,9)\r\n"},
      {"UIMOD 1, 3", "UIMOD: Themes (visual styles) set to 1.\r\n"},
      {"UIMOD 1, 0", "UIMOD: Themes (visual styles) set to 0.\r\n"},
      {"UIMOD 1, -2", ""},
      {"UIMOD 2, 10, 20, 14, 449, 1, 2, 3",
       "UIMOD: File name text pos set to (10, 20)\r\n"
       "UIMOD: File name text font size set to 14, weight set to 400\r\n"
       "UIMOD: File name text color set to RGB(1,2,3)\r\n"},
      {"UIMOD 5, 10, 1000", "UIMOD 5: redraw 1 set to 1000 ms, redraw 2 set to 500 ms.\r\n"},
      {"UIMOD 6, 150", "UIMOD 6: zoom set to 150%.\r\n"},
      {"UIMOD 402, 5, 6, -40, 2, 1, 0, 7, 8, 9",
       "UIMOD: Knob #2, pos set to (5, 6), diameter set to 40 (compact knob)\r\n"
       "UIMOD: Knob #2, border thick set to 2.0 pixels.\r\n"
       "UIMOD: Knob #2, inner style set to 1.\r\n"
       "UIMOD: Knob #2, outer style set to 0.\r\n"
       "UIMOD: Knob #2, fill color set to RGB(7,8,9)\r\n"},
      {"UIMOD 402, 5, 6, 40, -1, -1, -1, -1, -1, -1, 1, 2, 3, 4, 5, 6",
       "UIMOD: Knob #2, pos set to (5, 6), diameter set to 40 (full knob)\r\n"
       "UIMOD: Knob #2, internal lines/dot color set to RGB(1,2,3)\r\n"
       "UIMOD: Knob #2, external lines/dots color set to RGB(4,5,6)\r\n"},
      {"UIMOD 711, 1, 2, 3", "UIMOD: UI color #2 set to RGB(1,2,3)\r\n"},
      {"UIMOD 700, 100, 5, 80", "UIMOD: UI item #700, pos set to (100, 5), width set to 80\r\n"},
  };
  for (const Case& c : cases) {
    // The level and the log are reset per case so each comparison covers exactly one line's
    // output.
    plugin().log.debugLevel = 2;
    clearLog(plugin().log);
    run(uiModDirective, c.line);
    EXPECT_EQ(log(), c.logged) << c.line;
  }
  // At level 1 only the zoom is told.
  plugin().log.debugLevel = 1;
  clearLog(plugin().log);
  // The antialiasing line runs first to show that it stays silent at level 1, leaving only the
  // zoom line in the log.
  run(uiModDirective, "UIMOD 3, 16");
  run(uiModDirective, "UIMOD 6, 200");
  EXPECT_EQ(log(), "UIMOD 6: zoom set to 200%.\r\n");
}

TEST_F(UiDirectives, UiModBackgroundIsLookedForAndForgottenWhenMissing) {
  const fs::path folder = instrumentFolder();
  // The file holds no bitmap data, so the handler is only expected to find the file, not read it.
  writeFile(folder / "bg.bmp", "x");
  const std::string found = (folder / "bg.bmp").string();
  plugin().log.debugLevel = 2;

  // The relative name is stored and logged as the full path found in the instrument folder.
  EXPECT_EQ(run(uiModDirective, "UIMOD 4, 2, \"bg.bmp\""), 0);
  EXPECT_EQ(ui().backgroundMode, 2);
  EXPECT_EQ(std::string(ui().backgroundFile), found);
  EXPECT_EQ(log(), "UIMOD 4: tile mode: 2, filename: " + found + ".\r\n");

  clearLog(plugin().log);
  const std::string missing = "UIMOD 4, 1, \"nowhere.bmp\"";
  // A missing file resets the mode to 0 and clears the name, so no stale background from earlier
  // lines survives.
  EXPECT_EQ(run(uiModDirective, missing), 0);  // a warning, not counted
  EXPECT_EQ(ui().backgroundMode, 0);
  EXPECT_STREQ(ui().backgroundFile, "");
  EXPECT_EQ(log(), header() + "WARNING: UIMOD 4. File \"nowhere.bmp\" not found\r\n" + missing + "\r\n");

  // The valid line sets mode and file again first, so the next check shows that an out-of-range
  // mode clears both even though the file exists.
  run(uiModDirective, "UIMOD 4, 2, \"bg.bmp\"");
  clearLog(plugin().log);
  run(uiModDirective, "UIMOD 4, 6, \"bg.bmp\"");
  EXPECT_EQ(ui().backgroundMode, 0);
  EXPECT_STREQ(ui().backgroundFile, "");
  // The log shows the cleared values, mode 0 and an empty filename, not the ones written on the
  // line.
  EXPECT_EQ(log(), "UIMOD 4: tile mode: 0, filename: .\r\n");
  // Items 4, 5 and 6 keep the general store free.
  unsetAll();
  // Even a successful background line leaves the general store empty, unlike the knob bitmap items
  // below.
  run(uiModDirective, "UIMOD 4, 2, \"bg.bmp\"");
  EXPECT_TRUE(setEntries().empty());
}

TEST_F(UiDirectives, FilesAreLookedForInTheInstrumentFolderFirstThenTheDataFolders) {
  const fs::path folder = instrumentFolder();
  const fs::path data = plugin().names.dataFolder;
  const fs::path documents = fs::path(plugin().names.dataFolder) / "documents";
  fs::create_directories(documents);
  copyText(plugin().names.documentsFolder, documents.string());
  // Each write adds a copy in a higher-priority place, so the returned path moves from documents
  // to the data folder to the instrument folder.
  writeFile(documents / "a.bmp", "x");
  EXPECT_EQ(findUiFile(plugin(), "a.bmp"), (documents / "a.bmp").string());
  writeFile(data / "a.bmp", "x");
  EXPECT_EQ(findUiFile(plugin(), "a.bmp"), (data / "a.bmp").string());
  writeFile(folder / "a.bmp", "x");
  EXPECT_EQ(findUiFile(plugin(), "a.bmp"), (folder / "a.bmp").string());
  // A full path is taken as written.
  const fs::path elsewhere = fs::path(plugin().names.dataFolder) / "other" / "b.bmp";
  writeFile(elsewhere, "x");
  // An existing full path is returned unchanged rather than being joined to any folder.
  EXPECT_EQ(findUiFile(plugin(), elsewhere.string()), elsewhere.string());
  // A name found nowhere yields an empty string, which the UIMOD handlers then treat as "file not
  // found".
  EXPECT_EQ(findUiFile(plugin(), "c.bmp"), "");
}

// Items 100 and up address knob style entry (item - 100), so 228 reaches entry 128.
TEST_F(UiDirectives, UiModKnobBitmapItemsSetTheKnobStyleOptions) {
  const fs::path folder = instrumentFolder();
  writeFile(folder / "knob.bmp", "x");
  const std::string found = (folder / "knob.bmp").string();
  struct Case {
    const char* line;
    int entry;
    int option;
    std::string file;
    const char* warning;  // the end of the warning, or nullptr
  };
  // From the cases: an option of -1 keeps the found file, while -7 keeps the option but leaves the
  // file empty. A missing or absent file keeps the option for entries above 0, whereas entry 0
  // gets option -2002 and a longer warning. Entry 0 with -5 also ends at -2002, with no warning.
  const Case cases[] = {
      {"UIMOD 102, 1, \"knob.bmp\"", 2, 1, found, nullptr},
      {"UIMOD 102, -1, \"knob.bmp\"", 2, -1, found, nullptr},
      {"UIMOD 101, 2", 1, 2, "", "File \"\" not found: I will use the global option"},
      {"UIMOD 103, 4, \"gone.bmp\"", 3, 4, "", "File \"gone.bmp\" not found: I will use the global option"},
      {"UIMOD 100, 3, \"gone.bmp\"", 0, -2002, "",
       "File \"gone.bmp\" not found: skinning by default will be disabled if not locally enabled with a "
       "valid file"},
      {"UIMOD 100, 0, \"knob.bmp\"", 0, 0, found, nullptr},
      {"UIMOD 100, -5", 0, -2002, "", nullptr},
      {"UIMOD 105, -7, \"knob.bmp\"", 5, -7, "", nullptr},
      {"UIMOD 228, 9, \"knob.bmp\"", 128, 9, found, nullptr},
  };
  for (const Case& c : cases) {
    // Seeding "stale" proves the handler overwrites or clears the file name rather than leaving
    // the previous one.
    copyText(editor().knobBitmapFile[c.entry], "stale");
    clearLog(plugin().log);
    EXPECT_EQ(run(uiModDirective, c.line), 0) << c.line;
    EXPECT_EQ(plugin().knobStyles.bitmapOption[c.entry], c.option) << c.line;
    EXPECT_EQ(std::string(editor().knobBitmapFile[c.entry]), c.file) << c.line;
    // A warning does not count as an error. It is logged as the header, "WARNING: UIMOD <100 +
    // entry>. ", the message, and then the echoed line.
    if (c.warning)
      EXPECT_EQ(log(), header() + "WARNING: UIMOD " + std::to_string(100 + c.entry) + ". " + c.warning +
                           "\r\n" + c.line + "\r\n")
          << c.line;
    else
      EXPECT_EQ(log(), "") << c.line;
  }
  // The general store keeps the clamped option and nothing after it.
  unsetAll();
  run(uiModDirective, "UIMOD 102, 1, \"knob.bmp\"");
  // 306 is 3 × 102, the same item-times-three placement as the other items; the file name never
  // reaches the store.
  EXPECT_EQ(setEntries(), (std::map<int, int>{{306, 1}}));

  plugin().log.debugLevel = 2;
  clearLog(plugin().log);
  run(uiModDirective, "UIMOD 102, 1, \"knob.bmp\"");
  EXPECT_EQ(log(), "UIMOD 102: knob Bitmap option: 1, filename: " + found + ".\r\n");
}

// ---- INTERFACE, HIDEUI ----

TEST_F(UiDirectives, InterfaceTakesSizesOrAtLeastTheirAbsoluteValue) {
  struct Case {
    const char* line;
    int currentWidth, currentHeight;
    int width, height;
  };
  // A negative size acts as a minimum against the current one: -900 keeps a current 1000 but
  // raises 800 to 900, and -200 raises a height of 100 to 200. Zero is taken as written.
  const Case cases[] = {
      {"INTERFACE 640, 480", 800, 600, 640, 480},  {"INTERFACE -900, 300", 1000, 600, 1000, 300},
      {"INTERFACE -900, 300", 800, 600, 900, 300}, {"INTERFACE 5000, -200", 800, 100, 5000, 200},
      {"INTERFACE 640", 800, 600, 640, 600},  // the height -1 keeps any current one
      {"INTERFACE 0, 0", 800, 600, 0, 0},
  };
  for (const Case& c : cases) {
    // The current size is seeded per case because the result of a negative value depends on it.
    ui().interfaceWidth = c.currentWidth;
    ui().interfaceHeight = c.currentHeight;
    plugin().ui.rebuildRequest = 0;
    EXPECT_EQ(run(interfaceDirective, c.line), 0) << c.line;
    EXPECT_EQ(ui().interfaceWidth, c.width) << c.line;
    EXPECT_EQ(ui().interfaceHeight, c.height) << c.line;
    EXPECT_EQ(plugin().ui.rebuildRequest.load(), 1) << c.line;
  }
  plugin().log.debugLevel = 2;
  clearLog(plugin().log);
  run(interfaceDirective, "INTERFACE 640, 480");
  EXPECT_EQ(log(), "INTERFACE set to: 640, 480\r\n");
}

TEST_F(UiDirectives, HideUiStoresTheLevelWithinItsRange) {
  struct Case {
    const char* line;
    int level;
  };
  // From the cases: 5000 stops at 999, 7.9 is cut to 7 rather than rounded, and leading spaces and
  // a tab before the number are accepted.
  const Case cases[] = {{"HIDEUI 4", 4}, {"HIDEUI 50", 50}, {"HIDEUI 999", 999}, {"HIDEUI 5000", 999},
                        {"HIDEUI 0", 0}, {"HIDEUI 7.9", 7}, {"  HIDEUI\t 6", 6}};
  for (const Case& c : cases) {
    // The -5 seed shows the handler writes the level even when the new value is 0.
    ui().hideUiSetting = -5;
    plugin().ui.programTableChanged = 0;
    plugin().ui.rebuildRequest = 0;
    EXPECT_EQ(run(hideUiDirective, c.line), 0) << c.line;
    EXPECT_EQ(ui().hideUiSetting, c.level) << c.line;
    // Besides the rebuild request, HIDEUI also flags the program table as changed.
    EXPECT_EQ(plugin().ui.programTableChanged.load(), 1) << c.line;
    EXPECT_EQ(plugin().ui.rebuildRequest.load(), 1) << c.line;
  }
  plugin().log.debugLevel = 2;
  clearLog(plugin().log);
  run(hideUiDirective, "HIDEUI 3");
  EXPECT_EQ(log(), "HIDEUI level set to: 3\r\n");
}

// ---- SETFONT, TOOLTIP ----

TEST_F(UiDirectives, SetFontLimitsSizesAndRoundsWeights) {
  struct Case {
    const char* line;
    const char* face;
    int height, weight, knobHeight, knobWeight;
  };
  // Missing fields take fixed defaults rather than earlier values, so the second case gets knob
  // height 16 after the first set 12. Heights stop at ±48, so -99 gives -48 and 60 gives 48.
  // Weights round to hundreds within 0 to 900: 449 gives 400, 450 gives 500, 1000 gives 900 and -5
  // gives 0. An empty face is accepted.
  const Case cases[] = {
      {"SETFONT \"Segoe UI\", 16, 900, 12, 900", "Segoe UI", 16, 900, 12, 900},
      {"SETFONT \"Tahoma\"", "Tahoma", 16, 900, 16, 900},
      {"SETFONT \"Arial\", -20, 449, 60, 1000", "Arial", -20, 400, 48, 900},
      {"SETFONT \"Arial\", -99, -5, 0, 450", "Arial", -48, 0, 0, 500},
      {"SETFONT \"\", 10", "", 10, 900, 16, 900},
  };
  for (const Case& c : cases) {
    // Only the rebuild flag is reset because every font field checked is rewritten by each line,
    // defaults included.
    plugin().ui.rebuildRequest = 0;
    EXPECT_EQ(run(setFontDirective, c.line), 0) << c.line;
    EXPECT_STREQ(editor().fontFace, c.face) << c.line;
    EXPECT_EQ(editor().fontHeight, c.height) << c.line;
    EXPECT_EQ(editor().fontWeight, c.weight) << c.line;
    EXPECT_EQ(editor().knobFontHeight, c.knobHeight) << c.line;
    EXPECT_EQ(editor().knobFontWeight, c.knobWeight) << c.line;
    EXPECT_EQ(plugin().ui.rebuildRequest.load(), 1) << c.line;
  }
  plugin().log.debugLevel = 2;
  clearLog(plugin().log);
  run(setFontDirective, "SETFONT \"Arial\", -20, 449, 60, 1000");
  EXPECT_EQ(
      log(),
      "SETFONT: font set to \"Arial\", size -20, weight 400, knob font size 48, knob font weight 900\r\n");
}

TEST_F(UiDirectives, TheLayoutScalesByTheAbsoluteFontSizeAtLeastOne) {
  // The layout uses the magnitude of a possibly negative font height, raised to at least 1, so 0
  // and -1 both give 1.
  const int cases[][2] = {{16, 16}, {-20, 20}, {0, 1}, {-1, 1}, {48, 48}};
  for (const auto& c : cases) EXPECT_EQ(layoutFontSize(c[0]), c[1]) << c[0];
}

TEST_F(UiDirectives, ToolTipGivesAVarItsHelpTextWithLineBreaks) {
  struct Case {
    const char* line;
    int var;
    const char* text;
  };
  // From the cases: 603 addresses var 3, 900 stops at 127, and -4 or a missing number give var 0.
  // Each \n becomes CR LF. A backslash right before the closing quote does not escape it, so
  // "a\n\nb\" keeps a trailing backslash.
  const Case cases[] = {
      {"TOOLTIP \"Cutoff\\nin Hz\", 603", 3, "Cutoff\r\nin Hz"},
      {"TOOLTIP \"Gain\", 5", 5, "Gain"},
      {"TOOLTIP \"First\"", 0, "First"},
      {"TOOLTIP \"High\", 900", 127, "High"},
      {"TOOLTIP \"Low\", -4", 0, "Low"},
      {"TOOLTIP \"a\\n\\nb\\\", 7", 7, "a\r\n\r\nb\\"},
  };
  for (const Case& c : cases) {
    plugin().ui.rebuildRequest = 0;
    EXPECT_EQ(run(toolTipDirective, c.line), 0) << c.line;
    EXPECT_STREQ(plugin().toolTips.text[c.var], c.text) << c.line;
    EXPECT_EQ(plugin().ui.rebuildRequest.load(), 1) << c.line;
  }
  plugin().log.debugLevel = 2;
  clearLog(plugin().log);
  run(toolTipDirective, "TOOLTIP \"Cutoff\\nin Hz\", 603");
  // The log quotes the text as written, with \n still escaped, not the converted CR LF form.
  EXPECT_EQ(log(), "TOOLTIP: set to \"Cutoff\\nin Hz\", for VST VAR 3\r\n");
}

// ---- SAMPLEUI ----

class SampleUiDirective : public UiDirectives {
 protected:
  void SetUp() override {
    UiDirectives::SetUp();
    // With four slots allocated, slot numbers are expected to stay within 0 to 3.
    allocateSampleSlots(plugin().samples, 4);
  }
};

TEST_F(SampleUiDirective, RowsTakeTheirSlotPositionAndName) {
  struct Case {
    const char* line;
    int slot, x, y;
    const char* name;
  };
  // Slot 9 stops at the last slot 3, and 65538 wraps through the 16-bit read to 2. Positions are
  // held within 0 to 4096, so 5000 gives 4096 and -3 gives 0.
  const Case cases[] = {
      {"SAMPLEUI 2, 10, 20, \"Kick\"", 2, 10, 20, "Kick"},
      {"SAMPLEUI 9, 5000, -3, \"Snare drum\"", 3, 4096, 0, "Snare drum"},
      {"SAMPLEUI -1, 0, 4096, \"x\"", 0, 0, 4096, "x"},
      {"SAMPLEUI 65538, 1, 1, \"wrapped\"", 2, 1, 1, "wrapped"},
  };
  plugin().log.debugLevel = 2;
  for (const Case& c : cases) {
    // Rows accumulate across cases because nothing resets the count, so each case reads the row
    // its own line appended.
    const int row = plugin().sampleUi.count;
    clearLog(plugin().log);
    EXPECT_EQ(run(sampleUiDirective, c.line), 0) << c.line;
    ASSERT_EQ(plugin().sampleUi.count, row + 1) << c.line;
    const SampleUiRow& r = plugin().sampleUi.rows[row];
    EXPECT_EQ(r.slot, c.slot) << c.line;
    EXPECT_EQ(r.x, c.x) << c.line;
    EXPECT_EQ(r.y, c.y) << c.line;
    EXPECT_STREQ(r.name, c.name) << c.line;
    // The log numbers rows from 1 while the array index starts at 0.
    EXPECT_EQ(log(), "SAMPLEUI #" + std::to_string(row + 1) + ", on slot #" + std::to_string(c.slot) +
                         ", x pos set to " + std::to_string(c.x) + ", y pos set to " + std::to_string(c.y) +
                         ", Text: \"" + c.name + "\"\r\n")
        << c.line;
  }
  // Names keep at most 127 characters.
  const std::string longName(200, 'n');
  // A 200-character name is cut to its first 127 characters.
  run(sampleUiDirective, "SAMPLEUI 1, 1, 1, \"" + longName + "\"");
  EXPECT_EQ(std::string(plugin().sampleUi.rows[plugin().sampleUi.count - 1].name), longName.substr(0, 127));
}

TEST_F(SampleUiDirective, RefusedRowsCountOneErrorAndAddNothing) {
  const std::string good = "SAMPLEUI 1, 2, 3, \"x\"";
  struct Case {
    const char* line;
    int section;
    std::string logged;
  };
  // The section check comes before the syntax check, and each refusal counts one error. The
  // wrong-section and count/order errors use different log layouts from the string-position error.
  const Case cases[] = {
      {"SAMPLEUI 1, 2, 3, \"x\"", kFirstLayer,
       errorEntry("SAMPLEUI 1, 2, 3, \"x\"", "SAMPLEUI only in COMMON section")},
      {"SAMPLEUI 1, 2, \"x\"", kCommonSection,
       errorAfterLine("SAMPLEUI 1, 2, \"x\"", "SAMPLEUI. Invalid parameters number or syntax error")},
      {"SAMPLEUI 1, 2, 3, 4", kCommonSection,
       errorAfterLine("SAMPLEUI 1, 2, 3, 4", "SAMPLEUI. Invalid parameters number or syntax error")},
      {"SAMPLEUI \"x\", 1, 2, 3", kCommonSection,
       errorAfterLine("SAMPLEUI \"x\", 1, 2, 3", "SAMPLEUI. Invalid parameters number or syntax error")},
      {"SAMPLEUI 1, 2, \"x\", 4", kCommonSection, "ERROR: SampleUI. 4-th parameter must be a string\r\n"},
  };
  for (const Case& c : cases) {
    // inSection switches the fixture to the given section before the line runs, which the
    // COMMON-only check depends on.
    inSection(c.section);
    clearLog(plugin().log);
    EXPECT_EQ(run(sampleUiDirective, c.line), 1) << c.line;
    EXPECT_EQ(log(), c.logged) << c.line;
    // A refused line must not append a row, so the count stays 0 across all cases.
    EXPECT_EQ(plugin().sampleUi.count, 0) << c.line;
  }
  inSection(kCommonSection);
  // Filling exactly kSampleUiRowCount rows must succeed; only the next one is refused, with a
  // message naming 32.
  for (int i = 0; i < kSampleUiRowCount; ++i) ASSERT_EQ(run(sampleUiDirective, good), 0);
  clearLog(plugin().log);
  EXPECT_EQ(run(sampleUiDirective, good), 1);
  EXPECT_EQ(log(), "ERROR: maximum number of 32 SampleUI exceeded\r\n");
  EXPECT_EQ(plugin().sampleUi.count, kSampleUiRowCount);
}

TEST_F(UiDirectives, SampleUiWithoutAnySampleSlotIsRefused) {
  allocateSampleSlots(plugin().samples, 0);
  // With no sample slot at all, the line is refused before any row is stored, even though its
  // syntax is valid.
  EXPECT_EQ(run(sampleUiDirective, "SAMPLEUI 0, 1, 1, \"x\""), 1);
  EXPECT_EQ(log(), errorEntry("SAMPLEUI 0, 1, 1, \"x\"", "SAMPLEUI. No sample slot to edit"));
  EXPECT_EQ(plugin().sampleUi.count, 0);
}

// ---- BRANDING ----

TEST_F(UiDirectives, BrandingIsOnlyCheckedHere) {
  struct Case {
    const char* line;
    int section;
    int errors;
    std::vector<const char*> messages;
  };
  // A // comment ends the line, so a commented-out fourth string is ignored. Wrong section and bad
  // syntax are counted separately, which gives 2 errors for the last case.
  const Case cases[] = {
      {"BRANDING \"Mine\"", kCommonSection, 0, {}},
      {"BRANDING \"Mine\", \"Me\", \"me@example.org\", \"ABCD\"", kCommonSection, 0, {}},
      {"BRANDING \"Mine\", \"Me\", \"mail\"//, \"ABCD\"", kCommonSection, 0, {}},
      {"BRANDING \"Mine\"", kFirstLayer, 1, {"BRANDING only in COMMON section"}},
      {"BRANDING Mine", kCommonSection, 1, {"BRANDING and 1 to 4 strings expected"}},
      {"BRANDING \"a\", \"b\", \"c\", \"d\", \"e\"",
       kCommonSection,
       1,
       {"BRANDING and 1 to 4 strings expected"}},
      {"BRANDING \"a\", b", kCommonSection, 1, {"BRANDING and 1 to 4 strings expected"}},
      {"BRANDING \"a\" = 1", kCommonSection, 1, {"BRANDING and 1 to 4 strings expected"}},
      {"BRANDING \"a\", 1",
       kFirstLayer,
       2,
       {"BRANDING only in COMMON section", "BRANDING and 1 to 4 strings expected"}},
  };
  // The product string is captured before the cases to show that no BRANDING line changes it.
  const std::string product = plugin().names.productString;
  for (const Case& c : cases) {
    inSection(c.section);
    clearLog(plugin().log);
    EXPECT_EQ(run(brandingDirective, c.line), c.errors) << c.line;
    std::string expected;
    // Messages are expected in the listed order, each in errorEntry form.
    for (const char* m : c.messages) expected += errorEntry(c.line, m);
    EXPECT_EQ(log(), expected) << c.line;
  }
  EXPECT_EQ(plugin().names.productString, product);
}

// ---- Shapes ----

TEST_F(UiDirectives, MalformedLinesAreRefusedWithTheirMessage) {
  struct Case {
    DirectiveHandler handler;
    const char* line;
    std::string logged;
  };
  const std::string uimod = "UIMOD. Invalid parameters number or syntax error";
  const std::string interface = "INTERFACE. Invalid parameters number or syntax error";
  const std::string hideui = "HIDEUI requires a numeric constant";
  // The cases show each handler's shape rules. UIMOD needs plain numbers and at least one value
  // after the item, refuses a second string on item 4, and refuses 16 values after item 0.
  // INTERFACE refuses a third value, a string or a name. HIDEUI refuses a negative, an extra value
  // or a name. SETFONT and TOOLTIP need the string in first place.
  const Case cases[] = {
      {uiModDirective, "UIMOD 3", errorAfterLine("UIMOD 3", uimod)},
      {uiModDirective, "UIMOD x, 3", errorAfterLine("UIMOD x, 3", uimod)},
      {uiModDirective, "UIMOD 3, (4)", errorAfterLine("UIMOD 3, (4)", uimod)},
      {uiModDirective, "UIMOD 3, a = 4", errorAfterLine("UIMOD 3, a = 4", uimod)},
      {uiModDirective, "UIMOD 4, 1, \"a\", \"b\"", errorAfterLine("UIMOD 4, 1, \"a\", \"b\"", uimod)},
      {uiModDirective, "UIMOD 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16",
       errorAfterLine("UIMOD 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16", uimod)},
      {interfaceDirective, "INTERFACE 1, 2, 3", errorAfterLine("INTERFACE 1, 2, 3", interface)},
      {interfaceDirective, "INTERFACE \"800\"", errorAfterLine("INTERFACE \"800\"", interface)},
      {interfaceDirective, "INTERFACE big", errorAfterLine("INTERFACE big", interface)},
      {hideUiDirective, "HIDEUI -3", errorAfterLine("HIDEUI -3", hideui)},
      {hideUiDirective, "HIDEUI 3, 4", errorAfterLine("HIDEUI 3, 4", hideui)},
      {hideUiDirective, "HIDEUI high", errorAfterLine("HIDEUI high", hideui)},
      {setFontDirective, "SETFONT Arial, 12", errorEntry("SETFONT Arial, 12", "invalid SETFONT syntax")},
      {setFontDirective, "SETFONT \"Arial\", 1, 2, 3, 4, 5",
       errorEntry("SETFONT \"Arial\", 1, 2, 3, 4, 5", "invalid SETFONT syntax")},
      {setFontDirective, "SETFONT \"Arial", errorEntry("SETFONT \"Arial", "invalid SETFONT syntax")},
      {toolTipDirective, "TOOLTIP 3, \"x\"", errorEntry("TOOLTIP 3, \"x\"", "invalid TOOLTIP syntax")},
      {toolTipDirective, "TOOLTIP \"x\", 3, 4", errorEntry("TOOLTIP \"x\", 3, 4", "invalid TOOLTIP syntax")},
  };
  for (const Case& c : cases) {
    clearLog(plugin().log);
    // Unsetting the store before each malformed line lets the last check prove that a refused line
    // writes nothing.
    unsetAll();
    EXPECT_EQ(run(c.handler, c.line), 1) << c.line;
    EXPECT_EQ(log(), c.logged) << c.line;
    EXPECT_TRUE(setEntries().empty()) << c.line;
  }
}

// ---- Through the loader ----

class UiLoads : public CompilerFixture {};

TEST_F(UiLoads, TheDefaultSettingsUiLinesCompileWithoutErrors) {
  // The default settings are compiled once unbranded and once branded, and the same look is
  // expected from both.
  for (const char* branded : {"", "MySynth"}) {
    setSettings(defaultSettingsText(1000, 500, branded));
    // The default lines name these two bitmaps; creating them in the data folder lets the
    // background and knob lookups succeed.
    writeFile(dataFolder() / "bg_brushed_alum.bmp", "x");
    writeFile(dataFolder() / "knob_solid_alum.bmp", "x");
    const std::string text = load(".");
    // A line is counted as failed only when the log contains "ERROR: " directly followed by its
    // keyword.
    for (const char* keyword : {"INTERFACE", "SETFONT", "HIDEUI", "UIMOD", "KNOB", "BRANDING"})
      EXPECT_EQ(text.find(std::string("ERROR: ") + keyword), std::string::npos) << keyword << "\n" << text;

    Plugin& p = plugin();
    EXPECT_EQ(p.uiSettings.interfaceWidth, 1000);
    EXPECT_EQ(p.uiSettings.interfaceHeight, 500);
    EXPECT_EQ(p.uiSettings.hideUiSetting, 4);
    EXPECT_STREQ(p.editor()->fontFace, "Segoe UI");
    EXPECT_EQ(p.editor()->fontHeight, 16);
    EXPECT_EQ(p.editor()->knobFontHeight, 12);
    EXPECT_EQ(p.editor()->knobFontWeight, 900);
    EXPECT_EQ(p.uiSettings.values[kUiVisualStyles], 1);
    EXPECT_EQ(p.uiSettings.values[kUiAntialiasing], 4);
    EXPECT_EQ(p.uiSettings.backgroundMode, 1);
    EXPECT_EQ(std::string(p.uiSettings.backgroundFile), (dataFolder() / "bg_brushed_alum.bmp").string());
    EXPECT_EQ(p.uiSettings.values[kUiDefaultDiameter], 100);
    EXPECT_EQ(p.knobStyles.pointerSize[0], 200.0f);
    EXPECT_EQ(p.knobStyles.innerStyle[0], 3);
    EXPECT_EQ(p.knobStyles.borderWidth[0], 0.0f);
    // The knob lines of the default settings leave entry 0 using its own bitmap, with the file
    // found in the data folder.
    EXPECT_EQ(p.knobStyles.bitmapOption[0], kKnobOwnBitmap);
    EXPECT_EQ(std::string(p.editor()->knobBitmapFile[0]), (dataFolder() / "knob_solid_alum.bmp").string());
  }
}

TEST_F(UiLoads, EveryLoadStartsFromTheDefaultLook) {
  writeFile(folder_ / "bg.bmp", "x");
  writeFile(folder_ / "knob.bmp", "x");
  // Every UI directive appears once here, so the second load can show that each one's effect is
  // undone.
  const std::string first = writeInstrument("look.txt",
                                            "UIMOD 0, 60\r\n"
                                            "UIMOD 4, 3, \"bg.bmp\"\r\n"
                                            "UIMOD 101, 1, \"knob.bmp\"\r\n"
                                            "HIDEUI 9\r\n"
                                            "SETFONT \"Arial\", 20, 400, 10, 300\r\n"
                                            "TOOLTIP \"help\", 2\r\n"
                                            "KNOB 4, \"F 1, 2, 3; P 5, 6\"\r\n"
                                            "INTERFACE 900, 700\r\n"
                                            "SAMPLEUI 0, 1, 2, \"row\"\r\n");
  load(first);
  Plugin& p = plugin();
  // These checks use ASSERT because the reset checks below mean nothing unless the first load took
  // effect.
  ASSERT_EQ(p.uiSettings.backgroundMode, 3) << log();
  ASSERT_EQ(p.uiSettings.hideUiSetting, 9);
  ASSERT_STREQ(p.toolTips.text[2], "help");
  ASSERT_EQ(p.knobStyles.definedByKnob[4], 0);
  ASSERT_EQ(p.knobStyles.bitmapOption[1], 1);
  ASSERT_NE(p.editor()->knobBitmapFile[1][0], '\0');
  ASSERT_EQ(p.sampleUi.count, 1);  // the pre-scan counts the slot SAMPLEUI names

  // The second instrument has no UI lines, so any remaining UI state would have to come from the
  // first load.
  load(writeInstrument("plain.txt", "LAYER\r\nOUT = 1\r\n"));
  EXPECT_EQ(errors(), 0) << log();
  for (int i = 0; i < kUiSettingCount; ++i) ASSERT_EQ(p.uiSettings.values[i], kUiUnset) << i;
  EXPECT_EQ(p.uiSettings.hideUiSetting, 4);
  EXPECT_EQ(p.uiSettings.backgroundMode, 0);
  EXPECT_STREQ(p.uiSettings.backgroundFile, "");
  EXPECT_EQ(p.sampleUi.count, 0);
  for (int i = 0; i < kKnobStyleEntries; ++i) {
    // After a reset, entry 0 draws its face while the other entries fall back to the default
    // bitmap.
    EXPECT_EQ(p.knobStyles.bitmapOption[i], i == 0 ? kKnobDrawnFace : kKnobDefaultBitmap) << i;
    EXPECT_EQ(p.knobStyles.definedByKnob[i], -1) << i;
    EXPECT_EQ(p.knobStyles.borderWidth[i], kKnobSizeUnset) << i;
    EXPECT_EQ(p.knobStyles.pointerSize[i], kKnobSizeUnset) << i;
    EXPECT_EQ(p.knobStyles.innerStyle[i], -1) << i;
    EXPECT_STREQ(p.editor()->knobBitmapFile[i], "") << i;
  }
  // All 128 tooltip texts are cleared, matching the top var number 127 seen in the TOOLTIP cases.
  for (int v = 0; v < 128; ++v) EXPECT_STREQ(p.toolTips.text[v], "") << v;
  EXPECT_STREQ(p.editor()->fontFace, "Segoe UI");
  EXPECT_EQ(p.editor()->fontHeight, 16);
  EXPECT_EQ(p.editor()->fontWeight, 900);
  EXPECT_EQ(p.editor()->knobFontHeight, 12);
  EXPECT_EQ(p.editor()->knobFontWeight, 900);
  // The interface size is no reset value: a later INTERFACE -n builds on it.
  EXPECT_EQ(p.uiSettings.interfaceWidth, 900);
  EXPECT_EQ(p.uiSettings.interfaceHeight, 700);
}

TEST_F(UiLoads, TheToolbarStaysShownUnlessTheInstrumentNameIsPlaced) {
  struct Case {
    const char* text;
    int branded;
    int mode;
  };
  // The toolbar mode is 1000 unless UIMOD 2 gives both text position values; a single value is not
  // enough. A branded build gives 0 even without UIMOD lines.
  const Case cases[] = {
      {"LAYER\r\nOUT = 1\r\n", 0, 1000},
      {"UIMOD 2, 10, 20\r\n", 0, 0},
      {"UIMOD 2, 10\r\n", 0, 1000},
      {"LAYER\r\nOUT = 1\r\n", 1, 0},
  };
  for (const Case& c : cases) {
    // The branded flag is set before the load because the toolbar mode is decided during
    // compilation.
    plugin().names.brandedBuild = c.branded;
    load(writeInstrument("toolbar.txt", c.text));
    EXPECT_EQ(plugin().compiler.toolbarMode.load(), c.mode) << c.text << c.branded;
  }
}

}  // namespace
}  // namespace velostrin::test
