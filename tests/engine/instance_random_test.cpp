// Random draws belong to the instance: instances that render on one thread
// (as hosts run several instances on one audio thread) do not take numbers
// from each other's sequence, so a seeded instrument repeats whatever else
// plays beside it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "compiler/loader.h"
#include "core/core_fixture.h"
#include "support/host_midi.h"

namespace velostrin::test {
namespace {

class InstanceRandom : public CoreFixture {
 protected:
  static constexpr int kFrames = 64;

  // A new instance playing the instrument at `path`.
  vst::AEffect* noiseInstance(const std::string& path) {
    Plugin& p = create();
    dispatch(vst::effSetSampleRate, 0, 0, nullptr, 48000.0f);
    dispatch(vst::effSetBlockSize, 0, kFrames);
    loadInstrument(p, path.c_str(), 1);
    dispatch(vst::effMainsChanged, 0, 1);
    return effect_;
  }

  static void noteOn(vst::AEffect* e, int key) { sendHostMidi(e, 0x90, key, 100); }

  // One block of the instance's left output, appended to `out`.
  static void renderInto(vst::AEffect* e, std::vector<float>& out) {
    std::vector<float> buffers(4 * kFrames, 0.0f);
    float* outputs[] = {&buffers[0], &buffers[kFrames], &buffers[2 * kFrames], &buffers[3 * kFrames]};
    float* inputs[] = {&buffers[2 * kFrames], &buffers[3 * kFrames], &buffers[2 * kFrames],
                       &buffers[3 * kFrames]};
    e->processReplacing(e, inputs, outputs, kFrames);
    out.insert(out.end(), buffers.begin(), buffers.begin() + kFrames);
  }
};

TEST_F(InstanceRandom, TwoInstancesOnOneThreadRenderWhatEachRendersAlone) {
  const std::string path = (instrumentFolder() / "noise.txt").string();
  writeFile(path, "SEED 1234\r\nLAYER\r\nOUT = RND(0.25) + RNDN(0.01)\r\n");
  constexpr int kBlocks = 8;

  std::vector<float> alone;
  vst::AEffect* single = noiseInstance(path);
  noteOn(single, 60);
  for (int b = 0; b < kBlocks; ++b) renderInto(single, alone);
  float peak = 0.0f;
  for (float x : alone) peak = std::fmax(peak, std::fabs(x));
  ASSERT_GT(peak, 0.0f);

  vst::AEffect* first = noiseInstance(path);
  vst::AEffect* second = noiseInstance(path);
  noteOn(first, 60);
  noteOn(second, 60);
  std::vector<float> one;
  std::vector<float> two;
  for (int b = 0; b < kBlocks; ++b) {
    renderInto(first, one);
    renderInto(second, two);
  }
  EXPECT_EQ(one, alone);
  EXPECT_EQ(two, alone);
}

}  // namespace
}  // namespace velostrin::test
