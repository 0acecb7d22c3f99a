// test-labels: threads
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "language/midipost_compiler.h"
#include "language_fixture.h"

namespace velostrin {
namespace {

// Adds a MIDIPOST program store; statements are compiled into the store's program under
// construction, never into the instrument tables of LanguageFixture.
class MidipostCompilerTest : public LanguageFixture {
 protected:
  MidipostCompilerTest() : store(std::make_unique<MidipostProgramStore>()) {
    // The returned program is the one post() compiles into until another begin or publish.
    program = &beginMidipostProgram(*store);
  }

  int post(const std::string& text, int debug = 0) {
    log->debugLevel = debug;
    // Only the built-in table and the environment are shared with the instrument side; slots and
    // operations go into the program.
    return compileMidipostStatement(*program, *builtins, env, text.c_str(), 1);
  }
  int32_t postSlotOf(const char* name) {
    for (int32_t i = 0; i < program->slotCount; ++i)
      if (equalNoCase(program->slots[i].name, name)) return i;
    return -1;
  }

  std::unique_ptr<MidipostProgramStore> store;
  MidipostProgram* program;
};

TEST_F(MidipostCompilerTest, RegistersAsOperandsAndDestinations) {
  ASSERT_EQ(post("NOTE = NOTE + 12"), 0) << logged();
  ASSERT_EQ(program->operationCount, 1);
  const Operation& add = program->operations[0];
  EXPECT_EQ(add.opcode, kOpSum);
  // Registers are codes from 90000, as these tests show: NOTE 90000, ONVEL 90001, AFTER 90002,
  // DTRIG 90003, DDUR 90004, OFFVEL 90005.
  EXPECT_EQ(add.destination, 90000);
  EXPECT_EQ(add.arguments[0], 90000);
  EXPECT_EQ(add.arguments[1], postSlotOf("12"));
  EXPECT_FLOAT_EQ(program->slots[add.arguments[1]].value, 12.0f);
  EXPECT_EQ(add.hold, 0);

  // ONVEL and OFFVEL are registers here, not the keywords.
  ASSERT_EQ(post("onvel = ONVEL * 0.5"), 0);
  EXPECT_EQ(program->operations[1].destination, 90001);
  EXPECT_EQ(program->operations[1].arguments[0], 90001);
  // Three terms become two SUM operations: operations[2] adds DTRIG and DDUR into a temporary,
  // then operations[3] adds that and OFFVEL into AFTER.
  ASSERT_EQ(post("AFTER = DTRIG + DDUR + OFFVEL"), 0);
  EXPECT_EQ(program->operations[2].arguments[0], 90003);
  EXPECT_EQ(program->operations[2].arguments[1], 90004);
  EXPECT_EQ(program->operations[3].arguments[1], 90005);
  EXPECT_EQ(program->operations[3].destination, 90002);
}

TEST_F(MidipostCompilerTest, VariablesLiveInTheProgramsOwnSlots) {
  ASSERT_EQ(post("v = AFTER"), 0);
  // Assigning a register to v gives a COPY into v's own program slot, which the next statement
  // reads.
  ASSERT_EQ(post("DDUR = v * 2"), 0);
  const int32_t v = postSlotOf("v");
  ASSERT_GE(v, 0);
  EXPECT_EQ(program->operations[0].destination, v);
  EXPECT_EQ(program->operations[0].opcode, kOpCopy);
  EXPECT_EQ(program->operations[1].arguments[0], v);
  EXPECT_EQ(program->operations[1].destination, 90004);
  // MIDIOUT and EXIT are plain names here.
  ASSERT_EQ(post("MIDIOUT = 1"), 0);
  ASSERT_EQ(post("exit = MIDIOUT"), 0);
  EXPECT_GE(postSlotOf("EXIT"), 0);
}

TEST_F(MidipostCompilerTest, TheTwoProgramsAreSeparate) {
  define({"shared = 5"});
  const int32_t instrumentOperations = operationCount();
  const int32_t instrumentSlots = slotCount();
  ASSERT_EQ(post("shared = NOTE"), 0);
  ASSERT_EQ(post("NOTE = shared + 5"), 0);
  EXPECT_EQ(operationCount(), instrumentOperations);
  EXPECT_EQ(slotCount(), instrumentSlots);
  // The MIDIPOST program made its own "shared" and its own constant 5.
  EXPECT_EQ(postSlotOf("shared"), 0);
  EXPECT_EQ(program->slotCount, 2);
  // And the instrument cannot see MIDIPOST variables.
  ASSERT_EQ(post("only = 1"), 0);
  // Debug level 1 makes the undefined-variable error appear in the log.
  EXPECT_EQ(compile("x = only", 1), 1);
  EXPECT_NE(logged().find("ERROR: \"only\" variable is UNDEFINED"), std::string::npos);
}

TEST_F(MidipostCompilerTest, ExecIfGuardsAndFunctions) {
  // The four EXECIF numbers become the key and velocity bounds of the operation compiled from the
  // rest of the line.
  ASSERT_EQ(post("EXECIF 0, 63, 1, 127 NOTE = NOTE + 1"), 0);
  const Operation& o = program->operations[0];
  EXPECT_EQ(o.keyLow, 0);
  EXPECT_EQ(o.keyHigh, 63);
  EXPECT_EQ(o.velocityLow, 1);
  EXPECT_EQ(o.velocityHigh, 127);
  // PREV is an ordinary call here.
  ASSERT_EQ(post("p = PREV(NOTE)"), 0);
  EXPECT_EQ(program->operations[1].opcode, kOpPrev);
  EXPECT_EQ(program->operations[1].arguments[0], 90000);
  // RPN keeps its constant in the selector.
  ASSERT_EQ(post("r = RPN(4, NOTE)"), 0);
  // The constant 4 moves into the selector, leaving NOTE as the only argument.
  EXPECT_EQ(program->operations[2].selector, 4);
  EXPECT_EQ(program->operations[2].argumentCount, 1);
}

TEST_F(MidipostCompilerTest, KeywordsWithoutPairFlags) {
  // IN, OUT and SENDS1 give the same keyword slots as in the instrument, but neither use flag is
  // raised; MCC900 still raises ioPairsUsed, MCC143 does not.
  ASSERT_EQ(post("x = IN + OUT + SENDS1"), 0);
  EXPECT_EQ(program->operations[0].arguments[0], 99856);
  EXPECT_EQ(program->operations[0].arguments[1], 99857);
  EXPECT_EQ(program->operations[1].arguments[1], 99852);
  EXPECT_EQ(ioPairsUsed, 0);
  EXPECT_EQ(sendsUsed, 0);
  ASSERT_EQ(post("y = MCC143"), 0);
  EXPECT_EQ(ioPairsUsed, 0);
  ASSERT_EQ(post("y = MCC900"), 0);
  EXPECT_EQ(ioPairsUsed, 1);
  // No INn forms.
  env.inputPairsMinusOne = 3;
  // Even with input pairs configured, IN1 is not a known name here.
  EXPECT_EQ(post("y = IN1", 1), 1);
  EXPECT_NE(logged().find("ERROR: \"IN1\" variable is UNDEFINED"), std::string::npos);
}

TEST_F(MidipostCompilerTest, Failures) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"x = y", "ERROR: \"y\" variable is UNDEFINED\r\nx = y \r\n"},
      {"HOLD NOTE = 60", "ERROR: \"HOLD\" invalid use of a reserved keyword\r\n"},
      {"IF NOTE > 60 GOTO L", "ERROR: \"IF\" invalid use of a reserved keyword\r\n"},
      {"LABEL L", "ERROR: \"LABEL\" invalid use of a reserved keyword\r\n"},
      {"x = OSCG(\"m\", NOTE)", "ERROR: \"\"m\"\" invalid identifier\r\n"},
      {"NOTE = NOTE(1)", "ERROR: \"NOTE\" MUST NOT be followed by open parenthesis\r\n"},
      // A flattening failure: the message, then the statement directly.
      {"x = NOTE NOTE",
       "ERROR: parsing error. Two consecutive tokens without an allowed separator\r\nx = NOTE NOTE "
       "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    clearLogged();
    // A rejected statement must leave both counts as they were: no slot or operation is kept from
    // it.
    const int32_t slots = program->slotCount;
    const int32_t operations = program->operationCount;
    EXPECT_EQ(post(c.text, 1), 1);
    EXPECT_NE(logged().find(c.message), std::string::npos) << logged();
    EXPECT_EQ(program->slotCount, slots);
    EXPECT_EQ(program->operationCount, operations);
  }
  // No failure here writes the framed sub-expression listing that operand resolution produces.
  EXPECT_EQ(logged().find("Original instruction"), std::string::npos);
}

// ---- publication ----------------------------------------------------------------

TEST_F(MidipostCompilerTest, ProgramIsSeenOnlyOncePublished) {
  ASSERT_EQ(post("v = 7"), 0);
  ASSERT_EQ(post("NOTE = NOTE + v"), 0);
  // Before any publish, acquiring yields the store's own empty program, not the one being built.
  MidipostProgram* running = acquireMidipostProgram(*store);
  EXPECT_EQ(running->operationCount, 0);  // the empty program of a new instance
  EXPECT_NE(running, program);
  // Every acquire is paired with a release; a later begin waits for readers still holding the
  // program it takes, as the next test shows.
  releaseMidipostProgram(*store, running);

  publishMidipostProgram(*store);
  running = acquireMidipostProgram(*store);
  EXPECT_EQ(running, program);
  EXPECT_EQ(running->operationCount, 2);
  // After publishing, a constant slot holds its value and a variable starts at 0.
  EXPECT_FLOAT_EQ(running->slotValues[postSlotOf("7")], 7.0f);
  EXPECT_FLOAT_EQ(running->slotValues[postSlotOf("v")], 0.0f);
  releaseMidipostProgram(*store, running);

  // The next load builds in the other program and leaves this one running.
  MidipostProgram& next = beginMidipostProgram(*store);
  EXPECT_NE(&next, program);
  EXPECT_EQ(next.operationCount, 0);
  EXPECT_EQ(&midipostBuildProgram(*store), &next);
  EXPECT_EQ(acquireMidipostProgram(*store)->operationCount, 2);
  // program is the pointer the acquire above returned, so this releases that acquire.
  releaseMidipostProgram(*store, program);
}

TEST_F(MidipostCompilerTest, NewBuildWaitsForRunnersOfTheOldProgram) {
  publishMidipostProgram(*store);
  // Publish, acquire, then begin and publish again: running is now unpublished but still held.
  MidipostProgram* running = acquireMidipostProgram(*store);
  beginMidipostProgram(*store);
  publishMidipostProgram(*store);  // `running` is no longer published
  std::atomic<bool> started{false};
  std::atomic<bool> done{false};
  std::thread loader([&] {
    started = true;
    // This begin takes back the program running points to, so it must block until that program is
    // released.
    beginMidipostProgram(*store);  // wants the program `running` reads
    done = true;
  });
  while (!started) std::this_thread::yield();
  // The 20 ms pause gives the loader time to reach begin; done still false then shows it is
  // waiting, and it finishes only after the release.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(done.load());
  releaseMidipostProgram(*store, running);
  loader.join();
  EXPECT_TRUE(done.load());
}

}  // namespace
}  // namespace velostrin
