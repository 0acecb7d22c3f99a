// Runs one effect operation's kernel sample by sample outside a voice: an
// operation with a state buffer from a pool, installed the way voice start
// installs it, and a context at 48 kHz.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/buffer_pool.h"
#include "engine/operation_context.h"
#include "engine/operation_dispatch.h"
#include "engine/operation_memory.h"
#include "language/operation.h"

namespace velostrin::test {

constexpr float kHarnessRate = 48000.0f;
constexpr double kHarnessPi = 3.14159265358979323846;

class EffectKernel {
 public:
  // ringFloats: the state buffer of a delay operation (ignored by the
  // others); bufferFloats, when not 0, the state buffer of any family.
  explicit EffectKernel(int opcode, int64_t ringFloats = 1 << 16, BufferPool* pool = nullptr,
                        int64_t bufferFloats = 0)
      : ownPool_(pool ? nullptr : std::make_unique<BufferPool>()),
        pool_(pool ? pool : ownPool_.get()),
        op_(std::make_unique<Operation>()) {
    op_->opcode = opcode;
    op_->initMarker = -1;
    op_->fresh = 1;
    const int64_t floats = bufferFloats > 0 ? bufferFloats : stateBufferFloats(opcode, ringFloats);
    if (floats > 0) {
      EXPECT_TRUE(installStateBuffer(*pool_, *op_, opcode, floats));
    }
    kernel_ = familyKernel(opcode);
    EXPECT_NE(kernel_, nullptr) << opcode;
    c_.sampleRate = kHarnessRate;
    c_.inverseSampleRate = 1.0f / kHarnessRate;
    c_.twoPiOverSampleRate = 6.2831855f / kHarnessRate;
    c_.piOverSampleRate = 3.14159274f / kHarnessRate;
    c_.samplesPerMs = kHarnessRate / 1000.0f;
    c_.samplesPerBar = 96000.0f;  // 120 BPM, 4/4
    c_.voiceIndex = 0;
  }
  ~EffectKernel() { freeStateBuffer(*op_); }

  Operation& op() { return *op_; }
  OperationContext& context() { return c_; }

  // One sample with arguments left and right; returns (r.L, r.R).
  std::array<float, 2> step(const std::vector<float>& left, const std::vector<float>& right) {
    float aL[kMaxArguments] = {};
    float aR[kMaxArguments] = {};
    for (size_t i = 0; i < left.size() && i < kMaxArguments; ++i) aL[i] = left[i];
    for (size_t i = 0; i < right.size() && i < kMaxArguments; ++i) aR[i] = right[i];
    if (op_->gatherFrom > 0)  // the arguments before gatherFrom keep their first values
      for (int i = 0; i < op_->gatherFrom; ++i) {
        aL[i] = firstL_[i];
        aR[i] = firstR_[i];
      }
    else
      for (int i = 0; i < kMaxArguments; ++i) {
        firstL_[i] = aL[i];
        firstR_[i] = aR[i];
      }
    float r[2] = {0.0f, 0.0f};
    kernel_(c_, *op_, aL, aR, r);
    c_.now++;
    c_.firstSample = false;
    return {r[0], r[1]};
  }
  std::array<float, 2> step(const std::vector<float>& both) { return step(both, both); }

 private:
  std::unique_ptr<BufferPool> ownPool_;
  BufferPool* pool_;
  std::unique_ptr<Operation> op_;
  OperationKernel kernel_ = nullptr;
  OperationContext c_{};
  float firstL_[kMaxArguments] = {};
  float firstR_[kMaxArguments] = {};
};

}  // namespace velostrin::test
