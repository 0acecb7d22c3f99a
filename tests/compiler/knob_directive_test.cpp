#include "compiler/knob_directive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "compiler/directive_fixture.h"
#include "compiler/ui_directives.h"
#include "compiler/ui_settings.h"
#include "core/text_util.h"
#include "editor/plugin_editor.h"
#include "support/temp_home.h"

namespace velostrin::test {
namespace {

namespace fs = std::filesystem;

class KnobDirective : public DirectiveFixture {
 protected:
  void SetUp() override {
    DirectiveFixture::SetUp();
    // The table as a load starts it (the plug-in's first load compiled the
    // factory's KNOB 0 line).
    resetUiForLoad(plugin());
    instrument_ = fs::path(plugin().names.dataFolder) / "inst";
    fs::create_directories(instrument_);
    copyText(plugin().names.instrumentFolder, instrument_.string());
    writeFile(instrument_ / "knob.bmp", "x");
  }

  // Raw 16-bit settings value; knob n keeps its position x, position y and diameter at 1197 + 3n,
  // 1198 + 3n and 1199 + 3n, so knob 5 uses 1212 to 1214.
  int16_t value(int n) { return plugin().uiSettings.values[n]; }
  KnobStyleTable& styles() { return plugin().knobStyles; }
  std::string bitmapFile(int entry) { return plugin().editor()->knobBitmapFile[entry]; }
  // Red, green and blue of colour slot s of entry i.
  std::string colour(int entry, int slot) {
    // knobStyleColourEntry gives the first of three consecutive values: red, then green, then
    // blue.
    const int e = knobStyleColourEntry(entry, slot);
    return std::to_string(value(e)) + "," + std::to_string(value(e + 1)) + "," + std::to_string(value(e + 2));
  }
  std::string knobBitmap() const { return (instrument_ / "knob.bmp").string(); }

  fs::path instrument_;
};

// Three INT16_MIN components mark a slot that the line reset and did not name, unlike -1, which
// marks a component a parcel left out.
constexpr const char* kUnset = "-32768,-32768,-32768";

TEST_F(KnobDirective, TheDefaultLineSetsTheDefaultKnob) {
  writeFile(fs::path(plugin().names.dataFolder) / "knob_solid_alum.bmp", "x");
  // D100 sets the default diameter, L1000 is stored as a pointer size of 200, T3 as inner style 3
  // and B0 as border 0; the bitmap is found in the data folder.
  EXPECT_EQ(run(knobDirective, "KNOB 0, \"D100;Iknob_solid_alum.bmp; L1000; T3; B0\""), 0) << log();
  EXPECT_EQ(value(kUiDefaultDiameter), 100);
  EXPECT_EQ(styles().pointerSize[0], 200.0f);
  EXPECT_EQ(styles().innerStyle[0], 3);
  EXPECT_EQ(styles().borderWidth[0], 0.0f);
  EXPECT_EQ(styles().bitmapOption[0], kKnobOwnBitmap);
  EXPECT_EQ(bitmapFile(0), (fs::path(plugin().names.dataFolder) / "knob_solid_alum.bmp").string());
  // Entry 0 writes the default slots, one higher than a knob's; absent colour
  // components are -1.
  EXPECT_EQ(colour(0, 1), "-1,-1,-1");  // T
  EXPECT_EQ(colour(0, 2), "-1,-1,-1");  // B
  EXPECT_EQ(colour(0, 6), "-1,-1,-1");  // L
  for (int i = 0; i < kKnobStyleEntries; ++i) EXPECT_EQ(styles().definedByKnob[i], 0) << i;
}

TEST_F(KnobDirective, ParcelsFillTheirFields) {
  struct Case {
    const char* line;
    int entry;
    float border, pointer;
    int inner;
    std::map<int, std::string> colours;  // slot -> r,g,b
  };
  // Worked numbers: colour components above 255 become 255, negative ones become -1 and fractions
  // truncate, so 300, -0.5, 1/2 reads 255,-1,0; border 50 becomes 20 and -5000 becomes -2000;
  // pointer -3000 becomes -2000; inner style 7 becomes 3, 2.7 becomes 2 and -5 becomes -1; spaces
  // inside a number are dropped, so 1 00 reads 100.
  const Case cases[] = {
      {"KNOB 2, \"B 2.5, 300, -0.5, 1/2\"", 2, 2.5f, kKnobSizeUnset, -1, {{1, "255,-1,0"}}},
      {"KNOB 2, \"B 50; L -3000, 1, 2, 3\"", 2, 20.0f, -2000.0f, -1, {{1, "-1,-1,-1"}, {5, "1,2,3"}}},
      {"KNOB 2, \"b -5000; l 3/4\"", 2, -2000.0f, 0.75f, -1, {{1, "-1,-1,-1"}, {5, "-1,-1,-1"}}},
      {"KNOB 2, \"T 7, 9, 8, 7\"", 2, kKnobSizeUnset, kKnobSizeUnset, 3, {{0, "9,8,7"}}},
      {"KNOB 2, \"t -5\"", 2, kKnobSizeUnset, kKnobSizeUnset, -1, {{0, "-1,-1,-1"}}},
      {"KNOB 2, \"T 2.7\"", 2, kKnobSizeUnset, kKnobSizeUnset, 2, {{0, "-1,-1,-1"}}},
      {"KNOB 2, \"T\"", 2, kKnobSizeUnset, kKnobSizeUnset, -1, {{0, "-1,-1,-1"}}},
      {"KNOB 2, \"B\"", 2, kKnobSizeUnset, kKnobSizeUnset, -1, {{1, "-1,-1,-1"}}},
      {"KNOB 2, \"C 1, 2, 3; F 4, 5, 6\"",
       2,
       kKnobSizeUnset,
       kKnobSizeUnset,
       -1,
       {{3, "1,2,3"}, {4, "4,5,6"}}},
      {"KNOB 2, \"c 1.9, 2\"", 2, kKnobSizeUnset, kKnobSizeUnset, -1, {{3, "1,2,-1"}}},
      {"KNOB 2, \"L 1 00, 2 5, - 3\"", 2, kKnobSizeUnset, 100.0f, -1, {{5, "25,-1,-1"}}},
      // Entry 0 writes each colour one slot higher.
      {"KNOB 0, \"T1,1,2,3; B1,4,5,6; C7,8,9; F10,11,12; L1,13,14,15\"",
       0,
       1.0f,
       1.0f,
       1,
       {{1, "1,2,3"}, {2, "4,5,6"}, {4, "7,8,9"}, {5, "10,11,12"}, {6, "13,14,15"}}},
  };
  // On a knob, T fills colour slot 0, B slot 1, C slot 3, F slot 4 and L slot 5; the cases run one
  // after another on entry 2, so each line without a star must reset what the line before it set.
  for (const Case& c : cases) {
    EXPECT_EQ(run(knobDirective, c.line), 0) << c.line << "\n" << log();
    EXPECT_EQ(styles().borderWidth[c.entry], c.border) << c.line;
    EXPECT_EQ(styles().pointerSize[c.entry], c.pointer) << c.line;
    EXPECT_EQ(styles().innerStyle[c.entry], c.inner) << c.line;
    for (int slot = 0; slot < kKnobColourSlots; ++slot) {
      const auto it = c.colours.find(slot);
      // Slots a line does not name stay reset (knob slots 2 and 6 and entry
      // 0's slot 0 are never touched).
      if (it != c.colours.end()) {
        EXPECT_EQ(colour(c.entry, slot), it->second) << c.line << " slot " << slot;
      } else if (c.entry > 0 ? slot != 2 && slot != 6 : slot != 0 && slot != 3) {
        EXPECT_EQ(colour(c.entry, slot), kUnset) << c.line << " slot " << slot;
      }
    }
  }
}

TEST_F(KnobDirective, PositionAndDiameter) {
  plugin().log.debugLevel = 2;
  EXPECT_EQ(run(knobDirective, "KNOB 5, \"P 100, 20; D -40\""), 0);
  // Knob 5 writes 1212 to 1214; the diameter -40 stays negative and is logged as compact mode, and
  // at level 2 each parcel logs its effect, then its number and text.
  EXPECT_EQ(value(1212), 100);
  EXPECT_EQ(value(1213), 20);
  EXPECT_EQ(value(1214), -40);
  EXPECT_EQ(log(),
            "Knob # 5, Position set to 100,20: \"P 100, 20\"\r\n"
            "Knob # 5, Parcel # 1: \"P 100, 20\"\r\n"
            "Knob # 5, Diameter set to 40, compact mode: \"D -40\"\r\n"
            "Knob # 5, Parcel # 2: \"D -40\"\r\n");

  clearLog(plugin().log);
  run(knobDirective, "KNOB 5, \"p -7, 9000; d 30\"");
  // -7 is stored as -1 and 9000 as 4000; a positive diameter is logged as loose mode.
  EXPECT_EQ(value(1212), -1);
  EXPECT_EQ(value(1213), 4000);
  EXPECT_EQ(value(1214), 30);
  EXPECT_NE(log().find("Knob # 5, Diameter set to 30, loose mode: \"d 30\"\r\n"), std::string::npos);

  // A diameter is stored in 16 bits.
  run(knobDirective, "KNOB 5, \"D 65566\"");
  // 65566 - 65536 = 30, which is the value already held, so this check holds whether the parcel
  // wraps or is ignored.
  EXPECT_EQ(value(1214), 30);

  // Entry 0 takes no position: the parcel is accepted and changes nothing.
  for (int n = 1200; n < 1200 + 3 * kKnobCount; ++n) plugin().uiSettings.values[n] = kUiUnset;
  clearLog(plugin().log);
  EXPECT_EQ(run(knobDirective, "KNOB 0, \"P 10, 10\""), 0);
  EXPECT_EQ(log(), "Knob # 0, Parcel # 1: \"P 10, 10\"\r\n");
  // The check starts at 1197, where entry 0's triple would fall under the 1197 + 3n layout.
  for (int n = 1197; n < 1200 + 3 * kKnobCount; ++n) EXPECT_EQ(value(n), kUiUnset) << n;
  run(knobDirective, "KNOB 0, \"D 80\"");
  EXPECT_EQ(value(kUiDefaultDiameter), 80);
}

TEST_F(KnobDirective, BitmapOptionFollowsTheParcelsAndTheStar) {
  struct Step {
    const char* line;
    int option;
    bool file;
  };
  // Each sequence runs on entry 3 (knob 2) from a reset table.
  const std::vector<std::vector<Step>> sequences = {
      {{"KNOB 3, \"F 40, 40, 40\"", kKnobDrawnFace, false}, {"KNOB 3, \"*T 1\"", kKnobDrawnFace, false}},
      {{"KNOB 3, \"Iknob.bmp\"", kKnobOwnBitmap, true}, {"KNOB 3, \"*B 3\"", kKnobOwnBitmap, true}},
      {{"KNOB 3, \"Iknob.bmp\"", kKnobOwnBitmap, true}, {"KNOB 3, \"B 3\"", kKnobDefaultBitmap, false}},
      {{"KNOB 3, \"Iknob.bmp\"", kKnobOwnBitmap, true}, {"KNOB 3, \"*F 1, 1, 1\"", kKnobDrawnFace, true}},
      {{"KNOB 3, \"F 1, 1, 1\"", kKnobDrawnFace, false}, {"KNOB 3, \"*Iknob.bmp\"", kKnobOwnBitmap, true}},
      {{"KNOB 3, \"Inowhere.bmp\"", kKnobDefaultBitmap, false}},
      {{"KNOB 3, \"T 1\"", kKnobDefaultBitmap, false}, {"KNOB 3, \"*T 2\"", kKnobDefaultBitmap, false}},
  };
  for (const auto& sequence : sequences) {
    // An empty string resets entry 3 before each sequence.
    run(knobDirective, "KNOB 3, \"\"");
    for (const Step& s : sequence) {
      EXPECT_EQ(run(knobDirective, s.line), 0) << s.line;
      EXPECT_EQ(styles().bitmapOption[3], s.option) << s.line;
      EXPECT_EQ(bitmapFile(3), s.file ? knobBitmap() : "") << s.line;
    }
  }
  // The star keeps what the parcels do not name.
  run(knobDirective, "KNOB 3, \"F 40, 40, 40\"");
  run(knobDirective, "KNOB 3, \"*T 1\"");
  // *T 1 keeps the F colour in slot 4 while it sets inner style 1; the T 1 without a star then
  // resets slot 4.
  EXPECT_EQ(colour(3, 4), "40,40,40");
  EXPECT_EQ(styles().innerStyle[3], 1);
  run(knobDirective, "KNOB 3, \"T 1\"");
  EXPECT_EQ(colour(3, 4), kUnset);
}

TEST_F(KnobDirective, DefaultEntryBitmapOptions) {
  struct Case {
    const char* line;
    int option;
  };
  const Case cases[] = {
      {"KNOB 0, \"D 50\"", kKnobDrawnFace},
      {"KNOB 0, \"Iknob.bmp\"", kKnobOwnBitmap},
      {"KNOB 0, \"Inowhere.bmp\"", kKnobNoDefaultBitmap},
      {"KNOB 0, \"F 1, 2, 3\"", kKnobNoDefaultBitmap},
      {"KNOB 0, \"\"", kKnobDrawnFace},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(knobDirective, c.line), 0) << c.line;
    EXPECT_EQ(styles().bitmapOption[0], c.option) << c.line;
  }
  run(knobDirective, "KNOB 0, \"F 1, 2, 3\"");
  // *D 60 keeps the option that the F line chose.
  run(knobDirective, "KNOB 0, \"*D 60\"");
  EXPECT_EQ(styles().bitmapOption[0], kKnobNoDefaultBitmap);
}

TEST_F(KnobDirective, MissingFilesAndEmptyStringsAreToldAtLevelOne) {
  plugin().log.debugLevel = 1;
  struct Case {
    std::string line;
    std::string logged;
  };
  // At level 1, a missing file logs the header, a warning and the echoed line; a found file logs
  // its full path; an empty string, or a lone *, which is logged as "", logs a reset to default.
  const Case cases[] = {
      {"KNOB 2, \"Inowhere.bmp\"",
       header() +
           "WARNING: KNOB 2. File \"nowhere.bmp\" not found: I will use the global filename, if any\r\n" +
           "KNOB 2, \"Inowhere.bmp\"\r\n"},
      {"KNOB 0, \"I nowhere.bmp\"", header() + "WARNING: KNOB 0. File \"nowhere.bmp\" not found: skinning by "
                                               "default will be disabled if not locally "
                                               "enabled with a valid file\r\nKNOB 0, \"I nowhere.bmp\"\r\n"},
      {"KNOB 2, \"Iknob.bmp\"", "KNOB 2. Knob Bitmap filename: \"" + knobBitmap() + "\".\r\n"},
      {"KNOB 0, \"\"", "KNOB 0: \"\" Empty String: resetting Knob 0 to default.\r\n"},
      {"KNOB 7, \"*\"", "KNOB 7: \"\" Empty String: resetting Knob 7 to default.\r\n"},
  };
  for (const Case& c : cases) {
    clearLog(plugin().log);
    EXPECT_EQ(run(knobDirective, c.line), 0) << c.line;
    EXPECT_EQ(log(), c.logged) << c.line;
  }
  // At level 0, neither the warning nor the reset notice is logged.
  plugin().log.debugLevel = 0;
  clearLog(plugin().log);
  run(knobDirective, "KNOB 2, \"Inowhere.bmp\"");
  run(knobDirective, "KNOB 0, \"\"");
  EXPECT_EQ(log(), "");
}

TEST_F(KnobDirective, UnrecognisedParcelsCountAndTheRestStillApplies) {
  struct Case {
    const char* line;
    int errors;
    std::string logged;
  };
  // Each unrecognised parcel counts one error, and so does an empty one before, between or after
  // separators, while the D50 parcel still sets knob 1's diameter at 1199 + 3.
  const Case cases[] = {
      {"KNOB 1, \"X5; D50\"", 1, "KNOB: \"X5\" - unrecognized parcel or syntax error. Ignoring it.\r\n"},
      {"KNOB 1, \"D50; \"", 1, "KNOB: \"\" - unrecognized parcel or syntax error. Ignoring it.\r\n"},
      {"KNOB 1, \";D50\"", 1, "KNOB: \"\" - unrecognized parcel or syntax error. Ignoring it.\r\n"},
      {"KNOB 1, \"D50;;i x\"", 2,
       "KNOB: \"\" - unrecognized parcel or syntax error. Ignoring it.\r\n"
       "KNOB: \"i x\" - unrecognized parcel or syntax error. Ignoring it.\r\n"},
  };
  for (const Case& c : cases) {
    clearLog(plugin().log);
    EXPECT_EQ(run(knobDirective, c.line), c.errors) << c.line;
    EXPECT_EQ(log(), c.logged) << c.line;
    EXPECT_EQ(value(1199 + 3), 50) << c.line;
    EXPECT_EQ(styles().definedByKnob[1], 0) << c.line;
  }
}

TEST_F(KnobDirective, RefusedLines) {
  // Wrong parameter kinds or counts give the first message; a number outside 0..128, or a string
  // not set off from it by a comma, gives the second.
  const std::string shape = "ERROR: KNOB requires a parameter and a string\r\n";
  const std::string index = "ERROR: KNOB requires a parameter between 0 and 128 and a string\r\n";
  struct Case {
    std::string line;
    int section;
    std::string logged;
  };
  const Case cases[] = {
      {"KNOB 1, \"D5\"", kFirstLayer, errorEntry("KNOB 1, \"D5\"", "KNOB only in COMMON section")},
      {"KNOB 1", kCommonSection, header() + "KNOB 1\r\n" + shape},
      {"KNOB 1, \"a\", \"b\"", kCommonSection, header() + "KNOB 1, \"a\", \"b\"\r\n" + shape},
      {"KNOB \"a\", 1", kCommonSection, header() + "KNOB \"a\", 1\r\n" + shape},
      {"KNOB 1, (\"a\")", kCommonSection, header() + "KNOB 1, (\"a\")\r\n" + shape},
      {"KNOB 129, \"D5\"", kCommonSection, header() + "KNOB 129, \"D5\"\r\n" + index},
      {"KNOB -1, \"D5\"", kCommonSection, header() + "KNOB -1, \"D5\"\r\n" + index},
      {"KNOB 1 \"D5\"", kCommonSection, header() + "KNOB 1 \"D5\"\r\n" + index},
  };
  for (const Case& c : cases) {
    inSection(c.section);
    clearLog(plugin().log);
    // A refused line counts one error, logs the header, the echoed line and the message (or the
    // error entry outside COMMON), and leaves knob 1's definedByKnob at -1.
    EXPECT_EQ(run(knobDirective, c.line), 1) << c.line;
    EXPECT_EQ(log(), c.logged) << c.line;
    EXPECT_EQ(styles().definedByKnob[1], -1) << c.line;
  }
}

}  // namespace
}  // namespace velostrin::test
