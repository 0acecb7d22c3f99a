// The editor main window's procedure: combo boxes, toolbar buttons, the
// mouse wheel zones, dropped files, and the painting of the background and
// the controls' colours.
#include "editor/win32/editor_internal.h"
// after windows.h
#include <commdlg.h>
#include <shellapi.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "compiler/loader.h"
#include "core/log.h"
#include "core/mcc_set.h"
#include "core/plugin.h"
#include "core/text_util.h"
#include "core/vst_var.h"
#include "editor/editor_actions.h"
#include "editor/editor_imports.h"
#include "editor/plugin_editor.h"
#include "editor/win32/editor_internal.h"
#include "platform/platform.h"

namespace velostrin {

namespace {

// suspend and resume with the log gate held at 0 (they log nothing then).
void quietSuspend(Plugin& p) {
  // exchange stores 0 and returns the previous level. That level is restored afterwards, even if
  // suspend changed it.
  const int32_t level = p.log.debugLevel.exchange(0);
  p.suspend();
  p.log.debugLevel = level;
}

void quietResume(Plugin& p) {
  const int32_t level = p.log.debugLevel.exchange(0);
  p.resume();
  p.log.debugLevel = level;
}

// After a load started here: a stopped load leaves Settings.ini alone, the
// button that started it is the default again, the render runs again and a
// swallowed quit message is passed on.
void finishEditorLoad(PluginEditor& editor, int buttonEntry) {
  Plugin& p = editor.plugin();
  // A stop request of 2 marks a stopped load. The path becomes ".", which the layout shows as
  // "File: (none)", and "." is loaded.
  if (p.flags.loadStopRequest.load() == 2) {
    p.flags.loadStopRequest = 0;
    copyText(p.names.instrumentPath, ".");
    p.ui.loadingPopupWanted = 0;
    loadInstrument(p, ".", 1);
  }
  EditorWindows* w = editor.windows;
  // BM_SETSTYLE with TRUE repaints the button as the default.
  if (w != nullptr && w->toolbar[buttonEntry] != nullptr)
    ::SendMessageW(w->toolbar[buttonEntry], BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
  quietResume(p);
  // A quit seen during the load reaches the parent as a reposted WM_QUIT.
  if (p.flags.quitSeen.load() && w != nullptr && w->parentWindow != nullptr)
    ::PostMessageW(w->parentWindow, WM_QUIT, 0, 0);
}

void clearSampleRowsInUse(Plugin& p) {
  for (SampleUiState& row : p.chunk.sampleRows) row.inUse = 0;
}

// The common load path of Browse and of dropped files.
void loadChosenFile(PluginEditor& editor, const std::string& name) {
  Plugin& p = editor.plugin();
  // SoundFont files go straight to the import, with no suspend or resume around it.
  if (!name.empty() && isSoundFontName(name)) {
    runSoundFontImport(p, name.c_str());
    return;
  }
  quietSuspend(p);
  if (!name.empty()) {
    const std::string path = name;  // its own copy: the load rewrites the plug-in's names
    clearSampleRowsInUse(p);
    p.ui.loadingPopupWanted = 0;
    loadInstrument(p, path.c_str(), 1);
  }
  finishEditorLoad(editor, kTbBrowse);
}

}  // namespace

// The open-file dialog every editor path uses; "" when cancelled.
std::string askForFile(PluginEditor& editor, HWND owner, const char* filter, const char* title) {
  std::string answer;
  // When fileDialogStandIn returns true, its answer is returned and no dialog opens.
  if (fileDialogStandIn(false, title, &answer)) return answer;
  Plugin& p = editor.plugin();
  char file[512];
  // The file buffer starts as the data folder plus "\." and receives the chosen full path, at most
  // 512 bytes. The title is copied into its own buffer. OFN_NOCHANGEDIR keeps the process's
  // current folder. Cancel or failure returns "".
  std::snprintf(file, sizeof file, "%s\\.", p.names.dataFolder);
  char titleBuffer[512];
  copyText(titleBuffer, title);
  OPENFILENAMEA dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrFilter = filter;
  dialog.lpstrFile = file;
  dialog.nMaxFile = sizeof file;
  dialog.lpstrTitle = titleBuffer;
  dialog.lpstrInitialDir = p.names.dataFolder;
  dialog.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
  if (!::GetOpenFileNameA(&dialog)) return {};
  return file;
}

namespace {

void onComboSelection(PluginEditor& editor, EditorWindows& w, HWND control) {
  Plugin& p = editor.plugin();
  const LRESULT index = ::SendMessageW(control, CB_GETCURSEL, 0, 0);
  // CB_ERR (-1) means nothing is selected and ends here.
  if (index < 0) return;
  const int i = static_cast<int>(index);
  auto itemText = [&]() {
    wchar_t text[256] = {};
    // The item text is read only when it fits the 256-character buffer and is otherwise empty; it
    // is used only in the log lines.
    if (::SendMessageW(control, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0) < 255)
      ::SendMessageW(control, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
    return toUtf8(text);
  };
  const int groups = p.mcc.keyswitchGroupCount < 0 ? 0 : (p.mcc.keyswitchGroupCount > 8 ? 8 : p.mcc.keyswitchGroupCount);
  for (int k = 0; k < groups; ++k) {
    // Only the group whose combo sent the message is handled, and a group without a valid first
    // key sends nothing.
    if (w.comboBoxes[1 + k] != control) continue;
    if (logLevel(p.log) > 2)
      logFormat(
          p.log, "KEYSWITCH %s set to: %s (%d) IN THE GUI\r\n",
          std::string(p.mcc.keyswitchName[k], strnlen(p.mcc.keyswitchName[k], kKeyswitchNameSize)).c_str(),
          itemText().c_str(), i);
    const int first = p.mcc.keyswitchFirstKey[k];
    if (first < 0 || first >= kMidiKeys) continue;
    // The controller write sets the group's key states; it runs on the audio
    // thread at its next block while the render runs.
    const int value = p.mcc.keyswitchMode[k] != 0 ? i + p.mcc.keyswitchBase[k] : first + i;
    // Item i maps to base + i in value mode and to key first + i in key mode, matching the lists
    // createNormalView filled.
    editorControllerWrite(p, kMccKeyswitchGroup + k, static_cast<float>(value), 0.0f);
  }
  if (control == w.comboBoxes[0]) {
    if (logLevel(p.log) > 2) logFormat(p.log, "TEMPERAMENT set to: %s (%d) IN THE GUI\r\n", itemText().c_str(), i);
    // The temperament number is the item index, because the list is numbered from 0.
    editorControllerWrite(p, kMccTemperament, static_cast<float>(i), 0.0f);
  }
}

bool pointIn(HWND control, POINT screen) {
  if (control == nullptr || !::IsWindowVisible(control)) return false;
  RECT r;
  ::GetWindowRect(control, &r);
  // Edges count as inside, and hidden or missing controls never match.
  return screen.x >= r.left && screen.x <= r.right && screen.y >= r.top && screen.y <= r.bottom;
}

void onWheel(PluginEditor& editor, EditorWindows& w, WPARAM wParam, LPARAM lParam) {
  Plugin& p = editor.plugin();
  // The wheel delta is the signed high word. The point is in screen coordinates, as pointIn
  // compares against window rectangles.
  const int d = static_cast<int16_t>(HIWORD(wParam));
  const POINT pt{static_cast<int16_t>(LOWORD(lParam)), static_cast<int16_t>(HIWORD(lParam))};
  if (pointIn(w.toolbar[kTbZoom], pt)) {
    const float zoom = wheelZoom(p.uiSettings.zoom, d);
    // An unchanged zoom, at a limit, falls through to the other zones instead of refreshing.
    if (zoom != p.uiSettings.zoom) {
      p.uiSettings.zoom = zoom;
      if (logLevel(p.log) > 1) logFormat(p.log, "ZOOM changed to %d%%\r\n", zoomPercent(zoom));
      layoutRefresh(editor);
      return;
    }
  }
  const bool branded = p.names.brandedBuild != 0;
  // HIDEUI and DEBUG follow the wheel only in non-branded builds, matching the tooltips the layout
  // adds there. The DEBUG change is logged after the new level is set.
  if (!branded && pointIn(w.toolbar[kTbFileLabel], pt)) {
    const int h = wheelHideUi(p.uiSettings.hideUiSetting, d);
    p.uiSettings.hideUiSetting = h;
    if (logLevel(p.log) > 1) logFormat(p.log, "HIDEUI changed to %d\r\n", h);
    layoutRefresh(editor);
    return;
  }
  if (!branded && pointIn(w.toolbar[kTbVersion], pt)) {
    const int level = wheelDebugLevel(p.log.debugLevel.load(), d);
    p.log.debugLevel = level;
    logFormat(p.log, "DEBUG changed to %d\r\n", level);
    layoutRefresh(editor);
  }
}

// The automatic toolbar: the pointer near the top shows it, away hides it.
void onMouseMove(PluginEditor& editor, EditorWindows& w, LPARAM lParam) {
  Plugin& p = editor.plugin();
  const int mode = p.compiler.toolbarMode.load();
  // Only the hidden and shown modes follow the pointer; the pointer's client y and the UI scale
  // pick the next mode.
  if (mode != kToolbarHidden && mode != kToolbarShown) return;
  const int next = toolbarModeAfterPointer(mode, static_cast<int16_t>(HIWORD(lParam)), w.uiScale);
  if (next == mode) return;
  p.compiler.toolbarMode = next;
  showToolbar(w, toolbarShows(next, temperamentPlaced(p.uiSettings)));
}

void onDrop(PluginEditor& editor, EditorWindows& w, HDROP drop) {
  Plugin& p = editor.plugin();
  char name[512] = {};
  // Only the first dropped file is read, up to 511 characters.
  const UINT length = ::DragQueryFileA(drop, 0, name, sizeof name);
  POINT point{};
  ::DragQueryPoint(drop, &point);
  // The handle is released at once: the name and the point are all we need.
  ::DragFinish(drop);
  if (length == 0 || name[0] == '\0') return;
  // The drop point becomes layout units so sample rows can be matched. Sample rows take the drop
  // even during a load, but other drops are refused while busy.
  const float s = w.uiScale > 0.0f ? w.uiScale : 1.0f;
  const int ux = static_cast<int>(point.x / s);
  const int uy = static_cast<int>(point.y / s);
  if (dropOnSampleRow(editor, ux, uy, name)) return;
  if (p.ui.busyState.load() != 0) return;
  const std::string file = name;
  if (droppedFileKind(file) == DroppedFileKind::kTuning) {
    runTuningImport(p, file.c_str());
    return;
  }
  // A file load from a drop first sets the debug level to 0. It resets the throttle so the forced
  // rebuild (request 2) runs at once, and it removes the import's processing view.
  p.log.debugLevel = 0;
  p.ui.lastLayoutTick = 0;
  if (w.toolbar[kTbProcessing] != nullptr) {
    ::DestroyWindow(w.toolbar[kTbProcessing]);
    w.toolbar[kTbProcessing] = nullptr;
  }
  p.ui.rebuildRequest = 2;
  rebuildEditorLayout(editor);
  loadChosenFile(editor, file);
}

void onCommand(PluginEditor& editor, EditorWindows& w, WPARAM wParam, LPARAM lParam) {
  Plugin& p = editor.plugin();
  const int code = HIWORD(wParam);
  HWND control = reinterpret_cast<HWND>(lParam);
  if (control == nullptr) return;
  // After a combo selection the control is still compared with the buttons below.
  if (code == CBN_SELCHANGE) onComboSelection(editor, w, control);
  if (control == w.toolbar[kTbClearLog]) {
    if (w.toolbar[kTbLog] != nullptr) ::SetWindowTextW(w.toolbar[kTbLog], L"");
    clearLog(p.log);
    layoutRefresh(editor);
    return;
  }
  if (control == w.toolbar[kTbSf2Import]) {
    if (p.ui.busyState.load() <= 0) runSoundFontImport(p, nullptr);
    return;
  }
  // The processing view's button removes the view and then reloads the current instrument like
  // Reload. Idle state 2 is set for the idle pass.
  const bool processingOk = control == w.toolbar[kTbProcessing];
  if (processingOk) {
    // Leaving the SoundFont import's view: the next rebuild shows the normal
    // view again, and the idle pass reloads.
    p.log.debugLevel = 0;
    p.ui.lastLayoutTick = 0;
    ::DestroyWindow(w.toolbar[kTbProcessing]);
    w.toolbar[kTbProcessing] = nullptr;
    p.ui.idleState = 2;
  }
  if (control == w.toolbar[kTbReload] || processingOk) {
    if (p.ui.busyState.load() > 0) return;
    quietSuspend(p);
    clearSampleRowsInUse(p);
    p.ui.loadingPopupWanted = 0;
    // Copied before the load, as in loadChosenFile.
    const std::string path = p.names.instrumentPath;
    loadInstrument(p, path.c_str(), 1);
    finishEditorLoad(editor, kTbReload);
    return;
  }
  if (control == w.toolbar[kTbBrowse]) {
    // During a load Browse reads STOP, and a click sets stop request 1; finishEditorLoad acts only
    // once the request is 2.
    if (p.ui.busyState.load() > 0) {
      p.flags.loadStopRequest = 1;
      return;
    }
    quietSuspend(p);
    if (logLevel(p.log) > 0) appendLog(p.log, "Please select an input file\r\n");
    static const char kFilter[] = "Instrument file\0*.txt\0SoundFont 2.x\0*.sf2\0All\0*.*\0";
    const std::string file = askForFile(editor, w.mainWindow, kFilter, "Please select an input file");
    // A cancelled dialog still runs finishEditorLoad, so the render resumes. A chosen SoundFont
    // resumes first and runs the import instead of a load.
    if (file.empty() && logLevel(p.log) > 0) appendLog(p.log, "User cancelled the operation\r\n");
    if (!file.empty() && isSoundFontName(file)) {
      quietResume(p);
      runSoundFontImport(p, file.c_str());
      return;
    }
    if (!file.empty()) {
      clearSampleRowsInUse(p);
      p.ui.loadingPopupWanted = 0;
      loadInstrument(p, file.c_str(), 1);
    }
    finishEditorLoad(editor, kTbBrowse);
    return;
  }
  // Sample rows get the remaining commands only when there are any, and a handled one ends the
  // dispatch before the zoom check.
  if (p.sampleUi.count > 0 && onSampleRowCommand(editor, control, code)) return;
  if (control == w.toolbar[kTbZoom]) {
    // A click steps the zoom, while onWheel adjusts it from the wheel; both rebuild through
    // layoutRefresh.
    p.uiSettings.zoom = nextZoomStep(p.uiSettings.zoom);
    layoutRefresh(editor);
  }
}

}  // namespace

LRESULT CALLBACK editorWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The DPI awareness context is stored on every message before anything else.
  gDpiAwarenessContext.store(platform::currentDpiAwarenessContext());
  // The editor pointer comes from GWLP_USERDATA. Until it and its windows exist, messages go to
  // the default procedure.
  auto* editor = reinterpret_cast<PluginEditor*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  EditorWindows* w = editor != nullptr ? editor->windows : nullptr;
  if (editor == nullptr || w == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
  Plugin& p = editor->plugin();
  switch (message) {
    case WM_ERASEBKGND: {
      // The snapshot from paintBackground is copied as it is. Returning 1 always reports the
      // background as erased, so busy states above 2 paint nothing.
      if (p.ui.busyState.load() <= 2 && w->snapshotBitmap != nullptr) {
        HDC dc = reinterpret_cast<HDC>(wParam);
        HDC memory = ::CreateCompatibleDC(dc);
        HGDIOBJ old = ::SelectObject(memory, w->snapshotBitmap);
        RECT r;
        ::GetClientRect(window, &r);
        ::BitBlt(dc, 0, 0, r.right, r.bottom, memory, 0, 0, SRCCOPY);
        ::SelectObject(memory, old);
        ::DeleteDC(memory);
      }
      return 1;
    }
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      HWND control = reinterpret_cast<HWND>(lParam);
      wchar_t name[101] = {};
      ::GetClassNameW(control, name, 100);
      // Class names are compared case-insensitively. Buttons use the button colours and brush.
      // Combo boxes and edits use the text colour over the pattern brush, anchored at 0,0, or over
      // the plain background brush.
      if (_wcsicmp(name, L"Button") == 0) {
        ::SetTextColor(dc, uiColour(p, kUiColourButtonText));
        ::SetBkColor(dc, uiColour(p, kUiColourButton));
        return reinterpret_cast<LRESULT>(w->buttonBrush);
      }
      if (_wcsicmp(name, L"ComboBox") == 0 || _wcsicmp(name, L"Edit") == 0) {
        ::SetTextColor(dc, uiColour(p, kUiColourText));
        ::SetBkColor(dc, uiColour(p, kUiColourBackground));
        ::SetBrushOrgEx(dc, 0, 0, nullptr);
        return reinterpret_cast<LRESULT>(w->backgroundPatternBrush != nullptr ? w->backgroundPatternBrush
                                                                               : w->backgroundBrush);
      }
      // Controls of other classes are treated as labels, and the file label has its own colour.
      const bool fileLabel = control == w->toolbar[kTbFileLabel];
      // While a load runs the file label keeps the colour the load found.
      ::SetTextColor(dc, fileLabel && p.ui.busyState.load() >= 2 ? w->loadFileLabelColour
                         : uiColour(p, fileLabel ? kUiColourFileName : kUiColourText));
      ::SetBkMode(dc, TRANSPARENT);
      // While the layout prints its controls into the composition, labels
      // draw only their text over what is already there.
      if (static_cast<int8_t>(p.ui.rebuildRequest.load()) == -1)
        return reinterpret_cast<LRESULT>(::GetStockObject(NULL_BRUSH));
      // With no pattern brush the solid background brush serves. Otherwise the brush origin moves
      // by minus the label's client top-left, the only point mapped, so a label at 100,40 shows
      // the part of the pattern that lies at 100,40 in the window.
      if (w->backgroundPatternBrush == nullptr) return reinterpret_cast<LRESULT>(w->backgroundBrush);
      // The pattern continues the window's background under the label.
      RECT r;
      ::GetWindowRect(control, &r);
      ::MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 1);
      ::SetBrushOrgEx(dc, -r.left, -r.top, nullptr);
      return reinterpret_cast<LRESULT>(w->backgroundPatternBrush);
    }
    // A DPI change goes through layoutRefresh, as zoom changes do.
    case WM_DPICHANGED:
      layoutRefresh(*editor);
      return 0;
    case WM_COMMAND:
      onCommand(*editor, *w, wParam, lParam);
      break;
    case WM_MOUSEMOVE:
      onMouseMove(*editor, *w, lParam);
      break;
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL:
      onWheel(*editor, *w, wParam, lParam);
      break;
    // The progress text arrives as a heap string and is deleted here whether or not it is shown.
    // It reaches the file label only during a load.
    case kProgressMessage: {
      auto* text = reinterpret_cast<std::wstring*>(lParam);
      if (text != nullptr && w->toolbar[kTbFileLabel] != nullptr && p.ui.busyState.load() >= 1)
        ::SetWindowTextW(w->toolbar[kTbFileLabel], text->c_str());
      delete text;
      return 0;
    }
    case WM_DROPFILES:
      onDrop(*editor, *w, reinterpret_cast<HDROP>(wParam));
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace velostrin
