#include "engine/buffer_pool.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace velostrin {

// Distinct buffer sizes kept on idle lists; a size beyond them is freed on
// return instead of kept. Delay lines and reverb rings sized from their
// constants come in powers of two, so an instrument may use a dozen sizes.
constexpr int kPoolSizeClasses = 24;

// Taken from malloc, which aligns to 16 bytes: the header asks for no more
// (its fields fill 64 bytes, so the floats still start 64 bytes in). The
// pointers take 8 bytes each on 32-bit builds too, so the layout is the same.
struct PoolBufferHeader {
  alignas(8) BufferPoolCore* core;
  alignas(8) PoolBufferHeader* next;  // on an idle list, or on the worker's list of lines to free
  int64_t floats;
  int16_t sizeClass;   // -1: not kept on return; kFromWorker: new from the worker
  int16_t prefaulted;  // kUntouched, kTouched, kHeadsTouched or kHeadsTaken
  // Times the line was handed to the worker to be mapped and not yet let go
  // of (only through std::atomic_ref: both threads change it). A line the
  // worker holds is not given back to the system by the pool's user.
  int32_t workerHolds;
  int64_t marks[kBufferMarkCount];
};
static_assert(sizeof(PoolBufferHeader) == kBufferHeaderBytes,
              "the floats start one cache line after the header");

namespace {

PoolBufferHeader* headerOf(const float* buffer) {
  return reinterpret_cast<PoolBufferHeader*>(const_cast<float*>(buffer)) - 1;
}

std::atomic_ref<int32_t> holdsOf(PoolBufferHeader* h) { return std::atomic_ref<int32_t>(h->workerHolds); }

// The worker is done with a line it was mapping: its last access to the
// line's pages comes before (release) the pool's user may free it.
void letGo(const float* data, int32_t times = 1) {
  holdsOf(headerOf(data)).fetch_sub(times, std::memory_order_release);
}

int64_t bytesFor(int64_t floats) { return static_cast<int64_t>(sizeof(PoolBufferHeader)) + floats * 4; }

constexpr int64_t kMaxPoolFloats = (std::numeric_limits<int64_t>::max() - 64) / 8;

bool validFloats(int64_t floats) {
  return floats > 0 && floats <= kMaxPoolFloats &&
         static_cast<uint64_t>(bytesFor(floats)) <= std::numeric_limits<size_t>::max();
}

}  // namespace

// sizeClass of a line the worker made: not yet counted in the pool's bytes.
constexpr int16_t kFromWorker = -2;

// What of a buffer was touched off the audio thread (its header's
// `prefaulted`): nothing; every page (up to its size's touchFloats); the
// heads of its segments, idle; the heads, out with a voice while the worker
// maps the rest (it goes back to the worker to be touched whole).
constexpr int16_t kUntouched = 0;
constexpr int16_t kTouched = 1;
constexpr int16_t kHeadsTouched = 2;
constexpr int16_t kHeadsTaken = 3;

// Lines handed between the pool's user and its worker: one thread pushes, the
// other pops, no locks.
constexpr uint32_t kLineRingSize = 256;  // a power of two
template <typename Entry>
struct HandOverRing {
  std::atomic<uint32_t> head{0};  // advanced by the pushing thread
  std::atomic<uint32_t> tail{0};  // advanced by the popping thread
  Entry slots[kLineRingSize] = {};

  bool push(Entry h) {
    const uint32_t w = head.load(std::memory_order_relaxed);
    if (w - tail.load(std::memory_order_acquire) == kLineRingSize) return false;
    slots[w & (kLineRingSize - 1)] = h;
    head.store(w + 1, std::memory_order_release);
    return true;
  }
  Entry pop() {
    const uint32_t r = tail.load(std::memory_order_relaxed);
    if (r == head.load(std::memory_order_acquire)) return Entry{};
    Entry h = slots[r & (kLineRingSize - 1)];
    tail.store(r + 1, std::memory_order_release);
    return h;
  }
};
using LineRing = HandOverRing<PoolBufferHeader*>;

// A line out with a voice whose pages the worker has the system map while
// the voice writes it: of each of `segments` segments of segmentFloats
// floats from `data` on, the floats from..to (relative to the segment).
// The pages up to `mapped` are mapped; those up to `from` are also read.
// Each one, in the ring or on the worker's list, is one of the line's
// workerHolds.
struct PagesToMap {
  float* data;
  int64_t segmentFloats;
  int64_t segments;
  int64_t from;
  int64_t to;
  int64_t mapped;
};

// Floats of each segment the worker has the system map in one round over the
// lines taken (a few blocks of a voice's writing), and the floats it reads
// in one round (a page, about a block): so that a chord's every voice gets
// its next pages of every ring before any gets more (a voice writes all its
// rings at the same pace, and one far ahead does not make up for one
// behind). The system call is cheap and runs ahead: a voice that overtakes
// the reads still finds its pages mapped and takes no fault.
constexpr int64_t kMapRoundFloats = 4096;
constexpr int64_t kReadRoundFloats = 1024;

// Under AddressSanitizer the worker's reads below are made in C++, so that
// they are checked like any other access.
#if defined(__SANITIZE_ADDRESS__)
#define VELOSTRIN_CHECKED_READS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELOSTRIN_CHECKED_READS 1
#endif
#endif
#ifndef VELOSTRIN_CHECKED_READS
#define VELOSTRIN_CHECKED_READS 0
#endif

// Reads one byte of every page a block spans, from the calling thread. The
// byte may be written meanwhile by a voice: the load is made outside the
// compiler's view of memory (its value is not used), so that it neither
// orders nor is ordered against that voice's writes.
void readPages(const float* block, size_t bytes) {
  if (bytes == 0) return;
  // The block's first byte, then the first byte of every later page it
  // spans (4 KB pages; larger ones are read more often than needed).
  constexpr uintptr_t kPage = 4096;
  const uintptr_t start = reinterpret_cast<uintptr_t>(block);
  const uintptr_t last = start + bytes - 1;
  for (uintptr_t at = start; at <= last; at = (at & ~(kPage - 1)) + kPage) {
    const char* p = reinterpret_cast<const char*>(at);
#if VELOSTRIN_CHECKED_READS
    // An ordinary load, checked as every other one is: a read of memory
    // that is no longer the pool's is reported.
    (void)*static_cast<const volatile char*>(p);
#elif defined(__x86_64__) || defined(__i386__)
    unsigned char v;
    asm volatile("movb (%1), %0" : "=q"(v) : "r"(p));
#elif defined(__aarch64__)
    unsigned v;
    asm volatile("ldrb %w0, [%1]" : "=r"(v) : "r"(p));
#else
    (void)*static_cast<const volatile char*>(p);
#endif
  }
}

// Has the pages of a block a voice is writing mapped by the system and then
// makes the process's own first access to each of them from this thread
// (false when the system offers no way): on a virtual machine that first
// access costs several times what the mapping does (the host enters the
// page in its own tables then), and a page mapped by the call alone still
// costs the voice that time at its first write, with no fault counted. Only
// pages the call has just mapped are read: a read of a page not yet mapped
// would map a shared page of zeros (the voice's first write would still
// fault). The line cannot go back to the system meanwhile: the worker holds
// it (its header's workerHolds) until it is done with it.
bool mapAndReadPages(const float* block, size_t bytes) {
  if (!platform::populatePages(const_cast<float*>(block), bytes)) return false;
  readPages(block, bytes);
  return true;
}

// The worker that tops up the pool's refilled sizes, and what it shares with
// the pool's user. The sizes are fixed while the thread runs.
struct LineRefill {
  RefilledLines sizes[kMaxRefilledSizes] = {};
  int count = 0;
  BufferPoolCore* core = nullptr;  // written into the headers of new lines
  // Asked of the worker by the pool's user; lines it could not make.
  std::atomic<int64_t> asked[kMaxRefilledSizes] = {};
  std::atomic<int64_t> failed[kMaxRefilledSizes] = {};
  // The pool's user alone: lines asked for (or sent to be touched) and not
  // yet collected.
  int64_t pending[kMaxRefilledSizes] = {};
  LineRing ready;                  // worker to pool: touched lines
  LineRing toTouch;                // pool to worker: lines made on demand, back from their voice
  HandOverRing<PagesToMap> toMap;  // pool to worker: lines made on demand, still out
  // Pool to worker: lines the pool gave up while the worker still held
  // them, linked through their headers (the pool's user pushes, the worker
  // takes the whole list): the worker lets go of them and frees them.
  std::atomic<PoolBufferHeader*> toFree{nullptr};
  std::atomic<bool> stopping{false};
  std::atomic<bool> wakeAsked{false};
  std::mutex wakeMutex;
  std::condition_variable wakeUp;
  std::vector<PoolBufferHeader*> unsent;  // the worker's own: lines the full ring did not take
  std::vector<PagesToMap> mapping;        // the worker's own: lines it is mapping
  std::thread thread;

  int indexOf(int64_t floats) const {
    for (int k = 0; k < count; ++k)
      if (sizes[k].floats == floats) return k;
    return -1;
  }
  // Asks the worker to map the rest of a line a voice has just taken (size
  // k) whose pages up to headFloats of every segment are mapped already.
  // Never blocks; a full ring leaves the voice to map its pages as it plays.
  void mapWhilePlaying(PoolBufferHeader* h, int k, int64_t headFloats);
  // One round of mapping over the lines taken; false when there is none.
  bool mapRound();
  // Stops mapping a line its voice gave back (it is touched whole next and
  // may then go back to the system).
  void forgetMapping(const PoolBufferHeader* h);
  // Hands a line the worker may still hold over to it to be freed once it
  // has let go. Never blocks, never allocates: the audio thread calls it.
  void freeWhenLetGo(PoolBufferHeader* h);
  // The worker: lets go of the lines handed over to be freed and frees them.
  bool freeGivenUp();
  // Never blocks: the audio thread calls it. A wake that comes between the
  // worker's look at the flag and its wait is seen at the wait's timeout.
  void wake() {
    wakeAsked.store(true, std::memory_order_release);
    wakeUp.notify_one();
  }
  void run();
};

struct BufferPoolCore {
  bool alive = true;
  bool failureRun = false;
  bool failureReported = false;
  int64_t out = 0;
  int64_t idle = 0;
  int64_t bytes = 0;
  int64_t byteLimit = std::numeric_limits<int64_t>::max();
  int64_t classFloats[kPoolSizeClasses] = {};
  int64_t classOut[kPoolSizeClasses] = {};   // buffers of the size handed out
  int64_t classIdle[kPoolSizeClasses] = {};  // buffers on the size's idle list
  PoolBufferHeader* idleLists[kPoolSizeClasses] = {};
  LineRefill* refill = nullptr;
};

namespace {

// The idle list of a size, given one if there is room (a size with no buffer
// out or idle gives its list up to another); -1 when none.
int sizeClassOf(BufferPoolCore& c, int64_t floats) {
  int unused = -1;
  for (int i = 0; i < kPoolSizeClasses; ++i) {
    if (c.classFloats[i] == floats) return i;
    if (unused < 0 && (c.classFloats[i] == 0 || (c.classOut[i] == 0 && !c.idleLists[i]))) unused = i;
  }
  if (unused >= 0) c.classFloats[unused] = floats;
  return unused;
}

// Gives a line back to the system, or to the worker to free once it lets
// go of it when it may still map or read it (it holds none while it is
// stopped: stopRefill clears every hold).
void freeLine(BufferPoolCore* core, PoolBufferHeader* h) {
  if (holdsOf(h).load(std::memory_order_acquire) != 0) {
    assert(core->refill);
    if (core->refill) {
      core->refill->freeWhenLetGo(h);
      return;
    }
  }
  std::free(h);
}

void freeBuffer(BufferPoolCore* core, PoolBufferHeader* h) {
  core->bytes -= bytesFor(h->floats);
  freeLine(core, h);
}

void pushIdle(BufferPoolCore& c, int cls, PoolBufferHeader* h) {
  h->next = c.idleLists[cls];
  c.idleLists[cls] = h;
  ++c.idle;
  ++c.classIdle[cls];
}

PoolBufferHeader* popIdle(BufferPoolCore& c, int cls) {
  PoolBufferHeader* h = c.idleLists[cls];
  if (!h) return nullptr;
  c.idleLists[cls] = h->next;
  --c.idle;
  --c.classIdle[cls];
  return h;
}

// Touches the header and the first touchFloats floats of a line (all of it
// when it is shorter).
void touchLine(PoolBufferHeader* h, int64_t touchFloats) {
  const int64_t floats = touchFloats >= 0 && touchFloats < h->floats ? touchFloats : h->floats;
  platform::touchPages(h, static_cast<size_t>(bytesFor(floats)));
  h->prefaulted = kTouched;
}

int64_t touchFloatsOf(const LineRefill& r, int64_t floats) {
  const int k = r.indexOf(floats);
  return k >= 0 ? r.sizes[k].touchFloats : floats;
}

// The floats of a line of this size that are touched (or mapped) ahead of
// its voices, and the segments they fall in.
int64_t touchedFloatsOf(const RefilledLines& size) {
  return size.touchFloats > 0 && size.touchFloats < size.floats ? size.touchFloats : size.floats;
}
int64_t segmentFloatsOf(const RefilledLines& size) {
  const int64_t touched = touchedFloatsOf(size);
  return size.segmentFloats > 0 && size.segmentFloats < touched ? size.segmentFloats : touched;
}

// Touches the header of a line and the first headFloats of each of its
// segments: what the first blocks of a voice write.
void touchHeads(PoolBufferHeader* h, const RefilledLines& size) {
  const int64_t touched = touchedFloatsOf(size);
  const int64_t segment = segmentFloatsOf(size);
  const int64_t head = std::min(size.headFloats, segment);
  platform::touchPages(h, sizeof(PoolBufferHeader));
  float* data = reinterpret_cast<float*>(h + 1);
  for (int64_t at = 0; at < touched; at += segment)
    platform::touchPages(data + at, static_cast<size_t>(std::min(head, touched - at)) * sizeof(float));
  h->prefaulted = kHeadsTouched;
}

// Touches a new line of a refilled size as that size asks: its heads or all
// of what is touched ahead.
void touchNewLine(PoolBufferHeader* h, const RefilledLines& size) {
  if (size.headFloats > 0)
    touchHeads(h, size);
  else
    touchLine(h, size.touchFloats);
}

// A line from the worker onto its idle list: counted if new, freed if the
// pool has no room or no list for it any more.
void collectLine(BufferPoolCore& c, PoolBufferHeader* h) {
  if (c.refill) {
    const int k = c.refill->indexOf(h->floats);
    if (k >= 0 && c.refill->pending[k] > 0) --c.refill->pending[k];
  }
  if (h->sizeClass == kFromWorker) {
    const int64_t bytes = bytesFor(h->floats);
    if (bytes > c.byteLimit - c.bytes) {
      freeLine(&c, h);
      return;
    }
    c.bytes += bytes;
  }
  const int cls = sizeClassOf(c, h->floats);
  h->sizeClass = static_cast<int16_t>(cls);
  if (cls < 0) {
    freeBuffer(&c, h);
    return;
  }
  pushIdle(c, cls, h);
}

void collectFrom(BufferPoolCore& c) {
  LineRefill* r = c.refill;
  if (!r) return;
  while (PoolBufferHeader* h = r->ready.pop()) collectLine(c, h);
  for (int k = 0; k < r->count; ++k) {
    if (r->failed[k].load(std::memory_order_relaxed) == 0) continue;
    r->pending[k] -= r->failed[k].exchange(0, std::memory_order_acq_rel);
    if (r->pending[k] < 0) r->pending[k] = 0;
  }
}

// Asks the worker for lines of a refilled size when the idle ones and those
// on their way are fewer than its headroom.
void topUp(BufferPoolCore& c, int cls) {
  LineRefill* r = c.refill;
  if (!r || cls < 0) return;
  const int k = r->indexOf(c.classFloats[cls]);
  if (k < 0) return;
  const int64_t have = c.classIdle[cls] + r->pending[k];
  const int64_t want = std::min(r->sizes[k].headroom - have, r->sizes[k].most - have - c.classOut[cls]);
  if (want <= 0) return;
  r->pending[k] += want;
  r->asked[k].fetch_add(want, std::memory_order_release);
  r->wake();
}

// Stops the worker and takes back every line it holds.
void stopRefill(BufferPoolCore& c) {
  LineRefill* r = c.refill;
  if (!r) return;
  r->stopping.store(true, std::memory_order_release);
  r->wake();
  r->thread.join();
  // The worker has stopped: it holds no line any more, and the lines it was
  // to free are freed here.
  for (PagesToMap m = r->toMap.pop(); m.data; m = r->toMap.pop()) r->mapping.push_back(m);
  for (const PagesToMap& m : r->mapping) letGo(m.data);
  r->mapping.clear();
  for (PoolBufferHeader* h = r->toFree.exchange(nullptr, std::memory_order_acquire); h;) {
    PoolBufferHeader* next = h->next;
    std::free(h);
    h = next;
  }
  collectFrom(c);
  for (PoolBufferHeader* h : r->unsent) collectLine(c, h);
  while (PoolBufferHeader* h = r->toTouch.pop()) {
    touchLine(h, touchFloatsOf(*r, h->floats));
    collectLine(c, h);
  }
  c.refill = nullptr;
  delete r;
}

}  // namespace

BufferPool::BufferPool() : core_(new BufferPoolCore) {}

void LineRefill::run() {
  unsent.reserve(kLineRingSize);
  mapping.reserve(kLineRingSize);
  const auto send = [this](PoolBufferHeader* h) {
    if (!ready.push(h)) unsent.push_back(h);
  };
  while (!stopping.load(std::memory_order_acquire)) {
    // Lines the pool has not taken yet go first; until it does, nothing new
    // is made (it is not rendering, or is behind).
    while (!unsent.empty() && ready.push(unsent.back())) unsent.pop_back();
    bool worked = freeGivenUp();
    // Lines a voice is playing on: only their mapping, never their bytes.
    for (PagesToMap m = toMap.pop(); m.data; m = toMap.pop()) mapping.push_back(m);
    if (mapRound()) worked = true;
    if (unsent.empty()) {
      while (PoolBufferHeader* h = toTouch.pop()) {
        forgetMapping(h);
        touchLine(h, touchFloatsOf(*this, h->floats));
        send(h);
        worked = true;
      }
      for (int k = 0; k < count && !stopping.load(std::memory_order_relaxed); ++k) {
        const int64_t n = asked[k].exchange(0, std::memory_order_acq_rel);
        const int64_t floats = sizes[k].floats;
        for (int64_t i = 0; i < n; ++i) {
          void* memory = std::malloc(static_cast<size_t>(bytesFor(floats)));
          if (!memory) {
            failed[k].fetch_add(n - i, std::memory_order_release);
            break;
          }
          PoolBufferHeader* h = static_cast<PoolBufferHeader*>(memory);
          h->core = core;
          h->next = nullptr;
          h->floats = floats;
          h->sizeClass = kFromWorker;
          h->workerHolds = 0;
          touchNewLine(h, sizes[k]);
          send(h);
          worked = true;
        }
      }
    }
    // Lines still being mapped come before sleep: the next round starts at
    // once.
    if (worked || !mapping.empty()) continue;
    std::unique_lock<std::mutex> lock(wakeMutex);
    if (!wakeAsked.exchange(false, std::memory_order_acq_rel))
      wakeUp.wait_for(lock, std::chrono::milliseconds(unsent.empty() ? 50 : 2));
  }
}

void LineRefill::mapWhilePlaying(PoolBufferHeader* h, int k, int64_t headFloats) {
  const RefilledLines& size = sizes[k];
  const int64_t touched = touchedFloatsOf(size);
  const int64_t segment = segmentFloatsOf(size);
  const int64_t head = std::min(headFloats, segment);
  const PagesToMap m{
      reinterpret_cast<float*>(h + 1), segment, (touched + segment - 1) / segment, head, segment, head};
  if (m.from >= m.to) return;
  // Held before the worker can see it: it may let go at once.
  holdsOf(h).fetch_add(1, std::memory_order_relaxed);
  if (toMap.push(m))
    wake();
  else
    holdsOf(h).fetch_sub(1, std::memory_order_relaxed);
}

bool LineRefill::mapRound() {
  if (mapping.empty()) return false;
  // A line that cannot be mapped this way (no such call here) is left to
  // its voice: nothing is left to do for it (from reaches to).
  const auto segmentsAt = [](PagesToMap& m, int64_t from, int64_t end, bool read) {
    bool done = true;
    for (int64_t s = 0; s < m.segments && done; ++s) {
      const float* at = m.data + s * m.segmentFloats + from;
      const size_t bytes = static_cast<size_t>(end - from) * sizeof(float);
      done = read ? mapAndReadPages(at, bytes) : platform::populatePages(const_cast<float*>(at), bytes);
    }
    if (!done) m.from = m.to;
  };
  // The mapping comes first, over every line, until every line is mapped
  // whole: a read costs several mappings, and a page the reads have not
  // reached costs its voice less when it is mapped.
  bool stillMapping = false;
  for (PagesToMap& m : mapping) {
    if (m.mapped >= m.to || m.from >= m.to) continue;
    const int64_t end = std::min(m.to, m.mapped + kMapRoundFloats);
    segmentsAt(m, m.mapped, end, false);
    m.mapped = end;
    stillMapping = true;
  }
  size_t kept = 0;
  for (PagesToMap& m : mapping) {
    if (!stillMapping && m.from < m.to) {
      const int64_t end = std::min(m.to, m.from + kReadRoundFloats);
      const int64_t from = m.from;
      m.from = end;
      segmentsAt(m, from, end, true);
    }
    if (m.from < m.to)
      mapping[kept++] = m;
    else
      letGo(m.data);
  }
  mapping.resize(kept);
  return true;
}

void LineRefill::forgetMapping(const PoolBufferHeader* h) {
  const float* data = reinterpret_cast<const float*>(h + 1);
  for (PagesToMap m = toMap.pop(); m.data; m = toMap.pop()) mapping.push_back(m);
  size_t kept = 0;
  int32_t dropped = 0;
  for (const PagesToMap& m : mapping) {
    if (m.data == data)
      ++dropped;
    else
      mapping[kept++] = m;
  }
  mapping.resize(kept);
  if (dropped > 0) letGo(data, dropped);
}

void LineRefill::freeWhenLetGo(PoolBufferHeader* h) {
  h->next = toFree.load(std::memory_order_relaxed);
  while (!toFree.compare_exchange_weak(h->next, h, std::memory_order_release, std::memory_order_relaxed)) {
  }
  wake();
}

bool LineRefill::freeGivenUp() {
  // The lines' entries pushed to toMap before they were handed over are
  // seen here too: forgetMapping takes what is in the ring first.
  PoolBufferHeader* h = toFree.exchange(nullptr, std::memory_order_acquire);
  if (!h) return false;
  while (h) {
    PoolBufferHeader* next = h->next;
    forgetMapping(h);
    std::free(h);
    h = next;
  }
  return true;
}

void BufferPool::setRefill(const RefilledLines* sizes, int count) {
  BufferPoolCore& c = *core_;
  if (count < 0 || !sizes) count = 0;
  if (count > kMaxRefilledSizes) count = kMaxRefilledSizes;
  if (c.refill && c.refill->count == count) {
    bool same = true;
    for (int k = 0; k < count; ++k)
      same = same && c.refill->sizes[k].floats == sizes[k].floats &&
             c.refill->sizes[k].touchFloats == sizes[k].touchFloats &&
             c.refill->sizes[k].headroom == sizes[k].headroom && c.refill->sizes[k].most == sizes[k].most &&
             c.refill->sizes[k].headFloats == sizes[k].headFloats &&
             c.refill->sizes[k].segmentFloats == sizes[k].segmentFloats;
    if (same) {
      collectFrom(c);
      return;
    }
  }
  stopRefill(c);
  if (count == 0) return;
  LineRefill* r = new LineRefill;
  r->count = count;
  r->core = core_;
  for (int k = 0; k < count; ++k) r->sizes[k] = sizes[k];
  try {
    r->thread = std::thread([r] { r->run(); });
  } catch (...) {
    // No thread to be had: the headroom set aside is all there is, and
    // voices beyond it take lines mapped as they play.
    delete r;
    return;
  }
  c.refill = r;
}

void BufferPool::collectRefills() { collectFrom(*core_); }

int64_t BufferPool::refillsInFlight() const {
  int64_t n = 0;
  if (core_->refill)
    for (int k = 0; k < core_->refill->count; ++k) n += core_->refill->pending[k];
  return n;
}

bool BufferPool::refilling() const { return core_->refill != nullptr; }

BufferPool::~BufferPool() {
  stopRefill(*core_);
  trim();
  core_->alive = false;
  if (core_->out == 0) delete core_;
}

float* BufferPool::acquire(int64_t floats, bool zeroed) {
  BufferPoolCore& c = *core_;
  if (!validFloats(floats)) {
    c.failureRun = true;
    return nullptr;
  }
  collectFrom(c);
  const int cls = sizeClassOf(c, floats);
  PoolBufferHeader* h = cls >= 0 ? popIdle(c, cls) : nullptr;
  if (h) {
    if (zeroed) std::memset(h + 1, 0, static_cast<size_t>(floats) * sizeof(float));
    // A line idle with its heads touched: the worker maps the rest while the
    // voice plays the heads.
    if (h->prefaulted == kHeadsTouched) {
      h->prefaulted = kHeadsTaken;
      const int k = c.refill ? c.refill->indexOf(floats) : -1;
      if (k >= 0) c.refill->mapWhilePlaying(h, k, c.refill->sizes[k].headFloats);
    }
  } else {
    const int64_t bytes = bytesFor(floats);
    // Idle buffers of other sizes give way to one that is wanted now.
    if (bytes > c.byteLimit - c.bytes && c.idle > 0) trim();
    if (bytes > c.byteLimit - c.bytes) {
      c.failureRun = true;
      return nullptr;
    }
    // calloc of a large block maps fresh zero pages without touching them.
    void* memory =
        zeroed ? std::calloc(1, static_cast<size_t>(bytes)) : std::malloc(static_cast<size_t>(bytes));
    if (!memory) {
      c.failureRun = true;
      return nullptr;
    }
    h = static_cast<PoolBufferHeader*>(memory);
    h->core = core_;
    h->floats = floats;
    h->sizeClass = static_cast<int16_t>(cls);
    h->prefaulted = kUntouched;
    h->workerHolds = 0;
    c.bytes += bytes;
    // No touched line was free: the worker has the rest of this one mapped
    // while the voice plays it (the voice maps the pages it reaches first).
    if (c.refill) {
      const int k = c.refill->indexOf(floats);
      if (k >= 0) c.refill->mapWhilePlaying(h, k, 0);
    }
  }
  h->next = nullptr;
  for (int64_t& m : h->marks) m = 0;
  if (cls >= 0) ++c.classOut[cls];
  ++c.out;
  c.failureRun = false;
  c.failureReported = false;
  topUp(c, cls);
  return reinterpret_cast<float*>(h + 1);
}

void BufferPool::release(float* buffer) {
  if (!buffer) return;
  PoolBufferHeader* h = headerOf(buffer);
  BufferPoolCore* core = h->core;
  --core->out;
  if (h->sizeClass >= 0) --core->classOut[h->sizeClass];
  if (core->alive && h->sizeClass >= 0) {
    // A line a voice made on demand or took with its heads touched goes to
    // the worker to be touched before the next voice takes it.
    LineRefill* r = core->refill;
    const int k = r && h->prefaulted != kTouched ? r->indexOf(h->floats) : -1;
    if (k >= 0 && r->toTouch.push(h)) {
      ++r->pending[k];
      r->wake();
      return;
    }
    pushIdle(*core, h->sizeClass, h);
    return;
  }
  freeBuffer(core, h);
  if (!core->alive && core->out == 0) delete core;
}

int64_t BufferPool::floatsOf(const float* buffer) { return buffer ? headerOf(buffer)->floats : 0; }

int64_t* BufferPool::marksOf(float* buffer) { return headerOf(buffer)->marks; }

void BufferPool::trim() {
  BufferPoolCore& c = *core_;
  for (int i = 0; i < kPoolSizeClasses; ++i)
    while (PoolBufferHeader* h = popIdle(c, i)) freeBuffer(core_, h);
}

void BufferPool::trimExcept(const int64_t* floats, const int64_t* counts, int sizes) {
  BufferPoolCore& c = *core_;
  for (int i = 0; i < kPoolSizeClasses; ++i) {
    int64_t keep = 0;
    for (int n = 0; n < sizes; ++n)
      if (floats[n] == c.classFloats[i]) keep = counts[n];
    PoolBufferHeader** link = &c.idleLists[i];
    for (int64_t kept = 0; *link && kept < keep; ++kept) link = &(*link)->next;
    while (PoolBufferHeader* h = *link) {
      *link = h->next;
      freeBuffer(core_, h);
      --c.idle;
      --c.classIdle[i];
    }
  }
}

bool BufferPool::reserve(int64_t floats, int64_t count) { return reserve(floats, count, floats); }

bool BufferPool::reserve(int64_t floats, int64_t count, int64_t touchFloats) {
  return reserve(RefilledLines{floats, touchFloats, 0, 0}, count);
}

bool BufferPool::reserve(const RefilledLines& lines, int64_t count) {
  BufferPoolCore& c = *core_;
  const int64_t floats = lines.floats;
  if (!validFloats(floats)) return false;
  collectFrom(c);
  const int cls = sizeClassOf(c, floats);
  if (cls < 0) return false;
  // Idle buffers a voice made on demand (or took with its heads touched and
  // gave back before the worker ran) count too, their pages touched now.
  int64_t have = 0;
  // Lines voices gave back that the worker is touching, and lines it is
  // making, come to the idle list as well.
  if (c.refill && lines.headFloats > 0) {
    const int k = c.refill->indexOf(floats);
    if (k >= 0) have = c.refill->pending[k];
  }
  for (PoolBufferHeader* h = c.idleLists[cls]; h && have < count; h = h->next, ++have) {
    const bool enough = h->prefaulted == kTouched || (h->prefaulted == kHeadsTouched && lines.headFloats > 0);
    if (!enough) touchNewLine(h, lines);
  }
  const int64_t bytes = bytesFor(floats);
  for (; have < count; ++have) {
    if (bytes > c.byteLimit - c.bytes) return false;
    void* memory = std::malloc(static_cast<size_t>(bytes));
    if (!memory) return false;
    PoolBufferHeader* h = static_cast<PoolBufferHeader*>(memory);
    h->floats = floats;
    touchNewLine(h, lines);
    h->core = core_;
    h->sizeClass = static_cast<int16_t>(cls);
    h->workerHolds = 0;
    pushIdle(c, cls, h);
    c.bytes += bytes;
  }
  return true;
}

bool BufferPool::prefaulted(const float* buffer) {
  return buffer && headerOf(buffer)->prefaulted != kUntouched;
}

bool BufferPool::headsOnly(const float* buffer) {
  return buffer &&
         (headerOf(buffer)->prefaulted == kHeadsTouched || headerOf(buffer)->prefaulted == kHeadsTaken);
}

void BufferPool::prefault(float* buffer) {
  if (buffer) touchLine(headerOf(buffer), -1);
}

void BufferPool::setByteLimit(int64_t bytes) { core_->byteLimit = bytes; }

bool BufferPool::takeFailureReport() {
  if (!core_->failureRun || core_->failureReported) return false;
  core_->failureReported = true;
  return true;
}

int64_t BufferPool::buffersOut() const { return core_->out; }
int64_t BufferPool::idleBuffers() const { return core_->idle; }
int64_t BufferPool::bytesHeld() const { return core_->bytes; }

}  // namespace velostrin
