/*
 * Tests buildSampleBuffer and its in-place and per-channel variants, which turn a region of input
 * frames into a playable buffer for one of four layouts (0 to 3 here) and four directions:
 * forward, backward, forward then backward, and backward then forward. The marks come back through
 * reference arguments. One TestPlugin is shared by the whole suite and passed to every build. Args
 * collects the inputs, and Built collects the outputs, preset to kUnset so a test can see which
 * marks a layout leaves alone. Ramps whose frame j holds j + 1 make each output value name its
 * source frame, with 0 meaning silence. The crossfade tests check the square-root gain curves
 * frame by frame, and the last tests hold the other entry points to the copying build's results.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "samples/audio_fixtures.h"
#include "samples/sample_slot.h"

namespace velostrin {
namespace {

constexpr int32_t kUnset = -77;  // what the outputs hold before a build

// Outputs of one build. frames() divides the float count by the channel count; left and right read
// the first and last channel of a frame, so with one channel both return the same value.
struct Built {
  bool ok = false;
  std::vector<float> values;
  int32_t total = kUnset;
  int32_t builtStart = kUnset;
  int32_t loopStart = kUnset;
  int32_t loopEnd = kUnset;
  int32_t releaseIndex = kUnset;
  int32_t mainLength = kUnset;
  int channels = 1;
  int frames() const { return total / channels; }
  float left(int i) const { return values[static_cast<size_t>(i * channels)]; }
  float right(int i) const { return values[static_cast<size_t>(i * channels + channels - 1)]; }
};

// Field order matters: brace-initialised cases such as {2, 0, -1, 5, 0, 10} mean layout 2,
// direction 0, loop -1..5, release 0 and region 10, so reordering fields would silently change
// every such case.
struct Args {
  int32_t layout = 0;
  int32_t direction = 0;
  int32_t loopStart = 0;
  int32_t loopEnd = 0;
  int32_t releaseStart = 0;
  int32_t regionLength = 0;
  int32_t loopCrossfade = 0;
  int32_t turnCrossfade = 0;
  int32_t tailZeros = 0;
  int32_t outputChannels = 1;
};

class SampleBufferTest : public ::testing::Test {
 protected:
  // Created before the first test and deleted after the last, so every build in the suite uses the
  // same plug-in.
  static void SetUpTestSuite() { host_ = new test::TestPlugin(); }
  static void TearDownTestSuite() {
    delete host_;
    host_ = nullptr;
  }

  // Passes the input's float count, not its frame count, with stride as the floats per input
  // frame. The argument after direction is always 0 here. The returned array is owned by the
  // unique_ptr and copied into values, b.total floats long.
  static Built build(const std::vector<float>& input, int32_t stride, const Args& a) {
    Built b;
    b.channels = a.outputChannels;
    // Reset from kUnset so that a refused build reads 0 whether or not the call writes total.
    b.total = 0;
    std::unique_ptr<float[]> out(buildSampleBuffer(
        host_->plugin(), input.data(), stride, static_cast<int32_t>(input.size()), a.outputChannels, b.total,
        a.layout, a.direction, 0, a.loopStart, a.loopEnd, a.releaseStart, a.regionLength, a.loopCrossfade,
        a.turnCrossfade, b.builtStart, b.loopStart, b.loopEnd, b.releaseIndex, b.mainLength, a.tailZeros));
    b.ok = out != nullptr;
    if (out) b.values.assign(out.get(), out.get() + b.total);
    return b;
  }

  // A mono ramp: frame j holds j + 1, so silence (0) stands apart.
  static std::vector<float> ramp(int frames) {
    std::vector<float> v;
    for (int j = 0; j < frames; ++j) v.push_back(static_cast<float>(j + 1));
    return v;
  }

  static test::TestPlugin* host_;
};

test::TestPlugin* SampleBufferTest::host_ = nullptr;

// ---- positions ----

constexpr int S = -1;  // a silent frame

// Expected result for one layout and direction. main lists the output up to the release section;
// for layout 3 the release section is generated from releaseSource, stepping by releaseStep, under
// a gain that falls to 0 just before releaseEnd.
struct LayoutCase {
  int32_t layout, direction;
  std::vector<int> main;  // source frame of each output frame before the release section (S: silent)
  int32_t total, mainLength, loopStart, loopEnd, releaseIndex;
  int releaseEnd;     // E, layout 3 only
  int releaseSource;  // first source frame of the release section
  int releaseStep;    // +1 forward, -1 backward
};

// Region of 10 frames, loop 2..6, release start 7, no crossfades, no tail.
std::vector<LayoutCase> layoutCases() {
  // Forward reads frames 0..9 and adds one silent frame, 11 in all; backward starts silent, runs 9
  // down to 1 and ends silent, so frame 0 is never heard.
  const std::vector<int> fwd{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, S};
  const std::vector<int> bwd{S, 9, 8, 7, 6, 5, 4, 3, 2, 1, S};
  // Two-way directions are two 11-frame passes back to back, 22 frames, with the turn at index 11.
  const std::vector<int> fwdBwd{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, S, S, 9, 8, 7, 6, 5, 4, 3, 2, 1, S};
  const std::vector<int> bwdFwd{S, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, S};
  // Forward loop 2..6: after frames 0..5, output index 6 holds frame 2, the same value as index 2
  // (the loop start), so jumping from index 6 back to index 2 repeats identical frames. Frames
  // 3..6 follow.
  const std::vector<int> loop0{0, 1, 2, 3, 4, 5, 2, 3, 4, 5, 6};
  // Backward loop: index 4 holds frame 6 and index 8 holds frame 6 again, so the loop marks become
  // 4 and 8.
  const std::vector<int> loop1{S, 9, 8, 7, 6, 5, 4, 3, 6, 5, 4};
  // Forward-then-backward loop: the loop plays 2..6 forward and 5..3 back, so index 10 holds frame
  // 2 like index 2, giving 16 frames with the loop at 2..10.
  const std::vector<int> loop2{0, 1, 2, 3, 4, 5, 6, 5, 4, 3, 2, 3, 4, 5, 6, 7};
  const std::vector<int> loop3{S, 9, 8, 7, 6, 5, 4, 3, 2, 3, 4, 5, 6, 5, 4, 3};
  // Keeps the first n frames; for layout 3 the rest is the faded release section.
  auto head = [](const std::vector<int>& v, size_t n) { return std::vector<int>(v.begin(), v.begin() + n); };
  // Columns: layout, direction, main, total, mainLength, loopStart, loopEnd, releaseIndex,
  // releaseEnd, releaseSource, releaseStep. Layout 1 puts the release index at the release start,
  // 7, or at 11 + 7 = 18 in the second pass of a two-way direction. Layout 3 starts the release
  // one past the loop end; backward it runs from frame 7 down to frame 1, seven frames, so total
  // 16 exceeds mainLength 11.
  return {
      {0, 0, fwd, 11, 11, kUnset, kUnset, 0, 0, 0, 0},
      {0, 1, bwd, 11, 11, kUnset, kUnset, 0, 0, 0, 0},
      {0, 2, fwdBwd, 22, 22, kUnset, kUnset, 11, 0, 0, 0},
      {0, 3, bwdFwd, 22, 22, kUnset, kUnset, 11, 0, 0, 0},
      {1, 0, fwd, 11, 11, kUnset, kUnset, 7, 0, 0, 0},
      {1, 1, bwd, 11, 11, kUnset, kUnset, 7, 0, 0, 0},
      {1, 2, fwdBwd, 22, 22, kUnset, kUnset, 18, 0, 0, 0},
      {1, 3, bwdFwd, 22, 22, kUnset, kUnset, 18, 0, 0, 0},
      {2, 0, loop0, 11, 11, 2, 6, kUnset, 0, 0, 0},
      {2, 1, loop1, 11, 11, 4, 8, kUnset, 0, 0, 0},
      {2, 2, loop2, 16, 16, 2, 10, kUnset, 0, 0, 0},
      {2, 3, loop3, 16, 16, 4, 12, kUnset, 0, 0, 0},
      {3, 0, head(loop0, 7), 11, 11, 2, 6, 7, 10, 7, +1},
      {3, 1, head(loop1, 9), 16, 11, 4, 8, 9, 16, 7, -1},
      {3, 2, head(loop2, 11), 16, 16, 2, 10, 11, 14, 7, +1},
      {3, 3, head(loop3, 13), 20, 16, 4, 12, 13, 20, 7, -1},
  };
}

TEST_F(SampleBufferTest, PositionsOfEveryLayoutAndDirection) {
  // Stereo input whose right channel is the left one negated.
  std::vector<float> stereo;
  for (float v : ramp(10)) {
    stereo.push_back(v);
    stereo.push_back(-v);
  }
  // Maps S (-1) and positions past the region to silence.
  auto source = [](int j) { return j < 0 || j >= 10 ? 0.0f : static_cast<float>(j + 1); };
  for (const LayoutCase& c : layoutCases()) {
    SCOPED_TRACE(testing::Message() << "layout " << c.layout << " direction " << c.direction);
    Args a;
    a.layout = c.layout;
    a.direction = c.direction;
    a.loopStart = 2;
    a.loopEnd = 6;
    a.releaseStart = 7;
    a.regionLength = 10;
    a.outputChannels = 2;
    const Built b = build(stereo, 2, a);
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b.frames(), c.total);
    EXPECT_EQ(b.builtStart, 0);
    EXPECT_EQ(b.mainLength, c.mainLength);
    EXPECT_EQ(b.loopStart, c.loopStart);
    EXPECT_EQ(b.loopEnd, c.loopEnd);
    EXPECT_EQ(b.releaseIndex, c.releaseIndex);
    std::vector<float> expected;
    for (int j : c.main) expected.push_back(source(j));
    if (c.layout == 3) {
      for (int i = c.releaseIndex; i < c.total; ++i) {
        // The release gain is the square root of (releaseEnd - i - 1) / 21, clamped to [0, 1]; it
        // reaches 0 at frame releaseEnd - 1.
        const float g = std::clamp((c.releaseEnd - i - 1) / 21.0f, 0.0f, 1.0f);
        expected.push_back(std::sqrt(g) * source(c.releaseSource + c.releaseStep * (i - c.releaseIndex)));
      }
    }
    ASSERT_EQ(static_cast<int>(expected.size()), c.total);
    for (int i = 0; i < c.total; ++i) {
      EXPECT_FLOAT_EQ(b.left(i), expected[static_cast<size_t>(i)]) << "frame " << i;
      EXPECT_FLOAT_EQ(b.right(i), -expected[static_cast<size_t>(i)]) << "frame " << i;
    }
  }
}

TEST_F(SampleBufferTest, ReleaseStartOutsideTheRegionIsItsMiddle) {
  // -3 lies before the region, and 10 and 5000 lie at or beyond its end; each is replaced by the
  // region's middle, 10 / 2 = 5.
  for (int32_t release : {-3, 10, 5000}) {
    Args a;
    a.layout = 1;
    a.releaseStart = release;
    a.regionLength = 10;
    EXPECT_EQ(build(ramp(10), 1, a).releaseIndex, 5) << release;
  }
}

// With the release start (1) before the loop, the release section still starts one past the loop
// end at 7, but it holds frames 1..9. That gives 7 + 9 = 16 frames, more than the 11 of the main
// section.
TEST_F(SampleBufferTest, LongReleaseSectionExtendsTheBuffer) {
  Args a;
  a.layout = 3;
  a.loopStart = 2;
  a.loopEnd = 6;
  a.releaseStart = 1;
  a.regionLength = 10;
  const Built b = build(ramp(10), 1, a);
  EXPECT_EQ(b.releaseIndex, 7);       // loop end + 1
  EXPECT_EQ(b.frames(), 7 + 10 - 1);  // loop end + 1 + N - R, more than N + 1
  EXPECT_EQ(b.mainLength, 11);
}

TEST_F(SampleBufferTest, MonoInputGivesEqualChannels) {
  Args a;
  a.layout = 2;
  a.direction = 2;
  a.loopStart = 5;
  a.loopEnd = 40;
  a.regionLength = 50;
  a.loopCrossfade = 4;
  a.turnCrossfade = 3;
  a.outputChannels = 2;
  const Built b = build(ramp(50), 1, a);
  ASSERT_TRUE(b.ok);
  // A mono input fed to two output channels is duplicated exactly, crossfades included.
  for (int i = 0; i < b.frames(); ++i) EXPECT_EQ(b.left(i), b.right(i)) << i;
}

// ---- crossfades ----

TEST_F(SampleBufferTest, OneShotEndFadesBeforeTheSilentTail) {
  Args a;
  a.regionLength = 1000;
  a.loopCrossfade = 5;
  a.tailZeros = 7;
  const std::vector<float> in = ramp(1000);
  const Built b = build(in, 1, a);
  // One-shot forward gives N + 1 = 1001 frames; the tail zeros do not lengthen it. Frames
  // 993..1000, the 7 tail zeros plus the final silent frame, are 0, and the 5-frame fade just
  // before them runs at gain sqrt((993 - i) / 6), from 5/6 at frame 988 down to 1/6 at frame 992.
  ASSERT_EQ(b.frames(), 1001);
  for (int i = 0; i <= 987; ++i) ASSERT_EQ(b.left(i), in[i]) << i;
  for (int i = 988; i <= 992; ++i) EXPECT_FLOAT_EQ(b.left(i), in[i] * std::sqrt((993 - i) / 6.0f)) << i;
  for (int i = 993; i <= 1000; ++i) EXPECT_EQ(b.left(i), 0.0f) << i;
}

TEST_F(SampleBufferTest, LoopEndBlendsIntoTheFramesBeforeTheLoopStart) {
  Args a;
  a.layout = 2;
  a.loopStart = 100;
  a.loopEnd = 600;
  a.regionLength = 1000;
  a.loopCrossfade = 50;
  const std::vector<float> in = ramp(1000);
  const Built b = build(in, 1, a);
  ASSERT_EQ(b.frames(), 1001);
  for (int i = 0; i < 550; ++i) ASSERT_EQ(b.left(i), in[i]) << i;
  // The 50 frames before the loop end blend in[i] with the frame 500 earlier, the one at the same
  // distance before the loop start. x = (600 - i) / 51 runs from 50/51 at frame 550 down to 1/51
  // at frame 599, so the sound has already turned into the pre-loop frames when frame 600 repeats
  // the loop start.
  for (int i = 550; i < 600; ++i) {
    const float x = (600 - i) / 51.0f;
    EXPECT_FLOAT_EQ(b.left(i), (1 - std::sqrt(x)) * in[i - 500] + std::sqrt(x) * in[i]) << i;
  }
  // The loop end holds the loop start's sound, and what follows repeats what
  // follows the loop start.
  for (int i = 600; i < 1000; ++i) ASSERT_EQ(b.left(i), in[i - 500]) << i;
}

TEST_F(SampleBufferTest, LoopCrossfadeShrinksToTheRoomItHas) {
  const std::vector<float> in = ramp(1000);
  {
    // Only 10 frames before the loop start.
    Args a;
    a.layout = 2;
    a.loopStart = 10;
    a.loopEnd = 600;
    a.regionLength = 1000;
    a.loopCrossfade = 50;
    const Built b = build(in, 1, a);
    // Only 10 frames precede loop start 10, so the 50-frame crossfade is cut to 10: frames up to
    // 589 are untouched and frame 590 is the first blended one.
    for (int i = 0; i < 590; ++i) ASSERT_EQ(b.left(i), in[i]) << i;
    EXPECT_NE(b.left(590), in[590]);
  }
  {
    // Backward: only 4 frames after the loop end.
    Args a;
    a.layout = 2;
    a.direction = 1;
    a.loopStart = 100;
    a.loopEnd = 995;
    a.regionLength = 1000;
    a.loopCrossfade = 50;
    const Built b = build(in, 1, a);
    // Backward output frame i holds source frame 1000 - i, so source loop start 100 becomes loop
    // end 900. Only frames 996..999 follow source frame 995, so the crossfade is cut to 4 and
    // begins at output frame 896.
    ASSERT_EQ(b.loopEnd, 900);
    for (int i = 1; i <= 895; ++i) ASSERT_EQ(b.left(i), in[1000 - i]) << i;
    EXPECT_NE(b.left(896), in[1000 - 896]);
  }
}

TEST_F(SampleBufferTest, TurnCrossfadeHandsOverBeforeTheMiddle) {
  // One-shot forward then backward over 20 frames: H = 21, X2 = 3.
  const std::vector<float> in = ramp(20);
  auto at = [&in](int j) { return j < 0 || j >= 20 ? 0.0f : in[j]; };
  for (int32_t layout : {0, 1}) {
    Args a;
    a.layout = layout;
    a.direction = 2;
    a.releaseStart = 4;
    a.regionLength = 20;
    a.turnCrossfade = 3;
    const Built b = build(in, 1, a);
    // The turn crossfade overlaps the two passes by X2 frames, so the length is 42 - 3 = 39. In
    // layout 1 the release index in the second pass moves back by the same 3 frames: 21 + 4 - 3 =
    // 22.
    EXPECT_EQ(b.frames(), 42 - 3);
    EXPECT_EQ(b.mainLength, 42 - 3);
    EXPECT_EQ(b.releaseIndex, layout == 1 ? 21 + 4 - 3 : 21);
    for (int i = 0; i < 17; ++i) ASSERT_EQ(b.left(i), in[i]) << i;
    for (int i = 17; i <= 21; ++i) {
      // Over frames 17..21, x = min((21 - i) / 4, 1) hands over from forward frame i to the
      // backward pass's frame 38 - i: frame 17 is pure forward (x = 1) and frame 21 is pure
      // backward, holding frame 17.
      const float x = std::min((21 - i) / 4.0f, 1.0f);
      EXPECT_FLOAT_EQ(b.left(i), (1 - std::sqrt(x)) * at(21 - i - 3 + 20) + std::sqrt(x) * at(i)) << i;
    }
    // After the turn, frame i holds source frame 38 - i, from 16 down to 1; frame 38 is then the
    // final silent frame.
    for (int i = 22; i < 38; ++i) ASSERT_EQ(b.left(i), at(38 - i)) << i;
    EXPECT_EQ(b.left(38), 0.0f);  // the shortened buffer still ends in silence
  }
}

// The end fade of a one-shot there-and-back buffer: X1 frames long, ending
// X1 frames before the full length when the loop crossfade is at least the
// turn crossfade; a longer turn crossfade (whose frames are cut off the end)
// moves it to end X2 frames before, so the shortened buffer still ends in
// Z + 1 silent frames.
TEST_F(SampleBufferTest, ThereAndBackEndsWithItsFadeAndSilentTail) {
  const std::vector<float> in(20, 1.0f);  // N = 20: M = 42, H = 21
  struct Case {
    int32_t x1, x2;
  };
  for (const Case c : {Case{3, 3}, Case{6, 2}, Case{0, 5}, Case{2, 9}}) {
    SCOPED_TRACE(testing::Message() << "X1 " << c.x1 << ", X2 " << c.x2);
    Args a;
    a.direction = 3;  // backward then forward: the second pass reads frames 0 .. 19
    a.regionLength = 20;
    a.loopCrossfade = c.x1;
    a.turnCrossfade = c.x2;
    a.tailZeros = 2;
    const Built b = build(in, 1, a);
    ASSERT_TRUE(b.ok);
    ASSERT_EQ(b.frames(), 42 - c.x2);
    // The fade ends before the last max(X1, X2) frames and the Z + 1 silent ones. Example: X1 = 6
    // and X2 = 2 give 42 - 6 - 3 = 33, with gain (33 - i) / 7. X1 = 2 and X2 = 9 give 42 - 9 - 3 =
    // 30 in a 33-frame buffer.
    const int fadeEnd = 42 - std::max(c.x1, c.x2) - 2 - 1;
    for (int i = 30; i < b.frames(); ++i) {
      // The second pass reads in(i - H + X2): inside the region up to frame 40 - X2.
      const float source = (i - 21 + c.x2) < 20 ? 1.0f : 0.0f;
      const float g = std::clamp(static_cast<float>(fadeEnd - i) / static_cast<float>(c.x1 + 1), 0.0f, 1.0f);
      EXPECT_FLOAT_EQ(b.left(i), std::sqrt(g) * source) << i;
    }
    // The last Z + 1 = 3 frames are silent in every case.
    for (int i = b.frames() - 3; i < b.frames(); ++i) EXPECT_EQ(b.left(i), 0.0f) << i;
  }
}

TEST_F(SampleBufferTest, LoopedLayoutsJumpSeamlessly) {
  // Whatever the direction, the frame at the loop end equals the frame at the
  // loop start, so the player's jump back is inaudible.
  const std::vector<float> in = ramp(40);
  for (int32_t layout : {2, 3}) {
    for (int32_t direction = 0; direction < 4; ++direction) {
      SCOPED_TRACE(testing::Message() << "layout " << layout << " direction " << direction);
      Args a;
      a.layout = layout;
      a.direction = direction;
      a.loopStart = 10;
      a.loopEnd = 30;
      a.releaseStart = 35;
      a.regionLength = 40;
      a.loopCrossfade = 4;
      a.turnCrossfade = 3;
      a.tailZeros = 2;
      const Built b = build(in, 1, a);
      ASSERT_TRUE(b.ok);
      ASSERT_LT(b.loopEnd, b.frames());
      // The frame at the loop end must equal the frame at the loop start. The check at 628 makes
      // sure the match does not come from two silent frames.
      EXPECT_EQ(b.left(b.loopEnd), b.left(b.loopStart));
      EXPECT_NE(b.left(b.loopStart), 0.0f);
    }
  }
}

TEST_F(SampleBufferTest, TurnCrossfadeKeepsTheReleaseSection) {
  // Layout 3, forward then backward: the turn crossfade shortens the loop,
  // the release section keeps its fade and its silent tail.
  Args a;
  a.layout = 3;
  a.direction = 2;
  a.loopStart = 0;
  a.loopEnd = 30;
  a.releaseStart = 10;
  a.regionLength = 40;
  a.turnCrossfade = 25;
  a.tailZeros = 3;
  const Built b = build(ramp(40), 1, a);
  ASSERT_TRUE(b.ok);
  // Two-way, the loop 0..30 would end at 60; the turn crossfade moves the loop end mark back by 25
  // to 35. The release index stays one past the unshortened end, at 61, and the release section
  // holds source frames 10..39, giving 61 + 30 = 91 frames.
  EXPECT_EQ(b.loopEnd, 60 - 25);
  EXPECT_EQ(b.releaseIndex, 61);
  EXPECT_EQ(b.frames(), 61 + 40 - 10);
  EXPECT_EQ(b.left(61), 11.0f);  // the release start, unfaded
  // The last tailZeros + 1 = 4 frames are silent.
  for (int i = b.frames() - 4; i < b.frames(); ++i) EXPECT_EQ(b.left(i), 0.0f) << i;
  EXPECT_LE(b.mainLength, b.frames());
}

// ---- invalid arguments ----

TEST_F(SampleBufferTest, RefusesInvalidPositions) {
  const std::vector<float> in = ramp(10);
  struct Case {
    const char* what;
    Args args;
    int32_t stride = 1;
  } cases[] = {
      {"negative loop start", {2, 0, -1, 5, 0, 10}},
      {"empty loop", {2, 0, 5, 5, 0, 10}},
      {"reversed loop", {3, 1, 6, 5, 0, 10}},
      {"loop end beyond the region", {2, 2, 2, 11, 0, 10}},
      {"empty region", {0, 0, 0, 0, 0, 0}},
      {"negative region", {1, 0, 0, 0, 0, -4}},
      {"layout 4", {4, 0, 0, 5, 0, 10}},
      {"layout -1", {-1, 0, 0, 5, 0, 10}},
      {"direction 4", {0, 4, 0, 5, 0, 10}},
      {"three output channels", {0, 0, 0, 5, 0, 10, 0, 0, 0, 3}},
      {"no output channel", {0, 0, 0, 5, 0, 10, 0, 0, 0, 0}},
      {"stride 0", {0, 0, 0, 5, 0, 10}, 0},
  };
  // Every refused build must report failure and a total of 0. The last case refuses stride 0
  // although its Args are valid.
  for (const Case& c : cases) {
    const Built b = build(in, c.stride, c.args);
    EXPECT_FALSE(b.ok) << c.what;
    EXPECT_EQ(b.total, 0) << c.what;
  }
  // The one-shot layouts ignore the loop positions.
  EXPECT_TRUE(build(in, 1, {0, 0, -5, -9, 0, 10}).ok);
}

// Random arguments, valid and invalid, on small regions: every build either
// fails or keeps its positions inside the buffer it returns (ASan watches the
// writes).
TEST_F(SampleBufferTest, RandomArgumentsStayInsideTheBuffer) {
  // A fixed seed makes every run replay the same 20000 argument sets. pick drops the lowest 8 bits
  // of the linear congruential state and reduces the rest modulo the range size, so lo and hi are
  // both reachable.
  uint32_t seed = 2024;
  auto pick = [&seed](int lo, int hi) {
    seed = seed * 1103515245u + 12345u;
    return lo + static_cast<int>((seed >> 8) % static_cast<uint32_t>(hi - lo + 1));
  };
  int built = 0;
  for (int iteration = 0; iteration < 20000; ++iteration) {
    Args a;
    a.layout = pick(-1, 4);
    a.direction = pick(-1, 4);
    a.regionLength = pick(-2, 30);
    a.loopStart = pick(-3, 33);
    a.loopEnd = pick(-3, 33);
    a.releaseStart = pick(-3, 33);
    a.loopCrossfade = pick(-2, 40);
    a.turnCrossfade = pick(-2, 40);
    a.tailZeros = pick(-1, 10);
    a.outputChannels = pick(0, 3);
    const int32_t stride = pick(1, 3);
    // The input length, 0 to 100 floats, is chosen independently of the region length, so regions
    // longer than the input are exercised too.
    std::vector<float> in(static_cast<size_t>(pick(0, 100)));
    for (float& v : in) v = static_cast<float>(pick(-100, 100)) / 100.0f;
    const Built b = build(in, stride, a);
    if (!b.ok) {
      EXPECT_EQ(b.total, 0);
      continue;
    }
    ++built;
    SCOPED_TRACE(testing::Message() << "iteration " << iteration);
    // A valid build always returns whole frames.
    ASSERT_EQ(b.total % a.outputChannels, 0);
    const int frames = b.frames();
    ASSERT_GE(frames, 1);
    EXPECT_GE(b.mainLength, 1);
    EXPECT_LE(b.mainLength, frames);
    if (a.layout >= 2) {
      EXPECT_GE(b.loopStart, 0);
      EXPECT_LT(b.loopStart, b.loopEnd);
      EXPECT_LE(b.loopEnd, b.mainLength);
    }
    if (a.layout != 2) {
      EXPECT_GE(b.releaseIndex, 0);
      EXPECT_LE(b.releaseIndex, frames);
    }
    if (a.layout == 3) {
      EXPECT_LT(b.releaseIndex, frames);
    }
    // Inputs lie within [-1, 1]; every output must be finite and no larger than 3 in size.
    for (float v : b.values) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 3.0f);
  }
  // Requires more than 1000 successful builds, so the ranges keep testing valid arguments rather
  // than mostly refusals.
  EXPECT_GT(built, 1000);
}

// ---- the slot table ----

TEST_F(SampleBufferTest, SlotTableGivesDefaultsAndFreesData) {
  SampleSlotTable table{};
  // A fresh slot is not ready, has no data, has no requested positions, and holds the defaults
  // checked below.
  ASSERT_TRUE(allocateSampleSlots(table, 3));
  ASSERT_EQ(table.count, 3);
  SampleSlot& s = table.slots[2];
  EXPECT_EQ(sampleSlotReady(s), 0);
  EXPECT_EQ(s.left, nullptr);
  EXPECT_EQ(s.requestedEnd, kNoFramePosition);
  EXPECT_EQ(s.requestedLoopEnd, kNoFramePosition);
  EXPECT_EQ(s.requestedReleaseStart, kNoFramePosition);
  EXPECT_EQ(s.centreNote, 69.0f);
  EXPECT_EQ(s.mainLength, 2000000000);
  EXPECT_EQ(s.loopEnd, 2000000000);
  EXPECT_EQ(s.loopCount, 1);
  EXPECT_EQ(s.loopCrossfade, 100);
  EXPECT_EQ(s.turnCrossfade, 100);
  EXPECT_EQ(s.releaseCrossfade, 100);
  EXPECT_EQ(s.fileName[0], '\0');

  s.left = new float[4]();
  s.right = new float[4]();
  // Publishing with 2 makes sampleSlotReady report 2, and unpublishing returns it to 0.
  publishSampleSlot(s, 2);
  EXPECT_EQ(sampleSlotReady(s), 2);
  unpublishSampleSlot(s);
  EXPECT_EQ(sampleSlotReady(s), 0);
  // A new allocation frees the old slots' data (LeakSanitizer would see it).
  ASSERT_TRUE(allocateSampleSlots(table, 1));
  EXPECT_EQ(table.count, 1);
  table.slots[0].left = new float[2]();
  // Freeing resets the table to null slots and a count of 0.
  freeSampleSlots(table);
  EXPECT_EQ(table.slots, nullptr);
  EXPECT_EQ(table.count, 0);
}

// A forward region built in place over its own channel arrays gives the
// frames and marks of the copying build, for every layout, crossfade, release
// start and tail; any other direction is left to the copying build.
TEST_F(SampleBufferTest, ForwardRegionsBuiltInPlaceMatchTheCopyingBuild) {
  // Layout, loop start and end, release start, length, loop crossfade, tail.
  auto forward = [](int32_t layout, int32_t loopStart, int32_t loopEnd, int32_t releaseStart, int32_t length,
                    int32_t loopCrossfade, int32_t tailZeros) {
    // Turn crossfade 0 and one output channel; the channel count is set per run below.
    return Args{layout, kDirectionForward, loopStart, loopEnd, releaseStart, length, loopCrossfade, 0, tailZeros};
  };
  const Args cases[] = {
      forward(kLayoutOneShot, 0, 0, 0, 50, 0, 0),         forward(kLayoutOneShot, 0, 0, 0, 50, 10, 3),
      forward(kLayoutOneShot, 0, 0, 0, 1, 5, 0),          forward(kLayoutOneShotRelease, 0, 0, 20, 50, 8, 2),
      forward(kLayoutOneShotRelease, 0, 0, -5, 50, 0, 0), forward(kLayoutLooped, 10, 40, 0, 50, 0, 0),
      forward(kLayoutLooped, 10, 40, 0, 50, 6, 1),        forward(kLayoutLooped, 1, 49, 0, 50, 100, 0),
      forward(kLayoutLoopedRelease, 10, 30, 35, 50, 5, 2),  // release after the loop
      forward(kLayoutLoopedRelease, 10, 30, 12, 50, 5, 0),  // inside it
      forward(kLayoutLoopedRelease, 10, 30, 2, 50, 0, 4),   // before it
      forward(kLayoutLoopedRelease, 1, 2, 49, 50, 3, 0),    forward(kLayoutLoopedRelease, 0, 50, 60, 50, 0, 0),
  };
  for (const Args& c : cases) {
    for (int channels = 1; channels <= 2; ++channels) {
      SCOPED_TRACE(testing::Message() << "layout " << c.layout << ", loop " << c.loopStart << ".." << c.loopEnd
                                      << ", release " << c.releaseStart << ", crossfade " << c.loopCrossfade
                                      << ", tail " << c.tailZeros << ", channels " << channels);
      std::vector<float> interleaved;
      for (int j = 0; j < c.regionLength; ++j) {
        interleaved.push_back(static_cast<float>(j + 1));
        if (channels == 2) interleaved.push_back(-0.5f * static_cast<float>(j + 1));
      }
      Args a = c;
      a.outputChannels = channels;
      const Built copied = build(interleaved, channels, a);
      ASSERT_TRUE(copied.ok);
      // sampleBufferFrames gives the capacity the in-place build needs, which must hold at least
      // the copying build's frames.
      const int64_t capacity = sampleBufferFrames(c.layout, kDirectionForward, c.loopStart, c.loopEnd,
                                                  c.releaseStart, c.regionLength, c.loopCrossfade, 0, c.tailZeros,
                                                  channels);
      ASSERT_GE(capacity, copied.frames());
      // The region at the start of each array, what follows it not silent.
      std::vector<float> left(static_cast<size_t>(capacity), 99.0f);
      std::vector<float> right(static_cast<size_t>(capacity), 99.0f);
      for (int j = 0; j < c.regionLength; ++j) {
        left[static_cast<size_t>(j)] = interleaved[static_cast<size_t>(j * channels)];
        right[static_cast<size_t>(j)] = interleaved[static_cast<size_t>(j * channels + channels - 1)];
      }
      Built inPlace;
      inPlace.channels = 1;
      // A null right array makes the build mono; the marks go into inPlace, whose channel count of
      // 1 is unused.
      const int32_t frames = buildSampleInPlace(
          left.data(), channels == 2 ? right.data() : nullptr, capacity, c.layout, kDirectionForward, c.loopStart,
          c.loopEnd, c.releaseStart, c.regionLength, c.loopCrossfade, 0, inPlace.loopStart, inPlace.loopEnd,
          inPlace.releaseIndex, inPlace.mainLength, c.tailZeros);
      ASSERT_EQ(frames, copied.frames());
      for (int i = 0; i < frames; ++i) {
        ASSERT_EQ(left[static_cast<size_t>(i)], copied.left(i)) << "frame " << i;
        if (channels == 2) {
          ASSERT_EQ(right[static_cast<size_t>(i)], copied.right(i)) << "frame " << i;
        }
      }
      for (int64_t i = frames; i < capacity; ++i) ASSERT_EQ(left[static_cast<size_t>(i)], 0.0f);
      EXPECT_EQ(inPlace.loopStart, copied.loopStart);
      EXPECT_EQ(inPlace.loopEnd, copied.loopEnd);
      EXPECT_EQ(inPlace.releaseIndex, copied.releaseIndex);
      EXPECT_EQ(inPlace.mainLength, copied.mainLength);
    }
  }
  // Other directions, a capacity below the built length: refused, untouched.
  std::vector<float> data = ramp(20);
  int32_t marks[4] = {kUnset, kUnset, kUnset, kUnset};
  for (int32_t direction : {kDirectionBackward, kDirectionForwardBackward, kDirectionBackwardForward})
    EXPECT_EQ(buildSampleInPlace(data.data(), nullptr, 100, kLayoutOneShot, direction, 0, 0, 0, 10, 0, 0, marks[0],
                                 marks[1], marks[2], marks[3], 0),
              -1);
  EXPECT_EQ(buildSampleInPlace(data.data(), nullptr, 10, kLayoutOneShot, kDirectionForward, 0, 0, 0, 10, 0, 0,
                               marks[0], marks[1], marks[2], marks[3], 0),
            -1);
  EXPECT_EQ(data, ramp(20));
  // An empty loop (5..5) makes sampleBufferFrames return -1.
  EXPECT_EQ(sampleBufferFrames(kLayoutLooped, kDirectionForward, 5, 5, 0, 10, 0, 0, 0, 1), -1);
}

// Backward and ping-pong regions built from one array per channel into new
// arrays give the frames and marks of the interleaved copying build, for
// every layout, both turn orders, crossfades and tails; an input shorter than
// the region reads as silence there too.
TEST_F(SampleBufferTest, RegionsBuiltFromChannelArraysMatchTheCopyingBuild) {
  const Args cases[] = {
      {kLayoutOneShot, kDirectionBackward, 0, 0, 0, 50, 0, 0, 0},
      {kLayoutOneShot, kDirectionForwardBackward, 0, 0, 0, 50, 4, 6, 3},
      {kLayoutOneShotRelease, kDirectionBackwardForward, 0, 0, 20, 50, 8, 5, 2},
      {kLayoutLooped, kDirectionBackward, 10, 40, 0, 50, 6, 0, 1},
      {kLayoutLooped, kDirectionForwardBackward, 10, 40, 0, 50, 6, 7, 0},
      {kLayoutLooped, kDirectionBackwardForward, 1, 49, 0, 50, 100, 100, 0},
      {kLayoutLoopedRelease, kDirectionForwardBackward, 10, 30, 35, 50, 5, 3, 2},
      {kLayoutLoopedRelease, kDirectionBackwardForward, 10, 30, 12, 50, 5, 9, 0},
      {kLayoutLoopedRelease, kDirectionBackward, 10, 30, 2, 50, 0, 0, 4},
  };
  for (const Args& c : cases) {
    for (int channels = 1; channels <= 2; ++channels) {
      // An input 7 frames shorter than the region must read as silence, exactly as in the copying
      // build.
      for (int inputFrames : {c.regionLength, c.regionLength - 7}) {
        SCOPED_TRACE(testing::Message() << "layout " << c.layout << ", direction " << c.direction << ", loop "
                                        << c.loopStart << ".." << c.loopEnd << ", release " << c.releaseStart
                                        << ", channels " << channels << ", input " << inputFrames);
        std::vector<float> interleaved, left, right;
        for (int j = 0; j < inputFrames; ++j) {
          left.push_back(static_cast<float>(j + 1));
          right.push_back(-0.5f * static_cast<float>(j + 1));
          interleaved.push_back(left.back());
          if (channels == 2) interleaved.push_back(right.back());
        }
        Args a = c;
        a.outputChannels = channels;
        const Built copied = build(interleaved, channels, a);
        ASSERT_TRUE(copied.ok);
        Built split;
        float* outLeft = nullptr;
        float* outRight = nullptr;
        const int32_t frames = buildSampleChannels(
            left.data(), channels == 2 ? right.data() : nullptr, inputFrames, c.layout, c.direction, c.loopStart,
            c.loopEnd, c.releaseStart, c.regionLength, c.loopCrossfade, c.turnCrossfade, &outLeft, &outRight,
            split.loopStart, split.loopEnd, split.releaseIndex, split.mainLength, c.tailZeros);
        // The returned arrays are taken into unique_ptr<float[]>, which frees them with delete[].
        const std::unique_ptr<float[]> ownLeft(outLeft), ownRight(outRight);
        ASSERT_EQ(frames, copied.frames());
        ASSERT_NE(outLeft, nullptr);
        EXPECT_EQ(outRight != nullptr, channels == 2);
        for (int i = 0; i < frames; ++i) {
          ASSERT_EQ(outLeft[i], copied.left(i)) << "frame " << i;
          if (channels == 2) {
            ASSERT_EQ(outRight[i], copied.right(i)) << "frame " << i;
          }
        }
        EXPECT_EQ(split.loopStart, copied.loopStart);
        EXPECT_EQ(split.loopEnd, copied.loopEnd);
        EXPECT_EQ(split.releaseIndex, copied.releaseIndex);
        EXPECT_EQ(split.mainLength, copied.mainLength);
      }
    }
  }
  // Refused arguments: no arrays.
  float* outLeft = reinterpret_cast<float*>(1);
  float* outRight = reinterpret_cast<float*>(1);
  int32_t marks[4] = {kUnset, kUnset, kUnset, kUnset};
  const std::vector<float> data(20, 1.0f);
  EXPECT_EQ(buildSampleChannels(data.data(), nullptr, 20, kLayoutLooped, kDirectionBackward, 5, 5, 0, 10, 0, 0,
                                &outLeft, &outRight, marks[0], marks[1], marks[2], marks[3], 0),
            -1);
  EXPECT_EQ(outLeft, nullptr);
  EXPECT_EQ(outRight, nullptr);
}

}  // namespace
}  // namespace velostrin
