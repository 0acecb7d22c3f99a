// Freeing a section's or a voice's operation array with the state buffers its
// operations own.
#pragma once

namespace velostrin {

struct Operation;

// Frees the state buffer of each of the count operations and the array, and
// clears the pointer.
void releaseOperations(Operation*& operations, int count);

}  // namespace velostrin
