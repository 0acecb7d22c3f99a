// The built-in values a list of operations can read, as told by its argument
// codes: the codes at and around the edges of the controller range, hostile
// codes that overflow a naive difference, and a controller named at any of
// the argument positions (also past the operation's argument count).
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/mcc_space.h"
#include "engine/builtin_reads.h"
#include "engine/operand_decode.h"
#include "engine/operation_dispatch.h"
#include "engine/pitch.h"
#include "engine/voice_constants.h"
#include "language/opcodes.h"
#include "language/operation.h"
#include "midi/voice.h"

namespace velostrin::test {
namespace {

struct RenderBlockReadsCase {
  std::string name;
  int32_t code;
  uint32_t reads;
};

// One copy operation into slot 0 with `code` at argument position `at` and
// zeros (slot 0) elsewhere.
Operation renderBlockReadsCopy(int32_t code, int at) {
  Operation op{};
  op.opcode = kOpCopy;
  op.destination = 0;
  for (int32_t& a : op.arguments) a = 0;
  op.arguments[at] = code;
  return op;
}

TEST(RenderBlockBuiltinReads, ArgumentCodesNameTheirBuiltinsAnywhereInTheOperation) {
  const std::vector<RenderBlockReadsCase> cases = {
      {"slot 0", 0, 0},
      {"the last slot", kMaxResultSlots - 1, 0},
      {"KEY", mccSlotCode(kMccKey), kBuiltinKey},
      {"FREQ", mccSlotCode(kMccFreq), kBuiltinFreq},
      {"FREQ0", mccSlotCode(kMccFreq0), kBuiltinFreq0},
      {"TIME", mccSlotCode(kMccTime), kBuiltinTime},
      {"MCC 0, the top of the range", kMccSlotBase, 0},
      {"the highest MCC", mccSlotCode(kMaxSlotMcc), 0},
      {"just above the range", kMccSlotBase + 1, 0},
      {"just below the range", mccSlotCode(kMaxSlotMcc) - 1, 0},
      {"a string operand", kStringArgumentSlot, 0},
      {"INT_MAX", INT32_MAX, 0},
      {"INT_MIN", INT32_MIN, 0},
      {"INT_MIN wrapping onto the range", INT32_MIN + kMccSlotBase - kMccKey, 0},
      {"-1", -1, 0},
      {"KEY less 2^31", mccSlotCode(kMccKey) - 1 - INT32_MAX, 0},
  };
  for (const RenderBlockReadsCase& c : cases)
    for (int at : {0, 1, 7, kMaxArguments - 1}) {
      SCOPED_TRACE(c.name + " at position " + std::to_string(at));
      const Operation op = renderBlockReadsCopy(c.code, at);
      EXPECT_EQ(builtinReadsOfOperations(&op, 1, false), c.reads);
    }
}

// Every controller an operand can name reads the built-in value it is (and
// nothing for any other), at the first, a middle and the last argument position.
TEST(RenderBlockBuiltinReads, EveryNamedControllerReadsItsOwnBuiltinOnly) {
  for (int m = 0; m <= kMaxSlotMcc; ++m)
    for (int at : {0, 19, kMaxArguments - 1}) {
      const Operation op = renderBlockReadsCopy(mccSlotCode(m), at);
      ASSERT_EQ(builtinReadsOfOperations(&op, 1, false), builtinBitOfMcc(m)) << "MCC " << m << " at " << at;
    }
}

TEST(RenderBlockBuiltinReads, EveryOperationOfTheListCounts) {
  Operation ops[3] = {renderBlockReadsCopy(0, 0), renderBlockReadsCopy(mccSlotCode(kMccKey), 5),
                      renderBlockReadsCopy(mccSlotCode(kMccGain), kMaxArguments - 1)};
  EXPECT_EQ(builtinReadsOfOperations(ops, 3, false), kBuiltinKey | kBuiltinGain);
  EXPECT_EQ(builtinReadsOfOperations(ops, 2, false), kBuiltinKey);
  EXPECT_EQ(builtinReadsOfOperations(ops, 0, false), 0u);
  EXPECT_EQ(builtinReadsOfOperations(ops, -3, false), 0u);
  EXPECT_EQ(builtinReadsOfOperations(nullptr, 3, false), 0u);
}

struct ControllerNumberCase {
  const char* name;
  float number;  // the value of the slot MCC2 reads its controller number from
  uint32_t reads;
};

// MCC2 reads the controller its argument names: a number from a slot that no
// operation writes reads that controller's built-in values only; a number
// the list computes, a slot it writes, or no slot values at all count as
// reading everything, as do the numbers whose reads reach other state.
TEST(RenderBlockBuiltinReads, ControllerReadsOfConstantNumbersReadTheirOwnBuiltins) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<ControllerNumberCase> cases = {
      {"a MIDI controller", 7.0f, 0},
      {"a fraction truncated", 1.9f, 0},
      {"pitch bend", 135.0f, 0},
      {"the velocity", 130.0f, kBuiltinOnVelocity},
      {"the key", 128.0f, kBuiltinKey},
      {"FREQ", 141.0f, kBuiltinFreq},
      {"TIME", 146.0f, kBuiltinTime},
      {"FREQ0", 154.0f, kBuiltinFreq0},
      {"a channel value past the built-ins", 199.0f, 0},
      {"a VAR", 605.0f, 0},
      {"the current key's aftertouch", 132.0f, kEveryBuiltin},
      {"the noise", 157.0f, kEveryBuiltin},
      {"a poly aftertouch", 260.0f, kEveryBuiltin},
      {"a keyswitch group", 1003.0f, kEveryBuiltin},
      {"negative", -3.0f, 0},
      {"NaN", nan, 0},
      {"+inf", inf, 0},
      {"-inf", -inf, 0},
      {"1e30", 1e30f, 0},
      {"INT_MAX", static_cast<float>(INT32_MAX), 0},
  };
  constexpr int kSlots = 8;
  for (const ControllerNumberCase& c : cases) {
    SCOPED_TRACE(c.name);
    float slots[kSlots] = {};
    slots[5] = c.number;
    Operation read{};
    read.opcode = kOpMcc2;
    read.destination = 1;
    read.argumentCount = 1;
    read.arguments[0] = 5;
    EXPECT_EQ(builtinReadsOfOperations(&read, 1, false, false, slots, kSlots), c.reads);
    // Without the slot values, or with its slot written by the list.
    EXPECT_EQ(builtinReadsOfOperations(&read, 1, false), kEveryBuiltin);
    Operation list[2] = {renderBlockReadsCopy(0, 0), read};
    list[0].destination = 5;
    EXPECT_EQ(builtinReadsOfOperations(list, 2, false, false, slots, kSlots), kEveryBuiltin);
    // Another operation's reads join the read's.
    list[0] = renderBlockReadsCopy(mccSlotCode(kMccGain), 3);
    EXPECT_EQ(builtinReadsOfOperations(list, 2, false, false, slots, kSlots), c.reads | kBuiltinGain);
  }
  float slots[kSlots] = {};
  Operation read{};
  read.opcode = kOpMcc2;
  read.destination = 1;
  read.argumentCount = 1;
  // A slot past the voice's slots reads 0 (controller 0).
  read.arguments[0] = kSlots + 3;
  EXPECT_EQ(builtinReadsOfOperations(&read, 1, false, false, slots, kSlots), 0u);
  // A controller named as an operand, a hostile code, no argument.
  for (int32_t code : {mccSlotCode(7), INT32_MIN, INT32_MAX, -1}) {
    read.arguments[0] = code;
    EXPECT_EQ(builtinReadsOfOperations(&read, 1, false, false, slots, kSlots), kEveryBuiltin) << code;
  }
  read.arguments[0] = 2;
  read.argumentCount = 0;
  EXPECT_EQ(builtinReadsOfOperations(&read, 1, false, false, slots, kSlots), kEveryBuiltin);
  // MCC3 names its channel too.
  read.argumentCount = 2;
  read.opcode = kOpMcc3;
  EXPECT_EQ(builtinReadsOfOperations(&read, 1, false, false, slots, kSlots), kEveryBuiltin);
}

// A voice's list as the render keeps what it reads from turn to turn: after
// each change (made in place, as the engine makes them) the kept answer is
// the one found afresh, and a turn that changes nothing keeps it.
struct KeptReadsList {
  Operation first[3];
  Operation second[3];
  float slots[8];
  float otherSlots[8];
  Operation* operations;
  int count;
  uint32_t starts;
  bool extendedPath;
  bool skipOnce;
  float* slotValues;
};

struct KeptReadsStep {
  const char* name;
  void (*change)(KeptReadsList&);
  bool changesAnswer = true;
};

void keptReadsStandInKernel(OperationContext&, Operation&, const float*, const float*, float*) {}

TEST(RenderBlockBuiltinReads, AKeptAnswerFollowsEveryChangeOfWhatItWasFoundFrom) {
  KeptReadsList l{};
  l.first[0] = renderBlockReadsCopy(mccSlotCode(kMccKey), 2);
  l.first[1].opcode = kOpMcc2;
  l.first[1].destination = 1;
  l.first[1].argumentCount = 1;
  l.first[1].arguments[0] = 5;
  l.first[2] = renderBlockReadsCopy(mccSlotCode(kMccGain), 0);
  l.first[2].destination = 2;
  for (Operation& op : l.first) op.decodeKey = 1;
  for (Operation& op : l.second) op = renderBlockReadsCopy(mccSlotCode(kMccFreq), 1);
  l.second[0].decodeKey = 1;
  l.slots[5] = 7.0f;         // a MIDI controller: no built-in value
  l.otherSlots[5] = 130.0f;  // the velocity
  l.operations = l.first;
  l.count = 3;
  l.starts = 4;
  l.slotValues = l.slots;
  static const KeptReadsStep steps[] = {
      {"the first turn", [](KeptReadsList&) {}},
      {"the next turn, nothing changed", [](KeptReadsList&) {}, false},
      {"a restart copies another list into the records",
       [](KeptReadsList& k) {
         k.first[0].arguments[2] = mccSlotCode(kMccTime);
         ++k.starts;
       }},
      {"a new list", [](KeptReadsList& k) { k.operations = k.second; }},
      {"back to the first records", [](KeptReadsList& k) { k.operations = k.first; }},
      {"fewer operations", [](KeptReadsList& k) { k.count = 1; }},
      {"all of them again", [](KeptReadsList& k) { k.count = 3; }},
      {"decoded again for another path",
       [](KeptReadsList& k) {
         k.first[2].destination = kSendsSlot1;
         for (Operation& op : k.first) op.decodeKey = 2;
       }},
      {"the extended path keeps the sends inside the voice", [](KeptReadsList& k) { k.extendedPath = true; }},
      {"marked to run once per voice",
       [](KeptReadsList& k) {
         for (Operation& op : k.first) op.decodeKey = 3;
         k.first[0].decodedHold = kHoldVoiceConstant;
       },
       false},
      {"the once operations idle", [](KeptReadsList& k) { k.skipOnce = true; }},
      {"other slot values", [](KeptReadsList& k) { k.slotValues = k.otherSlots; }},
      {"a kernel stands in for the controller read",
       [](KeptReadsList&) { replaceFamilyKernel(kOpMcc2, keptReadsStandInKernel); }},
      {"the family's kernel back", [](KeptReadsList&) {}},
      {"no operations", [](KeptReadsList& k) { k.count = 0; }},
      {"a list again after none", [](KeptReadsList& k) { k.count = 3; }},
  };
  const OperationKernel own = familyKernel(kOpMcc2);
  KeptBuiltinReads kept{};
  uint32_t previous = 0xFFFFFFFFu;
  for (const KeptReadsStep& step : steps) {
    SCOPED_TRACE(step.name);
    step.change(l);
    if (std::string(step.name) == "the family's kernel back") replaceFamilyKernel(kOpMcc2, own);
    const uint32_t fresh =
        builtinReadsOfOperations(l.operations, l.count, l.extendedPath, l.skipOnce, l.slotValues, 8);
    EXPECT_EQ(
        keptBuiltinReads(kept, l.operations, l.count, l.starts, l.extendedPath, l.skipOnce, l.slotValues, 8),
        fresh);
    // The changes change the answer (else the step would show nothing).
    if (step.changesAnswer) {
      EXPECT_NE(fresh, previous);
    }
    previous = fresh;
  }
  replaceFamilyKernel(kOpMcc2, own);
}

}  // namespace
}  // namespace velostrin::test
