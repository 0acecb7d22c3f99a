// The host's transport: tempo map and time signatures as the plug-in sees them.
#include "transport.h"

#include <gtest/gtest.h>

namespace velostrin::render {
namespace {

TEST(RenderTransport, TimeInformationForAPosition) {
  Transport transport;
  transport.tempo = TempoMap(90.0);
  transport.tempo.addChangeAtPpq(6.0, 180.0);  // 4 s at 90 BPM
  transport.timeSignatures = {{0.0, 3, 4}, {6.0, 7, 8}};

  vst::VstTimeInfo info;
  transport.fill(&info, 44100 * 5, 44100.0, true);  // 5 s: 6 + 3 quarters
  EXPECT_DOUBLE_EQ(info.samplePos, 44100.0 * 5);
  EXPECT_DOUBLE_EQ(info.sampleRate, 44100.0);
  EXPECT_DOUBLE_EQ(info.tempo, 180.0);
  EXPECT_DOUBLE_EQ(info.ppqPos, 9.0);
  EXPECT_EQ(info.timeSigNumerator, 7);
  EXPECT_EQ(info.timeSigDenominator, 8);
  EXPECT_DOUBLE_EQ(info.barStartPos, 6.0);  // 7/8 bars of 3.5 quarters: 6 .. 9.5
  EXPECT_EQ(info.flags, vst::kVstTransportPlaying | vst::kVstPpqPosValid | vst::kVstTempoValid |
                            vst::kVstBarsValid | vst::kVstTimeSigValid);

  transport.fill(&info, 44100, 44100.0, false);  // 1 s: 1.5 quarters, 3/4
  EXPECT_DOUBLE_EQ(info.ppqPos, 1.5);
  EXPECT_DOUBLE_EQ(info.tempo, 90.0);
  EXPECT_DOUBLE_EQ(info.barStartPos, 0.0);
  EXPECT_EQ(info.timeSigNumerator, 3);
  EXPECT_EQ(info.flags & vst::kVstTransportPlaying, 0);

  transport.fill(&info, static_cast<int64_t>(44100 * 2.5), 44100.0, true);  // 3.75 quarters
  EXPECT_DOUBLE_EQ(info.barStartPos, 3.0);
}

}  // namespace
}  // namespace velostrin::render
