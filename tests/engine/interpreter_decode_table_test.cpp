// The interpreter's per-operation decoding: which fast form and operand kind
// each operation gets, and that a decoded list computes the
// same bits as the general path for ordinary and hostile values (NaN, +-inf,
// signed zeros, 1e30, INT_MAX), jumps over decoded operations included; so
// do CENTS and PAN computed in the interpreter (PAN's gains kept for its
// position), the envelopes with their stage steps kept, and lists whose
// repeated operations became copies, against the family functions computing
// everything afresh at every sample.
#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/interpreter.h"
#include "engine/operand_decode.h"
#include "engine/operation_context.h"
#include "engine/operation_dispatch.h"
#include "engine/ops_arith.h"
#include "engine/render_fixture.h"
#include "engine/voice_constants.h"
#include "language/opcodes.h"
#include "language/operation.h"

namespace velostrin::test {
namespace {

constexpr float kDecodeNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kDecodeInf = std::numeric_limits<float>::infinity();
constexpr int kDecodeSlots = 12;
constexpr int32_t kDecodeFreq = mccSlotCode(141);  // FREQ: a channel-0 value
constexpr int32_t kDecodeKey = mccSlotCode(128);   // KEY

// One operation: opcode, arguments, destination, comparison and jump target.
struct DecodeOp {
  int32_t opcode;
  std::vector<int32_t> arguments;
  int32_t destination;
  uint8_t comparison = kCompareAlways;
  int32_t jumpTarget = -1;
  uint8_t hold = 0;
};

Operation decodeMakeOperation(const DecodeOp& d) {
  Operation op{};
  op.opcode = d.opcode;
  op.argumentCount = static_cast<int32_t>(d.arguments.size());
  for (size_t k = 0; k < d.arguments.size() && k < kMaxArguments; ++k)
    op.arguments[k] = d.arguments[k];
  op.destination = d.destination;
  op.comparison = d.comparison;
  op.jumpTarget = d.jumpTarget;
  op.hold = d.hold;
  return op;
}

TEST(InterpreterDecodeForms, EachOperationGetsItsFastFormAndOperandKinds) {
  struct Case {
    const char* what;
    DecodeOp op;
    uint8_t form;
    uint8_t slotArguments;
  };
  const Case cases[] = {
      {"slot + slot", {kOpSum, {1, 2}, 3}, kFastSlotSum, 1},
      {"slot - slot", {kOpSub, {1, 2}, 3}, kFastSlotSub, 1},
      {"slot / slot", {kOpDiv, {1, 2}, 3}, kFastSlotDiv, 1},
      {"copy to OUT", {kOpCopy, {1}, kOutSlot}, kFastSlotCopy | kFastToOutput, 1},
      {"SIN of a slot", {kOpSin, {1}, 3}, kFastSlotSin, 1},
      {"FREQ x slot", {kOpProd, {kDecodeFreq, 2}, 3}, kFastSlotProd | kFastMcc0, 0},
      {"slot x KEY", {kOpProd, {2, kDecodeKey}, 3}, kFastSlotProd | kFastMcc1, 0},
      {"KEY < FREQ jump", {kOpIf, {kDecodeKey, kDecodeFreq}, kNoDestination, kCompareLess, 4},
       kFastJump | kFastMcc0 | kFastMcc1, 0},
      {"slot <> slot jump", {kOpIf, {1, 2}, kNoDestination, kCompareNotEqual, 4}, kFastJump, 1},
      {"GOTO keeps the general path", {kOpIf, {kUnusedJumpArgument, kUnusedJumpArgument}, kNoDestination}, 0, 0},
      {"a smoothed controller operand", {kOpProd, {mccSlotCode(7), 2}, 3}, 0, 0},
      {"a result into a controller", {kOpSum, {1, 2}, mccSlotCode(20)}, 0, 1},
      {"a result into nothing", {kOpSum, {1, 2}, 5000}, 0, 1},
      {"HOLD", {kOpSum, {1, 2}, 3, kCompareAlways, -1, 1}, 0, 1},
      {"POW", {kOpPow, {1, 2}, 3}, 0, 1},
      {"SIN with two arguments", {kOpSin, {1, 2}, 3}, 0, 1},
      {"+ with one argument", {kOpSum, {1}, 3}, 0, 1},
      {"an operand beyond the slots", {kOpSum, {1, 20}, 3}, 0, 0},
      {"OUT as an operand", {kOpSum, {kOutSlot, 1}, 3}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Operation op = decodeMakeOperation(c.op);
    decodeOperations(&op, 1, kDecodeSlots, RenderPath{false, 1, 1});
    EXPECT_EQ(op.fastForm, c.form);
    EXPECT_EQ(op.slotArguments, c.slotArguments);
  }
}

TEST(InterpreterDecodeForms, ControllerOperandsDecodeToTheirReadPaths) {
  struct Case {
    int mcc;
    uint8_t kind;
  };
  const Case cases[] = {
      {1, kOperandMccSmoothed},   {7, kOperandMccSmoothed},   {127, kOperandMccSmoothed},
      {133, kOperandMccSmoothed}, {135, kOperandMccSmoothed}, {0, kOperandMccRaw},
      {32, kOperandMccRaw},       {134, kOperandMccRaw},      {155, kOperandMccRaw},
      {170, kOperandMccRaw},      {158, kOperandMccRaw},      {199, kOperandMccRaw},
      {128, kOperandMccDirect},   {141, kOperandMccDirect},   {132, kOperandMcc},
      {157, kOperandMcc},         {200, kOperandMcc},         {460, kOperandMcc},
      {600, kOperandMcc},         {1000, kOperandMcc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mcc);
    Operation op = decodeMakeOperation({kOpCopy, {mccSlotCode(c.mcc)}, 1});
    decodeOperations(&op, 1, kDecodeSlots, RenderPath{false, 1, 1});
    EXPECT_EQ(op.argumentKinds[0], c.kind);
    EXPECT_EQ(op.argumentIndexes[0], c.mcc);
  }
}

// How a decoded list is packed per turn: HOLD operations left out of lists
// without jumps, an entry per operation (HOLD marked) with jumps, the fast
// forms whose arguments a later fast form overwrites before any general
// operation or the end marked, and lists too long or absent not packed.
TEST(InterpreterDecodeForms, CompactListsPackTheirEntries) {
  constexpr uint8_t kOver = kCompactArgumentsOverwritten;
  struct Case {
    const char* what;
    std::vector<DecodeOp> program;
    bool packed;
    uint8_t skipsHold;
    uint8_t pure;
    std::vector<uint8_t> forms;  // the entries up to the end entry
    std::vector<int16_t> records;
  };
  const DecodeOp hold{kOpSum, {1, 2}, 3, kCompareAlways, -1, 1};
  const Case cases[] = {
      {"the statement voice",
       {hold, hold, {kOpProd, {kDecodeFreq, 2}, 4}, {kOpSum, {4, 5}, 5}, {kOpSin, {5}, 6},
        {kOpProd, {7, 2}, 7}, {kOpProd, {6, 7}, 8}, {kOpProd, {8, 2}, kOutSlot}},
       true, 1, 1,
       {kFastSlotProd | kFastMcc0 | kOver, kFastSlotSum | kOver, kFastSlotSin | kOver, kFastSlotProd | kOver,
        kFastSlotProd | kOver, kFastSlotProd | kFastToOutput},
       {2, 3, 4, 5, 6, 7}},
      {"a unary form does not cover argument 1",
       {{kOpSum, {1, 2}, 3}, {kOpSin, {3}, 4}}, true, 1, 1, {kFastSlotSum, kFastSlotSin}, {0, 1}},
      {"a general operation keeps the arguments before it",
       {{kOpSum, {1, 2}, 3}, {kOpPow, {3, 2}, 4}, {kOpSum, {1, 2}, 5}, {kOpSub, {4, 5}, 6}},
       true, 1, 0, {kFastSlotSum, kFastNone, kFastSlotSum | kOver, kFastSlotSub}, {0, 1, 2, 3}},
      {"a jump keeps every entry and every argument",
       {hold, {kOpSum, {1, 2}, 3}, {kOpIf, {1, 2}, kNoDestination, kCompareLess, 3}, {kOpSum, {1, 2}, 4}},
       true, 0, 0, {kCompactHold, kFastSlotSum, kFastJump, kFastSlotSum}, {0, 1, 2, 3}},
      {"GOTO keeps every entry", {hold, {kOpIf, {kUnusedJumpArgument, kUnusedJumpArgument}, kNoDestination}},
       true, 0, 0, {kCompactHold, kFastNone}, {0, 1}},
      {"HOLD operations only", {hold, hold}, true, 1, 1, {}, {}},
      {"the empty list", {}, false, 0, 0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Operation> ops;
    for (const DecodeOp& d : c.program) ops.push_back(decodeMakeOperation(d));
    decodeOperations(ops.data(), static_cast<int>(ops.size()), kDecodeSlots, RenderPath{false, 1, 1});
    Voice v{};
    v.operations = ops.empty() ? nullptr : ops.data();
    v.operationCount = static_cast<int32_t>(ops.size());
    v.startCount = 7;
    CompactList list;
    compactOperationList(v, &list);
    EXPECT_EQ(list.operations != nullptr, c.packed);
    if (!c.packed) continue;
    EXPECT_EQ(list.starts, 7u);
    EXPECT_EQ(list.skipsHold, c.skipsHold);
    EXPECT_EQ(list.pure, c.pure);
    for (size_t k = 0; k <= c.forms.size(); ++k) {
      SCOPED_TRACE(k);
      if (k == c.forms.size()) {
        EXPECT_EQ(list.entries[k].fastForm, kCompactEnd);
        break;
      }
      EXPECT_EQ(list.entries[k].fastForm, c.forms[k]);
      EXPECT_EQ(list.entries[k].record, c.records[k]);
      const Operation& op = ops[static_cast<size_t>(c.records[k])];
      EXPECT_EQ(list.entries[k].argumentIndexes[0], op.argumentIndexes[0]);
      EXPECT_EQ(list.entries[k].argumentIndexes[1], op.argumentIndexes[1]);
      EXPECT_EQ(list.entries[k].destinationIndex, op.destinationIndex);
    }
  }

  // Hostile lists: longer than a compact list holds, a negative count, an
  // absurd count with no operations: not packed, and the run takes the
  // records' path (the long list computes what it computes unpacked).
  std::vector<Operation> longList(kCompactOperations + 1, decodeMakeOperation({kOpSum, {1, 2}, 3}));
  decodeOperations(longList.data(), kCompactOperations + 1, kDecodeSlots, RenderPath{false, 1, 1});
  for (int32_t count : {kCompactOperations + 1, -1, INT_MIN}) {
    SCOPED_TRACE(count);
    Voice v{};
    v.operations = longList.data();
    v.operationCount = count;
    CompactList list;
    compactOperationList(v, &list);
    EXPECT_EQ(list.operations, nullptr);
  }
  Voice none{};
  none.operationCount = INT_MAX;
  CompactList list;
  compactOperationList(none, &list);
  EXPECT_EQ(list.operations, nullptr);
}

// A list of fast forms whose operands are the results just computed, with a
// conditional jump over two of them: 10 = 1 x 2; 4 = 10 + 3; 5 = SIN(4);
// IF 5 < 11 jump to the sixth operation; 6 = 5 x 2; 7 = 6 - 1; 8 = 7 + 7;
// OUT = 8; 9 = 8 x 8.
std::vector<DecodeOp> decodeChainProgram() {
  return {
      {kOpProd, {1, 2}, 10},
      {kOpSum, {10, 3}, 4},
      {kOpSin, {4}, 5},
      {kOpIf, {5, 11}, kNoDestination, kCompareLess, 4},
      {kOpProd, {5, 2}, 6},
      {kOpSub, {6, 1}, 7},
      {kOpSum, {7, 7}, 8},
      {kOpCopy, {8}, kOutSlot},
      {kOpProd, {8, 8}, 9},
  };
}

// The general path's reference for the operations the interpreter and the
// envelopes shorten: each runs its family function with nothing kept from
// the sample before (PAN's gains and the envelope's stage step computed
// again), CENTS and PAN through the arithmetic family's switch.
OperationKernel gDecodeEngineKernels[kFamilyKernelCount];

void decodeAfreshKernel(OperationContext& c, Operation& op, const float* aL, const float* aR, float* r) {
  op.stepMemo = 0;
  op.panMemo = 0;
  if (const OperationKernel kernel = gDecodeEngineKernels[op.decodedOpcode])
    kernel(c, op, aL, aR, r);
  else
    runArithmeticOperation(op.decodedOpcode, c, op, aL, aR, r);
}

// Stands decodeAfreshKernel in for those operations while it lives.
struct DecodeAfreshKernels {
  static constexpr int kOpcodes[] = {kOpCents, kOpPan, kOpEnv0, kOpEnv1, kOpEnv2, kOpEnv, kOpEnvCurve};
  DecodeAfreshKernels() {
    for (int opcode : kOpcodes) gDecodeEngineKernels[opcode] = replaceFamilyKernel(opcode, decodeAfreshKernel);
  }
  ~DecodeAfreshKernels() {
    for (int opcode : kOpcodes) replaceFamilyKernel(opcode, gDecodeEngineKernels[opcode]);
  }
};

// Runs a list of operations over a voice of its own, sample by sample, once
// decoded and once with every fast form and chain cleared (the general path),
// and compares every slot and the output pair bit for bit.
class InterpreterDecodeRun : public RenderFixture {
 protected:
  struct Run {
    std::vector<uint32_t> bits;  // slots then OUT, left and right, per sample
  };

  enum class Path { kGeneral, kDecoded, kCompact };

  // With `merge` the decoded paths also turn repeated operations into copies
  // (as a voice's start does); the argument arrays are then not compared (a
  // copy gathers one argument).
  Run runList(const std::vector<DecodeOp>& program, const std::vector<float>& left,
              const std::vector<float>& right, Path path, int samples, bool merge = false) {
    std::vector<Operation> ops;
    for (const DecodeOp& d : program) ops.push_back(decodeMakeOperation(d));
    std::vector<float> slotsLeft(left);
    std::vector<float> slotsRight(right);
    slotsLeft.resize(kDecodeSlots, 0.0f);
    slotsRight.resize(kDecodeSlots, 0.0f);
    Voice v{};
    v.operations = ops.empty() ? nullptr : ops.data();
    v.operationCount = static_cast<int32_t>(ops.size());
    v.slotValuesLeft = slotsLeft.data();
    v.slotValuesRight = slotsRight.data();
    v.slotCount = kDecodeSlots;
    v.key = 60;
    decodeOperations(ops.data(), static_cast<int>(ops.size()), kDecodeSlots, RenderPath{false, 1, 1});
    if (path == Path::kGeneral)
      for (Operation& op : ops) op.fastForm = kFastNone;
    else if (merge)
      mergeIdenticalOperations(ops.data(), static_cast<int>(ops.size()), kDecodeSlots,
                               *std::make_unique<VoiceConstantScratch>());
    std::optional<DecodeAfreshKernels> afresh;
    if (path == Path::kGeneral) afresh.emplace();
    CompactList list;
    compactOperationList(v, &list);
    Run run;
    for (int s = 0; s < samples; ++s) {
      OperationContext c{};
      c.plugin = &plugin();
      c.voice = &v;
      c.key = 60;
      c.now = s;
      c.sampleIndex = s;
      c.triggerTime = 0;
      c.releaseLimit = releaseLimit_;
      c.sampleRate = 48000.0f;
      c.outputPairs = 1;
      if (path == Path::kCompact)
        runOperationList(c, list);
      else
        runOperationList(c);
      for (int k = 0; k < kDecodeSlots; ++k) {
        run.bits.push_back(std::bit_cast<uint32_t>(slotsLeft[static_cast<size_t>(k)]));
        run.bits.push_back(std::bit_cast<uint32_t>(slotsRight[static_cast<size_t>(k)]));
      }
      run.bits.push_back(std::bit_cast<uint32_t>(plugin().render.outAccumulators[0][0]));
      run.bits.push_back(std::bit_cast<uint32_t>(plugin().render.outAccumulators[0][1]));
      for (int k = 0; k < 3 && !merge; ++k) {
        run.bits.push_back(std::bit_cast<uint32_t>(plugin().render.argumentsLeft[k]));
        run.bits.push_back(std::bit_cast<uint32_t>(plugin().render.argumentsRight[k]));
      }
    }
    return run;
  }

  void expectSameAsGeneralPath(const std::vector<DecodeOp>& program, const std::vector<float>& left,
                               const std::vector<float>& right, int samples = 4, bool merge = false) {
    const Run general = runList(program, left, right, Path::kGeneral, samples, merge);
    for (Path path : {Path::kDecoded, Path::kCompact}) {
      SCOPED_TRACE(path == Path::kDecoded ? "decoded" : "compact");
      const Run fast = runList(program, left, right, path, samples, merge);
      ASSERT_EQ(fast.bits.size(), general.bits.size());
      for (size_t i = 0; i < fast.bits.size(); ++i) {
        // Where two NaNs meet, which payload survives follows the order the
        // compiler gave the (commutative) instruction: any NaN matches.
        const bool bothNan = std::isnan(std::bit_cast<float>(fast.bits[i])) &&
                             std::isnan(std::bit_cast<float>(general.bits[i]));
        if (!bothNan) {
          ASSERT_EQ(fast.bits[i], general.bits[i]) << "entry " << i;
        }
      }
    }
  }

  int64_t releaseLimit_ = 1 << 30;  // the voice's release: never, unless a case sets it
};

// Values for slots 1, 2, 3 and 11 on each side: ordinary ones, then the
// hostile ones, a side equal in every bit to the other (SIN computed once)
// and sides that differ only in the sign of zero or the NaN payload.
TEST_F(InterpreterDecodeRun, DecodedListsComputeTheGeneralPathsBitsForHostileValues) {
  make();
  const float maxInt = static_cast<float>(INT_MAX);
  const float otherNan = std::bit_cast<float>(0x7fc00123u);
  struct Values {
    float left[4];
    float right[4];
  };
  const Values values[] = {
      {{0.5f, 2.0f, -1.0f, 0.0f}, {0.25f, -3.0f, 4.0f, 0.0f}},
      {{kDecodeNan, 1.0f, 0.0f, 0.0f}, {kDecodeNan, 1.0f, 0.0f, 0.0f}},
      {{kDecodeNan, kDecodeNan, kDecodeNan, kDecodeNan}, {otherNan, -kDecodeNan, kDecodeNan, 1.0f}},
      {{kDecodeInf, -kDecodeInf, kDecodeInf, 0.0f}, {-kDecodeInf, kDecodeInf, 0.0f, -0.0f}},
      {{0.0f, 0.0f, -0.0f, 0.0f}, {-0.0f, -0.0f, 0.0f, -0.0f}},
      {{1e30f, 1e30f, -1e30f, 1e30f}, {1e30f, -1e30f, 1e-30f, -1e30f}},
      {{maxInt, -maxInt, maxInt, 1.0f}, {maxInt, 0.5f, -2.0f, maxInt}},
      {{-1.0f, -2.0f, -3.0f, -4.0f}, {-1.0f, -2.0f, -3.0f, -4.0f}},
  };
  for (const Values& v : values) {
    SCOPED_TRACE(::testing::Message() << v.left[0] << " " << v.right[0] << " " << v.left[1] << " "
                                      << v.right[1]);
    std::vector<float> left(kDecodeSlots, 0.0f);
    std::vector<float> right(kDecodeSlots, 0.0f);
    const int slots[] = {1, 2, 3, 11};
    for (int k = 0; k < 4; ++k) {
      left[static_cast<size_t>(slots[k])] = v.left[k];
      right[static_cast<size_t>(slots[k])] = v.right[k];
    }
    expectSameAsGeneralPath(decodeChainProgram(), left, right);
    // HOLD operations (run at the first sample only) and a general operation
    // between fast forms, without jumps: the compact list leaves the HOLD
    // operations out after the first sample and keeps the arguments the
    // general operation and the end of the list leave behind.
    expectSameAsGeneralPath({{kOpSum, {1, 2}, 4, kCompareAlways, -1, 1},
                             {kOpProd, {kDecodeFreq, 3}, 5},
                             {kOpSum, {5, 4}, 4},
                             {kOpSin, {4}, 6},
                             {kOpPow, {6, 2}, 7},
                             {kOpCopy, {11, 7}, 8},
                             {kOpProd, {1, 6}, 9, kCompareAlways, -1, 1},
                             {kOpProd, {6, 1}, kOutSlot}},
                            left, right);
    // Fast forms only: the short loop.
    expectSameAsGeneralPath({{kOpCopy, {1}, 4, kCompareAlways, -1, 1},
                             {kOpProd, {kDecodeFreq, 3}, 5},
                             {kOpSum, {4, 5}, 4},
                             {kOpSin, {4}, 6},
                             {kOpDiv, {6, 11}, 7},
                             {kOpSub, {7, kDecodeKey}, 8},
                             {kOpProd, {8, 2}, kOutSlot}},
                            left, right);
    // CENTS and PAN: positions that stay, move at every sample (slot 1 grows
    // by slot 3) or read the output pair; repeated operations, also chains
    // of them and once under HOLD, made copies.
    const std::vector<DecodeOp> pitchAndPan = {
        {kOpCents, {11, 1}, 4},
        {kOpProd, {2, 3}, 5},
        {kOpCents, {11, 1}, 6},
        {kOpProd, {2, 3}, 7},
        {kOpCents, {4, 5}, 8},
        {kOpCents, {6, 7}, 9},
        {kOpCents, {11, 2}, 10, kCompareAlways, -1, 1},
        {kOpCents, {11, 2}, 10},
        {kOpSum, {8, 9}, kOutSlot},
        {kOpPan, {kOutSlot, 11}, kOutSlot},
        {kOpPan, {kOutSlot, 1}, 8},
        {kOpPan, {9, 1}, 9},
        {kOpPan, {kOutSlot, 2}, kOutSlot},
        {kOpSum, {1, 3}, 1},
    };
    expectSameAsGeneralPath(pitchAndPan, left, right, 6);
    expectSameAsGeneralPath(pitchAndPan, left, right, 6, true);
    // The envelopes through every stage, with times that stay (the hostile
    // values, 0), that move at every sample (slot 1), and a release.
    const std::vector<DecodeOp> envelopes = {
        {kOpEnv1, {0, 2, 11, 3, 0, 1}, 4},
        {kOpEnv0, {0, 0, 11, 1}, 5},
        {kOpEnv2, {3, 0, 11, 2, 0, 0}, 6},
        {kOpEnv, {0, 11, 2, 3, 11, 0, 1, 0, 2, 3, 1}, 7},
        {kOpEnvCurve, {0, 2, 0, 1, 0, 3, 0, 11}, 8},
        {kOpEnv1, {0, 0, 11, 0, 1, 0}, 9},
        {kOpSum, {1, 3}, 1},
    };
    releaseLimit_ = 250;
    expectSameAsGeneralPath(envelopes, left, right, 400);
    releaseLimit_ = 1 << 30;
    // Every comparison, against NaN too, jumping over a decoded operation.
    for (uint8_t comparison = kCompareEqual; comparison <= kCompareNotEqual; ++comparison) {
      SCOPED_TRACE(static_cast<int>(comparison));
      expectSameAsGeneralPath({{kOpIf, {1, 2}, kNoDestination, comparison, 1},
                               {kOpSum, {1, 3}, 4},
                               {kOpDiv, {1, 2}, 5},
                               {kOpSin, {5}, 6},
                               {kOpProd, {kDecodeKey, 6}, 7},
                               {kOpIf, {kDecodeFreq, 3}, kNoDestination, comparison, 5},
                               {kOpSub, {7, kDecodeFreq}, 8},
                               {kOpCopy, {8}, kOutSlot}},
                              left, right);
    }
  }
}

// A backward jump that is always taken ends the run at the jump limit (a
// bounded render), the same way decoded or not; the empty list, absurd
// argument counts and opcodes run without reading beyond their arrays.
TEST_F(InterpreterDecodeRun, EndlessJumpsEmptyListsAndAbsurdCountsStayBounded) {
  make();
  expectSameAsGeneralPath({{kOpSum, {1, 2}, 4}, {kOpIf, {1, 1}, kNoDestination, kCompareEqual, -1}},
                          {0.0f, 1.0f, 2.0f}, {0.0f, 1.0f, 2.0f}, 2);
  EXPECT_EQ(plugin().render.jumpLimitReached, 1);
  expectSameAsGeneralPath({}, {}, {}, 2);

  for (int32_t count : {INT_MAX, INT_MIN, -1, 0, kMaxArguments, kMaxArguments + 1, 1000}) {
    for (int32_t opcode : {int32_t{kOpSum}, int32_t{kOpSin}, kOpIf, 999, -2, INT_MAX}) {
      SCOPED_TRACE(::testing::Message() << "count " << count << " opcode " << opcode);
      Operation op = decodeMakeOperation({opcode, {}, 3, kCompareLess, INT_MAX});
      op.argumentCount = count;
      for (int k = 0; k < kMaxArguments; ++k) op.arguments[k] = k % 2 == 0 ? 1 : kDecodeFreq;
      decodeOperations(&op, 1, kDecodeSlots, RenderPath{false, 1, 1});
      EXPECT_LE(op.decodedArgumentCount, kMaxArguments);
      std::vector<float> slotsLeft(kDecodeSlots, 1e30f);
      std::vector<float> slotsRight(kDecodeSlots, -kDecodeInf);
      Voice v{};
      v.operations = &op;
      v.operationCount = 1;
      v.slotValuesLeft = slotsLeft.data();
      v.slotValuesRight = slotsRight.data();
      v.slotCount = kDecodeSlots;
      OperationContext c{};
      c.plugin = &plugin();
      c.voice = &v;
      c.outputPairs = 1;
      c.sampleRate = 48000.0f;
      for (int s = 0; s < 3; ++s) {
        c.now = s;
        c.sampleIndex = s;
        runOperationList(c);
      }
    }
  }
}

}  // namespace
}  // namespace velostrin::test
