// The look of the editor as the instrument language sets it: the table of
// signed 16-bit UI settings (UIMOD items, colours, knob positions), the
// interface size and HIDEUI level, the background image, the SAMPLEUI rows,
// the knob style table and the VARs' tooltip texts. Directives fill them
// while a load compiles; the editor's layout reads them.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/zeroed_array.h"

namespace velostrin {

constexpr int kUiSettingCount = 16384;
// A UI setting no line has set. Any negative value reads as unset.
constexpr int16_t kUiUnset = -32768;
constexpr int kUiTextSize = 512;

// ---- Entries of UiSettings::values ----
constexpr int kUiKnobDiameter = 0;        // the layout's working default diameter
constexpr int kUiDefaultInnerStyle = 1;   // UIMOD 0
constexpr int kUiDefaultOuterStyle = 2;   // UIMOD 0
constexpr int kUiVisualStyles = 3;        // UIMOD 1
constexpr int kUiDefaultBorder = 6;       // border width x 10, UIMOD 0
constexpr int kUiAntialiasing = 9;        // samples per axis 1..4, UIMOD 3
constexpr int kUiKnobBitmapItem = 300;    // + 3j: bitmap option of UIMOD 100 + j
constexpr int kUiKnobPlacement = 1200;    // + 3k: x, y, diameter of knob k
constexpr int kUiLabelPlacement = 1800;   // + 3j: UIMOD 600 + j
constexpr int kUiComboPlacement = 2100;   // + 3j: UIMOD 700 + j
constexpr int kUiColour = 2127;           // + 3c: red, green, blue of UI colour c (UIMOD 709 + c)
constexpr int kUiKnobInnerColour = 3000;  // + 6k
constexpr int kUiKnobFillColour = 3003;   // + 6k
constexpr int kUiKnobOuterColour = 4000;  // + 3k
constexpr int kUiKnobInnerStyle = 4500;   // + k
constexpr int kUiKnobOuterStyle = 4700;   // + k
constexpr int kUiFileNameText = 4900;     // x, y, font size, font weight of the instrument name
constexpr int kUiKnobBorder = 6000;       // + k: border width x 10
constexpr int kUiDefaultDiameter = 6143;  // UIMOD 0 and KNOB 0; negative: compact knob
constexpr int kUiKnobStyleColour = 3997;  // + 1000 s + 3 i: colour slot s of knob style entry i

// UI colours the editor uses (UIMOD 709 + c).
constexpr int kUiColourBackground = 0;
constexpr int kUiColourText = 1;
constexpr int kUiColourButton = 2;
constexpr int kUiColourButtonText = 3;
constexpr int kUiColourKnobFill = 4;
constexpr int kUiColourKnobInner = 5;
constexpr int kUiColourKnobOuter = 6;
constexpr int kUiColourFileName = 7;
constexpr int kUiColourCount = 25;

struct UiSettings {
  int16_t values[kUiSettingCount];
  int32_t interfaceWidth;  // INTERFACE, in editor units
  int32_t interfaceHeight;
  int32_t hideUiSetting;   // HIDEUI 0..999; the layout takes above 10 as 10
  int32_t backgroundMode;  // UIMOD 4: 1..5 a background image, 0 none
  char backgroundFile[kUiTextSize];
  // UIMOD 5: the layout redraw interval (redraw 1) and the minimum interval
  // between automation pushes to the host and parameter-display refreshes
  // (redraw 2), in milliseconds. Every load starts them at 1000 and 100.
  std::atomic<int32_t> redrawInterval[2] = {1000, 100};
  // The editor's zoom, 0.5..4: UIMOD 6, the Zoom button and wheel, the state
  // chunk. Loads keep it.
  float zoom = 1.0f;
};

// redraw 1 (which 0) or redraw 2 (which 1) in milliseconds, never negative.
inline uint64_t redrawIntervalMs(const UiSettings& ui, int which) {
  const int32_t ms = ui.redrawInterval[which].load(std::memory_order_relaxed);
  return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}

// ---- SAMPLEUI rows ----
constexpr int kSampleUiRowCount = 32;
constexpr int kSampleUiNameSize = 128;

struct SampleUiRow {
  int16_t slot;  // the SampleSlot the row edits
  int16_t x;     // editor units
  int16_t y;
  char name[kSampleUiNameSize];
};

struct SampleUiRows {
  int16_t count;
  SampleUiRow rows[kSampleUiRowCount];
};

// ---- Knob style table: entry 0 the defaults, entry k + 1 knob k ----
constexpr int kKnobStyleEntries = 129;
constexpr int kKnobCount = 128;
constexpr int kKnobColourSlots = 7;

// bitmapOption values.
constexpr int32_t kKnobOwnBitmap = 0;
constexpr int32_t kKnobDefaultBitmap = -2;        // a knob entry: use entry 0's bitmap
constexpr int32_t kKnobDrawnFace = -2000;         // a knob entry: no bitmap; entry 0: nothing set
constexpr int32_t kKnobNoDefaultBitmap = -20000;  // entry 0 only
constexpr int32_t kKnobGlobalBitmapOff = -2002;   // UIMOD 100 with no usable file
constexpr float kKnobSizeUnset = -10000.0f;

struct KnobStyleTable {
  int32_t bitmapOption[kKnobStyleEntries];
  int32_t bitmapChoice[kKnobCount];          // resolved by the layout
  int16_t definedByKnob[kKnobStyleEntries];  // 0 or more: a KNOB line defined the entry
  float borderWidth[kKnobStyleEntries];
  float pointerSize[kKnobStyleEntries];
  int16_t innerStyle[kKnobStyleEntries];
};

// The first of the three UiSettings entries of colour slot s of entry i.
constexpr int knobStyleColourEntry(int entry, int slot) {
  return kUiKnobStyleColour + 1000 * slot + 3 * entry;
}

// ---- Tooltip texts of the VARs ----
// A block taken zero-filled (every text empty): only an instrument with
// TOOLTIP lines writes it (markUsed first), and a load clears it only then.
struct ToolTipTexts {
  ZeroedArray<char[kUiTextSize], 128> text;
};

// The font size the layout scales by: SETFONT keeps a signed height (the
// sign picks how the font is matched), the scale needs a positive size.
constexpr int layoutFontSize(int fontHeight) {
  const int size = fontHeight < 0 ? -fontHeight : fontHeight;
  return size < 1 ? 1 : size;
}

}  // namespace velostrin
