// The built-in values a list can read, from argument codes at the edges of
// the range that names controllers: the codes of MCC 0 and of the highest
// MCC an operand may name, the codes just outside them, and hostile codes
// (INT_MIN, INT_MAX, 0, -1), in the first argument position, the last, and
// a position beyond the operation's count. Only codes inside the range add
// their controller's bit.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "engine/builtin_reads.h"
#include "engine/pitch.h"
#include "language/operation.h"

namespace velostrin::test {
namespace {

struct VsReadsCase {
  const char* what;
  int32_t code;
  uint32_t reads;  // the bits the code adds
};

TEST(VoiceStretchBuiltinReads, OnlyCodesThatNameAControllerAddItsBit) {
  const VsReadsCase cases[] = {
      {"INT_MIN", INT_MIN, 0},
      {"INT_MAX", INT_MAX, 0},
      {"0 (a value slot)", 0, 0},
      {"-1", -1, 0},
      {"just above MCC 0", kMccSlotBase + 1, 0},
      {"MCC 0", kMccSlotBase, builtinBitOfMcc(0)},
      {"FREQ", kMccSlotBase - 141, kBuiltinFreq},
      {"TIME", kMccSlotBase - 146, kBuiltinTime},
      {"KEY", kMccSlotBase - 128, kBuiltinKey},
      {"the highest MCC", kMccSlotBase - kMaxSlotMcc, builtinBitOfMcc(kMaxSlotMcc)},
      {"just beyond the highest MCC", kMccSlotBase - kMaxSlotMcc - 1, 0},
  };
  for (const VsReadsCase& k : cases)
    for (int position : {0, kMaxArguments - 1, 5}) {
      SCOPED_TRACE(std::string(k.what) + " at argument " + std::to_string(position));
      Operation ops[2] = {};
      for (Operation& op : ops) {
        op.opcode = kOpCopy;
        op.destination = 3;
        for (int32_t& a : op.arguments) a = 2;
      }
      ops[1].argumentCount = 2;
      ops[1].arguments[position] = k.code;
      // A list that also reads KEY elsewhere: the code's bit joins it.
      ops[0].arguments[1] = kMccSlotBase - 128;
      EXPECT_EQ(builtinReadsOfOperations(ops, 2, false), kBuiltinKey | k.reads);
    }
}

}  // namespace
}  // namespace velostrin::test
