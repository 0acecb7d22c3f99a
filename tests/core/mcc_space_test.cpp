/*
 * Tests for the MCC store, checking its readers against values the tests write. Before each test
 * the fixture creates a plugin at 48 kHz. The tests then write values through mccSet, given as
 * number, channel, value, change time and reason, or straight into the MccSpace arrays. They read
 * the values back through getMccRaw, getMcc, getMccSmoothed and isMccOn, then check reference
 * resolution, the rate coefficients derived from the sample rate, and the defaults a fresh
 * instance starts with.
 */
#include "core/mcc_space.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/random.h"
#include "core_fixture.h"

namespace velostrin {
namespace {

using test::CoreFixture;

class MccSpaceTest : public CoreFixture {
 protected:
  // The sample rate must be set here because later tests derive their expected smoothing decay
  // from 48000.
  void SetUp() override {
    CoreFixture::SetUp();
    p_ = &create();
    p_->setSampleRate(48000.0f);
  }
  Plugin& p() { return *p_; }
  Plugin* p_ = nullptr;
};

// getMccRaw returns the stored value, and getMcc divides controller kinds by 127. Pitch bend,
// bank, program, free numbers and VARs come back from getMcc unchanged.
TEST_F(MccSpaceTest, ReadersGiveEachKindOfNumberItsValue) {
  Plugin& q = p();
  mccSet(q, 7, 0, 127.0f, 100, kReasonMidiInput);
  mccSet(q, kMccPitchBend, 0, -1.0f, 100, kReasonMidiInput);
  mccSet(q, kMccBankMsb, 1, 1.0f, 10, kReasonMidiInput);
  mccSet(q, kMccBankLsb, 1, 5.0f, 10, kReasonMidiInput);
  mccSet(q, kMccProgram, 1, 12.0f, 10, kReasonMidiInput);
  mccSet(q, 160, 0, 1234.5f, 10, kReasonMidiInput);
  mccSet(q, kMccPolyAftertouch + 60, 2, 100.0f, 50, kReasonMidiInput);
  defineVar(q, 3, "Cutoff", "Hz", 0.0f, 10.0f, kScaleLinear, 7.5f);
  q.mcc.keyStates[40] = 1;
  // Direct writes carry no change time, so reads at time 0 already see them.
  q.mcc.currentValue[0][kMccKey] = 64.0f;  // written by the render, on channel 0
  q.mcc.currentValue[0][145] = 48000.0f;
  // MCC 132 looks up the aftertouch of this key, 60, which was written at time 50 on channel 2.
  q.render.currentKey = 60;

  struct Case {
    const char* what;
    int mcc, channel;
    int64_t time;
    float raw, scaled;
  } cases[] = {
      {"controller before its change time", 7, 0, 99, 0.0f, 0.0f},
      {"controller from its change time on", 7, 0, 100, 127.0f, 1.0f},
      {"controller later in the block", 7, 0, 5000, 127.0f, 1.0f},
      {"other channel untouched", 7, 1, 5000, 0.0f, 0.0f},
      {"pitch bend is raw", kMccPitchBend, 0, 100, -1.0f, -1.0f},
      {"bank MSB is raw", kMccBankMsb, 1, 10, 1.0f, 1.0f},
      {"bank LSB is raw", kMccBankLsb, 1, 10, 5.0f, 5.0f},
      {"14-bit bank is raw", kMccBank, 1, 10, 133.0f, 133.0f},
      {"program is raw", kMccProgram, 1, 10, 12.0f, 12.0f},
      {"free value unclamped and raw", 160, 0, 10, 1234.5f, 1234.5f},
      {"poly aftertouch of key 60", kMccPolyAftertouch + 60, 2, 50, 100.0f, 100.0f / 127.0f},
      {"MCC 132 reads the current key's aftertouch", kMccPolyAftertouchOfKey, 2, 50, 100.0f, 100.0f / 127.0f},
      {"MCC 132 before the change", kMccPolyAftertouchOfKey, 2, 49, 0.0f, 0.0f},
      {"KEY is read on channel 0", kMccKey, 5, 0, 64.0f, 64.0f / 127.0f},
      {"SAMPLERATE is read on channel 0", 145, 9, 0, 48000.0f, 48000.0f / 127.0f},
      {"key state", kMccKeyState + 40, 0, 0, 1.0f, 1.0f},
      {"key state off", kMccKeyState + 41, 0, 0, 0.0f, 0.0f},
      {"VST VAR real value, global", kMccVstVar + 3, 7, 0, 7.5f, 7.5f},
      {"never written", 158, 0, 0, 0.0f, 0.0f},
      {"no value between ranges", 350, 0, 0, 0.0f, 0.0f},
      {"no value above the VARs", 800, 0, 0, 0.0f, 0.0f},
      {"no value above the groups", 1008, 0, 0, 0.0f, 0.0f},
      {"negative number", -1, 0, 0, 0.0f, 0.0f},
      {"channel out of range reads channel 0", 7, 99, 5000, 127.0f, 1.0f},
  };
  // In each case, the expected 14-bit bank of 133 is MSB 1 × 128 + LSB 5. KEY and SAMPLERATE
  // ignore the channel argument and read channel 0, and both are still divided by 127.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FLOAT_EQ(getMccRaw(q, c.mcc, c.time, c.channel), c.raw);
    EXPECT_FLOAT_EQ(getMcc(q, c.mcc, c.time, c.channel), c.scaled);
  }
}

// A keyswitch group reads as its selected option, or as -1 if none is selected, and all three
// readers agree.
TEST_F(MccSpaceTest, KeyswitchGroupsReadAsTheirSelection) {
  Plugin& q = p();
  MccSpace& s = q.mcc;
  s.keyswitchGroupCount = 2;
  // Group 0: one key per option, keys 36..47. Group 1: a value in key 50, base 3.
  s.keyswitchMode[0] = 0;
  s.keyswitchFirstKey[0] = 36;
  s.keyswitchLastKey[0] = 47;
  s.keyswitchMode[1] = 1;
  s.keyswitchFirstKey[1] = 50;
  s.keyswitchLastKey[1] = 50;
  s.keyswitchBase[1] = 3;
  s.keyswitchMaximum[1] = 9;
  struct Case {
    const char* what;
    int key, state;
    int group;
    float expected;
  } cases[] = {
      {"no key of the group selected", -1, 0, 0, -1.0f},
      {"key 38 selected", 38, 1, 0, 2.0f},
      {"a key state of 2 is not a selection", 38, 2, 0, -1.0f},
      {"value group: key state minus base", 50, 5, 1, 2.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clearing every key state makes the selection from one case invisible to the next.
    std::fill(std::begin(s.keyStates), std::end(s.keyStates), 0);
    if (c.key >= 0) s.keyStates[c.key] = c.state;
    // Group 0 counts options from its first key, so key 38 gives 38 − 36 = 2. Group 1 subtracts
    // its base from the key's state, so 5 − 3 = 2.
    const int mcc = kMccKeyswitchGroup + c.group;
    EXPECT_FLOAT_EQ(getMccRaw(q, mcc, 0, 0), c.expected);
    EXPECT_FLOAT_EQ(getMcc(q, mcc, 0, 0), c.expected);
    EXPECT_FLOAT_EQ(getMccSmoothed(q, mcc, 0, 0), c.expected);
  }
}

// Noise is drawn fresh on every read rather than stored from a write.
TEST_F(MccSpaceTest, NoiseIsAFreshUniformValueKeptAsCurrentAndPrevious) {
  Plugin& q = p();
  seedRandom(77);
  const int a = nextRandom();
  const int b = nextRandom();
  const int c = nextRandom();
  const int d = nextRandom();
  // The expected value joins two draws, the second weighted by 32768, and divides by 1073741824.
  // Reseeding with 77 replays the same draws for the reader.
  const float first = static_cast<float>((a + b * 32768) * (1.0 / 1073741824.0));
  const float second = static_cast<float>((c + d * 32768) * (1.0 / 1073741824.0));
  seedRandom(77);
  // getMcc returns it unscaled; two reads draw two values.
  EXPECT_FLOAT_EQ(getMcc(q, kMccNoise, 0, 4), first);
  // Current and previous values both hold the draw, so no smoothing glide starts from an older
  // noise value.
  EXPECT_FLOAT_EQ(q.mcc.currentValue[4][kMccNoise], first);
  EXPECT_FLOAT_EQ(q.mcc.previousValue[4][kMccNoise], first);
  EXPECT_FLOAT_EQ(getMccSmoothed(q, kMccNoise, 0, 4), second);
  // The switch reader draws a value times 128.
  seedRandom(77);
  // Reseeding makes isMccOn draw the same first value. It stores that value times 128 and reports
  // on above 64.
  EXPECT_EQ(isMccOn(q, kMccNoise, 4), first * 128.0f > 64.0f);
  EXPECT_FLOAT_EQ(q.mcc.currentValue[4][kMccNoise], first * 128.0f);
  for (int i = 0; i < 1000; ++i) {
    const float v = getMccRaw(q, kMccNoise, 0, 0);
    ASSERT_GE(v, 0.0f);
    ASSERT_LT(v, 1.0f);
  }
}

// The one-pole smoothing runs only for controller kinds. Raw kinds and values without a change
// time come back exactly.
TEST_F(MccSpaceTest, SmoothedReadsRunTheOnePoleOnlyForControllerKinds) {
  Plugin& q = p();
  // The decay is exp(−2π·10/48000), with 10 Hz as the default smoothing frequency.
  const float decay = std::exp(10.0f * (-6.2831855f / 48000.0f));
  ASSERT_FLOAT_EQ(q.rates.smoothingDecay, decay);
  mccSet(q, 7, 0, 127.0f, 0, kReasonMidiInput);
  mccSet(q, kMccProgram, 0, 20.0f, 0, kReasonMidiInput);
  mccSet(q, 170, 0, 300.0f, 0, kReasonMidiInput);
  defineVar(q, 1, "Lin", "", 0.0f, 10.0f, kScaleLinear, 10.0f);
  defineVar(q, 2, "Int", "", 0.0f, 10.0f, kScaleInteger, 10.0f);
  q.mcc.keyStates[9] = 3;

  // A controller glides from its change at sample 0: the state steps once
  // per sample (11 steps to sample 10), whoever reads it how often.
  float s10 = 0.0f;
  // The state starts at 0 and steps toward 127 once per sample from sample 0 through 10, so 11
  // steps.
  for (int n = 0; n <= 10; ++n) s10 = 127.0f + decay * (s10 - 127.0f);
  EXPECT_FLOAT_EQ(getMccSmoothed(q, 7, 10, 0), s10);
  // A second read at the same time must not advance the state again.
  EXPECT_FLOAT_EQ(getMccSmoothed(q, 7, 10, 0), s10);
  // Moving one sample later adds exactly one step.
  EXPECT_FLOAT_EQ(getMccSmoothed(q, 7, 11, 0), 127.0f + decay * (s10 - 127.0f));
  // A value without a change time has stood long: the one-pole at rest on
  // the value itself.
  EXPECT_EQ(getMccSmoothed(q, kMccVstVar + 1, 10, 0), 10.0f);
  // And a controller once its glide has run its course.
  EXPECT_EQ(getMccSmoothed(q, 7, 48000, 0), 127.0f);
  // Raw kinds are returned as they are.
  EXPECT_FLOAT_EQ(getMccSmoothed(q, kMccProgram, 10, 0), 20.0f);
  // Free number 170 is returned as 300 with no glide.
  EXPECT_FLOAT_EQ(getMccSmoothed(q, 170, 10, 0), 300.0f);
  // An integer-scaled VAR is not smoothed, unlike the linear VAR 1.
  EXPECT_FLOAT_EQ(getMccSmoothed(q, kMccVstVar + 2, 10, 0), 10.0f);
  EXPECT_FLOAT_EQ(getMccSmoothed(q, kMccKeyState + 9, 10, 0), 3.0f);
}

// isMccOn uses a different rule for each kind of number.
TEST_F(MccSpaceTest, SwitchStates) {
  Plugin& q = p();
  defineVar(q, 0, "Switch", "", 0.0f, 1.0f, kScaleLinear, 0.5f);
  defineVar(q, 1, "Switch", "", 0.0f, 1.0f, kScaleLinear, 0.49f);
  q.mcc.keyStates[10] = 1;
  struct Case {
    const char* what;
    float cc64;  // written first
    int mcc, channel;
    bool on;
  } cases[] = {
      {"CC 64 at 64 is off", 64.0f, 64, 0, false},
      {"CC 64 at 64.5 is on", 64.5f, 64, 0, true},
      {"CC 64 on another channel", 64.5f, 64, 1, false},
      {"VAR at 0.5 is on", 0.0f, kMccVstVar + 0, 0, true},
      {"VAR below 0.5 is off", 0.0f, kMccVstVar + 1, 0, false},
      {"key state above 0", 0.0f, kMccKeyState + 10, 0, true},
      {"key state 0", 0.0f, kMccKeyState + 11, 0, false},
      {"poly aftertouch numbers are always on", 0.0f, 300, 0, true},
      {"numbers without value below 1000 are on", 0.0f, 900, 0, true},
      {"keyswitch groups are off", 0.0f, 1000, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // CC 64 is rewritten on channel 0 before each case, so the channel-1 case reads a channel that
    // was never written.
    mccSet(q, 64, 0, c.cc64, 0, kReasonMidiInput);
    // CC 64 needs a value strictly above 64, so 64 is off and 64.5 is on. A VAR is on from 0.5
    // inclusive, and a key state is on above 0.
    EXPECT_EQ(isMccOn(q, c.mcc, c.channel), c.on);
  }
}

// A float of 10064 names MCC 64. It is replaced in place by getMcc of that number on the given
// channel, so 127/127 = 1.
TEST_F(MccSpaceTest, LayerValuesNamingAnMccAreResolvedInPlace) {
  Plugin& q = p();
  mccSet(q, 64, 2, 127.0f, 0, kReasonMidiInput);
  float reference = 10064.0f;
  EXPECT_FLOAT_EQ(resolveMccReference(q, &reference, 0, 2), 1.0f);
  EXPECT_FLOAT_EQ(reference, 1.0f);
  // None of these values is treated as a reference: each is returned and left as it was.
  for (float plain : {10000.0f, 11009.0f, 0.5f, -10064.0f}) {
    float v = plain;
    EXPECT_FLOAT_EQ(resolveMccReference(q, &v, 0, 2), plain);
    EXPECT_FLOAT_EQ(v, plain);
  }
}

// For 48 kHz and 40 s the delay needs 1920000 samples. The smallest power of two above that is
// 2097152, so the ring holds twice that, 4194304 floats, with a mask of ring − 1 and at most
// 2097151 samples of delay.
TEST_F(MccSpaceTest, RateCoefficients) {
  Plugin& q = p();
  defineVar(q, 3, "Smooth", "Hz", 0.0f, 100.0f, kScaleLinear, 20.0f);
  struct Case {
    const char* what;
    float sampleRate, maxDelay, smoothing;
    int32_t ringSize;
    float maxDelaySeconds;
    float frequencyUsed;
  } cases[] = {
      {"48 kHz, 40 s", 48000.0f, 40.0f, 10.0f, 4194304, 2097151.0f / 48000.0f, 10.0f},
      {"short delays still get 250000 samples", 44100.0f, 1.0f, 10.0f, 524288, 262143.0f / 44100.0f, 10.0f},
      {"n - 1 exactly a power of two minus one", 1000.0f, 262144.0f / 1000.0f, 10.0f, 524288,
       262143.0f / 1000.0f, 10.0f},
      {"SMOOTH 0 uses 0.001 Hz", 48000.0f, 40.0f, 0.0f, 4194304, 2097151.0f / 48000.0f, 0.001f},
      {"SMOOTH from VAR 3", 48000.0f, 40.0f, -603.0f, 4194304, 2097151.0f / 48000.0f, 20.0f},
      {"huge delays are limited to an allocatable ring", 192000.0f, 1000000.0f, 10.0f, 1 << 27,
       67108863.0f / 192000.0f, 10.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    q.setSampleRate(c.sampleRate);
    q.rates.maxDelayTime = c.maxDelay;
    q.rates.smoothingFrequency = c.smoothing;
    // The value returned is the usable delay in seconds, maxDelaySamples divided by the sample
    // rate.
    EXPECT_FLOAT_EQ(updateSampleRateCoefficients(q), c.maxDelaySeconds);
    const RateSettings& r = q.rates;
    EXPECT_EQ(r.delayRingSize, c.ringSize);
    EXPECT_EQ(r.delayRingMask, c.ringSize - 1);
    EXPECT_FLOAT_EQ(r.maxDelaySamples, static_cast<float>(c.ringSize / 2 - 1));
    // A smoothing setting of 0 falls back to 0.001 Hz. The case's −603 takes its frequency from
    // VAR 3, defined at 20 Hz.
    EXPECT_FLOAT_EQ(r.smoothingDecay, std::exp(c.frequencyUsed * (-6.2831855f / c.sampleRate)));
    EXPECT_FLOAT_EQ(r.alphaMCC, 1.0f - r.smoothingDecay);
    EXPECT_FLOAT_EQ(r.inverseSampleRate, 1.0f / c.sampleRate);
    EXPECT_FLOAT_EQ(r.negTwoPiOverSampleRate, -6.2831855f / c.sampleRate);
  }
  // A 40 s request therefore yields about 43.69 s of usable delay.
  EXPECT_NEAR(2097151.0 / 48000.0, 43.69, 0.005);
  // The limit is reported once for a setting, not at every recomputation.
  updateSampleRateCoefficients(q);
  const std::string log = logOf(q);
  const size_t first = log.find("limited to 134217728 floats");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("limited to", first + 1), std::string::npos);
}

// These are the defaults a newly created instance starts with: I/O enables per MCC range, empty
// links and keyswitch tables, 10 Hz smoothing, 40 s delay, and a generic name and 0..1 linear
// scale for each VAR.
TEST_F(MccSpaceTest, EveryLoadResetsTheStore) {
  Plugin& q = p();
  MccSpace& s = q.mcc;
  for (int mcc : {0, 143, 399, 1100, 1499}) EXPECT_EQ(s.mccIoEnable[5][mcc], 3) << mcc;
  for (int mcc : {144, 400, 727, 1007, 1099}) EXPECT_EQ(s.mccIoEnable[5][mcc], 0) << mcc;
  EXPECT_EQ(s.links[15][1007], kNoLink);
  EXPECT_EQ(s.keyswitchKeyTable[3][64], -1);
  EXPECT_FLOAT_EQ(q.rates.smoothingFrequency, 10.0f);
  EXPECT_FLOAT_EQ(q.rates.maxDelayTime, 40.0f);
  EXPECT_EQ(q.pedals.holdFullMcc, -1);
  EXPECT_EQ(q.pedals.sostenutoKeyHigh, 127);
  EXPECT_STREQ(q.vstVars.name[5], "Var #5");
  EXPECT_FLOAT_EQ(q.vstVars.maximum[5], 1.0f);
  EXPECT_EQ(q.vstVars.scale[5], kScaleLinear);
  EXPECT_EQ(optionTextOffset(q.vstVars, 5, 0), -1);
}

}  // namespace
}  // namespace velostrin
