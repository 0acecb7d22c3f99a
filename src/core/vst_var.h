// The automatable parameters: VST VAR n is host parameter n and MCC 600 + n.
// The VSTVAR directive fills the table; the host reads and writes normalised
// values, operations read the real value.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/zeroed_array.h"

namespace velostrin {

class Plugin;

constexpr int kVstVarCount = 128;
constexpr int kVstVarOptions = 256;
constexpr size_t kOptionTextPoolSize = 0x80000;
constexpr int kVstVarTextSize = 32;
// Longest text handed to a host (names, labels, displays): hosts differ in
// the buffers they pass; every common one takes 23 characters and the end.
constexpr size_t kHostTextMax = 23;

enum VstVarScale : int16_t {
  kScaleLogarithmic = 0,
  kScaleLinear = 1,
  kScaleInteger = 2,
  kScaleNoteLength = 3,
  kScaleOptionList = 4,
};

struct VstVarTable {
  char name[kVstVarCount][kVstVarTextSize];
  char unit[kVstVarCount][kVstVarTextSize];
  float minimum[kVstVarCount];
  float maximum[kVstVarCount];
  float value[kVstVarCount];              // the real value
  float normalised[kVstVarCount];         // 0..1, what the host reads and writes
  float defaultNormalised[kVstVarCount];  // where a reset returns to
  int16_t scale[kVstVarCount];            // VstVarScale
  // Per VAR and option index where its text starts in the pool, plus 1, so
  // that 0 (as the block is taken) is no text: an instrument without option
  // lists never writes it. Read and written through optionTextOffset and
  // setOptionTextOffset.
  ZeroedArray<int32_t[kVstVarOptions], kVstVarCount> optionTextStart;
  // Option texts, NUL-terminated, one after another (a block taken
  // zero-filled: only what VSTVAR lines write is ever touched). Only the
  // texts some option refers to are in use.
  ZeroedArray<char, kOptionTextPoolSize> optionTextPool;
};

// Where the text of option v of VAR n starts in the pool, -1 for none.
inline int32_t optionTextOffset(const VstVarTable& t, int n, int v) { return t.optionTextStart[n][v] - 1; }
inline void setOptionTextOffset(VstVarTable& t, int n, int v, int32_t offset) {
  t.optionTextStart.markUsed();
  t.optionTextStart[n][v] = offset + 1;
}

// Every VAR as a load leaves it before the VSTVAR lines: "Var #n", no unit,
// linear 0..1 at 0, no option texts (so nothing of the pool in use).
void resetVstVarTable(VstVarTable& t);

// The real value of a normalised x by the VAR's scale (logarithmic by the
// exponential rule, every other scale linearly), before limiting.
float vstVarValueFromNormalised(const VstVarTable& t, int n, float x);
// v limited to the VAR's range and adjusted by its scale (integer and option
// list rounded half away from zero, note length quantised).
float limitVstVarValue(const VstVarTable& t, int n, float v);
// The normalised value of a real value v (0 for an unknown scale).
float vstVarNormalised(const VstVarTable& t, int n, float v);
// Note-length quantising and its display text.
float quantiseNoteLength(float v);
std::string noteLengthText(float v);
// Rounding half away from zero, as the integer scales use it.
float roundHalfAway(float v);

// The texts the host and the editor see for VAR n (n within 0..VSTVARS - 1),
// uncut: the name ("Temperament", "Temperament 2", "Sequencer" for the special
// VARs), the unit (empty for the special VARs) and the display text.
std::string parameterNameText(Plugin& p, int n);
std::string parameterUnitText(Plugin& p, int n);
// The display text shows a write still waiting for the audio thread as
// written, so a knob just moved names where it went, not where the VAR still is.
std::string parameterDisplayText(Plugin& p, int n);

// A VAR's real and normalised values are written by the host's parameter
// thread and the editor while the render reads them: every access from code
// that may run on another thread than the writer goes through these relaxed
// atomic accessors (a torn or reordered read is harmless, a data race is not).
inline float loadVarValue(const VstVarTable& t, int i) {
  return std::atomic_ref<float>(const_cast<float&>(t.value[i])).load(std::memory_order_relaxed);
}
inline float loadVarNormalised(const VstVarTable& t, int i) {
  return std::atomic_ref<float>(const_cast<float&>(t.normalised[i])).load(std::memory_order_relaxed);
}
inline void storeVarValue(VstVarTable& t, int i, float value, float normalised) {
  std::atomic_ref<float>(t.value[i]).store(value, std::memory_order_relaxed);
  std::atomic_ref<float>(t.normalised[i]).store(normalised, std::memory_order_relaxed);
}

// Host parameter writes made on a thread other than the audio thread while
// the render may run (the host's automation or user-interface thread, or its
// audio thread between blocks). A write runs the whole controller write with
// its consequences (links, OFF triggers, pedals, the sequencer, MIDI out),
// which read what the render and a load change: it waits here and the audio
// thread applies the writes in the order they were made at the start of its
// next block, when no load runs. A write that finds the ring full is not
// lost: its VAR's latest value is applied after the ring's writes.
constexpr uint32_t kParameterQueueSize = 1024;  // a power of two
struct ParameterWrite {
  // A VAR written by the host (value normalised); a VAR written by the
  // editor, with kEditorVarWrite set (value as the VAR stores it); or -1 - mcc
  // for the editor's write to another controller.
  int32_t index;
  float value;
  uint32_t ticket;  // its place among all queued writes and notes (midi/note_queue.h)
};
constexpr int32_t kEditorVarWrite = 0x40000000;
struct ParameterWriteQueue {
  ParameterWrite writes[kParameterQueueSize];
  std::atomic<uint32_t> writeIndex;  // advanced by the writing threads
  std::atomic<uint32_t> readIndex;   // advanced by the audio thread
  // Per VAR: the value the host wrote last, the writes not yet applied (the
  // host reads the last value back meanwhile), and the ring position from
  // which its writes still apply (a write made while holding the render, or
  // a load, replaces those before it).
  std::atomic<float> latest[kVstVarCount];
  std::atomic<uint32_t> waiting[kVstVarCount];
  std::atomic<uint32_t> appliesFrom[kVstVarCount];
  std::atomic<uint32_t> overflow[kVstVarCount / 32];  // VARs whose latest value applies
  std::atomic<uint32_t> editorAppliesFrom;  // ring position from which editor writes apply
  // Per VAR: the ring position when its newest write was queued.
  std::atomic<uint32_t> lastQueuedAt[kVstVarCount];
  // While a state restore runs: the ring position at its start. The restore
  // replaces what was written before it; a write made while it runs is newer
  // than the values it sets and applies after them.
  std::atomic<int32_t> restoring;
  std::atomic<uint32_t> restoreFrom;
};

// Audio thread, at a block start (midi/note_queue.h, applyQueuedWrites, keeps
// them in order with the queued notes): applies the waiting writes queued
// before ticket `limit`; whether one of those waits still; applies the
// latest value of the VARs whose writes found the ring full.
void applyParameterWritesBefore(Plugin& p, uint32_t limit);
bool parameterWriteWaitsBefore(const Plugin& p, uint32_t limit);
void applyOverflowedParameterWrites(Plugin& p);
// The editor's own controller writes (a knob, a keyswitch or temperament
// combo box), made on the user-interface thread: unless that thread holds the
// render off, they wait in the same ring as the host's writes (also before
// the first block) and are applied in order with them as editor writes (the
// host is told of a VAR's change). A knob's waiting value is what the host
// and the editor read back and display meanwhile: for a VAR, the normalised
// position the knob shows (0..1; ignored for other controllers), as the
// VAR's range may be changing under a load on another thread. A write
// that finds the ring full is applied as the VAR's latest value, or dropped
// for a combo box (the ring fills only while the audio thread stands still).
void editorControllerWrite(Plugin& p, int mcc, float value, float shownNormalised);
// A load forgets the writes made for the instrument it replaces (inside a
// restore: those made before the restore began).
void dropParameterWrites(Plugin& p);
// A state restore's span: from its beginning, the writes made before it no
// longer apply; those made until its end apply after the values it sets.
void beginParameterRestore(Plugin& p);
void endParameterRestore(Plugin& p);
// The normalised value the host sees: a waiting write's, else the VAR's.
float hostNormalisedValue(const Plugin& p, int n);

}  // namespace velostrin
