// Reading audio files into floating-point samples. RIFF/WAVE, AIFF and AIFC
// are read directly; every other file (and every variant of those the reader
// does not decode) is converted by ffmpeg into a 32-bit float WAV file in the
// Cache folder of the documents folder, and the converted file is read.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/platform.h"

namespace velostrin {

class Plugin;

// Longest path the reader accepts (characters, without the terminator).
constexpr int kAudioPathMax = static_cast<int>(platform::kMaxPathBytes);

// What ReadAudioFile returns when a probe succeeds.
inline float* audioProbeSucceeded() { return reinterpret_cast<float*>(static_cast<uintptr_t>(1)); }

// Reads `path` (interleaved samples: frame 0 channel 0, frame 0 channel 1, ...).
//
// start < 0 is a probe: it writes rate, channels and count (the total number of
// interleaved samples) and returns audioProbeSucceeded() without reading any
// sample data; only a probe starts ffmpeg. Otherwise it is a range read: end < 0
// means the end of the data, end is lowered to the total and start to end, and
// the samples start .. end - 1 are returned as a new array (owned by the
// caller, delete[]) with count = end - start; integer formats are scaled to
// -1.0 .. +1.0, float formats copied. count is 0 on entry. Failures log their
// message and return null.
//
// Uses the plug-in's log and DEBUG level, its documents folder (for the
// Cache folder), its ffmpeg path (shorter than 2 characters: no ffmpeg) and,
// while the editor is open, dispatches the thread's pending window messages
// once per call (a quit message is recorded in quitSeen). `reserved` is
// ignored.
float* ReadAudioFile(Plugin& plugin, const char* path, float& rate, int32_t& channels, int32_t& count,
                     int32_t reserved, int32_t start, int32_t end);

// The two uses of ReadAudioFile kept apart, so that a probe's marker can
// never be taken for sample data.
//
// probeAudioFile: rate, channels and count (interleaved samples) of `path`;
// true when the probe succeeded. `stored` (when given) gets the samples the
// file really holds, which is less than count when the header claims more
// data than the file has: a range is weighed against it (audioRangeStored)
// before its arrays are allocated.
bool probeAudioFile(Plugin& plugin, const char* path, float& rate, int32_t& channels, int32_t& count,
                    int32_t* stored = nullptr);
// True when the interleaved samples up to `end` lie within the `stored`
// samples a probe found; otherwise logs the reader's "file too short" error
// for `path` and answers false.
bool audioRangeStored(Plugin& plugin, const char* path, int32_t stored, int64_t end);
// readAudioRange: the interleaved samples start .. end - 1 as a new array
// (owned by the caller, delete[]) with their number in count, or null. A
// negative start, an end before the start or an end beyond the reader's
// 32-bit sample indices is refused without reading (null, count 0); every
// other failure is the reader's, with its message.
float* readAudioRange(Plugin& plugin, const char* path, float& rate, int32_t& channels, int32_t& count,
                      int64_t start, int64_t end);
// readAudioRangeInto: the same samples converted as they are read straight
// into one array per channel (left, and right for a file of 2 channels), each
// holding (end - start) / channels frames, with no array of the reader's own:
// the file must have `channels` (1 or 2) channels and start and end must be
// whole frames. True when the range was read whole; count is then the
// number of samples.
bool readAudioRangeInto(Plugin& plugin, const char* path, float& rate, int32_t channels, int32_t& count,
                        int64_t start, int64_t end, float* left, float* right);

// readAudioRangeInPieces: the same samples converted as they are read and
// handed to `piece` a few thousand frames at a time, one array per channel
// (right null for one channel), in order, with no array the size of the
// range: the file must have `channels` (1 or 2) channels and start and end
// must be whole frames. Logs and fails as readAudioRange does for the same
// range. True when the range was read whole; count is then the number of
// samples.
using AudioPiece = std::function<void(const float* left, const float* right, int64_t frames)>;
bool readAudioRangeInPieces(Plugin& plugin, const char* path, float& rate, int32_t channels, int32_t& count,
                            int64_t start, int64_t end, const AudioPiece& piece);

}  // namespace velostrin
