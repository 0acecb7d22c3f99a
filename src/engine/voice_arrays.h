// The arrays of the voices' operation copies and slot values, set aside on
// the loading thread so that starting a voice on the audio thread takes no
// memory from the heap (whose lock a host's other threads may hold).
//
// A load sizes one set of arrays for its largest LAYER and keeps enough sets
// for every voice plus the ones a voice start may still hold back (arrays of
// the voice being rendered, freed when its turn ends). The sets lie in one
// block of zeroed pages; the first ones are touched at load so that the
// render maps none of them. Sets are handed out and taken back in O(1), last
// given first taken, so the sets in use stay the ones already mapped.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velostrin {

struct Operation;

class VoiceArrayStore {
 public:
  VoiceArrayStore() = default;
  ~VoiceArrayStore();
  VoiceArrayStore(const VoiceArrayStore&) = delete;
  VoiceArrayStore& operator=(const VoiceArrayStore&) = delete;

  // Room for `sets` sets of `operations` operations and `slots` values per
  // channel (as many as fit in the store's bound). Off the audio thread with
  // the render held off; does nothing while a set is handed out. Sizes of 0
  // leave the store empty.
  void prepare(int operations, int slots, int sets);
  // Frees the block (no set may be handed out).
  void clear();

  // A set with room for these counts: the first `operations` operations
  // value-initialised, the first `slots` values of both channels zero. False
  // when the counts do not fit or no set is left.
  bool take(int operations, int slots, Operation*& ops, float*& left, float*& right);
  // Takes back the set whose operations array this is; false (and nothing
  // done) for an array that is not one of the store's handed-out sets.
  bool give(const Operation* ops);
  bool owns(const Operation* ops) const;

  int operationCapacity() const { return operationCapacity_; }
  int slotCapacity() const { return slotCapacity_; }
  int setCount() const { return setCount_; }
  int freeCount() const { return freeCount_; }

 private:
  int setIndexOf(const Operation* ops) const;

  void* block_ = nullptr;
  size_t blockBytes_ = 0;
  Operation* operations_ = nullptr;
  float* slots_ = nullptr;  // per set: slotCapacity left values, then as many right
  int32_t* freeSets_ = nullptr;
  uint8_t* handedOut_ = nullptr;
  int operationCapacity_ = 0;
  int slotCapacity_ = 0;
  int setCount_ = 0;
  int freeCount_ = 0;
};

// Frees the state buffers of `count` operations, then the arrays: back to the
// store when they are its own, to the heap otherwise. Clears the pointers.
void freeVoiceArrays(VoiceArrayStore& store, Operation*& ops, int count, float*& left, float*& right);

}  // namespace velostrin
