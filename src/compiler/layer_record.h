// Compiled sections: record 0 is the POST section, record k + 1 LAYER k.
//
// A LayerRecord is written only on the loading thread, before the section
// counter covers it; note on reads records 1 .. sectionCounter afterwards. The
// full fence before every advance of the counter orders the writes before the
// reads.
#pragma once

#include <atomic>
#include <cstdint>

namespace velostrin {

struct OperationCode;
struct StateBufferPlan;

constexpr int kMaxTriggers = 32;     // ON and OFF triggers per layer
constexpr int kMaxCrossfades = 64;   // crossfades per layer
constexpr int kMaxModCouples = 64;   // FREQMOD, GAINMOD, FCMOD couples per layer
constexpr int kMaxComplexMods = 64;  // COMPLEXMOD entries per layer

// Modulator block order, in LayerRecord::modulators, the COMMON defaults and voices.
constexpr int kModFreq = 0;
constexpr int kModGain = 1;
constexpr int kModFc = 2;
constexpr int kModPhase = 3;
constexpr int kModulatorBlockCount = 4;

// Unset markers the loader writes and the linker recognises.
constexpr float kUnsetLayerValue = -1000.0f;    // BASEG ... KEYCENTER, FC base
constexpr float kUnsetModulatorDepth = -1e10f;  // lfoDepth, envDepth

// Pseudo-MCC numbers of triggers: ON FIRST, LEGATO, ROUND ROBIN, CHANNEL,
// PRESET (the played preset's number, compiler/preset_selection.h); OFF GROUP.
constexpr int kTriggerFirst = 1100;
constexpr int kTriggerLegato = 1101;
constexpr int kTriggerRoundRobin = 1102;
constexpr int kTriggerChannel = 1103;
constexpr int kTriggerPreset = 1104;
constexpr int kTriggerGroup = 1100;

// One LFO and one envelope. A parameter holds a constant or an MCC reference:
// 10000.1 + n reads MCC n when a voice starts, 20000.2 + n at every sample
// (lfoShape: the integers 10000 + n and 20000 + n). Layer records and the
// COMMON defaults use the parameter fields only; a voice's copy also runs the
// state fields.
struct ModulatorBlock {
  double lfoStage;   // run time: [0,1) delay, [1,2) fade-in, 2.. full, [3,4) release, 4.. done
  double envStage;   // run time: delay, attack, hold, decay, sustain (4..), release [5,6), done 6..
  // Run time: the LFO's phase in radians, in [-pi, pi]. Kept in double: a
  // slow LFO's step is far below a float's resolution near pi, and rounding
  // each step would run the LFO measurably fast or slow.
  double lfoPhase;
  int32_t lfoShape;  // 0..5
  float lfoShapeParam;
  float lfoDepth;      // -1e10 in a layer: unset, the COMMON block's LFO part applies
  float lfoRate;       // Hz; negative r: one cycle every |r| bars
  float lfoPhaseStep;  // run time: radians per sample, computed at voice start
  float lfoDelay;
  float lfoFadeIn;
  float lfoRelease;  // fade-out time after the note's release
  float envDepth;    // -1e10 in a layer: unset, the COMMON block's envelope part applies
  float envDelay;
  float envAttack;
  float envHold;
  float envDecay;
  float envSustain;
  float envRelease;  // above 1e29: no envelope, the depth is a constant
  // Run-time state of a voice's copy.
  float lfoLevel;
  float lfoReleaseLevel;
  float envLevel;
  float envReleaseLevel;
  float lfoDelayStep;
  float lfoFadeInStep;
  int32_t lfoFadeInExponential;
  float lfoReleaseStep;
  int32_t lfoReleaseExponential;
  float envAttackStep;
  int32_t envAttackExponential;
  float envDecayStep;
  int32_t envDecayExponential;
  float envSustainLevel;
  float envReleaseStep;
  int32_t envReleaseExponential;
  float envDelayStep;
  float envHoldStep;
};

// One COMPLEXMOD entry: kind 0..12, two source MCCs (-1 none) and the amount
// (converted by kind, or 10000.1 + n for MCC n read at every sample).
struct ComplexMod {
  int32_t kind;
  int32_t firstSource;
  int32_t secondSource;
  float amount;
};
using ComplexModEntry = ComplexMod;
static_assert(sizeof(ComplexMod) == 16);

// One ON or OFF condition of a layer as the directives keep it while a file
// compiles; records store triggers as parallel arrays.
struct Trigger {
  int32_t mcc;
  float min;  // both ends included
  float max;
  float forcedRelease;  // OFF triggers: seconds, 0 = none
};

struct TriggerList {
  Trigger entries[kMaxTriggers];
  int32_t count;
};

// One controller crossfade of a layer.
struct Crossfade {
  float min;
  float max;
  int16_t mcc;    // 0..1007
  uint8_t type;   // 0 fade in, 1 fade out, 2 and above fade out unclamped
  uint8_t power;  // 0 linear, 1 square root, 2 exponential
};

struct CrossfadeList {
  Crossfade entries[kMaxCrossfades];
  int16_t count;
};

// One controller-couple list (FREQMOD, GAINMOD or FCMOD) as COMMON keeps it.
struct ModCoupleList {
  int32_t mcc[kMaxModCouples];
  float amount[kMaxModCouples];  // converted constant, or 1000 + n for MCC n
  int32_t count;
};

struct ComplexModList {
  ComplexMod entries[kMaxComplexMods];
  int32_t count;
};

// The record's three arrays (operations, initial slots, buffer plans) come
// from the process's shared store (compiler/shared_layer_store.h) once the
// linker has built them, and are read-only from then on: an equal array of
// another section or instance may be the same memory.
struct LayerRecord {
  const OperationCode* operations;  // the section's live operations, compiled part only
  // Per operation, how big a state buffer its voices take (null: every one
  // the size of its family; engine/operation_memory.h).
  const StateBufferPlan* bufferPlans;
  const float* initialSlots[2];  // left and right initial slot values
  float keyMin;            // key and velocity ranges that start the layer, both ends included
  float keyMax;
  float velocityMin;
  float velocityMax;
  float onTriggerMin[kMaxTriggers];
  float onTriggerMax[kMaxTriggers];
  float offTriggerMin[kMaxTriggers];
  float offTriggerMax[kMaxTriggers];
  float offTriggerRelease[kMaxTriggers];  // seconds, 0 = none
  // -1000 = unset until linked (the COMMON default is merged in). MCC
  // references: BASEG, VELTRACK, KEYTRACK, KEYCENTER 1000.1 + n; BASEF 11000.1 + n.
  float baseGain;
  float velocityTrack;
  float baseFrequency;
  float keyTrack;
  float keyCenter;
  float freqModAmount[kMaxModCouples];
  float gainModAmount[kMaxModCouples];
  float fcModAmount[kMaxModCouples];
  int32_t freqModMcc[kMaxModCouples];
  int32_t gainModMcc[kMaxModCouples];
  int32_t fcModMcc[kMaxModCouples];
  int32_t freqModCount;
  int32_t gainModCount;
  int32_t fcModCount;
  int32_t complexModCount;
  float filterBase;  // FCMOD's filter reference; -1000 = unset
  int32_t group;     // GROUP, -1 none
  // TEMPERAMENTBLEND: option (0 off, 1 weight read at voice start, 2 at every
  // sample), weight MCC and secondary temperament VAR's MCC; -1 = COMMON default.
  int32_t blendOption;
  int32_t blendMcc;
  int32_t blendSecondary;
  Crossfade crossfades[kMaxCrossfades];
  ComplexMod complexMods[kMaxComplexMods];
  ModulatorBlock modulators[kModulatorBlockCount];  // FREQ, GAIN, FC, PHASE
  int16_t onTriggerMcc[kMaxTriggers];
  int16_t onTriggerCount;
  int16_t offTriggerMcc[kMaxTriggers];
  int16_t offTriggerCount;
  int16_t crossfadeCount;
  int16_t sampleOffset;  // SAMPLEOFF: added to selected slot numbers of 200 and above
  int16_t operationCount;
  int16_t slotCount;
};

// What a new LayerRecord holds before its section starts.
void setLayerRecordDefaults(LayerRecord& record);

// Gives up the record's references to its operation, slot and plan arrays
// (the last reference frees an array); leaves the record empty.
void freeLayerRecord(LayerRecord& record);

struct LayerTable {
  LayerRecord* records;
  int32_t count;  // records in the array (the POST section, the LAYERs and one spare)
  // The section being compiled: -2 COMMON, -1 POST, k LAYER k; after a load
  // the LAYER count. Raised only after a full fence, once the section's record
  // is complete.
  std::atomic<int32_t> sectionCounter;

  // COMMON defaults every LAYER starts from or is completed with when linked.
  float defaultBaseGain;       // 1
  float defaultVelocityTrack;  // 2
  float defaultBaseFrequency;  // 440
  float defaultKeyTrack;       // 1
  float defaultKeyCenter;      // 69
  int32_t defaultBlendOption;  // TEMPERAMENTBLEND defaults: 0, 0, 0
  int32_t defaultBlendMcc;
  int32_t defaultBlendSecondary;
  float defaultFilterBase;  // 0
  ModulatorBlock defaultModulators[kModulatorBlockCount];
  ModCoupleList defaultFreqMods;
  ModCoupleList defaultGainMods;
  ModCoupleList defaultFcMods;
  ComplexModList defaultComplexMods;
  int32_t defaultGroup;  // -1
  int16_t defaultSampleOffset;
  TriggerList defaultOnTriggers;
  TriggerList defaultOffTriggers;
  CrossfadeList defaultCrossfades;

  // The running lists of the section being compiled, reloaded from the
  // defaults at every section start and copied into the record when linked.
  int16_t currentSampleOffset;
  TriggerList currentOnTriggers;
  TriggerList currentOffTriggers;
  CrossfadeList currentCrossfades;
};

}  // namespace velostrin
