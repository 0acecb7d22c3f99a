#include "samples/sample_slot.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace velostrin {

// ---- the slot table ----

void freeSampleData(SampleSlot& slot) {
  delete[] slot.left;
  delete[] slot.right;
  slot.left = nullptr;
  slot.right = nullptr;
}

void freeSampleSlots(SampleSlotTable& table) {
  if (table.slots != nullptr) {
    for (int32_t i = 0; i < table.count; ++i) freeSampleData(table.slots[i]);
    delete[] table.slots;
  }
  table.slots = nullptr;
  table.count = 0;
}

bool allocateSampleSlots(SampleSlotTable& table, int32_t count) {
  freeSampleSlots(table);
  if (count <= 0) return true;
  table.slots = new (std::nothrow) SampleSlot[static_cast<size_t>(count)];
  if (table.slots == nullptr) return false;
  table.count = count;
  return true;
}

void publishSampleSlot(SampleSlot& slot, int8_t ready) {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  slot.sampleReady.store(ready, std::memory_order_seq_cst);
}

void unpublishSampleSlot(SampleSlot& slot) {
  slot.sampleReady.store(0, std::memory_order_seq_cst);
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

// ---- the playback buffer ----

namespace {

// The decoded region as left/right frames; frames outside it are silent.
class RegionFrames {
 public:
  RegionFrames(const float* data, int32_t stride, int32_t count)
      : data_(data), stride_(stride), frames_(data != nullptr && count > 0 ? count / stride : 0) {}

  float left(int64_t j) const { return inside(j) ? data_[j * stride_] : 0.0f; }
  float right(int64_t j) const { return inside(j) ? data_[j * stride_ + (stride_ >= 2 ? 1 : 0)] : 0.0f; }

 private:
  bool inside(int64_t j) const { return j >= 0 && j < frames_; }

  const float* data_;
  int64_t stride_;
  int64_t frames_;
};

float clamp01(float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }

// clamp01(numerator / denominator) with a positive denominator.
float ramp(int64_t numerator, int64_t denominator) {
  return clamp01(static_cast<float>(numerator) / static_cast<float>(denominator));
}

// Writes output frame i as a weighted sum of up to three input frames.
class FrameWriter {
 public:
  FrameWriter(float* out, int channels, const RegionFrames& in) : out_(out), channels_(channels), in_(in) {}

  void put(int64_t i, float wa, int64_t a, float wb = 0.0f, int64_t b = 0, float wc = 0.0f,
           int64_t c = 0) const {
    float* frame = out_ + i * channels_;
    frame[0] = mix(&RegionFrames::left, wa, a, wb, b, wc, c);
    if (channels_ == 2) frame[1] = mix(&RegionFrames::right, wa, a, wb, b, wc, c);
  }

 private:
  float mix(float (RegionFrames::*side)(int64_t) const, float wa, int64_t a, float wb, int64_t b, float wc,
            int64_t c) const {
    float v = wa * (in_.*side)(a);
    if (wb != 0.0f) v += wb * (in_.*side)(b);
    if (wc != 0.0f) v += wc * (in_.*side)(c);
    return v;
  }

  float* out_;
  int channels_;
  const RegionFrames& in_;
};

}  // namespace

float* buildSampleBuffer(Plugin& /*plugin*/, const float* input, int32_t inputStride, int32_t inputCount,
                         int32_t outputChannels, int32_t& outTotal, int32_t layout, int32_t direction,
                         int32_t /*reserved*/, int32_t loopStart, int32_t loopEnd, int32_t releaseStart,
                         int32_t regionLength, int32_t loopCrossfade, int32_t turnCrossfade,
                         int32_t& outBuiltStart, int32_t& outLoopStart, int32_t& outLoopEnd,
                         int32_t& outReleaseIndex, int32_t& outMainLength, int32_t tailZeros) {
  outTotal = 0;
  if (layout < 0 || layout > 3 || direction < 0 || direction > 3) return nullptr;
  if (outputChannels != 1 && outputChannels != 2) return nullptr;
  if (inputStride < 1 || inputCount < 0 || (inputCount > 0 && input == nullptr)) return nullptr;
  if (regionLength < 1) return nullptr;

  const bool looped = layout >= kLayoutLooped;
  const bool withRelease = layout == kLayoutOneShotRelease || layout == kLayoutLoopedRelease;
  const bool turning = direction >= kDirectionForwardBackward;
  const bool backwardFirst = direction == kDirectionBackward || direction == kDirectionBackwardForward;

  // Positions in int64: the built lengths can pass the int32 range before
  // they are checked.
  const int64_t N = regionLength;
  int64_t X1 = crossfadeFrames(loopCrossfade);
  int64_t X2 = crossfadeFrames(turnCrossfade);
  const int64_t Z = std::max<int64_t>(tailZeros, 0);

  int64_t R = 0;
  if (withRelease) {
    R = releaseStart;
    if (R < 0 || R >= N) R = N / 2;
  }
  int64_t LS = 0;
  int64_t LE = N;
  if (looped) {
    LS = loopStart;
    LE = loopEnd;
    if (LS < 0 || LS >= LE || LE > N) return nullptr;
  }
  const int64_t L = LE - LS;

  // Main length, loop points, release index and the release section's end.
  int64_t M = 0;
  int64_t r = 0;  // loop start in the buffer
  int64_t s = 0;  // loop end in the buffer
  int64_t P = 0;  // release index
  int64_t E = -1;
  if (!looped) {
    M = turning ? 2 * (N + 1) : N + 1;
    P = turning ? N + 1 + R : R;
  } else {
    M = turning ? N + L + 2 : N + 1;
    r = backwardFirst ? N - LE : LS;
    s = (backwardFirst ? N - LS : LE) + (turning ? L : 0);
    if (withRelease) {
      P = s + 1;
      E = P + (backwardFirst ? R : N - R);
    }
  }
  const int64_t frames = std::max(M, E);
  if (frames * outputChannels > std::numeric_limits<int32_t>::max()) return nullptr;

  float* out = new (std::nothrow) float[static_cast<size_t>(frames * outputChannels)]();
  if (out == nullptr) return nullptr;

  const RegionFrames in(input, inputStride, inputCount);
  const FrameWriter w(out, outputChannels, in);
  int64_t cut = 0;  // frames the turn crossfade removes from the end

  if (!looped && !turning) {
    // The region once, its end faded over X1 frames before Z + 1 silent ones.
    for (int64_t i = 0; i < M; ++i) {
      const float g = ramp(M - i - Z - 1, X1 + 1);
      w.put(i, std::sqrt(g), backwardFirst ? N - i : i);
    }
  } else if (!looped) {
    // There and back: the first pass hands over to the second over the X2
    // frames before the middle. The end fade of X1 frames ends X1 frames
    // before the end of the full length; the buffer then loses X2 frames at
    // its end, so with a turn crossfade longer than the loop crossfade the
    // fade ends X2 frames before instead, and the last Z + 1 frames of the
    // shortened buffer stay silent.
    const int64_t H = M / 2;
    X1 = std::min(X1, H);
    X2 = std::min(X2, H);
    const int64_t fadeEnd = M - std::max(X1, X2) - Z - 1;
    for (int64_t i = 0; i < M; ++i) {
      const float x = ramp(H - i, X2 + 1);
      const float g = ramp(fadeEnd - i, X1 + 1);
      const float wA = std::sqrt(g * x);
      const int64_t a = backwardFirst ? N - i : i;
      const int64_t b = backwardFirst ? i - H + X2 : H - i - X2 + N;
      w.put(i, wA, a, std::sqrt(g) - wA, b);
    }
    cut = X2;
  } else if (!turning && !backwardFirst) {
    // The X1 frames before the loop end blend into the frames before the
    // loop start, so the jump back is seamless.
    X1 = std::min({X1, s - r, r});
    for (int64_t i = 0; i < M; ++i) {
      const float x = ramp(s - i, X1 + 1);
      if (x == 1.0f) {
        w.put(i, 1.0f, i);
      } else {
        const float sx = std::sqrt(x);
        w.put(i, sx, i, 1.0f - sx, i - (s - r));
      }
    }
  } else if (!turning) {
    X1 = std::max<int64_t>(std::min({X1, s - r, N - LE - 1}), 0);
    for (int64_t i = 0; i < M; ++i) {
      const float x = ramp(N - i - LS, X1 + 1);
      if (x == 1.0f) {
        w.put(i, 1.0f, N - i);
      } else {
        const float sx = std::sqrt(x);
        w.put(i, sx, N - i, 1.0f - sx, N - i + L);
      }
    }
  } else {
    // Ping-pong loops unrolled: the turn blends over X2 frames, the loop end
    // over X1 frames into the frames before the loop start.
    const int64_t half = (s - r) / 2;
    X1 = std::max<int64_t>(std::min({X1, half, backwardFirst ? N - LE : r}), 0);
    X2 = std::min(X2, half);
    for (int64_t i = 0; i < M; ++i) {
      const int64_t u = s - i - X2;
      const float wt = ramp(u, X1 + 1);
      const float x = ramp(backwardFirst ? N - LS - i : LE - i, X2 + 1);
      const int64_t a = backwardFirst ? N - i : i;
      const int64_t b = backwardFirst ? i - N + 2 * LS + X2 : 2 * LE - X2 - i;
      if (wt == 1.0f) {
        const float sx = std::sqrt(x);
        w.put(i, sx, a, 1.0f - sx, b);
      } else {
        const int64_t c = backwardFirst ? LE + u : i + X2 - (s - r);
        const float swx = std::sqrt(wt * x);
        w.put(i, swx, a, std::sqrt(wt) - swx, b, 1.0f - std::sqrt(wt), c);
      }
    }
    cut = X2;
  }

  // The turn crossfade shortens the main part; the release section at the
  // end of a layout 3 buffer keeps its fade and silent tail.
  const int64_t F = layout == kLayoutLoopedRelease ? std::max(frames - cut, E) : frames - cut;
  if (layout == kLayoutLoopedRelease) {
    // The release section: from the release start to the region's end (to
    // its start when played backward), with a fixed 21-step fade.
    for (int64_t i = P; i < F; ++i) {
      const float g = ramp(E - i - Z - 1, 21);
      w.put(i, std::sqrt(g), backwardFirst ? R - (i - P) : R + (i - P));
    }
  }

  outBuiltStart = 0;
  outTotal = static_cast<int32_t>(F * outputChannels);
  // A player may read up to the main length: it never passes the buffer.
  outMainLength = static_cast<int32_t>(std::min(M - (looped ? 0 : cut), F));
  if (looped) {
    outLoopStart = static_cast<int32_t>(r);
    outLoopEnd = static_cast<int32_t>(s - cut);
  }
  if (layout != kLayoutLooped)
    outReleaseIndex = static_cast<int32_t>(layout == kLayoutOneShotRelease ? P - cut : P);
  return out;
}

}  // namespace velostrin
