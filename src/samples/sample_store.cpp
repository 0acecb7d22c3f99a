/*
 * Keeps a process-wide map from build keys to shared sample buffers, with one mutex guarding the
 * map, each buffer's holder count and a running byte total. A load first calls
 * acquireSampleBuffer; on a miss it builds a buffer and passes it to storeSampleBuffer, which
 * keeps whichever buffer was stored first under that key. Each holder later calls
 * releaseSampleBuffer, and the last one removes the entry and frees the arrays.
 */
#include "samples/sample_store.h"

#include <map>
#include <mutex>
#include <tuple>

#include "platform/platform.h"

namespace velostrin {

namespace {

auto tied(const SampleBufferKey& k) {
  // Every key field takes part in the order, so keys that differ only in file time or in one build
  // argument are separate entries.
  return std::tie(k.path, k.fileSize, k.fileTime, k.regionStart, k.regionEnd, k.channels, k.layout,
                  k.direction, k.loopStart, k.loopEnd, k.releasePoint, k.loopCrossfade, k.turnCrossfade,
                  k.tailZeros, k.normalization);
}

struct KeyOrder {
  bool operator()(const SampleBufferKey& a, const SampleBufferKey& b) const { return tied(a) < tied(b); }
};

int64_t arrayBytes(const SampleBuffer& b) {
  // Counts capacity, not built frames: a stereo buffer of capacity 1000 adds 1000 * 4 * 2 = 8000
  // bytes.
  return b.capacity * static_cast<int64_t>(sizeof(float)) * (b.right != nullptr ? 2 : 1);
}

// The buffers by key, and their bytes. Built on first use and never
// destroyed, so that instances closed while the process ends still find it.
struct Store {
  std::mutex mutex;
  std::map<SampleBufferKey, SampleBuffer*, KeyOrder> buffers;
  int64_t bytes = 0;
};

Store& store() {
  static Store* s = new Store;
  return *s;
}

}  // namespace

SampleBuffer::~SampleBuffer() {
  delete[] left;
  delete[] right;
}

bool sampleFileIdentity(const std::string& path, SampleBufferKey& key) {
  key.path = path;
  key.fileSize = platform::fileSize(path);
  key.fileTime = platform::fileLastWriteTime(path);
  return key.fileSize >= 0 && key.fileTime >= 0;
}

SampleBuffer* acquireSampleBuffer(const SampleBufferKey& key) {
  Store& s = store();
  const std::lock_guard<std::mutex> lock(s.mutex);
  const auto found = s.buffers.find(key);
  if (found == s.buffers.end()) return nullptr;
  ++found->second->holders;
  return found->second;
}

SampleBuffer* storeSampleBuffer(const SampleBufferKey& key, std::unique_ptr<SampleBuffer> built) {
  Store& s = store();
  const std::lock_guard<std::mutex> lock(s.mutex);
  const auto found = s.buffers.find(key);
  if (found != s.buffers.end()) {
    ++found->second->holders;
    // The duplicate is freed when `built` goes out of scope, after the lock is released.
    return found->second;  // `built` goes with the return
  }
  SampleBuffer* b = built.release();
  b->key = key;
  b->holders = 1;
  s.buffers.emplace(key, b);
  s.bytes += arrayBytes(*b);
  return b;
}

void releaseSampleBuffer(SampleBuffer* buffer) {
  if (buffer == nullptr) return;
  Store& s = store();
  {
    const std::lock_guard<std::mutex> lock(s.mutex);
    // The count drops under the lock, so a concurrent acquire cannot find an entry that is about
    // to be freed.
    if (--buffer->holders > 0) return;
    s.buffers.erase(buffer->key);
    s.bytes -= arrayBytes(*buffer);
  }
  // Deleted outside the lock; the entry is already erased, so no other thread can reach this
  // buffer.
  delete buffer;
}

int32_t sharedSampleStoreBuffers() {
  Store& s = store();
  const std::lock_guard<std::mutex> lock(s.mutex);
  return static_cast<int32_t>(s.buffers.size());
}

int64_t sharedSampleStoreBytes() {
  Store& s = store();
  const std::lock_guard<std::mutex> lock(s.mutex);
  return s.bytes;
}

}  // namespace velostrin
