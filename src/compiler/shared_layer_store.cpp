#include "compiler/shared_layer_store.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "engine/operation_memory.h"
#include "language/operation.h"

namespace velostrin {

namespace {

// What an array holds: equal bytes of different kinds are kept apart.
enum class SharedArrayKind : uint8_t { kOperations, kSlotValues, kBufferPlans };

struct SharedArrayEntry {
  void* data;
  size_t bytes;
  size_t hash;
  SharedArrayKind kind;
  int32_t references;
};

class SharedLayerStore {
 public:
  const void* share(SharedArrayKind kind, const void* array, size_t bytes) {
    if (!array || bytes == 0) return nullptr;
    const size_t hash = std::hash<std::string_view>{}(std::string_view(static_cast<const char*>(array), bytes)) ^
                        static_cast<size_t>(kind);
    std::lock_guard<std::mutex> lock(mutex_);
    const auto range = byHash_.equal_range(hash);
    for (auto it = range.first; it != range.second; ++it) {
      SharedArrayEntry& e = byData_.at(it->second);
      if (e.kind == kind && e.bytes == bytes && std::memcmp(e.data, array, bytes) == 0) {
        ++e.references;
        return e.data;
      }
    }
    // malloc's alignment suits every element type kept here.
    void* data = std::malloc(bytes);
    if (!data) return nullptr;
    std::memcpy(data, array, bytes);
    byData_.emplace(data, SharedArrayEntry{data, bytes, hash, kind, 1});
    byHash_.emplace(hash, data);
    return data;
  }

  void release(const void* array) {
    if (!array) return;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = byData_.find(array);
    if (found == byData_.end()) return;
    SharedArrayEntry& e = found->second;
    if (--e.references > 0) return;
    const auto range = byHash_.equal_range(e.hash);
    for (auto it = range.first; it != range.second; ++it)
      if (it->second == array) {
        byHash_.erase(it);
        break;
      }
    std::free(e.data);
    byData_.erase(found);
  }

  SharedLayerStoreFigures figures() {
    std::lock_guard<std::mutex> lock(mutex_);
    SharedLayerStoreFigures f{0, 0, 0};
    for (const auto& [data, e] : byData_) {
      ++f.arrays;
      f.bytes += static_cast<int64_t>(e.bytes);
      f.references += e.references;
    }
    return f;
  }

  int references(const void* array) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = byData_.find(array);
    return found == byData_.end() ? 0 : found->second.references;
  }

  bool empty() {
    std::lock_guard<std::mutex> lock(mutex_);
    return byData_.empty();
  }

 private:
  std::mutex mutex_;
  std::unordered_map<const void*, SharedArrayEntry> byData_;
  std::unordered_multimap<size_t, const void*> byHash_;
};

// One store for the process, made by the first share. A module unloaded
// with every instance closed (a host's plug-in scan loads and lets go of
// the library many times) frees it with its static objects. One that still
// holds arrays then is left as it is: at the process's end a host may close
// its instances after the module's static objects are gone, and those
// closes still release into it.
std::mutex storeMutex;
SharedLayerStore* store = nullptr;

SharedLayerStore& sharedLayerStore() {
  std::lock_guard<std::mutex> lock(storeMutex);
  if (store == nullptr) store = new SharedLayerStore;
  return *store;
}

struct StoreAtUnload {
  ~StoreAtUnload() {
    if (store != nullptr && store->empty()) {
      delete store;
      store = nullptr;
    }
  }
} storeAtUnload;

template <typename T>
const T* shareArray(SharedArrayKind kind, const T* array, int count) {
  if (count <= 0) return nullptr;
  return static_cast<const T*>(sharedLayerStore().share(kind, array, static_cast<size_t>(count) * sizeof(T)));
}

}  // namespace

const OperationCode* shareOperationCodes(const OperationCode* array, int count) {
  return shareArray(SharedArrayKind::kOperations, array, count);
}

const float* shareSlotValues(const float* array, int count) {
  return shareArray(SharedArrayKind::kSlotValues, array, count);
}

const StateBufferPlan* shareBufferPlans(const StateBufferPlan* array, int count) {
  return shareArray(SharedArrayKind::kBufferPlans, array, count);
}

void releaseSharedArray(const void* array) {
  if (array != nullptr) sharedLayerStore().release(array);
}

SharedLayerStoreFigures sharedLayerStoreFigures() { return sharedLayerStore().figures(); }

int sharedArrayReferences(const void* array) { return sharedLayerStore().references(array); }

}  // namespace velostrin
