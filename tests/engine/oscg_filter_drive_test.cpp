// OSCG's saturating filter stage keeps its drive factors between samples:
// every sample's result must be the one the filter gives with the factors
// computed afresh, also when the filter type or the drive changes from one
// sample to the next, or a channel's kept factors are those of the other.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/core_fixture.h"
#include "engine/filters.h"
#include "engine/ops_sample_filter.h"

namespace velostrin::test {
namespace {

class OscgFilterDrive : public CoreFixture {};

TEST_F(OscgFilterDrive, KeptDriveFactorsGiveTheFreshlyComputedSamples) {
  const Plugin& p = create();
  const FilterRates rates{p.rates.inverseSampleRate, p.rates.negTwoPiOverSampleRate};
  ASSERT_LT(p.quality.filterOversampling, 2);
  struct Step {
    int type;
    float drive;
  };
  // Types whose drive factors differ for one drive (stage count, mix), the
  // same drive kept over a type change, drives changing, NaN and zero drives.
  const std::vector<Step> steps = {
      {100, 2.0f},        {100, 2.0f},  {101, 2.0f}, {103, 2.0f},
      {398, 2.0f},        {398, 2.0f},  {398, 3.5f}, {103, 3.5f},
      {100, 0.0f},        {100, -0.0f}, {101, NAN},  {101, NAN},
      {399, 1e30f},       {5, 2.0f},    {100, 2.0f}, {-2147483647 - 1, 1.0f},
      {2147483647, 1.0f}, {101, 2.0f},  {101, 2.0f},
  };
  auto op = std::make_unique<Operation>();
  std::memset(op.get(), 0, sizeof *op);
  float memory[2][8] = {};
  SvfCutoffCache cache[2] = {};
  for (size_t k = 0; k < steps.size(); ++k) {
    for (int ch = 0; ch < 2; ++ch) {
      const Step& s = steps[(k + static_cast<size_t>(ch)) % steps.size()];
      const float input = std::sin(0.3f * static_cast<float>(k) + static_cast<float>(ch));
      const float got = sample_osc::filterOne(p, rates, *op, ch, s.type, input, 1500.0f, 0.7f, s.drive);
      float expected;
      if (s.type <= 19)
        expected = stateVariableFilter(rates, static_cast<int8_t>(s.type), input, 1500.0f, 0.7f, memory[ch],
                                       &cache[ch]) *
                   s.drive;
      else
        expected = saturatedSvf(rates, s.type - 100, input, 1500.0f, 0.7f, s.drive, memory[ch], &cache[ch]);
      EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0)
          << "step " << k << " channel " << ch << " type " << s.type << ": " << got << " vs " << expected;
    }
  }
}

}  // namespace
}  // namespace velostrin::test
