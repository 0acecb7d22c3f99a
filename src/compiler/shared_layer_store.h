// The compiled arrays of layer records, kept once in the process: the
// operations, the initial slot values and the state buffer plans of a
// section. Two instances that load the same file, or two sections of one
// file that compile to the same code, hold one copy of each array.
//
// An array is found by its content (a hash and a full byte compare, padding
// bytes included: the linker zeroes the padding of what it builds), so a
// record shares only what is bit for bit the same. Arrays in the store are
// never written: a record takes one after it has finished building it and
// only reads it from then on. Each record holding an array holds one
// reference; the last release frees it.
//
// Only loading threads (compile, unload, close) call these functions; they
// lock the store's mutex. The audio thread reads the arrays through the
// records it plays, which keep their references while it may.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velostrin {

struct OperationCode;
struct StateBufferPlan;

// The store's array with the content of `array` (count elements), with one
// more reference: an equal one already kept, or a copy made now. The caller
// keeps its own array. Null for a count of 0 or below, or when the memory
// cannot be had.
const OperationCode* shareOperationCodes(const OperationCode* array, int count);
const float* shareSlotValues(const float* array, int count);
const StateBufferPlan* shareBufferPlans(const StateBufferPlan* array, int count);

// Drops one reference to an array the store handed out, freeing it with the
// last one. Null does nothing; so does a pointer the store does not hold.
void releaseSharedArray(const void* array);

// What the store holds: arrays, their bytes, and the references records hold
// to them.
struct SharedLayerStoreFigures {
  int64_t arrays;
  int64_t bytes;
  int64_t references;
};
SharedLayerStoreFigures sharedLayerStoreFigures();

// References held to `array` (0: the store does not hold it).
int sharedArrayReferences(const void* array);

}  // namespace velostrin
