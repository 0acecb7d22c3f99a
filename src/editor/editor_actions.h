// The arithmetic and texts of the editor window's own actions: zoom steps,
// the wheel zones' HIDEUI and DEBUG wraps, what a dropped file is, the
// automatic toolbar's threshold and the status and program-table texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velostrin {

struct UiSettings;

// The Zoom button's next step of 1, 1.2, 1.5, 2, 2.5, 3, 3.5, 4, 0.5, 0.7.
float nextZoomStep(float zoom);
// The zoom after a wheel turn of delta over the Zoom button: zoom + delta /
// 1200 limited to 0.5..4 and rounded to a tenth.
float wheelZoom(float zoom, int delta);
// Percent shown for a zoom: truncate(zoom x 100 + 0.5).
int zoomPercent(float zoom);
// One wheel step of HIDEUI (0..10) and DEBUG (0..4), wrapping at the ends.
int wheelHideUi(int setting, int delta);
int wheelDebugLevel(int level, int delta);

// What a dropped file is, by the end of its name.
enum class DroppedFileKind { kInstrument, kSoundFont, kTuning };
DroppedFileKind droppedFileKind(std::string_view name);
// True when a file chosen in the Browse dialog or dropped is a SoundFont
// bank (".sf2", or ".sf3", which the importer refuses with its reason).
bool isSoundFontName(std::string_view name);

// The pointer height (pixels) under which the hidden toolbar shows.
int toolbarThresholdPixels(float uiScale);

// The automatic toolbar. Mode 0: hidden until the pointer comes near the top
// of the window; 1: shown until it leaves that band; any other value (a load
// running, an instrument whose name has no place of its own): always shown.
constexpr int kToolbarHidden = 0;
constexpr int kToolbarShown = 1;
constexpr int kToolbarFixed = 1000;

// The mode after the pointer moved to pointerY (signed client pixels): 0
// becomes 1 above the threshold line, 1 becomes 0 on or below it; every other
// mode stays.
int toolbarModeAfterPointer(int mode, int pointerY, float uiScale);

// True when UIMOD 600 or 700 gave the temperament label or box any of its
// values: the temperament controls then stay shown with a hidden toolbar.
bool temperamentPlaced(const UiSettings& ui);

// What a toolbar mode shows: the Browse, Reload, Zoom and "SF2 import"
// buttons with the version label, and the temperament box with its label.
struct ToolbarShow {
  bool buttons = true;
  bool temperament = true;
};
ToolbarShow toolbarShows(int mode, bool temperamentIsPlaced);

// The visual style a control gets from UIMOD 1 (UiSettings entry 3): the
// "Explorer" style when it is above 0, none otherwise. Controls whose style
// is only ever taken away keep the window system's default when it is on.
enum class VisualStyle { kDefault, kExplorer, kNone };
VisualStyle visualStyleOf(const UiSettings& ui, bool explorerWhenOn);

// The polyphony label's text.
struct PolyTextInputs {
  int voices = 0;
  bool postRunning = false;
  int debugLevel = 0;
  double blockStartSeconds = 0.0;
  double hostSeconds = 0.0;
  uint32_t hostFlags = 0;
  bool sequencerVarExists = false;
  double elapsedBars = 0.0;
};
std::string polyLabelText(const PolyTextInputs& in);
std::string tempoLabelText(float bpm);                          // "%.2f BPM"
std::string timeSignatureText(int numerator, int denominator);  // "%d / %d"
std::string programLabelText(int program);                      // "PROGRAM: %d"
std::string bankLabelText(int bank);                            // "BANK: %d"

// The program table text: header, one line per channel with its bank,
// program and program name, and the pedal line.
struct ProgramTableInputs {
  int bank[16] = {};
  int program[16] = {};
  std::string name[16];  // empty: "UnnamedProgram"
  bool pedal[16] = {};
};
std::string programTableText(const ProgramTableInputs& in);

}  // namespace velostrin
