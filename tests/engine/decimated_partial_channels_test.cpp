// A stereo synthetic slot's two channels under the default decimation (ten
// taps): the right channel computes the left's partials only while its
// inputs and phase accumulators match the left's bit for bit, and takes
// their state with it. So each channel of a render whose channels differ
// must equal the same channel of a render whose two channels both get that
// channel's inputs, bit for bit, while channels apart, joining and parting
// again.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/render_fixture.h"

namespace velostrin::test {
namespace {

class DecimatedPartialChannels : public RenderFixture {
 protected:
  // Both output channels of key 64 held for `blocks` blocks of the pad-like
  // slot (sines, a square and a saw partial), OSCG given a gain, a frequency
  // factor and a phase offset per channel. A trace of "s" keeps the voice
  // from ending while a gate silences both channels.
  std::vector<std::vector<float>> renderWith(const std::string& gain, const std::string& ratio,
                                             const std::string& offset, int blocks) {
    load(
        "QUALITY 4096, 7, 0, 1\r\n"
        "SAMPLE 0, 0, 0, 0.5, 2, 0, 1, 0.3333, 3, 0.25, 0, 0.25, 4, 0, 2, 0.2, 5, 0.5, 0, 0.1667, 6, 0, "
        "0, 0.0909, 11, 0\r\n"
        "LAYER\r\n"
        "s = OSCG(\"\")\r\n"
        "OUT = 0.001 * s + OSCG(\"SCk001\", 0, " +
        gain + ", " + ratio + ", " + offset + ")\r\n");
    EXPECT_GE(play(64), 0);
    std::vector<std::vector<float>> out(2);
    for (int b = 0; b < blocks; ++b) {
      const std::vector<std::vector<float>>& block = render();
      for (int c = 0; c < 2; ++c) out[c].insert(out[c].end(), block[c].begin(), block[c].end());
    }
    return out;
  }
};

bool sameSamples(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST_F(DecimatedPartialChannels, EachChannelPlaysAsIfBothChannelsHadItsInputs) {
  // The left and right inputs (gain, frequency factor, phase offset); "s"
  // is a sine at the note's frequency, so the gates below open and close
  // once a period.
  const struct {
    const char* name;
    const char* gain[2];
    const char* ratio[2];
    const char* offset[2];
  } cases[] = {
      {"offsets apart throughout", {"1", "1"}, {"1", "1"}, {"0", "0.5"}},
      {"offsets apart half the time", {"1", "1"}, {"1", "1"}, {"0", "(ABS(s) + s) * 0.7"}},
      {"offsets apart by a hair", {"1", "1"}, {"1", "1"}, {"0.25", "0.25 + 0.0000001"}},
      {"frequencies apart half the time", {"1", "1"}, {"1", "1 + (ABS(s) + s) * 0.01"}, {"0", "0"}},
      {"right restarting while silent", {"1", "(SIGN(s) + 1) * 0.5"}, {"1", "1"}, {"0", "0"}},
      {"left restarting while silent", {"(SIGN(s) + 1) * 0.5", "0.8"}, {"1", "1"}, {"0.1", "0.1"}},
  };
  constexpr int kBlocks = 12;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pair = [](const char* left, const char* right) {
      return "JOIN(" + std::string(left) + ", " + right + ")";
    };
    const auto apart = renderWith(pair(c.gain[0], c.gain[1]), pair(c.ratio[0], c.ratio[1]),
                                  pair(c.offset[0], c.offset[1]), kBlocks);
    const auto left = renderWith(pair(c.gain[0], c.gain[0]), pair(c.ratio[0], c.ratio[0]),
                                 pair(c.offset[0], c.offset[0]), kBlocks);
    const auto right = renderWith(pair(c.gain[1], c.gain[1]), pair(c.ratio[1], c.ratio[1]),
                                  pair(c.offset[1], c.offset[1]), kBlocks);
    EXPECT_TRUE(sameSamples(left[0], left[1])) << "equal inputs, unequal channels";
    EXPECT_TRUE(sameSamples(right[0], right[1])) << "equal inputs, unequal channels";
    EXPECT_TRUE(sameSamples(apart[0], left[0])) << "left channel";
    EXPECT_TRUE(sameSamples(apart[1], right[1])) << "right channel";
    EXPECT_FALSE(sameSamples(apart[0], apart[1])) << "the case does not part the channels";
  }
}

}  // namespace
}  // namespace velostrin::test
