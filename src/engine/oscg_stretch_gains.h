// The gains of each sample of an OSCG stretch in each channel: the gain
// codes' values times the built-in envelope's level, and which samples fall
// below the silence threshold; and what computing them writes, kept so that
// a stretch that declines after them leaves the record as it found it.
#pragma once

#include <cstdint>

#include "engine/ops_sample_osc.h"
#include "engine/ops_sample_shared.h"

namespace velostrin::sample_osc {

// The gain of each sample of a stretch in each channel (the envelope does
// not depend on the source).
struct StretchGains {
  float gains[kOscgStretchLongest];
  // The right channel's, when its gain argument differs from the left one's.
  float gainsRight[kOscgStretchLongest];
  bool twoGains = false;
  // The samples whose gain falls below the silence threshold (a read
  // restart), in each channel.
  int silent[2] = {0, 0};
  // Whether a sample's gain is below the threshold in one channel only (the
  // channels then restart their readings apart).
  bool silenceApart = false;
  // Whether every sample has the same gain.
  bool oneGain = false;
  const float* right() const { return twoGains ? gainsRight : gains; }
  bool anySilent() const { return silent[0] > 0 || silent[1] > 0; }
};

// What computing a stretch's gains and step writes (the envelope's walk,
// the kept decibel and cent factors, the keep-alive flag), kept so that a
// stretch that declines after them leaves the record as it found it.
struct GainState {
  double stage;
  double glide;
  int64_t nextRetrigger;
  int64_t gainKept;
  float level;
  float releaseLevel;
  float frequencyKey;
  int32_t frequencyFactor;
  uint8_t keepAlive;

  GainState(const Operation& op, const RenderScratch& rs)
      : stage(op.envStage),
        glide(op.phase),
        nextRetrigger(op.envNextRetrigger),
        gainKept(op.startTime),
        level(op.envLevel),
        releaseLevel(op.envReleaseLevel),
        frequencyKey(op.runValues[1]),
        frequencyFactor(op.positions[2]),
        keepAlive(rs.keepAlive) {}
  void restore(Operation& op, RenderScratch& rs) const {
    op.envStage = stage;
    op.phase = glide;
    op.envNextRetrigger = nextRetrigger;
    op.startTime = gainKept;
    op.envLevel = level;
    op.envReleaseLevel = releaseLevel;
    op.runValues[1] = frequencyKey;
    op.positions[2] = frequencyFactor;
    rs.keepAlive = keepAlive;
  }
};

// The stretch's gains: gain[ch] (or gainRow[ch][s]: running layer modulators
// move the voice's GAIN) times the envelope's level at each sample (the
// context's now and sample index may be moved; the caller puts them back),
// the right channel's only when g.twoGains is set. Moves `next` past
// the envelope's arguments.
void stretchGains(OperationContext& c, Operation& op, const float* aL, const float* gain,
                  const float* const* gainRow, int64_t firstNow, int firstIndex, int count, int& next,
                  StretchGains& g);

}  // namespace velostrin::sample_osc
