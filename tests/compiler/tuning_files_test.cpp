// Readers of Scala scales, keyboard maps and .tun files, on small real files
// written into a temporary folder.
#include <cmath>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "compiler/directive_fixture.h"
#include "compiler/tuning_files.h"

namespace velostrin::test {
namespace {

// Fixture that adds to DirectiveFixture helpers to write small tuning files under the fixture home
// and read them back with the same log the plugin uses.
class TuningFiles : public DirectiveFixture {
 protected:
  // Creates the tunings folder before writing, so writeFile always has a parent directory, and
  // returns the full path as a string ready for the readers. Writing the same name again replaces
  // the file, which the case loops rely on when they reuse one name for every case.
  std::string file(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = home_.path() / "tunings" / name;
    std::filesystem::create_directories(path.parent_path());
    writeFile(path, bytes);
    return path.string();
  }

  // A scale of the given note lines (after a description and the count).
  std::string scale(const std::string& name, int count, const std::string& notes) {
    // The description line is "A test scale", the count line has a leading space the reader must
    // skip, and a "!" line comes before the notes. For example, scale("one.scl", 1, "3/2\n")
    // writes "! one.scl\r\nA test scale\r\n 1\r\n!\r\n3/2\n".
    return file(name, "! " + name + "\r\nA test scale\r\n " + std::to_string(count) + "\r\n!\r\n" + notes);
  }

  // A noteCount of -1 marks a failed read. It is set before the call and again on a false return,
  // so a scale partly filled before the reader gave up still counts as failed.
  ScalaScale readScale(const std::string& path, std::string* error) {
    ScalaScale s;
    s.noteCount = -1;
    if (!readScalaScale(path, plugin().log, s, error)) s.noteCount = -1;
    return s;
  }

  // Twelve cents lines, 100.0 up to 1200.0, each ended by CR LF. This is twelve-tone equal
  // temperament, whose last degree is the octave.
  static std::string twelveTone() {
    std::string notes;
    for (int i = 1; i <= 12; ++i) notes += std::to_string(i * 100) + ".0\r\n";
    return notes;
  }

  // Converts a frequency ratio to cents: a ratio of 2 gives 1200 and 1.5 gives about 701.955.
  static double cents(double ratio) { return 1200.0 * std::log2(ratio); }
};

// A line holding a dot anywhere, even inside its comment, is read as cents, and any other line as
// a ratio; a bare integer such as "2" counts as 2/1. Leading spaces and trailing "!" comments are
// allowed.
TEST_F(TuningFiles, ScalaNoteLinesAreRatiosOrCentsByTheirCharacters) {
  struct Case {
    const char* line;
    double ratio;
  };
  const Case cases[] = {
      {"3/2", 1.5},
      {"  5/4 ! major third", 1.25},
      {"701.955", std::pow(2.0, 701.955 / 1200.0)},
      {"2", 2.0},
      {"2 ! the octave.", std::pow(2.0, 2.0 / 1200.0)},  // a dot anywhere makes cents
      {"-50.0", std::pow(2.0, -50.0 / 1200.0)},
      {"1200.", 2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string error;
    // Each case rewrites one.scl as a one-note scale. degree[0] is expected to be the unison 1.0,
    // and the single note line lands in degree[1].
    const ScalaScale s = readScale(scale("one.scl", 1, std::string(c.line) + "\n"), &error);
    ASSERT_EQ(s.noteCount, 1) << error;
    EXPECT_EQ(s.degree[0], 1.0);
    EXPECT_NEAR(s.degree[1], c.ratio, 1e-12);
  }
}

// Scala files are read as instrument files are: any line end, a UTF-8
// byte-order mark, UTF-16 text.
TEST_F(TuningFiles, TheScalaDescriptionCountsEvenWhenEmptyWithAnyLineEndOrMark) {
  // The UTF-8 byte-order mark.
  const std::string utf8Mark = "\xEF\xBB\xBF";
  // Nine runs in all: each of three encodings with each of three line ends.
  for (const char* mark : {"", "utf-8 mark", "utf-16"})
    for (const char* end : {"\n", "\r\n", "\r"}) {
      // Names the run in the trace: "\n" is LF, "\r\n" is CR LF and a lone "\r" is CR.
      SCOPED_TRACE(testing::Message() << (end[0] != '\r' ? "LF" : end[1] ? "CR LF" : "CR") << " " << mark);
      const std::string e = end;
      // Empty description, blank lines after it, comments between the notes.
      std::string text = "! comment" + e + e + "  3" + e + "   " + e + "9/8" + e + "! skip" + e + "5/4" + e +
                         e + "2/1" + e + " \t" + e;
      if (mark == std::string("utf-8 mark")) text = utf8Mark + text;
      if (mark == std::string("utf-16")) {
        // Builds UTF-16 little-endian text by hand: an FF FE mark, then each byte followed by a
        // zero byte, which is right only because the text is all ASCII.
        std::string wide = "\xFF\xFE";
        for (char c : text) wide += std::string(1, c) + '\0';
        text = wide;
      }
      std::string error;
      const ScalaScale s = readScale(file("empty_description.scl", text), &error);
      // The empty line right after the comment is the description, so "  3" is the count.
      // Whitespace-only lines and "!" lines among the notes are skipped, which leaves 9/8, 5/4 and
      // 2/1 as degrees 1 to 3.
      ASSERT_EQ(s.noteCount, 3) << error;
      EXPECT_EQ(s.degree[1], 1.125);
      EXPECT_EQ(s.degree[2], 1.25);
      EXPECT_EQ(s.degree[3], 2.0);
    }
  // A keyboard map and a .tun file read the same way.
  KeyboardMap map;
  std::string error;
  // CR-only lines after a UTF-8 mark. The seven header values are size 1, first key 0, last key
  // 127, middle key 60, reference key 69, 440 Hz and formal octave 1, followed by one entry 0; the
  // scale size passed is 3.
  ASSERT_TRUE(readKeyboardMap(file("cr.kbm", utf8Mark + "! map\r1\r0\r127\r60\r69\r440\r1\r0\r"), 3,
                              plugin().log, map, &error))
      << error;
  EXPECT_EQ(map.size, 1);
  EXPECT_EQ(map.referenceFrequency, 440.0f);
  Temperament t{};
  int skipped = 0;
  // In a .tun file ";" starts a comment, and "note 69 = 6950" gives key 69 an absolute 6950 cents.
  ASSERT_TRUE(readTunFile(file("cr.tun", utf8Mark + "; tuning\r[Tuning]\rnote 69 = 6950\r"), plugin().log, t,
                          &skipped, &error))
      << error;
  EXPECT_EQ(skipped, 0);
  // The key table holds cents counted from 6000, so 6950 is stored as 950.
  EXPECT_NEAR(cents(t.keyTable[69]), 950.0, 1e-3);
}

TEST_F(TuningFiles, BrokenScalaFilesAreRefusedWithTheirMessage) {
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  // Thirteen note lines and eleven note lines, both written against a declared count of 12.
  std::string thirteen = twelveTone() + "1300.0\r\n";
  std::string eleven;
  for (int i = 1; i <= 11; ++i) eleven += std::to_string(i * 100) + ".0\r\n";
  const Case cases[] = {
      {"more note lines than declared", "d\n12\n" + thirteen,
       "TEMPERAMENT. Too many scales in the scale file"},
      {"fewer note lines than declared", "d\n12\n" + eleven, "TEMPERAMENT. Too few scales in the scale file"},
      {"count above 128", "d\n129\n2/1\n", "TEMPERAMENT. Too many scales in the scale file"},
      {"count of zero", "d\n0\n", "TEMPERAMENT. The scale file MUST declare at least one note"},
      {"negative count", "d\n-3\n2/1\n", "TEMPERAMENT. The scale file MUST declare at least one note"},
      {"no count line", "only a description\n", "TEMPERAMENT. Too few scales in the scale file"},
      {"ratio too small", "d\n2\n3/2\n0/5\n", "TEMPERAMENT. Invalid scale value at scale #2 : 0.000000"},
      {"ratio too large", "d\n1\n20000\n", "TEMPERAMENT. Invalid scale value at scale #1 : 20000.000000"},
      {"zero denominator", "d\n1\n3/0\n", "TEMPERAMENT. Invalid scale value at scale #1 : inf"},
      {"negative cents beyond the range", "d\n1\n-20000.0\n",
       "TEMPERAMENT. Invalid scale value at scale #1 : 0.000010"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    // Every case overwrites bad.scl, and each must fail with exactly its own message.
    EXPECT_EQ(readScale(file("bad.scl", c.text), &error).noteCount, -1);
    EXPECT_EQ(error, c.message);
  }
  std::string error;
  // This file is never written, so opening it fails and produces the open-error message.
  const std::string missing = (home_.path() / "tunings" / "missing.scl").string();
  readScale(missing, &error);
  EXPECT_EQ(error, "TEMPERAMENT. Can not open file \"" + missing + "\". Permission denied?");
}

// The count line is taken modulo 65536, so 65537 becomes 1 and the file is read as a one-note
// scale whose degree is 3/1.
TEST_F(TuningFiles, IntegerFieldsWrapToSixteenBits) {
  // 65537 is 1 in 16 bits: a one-note scale.
  std::string error;
  const ScalaScale s = readScale(file("wrap.scl", "d\n65537\n3/1\n"), &error);
  ASSERT_EQ(s.noteCount, 1) << error;
  EXPECT_EQ(s.degree[1], 3.0);
  // 65548 is 12: a map of twelve slots for a twelve-note scale.
  KeyboardMap map;
  // The map size 65548 wraps to 65548 - 65536 = 12, so twelve entries fit a twelve-note scale.
  ASSERT_TRUE(readKeyboardMap(
      file("wrap.kbm", "65548\n0\n127\n60\n69\n440\n12\n0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n"), 12,
      plugin().log, map, &error))
      << error;
  EXPECT_EQ(map.size, 12);
}

// Around the middle key, key middle+j gets degree j, and each full period of five keys multiplies
// by the last degree, 3. With middle key 60: key 63 gets degree 3 = 8/5 = 1.6, key 66 gets 3 x 6/5
// = 3.6, and key 59 gets degree 4 divided by 3 = 2/3. Key 0 is twelve periods down, giving 3^-12.
// With middle key 62, key 127 is 65 keys up, exactly thirteen periods, giving 3^13.
TEST_F(TuningFiles, AScaleIsLaidOutAroundItsMiddleKeyWithItsPeriod) {
  // A five-note scale with a period of 3 (a non-octave scale).
  std::string error;
  const ScalaScale s = readScale(scale("five.scl", 5, "6/5\n7/5\n8/5\n2\n3\n"), &error);
  ASSERT_EQ(s.noteCount, 5) << error;
  float keys[128];
  struct Case {
    int middleKey;
    int key;
    double ratio;
  };
  const Case cases[] = {
      {60, 60, 1.0},       {60, 63, 1.6},
      {60, 65, 3.0},       {60, 66, 3.6},
      {60, 59, 2.0 / 3.0}, {60, 0, std::pow(3.0, -12)},
      {62, 62, 1.0},       {62, 67, 3.0},
      {62, 61, 2.0 / 3.0}, {62, 127, std::pow(3.0, 13)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "middle " << c.middleKey << " key " << c.key);
    layOutScale(s, c.middleKey, plugin().log, keys);
    // Compared as a quotient, because the values range from 3^-12 to 3^13 and no single absolute
    // tolerance fits them all.
    EXPECT_NEAR(keys[c.key] / c.ratio, 1.0, 1e-6);
  }
}

// The map header gives 12 slots, keys 48 to 72, middle key 60, reference key 69 at 440 Hz and a
// formal octave of 12. The "x" entry in slot 3 is read as unmapped, which is stored as -1.
TEST_F(TuningFiles, AKeyboardMapRetunesItsKeysAndPutsKey69At440Hz) {
  std::string error;
  const ScalaScale s = readScale(scale("equal.scl", 12, twelveTone()), &error);
  ASSERT_EQ(s.noteCount, 12) << error;
  // Slot 3 (keys 63, 51, 75...) unmapped.
  const std::string kbm =
      file("map.kbm",
           "! map\r\n12\r\n48\r\n72\r\n60\r\n69\r\n440.0\r\n12\r\n! entries\r\n0\r\n1\r\n2\r\n"
           "x\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10\r\n11\r\n");
  KeyboardMap map;
  ASSERT_TRUE(readKeyboardMap(kbm, s.noteCount, plugin().log, map, &error)) << error;
  EXPECT_EQ(map.entry[3], -1);
  Temperament t{};
  // The scale is laid out around key 62 first, so keys outside the map's range hold values that
  // applyKeyboardMap must leave in place; keys 47 and 73 are saved to check this.
  layOutScale(s, 62, plugin().log, t.keyTable);
  const float outside[2] = {t.keyTable[47], t.keyTable[73]};
  applyKeyboardMap(s, map, plugin().log, t);
  EXPECT_EQ(t.referenceKey, 69.0f);
  EXPECT_EQ(t.referenceFrequency, 440.0f);
  // The frequency the tuning gives key k: reference x ratio(k) / ratio(reference key).
  const auto frequency = [&t](int k) { return 440.0 * t.keyTable[k] / t.keyTable[69]; };
  EXPECT_NEAR(frequency(69), 440.0, 1e-9);
  // Inside 48..72 every mapped key sounds at twelve-tone equal temperament from 440 Hz at key 69,
  // even though the layout was built around key 62.
  for (int k : {48, 57, 60, 61, 70, 72})
    EXPECT_NEAR(frequency(k), 440.0 * std::pow(2.0, (k - 69) / 12.0), 1e-3) << k;
  // Keys that fall on slot 3, 51 and 63, are left silent with a ratio of 0.
  for (int k : {51, 63}) EXPECT_EQ(t.keyTable[k], 0.0f) << k;
  // Keys outside 48..72 keep the layout around the middle key 62.
  EXPECT_EQ(t.keyTable[47], outside[0]);
  EXPECT_EQ(t.keyTable[73], outside[1]);
}

// Key 60+3m+j gets scale degree 3m+j. Key 63 gets degree 3 = 1.6 and key 64 degree 4 = 2. Key 59
// is slot 2 of cycle -1, so degree -1: degree 4 divided by the period 3, which is 2/3. Key 57 is
// degree -3: 7/5 divided by 3.
TEST_F(TuningFiles, AKeyboardMapSmallerThanItsScaleStepsByTheFormalOctave) {
  // Three slots of a five-note scale whose period is 3, with a formal octave
  // of 3 degrees: every third key starts three degrees higher.
  std::string error;
  const ScalaScale s = readScale(scale("five.scl", 5, "6/5\n7/5\n8/5\n2\n3\n"), &error);
  const std::string kbm = file("three.kbm", "3\n0\n127\n60\n60\n100\n3\n0\n1\n2\n");
  KeyboardMap map;
  ASSERT_TRUE(readKeyboardMap(kbm, s.noteCount, plugin().log, map, &error)) << error;
  Temperament t{};
  layOutScale(s, 60, plugin().log, t.keyTable);
  applyKeyboardMap(s, map, plugin().log, t);
  struct Case {
    int key;
    double ratio;
  };
  const Case cases[] = {{60, 1.0}, {61, 1.2},       {62, 1.4},      {63, 1.6},
                        {64, 2.0}, {59, 2.0 / 3.0}, {57, 1.4 / 3.0}};
  for (const Case& c : cases) EXPECT_NEAR(t.keyTable[c.key], c.ratio, 1e-6) << c.key;
}

// The map's entries are degrees of the scale: seven white keys of a twelve
// note scale, repeating every seven keys twelve degrees up.
TEST_F(TuningFiles, AWhiteKeyMapTunesATwelveNoteScale) {
  std::string error;
  std::string notes;
  for (int i = 1; i <= 12; ++i) notes += std::to_string(i * 100) + ".0\n";
  const ScalaScale s = readScale(scale("et.scl", 12, notes), &error);
  // Seven slots, middle and reference key 60 at 261.625565 Hz, formal octave 12, with entries
  // giving the white-key degrees 0, 2, 4, 5, 7, 9 and 11.
  const std::string kbm = file("white.kbm", "7\n0\n127\n60\n60\n261.625565\n12\n0\n2\n4\n5\n7\n9\n11\n");
  KeyboardMap map;
  ASSERT_TRUE(readKeyboardMap(kbm, s.noteCount, plugin().log, map, &error)) << error;
  Temperament t{};
  layOutScale(s, 60, plugin().log, t.keyTable);
  applyKeyboardMap(s, map, plugin().log, t);
  const int white[] = {0, 2, 4, 5, 7, 9, 11};
  for (int k = 46; k <= 80; ++k) {
    const int i = k - 60;
    // C++ division truncates toward zero, so the slot is wrapped into 0..6 and negative offsets
    // are floored by subtracting 6 first. For key 59, i = -1 gives slot 6, which is 11 semitones,
    // and cycle (-7)/7 = -1, so -1 semitone; key 53 gives slot 0 and cycle -1, so -12.
    const int semis = white[((i % 7) + 7) % 7] + 12 * ((i >= 0 ? i : i - 6) / 7);
    EXPECT_NEAR(1200.0 * std::log2(t.keyTable[k]), semis * 100.0, 1e-3) << k;
  }
}

// An "x" entry is accepted as long as the reference key does not land on it: here 69 lies past the
// last key 60, or the reference is -1, or key 70 falls on slot (70 - 60) % 2 = 0, which is mapped.
TEST_F(TuningFiles, AnUnmappedKeyIsFineWhenItIsNotTheReference) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"reference outside the mapped keys", "2\n0\n60\n60\n69\n440\n12\n0\nx\n"},
      {"no reference key", "2\n0\n127\n60\n-1\n440\n12\n0\nx\n"},
      {"reference on a mapped key", "2\n0\n127\n60\n70\n440\n12\n0\nx\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyboardMap map;
    std::string error;
    EXPECT_TRUE(readKeyboardMap(file("fine.kbm", c.text), 12, plugin().log, map, &error)) << error;
  }
}

TEST_F(TuningFiles, BrokenKeyboardMapsAreRefusedWithTheirMessage) {
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  // A valid header for a size of 12 with no entries yet; the "entry below -1" case appends "-2" as
  // slot 0.
  const std::string header = "12\n0\n127\n60\n69\n440\n12\n";
  const Case cases[] = {
      {"map larger than the scale", "13\n0\n127\n60\n69\n440\n12\n",
       "TEMPERAMENT. Too many mappings in the KBM file"},
      {"more entries than the size", "2\n0\n127\n60\n69\n440\n12\n0\n1\n0\n",
       "TEMPERAMENT. Too many mappings in the KBM file"},
      {"entry beyond 128 periods of the scale", "2\n0\n127\n60\n69\n440\n12\n0\n1536\n",
       "TEMPERAMENT. Invalid mapping value at slot #1 : 1536"},
      {"entry below -1", header + "-2\n", "TEMPERAMENT. Invalid mapping value at slot #0 : -2"},
      {"size zero", "0\n0\n127\n60\n69\n440\n12\n", "TEMPERAMENT. The KBM file MUST map at least one key"},
      {"first key above 127", "12\n0\n128\n60\n69\n440\n12\n",
       "TEMPERAMENT. First and last key of the KBM file MUST be between 0 and 127"},
      {"first key below 0", "12\n-1\n100\n60\n69\n440\n12\n",
       "TEMPERAMENT. First and last key of the KBM file MUST be between 0 and 127"},
      {"formal octave 0", "12\n0\n127\n60\n69\n440\n0\n",
       "TEMPERAMENT. The formal octave of the KBM file MUST be at least 1"},
      {"header cut short", "12\n0\n127\n60\n", "TEMPERAMENT. The KBM file MUST hold the seven header values"},
      // Every frequency is taken relative to the reference key: unmapped, it
      // would make every one of them infinite.
      {"reference key unmapped", "2\n0\n127\n60\n69\n440\n12\n0\nx\n",
       "TEMPERAMENT. The reference key 69 of the KBM file MUST be mapped"},
      {"reference key beyond the entries", "3\n0\n127\n60\n62\n440\n12\n0\n1\n",
       "TEMPERAMENT. The reference key 62 of the KBM file MUST be mapped"},
      {"reference key rounded onto an unmapped one", "2\n0\n127\n60\n68.5\n440\n12\n0\nx\n",
       "TEMPERAMENT. The reference key 69 of the KBM file MUST be mapped"},
  };
  // Copied into a vector so that the reference-frequency cases below can be appended.
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // Every frequency is a multiple of the reference frequency.
  for (const char* hz : {"0", "-440", "-1", "-0.0001", "nan", "inf", "-inf", "1e39", "1e-50", "x"})
    all.push_back({hz, "12\n0\n127\n60\n69\n" + std::string(hz) + "\n12\n",
                   "TEMPERAMENT. The reference frequency of the KBM file MUST be above 0 Hz"});
  for (const Case& c : all) {
    SCOPED_TRACE(c.name);
    KeyboardMap map;
    std::string error;
    EXPECT_FALSE(readKeyboardMap(file("bad.kbm", c.text), 12, plugin().log, map, &error));
    EXPECT_EQ(error, c.message);
  }
}

// 17u << 20 bytes is 17 MiB, just past the 16 MiB limit (16777216 bytes) named in the message.
TEST_F(TuningFiles, AFileFarLargerThanATuningIsRefusedUnread) {
  // 17 MB of comment lines: no tuning file is that large.
  std::string big;
  big.reserve(17u << 20);
  while (big.size() < (17u << 20)) big += "! " + std::string(1000, 'x') + "\n";
  const std::string path = file("big.scl", big);
  // Frees the 17 MiB string before the read, since only the file on disk is needed.
  big = std::string();
  std::string error;
  EXPECT_EQ(readScale(path, &error).noteCount, -1);
  EXPECT_EQ(error,
            "TEMPERAMENT. The file \"" + path + "\" is larger than 16777216 bytes: it is no tuning file");
}

// Notes 0 to 12 run from 0 to 1200 cents above a base of 8.1758 Hz at key 0. Note 12 sets the
// period, so key 69 is five octaves plus note 9: 6900 cents above the base, which is about 440 Hz.
TEST_F(TuningFiles, AnExactTuningRepeatsItsNotesAndTunesKey69ByItsBaseFrequency) {
  std::string notes;
  for (int n = 0; n <= 12; ++n)
    notes += "note " + std::to_string(n) + " = " + std::to_string(n * 100) + "\r\n";
  const std::string path =
      file("exact.tun",
           "; A .tun file\r\n[Info]\r\nName = x, y\r\n[Exact Tuning]\r\nbasefreq = 8.1758 # C-1\r\n" + notes);
  Temperament t{};
  int skipped = 0;
  std::string error;
  ASSERT_TRUE(readTunFile(path, plugin().log, t, &skipped, &error)) << error;
  EXPECT_EQ(skipped, 0);
  EXPECT_EQ(t.referenceKey, 69.0f);
  EXPECT_NEAR(t.referenceFrequency, 440.0f, 0.01f);
  const auto hz = [&t](int k) { return t.referenceFrequency * t.keyTable[k] / t.keyTable[69]; };
  EXPECT_NEAR(hz(69), 440.0, 0.01);
  // Key 24 is two periods up: 2400 cents, so four times the base.
  EXPECT_NEAR(hz(24), 8.1758 * 4.0, 1e-3);  // 2400 cents above the base
  EXPECT_NEAR(hz(60), 261.63, 0.01);
  // Keys from 12 on repeat keys 0..11 one octave up.
  EXPECT_NEAR(cents(t.keyTable[12] / t.keyTable[0]), 1200.0, 1e-3);
  // Key 127 is key 7 plus 120 keys, which is ten periods: 12000 cents.
  EXPECT_NEAR(cents(t.keyTable[127] / t.keyTable[7]), 12000.0, 1e-2);
}

TEST_F(TuningFiles, APlainTuningSetsKeysRelativeToKey60AndSkipsBadLines) {
  // Level 1 lets the skipped-line warnings reach the log that is checked below.
  plugin().log.debugLevel = 1;
  const std::string path =
      file("plain.tun",
           "[Tuning]\r\nnote 69 = 6950\r\n\r\nnote 70 = 7000, 3\r\nNOTE 71 = +7110 // sharp\r\n"
           "BaseFreq=100\r\nnote 0 = -50\r\n[Other]\r\nnote 72 = 1\r\nbroken line\r\n");
  Temperament t{};
  int skipped = 0;
  std::string error;
  ASSERT_TRUE(readTunFile(path, plugin().log, t, &skipped, &error)) << error;
  // "NOTE" in capitals, a "+" sign and a "//" comment are all accepted. BaseFreq is ignored
  // outside an exact tuning, and lines inside [Other], "broken line" included, are neither applied
  // nor counted as skipped.
  EXPECT_EQ(skipped, 2);  // the empty line and the one with a comma
  EXPECT_EQ(log(),
            "Warning: syntax error in a line in the TUN file: ignored\r\n"
            "Warning: syntax error in a line in the TUN file: ignored\r\n");
  // The cents are absolute, from the default base frequency (basefreq
  // counts only in an exact tuning): key 69 at 6950 cents sounds 50 cents
  // above 440 Hz, not at 440 Hz.
  EXPECT_EQ(t.referenceKey, 69.0f);
  EXPECT_NEAR(t.referenceFrequency, 440.0 * std::pow(2.0, 50.0 / 1200.0), 0.01);
  EXPECT_NEAR(cents(t.keyTable[69]), 950.0, 1e-3);
  EXPECT_NEAR(cents(t.keyTable[70]), 1000.0, 1e-3);  // untouched: equal temperament
  EXPECT_NEAR(cents(t.keyTable[71]), 1110.0, 1e-3);
  EXPECT_NEAR(cents(t.keyTable[72]), 1200.0, 1e-3);  // the [Other] line was skipped
  // Key 0 at -50 absolute cents is stored as -50 - 6000 = -6050. Key 1 is untouched, so it keeps
  // equal temperament at 100 - 6000.
  EXPECT_NEAR(cents(t.keyTable[0]), -6050.0, 1e-3);
  EXPECT_NEAR(cents(t.keyTable[1]), -5900.0, 1e-3);
}

TEST_F(TuningFiles, TheLastTuningSectionDecides) {
  // t, skipped and error are shared by both reads below; the expectations after each read concern
  // only that file.
  Temperament t{};
  int skipped = 0;
  std::string error;
  // An exact section after a plain one discards the plain notes.
  ASSERT_TRUE(readTunFile(file("a.tun", "[Tuning]\nnote 60 = 6050\n[Exact Tuning]\nnote 61 = 6100\n"),
                          plugin().log, t, &skipped, &error));
  EXPECT_NEAR(cents(t.keyTable[60]), 0.0, 1e-3);
  // A plain section after an exact one overwrites single notes, without the repetition.
  ASSERT_TRUE(readTunFile(file("b.tun", "[Exact Tuning]\nnote 1 = 200\n[Tuning]\nnote 60 = 6050\n"),
                          plugin().log, t, &skipped, &error));
  EXPECT_NEAR(cents(t.keyTable[60]), 50.0, 1e-3);
  EXPECT_NEAR(cents(t.keyTable[61]), 100.0, 1e-3);
}

TEST_F(TuningFiles, ANoteOutsideTheKeyboardAbandonsTheTunFile) {
  // A key number outside 0..127 makes the whole read fail with one message instead of skipping the
  // line.
  for (const char* line : {"note 128 = 1", "note -1 = 1"}) {
    SCOPED_TRACE(line);
    Temperament t{};
    int skipped = 0;
    std::string error;
    EXPECT_FALSE(readTunFile(file("bad.tun", std::string("[Tuning]\n") + line + "\n"), plugin().log, t,
                             &skipped, &error));
    EXPECT_EQ(error, "TEMPERAMENT. Invalid note specifier in TUN file");
  }
}

}  // namespace
}  // namespace velostrin::test

namespace velostrin::test {
namespace {

// A .tun file's cents count from its base frequency: the frequencies it
// gives are the ones that sound, key 69 included.
class TunAbsolutePitch : public TuningFiles {};

TEST_F(TunAbsolutePitch, TunFilesKeepTheirAbsoluteFrequencies) {
  // Gives a key's frequency relative to the reference key, whose number is rounded to the nearest
  // integer before it is used as an index.
  auto hz = [](const Temperament& t, int key) {
    return t.referenceFrequency * t.keyTable[key] / t.keyTable[static_cast<int>(t.referenceKey + 0.5f)];
  };
  std::string every = "[Tuning]\r\n";
  // Every key is set 25 cents above its equal-tempered value, so every key, 69 included, must
  // sound 25 cents sharp of 440-based equal temperament.
  for (int k = 0; k < 128; ++k)
    every += "note " + std::to_string(k) + " = " + std::to_string(k * 100 + 25) + "\r\n";
  Temperament t{};
  int skipped = 0;
  std::string error;
  ASSERT_TRUE(readTunFile(file("sharp.tun", every), plugin().log, t, &skipped, &error)) << error;
  for (int key : {0, 60, 69, 127})
    EXPECT_NEAR(1200.0 * std::log2(hz(t, key) / (440.0 * std::pow(2.0, (key - 69) / 12.0))), 25.0, 0.01)
        << key;

  // An exact octave whose note 9 is 963.2 cents above the base.
  std::string exact = "[Exact Tuning]\r\n";
  for (int n = 0; n <= 12; ++n)
    exact += "note " + std::to_string(n) + " = " + (n == 9 ? std::string("963.2") : std::to_string(n * 100)) +
             "\r\n";
  Temperament e{};
  ASSERT_TRUE(readTunFile(file("exact.tun", exact), plugin().log, e, &skipped, &error)) << error;
  // Key 69 is five periods plus note 9, so it sits 6000 + 963.2 cents above the default base of
  // 8.1758 Hz. Key 60 is exactly five periods up, which is 32 times the base.
  EXPECT_NEAR(hz(e, 69), 8.1758 * std::pow(2.0, (5 * 1200 + 963.2) / 1200.0), 0.01);
  EXPECT_NEAR(hz(e, 60), 8.1758 * 32.0, 0.01);
}

}  // namespace
}  // namespace velostrin::test
