// A POST section whose list leaves at its first operation (a jump to EXIT on
// a Dry/Wet value at 0, as imported presets write it) passes the mix through
// without running its list at each sample: the outputs, the controllers'
// smoothing states and the arguments the jump leaves must be those of the
// POST pass run sample by sample, whether the jump is taken throughout a
// block, in part of it or not at all, and the pass-through must be taken
// where the jump holds throughout.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/render_fixture.h"

namespace velostrin::test {
namespace {

constexpr int kPostExitLengths[] = {512, 1, 33, 100, 64, 2, 256, 511};
constexpr int kPostExitRounds = 2;
// The channel-0 controller the cases move inside blocks.
constexpr int kPostExitController = 160;

struct PostExitCase {
  const char* what;
  std::string post;  // the POST section's statements
  std::string layer = "HOLD a = 0\r\na = a + 0.01\r\nOUT = SIN(a) * 0.3\r\n";
  float mix = 0.0f;     // the VAR "MIX" (MCC 601, 0..100) through the host
  int mixMovedAt = -1;  // from this block on the VAR is `movedMix` (-1: never)
  float movedMix = 0.0f;
  bool controllerMoves = false;  // kPostExitController goes 0 / 1 inside every other block
  enum Exits { kSome, kNone, kAny } exits = kSome;
};

std::vector<PostExitCase> postExitCases() {
  const std::string exitOnMix = "IF MCC(601) < .1 EXIT\r\nOUT = OUT * 0.5 + MCC(601) * 0.001\r\n";
  return {
      {"a smoothed VAR at 0", exitOnMix},
      {"a smoothed VAR above the threshold", exitOnMix, {}, 50.0f, -1, 0.0f, false, PostExitCase::kNone},
      {"a smoothed VAR lowered to 0 (its smoothing falls for many blocks)",
       exitOnMix,
       {},
       50.0f,
       3,
       0.0f,
       false,
       PostExitCase::kAny},
      {"a smoothed VAR raised from 0", exitOnMix, {}, 0.0f, 5, 80.0f},
      {"the comparison written the other way", "IF .1 > MCC(601) EXIT\r\nOUT = OUT * 0.5\r\n"},
      {"a controller changing inside blocks",
       "IF MCC(" + std::to_string(kPostExitController) + ") < 0.5 EXIT\r\nOUT = OUT * 0.5\r\n",
       {},
       0.0f,
       -1,
       0.0f,
       true},
      {"a raw MIDI controller", "IF MCC(32) < 1 EXIT\r\nOUT = OUT * 0.5\r\n"},
      {"a jump within the list",
       "IF MCC(601) < .1 GOTO PXEND\r\nOUT = OUT * 0.5\r\nLABEL PXEND\r\nOUT = OUT * 0.25\r\n",
       {},
       0.0f,
       -1,
       0.0f,
       false,
       PostExitCase::kNone},
      {"a statement before the jump",
       "x = MCC(601)\r\nIF x < .1 EXIT\r\nOUT = OUT * 0.5\r\n",
       {},
       0.0f,
       -1,
       0.0f,
       false,
       PostExitCase::kNone},
      {"the noise, which draws at each read, drawn by the voice too",
       "IF MCC(157) < 2 EXIT\r\nOUT = OUT * 0.5\r\n",
       "HOLD a = 0\r\na = a + 0.01\r\nOUT = SIN(a) * 0.3 + MCC(157) * 0.01\r\n", 0.0f, -1, 0.0f, false,
       PostExitCase::kNone},
  };
}

class PostExitPass : public RenderFixture {
 protected:
  struct Rendered {
    std::vector<uint32_t> bits;  // outputs, then states, block after block
    uint32_t exited = 0;
  };

  Rendered run(const PostExitCase& k, bool sampleBySample) {
    Rendered r;
    plugin().randomState = 7;
    load(
        "VSTVARS 2\r\nVSTVAR 0, 0, \"A\", \"\", 0, 1, 1\r\nVSTVAR 1, 0, \"MIX\", \"%\", 0, 100, "
        "1\r\nPOST\r\n" +
            k.post + "LAYER\r\n" + k.layer,
        512);
    if (HasFatalFailure()) return r;
    Plugin& p = plugin();
    p.render.sampleBySample = sampleBySample ? 1 : 0;
    effect_->setParameter(effect_, 1, k.mix / 100.0f);
    MccSpace& m = p.mcc;
    m.previousValue[0][kPostExitController] = m.currentValue[0][kPostExitController] = 0.0f;
    m.changeTime[0][kPostExitController] = std::numeric_limits<int64_t>::min();
    EXPECT_GE(play(60), 0);
    const uint32_t before = p.render.exitedPostTurns;
    int block = 0;
    for (int round = 0; round < kPostExitRounds; ++round)
      for (int n : kPostExitLengths) {
        if (block == k.mixMovedAt) effect_->setParameter(effect_, 1, k.movedMix / 100.0f);
        if (k.controllerMoves && block % 2 == 1) {
          m.previousValue[0][kPostExitController] = m.currentValue[0][kPostExitController];
          m.currentValue[0][kPostExitController] = 1.0f - m.currentValue[0][kPostExitController];
          m.changeTime[0][kPostExitController] = p.samplepos.load() + n / 2;
        }
        for (const std::vector<float>& channel : render(n))
          for (float x : channel) r.bits.push_back(std::bit_cast<uint32_t>(x));
        r.bits.push_back(std::bit_cast<uint32_t>(m.smoothingState[0][601]));
        for (int a = 0; a < 2; ++a) {
          r.bits.push_back(std::bit_cast<uint32_t>(p.render.argumentsLeft[a]));
          r.bits.push_back(std::bit_cast<uint32_t>(p.render.argumentsRight[a]));
        }
        r.bits.push_back(std::bit_cast<uint32_t>(p.voices.voices[kPostSectionIndex].blockPeak));
        ++block;
      }
    r.exited = p.render.exitedPostTurns - before;
    p.render.sampleBySample = 0;
    return r;
  }
};

TEST_F(PostExitPass, LeavesWhatTheSampleBySamplePassLeaves) {
  make();
  for (const PostExitCase& k : postExitCases()) {
    SCOPED_TRACE(k.what);
    const Rendered sampled = run(k, true);
    ASSERT_FALSE(HasFatalFailure());
    const Rendered passed = run(k, false);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(sampled.exited, 0u);
    if (k.exits == PostExitCase::kSome) {
      EXPECT_GT(passed.exited, 0u);
    } else if (k.exits == PostExitCase::kNone) {
      EXPECT_EQ(passed.exited, 0u);
    }
    ASSERT_EQ(sampled.bits.size(), passed.bits.size());
    size_t differs = sampled.bits.size();
    for (size_t i = 0; i < sampled.bits.size() && differs == sampled.bits.size(); ++i)
      if (sampled.bits[i] != passed.bits[i]) differs = i;
    EXPECT_EQ(differs, sampled.bits.size()) << "first difference at value " << differs;
  }
}

}  // namespace
}  // namespace velostrin::test
