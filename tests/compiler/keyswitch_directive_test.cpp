// KEYSWITCH: the stored group, its key bindings and states, and the exact
// message of every refusal.
#include "compiler/keyswitch_directive.h"

#include <gtest/gtest.h>

#include <string>

#include "compiler/directive_fixture.h"
#include "core/mcc_space.h"

namespace velostrin::test {
namespace {

// Each test gets a fresh fixture whose MCC space has no groups and no bound keys, so group indices
// and counts start at 0.
class KeyswitchDirective : public DirectiveFixture {
 protected:
  void SetUp() override {
    DirectiveFixture::SetUp();
    // At level 2 the directive logs its success lines, which the tests below match word for word.
    plugin().log.debugLevel = 2;
    resetMccSpace(plugin().mcc);
  }
  // Clears the log first, so log() afterwards holds only this line's output; run returns 0 for
  // each accepted line here and 1 for each refusal.
  int line(const std::string& raw) {
    clearLog(plugin().log);
    return run(keyswitchDirective, raw);
  }
  MccSpace& mcc() { return plugin().mcc; }
};

TEST_F(KeyswitchDirective, ModeZeroGroupBindsItsKeysAndSelectsTheInitialKey) {
  // Type 0 with initial key 25 and keys 24 to 27 gives one option per key, four in all; the 8th
  // parameter is a string, so it names option 1 and the channel stays 0.
  EXPECT_EQ(line("KEYSWITCH \"Art\", 0, 25, 24, 27, 0, 0, \"Legato\", \"Staccato\""), 0) << log();
  EXPECT_EQ(mcc().keyswitchGroupCount, 1);
  EXPECT_EQ(mcc().keyswitchMode[0], 0);
  EXPECT_EQ(mcc().keyswitchFirstKey[0], 24);
  EXPECT_EQ(mcc().keyswitchLastKey[0], 27);
  EXPECT_STREQ(mcc().keyswitchName[0], "Art");
  EXPECT_STREQ(mcc().keyswitchOptionNames[0][0], "Legato");
  EXPECT_STREQ(mcc().keyswitchOptionNames[0][1], "Staccato");
  // Fewer names than options: the others keep their numbered names.
  EXPECT_STREQ(mcc().keyswitchOptionNames[0][2], "Option #3");
  EXPECT_STREQ(mcc().keyswitchOptionNames[0][3], "Option #4");
  // On channel 0 every key of the range maps to group 0, and channel 1 stays unbound (-1); of the
  // key states, only the initial key's is 1.
  for (int k = 24; k <= 27; ++k) {
    EXPECT_EQ(mcc().keyswitchKeyTable[0][k], 0) << k;
    EXPECT_EQ(mcc().keyswitchKeyTable[1][k], -1) << k;
    EXPECT_EQ(mcc().keyStates[k], k == 25 ? 1 : 0) << k;
  }
  // The selection is the initial key's offset in the range: 25 - 24 = 1, which is Staccato in the
  // log.
  EXPECT_EQ(keyswitchSelection(mcc(), 0), 1);
  // rfind from position 0 can only match at the start, so this checks that the log opens with
  // these three lines.
  EXPECT_EQ(log().rfind("KEYSWITCH Art (1) succesfully created\r\n"
                        "Use Keys from #24 to #27, channel #0 to change the current KEYSWITCH value\r\n"
                        "OPTION Staccato (1) selected\r\n",
                        0),
            0u)
      << log();
  EXPECT_EQ(plugin().ui.rebuildRequest.load(), 1);
}

TEST_F(KeyswitchDirective, SteppingGroupsBindTheirKeysOnTheirChannel) {
  // Type 1 with initial value 3, Key1 40, Key2 0, Min 1, Max 3 and channel 2 makes group 0, bound
  // only to key 40 on channel 2.
  EXPECT_EQ(line("KEYSWITCH \"Cycle\", 1, 3, 40, 0, 1, 3, 2"), 0) << log();
  EXPECT_EQ(mcc().keyswitchKeyTable[2][40], 0);
  EXPECT_EQ(mcc().keyswitchKeyTable[2][0], -1);  // key2 is unused in mode 1
  // A stepping key's state holds the current value (3); the logged option (2) is 3 - Min 1, and
  // its default name is Option #3.
  EXPECT_EQ(mcc().keyStates[40], 3);
  EXPECT_EQ(log().rfind("KEYSWITCH Cycle (1) succesfully created\r\n"
                        "Use Key #40, channel #2 to cycle between the KEYSWITCH values\r\n"
                        "OPTION Option #3 (2) selected\r\n",
                        0),
            0u)
      << log();

  // A number at position 8 is the channel; the strings after it are options 1, 2.
  EXPECT_EQ(line("KEYSWITCH \"Step\", 2, 0, 36, 38, 0, 4, 5, \"A\", \"B\""), 0) << log();
  // Type 2 binds Key1 36 and Key2 38 to group 1, the second group, and binds no key between them;
  // both states start at the initial value 0.
  EXPECT_EQ(mcc().keyswitchKeyTable[5][36], 1);
  EXPECT_EQ(mcc().keyswitchKeyTable[5][38], 1);
  EXPECT_EQ(mcc().keyswitchKeyTable[5][37], -1);
  EXPECT_EQ(mcc().keyStates[36], 0);
  EXPECT_EQ(mcc().keyStates[38], 0);
  EXPECT_STREQ(mcc().keyswitchOptionNames[1][0], "A");
  EXPECT_STREQ(mcc().keyswitchOptionNames[1][1], "B");
  EXPECT_NE(log().find("Use Key #38, channel #5 to select next KEYSWITCH option and key #36 to select the "
                       "previous KEYSWITCH option\r\nOPTION A (0) selected\r\n"),
            std::string::npos);
  EXPECT_EQ(mcc().keyswitchGroupCount, 2);
}

TEST_F(KeyswitchDirective, GroupsOnDifferentChannelsSharingKeysAreReported) {
  // Group A is on channel 0 with initial key 24; group B takes the same keys on channel 1 with
  // initial key 25.
  line("KEYSWITCH \"A\", 0, 24, 24, 25, 0, 0, 0");
  // Keys shared across channels are reported, yet the line is not refused: it still returns 0.
  EXPECT_EQ(line("KEYSWITCH \"B\", 0, 25, 24, 25, 0, 0, 1"), 0);
  EXPECT_NE(
      log().find("KEYSWITCH B shares key #24 with KEYSWITCH A on channel #0: key states are shared by all "
                 "channels\r\n"),
      std::string::npos)
      << log();
  // The second group's initial key moved the shared states.
  EXPECT_EQ(mcc().keyStates[24], 0);
  EXPECT_EQ(mcc().keyStates[25], 1);
}

TEST_F(KeyswitchDirective, RefusalsEndTheLineWithoutAGroup) {
  struct Case {
    const char* raw;
    const char* message;
  };
  // Worked cases: Min 3 with Max 1 fails the Min/Max check; Min = Max = 1 gives one option; the
  // full int range gives far more than 32; nan and 1e30 as initial key fail its range check; inf
  // as type fails the type check.
  const Case cases[] = {
      {"KEYSWITCH \"A\", 0, 24, 24, 27, 0", "KEYSWITCH. At least 7 parameters needed"},
      {"KEYSWITCH \"A\" 0, 24, 24, 27, 0, 0, 0", "invalid KEYSWITCH syntax"},
      {"KEYSWITCH 5, 0, 24, 24, 27, 0, 0", "KEYSWITCH. Parameter 1 MUST be string"},
      {"KEYSWITCH \"A\", \"0\", 24, 24, 27, 0, 0", "KEYSWITCH. Parameter 2 MUST be numeric constant"},
      {"KEYSWITCH \"A\", 0, 24, 2x, 27, 0, 0", "KEYSWITCH. Parameter 4 MUST be valid numeric constant"},
      {"KEYSWITCH \"\", 0, 24, 24, 27, 0, 0",
       "KEYSWITCH. Parameter 1 MUST be a string of length between 1 and 31 characters"},
      {"KEYSWITCH \"A\", 0, 24, 24, 27, 0, 0, \"12345678901234567890123456789012\"",
       "KEYSWITCH. Parameter 8 MUST be a string of length between 1 and 31 characters"},
      {"KEYSWITCH \"A\", 0, 24, 24, 27, 0, 0, 0, 1", "KEYSWITCH. Parameter 9 MUST be string"},
      {"KEYSWITCH \"A\", 3, 24, 24, 27, 0, 0", "KEYSWITCH. Type must be 0, 1 or 2"},
      {"KEYSWITCH \"A\", 0, 24, 24, 27, 0, 0, 16", "KEYSWITCH. Channel number must be betwee 0 and 15"},
      {"KEYSWITCH \"A\", 1, 1, 130, 0, 1, 3", "KEYSWITCH. Key1 and Key2 must be between 0 and 127"},
      {"KEYSWITCH \"A\", 2, 1, 36, 128, 1, 3", "KEYSWITCH. Key1 and Key2 must be between 0 and 127"},
      {"KEYSWITCH \"A\", 0, 24, 27, 24, 0, 0", "KEYSWITCH. Key2 should be greater than Key1"},
      {"KEYSWITCH \"A\", 0, 24, 24, 24, 0, 0", "KEYSWITCH. Option number MUST be between 2 and 32"},
      {"KEYSWITCH \"A\", 0, 24, 24, 56, 0, 0", "KEYSWITCH. Option number MUST be between 2 and 32"},
      // Exactly seven parameters still get every check.
      {"KEYSWITCH \"A\", 1, 1, 40, 0, 3, 1", "KEYSWITCH. Max should be greater than Min"},
      {"KEYSWITCH \"A\", 1, 1, 40, 0, 1, 1", "KEYSWITCH. Option number MUST be between 2 and 32"},
      {"KEYSWITCH \"A\", 1, -2147483648, 40, 0, -2147483648, 2147483647",
       "KEYSWITCH. Option number MUST be between 2 and 32"},
      {"KEYSWITCH \"A\", 0, 23, 24, 27, 0, 0", "KEYSWITCH. Initial value must be between Key1 and Key2"},
      {"KEYSWITCH \"A\", 1, 4, 40, 0, 1, 3", "KEYSWITCH. Initial value must be between Min and Max"},
      {"KEYSWITCH \"A\", 0, 24, 24, 27, 0, 0, \"a\", \"b\", \"c\", \"d\", \"e\", \"f\", \"g\", \"h\"",
       "KEYSWITCH. Option name strings exceed options number"},
      {"KEYSWITCH \"A\", 0, 24, 24, 27, 0, 0, 2, \"a\", \"b\", \"c\", \"d\", \"e\"",
       "KEYSWITCH. Option name strings exceed options number"},
      {"KEYSWITCH \"A\", 0, nan, 24, 27, 0, 0", "KEYSWITCH. Initial value must be between Key1 and Key2"},
      {"KEYSWITCH \"A\", 0, 1e30, 24, 27, 0, 0", "KEYSWITCH. Initial value must be between Key1 and Key2"},
      {"KEYSWITCH \"A\", inf, 24, 24, 27, 0, 0", "KEYSWITCH. Type must be 0, 1 or 2"},
  };
  for (const Case& c : cases) {
    // Each refusal counts one error, logs exactly its line's error entry and adds no group.
    EXPECT_EQ(line(c.raw), 1) << c.raw;
    EXPECT_EQ(log(), errorEntry(c.raw, c.message)) << c.raw;
    EXPECT_EQ(mcc().keyswitchGroupCount, 0) << c.raw;
  }
  // No refused line may leave a key bound on any channel.
  for (int ch = 0; ch < kMidiChannels; ++ch)
    for (int k = 0; k < kMidiKeys; ++k) ASSERT_EQ(mcc().keyswitchKeyTable[ch][k], -1);
  // Four names for four options are accepted.
  EXPECT_EQ(line("KEYSWITCH \"A\", 0, 24, 24, 27, 0, 0, \"a\", \"b\", \"c\", \"d\""), 0) << log();
}

TEST_F(KeyswitchDirective, ANinthGroupIsRefused) {
  // Group g takes keys 2g and 2g+1 on channel 0, so no two of the groups share a key.
  for (int g = 0; g < kKeyswitchGroups; ++g)
    ASSERT_EQ(line("KEYSWITCH \"G\", 0, " + std::to_string(g * 2) + ", " + std::to_string(g * 2) + ", " +
                   std::to_string(g * 2 + 1) + ", 0, 0"),
              0)
        << log();
  // This refusal logs the bare message, without the header and echoed line of an error entry, and
  // key 100 stays unbound.
  EXPECT_EQ(line("KEYSWITCH \"G\", 0, 100, 100, 101, 0, 0"), 1);
  EXPECT_EQ(log(), "ERROR: maximum number of 8 KEYSWITCHES exceeded\r\n");
  EXPECT_EQ(mcc().keyswitchGroupCount, 8);
  EXPECT_EQ(mcc().keyswitchKeyTable[0][100], -1);
}

TEST_F(KeyswitchDirective, OnlyInCommon) {
  // The same line that COMMON accepts is refused with one error in the first LAYER.
  inSection(kFirstLayer);
  const std::string raw = "KEYSWITCH \"A\", 0, 24, 24, 27, 0, 0";
  EXPECT_EQ(line(raw), 1);
  EXPECT_EQ(log(), errorEntry(raw, "KEYSWITCH only in COMMON section"));
}

}  // namespace
}  // namespace velostrin::test
