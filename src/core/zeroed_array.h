// A fixed-size table of plain records held in its own block, taken
// zero-filled from the operating system (whole pages for large tables, not
// the C heap, which may re-use memory and clear it byte by byte): pages nobody
// writes cost no memory and no time, so an instance with big tables is cheap
// until it uses them.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "platform/platform.h"

namespace velostrin {

template <typename T, size_t N>
class ZeroedArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                "zero bytes must be a valid record");

 public:
  ZeroedArray() : data_(static_cast<T*>(kPages ? platform::allocateZeroedPages(kBytes) : std::calloc(N, sizeof(T)))) {
    if (!data_) throw std::bad_alloc();
  }
  ~ZeroedArray() {
    if (kPages)
      platform::freeZeroedPages(data_, kBytes);
    else
      std::free(data_);
  }
  ZeroedArray(const ZeroedArray&) = delete;
  ZeroedArray& operator=(const ZeroedArray&) = delete;

  // Used as the array it replaces: indexing and pointer use go through the
  // block's first record.
  operator T*() { return data_; }
  operator const T*() const { return data_; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  static constexpr size_t size() { return N; }
  // Whether the block may still be all zero as taken: true until an owner
  // about to write it calls markUsed. A reset can skip an untouched block
  // (reading it would map its pages for nothing).
  bool untouched() const { return untouched_; }
  void markUsed() { untouched_ = false; }
  // Back to all zero: writes only a block that was used since it was taken
  // or last cleared.
  void clear() {
    if (untouched_) return;
    std::memset(static_cast<void*>(data_), 0, N * sizeof(T));
    untouched_ = true;
  }
  T* begin() { return data_; }
  T* end() { return data_ + N; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + N; }

 private:
  static constexpr size_t kBytes = N * sizeof(T);
  // Small tables share heap pages; a block of its own is worth it from 64 KB.
  static constexpr bool kPages = kBytes >= 65536;
  T* data_;
  bool untouched_ = true;
};

}  // namespace velostrin
