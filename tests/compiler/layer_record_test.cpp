#include "compiler/layer_record.h"

#include <gtest/gtest.h>

#include <memory>

#include "compiler_fixture.h"

namespace velostrin {
namespace {

using test::CompilerFixture;

TEST(LayerRecordDefaults, ANewRecordIsUnsetAndEmpty) {
  auto r = std::make_unique<LayerRecord>();
  r->operationCount = 5;
  r->keyMax = 3.0f;
  setLayerRecordDefaults(*r);
  EXPECT_EQ(r->operations, nullptr);
  EXPECT_EQ(r->operationCount, 0);
  EXPECT_EQ(r->initialSlots[0], nullptr);
  EXPECT_EQ(r->keyMin, 0.0f);
  EXPECT_EQ(r->keyMax, 127.0f);
  EXPECT_EQ(r->velocityMax, 127.0f);
  for (float unset :
       {r->baseGain, r->velocityTrack, r->baseFrequency, r->keyTrack, r->keyCenter, r->filterBase})
    EXPECT_EQ(unset, -1000.0f);
  EXPECT_EQ(r->group, -1);
  EXPECT_EQ(r->blendOption, -1);
  EXPECT_EQ(r->blendMcc, -1);
  EXPECT_EQ(r->blendSecondary, -1);
  for (const ModulatorBlock& b : r->modulators) {
    EXPECT_EQ(b.lfoDepth, -1e10f);
    EXPECT_EQ(b.envDepth, -1e10f);
  }
}

class LayerRecordLoad : public CompilerFixture {};

TEST_F(LayerRecordLoad, RecordsOfALoadedInstrument) {
  load(writeInstrument("two.txt", "x = 1\r\nLAYER\r\nOUT = x\r\nLAYER\r\nOUT = 2 * x\r\n"));
  ASSERT_EQ(errors(), 0) << log();
  ASSERT_EQ(plugin().layers.count, 4);  // POST, two LAYERs and the spare
  // No POST section: record 0 has no operations.
  EXPECT_EQ(record(0).operationCount, 0);
  EXPECT_EQ(record(0).operations, nullptr);
  for (int k = 1; k <= 2; ++k) {
    const LayerRecord& r = record(k);
    EXPECT_EQ(r.operationCount, 2);
    EXPECT_EQ(r.slotCount, k == 1 ? 2 : 3);
    // A LAYER that sets none of them carries the COMMON defaults.
    EXPECT_EQ(r.baseGain, 1.0f);
    EXPECT_EQ(r.velocityTrack, 2.0f);
    EXPECT_EQ(r.baseFrequency, 440.0f);
    EXPECT_EQ(r.keyTrack, 1.0f);
    EXPECT_EQ(r.keyCenter, 69.0f);
    EXPECT_EQ(r.filterBase, 0.0f);
    EXPECT_EQ(r.group, -1);
    EXPECT_EQ(r.modulators[kModGain].envDepth, 1.0f);
    EXPECT_EQ(r.modulators[kModGain].envRelease, 1e30f);
    EXPECT_EQ(r.modulators[kModFreq].lfoDepth, 0.0f);
    // TEMPERAMENTBLEND stays "take the COMMON default at voice start".
    EXPECT_EQ(r.blendOption, -1);
  }
  // The spare keeps the section-start values and no program.
  EXPECT_EQ(record(3).operationCount, 0);
  EXPECT_EQ(record(3).keyMax, 127.0f);
}

}  // namespace
}  // namespace velostrin
