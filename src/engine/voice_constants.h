// Operations whose result cannot change while a voice plays: found once over
// a voice's operation list, run at the voice's first sample (and again at
// its HOLD sample), and skipped at every other sample.
#pragma once

#include <cstdint>

#include "language/operation.h"

namespace velostrin {

// The working storage of the functions below (about 40 KB): voices start on
// the audio thread, whose stack pages that far down a host's thread may never
// have touched (each a page fault in the render). The plug-in keeps one for
// its voices, touched when the instance is made; other callers have their own.
struct VoiceConstantScratch {
  // Per value slot: the operation that writes it (finding), then the value
  // it holds at the current point of the list (merging).
  int16_t slots[kMaxResultSlots];
  // Per operation: changes only with a controller (finding), and the results.
  bool steady[kMaxOperations];
  bool once[kMaxOperations];
  bool onChange[kMaxOperations];
};

// The decoded HOLD mark of an operation that runs once per voice although
// the instrument did not write HOLD (Operation::decodedHold is 1 for a HOLD
// operation, 0 for one that runs at every sample).
constexpr uint8_t kHoldVoiceConstant = 2;

// Marks in scratch.once (count entries) the operations of a voice's list that give
// the same result at every sample of the voice. Such an operation
//  - is a function of its operands alone: the operators, the arithmetic
//    built-ins without memory or time (no random, no SHOLD, no SINC, no
//    temperament rounding), CURVE, MOD2, and MCC2 of the note's velocity or
//    random value; a kernel installed in place of the engine's own counts
//    as unknown;
//  - writes a value slot that no other operation of the list writes;
//  - reads only constants and value slots that no operation of the list
//    writes, slots whose only writer is a HOLD or once-per-voice operation
//    earlier in the list, and the note's velocity (MCC 130) and random value
//    (MCC 139), which the voice publishes unchanged at every sample.
// Nothing is marked in a list with jumps (which operations run would depend
// on the sample) or in one that writes controllers or sends MIDI (its writes
// may start notes in the middle of its sample and change what it reads).
// `slotsLeft` holds the slots' (left) values before the list runs (MCC2 reads
// its controller number from them) and `slotCount` their count. Returns the
// number of operations marked (0 for a list longer than kMaxOperations).
//
// With `withOnChange`, also marks in scratch.onChange the operations that
// change only when a controller does: functions of their operands alone as
// above, writing a slot no other operation writes, reading what a
// voice-constant operation may read plus MIDI controllers, channel and key
// pressure, pitch bend and the VST VARs (also as their smoothing moves them
// after a change), and slots whose only writer is such an operation, an MCC2
// of one of those controllers, a HOLD or a once-per-voice operation earlier
// in the list. They are not counted in the result.
int findVoiceConstantOperations(const Operation* operations, int count, const float* slotsLeft, int slotCount,
                                VoiceConstantScratch& scratch, bool withOnChange = false);

// Operation::onChange: computed at its next run (its kept arguments are not
// valid yet), and kept (scratch holds its last arguments and result).
constexpr uint8_t kOnChangeFresh = 1;
constexpr uint8_t kOnChangeKept = 2;

// Turns each operation of a decoded voice list that computes what an earlier
// one computed into a copy of the earlier one's result: the same pure
// function (as for findVoiceConstantOperations: the operators, the stateless
// arithmetic built-ins, CURVE and MOD2) of the same values (value slots and
// sample-accurate channel-0 controllers such as the key and the velocity)
// under the same HOLD mark, the earlier result still in its value slot. Values are followed
// through the list: a slot written in between holds another value, and a
// copy (also one made here) holds its source's, so chains of identical
// operations fold. The earlier one is searched among the 32 most recent pure
// operations. Only the decoded fields change. Lists with jumps, MIDI output
// or controller writes are left alone, and so are operations with memory
// (an envelope keeps its own level across a legato continuation). Returns
// the number of operations turned into copies.
int mergeIdenticalOperations(Operation* operations, int count, int slotCount, VoiceConstantScratch& scratch);

// Marks the voice-constant operations of a decoded voice list to run once
// (decodedHold kHoldVoiceConstant, no fast form), and those that change only
// with a controller and run the general path to be computed again only when
// an argument changes (onChange kOnChangeFresh), then merges its identical
// operations (mergeIdenticalOperations). Returns true when any was marked to
// run once: the voice's list then runs them at its next sample.
bool markVoiceConstantOperations(Operation* operations, int count, const float* slotsLeft, int slotCount,
                                 VoiceConstantScratch& scratch);

// How a decoded operation may run over a stretch of samples on the general
// path: not at all, as a function of its operands alone (the operators and
// the stateless arithmetic built-ins, CENTS, PAN, CURVE and MOD2, computed by
// the engine's own code), or as an envelope of the engine's own (ENV,
// ENVCURVE, ENV0, ENV1, ENV2: its state is its record, it reads the voice's
// clock and pedal and raises the keep-alive flag).
// kController: MCC2 through the engine's kernel, a smoothed controller read
// whose smoothing state moves at every call.
// kVoiceState: a saw stack (SUPERSAW, SUPERSAW0, SUPERSAW1) or a
// state-variable filter (FILT, FILT0) through the engine's kernel: its state
// is its record; it reads the voice's clock and the modulated built-ins
// (FREQ, DEFAULTFC) as they stand at its sample.
enum class StretchGeneralKind : uint8_t { kNone, kPure, kEnvelope, kController, kVoiceState };
StretchGeneralKind stretchGeneralKind(const Operation& op);

}  // namespace velostrin
