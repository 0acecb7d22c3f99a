// The knob control: one child window per VST VAR. It draws itself (a drawn
// knob or a bitmap turned to the value, supersampled), changes its VAR by
// drag, wheel, keys and reset clicks, and on the sequencer's knob opens,
// saves and clears the tape.
#include "editor/win32/editor_internal.h"
// after windows.h
#include <commdlg.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/log.h"
#include "core/mcc_set.h"
#include "core/plugin.h"
#include "core/text_util.h"
#include "editor/plugin_editor.h"
#include "editor/win32/editor_internal.h"
#include "editor/win32/editor_windows.h"
#include "platform/platform.h"
#include "sequencer/sequencer.h"

namespace velostrin {

namespace {

constexpr double kPi = 3.14159265358979323846;

int round0(double v) {
  if (!(v > -1e9 && v < 1e9)) return 0;
  return static_cast<int>(v + 0.5);
}

int varCount(const Plugin& p) {
  const int n = p.engine.vstVarCount;
  return n < 0 ? 0 : (n > kKnobCount ? kKnobCount : n);
}

// Note lengths one step up or down from v.
float noteLengthStep(float v, bool up) {
  if (up) {
    if (v >= 1.99f) return std::round(v) + 1.0f;
    if (v >= 1.49f) return 2.0f;
    if (v >= 0.99f) return 1.5f;
    if (v >= 0.74f) return 1.0f;
    if (v >= 0.49f) return 0.75f;
    if (v >= 0.365f) return 0.5f;
    if (v >= 0.24f) return 0.375f;
    if (v >= 0.1775f) return 0.25f;
    if (v >= 0.115f) return 0.1875f;
    if (v >= 0.08375f) return 0.125f;
    if (v >= 0.0525f) return 0.09375f;
    if (v >= 0.02125f) return 0.0625f;
    return 0.03125f;
  }
  if (v >= 2.99f) return std::round(v) - 1.0f;
  if (v >= 1.99f) return 1.5f;
  if (v >= 1.49f) return 1.0f;
  if (v >= 0.99f) return 0.75f;
  if (v >= 0.74f) return 0.5f;
  if (v >= 0.49f) return 0.375f;
  if (v >= 0.365f) return 0.25f;
  if (v >= 0.24f) return 0.1875f;
  if (v >= 0.1775f) return 0.125f;
  if (v >= 0.115f) return 0.09375f;
  if (v >= 0.08375f) return 0.0625f;
  return 0.03125f;
}

// A colour slot of knob style entry i; fallback when unset.
COLORREF styleColour(const Plugin& p, int entry, int slot, COLORREF fallback, bool* set = nullptr) {
  const int first = knobStyleColourEntry(entry, slot);
  if (first + 2 >= kUiSettingCount) return fallback;
  const int16_t* v = &p.uiSettings.values[first];
  const bool ok = v[0] >= 0 && v[1] >= 0 && v[2] >= 0;
  if (set != nullptr) *set = ok;
  return ok ? RGB(v[0] & 0xff, v[1] & 0xff, v[2] & 0xff) : fallback;
}

int innerStyleOf(const Plugin& p, int k) {
  int s = p.knobStyles.innerStyle[k + 1];
  if (s < 0) s = p.uiSettings.values[kUiKnobInnerStyle + k];
  if (s < 0) s = p.uiSettings.values[kUiDefaultInnerStyle];
  return s < 0 ? 0 : s;
}

POINT polar(double cx, double cy, double radius, double degrees) {
  const double a = degrees * kPi / 180.0;
  return POINT{round0(cx + radius * std::cos(a)), round0(cy - radius * std::sin(a))};
}

void drawKnob(PluginEditor& editor, EditorWindows& w, HWND window, HDC target, int k) {
  Plugin& p = editor.plugin();
  RECT client;
  ::GetClientRect(window, &client);
  const int cw = client.right, ch = client.bottom;
  if (cw <= 0 || ch <= 0) return;
  const int s = knobAntialiasing(p);
  const int width = s * cw, height = s * ch;
  const double cx = width / 2, cy = height / 2;
  const double g = height;
  const int m = static_cast<int>(0.09 * height + 0.5);
  const double scale = w.uiScale > 0.0f ? w.uiScale : 1.0;
  const double f = std::sqrt(ch * 0.04 * scale) * s;
  const double value = k < varCount(p) ? loadVarNormalised(p.vstVars, k) : 0.0;
  const double r = value > 1.0 ? 1.0 : (value < 0.0 || !(value == value) ? 0.0 : value);
  const double angle = 215.0 - 250.0 * r;

  HDC buffer = ::CreateCompatibleDC(target);
  HBITMAP bitmap = ::CreateCompatibleBitmap(target, width, height);
  HGDIOBJ oldBitmap = ::SelectObject(buffer, bitmap);
  // The window background under the knob.
  POINT origin{0, 0};
  ::MapWindowPoints(window, w.mainWindow, &origin, 1);
  if (w.snapshotBitmap != nullptr) {
    HDC snapshot = ::CreateCompatibleDC(target);
    HGDIOBJ old = ::SelectObject(snapshot, w.snapshotBitmap);
    ::SetStretchBltMode(buffer, COLORONCOLOR);
    ::StretchBlt(buffer, 0, 0, width, height, snapshot, origin.x, origin.y, cw, ch, SRCCOPY);
    ::SelectObject(snapshot, old);
    ::DeleteDC(snapshot);
  } else {
    RECT all{0, 0, width, height};
    ::FillRect(buffer, &all, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
  }
  const COLORREF marks = styleColour(p, k + 1, 0, styleColour(p, 0, 1, uiColour(p, kUiColourKnobInner)));
  const COLORREF outline = styleColour(p, k + 1, 1, styleColour(p, 0, 2, uiColour(p, kUiColourKnobOuter)));
  const COLORREF fill = styleColour(p, k + 1, 4, styleColour(p, 0, 5, uiColour(p, kUiColourKnobFill)));
  const COLORREF pointer = styleColour(p, k + 1, 5, styleColour(p, 0, 6, uiColour(p, kUiColourKnobInner)));
  ::SelectObject(buffer, ::GetStockObject(DC_PEN));
  ::SelectObject(buffer, ::GetStockObject(DC_BRUSH));

  const int entry = w.knobBitmapEntry[k];
  const bool bitmapKnob = entry >= 0 && w.knobBitmap[entry] != nullptr;
  if (!bitmapKnob) {
    ::SetDCPenColor(buffer, fill);
    ::SetDCBrushColor(buffer, fill);
    ::Ellipse(buffer, m, m, width - m, height - m);
  } else {
    bool transparentSet = false;
    const COLORREF transparent = styleColour(p, k + 1, 3, 0, &transparentSet);
    HRGN clip = ::CreateEllipticRgn(m, m, width - m, height - m);
    ::SelectClipRgn(buffer, clip);
    ::SetGraphicsMode(buffer, GM_ADVANCED);
    // Turned by 90 degrees - angle, clockwise on the screen, about the centre.
    const double turn = (90.0 - angle) * kPi / 180.0;
    XFORM xf{};
    xf.eM11 = static_cast<FLOAT>(std::cos(turn));
    xf.eM12 = static_cast<FLOAT>(std::sin(turn));
    xf.eM21 = static_cast<FLOAT>(-std::sin(turn));
    xf.eM22 = static_cast<FLOAT>(std::cos(turn));
    xf.eDx = static_cast<FLOAT>(cx - cx * xf.eM11 - cy * xf.eM21);
    xf.eDy = static_cast<FLOAT>(cy - cx * xf.eM12 - cy * xf.eM22);
    ::SetWorldTransform(buffer, &xf);
    HDC image = ::CreateCompatibleDC(target);
    HGDIOBJ oldImage = ::SelectObject(image, w.knobBitmap[entry]);
    ::SetStretchBltMode(buffer, COLORONCOLOR);
    const int bw = width - 2 * m, bh = height - 2 * m;
    if (transparentSet)
      ::TransparentBlt(buffer, m, m, bw, bh, image, 0, 0, w.knobBitmapWidth[entry], w.knobBitmapHeight[entry],
                       transparent);
    else
      ::StretchBlt(buffer, m, m, bw, bh, image, 0, 0, w.knobBitmapWidth[entry], w.knobBitmapHeight[entry], SRCCOPY);
    ::SelectObject(image, oldImage);
    ::DeleteDC(image);
    ::ModifyWorldTransform(buffer, nullptr, MWT_IDENTITY);
    ::SetGraphicsMode(buffer, GM_COMPATIBLE);
    ::SelectClipRgn(buffer, nullptr);
    ::DeleteObject(clip);
  }
  // Marks.
  const int style = innerStyleOf(p, k);
  const bool arcStyle = style >= 1 && style <= 3;
  ::SetDCBrushColor(buffer, marks);
  ::SetDCPenColor(buffer, marks);
  if (style == 3 || !arcStyle) {
    const int dot = round0(f);
    for (int i = 0; i < 9; ++i) {
      const POINT c = polar(cx, cy, 0.47 * g, -10.0 + 25.0 * i);
      ::Ellipse(buffer, c.x - dot, c.y - dot, c.x + dot + 1, c.y + dot + 1);
    }
  }
  if (arcStyle) {
    const int penWidth = static_cast<int>(0.06 * g);
    HPEN pen = ::CreatePen(PS_SOLID, penWidth > 0 ? penWidth : 1, marks);
    HGDIOBJ oldPen = ::SelectObject(buffer, pen);
    const int inset = penWidth / 2;
    const POINT from = polar(cx, cy, 100.0, 217.0);
    const POINT to = polar(cx, cy, 100.0, 213.0 - 250.0 * r);
    ::SetArcDirection(buffer, AD_CLOCKWISE);
    ::Arc(buffer, inset, inset, width - inset, height - inset, from.x, from.y, to.x, to.y);
    ::SelectObject(buffer, oldPen);
    ::DeleteObject(pen);
  }
  {
    const int penWidth = static_cast<int>(3 * f);
    HPEN pen = ::CreatePen(PS_SOLID, penWidth > 0 ? penWidth : 1, marks);
    HGDIOBJ oldPen = ::SelectObject(buffer, pen);
    const double a1 = style == 2 || style == 3 ? 218.0 : 215.0;
    const double a2 = style == 2 || style == 3 ? -38.0 : -35.0;
    if (style != 1)
      for (double a : {a1, a2}) {
        const POINT inner = polar(cx, cy, 0.44 * g + 1.5 * f, a);
        const POINT outer = polar(cx, cy, 0.54 * g, a);
        ::MoveToEx(buffer, inner.x, inner.y, nullptr);
        ::LineTo(buffer, outer.x, outer.y);
      }
    ::SelectObject(buffer, oldPen);
    ::DeleteObject(pen);
  }
  // Pointer.
  {
    float size = p.knobStyles.pointerSize[k + 1];
    if (size < -1000.0f) size = p.knobStyles.pointerSize[0];
    if (size < -9999.0f) size = bitmapKnob ? 0.0f : -200.0f;
    const double e = s * scale;
    const double l = size * e;
    if (l > 0.0) {
      const double radius = size > 100.0f ? 0.05 * g : l;
      const POINT c = polar(cx, cy, 0.36 * g - radius, angle);
      ::SetDCBrushColor(buffer, pointer);
      ::SetDCPenColor(buffer, pointer);
      ::Ellipse(buffer, round0(c.x - radius), round0(c.y - radius), round0(c.x + radius), round0(c.y + radius));
    } else if (l < 0.0 && size >= -1000.0f) {
      const int penWidth = size <= -100.0f ? static_cast<int>(2.5 / std::sqrt(scale) * f + 0.5)
                                           : static_cast<int>(0.5 - l);
      HPEN pen = ::CreatePen(PS_SOLID, penWidth > 0 ? penWidth : 1, pointer);
      HGDIOBJ oldPen = ::SelectObject(buffer, pen);
      const POINT a = polar(cx, cy, 0.14 * g, angle);
      const POINT b = polar(cx, cy, 0.36 * g, angle);
      ::MoveToEx(buffer, a.x, a.y, nullptr);
      ::LineTo(buffer, b.x, b.y);
      ::SelectObject(buffer, oldPen);
      ::DeleteObject(pen);
    }
  }
  // Outline.
  {
    float border = p.knobStyles.borderWidth[k + 1];
    if (border < -1000.0f) border = p.knobStyles.borderWidth[0];
    if (border < -9999.0f) border = bitmapKnob ? 0.0f : -1.0f;
    double bw = s * scale * border;
    if (std::fabs(bw) > 0.00001) {
      if (bw < -0.001) bw = 1.5 / std::sqrt(scale) * f;
      const int c = static_cast<int>(bw + 0.5);
      if (c > 0) {
        HPEN pen = ::CreatePen(PS_SOLID, c, outline);
        HGDIOBJ oldPen = ::SelectObject(buffer, pen);
        HGDIOBJ oldBrush = ::SelectObject(buffer, ::GetStockObject(NULL_BRUSH));
        const int inset = m + c / 2;
        ::Ellipse(buffer, inset, inset, width - inset, height - inset);
        ::SelectObject(buffer, oldBrush);
        ::SelectObject(buffer, oldPen);
        ::DeleteObject(pen);
      }
    }
  }
  const int oldMode = ::SetStretchBltMode(target, HALFTONE);
  ::SetBrushOrgEx(target, 0, 0, nullptr);
  ::StretchBlt(target, 0, 0, cw, ch, buffer, 0, 0, width, height, SRCCOPY);
  ::SetStretchBltMode(target, oldMode);
  if (w.focusedKnob == window) {
    HPEN pen = ::CreatePen(PS_SOLID, 1, uiColour(p, kUiColourText));
    HGDIOBJ oldPen = ::SelectObject(target, pen);
    ::MoveToEx(target, 0, ch - 1, nullptr);
    ::LineTo(target, cw, ch - 1);
    ::SelectObject(target, oldPen);
    ::DeleteObject(pen);
  }
  ::SelectObject(buffer, oldBitmap);
  ::DeleteObject(bitmap);
  ::DeleteDC(buffer);
}

bool isSequencerKnob(const Plugin& p, int k) { return p.engine.sequencerVar >= 600 && p.engine.sequencerVar - 600 == k; }

// Tape open (save = false) or save on the sequencer's knob.
void tapeDialog(PluginEditor& editor, HWND owner, int k, bool save) {
  Plugin& p = editor.plugin();
  const float z = loadVarNormalised(p.vstVars, k);
  p.flags.suspendRequest = 1;
  char file[512] = {};
  OPENFILENAMEA dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrFilter = "TAPE file\0*.tap\0All\0*.*\0";
  dialog.lpstrDefExt = "tap";
  dialog.lpstrFile = file;
  dialog.nMaxFile = sizeof file;
  dialog.lpstrInitialDir = p.names.dataFolder;
  const bool debug = logLevel(p.log) > 0;
  bool chosen = false;
  if (!save) {
    if (debug) appendLog(p.log, "Please select an input TAPE file\r\n");
    dialog.lpstrTitle = "Please select an input TAPE file";
    dialog.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    chosen = ::GetOpenFileNameA(&dialog) != 0;
  } else {
    if (debug) appendLog(p.log, "Please select an output TAPE file name\r\n");
    dialog.lpstrTitle = "Please select an output TAPE file name";
    dialog.Flags = OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_EXTENSIONDIFFERENT;
    chosen = ::GetSaveFileNameA(&dialog) != 0;
    if (chosen) {
      logFormat(p.log, "Writing file \"%s\"\r\n", file);
      if (writeTapeFile(p, file) != 0) {
        appendLog(p.log, "Can't write the file. Permission denied?\r\n");
        chosen = false;
        file[0] = '\0';
      }
    }
  }
  if (!chosen && debug && file[0] == '\0') appendLog(p.log, "User cancelled the operation\r\n");
  if (chosen && file[0] != '\0') {
    logFormat(p.log, "Reading file \"%s\"\r\n", file);
    replaceTapeFromFile(p, file);
  }
  const int32_t level = p.log.debugLevel.exchange(0);
  const int32_t sequencer = p.engine.sequencerVar;
  p.engine.sequencerVar = -1;
  p.suspend();
  p.resume();
  p.flags.suspendRequest = 0;
  p.engine.sequencerVar = sequencer;
  p.log.debugLevel = level;
  p.setParameter(k, z);
}

void tapeClear(PluginEditor& editor, int k) {
  Plugin& p = editor.plugin();
  sequencerReset(p);
  p.tape.rowCount = 0;
  p.chunk.tapeFilePath[0] = '\0';
  p.ui.rebuildRequest = 25;
  if (logLevel(p.log) > 1)
    appendLog(p.log,
              "SEQUENCER: TAPE CLEARED, REWIND AND TAPE FILE NAME CLEARED WITH CTRL/SHIFT + CLICK. PROGRAM NOT "
              "DELETED.\r\n");
  applyKnobValue(editor, k, 0.0f);
}

void setKnobText(PluginEditor& editor, HWND window, int k) {
  Plugin& p = editor.plugin();
  const std::string tip = parameterNameText(p, k) + " is " + parameterDisplayText(p, k) + parameterUnitText(p, k);
  ::SetWindowTextW(window, toWide(tip, 256).c_str());
}

// One step of the keys and the wheel: 1 % of the range, one value for
// integer and option-list VARs.
float knobStep(const Plugin& p, int k) {
  const int scale = p.vstVars.scale[k];
  if (scale == kScaleInteger || scale == kScaleOptionList) {
    const float range = p.vstVars.maximum[k] - p.vstVars.minimum[k];
    if (range > 0.0f && std::isfinite(range)) return 1.0f / range;
  }
  return 0.01f;
}

}  // namespace

void applyKnobValue(PluginEditor& editor, int k, float normalised) {
  Plugin& p = editor.plugin();
  EditorWindows* w = editor.windows;
  if (k < 0 || k >= varCount(p)) return;
  float r = normalised;
  if (!(r >= 1e-8f)) r = 0.0f;
  if (r > 0.9999999f) r = 1.0f;
  const float minimum = p.vstVars.minimum[k];
  const float maximum = p.vstVars.maximum[k];
  const bool dragging = w != nullptr && w->dragging != 0;
  if (p.vstVars.scale[k] == kScaleNoteLength && !dragging) {
    const float shown = editor.rememberedDisplay[k];
    if (std::fabs(r * 10000.0f - shown) > 90.0f && maximum != minimum) {
      const float v = minimum + (maximum - minimum) * shown / 10000.0f;
      const float stepped = noteLengthStep(v, r * 10000.0f > shown);
      r = (stepped - minimum) / (maximum - minimum);
      if (!(r >= 0.0f)) r = 0.0f;
      if (r > 1.0f) r = 1.0f;
    }
  }
  float t;
  if (p.vstVars.scale[k] == kScaleLogarithmic && minimum > 0.0f && maximum > 0.0f)
    t = std::exp(std::log(minimum) + (std::log(maximum) - std::log(minimum)) * r);
  else
    t = minimum + (maximum - minimum) * r;
  mccSet(p, kMccVstVar + k, 0, t, p.samplepos.load(), kReasonKeyswitchOrEditor);
  if (logLevel(p.log) > 2)
    logFormat(p.log, "New knob #%d value: %f\r\n", k, static_cast<double>(loadVarNormalised(p.vstVars, k)));
  if (w != nullptr && w->knobWindows[k] != nullptr) ::InvalidateRect(w->knobWindows[k], nullptr, FALSE);
}

void loadKnobBitmap(PluginEditor& editor, int entry) {
  EditorWindows* w = editor.windows;
  if (w == nullptr || entry < 0 || entry >= kBitmapEntries) return;
  const std::string file = editor.knobBitmapFile[entry];
  if (file.empty()) return;
  if (w->knobBitmap[entry] != nullptr) {
    if (w->loadedKnobBitmapFile[entry] == file) return;
    unloadKnobBitmap(*w, entry);
  }
  Plugin& p = editor.plugin();
  std::string path = file;
  const std::string inData = platform::joinPath(p.names.dataFolder, file);
  if (!platform::fileExists(path) && platform::fileExists(inData)) path = inData;
  HBITMAP bitmap = static_cast<HBITMAP>(::LoadImageW(nullptr, toWide(path, 511).c_str(), IMAGE_BITMAP, 0, 0,
                                                     LR_LOADFROMFILE | LR_CREATEDIBSECTION));
  if (bitmap == nullptr) return;
  BITMAP info{};
  ::GetObjectW(bitmap, sizeof info, &info);
  w->knobBitmap[entry] = bitmap;
  w->knobBitmapWidth[entry] = info.bmWidth;
  w->knobBitmapHeight[entry] = info.bmHeight;
  w->loadedKnobBitmapFile[entry] = file.substr(0, 511);
}

void unloadKnobBitmap(EditorWindows& w, int entry) {
  if (w.knobBitmap[entry] != nullptr) ::DeleteObject(w.knobBitmap[entry]);
  w.knobBitmap[entry] = nullptr;
  w.knobBitmapWidth[entry] = 0;
  w.knobBitmapHeight[entry] = 0;
  w.loadedKnobBitmapFile[entry].clear();
}

LRESULT CALLBACK knobWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  PluginEditor* editor = editorFromWindow(::GetParent(window));
  EditorWindows* w = editor != nullptr ? editor->windows : nullptr;
  if (editor == nullptr || w == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
  Plugin& p = editor->plugin();
  const int k = ::GetDlgCtrlID(window) - kKnobControlId;
  if (k < 0 || k >= kKnobCount) return ::DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
    case WM_SETFOCUS:
      w->focusedKnob = window;
      ::InvalidateRect(window, nullptr, FALSE);
      break;
    case WM_KILLFOCUS:
      if (w->focusedKnob == window) w->focusedKnob = nullptr;
      ::InvalidateRect(window, nullptr, FALSE);
      return 0;
    case WM_LBUTTONDOWN:
      if (wParam < 2) {
        ::SetFocus(window);
        ::SetCapture(window);
        w->dragStartX = LOWORD(lParam);
        w->dragStartY = static_cast<int16_t>(HIWORD(lParam));
        w->dragging = 1;
        w->dragStartValue = loadVarNormalised(p.vstVars, k) * 10000.0f;
        ::SetCursor(::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_HAND)));
        break;
      }
      if (isSequencerKnob(p, k))
        tapeClear(*editor, k);
      else
        applyKnobValue(*editor, k, p.vstVars.defaultNormalised[k]);
      return 0;
    case WM_MOUSEMOVE:
      if (w->dragging != 0 && ::GetCapture() == window) {
        const int dx = static_cast<int16_t>(LOWORD(lParam)) - w->dragStartX;
        const int dy = w->dragStartY - static_cast<int16_t>(HIWORD(lParam));
        const float r = static_cast<float>((std::abs(dx) * static_cast<double>(dx) + std::abs(dy) * static_cast<double>(dy)) / 30000.0 +
                                           w->dragStartValue / 10000.0);
        applyKnobValue(*editor, k, r);
      }
      return 0;
    case WM_LBUTTONUP:
      if (::GetCapture() == window) ::ReleaseCapture();
      w->dragging = 0;
      ::SetCursor(::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW)));
      setKnobText(*editor, window, k);
      break;
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL: {
      const int d = static_cast<int16_t>(HIWORD(wParam));
      const float current = loadVarNormalised(p.vstVars, k);
      applyKnobValue(*editor, k, current + d / 120.0f * knobStep(p, k));
      return 0;
    }
    case WM_KEYDOWN: {
      const float current = loadVarNormalised(p.vstVars, k);
      const float step = knobStep(p, k);
      float r = current;
      switch (wParam) {
        case VK_PRIOR: r = current + step; break;
        case VK_NEXT: r = current - step; break;
        case VK_END:
          editor->rememberedDisplay[k] = 99999.0f;
          r = 1.0f;
          break;
        case VK_HOME:
          editor->rememberedDisplay[k] = 1.0f;
          r = 0.0f;
          break;
        case 'L':
          if (isSequencerKnob(p, k)) tapeDialog(*editor, window, k, false);
          return 0;
        case 'S':
          if (isSequencerKnob(p, k)) tapeDialog(*editor, window, k, true);
          return 0;
        default: break;
      }
      applyKnobValue(*editor, k, r);
      return 0;
    }
    case WM_RBUTTONDOWN:
      ::SetFocus(window);
      if (isSequencerKnob(p, k)) tapeDialog(*editor, window, k, wParam >= 3);
      break;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = ::BeginPaint(window, &paint);
      drawKnob(*editor, *w, window, dc, k);
      ::EndPaint(window, &paint);
      return 0;
    }
    case WM_PRINT:
    case WM_PRINTCLIENT:
      drawKnob(*editor, *w, window, reinterpret_cast<HDC>(wParam), k);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

// ---- the sequencer's LOADTAPE "*..." dialog ----

namespace {

bool chooseTapeWithDialog(Plugin& /*p*/, const char* title, const char* startFolder, char* out, int outSize) {
  if (out == nullptr || outSize < 2) return false;
  char file[512] = {};
  char titleBuffer[512];
  copyText(titleBuffer, title != nullptr ? title : "");
  OPENFILENAMEA dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.lpstrFilter = "TAPE file\0*.tap\0All\0*.*\0";
  dialog.lpstrFile = file;
  dialog.nMaxFile = sizeof file;
  dialog.lpstrTitle = titleBuffer;
  dialog.lpstrInitialDir = startFolder;
  dialog.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
  if (!::GetOpenFileNameA(&dialog) || file[0] == '\0') return false;
  copyText(out, static_cast<size_t>(outSize), file);
  return true;
}

}  // namespace

void installEditorServices() { setTapeFileChooser(&chooseTapeWithDialog); }

}  // namespace velostrin
