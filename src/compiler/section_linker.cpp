#include "compiler/section_linker.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compiler/shared_layer_store.h"
#include "core/float_conv.h"
#include "core/log.h"
#include "core/mcc_space.h"
#include "core/plugin.h"
#include "core/random.h"
#include "core/text_format.h"
#include "engine/buffer_pool.h"
#include "engine/operation_memory.h"
#include "engine/voice_constants.h"
#include "platform/platform.h"
#include "language/builtin_table.h"
#include "language/opcodes.h"

namespace velostrin {

namespace {

constexpr int32_t kNoJumpTarget = 8193;  // past any program: the program ends
constexpr int32_t kLiveCodeLimit = kMccSlotBase + 1;

bool labelsEqual(const char* a, const char* b) {
  return equalNoCase(std::string_view(a, strnlen(a, kSlotNameSize)),
                     std::string_view(b, strnlen(b, kSlotNameSize)));
}

// The arguments an operation reads: argumentCount entries, a negative one
// ending the list early.
template <typename F>
void forEachArgument(const Operation& op, F f) {
  const int n = op.argumentCount < kMaxArguments ? op.argumentCount : kMaxArguments;
  for (int k = 0; k < n; ++k) {
    if (op.arguments[k] < 0) break;
    f(op.arguments[k]);
  }
}

// Slot codes as a set: codes run from 0 (value slots) to 99999 (MCC 0).
class LiveSet {
 public:
  LiveSet() : live_(kLiveCodeLimit, 0) {}
  void add(int32_t code) {
    if (code >= 0 && code < kLiveCodeLimit) live_[static_cast<size_t>(code)] = 1;
  }
  void remove(int32_t code) {
    if (code >= 0 && code < kLiveCodeLimit) live_[static_cast<size_t>(code)] = 0;
  }
  bool contains(int32_t code) const {
    return code >= 0 && code < kLiveCodeLimit && live_[static_cast<size_t>(code)];
  }

 private:
  std::vector<uint8_t> live_;
};

bool unguarded(const Operation& op) {
  return op.keyLow <= 0 && op.keyHigh >= 127 && op.velocityLow <= 0 && op.velocityHigh >= 127 &&
         op.execIfMcc < 0;
}

std::string operandName(const Plugin& p, int32_t code) {
  if (code >= 0 && code < p.operationTable.slotCount) {
    const char* name = p.resultSlots.slots[code].name;
    return std::string(name, strnlen(name, kSlotNameSize));
  }
  if (code == kOutSlot) return "OUT";
  return formatString("$%05d", code);
}

std::string destinationName(const Plugin& p, const Operation& op) {
  const int32_t code = op.destination;
  if ((code >= 0 && code < p.operationTable.slotCount) || code == kOutSlot) return operandName(p, code);
  if (code >= 2049) return formatString("$%05d", code);
  return std::string("CMP(") + comparisonText(op.comparison) + ")";
}

// The function's name as the listing shows it; copies have no table row.
std::string functionName(const Plugin& p, int32_t opcode) {
  static const char* const kOperators[] = {"SUM ", "SUB ", "PROD", "DIV ", "POW "};
  if (opcode == kOpCopy) return "COPY";
  if (opcode >= kOpSum && opcode <= kOpPow) return kOperators[opcode];
  const int row = opcodeRow(opcode);
  if (row >= kFirstOperationRow && row < p.builtins.functionCount && row < kBuiltinFunctionCount) {
    const char* name = p.builtins.functions[row].name;
    return std::string(name, strnlen(name, sizeof p.builtins.functions[row].name));
  }
  return "?";
}

void listOperation(Plugin& p, int layerNumber, int index, const Operation& op) {
  std::string text;
  if (op.opcode == kOpIf) {
    const std::string label(op.targetLabel, strnlen(op.targetLabel, kSlotNameSize));
    text =
        formatString("Layer # %d, operation # %d: IF $%05d %s $%05d GOTO opslot \"%s\"\r\n", layerNumber,
                     index, op.arguments[0], comparisonText(op.comparison), op.arguments[1], label.c_str());
  } else {
    std::string operands;
    forEachArgument(op, [&](int32_t code) { operands += " " + operandName(p, code); });
    text = formatString(
        "Layer # %d, operation # %d (HOLD: %d): %s = %s(%s ) (Function # %d, %d operands + num: %d)\r\n",
        layerNumber, index, op.hold, destinationName(p, op).c_str(), functionName(p, op.opcode).c_str(),
        operands.c_str(), op.opcode, op.argumentCount, op.selector);
  }
  if (op.label[0] != '\0') {
    const std::string label(op.label, strnlen(op.label, kSlotNameSize));
    text +=
        formatString("Layer # %d, operation # %d has the label %s\r\n", layerNumber, index, label.c_str());
  }
  appendLog(p.log, text.c_str());
}

// The layer's operations that a voice runs once, at its first sample, rather
// than at every sample: their result is the same for the whole voice. A
// voice whose key or velocity leaves some operations out may find more.
void listOnceOperations(Plugin& p, int layerNumber, const LayerRecord& r) {
  if (!r.operations || r.operationCount <= 0) return;
  // Its own storage: the render may play finished layers meanwhile. The
  // search reads operations as a voice holds them, run-time state at rest.
  const auto scratch = std::make_unique<VoiceConstantScratch>();
  std::vector<Operation> operations(static_cast<size_t>(r.operationCount));
  for (int i = 0; i < r.operationCount; ++i)
    static_cast<OperationCode&>(operations[static_cast<size_t>(i)]) = r.operations[i];
  if (findVoiceConstantOperations(operations.data(), r.operationCount, r.initialSlots[0], r.slotCount,
                                  *scratch) == 0)
    return;
  for (int i = 0; i < r.operationCount; ++i)
    if (scratch->once[i])
      appendLog(p.log, formatString("Layer # %d, operation # %d runs once per voice: its result does not change "
                                    "while the voice plays\r\n",
                                    layerNumber, i)
                           .c_str());
}

// Every IF of the kept operations (code[n] compiled from table[kept[n]])
// jumps to the kept operation before the first one bearing its label (the
// interpreter advances after a jump), or past the program.
void resolveJumps(OperationCode* code, const Operation* table, const std::vector<int32_t>& kept) {
  const int32_t count = static_cast<int32_t>(kept.size());
  for (int32_t i = 0; i < count; ++i) {
    OperationCode& op = code[i];
    if (op.opcode != kOpIf) continue;
    op.jumpTarget = kNoJumpTarget;
    const char* target = table[kept[static_cast<size_t>(i)]].targetLabel;
    if (target[0] == '\0') continue;
    for (int32_t k = 0; k < count; ++k)
      if (labelsEqual(table[kept[static_cast<size_t>(k)]].label, target)) {
        op.jumpTarget = k - 1;
        break;
      }
  }
}

// Merges the COMMON couples of one kind into a layer's list, then drops the
// couples whose amount is 0 (a layer cancels a COMMON couple that way).
// Returns how many COMMON couples found the list full.
int mergeCouples(const ModCoupleList& common, int32_t* mcc, float* amount, int32_t& count) {
  int refused = 0;
  for (int c = 0; c < common.count && c < kMaxModCouples; ++c) {
    bool named = false;
    for (int k = 0; k < count; ++k) named = named || mcc[k] == common.mcc[c];
    if (named) continue;
    if (count >= kMaxModCouples) {
      ++refused;
      continue;
    }
    mcc[count] = common.mcc[c];
    amount[count] = common.amount[c];
    ++count;
  }
  int32_t kept = 0;
  for (int k = 0; k < count; ++k) {
    if (std::fabs(amount[k]) < 1e-7f) continue;
    mcc[kept] = mcc[k];
    amount[kept] = amount[k];
    ++kept;
  }
  count = kept;
  return refused;
}

int mergeComplexMods(const ComplexModList& common, LayerRecord& r) {
  int refused = 0;
  for (int c = 0; c < common.count && c < kMaxComplexMods; ++c) {
    const ComplexMod& e = common.entries[c];
    bool named = false;
    for (int k = 0; k < r.complexModCount; ++k) {
      const ComplexMod& m = r.complexMods[k];
      named =
          named || (m.kind == e.kind && m.firstSource == e.firstSource && m.secondSource == e.secondSource);
    }
    if (named) continue;
    if (r.complexModCount >= kMaxComplexMods) {
      ++refused;
      continue;
    }
    r.complexMods[r.complexModCount++] = e;
  }
  int32_t kept = 0;
  for (int k = 0; k < r.complexModCount; ++k) {
    const ComplexMod& m = r.complexMods[k];
    const bool neutral = m.kind <= 2 ? std::fabs(m.amount) < 1e-7f : std::fabs(m.amount - 1.0f) < 1e-7f;
    if (!neutral) r.complexMods[kept++] = m;
  }
  r.complexModCount = kept;
  return refused;
}

// The LFO part (lfoShape .. lfoRelease except lfoPhaseStep) and the envelope
// part (envDepth .. envRelease) of a block.
void copyLfoPart(ModulatorBlock& to, const ModulatorBlock& from) {
  to.lfoShape = from.lfoShape;
  to.lfoShapeParam = from.lfoShapeParam;
  to.lfoDepth = from.lfoDepth;
  to.lfoRate = from.lfoRate;
  to.lfoDelay = from.lfoDelay;
  to.lfoFadeIn = from.lfoFadeIn;
  to.lfoRelease = from.lfoRelease;
}

void copyEnvelopePart(ModulatorBlock& to, const ModulatorBlock& from) {
  to.envDepth = from.envDepth;
  to.envDelay = from.envDelay;
  to.envAttack = from.envAttack;
  to.envHold = from.envHold;
  to.envDecay = from.envDecay;
  to.envSustain = from.envSustain;
  to.envRelease = from.envRelease;
}

void mergeCommonDefaults(Plugin& p, LayerRecord& r) {
  const LayerTable& t = p.layers;
  // A list that COMMON's entries would grow beyond its size keeps what fits.
  const int refused[] = {mergeCouples(t.defaultFreqMods, r.freqModMcc, r.freqModAmount, r.freqModCount),
                         mergeCouples(t.defaultGainMods, r.gainModMcc, r.gainModAmount, r.gainModCount),
                         mergeCouples(t.defaultFcMods, r.fcModMcc, r.fcModAmount, r.fcModCount),
                         mergeComplexMods(t.defaultComplexMods, r)};
  const char* const lists[] = {"FREQMOD", "GAINMOD", "FCMOD", "COMPLEXMOD"};
  for (int i = 0; i < 4; ++i) {
    if (refused[i] == 0) continue;
    logFormat(p.log, "ERROR: LAYER %d. %d COMMON %s entries not added: maximum of %d exceeded\r\n",
              p.layers.sectionCounter.load() + 1, refused[i], lists[i], kMaxModCouples);
    ++p.compiler.errorCount;
  }
  if (r.filterBase < -999.0f) r.filterBase = t.defaultFilterBase;
  for (int b = 0; b < kModulatorBlockCount; ++b) {
    if (r.modulators[b].lfoDepth < -1e9f) copyLfoPart(r.modulators[b], t.defaultModulators[b]);
    if (r.modulators[b].envDepth < -1e9f) copyEnvelopePart(r.modulators[b], t.defaultModulators[b]);
  }
  if (r.baseGain < 0.0f) r.baseGain = t.defaultBaseGain;
  if (r.velocityTrack < 0.0f) r.velocityTrack = t.defaultVelocityTrack;
  if (r.baseFrequency < 0.0f) r.baseFrequency = t.defaultBaseFrequency;
  if (r.keyTrack < 0.0f) r.keyTrack = t.defaultKeyTrack;
  if (r.keyCenter < 0.0f) r.keyCenter = t.defaultKeyCenter;
  if (logLevel(p.log) >= 3) appendLog(p.log, "\r\n");
}

void copyTriggers(const TriggerList& on, const TriggerList& off, LayerRecord& r) {
  r.onTriggerCount = static_cast<int16_t>(on.count < kMaxTriggers ? on.count : kMaxTriggers);
  for (int i = 0; i < r.onTriggerCount; ++i) {
    r.onTriggerMcc[i] = static_cast<int16_t>(on.entries[i].mcc);
    r.onTriggerMin[i] = on.entries[i].min;
    r.onTriggerMax[i] = on.entries[i].max;
  }
  r.offTriggerCount = static_cast<int16_t>(off.count < kMaxTriggers ? off.count : kMaxTriggers);
  for (int i = 0; i < r.offTriggerCount; ++i) {
    r.offTriggerMcc[i] = static_cast<int16_t>(off.entries[i].mcc);
    r.offTriggerMin[i] = off.entries[i].min;
    r.offTriggerMax[i] = off.entries[i].max;
    r.offTriggerRelease[i] = off.entries[i].forcedRelease;
  }
}

// A sample player's slot chosen by an MCC of the channel, a key state or a
// VAR is read now; a chosen slot that does not exist or is not ready becomes
// -1. A slot written as a number stays as it is.
int32_t resolvePostSampleSlot(Plugin& p, int32_t n, int channel) {
  if (!sampleSlotSelectorReads(n)) return n;
  n = readSampleSlotSelector(p, n, channel);
  if (n < 0 || n >= p.samples.count || !p.samples.slots || sampleSlotReady(p.samples.slots[n]) < 1) return -1;
  return n;
}

// The POST section's own copy of its operations, run once per sample by the
// render. Runs while the PostSection is stopped (state -2 since the load began).
void installPostSection(Plugin& p, const LayerRecord& r) {
  Voice& post = p.voices.voices[kPostSectionIndex];
  releaseOperations(post.operations, post.operationCount);
  post.operationCount = 0;
  delete[] post.slotValuesLeft;
  delete[] post.slotValuesRight;
  post.slotValuesLeft = post.slotValuesRight = nullptr;
  post.slotCount = 0;

  post.velocityGain = 1.0f;
  const int first = nextRandom();
  const int second = nextRandom();
  post.noteRandom = static_cast<float>(static_cast<double>(first + second * 32768) * (1.0 / 1073741824.0));
  post.key = -1;
  post.inputKey = 255;
  post.crossfadeGain = 1.0f;
  post.triggerTime = 0;
  post.layerIndex = -1;
  post.sampleOffset = r.sampleOffset;
  const int32_t postChannel = p.engine.postChannel;
  post.channel = static_cast<int8_t>(postChannel >= 0 && postChannel < kMidiChannels ? postChannel : 0);
  post.stateRingSize = p.rates.delayRingSize;

  const int32_t count = r.operationCount;
  if (count > 0) {
    post.operations = new Operation[static_cast<size_t>(count)];
    const float sampleRate = p.getSampleRate();
    const bool listing = logLevel(p.log) >= 2;
    for (int32_t i = 0; i < count; ++i) {
      // The compiled part with its jump resolved; labels and run-time state 0.
      Operation& op = post.operations[i];
      std::memset(static_cast<void*>(&op), 0, sizeof op);
      static_cast<OperationCode&>(op) = r.operations[i];
      // POST has no note: its guards are never tested.
      op.keyLow = 0;
      op.keyHigh = 127;
      op.velocityLow = 0;
      op.velocityHigh = 127;
      op.execIfMcc = -1;
      op.execIfMin = kNoExecIfMin;
      op.execIfMax = kNoExecIfMax;
      op.initMarker = -1;
      op.fresh = 1;
      op.phaseStep = (op.opcode == kOpRateInverse1 || op.opcode == kOpRateInverse2) ? 1.0f / sampleRate
                                                                                    : 6.2831855f / sampleRate;
      if (isSampleSlotOpcode(op.opcode)) op.selector = resolvePostSampleSlot(p, op.selector, post.channel);
      const int64_t floats = stateBufferFloats(op.opcode, post.stateRingSize);
      if (floats > 0) {
        if (!installStateBuffer(p.bufferPool, op, op.opcode, floats))
          logFormat(p.log, "Not enough memory for the buffer of optype %d in the POST section\r\n",
                    op.opcode);
        else if (listing)
          logFormat(p.log, "Allocated %d samples for optype %d, slot %d\r\n", static_cast<int>(floats),
                    op.opcode, i);
        // Mapped now, on the loading thread, not at the render's first write.
        if (op.stateBuffer) {
          if (op.stateBufferLazy == kStateBufferPooled)
            BufferPool::prefault(op.stateBuffer);
          else
            platform::touchPages(op.stateBuffer, static_cast<size_t>(floats) * sizeof(float));
        }
      }
    }
  }
  post.operationCount = count;
  if (count > 0) {
    post.slotCount = r.slotCount;
    post.slotValuesLeft = new float[static_cast<size_t>(r.slotCount > 0 ? r.slotCount : 1)]();
    post.slotValuesRight = new float[static_cast<size_t>(r.slotCount > 0 ? r.slotCount : 1)]();
    for (int32_t s = 0; s < r.slotCount; ++s) {
      post.slotValuesLeft[s] = r.initialSlots[0][s];
      post.slotValuesRight[s] = r.initialSlots[1][s];
    }
    post.frequencyAndState = 1.0f;
  } else {
    post.frequencyAndState = -1.0f;
  }
}

}  // namespace

int markLiveOperations(Plugin& p, Operation* ops, int32_t count, int32_t outputPairs, int sectionIndex) {
  int errors = 0;
  LiveSet live;
  for (int mcc = kMccKeyswitchGroup; mcc < kMccKeyswitchGroup + kKeyswitchGroups; ++mcc)
    live.add(mccSlotCode(mcc));
  for (int mcc = 0; mcc < 800 + outputPairs && mcc <= kMaxSlotMcc; ++mcc) live.add(mccSlotCode(mcc));

  int32_t firstIf = count;
  for (int32_t i = 0; i < count; ++i) {
    ops[i].initMarker = 0;
    if (ops[i].opcode == kOpIf && firstIf == count) firstIf = i;
  }

  for (int32_t i = 0; i < count; ++i) {
    Operation& op = ops[i];
    if (op.opcode == kOpMidiOut) {
      op.initMarker = 1;
      forEachArgument(op, [&](int32_t code) { live.add(code); });
      continue;
    }
    if (op.label[0] == '\0' && op.opcode != kOpIf) continue;
    bool resolved = false;
    if (op.opcode == kOpIf) {
      resolved = op.targetLabel[0] == '\0';
      for (int32_t k = 0; k < count && !resolved; ++k) resolved = labelsEqual(ops[k].label, op.targetLabel);
    }
    if (op.label[0] != '\0' || resolved) {
      op.initMarker = 1;
      forEachArgument(op, [&](int32_t code) { live.add(code); });
      continue;
    }
    const std::string label(op.targetLabel, strnlen(op.targetLabel, kSlotNameSize));
    appendLog(p.log,
              formatString("****************************\r\nLayer # %d, operation slot # %d: IF statement "
                           "INVALID. Label %s NOT FOUND\r\n****************************\r\n\r\n",
                           sectionIndex + 1, i, label.c_str())
                  .c_str());
    ++errors;
  }

  for (int32_t i = count - 1; i >= 0; --i) {
    Operation& op = ops[i];
    if (!live.contains(op.destination)) continue;
    op.initMarker = 1;
    if (unguarded(op) && firstIf >= i) live.remove(op.destination);
    forEachArgument(op, [&](int32_t code) { live.add(code); });
  }
  return errors;
}

void linkSection(Plugin& p) {
  const int section = p.layers.sectionCounter.load();
  LayerRecord& r = p.layers.records[section + 1];
  OperationTable& table = p.operationTable;
  Operation* ops = table.operations;
  const int32_t count = table.operationCount;
  const int layerNumber = section + 1;

  p.compiler.errorCount += markLiveOperations(p, ops, count, p.engine.outputPairs, section);

  freeLayerRecord(r);
  const bool listing = logLevel(p.log) >= 3;
  std::vector<int32_t> kept;
  for (int32_t i = 0; i < count; ++i)
    if (ops[i].initMarker == 1) kept.push_back(i);
  const int32_t live = static_cast<int32_t>(kept.size());
  // Built whole, jumps resolved, before the store takes it: the record's
  // array is never written afterwards. Its padding is zeroed, so that equal
  // operations compare equal byte for byte.
  std::vector<OperationCode> code(kept.size(), OperationCode{});
  for (int32_t n = 0; n < live; ++n) {
    const Operation& op = ops[kept[static_cast<size_t>(n)]];
    OperationCode& to = code[static_cast<size_t>(n)];
    to = op;
    std::memset(reinterpret_cast<char*>(&to) + kOperationCodeFieldBytes, 0,
                sizeof(OperationCode) - kOperationCodeFieldBytes);
    if (listing) listOperation(p, layerNumber, n, op);
  }
  resolveJumps(code.data(), ops, kept);
  r.operations = shareOperationCodes(code.data(), live);
  r.operationCount = static_cast<int16_t>(live);

  const int32_t slots = table.slotCount;
  r.slotCount = static_cast<int16_t>(slots);
  // Left and right start equal; an array of one value for a section without
  // slots.
  std::vector<float> initial(static_cast<size_t>(slots > 0 ? slots : 1), 0.0f);
  for (int32_t s = 0; s < slots; ++s) {
    const ResultSlot& slot = p.resultSlots.slots[s];
    initial[static_cast<size_t>(s)] = slot.value;
    if (listing) {
      const std::string name(slot.name, strnlen(slot.name, kSlotNameSize));
      appendLog(p.log,
                formatString("Layer # %d, result slot # %d, Value: %.6f, isconst: %d, Name: %s\r\n",
                             layerNumber, s, static_cast<double>(slot.value), slot.isConstant, name.c_str())
                    .c_str());
    }
  }
  r.initialSlots[0] = shareSlotValues(initial.data(), static_cast<int>(initial.size()));
  r.initialSlots[1] = shareSlotValues(initial.data(), static_cast<int>(initial.size()));
  if ((live > 0 && !r.operations) || !r.initialSlots[0] || !r.initialSlots[1]) {
    // The section plays nothing rather than half of itself.
    logFormat(p.log, "Not enough memory for the %d operations of section %d\r\n", static_cast<int>(live),
              layerNumber);
    ++p.compiler.errorCount;
    freeLayerRecord(r);
  }

  if (listing && section >= 0) listOnceOperations(p, layerNumber, r);
  // The voices' delay lines and reverb rings, sized from the constants they
  // read. The POST section keeps whole lines: they live across sample-rate
  // changes.
  if (section >= 0) planStateBuffers(r);

  LayerTable& t = p.layers;
  r.sampleOffset = t.currentSampleOffset;
  if (section >= 0) {
    const int16_t crossfades =
        t.currentCrossfades.count < kMaxCrossfades ? t.currentCrossfades.count : kMaxCrossfades;
    r.crossfadeCount = crossfades;
    for (int i = 0; i < crossfades; ++i) r.crossfades[i] = t.currentCrossfades.entries[i];
    copyTriggers(t.currentOnTriggers, t.currentOffTriggers, r);
    mergeCommonDefaults(p, r);
  } else {
    installPostSection(p, r);
  }
}

}  // namespace velostrin
