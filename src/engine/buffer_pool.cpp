#include "engine/buffer_pool.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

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
  alignas(8) PoolBufferHeader* next;  // on an idle list
  int64_t floats;
  int32_t sizeClass;   // -1: not kept on return
  int32_t prefaulted;  // 1: every page was touched off the audio thread
  int64_t marks[kBufferMarkCount];
};
static_assert(sizeof(PoolBufferHeader) == 64, "the floats start one cache line after the header");

namespace {

PoolBufferHeader* headerOf(const float* buffer) {
  return reinterpret_cast<PoolBufferHeader*>(const_cast<float*>(buffer)) - 1;
}

int64_t bytesFor(int64_t floats) { return static_cast<int64_t>(sizeof(PoolBufferHeader)) + floats * 4; }

constexpr int64_t kMaxPoolFloats = (std::numeric_limits<int64_t>::max() - 64) / 8;

bool validFloats(int64_t floats) {
  return floats > 0 && floats <= kMaxPoolFloats &&
         static_cast<uint64_t>(bytesFor(floats)) <= std::numeric_limits<size_t>::max();
}

}  // namespace

struct BufferPoolCore {
  bool alive = true;
  bool failureRun = false;
  bool failureReported = false;
  int64_t out = 0;
  int64_t idle = 0;
  int64_t bytes = 0;
  int64_t byteLimit = std::numeric_limits<int64_t>::max();
  int64_t classFloats[kPoolSizeClasses] = {};
  int64_t classOut[kPoolSizeClasses] = {};  // buffers of the size handed out
  PoolBufferHeader* idleLists[kPoolSizeClasses] = {};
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

void freeBuffer(BufferPoolCore* core, PoolBufferHeader* h) {
  core->bytes -= bytesFor(h->floats);
  std::free(h);
}

}  // namespace

BufferPool::BufferPool() : core_(new BufferPoolCore) {}

BufferPool::~BufferPool() {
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
  const int cls = sizeClassOf(c, floats);
  PoolBufferHeader* h = cls >= 0 ? c.idleLists[cls] : nullptr;
  if (h) {
    c.idleLists[cls] = h->next;
    --c.idle;
    if (zeroed) std::memset(h + 1, 0, static_cast<size_t>(floats) * sizeof(float));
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
    h->sizeClass = cls;
    h->prefaulted = 0;
    c.bytes += bytes;
  }
  h->next = nullptr;
  for (int64_t& m : h->marks) m = 0;
  if (cls >= 0) ++c.classOut[cls];
  ++c.out;
  c.failureRun = false;
  c.failureReported = false;
  return reinterpret_cast<float*>(h + 1);
}

void BufferPool::release(float* buffer) {
  if (!buffer) return;
  PoolBufferHeader* h = headerOf(buffer);
  BufferPoolCore* core = h->core;
  --core->out;
  if (h->sizeClass >= 0) --core->classOut[h->sizeClass];
  if (core->alive && h->sizeClass >= 0) {
    h->next = core->idleLists[h->sizeClass];
    core->idleLists[h->sizeClass] = h;
    ++core->idle;
    return;
  }
  freeBuffer(core, h);
  if (!core->alive && core->out == 0) delete core;
}

int64_t BufferPool::floatsOf(const float* buffer) { return buffer ? headerOf(buffer)->floats : 0; }

int64_t* BufferPool::marksOf(float* buffer) { return headerOf(buffer)->marks; }

void BufferPool::trim() {
  BufferPoolCore& c = *core_;
  for (PoolBufferHeader*& list : c.idleLists) {
    while (list) {
      PoolBufferHeader* h = list;
      list = h->next;
      freeBuffer(core_, h);
      --c.idle;
    }
  }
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
    }
  }
}

bool BufferPool::reserve(int64_t floats, int64_t count) {
  BufferPoolCore& c = *core_;
  if (!validFloats(floats)) return false;
  const int cls = sizeClassOf(c, floats);
  if (cls < 0) return false;
  // Idle buffers a voice made on demand count too, their untouched pages
  // mapped now.
  int64_t have = 0;
  for (PoolBufferHeader* h = c.idleLists[cls]; h && have < count; h = h->next, ++have)
    if (!h->prefaulted) prefault(reinterpret_cast<float*>(h + 1));
  const int64_t bytes = bytesFor(floats);
  for (; have < count; ++have) {
    if (bytes > c.byteLimit - c.bytes) return false;
    void* memory = std::malloc(static_cast<size_t>(bytes));
    if (!memory) return false;
    platform::touchPages(memory, static_cast<size_t>(bytes));
    PoolBufferHeader* h = static_cast<PoolBufferHeader*>(memory);
    h->core = core_;
    h->floats = floats;
    h->sizeClass = cls;
    h->prefaulted = 1;
    h->next = c.idleLists[cls];
    c.idleLists[cls] = h;
    ++c.idle;
    c.bytes += bytes;
  }
  return true;
}

bool BufferPool::prefaulted(const float* buffer) { return buffer && headerOf(buffer)->prefaulted != 0; }

void BufferPool::prefault(float* buffer) {
  if (!buffer) return;
  PoolBufferHeader* h = headerOf(buffer);
  platform::touchPages(h, static_cast<size_t>(bytesFor(h->floats)));
  h->prefaulted = 1;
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
