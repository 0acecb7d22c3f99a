// Sample slots: one playable sound each, recorded data laid out for looping
// and release, or a set of synthetic partials; and the builder that turns the
// decoded frames of a file region into a slot's playback buffer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace velostrin {

class Plugin;
struct SampleBuffer;

constexpr int kMaxPartials = 32;
constexpr size_t kSampleFileNameSize = 512;
constexpr int64_t kNoFramePosition = 10000000000;  // "to the end" or "none"
// Requested frame positions are first brought into +-2^62, so that negating,
// adding a file length or subtracting two of them stays inside 64 bits. No
// file comes near it; the sign and the meaning of every position stay.
constexpr int64_t kFramePositionLimit = int64_t{1} << 62;
inline int64_t clampFramePosition(int64_t frames) {
  return frames < -kFramePositionLimit ? -kFramePositionLimit
                                       : (frames > kFramePositionLimit ? kFramePositionLimit : frames);
}
// The same number cut to 32 bits: what the summing directives store as "no
// release point".
constexpr int32_t kNoReleasePoint = 1410065408;

// Layouts of a built buffer.
constexpr int32_t kLayoutOneShot = 0;
constexpr int32_t kLayoutOneShotRelease = 1;
constexpr int32_t kLayoutLooped = 2;
constexpr int32_t kLayoutLoopedRelease = 3;

// Directions of a built buffer.
constexpr int32_t kDirectionForward = 0;
constexpr int32_t kDirectionBackward = 1;
constexpr int32_t kDirectionForwardBackward = 2;
constexpr int32_t kDirectionBackwardForward = 3;

// One sample slot, with the defaults a load gives it. A reader treats a slot
// whose sampleReady is below 1 as empty and reads sampleReady before anything
// else; the writer fills the other fields first and sets sampleReady last
// (publishSampleSlot).
struct SampleSlot {
  float* left = nullptr;   // owned; the only (mono) or the left channel, `length` frames
  float* right = nullptr;  // owned; null for a mono slot
  // A buffer of the process-wide store (samples/sample_store.h) that left and
  // right point into, held instead of owning them; null for owned arrays.
  SampleBuffer* shared = nullptr;
  // The region and its positions as asked for, in frames of the source file.
  int64_t requestedStart = 0;
  int64_t requestedEnd = kNoFramePosition;
  int64_t requestedLoopStart = 0;
  int64_t requestedLoopEnd = kNoFramePosition;
  int64_t requestedReleaseStart = kNoFramePosition;
  int32_t releasePoint = 0;  // frames from the region start; at or beyond the length: none
  // First frame of the release section in the built buffer (layouts 1 and 3):
  // where a player crossfades to after the note ends.
  int32_t releaseIndex = 0;
  float partialAmplitude[kMaxPartials] = {};
  float partialRatio[kMaxPartials] = {};
  float partialPhase[kMaxPartials] = {};
  float rate = 0.0f;         // frames per second of the data
  float centreNote = 69.0f;  // MIDI note at which the data sounds at its own rate
  int32_t builtStart = 0;
  int32_t mainLength = 2000000000;  // frames before the release section
  int32_t loopStart = 0;
  int32_t loopEnd = 2000000000;
  int32_t loopLength = 0;
  int32_t length = 0;     // frames in the built buffer; 0 for a synthetic slot
  int32_t loopCount = 1;  // 0 loops without end, n plays the loop n times
  int32_t loopCrossfade = 100;
  int32_t turnCrossfade = 100;
  int32_t releaseCrossfade = 100;
  uint8_t synthetic = 0;
  uint8_t partialCount = 0;
  uint8_t partialShape[kMaxPartials] = {};
  // 0 empty or being rebuilt, 1 mono or synthetic, 2 stereo; written last.
  std::atomic<int8_t> sampleReady{0};
  char fileName[kSampleFileNameSize] = {};
  uint8_t layout = kLayoutOneShot;
  uint8_t direction = kDirectionForward;
  uint8_t normalization = 0;  // 0 none, 1 ABS stereo, 2 ABS L/R, 3 RMS stereo, 4 RMS L/R
};

// The instrument's slots, numbered from 0; owned by the plug-in object.
struct SampleSlotTable {
  SampleSlot* slots;
  int32_t count;
};

// A crossfade length as the builder and the players use it: negative
// lengths count as 0.
inline int32_t crossfadeFrames(int32_t frames) { return frames > 0 ? frames : 0; }

// The weight denominator of a crossfade, crossfadeFrames + 1, in float so
// that the largest length cannot overflow.
inline float crossfadeSpan(int32_t frames) { return static_cast<float>(crossfadeFrames(frames)) + 1.0f; }

// Frees a slot's sample arrays, or lets go of its stored buffer. Only while
// no render can read the slot.
void freeSampleData(SampleSlot& slot);
// Frees every slot's data and the array; the table becomes empty.
void freeSampleSlots(SampleSlotTable& table);
// Frees the old slots, then allocates count slots with their defaults (none
// when count <= 0). False when the array cannot be allocated; the table is
// then empty.
bool allocateSampleSlots(SampleSlotTable& table, int32_t count);
// Publishes a filled slot: a full fence, then sampleReady (the channel count,
// or 1 for synthetic data).
void publishSampleSlot(SampleSlot& slot, int8_t ready);
// Marks a slot empty before its data is replaced: sampleReady 0, then a fence.
void unpublishSampleSlot(SampleSlot& slot);
// What the render reads first: 0 empty, 1 mono or synthetic, 2 stereo.
inline int8_t sampleSlotReady(const SampleSlot& slot) {
  return slot.sampleReady.load(std::memory_order_acquire);
}

// Builds the playback buffer of a region: laid out in `direction`, with the
// loop-point and turn crossfades computed in, the release section appended for
// layout 3, the ending faded and its last tailZeros + 1 frames silent.
//
// input holds inputCount values, inputStride per frame (a frame's left value
// is its first value, its right value its second, or the one value when the
// stride is 1); frames beyond the input read as silence. Positions are frames
// from the region's first frame; regionLength is the region's frame count.
// Returns a new interleaved array of outTotal values (outputChannels per
// frame), owned by the caller (delete[]), or null with outTotal 0 when the
// arguments are invalid (empty region, a loop outside 0 <= loopStart <
// loopEnd <= regionLength for the looped layouts, bad layout, direction,
// stride or channel count) or the buffer cannot be allocated. A release start
// outside the region becomes its middle; negative crossfades and tailZeros
// count as 0. outLoopStart and outLoopEnd are written for layouts 2 and 3,
// outReleaseIndex for layouts 0, 1 and 3; outMainLength never exceeds the
// returned frames. `plugin` is not used.
float* buildSampleBuffer(Plugin& plugin, const float* input, int32_t inputStride, int32_t inputCount,
                         int32_t outputChannels, int32_t& outTotal, int32_t layout, int32_t direction,
                         int32_t reserved, int32_t loopStart, int32_t loopEnd, int32_t releaseStart,
                         int32_t regionLength, int32_t loopCrossfade, int32_t turnCrossfade,
                         int32_t& outBuiltStart, int32_t& outLoopStart, int32_t& outLoopEnd,
                         int32_t& outReleaseIndex, int32_t& outMainLength, int32_t tailZeros);

// Frames an array must hold to build a region of these arguments in place
// (the region itself and the built buffer), or -1 for arguments
// buildSampleBuffer refuses.
int64_t sampleBufferFrames(int32_t layout, int32_t direction, int32_t loopStart, int32_t loopEnd,
                           int32_t releaseStart, int32_t regionLength, int32_t loopCrossfade,
                           int32_t turnCrossfade, int32_t tailZeros, int32_t channels);

// buildSampleBuffer over one array per channel (right null for mono) that
// holds the region's frames and at least sampleBufferFrames frames: the
// buffer is built where the region lies, so the region needs no copy of its
// own. Only for the forward direction (each frame then reads no later frame
// than the ones still to be written need). Returns the built frames (every
// frame after them silent), or -1, with nothing changed, for another
// direction, invalid arguments or too small a capacity.
int32_t buildSampleInPlace(float* left, float* right, int64_t capacity, int32_t layout, int32_t direction,
                           int32_t loopStart, int32_t loopEnd, int32_t releaseStart, int32_t regionLength,
                           int32_t loopCrossfade, int32_t turnCrossfade, int32_t& outLoopStart,
                           int32_t& outLoopEnd, int32_t& outReleaseIndex, int32_t& outMainLength,
                           int32_t tailZeros);

// buildSampleBuffer from one array per channel (inRight null for mono) of
// inputFrames frames into new arrays, one per channel (outRight null for
// mono; delete[] by the caller), so that the built buffer is the only copy
// beside the region: for the directions that cannot be built in place.
// Returns the built frames, or -1 with no arrays for invalid arguments or an
// allocation that fails.
int32_t buildSampleChannels(const float* inLeft, const float* inRight, int32_t inputFrames, int32_t layout,
                            int32_t direction, int32_t loopStart, int32_t loopEnd, int32_t releaseStart,
                            int32_t regionLength, int32_t loopCrossfade, int32_t turnCrossfade, float** outLeft,
                            float** outRight, int32_t& outLoopStart, int32_t& outLoopEnd,
                            int32_t& outReleaseIndex, int32_t& outMainLength, int32_t tailZeros);

}  // namespace velostrin
