/*
 * Turns the editor's current values into the next ones or into display text: zoom cycling and
 * wheel zoom, wrapping wheel counters for HIDEUI and DEBUG, the kind of a dropped file, the
 * automatic toolbar's mode changes and what each mode shows, the visual style, and the status and
 * program-table strings. No function keeps state, so callers store each result and pass it back on
 * the next call.
 */
#include "editor/editor_actions.h"

#include <cmath>

#include "compiler/ui_settings.h"
#include "core/text_format.h"
#include "core/text_util.h"

namespace velostrin {

float nextZoomStep(float zoom) {
  // A NaN or infinite zoom restarts the cycle at 1.
  if (!std::isfinite(zoom)) return 1.0f;
  if (zoom >= 4.0f) return 0.5f;
  // 0.6 goes to 0.7; every other value under 1, including ones under 0.5, goes to 1.
  if (zoom >= 0.5f && zoom < 0.7f) return 0.7f;
  if (zoom < 1.0f) return 1.0f;
  static constexpr float kSteps[] = {1.2f, 1.5f, 2.0f, 2.5f, 3.0f, 3.5f, 4.0f};
  // A zoom that is a step (within float rounding) goes to the one after it.
  for (float step : kSteps) {
    // The tolerance keeps a step stored a hair above its value from coming back as itself: 1.5
    // gives 2.0, and 3.7 gives 4.0.
    if (step > zoom + 1e-4f) return step;
  }
  return 0.5f;
}

float wheelZoom(float zoom, int delta) {
  if (!std::isfinite(zoom)) zoom = 1.0f;
  float z = zoom + static_cast<float>(delta) / 1200.0f;
  if (z < 0.5f) z = 0.5f;
  if (z > 4.0f) z = 4.0f;
  // Rounds to the nearest tenth: 1.234 gives 12.84, truncated to 12, so about 1.2, since 0.1f is
  // inexact.
  return static_cast<float>(static_cast<int>(z * 10.0f + 0.5f)) * 0.1f;
}

int zoomPercent(float zoom) {
  const float p = zoom * 100.0f + 0.5f;
  // NaN fails both comparisons, and values past the int range would overflow the cast; both show
  // 100.
  if (!(p > -2.0e9f && p < 2.0e9f)) return 100;
  return static_cast<int>(p);
}

int wheelHideUi(int setting, int delta) {
  // long long keeps INT_MAX + 1 from overflowing. Out-of-range settings wrap too: 15 with delta 0
  // gives 0, and -3 gives 10.
  long long s = setting;
  if (delta > 0) ++s;
  if (delta < 0) --s;
  if (s < 0) return 10;
  if (s > 10) return 0;
  return static_cast<int>(s);
}

int wheelDebugLevel(int level, int delta) {
  long long s = level;
  if (delta > 0) ++s;
  if (delta < 0) --s;
  if (s < 0) return 4;
  if (s > 4) return 0;
  return static_cast<int>(s);
}

// A SoundFont 3 bank goes to the importer too, which names the format it
// refuses instead of the instrument loader failing on its bytes.
bool isSoundFontName(std::string_view name) {
  return endsWithNoCase(name, ".sf2") || endsWithNoCase(name, ".sf3");
}

DroppedFileKind droppedFileKind(std::string_view name) {
  // The SoundFont test comes first; any other name, even one without an extension, is treated as
  // an instrument.
  if (isSoundFontName(name)) return DroppedFileKind::kSoundFont;
  if (endsWithNoCase(name, ".scl") || endsWithNoCase(name, ".tun")) return DroppedFileKind::kTuning;
  return DroppedFileKind::kInstrument;
}

int toolbarThresholdPixels(float uiScale) {
  const float t = 24.0f * uiScale;
  // NaN or a non-positive scale gives 0, so the hidden toolbar then shows only for a negative
  // pointerY.
  if (!(t > 0.0f)) return 0;
  if (t > 2.0e9f) return 2000000000;
  return static_cast<int>(t);
}

int toolbarModeAfterPointer(int mode, int pointerY, float uiScale) {
  const int threshold = toolbarThresholdPixels(uiScale);
  // At scale 1 the line is at 24: a hidden toolbar shows at pointerY 10, and a shown one hides at
  // 24.
  if (mode == kToolbarHidden && pointerY < threshold) return kToolbarShown;
  if (mode == kToolbarShown && pointerY >= threshold) return kToolbarHidden;
  return mode;
}

bool temperamentPlaced(const UiSettings& ui) {
  // Looks at the first three entries of the temperament label's and box's placements; any value of
  // 0 or more counts.
  for (int i = 0; i < 3; ++i)
    if (ui.values[kUiLabelPlacement + i] >= 0 || ui.values[kUiComboPlacement + i] >= 0) return true;
  return false;
}

ToolbarShow toolbarShows(int mode, bool temperamentIsPlaced) {
  // Every mode except hidden, the shown mode included, keeps both defaults.
  ToolbarShow show;
  if (mode == kToolbarHidden) {
    show.buttons = false;
    show.temperament = temperamentIsPlaced;
  }
  return show;
}

VisualStyle visualStyleOf(const UiSettings& ui, bool explorerWhenOn) {
  if (ui.values[kUiVisualStyles] > 0) return explorerWhenOn ? VisualStyle::kExplorer : VisualStyle::kDefault;
  return VisualStyle::kNone;
}

std::string polyLabelText(const PolyTextInputs& in) {
  std::string text = formatString("Poly: %d", in.voices);
  if (in.postRunning) text += "+P";
  if (in.debugLevel > 0) text += formatString(" T: %.2f", in.blockStartSeconds);
  if (in.debugLevel > 1) {
    text += formatString(" HT: %.2f", in.hostSeconds);
    // The flags in base 2, most significant bit first.
    char bits[33];
    int n = 0;
    // Bits are collected least significant first and appended in reverse: flags 6 give "011",
    // printed as "110". The buffer holds all 32 bits and needs no terminator.
    for (uint32_t f = in.hostFlags; f != 0; f >>= 1) bits[n++] = (f & 1) ? '1' : '0';
    if (n == 0) bits[n++] = '0';
    text += " HF: ";
    while (n > 0) text += bits[--n];
  }
  if (in.debugLevel > 0 && in.sequencerVarExists) text += formatString(" ST: %.2f", in.elapsedBars);
  return text;
}

std::string tempoLabelText(float bpm) { return formatString("%.2f BPM", static_cast<double>(bpm)); }
std::string timeSignatureText(int numerator, int denominator) {
  return formatString("%d / %d", numerator, denominator);
}
std::string programLabelText(int program) { return formatString("PROGRAM: %d", program); }
std::string bankLabelText(int bank) { return formatString("BANK: %d", bank); }

std::string programTableText(const ProgramTableInputs& in) {
  std::string text = "CH  BANK PRG Program Name\r\n";
  for (int c = 0; c < 16; ++c) {
    text += formatString("%2d", c);
    text += formatString(" %5d", in.bank[c]);
    text += formatString(" %3d", in.program[c]);
    text += " " + (in.name[c].empty() ? std::string("UnnamedProgram") : in.name[c]) + "\r\n";
  }
  text += "PEDALs or SOSTENUTOs per channel:\r\n0 1 2 3 4 5 6 7 8 9 101112131415\r\n";
  for (bool on : in.pedal) text += on ? "* " : "- ";
  return text;
}

}  // namespace velostrin
