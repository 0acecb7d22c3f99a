/*
 * Tests the directives that decide when a layer plays: key and velocity windows, controller-driven
 * ON and OFF triggers with their shorthands, presets and the drum channel, crossfades, groups,
 * choke time and sample offsets. The TriggerDirectives fixture gives the plugin four layer records
 * through giveRecords and empties every trigger and crossfade list. Each test then picks a section
 * with inSection and feeds lines through the dispatcher. It reads the results back either as
 * flattened T or X vectors, compared in stored order, or as the log text compared character for
 * character. TriggerDirectivesInFiles instead loads whole instrument files and checks what each
 * compiled layer record ends up holding, showing how COMMON defaults carry into every LAYER.
 */
#include "compiler/trigger_directives.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/compiler_fixture.h"
#include "compiler/directive_fixture.h"
#include "compiler/directive_table.h"
#include "compiler/layer_record.h"
#include "compiler/preset_selection.h"

namespace velostrin::test {
namespace {

// The section number handed to inSection where a case wants the POST section; every message
// expected with it names POST.
constexpr int kPostSection = -1;

// A trigger as the lists keep it, for comparisons.
struct T {
  // The controller number as stored, after any clamping the directive applies (for example 2000
  // becomes 1103 for ON triggers and 1100 for OFF triggers).
  int mcc;
  float min, max, release;
  // The defaulted equality compares all four fields exactly, floats included, so an expected
  // release of 0.25f must match the stored bits.
  bool operator==(const T&) const = default;
};

// Copies only the first count entries, in their stored order, so comparisons also check placement:
// an update must keep its slot and a deletion must shift later entries up. Slots past count are
// never read, which is why resetLists only needs to zero the counts.
std::vector<T> entries(const TriggerList& list) {
  std::vector<T> out;
  for (int i = 0; i < list.count; ++i) {
    const Trigger& t = list.entries[i];
    out.push_back({t.mcc, t.min, t.max, t.forcedRelease});
  }
  return out;
}

// A crossfade entry flattened for comparison: its type (0 or 1 in the accepted cases), controller,
// range ends and power curve.
struct X {
  int type, mcc;
  float min, max;
  int power;
  bool operator==(const X&) const = default;
};

// The crossfade counterpart of the trigger flattening above; it reads only the first count
// entries, in stored order.
std::vector<X> entries(const CrossfadeList& list) {
  std::vector<X> out;
  for (int i = 0; i < list.count; ++i) {
    const Crossfade& c = list.entries[i];
    out.push_back({c.type, c.mcc, c.min, c.max, c.power});
  }
  return out;
}

// Renders a vector as "(mcc min max release)" groups for failure messages; %g keeps values such as
// 20.5 short.
std::string describe(const std::vector<T>& v) {
  std::string s;
  for (const T& t : v) s += formatString("(%d %g %g %g)", t.mcc, t.min, t.max, t.release);
  return s;
}

// Renders crossfades as "(type mcc min max power)" groups, only for failure messages.
std::string describe(const std::vector<X>& v) {
  std::string s;
  for (const X& x : v) s += formatString("(%d %d %g %g %d)", x.type, x.mcc, x.min, x.max, x.power);
  return s;
}

// Records for POST and three LAYERs, as a load would have made them; the
// instance frees them as it frees a loaded instrument's.
void giveRecords(Plugin& p) {
  LayerTable& t = p.layers;
  // The table must still be empty, or the new array would replace records allocated elsewhere; an
  // ASSERT in a void helper returns from the helper, not from the test.
  ASSERT_EQ(t.records, nullptr);
  constexpr int kRecords = 4;
  // Value-initialised, then set to the layer defaults one by one; index 0 stands for POST and
  // indexes 1 to 3 for the LAYERs, as the file test's record(0) check shows.
  t.records = new LayerRecord[kRecords]();
  for (int i = 0; i < kRecords; ++i) setLayerRecordDefaults(t.records[i]);
  t.count = kRecords;
  p.compiler.sectionWithoutRecord = 0;
}

class TriggerDirectives : public DirectiveFixture {
 protected:
  // The records must exist before any layer directive runs, because layer lines write into
  // records[1].
  void SetUp() override {
    DirectiveFixture::SetUp();
    giveRecords(plugin());
    resetLists();
  }

  // Zeroes the counts of both the default lists (edited in COMMON) and the current lists (edited
  // in a LAYER); the entries themselves stay in memory but are never read past count.
  void resetLists() {
    LayerTable& t = plugin().layers;
    t.defaultOnTriggers.count = t.currentOnTriggers.count = 0;
    t.defaultOffTriggers.count = t.currentOffTriggers.count = 0;
    t.defaultCrossfades.count = t.currentCrossfades.count = 0;
  }

  // Runs a line through the dispatcher, as the compile driver does, so that a
  // shorthand reaches the directive it is rewritten into.
  // The second error shape, with the message as the directive writes it
  // ("ERROR: " ... CR LF).
  static std::string shapeEntry(const std::string& raw, const std::string& message) {
    // Unlike errorEntry, the message here already carries its own "ERROR: " prefix and CR LF, so
    // it is appended after the echoed line unchanged.
    return header() + raw + "\r\n" + message;
  }

  // Returns the number of errors the line produced, which every test checks against 0 or 1.
  int line(const std::string& raw) { return run(dispatchDirective, raw); }

  LayerTable& layers() { return plugin().layers; }
  // The first LAYER's record; index 0 belongs to POST.
  LayerRecord& layerRecord() { return plugin().layers.records[1]; }
};

// ---- Sections and shapes ----

TEST_F(TriggerDirectives, RefuseTheirForbiddenSections) {
  struct Case {
    int section;
    const char* line;
    const char* message;
  };
  // One refused line per directive and forbidden section; CHOKE is the one refused inside a LAYER,
  // since it is allowed only in COMMON.
  const Case cases[] = {
      {kCommonSection, "ONNOTEON 60, 72", "ONNOTEON can not be specified in COMMON or POST section"},
      {kPostSection, "ONNOTEON 60, 72", "ONNOTEON can not be specified in COMMON or POST section"},
      {kPostSection, "ONMCCT 64, 0, 63", "ONMCCT can not be specified in POST section"},
      {kPostSection, "ONFIRST 0, 127", "ONFIRST can not be specified in POST section"},
      {kPostSection, "ONLEGATO 0, 127", "ONLEGATO can not be specified in POST section"},
      {kPostSection, "ONRROBIN 0, 2", "ONRROBIN can not be specified in POST section"},
      {kPostSection, "ONCHANNEL 1, 2", "ONCHANNEL can not be specified in POST section"},
      {kPostSection, "OFFMCCT 64, 0, 63", "OFFMCCT can not be specified in POST section"},
      {kPostSection, "OFFGROUP 3", "OFFGROUP can not be specified in POST section"},
      {kPostSection, "XFADE 0, 1, 0, 127", "XFADE can not be specified in POST section"},
      {kPostSection, "GROUP 3", "GROUP can not be specified in POST section"},
      {kFirstLayer, "CHOKE 0.1", "CHOKE only in COMMON section"},
      {kPostSection, "CHOKE 0.1", "CHOKE only in COMMON section"},
  };
  for (const Case& c : cases) {
    clearLog(plugin().log);
    inSection(c.section);
    // Sentinels: a refused CHOKE or GROUP that still wrote its value would change these, and the
    // checks at the end of the loop would catch it.
    plugin().engine.chokeTime = 0.5f;
    layers().defaultGroup = 7;
    EXPECT_EQ(line(c.line), 1) << c.line;
    // Exact equality on the whole log proves the refusal writes one error entry and nothing else.
    EXPECT_EQ(log(), errorEntry(c.line, c.message)) << c.line;
    // No list of the current section may gain an entry from a refused line.
    EXPECT_EQ(layers().currentOnTriggers.count + layers().currentOffTriggers.count +
                  layers().currentCrossfades.count,
              0)
        << c.line;
    EXPECT_EQ(plugin().engine.chokeTime, 0.5f) << c.line;
    EXPECT_EQ(layers().defaultGroup, 7) << c.line;
  }
}

TEST_F(TriggerDirectives, RefuseLinesOfTheWrongShape) {
  struct Case {
    const char* line;
    const char* message;
  };
  // The first fifteen shapes share the "Invalid parameters number" text, while GROUP and SAMPLEOFF
  // report that they need a numeric constant; quoted, bracketed or assigned values count as bad
  // shapes, as do extra commas.
  const Case cases[] = {
      {"ONNOTEON 1, 2, 3, 4, 5", "ERROR: ONNOTEON. Invalid parameters number or syntax error\r\n"},
      {"ONNOTEON .5", "ERROR: ONNOTEON. Invalid parameters number or syntax error\r\n"},
      {"ONMCCT 1, 2, 3, 4", "ERROR: ONMCCT. Invalid parameters number or syntax error\r\n"},
      {"ONMCCT x", "ERROR: ONMCCT. Invalid parameters number or syntax error\r\n"},
      {"ONMCCT \"64\"", "ERROR: ONMCCT. Invalid parameters number or syntax error\r\n"},
      {"ONMCCT (64)", "ERROR: ONMCCT. Invalid parameters number or syntax error\r\n"},
      {"ONMCCT 64 = 1", "ERROR: ONMCCT. Invalid parameters number or syntax error\r\n"},
      {"ONFIRST 1, 2, 3", "ERROR: ONFIRST. Invalid parameters number or syntax error\r\n"},
      {"ONLEGATO a", "ERROR: ONLEGATO. Invalid parameters number or syntax error\r\n"},
      {"ONRROBIN 1, 2, 3", "ERROR: ONRROBIN. Invalid parameters number or syntax error\r\n"},
      {"ONCHANNEL 1, 2, 3", "ERROR: ONCHANNEL. Invalid parameters number or syntax error\r\n"},
      {"OFFMCCT 1, 2, 3, 4, 5", "ERROR: OFFMCCT. Invalid parameters number or syntax error\r\n"},
      {"OFFGROUP 1, 2, 3", "ERROR: OFFGROUP. Invalid parameters number or syntax error\r\n"},
      {"XFADE 0, 1, 2, 3, 0, 5", "ERROR: XFADE. Invalid parameters number or syntax error\r\n"},
      {"XFADE .5", "ERROR: XFADE. Invalid parameters number or syntax error\r\n"},
      {"GROUP 1, 2", "ERROR: GROUP requires a numeric constant\r\n"},
      {"GROUP x", "ERROR: GROUP requires a numeric constant\r\n"},
      {"SAMPLEOFF 1; 2", "ERROR: SAMPLEOFF requires a numeric constant\r\n"},
      {"SAMPLEOFF \"1\"", "ERROR: SAMPLEOFF requires a numeric constant\r\n"},
  };
  // Every shape is tried inside a LAYER, where none of these directives is refused for its
  // section, so only the shape can cause the error.
  inSection(kFirstLayer);
  for (const Case& c : cases) {
    clearLog(plugin().log);
    EXPECT_EQ(line(c.line), 1) << c.line;
    EXPECT_EQ(log(), shapeEntry(c.line, c.message)) << c.line;
  }
  // CHOKE is checked apart in COMMON, because in a LAYER it would fail for its section before its
  // shape is read.
  inSection(kCommonSection);
  clearLog(plugin().log);
  EXPECT_EQ(line("CHOKE 1, 2"), 1);
  EXPECT_EQ(log(), shapeEntry("CHOKE 1, 2", "ERROR: CHOKE requires one numeric constant\r\n"));
  EXPECT_EQ(layers().currentOnTriggers.count + layers().currentOffTriggers.count, 0);
}

// ---- ONNOTEON ----

TEST_F(TriggerDirectives, NoteOnStoresKeyAndVelocityWindowsUnchecked) {
  struct Case {
    const char* line;
    float keyMin, keyMax, velocityMin, velocityMax;
  };
  // Missing velocity bounds default to 0..127, and a line with no numbers defaults both windows.
  // In "60x, y" only 60 is read, and y converts to nothing, so keyMax keeps its default of 127.
  const Case cases[] = {
      {"ONNOTEON 60, 72", 60, 72, 0, 127},  // the velocity window stays whole
      {"ONNOTEON 0, 127, 1, 64", 0, 127, 1, 64},
      {"ONNOTEON 72, 60", 72, 60, 0, 127},  // an empty window: stored as given
      {"ONNOTEON -5, 200.5", -5, 200.5f, 0, 127},
      {"ONNOTEON 60x, y", 60, 127, 0, 127},  // what follows a number is ignored; nothing converts: default
      {"ONNOTEON", 0, 127, 0, 127},
  };
  inSection(kFirstLayer);
  for (const Case& c : cases) {
    LayerRecord& r = layerRecord();
    // 99 is a sentinel, so every field the line writes, defaults included, shows up as changed.
    r.keyMin = r.keyMax = r.velocityMin = r.velocityMax = 99;
    EXPECT_EQ(line(c.line), 0) << c.line;
    EXPECT_EQ(r.keyMin, c.keyMin) << c.line;
    EXPECT_EQ(r.keyMax, c.keyMax) << c.line;
    EXPECT_EQ(r.velocityMin, c.velocityMin) << c.line;
    EXPECT_EQ(r.velocityMax, c.velocityMax) << c.line;
  }
  // None of the cases logs anything, not even the reversed or out-of-range windows, because
  // ONNOTEON stores what it is given without checks.
  EXPECT_EQ(log(), "");
}

// ---- ONMCCT and OFFMCCT list rules ----

struct ListStep {
  const char* line;
  // The whole list after the step, in order; the steps share one list, so each expectation depends
  // on those before it.
  std::vector<T> list;  // the list after the line
  const char* log;      // what the line logs at DEBUG 2
  // The error count the dispatcher must return for this line.
  int errors;
};

TEST_F(TriggerDirectives, OnTriggersInsertUpdateAndDeleteByMcc) {
  // Steps run in order on one list: three inserts, an update in place, a deletion by a reversed
  // range, a failed second deletion, a bare number, clamped and partly read numbers, and finally a
  // reset by -1.
  const ListStep steps[] = {
      {"ONMCCT 64, 0, 63", {{64, 0, 63, 0}}, "ON trigger for MCC 64 inserted\r\n", 0},
      {"ONMCCT 1, 10, 20.5", {{64, 0, 63, 0}, {1, 10, 20.5f, 0}}, "ON trigger for MCC 1 inserted\r\n", 0},
      {"ONMCCT 7, 5, 5",
       {{64, 0, 63, 0}, {1, 10, 20.5f, 0}, {7, 5, 5, 0}},
       "ON trigger for MCC 7 inserted\r\n",
       0},
      // An update keeps the entry's place.
      {"ONMCCT 64, -10, 100",
       {{64, -10, 100, 0}, {1, 10, 20.5f, 0}, {7, 5, 5, 0}},
       "ON trigger for MCC 64 updated\r\n",
       0},
      // min above max deletes; the later entries move up.
      {"ONMCCT 1, 1, 0", {{64, -10, 100, 0}, {7, 5, 5, 0}}, "ON trigger for MCC 1 deleted\r\n", 0},
      {"ONMCCT 1, 1, 0",
       {{64, -10, 100, 0}, {7, 5, 5, 0}},
       "Warning: can not delete ON trigger for MCC 1. Not found\r\n",
       0},
      // The number alone: the range -1..-1, which no controller value meets.
      {"ONMCCT 3", {{64, -10, 100, 0}, {7, 5, 5, 0}, {3, -1, -1, 0}}, "ON trigger for MCC 3 inserted\r\n", 0},
      // Numbers above 1103 name 1103; what follows a number is ignored.
      {"ONMCCT 2000, 0, 1",
       {{64, -10, 100, 0}, {7, 5, 5, 0}, {3, -1, -1, 0}, {1103, 0, 1, 0}},
       "ON trigger for MCC 1103 inserted\r\n",
       0},
      {"ONMCCT 7.9, 1x, 2",
       {{64, -10, 100, 0}, {7, 1, 2, 0}, {3, -1, -1, 0}, {1103, 0, 1, 0}},
       "ON trigger for MCC 7 updated\r\n",
       0},
      {"ONMCCT -1", {}, "All ON triggers deleted for LAYER # 0\r\n", 0},
  };
  // Level 2 makes the inserted, updated and deleted lines appear; below it only warnings are
  // logged.
  plugin().log.debugLevel = 2;
  inSection(kFirstLayer);
  for (const ListStep& s : steps) {
    clearLog(plugin().log);
    EXPECT_EQ(line(s.line), s.errors) << s.line;
    EXPECT_EQ(entries(layers().currentOnTriggers), s.list)
        << s.line << ": " << describe(entries(layers().currentOnTriggers));
    EXPECT_EQ(log(), s.log) << s.line;
  }
  // Only the current list of the LAYER changed; the COMMON defaults stayed empty.
  EXPECT_EQ(layers().defaultOnTriggers.count, 0);  // a LAYER edits its own list only
}

TEST_F(TriggerDirectives, OffTriggersKeepTheirForcedRelease) {
  // Here the OFF list clamps 2000 to 1100, where ON clamped to 1103. An update that omits the
  // release stores 0 again rather than keeping the earlier 1.5.
  const ListStep steps[] = {
      {"OFFMCCT 64, 64, 127", {{64, 64, 127, 0}}, "OFF trigger for MCC 64 inserted\r\n", 0},
      {"OFFMCCT 2000, 1, 2, 0.25",
       {{64, 64, 127, 0}, {1100, 1, 2, 0.25f}},
       "OFF trigger for MCC 1100 inserted\r\n",
       0},
      {"OFFMCCT 64, 0, 10, 1.5",
       {{64, 0, 10, 1.5f}, {1100, 1, 2, 0.25f}},
       "OFF trigger for MCC 64 updated\r\n",
       0},
      {"OFFMCCT 64, 0, 10", {{64, 0, 10, 0}, {1100, 1, 2, 0.25f}}, "OFF trigger for MCC 64 updated\r\n", 0},
      {"OFFMCCT 65, 2, 1",
       {{64, 0, 10, 0}, {1100, 1, 2, 0.25f}},
       "Warning: can not delete OFF trigger for MCC 65. Not found\r\n",
       0},
      {"OFFMCCT 64, 2, 1", {{1100, 1, 2, 0.25f}}, "OFF trigger for MCC 64 deleted\r\n", 0},
      {"OFFMCCT -1, 0, 1", {}, "All OFF triggers deleted for for all future layers\r\n", 0},
  };
  plugin().log.debugLevel = 2;
  // In COMMON the OFF lines edit defaultOffTriggers; the check after the loop shows the current
  // list untouched.
  inSection(kCommonSection);
  for (const ListStep& s : steps) {
    clearLog(plugin().log);
    EXPECT_EQ(line(s.line), s.errors) << s.line;
    EXPECT_EQ(entries(layers().defaultOffTriggers), s.list)
        << s.line << ": " << describe(entries(layers().defaultOffTriggers));
    EXPECT_EQ(log(), s.log) << s.line;
  }
  EXPECT_EQ(layers().currentOffTriggers.count, 0);  // COMMON edits the defaults only
}

TEST_F(TriggerDirectives, InformationIsLoggedFromLevelTwoButWarningsAlways) {
  // At level 1 the insert, update, delete and reset lines stay silent.
  plugin().log.debugLevel = 1;
  inSection(kFirstLayer);
  line("ONMCCT 64, 0, 1");
  line("ONMCCT 64, 0, 2");
  line("OFFMCCT 64, 0, 1");
  line("ONMCCT 64, 1, 0");
  line("ONMCCT 64, 1, 0");
  line("ONMCCT -1");
  // Only the second deletion of MCC 64, which finds nothing, writes to the log.
  EXPECT_EQ(log(), "Warning: can not delete ON trigger for MCC 64. Not found\r\n");
}

TEST_F(TriggerDirectives, AListHoldsAtMost32TriggersButTheyStayUpdatable) {
  // Member pointers let the same fill, overflow, update and delete sequence run on the ON list and
  // then on the OFF list.
  const struct {
    const char* word;
    TriggerList LayerTable::*list;
  } kinds[] = {{"ON", &LayerTable::currentOnTriggers}, {"OFF", &LayerTable::currentOffTriggers}};
  inSection(kFirstLayer);
  for (const auto& kind : kinds) {
    const std::string keyword = std::string(kind.word) + "MCCT ";
    // MCCs 0 to 31 are all distinct, so each line inserts and the list reaches 32 entries.
    for (int m = 0; m < 32; ++m) ASSERT_EQ(line(keyword + std::to_string(m) + ", 0, 1"), 0);
    clearLog(plugin().log);
    // A 33rd distinct MCC is refused with one error, and the count stays at 32.
    EXPECT_EQ(line(keyword + "32, 0, 1"), 1);
    EXPECT_EQ(log(), "ERROR: Maximum number of 32 " + std::string(kind.word) + " triggers reached\r\n");
    const TriggerList& list = layers().*kind.list;
    EXPECT_EQ(list.count, 32);
    // An MCC already in a full list is still updated in place, here the last entry, at index 31.
    EXPECT_EQ(line(keyword + "31, 5, 6"), 0);
    EXPECT_EQ(list.entries[31].min, 5.0f);
    // Deleting MCC 0 shifts the other 31 entries up one place, so the next insert lands at index
    // 31.
    EXPECT_EQ(line(keyword + "0, 1, 0"), 0);  // a deletion makes room again
    EXPECT_EQ(line(keyword + "32, 0, 1"), 0);
    EXPECT_EQ(list.entries[31].mcc, 32);
  }
}

// ---- Shorthands ----

TEST_F(TriggerDirectives, ShorthandsCompileLikeTheirLongForms) {
  struct Case {
    const char* shorthand;
    const char* longForm;
  };
  // Each shorthand writes the reserved MCC of its long form: 1100 for ONFIRST and OFFGROUP, 1101
  // for ONLEGATO, 1102 for ONRROBIN and 1103 for ONCHANNEL. An OFFGROUP without a release gives
  // the long form's -1.
  const Case cases[] = {
      {"ONFIRST 0, 127", "ONMCCT 1100,0.000000,127.000000"},
      {"ONFIRST", "ONMCCT 1100,-1,-1"},  // every note meets it: no held note lies within -1..-1
      {"ONLEGATO 36, 96", "ONMCCT 1101, 36, 96"},
      {"ONRROBIN 1, 3", "ONMCCT 1102, 1, 3"},
      {"ONRROBIN 0, 0", "ONMCCT 1102, 0, 0"},
      {"ONCHANNEL 2, 5", "ONMCCT 1103, 2, 5"},
      {"ONCHANNEL 1, 15", "ONMCCT 1103, 1, 15"},
      {"OFFGROUP 3", "OFFMCCT 1100,3.000000,3.000000,-1.000000"},
      {"OFFGROUP 3, 0.5", "OFFMCCT 1100, 3, 3, 0.5"},
      {"OFFGROUP", "OFFMCCT 1100, -1, -1, -1"},
  };
  inSection(kFirstLayer);
  for (const Case& c : cases) {
    resetLists();
    clearLog(plugin().log);
    EXPECT_EQ(line(c.shorthand), 0) << c.shorthand << log();
    const std::vector<T> on = entries(layers().currentOnTriggers);
    const std::vector<T> off = entries(layers().currentOffTriggers);
    // Each shorthand must produce exactly one entry, in either list, before it is compared with
    // its long form.
    ASSERT_EQ(on.size() + off.size(), 1u) << c.shorthand;
    // The lists are cleared between the two runs, so the long form is compared against an empty
    // start, just as the shorthand was.
    resetLists();
    EXPECT_EQ(line(c.longForm), 0) << c.longForm << log();
    EXPECT_EQ(entries(layers().currentOnTriggers), on) << c.shorthand << ": " << describe(on);
    EXPECT_EQ(entries(layers().currentOffTriggers), off) << c.shorthand << ": " << describe(off);
  }
}

// ONPRESET names a whole program 0..127 and bank 0..16383, DRUMCHANNEL a
// whole channel 0..15 or -1, in COMMON; anything else is refused and leaves
// the presets, the trigger lists and the drum channel as they were.
TEST_F(TriggerDirectives, PresetAndDrumChannelRefuseValuesOutOfRange) {
  struct Case {
    int section;
    const char* line;
    int errors;
  };
  const Case cases[] = {
      {kFirstLayer, "ONPRESET 5, 8", 0},        {kCommonSection, "ONPRESET 0, 128", 0},
      {kFirstLayer, "ONPRESET 128, 0", 1},      {kFirstLayer, "ONPRESET -1, 0", 1},
      {kFirstLayer, "ONPRESET 0, 16384", 1},    {kFirstLayer, "ONPRESET 0, -1", 1},
      {kFirstLayer, "ONPRESET 0.5, 0", 1},      {kFirstLayer, "ONPRESET 0, 1e30", 1},
      {kFirstLayer, "ONPRESET 1e30, 1e30", 1},  {kFirstLayer, "ONPRESET -1e30, 0", 1},
      {kFirstLayer, "ONPRESET 5", 1},           {kFirstLayer, "ONPRESET", 1},
      {kFirstLayer, "ONPRESET 1, 2, 3", 1},     {kFirstLayer, "ONPRESET x, 0", 1},
      {kFirstLayer, "ONPRESET \"1\", 0", 1},    {kPostSection, "ONPRESET 5, 8", 1},
      {kCommonSection, "DRUMCHANNEL 9", 0},     {kCommonSection, "DRUMCHANNEL -1", 0},
      {kCommonSection, "DRUMCHANNEL 16", 1},    {kCommonSection, "DRUMCHANNEL -2", 1},
      {kCommonSection, "DRUMCHANNEL 1.5", 1},   {kCommonSection, "DRUMCHANNEL 1e30", 1},
      {kCommonSection, "DRUMCHANNEL -1e30", 1}, {kCommonSection, "DRUMCHANNEL", 1},
      {kCommonSection, "DRUMCHANNEL 1, 2", 1},  {kCommonSection, "DRUMCHANNEL x", 1},
      {kFirstLayer, "DRUMCHANNEL 9", 1},        {kPostSection, "DRUMCHANNEL 9", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    resetLists();
    // Resets the preset selection and sets drumChannel to the sentinel 3 before each case, so a
    // refused line that still wrote anything would be seen.
    resetPresetSelection(plugin().presets);
    plugin().presets.drumChannel = 3;
    inSection(c.section);
    EXPECT_EQ(line(c.line), c.errors) << log();
    const PresetSelection& s = plugin().presets;
    // Both ON lists are counted, because an ONPRESET in COMMON would add its entry to the defaults
    // rather than to the current list.
    const int triggers = layers().currentOnTriggers.count + layers().defaultOnTriggers.count;
    // Only refusals are checked for leaving things untouched; accepted lines are only required to
    // report no error.
    if (c.errors > 0) {
      EXPECT_EQ(triggers, 0);
      EXPECT_EQ(s.slotCount, 0);
      EXPECT_EQ(s.drumChannel, 3);
    }
  }
  // The condition on the played preset's number (bank x 128 + program); an
  // ONMCCT line cannot reach its pseudo-MCC.
  resetPresetSelection(plugin().presets);
  resetLists();
  inSection(kFirstLayer);
  ASSERT_EQ(line("ONPRESET 5, 8"), 0);
  ASSERT_EQ(line("ONPRESET 127, 16383"), 0);
  // The second ONPRESET updates the single 1104 entry rather than adding one. Its value is bank x
  // 128 + program: 16383 x 128 + 127 = 2097151.
  EXPECT_EQ(entries(layers().currentOnTriggers), (std::vector<T>{{1104, 2097151, 2097151, 0}}));
  resetLists();
  ASSERT_EQ(line("ONPRESET 5, 8"), 0);
  // 8 x 128 + 5 = 1029 for program 5 in bank 8.
  EXPECT_EQ(entries(layers().currentOnTriggers), (std::vector<T>{{1104, 1029, 1029, 0}}));
  ASSERT_EQ(line("ONMCCT 1104, 0, 1"), 0);
  // An ONMCCT naming 1104 is clamped to 1103 and inserts its own entry, leaving the preset
  // condition as it was.
  EXPECT_EQ(entries(layers().currentOnTriggers), (std::vector<T>{{1104, 1029, 1029, 0}, {1103, 0, 1, 0}}));
  // The arguments are program then bank, matching the ONPRESET line; the same program in bank 0 is
  // not kept.
  EXPECT_TRUE(presetPresent(plugin().presets, 5, 8));
  EXPECT_FALSE(presetPresent(plugin().presets, 5, 0));
  inSection(kCommonSection);
  ASSERT_EQ(line("DRUMCHANNEL 9"), 0);
  EXPECT_EQ(plugin().presets.drumChannel, 9);
}

// Presets in 256 banks are kept; a preset in a 257th bank is refused, one
// more in a bank already kept is not; a load starts from none.
TEST_F(TriggerDirectives, PresetsAreKeptInAtMost256Banks) {
  inSection(kFirstLayer);
  resetPresetSelection(plugin().presets);
  // One preset per bank, with banks spaced 60 apart so the highest (255 x 60 = 15300 when there
  // are 256 banks) stays within 0..16383 and every bank is distinct.
  for (int bank = 0; bank < kPresetBankSlots; ++bank) {
    resetLists();
    ASSERT_EQ(line("ONPRESET 1, " + std::to_string(bank * 60)), 0) << log();
  }
  resetLists();
  // 16383 is no multiple of 60, so it names a bank not yet kept and is refused with no trigger
  // added.
  EXPECT_EQ(line("ONPRESET 1, 16383"), 1);
  EXPECT_EQ(layers().currentOnTriggers.count, 0);
  // 600 is 10 x 60, a bank already kept, so a further program in it is accepted.
  EXPECT_EQ(line("ONPRESET 2, 600"), 0);
  EXPECT_TRUE(presetPresent(plugin().presets, 2, 600));
  EXPECT_FALSE(presetPresent(plugin().presets, 1, 16383));
  resetPresetSelection(plugin().presets);
  EXPECT_FALSE(presetPresent(plugin().presets, 2, 600));
  // A reset also returns the drum channel to -1.
  EXPECT_EQ(plugin().presets.drumChannel, -1);
}

TEST_F(TriggerDirectives, ShorthandsEditTheDefaultsInCommon) {
  inSection(kCommonSection);
  EXPECT_EQ(line("ONRROBIN 0, 2"), 0);
  EXPECT_EQ(line("OFFGROUP 4"), 0);
  EXPECT_EQ(entries(layers().defaultOnTriggers), (std::vector<T>{{1102, 0, 2, 0}}));
  // An OFFGROUP without a release stores -1 as its release, and in COMMON both shorthands land in
  // the default lists.
  EXPECT_EQ(entries(layers().defaultOffTriggers), (std::vector<T>{{1100, 4, 4, -1}}));
  EXPECT_EQ(layers().currentOnTriggers.count + layers().currentOffTriggers.count, 0);
}

TEST_F(TriggerDirectives, ChannelOverAllChannelsRemovesTheChannelCondition) {
  // Every form that spans all channels or omits the range, including reversed or negative ends, is
  // taken to mean no channel condition at all.
  const char* allChannels[] = {"ONCHANNEL 0, 15", "ONCHANNEL 0, 16", "ONCHANNEL -1, 4", "ONCHANNEL 3, -2",
                               "ONCHANNEL"};
  plugin().log.debugLevel = 2;
  inSection(kFirstLayer);
  for (const char* text : allChannels) {
    resetLists();
    ASSERT_EQ(line("ONMCCT 64, 0, 1"), 0);
    // Sets up a channel condition (MCC 1103) next to an unrelated MCC 64 entry, so the all-channel
    // line has something to remove.
    ASSERT_EQ(line("ONCHANNEL 2, 5"), 0);
    clearLog(plugin().log);
    EXPECT_EQ(line(text), 0) << text;
    EXPECT_EQ(entries(layers().currentOnTriggers), (std::vector<T>{{64, 0, 1, 0}})) << text;
    // The line deletes the 1103 entry and logs that deletion, while MCC 64 stays in place.
    EXPECT_EQ(log(), "ON trigger for MCC 1103 deleted\r\n") << text;
    // Without a channel condition there is nothing to delete and nothing to warn about.
    clearLog(plugin().log);
    EXPECT_EQ(line(text), 0) << text;
    EXPECT_EQ(log(), "") << text;
  }
}

// ---- XFADE ----

struct CrossfadeStep {
  const char* line;
  std::vector<X> list;
  // A std::string because the refusal expectations are built by joining the header and the echoed
  // line at run time.
  std::string log;
  int errors;
};

TEST_F(TriggerDirectives, CrossfadesAreKeptPerTypeAndController) {
  // Taken once so the refusal steps below can build their expected log from it.
  const std::string header = DirectiveFixture::header();
  // A crossfade is named by the pair (type, MCC), so type 0 and type 1 on MCC 1 are separate
  // entries. A reversed or equal range deletes the entry, and a type above 1 or a power outside
  // 0..2 is refused, leaving the list as it was.
  const CrossfadeStep steps[] = {
      {"XFADE 0, 1, 0, 127", {{0, 1, 0, 127, 0}}, "Crossfade of type 0 for MCC 1 inserted\r\n", 0},
      {"XFADE 1, 1, 64, 127, 2",
       {{0, 1, 0, 127, 0}, {1, 1, 64, 127, 2}},
       "Crossfade of type 1 for MCC 1 inserted\r\n",
       0},
      // The pair (type, MCC) names an entry: an update replaces range and power.
      {"XFADE 0, 1, 10, 20, 1",
       {{0, 1, 10, 20, 1}, {1, 1, 64, 127, 2}},
       "Crossfade of type 0 for MCC 1 updated\r\n",
       0},
      // MCC numbers are clamped to 0..1007; the default MCC 1100 becomes 1007.
      {"XFADE 0, 5000, 0, 127",
       {{0, 1, 10, 20, 1}, {1, 1, 64, 127, 2}, {0, 1007, 0, 127, 0}},
       "Crossfade of type 0 for MCC 1007 inserted\r\n",
       0},
      // No range: -1..-1, a deletion.
      {"XFADE 0", {{0, 1, 10, 20, 1}, {1, 1, 64, 127, 2}}, "Crossfade of type 0 for MCC 1007 deleted\r\n", 0},
      {"XFADE 0, 64",
       {{0, 1, 10, 20, 1}, {1, 1, 64, 127, 2}},
       "Warning: can not delete crossfade of type 0 for MCC 64. Not found\r\n",
       0},
      // Equal ends delete too.
      {"XFADE 0, 1, 5, 5", {{1, 1, 64, 127, 2}}, "Crossfade of type 0 for MCC 1 deleted\r\n", 0},
      {"XFADE 2, 1, 0, 127",
       {{1, 1, 64, 127, 2}},
       header + "XFADE 2, 1, 0, 127\r\nERROR: XFADE. Type can be only 0 (IN), 1 (OUT) or negative "
                "(meaning RESET)\r\n",
       1},
      {"XFADE 0, 1, 0, 127, 3",
       {{1, 1, 64, 127, 2}},
       header + "XFADE 0, 1, 0, 127, 3\r\nERROR: XFADE. Power can be only 0 (LINEAR), 1 (POWER) or 2 "
                "(EXPONENTIAL)\r\n",
       1},
      {"XFADE 0, 1, 0, 127, -1",
       {{1, 1, 64, 127, 2}},
       header + "XFADE 0, 1, 0, 127, -1\r\nERROR: XFADE. Power can be only 0 (LINEAR), 1 (POWER) or 2 "
                "(EXPONENTIAL)\r\n",
       1},
      {"XFADE -1", {}, "All crossfades deleted for LAYER # 0\r\n", 0},
  };
  plugin().log.debugLevel = 2;
  inSection(kFirstLayer);
  for (const CrossfadeStep& s : steps) {
    clearLog(plugin().log);
    EXPECT_EQ(line(s.line), s.errors) << s.line;
    EXPECT_EQ(entries(layers().currentCrossfades), s.list)
        << s.line << ": " << describe(entries(layers().currentCrossfades));
    EXPECT_EQ(log(), s.log) << s.line;
  }
  // In COMMON the reset applies to the default list; "XFADE -5" shows that any negative type
  // resets.
  inSection(kCommonSection);
  line("XFADE 1, 2, 0, 1");
  clearLog(plugin().log);
  line("XFADE -5");
  EXPECT_EQ(log(), "All crossfades deleted for for all future layers\r\n");
  EXPECT_EQ(layers().defaultCrossfades.count, 0);
}

TEST_F(TriggerDirectives, A65thCrossfadeIsRefused) {
  inSection(kFirstLayer);
  // 32 MCCs with both types give 64 entries, which fills the list.
  for (int m = 0; m < 32; ++m) {
    ASSERT_EQ(line("XFADE 0, " + std::to_string(m) + ", 0, 127"), 0);
    ASSERT_EQ(line("XFADE 1, " + std::to_string(m) + ", 0, 127"), 0);
  }
  clearLog(plugin().log);
  // A new pair past 64 entries is refused with one error, and the count stays at 64.
  EXPECT_EQ(line("XFADE 0, 100, 0, 127"), 1);
  EXPECT_EQ(log(),
            shapeEntry("XFADE 0, 100, 0, 127", "ERROR: XFADE. Maximum number of 64 crossfades reached\r\n"));
  EXPECT_EQ(layers().currentCrossfades.count, 64);
  // The pair (1, 31) was inserted last, so its update shows at the back of the list.
  EXPECT_EQ(line("XFADE 1, 31, 1, 2, 1"), 0);  // the entries still update
  EXPECT_EQ(entries(layers().currentCrossfades).back(), (X{1, 31, 1, 2, 1}));
}

// ---- GROUP, CHOKE, SAMPLEOFF ----

TEST_F(TriggerDirectives, GroupIsClampedAndGoesToTheDefaultOrTheLayer) {
  struct Case {
    int section;
    const char* line;
    int stored;
    const char* log;
  };
  // Values are clamped to -1..100000 and read as integers: 7.9 becomes 7, ".5" reads nothing and
  // gives -1, and a bare GROUP also gives -1.
  const Case cases[] = {
      {kCommonSection, "GROUP 3", 3, "Default GROUP set to: 3\r\n"},
      {kCommonSection, "GROUP -5", -1, "Default GROUP set to: -1\r\n"},
      {kCommonSection, "GROUP 200000", 100000, "Default GROUP set to: 100000\r\n"},
      {kCommonSection, "GROUP .5", -1, "Default GROUP set to: -1\r\n"},  // "%d" reads nothing
      {kFirstLayer, "GROUP 4", 4, "GROUP of layer # 1 set to: 4\r\n"},
      {kFirstLayer, "GROUP 7.9", 7, "GROUP of layer # 1 set to: 7\r\n"},
      {kFirstLayer, "GROUP", -1, "GROUP of layer # 1 set to: -1\r\n"},
  };
  plugin().log.debugLevel = 2;
  for (const Case& c : cases) {
    clearLog(plugin().log);
    // Both targets get the sentinel 99, so the check can tell which one the line wrote: the
    // default in COMMON or the record inside a LAYER.
    layers().defaultGroup = 99;
    layerRecord().group = 99;
    inSection(c.section);
    EXPECT_EQ(line(c.line), 0) << c.line;
    const bool common = c.section == kCommonSection;
    EXPECT_EQ(layers().defaultGroup, common ? c.stored : 99) << c.line;
    EXPECT_EQ(layerRecord().group, common ? 99 : c.stored) << c.line;
    EXPECT_EQ(log(), c.log) << c.line;
  }
}

TEST_F(TriggerDirectives, ChokeIsClampedToTenSeconds) {
  struct Case {
    const char* line;
    float stored;
    const char* log;
  };
  // Values are clamped to 0..10 seconds. A value below a millisecond is still stored but logged as
  // disabled, and a negative value is stored as 0.
  const Case cases[] = {
      {"CHOKE .1", 0.1f, "CHOKE time set to: 0.1000 seconds\r\n"},
      {"CHOKE 25", 10.0f, "CHOKE time set to: 10.0000 seconds\r\n"},
      {"CHOKE -3", 0.0f, "CHOKE disabled.\r\n"},
      {"CHOKE 0.0005", 0.0005f, "CHOKE disabled.\r\n"},  // kept, but below a millisecond means off
      {"CHOKE 0.001", 0.001f, "CHOKE time set to: 0.0010 seconds\r\n"},
  };
  plugin().log.debugLevel = 2;
  inSection(kCommonSection);
  for (const Case& c : cases) {
    clearLog(plugin().log);
    EXPECT_EQ(line(c.line), 0) << c.line;
    EXPECT_EQ(plugin().engine.chokeTime, c.stored) << c.line;
    EXPECT_EQ(log(), c.log) << c.line;
  }
}

TEST_F(TriggerDirectives, SampleOffsetGoesToTheDefaultOrTheCurrentSection) {
  struct Case {
    int section;
    const char* line;
    int16_t stored;
    const char* log;
  };
  // In COMMON the offset goes to the default, and in every other section, POST included, to the
  // current value. The value is clamped to the int16 range, and a bare line gives 0.
  const Case cases[] = {
      {kCommonSection, "SAMPLEOFF 12", 12, "SAMPLEOFF set to 12 by default\r\n"},
      {kFirstLayer, "SAMPLEOFF -3", -3, "SAMPLEOFF set to -3 for LAYER 0\r\n"},  // counted from 0
      {2, "SAMPLEOFF 5", 5, "SAMPLEOFF set to 5 for LAYER 2\r\n"},
      {kPostSection, "SAMPLEOFF 7", 7, "SAMPLEOFF set to 7 for POST step\r\n"},
      // Stored in 16 bits: values beyond stop at the ends of the range.
      {kFirstLayer, "SAMPLEOFF 40000", 32767, "SAMPLEOFF set to 32767 for LAYER 0\r\n"},
      {kFirstLayer, "SAMPLEOFF -99999", -32768, "SAMPLEOFF set to -32768 for LAYER 0\r\n"},
      {kFirstLayer, "SAMPLEOFF", 0, "SAMPLEOFF set to 0 for LAYER 0\r\n"},
  };
  plugin().log.debugLevel = 2;
  for (const Case& c : cases) {
    clearLog(plugin().log);
    // Both fields start at the sentinel 99, so the check can tell which one the line wrote.
    layers().defaultSampleOffset = 99;
    layers().currentSampleOffset = 99;
    inSection(c.section);
    EXPECT_EQ(line(c.line), 0) << c.line;
    const bool common = c.section == kCommonSection;
    EXPECT_EQ(layers().defaultSampleOffset, common ? c.stored : 99) << c.line;
    EXPECT_EQ(layers().currentSampleOffset, common ? 99 : c.stored) << c.line;
    EXPECT_EQ(log(), c.log) << c.line;
  }
}

// ---- Through a whole file: COMMON defaults and the layers that follow ----

class TriggerDirectivesInFiles : public CompilerFixture {};

TEST_F(TriggerDirectivesInFiles, LayersStartFromTheCommonDefaultsAndKeepTheirOwnChanges) {
  // Lines before the first LAYER set the COMMON defaults. Each LAYER starts from those defaults
  // and applies its own changes: the first adds to them, the second clears the ON triggers and the
  // crossfades and adds an OFF trigger, and the third changes nothing.
  load(writeInstrument("triggers.txt",
                       "ONMCCT 64, 0, 63\r\n"
                       "OFFGROUP 2, 0.5\r\n"
                       "XFADE 0, 1, 0, 127, 1\r\n"
                       "GROUP 3\r\n"
                       "SAMPLEOFF 5\r\n"
                       "LAYER\r\n"
                       "ONNOTEON 60, 72, 1, 100\r\n"
                       "ONRROBIN 0, 2\r\n"
                       "XFADE 1, 2, 10, 20\r\n"
                       "OUT = 1\r\n"
                       "LAYER\r\n"
                       "ONMCCT -1\r\n"
                       "OFFMCCT 65, 64, 127\r\n"
                       "XFADE -1\r\n"
                       "GROUP 4\r\n"
                       "SAMPLEOFF -2\r\n"
                       "OUT = 1\r\n"
                       "LAYER\r\n"
                       "OUT = 1\r\n"));
  ASSERT_EQ(errors(), 0) << log();
  ASSERT_EQ(sections(), 3);

  struct Expected {
    float keyMin, keyMax, velocityMin, velocityMax;
    std::vector<T> on, off;
    std::vector<X> crossfades;
    int group;
    int16_t sampleOffset;
  };
  // The first layer holds the defaults plus its own entries. The second holds no ON triggers or
  // crossfades, keeps the default OFF trigger ahead of its own, and has group 4 and offset -2. The
  // third matches the defaults again.
  const Expected expected[] = {
      {60,
       72,
       1,
       100,
       {{64, 0, 63, 0}, {1102, 0, 2, 0}},
       {{1100, 2, 2, 0.5f}},
       {{0, 1, 0, 127, 1}, {1, 2, 10, 20, 0}},
       3,
       5},
      {0, 127, 0, 127, {}, {{1100, 2, 2, 0.5f}, {65, 64, 127, 0}}, {}, 4, -2},
      // The third LAYER sees none of the second's changes.
      {0, 127, 0, 127, {{64, 0, 63, 0}}, {{1100, 2, 2, 0.5f}}, {{0, 1, 0, 127, 1}}, 3, 5},
  };
  for (int k = 0; k < 3; ++k) {
    const LayerRecord& r = record(k + 1);
    const Expected& e = expected[k];
    SCOPED_TRACE("LAYER " + std::to_string(k + 1));
    EXPECT_EQ(r.keyMin, e.keyMin);
    EXPECT_EQ(r.keyMax, e.keyMax);
    EXPECT_EQ(r.velocityMin, e.velocityMin);
    EXPECT_EQ(r.velocityMax, e.velocityMax);
    std::vector<T> on, off;
    // A record keeps no release for ON triggers, so 0 fills that field to match the expected
    // values.
    for (int i = 0; i < r.onTriggerCount; ++i)
      on.push_back({r.onTriggerMcc[i], r.onTriggerMin[i], r.onTriggerMax[i], 0});
    for (int i = 0; i < r.offTriggerCount; ++i)
      off.push_back({r.offTriggerMcc[i], r.offTriggerMin[i], r.offTriggerMax[i], r.offTriggerRelease[i]});
    std::vector<X> crossfades;
    for (int i = 0; i < r.crossfadeCount; ++i) {
      const Crossfade& c = r.crossfades[i];
      crossfades.push_back({c.type, c.mcc, c.min, c.max, c.power});
    }
    EXPECT_EQ(on, e.on) << describe(on);
    EXPECT_EQ(off, e.off) << describe(off);
    EXPECT_EQ(crossfades, e.crossfades) << describe(crossfades);
    EXPECT_EQ(r.group, e.group);
    EXPECT_EQ(r.sampleOffset, e.sampleOffset);
  }
  EXPECT_EQ(record(0).group, -1);  // the POST record has no group
}

TEST_F(TriggerDirectivesInFiles, ChokeFromSettingsIsTheStartingValueOfTheInstrument) {
  // The settings value of 0.1 s is what an instrument starts from when it sets no CHOKE of its
  // own.
  setSettings("CHOKE .1\r\n");
  load(writeInstrument("plain.txt", "LAYER\r\nOUT = 1\r\n"));
  EXPECT_EQ(errors(), 0) << log();
  EXPECT_FLOAT_EQ(plugin().engine.chokeTime, 0.1f);
  // An instrument whose COMMON section has its own CHOKE overrides the settings value, here with 2
  // s.
  load(writeInstrument("choke.txt", "CHOKE 2\r\nLAYER\r\nOUT = 1\r\n"));
  EXPECT_FLOAT_EQ(plugin().engine.chokeTime, 2.0f);
}

}  // namespace
}  // namespace velostrin::test
