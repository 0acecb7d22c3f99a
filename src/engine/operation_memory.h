// Memory of a section's or a voice's operations: the array and the state
// buffers its operations own.
#pragma once

#include <cstdint>

namespace velostrin {

struct Operation;

// A state buffer of `floats` zeros, allocated so that the system can hand out
// untouched zero pages (a delay line is megabytes, most of it silent at
// first). Null when the memory cannot be had.
float* allocateStateBuffer(int64_t floats);
// Returns an operation's state buffer, whichever way it was allocated, and
// clears the pointer.
void freeStateBuffer(Operation& op);

// Frees the state buffer of each of the count operations and the array, and
// clears the pointer.
void releaseOperations(Operation*& operations, int count);

// True for the delay family, whose state buffer is one stereo delay ring.
bool isDelayOpcode(int opcode);

// Floats of the state buffer an operation of this opcode is given when it is
// installed (0: none); the delay family gets ringSize.
int64_t stateBufferFloats(int opcode, int64_t ringSize);

// Floats of that buffer a suspend clears again (at most its size).
int64_t stateBufferResetFloats(int opcode, int64_t ringSize);

// Opcodes whose sample slot is resolved when they are installed.
bool isSampleSlotOpcode(int opcode);

}  // namespace velostrin
