// Which of the built-in values (KEY, FREQ, TIME, ...; engine/pitch.h) a
// voice's operations can read, so that its turn publishes only those at
// every sample.
#pragma once

#include <cstdint>

namespace velostrin {

struct Operation;
struct KeptBuiltinReads;

// The BuiltinValue bits the `count` operations can read: the built-in values
// named by their operands, the frequency and gain values of the oscillator
// and filter families, which read them from the controller store, and every
// value when an operation may read a controller by a computed number or reach
// code outside the voice (a controller write, MIDI output, a family kernel
// replaced at run time, an opcode outside the table). `extendedPath`: SENDS
// destinations are the send values, not controller writes.
// `skipOnceOperations`: the operations marked to run once per voice
// (engine/voice_constants.h) are left out, for a turn in which they do not
// run. `slotValues` (the voice's `slotCount` slots, or none): an MCC2 of the
// engine's own kernel whose controller number is a slot no operation of the
// list writes reads the built-in values of that controller only.
uint32_t builtinReadsOfOperations(const Operation* operations, int count, bool extendedPath,
                                  bool skipOnceOperations = false, const float* slotValues = nullptr,
                                  int slotCount = 0);

// builtinReadsOfOperations of a voice's list, kept in `kept` from turn to
// turn: found again only when what it reads may have changed, that is the
// list (its records, their count, the voice's start count, which copies a
// fresh list and fresh slot values into the records), its decoding, the
// arguments and the family kernels installed. The slot values it looks at
// are those of slots no operation of the list writes: they change only with
// a start.
uint32_t keptBuiltinReads(KeptBuiltinReads& kept, const Operation* operations, int count, uint32_t starts,
                          bool extendedPath, bool skipOnceOperations, const float* slotValues, int slotCount);

}  // namespace velostrin
