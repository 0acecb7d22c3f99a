// What a block does with a voice for each value its state can hold: a
// positive frequency plays, 0 (either sign, and denormals, flushed to 0 in
// the block) releases the voice's memory, every other value (negative
// numbers, infinities, NaNs) leaves the voice as it is.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/plugin.h"
#include "engine/render_fixture.h"

namespace velostrin::test {
namespace {

enum class RenderBlockStateOutcome { kPlays, kReleased, kLeft };

struct RenderBlockStateCase {
  std::string name;
  float state;
  RenderBlockStateOutcome outcome;
};

uint32_t renderBlockStateBits(float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

class RenderBlockVoiceStates : public RenderFixture {};

TEST_F(RenderBlockVoiceStates, EachStateValuePlaysReleasesOrLeavesTheVoice) {
  using O = RenderBlockStateOutcome;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<RenderBlockStateCase> cases = {
      {"a frequency", 440.0f, O::kPlays},
      {"the smallest normal frequency", std::numeric_limits<float>::min(), O::kPlays},
      {"1e30", 1e30f, O::kPlays},
      {"0", 0.0f, O::kReleased},
      {"-0", -0.0f, O::kReleased},
      {"a positive denormal", 1e-40f, O::kReleased},
      {"a negative denormal", -1e-40f, O::kReleased},
      {"the largest negative denormal", -std::numeric_limits<float>::denorm_min(), O::kReleased},
      {"the smallest negative normal", -std::numeric_limits<float>::min(), O::kLeft},
      {"-1 (ended)", -1.0f, O::kLeft},
      {"-2 (suspended)", -2.0f, O::kLeft},
      {"-1e30", -1e30f, O::kLeft},
      {"-inf", -inf, O::kLeft},
      {"+inf", inf, O::kPlays},
      {"NaN", nan, O::kLeft},
      {"-NaN", -nan, O::kLeft},
  };
  load("LAYER\r\nOUT = 0.5\r\n");
  for (const RenderBlockStateCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < kVoiceCount; ++i)
      if (voice(i).frequencyAndState > 0.0f) voice(i).frequencyAndState = 0.0f;
    render();
    const int v = play(60);
    ASSERT_GE(v, 0);
    ASSERT_NE(voice(v).operations, nullptr);
    voice(v).frequencyAndState = c.state;
    const auto& out = render();
    switch (c.outcome) {
      case O::kPlays:
        EXPECT_FLOAT_EQ(out[0][kBlock - 1], 0.5f);
        EXPECT_NE(voice(v).operations, nullptr);
        break;
      case O::kReleased:
        EXPECT_EQ(out[0][kBlock - 1], 0.0f);
        EXPECT_EQ(voice(v).frequencyAndState, -1.0f);
        EXPECT_EQ(voice(v).operations, nullptr);
        break;
      case O::kLeft:
        EXPECT_EQ(out[0][kBlock - 1], 0.0f);
        EXPECT_EQ(renderBlockStateBits(voice(v).frequencyAndState), renderBlockStateBits(c.state));
        EXPECT_NE(voice(v).operations, nullptr);
        break;
    }
    // A voice left as it was is ended the ordinary way for the next case.
    voice(v).frequencyAndState = 0.0f;
    render();
  }
}

}  // namespace
}  // namespace velostrin::test
