/*
 * Fills the knob style table and the colour slots it keeps in ui.values. applyLayoutDefaults
 * writes the default UI colours and styles that the later steps read. resolveKnobBitmapChoices
 * sets each knob's bitmap choice, which resolveKnobStyles then uses for its border and pointer
 * fallbacks. Entry 0 holds the defaults and entry k + 1 holds knob k. The first pass of
 * resolveKnobStyles computes entries no KNOB line defined from the UI settings. Later passes give
 * every unset colour slot, low border, pointer and negative inner style its value from entry 0.
 */
#include "editor/knob_style.h"

#include <cmath>

namespace velostrin {

namespace {

struct Colour {
  int16_t r;
  int16_t g;
  int16_t b;
  // Any negative component marks the whole colour unset.
  bool unset() const { return r < 0 || g < 0 || b < 0; }
};

Colour readColour(const UiSettings& ui, int entry) {
  return Colour{ui.values[entry], ui.values[entry + 1], ui.values[entry + 2]};
}

void writeColour(UiSettings& ui, int entry, Colour c) {
  ui.values[entry] = c.r;
  ui.values[entry + 1] = c.g;
  ui.values[entry + 2] = c.b;
}

Colour uiColour(const UiSettings& ui, int c) { return readColour(ui, kUiColour + 3 * c); }
Colour slotColour(const UiSettings& ui, int entry, int slot) {
  return readColour(ui, knobStyleColourEntry(entry, slot));
}
void setSlot(UiSettings& ui, int entry, int slot, Colour c) { writeColour(ui, knobStyleColourEntry(entry, slot), c); }
constexpr Colour kUnsetColour{kUiUnset, kUiUnset, kUiUnset};

}  // namespace

void applyLayoutDefaults(UiSettings& ui, const int systemColours[4][3], int defaultDiameter) {
  const auto fill = [&](int c, int r, int g, int b) {
    // Only unset colours are filled, so colours the layout set are kept; each component is masked
    // to 0..255.
    if (!uiColour(ui, c).unset()) return;
    writeColour(ui, kUiColour + 3 * c,
                Colour{static_cast<int16_t>(r & 0xFF), static_cast<int16_t>(g & 0xFF), static_cast<int16_t>(b & 0xFF)});
  };
  for (int c = 0; c < 4; ++c) fill(c, systemColours[c][0], systemColours[c][1], systemColours[c][2]);
  fill(kUiColourKnobFill, 160, 160, 160);
  fill(kUiColourKnobInner, 0, 0, 0);
  fill(kUiColourKnobOuter, 0, 0, 0);
  // Copies the text colour, which the loop above has already filled when it was unset.
  if (uiColour(ui, kUiColourFileName).unset()) writeColour(ui, kUiColour + 3 * kUiColourFileName, uiColour(ui, kUiColourText));
  if (ui.values[kUiDefaultInnerStyle] < 0) ui.values[kUiDefaultInnerStyle] = 0;
  if (ui.values[kUiDefaultOuterStyle] < 0) ui.values[kUiDefaultOuterStyle] = 0;
  // Unlike the lines above, the diameter is always overwritten.
  ui.values[kUiKnobDiameter] = static_cast<int16_t>(defaultDiameter);
}

void resolveKnobBitmapChoices(KnobStyleTable& styles, const bool hasFile[kKnobStyleEntries],
                              bool wantLoad[kKnobStyleEntries]) {
  for (int e = 0; e < kKnobStyleEntries; ++e) wantLoad[e] = false;
  const int32_t global = styles.bitmapOption[0];
  for (int k = 0; k < kKnobCount; ++k) {
    int32_t o = styles.bitmapOption[k + 1];
    // An option below -1000 gives choice -2 and loads nothing; an option from -1000 to -2 takes
    // the global option plus 1000.
    if (o < -1000) {
      styles.bitmapChoice[k] = -2;
      continue;
    }
    if (o < -1) o = global + 1000;
    int32_t choice = o;
    // An option in -1..300 loads the knob's own file when it has one. Without a file it becomes o
    // + 1000, or -2002 when the global option is below -1.
    if (o >= -1 && o <= 300) {
      if (hasFile[k + 1]) {
        wantLoad[k + 1] = true;
      } else {
        choice = global < -1 ? -2002 : o + 1000;
      }
    }
    styles.bitmapChoice[k] = choice;
  }
  // The global bitmap is loaded whenever its option is -1 or more, whatever the knobs chose.
  if (global >= -1) wantLoad[0] = true;
}

void resolveKnobStyles(KnobStyleTable& styles, UiSettings& ui, float uiScale) {
  if (!std::isfinite(uiScale) || uiScale <= 0.0f) uiScale = 1.0f;
  const int16_t* u = ui.values;
  const int32_t g = styles.bitmapOption[0];
  for (int i = 0; i < kKnobStyleEntries; ++i) {
    // Entries a KNOB line defined are skipped here; the fallback passes below still reach them.
    if (styles.definedByKnob[i] >= 0) continue;
    const int k = i - 1;
    if (i == 0) {
      // Slot 4 is cleared so that the fallback pass fills it from entry 0's slot 5.
      setSlot(ui, 0, 1, uiColour(ui, kUiColourKnobOuter));
      setSlot(ui, 0, 2, uiColour(ui, kUiColourKnobInner));
      setSlot(ui, 0, 4, kUnsetColour);
      setSlot(ui, 0, 5, uiColour(ui, kUiColourKnobFill));
      setSlot(ui, 0, 6, uiColour(ui, kUiColourKnobInner));
    } else {
      // Each knob's inner and fill colours are read at a stride of 6 in ui.values.
      const Colour inner = readColour(ui, kUiKnobInnerColour + 6 * k);
      setSlot(ui, i, 1, inner);
      setSlot(ui, i, 3, kUnsetColour);
      setSlot(ui, i, 4, readColour(ui, kUiKnobFillColour + 6 * k));
      setSlot(ui, i, 5, inner);
    }
    // Border.
    int border;
    if (i == 0) {
      border = g < -1 ? u[kUiDefaultBorder] : 0;
    } else {
      border = u[kUiKnobBorder + k] >= 0 ? u[kUiKnobBorder + k] : u[kUiDefaultBorder];
      if (static_cast<int16_t>(styles.bitmapOption[i]) > 1001) border = 0;
    }
    // Borders are stored in tenths: 15 gives a width of 1.5.
    styles.borderWidth[i] = static_cast<float>(border) * 0.1f;
    // Pointer.
    int s;
    int d;
    if (i == 0) {
      s = g < -1 ? u[kUiDefaultOuterStyle] : static_cast<int16_t>(g);
      d = u[kUiKnobDiameter];
    } else {
      s = u[kUiKnobOuterStyle + k] >= 0 ? u[kUiKnobOuterStyle + k] : u[kUiDefaultOuterStyle];
      const int32_t o = styles.bitmapOption[i];
      if (o > -1001) {
        // A knob option from -1000 to -2 defers to the global option g, and any option of -1 or
        // more replaces the outer style.
        const int32_t option = o <= -2 ? g : o;
        if (option >= -1) s = option;
      }
      // A diameter of -1000 or below means the default diameter.
      d = u[kUiKnobPlacement + 3 * k + 2];
      if (d <= -1000) d = u[kUiKnobDiameter];
    }
    float pointer;
    if (s < 0) {
      pointer = 0.0f;
    } else if (s == 0) {
      pointer = -200.0f;
    } else {
      // Pointer size grows with the fourth root of the style: style 16 and diameter 40 give 2 x 40
      // x 0.025 = 2, before scaling by uiScale.
      pointer = static_cast<float>(std::fabs(std::pow(static_cast<double>(s), 0.25) * d * 0.025));
    }
    styles.pointerSize[i] = pointer * uiScale;
    // Inner style.
    styles.innerStyle[i] = (i > 0 && u[kUiKnobInnerStyle + k] >= 0) ? u[kUiKnobInnerStyle + k] : u[kUiDefaultInnerStyle];
  }
  // Entry 0's own defaults.
  const auto fillUnset = [&](int slot, Colour c) {
    if (slotColour(ui, 0, slot).unset()) setSlot(ui, 0, slot, c);
  };
  fillUnset(1, uiColour(ui, kUiColourKnobOuter));
  fillUnset(2, uiColour(ui, kUiColourKnobInner));
  fillUnset(5, uiColour(ui, kUiColourKnobFill));
  fillUnset(6, uiColour(ui, kUiColourKnobInner));
  // Every entry's unset slots from entry 0, one slot higher.
  static constexpr int kFrom[][2] = {{0, 1}, {1, 2}, {3, 4}, {4, 5}, {5, 6}};
  for (int i = 0; i < kKnobStyleEntries; ++i) {
    for (const auto& pair : kFrom) {
      if (slotColour(ui, i, pair[0]).unset()) setSlot(ui, i, pair[0], slotColour(ui, 0, pair[1]));
    }
  }
  // Border fallbacks.
  float& border0 = styles.borderWidth[0];
  // Entry 0's border, if still below -9999, becomes -1 for a global option below -3000 and 0 for
  // option 0; other options leave it as it is.
  if (border0 < -9999.0f) {
    if (g < -3000) {
      border0 = -1.0f;
    } else if (g == 0) {
      border0 = 0.0f;
    }
  }
  for (int k = 0; k < kKnobCount; ++k) {
    float& b = styles.borderWidth[k + 1];
    // Knob borders below -1000 take entry 0's; if that is still below -9999, knobs with a bitmap
    // choice of -1 or more get 0.
    if (b < -1000.0f) b = border0;
    if (b < -9999.0f && styles.bitmapChoice[k] >= -1) b = 0.0f;
  }
  // Pointer fallbacks.
  float& pointer0 = styles.pointerSize[0];
  if (pointer0 < -9999.0f) {
    if (g < -3000) {
      pointer0 = -200.0f;
    } else if (g == 0) {
      pointer0 = 0.0f;
    }
  }
  // A pointer smaller than 0.2 either way, or below -1000, becomes 0.
  if (std::fabs(pointer0) < 0.2f || pointer0 < -1000.0f) pointer0 = 0.0f;
  for (int k = 0; k < kKnobCount; ++k) {
    float& p = styles.pointerSize[k + 1];
    if (p < -1000.0f) p = pointer0;
    if (std::fabs(p) < 0.2f) p = 0.0f;
    // Below -9999 gives 0 for knobs with a bitmap choice of -1 or more and -200 otherwise;
    // -9999..-1000 gives 0, and anything above 100 becomes 10000000.
    if (p < -9999.0f) {
      p = styles.bitmapChoice[k] >= -1 ? 0.0f : -200.0f;
    } else if (p <= -1000.0f) {
      p = 0.0f;
    } else if (p > 100.0f) {
      p = 10000000.0f;
    }
  }
  // Inner style fallback.
  for (int i = 1; i < kKnobStyleEntries; ++i) {
    // Negative inner styles take entry 0's.
    if (styles.innerStyle[i] < 0) styles.innerStyle[i] = styles.innerStyle[0];
  }
}

}  // namespace velostrin
