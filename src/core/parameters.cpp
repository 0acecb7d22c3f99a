// The host's view of the VST VARs: normalised values, names, units, display
// texts and properties.
#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "compiler/number_ratio.h"
#include "core/float_conv.h"
#include "core/lifecycle.h"
#include "core/mcc_set.h"
#include "core/plugin.h"
#include "core/text_format.h"
#include "core/text_util.h"
#include "core/vst_var.h"
#include "midi/note_queue.h"

namespace velostrin {

namespace {

enum class SpecialVar { kNone, kTemperament, kSecondTemperament, kSequencer };

SpecialVar specialVar(const Plugin& p, int n) {
  const int mcc = kMccVstVar + n;
  if (p.temperaments.link == mcc) return SpecialVar::kTemperament;
  if (p.temperaments.secondVar == mcc) return SpecialVar::kSecondTemperament;
  if (p.engine.sequencerVar == mcc) return SpecialVar::kSequencer;
  return SpecialVar::kNone;
}

// Within the VARs presented to the host.
bool presented(const Plugin& p, int n) { return n >= 0 && n < p.engine.vstVarCount && n < kVstVarCount; }
// Within the whole table.
bool inTable(int n) { return n >= 0 && n < kVstVarCount; }

// Copies a text for the host, cut to `limit` characters and never beyond
// what every common host accepts.
void copyForHost(char* out, const std::string& text, size_t limit) {
  if (limit > kHostTextMax) limit = kHostTextMax;
  copyText(out, limit + 1, text);
}

// A text field that may fill its whole size without a terminator.
std::string fieldText(const char* field, size_t size) {
  const void* end = std::memchr(field, '\0', size);
  return std::string(field, end ? static_cast<const char*>(end) - field : size);
}

std::string temperamentName(const Plugin& p, int index) {
  const int count = p.temperaments.count < 1
                        ? 1
                        : (p.temperaments.count > kMaxTemperaments ? kMaxTemperaments : p.temperaments.count);
  if (index < 0) index = 0;
  if (index >= count) index = count - 1;
  return fieldText(p.temperaments.records[index].name, sizeof p.temperaments.records[index].name);
}

// Name of the PROGRAMNAME entry of this program and bank.
std::string programNameOf(const Plugin& p, int program, int bank) {
  const ProgramNameTable& t = p.programNames;
  const int count = t.count < 0 ? 0 : (t.count > kMaxProgramNames ? kMaxProgramNames : t.count);
  for (int i = 0; i < count; ++i)
    if (t.program[i] == program && t.bank[i] == bank) return fieldText(t.names[i], kProgramNameSize);
  return "UnnamedProgram";
}

const char* const kSequencerStatusNames[] = {"REWIND", "PAUSE", "SEQ. ONLY", "LIVE", "MERGE"};

// VAR n's value as the host and the editor see it: a write still waiting for
// the audio thread shows as written.
float shownVarValue(const Plugin& p, int n) {
  const ParameterWriteQueue& q = p.parameterWrites;
  if (q.waiting[n].load(std::memory_order_acquire) == 0) return loadVarValue(p.vstVars, n);
  const float x = q.latest[n].load(std::memory_order_relaxed);
  return limitVstVarValue(p.vstVars, n, vstVarValueFromNormalised(p.vstVars, n, x));
}

}  // namespace

float roundHalfAway(float v) { return v < 0.0f ? -std::floor(-v + 0.5f) : std::floor(v + 0.5f); }

float quantiseNoteLength(float v) {
  if (v >= 1.75f) return roundHalfAway(v);
  if (v >= 1.25f) return 1.5f;
  if (v >= 0.85f) return 1.0f;
  if (v >= 0.65f) return 0.75f;
  if (v >= 0.45f) return 0.5f;
  if (v >= 0.35f) return 0.375f;
  if (v >= 0.2f) return 0.25f;
  if (v >= 0.17f) return 0.1875f;
  if (v >= 0.1f) return 0.125f;
  if (v >= 0.08f) return 0.09375f;
  if (v >= 0.05f) return 0.0625f;
  return 0.03125f;
}

std::string noteLengthText(float v) {
  if (v >= 1.75f) return formatString("%.0f", static_cast<double>(v));
  if (v >= 1.25f) return "3/2";
  if (v >= 0.85f) return "1";
  if (v >= 0.65f) return "3/4";
  if (v >= 0.45f) return "1/2";
  if (v >= 0.35f) return "3/8";
  if (v >= 0.2f) return "1/4";
  if (v >= 0.17f) return "3/16";
  if (v >= 0.1f) return "1/8";
  if (v >= 0.08f) return "3/32";
  if (v >= 0.05f) return "1/16";
  return "1/32";
}

void resetVstVarTable(VstVarTable& t) {
  for (int n = 0; n < kVstVarCount; ++n) {
    formatText(t.name[n], sizeof t.name[n], "Var #%d", n);
    t.unit[n][0] = '\0';
    t.minimum[n] = 0.0f;
    t.maximum[n] = 1.0f;
    // Other threads read them through the atomic accessors while a load resets them.
    storeVarValue(t, n, 0.0f, 0.0f);
    t.defaultNormalised[n] = 0.0f;
    t.scale[n] = kScaleLinear;
  }
  t.optionTextStart.clear();
}

float vstVarValueFromNormalised(const VstVarTable& t, int n, float x) {
  const float lo = t.minimum[n];
  const float hi = t.maximum[n];
  if (t.scale[n] == kScaleLogarithmic) {
    const float lnMin = std::log(lo);
    return std::exp((std::log(hi) - lnMin) * x + lnMin);
  }
  return lo + (hi - lo) * x;
}

float limitVstVarValue(const VstVarTable& t, int n, float v) {
  // A VAR may be declared from high to low: clamp between the smaller and the
  // larger bound. NaN falls to the lower bound.
  const float lo = std::fmin(t.minimum[n], t.maximum[n]);
  const float hi = std::fmax(t.minimum[n], t.maximum[n]);
  if (!(v >= lo)) v = lo;
  if (v > hi) v = hi;
  switch (t.scale[n]) {
    case kScaleInteger:
    case kScaleOptionList:
      return roundHalfAway(v);
    case kScaleNoteLength:
      return quantiseNoteLength(v);
    default:
      return v;
  }
}

float vstVarNormalised(const VstVarTable& t, int n, float v) {
  const float lo = t.minimum[n];
  const float hi = t.maximum[n];
  float x;
  switch (t.scale[n]) {
    case kScaleLogarithmic:
      x = (std::log(v) - std::log(lo)) / (std::log(hi) - std::log(lo));
      break;
    case kScaleLinear:
    case kScaleInteger:
    case kScaleNoteLength:
    case kScaleOptionList:
      x = (v - lo) / (hi - lo);
      break;
    default:
      return 0.0f;
  }
  // An empty range (or a logarithmic one reaching 0) has no position.
  return std::isfinite(x) ? x : 0.0f;
}

std::string parameterNameText(Plugin& p, int n) {
  if (!presented(p, n)) return std::string();
  switch (specialVar(p, n)) {
    case SpecialVar::kTemperament:
      return "Temperament";
    case SpecialVar::kSecondTemperament:
      return "Temperament 2";
    case SpecialVar::kSequencer:
      return "Sequencer";
    case SpecialVar::kNone:
      break;
  }
  return fieldText(p.vstVars.name[n], kVstVarTextSize);
}

std::string parameterUnitText(Plugin& p, int n) {
  if (!presented(p, n) || specialVar(p, n) != SpecialVar::kNone) return std::string();
  return fieldText(p.vstVars.unit[n], kVstVarTextSize);
}

namespace {

// The display text of VAR n holding the real value v.
std::string displayTextOfValue(Plugin& p, int n, float v) {
  if (!presented(p, n)) return "-";
  const VstVarTable& t = p.vstVars;
  switch (specialVar(p, n)) {
    case SpecialVar::kTemperament:
      return temperamentName(p, p.temperaments.current);
    case SpecialVar::kSecondTemperament:
      return temperamentName(p, truncToInt(v));
    case SpecialVar::kSequencer: {
      const int s = p.tape.status;
      return kSequencerStatusNames[s < 0 ? 0 : (s > 4 ? 4 : s)];
    }
    case SpecialVar::kNone:
      break;
  }
  for (int ch = 0; ch < kMidiChannels; ++ch)
    if (p.mcc.links[ch][kMccProgram] == kMccVstVar + n)
      return programNameOf(p, truncToInt(loadCurrentValue(p.mcc, ch, kMccProgram)),
                           truncToInt(loadCurrentValue(p.mcc, ch, kMccBank)));
  switch (t.scale[n]) {
    case kScaleOptionList: {
      const int index = truncToInt(v);
      const int32_t offset = index >= 0 && index < kVstVarOptions ? optionTextOffset(t, n, index) : -1;
      if (offset >= 0 && static_cast<size_t>(offset) < kOptionTextPoolSize)
        return fieldText(t.optionTextPool + offset, kOptionTextPoolSize - static_cast<size_t>(offset));
      return formatString("Option #%d", index);
    }
    case kScaleLogarithmic:
    case kScaleLinear:
      return formatString(std::fabs(v) >= 1000.0f ? "%.0f" : "%.4g", static_cast<double>(v));
    case kScaleInteger:
      return formatString("%.0f", static_cast<double>(v));
    case kScaleNoteLength:
      return noteLengthText(v);
    default:
      return std::string();
  }
}

}  // namespace

// What the host and the editor show: a write still waiting for the audio
// thread shows as written.
std::string parameterDisplayText(Plugin& p, int n) {
  if (!presented(p, n)) return "-";
  return displayTextOfValue(p, n, shownVarValue(p, n));
}

// Only the audio thread inside its callbacks and a thread that holds the
// render off may run a write's consequences at once. Every other write waits
// for the next block the render plays, also before the first one: a load on
// another thread may be freeing what the consequences read (the layers'
// trigger lists, the voices), and no flag read here could tell that it has
// not just begun.
bool parameterWriteMustWait(Plugin& p) { return !insideAudioCallback(p) && !threadHoldsRender(p); }

// Puts one write in the ring. Returns false when the ring is full.
bool pushParameterWrite(Plugin& p, ParameterWrite e) {
  ParameterWriteQueue& q = p.parameterWrites;
  e.ticket = beginQueuedWrite(p.writeOrder);
  const uint32_t w = q.writeIndex.load(std::memory_order_relaxed);
  const bool room = w - q.readIndex.load(std::memory_order_acquire) < kParameterQueueSize;
  if (room) {
    q.writes[w & (kParameterQueueSize - 1)] = e;
    q.writeIndex.store(w + 1, std::memory_order_release);
  }
  endQueuedWrite(p.writeOrder, e.ticket, room);
  return room;
}

// Queues a write of VAR n; x is the normalised value read back while it
// waits. kind 0: the host's write, applied from x; kEditorVarWrite: the
// editor's, applied from value as the VAR stores it.
void queueVarWrite(Plugin& p, int n, float x, int32_t kind, float value) {
  ParameterWriteQueue& q = p.parameterWrites;
  q.lastQueuedAt[n].store(q.writeIndex.load(std::memory_order_acquire), std::memory_order_relaxed);
  q.latest[n].store(x, std::memory_order_relaxed);
  q.waiting[n].fetch_add(1, std::memory_order_relaxed);
  if (!pushParameterWrite(p, ParameterWrite{n | kind, kind != 0 ? value : x, 0})) {
    const uint32_t bit = 1u << (n % 32);
    // Only one overflow mark per VAR counts as waiting.
    if (q.overflow[n / 32].fetch_or(bit, std::memory_order_release) & bit)
      q.waiting[n].fetch_sub(1, std::memory_order_relaxed);
  }
}

void queueParameterWrite(Plugin& p, int n, float x) { queueVarWrite(p, n, x, 0, x); }

namespace {

// The writes of VAR n queued before ring position `from` no longer apply
// (they were replaced), nor does its overflow mark.
void replaceWritesBefore(Plugin& p, int n, uint32_t from) {
  ParameterWriteQueue& q = p.parameterWrites;
  q.appliesFrom[n].store(from, std::memory_order_relaxed);
  const uint32_t bit = 1u << (n % 32);
  if ((q.overflow[n / 32].load(std::memory_order_relaxed) & bit) != 0 &&
      (q.overflow[n / 32].fetch_and(~bit, std::memory_order_relaxed) & bit) != 0)
    q.waiting[n].fetch_sub(1, std::memory_order_relaxed);
}

void replaceAllWritesBefore(Plugin& p, uint32_t from) {
  for (int n = 0; n < kVstVarCount; ++n) replaceWritesBefore(p, n, from);
  p.parameterWrites.editorAppliesFrom.store(from, std::memory_order_relaxed);
}

bool restoreRunning(const ParameterWriteQueue& q) { return q.restoring.load(std::memory_order_relaxed) != 0; }

// A write of VAR n applied now, with normalised value x, by a thread that
// holds the render off: it replaces the writes still waiting (a restore's,
// or the sequencer's steps in suspend, are not undone by older automation)
// and is what the host reads back. Inside a restore the writes made before
// it began are replaced already, and those made since are newer: they keep
// their place, and the newest of them stays what the host reads back.
void replaceByWriteMadeNow(Plugin& p, int n, float x) {
  ParameterWriteQueue& q = p.parameterWrites;
  if (restoreRunning(q)) {
    const uint32_t from = q.restoreFrom.load(std::memory_order_relaxed);
    if (q.waiting[n].load(std::memory_order_acquire) != 0 &&
        static_cast<int32_t>(q.lastQueuedAt[n].load(std::memory_order_relaxed) - from) >= 0)
      return;
  } else {
    replaceWritesBefore(p, n, q.writeIndex.load(std::memory_order_acquire));
  }
  q.latest[n].store(x, std::memory_order_relaxed);
}

}  // namespace

void dropParameterWrites(Plugin& p) {
  ParameterWriteQueue& q = p.parameterWrites;
  // Inside a restore the writes queued since it began are for the instrument
  // it loads; so are the overflow marks set meanwhile.
  if (restoreRunning(q)) {
    const uint32_t from = q.restoreFrom.load(std::memory_order_relaxed);
    for (std::atomic<uint32_t>& a : q.appliesFrom) a.store(from, std::memory_order_relaxed);
    q.editorAppliesFrom.store(from, std::memory_order_relaxed);
    return;
  }
  replaceAllWritesBefore(p, q.writeIndex.load(std::memory_order_acquire));
}

void beginParameterRestore(Plugin& p) {
  ParameterWriteQueue& q = p.parameterWrites;
  const uint32_t from = q.writeIndex.load(std::memory_order_acquire);
  replaceAllWritesBefore(p, from);
  q.restoreFrom.store(from, std::memory_order_relaxed);
  q.restoring.store(1, std::memory_order_release);
}

void endParameterRestore(Plugin& p) { p.parameterWrites.restoring.store(0, std::memory_order_release); }

void editorControllerWrite(Plugin& p, int mcc, float value, float shownNormalised) {
  const int n = mcc - kMccVstVar;
  const bool var = n >= 0 && n < kVstVarCount;
  // The VAR's range and scale are not read here: a load on another thread
  // may be rewriting them. The controller write limits the value when it
  // applies it.
  const float normalised =
      var ? (shownNormalised >= 0.0f ? (shownNormalised <= 1.0f ? shownNormalised : 1.0f) : 0.0f) : 0.0f;
  if (!parameterWriteMustWait(p)) {
    if (var) replaceByWriteMadeNow(p, n, normalised);
    mccSet(p, mcc, 0, value, p.samplepos.load(), kReasonKeyswitchOrEditor);
    return;
  }
  if (var) {
    queueVarWrite(p, n, normalised, kEditorVarWrite, value);
    return;
  }
  pushParameterWrite(p, ParameterWrite{-1 - mcc, value, 0});
}

bool parameterWriteWaitsBefore(const Plugin& p, uint32_t limit) {
  const ParameterWriteQueue& q = p.parameterWrites;
  const uint32_t r = q.readIndex.load(std::memory_order_relaxed);
  return r != q.writeIndex.load(std::memory_order_acquire) &&
         ticketBefore(q.writes[r & (kParameterQueueSize - 1)].ticket, limit);
}

void applyParameterWritesBefore(Plugin& p, uint32_t limit) {
  ParameterWriteQueue& q = p.parameterWrites;
  const uint32_t end = q.writeIndex.load(std::memory_order_acquire);
  uint32_t r = q.readIndex.load(std::memory_order_relaxed);
  for (; r != end; ++r) {
    const ParameterWrite e = q.writes[r & (kParameterQueueSize - 1)];
    if (!ticketBefore(e.ticket, limit)) break;
    q.readIndex.store(r + 1, std::memory_order_release);
    if (e.index < 0) {
      if (static_cast<int32_t>(r - q.editorAppliesFrom.load(std::memory_order_relaxed)) >= 0)
        mccSet(p, -1 - e.index, 0, e.value, p.samplepos, kReasonKeyswitchOrEditor);
      continue;
    }
    const int n = e.index & ~kEditorVarWrite;
    if (static_cast<int32_t>(r - q.appliesFrom[n].load(std::memory_order_relaxed)) >= 0) {
      if (e.index & kEditorVarWrite)
        mccSet(p, kMccVstVar + n, 0, e.value, p.samplepos, kReasonKeyswitchOrEditor);
      else
        p.setParameter(n, e.value);
    }
    q.waiting[n].fetch_sub(1, std::memory_order_relaxed);
  }
}

void applyOverflowedParameterWrites(Plugin& p) {
  ParameterWriteQueue& q = p.parameterWrites;
  for (int w = 0; w < kVstVarCount / 32; ++w) {
    if (q.overflow[w].load(std::memory_order_relaxed) == 0) continue;
    uint32_t bits = q.overflow[w].exchange(0, std::memory_order_acquire);
    while (bits) {
      const int n = w * 32 + std::countr_zero(bits);
      bits &= bits - 1;
      p.setParameter(n, q.latest[n].load(std::memory_order_relaxed));
      q.waiting[n].fetch_sub(1, std::memory_order_relaxed);
    }
  }
}

float hostNormalisedValue(const Plugin& p, int n) {
  const ParameterWriteQueue& q = p.parameterWrites;
  if (q.waiting[n].load(std::memory_order_acquire) != 0) return q.latest[n].load(std::memory_order_relaxed);
  return loadVarNormalised(p.vstVars, n);
}

void Plugin::setParameter(vst::VstInt32 index, float value) {
  if (!inTable(index)) return;
  // Outside the audio thread the write and its consequences (links, OFF
  // triggers, pedals, the sequencer, MIDI out) wait for the next block.
  if (parameterWriteMustWait(*this)) {
    queueParameterWrite(*this, index, value);
    return;
  }
  if (!insideAudioCallback(*this)) replaceByWriteMadeNow(*this, index, value);
  const float v = vstVarValueFromNormalised(vstVars, index, value);
  mccSet(*this, kMccVstVar + index, 0, v, samplepos, kReasonHostParameter, -1);
  if (logLevel(log) >= 3)
    logFormat(log, "SET PARAMETER VST VAR %d to %.8f (internal value %.8f)\r\n", index,
              static_cast<double>(loadVarValue(vstVars, index)), static_cast<double>(value));
}

void Plugin::setParameterFromHost(vst::VstInt32 index, float value) {
  // The host writing the sequencer VAR takes the status in its hands.
  if (inTable(index))
    engine.hostWrittenVars[index / 32].fetch_or(1u << (index % 32), std::memory_order_relaxed);
  setParameter(index, value);
}

float Plugin::getParameter(vst::VstInt32 index) {
  if (!inTable(index)) return 0.0f;
  const float x = hostNormalisedValue(*this, index);
  if (logLevel(log) >= 3) logFormat(log, "GET PARAMETER VST VAR %d, %f\r\n", index, static_cast<double>(x));
  return x;
}

void Plugin::getParameterName(vst::VstInt32 index, char* text) {
  copyForHost(text, parameterNameText(*this, index), static_cast<size_t>(flags.parameterTextLength));
}

void Plugin::getParameterLabel(vst::VstInt32 index, char* label) {
  copyForHost(label, parameterUnitText(*this, index), static_cast<size_t>(flags.parameterTextLength));
}

void Plugin::getParameterDisplay(vst::VstInt32 index, char* text) {
  if (logLevel(log) >= 4 && inTable(index))
    logFormat(log, "GET PARAMETER DISPLAY VST VAR %d, %f\r\n", index,
              static_cast<double>(loadVarNormalised(vstVars, index)));
  copyForHost(text, parameterDisplayText(*this, index), kHostTextMax);
}

bool Plugin::getParameterProperties(vst::VstInt32 index, vst::VstParameterProperties* props) {
  props->flags = 0;
  std::memset(props->label, 0, sizeof props->label);
  std::memset(props->shortLabel, 0, sizeof props->shortLabel);
  if (!presented(*this, index)) return false;
  const int16_t scale = vstVars.scale[index];
  if (scale == kScaleInteger || scale == kScaleOptionList) {
    // Stepped by whole numbers, announced as steps of the host's 0..1 value:
    // a host told of integer ends uses them as its control's range and
    // passes that control's value unscaled to setParameter (2.0 for the
    // third of five options, which reads as the top one). The integer ends
    // are filled in, unflagged, for a host that shows them. Only a VAR of two
    // values is a switch: hosts show a switch as a toggle and write its top
    // value for anything above the bottom, so a list of options or a wider
    // range would lose every value between.
    props->minInteger = truncToInt(vstVars.minimum[index]);
    props->maxInteger = truncToInt(vstVars.maximum[index]);
    props->stepInteger = 1;
    props->largeStepInteger = 1;
    const int64_t steps = int64_t{props->maxInteger} - props->minInteger;
    const float step = steps > 0 ? 1.0f / static_cast<float>(steps) : 1.0f;
    props->stepFloat = props->smallStepFloat = props->largeStepFloat = step;
    props->flags = vst::kVstParameterUsesFloatStep;
    if (steps == 1) props->flags |= vst::kVstParameterIsSwitch;
  } else if (scale != kScaleNoteLength) {
    props->flags = vst::kVstParameterCanRamp;
  }
  const std::string name = parameterNameText(*this, index);
  copyText(props->label, sizeof props->label, name);
  copyText(props->shortLabel, sizeof props->shortLabel, name);
  return true;
}

bool Plugin::string2parameter(vst::VstInt32 index, char* text) {
  if (!text) return true;
  if (!inTable(index)) return false;
  float v = parseNumberOrRatio(text, shownVarValue(*this, index));
  v = limitVstVarValue(vstVars, index, v);
  setParameter(index, vstVarNormalised(vstVars, index, v));
  return true;
}

}  // namespace velostrin
