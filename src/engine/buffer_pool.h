// Big per-voice buffers (delay lines, chorus lines, reverb rings, pitch-shifter
// and smoother rings) kept for re-use by the plug-in that owns the pool.
//
// A note on must not zero megabytes, so a buffer is handed out as it was left
// by its last user. Each buffer carries a few bookkeeping words (its marks)
// that are zeroed at every hand-out; a family records there how far it has
// written (a write count or a high-water mark) and reads every cell it has
// not written yet as zero. Handing out and returning a buffer cost O(1): the
// idle buffers of one size sit on an intrusive list, and a new buffer comes
// from the system without being touched, so only the pages a voice plays
// become resident.
//
// A page first touched inside the render costs microseconds or more, so the
// buffers voices will take are made ahead of time off the audio thread:
// `reserve` puts buffers whose every page is already mapped on the idle
// lists (see reserveVoiceBuffers in engine/operation_memory.h), and the audio
// thread takes memory from the system only when the reserve runs out.
//
// Lines of sizes that only a few voices can have touched ahead (lines as
// long as the longest delay, for delay times and reverb layouts a controller
// decides) are topped up while the instance plays: a worker thread of the
// pool makes and touches new lines when the voices have taken the idle ones
// down below a headroom, and touches the pages of a line a voice made on
// demand once it comes back, handing both to the pool through lock-free
// single-producer rings that the pool's user empties at its next acquire.
//
// Threads: the pool is used by whoever makes or frees voice memory, which is
// the audio thread or a thread that holds the render off (suspend handshake),
// never two at once, like the voice memory itself. It never locks; its
// worker shares with it only lock-free rings and lists and atomic counters.
// A line the worker may still map or read (one a voice took, handed to the
// worker to be mapped) is never given back to the system by the pool's user
// while the worker holds it: trims and returns hand such a line to the
// worker, which frees it once done with it.
//
// Life: a buffer still out when its pool is destroyed stays valid and is
// freed when it is returned (the pool's bookkeeping outlives it).
#pragma once

#include <cstdint>

namespace velostrin {

struct BufferPoolCore;

// Bookkeeping words of a pooled buffer, zeroed at every hand-out.
constexpr int kBufferMarkCount = 4;
// Bytes of a pooled buffer before its floats (its bookkeeping, marks
// included): a buffer of n floats takes n * 4 + kBufferHeaderBytes.
constexpr int64_t kBufferHeaderBytes = 64;

// Default cap on the memory an instance sets aside, pages touched, for its
// voices ahead of the render: a 64-note chord of a voice with its own REVERB
// (768 KB) fits, three delay lines of the default MAXDLY (16 MB each) do.
constexpr int64_t kVoiceReserveBytes = int64_t{64} << 20;

// A size whose lines the pool's worker keeps touched: `headroom` idle lines
// of `floats` floats, the first `touchFloats` of each touched (a delay line
// is written from its start on, so the start of a long line serves the
// first seconds of a voice), while the lines of the size, out and idle, are
// fewer than `most`.
//
// With `headFloats` set, a line waits idle with only the head of each of its
// segments touched (the first headFloats floats of every segmentFloats; a
// reverb ring, or the whole line when segmentFloats is 0): a voice writes
// each segment from its start and reads nothing it has not written, so its
// first blocks fault nothing, and once a voice takes the line the worker has
// the rest of every segment up to touchFloats mapped while the voice plays,
// in rounds over all lines taken so that every voice stays ahead. An idle
// chord of such lines costs address space, and resident memory only for its
// heads.
struct RefilledLines {
  int64_t floats;
  int64_t touchFloats;
  int64_t headroom;
  int64_t most;
  int64_t headFloats = 0;
  int64_t segmentFloats = 0;
};
constexpr int kMaxRefilledSizes = 8;

class BufferPool {
 public:
  BufferPool();
  ~BufferPool();
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;

  // A buffer of `floats` floats, or null when the memory cannot be had (or
  // would pass the byte limit). With `zeroed` every cell is 0 (a re-used
  // buffer is cleared, a new one comes zero from the system); without, the
  // cells hold whatever the last user left and the caller goes by the marks.
  float* acquire(int64_t floats, bool zeroed = false);

  // Returns a buffer from any pool (null is ignored). To its pool's idle list
  // while the pool lives; freed otherwise.
  static void release(float* buffer);

  // The size a buffer was handed out with, in floats.
  static int64_t floatsOf(const float* buffer);
  // The buffer's marks (kBufferMarkCount words, 0 at hand-out).
  static int64_t* marksOf(float* buffer);

  // Frees every idle buffer (the ones out are not affected).
  void trim();
  // Keeps at most counts[n] idle buffers of floats[n] floats (n < sizes) and
  // frees the other idle buffers, of those sizes and of every other size.
  void trimExcept(const int64_t* floats, const int64_t* counts, int sizes);

  // Makes sure `count` idle buffers of `floats` floats wait on the idle
  // lists, every page of each touched (buffers already idle are kept and
  // only their untouched pages mapped). Never from the audio thread.
  // Stops early (false) when the memory cannot be had, the byte limit would
  // be passed or the size has no idle list.
  bool reserve(int64_t floats, int64_t count);
  // The same, touching only the first touchFloats floats of a new buffer.
  bool reserve(int64_t floats, int64_t count, int64_t touchFloats);
  // The same for lines of a refilled size: with a head, only the heads of
  // its segments are touched (idle lines a voice made on demand too).
  bool reserve(const RefilledLines& lines, int64_t count);

  // The sizes the worker keeps topped up (count 0: none, and no worker
  // thread runs). Off the audio thread, render held off. The worker is
  // restarted only when the sizes change; what it made for sizes no longer
  // asked for goes to the idle lists or back to the system.
  void setRefill(const RefilledLines* sizes, int count);
  // Puts the lines the worker has handed over on the idle lists (acquire
  // does it first); for tests and for threads that hold the render off.
  void collectRefills();
  // Lines asked of the worker and not yet collected.
  int64_t refillsInFlight() const;
  // Whether a worker thread runs for this pool.
  bool refilling() const;
  // Whether the buffer's pages were all touched before it was first handed
  // out (a buffer made by reserve, or one made by acquire and later touched
  // through prefault), or the heads of a line taken with only those touched.
  static bool prefaulted(const float* buffer);
  // Whether an idle line (the next one acquire hands out of its size) or a
  // line out was handed out with only its segments' heads touched.
  static bool headsOnly(const float* buffer);
  // Touches every page of a buffer that is out (for buffers taken on the
  // loading thread, such as the POST section's).
  static void prefault(float* buffer);

  // Bytes the pool may have out and idle together (header included); an
  // acquire that would pass it fails. Default: no limit.
  void setByteLimit(int64_t bytes);
  // Bytes reserveVoiceBuffers may set aside ahead of the render for this
  // pool's instance (kVoiceReserveBytes unless changed; 0 sets nothing aside:
  // buffers are then mapped when a voice first takes them).
  void setReserveLimit(int64_t bytes) { reserveLimit_ = bytes < 0 ? 0 : bytes; }
  int64_t reserveLimit() const { return reserveLimit_; }

  // True once after a run of failed acquires: the caller logs one line for
  // the whole run. A successful acquire starts a new run.
  bool takeFailureReport();

  // Counters for tests and benchmarks.
  int64_t buffersOut() const;
  int64_t idleBuffers() const;
  int64_t bytesHeld() const;  // out and idle

 private:
  BufferPoolCore* core_;
  int64_t reserveLimit_ = kVoiceReserveBytes;
};

}  // namespace velostrin
