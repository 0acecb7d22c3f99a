#include "engine/voice_arrays.h"

#include <cstring>
#include <new>

#include "engine/operation_memory.h"
#include "language/operation.h"
#include "platform/platform.h"

namespace velostrin {

namespace {

// The store's bound: an instrument whose sets would take more keeps as many
// as fit, and the voices beyond take their arrays from the heap. A 32-bit
// host shares its few gigabytes of address space among many instances.
constexpr size_t kMaxStoreBytes = (sizeof(void*) < 8 ? size_t{16} : size_t{64}) << 20;
// Touched at load (the sets handed out first): the memory a load maps ahead.
constexpr size_t kTouchedBytes = size_t{4} << 20;

}  // namespace

VoiceArrayStore::~VoiceArrayStore() { clear(); }

void VoiceArrayStore::clear() {
  platform::freeZeroedPages(block_, blockBytes_);
  delete[] freeSets_;
  delete[] handedOut_;
  block_ = nullptr;
  blockBytes_ = 0;
  operations_ = nullptr;
  slots_ = nullptr;
  freeSets_ = nullptr;
  handedOut_ = nullptr;
  operationCapacity_ = slotCapacity_ = setCount_ = freeCount_ = 0;
}

void VoiceArrayStore::prepare(int operations, int slots, int sets) {
  if (freeCount_ != setCount_) return;
  if (operations < 1) operations = 1;
  if (slots < 1) slots = 1;
  if (operations == operationCapacity_ && slots == slotCapacity_ && sets == setCount_) return;
  clear();
  if (sets <= 0 || operations > kMaxOperations) return;
  const size_t operationBytes = static_cast<size_t>(operations) * sizeof(Operation);
  // Slot values stay 8-byte aligned, and the next set's operations with them.
  const size_t slotFloats = (static_cast<size_t>(slots) * 2 + 1) & ~size_t{1};
  const size_t setBytes = operationBytes + slotFloats * sizeof(float);
  const size_t fitting = kMaxStoreBytes / setBytes;
  if (fitting == 0) return;
  if (static_cast<size_t>(sets) > fitting) sets = static_cast<int>(fitting);
  const size_t bytes = setBytes * static_cast<size_t>(sets);
  void* block = platform::allocateZeroedPages(bytes);
  int32_t* freeSets = new (std::nothrow) int32_t[static_cast<size_t>(sets)];
  uint8_t* handedOut = new (std::nothrow) uint8_t[static_cast<size_t>(sets)]();
  if (!block || !freeSets || !handedOut) {
    platform::freeZeroedPages(block, bytes);
    delete[] freeSets;
    delete[] handedOut;
    return;
  }
  block_ = block;
  blockBytes_ = bytes;
  operations_ = static_cast<Operation*>(block);
  slots_ = reinterpret_cast<float*>(static_cast<char*>(block) + operationBytes * static_cast<size_t>(sets));
  freeSets_ = freeSets;
  handedOut_ = handedOut;
  operationCapacity_ = operations;
  slotCapacity_ = static_cast<int>(slotFloats / 2);
  setCount_ = freeCount_ = sets;
  // Set 0 on top of the stack: the sets taken first are the touched ones.
  for (int i = 0; i < sets; ++i) freeSets_[i] = sets - 1 - i;
  size_t touched = setBytes ? kTouchedBytes / setBytes : 0;
  if (touched > static_cast<size_t>(sets)) touched = static_cast<size_t>(sets);
  if (touched > 0) {
    platform::touchPages(operations_, operationBytes * touched);
    platform::touchPages(slots_, slotFloats * sizeof(float) * touched);
  }
}

int VoiceArrayStore::setIndexOf(const Operation* ops) const {
  // Compared as addresses: a heap array lies anywhere, and subtracting
  // pointers into different arrays would give a meaningless (even negative)
  // count of operations.
  if (!operations_ || !ops || operationCapacity_ <= 0) return -1;
  const uintptr_t first = reinterpret_cast<uintptr_t>(operations_);
  const uintptr_t address = reinterpret_cast<uintptr_t>(ops);
  const uintptr_t setBytes = static_cast<uintptr_t>(operationCapacity_) * sizeof(Operation);
  if (address < first || address - first >= setBytes * static_cast<uintptr_t>(setCount_)) return -1;
  const uintptr_t offset = address - first;
  if (offset % setBytes != 0) return -1;
  return static_cast<int>(offset / setBytes);
}

bool VoiceArrayStore::owns(const Operation* ops) const { return setIndexOf(ops) >= 0; }

bool VoiceArrayStore::take(int operations, int slots, Operation*& ops, float*& left, float*& right) {
  if (freeCount_ == 0 || operations > operationCapacity_ || slots > slotCapacity_) return false;
  const int index = freeSets_[--freeCount_];
  handedOut_[index] = 1;
  ops = operations_ + static_cast<size_t>(index) * static_cast<size_t>(operationCapacity_);
  left = slots_ + static_cast<size_t>(index) * static_cast<size_t>(slotCapacity_) * 2;
  right = left + slotCapacity_;
  if (operations > 0) std::memset(static_cast<void*>(ops), 0, static_cast<size_t>(operations) * sizeof(Operation));
  if (slots > 0) {
    std::memset(left, 0, static_cast<size_t>(slots) * sizeof(float));
    std::memset(right, 0, static_cast<size_t>(slots) * sizeof(float));
  }
  return true;
}

bool VoiceArrayStore::give(const Operation* ops) {
  const int index = setIndexOf(ops);
  if (index < 0 || !handedOut_[index]) return false;
  handedOut_[index] = 0;
  freeSets_[freeCount_++] = index;
  return true;
}

void freeVoiceArrays(VoiceArrayStore& store, Operation*& ops, int count, float*& left, float*& right) {
  if (store.owns(ops)) {
    for (int i = 0; i < count; ++i) freeStateBuffer(ops[i]);
    store.give(ops);
    ops = nullptr;
  } else {
    releaseOperations(ops, count);
    delete[] left;
    delete[] right;
  }
  left = right = nullptr;
}

}  // namespace velostrin
