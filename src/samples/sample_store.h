// The process-wide store of sample buffers built from files. Slots that read
// the same unchanged file region with the same processing share one buffer,
// in one instance and across the instances of the process: a bank opened on
// several tracks holds its samples once.
//
// A buffer is found by its key: the file as it is on disk (path, size, last
// write time) and every argument that shapes the built data. It is counted
// by the slots that hold it and freed when the last one lets go. Loads on the
// user threads of several instances may use the store at once; the audio
// thread never touches it (it reads the arrays through its slots, and a slot
// lets go of its buffer only while no render reads it).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace velostrin {

// What shapes a buffer built from a file region.
struct SampleBufferKey {
  std::string path;         // the file as found
  int64_t fileSize = -1;    // bytes
  int64_t fileTime = -1;    // last write time
  int64_t regionStart = 0;  // file frames
  int64_t regionEnd = 0;
  int32_t channels = 0;
  int32_t layout = 0;
  int32_t direction = 0;
  int32_t loopStart = 0;  // frames from the region start
  int32_t loopEnd = 0;
  int32_t releasePoint = 0;
  int32_t loopCrossfade = 0;
  int32_t turnCrossfade = 0;
  int32_t tailZeros = 0;
  int32_t normalization = 0;
};

// A key for `path` as it is on disk now, with the build arguments still to
// fill; false (and no key to share under) when its size or time cannot be
// read.
bool sampleFileIdentity(const std::string& path, SampleBufferKey& key);

// A built buffer and the marks of its build; never changed once stored.
struct SampleBuffer {
  float* left = nullptr;   // new[]; the only (mono) or the left channel
  float* right = nullptr;  // new[]; null for mono
  int64_t capacity = 0;    // frames each array holds (the built frames and silence after them)
  int32_t frames = 0;      // built frames
  int32_t valuesRead = 0;  // samples read from the file
  int32_t builtStart = 0;
  int32_t loopStart = 0;
  int32_t loopEnd = 0;
  int32_t releaseIndex = 0;
  int32_t mainLength = 0;
  float rate = 0.0f;
  float normalizeLeft = 1.0f;  // the normalisation's factors
  float normalizeRight = 1.0f;
  // The store's: how many slots hold it, and its key.
  int32_t holders = 0;
  SampleBufferKey key;

  SampleBuffer() = default;
  SampleBuffer(const SampleBuffer&) = delete;
  SampleBuffer& operator=(const SampleBuffer&) = delete;
  ~SampleBuffer();
};

// The stored buffer of `key` with one holder more, or null when there is none.
SampleBuffer* acquireSampleBuffer(const SampleBufferKey& key);

// Stores a freshly built buffer under `key` with one holder and returns it.
// When another load stored the same key in the meantime, `built` is freed and
// that buffer is returned with one holder more.
SampleBuffer* storeSampleBuffer(const SampleBufferKey& key, std::unique_ptr<SampleBuffer> built);

// One holder less; the last one frees the buffer. Null does nothing.
void releaseSampleBuffer(SampleBuffer* buffer);

// What the store holds now: buffers and the bytes of their arrays.
int32_t sharedSampleStoreBuffers();
int64_t sharedSampleStoreBytes();

}  // namespace velostrin
