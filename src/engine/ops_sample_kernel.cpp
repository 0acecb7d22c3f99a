// OSCG's per-sample kernel: the gain, step and modulation of the sample,
// the envelope, the source (the slot player with the slot's own loop and
// release, the run-time loop player, partials and waveforms) and the gain
// and filter stage.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/float_conv.h"
#include "core/math_constants.h"
#include "engine/decimated_partial.h"
#include "engine/interpolation_kernel.h"
#include "engine/kept_value.h"
#include "engine/modulators.h"
#include "engine/ops_sample_filter.h"
#include "engine/ops_sample_osc.h"
#include "engine/ops_sample_shared.h"
#include "engine/phase_wrap.h"
#include "samples/sample_slot.h"

namespace velostrin::sample_osc {

// Adds one interpolated reading per channel into out[0] and out[1] for a stereo pair read at one
// position. When the tabled kernel applies, the tap weights depend only on the fraction, so they
// are made once and both channels are summed against them in a single dot product. Otherwise each
// channel goes through readKernel on its own.
void readKernelPairSlow(const QualityState& q, const float* left, const float* right, int64_t i, double read,
                        int64_t limit, float* out) {
  const int K = q.zeroCrossings;
  // The tabled path needs every tap from i-K to i+K inside [0, limit). With K = 4 and i = 3, the
  // first tap would be frame -1, so the pair falls back to readKernel. A zero or too wide
  // half-width does the same.
  if (K <= 0 || K > kMaxTabledHalfWidth || i - K < 0 || i + K >= limit) {
    out[0] += readKernel(q, left, i, read, limit);
    out[1] += readKernel(q, right, i, read, limit);
    return;
  }
  const float frac = static_cast<float>(read - static_cast<double>(i));
  alignas(16) float weights[kTabledTaps];
  float sums[2];
  // There are 2K+1 taps starting at frame i-K, so the window is centred on frame i.
  kernelDotPair(left + i - K, right + i - K, tapWeights(q, K, frac, weights), 2 * K + 1, sums);
  out[0] += sums[0];
  out[1] += sums[1];
}

namespace {

// Per-sample inputs of one OSCG run.
struct Frame {
  // Index 0 is the left channel and 1 the right. oscgRun fills every field once per sample, before
  // any source reads them.
  float gain[2];
  float increment[2];
  float modulation[2];
};

// Holds the sample's time against the voice's trigger and release times. It also holds whether the
// operation is fresh, since a trigger sample restarts only then. Last is the gain magnitude below
// which a channel counts as silent and is reset.
struct Voicing {
  int64_t now;
  int64_t triggerTime;
  int64_t releaseTime;
  bool restartFlag;
  float silence;
};

// A reading that crossfades into the release section: frame f of the main
// part blended with frame releaseIndex + f - anchor.
inline float readWithRelease(const QualityState& q, const SampleSlot& slot, const float* data, int64_t i,
                             double read, int64_t anchor, float g) {
  // Once the crossfade weight reaches 1, the main part adds nothing and its read is skipped. The
  // main part is read against mainLength, the release part against the whole slot length.
  const float main = g < 1.0f ? readKernel(q, data, i, read, slot.mainLength) : 0.0f;
  // The offset moves frame numbers so that the anchor lands on releaseIndex. Example: releaseIndex
  // 5000 and anchor 1200 give offset 3800, so frame 1210 of the main part blends with frame 5010.
  const int64_t offset = static_cast<int64_t>(slot.releaseIndex) - anchor;
  const float rel = readKernel(q, data, i + offset, read + static_cast<double>(offset), slot.length);
  return (1.0f - g) * main + g * rel;
}

// The slot player with the slot's own loop and release (sources 2 and 7).
template <bool stereo>
void playSlot(OperationContext& c, Operation& op, const SampleSlot& slot, int ready, const Frame& f,
              const Voicing& w, float* out) {
  Plugin& p = *c.plugin;
  const QualityState& q = p.quality;
  constexpr int channels = stereo ? 2 : 1;
  const float sr = c.sampleRate;
  // A restart or a near-silent channel puts the read position one increment before 0. The first
  // sub-step's addition then lands it on frame 0: with increment 1.5 it starts at -1.5 and reads
  // at 0.
  for (int ch = 0; ch < channels; ++ch)
    if ((w.now == w.triggerTime && w.restartFlag) || std::fabs(f.gain[ch]) < w.silence)
      op.readPositions[ch] = -f.increment[ch];

  // A slot with only one channel ready reads its left data for both channels.
  const float* data[2] = {slot.left, ready >= 2 ? slot.right : slot.left};
  const bool released = w.now >= w.releaseTime;
  // On the release sample, the anchor is the frame the first sub-step is about to read: position
  // plus increment plus modulation in frames. The release section therefore starts where the main
  // part stood.
  if (w.now == w.releaseTime) {
    for (int ch = 0; ch < channels; ++ch) {
      const double read = op.readPositions[ch] + f.increment[ch] + f.modulation[ch] * sr;
      op.positions[ch] = anchorFrame(frameIndex(read));
    }
  }
  float g = 0.0f;
  if (released) {
    // g rises as the square root of the elapsed time over the crossfade span, and stays at 1
    // afterwards. With a span of 400 samples, 100 samples after release t is 0.25 and g is 0.5.
    const float t = static_cast<float>(w.now - w.releaseTime) / crossfadeSpan(slot.releaseCrossfade);
    g = std::sqrt(t < 1.0f ? t : 1.0f);
  }

  out[0] = out[1] = 0.0f;
  // Each sub-step advances by a whole increment and adds its reading into out. The readings are
  // summed here, not averaged.
  const int subSteps = q.subSteps > 0 ? q.subSteps : 1;
  for (int step = 0; step < subSteps; ++step) {
    double read[2];
    int64_t idx[2];
    for (int ch = 0; ch < channels; ++ch) {
      op.readPositions[ch] += f.increment[ch];
      read[ch] = op.readPositions[ch] + static_cast<double>(f.modulation[ch]) * sr;
      // Keeps the voice alive while reading below frame 1000, which includes the negative start
      // positions.
      if (read[ch] < 1000.0) p.render.keepAlive = 1;
      idx[ch] = frameIndex(read[ch]);
    }
    // Mono copies channel 0 into slot 1, so the two-channel tests below (loop start, release
    // index, pair read) work for one channel.
    if (!stereo) {
      read[1] = read[0];
      idx[1] = idx[0];
    }
    // The loop.
    const int layout = op.sampleLayout;
    // The loop runs only while the layout still loops and has a length. runFlag is set once both
    // channels reach loopStart. Only after that does a read before loopStart wrap forward, so a
    // start before the loop plays through normally.
    if (layout >= kLayoutLooped && slot.loopLength > 0) {
      if (!op.runFlag && idx[0] >= slot.loopStart && idx[1] >= slot.loopStart) op.runFlag = 1;
      bool countsDone = true;
      for (int ch = 0; ch < channels; ++ch) {
        if (idx[ch] >= slot.loopEnd) {
          read[ch] -= slot.loopLength;
          idx[ch] -= slot.loopLength;
          op.readPositions[ch] -= slot.loopLength;
          // The release anchor moves with the read position, so a crossfade after release stays
          // aligned with the frames actually read.
          op.positions[ch] = anchorFrame(int64_t{op.positions[ch]} - slot.loopLength);
          // Counters change only for a finite loop count. They stop at the 32-bit limits.
          if (slot.loopCount > 0 && op.loopCounters[ch] < INT32_MAX) ++op.loopCounters[ch];
        } else if (op.runFlag && idx[ch] < slot.loopStart) {
          // Backward through the loop.
          read[ch] += slot.loopLength;
          idx[ch] += slot.loopLength;
          op.readPositions[ch] += slot.loopLength;
          op.positions[ch] = anchorFrame(int64_t{op.positions[ch]} + slot.loopLength);
          if (slot.loopCount > 0 && op.loopCounters[ch] > INT32_MIN) --op.loopCounters[ch];
        }
        // Every channel must reach loopCount. One channel still short keeps the layout looping.
        if (op.loopCounters[ch] < slot.loopCount) countsDone = false;
      }
      // When all counts are done, the layout leaves the looped range: 1 for the
      // looped-with-release layout, else 0. Later reads then run straight on past loopEnd.
      if (slot.loopCount > 0 && countsDone) op.sampleLayout = layout == kLayoutLoopedRelease ? 1 : 0;
    }
    // Release events.
    if (op.sampleLayout == kLayoutOneShotRelease && !released && idx[0] > slot.releaseIndex &&
        idx[1] > slot.releaseIndex)
      op.sampleLayout = kLayoutOneShot;
    // For the plain looped layout, a finite-count loop stops at release. That layout has no
    // release section to crossfade into.
    if (op.sampleLayout == kLayoutLooped && released && slot.loopCount > 0) op.sampleLayout = kLayoutOneShot;

    // Crossfading needs both a release and a layout with a release section. Other layouts read the
    // main part only.
    const bool crossfading =
        released && (op.sampleLayout == kLayoutOneShotRelease || op.sampleLayout == kLayoutLoopedRelease);
    // With both channels at the same frame and position, one pair read replaces two single reads.
    if (!crossfading && stereo && idx[0] == idx[1] && read[0] == read[1]) {
      readKernelPair(q, data[0], data[1], idx[0], read[0], slot.mainLength, out);
      continue;
    }
    for (int ch = 0; ch < channels; ++ch) {
      if (crossfading)
        out[ch] += readWithRelease(q, slot, data[ch], idx[ch], read[ch], op.positions[ch], g);
      else
        out[ch] += readKernel(q, data[ch], idx[ch], read[ch], slot.mainLength);
    }
  }
  if (!stereo) out[1] = out[0];
}

// A stereo slot whose two channels are read at one position: the same
// increment, modulation and restart for both, and the same read position,
// release anchor and loop count so far. playSlot would then do the same
// for each channel and read them as a pair.
inline bool channelsShared(const Operation& op, const Frame& f, const Voicing& w) {
  // The restart test is compared channel by channel. If it held for one channel only, that
  // channel's position would reset and the other's would not.
  const bool start = w.now == w.triggerTime && w.restartFlag;
  return sameBits(f.increment[0], f.increment[1]) && sameBits(f.modulation[0], f.modulation[1]) &&
         (start || std::fabs(f.gain[0]) < w.silence) == (start || std::fabs(f.gain[1]) < w.silence) &&
         sameBits(op.readPositions[0], op.readPositions[1]) && op.positions[0] == op.positions[1] &&
         op.loopCounters[0] == op.loopCounters[1];
}

// playSlot for two channels in the state channelsShared describes, one
// channel's bookkeeping serving both. Not for a released voice whose layout
// has a release section (the crossfade into it reads the channels apart);
// other layouts never change into those.
void playSlotShared(OperationContext& c, Operation& op, const SampleSlot& slot, int ready, const Frame& f,
                    const Voicing& w, float* out) {
  Plugin& p = *c.plugin;
  const QualityState& q = p.quality;
  const float sr = c.sampleRate;
  const float increment = f.increment[0];
  double position = op.readPositions[0];
  // Same reset as playSlot: one increment before 0, so the first sub-step reads frame 0.
  if ((w.now == w.triggerTime && w.restartFlag) || std::fabs(f.gain[0]) < w.silence) position = -increment;

  const bool released = w.now >= w.releaseTime;
  // Works on local copies of the position and anchor, and writes them back to both channels at the
  // end.
  int32_t anchor = op.positions[0];
  if (w.now == w.releaseTime) anchor = anchorFrame(frameIndex(position + increment + f.modulation[0] * sr));

  // f.modulation times the sample rate gives the offset added to the position. It is the same for
  // every sub-step.
  const double modulation = static_cast<double>(f.modulation[0]) * sr;
  const float* right = ready >= 2 ? slot.right : slot.left;
  out[0] = out[1] = 0.0f;
  const int subSteps = q.subSteps > 0 ? q.subSteps : 1;
  for (int step = 0; step < subSteps; ++step) {
    position += increment;
    double read = position + modulation;
    if (read < 1000.0) p.render.keepAlive = 1;
    int64_t idx = frameIndex(read);
    const int layout = op.sampleLayout;
    // The same loop and counter rules as playSlot, kept for the one shared channel.
    if (layout >= kLayoutLooped && slot.loopLength > 0) {
      if (!op.runFlag && idx >= slot.loopStart) op.runFlag = 1;
      if (idx >= slot.loopEnd) {
        read -= slot.loopLength;
        idx -= slot.loopLength;
        position -= slot.loopLength;
        anchor = anchorFrame(int64_t{anchor} - slot.loopLength);
        if (slot.loopCount > 0 && op.loopCounters[0] < INT32_MAX) ++op.loopCounters[0];
      } else if (op.runFlag && idx < slot.loopStart) {
        // Backward through the loop.
        read += slot.loopLength;
        idx += slot.loopLength;
        position += slot.loopLength;
        anchor = anchorFrame(int64_t{anchor} + slot.loopLength);
        if (slot.loopCount > 0 && op.loopCounters[0] > INT32_MIN) --op.loopCounters[0];
      }
      // Channel 1's counter follows channel 0's, so channelsShared still holds on the next sample.
      op.loopCounters[1] = op.loopCounters[0];
      if (slot.loopCount > 0 && op.loopCounters[0] >= slot.loopCount)
        op.sampleLayout = layout == kLayoutLoopedRelease ? 1 : 0;
    }
    // Release events.
    if (op.sampleLayout == kLayoutOneShotRelease && !released && idx > slot.releaseIndex)
      op.sampleLayout = kLayoutOneShot;
    if (op.sampleLayout == kLayoutLooped && released && slot.loopCount > 0) op.sampleLayout = kLayoutOneShot;
    if (subSteps == 1) {
      // The reading computed one sample ahead, when it was computed for this
      // very sample and position (the same operations on the same values
      // give the same sums; slot data and kernels change only between
      // blocks). Then the next one, for the position one more increment on:
      // it does not wait for this sample's result, so it runs beside the
      // rest of this sample's work.
      if (op.aheadNow == w.now && op.aheadBlock == c.blockStart && sameBits(op.aheadRead, read) &&
          op.aheadFrame == idx && op.aheadData == slot.left && op.aheadTable == q.sincTable) {
        out[0] += op.aheadSums[0];
        out[1] += op.aheadSums[1];
      } else {
        readKernelPair(q, slot.left, right, idx, read, slot.mainLength, out);
      }
      // This guess assumes the next sample keeps this increment and modulation. If either changes,
      // the read bits differ and the cached sums go unused.
      const double nextRead = (position + increment) + modulation;
      const int64_t nextIdx = frameIndex(nextRead);
      float sums[2] = {0.0f, 0.0f};
      readKernelPair(q, slot.left, right, nextIdx, nextRead, slot.mainLength, sums);
      // Stamped with the next sample's time and this block, so neither a later sample nor another
      // block can reuse it.
      op.aheadNow = w.now + 1;
      op.aheadBlock = c.blockStart;
      op.aheadRead = nextRead;
      op.aheadFrame = nextIdx;
      op.aheadData = slot.left;
      op.aheadTable = q.sincTable;
      op.aheadSums[0] = sums[0];
      op.aheadSums[1] = sums[1];
    } else {
      // With several sub-steps, every position is read afresh.
      readKernelPair(q, slot.left, right, idx, read, slot.mainLength, out);
    }
  }
  // Both channels get the same state, which keeps the shared condition true.
  op.readPositions[0] = op.readPositions[1] = position;
  op.positions[0] = op.positions[1] = anchor;
}

// The run-time loop player (sources 3 and 4).
void playRuntimeLoop(OperationContext& c, Operation& op, const SampleSlot& slot, int ready, int source,
                     const float* aL, const float* aR, const Frame& f, const Voicing& w, float* out) {
  Plugin& p = *c.plugin;
  const QualityState& q = p.quality;
  const float sr = c.sampleRate;
  const int K = q.zeroCrossings;
  const float* data[2] = {slot.left, ready >= 2 ? slot.right : slot.left};
  const bool stereoData = ready >= 2;
  const bool released = w.now >= w.releaseTime;

  // Per channel: s is the region's first frame and e its end. ls and le are the loop's ends as
  // offsets from s. m is the loop mode: 1 plays without the loop, 0 wraps without end, and above 1
  // plays that many passes.
  int64_t s[2], e[2], ls[2], le[2], m[2];
  for (int ch = 0; ch < 2; ++ch) {
    const float* a = ch == 0 ? aL : aR;
    if (source == kSourceRegionLoop) {
      // Region loop: arguments 1 to 5 give the region's start and end and the loop's absolute
      // ends, which become offsets from the start. For example a[1] = 100 and a[3] = 600 give ls =
      // 500.
      s[ch] = std::max<int64_t>(static_cast<int64_t>(truncToInt(a[1])), 0);
      e[ch] = std::min<int64_t>(static_cast<int64_t>(truncToInt(a[2])), slot.mainLength);
      ls[ch] = static_cast<int64_t>(truncToInt(a[3])) - s[ch];
      le[ch] = static_cast<int64_t>(truncToInt(a[4])) - s[ch];
      m[ch] = static_cast<int64_t>(truncToInt(a[5]));
    } else {
      // The other source reads the whole main part, with arguments 1 to 3 giving loop start, loop
      // end and mode.
      s[ch] = 0;
      e[ch] = slot.mainLength;
      ls[ch] = static_cast<int64_t>(truncToInt(a[1]));
      le[ch] = static_cast<int64_t>(truncToInt(a[2]));
      m[ch] = static_cast<int64_t>(truncToInt(a[3]));
    }
    if (m[ch] < 0) m[ch] = 1;  // a negative loop mode plays without a loop
    if (e[ch] > slot.length) e[ch] = slot.length;
  }

  // A restart also clears held, the loop pass recorded at release.
  for (int ch = 0; ch < 2; ++ch)
    if ((w.now == w.triggerTime && w.restartFlag) || std::fabs(f.gain[ch]) < w.silence) {
      op.readPositions[ch] = -f.increment[ch];
      op.held[ch] = 0.0f;
    }

  out[0] = out[1] = 0.0f;
  const int subSteps = q.subSteps > 0 ? q.subSteps : 1;
  for (int step = 0; step < subSteps; ++step) {
    double pos[2];
    for (int ch = 0; ch < 2; ++ch) {
      op.readPositions[ch] += f.increment[ch];
      pos[ch] = op.readPositions[ch] + static_cast<double>(f.modulation[ch]) * sr;
      if (pos[ch] < 1000.0) p.render.keepAlive = 1;
    }
    // runFlag enables the loop-end blend below. It is set once both positions lie more than K
    // frames, the kernel's half-width, past ls.
    if (!op.runFlag && pos[0] > static_cast<double>(ls[0] + K) && pos[1] > static_cast<double>(ls[1] + K))
      op.runFlag = 1;
    for (int ch = 0; ch < 2; ++ch) {
      const int64_t len = le[ch] - ls[ch];
      double pc = pos[ch];
      if (len > 0 && m[ch] != 1) {
        // Positions and loop counts in double: a far read position or a
        // large count times the loop length passes the integer range.
        const double loopsEnd =
            static_cast<double>(ls[ch]) + static_cast<double>(m[ch]) * static_cast<double>(len);
        // Before release, once all m passes are done, the position continues past le. With ls 500,
        // le 1500 and m 3, loopsEnd is 3500, so position 3600 reads offset 1600. Earlier positions
        // wrap in the last branch.
        if (!released && m[ch] > 1 && pc >= loopsEnd) {
          pc = pc - loopsEnd + static_cast<double>(le[ch]);
        } else if (released && m[ch] > 1) {
          // The first released sample fixes the pass the read is in, stored as n + 1 so that 0
          // means unset. Every later sample subtracts n loop lengths, so the read carries on out
          // through le. Example: ls 500, len 1000, pc 2700 give n = 2, held 3, and a read at 700.
          if (op.held[ch] == 0.0f) {
            double n = pc > static_cast<double>(le[ch])
                           ? std::trunc((pc - static_cast<double>(ls[ch])) / static_cast<double>(len))
                           : 0.0;
            // The negated test also catches NaN. A NaN, like any count above m, becomes m.
            if (!(n <= static_cast<double>(m[ch]))) n = static_cast<double>(m[ch]);
            op.held[ch] = static_cast<float>(n + 1.0);
          }
          pc -= static_cast<double>(len) * (op.held[ch] - 1.0f);
        } else if (pc > static_cast<double>(le[ch])) {
          // Whole loops taken off: the position falls inside the loop.
          pc = static_cast<double>(ls[ch]) +
               wrapPosition(pc - static_cast<double>(ls[ch]), static_cast<double>(len));
        }
      }
      // ip is the whole frame at or below the position and frac the part left over. fi adds the
      // region start.
      const int64_t ip = frameIndex(std::floor(pc));
      const float frac = static_cast<float>(pc - static_cast<double>(ip));
      const float* d = data[ch];
      const int64_t fi = s[ch] + ip;
      // The loop-end blend needs a kernel, runFlag, a loop length and a loop mode other than 1.
      const bool blend = K >= 1 && op.runFlag && m[ch] != 1 && len > 0;
      const bool linearBlend = stereoData && ch == 1;
      float sum = 0.0f;
      // Without a kernel, the frame at fi is read if it lies in [0, e), else the sum stays 0.
      if (K <= 0) {
        if (fi >= 0 && fi < e[ch]) sum = d[fi];
      } else {
        for (int j = -K; j <= K; ++j) {
          const int64_t fr = fi + j;
          // Taps outside the region's [0, e) add nothing.
          if (fr < 0 || fr >= e[ch]) continue;
          float value = d[fr];
          if (blend && fr >= len) {
            // dist is a tap's distance from le in crossfade spans. Below 1, the tap blends with
            // the frame one loop length earlier. With a span of 100 and a tap 25 frames before le,
            // dist is 0.25. The weights are then sqrt(0.75) and 0.5, or 0.75 and 0.25 for the
            // right channel of stereo data.
            const float dist =
                static_cast<float>(std::llabs(le[ch] - (fr - s[ch]))) / crossfadeSpan(slot.loopCrossfade);
            if (dist < 1.0f) {
              const float earlier = d[fr - len];
              value = linearBlend ? (1.0f - dist) * earlier + dist * value
                                  : std::sqrt(1.0f - dist) * earlier + std::sqrt(dist) * value;
            }
          }
          // The sinc table is indexed by the tap's distance from the read position times
          // kernelScale, truncated.
          sum +=
              value * q.sincTable[static_cast<int>(std::fabs(static_cast<float>(j) - frac) * q.kernelScale)];
        }
      }
      out[ch] += sum;
    }
  }
}

// ---- partials and waveforms ----

void playPartials(OperationContext& c, Operation& op, const SampleSlot* slot, int shape, const float* aL,
                  const float* aR, const Frame& f, const Voicing& w, bool stereo, bool phaseSync,
                  float* out) {
  const int source = op.oscMode[kModeSource];
  // Shape sources without a slot draw an LFO shape. A slot draws its partials' shapes, and
  // anything else a sine.
  const bool shaped = slot == nullptr && (source == kSourceShape || source == kSourceMonoShape);
  const Plugin& p = *c.plugin;
  const QualityState& q = p.quality;
  const int channels = stereo ? 2 : 1;
  // The partial count is held to 1..kMaxPartials. Without a slot there is one partial, with ratio
  // 1 and amplitude 1.
  const int partials = slot ? (slot->partialCount < 1
                                   ? 1
                                   : (slot->partialCount > kMaxPartials ? kMaxPartials : slot->partialCount))
                            : 1;
  const int taps = q.firTaps > 0 ? q.firTaps : 1;
  const float tapStep = q.firStepWeight;
  const Voice& v = *c.voice;
  out[0] = out[1] = 0.0f;
  // The partials' start phases (and, at a restart, accumulators) of both
  // channels first: a channel whose inputs and state then match the left
  // one's would repeat its work bit for bit.
  for (int ch = 0; ch < channels; ++ch) {
    // restart needs the fresh flag on the trigger sample. startPhase follows any trigger sample,
    // so a trigger that isn't fresh recomputes the start phases but keeps the accumulators.
    const bool restart = (w.now == w.triggerTime && w.restartFlag) || std::fabs(f.gain[ch]) < w.silence;
    const bool startPhase = w.now == w.triggerTime || std::fabs(f.gain[ch]) < w.silence;
    if (!startPhase) continue;
    float* accumulators = op.history[ch];
    float* starts = op.scratch + kStartPhases + 32 * ch;
    const float frequency = f.increment[ch] / op.phaseStep;
    for (int k = 0; k < partials; ++k) {
      const float ratio = slot ? slot->partialRatio[k] : 1.0f;
      float phase0 = slot ? slot->partialPhase[k] * kTwoPiF : 0.0f;
      if (phaseSync && v.polyMode == 0 && ratio * frequency != 0.0f) {
        // Example: at sample rate 48000, frequency 100 and ratio 1 give a period of 480 samples. A
        // trigger at 1000 leaves rest 40 and adds 2π·40/480 = π/6.
        const double period = c.sampleRate / (ratio * frequency);
        // The phase the partial would have reached at the voice's trigger
        // sample had it run from position 0 of the host's timeline: the
        // same whatever the host's blocks, in every pass.
        const double delta = static_cast<double>(w.triggerTime);
        const double rest = delta - std::trunc(delta / period) * period;
        phase0 += static_cast<float>(kTwoPi * rest / period);
      }
      starts[k] = phase0;
      // The accumulator starts one sample's partial increment below 0.
      if (restart) accumulators[k] = -(f.increment[ch] * ratio);
    }
  }
  const size_t stateBytes = sizeof(float) * static_cast<size_t>(partials);
  // When both channels have equal inputs, shape argument, accumulators and start phases, only
  // channel 0 is computed. Its output and accumulators are then copied to channel 1.
  const bool shared = channels == 2 && sameBits(f.increment[0], f.increment[1]) &&
                      sameBits(f.modulation[0], f.modulation[1]) && (!shaped || sameBits(aL[1], aR[1])) &&
                      std::memcmp(op.history[0], op.history[1], stateBytes) == 0 &&
                      std::memcmp(op.scratch + kStartPhases, op.scratch + kStartPhases + 32, stateBytes) == 0;
  for (int ch = 0; ch < (shared ? 1 : channels); ++ch) {
    float* accumulators = op.history[ch];
    const float* starts = op.scratch + kStartPhases + 32 * ch;
    float total = 0.0f;
    for (int k = 0; k < partials; ++k) {
      const float ratio = slot ? slot->partialRatio[k] : 1.0f;
      const float increment = f.increment[ch] * ratio;
      const float amplitude = slot ? slot->partialAmplitude[k] : 1.0f;
      const int partialShape = slot ? slot->partialShape[k] : 0;
      float sum = 0.0f;
      // Two or more taps go through decimatedPartialSample. It advances the accumulator and adds
      // the FIR-weighted sum, using a closed form over runs of sub-samples where the shape has
      // one.
      if (taps >= 2) {
        // The sub-samples, in closed form where they have one.
        RoundedSubStep rounded;
        const float offset = f.modulation[ch];
        if (slot)
          total += decimatedPartialSample(
              q, accumulators[k], increment * tapStep, offset, starts[k], amplitude, rounded,
              [&](const SubSampleRun& run, float& v) { return partialShapeOverRun(q, partialShape, run, v); },
              [&](float phi) { return partialShapeValue(partialShape, phi); });
        else if (shaped)
          total += decimatedPartialSample(
              q, accumulators[k], increment * tapStep, offset, starts[k], amplitude, rounded,
              [&](const SubSampleRun& run, float& v) {
                return lfoShapeOverRun(q, lfoShapeOf(shape, ch == 0 ? aL[1] : aR[1]), run, v);
              },
              [&](float phi) { return lfoShapeValue(shape, phi, ch == 0 ? aL[1] : aR[1]); });
        else
          total += decimatedPartialSample(
              q, accumulators[k], increment * tapStep, offset, starts[k], amplitude, rounded,
              [&](const SubSampleRun& run, float& v) { return sineOverRun(q, run, v); },
              [](float phi) { return std::sin(phi); });
        continue;
      }
      // Reached only with a single tap, so this loop runs once, weighted by decimationFir[0].
      for (int t = 0; t < taps; ++t) {
        accumulators[k] += increment * tapStep;
        const float phi = wrapPhase(f.modulation[ch] + accumulators[k] + starts[k], accumulators[k]);
        float value;
        if (slot)
          value = partialShapeValue(partialShape, phi);
        else if (shaped)
          value = lfoShapeValue(shape, phi, ch == 0 ? aL[1] : aR[1]);
        else
          value = std::sin(phi);
        sum += amplitude * value * q.decimationFir[t];
      }
      total += sum;
    }
    out[ch] = total;
  }
  if (shared) {
    out[1] = out[0];
    std::memcpy(op.history[1], op.history[0], stateBytes);
  }
  if (!stereo) out[1] = out[0];
}

// kPlainSlot: the source is a stereo slot (code 2) and there is no
// modulation (code 0), which the run then need not test.
template <bool kAllArguments, bool kPlainSlot = false>
void oscgRun(OperationContext& c, Operation& op, const float* aL, const float* aR, float* r);

// The per-sample part of OSCG.
template <bool kAllArguments, bool kPlainSlot>
void oscgRun(OperationContext& c, Operation& op, const float* aL, const float* aR, float* r) {
  Plugin& p = *c.plugin;
  const int source = kPlainSlot ? kSourceSlot : op.oscMode[kModeSource];
  const int count = op.decodedArgumentCount;
  // Without kAllArguments, an index at or past the decoded count reads as 0 instead of touching
  // the array.
  auto argumentOr = [count](const float* a, int index, int) {
    return kAllArguments ? a[index] : (index < count ? a[index] : 0.0f);
  };
  // next walks the argument list in a fixed order. First come the source's leading arguments, then
  // one each for gain and frequency when their codes read one, then the modulation's and the
  // envelope's. The filter takes what remains. With two leading arguments and both gain and
  // frequency reading one, modulation starts at index 4.
  int next = kLeadingArguments[source];
  const float* a[2] = {aL, aR};
  const MccSpace& mcc = p.mcc;
  auto builtin = [&](int index) { return mcc.currentValue[0][index]; };

  // Gain. A value that reads no argument, or the same argument in both
  // channels, is computed once.
  Frame f{};
  const int gainCode = op.oscMode[kModeGain];
  const bool gainArgument = readsArgument(gainCode);
  auto gainOf = [&](float x) {
    return oscgGain(gainCode, x, mcc.currentValue[0],
                    [&](float y) { return keptValue(gainKey(op), gainFactor(op), y, decibelFactor); });
  };
  {
    const float x0 = gainArgument ? argumentOr(aL, next, count) : 0.0f;
    const float x1 = gainArgument ? argumentOr(aR, next, count) : 0.0f;
    f.gain[0] = gainOf(x0);
    // Equal argument bits give equal gains, so the right channel reuses the left's.
    f.gain[1] = sameBits(x0, x1) ? f.gain[0] : gainOf(x1);
  }
  if (gainArgument) ++next;

  // Frequency, likewise.
  const int frequencyCode = op.oscMode[kModeFrequency];
  const bool frequencyArgument = readsArgument(frequencyCode);
  auto incrementOf = [&](float x) {
    return oscgStep(frequencyCode, x, mcc.currentValue[0], c.barsPerSecond, op.phaseStep,
                    [&](float y) { return keptValue(frequencyKey(op), frequencyFactor(op), y, centFactor); });
  };
  {
    const float x0 = frequencyArgument ? argumentOr(aL, next, count) : 0.0f;
    const float x1 = frequencyArgument ? argumentOr(aR, next, count) : 0.0f;
    f.increment[0] = incrementOf(x0);
    f.increment[1] = sameBits(x0, x1) ? f.increment[0] : incrementOf(x1);
  }
  if (frequencyArgument) ++next;

  // Modulation.
  const int modulationCode = kPlainSlot ? 0 : op.oscMode[kModeModulation];
  const float base = op.oscMode[kModeLayerPhase] ? layerPhaseOffset(c) : 0.0f;
  // Each modulator advances by phaseStep times the built-in frequency value, scaled by its ratio
  // argument.
  const float modulatorStep = op.phaseStep * builtin(kMccFreq);
  for (int ch = 0; ch < 2; ++ch) {
    // Codes outside 1..7 give both channels the base offset, and the loop ends at once.
    if (modulationCode < 1 || modulationCode > 7) {
      // No modulation: the layer's phase offset or 0 in both channels.
      f.modulation[0] = f.modulation[1] = base;
      break;
    }
    const float* x = a[ch] + next;
    auto arg = [&](int i) { return kAllArguments || next + i < count ? x[i] : 0.0f; };
    float m = base;
    auto advance = [&](float ratio) {
      // Each channel keeps its modulator phase in extraValues, wrapped every time it advances.
      // Code 1 adds its argument directly and never advances it.
      op.extraValues[ch] = wrapPhase(op.extraValues[ch] + modulatorStep * ratio);
      return op.extraValues[ch];
    };
    switch (modulationCode) {
      case 1:
        m += arg(0);
        break;
      case 2:
        m += std::sin(advance(arg(0)));
        break;
      case 3:
        m += arg(0) * std::sin(advance(arg(1)));
        break;
      case 4:
        m += partialShapeValue(truncToInt(arg(1)), advance(arg(0)));
        break;
      case 5:
        m += arg(0) * partialShapeValue(truncToInt(arg(2)), advance(arg(1)));
        break;
      case 6:
        m += lfoShapeValue(truncToInt(arg(1)), advance(arg(0)), arg(2));
        break;
      case 7:
        m += arg(0) * lfoShapeValue(truncToInt(arg(2)), advance(arg(1)), arg(3));
        break;
      default:
        break;
    }
    f.modulation[ch] = m;
  }
  // Codes outside 0..7 consume no arguments.
  if (modulationCode >= 0 && modulationCode <= 7) next += kModulationArguments[modulationCode];

  // Envelope (voices only).
  const int envelopeCode = op.oscMode[kModeEnvelope];
  if (envelopeCode >= 0 && envelopeCode <= 3) {
    // A post operation skips the envelope but still steps past its arguments. This keeps the
    // filter's argument positions the same.
    if (!c.isPost) {
      float values[7] = {};
      const float* times = aL + next;
      // Without all arguments present, the times are copied into a zeroed array. runEnvelope then
      // reads 0 for missing ones.
      if (!kAllArguments) {
        for (int i = 0; i < kEnvelopeArguments[envelopeCode]; ++i)
          values[i] = argumentOr(aL, next + i, count);
        times = values;
      }
      const float level = runEnvelope(c, op, envelopeCode, times, p.render);
      f.gain[0] *= level;
      f.gain[1] *= level;
    }
    next += kEnvelopeArguments[envelopeCode];
  }

  // The source.
  Voicing w{c.now, c.triggerTime, c.releaseLimit, op.fresh != 0, p.engine.silenceThreshold};
  // Sources up to the region loop are stereo, and the rest mono.
  const bool stereo = source <= kSourceRegionLoop;
  float out[2] = {0.0f, 0.0f};
  const SampleSlot* slot = nullptr;
  if (source == kSourceSlot || source == kSourceLoop || source == kSourceRegionLoop ||
      source == kSourceMonoSlot) {
    slot = &p.samples.slots[op.position];
    const int ready = sampleSlotReady(*slot);
    // A slot that is not ready gives silence and returns before the gain and filter stage.
    if (ready < 1) {
      r[0] = r[1] = 0.0f;
      return;
    }
    // Synthetic slots play partials with shape 0. A mono slot uses playSlot<false>. A stereo slot
    // uses the shared path when channelsShared holds and no release crossfade runs, else
    // playSlot<true>. Loop sources use playRuntimeLoop.
    if (slot->synthetic)
      playPartials(c, op, slot, 0, aL, aR, f, w, stereo, op.oscMode[kModePhaseSync] != 0, out);
    else if (source == kSourceSlot || source == kSourceMonoSlot)
      if (!stereo)
        playSlot<false>(c, op, *slot, ready, f, w, out);
      else if (channelsShared(op, f, w) &&
               !(w.now >= w.releaseTime &&
                 (op.sampleLayout == kLayoutOneShotRelease || op.sampleLayout == kLayoutLoopedRelease)))
        playSlotShared(c, op, *slot, ready, f, w, out);
      else
        playSlot<true>(c, op, *slot, ready, f, w, out);
    else
      playRuntimeLoop(c, op, *slot, ready, source, aL, aR, f, w, out);
  } else {
    // Without a slot, op.position gives the shape.
    playPartials(c, op, nullptr, op.position, aL, aR, f, w, stereo, op.oscMode[kModePhaseSync] != 0, out);
  }
  // For mono, the right gain equals the left, so the filter stage scales both channels alike.
  if (!stereo) f.gain[1] = f.gain[0];

  gainAndFilter<kAllArguments>(p, op, a, next, count, stereo, f.gain, out);
  r[0] = out[0];
  r[1] = stereo ? out[1] : out[0];
}

}  // namespace

// Picks an oscgRun variant for each sample. With every read argument present it skips the count
// checks. A stereo slot without modulation also skips the source and modulation tests.
void runOscgSample(OperationContext& c, Operation& op, const float* aL, const float* aR, float* r) {
  const int source = op.oscMode[kModeSource];
  // Every argument the codes read present: read without the count check.
  if (op.positions[3] > 0 && op.decodedArgumentCount >= op.positions[3] - 1) {
    if (source == kSourceSlot && op.oscMode[kModeModulation] == 0)
      oscgRun<true, true>(c, op, aL, aR, r);
    else
      oscgRun<true>(c, op, aL, aR, r);
  } else {
    oscgRun<false>(c, op, aL, aR, r);
  }
}

}  // namespace velostrin::sample_osc
