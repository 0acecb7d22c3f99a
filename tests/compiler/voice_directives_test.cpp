/*
 * Tests that the voice directives KEYCENTER, BASEG, VELTRACK, BASEF, KEYTRACK and POLY store
 * clamped or encoded values, and log each one. Most tests dispatch one line at a time into a
 * section picked with inSection, then read back the stored value and the exact log text. Each
 * instance gets fresh POST and LAYER records before every test. The LayerSettings cases check that
 * a COMMON line writes only the table default and a LAYER line writes only its record. The file
 * tests then load whole instruments to show that unset layer values take the COMMON defaults when
 * linked, and that each load starts from the built-in values.
 */
#include "compiler/voice_directives.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/compiler_fixture.h"
#include "compiler/directive_fixture.h"
#include "compiler/directive_table.h"
#include "compiler/layer_record.h"

namespace velostrin::test {
namespace {

// The section index inSection takes for POST, which is refused for every directive in this file.
constexpr int kVoicePostSection = -1;

// Records for POST and three LAYERs, as a load would have made them; the
// instance frees them as it frees a loaded instrument's.
void giveVoiceRecords(Plugin& p) {
  LayerTable& t = p.layers;
  // The fixture must not have records yet, or these new ones would replace records the instance
  // still owns.
  ASSERT_EQ(t.records, nullptr);
  constexpr int kRecords = 4;
  // Value-initialised, then given the defaults a load gives, so each field starts as a loaded
  // record's would.
  t.records = new LayerRecord[kRecords]();
  for (int i = 0; i < kRecords; ++i) setLayerRecordDefaults(t.records[i]);
  t.count = kRecords;
  p.compiler.sectionWithoutRecord = 0;
}

class VoiceDirectives : public DirectiveFixture {
 protected:
  void SetUp() override {
    DirectiveFixture::SetUp();
    giveVoiceRecords(plugin());
    // Every expected log below was taken at this debug level, including the "set to" lines.
    plugin().log.debugLevel = 2;
  }

  // The second error shape, with the message as the directive writes it
  // ("ERROR: " ... CR LF).
  static std::string shapeEntry(const std::string& raw, const std::string& message) {
    // An entry echoes the raw line, then CR LF, then the message, which brings its own "ERROR: "
    // and CR LF.
    return header() + raw + "\r\n" + message;
  }

  // Returns the directive's result: the tests expect 0 for an accepted line and 1 for a refused
  // one.
  int line(const std::string& raw) { return run(dispatchDirective, raw); }
  // Record 1 follows POST's record 0, so it is the one a kFirstLayer line writes.
  LayerRecord& layerRecord() { return plugin().layers.records[1]; }
};

// ---- KEYCENTER, BASEG, VELTRACK, BASEF, KEYTRACK ----

struct SettingCase {
  // The section the line is dispatched in, either kCommonSection or kFirstLayer.
  int section;
  const char* line;
  // The value expected in the record for a LAYER line, or in the default for a COMMON line.
  float stored;
  // The exact log text that one line leaves.
  const char* log;
};

class LayerSettings : public VoiceDirectives {
 protected:
  // Runs the cases of one setting; a COMMON line writes the default only, a
  // LAYER line the record only.
  void check(float LayerRecord::*field, float LayerTable::*commonDefault,
             const std::vector<SettingCase>& cases) {
    LayerTable& t = plugin().layers;
    for (const SettingCase& c : cases) {
      clearLog(plugin().log);
      // Both targets start at 55 before each case, so a write to the wrong one shows up as a
      // changed value.
      t.*commonDefault = 55.0f;
      layerRecord().*field = 55.0f;
      inSection(c.section);
      EXPECT_EQ(line(c.line), 0) << c.line;
      // Picks which of the two fields should have changed; the other must still read 55.
      const bool common = c.section == kCommonSection;
      EXPECT_FLOAT_EQ(t.*commonDefault, common ? c.stored : 55.0f) << c.line;
      EXPECT_FLOAT_EQ(layerRecord().*field, common ? 55.0f : c.stored) << c.line;
      EXPECT_EQ(log(), c.log) << c.line;
    }
  }
};

// In a LAYER, a constant below range stores -1000 (unset), and so does a bare KEYCENTER. In COMMON
// the same constant clamps to 0, and both sections clamp the top at 127. A reference $n stores
// 1000 + n + 0.1, so $5 gives 1005.1. A fractional n is rounded first: $7.5 names MCC 8 and stores
// 1008.1. A number outside 0..1000, or a missing one, names MCC 1001 and stores 2001.1.
TEST_F(LayerSettings, KeyCenterTakesAConstantOrAControllerReference) {
  check(&LayerRecord::keyCenter, &LayerTable::defaultKeyCenter,
        {
            {kFirstLayer, "KEYCENTER 60", 60, "KEYCENTER set to: 60.000000 for LAYER 1\r\n"},
            {kFirstLayer, "KEYCENTER -3", -1000, "KEYCENTER set to: -1000.000000 for LAYER 1\r\n"},  // unset
            {kFirstLayer, "KEYCENTER 200", 127, "KEYCENTER set to: 127.000000 for LAYER 1\r\n"},
            {kFirstLayer, "KEYCENTER", -1000, "KEYCENTER set to: -1000.000000 for LAYER 1\r\n"},
            {kCommonSection, "KEYCENTER 62.5", 62.5f, "KEYCENTER set to: 62.500000\r\n"},
            {kCommonSection, "KEYCENTER -3", 0, "KEYCENTER set to: 0.000000\r\n"},
            {kCommonSection, "KEYCENTER 200", 127, "KEYCENTER set to: 127.000000\r\n"},
            {kFirstLayer, "KEYCENTER $5", 1005.1f, "KEYCENTER set to MCC #5 for LAYER 1\r\n"},
            {kFirstLayer, "KEYCENTER $7.5", 1008.1f, "KEYCENTER set to MCC #8 for LAYER 1\r\n"},  // rounded
            {kCommonSection, "KEYCENTER $5", 1005.1f, "KEYCENTER set to MCC #5\r\n"},
            // Numbers outside 0..1000, and none at all, name MCC 1001.
            {kFirstLayer, "KEYCENTER $2000", 2001.1f, "KEYCENTER set to MCC #1001 for LAYER 1\r\n"},
            {kFirstLayer, "KEYCENTER $-1", 2001.1f, "KEYCENTER set to MCC #1001 for LAYER 1\r\n"},
            {kCommonSection, "KEYCENTER $", 2001.1f, "KEYCENTER set to MCC #1001\r\n"},
        });
}

// Zero is below range: a LAYER stores it as unset (-1000), while COMMON raises it to the minimum
// 0.0001. 5000 clamps to 1000. References use the same offset as KEYCENTER: $600 stores 1600.1.
TEST_F(LayerSettings, BaseGainHasAPositiveMinimum) {
  check(&LayerRecord::baseGain, &LayerTable::defaultBaseGain,
        {
            {kFirstLayer, "BASEG 0.5", 0.5f, "BASEG set to: 0.500000 for LAYER 1\r\n"},
            {kFirstLayer, "BASEG 0", -1000, "BASEG set to: -1000.000000 for LAYER 1\r\n"},
            {kFirstLayer, "BASEG 0.0001", 0.0001f, "BASEG set to: 0.000100 for LAYER 1\r\n"},
            {kFirstLayer, "BASEG 5000", 1000, "BASEG set to: 1000.000000 for LAYER 1\r\n"},
            {kCommonSection, "BASEG 0", 0.0001f, "BASEG set to: 0.000100\r\n"},
            {kCommonSection, "BASEG 2", 2, "BASEG set to: 2.000000\r\n"},
            {kFirstLayer, "BASEG $3", 1003.1f, "BASEG set to MCC #3 for LAYER 1\r\n"},
            {kCommonSection, "BASEG $600", 1600.1f, "BASEG set to MCC #600\r\n"},
        });
}

// The range is 0..10, so 11 stores 10. Below range, a LAYER is unset (-1000) and COMMON stores 2.
TEST_F(LayerSettings, VelocityTrackFallsBackToTwoInCommon) {
  check(&LayerRecord::velocityTrack, &LayerTable::defaultVelocityTrack,
        {
            {kFirstLayer, "VELTRACK 0", 0, "VELTRACK set to: 0.000000 for LAYER 1\r\n"},
            {kFirstLayer, "VELTRACK -1", -1000, "VELTRACK set to: -1000.000000 for LAYER 1\r\n"},
            {kFirstLayer, "VELTRACK 11", 10, "VELTRACK set to: 10.000000 for LAYER 1\r\n"},
            {kCommonSection, "VELTRACK -1", 2, "VELTRACK set to: 2.000000\r\n"},
            {kCommonSection, "VELTRACK 1", 1, "VELTRACK set to: 1.000000\r\n"},
            {kCommonSection, "VELTRACK $11", 1011.1f, "VELTRACK set to MCC # 11\r\n"},
            {kFirstLayer, "VELTRACK $11", 1011.1f, "VELTRACK set to MCC #11 for LAYER 1\r\n"},
        });
}

// The range is 0.1..10000, and 0.05 is unset in a LAYER but 0.1 in COMMON. References are offset
// by 11000 instead of 1000: $5 stores 11005.1 and $1001 stores 12001.1.
TEST_F(LayerSettings, BaseFrequencyUsesTheLargerReferenceOffset) {
  check(&LayerRecord::baseFrequency, &LayerTable::defaultBaseFrequency,
        {
            {kFirstLayer, "BASEF 261.63", 261.63f, "BASEF set to: 261.630005 for LAYER 1\r\n"},
            {kFirstLayer, "BASEF 0.05", -1000, "BASEF set to: -1000.000000 for LAYER 1\r\n"},
            {kFirstLayer, "BASEF 20000", 10000, "BASEF set to: 10000.000000 for LAYER 1\r\n"},
            {kCommonSection, "BASEF 0.05", 0.1f, "BASEF set to: 0.100000\r\n"},
            {kCommonSection, "BASEF 1e4", 10000, "BASEF set to: 10000.000000\r\n"},
            {kFirstLayer, "BASEF $5", 11005.1f, "BASEF set to MCC #5 for LAYER 1\r\n"},
            {kCommonSection, "BASEF $1000", 12000.1f, "BASEF set to MCC #1000\r\n"},
            {kCommonSection, "BASEF $1001", 12001.1f, "BASEF set to MCC #1001\r\n"},
        });
}

// The range is 0..10 and includes 0 itself. Below range, a LAYER is unset (-1000) and COMMON
// stores 1, while 12 clamps to 10.
TEST_F(LayerSettings, KeyTrackFallsBackToOneInCommon) {
  check(&LayerRecord::keyTrack, &LayerTable::defaultKeyTrack,
        {
            {kFirstLayer, "KEYTRACK 0.5", 0.5f, "KEYTRACK set to: 0.500000 for LAYER 1\r\n"},
            {kFirstLayer, "KEYTRACK 0", 0, "KEYTRACK set to: 0.000000 for LAYER 1\r\n"},
            {kFirstLayer, "KEYTRACK -0.5", -1000, "KEYTRACK set to: -1000.000000 for LAYER 1\r\n"},
            {kCommonSection, "KEYTRACK -1", 1, "KEYTRACK set to: 1.000000\r\n"},
            {kCommonSection, "KEYTRACK 12", 10, "KEYTRACK set to: 10.000000\r\n"},
            {kFirstLayer, "KEYTRACK $1", 1001.1f, "KEYTRACK set to MCC #1 for LAYER 1\r\n"},
        });
}

// Checks that all five keywords refuse the POST section, and refuse lines with an extra value, a
// name, a string, parentheses or an assignment, each logged with the same message.
TEST_F(VoiceDirectives, LayerSettingsRefusePostAndMalformedLines) {
  const char* keywords[] = {"KEYCENTER", "BASEG", "VELTRACK", "BASEF", "KEYTRACK"};
  for (const char* k : keywords) {
    const std::string keyword = k;
    inSection(kVoicePostSection);
    clearLog(plugin().log);
    const std::string post = keyword + " 5";
    EXPECT_EQ(line(post), 1) << post;
    EXPECT_EQ(log(), errorEntry(post, keyword + " can not be specified in POST section"));

    inSection(kFirstLayer);
    const std::string message = "ERROR: " + keyword + " requires a numeric constant\r\n";
    for (const std::string& bad :
         {keyword + " 1, 2", keyword + " x", keyword + " \"5\"", keyword + " (5)", keyword + " 5 = 1"}) {
      clearLog(plugin().log);
      // Three fields are set to 7, so a sum of 21 after the line shows that the refused line
      // changed none of them.
      layerRecord().keyCenter = layerRecord().baseGain = layerRecord().baseFrequency = 7.0f;
      EXPECT_EQ(line(bad), 1) << bad;
      EXPECT_EQ(log(), shapeEntry(bad, message)) << bad;
      EXPECT_EQ(layerRecord().keyCenter + layerRecord().baseGain + layerRecord().baseFrequency, 21.0f) << bad;
    }
  }
}

// ---- POLY ----

TEST_F(VoiceDirectives, PolyStoresClampedSettings) {
  // One POLY line, and the polyphony, option, retrig mode, glide time and continuous flag it
  // should leave, with its log.
  struct Case {
    const char* line;
    int polyphony, option, retrig;
    float glide;
    int continuous;
    const char* log;
  };
  // A polyphony constant clamps to 1..256, and a negative one to -256..-1. A reference $n stores
  // 10000 + n with n capped at 1000, so $5000 gives 11000. The option clamps to 0..4 and the
  // retrig mode to 0..3. A retrig reference $n stores -(n + 1): $9 gives -10. Glide clamps to 100
  // and is only kept when retrig is not 0. A glide reference stores -(n + 0.1), and & also sets
  // the continuous flag. A bare POLY leaves polyphony -1 and retrig -1.
  const Case cases[] = {
      {"POLY 16", 16, 0, -1, 0, 0,
       "POLYPHONY set to 16, option number 0, retrig mode from MIDI CC # 0, taken at trigger time, glide "
       "time "
       "0.0000 sec\r\n"},
      {"POLY 0, 0, 0", 1, 0, 0, 0, 0,
       "POLYPHONY set to 1, option number 0, retrig mode 0, glide time 0.0000 sec\r\n"},
      {"POLY 300, 0, 0", 256, 0, 0, 0, 0,
       "POLYPHONY set to 256, option number 0, retrig mode 0, glide time 0.0000 sec\r\n"},
      {"POLY -4, 0, 1", -4, 0, 1, 0, 0,
       "POLYPHONY set to -4, option number 0, retrig mode 1, glide time 0.0000 sec\r\n"},
      {"POLY -999, 0, 1", -256, 0, 1, 0, 0,
       "POLYPHONY set to -256, option number 0, retrig mode 1, glide time 0.0000 sec\r\n"},
      {"POLY $7, 2, 0", 10007, 2, 0, 0, 0,
       "POLYPHONY automated by MIDI CC 7, option number 2, retrig mode 0, glide time 0.0000 sec\r\n"},
      {"POLY $5000, 0, 0", 11000, 0, 0, 0, 0,
       "POLYPHONY automated by MIDI CC 1000, option number 0, retrig mode 0, glide time 0.0000 sec\r\n"},
      {"POLY 16, 9, 0", 16, 4, 0, 0, 0,
       "POLYPHONY set to 16, option number 4, retrig mode 0, glide time 0.0000 sec\r\n"},
      {"POLY 16, -2, 5", 16, 0, 3, 0, 0,
       "POLYPHONY set to 16, option number 0, retrig mode 3, glide time 0.0000 sec\r\n"},
      // Retrig mode 0 takes the glide away.
      {"POLY 16, 0, 0, 2.5", 16, 0, 0, 0, 0,
       "POLYPHONY set to 16, option number 0, retrig mode 0, glide time 0.0000 sec\r\n"},
      {"POLY 16, 0, 2, 2.5", 16, 0, 2, 2.5f, 0,
       "POLYPHONY set to 16, option number 0, retrig mode 2, glide time 2.5000 sec\r\n"},
      {"POLY 16, 0, 2, 150", 16, 0, 2, 100, 0,
       "POLYPHONY set to 16, option number 0, retrig mode 2, glide time 100.0000 sec\r\n"},
      {"POLY 16, 0, 2, &20", 16, 0, 2, -20.1f, 1,
       "POLYPHONY set to 16, option number 0, retrig mode 2, glide time from MIDI CC # 20, continuosly "
       "automated\r\n"},
      {"POLY 16, 0, 2, $601", 16, 0, 2, -601.1f, 0,
       "POLYPHONY set to 16, option number 0, retrig mode 2, glide time from MIDI CC # 601, taken at trigger "
       "time\r\n"},
      {"POLY 16, 0, 2, $1000", 16, 0, 2, 0, 0,
       "POLYPHONY set to 16, option number 0, retrig mode 2, glide time 0.0000 sec\r\n"},
      {"POLY 16, 0, $9, 1", 16, 0, -10, 1, 0,
       "POLYPHONY set to 16, option number 0, retrig mode from MIDI CC # 9, taken at trigger time, glide "
       "time "
       "1.0000 sec\r\n"},
      {"POLY $3, 1, $600, $601", 10003, 1, -601, -601.1f, 0,
       "POLYPHONY automated by MIDI CC 3, option number 1, retrig mode from MIDI CC # 600, taken at trigger "
       "time, glide time from MIDI CC # 601, taken at trigger time\r\n"},
      {"POLY 16, 0, $2000", 16, 0, 0, 0, 0,
       "POLYPHONY set to 16, option number 0, retrig mode 0, glide time 0.0000 sec\r\n"},
      {"POLY", -1, 0, -1, 0, 0,
       "POLYPHONY set to -1, option number 0, retrig mode from MIDI CC # 0, taken at trigger time, glide "
       "time "
       "0.0000 sec\r\n"},
  };
  // POLY is accepted only in COMMON, so every case runs there.
  inSection(kCommonSection);
  for (const Case& c : cases) {
    clearLog(plugin().log);
    EXPECT_EQ(line(c.line), 0) << c.line;
    // Read again after each line: the line writes the plug-in's shared allocation settings in
    // place.
    const VoiceAllocationSettings& a = plugin().voices.allocation;
    EXPECT_EQ(plugin().engine.polyphony, c.polyphony) << c.line;
    EXPECT_EQ(a.polyOption, c.option) << c.line;
    EXPECT_EQ(a.retrigMode, c.retrig) << c.line;
    EXPECT_FLOAT_EQ(a.polyGlideTime, c.glide) << c.line;
    EXPECT_EQ(a.polyGlideAutomated, c.continuous) << c.line;
    EXPECT_EQ(log(), c.log) << c.line;
  }
}

TEST_F(VoiceDirectives, PolyIsGlobalAndRefusesMalformedLines) {
  // A value that no case sets, so the check at the end shows that none of the refused lines
  // touched polyphony.
  plugin().engine.polyphony = 33;
  // Checks that a LAYER and POST both refuse POLY with the same message.
  for (int section : {kFirstLayer, kVoicePostSection}) {
    inSection(section);
    clearLog(plugin().log);
    EXPECT_EQ(line("POLY 4"), 1);
    EXPECT_EQ(log(), errorEntry("POLY 4", "POLY only in COMMON section"));
  }
  inSection(kCommonSection);
  for (const char* bad :
       {"POLY 1, 2, 3, 4, 5", "POLY .5", "POLY x", "POLY \"4\"", "POLY (4)", "POLY 4 = 1"}) {
    clearLog(plugin().log);
    EXPECT_EQ(line(bad), 1) << bad;
    EXPECT_EQ(log(), shapeEntry(bad, "ERROR: POLY. Invalid parameters number or syntax error\r\n")) << bad;
  }
  EXPECT_EQ(plugin().engine.polyphony, 33);
}

// ---- Through a whole file ----

class VoiceDirectivesInFiles : public CompilerFixture {};

// The first LAYER unsets KEYCENTER and sets BASEG and KEYTRACK itself. The second LAYER sets
// nothing. After linking, every unset value reads the COMMON one. A BASEG reference keeps its
// encoded 1005.1. Values that COMMON never set, such as BASEG and KEYTRACK in the second LAYER,
// read 1.
TEST_F(VoiceDirectivesInFiles, UnsetLayerValuesTakeTheCommonDefaultsWhenLinked) {
  load(writeInstrument("voice.txt",
                       "KEYCENTER 60\r\n"
                       "BASEF 261.5\r\n"
                       "VELTRACK 1\r\n"
                       "LAYER\r\n"
                       "KEYCENTER -3\r\n"  // unset again: the COMMON value
                       "BASEG $5\r\n"      // a reference stays a reference
                       "KEYTRACK 0.5\r\n"
                       "OUT = 1\r\n"
                       "LAYER\r\n"
                       "OUT = 1\r\n"));
  // Any error would make the record checks meaningless, so the test stops here and shows the log.
  ASSERT_EQ(errors(), 0) << log();
  // The two LAYER sections; the records are read as record(1) and record(2).
  ASSERT_EQ(sections(), 2);
  struct Expected {
    float keyCenter, baseFrequency, velocityTrack, baseGain, keyTrack;
  };
  const Expected expected[] = {{60, 261.5f, 1, 1005.1f, 0.5f}, {60, 261.5f, 1, 1, 1}};
  for (int k = 0; k < 2; ++k) {
    const LayerRecord& r = record(k + 1);
    SCOPED_TRACE("LAYER " + std::to_string(k + 1));
    EXPECT_FLOAT_EQ(r.keyCenter, expected[k].keyCenter);
    EXPECT_FLOAT_EQ(r.baseFrequency, expected[k].baseFrequency);
    EXPECT_FLOAT_EQ(r.velocityTrack, expected[k].velocityTrack);
    EXPECT_FLOAT_EQ(r.baseGain, expected[k].baseGain);
    EXPECT_FLOAT_EQ(r.keyTrack, expected[k].keyTrack);
  }
}

// The first file sets KEYCENTER and POLY. The second sets nothing, so it must read the built-in
// values rather than carry over the first file's: key center 69, base frequency 440, polyphony
// 256, retrig mode 0 and no glide.
TEST_F(VoiceDirectivesInFiles, EveryLoadStartsFromTheBuiltInDefaults) {
  load(writeInstrument("first.txt", "KEYCENTER 60\r\nPOLY 8, 1, 2, 0.5\r\nLAYER\r\nOUT = 1\r\n"));
  ASSERT_EQ(errors(), 0) << log();
  load(writeInstrument("second.txt", "LAYER\r\nOUT = 1\r\n"));
  ASSERT_EQ(errors(), 0) << log();
  EXPECT_FLOAT_EQ(record(1).keyCenter, 69.0f);
  EXPECT_FLOAT_EQ(record(1).baseFrequency, 440.0f);
  EXPECT_EQ(plugin().engine.polyphony, 256);
  EXPECT_EQ(plugin().voices.allocation.retrigMode, 0);
  EXPECT_FLOAT_EQ(plugin().voices.allocation.polyGlideTime, 0.0f);
}

}  // namespace
}  // namespace velostrin::test
