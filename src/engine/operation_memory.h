// Memory of a section's or a voice's operations: the array and the state
// buffers its operations own.
#pragma once

#include <cstdint>

namespace velostrin {

struct Operation;
struct LayerRecord;
class BufferPool;
class Plugin;

// How big the state buffer of one of a section's operations is made. Most
// take the size of their family; a delay whose times are constants of the
// section takes a line that holds just those delays at the instance's rate,
// a reverb whose delay arguments are constants rings that hold just its
// delays.
struct StateBufferPlan {
  uint8_t kind;    // kPlanFamilySize, kPlanDelayTimes or kPlanFloats
  float time[2];   // kPlanDelayTimes: the left and right times
  int64_t floats;  // kPlanFloats: the buffer's floats
};
constexpr uint8_t kPlanFamilySize = 0;
constexpr uint8_t kPlanDelayTimes = 1;
constexpr uint8_t kPlanFloats = 2;

// Fills r.bufferPlans from r's operations and initial slot values: an
// argument is a constant when it names a value slot that no operation of the
// section writes. Leaves it null when no operation can take less than its
// family's size. The plans are an array of the shared store
// (compiler/shared_layer_store.h). Loading thread, before the record is
// published.
void planStateBuffers(LayerRecord& r);

// Floats of the state buffer operation k of r takes when it is installed at
// this sample rate with this delay ring size (the family's size when r has
// no plan for it).
int64_t plannedStateBufferFloats(const LayerRecord& r, int k, float sampleRate, int64_t ringSize);

// Voices that set buffers aside ahead of the render: a chord of this many
// starts with every page of its lines mapped. Voices beyond it (the
// polyphony allows up to 256) take their lines from the system, mapped as
// they play, and keep them for later voices once they end.
constexpr int64_t kReservedChordVoices = 64;

// The voices the loaded instrument's polyphony lets sound at once.
int voicesThatCanSound(const Plugin& p);

// Lines as long as the longest delay (delay times, reverb layouts a
// controller decides) cost megabytes a voice: a chord's worth waits idle
// with only the head of each ring touched (what a voice writes in its first
// kLineHeadBlocks blocks, within kMinLineHeadFloats..kMaxLineHeadFloats
// floats), and once a voice takes one the pool's worker maps the rest while
// the voice plays, of a delay line its first kDelayTouchedFloats floats.
// The lines made ahead take at most kHeadLinesBytes of address space for
// their floats (their headers aside, so that a chord of lines of a size that
// divides it fits whole): a chord of voices beyond it takes lines made in the
// render, which the worker maps as they play. Windows counts every allocated page as committed
// memory, touched or not, and a 32-bit process has little address space.
#if defined(_WIN32) || INTPTR_MAX == INT32_MAX
constexpr int64_t kHeadLinesBytes = (INTPTR_MAX == INT32_MAX ? int64_t{64} : int64_t{256}) << 20;
#else
constexpr int64_t kHeadLinesBytes = int64_t{1} << 30;
#endif
constexpr int64_t kLineHeadBlocks = 2;
constexpr int64_t kMinLineHeadFloats = 1024;
constexpr int64_t kMaxLineHeadFloats = 4096;
constexpr int64_t kDelayTouchedFloats = int64_t{1} << 18;

// Sizes the pool's idle lists to the pooled state buffers of the loaded
// LAYERs times the voices that can sound (at most kReservedChordVoices, and
// within the pool's reserve limit), every page touched, so that starting
// those voices maps no memory inside the render. Lines as long as the
// longest delay are made for as many voices with their heads touched, and
// the pool's worker maps the rest of those voices take
// (BufferPool::setRefill). What is idle and of use is kept (a resume
// touches nothing new), what more is needed is touched here, and idle
// buffers of sizes no LAYER takes are freed. Off the audio thread, render
// held off.
void reserveVoiceBuffers(Plugin& p);

// Sets aside the arrays voice starts take (engine/voice_arrays.h), sized for
// the largest loaded LAYER, for every voice. Off the audio thread, render
// held off; a store with arrays still handed out is left as it is.
void prepareVoiceArrays(Plugin& p);

// A state buffer of `floats` zeros, allocated so that the system can hand out
// untouched zero pages (a delay line is megabytes, most of it silent at
// first). Null when the memory cannot be had.
float* allocateStateBuffer(int64_t floats);
// Gives op a state buffer of `floats` floats for an operation of this opcode:
// from the pool for the families that go by the buffer's marks (delays,
// chorus lines, reverb rings: O(1), nothing zeroed), zero-filled from the
// system for the others. False, with no buffer, when the memory cannot be had.
bool installStateBuffer(BufferPool& pool, Operation& op, int opcode, int64_t floats);
// Returns an operation's state buffer, whichever way it was allocated, and
// clears the pointer.
void freeStateBuffer(Operation& op);
// The first `floats` floats of op's state buffer back to zero (a pooled
// buffer: its marks, so every cell reads as zero again).
void clearStateBuffer(Operation& op, int64_t floats);

// stateBufferLazy of a buffer from the pool.
constexpr uint8_t kStateBufferPooled = 2;

// True for the families whose state buffers come from the pool.
bool isPooledStateOpcode(int opcode);

// The run-time state that survives the reset of the POST section's operations
// at suspend: the state buffer (its contents are cleared separately). All else
// restarts, the reverbs' damping states too, so that what plays after a
// resume does not depend on what played before the suspend.
struct SuspendKeptState {
  float* buffer;
  uint8_t bufferKind;
};
SuspendKeptState keepAcrossSuspend(const Operation& op);
void restoreAfterSuspend(Operation& op, const SuspendKeptState& kept);

// State buffer floats of the reverbs: one ring of 16384 floats per stage and
// comb, four stages and eight combs for REVERB, REVERB0, REVERB1 and REVERB2
// (rings they never use would only cost memory), up to eight stages and 32
// combs for REVERB3 and REVERB4.
constexpr int64_t kReverbFixedBufferFloats = 12 * 16384;
constexpr int64_t kReverbVariableBufferFloats = 40 * 16384;

// Reverb opcodes; their damping states are the first 64 floats of `scratch`.
bool isReverbOpcode(int opcode);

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

// Whether such an opcode's selector chooses its slot by an MCC of the
// channel (-1..-199), a key state (-401..-527) or a VAR (-601..-727).
bool sampleSlotSelectorReads(int32_t selector);

// The slot number a selector chooses, those values read now (the MCC and the
// VAR rounded); any other selector is the slot number itself.
int32_t readSampleSlotSelector(const Plugin& plugin, int32_t selector, int channel);

}  // namespace velostrin
