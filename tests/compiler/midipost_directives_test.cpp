// The note transformation directives and MIDIPOST: directive lines to the
// stored settings, and the lines they refuse with their messages.
#include "compiler/midipost_directives.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "compiler/directive_fixture.h"
#include "compiler/directive_table.h"
#include "midi/midipost_settings.h"

namespace velostrin::test {
namespace {

using MidipostCheck = std::function<void(const Plugin&)>;

// One row for runCases: lines replayed to build earlier state, the line under test, the expected
// refusal text and an optional check of the stored settings.
struct MidipostDirectiveCase {
  std::vector<std::string> before;  // lines run first, each accepted
  // The directive line under test; it also labels the SCOPED_TRACE and is quoted back inside the
  // expected error entry.
  std::string line;
  const char* error;  // the message after "ERROR: ", or null when accepted
  // Optional; it runs after accepted and refused lines alike, so a refused case can prove that the
  // settings from its before lines survived.
  MidipostCheck check;
};

// Runs directive lines through the full dispatcher against a plugin whose MIDI post settings start
// from their reset values.
class MidipostDirectives : public DirectiveFixture {
 protected:
  void SetUp() override {
    DirectiveFixture::SetUp();
    // Resetting here as well as in runCases gives tests that call line() directly, such as
    // TooManyChordNotesAreRefused, the same starting settings.
    resetMidiPostSettings(plugin().midiPost);
  }
  // Goes through dispatchDirective, so the keyword at the start of the text picks the handler; the
  // result is the number of errors the line counted.
  int line(const std::string& raw) { return run(dispatchDirective, raw); }

  // Each case runs in a fixed order: reset, replay the before lines, clear the log, run the line,
  // compare, then check. A before line that counts an error ends the whole test through ASSERT_EQ,
  // because the remaining cases would rest on a wrong setup.
  void runCases(const std::vector<MidipostDirectiveCase>& cases) {
    for (const MidipostDirectiveCase& c : cases) {
      SCOPED_TRACE(c.line);
      // Resetting per case keeps one row's settings from leaking into the next; the before lines
      // are the only intended carry-over.
      resetMidiPostSettings(plugin().midiPost);
      for (const std::string& b : c.before) ASSERT_EQ(line(b), 0) << log();
      // Clearing after the setup lines leaves only the tested line's output for the exact
      // comparison below.
      clearLog(plugin().log);
      const int errors = line(c.line);
      if (c.error) {
        // A refusal must count exactly one error and log exactly one entry; any extra text in the
        // log fails the case.
        EXPECT_EQ(errors, 1);
        EXPECT_EQ(log(), errorEntry(c.line, c.error));
      } else {
        EXPECT_EQ(errors, 0) << log();
      }
      if (c.check) c.check(plugin());
    }
  }
};

// Shorthand the checks use to reach the plugin's MIDI post settings.
const MidiPostSettings& mp(const Plugin& p) { return p.midiPost; }

// Compares all twelve pitch-class entries, so the table passed in needs twelve values, index 0
// holding the target for pitch class 0.
void expectMap(const Plugin& p, std::vector<int> table) {
  for (int i = 0; i < 12; ++i) EXPECT_EQ(mp(p).map[i], table[static_cast<size_t>(i)]) << "pitch class " << i;
}

const std::vector<int> kMidipostIdentity = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

// MAP reads an MCC, a minimum and a maximum key, then up to twelve pitch-class targets; parameter
// n + 4 sets the target for pitch class n.
TEST_F(MidipostDirectives, MapLines) {
  runCases({
      {{},
       "MAP 64, 0, 127, 0, 0, 2, 2, 4, 5, 5, 7, 7, 9, 9, 11",
       nullptr,
       [](const Plugin& p) {
         // The first three parameters land in the MCC and key fields; the twelve remaining values
         // fill map[0] to map[11] in order.
         EXPECT_EQ(mp(p).mapMcc, 64);
         EXPECT_EQ(mp(p).mapMinKey, 0);
         EXPECT_EQ(mp(p).mapMaxKey, 127);
         expectMap(p, {0, 0, 2, 2, 4, 5, 5, 7, 7, 9, 9, 11});
       }},
      {{},
       "MAP -1, 0, 127, 1",
       nullptr,
       [](const Plugin& p) {
         // Only map[0] is given; pitch classes 1 to 11 keep the identity from the reset.
         expectMap(p, {1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
       }},
      // Out-of-range pitch classes are clamped.
      {{},
       "MAP -1, 0, 127, -3, 14",
       nullptr,
       [](const Plugin& p) {
         // -3 is raised to 0 for pitch class 0 and 14 is lowered to 11 for pitch class 1.
         expectMap(p, {0, 11, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
       }},
      // Three parameters escape the key checks, which run before the fifth.
      {{},
       "MAP 1, 200, 300",
       nullptr,
       [](const Plugin& p) {
         // Both keys are stored as written, outside the -1 to 127 range that HostileNumbers
         // asserts for its nine-parameter lines.
         EXPECT_EQ(mp(p).mapMinKey, 200);
         EXPECT_EQ(mp(p).mapMaxKey, 300);
       }},
      {{"MAP 5, 0, 127, 1"},
       "MAP 1, 200, 300, 5, 5",
       "MAP. min key and max key must be between -1 and 127",
       [](const Plugin& p) {
         // The refused line's MCC of 1 is not stored even though it is read before the failing key
         // check: a refused MAP writes nothing.
         EXPECT_EQ(mp(p).mapMcc, 5);  // the earlier setting stays
         expectMap(p, {1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
       }},
      {{}, "MAP 1, 10, 5, 5, 5", "MAP. max key should be greater than min key", nullptr},
      {{},
       "MAP 1, 0, 127, $5",
       "MAP. Parameter 4 MUST be valid numeric constant",
       [](const Plugin& p) { EXPECT_EQ(mp(p).mapMaxKey, -1); }},
      {{}, "MAP 1, 0, 127, x", "MAP. Parameter 4 MUST be valid numeric constant", nullptr},
      {{}, "MAP 1, 0, \"a\"", "MAP. Parameter 3 MUST be numeric constant", nullptr},
      {{},
       "MAP 1, 0, 127, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0",
       "MAP. Maximum number of 15 parameters exceeded",
       nullptr},
      {{}, "MAP 1", "MAP. At least 2 parameters needed", nullptr},
      {{}, "MAP 1 2, 3", "invalid MAP syntax", nullptr},
      {{}, "MAP (1), 2", "MAP. Parenthesis not allowed", nullptr},
  });
}

// VELOCITY reads an MCC and a key range, the input and output velocity bounds, then exponent,
// spread, mode and three gains, for at most thirteen parameters.
TEST_F(MidipostDirectives, VelocityLines) {
  runCases({
      {{},
       "VELOCITY -1, 0, 127, 0, 127, 20, 100",
       nullptr,
       [](const Plugin& p) {
         // A seven-parameter line stores the bounds as given and leaves the exponent and the
         // middle gain at 1.
         EXPECT_EQ(mp(p).velMinIn, 0);
         EXPECT_EQ(mp(p).velMaxIn, 127);
         EXPECT_FLOAT_EQ(mp(p).velMinOut, 20.0f);
         EXPECT_FLOAT_EQ(mp(p).velMaxOut, 100.0f);
         EXPECT_FLOAT_EQ(mp(p).velExponent, 1.0f);
         EXPECT_FLOAT_EQ(mp(p).velGain63, 1.0f);
       }},
      // An MCC reference is stored as 1000 + n and not clamped.
      {{},
       "VELOCITY -1, 0, 127, 0, 127, 0, 127, $7, 200, 9, 0.5, $1, 20",
       nullptr,
       [](const Plugin& p) {
         // Parameter 8 ($7) becomes 1007. The constants 200 for spread, 9 for mode and 20 for the
         // last gain are lowered to 127, 2 and 10, while $1 for the middle gain stays 1001:
         // constants are clamped, references are not.
         EXPECT_FLOAT_EQ(mp(p).velExponent, 1007.0f);
         EXPECT_FLOAT_EQ(mp(p).velSpread, 127.0f);
         EXPECT_EQ(mp(p).velMode, 2);
         EXPECT_FLOAT_EQ(mp(p).velGain0, 0.5f);
         EXPECT_FLOAT_EQ(mp(p).velGain63, 1001.0f);
         EXPECT_FLOAT_EQ(mp(p).velGain127, 10.0f);
       }},
      {{},
       "VELOCITY -1, 0, 127, 0, 127, 0, 127, 1, 0, $7",
       "VELOCITY. Parameter 10 CAN NOT be automated with a MIDI CC",
       nullptr},
      {{},
       "VELOCITY -1, 0, 127, 0, 127, 0, 127, $1008",
       "VELOCITY. Parameter 8 MUST be a valid MIDI CC specifier (0-1007)",
       nullptr},
      {{},
       "VELOCITY -1, 0, 127, 0, 127, 0, 127, $x",
       "VELOCITY. Parameter 8 MUST be a valid numeric constant or MIDI CC specifier",
       nullptr},
      // Equal input bounds would make every note divide 0 by 0: refused, also
      // on a line too short for the positional checks.
      {{"VELOCITY -1, 0, 127, 10, 100"},
       "VELOCITY -1, 0, 127, 64, 64",
       "VELOCITY. max in vel should be greater than min in vel",
       [](const Plugin& p) {
         // The refused line leaves the before line's bounds of 10 and 100 in place.
         EXPECT_EQ(mp(p).velMinIn, 10);
         EXPECT_EQ(mp(p).velMaxIn, 100);
       }},
      {{}, "VELOCITY -1, 0, 127, 127", "VELOCITY. max in vel should be greater than min in vel", nullptr},
      {{},
       "VELOCITY -1, 0, 127, 0, 200, 0, 127",
       "VELOCITY. min in vel and max in vel must be between 0 and 127",
       nullptr},
      {{},
       "VELOCITY -1, 0, 127, 0, 127, 100, 20, 1",
       "VELOCITY. max out vel should be greater than min out vel",
       nullptr},
      {{},
       "VELOCITY -1, 0, 127, 0, 127, 0, 128, 1",
       "VELOCITY. min out vel and max out vel must be between 0 and 127",
       nullptr},
      {{},
       "VELOCITY -1, 0, 127, 0, 127, 0, 127, 1, 0, 0, 1, 1, 1, 1",
       "VELOCITY. Maximum number of 13 parameters exceeded",
       nullptr},
  });
}

// PITCH reads an MCC and a key range, then offset, range, probability, step and strength. TIMING
// reads the same header, then delay, random delay, random length, grid and strength.
TEST_F(MidipostDirectives, PitchAndTimingLines) {
  runCases({
      // Without an eighth parameter the strength is full.
      {{},
       "PITCH -1, 0, 127, 0, 0, 0, 12",
       nullptr,
       [](const Plugin& p) {
         // Seven parameters store the step of 12 and a full strength of 1.
         EXPECT_EQ(mp(p).pitchStep, 12);
         EXPECT_FLOAT_EQ(mp(p).pitchStrength, 1.0f);
         EXPECT_EQ(mp(p).pitchMinKey, 0);
       }},
      {{},
       "PITCH -1, 0, 127, -200, 300, 2, 12.7, 50",
       nullptr,
       [](const Plugin& p) {
         // -200 and 300 are clamped to -127 and 127, probability 2 to 1, the step 12.7 is
         // truncated to 12, and the strength 50 is divided by 100 to give 0.5.
         EXPECT_FLOAT_EQ(mp(p).pitchOffset, -127.0f);
         EXPECT_FLOAT_EQ(mp(p).pitchRange, 127.0f);
         EXPECT_FLOAT_EQ(mp(p).pitchProbability, 1.0f);
         EXPECT_EQ(mp(p).pitchStep, 12);
         EXPECT_FLOAT_EQ(mp(p).pitchStrength, 0.5f);
       }},
      {{},
       "PITCH -1, 0, 127, $3, 0, 0, $4, $9",
       nullptr,
       [](const Plugin& p) {
         // References are stored as 1000 + n in offset, step and strength alike, with no division
         // by 100 for the strength.
         EXPECT_FLOAT_EQ(mp(p).pitchOffset, 1003.0f);
         EXPECT_EQ(mp(p).pitchStep, 1004);
         EXPECT_FLOAT_EQ(mp(p).pitchStrength, 1009.0f);
       }},
      {{}, "PITCH $1, 0, 127", "PITCH. Parameter 1 CAN NOT be automated with a MIDI CC", nullptr},
      {{},
       "PITCH -1, 0, 127, a",
       "PITCH. Parameter 4 MUST be valid numeric constant or MIDI specifier",
       nullptr},
      {{},
       "TIMING -1, 0, 127, 0.25",
       nullptr,
       [](const Plugin& p) {
         // TIMING's strength is written into the voice allocation settings, not into the MIDI post
         // settings, and it defaults to 1.
         EXPECT_FLOAT_EQ(mp(p).timingDelay, 0.25f);
         EXPECT_FLOAT_EQ(p.voices.allocation.timingStrength, 1.0f);
       }},
      {{},
       "TIMING -1, 0, 127, 300, 300, 20, 0.25, 40",
       nullptr,
       [](const Plugin& p) {
         // Both delays of 300 are lowered to 200 and the random length of 20 to 10; the grid is
         // kept, and the strength 40 becomes 0.4.
         EXPECT_FLOAT_EQ(mp(p).timingDelay, 200.0f);
         EXPECT_FLOAT_EQ(mp(p).timingRandomDelay, 200.0f);
         EXPECT_FLOAT_EQ(mp(p).timingRandomLength, 10.0f);
         EXPECT_FLOAT_EQ(mp(p).timingGrid, 0.25f);
         EXPECT_FLOAT_EQ(p.voices.allocation.timingStrength, 0.4f);
       }},
      {{},
       "TIMING -1, 0, 127, 0, 0, 0, 0, 100, 1",
       "TIMING. Maximum number of 8 parameters exceeded",
       nullptr},
  });
}

// After its header and step, ARPEGGIO takes four values per note: offset, delay, length and
// velocity. CHORD takes an offset and velocity pair per note after its header, with no step.
TEST_F(MidipostDirectives, ArpeggioAndChordLines) {
  runCases({
      {{},
       "ARPEGGIO 64, 0, 127, 0.5, 0, 0, 0.5, 1, 12, 0.25, 0.5, 0.8",
       nullptr,
       [](const Plugin& p) {
         // Eight values after the step make two notes; the MCC of 64 goes to noteMcc.
         EXPECT_EQ(mp(p).noteCount, 2);
         EXPECT_FLOAT_EQ(mp(p).noteStep, 0.5f);
         EXPECT_EQ(mp(p).noteMcc, 64);
         EXPECT_FLOAT_EQ(mp(p).noteLength[0], 0.5f);
         EXPECT_FLOAT_EQ(mp(p).noteOffset[1], 12.0f);
         EXPECT_FLOAT_EQ(mp(p).noteDelay[1], 0.25f);
         EXPECT_FLOAT_EQ(mp(p).noteVelocity[1], 0.8f);
         // ARPEGGIO sets mode 1, while CHORD sets 0.
         EXPECT_EQ(mp(p).arpeggioMode, 1);
       }},
      // Steps below an eighth of a bar become an eighth, by their sign.
      {{},
       "ARPEGGIO -1, 0, 127, 0.01, 0, 0, 0, 1, 1, 0, 0, 1",
       nullptr,
       [](const Plugin& p) { EXPECT_FLOAT_EQ(mp(p).noteStep, 0.125f); }},
      {{},
       "ARPEGGIO -1, 0, 127, -0.01, 0, 0, 0, 1, 1, 0, 0, 1",
       nullptr,
       [](const Plugin& p) { EXPECT_FLOAT_EQ(mp(p).noteStep, -0.125f); }},
      {{},
       "ARPEGGIO -1, 0, 127, 0, 0, 0, 0, 1, 1, 0, 0, 1",
       nullptr,
       [](const Plugin& p) { EXPECT_FLOAT_EQ(mp(p).noteStep, 0.0f); }},
      {{},
       "ARPEGGIO -1, 0, 127, 500, 0, 0, 0, 1, 1, 0, 0, 1",
       nullptr,
       [](const Plugin& p) { EXPECT_FLOAT_EQ(mp(p).noteStep, 128.0f); }},
      // A partly given last note takes the defaults, never an earlier line's values.
      {{"ARPEGGIO -1, 0, 127, 1, 0, 0, 0.5, 1, 5, 0.25, 0.75, 0.5"},
       "ARPEGGIO -1, 0, 127, 1, 0, 0, 0.5, 1, 7",
       nullptr,
       [](const Plugin& p) {
         // The note given only its offset of 7 gets delay 0, length 0 and velocity 1, not the
         // 0.25, 0.75 and 0.5 from the before line.
         EXPECT_EQ(mp(p).noteCount, 2);
         EXPECT_FLOAT_EQ(mp(p).noteOffset[1], 7.0f);
         EXPECT_FLOAT_EQ(mp(p).noteDelay[1], 0.0f);
         EXPECT_FLOAT_EQ(mp(p).noteLength[1], 0.0f);
         EXPECT_FLOAT_EQ(mp(p).noteVelocity[1], 1.0f);
       }},
      // An error while reading leaves no pattern, also none of an earlier CHORD.
      {{"CHORD -1, 0, 127, 0, 1, 4, 1"},
       "ARPEGGIO -1, 0, 127, 1, 0, 0, 0.5, x",
       "ARPEGGIO. Parameter 8 MUST be valid numeric constant",
       [](const Plugin& p) { EXPECT_EQ(mp(p).noteCount, 0); }},
      {{"CHORD -1, 0, 127, 0, 1, 4, 1"},
       "ARPEGGIO -1, 0, 127, 1, 0, 0, 0.5, 1",
       "ARPEGGIO. Minimum 2 notes, if enabled",
       [](const Plugin& p) { EXPECT_EQ(mp(p).noteCount, 0); }},
      {{},
       "ARPEGGIO -1, 0, 127, $1, 0, 0, 0.5, 1",
       "ARPEGGIO. Parameter 4 MUST be valid numeric constant",
       nullptr},
      {{},
       "CHORD -1, 0, 127, 0, 0.5, 4, 0.8, 7, 0.8",
       nullptr,
       [](const Plugin& p) {
         // Three offset and velocity pairs make three notes with a step of 0.
         EXPECT_EQ(mp(p).noteCount, 3);
         EXPECT_FLOAT_EQ(mp(p).noteStep, 0.0f);
         EXPECT_FLOAT_EQ(mp(p).noteVelocity[0], 1.0f);  // the root's factor is replaced
         EXPECT_FLOAT_EQ(mp(p).noteOffset[1], 4.0f);
         EXPECT_FLOAT_EQ(mp(p).noteOffset[2], 7.0f);
         EXPECT_FLOAT_EQ(mp(p).noteVelocity[2], 0.8f);
         EXPECT_EQ(mp(p).arpeggioMode, 0);
       }},
      // CHORD after ARPEGGIO clears the arpeggio's delays and lengths.
      {{"ARPEGGIO -1, 0, 127, 1, 0, 0.5, 0.5, 1, 5, 0.25, 0.75, 0.5"},
       "CHORD -1, 0, 127, 0, 1, 4",
       nullptr,
       [](const Plugin& p) {
         // Delays and lengths are zeroed, and the second note's velocity, missing from the CHORD
         // line, is 1 rather than the arpeggio's 0.5.
         EXPECT_EQ(mp(p).noteCount, 2);
         EXPECT_FLOAT_EQ(mp(p).noteDelay[0] + mp(p).noteDelay[1] + mp(p).noteLength[1], 0.0f);
         EXPECT_FLOAT_EQ(mp(p).noteVelocity[1], 1.0f);
         EXPECT_EQ(mp(p).arpeggioMode, 0);
       }},
      // One note is refused; the earlier chord stays.
      {{"CHORD -1, 0, 127, 0, 1, 4, 1, 7, 1"},
       "CHORD -1, 0, 127, 0, 1",
       "CHORD. Minimum 2 notes, if enabled",
       [](const Plugin& p) { EXPECT_EQ(mp(p).noteCount, 3); }},
      {{}, "CHORD -1, -1, -1, 0, 1", nullptr, [](const Plugin& p) { EXPECT_EQ(mp(p).noteCount, 1); }},
  });
}

// Three header values and 33 offset and velocity pairs give 33 notes, one over the limit; the
// count stays at the reset value of 0.
TEST_F(MidipostDirectives, TooManyChordNotesAreRefused) {
  std::string chord = "CHORD -1, 0, 127";
  for (int n = 0; n < 33; ++n) chord += ", 1, 1";
  EXPECT_EQ(line(chord), 1);
  // find is used here, not an exact comparison of the whole log.
  EXPECT_NE(log().find("ERROR: CHORD. Maximum number of 32 notes exceeded"), std::string::npos);
  EXPECT_EQ(plugin().midiPost.noteCount, 0);
}

// Each of the seven keywords is refused with one error while the current section is the first
// layer.
TEST_F(MidipostDirectives, OnlyInCommon) {
  inSection(kFirstLayer);
  for (const char* k : {"MAP", "VELOCITY", "PITCH", "TIMING", "ARPEGGIO", "CHORD", "MIDIPOST"}) {
    clearLog(plugin().log);
    const std::string raw = std::string(k) + " 1, 2";
    EXPECT_EQ(line(raw), 1) << k;
    EXPECT_EQ(log(), errorEntry(raw, std::string(k) + " only in COMMON section"));
  }
}

// MIDIPOST lines compile quoted statements into the program returned here. Each statement adds one
// operation, and MIDIPOST 0 clears the operations.
TEST_F(MidipostDirectives, MidipostStatementsAndTheReset) {
  MidipostProgram& program = midipostBuildProgram(plugin().midipost);
  EXPECT_EQ(line("MIDIPOST \"NOTE = NOTE + 12\""), 0) << log();
  EXPECT_EQ(line("MIDIPOST \"DTRIG = DTRIG + 0.5\""), 0) << log();
  EXPECT_EQ(program.operationCount, 2);
  // The slot count is kept so the test can show that clearing the operations does not release the
  // slots.
  const int slots = program.slotCount;
  EXPECT_GT(slots, 0);
  EXPECT_EQ(line("MIDIPOST 0"), 0);
  EXPECT_EQ(program.operationCount, 0);
  EXPECT_EQ(program.slotCount, slots);  // the slots stay
  EXPECT_EQ(line("MIDIPOST \"ONVEL = ONVEL * 0.5\""), 0) << log();
  EXPECT_EQ(program.operationCount, 1);

  clearLog(plugin().log);
  // An unquoted statement is refused as syntax.
  EXPECT_EQ(line("MIDIPOST NOTE = 1"), 1);
  EXPECT_EQ(log(), errorEntry("MIDIPOST NOTE = 1", "invalid MIDIPOST syntax"));
  // A quote inside the statement is refused as well.
  EXPECT_EQ(line("MIDIPOST \"NOTE = \"1\""), 1);
  // A statement the MIDIPOST compiler refuses counts one error.
  EXPECT_EQ(line("MIDIPOST \"NOTE = NOSUCHFUNCTION(1)\""), 1);
  // Three refused lines leave the one operation from the last accepted statement.
  EXPECT_EQ(program.operationCount, 1);
}

// Hostile numbers: every line is read or refused, nothing stored is out of
// its range, and nothing hangs.
TEST_F(MidipostDirectives, HostileNumbers) {
  // Eleven values go into each of nine positions for each of six keywords, 594 lines in all. The
  // other positions are filled with 0 for the minimum key, 127 for the maximum key and 1
  // elsewhere.
  const char* values[] = {"nan",         "inf", "-inf", "1e30", "-1e30", "2147483647",
                          "-2147483648", "0",   "-0",   "",     "1e"};
  for (const char* k : {"MAP", "VELOCITY", "PITCH", "TIMING", "ARPEGGIO", "CHORD"}) {
    for (const char* v : values) {
      for (int position = 1; position <= 9; ++position) {
        std::string raw = std::string(k) + " ";
        for (int i = 1; i <= 9; ++i) {
          if (i > 1) raw += ", ";
          raw += i == position ? v : (i == 2 ? "0" : (i == 3 ? "127" : "1"));
        }
        // Resetting before each line ties any out-of-range value to that line alone.
        resetMidiPostSettings(plugin().midiPost);
        // The count is ignored: a line may be accepted or refused, and only what it stores is
        // checked.
        line(raw);
        const MidiPostSettings& s = plugin().midiPost;
        for (int key : {s.mapMinKey, s.mapMaxKey, s.velMinKey, s.velMaxKey, s.pitchMinKey, s.pitchMaxKey,
                        s.timingMinKey, s.timingMaxKey, s.noteMinKey, s.noteMaxKey})
          EXPECT_TRUE(key >= -1 && key <= 127) << raw;
        // The input bounds must stay strictly ordered after any line, the same rule behind the
        // equal-bounds VELOCITY refusal.
        EXPECT_GT(s.velMaxIn, s.velMinIn) << raw;
        for (float f : {s.velExponent, s.velSpread, s.pitchOffset, s.pitchStrength, s.timingDelay,
                        s.timingGrid, s.noteStep, s.noteOffset[0], s.noteVelocity[1]})
          EXPECT_TRUE(std::isfinite(f)) << raw;
        // Every map entry stays a pitch class from 0 to 11.
        for (int i = 0; i < 12; ++i) EXPECT_TRUE(s.map[i] >= 0 && s.map[i] <= 11) << raw;
      }
    }
  }
}

}  // namespace
}  // namespace velostrin::test
