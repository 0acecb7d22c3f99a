// The voice records: 256 voices and the POST section's record (entry 256).
#pragma once

#include <cstdint>

#include "compiler/layer_record.h"
#include "midi/note_event.h"

namespace velostrin {

struct Operation;

constexpr int kVoiceCount = 256;
constexpr int kPostSectionIndex = 256;

// Latch indices of Voice::pedalLatch.
constexpr int kFullSostenutoLatch = 0;
constexpr int kRangedSostenutoLatch = 1;

// The layer modulators' last powers (2^x and 10^x) and the exponents they
// were taken of (engine/modulators.cpp): a power is taken again only when the
// bits of its exponent change. A key holds the exponent's bits and, above
// them, which power it is; a zero key is an empty entry.
constexpr int kModulatorPowerMemos = 14;
struct ModulatorPowerMemo {
  uint64_t key[kModulatorPowerMemos];
  float power[kModulatorPowerMemos];
};

// What builtinReadsOfOperations found for the voice's list, with what it was
// found from (engine/builtin_reads.h); `operations` null: nothing kept.
struct KeptBuiltinReads {
  const Operation* operations;
  const float* slotValues;
  int32_t count;
  int32_t slotCount;
  uint32_t starts;
  uint32_t kernels;
  uint32_t reads;
  uint16_t decodeKey;
  uint8_t extendedPath;
  uint8_t skipOnceOperations;
};

struct Voice {
  int64_t noteOnTime;
  int64_t arpeggioPeriod;
  int64_t arpeggioNoteTime;
  int64_t glideStartTime;
  int64_t triggerTime;  // the voice sounds from here on
  int64_t autophaseTime;
  int64_t releaseTime;  // kNoTime: not released
  // A legato or mono voice released from its newer key goes back to the key
  // underneath at this time (while returnPending): from then on it sounds
  // returnFrequency, gliding there from where it is.
  int64_t returnTime;
  float velocityGain;
  // The state: above 0 sounding at this frequency, 0 ended (freed at the next
  // render pass), -1 free, -2 stopped by suspend. For the POST section only a
  // run switch: -2 stops it.
  float frequencyAndState;
  float roundedPitch;
  float pitch;
  float velocity;
  float releaseVelocity;
  float noteRandom;
  int32_t blendMode;
  int32_t blendMcc;
  int32_t blendTemperament;
  float blendAmount;
  float blockPeak;
  // The voice's quiet run (engine/voice_end_rule.h): the samples in a row
  // up to the last one rendered at which it stayed within the silence
  // threshold, counted from the sample after its trigger (an envelope that
  // keeps a held voice alive starts it again), and those of them after its
  // release.
  int32_t quietSamples;
  int32_t releasedQuietSamples;
  float crossfadeGain;
  int32_t timingDelay;
  int32_t durationDelay;
  int32_t triggerQuantum;
  // A voice with a mono or legato mode renders before its trigger: a note
  // that continues a record renders it from any sample (-1); a new record
  // from the sample its start was handled at, this many samples before the
  // trigger, as when the host's block starts there.
  int32_t leadIn;
  float targetFrequency;
  float glideStartFrequency;
  float glideRatio;
  float previousFrequency;
  float returnFrequency;
  float glideTime;
  float automatedGlideTime;
  int32_t legatoSource;
  int32_t temperament;
  int32_t layerIndex;
  float forcedRelease;  // seconds from CHOKE or an OFF trigger; 0 = none
  // A forced release booked for a later sample of the block (0: none): the
  // render makes it the voice's forcedRelease at pendingReleaseTime, so that
  // the release starts at the sample of the note or controller that asked
  // for it whatever the host's block size (midi/note_off.h).
  float pendingForcedRelease;
  int64_t pendingReleaseTime;
  // A record that a new note took the voice's slot from sounds out in a slot
  // of its own (while soundingOut is 1): from fadeStart its gain falls in a
  // straight line to 0 at endTime, where it ends (fadeStart == endTime: it
  // stops there).
  int64_t fadeStart;
  int64_t endTime;
  float phaseOffset;  // the PHASE modulator's output at the sample being rendered
  // The voice's copies of its layer's FREQ, GAIN, FC and PHASE blocks.
  ModulatorBlock modulators[kModulatorBlockCount];
  ModulatorPowerMemo modulatorPowers;
  KeptBuiltinReads builtinReads;  // the render's, audio thread only
  Operation* operations;          // the voice's own copy of its layer's operations
  int32_t operationCount;
  float* slotValuesLeft;
  float* slotValuesRight;
  int32_t slotCount;
  // Floats per delay-family state buffer of this record's operations: the
  // ring size in force when they were allocated.
  int32_t stateRingSize;
  int16_t sampleOffset;
  uint8_t pedalLatch[2];  // full and ranged SOSTENUTO
  uint8_t arpeggioCarrier;
  uint8_t arpeggioNote;
  uint8_t chordNote;
  uint8_t noteMode;
  uint8_t inputKey;
  uint8_t inputVelocity;
  uint8_t playOutPattern;
  int8_t detune;
  int8_t previousKey;  // -1 none
  uint8_t polyMode;
  uint8_t returnPending;
  uint8_t freshStart;
  int8_t key;
  int8_t channel;
  uint8_t started;  // 1 once the render ran the voice's first sample
  // 1 while the operations marked to run once per voice (engine/voice_constants.h)
  // have not run since the list was decoded: the next sample runs them.
  uint8_t onceOperationsPending;
  // 1 once a block found the voice released with no pedal holding it: its
  // dampers are down, and a pedal pressed again does not catch it.
  uint8_t pedalDamped;
  // 1 while notes that continue this voice wait for their trigger samples in
  // VoiceTable::takeovers: the record holds the newest note, the voice sounds
  // the note before them until the first of those samples.
  uint8_t takeoversPending;
  // 1 while the record sounds out (fadeStart, endTime): no note takes,
  // steals or counts it.
  uint8_t soundingOut;
  // Counts the starts of this record (new notes and continuations): the
  // render ends a voice's turn early when a start happened during it.
  uint32_t startCount;
  // The CHORD or ARPEGGIO press that started the voice (0 none): its notes
  // carry the played key but do not choke each other.
  uint32_t pattern;
  // All sound off on the voice's channel (soundOffPending 1): the record
  // falls silent at soundOffTime and the voice ends there.
  int64_t soundOffTime;
  uint8_t soundOffPending;
};

// The POLY settings besides EngineSettings::polyphony, and the TIMING grid
// strength, as voice start and the render read them.
struct VoiceAllocationSettings {
  int32_t polyOption;  // 0 oldest, 1 lowest, 2 highest, 3 quietest, 4 no same-layer reuse
  // 0..3, or -1 - MCC: a controller (its value / 32), a key state or a VST VAR.
  int32_t retrigMode;
  // Seconds; -n - 0.1 names MCC n: a controller (value x 0.01) or a VST VAR.
  float polyGlideTime;
  int32_t polyGlideAutomated;  // 1: the glide time follows its MCC at every sample
  // How far a TIMING grid moves a trigger, 0..1; 1000 + n names MCC n.
  float timingStrength;
};

// A note that continues a sounding voice (a mono or legato line), booked at
// its arrival to take the voice over at its trigger sample: until then the
// voice sounds `before`, the record as the note found it, and at `at` the
// record the booking wrote takes on what `before` has become there (its
// modulator levels and phases, its operations' held values, the frequency a
// glide starts from) as though the note had arrived at that sample
// (midi/voice_takeover.h).
struct VoiceTakeover {
  Voice before;
  NoteEvent note;     // the note as voice start took it (operation guards)
  int64_t at;         // the trigger sample
  uint32_t sequence;  // booking order: a voice's takeovers run in it
  uint32_t starts;    // the voice's startCount after this booking
  int32_t voice;      // the voice's index + 1; 0: a free entry
  int32_t layer;
  float frequency;            // the note's frequency, the end of a glide
  float glideSamples;         // the glide's length in samples
  uint8_t glideFromSounding;  // the glide starts where the voice sounds
};

constexpr int kVoiceTakeovers = 32;

struct VoiceTable {
  Voice voices[kVoiceCount + 1];
  VoiceAllocationSettings allocation;
  VoiceTakeover takeovers[kVoiceTakeovers];
  uint32_t takeoverSequence;
  // Voice starts made since the instance was made (wraps): what a caller
  // of note on reads to know the voices one note started.
  uint32_t startsMade;
};

}  // namespace velostrin
