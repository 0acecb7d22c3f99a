// The scaled controller read's inline form against the general one, number by
// number: both must return the same bits and leave the same smoothing states
// and controller values, with hostile stored values (NaN, infinities, 1e30,
// negative), hostile channels and numbers, before and after a change time,
// with and without a reset, for VARs of every scale. Then the change time and
// the smoothing state each number's read follows, as the render's settled
// modulators name them.
#include "engine/controller_reads.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/core_fixture.h"
#include "core/mcc_space.h"
#include "core/random.h"
#include "core/sample_time.h"

namespace velostrin::test {
namespace {

uint32_t controllerReadBits(float x) {
  uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

class ScaledControllerReads : public CoreFixture {
 protected:
  // Every stored value `value`, changed at `changeTime` from `value` / 2.
  void fill(float value, int64_t changeTime) {
    MccSpace& s = plugin_->mcc;
    for (int ch = 0; ch < kMidiChannels; ++ch) {
      for (int m = 0; m < kSampleAccurateMccs; ++m) {
        s.currentValue[ch][m] = value;
        s.previousValue[ch][m] = value * 0.5f;
        s.changeTime[ch][m] = changeTime;
      }
      for (int k = 0; k < kMidiKeys; ++k) {
        s.polyAftertouch[ch][k] = value;
        s.polyAftertouchPrevious[ch][k] = value * 0.5f;
        s.polyAftertouchChangeTime[ch][k] = changeTime;
      }
      for (int m = 0; m < kSmoothedMccs; ++m) s.renderSmoothingState[ch][m] = value * 0.25f + 1.0f;
    }
    for (int k = 0; k < kMidiKeys; ++k) s.keyStates[k] = k % 3;
    for (int i = 0; i < kVstVarCount; ++i) plugin_->vstVars.value[i] = value;
  }

  Plugin* plugin_ = nullptr;
};

TEST_F(ScaledControllerReads, TheInlineFormMatchesTheGeneralOneBitForBit) {
  plugin_ = &create();
  Plugin& p = *plugin_;
  p.render.currentKey = 61;
  const float values[] = {0.0f, 63.5f, 127.0f, -5.0f, 1e30f, NAN, INFINITY, -INFINITY};
  const int channels[] = {0, 15, -1, 16, INT_MAX};
  std::vector<int> numbers;
  for (int m = -2; m <= 1010; ++m) numbers.push_back(m);
  numbers.insert(numbers.end(), {INT_MAX, INT_MIN, 1100});
  const int64_t now = 5000;
  // The smoothing states and controller values a read of m may touch, all
  // channels: m's column, the current key's poly aftertouch and the noise.
  auto touched = [&](int m) {
    std::vector<float*> cells;
    MccSpace& s = p.mcc;
    for (int ch = 0; ch < kMidiChannels; ++ch) {
      for (int column : {m, kMccPolyAftertouch + p.render.currentKey, int{kMccNoise}})
        if (column >= 0 && column < kSmoothedMccs) {
          cells.push_back(&s.renderSmoothingState[ch][column]);
          // Where the state stands on the timeline, kept as float bits.
          cells.push_back(reinterpret_cast<float*>(&s.smoothing.render.time[ch][column]));
          cells.push_back(reinterpret_cast<float*>(&s.smoothing.render.anchorTime[ch][column]));
          cells.push_back(&s.smoothing.render.anchorValue[ch][column]);
        }
      cells.push_back(&s.currentValue[ch][kMccNoise]);
      cells.push_back(&s.previousValue[ch][kMccNoise]);
    }
    return cells;
  };
  // The bits of the cells into `bits` (buffers reused over the whole run).
  auto bitsInto = [](const std::vector<float*>& cells, std::vector<uint32_t>& bits) {
    bits.clear();
    for (const float* x : cells) bits.push_back(controllerReadBits(*x));
  };
  std::vector<float> before;
  std::vector<uint32_t> afterInline;
  std::vector<uint32_t> afterGeneral;
  const int scales[] = {kScaleLogarithmic, kScaleLinear, kScaleInteger, 4};
  for (int scale : scales) {
    for (int i = 0; i < kVstVarCount; ++i) p.vstVars.scale[i] = static_cast<int16_t>(scale);
    for (float value : values) {
      for (int64_t changeTime : {now - 1, now + 1}) {
        fill(value, changeTime);
        for (int m : numbers) {
          // The scale matters to the VARs only: the other numbers take the first.
          const bool var = m >= kMccVstVar && m < kMccVstVar + kVstVarCount;
          if (!var && scale != scales[0]) continue;
          const std::vector<float*> cells = touched(m);
          for (int channel : channels)
            for (bool reset : {false, true}) {
              before.clear();
              for (const float* x : cells) {
                float b;
                std::memcpy(&b, x, sizeof b);
                before.push_back(b);
              }
              seedRandom(11);
              const float inlined = scaledControllerRead(p, m, now, channel, reset);
              bitsInto(cells, afterInline);
              for (size_t i = 0; i < cells.size(); ++i) std::memcpy(cells[i], &before[i], sizeof before[i]);
              seedRandom(11);
              const float general = scaledControllerReadOutOfLine(p, m, now, channel, reset);
              ASSERT_EQ(controllerReadBits(inlined), controllerReadBits(general))
                  << "MCC " << m << " channel " << channel << " value " << value << " scale " << scale
                  << " reset " << reset << " change at " << changeTime;
              bitsInto(cells, afterGeneral);
              ASSERT_EQ(afterInline, afterGeneral)
                  << "MCC " << m << " channel " << channel << " value " << value;
            }
        }
      }
    }
  }
}

// What the render's settled modulators rely on, number by number: the change
// time scaledReadLatestChange names is the one the read follows (with a
// distinct change time for every channel, number and aftertouch key, the read
// gives another value from that time on; a number without one reads the same
// at any time), and the only smoothing state a read steps is its channel's
// state at controllerSmoothingIndex.
TEST_F(ScaledControllerReads, TheChangeTimeAndStateNamedAreTheOnesTheReadFollows) {
  plugin_ = &create();
  Plugin& p = *plugin_;
  p.render.currentKey = 61;
  MccSpace& s = p.mcc;
  for (int ch = 0; ch < kMidiChannels; ++ch) {
    for (int m = 0; m < kSampleAccurateMccs; ++m) {
      s.currentValue[ch][m] = 100.0f + static_cast<float>(m);
      s.previousValue[ch][m] = 10.0f + static_cast<float>(m);
      s.changeTime[ch][m] = 1000 + 1000 * ch + m;
    }
    for (int k = 0; k < kMidiKeys; ++k) {
      s.polyAftertouch[ch][k] = 90.0f;
      s.polyAftertouchPrevious[ch][k] = 3.0f;
      s.polyAftertouchChangeTime[ch][k] = 500000 + 1000 * ch + k;
    }
  }
  for (int k = 0; k < kMidiKeys; ++k) s.keyStates[k] = k % 3;
  for (int i = 0; i < kVstVarCount; ++i) {
    p.vstVars.value[i] = 0.25f * static_cast<float>(i);
    p.vstVars.scale[i] =
        static_cast<int16_t>(i % 3 == 0 ? kScaleLogarithmic : (i % 3 == 1 ? kScaleLinear : kScaleInteger));
  }
  for (int m = -2; m <= 1010; ++m) {
    if (m == kMccNoise) continue;
    for (int channel : {0, 5, 15, -1, 16}) {
      SCOPED_TRACE(testing::Message() << "MCC " << m << " channel " << channel);
      const int64_t change = scaledReadLatestChange(p, m, channel, kNoTime, int64_t{1} << 40);
      const int64_t before = change == kNoChangeAfter ? 0 : change - 1;
      const int64_t after = change == kNoChangeAfter ? int64_t{1} << 40 : change;
      const uint32_t early = controllerReadBits(scaledControllerRead(p, m, before, channel, true));
      const uint32_t late = controllerReadBits(scaledControllerRead(p, m, after, channel, true));
      if (change == kNoChangeAfter) {
        EXPECT_EQ(early, late);
      } else {
        EXPECT_NE(early, late);
      }
      for (int ch = 0; ch < kMidiChannels; ++ch)
        for (int i = 0; i < kSmoothedMccs; ++i) s.renderSmoothingState[ch][i] = -7.0f;
      scaledControllerRead(p, m, after, channel, false);
      const int own = m >= 0 && m < kSmoothedMccs
                          ? (static_cast<unsigned>(channel) < kMidiChannels ? channel : 0) * kSmoothedMccs +
                                controllerSmoothingIndex(p, m)
                          : -1;
      for (int ch = 0; ch < kMidiChannels; ++ch)
        for (int i = 0; i < kSmoothedMccs; ++i)
          if (s.renderSmoothingState[ch][i] != -7.0f) {
            EXPECT_EQ(ch * kSmoothedMccs + i, own);
          }
    }
  }
}

}  // namespace
}  // namespace velostrin::test
