// Values the render keeps between and within blocks.
#pragma once

#include <cstdint>

namespace velostrin {

struct Operation;
struct Voice;

constexpr int kOutputPairs = 100;
constexpr int kSendValues = 8;  // SENDS1 left, SENDS1 right, ... SENDS4 right
constexpr int kArgumentArraySize = 24;
// Arrays of a voice that was rebuilt while its own operations were running
// (a controller write of its list started a note that took it); freed when
// the voice's turn in the block ends.
constexpr int kDeferredVoiceMemory = 8;

struct DeferredVoiceMemory {
  Operation* operations;
  int32_t operationCount;
  float* slotValuesLeft;
  float* slotValuesRight;
};

struct RenderScratch {
  float samplesPerBar;
  float barsPerSecond;
  uint8_t sendsUsed;    // the instrument uses SENDS1..SENDS4
  uint8_t ioPairsUsed;  // the instrument uses input or output pairs beyond the first
  uint8_t voiceHeld;    // the voice being rendered is held by a pedal
  uint8_t keepAlive;    // the voice being rendered must not end for silence yet
  // The last sample of the block at which the voice whose turn it is sounded
  // above the silence threshold (-1: none yet).
  int32_t lastLoudSample;
  // The key whose poly aftertouch MCC 132 reads: the voice being rendered or
  // the note being started.
  uint8_t currentKey;
  float outAccumulators[kOutputPairs][2];
  float sendValues[kSendValues];
  // The operands of the operation being run. Shared by every operation of
  // every voice: entries below an operation's gatherFrom keep what the last
  // gathering left there.
  float argumentsLeft[kArgumentArraySize];
  float argumentsRight[kArgumentArraySize];

  // The voice whose turn it is (null outside the voice loop). Voice start
  // defers freeing this voice's arrays until its turn ends.
  Voice* renderingVoice;
  DeferredVoiceMemory deferred[kDeferredVoiceMemory];
  int32_t deferredCount;

  uint64_t lastAutomationPush;  // millisecond tick of the last automation push
  // The raised channel counts a block has seen (HandshakeFlags::
  // raisedHostChannels): the next block that sees them too takes them up.
  uint64_t raisedChannelsSeen;
  // The jump limit was reported for the instrument whose layer table this is.
  const void* jumpLimitReportedFor;
  // A work bound of an operation (a smoother's window, a pitch shifter's
  // resampling or search) cut in and was reported since the last load.
  uint8_t workBoundReported;
  // The list being run reached the jump limit in this sample: the voice ends.
  uint8_t jumpLimitReached;
  // The POST section reached the jump limit: its operations stay off (the
  // mix passes through, the watchdog still runs) until the next load.
  uint8_t postStopped;
  // Every voice runs its list one sample at a time (no stretches, and the
  // POST section's list too): the reference the stretches are compared with.
  uint8_t sampleBySample;
  // Voice turns that ran at least one stretch (counted up, never reset by
  // the render): which path the voices took, for the comparisons of both.
  uint32_t stretchedTurns;
  // POST turns passed through as idle, their list leaving at its first
  // operation throughout the block (counted up, never reset by the render).
  uint32_t exitedPostTurns;
  // Stretches whose running layer modulators repeated a settled sample
  // instead of stepping the later ones (counted up like stretchedTurns).
  uint32_t settledModulatorStretches;
};

}  // namespace velostrin
