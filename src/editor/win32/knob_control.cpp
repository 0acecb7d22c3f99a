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

#include "core/lifecycle.h"
#include "core/log.h"
#include "core/math_constants.h"
#include "core/mcc_set.h"
#include "core/plugin.h"
#include "core/text_util.h"
#include "core/vst_var.h"
#include "editor/knob_geometry.h"
#include "editor/knob_math.h"
#include "editor/plugin_editor.h"
#include "editor/win32/editor_internal.h"
#include "editor/win32/editor_windows.h"
#include "platform/platform.h"
#include "sequencer/sequencer.h"

namespace velostrin {

namespace {

// Clamps the engine's VAR count into 0..kKnobCount, so a negative count gives 0 and a count above
// the knob windows gives kKnobCount; callers use it to skip knobs that have no VAR.
int varCount(const Plugin& p) {
  const int n = p.engine.vstVarCount;
  return n < 0 ? 0 : (n > kKnobCount ? kKnobCount : n);
}

// A colour slot of knob style entry i (resolved by the layout).
COLORREF slotColour(const Plugin& p, int entry, int slot, bool* set = nullptr) {
  // A colour takes three consecutive settings (red, green, blue) starting at this entry. It counts
  // as unset when the three would run past the settings array or when any one is negative; an
  // unset colour returns black and reports false through `set`. Each part keeps its low 8 bits, so
  // a stored 300 becomes 44.
  const int first = knobStyleColourEntry(entry, slot);
  const int16_t* v = &p.uiSettings.values[first];
  const bool ok = first + 2 < kUiSettingCount && v[0] >= 0 && v[1] >= 0 && v[2] >= 0;
  if (set != nullptr) *set = ok;
  return ok ? RGB(v[0] & 0xff, v[1] & 0xff, v[2] & 0xff) : RGB(0, 0, 0);
}

// Gathers the VAR's range, scale, current host value and default into the one struct that the
// wheel, key and value-change maths take.
KnobVar knobVar(const Plugin& p, int k) {
  KnobVar v;
  v.minimum = p.vstVars.minimum[k];
  v.maximum = p.vstVars.maximum[k];
  v.scale = p.vstVars.scale[k];
  v.normalised = hostNormalisedValue(p, k);
  v.defaultNormalised = p.vstVars.defaultNormalised[k];
  return v;
}

// Draws knob k into `target`: the primitives of the knob's drawing plan in a
// supersampled buffer over the window background, reduced with half-tone
// stretching.
void drawKnob(PluginEditor& editor, EditorWindows& w, HWND window, HDC target, int k) {
  Plugin& p = editor.plugin();
  RECT client;
  ::GetClientRect(window, &client);
  const int cw = client.right, ch = client.bottom;
  if (cw <= 0 || ch <= 0) return;
  // The style arrays and colour entries are read at k + 1 for knob k, while the bitmap choice is
  // read at k.
  KnobDrawInputs in;
  in.clientWidth = cw;
  in.clientHeight = ch;
  in.antialias = p.uiSettings.values[kUiAntialiasing];
  in.uiScale = w.uiScale;
  // A knob beyond the VAR count is drawn at the zero position.
  in.normalised = k < varCount(p) ? hostNormalisedValue(p, k) : 0.0f;
  in.knob = k;
  in.bitmapChoice = p.knobStyles.bitmapChoice[k];
  // Only the flag is kept here; the colour itself is fetched again per primitive below.
  slotColour(p, k + 1, kKnobSlotTransparent, &in.hasTransparentColour);
  in.innerStyle = p.knobStyles.innerStyle[k + 1];
  in.pointerSize = p.knobStyles.pointerSize[k + 1];
  in.borderWidth = p.knobStyles.borderWidth[k + 1];
  const KnobDrawing drawing = planKnobDrawing(in);
  // The plan's buffer is the supersampled size that gets reduced to the client at the end. An
  // empty plan returns before any painting.
  const int width = drawing.bufferWidth, height = drawing.bufferHeight;
  if (width <= 0 || height <= 0) return;

  HDC buffer = ::CreateCompatibleDC(target);
  HBITMAP bitmap = ::CreateCompatibleBitmap(target, width, height);
  HGDIOBJ oldBitmap = ::SelectObject(buffer, bitmap);
  // The window background under the knob, from the layout's snapshot.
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
    // Without a snapshot, the background brush fills the buffer, or white when there is none.
    RECT all{0, 0, width, height};
    ::FillRect(buffer, &all,
               w.backgroundBrush != nullptr ? w.backgroundBrush
                                            : static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
  }
  ::SelectObject(buffer, ::GetStockObject(DC_PEN));
  ::SelectObject(buffer, ::GetStockObject(DC_BRUSH));
  for (const KnobPrimitive& prim : drawing.primitives) {
    const COLORREF colour = slotColour(p, k + 1, prim.colourSlot);
    const KnobRect& b = prim.bounds;
    switch (prim.kind) {
      // Fills and dots are drawn the same way, as an ellipse in one colour.
      case KnobPrimitiveKind::kFillEllipse:
        ::SetDCPenColor(buffer, colour);
        ::SetDCBrushColor(buffer, colour);
        ::Ellipse(buffer, b.left, b.top, b.right, b.bottom);
        break;
      case KnobPrimitiveKind::kDot:
        ::SetDCPenColor(buffer, colour);
        ::SetDCBrushColor(buffer, colour);
        ::Ellipse(buffer, b.left, b.top, b.right, b.bottom);
        break;
      case KnobPrimitiveKind::kBitmap: {
        const int e = prim.bitmapEntry;
        // A bitmap knob whose bitmap did not load shows the marks alone.
        if (e < 0 || e >= kBitmapEntries || w.knobBitmap[e] == nullptr) break;
        // The elliptic clip trims the corners of the turned bitmap that fall outside the knob's
        // circle.
        HRGN clip = ::CreateEllipticRgn(b.left, b.top, b.right, b.bottom);
        ::SelectClipRgn(buffer, clip);
        // The destination rectangle turned about the buffer's centre,
        // clockwise on the screen, as the parallelogram PlgBlt takes (upper
        // left, upper right, lower left corners).
        const double turn = prim.rotationDegrees * kPi / 180.0;
        // Screen y grows downward, so this rotation turns clockwise on screen. At 90°, a point 10
        // right of centre maps to 10 below it. The centre uses integer halves, so a width of 101
        // gives 50.
        const double cx = width / 2, cy = height / 2, cs = std::cos(turn), sn = std::sin(turn);
        const KnobRect& d = prim.dest;
        auto rotated = [&](double x, double y) {
          const double rx = cx + (x - cx) * cs - (y - cy) * sn;
          const double ry = cy + (x - cx) * sn + (y - cy) * cs;
          return POINT{static_cast<LONG>(std::lround(rx)), static_cast<LONG>(std::lround(ry))};
        };
        // PlgBlt takes only three corners, and the fourth follows from them.
        const POINT corners[3] = {rotated(d.left, d.top), rotated(d.right, d.top), rotated(d.left, d.bottom)};
        HDC image = ::CreateCompatibleDC(target);
        HGDIOBJ oldImage = ::SelectObject(image, w.knobBitmap[e]);
        ::SetStretchBltMode(buffer, COLORONCOLOR);
        if (prim.transparent) {
          // Turned into a scratch filled with the transparent colour, then
          // copied over the background leaving that colour out.
          HDC scratch = ::CreateCompatibleDC(target);
          // The scratch matches the whole buffer, so TransparentBlt copies it one to one without
          // stretching.
          HBITMAP scratchBitmap = ::CreateCompatibleBitmap(target, width, height);
          HGDIOBJ oldScratch = ::SelectObject(scratch, scratchBitmap);
          HBRUSH key = ::CreateSolidBrush(colour);
          RECT all{0, 0, width, height};
          ::FillRect(scratch, &all, key);
          ::DeleteObject(key);
          ::SetStretchBltMode(scratch, COLORONCOLOR);
          ::PlgBlt(scratch, corners, image, 0, 0, w.knobBitmapWidth[e], w.knobBitmapHeight[e], nullptr, 0, 0);
          ::TransparentBlt(buffer, 0, 0, width, height, scratch, 0, 0, width, height, colour);
          ::SelectObject(scratch, oldScratch);
          ::DeleteObject(scratchBitmap);
          ::DeleteDC(scratch);
        } else {
          ::PlgBlt(buffer, corners, image, 0, 0, w.knobBitmapWidth[e], w.knobBitmapHeight[e], nullptr, 0, 0);
        }
        ::SelectObject(image, oldImage);
        ::DeleteDC(image);
        ::SelectClipRgn(buffer, nullptr);
        ::DeleteObject(clip);
        break;
      }
      case KnobPrimitiveKind::kArc:
      case KnobPrimitiveKind::kLine:
      case KnobPrimitiveKind::kOutline: {
        // A width of zero or less still draws a one-pixel pen.
        HPEN pen = ::CreatePen(PS_SOLID, prim.penWidth > 0 ? prim.penWidth : 1, colour);
        HGDIOBJ oldPen = ::SelectObject(buffer, pen);
        if (prim.kind == KnobPrimitiveKind::kArc) {
          ::SetArcDirection(buffer, AD_CLOCKWISE);
          ::Arc(buffer, b.left, b.top, b.right, b.bottom, prim.x1, prim.y1, prim.x2, prim.y2);
        } else if (prim.kind == KnobPrimitiveKind::kLine) {
          ::MoveToEx(buffer, prim.x1, prim.y1, nullptr);
          ::LineTo(buffer, prim.x2, prim.y2);
        } else {
          // The hollow brush draws only the ring and keeps what lies inside it.
          HGDIOBJ oldBrush = ::SelectObject(buffer, ::GetStockObject(NULL_BRUSH));
          ::Ellipse(buffer, b.left, b.top, b.right, b.bottom);
          ::SelectObject(buffer, oldBrush);
        }
        ::SelectObject(buffer, oldPen);
        ::DeleteObject(pen);
        break;
      }
    }
  }
  // HALFTONE averages the supersampled buffer down to the client. The brush origin is set after
  // the mode, as that mode needs, and the old mode is restored afterwards.
  const int oldMode = ::SetStretchBltMode(target, HALFTONE);
  ::SetBrushOrgEx(target, 0, 0, nullptr);
  ::StretchBlt(target, 0, 0, cw, ch, buffer, 0, 0, width, height, SRCCOPY);
  ::SetStretchBltMode(target, oldMode);
  // The focused knob gets a one-pixel line in the text colour along its bottom row.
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

bool isSequencerKnob(const Plugin& p, int k) {
  // Values from 600 upward name a knob: 603 means knob 3, and anything below 600 matches no knob.
  return p.engine.sequencerVar >= 600 && p.engine.sequencerVar - 600 == k;
}

// Runs a tape dialog, or takes its stand-in's answer; true when a file was
// chosen.
bool askTape(OPENFILENAMEA& dialog, bool save) {
  std::string answer;
  if (fileDialogStandIn(save, dialog.lpstrTitle, &answer)) {
    if (answer.empty() || answer.size() >= dialog.nMaxFile) return false;
    copyText(dialog.lpstrFile, dialog.nMaxFile, answer.c_str());
    return true;
  }
  return save ? ::GetSaveFileNameA(&dialog) != 0 : ::GetOpenFileNameA(&dialog) != 0;
}

// Tape open (save = false) or save on the sequencer's knob.
void tapeDialog(PluginEditor& editor, HWND owner, int k, bool save) {
  Plugin& p = editor.plugin();
  // The knob's value before the dialog, set again at the end.
  const float z = hostNormalisedValue(p, k);
  // Raised for the whole dialog and lowered near the end, after the suspend/resume cycle.
  raiseSuspendRequest(p, kSuspendByTapeDialog);
  char file[512] = {};
  OPENFILENAMEA dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrFilter = "TAPE file\0*.tap\0All\0*.*\0";
  dialog.lpstrDefExt = "tap";
  dialog.lpstrFile = file;
  dialog.nMaxFile = sizeof file;
  dialog.lpstrInitialDir = p.names.dataFolder;
  // Prompts and cancellations are logged only when the log level is above zero.
  const bool debug = logLevel(p.log) > 0;
  bool chosen = false;
  if (!save) {
    if (debug) appendLog(p.log, "Please select an input TAPE file\r\n");
    dialog.lpstrTitle = "Please select an input TAPE file";
    dialog.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    chosen = askTape(dialog, false);
    if (!chosen && debug) appendLog(p.log, "User cancelled the operation\r\n");
  } else {
    if (debug) appendLog(p.log, "Please select an output TAPE file name\r\n");
    dialog.lpstrTitle = "Please select an output TAPE file name";
    dialog.Flags = OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_EXTENSIONDIFFERENT;
    chosen = askTape(dialog, true);
    if (!chosen && debug) appendLog(p.log, "User cancelled the operation\r\n");
    // The writer logs what it writes and a failure; a tape that could not be
    // written stays as it was.
    if (chosen) {
      // The render is held while writing. A failed write clears `chosen`, so nothing is read back.
      const bool held = holdRender(p);
      if (writeTapeFile(p, file) != 0) chosen = false;
      releaseRender(p, held);
    }
  }
  // A saved tape is read back at once (the reader logs the file it reads).
  if (chosen && file[0] != '\0') {
    // The dialog's request does not wait for a block that already runs:
    // the rows are read and changed under a hold of this thread's own.
    const bool held = holdRender(p);
    // This runs after a chosen open, and after a save that succeeded.
    replaceTapeFromFile(p, file);
    releaseRender(p, held);
  }
  // Suspend and resume run with the debug level at zero and no sequencer knob set. The request is
  // lowered before both are put back, and then the saved value is applied to the knob again.
  const int32_t level = p.log.debugLevel.exchange(0);
  const int32_t sequencer = p.engine.sequencerVar;
  p.engine.sequencerVar = -1;
  p.suspend();
  p.resume();
  lowerSuspendRequest(p, kSuspendByTapeDialog);
  p.engine.sequencerVar = sequencer;
  p.log.debugLevel = level;
  p.setParameter(k, z);
}

void tapeClear(PluginEditor& editor, int k) {
  Plugin& p = editor.plugin();
  // Clears the tape, rewinds it and forgets the saved file name. The program stays, as the log
  // line says.
  clearTapeAndRewind(p);
  setSavedTapeFilePath(p, "");
  // Sets the rebuild request that the idle call reads.
  p.ui.rebuildRequest = 25;
  if (logLevel(p.log) > 1)
    appendLog(
        p.log,
        "SEQUENCER: TAPE CLEARED, REWIND AND TAPE FILE NAME CLEARED WITH CTRL/SHIFT + CLICK. PROGRAM NOT "
        "DELETED.\r\n");
  // The knob itself goes to zero through the usual write path.
  applyKnobValue(editor, k, 0.0f);
}

}  // namespace

void setKnobText(PluginEditor& editor, HWND window, int k) {
  Plugin& p = editor.plugin();
  // The window text reads name, " is ", the displayed value, then the unit appended directly. It
  // is converted with a limit of 256 passed to toWide.
  const std::string tip =
      parameterNameText(p, k) + " is " + parameterDisplayText(p, k) + parameterUnitText(p, k);
  ::SetWindowTextW(window, toWide(tip, 256).c_str());
}

void applyKnobValue(PluginEditor& editor, int k, float normalised) {
  Plugin& p = editor.plugin();
  EditorWindows* w = editor.windows;
  // A knob without a VAR, or an index out of range, is ignored.
  if (k < 0 || k >= varCount(p)) return;
  const bool dragging = w != nullptr && w->dragging != 0;
  // The change maths also sees the remembered display value and whether a drag is under way, which
  // can give a different value and normalised result than the raw input.
  const KnobChange change = knobValueChange(knobVar(p, k), normalised, editor.rememberedDisplay[k], dragging);
  editorControllerWrite(p, kMccVstVar + k, change.value, change.normalised);
  // The labels show the new value at the next idle: the write itself may
  // wait for the next block, and no block may play (a stopped host).
  int32_t idle = 0;
  // Moves the idle state from 0 to 1 only if it is 0, so a state that is already set is left
  // alone.
  p.ui.idleState.compare_exchange_strong(idle, 1);
  if (logLevel(p.log) > 2)
    logFormat(p.log, "New knob #%d value: %f\r\n", k,
              static_cast<double>(vstVarNormalised(p.vstVars, k, change.value)));
  // Repaints the knob with its new position, if its window exists.
  if (w != nullptr && w->knobWindows[k] != nullptr) ::InvalidateRect(w->knobWindows[k], nullptr, FALSE);
}

void loadKnobBitmap(PluginEditor& editor, int entry) {
  EditorWindows* w = editor.windows;
  if (w == nullptr || entry < 0 || entry >= kBitmapEntries) return;
  // An empty file name leaves any loaded bitmap in place.
  const std::string file = editor.knobBitmapFile[entry];
  if (file.empty()) return;
  if (w->knobBitmap[entry] != nullptr) {
    // The same file already loaded is kept. A different file first frees the old bitmap.
    if (w->loadedKnobBitmapFile[entry] == file) return;
    unloadKnobBitmap(*w, entry);
  }
  Plugin& p = editor.plugin();
  std::string path = file;
  const std::string inData = platform::joinPath(p.names.dataFolder, file);
  // The name is used as given, or as a path inside the data folder when only that one exists.
  if (!platform::fileExists(path) && platform::fileExists(inData)) path = inData;
  HBITMAP bitmap = static_cast<HBITMAP>(::LoadImageW(nullptr, toWide(path, 511).c_str(), IMAGE_BITMAP, 0, 0,
                                                     LR_LOADFROMFILE | LR_CREATEDIBSECTION));
  // A failed load leaves the entry empty, so drawKnob shows the marks alone.
  if (bitmap == nullptr) return;
  BITMAP info{};
  ::GetObjectW(bitmap, sizeof info, &info);
  w->knobBitmap[entry] = bitmap;
  w->knobBitmapWidth[entry] = info.bmWidth;
  w->knobBitmapHeight[entry] = info.bmHeight;
  // The stored name is cut to 511 characters.
  w->loadedKnobBitmapFile[entry] = file.substr(0, 511);
}

void unloadKnobBitmap(EditorWindows& w, int entry) {
  // There is no range check here, so callers must pass a valid entry. Clearing size and name makes
  // the entry read as unloaded everywhere.
  if (w.knobBitmap[entry] != nullptr) ::DeleteObject(w.knobBitmap[entry]);
  w.knobBitmap[entry] = nullptr;
  w.knobBitmapWidth[entry] = 0;
  w.knobBitmapHeight[entry] = 0;
  w.loadedKnobBitmapFile[entry].clear();
}

LRESULT CALLBACK knobWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The editor is found through the parent window. Without it, the knob behaves as a plain window.
  PluginEditor* editor = editorFromWindow(::GetParent(window));
  EditorWindows* w = editor != nullptr ? editor->windows : nullptr;
  if (editor == nullptr || w == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
  Plugin& p = editor->plugin();
  // The knob index is the control id minus kKnobControlId, so id kKnobControlId + 4 is knob 4.
  const int k = ::GetDlgCtrlID(window) - kKnobControlId;
  if (k < 0 || k >= kKnobCount) return ::DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
    case WM_SETFOCUS:
      // Records focus for the underline and repaints. The break passes the message on to
      // DefWindowProc.
      w->focusedKnob = window;
      ::InvalidateRect(window, nullptr, FALSE);
      break;
    case WM_KILLFOCUS:
      if (w->focusedKnob == window) w->focusedKnob = nullptr;
      ::InvalidateRect(window, nullptr, FALSE);
      return 0;
    case WM_LBUTTONDOWN:
      // wParam holds the mouse-key flags. Below 2 means only the left button, with no Shift or
      // Ctrl. A held modifier resets the knob to its default instead, or clears the tape on the
      // sequencer's knob.
      if (wParam < 2) {
        ::SetFocus(window);
        ::SetCapture(window);
        w->dragStartX = LOWORD(lParam);
        w->dragStartY = static_cast<int16_t>(HIWORD(lParam));
        w->dragging = 1;
        // The start value is scaled by 10000, so 0.25 starts a drag at 2500.
        w->dragStartValue = hostNormalisedValue(p, k) * 10000.0f;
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
        // Moving right gives a positive dx. Moving up gives a positive dy, because screen y grows
        // downward.
        const int dy = w->dragStartY - static_cast<int16_t>(HIWORD(lParam));
        applyKnobValue(*editor, k, dragKnobValue(w->dragStartValue, dx, dy));
      }
      return 0;
    case WM_LBUTTONUP:
      if (::GetCapture() == window) ::ReleaseCapture();
      w->dragging = 0;
      ::SetCursor(::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW)));
      // The text is refreshed once when the drag ends, not on every move.
      setKnobText(*editor, window, k);
      break;
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL: {
      // The signed wheel delta is in the high word of wParam. The horizontal wheel is handled like
      // the vertical one.
      applyKnobValue(*editor, k, wheelKnobValue(knobVar(p, k), static_cast<int16_t>(HIWORD(wParam))));
      return 0;
    }
    case WM_KEYDOWN: {
      // L opens a tape and S saves one. On any other knob both keys do nothing.
      if (wParam == 'L' || wParam == 'S') {
        if (isSequencerKnob(p, k)) tapeDialog(*editor, window, k, wParam == 'S');
        return 0;
      }
      const KnobKey key = wParam == VK_PRIOR  ? KnobKey::kPageUp
                          : wParam == VK_NEXT ? KnobKey::kPageDown
                          : wParam == VK_END  ? KnobKey::kEnd
                          : wParam == VK_HOME ? KnobKey::kHome
                                              : KnobKey::kOther;
      const KnobKeyResult result = keyKnobValue(knobVar(p, k), key);
      // A negative shown value means there is nothing to remember.
      if (result.shownValue >= 0.0f) editor->rememberedDisplay[k] = result.shownValue;
      applyKnobValue(*editor, k, result.r);
      return 0;
    }
    case WM_RBUTTONDOWN:
      ::SetFocus(window);
      // A plain right click (flags 2) opens a tape. Adding Shift, Ctrl or the left button raises
      // the flags to 3 or more and saves instead.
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
      // The target DC arrives in wParam.
      drawKnob(*editor, *w, window, reinterpret_cast<HDC>(wParam), k);
      return 0;
    case WM_ERASEBKGND:
      // Painting covers the whole client from the buffer, so erasing is skipped to avoid flicker.
      return 1;
    case WM_GETDLGCODE:
      // Asks dialog navigation to pass arrow keys and characters to the knob.
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

// ---- the sequencer's LOADTAPE "*..." dialog ----

namespace {

// The dialog belongs to the open editor window: without one (a host loading a
// project in the background, a test program) nobody could answer a modal
// dialog, so the request counts as cancelled.
TapeChoice chooseTapeWithDialog(Plugin& p, const char* title, const char* startFolder, char* out,
                                 int outSize) {
  // A missing output buffer, a buffer too small to hold a name, or no open editor window gives
  // kNoDialog.
  if (out == nullptr || outSize < 2 || !editorWindowOpen(p)) return TapeChoice::kNoDialog;
  PluginEditor* editor = p.editor();
  EditorWindows* windows = editor != nullptr ? windowsOf(*editor) : nullptr;
  if (windows == nullptr || windows->mainWindow == nullptr) return TapeChoice::kNoDialog;
  char file[512] = {};
  std::string answer;
  if (fileDialogStandIn(false, title, &answer)) {
    if (answer.empty() || answer.size() >= sizeof file) return TapeChoice::kCancelled;
    copyText(out, static_cast<size_t>(outSize), answer.c_str());
    return TapeChoice::kChosen;
  }
  char titleBuffer[512];
  // A null title becomes an empty one in a local buffer.
  copyText(titleBuffer, title != nullptr ? title : "");
  OPENFILENAMEA dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = windows->mainWindow;
  dialog.lpstrFilter = "TAPE file\0*.tap\0All\0*.*\0";
  dialog.lpstrFile = file;
  dialog.nMaxFile = sizeof file;
  dialog.lpstrDefExt = "tap";  // a name typed without extension means NAME.tap
  dialog.lpstrTitle = titleBuffer;
  dialog.lpstrInitialDir = startFolder;
  dialog.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
  // A cancelled dialog or an empty file name both report kCancelled.
  if (!::GetOpenFileNameA(&dialog) || file[0] == '\0') return TapeChoice::kCancelled;
  copyText(out, static_cast<size_t>(outSize), file);
  return TapeChoice::kChosen;
}

}  // namespace

void installEditorImports();

void installEditorServices() {
  // Registers the dialog as the sequencer's tape file chooser, then installs the editor's imports.
  setTapeFileChooser(&chooseTapeWithDialog);
  installEditorImports();
}

}  // namespace velostrin
