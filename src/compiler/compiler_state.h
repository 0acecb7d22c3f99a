// What the instrument loader and the compile driver keep in the plug-in object
// between the lines, files and loads they handle.
#pragma once

#include <atomic>
#include <cstdint>

namespace velostrin::platform {
struct ProgressPopup;
}

namespace velostrin {

struct LastLineCache;  // compile_driver.cpp

// Compile levels: what compileInstrumentFile is reading.
constexpr int kLevelSettings = -5;     // Settings.ini (its INCLUDEs: -4, -3, ...)
constexpr int kLevelInstrument = 0;    // the instrument file (its INCLUDEs: 1 to 3)
constexpr int kLevelTooDeep = 4;       // INCLUDE nesting refused from here on
constexpr int kLevelReplay = -1001;    // a LAST or LAST2 replay file
constexpr int kLevelInjected = -2000;  // one line given instead of a path

// A compilation gives up when errorCount passes this.
constexpr int32_t kMaxCompileErrors = 20000;
// The pre-scan gives up after this many shape errors.
constexpr int32_t kMaxPrescanShapeErrors = 20;

// Text of the progress line shown while a load runs.
constexpr int kProgressTextSize = 256;

enum : int32_t { kLiftNone = 0, kLiftOwnHold = 1, kLiftWithCallerRequest = 2 };

struct CompilerState {
  int32_t errorCount;  // errors of the current compilation
  // Section count as the pre-scan finds it (from -2), then the number of
  // LayerRecords the loader created; sample slots the pre-scans ask for.
  int32_t layerCount;
  int32_t sampleSlotCount;
  // Counts of the last pre-scan, for the progress line.
  int32_t prescanLines;
  int32_t prescanSamples;
  int32_t prescanSections;
  // 1 while Settings.ini (or a file it includes) compiles: sections and
  // MIDIOUT are refused there, since the layer records belong to the instrument.
  int32_t compilingSettings;
  // 1 while the section being compiled has no LayerRecord (more sections than
  // the pre-scan counted): it compiles, but nothing of it is kept.
  int32_t sectionWithoutRecord;
  // LAYERs this load has started, refused ones included (sectionCounter counts
  // only those with a record), and sections that INCLUDE files started (the
  // pre-scan reads the instrument file alone): both for the refusal message.
  int32_t layersStarted;
  int32_t includedSections;
  // What the load in progress may lift from the third LAYER on (progressive
  // loading): kLiftNone, kLiftOwnHold, or kLiftWithCallerRequest (its own hold
  // and the host's request, for callers that resume right after the load).
  // A hold another holder (setChunk, a reload) took is never lifted.
  int32_t mayLiftSuspend;
  // What the load in progress has lifted (liftLoadHold's answer), 0 nothing.
  int32_t suspendLifted;
  // 1 while a loading popup shows this load's progress.
  int32_t popupShown;
  // The popup's windows and thread (null where the platform has no popup).
  platform::ProgressPopup* popup;
  // The editor's toolbar state: written by a load (on whatever thread the
  // host loads from) and by the editor's window procedure.
  std::atomic<int32_t> toolbarMode;
  char progressText[kProgressTextSize];  // the progress line as last shown
  char popupCaption[kProgressTextSize];  // "Velostrin is loading file ..."
  // The LAST lines as their first replay compiled them, kept while the
  // instrument file compiles (null otherwise).
  LastLineCache* lastLines;
};

}  // namespace velostrin
