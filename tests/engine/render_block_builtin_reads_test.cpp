// The built-in values a list of operations can read, as told by its argument
// codes: the codes at and around the edges of the controller range, hostile
// codes that overflow a naive difference, and a controller named at any of
// the argument positions (also past the operation's argument count).
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "core/mcc_space.h"
#include "engine/builtin_reads.h"
#include "engine/pitch.h"
#include "language/opcodes.h"
#include "language/operation.h"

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

}  // namespace
}  // namespace velostrin::test
