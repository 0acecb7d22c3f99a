// The layout rebuild: scale, fonts, brushes, the window size, the background
// snapshot and every control of the editor, made hidden and shown at once.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/log.h"
#include "core/plugin.h"
#include "editor/plugin_editor.h"
#include "editor/win32/editor_internal.h"
#include "platform/platform.h"

namespace velostrin {

namespace {

constexpr UINT kComboSetMinVisible = 0x1701;  // CB_SETMINVISIBLE (common controls 6)
constexpr char kVersionText[] = "Version 1.0.200 Release";

// The HIDEUI level in force for a HIDEUI setting.
int hideUiLevel(Plugin& p) {
  // The HIDEUI setting becomes a layout level here, and the result is not always the setting
  // itself.
  int h = p.uiSettings.hideUiSetting;
  const int debug = logLevel(p.log);
  const int names = p.programNames.count;
  // Settings 7 and 9 choose a level from the debug level and the program-name count. With 7, debug
  // 0 or below gives 10 for two or more programs and 4 otherwise, debug 1 gives 6 when any name
  // exists and 8 when none, and debug 2 and up give 0. Setting 9 always takes the 10-or-4 choice.
  if (h == 7) {
    if (debug <= 0) return names > 1 ? 10 : 4;
    if (debug == 1) return names >= 1 ? 6 : 8;
    return 0;
  }
  if (h == 9) return names > 1 ? 10 : 4;
  // Negative settings read as 0. Values above 10 are clamped, and the clamp is written back, so
  // the stored setting also becomes 10.
  if (h < 0) return 0;
  if (h > 10) {
    p.uiSettings.hideUiSetting = 10;
    return 10;
  }
  return h;
}

// Height in layout units of the area above the knob grid for each level; computeGrid adds the grid
// rows below it. Levels without a case, such as 4, 5 and 8, get 53.
int baseHeight(int level) {
  switch (level) {
    case 0: return 150;
    case 1: return 110;
    case 2: return 91;
    case 3: return 72;
    case 6: return 72;
    case 10: return 373;
    default: return 53;
  }
}

// Truncation of a float to int with no undefined conversion.
int trunc(double v) {
  // NaN fails both comparisons and is not above 0, so it yields INT32_MIN. Finite out-of-range
  // values saturate to the nearer limit. Inside the range the cast drops the fraction toward zero,
  // so -1.7 becomes -1.
  if (!(v > -2147483648.0 && v < 2147483647.0)) return v > 0 ? 2147483647 : INT32_MIN;
  return static_cast<int>(v);
}

// Layout numbers shared by computeGrid and the view builders, all in unscaled units. d0 is the
// default knob diameter, cf the full column width and c the column width in use (smaller when
// compact), both scaled by r. rowHeight is one grid row and top the y of the first row. gridWidth
// is the width the knobs share. logSize is a percentage for a right log and a height for a bottom
// log.
struct Grid {
  double r = 1.0;  // knob ratio
  int d0 = 30;
  bool compact = false;
  int cf = 160;
  int c = 160;
  int rowHeight = 71;
  int columns = 1;
  int gridKnobs = 0;
  int top = 0;
  int gridWidth = 800;
  int width = 800;   // W
  int height = 600;  // H
  int logPlace = 0;  // 0 none, 1 right, 2 bottom
  int logSize = 0;
  int logBorder = 0;
};

void computeGrid(PluginEditor& editor, EditorWindows& w, Grid& g, int keyswitchGroups) {
  Plugin& p = editor.plugin();
  // A zero or negative scale counts as 1, so the divisions below stay finite.
  const double s = w.uiScale > 0.0f ? w.uiScale : 1.0;
  // r compares the knob font's layout size with the UI font's; 12 over 16 gives 0.75, which
  // narrows the columns below.
  g.r = static_cast<double>(layoutFontSize(editor.knobFontHeight)) / layoutFontSize(editor.fontHeight);
  const int screenW = ::GetSystemMetrics(SM_CXSCREEN);
  const int screenH = ::GetSystemMetrics(SM_CYSCREEN);
  // The width is at least 800 units but never wider than the screen in units: a 1920-pixel screen
  // at scale 1.5 caps it at 1280. An unknown screen width (0) skips the cap.
  int wUnits = p.uiSettings.interfaceWidth < 800 ? 800 : p.uiSettings.interfaceWidth;
  const int screenUnits = trunc(screenW / s);
  if (screenW > 0 && screenUnits < wUnits) wUnits = screenUnits;
  // The height keeps 50 pixels of the screen free: 1080 pixels at scale 1.5 allow (1080 - 50) /
  // 1.5 = 686 units. Without a screen height the limit is 100000.
  const int hMax = screenH > 0 ? trunc((screenH - 50) / s) : 100000;
  int h = p.uiSettings.interfaceHeight < hMax ? p.uiSettings.interfaceHeight : hMax;
  if (h < 0) h = 0;
  g.width = wUnits < 1 ? 1 : wUnits;

  // Default diameter.
  int d0 = p.uiSettings.values[kUiDefaultDiameter];
  g.compact = false;
  // A negative diameter asks for compact knobs of that size, which have no name or value labels.
  // Below -1000 it counts as unset and gives the 30-unit default, non-compact.
  if (d0 < -1000) {
    d0 = 30;
  } else if (d0 < 0) {
    d0 = -d0;
    g.compact = true;
  }
  if (d0 > 200) d0 = 200;
  // The knob stays at least 30 pixels across: at scale 2 any diameter under 15 units becomes 15.
  // The result is written back as the knob diameter setting.
  if (d0 * s < 30) d0 = trunc(30 / s);
  g.d0 = d0;
  p.uiSettings.values[kUiKnobDiameter] = static_cast<int16_t>(d0);

  // The full column is 160 units unless 1.2 times the diameter is wider: d0 = 150 with r = 1 gives
  // 180. Compact columns fit only the knob plus 5, and their rows drop the 36-unit label space. d0
  // = 30 with r = 1 gives the default row of 30 + 36 + 5 = 71.
  g.cf = 160;
  if (trunc(1.2 * d0) > 160 * g.r) g.cf = trunc(1.2 * d0 / g.r);
  g.c = g.compact ? trunc((d0 + 5) / g.r) : g.cf;
  g.rowHeight = g.compact ? d0 + 5 : d0 + trunc(36 * g.r) + 5;
  if (g.c < 1) g.c = 1;

  // Only knobs with both x and y unset in their placement triple go into the grid; placed knobs
  // are left out of the rows.
  const int n = p.engine.vstVarCount < 0 ? 0 : (p.engine.vstVarCount > kKnobCount ? kKnobCount : p.engine.vstVarCount);
  g.gridKnobs = 0;
  for (int k = 0; k < n; ++k)
    if (p.uiSettings.values[kUiKnobPlacement + 3 * k] < 0 && p.uiSettings.values[kUiKnobPlacement + 3 * k + 1] < 0)
      ++g.gridKnobs;

  const int debug = logLevel(p.log);
  int v = p.log.logWindowSize;
  g.logBorder = p.log.logWindowBorder;
  // With a debug level of 1 or more, a log size of 80 or less puts the log on the right, and the
  // size is the percent of the width left to the knobs. Larger sizes put the log at the bottom,
  // and the size is its height in units.
  g.logPlace = debug >= 1 ? (v <= 80 ? 1 : 2) : 0;
  const int level = w.hideUiLevel;
  // A second pass runs only after a bottom log that did not fit has been moved to the right; it
  // then recounts the columns for the narrower grid.
  for (int pass = 0; pass < 2; ++pass) {
    const double span = g.c * g.r;
    if (g.logPlace == 1) {
      // A right log leaves v percent of the width to the knobs: v = 60, width 800, c = 160, r = 1
      // gives 48000 / 16000 = 3 columns. Without it the same grid has 800 / 160 = 5.
      g.columns = trunc(static_cast<double>(v) * g.width / (g.c * 100.0 * g.r));
    } else {
      const int cellWidth = trunc(span) < 1 ? 1 : trunc(span);
      g.columns = g.width / cellWidth;
    }
    if (g.columns < 1) g.columns = 1;
    // Rows round up, so 7 grid knobs in 3 columns need 3 rows. The content is the header plus the
    // rows, or the keyswitch column (23 units per group plus 54) plus the rows if that is taller.
    // The window is never shorter than the content.
    const int rows = (g.gridKnobs + g.columns - 1) / g.columns;
    const int f = rows * g.rowHeight;
    int content = baseHeight(level) + f;
    const int keyswitchContent = 23 * keyswitchGroups + f + 54;
    if (keyswitchContent > content) content = keyswitchContent;
    int hh = h > content ? h : content;
    // A bottom log that would push the window past hMax shrinks to the room left. If that leaves
    // less than twice the border plus 81 units, it becomes a right log at 50 percent.
    if (g.logPlace == 2 && hMax < hh + v) {
      v = hMax - hh;
      if (v < 2 * g.logBorder + 81) {
        g.logPlace = 1;
        v = 50;
        continue;
      }
    }
    // The grid sits at the bottom of the content area, so extra requested height goes above it. A
    // bottom log adds its height beneath.
    g.top = hh - f;
    if (g.logPlace == 2) hh += v;
    g.height = hh;
    break;
  }
  g.logSize = v;
  g.gridWidth = g.logPlace == 1 ? g.width * v / 100 : g.width;
}

// Heights arrive already in pixels.
HFONT makeFont(int height, int weight, const char* face) {
  const std::wstring wide = toWide(face, 31);
  return ::CreateFontW(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS,
                       CLEARTYPE_QUALITY, FF_SWISS, wide.c_str());
}

void setFont(HWND window, HFONT font) {
  // Redraw is FALSE because the rebuild runs with the main window hidden and WM_SETREDRAW off.
  if (window != nullptr && font != nullptr) ::SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
}

HBITMAP loadBitmapFile(const std::string& file) {
  if (file.empty()) return nullptr;
  // LR_LOADFROMFILE reads the path from disk and LR_CREATEDIBSECTION keeps the bitmap as a DIB
  // section; a file that cannot be read gives null.
  return static_cast<HBITMAP>(
      ::LoadImageW(nullptr, toWide(file, 511).c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION));
}

// The window background (colour and image) at the window's pixel size.
void paintBackground(PluginEditor& editor, EditorWindows& w, int width, int height) {
  Plugin& p = editor.plugin();
  const std::string file = p.uiSettings.backgroundFile;
  const bool changedFile = file != w.loadedBackgroundFile;
  HDC screen = ::GetDC(nullptr);
  // The snapshot bitmap is remade only when it is absent, the size changed or the image file
  // changed. It is at least 1 by 1 pixel, so a zero-size window still gets a valid bitmap.
  if (w.snapshotBitmap == nullptr || width != w.snapshotWidth || height != w.snapshotHeight || changedFile) {
    if (w.snapshotBitmap != nullptr) ::DeleteObject(w.snapshotBitmap);
    w.snapshotBitmap = ::CreateCompatibleBitmap(screen, width > 0 ? width : 1, height > 0 ? height : 1);
    w.snapshotWidth = width;
    w.snapshotHeight = height;
  }
  // The image is looked for first in the data folder and then under the name as given. The name is
  // recorded only on success, so a file that fails to load is tried again at each rebuild.
  if (changedFile) {
    if (w.backgroundImage != nullptr) ::DeleteObject(w.backgroundImage);
    w.backgroundImage = nullptr;
    w.loadedBackgroundFile.clear();
    if (!file.empty()) {
      const std::string path = platform::joinPath(p.names.dataFolder, file);
      w.backgroundImage = loadBitmapFile(platform::fileExists(path) ? path : file);
      if (w.backgroundImage != nullptr) w.loadedBackgroundFile = file;
    }
  }
  HDC dc = ::CreateCompatibleDC(screen);
  HGDIOBJ old = ::SelectObject(dc, w.snapshotBitmap);
  // The colour fill comes first, so any part the image leaves uncovered shows the background
  // colour. Mode 0 or below draws the colour alone.
  RECT all{0, 0, width, height};
  ::FillRect(dc, &all, w.backgroundBrush);
  const int mode = p.uiSettings.backgroundMode;
  // Mode 1 stretches the image over the whole window, 2 draws it at UI scale at the top left, and
  // 3 centres the scaled image. Mode 4 tiles it at its own pixel size, and higher modes tile the
  // scaled image. HALFTONE needs the brush-origin reset that follows it.
  if (mode > 0 && w.backgroundImage != nullptr) {
    BITMAP info{};
    ::GetObjectW(w.backgroundImage, sizeof info, &info);
    HDC image = ::CreateCompatibleDC(screen);
    HGDIOBJ oldImage = ::SelectObject(image, w.backgroundImage);
    ::SetStretchBltMode(dc, HALFTONE);
    ::SetBrushOrgEx(dc, 0, 0, nullptr);
    const int iw = info.bmWidth, ih = info.bmHeight;
    // sw and sh are the image size at UI scale, from the same toPixels conversion as the window
    // size.
    const int sw = toPixels(w.uiScale, static_cast<float>(iw)), sh = toPixels(w.uiScale, static_cast<float>(ih));
    if (mode == 1) {
      ::StretchBlt(dc, 0, 0, width, height, image, 0, 0, iw, ih, SRCCOPY);
    } else if (mode == 2) {
      ::StretchBlt(dc, 0, 0, sw, sh, image, 0, 0, iw, ih, SRCCOPY);
    } else if (mode == 3) {
      ::StretchBlt(dc, (width - sw) / 2, (height - sh) / 2, sw, sh, image, 0, 0, iw, ih, SRCCOPY);
    } else {
      // A zero tile size would never advance the loops, so tiling is skipped then.
      const int tw = mode == 4 ? iw : sw, th = mode == 4 ? ih : sh;
      if (tw > 0 && th > 0)
        for (int y = 0; y < height; y += th)
          for (int x = 0; x < width; x += tw) ::StretchBlt(dc, x, y, tw, th, image, 0, 0, iw, ih, SRCCOPY);
    }
    ::SelectObject(image, oldImage);
    ::DeleteDC(image);
  }
  ::SelectObject(dc, old);
  ::DeleteDC(dc);
  ::ReleaseDC(nullptr, screen);
}

HWND makeLabel(PluginEditor& editor, const std::string& text, int x, int y, int width, int height, DWORD extra = 0) {
  // Labels get control id 0; buttons and combos get ids offset by their toolbar entry or combo
  // index.
  return createScaledChild(editor, L"STATIC", text, WS_CHILD | WS_VISIBLE | extra, x, y, width, height, 0);
}

HWND makeButton(PluginEditor& editor, const std::string& caption, int x, int y, int width, int height, int entry,
                DWORD extra = 0) {
  return createScaledChild(editor, L"BUTTON", caption, WS_CHILD | WS_VISIBLE | WS_TABSTOP | extra, x, y, width,
                           height, kToolbarControlId + entry);
}

HWND makeCombo(PluginEditor& editor, int x, int y, int width, int combo) {
  // The 200-unit height is the height of the dropped-down list; CBS_DROPDOWNLIST makes the box
  // select-only.
  return createScaledChild(editor, L"COMBOBOX", "",
                           WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST | CBS_HASSTRINGS, x, y,
                           width, 200, kComboControlId + combo);
}

void addComboItem(HWND combo, const std::string& text) {
  if (combo != nullptr)
    ::SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(toWide(text, 255).c_str()));
}

// UIMOD 600 + j / 700 + j: x, y, width; negative is unset.
int placed(const Plugin& p, int base, int j, int field, int fallback) {
  // A negative stored coordinate or width means unset, so the caller's default position applies.
  const int v = p.uiSettings.values[base + 3 * j + field];
  return v >= 0 ? v : fallback;
}

void createKnobGrid(PluginEditor& editor, EditorWindows& w, const Grid& g) {
  Plugin& p = editor.plugin();
  const int n = p.engine.vstVarCount < 0 ? 0 : (p.engine.vstVarCount > kKnobCount ? kKnobCount : p.engine.vstVarCount);
  const double s = w.uiScale > 0.0f ? w.uiScale : 1.0;
  const int a0 = g.gridKnobs;
  const int q = g.columns < 1 ? 1 : g.columns;
  // lastRow is the number of knobs in a short last row, 0 when every row is full. gap spreads the
  // columns so the first starts at 0 and the last ends at gridWidth: 800 units with 4 columns of
  // 160 gives (800 - 640) / 3 = 53.3.
  const int lastRow = a0 % q;
  const double span = g.c * g.r;
  // The gap between columns; with one column there is none (no division by
  // Q - 1 = 0).
  const double gap = q > 1 ? (g.gridWidth - span * q) / (q - 1) : 0.0;
  int remaining = a0;
  // Knob variables are numbered from 600, so 603 is knob 3, and values below 600 match no knob.
  const int sequencerKnob = p.engine.sequencerVar >= 600 ? p.engine.sequencerVar - 600 : -1;
  for (int k = 0; k < n; ++k) {
    // The normalised value times 10000 is remembered for each knob as the grid is built.
    editor.rememberedDisplay[k] = loadVarNormalised(p.vstVars, k) * 10000.0f;
    const int ux = p.uiSettings.values[kUiKnobPlacement + 3 * k];
    const int uy = p.uiSettings.values[kUiKnobPlacement + 3 * k + 1];
    const int ud = p.uiSettings.values[kUiKnobPlacement + 3 * k + 2];
    // gi is the knob's index among the grid knobs, counted from remaining. A placed knob keeps the
    // last grid index (or 0), but its own x and y replace the grid position below.
    if (ux < 0 && uy < 0) --remaining;
    int gi = a0 - remaining - 1;
    if (gi < 0) gi = 0;
    int x;
    // One column, or a single knob alone in the last row, is centred. A last row of two or more is
    // centred as a group at span steps. Every other knob takes its column at steps of gap plus
    // span. With 7 knobs in 3 columns, knob 6 is centred alone.
    if (q == 1 || (lastRow == 1 && remaining == 0 && gi >= a0 - lastRow)) {
      x = trunc((g.gridWidth - span) * 0.5);
    } else if (gi >= a0 - lastRow && lastRow >= 2) {
      x = trunc((g.gridWidth - lastRow * span) * 0.5 + (gi % q) * span);
    } else {
      x = (gi % q) * trunc(gap + span);
    }
    int y = g.top + g.rowHeight * (gi / q);
    if (ux >= 0) x = ux;
    if (uy >= 0) y = uy;
    int d = g.d0;
    bool compact = g.compact;
    // Placement diameters of -999 and up replace the default under computeGrid's rules: negative
    // means compact, 200 is the maximum and 30 pixels the minimum. Values of -1000 and below keep
    // the default.
    if (ud >= -999) {
      d = ud < 0 ? -ud : ud;
      if (d > 200) d = 200;
      if (d * s < 30) d = trunc(30 / s);
      compact = ud < 0;
    }
    const std::string name = parameterNameText(p, k);
    const std::string display = parameterDisplayText(p, k);
    const std::string unit = parameterUnitText(p, k);
    const std::string tip = name + " is " + display + unit;
    const int labelHeight = trunc(18 * g.r);
    // The knob is centred in its column, using the compact width c or the full width cf. Full
    // knobs sit below a name label of 18 units times r, and the value label goes under the knob.
    const int kx = compact ? x + trunc(g.c * g.r * 0.5) - d / 2 : x + trunc(g.cf * g.r * 0.5) - d / 2;
    const int ky = compact ? y : y + labelHeight;
    w.knobWindows[k] = createScaledChild(editor, kKnobWindowClass, tip, WS_CHILD | WS_VISIBLE | WS_TABSTOP, kx, ky,
                                         d, d, kKnobControlId + k);
    if (!compact) {
      const double fh = layoutFontSize(editor.knobFontHeight);
      // Label widths are estimated at 0.6 font heights per character plus 5 and centred on the
      // column. An 8-character name at layout font size 10 gets 53 units.
      const int wn = trunc(fh * static_cast<double>(name.size()) * 0.6 + 5);
      w.knobNameLabels[k] = makeLabel(editor, name, trunc((g.cf * g.r - wn) * 0.5 + x), y, wn, labelHeight, SS_CENTER);
      const std::string value = display + unit;
      const int wv = trunc(fh * static_cast<double>(value.size()) * 0.6 + 5);
      w.knobValueLabels[k] =
          makeLabel(editor, value, trunc((g.cf * g.r - wv) * 0.5 + x), y + d + labelHeight, wv, labelHeight, SS_CENTER);
      setFont(w.knobNameLabels[k], w.knobFont);
      setFont(w.knobValueLabels[k], w.knobFont);
      w.valueLabelCentreX[k] = trunc(g.cf * g.r * 0.5 + x);
      w.valueLabelHeight[k] = labelHeight;
      w.valueLabelTop[k] = y + d + labelHeight;
    }
    std::string tipText;
    const std::string help = p.toolTips.text[k];
    // The sequencer knob's tip adds the tape file path, or "(none)" when there is none. Compact
    // knobs have no labels, so they put name, value and unit in the tip. Full knobs show only the
    // help text, because their labels carry the rest.
    if (k == sequencerKnob) {
      if (!help.empty()) tipText = help + "\r\n";
      if (compact) tipText += name + " status: " + display + " " + unit + "\r\n";
      tipText += p.chunk.tapeFilePath[0] != '\0' ? std::string("Tape file: \"") + p.chunk.tapeFilePath + "\""
                                                 : std::string("Tape file: (none)");
    } else if (compact) {
      tipText = help.empty() ? tip : help + "\r\n" + tip;
    } else {
      tipText = help;
    }
    // No tooltip is added when the text is empty.
    if (!tipText.empty()) w.knobTooltips[k] = addTooltip(editor, w.knobWindows[k], tipText);
  }
}

void createNormalView(PluginEditor& editor, EditorWindows& w, const Grid& g) {
  Plugin& p = editor.plugin();
  const int level = w.hideUiLevel;
  const int debug = logLevel(p.log);
  const bool busy = p.ui.busyState.load() >= 1;
  const bool branded = p.names.brandedBuild != 0;
  const double s = w.uiScale > 0.0f ? w.uiScale : 1.0;
  // The status column starts 22 units plus 5 pixels down, which is 27 units at scale 1.
  const int y0 = trunc(5 / s + 22);
  // Poly label width is 78 at debug 0, 148 at debug 1 and 358 from debug 2, plus 80 with a
  // sequencer variable when debug is above 0.
  int pw = 160 - 70 * (debug == 0) - 12;
  if (debug >= 2) pw += 210;
  if (debug > 0 && p.engine.sequencerVar >= 0) pw += 80;
  // Status labels by level.
  if (!busy) {
    struct Row {
      int entry;
      int width;
    };
    auto place = [&](int entry, int width, int row) {
      w.toolbar[entry] = makeLabel(editor, "", 0, y0 + 19 * row, width, 18, entry == kTbPoly ? SS_LEFTNOWORDWRAP : 0);
    };
    if (level <= 3) {
      place(kTbPoly, pw, 0);
      place(kTbProgramName, 165, 1);
      if (level <= 2) place(kTbTempo, 100, 2);
      if (level <= 1) place(kTbTimeSignature, 90, 3);
      if (level == 0) {
        place(kTbBank, 110, 4);
        place(kTbProgram, 110, 5);
      }
    } else if (level == 5) {
      place(kTbProgramName, 165, 0);
    } else if (level == 6) {
      place(kTbProgramName, 165, 0);
      place(kTbPoly, pw, 1);
    } else if (level == 8) {
      place(kTbPoly, pw, 0);
    }
  }
  int fx = 0;
  if (!busy) {
    // The file label starts right of the status column. For levels up to 3 that is at least 170
    // units; for level 8 it is the poly width plus 2. With no column it starts at 0.
    if (level <= 3) fx = pw + 2 > 170 ? pw + 2 : 170;
    else if (level == 5 || level == 6) fx = 170;
    else if (level == 8) fx = pw + 2;
  }
  if (w.toolbar[kTbFileLabel] == nullptr) {
    const char* path = p.names.instrumentPath;
    const bool none = path[0] == '\0' || std::strcmp(path, "?") == 0 || std::strcmp(path, ".") == 0;
    // While busy the label shows the compiler's progress text. An empty path, "?" or "." reads as
    // no file.
    const std::string text = busy ? std::string(p.compiler.progressText) : none ? "File: (none)" : std::string("File: ") + path;
    w.toolbar[kTbFileLabel] = createScaledChild(editor, L"STATIC", text, WS_CHILD | WS_VISIBLE | SS_NOTIFY, fx, y0,
                                                p.uiSettings.interfaceWidth, 18, kToolbarControlId + kTbFileLabel);
  }
  // Branded builds show the product string at x 411, 401 wide; other builds show the version text
  // at 631, 180 wide.
  if (w.toolbar[kTbVersion] == nullptr)
    w.toolbar[kTbVersion] = createScaledChild(editor, L"STATIC", branded ? p.names.productString : kVersionText,
                                              WS_CHILD | WS_VISIBLE | SS_NOTIFY, branded ? 411 : 631, 3,
                                              branded ? 401 : 180, 18, kToolbarControlId + kTbVersion);
  // These tips describe the mouse-wheel zones on the version and file labels, which onWheel also
  // handles only in non-branded builds.
  if (!branded) {
    char tip[160];
    if (debug == 0)
      std::snprintf(tip, sizeof tip,
                    "DEBUG = 0. Use mouse wheel to change. This level also shows the banner's notice line in the log "
                    "window.");
    else
      std::snprintf(tip, sizeof tip, "DEBUG = %d. Use mouse wheel to change.", debug);
    w.toolbar[kTbTipVersion] = addTooltip(editor, w.toolbar[kTbVersion], tip);
    std::snprintf(tip, sizeof tip, "HIDEUI = %d. Use mouse wheel to change.", p.uiSettings.hideUiSetting);
    w.toolbar[kTbTipFile] = addTooltip(editor, w.toolbar[kTbFileLabel], tip);
  }
  // Level 10 adds a read-only multi-line table in the table font.
  if (level == 10) {
    w.toolbar[kTbProgramTable] =
        createScaledChild(editor, L"EDIT", "",
                          WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | ES_AUTOHSCROLL, 0, 45,
                          340, 320, kToolbarControlId + kTbProgramTable);
    setFont(w.toolbar[kTbProgramTable], w.tableFont);
  }
  // Temperaments.
  if (!(branded && p.buildKind == kEffectKind)) {
    // Branded effect builds get no temperament box. Items 0 and 1 are fixed, and records from 2 up
    // to the capped count follow with their numbers. The item index therefore equals the
    // temperament number that onComboSelection sends.
    w.comboLabels[0] = makeLabel(editor, "Temperament", placed(p, kUiLabelPlacement, 0, 0, 94),
                                 placed(p, kUiLabelPlacement, 0, 1, 3), placed(p, kUiLabelPlacement, 0, 2, 100), 26,
                                 SS_RIGHT);
    w.comboBoxes[0] = makeCombo(editor, placed(p, kUiComboPlacement, 0, 0, 197), placed(p, kUiComboPlacement, 0, 1, 0),
                                placed(p, kUiComboPlacement, 0, 2, 200), 0);
    addComboItem(w.comboBoxes[0], "0-Host temperament");
    addComboItem(w.comboBoxes[0], "1-Equal temperament");
    // The dropped list shows count + 1 rows, at most 30.
    const int count = p.temperaments.count > kMaxTemperaments ? kMaxTemperaments : p.temperaments.count;
    for (int t = 2; t < count; ++t) {
      char item[64];
      std::snprintf(item, sizeof item, "%d-%s", t, p.temperaments.records[t].name);
      addComboItem(w.comboBoxes[0], item);
    }
    ::SendMessageW(w.comboBoxes[0], kComboSetMinVisible, static_cast<WPARAM>(count + 1 > 30 ? 30 : count + 1), 0);
    ::SendMessageW(w.comboBoxes[0], CB_SETCURSEL, static_cast<WPARAM>(p.temperaments.current), 0);
    setFont(w.comboLabels[0], w.uiFont);
    setFont(w.comboBoxes[0], w.uiFont);
    w.toolbar[kTbTipTemperament] = addTooltip(editor, w.comboBoxes[0], "Current temperament.");
  }
  char zoom[32];
  // Zoom shows as a rounded percent: 1.25 gives 125.
  std::snprintf(zoom, sizeof zoom, "Zoom %d%%", trunc(p.ui.zoom * 100 + 0.5));
  w.toolbar[kTbZoom] = makeButton(editor, zoom, 0, 0, 93, 21, kTbZoom);
  char zoomTip[96];
  std::snprintf(zoomTip, sizeof zoomTip, "Zoom %d%%. Click or use mouse wheel to change.", trunc(p.ui.zoom * 100 + 0.5));
  w.toolbar[kTbTipZoom] = addTooltip(editor, w.toolbar[kTbZoom], zoomTip);
  if (!branded) {
    // Reload, Browse and SF2 import are made only when their slots are empty. Browse reads STOP
    // during a load, and onCommand turns a click on it then into a stop request.
    if (w.toolbar[kTbReload] == nullptr) w.toolbar[kTbReload] = makeButton(editor, "Reload", 401, 0, 70, 21, kTbReload);
    if (w.toolbar[kTbBrowse] == nullptr)
      w.toolbar[kTbBrowse] = makeButton(editor, busy ? "STOP" : "Browse", 471, 0, 70, 21, kTbBrowse, BS_DEFPUSHBUTTON);
    if (w.toolbar[kTbSf2Import] == nullptr) {
      w.toolbar[kTbSf2Import] = makeButton(editor, "SF2 import", 541, 0, 88, 21, kTbSf2Import);
      w.toolbar[kTbTipSf2] = addTooltip(editor, w.toolbar[kTbSf2Import], "SoundFont 2.x import.");
    }
  }
  // setFont skips null entries, so controls this level did not create are passed over.
  for (int e : {kTbPoly, kTbProgramName, kTbTempo, kTbTimeSignature, kTbBank, kTbProgram, kTbFileLabel, kTbVersion,
                kTbZoom, kTbReload, kTbBrowse, kTbSf2Import})
    setFont(w.toolbar[e], w.uiFont);
  // Keyswitch groups.
  const int groups = p.mcc.keyswitchGroupCount < 0 ? 0 : (p.mcc.keyswitchGroupCount > 8 ? 8 : p.mcc.keyswitchGroupCount);
  // Keyswitch rows are 23 units apart, the same 23 per group that computeGrid reserves.
  for (int k = 0; k < groups; ++k) {
    const int dk = 23 * k;
    char name[32];
    std::snprintf(name, sizeof name, "Keyswitch %d", k + 1);
    w.comboLabels[1 + k] = makeLabel(editor, name, placed(p, kUiLabelPlacement, 1 + k, 0, 602),
                                     placed(p, kUiLabelPlacement, 1 + k, 1, dk + 49),
                                     placed(p, kUiLabelPlacement, 1 + k, 2, 200), 20);
    HWND combo = makeCombo(editor, placed(p, kUiComboPlacement, 1 + k, 0, 401),
                           placed(p, kUiComboPlacement, 1 + k, 1, dk + 45), placed(p, kUiComboPlacement, 1 + k, 2, 200),
                           1 + k);
    w.comboBoxes[1 + k] = combo;
    setFont(w.comboLabels[1 + k], w.uiFont);
    setFont(combo, w.uiFont);
    ::SendMessageW(combo, kComboSetMinVisible, 32, 0);
    const int first = p.mcc.keyswitchFirstKey[k];
    const int last = p.mcc.keyswitchLastKey[k];
    char item[48];
    // Key mode lists one item per key in the group's range, kept within 0 to kMidiKeys - 1. It
    // selects the first key whose state is 1, and item i stands for key first + i.
    if (p.mcc.keyswitchMode[k] == 0) {
      int selection = -1;
      for (int key = first; key <= last && key >= 0 && key < kMidiKeys; ++key) {
        std::snprintf(item, sizeof item, "Key %d", key);
        addComboItem(combo, item);
        if (selection < 0 && p.mcc.keyStates[key] == 1) selection = key - first;
      }
      if (selection >= 0) ::SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(selection), 0);
    } else {
      // Value mode lists values from base to the maximum, at most 1024 items. It selects the first
      // key's state minus base, and item i stands for base + i, as onComboSelection maps back.
      const int base = p.mcc.keyswitchBase[k];
      const int top = p.mcc.keyswitchMaximum[k];
      for (int v = base; v <= top && v - base < 1024; ++v) {
        std::snprintf(item, sizeof item, "%d", v);
        addComboItem(combo, item);
      }
      if (first >= 0 && first < kMidiKeys)
        ::SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(p.mcc.keyStates[first] - base), 0);
    }
  }
  createSampleRows(editor);
  // Log window.
  if (debug >= 1) {
    int x, y, lw, lh;
    // A bottom log spans the width inside the border and starts 14 units below the content area. A
    // right log starts at logSize percent of the width and 67 units down. The caption and the
    // clear button sit just above the log.
    if (g.logPlace == 2) {
      x = g.logBorder;
      y = g.height - g.logSize + 14;
      lw = g.width - 2 * g.logBorder;
      lh = g.logSize - g.logBorder - 14;
    } else {
      x = g.width * g.logSize / 100;
      y = 67;
      lw = g.width - x - g.logBorder;
      lh = g.height - g.logBorder - 67;
    }
    w.toolbar[kTbLog] = createScaledChild(
        editor, L"EDIT", "",
        WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | ES_AUTOHSCROLL,
        x, y, lw, lh, kToolbarControlId + kTbLog);
    ::SendMessageW(w.toolbar[kTbLog], EM_SETLIMITTEXT, kLogSize, 0);
    setFont(w.toolbar[kTbLog], w.uiFont);
    char caption[80];
    std::snprintf(caption, sizeof caption, "<=== CLICK HERE TO CLEAR. DEBUG LEVEL = %d", debug);
    w.toolbar[kTbLogCaption] = makeLabel(editor, caption, x + 25, y - 18, 400, 18);
    w.toolbar[kTbClearLog] = makeButton(editor, "X", x, y - 20, 20, 20, kTbClearLog);
    setFont(w.toolbar[kTbLogCaption], w.uiFont);
    setFont(w.toolbar[kTbClearLog], w.uiFont);
    p.log.logChanged = 1;
    w.lastLogRefresh = 0;
  }
  // Knobs come last, after the keyswitch and sample rows.
  if (p.engine.vstVarCount >= 1) createKnobGrid(editor, w, g);
}

}  // namespace

void rebuildEditorLayout(PluginEditor& editor) {
  EditorWindows* wp = editor.windows;
  Plugin& p = editor.plugin();
  // Busy states above 1 leave the layout alone. The request stays set, because this return comes
  // before it is cleared.
  if (p.ui.busyState.load() > 1) return;
  const uint64_t now = platform::tickCountMs();
  // A positive request limits rebuilds to one per redraw interval divided by the request: an
  // interval of 300 with request 2 allows one every 150 ms. Zero or negative requests are not
  // throttled.
  const int c = static_cast<int8_t>(p.ui.rebuildRequest.load());
  const int32_t redraw = p.ui.redrawInterval[0] < 0 ? 0 : p.ui.redrawInterval[0];
  if (c > 0 && now - p.ui.lastLayoutTick.load() < static_cast<uint64_t>(redraw / c)) return;
  p.ui.lastLayoutTick = now;
  if (wp != nullptr && wp->mainWindow != nullptr) {
    EditorWindows& w = *wp;
    // Redraw stays off and the window hidden until every control exists, so nothing paints
    // halfway.
    HWND main = w.mainWindow;
    ::SendMessageW(main, WM_SETREDRAW, FALSE, 0);
    ::ShowWindow(main, SW_HIDE);
    const int dpi = currentWindowDpi(main);
    if (dpi > 0) w.windowDpi = dpi;
    // Zoom outside 0.5 to 4 is reset: values above 4 become 4, and values below 0.5 or NaN become
    // 1.
    if (p.ui.zoom < 0.5f || !(p.ui.zoom <= 4.0f)) p.ui.zoom = p.ui.zoom > 4.0f ? 4.0f : 1.0f;
    // s0 is the DPI over 96 times the zoom: 144 DPI at zoom 1 gives 1.5.
    const double s0 = w.windowDpi * 0.010416667 * p.ui.zoom;
    const int uiSize = layoutFontSize(editor.fontHeight);
    const int knobSize = layoutFontSize(editor.knobFontHeight);
    // The old fonts and brushes live until the controls using them are destroyed, and the class
    // brush is switched first, so no window is left holding a deleted object.
    HFONT old[3] = {w.uiFont, w.knobFont, w.tableFont};
    w.uiFont = makeFont(trunc(editor.fontHeight * s0), editor.fontWeight, editor.fontFace);
    w.tableFont = makeFont(trunc(editor.fontHeight * s0), FW_HEAVY, "Lucida Sans Typewriter");
    w.knobFont = makeFont(trunc(editor.knobFontHeight * s0), editor.knobFontWeight, editor.fontFace);
    // Each scale is the layout font size times s0 over 16: size 16 at s0 = 1.5 gives 1.5. A
    // non-positive UI scale falls back to 1.
    w.knobScale = static_cast<float>(knobSize * s0 * 0.0625);
    w.uiScale = static_cast<float>(uiSize * s0 * 0.0625);
    if (!(w.uiScale > 0.0f)) w.uiScale = 1.0f;
    p.ui.uiScaleX = p.ui.uiScaleY = w.uiScale;
    p.ui.dpi = w.windowDpi;
    HBRUSH oldBrushes[2] = {w.backgroundBrush, w.buttonBrush};
    w.backgroundBrush = ::CreateSolidBrush(uiColour(p, kUiColourBackground));
    w.buttonBrush = ::CreateSolidBrush(uiColour(p, kUiColourButton));
    ::SetClassLongPtrW(main, GCLP_HBRBACKGROUND, reinterpret_cast<LONG_PTR>(w.backgroundBrush));
    destroyEditorControls(editor, true);
    for (HFONT f : old)
      if (f != nullptr) ::DeleteObject(f);
    for (HBRUSH b : oldBrushes)
      if (b != nullptr) ::DeleteObject(b);
    // The level must be set before computeGrid, which reads it for the header height, and before
    // createNormalView.
    w.hideUiLevel = hideUiLevel(p);
    Grid g;
    const int groups = p.mcc.keyswitchGroupCount < 0 ? 0 : (p.mcc.keyswitchGroupCount > 8 ? 8 : p.mcc.keyswitchGroupCount);
    computeGrid(editor, w, g, groups);
    // The grid's unit sizes become pixels for the host size, the stored editor size and the
    // background snapshot.
    const int width = toPixels(w.uiScale, static_cast<float>(g.width));
    const int height = toPixels(w.uiScale, static_cast<float>(g.height));
    editor.setSize(width, height);
    p.ui.editorWidth = width;
    p.ui.editorHeight = height;
    paintBackground(editor, w, width, height);
    // Knob bitmaps: the global one (entry 0) and each knob's own.
    for (int k = 0; k < kKnobCount; ++k) {
      const int option = p.knobStyles.bitmapOption[k + 1];
      const int global = p.knobStyles.bitmapOption[0];
      int entry = -1;
      if (option >= -1 && option <= 300 && editor.knobBitmapFile[k + 1][0] != '\0') {
        loadKnobBitmap(editor, k + 1);
        entry = k + 1;
      } else if (option > -1000 && global >= -1) {
        entry = 0;
      }
      w.knobBitmapEntry[k] = entry;
    }
    // After the global bitmap loads, entries that point at a bitmap that failed to load go back to
    // -1.
    if (p.knobStyles.bitmapOption[0] >= -1) loadKnobBitmap(editor, 0);
    for (int k = 0; k < kKnobCount; ++k) {
      const int e = w.knobBitmapEntry[k];
      if (e >= 0 && w.knobBitmap[e] == nullptr) w.knobBitmapEntry[k] = -1;
    }
    createNormalView(editor, w, g);
    ::SendMessageW(main, WM_SETREDRAW, TRUE, 0);
    ::SetWindowPos(main, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    ::ShowScrollBar(w.parentWindow, SB_BOTH, FALSE);
    ::ShowScrollBar(main, SB_BOTH, FALSE);
    // The editor and the plug-in receive the same pixel size that SetWindowPos gave the main
    // window.
    p.sizeWindow(width, height);
    ::ShowWindow(main, SW_SHOW);
    ::RedrawWindow(main, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  }
  // These flags are set even when there is no main window. Clearing rebuildRequest ends the
  // request that allowed this pass.
  p.flags.automationAny = 1;
  p.ui.idleState = 1;
  p.ui.programTableChanged = 1;
  p.ui.rebuildRequest = 0;
  p.log.logChanged = 3;
}

}  // namespace velostrin
