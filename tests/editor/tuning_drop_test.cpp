/*
 * Tests dropping tuning files on the plugin. importDroppedTuningFile reads a Scala .scl file or a
 * .tun file, appends one Temperament to the plugin's temperament table and selects it through the
 * temperament MCC. Otherwise it refuses the file and leaves the table and the selection as they
 * were. The fixture loads first and then records the table's count and current entry, so every
 * check is relative to those base values. The extension, in any letter case, decides whether a
 * file is read; the same lines in a .txt file are refused.
 */
#include "editor/tuning_drop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "compiler/compiler_fixture.h"
#include "core/mcc_set.h"
#include "editor/plugin_editor.h"

namespace velostrin {
namespace {

namespace fs = std::filesystem;
using test::writeFile;

// Twelve-tone equal temperament in Scala form: a comment line, the description, the count 12, then
// twelve pitch lines in cents ending with the 2/1 octave ratio.
const char* const kDropScale12 =
    "! Scale.scl\r\n"
    "Twelve equal\r\n"
    " 12\r\n"
    "!\r\n"
    "100.0\r\n200.0\r\n300.0\r\n400.0\r\n500.0\r\n600.0\r\n700.0\r\n800.0\r\n900.0\r\n1000.0\r\n1100.0\r\n2/"
    "1\r\n";

class TuningDrop : public test::CompilerFixture {
 protected:
  // The load runs before the base values are read, so whatever it puts in the table is already
  // counted.
  void SetUp() override {
    CompilerFixture::SetUp();
    load(".");
    baseCount_ = table().count;
    baseCurrent_ = table().current;
  }
  TemperamentTable& table() { return plugin().temperaments; }
  std::string file(const std::string& name, const std::string& bytes) {
    const fs::path path = folder_ / name;
    writeFile(path, bytes);
    return path.string();
  }
  // mcc144 reads the temperament MCC from the first row of currentValue, the value a selection is
  // expected to move.
  float mcc144() { return plugin().mcc.currentValue[0][kMccTemperament]; }

  int baseCount_ = 0;
  int baseCurrent_ = 0;
};

TEST_F(TuningDrop, AGoodScalaFileIsAppendedAndSelected) {
  plugin().log.debugLevel = 2;
  const std::string path = file("Scale.SCL", kDropScale12);
  ASSERT_TRUE(importDroppedTuningFile(plugin(), path));
  ASSERT_EQ(table().count, baseCount_ + 1);
  // The new entry is appended at index baseCount_ and becomes current, and the MCC holds that
  // index as a float.
  EXPECT_EQ(table().current, baseCount_);
  EXPECT_EQ(mcc144(), static_cast<float>(baseCount_));
  const Temperament& t = table().records[baseCount_];
  EXPECT_STREQ(t.name, "Scale.SCL");
  EXPECT_EQ(t.useKeyTable, 1);
  // A Scala file carries no reference key or frequency, so both stay -1 and the key table is used
  // instead.
  EXPECT_EQ(t.referenceKey, -1.0f);
  EXPECT_EQ(t.referenceFrequency, -1.0f);
  // The table is relative to key 60, which has ratio 1. Key 72, one octave up, has ratio 2, and
  // key 67 is seven steps of 2^(1/12).
  EXPECT_FLOAT_EQ(t.keyTable[60], 1.0f);
  EXPECT_FLOAT_EQ(t.keyTable[72], 2.0f);
  EXPECT_NEAR(t.keyTable[67], std::pow(2.0, 7.0 / 12.0), 1e-5);
  // The log names it, gives its number and the file's own description.
  EXPECT_NE(log().find("New TEMPERAMENT from SCALA file: Scale.SCL, number " + std::to_string(baseCount_) +
                       ", description \"Twelve equal\"\r\n"),
            std::string::npos);
  // Dropped again: a second entry of the same name.
  ASSERT_TRUE(importDroppedTuningFile(plugin(), path));
  // Names need not be unique, so a second drop appends again.
  EXPECT_EQ(table().count, baseCount_ + 2);
  EXPECT_STREQ(table().records[baseCount_ + 1].name, "Scale.SCL");
  EXPECT_EQ(plugin().compiler.errorCount, 0);
}

// Every refused drop leaves the table and the selection as they were, logs
// no error and counts nothing.
TEST_F(TuningDrop, RefusedFilesChangeNothing) {
  plugin().log.debugLevel = 1;
  struct Case {
    const char* name;
    std::string bytes;  // empty name part: the file is not written
  };
  // Refused inputs: counts of 0, below 0 or above 128; more or fewer pitch lines than the count; a
  // blank line before the count; ratios as large as 10000/1 or as small as 1/10000; .tun notes
  // outside 0..127 or with extreme cents or base frequency; empty or garbled files; and an unknown
  // extension.
  const Case cases[] = {
      {"count0.scl", "desc\r\n0\r\n"},
      {"negative.scl", "desc\r\n-3\r\n100.0\r\n"},
      {"toomany.scl", "desc\r\n129\r\n"},
      {"thirteen.scl",
       "desc\r\n12\r\n100.0\r\n200.0\r\n300.0\r\n400.0\r\n500.0\r\n600.0\r\n700.0\r\n800.0\r\n"
       "900.0\r\n1000.0\r\n1100.0\r\n2/1\r\n3/1\r\n"},
      {"toofew.scl", "desc\r\n3\r\n100.0\r\n"},
      {"ratio.scl", "desc\r\n1\r\n20000/1\r\n"},
      {"blankbeforecount.scl", "desc\n\n1\n2/1\n"},
      {"empty.scl", ""},
      {"badnote.tun", "[Tuning]\r\nnote 128=0\r\n"},
      {"negativenote.tun", "[Exact Tuning]\r\nnote -1=0\r\n"},
      {"notatuning.txt", "desc\r\n1\r\n2/1\r\n"},
      // Key tables with keys that are not finite and positive, .tun files
      // without a note.
      {"period.scl", "desc\r\n1\r\n10000/1\r\n"},
      {"shrink.scl", "desc\r\n1\r\n1/10000\r\n"},
      {"empty.tun", ""},
      {"noise.tun", std::string("\x8f\x01\xff\x00z\x7f\r\x12", 8)},
      {"sections.tun", "[Tuning]\r\n[Exact Tuning]\r\n"},
      {"huge.tun", "[Tuning]\r\nnote 1 = 1e30\r\n"},
      {"vanish.tun", "[Tuning]\r\nnote 1 = -1e30\r\n"},
      {"base.tun", "[Exact Tuning]\r\nnote 0 = 0\r\nnote 12 = 1200\r\nbasefreq = 1e40\r\n"},
  };
  for (const Case& c : cases) {
    const std::string path = file(c.name, c.bytes);
    EXPECT_FALSE(importDroppedTuningFile(plugin(), path)) << c.name;
    EXPECT_EQ(table().count, baseCount_) << c.name;
    EXPECT_EQ(table().current, baseCurrent_) << c.name;
  }
  // Paths that name no written file are refused as well.
  EXPECT_FALSE(importDroppedTuningFile(plugin(), (folder_ / "missing.scl").string()));
  EXPECT_FALSE(importDroppedTuningFile(plugin(), folder_.string() + "/folder.scl"));
  // While a load runs nothing happens.
  const std::string good = file("good.scl", kDropScale12);
  // A busyState of 2 makes a good file return false, and the table is still at its base count
  // after the state is cleared.
  plugin().ui.busyState = 2;
  EXPECT_FALSE(importDroppedTuningFile(plugin(), good));
  plugin().ui.busyState = 0;
  EXPECT_EQ(table().count, baseCount_);
  EXPECT_EQ(plugin().compiler.errorCount, 0);
  // At debug level 1 no refusal writes ERROR to the log or raises the error count.
  EXPECT_EQ(log().find("ERROR"), std::string::npos) << log();
  // A blank last line is not a line of the scale.
  EXPECT_TRUE(importDroppedTuningFile(plugin(), file("blankend.scl", "desc\n1\n2/1\n\n")));
}

TEST_F(TuningDrop, AnExactTunFileRepeatsItsOctave) {
  plugin().log.debugLevel = 2;
  // A [Tuning] section with a blank line and one note, then an [Exact Tuning] section with a base
  // frequency and notes 0..12 in steps of 100 cents.
  std::string text = "[Tuning]\r\n\r\nnote 0=0\r\n[Exact Tuning]\r\nbasefreq = 8.1757989156\r\n";
  for (int k = 0; k <= 12; ++k)
    text += "note " + std::to_string(k) + " = " + std::to_string(k * 100) + ".0\r\n";
  ASSERT_TRUE(importDroppedTuningFile(plugin(), file("exact.tun", text)));
  const Temperament& t = table().records[baseCount_];
  EXPECT_EQ(table().current, baseCount_);
  // A base frequency of 8.1757989156 Hz for note 0 puts key 69 at 8.1758 * 2^(69/12), about 440
  // Hz, which is stored as the reference frequency.
  EXPECT_EQ(t.referenceKey, 69.0f);
  EXPECT_NEAR(t.referenceFrequency, 440.0f, 0.01f);
  EXPECT_FLOAT_EQ(t.keyTable[24] / t.keyTable[12], 2.0f);
  EXPECT_NEAR(t.keyTable[19] / t.keyTable[12], std::pow(2.0, 7.0 / 12.0), 1e-5);
  // The empty line inside [Tuning] is warned about and counts nothing.
  EXPECT_NE(log().find("Warning: syntax error in a line in the TUN file: ignored\r\n"), std::string::npos);
  EXPECT_NE(
      log().find("New TEMPERAMENT from TUN file: exact.tun, number " + std::to_string(baseCount_) + "\r\n"),
      std::string::npos);
  EXPECT_EQ(plugin().compiler.errorCount, 0);
}

TEST_F(TuningDrop, NamesAreCutToThirtyOneCharacters) {
  // This 46-character file name is stored as its first 31 characters.
  const std::string name = "a_temperament_with_a_rather_long_file_name.scl";
  ASSERT_TRUE(importDroppedTuningFile(plugin(), file(name, kDropScale12)));
  EXPECT_EQ(std::string(table().records[baseCount_].name), name.substr(0, 31));
}

// The combo box is told of the new temperament, and choosing the previous
// one there afterwards selects it again.
TEST_F(TuningDrop, TheComboBoxAfterADrop) {
  PluginEditor* editor = plugin().editor();
  ASSERT_NE(editor, nullptr);
  // selectionPosts grows with each posted selection, so comparing it with the earlier value shows
  // that the drop posted the new index to the temperament combo.
  const int posts = editor->selectionPosts.load();
  ASSERT_TRUE(importDroppedTuningFile(plugin(), file("Scale.scl", kDropScale12)));
  EXPECT_EQ(editor->postedSelection[kTemperamentCombo].load(), baseCount_);
  EXPECT_GT(editor->selectionPosts.load(), posts);
  // The drop also asks for a rebuild by setting the request to 1.
  EXPECT_EQ(plugin().ui.rebuildRequest.load(), 1);
  ASSERT_GE(baseCount_, 1);
  // Setting the temperament MCC with the keyswitch-or-editor reason makes the previous entry
  // current again, and the MCC follows it.
  mccSet(plugin(), kMccTemperament, 0, static_cast<float>(baseCount_ - 1), plugin().samplepos.load(),
         kReasonKeyswitchOrEditor);
  EXPECT_EQ(table().current, baseCount_ - 1);
  EXPECT_EQ(mcc144(), static_cast<float>(baseCount_ - 1));
}

}  // namespace
}  // namespace velostrin
