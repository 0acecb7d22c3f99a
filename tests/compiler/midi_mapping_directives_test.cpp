// LINKCC, MIDICC, RPNLINK, MCCCTL, MIDICH, MIDISWAP, IO, SEED, PEDAL and
// SOSTENUTO: each line's stored setting or its exact message.
#include "compiler/midi_mapping_directives.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compiler/directive_fixture.h"
#include "core/lifecycle.h"
#include "core/mcc_set.h"
#include "core/mcc_space.h"
#include "core/vst_var.h"

namespace velostrin::test {
namespace {

class MidiMappingDirectives : public DirectiveFixture {
 protected:
  // Runs the base set-up first, then raises the debug level, so the tests can compare the
  // informational lines each directive writes as well as its errors.
  void SetUp() override {
    DirectiveFixture::SetUp();
    plugin().log.debugLevel = 2;
  }
  // Empties the log before the handler runs, so each expectation sees only this line's output.
  // Returns what run returns, which the tests compare with 0 for an accepted line and 1 for a
  // refused one.
  int line(DirectiveHandler h, const std::string& raw) {
    clearLog(plugin().log);
    return run(h, raw);
  }
  // The stored word for one controller on one channel. The tests compare it with kNoLink or with
  // makeLink(partner MCC, partner channel).
  MccLink link(int channel, int mcc) { return plugin().mcc.links[channel][mcc]; }
  // The log without the controller traces the lines' writes cause.
  std::string infoLog() {
    // Walks the log one CRLF-terminated entry at a time and keeps the entries that are not
    // controller traces. Entries starting "MIDI message " or "MCCSET" are dropped, and so are "VST
    // VAR " entries, unless they contain "linked".
    std::string all = log(), kept;
    for (size_t at = 0; at < all.size();) {
      size_t end = all.find("\r\n", at);
      // Includes the CRLF in the entry. A final piece with no CRLF runs to the end of the text:
      // for "a\r\nb" the first entry is [0,3) and the second is [3,4).
      end = end == std::string::npos ? all.size() : end + 2;
      const std::string one = all.substr(at, end - at);
      // rfind(prefix, 0) == 0 is a starts-with test, because the search may only begin at position
      // 0.
      if (one.rfind("MIDI message ", 0) != 0 && one.rfind("MCCSET", 0) != 0 && one.rfind("VST VAR ", 0) != 0)
        kept += one;
      else if (one.rfind("VST VAR ", 0) == 0 && one.find("linked") != std::string::npos)
        kept += one;
      // Moves past the entry just judged; the loop ends once the end of the text is reached.
      at = end;
    }
    return kept;
  }
};

// Pairs each keyword with its handler, so the common-only and hostile-number tests can loop over
// all ten directives.
struct MappingHandlerCase {
  const char* keyword;
  DirectiveHandler handler;
};
const MappingHandlerCase kMappingHandlers[] = {
    {"LINKCC", linkCcDirective},   {"MIDICC", midiCcDirective},
    {"RPNLINK", rpnLinkDirective}, {"MCCCTL", mccCtlDirective},
    {"MIDICH", midiChDirective},   {"MIDISWAP", midiSwapDirective},
    {"IO", ioDirective},           {"SEED", seedDirective},
    {"PEDAL", pedalDirective},     {"SOSTENUTO", sostenutoDirective},
};

// Each of the ten directives, given a single argument inside a LAYER section, counts one error and
// logs only the common-only message.
TEST_F(MidiMappingDirectives, EveryDirectiveIsCommonOnly) {
  for (const MappingHandlerCase& c : kMappingHandlers) {
    // Set on every pass, so each handler starts in the first LAYER section whatever the previous
    // one did.
    inSection(kFirstLayer);
    const std::string raw = std::string(c.keyword) + " 1";
    EXPECT_EQ(line(c.handler, raw), 1) << raw;
    EXPECT_EQ(log(), errorEntry(raw, std::string(c.keyword) + " only in COMMON section")) << raw;
  }
}

// Syntax failures with the wrong argument count, a quoted string, a name or parentheses. These
// logs carry the raw line before the message, unlike the range errors below.
TEST_F(MidiMappingDirectives, MalformedLinesAreRefusedWithTheirMessage) {
  struct Case {
    DirectiveHandler handler;
    const char* raw;
    const char* message;
  };
  // The common suffix. RPNLINK adds its count requirement to it, and SEED replaces the whole
  // message with its own.
  const std::string generic = ". Invalid parameters number or syntax error";
  const Case cases[] = {
      {linkCcDirective, "LINKCC 1, 2, 3, 4, 5", "LINKCC"},
      {linkCcDirective, "LINKCC \"7\"", "LINKCC"},
      {linkCcDirective, "LINKCC x", "LINKCC"},
      {midiCcDirective, "MIDICC (7)", "MIDICC"},
      {midiCcDirective, "MIDICC", "MIDICC"},
      {rpnLinkDirective, "RPNLINK 3, 0, 0", "RPNLINK"},
      {rpnLinkDirective, "RPNLINK 3, 0, 0, 600, 1", "RPNLINK"},
      {mccCtlDirective, "MCCCTL 1, 2, 3, 4, 5, 6", "MCCCTL"},
      {midiChDirective, "MIDICH 1, 2, 3", "MIDICH"},
      {midiSwapDirective, "MIDISWAP x", "MIDISWAP"},
      {midiSwapDirective, "MIDISWAP 1, 2, 3", "MIDISWAP"},
      {ioDirective, "IO 1, 2, 3", "IO"},
      {ioDirective, "IO = 2", "IO"},
      {seedDirective, "SEED 1, 2", "SEED"},
      {seedDirective, "SEED abc", "SEED"},
  };
  for (const Case& c : cases) {
    const std::string keyword = c.message;
    std::string message = "ERROR: " + keyword + generic;
    if (keyword == "RPNLINK") message += ": 4 numerical parameter needed.";
    if (keyword == "SEED") message = "ERROR: SEED requires an integer constant";
    EXPECT_EQ(line(c.handler, c.raw), 1) << c.raw;
    EXPECT_EQ(log(), header() + c.raw + "\r\n" + message + "\r\n") << c.raw;
  }
}

// ---- LINKCC ----

TEST_F(MidiMappingDirectives, LinkCcStoresBothWordsAndRefusesBadNumbers) {
  // errors is the count the handler returns for the line.
  struct Case {
    const char* raw;
    int errors;
    const char* message;  // the range error, or empty
  };
  // mcc1 must lie in 0..1007 and not be 144, and the channels must lie in 0..15. -1 and 1008 fall
  // just outside the bounds.
  const Case refused[] = {
      {"LINKCC 1008, 0, 7", 1, "LINKCC. <mcc1> should be between 0 and 1007 and not 144 (temperament)"},
      {"LINKCC 144, 0, 7", 1, "LINKCC. <mcc1> should be between 0 and 1007 and not 144 (temperament)"},
      {"LINKCC -1, 0, 7", 1, "LINKCC. <mcc1> should be between 0 and 1007 and not 144 (temperament)"},
      {"LINKCC 7, 16, 8", 1, "LINKCC. <channel1> should be between 0 and 15"},
      {"LINKCC 7, 0, 1008", 1, "LINKCC. <mcc2> should be below 1007 and not 144 (temperament)"},
      {"LINKCC 7, 0, 144", 1, "LINKCC. <mcc2> should be below 1007 and not 144 (temperament)"},
      {"LINKCC 7, 0, 8, -1", 1, "LINKCC. <channel2> should be between 0 and 15"},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(line(linkCcDirective, c.raw), c.errors) << c.raw;
    EXPECT_EQ(log(), errorLineFirst(c.raw, c.message)) << c.raw;
  }
  // Every refused case above must leave the whole link table untouched.
  for (int ch = 0; ch < kMidiChannels; ++ch)
    for (int m = 0; m < kLinkedMccs; ++m) ASSERT_EQ(link(ch, m), kNoLink) << "refused lines write nothing";

  // mcc1 = 7 on channel 2 and mcc2 = 10 on channel 3. Each side stores its partner, so the link is
  // written both ways.
  EXPECT_EQ(line(linkCcDirective, "LINKCC 7, 2, 10, 3"), 0);
  EXPECT_EQ(link(2, 7), makeLink(10, 3));
  EXPECT_EQ(link(3, 10), makeLink(7, 2));
  EXPECT_EQ(infoLog(), "MIDI CC #7, ch #2 linked with MIDI CC #10, ch #3\r\n");

  // The VAR side lives on channel 0 whatever channel was written.
  EXPECT_EQ(line(linkCcDirective, "LINKCC 700, 5, 1, 3"), 0);
  // MCC 700 is in the VAR range (the MIDICC test ties VAR 5 through 605). Its link is stored on
  // channel 0, and CC 1's link points back to channel 0, not to the channel 5 that was written.
  EXPECT_EQ(link(0, 700), makeLink(1, 3));
  EXPECT_EQ(link(3, 1), makeLink(700, 0));
}

// A pair is two-sided, so relinking either end must clear the other end as well, with a warning
// for each broken link.
TEST_F(MidiMappingDirectives, LinkCcUnlinksAndRelinkingBreaksTheOldPair) {
  line(linkCcDirective, "LINKCC 7, 0, 10, 0");
  // Linking 7 anew breaks 7-10 on both sides first.
  EXPECT_EQ(line(linkCcDirective, "LINKCC 7, 0, 11, 1"), 0);
  EXPECT_EQ(infoLog(),
            "Warning: MIDI CC 7, ch 0 is already linked with MIDI CC 10, ch 0. Deleting the old link.\r\n"
            "MIDI CC #7, ch #0 linked with MIDI CC #11, ch #1\r\n");
  // The old partner's side is emptied too, not just overwritten on CC 7's side.
  EXPECT_EQ(link(0, 10), kNoLink);
  EXPECT_EQ(link(0, 7), makeLink(11, 1));
  // Linking a new MCC to a partnered one breaks that partner's pair.
  EXPECT_EQ(line(linkCcDirective, "LINKCC 20, 0, 11, 1"), 0);
  EXPECT_EQ(infoLog(),
            "Warning: MIDI CC 11, ch 1 is already linked with MIDI CC 7, ch 0. Deleting the old link.\r\n"
            "MIDI CC #20, ch #0 linked with MIDI CC #11, ch #1\r\n");
  // CC 7 lost its partner 11 when 20 took it.
  EXPECT_EQ(link(0, 7), kNoLink);
  EXPECT_EQ(link(1, 11), makeLink(20, 0));
  // The MCC itself as partner, or a negative one, unlinks.
  for (const char* raw : {"LINKCC 20, 0, 20, 0", "LINKCC 11, 1, -1"}) {
    EXPECT_EQ(line(linkCcDirective, raw), 0) << raw;
    // Both unlinking forms log "Unlinking" instead of a link line.
    EXPECT_NE(log().find("Unlinking MIDI CC "), std::string::npos) << raw;
  }
  EXPECT_EQ(link(0, 20), kNoLink);
  EXPECT_EQ(link(1, 11), kNoLink);
}

// The temperament can hold one MCC link of its own. Linking that MCC to another MCC takes it away,
// and the temperament's word becomes -1.
TEST_F(MidiMappingDirectives, LinkCcTakesTheMccFromTheTemperament) {
  plugin().temperaments.link = makeLink(7, 2);
  EXPECT_EQ(line(linkCcDirective, "LINKCC 8, 2, 7, 2"), 0);
  EXPECT_EQ(infoLog(),
            "Warning: MIDI CC 7, ch 2 is already linked with the TEMPERAMENT. Deleting the old link.\r\n"
            "MIDI CC #8, ch #2 linked with MIDI CC #7, ch #2\r\n");
  EXPECT_EQ(plugin().temperaments.link, -1);
}

// VAR 0 spans 0..10, linear, and is tied to CC 7 on channel 0 through MCC 600.
TEST_F(MidiMappingDirectives, LinkedControllerAndVarFollowEachOtherWithoutEcho) {
  Plugin& p = plugin();
  defineVar(p, 0, "Vol", "", 0.0f, 10.0f, kScaleLinear, 0.0f);
  line(linkCcDirective, "LINKCC 7, 0, 600, 0");
  // A host change of the VAR moves CC 7 to its normalised value x 127.
  mccSet(p, 600, 0, 5.0f, 0, kReasonHostParameter);
  // 5 is halfway across 0..10, so 0.5 × 127 = 63.5.
  EXPECT_FLOAT_EQ(p.mcc.currentValue[0][7], 63.5f);
  // A MIDI change of CC 7 to 127 sets the VAR to its maximum; CC 7 keeps
  // the value it was given (no echo from the VAR).
  mccSet(p, 7, 0, 127.0f, 0, kReasonMidiInput);
  // CC 127 is full scale, so the VAR goes to its maximum of 10.
  EXPECT_FLOAT_EQ(loadVarValue(p.vstVars, 0), 10.0f);
  EXPECT_FLOAT_EQ(p.mcc.currentValue[0][7], 127.0f);
}

// ---- MIDICC ----

TEST_F(MidiMappingDirectives, MidiCcSetsTheValueAndTiesAVar) {
  // VAR 5, "Hold", spans 0..1. Giving it as 5 or as its MCC 605 must produce the same tie, and the
  // VAR follows CC 64's value of 0 down to 0.
  Plugin& p = plugin();
  defineVar(p, 5, "Hold", "", 0.0f, 1.0f, kScaleLinear, 0.5f);
  for (const char* raw : {"MIDICC 64, 0, 5", "MIDICC 64, 0, 605"}) {
    EXPECT_EQ(line(midiCcDirective, raw), 0) << raw;
    EXPECT_EQ(p.mcc.currentValue[0][64], 0.0f) << raw;
    EXPECT_EQ(link(0, 64), 605) << raw;
    EXPECT_EQ(link(0, 605), makeLink(64, 0)) << raw;
    EXPECT_FLOAT_EQ(loadVarValue(p.vstVars, 5), 0.0f) << raw;
  }
  EXPECT_NE(infoLog().find("VST VAR 5 linked to MIDI CC #64, channel #0, set to 0.00\r\n"),
            std::string::npos);

  // A plain initial value: stored before mccSet sees it, so nothing goes out
  // and no link passes it on.
  hostRecord().clear();
  EXPECT_EQ(line(midiCcDirective, "MIDICC 7, 100"), 0);
  EXPECT_EQ(p.mcc.currentValue[0][7], 100.0f);
  EXPECT_EQ(p.mcc.smoothingState[0][7], 100.0f);
  // The render-side state is normalised: 100 / 127 ≈ 0.787.
  EXPECT_FLOAT_EQ(p.mcc.renderSmoothingState[0][7], 100.0f / 127.0f);
  EXPECT_TRUE(hostRecord().sent().empty());
  EXPECT_EQ(infoLog(), "MIDI CC #7, channel #0 set to: 100.000\r\n");

  // A VAR out of range or MCC 144 stays untied without a message.
  EXPECT_EQ(line(midiCcDirective, "MIDICC 8, 1, 900"), 0);
  // VAR 900 lies outside the VARs, so CC 8 is set but stays untied, and no error is counted.
  EXPECT_EQ(link(0, 8), kNoLink);

  struct Refused {
    const char* raw;
    const char* message;
  };
  // The controller number must lie in 0..327 and the channel, given as the fourth parameter, in
  // 0..15.
  const Refused refused[] = {
      {"MIDICC 328, 1", "MIDICC. <number> should be between 0 and 327"},
      {"MIDICC -1, 1", "MIDICC. <number> should be between 0 and 327"},
      {"MIDICC 7, 1, -1, 16", "MIDICC. <channel> should be between 0 and 15"},
  };
  for (const Refused& c : refused) {
    EXPECT_EQ(line(midiCcDirective, c.raw), 1) << c.raw;
    EXPECT_EQ(log(), errorLineFirst(c.raw, c.message)) << c.raw;
  }
}

// ---- RPNLINK ----

TEST_F(MidiMappingDirectives, RpnLinkWritesTheLinkWords) {
  // The expected word is the MCC plus mode × 1024: 600 + 3 × 1024 = 3672, 20 + 2 × 1024 = 2068,
  // and the clamped 1003 + 4 × 1024 = 5099. A word of -1 means unlinked.
  struct Case {
    const char* raw;
    bool nrpn;
    int channel, number;
    int word;
    const char* log;
  };
  const Case cases[] = {
      {"RPNLINK 3, 0, 0, 600", false, 0, 0, 600 + 3 * 1024,
       "RPN #0, channel 0 linked with MIDI CC #600 with mode 3\r\n"},
      {"RPNLINK 7, 300, 9, 20", true, 9, 300, 20 + 2 * 1024,
       "NRPN #300, channel 9 linked with MIDI CC #20 with mode 2\r\n"},
      // Clamped mode, number and channel.
      {"RPNLINK 12, 20000, 20, 1003", true, 15, 16383, 1003 + 4 * 1024,
       "NRPN #16383, channel 15 linked with MIDI CC #1003 with mode 4\r\n"},
      {"RPNLINK 0, 0, 0, -1", false, 0, 0, -1, "RPN #0, channel 0 unlinked\r\n"},
      {"RPNLINK 1, 5, 2, 400", false, 2, 5, -1, "RPN #5, channel 2 unlinked\r\n"},
      {"RPNLINK 1, 5, 2, 800", false, 2, 5, -1, "RPN #5, channel 2 unlinked\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(line(rpnLinkDirective, c.raw), 0) << c.raw;
    // Reads back the stored word. The first argument is true for RPN and false for NRPN.
    const int16_t word = rpnLink(plugin().rpn, !c.nrpn, c.channel, c.number);
    EXPECT_EQ(word, c.word) << c.raw;
    EXPECT_EQ(log(), c.log) << c.raw;
  }
  // The link to VAR 0 enabled its input on channel 0 only.
  EXPECT_TRUE(plugin().mcc.mccIoEnable[0][600] & kMccInputEnable);
  EXPECT_FALSE(plugin().mcc.mccIoEnable[1][600] & kMccInputEnable);
}

// ---- MCCCTL, MIDICH, MIDISWAP ----

TEST_F(MidiMappingDirectives, MccCtlSetsTheEnableBytesOfItsRange) {
  // The MCCCTL arguments are mode, first MCC, last MCC, first channel and last channel. Missing
  // ones default to MCCs 0–255 and channels 0–15, and values out of range are clamped, as in 9,
  // -5, 2000, -1, 30 becoming 3, 0–1499, 0–15.
  struct Case {
    const char* raw;
    int mode, firstMcc, lastMcc, firstChannel, lastChannel;
    const char* log;
  };
  const Case cases[] = {
      {"MCCCTL 0, 1100, 1227, 9, 9", 0, 1100, 1227, 9, 9,
       "Input and Output Disabled for MCCs 1100 - 1227, channels 9 - 9\r\n"},
      {"MCCCTL 1", 1, 0, 255, 0, 15, "Input Enabled, Output Disabled for MCCs 0 - 255, channels 0 - 15\r\n"},
      {"MCCCTL 9, -5, 2000, -1, 30", 3, 0, 1499, 0, 15,
       "Input and Output Enabled for MCCs 0 - 1499, channels 0 - 15\r\n"},
      {"MCCCTL 2, 600, 601", 2, 600, 601, 0, 15,
       "Input Disables, Output Enabled for MCCs 600 - 601, channels 0 - 15\r\n"},
  };
  for (const Case& c : cases) {
    // Resets before each case, so bytes written by the previous case cannot pass for this one.
    resetMccSpace(plugin().mcc);
    EXPECT_EQ(line(mccCtlDirective, c.raw), 0) << c.raw;
    EXPECT_EQ(log(), c.log) << c.raw;
    // Checks both end MCCs on every channel. After a reset every byte is 3, as the last check here
    // shows, so with mode 3 the byte matches on channels outside the range too.
    for (int ch = 0; ch < kMidiChannels; ++ch)
      for (int m : {c.firstMcc, c.lastMcc})
        EXPECT_EQ(plugin().mcc.mccIoEnable[ch][m] == c.mode,
                  (ch >= c.firstChannel && ch <= c.lastChannel) || c.mode == 3)
            << c.raw << " ch " << ch << " mcc " << m;
  }
  resetMccSpace(plugin().mcc);
  // With the first MCC above the last, the range is empty, and [0][15] keeps its reset value of 3.
  EXPECT_EQ(line(mccCtlDirective, "MCCCTL 0, 20, 10"), 0);  // first above last: nothing
  EXPECT_EQ(plugin().mcc.mccIoEnable[0][15], 3);
}

TEST_F(MidiMappingDirectives, MidiChSetsTheWindow) {
  struct Case {
    const char* raw;
    int errors, low, high;
    const char* message;
  };
  // The cases run in order and share state: "MIDICH 3" keeps the 5 set by the case before it, and
  // each refused line leaves 3..5 as it was.
  const Case cases[] = {
      {"MIDICH 2, 5", 0, 2, 5, nullptr},
      {"MIDICH 3", 0, 3, 5, nullptr},  // one number keeps the maximum
      {"MIDICH 6, 4", 1, 3, 5, "MIDICH. <min> should be less than or equal to <max>"},
      {"MIDICH 6", 1, 3, 5, "MIDICH. <min> should be less than or equal to <max>"},
      {"MIDICH -1, 4", 1, 3, 5, "MIDICH. <min> and <max> should be between 0 and 15"},
      {"MIDICH 0, 16", 1, 3, 5, "MIDICH. <min> and <max> should be between 0 and 15"},
      {"MIDICH 0, 15", 0, 0, 15, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(line(midiChDirective, c.raw), c.errors) << c.raw;
    EXPECT_EQ(plugin().engine.midiChannelLow, c.low) << c.raw;
    EXPECT_EQ(plugin().engine.midiChannelHigh, c.high) << c.raw;
    if (c.message)
      EXPECT_EQ(log(), errorLineFirst(c.raw, c.message)) << c.raw;
    else
      EXPECT_EQ(log(), "MIDICH interval set to: [" + std::to_string(c.low) + ", " + std::to_string(c.high) +
                           "]\r\n");
  }
}

TEST_F(MidiMappingDirectives, MidiSwapForms) {
  struct Case {
    const char* raw;
    int errors, source, destination;
    const char* log;
  };
  // A "$n" argument names a controller and is stored as 10000 + n, so $20 becomes 10020 and $1007
  // becomes 11007. A source of -1, or a missing destination, disables the swap.
  const Case cases[] = {
      {"MIDISWAP 0, 9", 0, 0, 9,
       "MIDISWAP source set to channel 0\r\nMIDISWAP destination set to channel 9\r\n"},
      {"MIDISWAP $20, 3", 0, 10020, 3,
       "MIDISWAP source set to channel given by MIDI CC #20\r\nMIDISWAP destination set to channel 3\r\n"},
      {"MIDISWAP 2, $1007", 0, 2, 11007,
       "MIDISWAP source set to channel 2\r\nMIDISWAP destination set to channel given by MIDI CC #1007\r\n"},
      {"MIDISWAP -1", 0, -1, -1, "MIDISWAP disabled.\r\n"},
      {"MIDISWAP 4", 0, 4, -1, "MIDISWAP source set to channel 4\r\nMIDISWAP disabled.\r\n"},
      {"MIDISWAP -1, 5", 0, -1, -1, "MIDISWAP disabled.\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(line(midiSwapDirective, c.raw), c.errors) << c.raw;
    EXPECT_EQ(plugin().mcc.midiSwapSource, c.source) << c.raw;
    EXPECT_EQ(plugin().mcc.midiSwapDestination, c.destination) << c.raw;
    EXPECT_EQ(log(), c.log) << c.raw;
  }
  // Errors store nothing.
  line(midiSwapDirective, "MIDISWAP 1, 2");
  const struct {
    const char* raw;
    const char* message;
  } refused[] = {
      {"MIDISWAP 16, 2", "MIDISWAP. Invalid channel number."},
      {"MIDISWAP 3, 16", "MIDISWAP. Invalid channel number."},
      {"MIDISWAP $1008, 2", "MIDISWAP. Invalid MIDI CC number."},
      {"MIDISWAP 3, $-4", "MIDISWAP. Invalid MIDI CC number."},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(line(midiSwapDirective, c.raw), 1) << c.raw;
    EXPECT_EQ(plugin().mcc.midiSwapSource, 1) << c.raw;
    EXPECT_EQ(plugin().mcc.midiSwapDestination, 2) << c.raw;
    // Searched for rather than compared, because the refused line may log more than this entry.
    EXPECT_NE(log().find(errorLineFirst(c.raw, c.message)), std::string::npos) << c.raw << "\n" << log();
  }
}

// ---- SEED, PEDAL, SOSTENUTO ----

TEST_F(MidiMappingDirectives, SeedStoresTheSeedOrOneFromTheClock) {
  struct Case {
    const char* raw;
    // fromClock marks a seed that comes from the tick count, so no fixed value can be expected.
    bool fromClock;  // a clock-derived value
    int flag;
    int seed;
  };
  // 4294967297 is 2^32 + 1, so its low 32 bits give 1. Both -1 and -5 take the seed from the
  // clock, but only -5 sets the flag.
  const Case cases[] = {
      {"SEED 5", false, 0, 5}, {"SEED 0", false, 0, 0}, {"SEED 4294967297", false, 0, 1},  // the low 32 bits
      {"SEED -1", true, 0, 0}, {"SEED -5", true, 1, 0},
  };
  for (const Case& c : cases) {
    // Cleared before each line, so the later check proves this line set it.
    plugin().flags.randomSeedPending = 0;
    EXPECT_EQ(line(seedDirective, c.raw), 0) << c.raw;
    EXPECT_EQ(plugin().tape.seedFromClock, c.flag) << c.raw;
    if (c.fromClock) {
      // The millisecond tick count when the line ran.
      const uint32_t tick = static_cast<uint32_t>(platform::tickCountMs());
      // The subtraction is unsigned, so a tick counter that wrapped between the two reads still
      // gives a small difference, within the 5-second tolerance.
      EXPECT_LE(tick - static_cast<uint32_t>(plugin().tape.seed), 5000u) << c.raw;
    } else {
      EXPECT_EQ(plugin().tape.seed, c.seed) << c.raw;
    }
    EXPECT_EQ(log(), "SEQUENCER RANDOM SEED set to: " + std::to_string(plugin().tape.seed) +
                         ", flag random: " + std::to_string(c.flag) + "\r\n")
        << c.raw;
    EXPECT_EQ(plugin().flags.randomSeedPending.load(), 1) << c.raw;
  }
}

TEST_F(MidiMappingDirectives, PedalAndSostenutoBindTheirMccsAndKeyRanges) {
  struct Case {
    DirectiveHandler handler;
    const char* raw;
    // full and ranged are the two MCCs, and low..high is the key range of the ranged pedal.
    int full, ranged, low, high;
  };
  // One number leaves no ranged pedal and keys 0..127. With a ranged MCC of -1, an inverted range
  // such as 70, 60 is accepted unchecked.
  const Case accepted[] = {
      {pedalDirective, "PEDAL 64", 64, -1, 0, 127},
      {pedalDirective, "PEDAL -1, 64, 0, 59", -1, 64, 0, 59},
      {pedalDirective, "PEDAL 64, 66, 60, 60", 64, 66, 60, 60},
      {pedalDirective, "PEDAL 64, -1, 70, 60", 64, -1, 70, 60},  // no ranged pedal: keys unchecked
      {sostenutoDirective, "SOSTENUTO 66", 66, -1, 0, 127},
      {sostenutoDirective, "SOSTENUTO 400, 601, 36, 47", 400, 601, 36, 47},
  };
  for (const Case& c : accepted) {
    EXPECT_EQ(line(c.handler, c.raw), 0) << c.raw;
    const PedalState& ps = plugin().pedals;
    const bool hold = c.handler == pedalDirective;
    EXPECT_EQ(hold ? ps.holdFullMcc : ps.sostenutoFullMcc, c.full) << c.raw;
    EXPECT_EQ(hold ? ps.holdRangedMcc : ps.sostenutoRangedMcc, c.ranged) << c.raw;
    EXPECT_EQ(hold ? ps.holdKeyLow : ps.sostenutoKeyLow, c.low) << c.raw;
    EXPECT_EQ(hold ? ps.holdKeyHigh : ps.sostenutoKeyHigh, c.high) << c.raw;
    EXPECT_EQ(log(), std::string(hold ? "PEDAL " : "SOSTENUTO ") + std::to_string(c.full) + ", " +
                         std::to_string(c.ranged) + ", " + std::to_string(c.low) + ", " +
                         std::to_string(c.high) + " succesfully created\r\n")
        << c.raw;
  }
  const struct {
    DirectiveHandler handler;
    const char* raw;
    const char* message;
  } refused[] = {
      {pedalDirective, "PEDAL -1, 64, 70, 60", "PEDAL. max key should be greater than min key"},
      {pedalDirective, "PEDAL -1, 64, 0, 128", "PEDAL. min key and max key must be between 0 and 127"},
      {pedalDirective, "PEDAL 1, 2, 3, 4, 5", "PEDAL. Maximum number of 4 parameters exceeded"},
      {pedalDirective, "PEDAL \"a\"", "PEDAL. Parameter 1 MUST be numeric constant"},
      {pedalDirective, "PEDAL 64, 6x", "PEDAL. Parameter 2 MUST be valid numeric constant"},
      {pedalDirective, "PEDAL 64 65", "invalid PEDAL syntax"},
      {sostenutoDirective, "SOSTENUTO -1, 66, -1, 10",
       "SOSTENUTO. min key and max key must be between 0 and 127"},
  };
  for (const auto& c : refused) {
    // A byte copy of the pedal state before the line, so the memcmp below proves a refused line
    // changes nothing at all.
    const PedalState before = plugin().pedals;
    EXPECT_EQ(line(c.handler, c.raw), 1) << c.raw;
    EXPECT_EQ(log(), errorEntry(c.raw, c.message)) << c.raw;
    EXPECT_EQ(std::memcmp(&before, &plugin().pedals, sizeof before), 0) << c.raw;
  }
}

// ---- IO ----

// A host that answers the I/O change question as the test says.
int gMappingIoAnswer = 0;
// How many times the host was asked about the I/O change, reset before each step.
int gMappingIoQuestions = 0;
// Answers audioMasterIOChanged with gMappingIoAnswer and counts each question. Every other opcode
// goes to fakeHost.
vst::VstIntPtr VELOSTRIN_VSTCALL mappingIoHost(vst::AEffect* e, vst::VstInt32 opcode, vst::VstInt32 index,
                                               vst::VstIntPtr value, void* ptr, float opt) {
  if (opcode == vst::audioMasterIOChanged) {
    ++gMappingIoQuestions;
    return gMappingIoAnswer;
  }
  return fakeHost(e, opcode, index, value, ptr, opt);
}

TEST_F(MidiMappingDirectives, IoAsksTheHostAndKeepsTheOldCountsWhenRefused) {
  // Builds an effect of its own on the answering host. IO is common-only, so the section counter
  // is then set to COMMON.
  platform::setModuleFileNameOverride((libraryFolder_ / "Velostrin.dll").string());
  vst::AEffect* e = VSTPluginMain(mappingIoHost);
  ASSERT_NE(e, nullptr);
  effects_.push_back(e);
  Plugin& p = *static_cast<Plugin*>(e->object);
  p.layers.sectionCounter = kCommonSection;
  p.log.debugLevel = 2;
  const int inputs = e->numInputs, outputs = e->numOutputs;
  // The counts before any IO line, needed to prove that a refused change restores them.
  const int16_t inPairs = p.engine.inputPairsMinusOne, outPairs = p.engine.outputPairs;

  // Builds the directive line by hand. The text is zero-padded to 8193 bytes and tokenized as an
  // expression, and the log is cleared before ioDirective runs.
  auto runIo = [&](const std::string& raw) {
    std::vector<char> text(raw.begin(), raw.end());
    text.resize(8193, '\0');
    DirectiveLine l{};
    tokenizeLine(text.data(), kTokenizeExpression, l.quoteCount, l.separatorCount, l.parenthesisCount,
                 l.tokenCount, kSignJoinPlain);
    l.text = text.data();
    l.rawLine = raw.c_str();
    l.lineNumber = kLineNumber;
    l.path = kPath;
    clearLog(p.log);
    return ioDirective(p, l);
  };

  // Refused: not counted, the old counts go back to the host.
  gMappingIoAnswer = 0;
  gMappingIoQuestions = 0;
  // A refusal still returns 0 errors but logs the error. It costs two questions: one for the new
  // counts and one to give the host back the old ones.
  EXPECT_EQ(runIo("IO 3, 4"), 0);
  EXPECT_EQ(gMappingIoQuestions, 2);
  EXPECT_EQ(e->numInputs, inputs);
  EXPECT_EQ(e->numOutputs, outputs);
  EXPECT_EQ(p.engine.inputPairsMinusOne, inPairs);
  EXPECT_EQ(p.engine.outputPairs, outPairs);
  EXPECT_NE(logText(p.log).find(
                header() + "ERROR: IO. Couldn't set #INs from 2 to 3 or #OUTs from 1 to 4\r\nIO 3, 4\r\n"),
            std::string::npos)
      << logText(p.log);

  // Accepted, clamped to what the render holds.
  gMappingIoAnswer = 1;
  gMappingIoQuestions = 0;
  EXPECT_EQ(runIo("IO 200, 200"), 0);
  EXPECT_EQ(gMappingIoQuestions, 1);
  // 200, 200 is clamped to 101 inputs and 100 outputs, so numInputs = 101 × 2 = 202 and numOutputs
  // = 100 × 2 = 200.
  EXPECT_EQ(e->numInputs, 202);
  EXPECT_EQ(e->numOutputs, 200);
  EXPECT_EQ(p.engine.inputPairsMinusOne, 100);
  EXPECT_EQ(p.engine.outputPairs, 100);
  EXPECT_EQ(
      logText(p.log),
      "Changing #INs from 2 to 101 and #OUTs from 1 to 100...\r\n#INs set to: 101, #OUTs set to 100\r\n");
  // The same counts again ask nothing.
  gMappingIoQuestions = 0;
  EXPECT_EQ(runIo("IO 101, 100"), 0);
  // When the counts equal the current ones, the host is not asked.
  EXPECT_EQ(gMappingIoQuestions, 0);
  // A single number keeps the default output pair count.
  EXPECT_EQ(runIo("IO 0"), 0);
  EXPECT_EQ(e->numInputs, 0);
  EXPECT_EQ(e->numOutputs, 2);
}

// Hostile numbers: every directive either refuses them or stores a clamped
// setting, and never reads or writes outside its tables.
TEST_F(MidiMappingDirectives, HostileNumbersAreRefusedOrClamped) {
  // Each value is tried in three argument shapes: alone, after a valid first number, and in every
  // position.
  const char* const values[] = {"nan",  "inf",   "-inf",       "0",           "-1",
                                "1e30", "-1e30", "2147483647", "-2147483648", "99999999999999999999",
                                ""};
  for (const MappingHandlerCase& c : kMappingHandlers) {
    // Skipped because IO talks to a host.
    if (c.handler == ioDirective) continue;  // asks the host; covered above
    for (const char* v : values)
      for (const std::string& form :
           {std::string(c.keyword) + " " + v, std::string(c.keyword) + " 1, " + v + ", " + v + ", " + v,
            std::string(c.keyword) + " " + v + ", " + v + ", " + v + ", " + v}) {
        line(c.handler, form);
        const PedalState& ps = plugin().pedals;
        // A ranged pedal, when set, must keep its keys in 0..127. The MIDI channel window stays in
        // 0..15, and the swap source stays at or below 11007, the $1007 form.
        EXPECT_TRUE(ps.holdRangedMcc < 0 || (ps.holdKeyLow >= 0 && ps.holdKeyHigh <= 127)) << form;
        EXPECT_TRUE(plugin().engine.midiChannelLow >= 0 && plugin().engine.midiChannelHigh <= 15) << form;
        EXPECT_LE(plugin().mcc.midiSwapSource, 11007) << form;
      }
  }
  // x != x holds only for NaN, so no hostile value may have reached the first 200 controller
  // values on any channel.
  for (int ch = 0; ch < kMidiChannels; ++ch)
    for (int m = 0; m < 200; ++m)
      EXPECT_FALSE(plugin().mcc.currentValue[ch][m] != plugin().mcc.currentValue[ch][m]);
}

}  // namespace
}  // namespace velostrin::test
