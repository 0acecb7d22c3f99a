// TEMPERAMENT, TEMPERAMENTCC and TEMPERAMENTBLEND: each line's stored fields
// or its exact message.
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "compiler/directive_fixture.h"
#include "compiler/tuning_directives.h"
#include "core/mcc_set.h"
#include "core/text_util.h"
#ifndef _WIN32
#include "support/lowered_identity.h"
#endif

namespace velostrin::test {
namespace {

// Fixture that puts the temperament table, controller and layer records in the state a load leaves
// them in before each test. It also offers helpers that run a TEMPERAMENT line against a fresh
// log, place files where the directive looks for relative names, and build comma-led value lists.
class TuningDirectives : public DirectiveFixture {
 protected:
  void SetUp() override {
    DirectiveFixture::SetUp();
    // Level 2 lets the log carry the informational "NEW TEMPERAMENT" and "set to" lines the tests
    // compare. Tests that drop to level 1 expect only warnings and errors.
    plugin().log.debugLevel = 2;
    // The table as a load leaves it before Settings.ini: the two built-in
    // temperaments, the first selected.
    table().count = 2;
    table().current = 0;
    // The temperament controller on channel 0 mirrors the selection, so it starts at 0 to agree
    // with current.
    plugin().mcc.currentValue[0][kMccTemperament] = 0.0f;
    // Records for the POST section and one LAYER, as a load creates them.
    LayerTable& t = plugin().layers;
    // Records are only created when none exist, so records already present are kept. They are
    // indexed by section + 1: entry 0 serves the POST section (-1) and entry 1 the first layer,
    // which is how the blend test reads them back.
    if (!t.records) {
      // The parentheses value-initialize the array before the defaults are written over it.
      t.records = new LayerRecord[2]();
      t.count = 2;
      for (int i = 0; i < 2; ++i) setLayerRecordDefaults(t.records[i]);
    }
    plugin().compiler.sectionWithoutRecord = 0;
  }

  // The log without the controller traces of the writes the lines cause.
  std::string info() {
    // Splits the log at each CRLF and drops lines that start with "MIDI message ", keeping every
    // other line with its terminator.
    std::string all = log(), kept;
    for (size_t at = 0; at < all.size();) {
      size_t end = all.find("\r\n", at);
      // A trailing fragment without CRLF runs to the end of the log. Otherwise end steps past the
      // two terminator bytes so the next search starts on a fresh line.
      end = end == std::string::npos ? all.size() : end + 2;
      const std::string line = all.substr(at, end - at);
      // rfind with position 0 can only match at the start, so this is a prefix test.
      if (line.rfind("MIDI message ", 0) != 0) kept += line;
      at = end;
    }
    return kept;
  }

  TemperamentTable& table() { return plugin().temperaments; }

  // Writes a file into the data folder, where TEMPERAMENT finds relative names.
  void dataFile(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = std::filesystem::path(plugin().names.dataFolder) / name;
    // Parent folders are created first so names such as "tunings/plain.tun" or "Locked/a.scl" can
    // be written.
    std::filesystem::create_directories(path.parent_path());
    writeFile(path, bytes);
  }
  std::string dataPath(const std::string& name) {
    return (std::filesystem::path(plugin().names.dataFolder) / name).string();
  }

  int temperament(const std::string& raw) {
    // The log is cleared before each line so that log() and info() hold only that line's output.
    // The result is what run returns, which the failure cases compare with the number of error
    // entries logged.
    clearLog(plugin().log);
    return run(temperamentDirective, raw);
  }

  // Every item is preceded by ", ", so the result can follow a name or number directly. For
  // example, {"1","2"} gives ", 1, 2".
  static std::string values(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v) s += ", " + x;
    return s;
  }
  static std::string twelve(const std::string& value) { return values(std::vector<std::string>(12, value)); }
  // Gives ", 0, 100, ..., 1100", the absolute cents of equal temperament. The directive stores
  // these as twelve zero deviations, as the "Flat" case expects.
  static std::string octave() {
    std::vector<std::string> v;
    for (int i = 0; i < 12; ++i) v.push_back(std::to_string(i * 100));
    return values(v);
  }

  // Scala text holding a description line, a count of 12, eleven cents values and the 2/1 octave
  // as the twelfth degree.
  static constexpr const char* kEqualScale =
      "Equal\n12\n100.0\n200.0\n300.0\n400.0\n500.0\n600.0\n"
      "700.0\n800.0\n900.0\n1000.0\n1100.0\n2/1\n";
};

TEST_F(TuningDirectives, TwelveValuesDefineATemperamentWithoutSelectingIt) {
  struct Case {
    std::string line;
    std::string name;
    float cents[12];
    int middleKey;
  };
  // When every value lies within 100 cents of its equal-tempered position, the values are taken as
  // absolute and stored as deviations: in "Just Intonation", 386.3 for E becomes 386.3 - 400 =
  // -13.7. A thirteenth value is the middle key, rounded and clamped to 0..127: 67.6 gives 68, 300
  // gives 127 and -5 gives 0. A number in place of the name is stored as "?".
  const Case cases[] = {
      {"TEMPERAMENT \"Flat\"" + octave(), "Flat", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 60},
      // The third value lies outside [100, 300]: all are deviations as written.
      {"TEMPERAMENT \"Dev\", 0, -10, 4" + values(std::vector<std::string>(9, "0")),
       "Dev",
       {0, -10, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       60},
      {"TEMPERAMENT \"Just Intonation\", 0.0, 111.7, 203.9, 315.6, 386.3, 498.0, 590.2, 701.9, 813.7, 884.4, "
       "1017.6, 1088.3",
       "Just Intonation",
       {0.0f, 11.7f, 3.9f, 15.6f, -13.7f, -2.0f, -9.8f, 1.9f, 13.7f, -15.6f, 17.6f, -11.7f},
       60},
      // Window bounds are included: -100 for C and 1200 for B are absolute.
      {"temperament \"Edges\", -100, 0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1200",
       "Edges",
       {-100, -100, -100, -100, -100, -100, -100, -100, -100, -100, -100, 100},
       60},
      {"TEMPERAMENT \"Mid\"" + twelve("1") + ", 67.6", "Mid", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 68},
      {"TEMPERAMENT \"High\"" + twelve("1") + "; 300", "High", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 127},
      {"TEMPERAMENT \"Low\"" + twelve("1") + ", -5", "Low", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 0},
      {"TEMPERAMENT 3" + twelve("2"), "?", {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, 60},
      {"TEMPERAMENT \"" + std::string(31, 'n') + "\"" + twelve("0"), std::string(31, 'n'), {}, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A new definition is appended, so the record index is the count before the line.
    const int index = table().count;
    ASSERT_EQ(temperament(c.line), 0) << log();
    ASSERT_EQ(table().count, index + 1);
    const Temperament& t = table().records[index];
    EXPECT_EQ(std::string(t.name), c.name);
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(t.cents[i], c.cents[i], 1e-4f) << i;
    EXPECT_EQ(t.middleKey, c.middleKey);
    // Value lists fill the cents array; only file temperaments use the key table.
    EXPECT_EQ(t.useKeyTable, 0);
    // Defining never changes the selection, which stays on the host temperament.
    EXPECT_EQ(table().current, 0);
  }
  // The log shows the stored deviations with three decimals, followed by the middle key from the
  // fourteenth parameter.
  temperament("TEMPERAMENT \"Dev\", 0, -10, 4" + values(std::vector<std::string>(9, "0")) + ", 61");
  EXPECT_EQ(
      log(),
      "NEW TEMPERAMENT: Dev (" + std::to_string(table().count - 1) +
          "): 0.000 -10.000 4.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000, middlekey= 61\r\n");
}

TEST_F(TuningDirectives, ANumberOrANameSelectsThroughTheTemperamentController) {
  // Five temperaments result: the two built-ins at 0 and 1, then Third, Fourth and third at 2, 3
  // and 4.
  temperament("TEMPERAMENT \"Third\"" + twelve("0"));
  temperament("TEMPERAMENT \"Fourth\"" + twelve("0"));
  temperament("TEMPERAMENT \"third\"" + twelve("0"));  // names need not be unique
  ASSERT_EQ(table().count, 5);
  struct Case {
    std::string line;
    int current;
    std::string log;
  };
  // A number is read from its leading digits ("1x" selects 1), and one past the table is clamped
  // to the last index (7 gives 4). Names match without regard to case, and the earliest match
  // wins: "THIRD" picks 2, not 4. A number after a name is ignored.
  const Case cases[] = {
      {"TEMPERAMENT 3", 3, "TEMPERAMENT set to: Fourth (3) WITH TEMPERAMENT <number> INSTRUCTION\r\n"},
      {"TEMPERAMENT 7", 4, "TEMPERAMENT set to: third (4) WITH TEMPERAMENT <number> INSTRUCTION\r\n"},
      {"TEMPERAMENT 1x", 1,
       "TEMPERAMENT set to: Equal Temperament (1) WITH TEMPERAMENT <number> INSTRUCTION\r\n"},
      {"TEMPERAMENT \"THIRD\", 12", 2,
       "TEMPERAMENT set to: Third (2) WITH TEMPERAMENT \"<name>\" INSTRUCTION\r\n"},
      {"TEMPERAMENT \"host temperament\"", 0,
       "TEMPERAMENT set to: Host Temperament (0) WITH TEMPERAMENT \"<name>\" INSTRUCTION\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(temperament(c.line), 0);
    EXPECT_EQ(table().current, c.current);
    EXPECT_EQ(info(), c.log);
    // Every selection also writes the chosen index to the temperament controller on channel 0.
    EXPECT_EQ(plugin().mcc.currentValue[0][kMccTemperament], static_cast<float>(c.current));
  }
  // A number after a name selects even when it equals what the controller
  // held before the name.
  EXPECT_EQ(temperament("TEMPERAMENT \"Fourth\""), 0);
  EXPECT_EQ(temperament("TEMPERAMENT 0"), 0);
  EXPECT_EQ(table().current, 0);
  // At level 1 only the NOT FOUND error reaches the log.
  plugin().log.debugLevel = 1;
  EXPECT_EQ(temperament("TEMPERAMENT \"Fifth\""), 1);
  EXPECT_EQ(log(), "TEMPERAMENT Fifth NOT FOUND\r\n");
  // A number followed by a second parameter is taken as a name, logged as "?", and the selection
  // is left at 0.
  EXPECT_EQ(temperament("TEMPERAMENT 2, 5"), 1);  // a number where a name belongs
  EXPECT_EQ(log(), "TEMPERAMENT ? NOT FOUND\r\n");
  EXPECT_EQ(table().current, 0);
}

TEST_F(TuningDirectives, SelectionByNameSetsTheLinkedVarOrController) {
  temperament("TEMPERAMENT \"Third\"" + twelve("0"));
  // 600 + n links the selection to VST VAR n, here VAR 3.
  ASSERT_EQ(run(temperamentCcDirective, "TEMPERAMENTCC 603"), 0);
  temperament("TEMPERAMENT \"Third\"");
  EXPECT_EQ(info(),
            "TEMPERAMENT set to: Third (2) WITH TEMPERAMENT \"<name>\" INSTRUCTION\r\n"
            "TEMPERAMENT is linked with VST VAR #3. Setting initial value to 2\r\n");
  // Selecting by name writes the index into the linked VAR as well as into the controller.
  EXPECT_EQ(plugin().vstVars.value[3], 2.0f);
  EXPECT_EQ(plugin().mcc.currentValue[0][kMccTemperament], 2.0f);

  // A value under 128 with a second number links MIDI CC 20 on channel 4, and selection then
  // writes currentValue[4][20].
  ASSERT_EQ(run(temperamentCcDirective, "TEMPERAMENTCC 20, 4"), 0);
  temperament("TEMPERAMENT \"Equal Temperament\"");
  EXPECT_EQ(info(),
            "TEMPERAMENT set to: Equal Temperament (1) WITH TEMPERAMENT \"<name>\" INSTRUCTION\r\n"
            "TEMPERAMENT is linked with MIDI CC #20, channel #4. Setting initial value to 1\r\n");
  EXPECT_EQ(table().current, 1);
  EXPECT_EQ(plugin().mcc.currentValue[4][20], 1.0f);
}

TEST_F(TuningDirectives, MalformedTemperamentLinesAreRefused) {
  dataFile("scale.scl", kEqualScale);
  // KBM text mapping twelve keys over 0..127, with 60 as the middle key, 69 as the reference at
  // 440 and degrees 0..11 for the keys of one octave.
  dataFile("map.kbm", "12\n0\n127\n60\n69\n440\n12\n0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n");
  struct Case {
    std::string line;
    std::string message;
  };
  // Only 1, 2, 13 or 14 parameters pass. A quoted string where a number belongs and a malformed
  // number get different messages. Names run from 1 to 31 characters. Either both leading
  // parameters are files or neither is.
  const Case cases[] = {
      {"TEMPERAMENT", "invalid TEMPERAMENT syntax"},
      {"TEMPERAMENT \"a\" \"b\"", "invalid TEMPERAMENT syntax"},
      {"TEMPERAMENT \"a\", 1 + 2", "invalid TEMPERAMENT syntax"},
      {"TEMPERAMENT (\"a\")", "TEMPERAMENT. Parenthesis not allowed"},
      {"TEMPERAMENT \"a\", 1, 2, 3", "TEMPERAMENT. 1, 2, 13 or 14 parameters needed"},
      {"TEMPERAMENT \"a\", 1, 2", "TEMPERAMENT. 1, 2, 13 or 14 parameters needed"},
      {"TEMPERAMENT \"a\"" + twelve("0") + ", 60, 1", "TEMPERAMENT. 1, 2, 13 or 14 parameters needed"},
      {"TEMPERAMENT \"a\", 0, \"b\"" + values(std::vector<std::string>(10, "0")),
       "TEMPERAMENT. Parameter 3 MUST be numeric constant"},
      {"TEMPERAMENT \"a\", 0, 1x" + values(std::vector<std::string>(10, "0")),
       "TEMPERAMENT. Parameter 3 MUST be valid numeric constant"},
      {"TEMPERAMENT \"a\"" + values(std::vector<std::string>(11, "0")) + ", $1",
       "TEMPERAMENT. Parameter 13 MUST be valid numeric constant"},
      {"TEMPERAMENT \"a\", \"missing.kbm\"", "TEMPERAMENT. File \"missing.kbm\" not found"},
      {"TEMPERAMENT \"\"",
       "TEMPERAMENT. Temperament name MUST be a string of length between 1 and 31 characters"},
      {"TEMPERAMENT \"" + std::string(32, 'n') + "\"",
       "TEMPERAMENT. Temperament name MUST be a string of length between 1 and 31 characters"},
      {"TEMPERAMENT \"scale.scl\"" + twelve("0"),
       "TEMPERAMENT. First and second parameter MUST be BOTH valid file paths or BOTH not"},
      {"TEMPERAMENT \"a\", \"map.kbm\"" + values(std::vector<std::string>(11, "0")),
       "TEMPERAMENT. First and second parameter MUST be BOTH valid file paths or BOTH not"},
      {"TEMPERAMENT \"scale.scl\", \"map.kbm\"" + values(std::vector<std::string>(11, "0")),
       "TEMPERAMENT. Extra parameters after the file paths"},
      {"TEMPERAMENT \"Equal Temperament\", \"map.kbm\"",
       "TEMPERAMENT. First path MUST be a folder or a SCALA or TUN file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(temperament(c.line), 1);
    EXPECT_EQ(log(), errorEntry(c.line, c.message));
    // No refused line adds a record.
    EXPECT_EQ(table().count, 2);
  }

  // Both the POST section (-1) and a layer section refuse the directive; only COMMON accepts it.
  for (int section : {-1, kFirstLayer}) {
    inSection(section);
    EXPECT_EQ(temperament("TEMPERAMENT 1"), 1);
    EXPECT_EQ(log(), errorEntry("TEMPERAMENT 1", "TEMPERAMENT only in COMMON section"));
  }
  inSection(kCommonSection);

  // A full table refuses every line but a selection by number.
  table().count = kMaxTemperaments;
  EXPECT_EQ(temperament("TEMPERAMENT \"x\"" + twelve("0")), 1);
  EXPECT_EQ(log(), "ERROR: maximum number of 16384 TEMPERAMENT exceeded\r\n");
  EXPECT_EQ(temperament("TEMPERAMENT 99999"), 0);
  EXPECT_EQ(table().current, kMaxTemperaments - 1);
}

TEST_F(TuningDirectives, ScalaAndTunFilesBecomeKeyTableTemperaments) {
  dataFile("scale.scl", kEqualScale);
  dataFile("tunings/plain.tun", "[Tuning]\nnote 69 = 6950\n");
  dataFile("notes.txt", "nothing\n");
  plugin().log.debugLevel = 1;
  struct Case {
    std::string line;
    std::string name;
    int ratioOneKey;  // the key whose ratio is 1
    std::string log;
  };
  // Key 60 is the ratio-1 key unless a middle key is given; 61.6 rounds to 62, which is appended
  // to the name. A .tun file is named without its folder, and its middle key is ignored with a
  // warning.
  const Case cases[] = {
      {"TEMPERAMENT \"scale.scl\"", "scale.scl", 60, ""},
      {"TEMPERAMENT \"scale.scl\", 62", "scale.scl (62)", 62, ""},
      {"TEMPERAMENT \"scale.scl\", 61.6", "scale.scl (62)", 62, ""},
      {"TEMPERAMENT \"tunings/plain.tun\"", "plain.tun", 60, ""},
      {"TEMPERAMENT \"tunings/plain.tun\", 62", "plain.tun", 60,
       "Warning: TUN file detected. Extra middlekey parameter ignored\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const int index = table().count;
    EXPECT_EQ(temperament(c.line), 0) << log();
    ASSERT_EQ(table().count, index + 1);
    EXPECT_EQ(log(), c.log);
    const Temperament& t = table().records[index];
    EXPECT_EQ(std::string(t.name), c.name);
    EXPECT_EQ(t.useKeyTable, 1);
    EXPECT_EQ(t.keyTable[c.ratioOneKey], 1.0f);
    // File temperaments leave every cents deviation at zero.
    for (float cents : t.cents) EXPECT_EQ(cents, 0.0f);
    // A .tun file's frequencies are absolute: it names its reference key.
    EXPECT_EQ(t.referenceKey, std::string(c.name).find(".tun") != std::string::npos ? 69.0f : -1.0f);
    EXPECT_EQ(table().current, 0);
  }
  // The .tun file puts key 69 at 6950 cents. Taking key 60 as 6000 cents leaves 950 cents, a ratio
  // of 2^(9.5/12).
  EXPECT_NEAR(table().records[table().count - 1].keyTable[69], std::pow(2.0f, 9.5f / 12.0f), 1e-6f);

  // Files that yield nothing: their own error, then the one of the line.
  dataFile("long.scl", "d\n2\n3/2\n");
  dataFile("period.scl", "d\n1\n10000/1\n");
  dataFile("shrink.scl", "d\n1\n1/10000\n");
  dataFile("empty.tun", "");
  dataFile("noise.tun", std::string("\x8f\x01\xff\x00z\x7f\r\x12", 8));
  dataFile("huge.tun", "[Tuning]\nnote 1 = 1e30\n");
  dataFile("base.tun", "[Exact Tuning]\nnote 0 = 0\nnote 12 = 1200\nbasefreq = 1e40\n");
  // The mapping entry for key 9 of the octave is "x". Since 69 - 60 = 9, the reference key 69 has
  // no degree.
  dataFile("unmapped.kbm", "12\n0\n127\n60\n69\n440\n12\n0\n1\n2\n3\n4\n5\n6\n7\n8\nx\n10\n11\n");
  // Every failed file logs its own error followed by this general one, so the return value is two
  // for all but notes.txt.
  const std::string notFound = "TEMPERAMENT. First path MUST be a folder or a SCALA or TUN file";
  struct Failure {
    std::string line;
    std::vector<std::string> messages;
  };
  const Failure failures[] = {
      {"TEMPERAMENT \"notes.txt\"", {notFound}},
      {"TEMPERAMENT \"scale.scl\", \"notes.txt\"", {"TEMPERAMENT. Second file MUST be a KBM file", notFound}},
      {"TEMPERAMENT \"tunings/plain.tun\", \"scale.scl\"",
       {"TEMPERAMENT. Second file MUST not be present if a TUN file is used", notFound}},
      {"TEMPERAMENT \"long.scl\"", {"TEMPERAMENT. Too few scales in the scale file", notFound}},
      {"TEMPERAMENT \"scale.scl\", \"unmapped.kbm\"",
       {"TEMPERAMENT. The reference key 69 of the KBM file MUST be mapped", notFound}},
      // Ratios inside their limits that overflow or vanish over the octaves,
      // and .tun files that define no note or a frequency that is no number.
      {"TEMPERAMENT \"period.scl\"", {"TEMPERAMENT. Invalid frequency ratio in the scale file", notFound}},
      {"TEMPERAMENT \"shrink.scl\"", {"TEMPERAMENT. Invalid frequency ratio in the scale file", notFound}},
      {"TEMPERAMENT \"empty.tun\"", {"TEMPERAMENT. No note defined in TUN file", notFound}},
      {"TEMPERAMENT \"noise.tun\"", {"TEMPERAMENT. No note defined in TUN file", notFound}},
      {"TEMPERAMENT \"huge.tun\"", {"TEMPERAMENT. Invalid frequency ratio in TUN file", notFound}},
      {"TEMPERAMENT \"base.tun\"", {"TEMPERAMENT. Invalid frequency ratio in TUN file", notFound}},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.line);
    const int count = table().count;
    // The result equals the number of error entries expected.
    EXPECT_EQ(temperament(f.line), static_cast<int>(f.messages.size()));
    std::string expected;
    for (const std::string& m : f.messages) expected += errorEntry(f.line, m);
    EXPECT_EQ(log(), expected);
    EXPECT_EQ(table().count, count);
  }
  // A path is taken from the instrument folder before the data folder.
  const std::filesystem::path instrument = home_.path() / "inst";
  std::filesystem::create_directories(instrument);
  // The instrument copy has a single degree, the 3/1 period, so key 61 (one step above 60) gets
  // ratio 3. The data-folder copy would give 2^(1/12) there.
  writeFile(instrument / "scale.scl", "Five\n1\n3/1\n");
  copyText(plugin().names.instrumentFolder, instrument.string());
  ASSERT_EQ(temperament("TEMPERAMENT \"scale.scl\""), 0);
  EXPECT_EQ(table().records[table().count - 1].keyTable[61], 3.0f);
}

// A temperament read from a file is named after the file ("file.scl (62)"
// with a middle key), and the log says so; its file name and a Scala file's
// description select it too, after the names.
TEST_F(TuningDirectives, AFileTemperamentIsSelectedByItsNameItsFileOrItsDescription) {
  // Lines starting with "!" are comments. The description is stored without its surrounding spaces
  // and CR.
  dataFile("Temperaments/fifths.scl", "! fifths.scl\n  Five-limit fifths \r\n2\n3/2\n2/1\n");
  dataFile("Temperaments/plain.tun", "[Tuning]\nnote 69 = 6950\n");
  // A folder path reads each Scala and TUN file in it. The middle key 62 applies to the Scala file
  // and is ignored with a warning for the TUN file.
  EXPECT_EQ(temperament("TEMPERAMENT \"Temperaments\", 62"), 0);
  EXPECT_EQ(
      info(),
      "New TEMPERAMENT from SCALA file: fifths.scl (62), number 2, description \"Five-limit fifths\"\r\n"
      "Warning: TUN file detected. Extra middlekey parameter ignored\r\n"
      "New TEMPERAMENT from TUN file: plain.tun, number 3\r\n");
  ASSERT_EQ(table().count, 4);
  struct Case {
    std::string line;
    int current;
  };
  // Selections alternate with Equal Temperament so that every case changes the current index. A
  // match on the stored name, the file name or the description ignores case.
  const Case byFile[] = {
      {"TEMPERAMENT \"fifths.scl (62)\"", 2},   {"TEMPERAMENT \"Equal Temperament\"", 1},
      {"TEMPERAMENT \"FIFTHS.SCL\"", 2},        {"TEMPERAMENT \"plain.tun\"", 3},
      {"TEMPERAMENT \"five-limit fifths\"", 2}, {"TEMPERAMENT 3", 3},
  };
  for (const Case& c : byFile) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(temperament(c.line), 0) << log();
    EXPECT_EQ(table().current, c.current);
    EXPECT_EQ(plugin().mcc.currentValue[0][kMccTemperament], static_cast<float>(c.current));
  }
  // Part of a file name does not match, so the line counts one error.
  EXPECT_EQ(temperament("TEMPERAMENT \"fifths\""), 1);
  // Read again around the default key: a name now matches the file name,
  // and a name wins over the file names of earlier temperaments.
  ASSERT_EQ(temperament("TEMPERAMENT \"Temperaments\""), 0);
  ASSERT_EQ(table().count, 6);
  EXPECT_EQ(temperament("TEMPERAMENT \"fifths.scl\""), 0);
  EXPECT_EQ(table().current, 4);
  EXPECT_EQ(info(), "TEMPERAMENT set to: fifths.scl (4) WITH TEMPERAMENT \"<name>\" INSTRUCTION\r\n");
  // A name wins over a description too.
  temperament("TEMPERAMENT \"Five-limit fifths\"" + twelve("0"));
  EXPECT_EQ(temperament("TEMPERAMENT \"five-limit FIFTHS\""), 0);
  EXPECT_EQ(table().current, 6);
}

TEST_F(TuningDirectives, TemperamentCcLinksTheSelection) {
  plugin().temperaments.current = 1;
  struct Case {
    std::string line;
    int link;
    std::string log;
  };
  // Values from 400 select a keyswitch on key value - 400, and its channel is ignored. A CC
  // channel is clamped to 0..15 and stored as cc + channel * 1024, so 7 on channel 20 gives 7 + 15
  // * 1024 = 15367. 1500 is cut to 999, while 144 and -7 disconnect. A CC link then reads the
  // controller's value and selects that temperament: 999 reads 0 and picks the host temperament.
  const Case cases[] = {
      {"TEMPERAMENTCC 144", -1, "TEMPERAMENTCC set to: -1 (NOT CONNECTED)\r\n"},
      {"TEMPERAMENTCC -7", -1, "TEMPERAMENTCC set to: -1 (NOT CONNECTED)\r\n"},
      {"TEMPERAMENTCC 460", 460, "TEMPERAMENTCC set to: 460 (KEYSWITCH ON KEY #60)\r\n"},
      {"TEMPERAMENTCC 500, 3", 500, "TEMPERAMENTCC set to: 500 (KEYSWITCH ON KEY #100)\r\n"},
      {"TEMPERAMENTCC 7, 20", 7 + 15 * 1024,
       "TEMPERAMENTCC set to: 15367 (MIDI CC #7, channel #15) \r\n"
       "TEMPERAMENT is linked with MIDI CC #7, channel #15. Reading initial value: 1\r\n"
       "TEMPERAMENT set to: Equal Temperament (1) BY MIDI CC SYNCRONIZATION\r\n"},
      {"TEMPERAMENTCC 7; -3", 7,
       "TEMPERAMENTCC set to: 7 (MIDI CC #7, channel #0) \r\n"
       "TEMPERAMENT is linked with MIDI CC #7, channel #0. Reading initial value: 1\r\n"
       "TEMPERAMENT set to: Equal Temperament (1) BY MIDI CC SYNCRONIZATION\r\n"},
      {"TEMPERAMENTCC 1500", 999,
       "TEMPERAMENTCC set to: 999 (MIDI CC #999, channel #0) \r\n"
       "TEMPERAMENT is linked with MIDI CC #999, channel #0. Reading initial value: 0\r\n"
       "TEMPERAMENT set to: Host Temperament (0) BY MIDI CC SYNCRONIZATION\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Both are reset so each case starts from Equal Temperament.
    plugin().temperaments.current = 1;
    plugin().mcc.currentValue[0][kMccTemperament] = 1.0f;
    clearLog(plugin().log);
    EXPECT_EQ(run(temperamentCcDirective, c.line), 0);
    EXPECT_EQ(table().link, c.link);
    EXPECT_EQ(info(), c.log);
  }
  EXPECT_EQ(plugin().mcc.currentValue[0][7], 1.0f);

  for (const char* line : {"TEMPERAMENTCC \"7\"", "TEMPERAMENTCC 1, 2, 3", "TEMPERAMENTCC (7)",
                           "TEMPERAMENTCC x", "TEMPERAMENTCC = 7", "TEMPERAMENTCC"}) {
    SCOPED_TRACE(line);
    clearLog(plugin().log);
    EXPECT_EQ(run(temperamentCcDirective, line), 1);
    // Quoted values, a third parameter, parentheses, names, operators and an empty line all get
    // the same message.
    EXPECT_EQ(log(), errorAfterLine(line, "TEMPERAMENTCC requires one or two numeric constants"));
  }
  // Like TEMPERAMENT, the CC link is refused outside COMMON.
  inSection(kFirstLayer);
  clearLog(plugin().log);
  EXPECT_EQ(run(temperamentCcDirective, "TEMPERAMENTCC 7"), 1);
  EXPECT_EQ(log(), errorEntry("TEMPERAMENTCC 7", "TEMPERAMENTCC only in COMMON section"));
}

TEST_F(TuningDirectives, TemperamentCcMakesAVarAnIntegerVarThatFollowsTheSelection) {
  temperament("TEMPERAMENT \"Third\"" + twelve("0"));
  temperament("TEMPERAMENT \"Fourth\"" + twelve("0"));
  temperament("TEMPERAMENT 3");
  clearLog(plugin().log);
  // Linking VAR 5 makes it an integer VAR spanning 0..count-1 (0..3 here), and its initial value
  // is read back as the current selection.
  ASSERT_EQ(run(temperamentCcDirective, "TEMPERAMENTCC 605"), 0);
  EXPECT_EQ(table().link, 605);
  const VstVarTable& v = plugin().vstVars;
  EXPECT_EQ(v.scale[5], kScaleInteger);
  EXPECT_EQ(v.minimum[5], 0.0f);
  EXPECT_EQ(v.maximum[5], 3.0f);
  EXPECT_EQ(v.value[5], 3.0f);
  EXPECT_EQ(table().current, 3);
  EXPECT_EQ(info(),
            "TEMPERAMENTCC set to: 605 (VST VAR #5)\r\n"
            "TEMPERAMENT is linked with VST VAR #5. Reading initial value: 3\r\n"
            "TEMPERAMENT set to: Fourth (3) BY VST VAR SYNCRONIZATION\r\n");
  // The two follow each other from now on.
  mccSet(plugin(), 605, 0, 2.0f, plugin().samplepos, kReasonHostParameter);
  EXPECT_EQ(table().current, 2);
  mccSet(plugin(), kMccTemperament, 0, 1.0f, plugin().samplepos, kReasonKeyswitchOrEditor);
  EXPECT_EQ(v.value[5], 1.0f);
}

TEST_F(TuningDirectives, TemperamentBlendSetsTheLayerOrTheCommonDefaults) {
  temperament("TEMPERAMENT \"Third\"" + twelve("0"));
  struct Case {
    int section;
    std::string line;
    int mcc, option, secondary;
    std::string log;
  };
  // The secondary is stored as 600 + n (5 gives 605, 0 gives 600), and 727 is kept as given.
  // Values outside the range reset all three fields to -1, whether the MCC is 728 or -4. One
  // parameter sets only the MCC.
  const Case cases[] = {
      {kCommonSection, "TEMPERAMENTBLEND 1, 2, 5", 1, 2, 605,
       "Default TEMPERAMENTBLEND set to MIDI CC # 1, option: 2, Secondary Temperament MCC: 605\r\n"},
      {kCommonSection, "TEMPERAMENTBLEND 727, 0, 727", 727, 0, 727,
       "Default TEMPERAMENTBLEND set to MIDI CC # 727, option: 0, Secondary Temperament MCC: 727\r\n"},
      {kCommonSection, "TEMPERAMENTBLEND 728, 3, 728", -1, -1, -1,
       "Default TEMPERAMENTBLEND set to MIDI CC # -1, option: -1, Secondary Temperament MCC: -1\r\n"},
      {kCommonSection, "TEMPERAMENTBLEND -4, -1, 599", -1, -1, -1,
       "Default TEMPERAMENTBLEND set to MIDI CC # -1, option: -1, Secondary Temperament MCC: -1\r\n"},
      {kFirstLayer, "TEMPERAMENTBLEND 1", 1, -1, -1,
       "TEMPERAMENTBLEND of layer # 1 set to MIDI CC # 1, option: -1, Secondary Temperament MCC: -1\r\n"},
      {kFirstLayer, "TEMPERAMENTBLEND 161; 1; 0", 161, 1, 600,
       "TEMPERAMENTBLEND of layer # 1 set to MIDI CC # 161, option: 1, Secondary Temperament MCC: 600\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    inSection(c.section);
    clearLog(plugin().log);
    EXPECT_EQ(run(temperamentBlendDirective, c.line), 0);
    EXPECT_EQ(info(), c.log);
    const LayerTable& layers = plugin().layers;
    if (c.section == kCommonSection) {
      EXPECT_EQ(layers.defaultBlendMcc, c.mcc);
      EXPECT_EQ(layers.defaultBlendOption, c.option);
      EXPECT_EQ(layers.defaultBlendSecondary, c.secondary);
    } else {
      // Layer records sit at section + 1.
      const LayerRecord& r = layers.records[c.section + 1];
      EXPECT_EQ(r.blendMcc, c.mcc);
      EXPECT_EQ(r.blendOption, c.option);
      EXPECT_EQ(r.blendSecondary, c.secondary);
    }
  }
  // The secondary VARs became integer VARs over 1..count-1, set to 1.
  const VstVarTable& v = plugin().vstVars;
  for (int n : {0, 5, 127}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(v.scale[n], kScaleInteger);
    EXPECT_EQ(v.minimum[n], 1.0f);
    EXPECT_EQ(v.maximum[n], 2.0f);
    EXPECT_EQ(v.value[n], 1.0f);
  }
  // secondVar holds the secondary of the last blend line, 600 from the layer case.
  EXPECT_EQ(table().secondVar, 600);

  // The POST section refuses the blend, while the layer and COMMON sections both accept it.
  inSection(-1);
  clearLog(plugin().log);
  EXPECT_EQ(run(temperamentBlendDirective, "TEMPERAMENTBLEND 1"), 1);
  EXPECT_EQ(log(), errorEntry("TEMPERAMENTBLEND 1", "TEMPERAMENTBLEND can not be specified in POST section"));
  inSection(kCommonSection);
  for (const char* line : {"TEMPERAMENTBLEND 1, 2, 3, 4", "TEMPERAMENTBLEND \"1\"", "TEMPERAMENTBLEND (1)",
                           "TEMPERAMENTBLEND x", "TEMPERAMENTBLEND"}) {
    SCOPED_TRACE(line);
    clearLog(plugin().log);
    EXPECT_EQ(run(temperamentBlendDirective, line), 1);
    EXPECT_EQ(log(), errorAfterLine(line, "TEMPERAMENTBLEND. Invalid parameters number or syntax error"));
  }
}

// With only the two built-ins, 1..count-1 is the single value 1. The VAR is left as it was, and
// the secondary is still recorded.
TEST_F(TuningDirectives, ABlendWithOnlyTheBuiltInTemperamentsLeavesTheVarAlone) {
  const VstVarTable& v = plugin().vstVars;
  const int16_t scale = v.scale[4];
  const float minimum = v.minimum[4], maximum = v.maximum[4];
  ASSERT_EQ(table().count, 2);
  ASSERT_EQ(run(temperamentBlendDirective, "TEMPERAMENTBLEND 1, 1, 4"), 0);
  EXPECT_EQ(v.scale[4], scale);
  EXPECT_EQ(v.minimum[4], minimum);
  EXPECT_EQ(v.maximum[4], maximum);
  EXPECT_EQ(plugin().layers.defaultBlendSecondary, 604);
}

// A folder whose listing fails is an error, not an empty folder; a folder
// that is really empty adds nothing and counts nothing.
TEST_F(TuningDirectives, AFolderThatCannotBeListedIsAnError) {
  // Writing and then removing a file leaves an existing empty folder, which adds nothing and
  // returns 0.
  dataFile("Empty/.keep", "");
  std::filesystem::remove(dataPath("Empty/.keep"));
  EXPECT_EQ(temperament("TEMPERAMENT \"Empty\""), 0) << log();
  EXPECT_EQ(table().count, 2);

#ifdef _WIN32
  GTEST_SKIP() << "folder permissions are tested on Linux";
#else
  dataFile("Locked/a.scl", kEqualScale);
  const std::string locked = dataPath("Locked");
  // Mode 0 makes the folder unlistable for any user but root.
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  int errors = 0;
  {
    // Root lists any folder: its file-system identity is lowered for the listing.
    const LoweredFileIdentity lowered(std::filesystem::path(locked).parent_path(), home_.path());
    if (!lowered.reachable()) {
      ::chmod(locked.c_str(), 0755);
      GTEST_SKIP() << "the temporary folder is out of an unprivileged user's reach";
    }
    errors = temperament("TEMPERAMENT \"Locked\"");
  }
  ::chmod(locked.c_str(), 0755);
  EXPECT_EQ(errors, 1);
  // The message names the full path of the folder, not the name written on the line.
  EXPECT_EQ(log(), errorEntry("TEMPERAMENT \"Locked\"",
                              "TEMPERAMENT. \"" + locked + "\". Empty folder or other access error"));
  EXPECT_EQ(table().count, 2);
#endif
}

}  // namespace
}  // namespace velostrin::test
