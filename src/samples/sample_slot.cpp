#include "samples/sample_slot.h"

#include <algorithm>
#include <memory>
#include <cmath>
#include <limits>
#include <new>

#include "samples/sample_store.h"

namespace velostrin {

// ---- the slot table ----

void freeSampleData(SampleSlot& slot) {
  if (slot.shared != nullptr) {
    releaseSampleBuffer(slot.shared);
    slot.shared = nullptr;
  } else {
    delete[] slot.left;
    delete[] slot.right;
  }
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

// The decoded region as left/right frames, interleaved or one array per
// channel (a stride of 1); frames outside it are silent.
class RegionFrames {
 public:
  RegionFrames(const float* left, const float* right, int64_t stride, int64_t frames)
      : left_(left), right_(right != nullptr ? right : left), stride_(stride),
        frames_(left != nullptr && frames > 0 ? frames : 0) {}

  float left(int64_t j) const { return inside(j) ? left_[j * stride_] : 0.0f; }
  float right(int64_t j) const { return inside(j) ? right_[j * stride_] : 0.0f; }

 private:
  bool inside(int64_t j) const { return j >= 0 && j < frames_; }

  const float* left_;
  const float* right_;
  int64_t stride_;
  int64_t frames_;
};

float clamp01(float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }

// clamp01(numerator / denominator) with a positive denominator.
float ramp(int64_t numerator, int64_t denominator) {
  return clamp01(static_cast<float>(numerator) / static_cast<float>(denominator));
}

// Writes output frame i as a weighted sum of up to three input frames, into
// one interleaved array or one array per channel (a stride of 1; right null
// for mono).
class FrameWriter {
 public:
  FrameWriter(float* left, float* right, int64_t stride, const RegionFrames& in)
      : left_(left), right_(right), stride_(stride), in_(in) {}

  void put(int64_t i, float wa, int64_t a, float wb = 0.0f, int64_t b = 0, float wc = 0.0f,
           int64_t c = 0) const {
    // Both channels are computed before either is written: a buffer built in
    // place may read the frame it writes.
    const float l = mix(&RegionFrames::left, wa, a, wb, b, wc, c);
    if (right_ != nullptr) right_[i * stride_] = mix(&RegionFrames::right, wa, a, wb, b, wc, c);
    left_[i * stride_] = l;
  }

 private:
  float mix(float (RegionFrames::*side)(int64_t) const, float wa, int64_t a, float wb, int64_t b, float wc,
            int64_t c) const {
    float v = wa * (in_.*side)(a);
    if (wb != 0.0f) v += wb * (in_.*side)(b);
    if (wc != 0.0f) v += wc * (in_.*side)(c);
    return v;
  }

  float* left_;
  float* right_;
  int64_t stride_;
  const RegionFrames& in_;
};

}  // namespace

namespace {

// The geometry of a built buffer: the region's marks, the lengths of the
// parts and the crossfades as the arguments ask for them.
struct BuildPlan {
  int32_t layout;
  bool looped, withRelease, turning, backwardFirst;
  int64_t N, X1, X2, Z, R, LS, LE, L;
  int64_t M;       // main length
  int64_t r, s;    // loop start and end in the buffer
  int64_t P;       // release index
  int64_t E;       // end of the release section (-1: none)
  int64_t frames;  // frames the buffer is allocated with
};

// False for invalid arguments (see buildSampleBuffer).
bool planBuild(int32_t layout, int32_t direction, int32_t loopStart, int32_t loopEnd, int32_t releaseStart,
               int32_t regionLength, int32_t loopCrossfade, int32_t turnCrossfade, int32_t tailZeros,
               int32_t outputChannels, BuildPlan& b) {
  if (layout < 0 || layout > 3 || direction < 0 || direction > 3) return false;
  if (outputChannels != 1 && outputChannels != 2) return false;
  if (regionLength < 1) return false;
  b.layout = layout;
  b.looped = layout >= kLayoutLooped;
  b.withRelease = layout == kLayoutOneShotRelease || layout == kLayoutLoopedRelease;
  b.turning = direction >= kDirectionForwardBackward;
  b.backwardFirst = direction == kDirectionBackward || direction == kDirectionBackwardForward;

  // Positions in int64: the built lengths can pass the int32 range before
  // they are checked.
  b.N = regionLength;
  b.X1 = crossfadeFrames(loopCrossfade);
  b.X2 = crossfadeFrames(turnCrossfade);
  b.Z = std::max<int64_t>(tailZeros, 0);

  b.R = 0;
  if (b.withRelease) {
    b.R = releaseStart;
    if (b.R < 0 || b.R >= b.N) b.R = b.N / 2;
  }
  b.LS = 0;
  b.LE = b.N;
  if (b.looped) {
    b.LS = loopStart;
    b.LE = loopEnd;
    if (b.LS < 0 || b.LS >= b.LE || b.LE > b.N) return false;
  }
  b.L = b.LE - b.LS;

  // Main length, loop points, release index and the release section's end.
  const int64_t N = b.N;
  b.M = 0;
  b.r = 0;
  b.s = 0;
  b.P = 0;
  b.E = -1;
  if (!b.looped) {
    b.M = b.turning ? 2 * (N + 1) : N + 1;
    b.P = b.turning ? N + 1 + b.R : b.R;
  } else {
    b.M = b.turning ? N + b.L + 2 : N + 1;
    b.r = b.backwardFirst ? N - b.LE : b.LS;
    b.s = (b.backwardFirst ? N - b.LS : b.LE) + (b.turning ? b.L : 0);
    if (b.withRelease) {
      b.P = b.s + 1;
      b.E = b.P + (b.backwardFirst ? b.R : N - b.R);
    }
  }
  b.frames = std::max(b.M, b.E);
  return b.frames * outputChannels <= std::numeric_limits<int32_t>::max();
}

// Writes the buffer the plan describes and its marks; returns its frames.
// The parts are written in an order that also lets the buffer be built in
// place over a forward region (see buildSampleInPlace): the release section
// first, walking away from where it reads, then the main part below the
// release index, a forward loop from its end down.
int64_t writeBuild(BuildPlan b, const FrameWriter& w, int32_t& outLoopStart,
                   int32_t& outLoopEnd, int32_t& outReleaseIndex, int32_t& outMainLength) {
  const int64_t N = b.N, M = b.M, r = b.r, s = b.s, P = b.P, E = b.E, R = b.R, LS = b.LS, LE = b.LE,
                L = b.L, Z = b.Z, frames = b.frames;
  int64_t X1 = b.X1;
  int64_t X2 = b.X2;
  const bool looped = b.looped, turning = b.turning, backwardFirst = b.backwardFirst;
  const int32_t layout = b.layout;
  // frames the turn crossfade removes from the end
  const int64_t cut = turning ? (looped ? std::min(X2, (s - r) / 2) : std::min(X2, M / 2)) : 0;

  // The turn crossfade shortens the main part; the release section at the
  // end of a layout 3 buffer keeps its fade and silent tail.
  const int64_t F = layout == kLayoutLoopedRelease ? std::max(frames - cut, E) : frames - cut;
  // The main part's frames from the release index on are the release
  // section's.
  const int64_t mainEnd = layout == kLayoutLoopedRelease ? std::min(M, P) : M;
  if (layout == kLayoutLoopedRelease) {
    // The release section: from the release start to the region's end (to
    // its start when played backward), with a fixed 21-step fade.
    auto release = [&](int64_t i) {
      const float g = ramp(E - i - Z - 1, 21);
      w.put(i, std::sqrt(g), backwardFirst ? R - (i - P) : R + (i - P));
    };
    if (backwardFirst || R < P) {
      for (int64_t i = F - 1; i >= P; --i) release(i);
    } else {
      for (int64_t i = P; i < F; ++i) release(i);
    }
  }

  if (!looped && !turning) {
    // The region once, its end faded over X1 frames before Z + 1 silent ones.
    for (int64_t i = 0; i < mainEnd; ++i) {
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
    for (int64_t i = 0; i < mainEnd; ++i) {
      const float x = ramp(H - i, X2 + 1);
      const float g = ramp(fadeEnd - i, X1 + 1);
      const float wA = std::sqrt(g * x);
      const int64_t a = backwardFirst ? N - i : i;
      const int64_t bb = backwardFirst ? i - H + X2 : H - i - X2 + N;
      w.put(i, wA, a, std::sqrt(g) - wA, bb);
    }
  } else if (!turning && !backwardFirst) {
    // The X1 frames before the loop end blend into the frames before the
    // loop start, so the jump back is seamless.
    X1 = std::min({X1, s - r, r});
    for (int64_t i = mainEnd - 1; i >= 0; --i) {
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
    for (int64_t i = 0; i < mainEnd; ++i) {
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
    for (int64_t i = 0; i < mainEnd; ++i) {
      const int64_t u = s - i - X2;
      const float wt = ramp(u, X1 + 1);
      const float x = ramp(backwardFirst ? N - LS - i : LE - i, X2 + 1);
      const int64_t a = backwardFirst ? N - i : i;
      const int64_t bb = backwardFirst ? i - N + 2 * LS + X2 : 2 * LE - X2 - i;
      if (wt == 1.0f) {
        const float sx = std::sqrt(x);
        w.put(i, sx, a, 1.0f - sx, bb);
      } else {
        const int64_t c = backwardFirst ? LE + u : i + X2 - (s - r);
        const float swx = std::sqrt(wt * x);
        w.put(i, swx, a, std::sqrt(wt) - swx, bb, 1.0f - std::sqrt(wt), c);
      }
    }
  }

  // A player may read up to the main length: it never passes the buffer.
  outMainLength = static_cast<int32_t>(std::min(M - (looped ? 0 : cut), F));
  if (looped) {
    outLoopStart = static_cast<int32_t>(r);
    outLoopEnd = static_cast<int32_t>(s - cut);
  }
  if (layout != kLayoutLooped)
    outReleaseIndex = static_cast<int32_t>(layout == kLayoutOneShotRelease ? P - cut : P);
  return F;
}

}  // namespace

float* buildSampleBuffer(Plugin& /*plugin*/, const float* input, int32_t inputStride, int32_t inputCount,
                         int32_t outputChannels, int32_t& outTotal, int32_t layout, int32_t direction,
                         int32_t /*reserved*/, int32_t loopStart, int32_t loopEnd, int32_t releaseStart,
                         int32_t regionLength, int32_t loopCrossfade, int32_t turnCrossfade,
                         int32_t& outBuiltStart, int32_t& outLoopStart, int32_t& outLoopEnd,
                         int32_t& outReleaseIndex, int32_t& outMainLength, int32_t tailZeros) {
  outTotal = 0;
  if (inputStride < 1 || inputCount < 0 || (inputCount > 0 && input == nullptr)) return nullptr;
  BuildPlan b{};
  if (!planBuild(layout, direction, loopStart, loopEnd, releaseStart, regionLength, loopCrossfade, turnCrossfade,
                 tailZeros, outputChannels, b))
    return nullptr;

  float* out = new (std::nothrow) float[static_cast<size_t>(b.frames * outputChannels)]();
  if (out == nullptr) return nullptr;

  const RegionFrames in(input, inputStride >= 2 ? input + 1 : input, inputStride, inputCount / inputStride);
  const FrameWriter w(out, outputChannels == 2 ? out + 1 : nullptr, outputChannels, in);
  const int64_t F = writeBuild(b, w, outLoopStart, outLoopEnd, outReleaseIndex, outMainLength);
  outBuiltStart = 0;
  outTotal = static_cast<int32_t>(F * outputChannels);
  return out;
}

int64_t sampleBufferFrames(int32_t layout, int32_t direction, int32_t loopStart, int32_t loopEnd,
                           int32_t releaseStart, int32_t regionLength, int32_t loopCrossfade,
                           int32_t turnCrossfade, int32_t tailZeros, int32_t channels) {
  BuildPlan b{};
  if (!planBuild(layout, direction, loopStart, loopEnd, releaseStart, regionLength, loopCrossfade, turnCrossfade,
                 tailZeros, channels, b))
    return -1;
  return std::max(b.frames, b.N);
}

int32_t buildSampleInPlace(float* left, float* right, int64_t capacity, int32_t layout, int32_t direction,
                           int32_t loopStart, int32_t loopEnd, int32_t releaseStart, int32_t regionLength,
                           int32_t loopCrossfade, int32_t turnCrossfade, int32_t& outLoopStart,
                           int32_t& outLoopEnd, int32_t& outReleaseIndex, int32_t& outMainLength,
                           int32_t tailZeros) {
  if (direction != kDirectionForward || left == nullptr) return -1;
  BuildPlan b{};
  if (!planBuild(layout, direction, loopStart, loopEnd, releaseStart, regionLength, loopCrossfade, turnCrossfade,
                 tailZeros, right != nullptr ? 2 : 1, b) ||
      capacity < std::max(b.frames, b.N))
    return -1;
  const RegionFrames in(left, right, 1, b.N);
  const FrameWriter w(left, right, 1, in);
  const int64_t F = writeBuild(b, w, outLoopStart, outLoopEnd, outReleaseIndex, outMainLength);
  // Frames from F on are no part of the buffer; those the region left there
  // go back to silence.
  for (int64_t i = F; i < capacity; ++i) {
    left[i] = 0.0f;
    if (right != nullptr) right[i] = 0.0f;
  }
  return static_cast<int32_t>(F);
}

int32_t buildSampleChannels(const float* inLeft, const float* inRight, int32_t inputFrames, int32_t layout,
                            int32_t direction, int32_t loopStart, int32_t loopEnd, int32_t releaseStart,
                            int32_t regionLength, int32_t loopCrossfade, int32_t turnCrossfade, float** outLeft,
                            float** outRight, int32_t& outLoopStart, int32_t& outLoopEnd,
                            int32_t& outReleaseIndex, int32_t& outMainLength, int32_t tailZeros) {
  *outLeft = *outRight = nullptr;
  if (inputFrames < 0 || (inputFrames > 0 && inLeft == nullptr)) return -1;
  const int channels = inRight != nullptr ? 2 : 1;
  BuildPlan b{};
  if (!planBuild(layout, direction, loopStart, loopEnd, releaseStart, regionLength, loopCrossfade, turnCrossfade,
                 tailZeros, channels, b))
    return -1;
  std::unique_ptr<float[]> left(new (std::nothrow) float[static_cast<size_t>(b.frames)]());
  std::unique_ptr<float[]> right(channels == 2 ? new (std::nothrow) float[static_cast<size_t>(b.frames)]()
                                               : nullptr);
  if (!left || (channels == 2 && !right)) return -1;
  const RegionFrames in(inLeft, inRight, 1, inputFrames);
  const FrameWriter w(left.get(), right.get(), 1, in);
  const int64_t F = writeBuild(b, w, outLoopStart, outLoopEnd, outReleaseIndex, outMainLength);
  *outLeft = left.release();
  *outRight = right.release();
  return static_cast<int32_t>(F);
}

}  // namespace velostrin
