// The arithmetic and texts of the editor window's own actions: zoom steps,
// the wheel zones' HIDEUI and DEBUG wraps, what a dropped file is, the
// automatic toolbar's threshold and the status and program-table texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velostrin {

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
// True when a file chosen in the Browse dialog is a SoundFont (".sf2").
bool isSoundFontName(std::string_view name);

// The pointer height (pixels) under which the hidden toolbar shows.
int toolbarThresholdPixels(float uiScale);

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
std::string tempoLabelText(float bpm);                       // "%.2f BPM"
std::string timeSignatureText(int numerator, int denominator);  // "%d / %d"
std::string programLabelText(int program);                   // "PROGRAM: %d"
std::string bankLabelText(int bank);                         // "BANK: %d"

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
