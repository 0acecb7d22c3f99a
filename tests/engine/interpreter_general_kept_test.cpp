// The general path's arguments left in the shared argument arrays from one
// sample to the next of a voice turn: which arguments the decoding marks as
// kept, and that every family kernel still finds each of its arguments in
// the arrays, whatever runs between two of its samples (other voices and
// layers, the POST section, other operations gathering the same positions,
// jumps over it, blocks of one sample).
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/plugin.h"
#include "engine/interpreter.h"
#include "engine/operand_decode.h"
#include "engine/operation_context.h"
#include "engine/render_fixture.h"
#include "language/operation.h"

namespace velostrin::test {
namespace {

// What the contract-checking kernel saw.
struct KeptCheck {
  int64_t runs = 0;
  int64_t wrong = 0;  // arguments that differed from their slot's value
};
KeptCheck gKeptCheck;

// ENV0's stand-in: checks that every value-slot argument it reads (from
// gatherFrom on) holds its slot's value in both channels, and returns a sum
// of them so that the render depends on them.
void keptCheckingKernel(OperationContext& c, Operation& op, const float* aL, const float* aR, float* r) {
  ++gKeptCheck.runs;
  float sum = 0.0f;
  for (int k = op.gatherFrom; k < op.decodedArgumentCount; ++k) {
    if (op.argumentKinds[k] != kOperandSlot) continue;
    const int index = op.argumentIndexes[k];
    if (std::bit_cast<uint32_t>(aL[k]) != std::bit_cast<uint32_t>(c.voice->slotValuesLeft[index]) ||
        std::bit_cast<uint32_t>(aR[k]) != std::bit_cast<uint32_t>(c.voice->slotValuesRight[index]))
      ++gKeptCheck.wrong;
    sum += aL[k] * static_cast<float>(k);
  }
  r[0] = r[1] = std::isfinite(sum) ? sum * 1e-6f : 0.0f;
}

class InterpreterGeneralKept : public RenderFixture {};

// The kept marks of a decoded list: the trailing arguments that read value
// slots the list never writes, at positions 2 and above that no other
// operation gathers.
TEST_F(InterpreterGeneralKept, TheDecodingKeepsUnwrittenSlotsAtPositionsNoOtherOperationGathers) {
  constexpr int kSlots = 12;
  constexpr int32_t kKey = mccSlotCode(128);
  struct Op {
    int32_t opcode;
    std::vector<int32_t> arguments;
    int32_t destination;
  };
  struct Case {
    const char* what;
    std::vector<Op> list;
    std::vector<uint8_t> keptFrom;
  };
  const Case cases[] = {
      {"constants of the only general operation", {{91, {1, 2, 3, 4, 5}, 6}, {kOpProd, {6, 2}, 7}}, {2, 0}},
      {"a slot the list writes is gathered", {{91, {1, 2, 3, 4, 5}, 6}, {kOpSum, {6, 2}, 4}}, {4, 0}},
      {"a written slot counts wherever the write is", {{kOpCopy, {1}, 3}, {91, {1, 2, 3, 4, 5}, 6}}, {0, 3}},
      {"positions another operation gathers", {{91, {1, 2, 3, 4, 5}, 6}, {91, {1, 2, 3, 4}, 7}}, {4, 0}},
      {"a controller argument is gathered", {{91, {1, 2, kKey, 3}, 6}}, {3}},
      {"a last slot beyond the voice's reads 0 and is gathered", {{91, {1, 2, 3, 50}, 6}}, {0}},
      {"no kept argument below position 2", {{91, {1, 2}, 6}}, {0}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    std::vector<Operation> ops(tc.list.size());
    for (size_t i = 0; i < tc.list.size(); ++i) {
      Operation& op = ops[i];
      op = Operation{};
      op.opcode = tc.list[i].opcode;
      op.destination = tc.list[i].destination;
      op.argumentCount = static_cast<int32_t>(tc.list[i].arguments.size());
      for (size_t k = 0; k < tc.list[i].arguments.size(); ++k) op.arguments[k] = tc.list[i].arguments[k];
      op.gatheredAt = 77;
    }
    decodeOperations(ops.data(), static_cast<int>(ops.size()), kSlots, RenderPath{false, 1, 1});
    for (size_t i = 0; i < ops.size(); ++i) {
      EXPECT_EQ(ops[i].keptFrom, tc.keptFrom[i]) << i;
      EXPECT_EQ(ops[i].gatheredAt, 0) << i;  // no gathering since the decoding
    }
  }
}

// Every run of the kernel finds its arguments in the arrays, rendered in
// blocks of several sizes (one sample included), with the kept marks in use.
TEST_F(InterpreterGeneralKept, KernelsFindTheirArgumentsWhateverRanBetweenTwoOfTheirSamples) {
  ScopedKernel kernel(kTestKernelOpcode, keptCheckingKernel);
  struct Case {
    const char* what;
    std::string text;
    std::vector<int> layers;  // a note on each
    bool kept;                // the first layer's list keeps arguments
  };
  const Case cases[] = {
      {"one voice", "LAYER\r\na = KEY * 0.01\r\nb = ENV0(a, 0.5, 2, 3)\r\nOUT = b * 0.5\r\n", {1}, true},
      {"two layers with other constants at the same positions",
       "LAYER\r\na = KEY * 0.01\r\nb = ENV0(a, 0.5, 2, 3)\r\nOUT = b * 0.5\r\n"
       "LAYER\r\na = KEY * 0.02\r\nb = ENV0(a, 0.25, 7, 8)\r\nOUT = b * 0.5\r\n",
       {1, 2, 1, 2},
       true},
      {"a POST section gathering the same positions",
       "POST\r\nOUT = ENV0(OUT, 1, 5, 6) + OUT\r\nLAYER\r\na = KEY * 0.01\r\nb = ENV0(a, 0.5, 2, 3)\r\n"
       "OUT = b * 0.5\r\n",
       {1, 1},
       true},
      {"two general operations of one list at the same positions",
       "LAYER\r\na = KEY * 0.01\r\nb = ENV0(a, 0.5, 2, 3)\r\nc = ENV0(b, 0.5, 5, 6)\r\nOUT = c * 0.5\r\n",
       {1},
       false},
      {"an argument the list writes",
       "LAYER\r\nHOLD k = 0\r\nk = k + 1\r\nb = ENV0(k, 0.5, k, 3)\r\nOUT = b * 0.001\r\n",
       {1},
       true},
      {"a jump over the operation every other sample",
       "LAYER\r\nHOLD t = 0\r\nt = 1 - t\r\nIF t > 0.5 GOTO S\r\nb = ENV0(t, 0.5, 2, 3)\r\nLABEL S\r\n"
       "OUT = b * 0.5 + 0.001\r\n",
       {1},
       true},
      {"hostile constants", "LAYER\r\nb = ENV0(KEY, 2147483647, 1e30, -1e30)\r\nOUT = b\r\n", {1}, true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    load(tc.text);
    ASSERT_FALSE(HasFatalFailure());
    int first = -1;
    for (size_t n = 0; n < tc.layers.size(); ++n) {
      const int v = play(60 + static_cast<int>(n), 127, -1, tc.layers[n]);
      ASSERT_GE(v, 0);
      if (n == 0) first = v;
    }
    bool kept = false;
    for (int i = 0; i < voice(first).operationCount; ++i) kept |= voice(first).operations[i].keptFrom != 0;
    EXPECT_EQ(kept, tc.kept);
    gKeptCheck = KeptCheck{};
    for (int n : {kBlock, 1, 1, 7, kBlock, 3}) render(n);
    EXPECT_GT(gKeptCheck.runs, 0);
    EXPECT_EQ(gKeptCheck.wrong, 0);
    dispatch(vst::effMainsChanged, 0, 0);
  }
}

}  // namespace
}  // namespace velostrin::test
