// The editor's main window: opening and closing inside the host's window, the
// window classes shared by every editor of the process, the idle pass and the
// helpers the layout and the window procedure share.
#include "editor/win32/editor_internal.h"
// after windows.h
#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "compiler/loader.h"
#include "core/log.h"
#include "core/plugin.h"
#include "core/text_util.h"
#include "editor/editor_actions.h"
#include "editor/knob_grid.h"
#include "editor/plugin_editor.h"
#include "editor/win32/editor_internal.h"
#include "editor/win32/editor_windows.h"
#include "platform/platform.h"

namespace velostrin {

// Declared ahead so registerWindowClasses can name it as the main class's procedure.
LRESULT CALLBACK editorWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

namespace {

// The tool record as the common controls take it (TTTOOLINFOW, the version
// without lpReserved that every common-controls version accepts).
struct TooltipToolInfo {
  UINT cbSize;
  UINT uFlags;
  HWND hwnd;
  UINT_PTR uId;
  RECT rect;
  HINSTANCE hinst;
  // Points into a wide string the caller keeps alive across the SendMessageW that uses it.
  LPWSTR lpszText;
  LPARAM lParam;
};

// Editor windows open in the process; the two window classes exist while it
// is above 0. Only user-interface threads change it, but two hosts' threads
// may, hence atomic.
std::atomic<int> gOpenEditors{0};


// CS_OWNDC gives each window its own device context; no background brush is set, and a failed
// registration is ignored.
void registerWindowClass(HINSTANCE instance, WNDPROC procedure, LPCWSTR cursor, const wchar_t* name) {
  WNDCLASSEXW c{};
  c.cbSize = sizeof c;
  c.style = CS_OWNDC;
  c.lpfnWndProc = procedure;
  c.hInstance = instance;
  c.hCursor = ::LoadCursorW(nullptr, cursor);
  c.lpszClassName = name;
  ::RegisterClassExW(&c);
}

// Both classes belong to the plug-in's module, so UnregisterClassW must be given the same
// instance.
void registerWindowClasses() {
  const HINSTANCE instance = pluginModule();
  registerWindowClass(instance, editorWindowProc, reinterpret_cast<LPCWSTR>(IDC_ARROW), kMainWindowClass);
  registerWindowClass(instance, knobWindowProc, reinterpret_cast<LPCWSTR>(IDC_HAND), kKnobWindowClass);
}

void unregisterWindowClasses() {
  const HINSTANCE instance = pluginModule();
  ::UnregisterClassW(kMainWindowClass, instance);
  ::UnregisterClassW(kKnobWindowClass, instance);
}

// Nulls the handle after destroying it, so a second call finds null and does nothing.
void destroy(HWND& window) {
  if (window != nullptr) ::DestroyWindow(window);
  window = nullptr;
}

void deleteObject(HGDIOBJ object) {
  if (object != nullptr) ::DeleteObject(object);
}

void setText(HWND window, const std::string& text) {
  // Text is cut to 1023 UTF-16 units; a null window is skipped.
  if (window != nullptr) ::SetWindowTextW(window, toWide(text, 1023).c_str());
}

// The program name a program and bank pair has, or "" when no PROGRAMNAME
// entry names it.
std::string programNameOf(const Plugin& p, int program, int bank) {
  const ProgramNameTable& t = p.programNames;
  // The stored count is clamped to 0..kMaxProgramNames before indexing the table.
  const int count = t.count < 0 ? 0 : (t.count > kMaxProgramNames ? kMaxProgramNames : t.count);
  for (int i = 0; i < count; ++i)
    if (t.program[i] == program && t.bank[i] == bank)
      return std::string(t.names[i], strnlen(t.names[i], kProgramNameSize));
  return {};
}

int mccInt(Plugin& p, int mcc, int channel) {
  const float v = loadCurrentValue(p.mcc, channel, mcc);
  // NaN and anything outside ±2e9 give 0 rather than an overflowing conversion; others truncate
  // toward zero: 3.7 gives 3, -1.5 gives -1.
  if (!(v > -2e9f && v < 2e9f)) return 0;
  return static_cast<int>(v);
}

// Each label is rewritten only when its value differs from the cached shown* field, and
// hideUiLevel decides which labels take part. idleEditorWindows resets the caches to -1 to force
// every label to be rewritten.
void refreshStatusLabels(PluginEditor& editor, EditorWindows& w) {
  Plugin& p = editor.plugin();
  const int level = w.hideUiLevel;
  const int debug = logLevel(p.log);
  if ((level < 4 || level == 6 || level == 8) && w.toolbar[kTbPoly] != nullptr) {
    int n = 0;
    for (int i = 0; i < kVoiceCount; ++i)
      if (p.voices.voices[i].frequencyAndState > 0.0f) ++n;
    if (n != w.shownPoly) {
      // With DEBUG on the label is rewritten on every pass (its times move).
      if (debug <= 0) w.shownPoly = n;
      PolyTextInputs in;
      in.voices = n;
      in.debugLevel = debug;
      // A sample rate of 0 or less counts as 44100, so the times never divide by zero.
      const float rate = p.getSampleRate() > 0 ? p.getSampleRate() : 44100.0f;
      in.blockStartSeconds = static_cast<double>(p.samplepos.load()) / rate;
      if (p.hostTimeInfo != nullptr) {
        in.hostSeconds = p.hostTimeInfo->samplePos / rate;
        in.hostFlags = static_cast<uint32_t>(p.hostTimeInfo->flags);
      }
      in.sequencerVarExists = p.engine.sequencerVar >= 0;
      in.elapsedBars = p.tape.elapsedBars;
      setText(w.toolbar[kTbPoly], polyLabelText(in));
    }
  }
  if (level < 3 && w.toolbar[kTbTempo] != nullptr) {
    const float tempo = p.mcc.currentValue[0][136];
    if (tempo != w.shownTempo) {
      w.shownTempo = tempo;
      setText(w.toolbar[kTbTempo], tempoLabelText(tempo));
    }
  }
  if (level < 2 && w.toolbar[kTbTimeSignature] != nullptr) {
    const int num = mccInt(p, 137, 0);
    const int den = mccInt(p, 138, 0);
    if (num != w.shownNumerator || den != w.shownDenominator) {
      w.shownNumerator = num;
      w.shownDenominator = den;
      setText(w.toolbar[kTbTimeSignature], timeSignatureText(num, den));
    }
  }
  const int program = mccInt(p, kMccProgram, 0);
  const int bank = mccInt(p, kMccBank, 0);
  // Level 4 skips the program name. At level 0 the shown program and bank are left unset here, so
  // the next block still sees the change: a change 0 to 5 writes the name here, then the program
  // label below.
  if (level != 4 && (program != w.shownProgram || bank != w.shownBank)) {
    std::string name = programNameOf(p, program, bank);
    if (name.empty()) name = "(((UnnamedProgram)))";
    setText(w.toolbar[kTbProgramName], name);
    // Above level 0 the program and bank labels are not updated, so the cache is brought up to
    // date here instead.
    if (level > 0) {
      w.shownProgram = program;
      w.shownBank = bank;
    }
  }
  if (level < 1) {
    if (program != w.shownProgram) {
      w.shownProgram = program;
      setText(w.toolbar[kTbProgram], programLabelText(program));
    }
    if (bank != w.shownBank) {
      w.shownBank = bank;
      setText(w.toolbar[kTbBank], bankLabelText(bank));
    }
  }
}

}  // namespace

// ---- shared helpers ----

EditorWindows* windowsOf(PluginEditor& editor) { return editor.windows; }

// Walks up the parent chain from any control to the first window of the main class and returns the
// editor pointer stored in its user data; a window whose data was cleared on close gives null.
PluginEditor* editorFromWindow(HWND window) {
  for (HWND w = window; w != nullptr; w = ::GetParent(w)) {
    wchar_t name[64];
    if (::GetClassNameW(w, name, 64) > 0 && std::wcscmp(name, kMainWindowClass) == 0)
      return reinterpret_cast<PluginEditor*>(::GetWindowLongPtrW(w, GWLP_USERDATA));
  }
  return nullptr;
}

std::wstring toWide(const std::string& text, size_t maxChars) {
  if (text.empty()) return {};
  // The input length is clamped to what the conversion's int length can take; the first call only
  // sizes the output.
  const int size = static_cast<int>(text.size() > 0x7fffffff ? 0x7fffffff : text.size());
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), n);
  // Cut to the control's limit without leaving half a surrogate pair.
  if (out.size() > maxChars) {
    size_t cut = maxChars;
    // If the last kept unit is a high surrogate it goes too: "ab" plus one emoji (four units) cut
    // to 3 keeps "ab".
    if (cut > 0 && out[cut - 1] >= 0xD800 && out[cut - 1] <= 0xDBFF) --cut;
    out.resize(cut);
  }
  return out;
}

std::string toUtf8(const std::wstring& text) {
  if (text.empty()) return {};
  // Same two-pass conversion as toWide: size first, then fill; a failed sizing gives an empty
  // string.
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                        nullptr);
  return out;
}

// Editor units to pixels: truncated toward zero, out-of-range values become
// the lowest int (as the window system would take a failed conversion).
int toPixels(float scale, float units) {
  const double v = static_cast<double>(units) * static_cast<double>(scale);
  // NaN fails both comparisons and also gives INT32_MIN; 7 units at scale 1.5 give 10.5, then 10.
  if (!(v > -2147483648.0 && v < 2147483647.0)) return INT32_MIN;
  return static_cast<int>(v);
}

HWND createScaledChild(PluginEditor& editor, const wchar_t* className, const std::string& caption,
                       DWORD style, int x, int y, int width, int height, int id) {
  EditorWindows* w = editor.windows;
  if (w == nullptr || w->mainWindow == nullptr) return nullptr;
  const float s = w->uiScale;
  // Position and size are editor units times uiScale. The identifier travels in the menu argument,
  // which for a child window is its control identifier, and the caption is cut to 750 units.
  // WS_EX_NOPARENTNOTIFY keeps the parent from being told of its creation and destruction.
  return ::CreateWindowExW(WS_EX_NOPARENTNOTIFY, className, toWide(caption, 750).c_str(), style,
                           toPixels(s, static_cast<float>(x)), toPixels(s, static_cast<float>(y)),
                           toPixels(s, static_cast<float>(width)), toPixels(s, static_cast<float>(height)),
                           w->mainWindow, reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), pluginModule(),
                           nullptr);
}

HWND addTooltip(PluginEditor& editor, HWND control, const std::string& text) {
  EditorWindows* w = editor.windows;
  if (w == nullptr || control == nullptr || text.empty()) return nullptr;
  // The control is given as the tooltip's owner; style bits: no prefix processing and shown even
  // when the window is inactive.
  HWND tip = ::CreateWindowExW(WS_EX_TOPMOST, L"tooltips_class32", nullptr,
                               WS_POPUP | 0x02 /*TTS_NOPREFIX*/ | 0x01 /*TTS_ALWAYSTIP*/, 0, 0, 0, 0, control,
                               nullptr, pluginModule(), nullptr);
  if (tip == nullptr) return nullptr;
  if (w->uiFont != nullptr) ::SendMessageW(tip, WM_SETFONT, reinterpret_cast<WPARAM>(w->uiFont), 0);
  std::wstring wide = toWide(text, 511);
  TooltipToolInfo info{};
  info.cbSize = sizeof info;
  // TTF_SUBCLASS lets the tooltip watch the control's mouse messages itself; the tool covers the
  // control's client area as it is now.
  info.uFlags = 0x0010;  // TTF_SUBCLASS
  info.hwnd = control;
  info.uId = 0;
  ::GetClientRect(control, &info.rect);
  info.lpszText = wide.data();
  ::SendMessageW(tip, WM_USER + 50 /*TTM_ADDTOOLW*/, 0, reinterpret_cast<LPARAM>(&info));
  ::SendMessageW(tip, WM_USER + 24 /*TTM_SETMAXTIPWIDTH*/, 0, toPixels(w->uiScale, 500.0f));
  return tip;
}

COLORREF uiColour(const Plugin& p, int colour) {
  // Each colour takes three settings in a row from kUiColour; any negative component means "not
  // set" and falls back below.
  const int16_t* v = &p.uiSettings.values[kUiColour + 3 * colour];
  // Only the low byte of each component is used: 300 gives 44.
  if (v[0] >= 0 && v[1] >= 0 && v[2] >= 0) return RGB(v[0] & 0xff, v[1] & 0xff, v[2] & 0xff);
  switch (colour) {
    case kUiColourBackground:
      return ::GetSysColor(COLOR_BTNFACE);
    case kUiColourText:
    case kUiColourFileName:
      return ::GetSysColor(COLOR_BTNTEXT);
    case kUiColourButton:
      return ::GetSysColor(COLOR_WINDOW);
    case kUiColourButtonText:
      return ::GetSysColor(COLOR_WINDOWTEXT);
    case kUiColourKnobFill:
      return RGB(160, 160, 160);
    default:
      return RGB(0, 0, 0);
  }
}

int knobAntialiasing(const Plugin& p) {
  const int s = p.uiSettings.values[kUiAntialiasing];
  // Clamped to 1..4: 0 gives 1, 7 gives 4.
  return s < 1 ? 1 : (s > 4 ? 4 : s);
}

void layoutRefresh(PluginEditor& editor) {
  Plugin& p = editor.plugin();
  p.ui.lastLayoutTick = platform::tickCountMs();
  // Marks a rebuild and the program table as wanted, then rebuilds at once rather than waiting for
  // the idle pass.
  p.ui.rebuildRequest = 30;
  p.ui.programTableChanged = 1;
  rebuildEditorLayout(editor);
}

int openEditorWindowCount() { return gOpenEditors.load(); }

EditorWorkArea editorWorkArea(const PluginEditor& editor) {
  const EditorWindows* w = editor.windows;
  // The host's window is preferred for finding the monitor; with no windows at all the primary
  // monitor is used.
  HWND window = w != nullptr ? (w->parentWindow != nullptr ? w->parentWindow : w->mainWindow) : nullptr;
  HMONITOR monitor = window != nullptr ? ::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST)
                                       : ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  EditorWorkArea area;
  // When the monitor information cannot be read, the area keeps its default values.
  if (monitor != nullptr && ::GetMonitorInfoW(monitor, &info)) {
    area.width = info.rcWork.right - info.rcWork.left;
    area.height = info.rcWork.bottom - info.rcWork.top;
  }
  return area;
}

namespace {
EditorDialogStandIns& dialogStandIns() {
  // A function-local static, made on first use.
  static EditorDialogStandIns standIns;
  return standIns;
}
}  // namespace

void setEditorDialogStandIns(EditorDialogStandIns standIns) { dialogStandIns() = std::move(standIns); }

const EditorDialogStandIns& editorDialogStandIns() { return dialogStandIns(); }

// False when no chooseFile is set, leaving the caller to its own dialog; otherwise it asks
// chooseFile, passing "" for a null title, and stores the answer when `answer` is not null.
bool fileDialogStandIn(bool save, const char* title, std::string* answer) {
  const EditorDialogStandIns& s = dialogStandIns();
  if (!s.chooseFile) return false;
  std::string chosen = s.chooseFile(save, title != nullptr ? title : "");
  if (answer != nullptr) *answer = std::move(chosen);
  return true;
}

void setVisualStyle(HWND control, VisualStyle style) {
  // The default style leaves the control as it was, and no theme library is loaded for it.
  if (control == nullptr || style == VisualStyle::kDefault) return;
  using SetWindowThemeFn = HRESULT(WINAPI*)(HWND, LPCWSTR, LPCWSTR);
  // Looked up once; the library stays loaded for the process (the common
  // controls have usually loaded it already).
  static const SetWindowThemeFn setTheme = [] {
    HMODULE uxtheme = ::GetModuleHandleW(L"uxtheme.dll");
    if (uxtheme == nullptr) uxtheme = ::LoadLibraryW(L"uxtheme.dll");
    return uxtheme != nullptr ? reinterpret_cast<SetWindowThemeFn>(
                                    reinterpret_cast<void*>(::GetProcAddress(uxtheme, "SetWindowTheme")))
                              : nullptr;
  }();
  // Without SetWindowTheme the control keeps its current look.
  if (setTheme == nullptr) return;
  if (style == VisualStyle::kExplorer)
    setTheme(control, L"Explorer", nullptr);
  else
    setTheme(control, L" ", L" ");
}

void showToolbar(EditorWindows& w, const ToolbarShow& show) {
  // SW_SHOWNA shows without activating, and the repaint is forced even when the visibility does
  // not change.
  const auto apply = [](HWND control, bool visible) {
    if (control == nullptr) return;
    ::ShowWindow(control, visible ? SW_SHOWNA : SW_HIDE);
    ::InvalidateRect(control, nullptr, TRUE);
  };
  // Only these five buttons, plus the first combo box and its label, follow the flags.
  for (int e : {kTbBrowse, kTbReload, kTbZoom, kTbSf2Import, kTbVersion}) apply(w.toolbar[e], show.buttons);
  apply(w.comboBoxes[0], show.temperament);
  apply(w.comboLabels[0], show.temperament);
}

void remakePatternBrush(EditorWindows& w) {
  // The old brush is deleted before a new one is made; with no snapshot the brush stays null.
  if (w.backgroundPatternBrush != nullptr) ::DeleteObject(w.backgroundPatternBrush);
  w.backgroundPatternBrush = w.snapshotBitmap != nullptr ? ::CreatePatternBrush(w.snapshotBitmap) : nullptr;
}

// ---- lifecycle ----

bool openEditorWindows(PluginEditor& editor, void* parentWindow) {
  // An editor already shown keeps its window and just answers true.
  Plugin& p = editor.plugin();
  if (editor.windows == nullptr) editor.windows = new EditorWindows();
  EditorWindows& w = *editor.windows;
  if (w.mainWindow != nullptr) return true;
  w.parentWindow = static_cast<HWND>(parentWindow);
  ::ShowScrollBar(w.parentWindow, SB_BOTH, FALSE);
  // fetch_add returns the count before the increment, so only the first open editor of the process
  // registers the classes.
  if (gOpenEditors.fetch_add(1) == 0) registerWindowClasses();
  w.mainWindow =
      ::CreateWindowExW(0, kMainWindowClass, L"Velostrin", WS_CHILD | WS_CLIPSIBLINGS, 0, 0, editor.width(),
                        editor.height(), w.parentWindow, nullptr, pluginModule(), nullptr);
  if (w.mainWindow == nullptr) {
    // A failed creation gives its count back and unregisters the classes if no other editor holds
    // them.
    if (gOpenEditors.fetch_sub(1) == 1) unregisterWindowClasses();
    w.parentWindow = nullptr;
    return false;
  }
  ::SendMessageW(w.mainWindow, WM_SETREDRAW, FALSE, 0);
  ::SetWindowLongPtrW(w.mainWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&editor));
  ::ShowScrollBar(w.mainWindow, SB_BOTH, FALSE);
  const LONG_PTR parentStyle = ::GetWindowLongPtrW(w.parentWindow, GWL_STYLE);
  ::SetWindowLongPtrW(w.parentWindow, GWL_STYLE, parentStyle & ~static_cast<LONG_PTR>(WS_CLIPCHILDREN));
  ::DragAcceptFiles(w.mainWindow, TRUE);
  p.flags.automationAny = 1;
  p.ui.lastLayoutTick = 0;
  // idleState 1 makes the next idle pass reset the label caches and refresh the parameters;
  // rebuildRequest 100 makes it build the layout.
  p.ui.idleState = 1;
  p.ui.rebuildRequest = 100;
  w.snapshotWidth = 0;
  w.snapshotHeight = 0;
  // Selections posted before the window existed are taken as applied and are not replayed.
  w.appliedSelectionPosts = editor.selectionPosts.load();
  return true;
}

void destroyEditorControls(PluginEditor& editor, bool all) {
  EditorWindows* w = editor.windows;
  if (w == nullptr) return;
  for (HWND& h : w->knobWindows) destroy(h);
  for (HWND& h : w->comboBoxes) destroy(h);
  for (int i = 0; i < kToolbarEntries; ++i) {
    // With all false the file label and the Browse, Reload, SF2 import and version buttons stay.
    if (!all &&
        (i == kTbFileLabel || i == kTbBrowse || i == kTbReload || i == kTbSf2Import || i == kTbVersion))
      continue;
    destroy(w->toolbar[i]);
  }
  for (HWND& h : w->knobTooltips) destroy(h);
  for (HWND& h : w->knobNameLabels) destroy(h);
  for (HWND& h : w->knobValueLabels) destroy(h);
  for (HWND& h : w->comboLabels) destroy(h);
  destroySampleRowControls(editor);
  // No knob keeps focus or a drag after its window is gone, and the cursor goes back to the arrow.
  w->focusedKnob = nullptr;
  w->dragging = 0;
  ::SetCursor(::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW)));
}

void closeEditorWindows(PluginEditor& editor) {
  EditorWindows* w = editor.windows;
  if (w == nullptr) return;
  Plugin& p = editor.plugin();
  const bool wasOpen = w->mainWindow != nullptr;
  // Closing an open editor also asks a running load to stop.
  if (wasOpen) p.flags.loadStopRequest = 1;
  // Controls go before the fonts and brushes they may still use.
  destroyEditorControls(editor, true);
  for (HFONT f : w->fittedFonts) deleteObject(f);
  w->fittedFonts.clear();
  deleteObject(w->uiFont);
  deleteObject(w->knobFont);
  deleteObject(w->tableFont);
  deleteObject(w->fileNameFont);
  deleteObject(w->buttonBrush);
  w->uiFont = w->knobFont = w->tableFont = w->fileNameFont = nullptr;
  w->buttonBrush = nullptr;
  // The restore block: what the next load puts back.
  for (int k = 0; k < kMidiKeys; ++k) p.chunk.keyswitchStates[k] = p.mcc.keyStates[k];
  p.chunk.temperament = p.temperaments.current;
  p.chunk.keyswitchGroupCount = p.mcc.keyswitchGroupCount;
  if (wasOpen) {
    ::SetWindowLongPtrW(w->mainWindow, GWLP_USERDATA, 0);
    ::DestroyWindow(w->mainWindow);
    w->mainWindow = nullptr;
    w->parentWindow = nullptr;
    // The classes go only once no window of theirs is left.
    if (gOpenEditors.fetch_sub(1) == 1) unregisterWindowClasses();
  }
  // The class background brush may go once the window is gone.
  deleteObject(w->backgroundBrush);
  w->backgroundBrush = nullptr;
}

void freeEditorWindows(PluginEditor& editor) {
  EditorWindows* w = editor.windows;
  if (w == nullptr) return;
  // The close runs first; the knob bitmaps, snapshot, background image and pattern brush survive a
  // close and go only here.
  closeEditorWindows(editor);
  for (int e = 0; e < kBitmapEntries; ++e) {
    deleteObject(w->knobBitmap[e]);
    w->knobBitmap[e] = nullptr;
  }
  deleteObject(w->backgroundPatternBrush);
  deleteObject(w->snapshotBitmap);
  deleteObject(w->backgroundImage);
  delete w;
  editor.windows = nullptr;
}

namespace {

// The channel summary (bank, program and its name, pedals per channel) into
// the program table control.
void writeProgramTable(Plugin& p, EditorWindows& w) {
  if (w.toolbar[kTbProgramTable] == nullptr) return;
  ProgramTableInputs in;
  for (int c = 0; c < kMidiChannels; ++c) {
    in.program[c] = mccInt(p, kMccProgram, c);
    in.bank[c] = mccInt(p, kMccBank, c);
    in.name[c] = programNameOf(p, in.program[c], in.bank[c]);
    const PedalState& s = p.pedals;
    // A channel counts as pedalled when any of its four sostenuto or hold states is positive.
    in.pedal[c] = s.sostenutoFullState[c] > 0 || s.sostenutoRangedState[c] > 0 || s.holdFullState[c] > 0 ||
                  s.holdRangedState[c] > 0;
  }
  setText(w.toolbar[kTbProgramTable], programTableText(in));
}

}  // namespace

// ---- the load's steps ----

void prepareEditorWindowsForLoad(PluginEditor& editor, const char* progressText) {
  EditorWindows* wp = editor.windows;
  if (wp == nullptr || wp->mainWindow == nullptr) return;
  EditorWindows& w = *wp;
  // Only the window's own thread may change its controls: a load started on
  // another thread (a host restoring a project there) would wait on messages
  // sent to a thread that may be waiting for it. It shows its progress
  // through posted messages alone.
  if (::GetWindowThreadProcessId(w.mainWindow, nullptr) != ::GetCurrentThreadId()) return;
  Plugin& p = editor.plugin();
  w.loadFileLabelColour = uiColour(p, kUiColourFileName);
  // The Browse button turns into STOP for the load.
  if (w.toolbar[kTbBrowse] != nullptr) ::SetWindowTextW(w.toolbar[kTbBrowse], L"STOP");
  // The toolbar stays shown while the load runs: STOP must be reachable.
  p.compiler.toolbarMode = kToolbarFixed;
  for (int e : {kTbFileLabel, kTbPoly, kTbTempo, kTbTimeSignature, kTbProgram, kTbBank, kTbProgramName})
    if (w.toolbar[e] != nullptr) ::SetWindowTextW(w.toolbar[e], L"");
  showToolbar(w, ToolbarShow{});
  // The window keeps its look while its controls go: what it shows now
  // becomes the background the window paints.
  HDC windowDc = ::GetDC(w.mainWindow);
  if (windowDc != nullptr) {
    ::UpdateWindow(w.mainWindow);
    // A 0 size still makes a 1 by 1 bitmap; a failed bitmap keeps the previous snapshot.
    HBITMAP copy = ::CreateCompatibleBitmap(windowDc, editor.width() > 0 ? editor.width() : 1,
                                            editor.height() > 0 ? editor.height() : 1);
    HDC memory = ::CreateCompatibleDC(windowDc);
    HGDIOBJ old = ::SelectObject(memory, copy);
    ::BitBlt(memory, 0, 0, editor.width(), editor.height(), windowDc, 0, 0, SRCCOPY);
    ::SelectObject(memory, old);
    ::DeleteDC(memory);
    ::ReleaseDC(w.mainWindow, windowDc);
    if (copy != nullptr) {
      deleteObject(w.snapshotBitmap);
      w.snapshotBitmap = copy;
      w.snapshotWidth = editor.width();
      w.snapshotHeight = editor.height();
      remakePatternBrush(w);
    }
  }
  // Every control but the five fixed toolbar ones goes; the Reload and
  // "SF2 import" buttons go too and are forgotten, so that the rebuild at
  // the load's end makes them again.
  destroy(w.toolbar[kTbReload]);
  destroy(w.toolbar[kTbSf2Import]);
  // The program table shows the channels as they stand when the load starts.
  if (w.toolbar[kTbProgramTable] != nullptr && ::IsWindow(w.toolbar[kTbProgramTable]))
    writeProgramTable(p, w);
  // busyState is 3 while the controls are destroyed and 2 once the progress label is in place.
  p.ui.busyState = 3;
  destroyEditorControls(editor, false);
  ::ValidateRect(w.mainWindow, nullptr);
  // A scale of 0 or less is taken as 1.
  const float s = w.uiScale > 0.0f ? w.uiScale : 1.0f;
  if (w.toolbar[kTbFileLabel] != nullptr) {
    ::SetWindowPos(w.toolbar[kTbFileLabel], nullptr, 0,
                   toPixels(s, static_cast<float>(static_cast<int>(22 + 5 / s))),
                   toPixels(s, static_cast<float>(p.uiSettings.interfaceWidth)), toPixels(s, 18.0f),
                   SWP_NOZORDER | SWP_NOACTIVATE);
    if (w.uiFont != nullptr)
      ::SendMessageW(w.toolbar[kTbFileLabel], WM_SETFONT, reinterpret_cast<WPARAM>(w.uiFont), TRUE);
    setText(w.toolbar[kTbFileLabel], progressText != nullptr ? progressText : "");
  }
  p.ui.busyState = 2;
}

void postEditorProgress(PluginEditor& editor, const char* text) {
  EditorWindows* w = editor.windows;
  if (w == nullptr || w->mainWindow == nullptr || text == nullptr) return;
  // The heap copy travels with the message and belongs to its receiver; when the post fails it is
  // freed here.
  auto* copy = new std::wstring(toWide(text, 750));
  if (!::PostMessageW(w->mainWindow, kProgressMessage, 0, reinterpret_cast<LPARAM>(copy))) delete copy;
}

// ---- the idle pass ----

namespace {

void refreshParameterDisplays(PluginEditor& editor, EditorWindows& w) {
  Plugin& p = editor.plugin();
  // Only the first vstVarCount parameters are shown, clamped to 0..kKnobCount.
  const int count =
      p.engine.vstVarCount < 0 ? 0 : (p.engine.vstVarCount > kKnobCount ? kKnobCount : p.engine.vstVarCount);
  for (int k = 0; k < count; ++k) {
    // Values are compared at four decimal places of the normalised value (0.5 is 5000); an
    // unchanged one skips all its work.
    const float v = hostNormalisedValue(p, k) * 10000.0f;
    if (v == editor.rememberedDisplay[k]) continue;
    editor.rememberedDisplay[k] = v;
    const std::string name = parameterNameText(p, k);
    const std::string display = parameterDisplayText(p, k);
    const std::string unit = parameterUnitText(p, k);
    if (w.knobValueLabels[k] != nullptr) {
      const std::string text = display + unit;
      // The label is re-made at its new width, centred where it was.
      destroy(w.knobValueLabels[k]);
      const EstimatedTextMeasurer measure(layoutFontSize(editor.knobFontHeight));
      // The new label is centred at the remembered centre, with its width estimated from the knob
      // font size.
      const UnitRect r = refreshedValueLabel(w.valueLabelCentreX[k], w.valueLabelTop[k],
                                             w.valueLabelHeight[k], text, measure);
      w.knobValueLabels[k] = createScaledChild(editor, L"STATIC", text, WS_CHILD | WS_VISIBLE | SS_CENTER,
                                               r.x, r.y, r.width, r.height, 0);
      if (w.knobValueLabels[k] != nullptr && w.knobFont != nullptr)
        ::SendMessageW(w.knobValueLabels[k], WM_SETFONT, reinterpret_cast<WPARAM>(w.knobFont), TRUE);
    } else if (w.knobTooltips[k] != nullptr &&
               !knobTooltipText(
                    KnobTexts{name, display, unit, p.toolTips.text[k]}, true,
                    p.engine.sequencerVar >= kMccVstVar && p.engine.sequencerVar - kMccVstVar == k,
                    savedTapeFilePath(p))
                    .empty()) {
      const bool sequencer = p.engine.sequencerVar >= kMccVstVar && p.engine.sequencerVar - kMccVstVar == k;
      const std::string tip = knobTooltipText(KnobTexts{name, display, unit, p.toolTips.text[k]}, true,
                                              sequencer, savedTapeFilePath(p));
      std::wstring wide = toWide(tip, 1023);
      TooltipToolInfo info{};
      info.cbSize = sizeof info;
      // The tool is identified by the knob window and identifier 0, as addTooltip added it.
      info.hwnd = w.knobWindows[k];
      info.uId = 0;
      info.lpszText = wide.data();
      ::SendMessageW(w.knobTooltips[k], WM_USER + 57 /*TTM_UPDATETIPTEXTW*/, 0,
                     reinterpret_cast<LPARAM>(&info));
    }
    if (w.knobWindows[k] != nullptr) {
      // The knob's own text names its value too (what a screen reader says).
      if (w.dragging == 0) setKnobText(editor, w.knobWindows[k], k);
      ::InvalidateRect(w.knobWindows[k], nullptr, FALSE);
    }
  }
}

// Combo selections posted by other threads (the temperament and keyswitch
// MCCs) are made in the real boxes here, on the window's thread.
void applyPostedSelections(PluginEditor& editor, EditorWindows& w) {
  // The post counter tells whether anything was posted since the last pass; only each combo's
  // latest posted item is applied.
  const int32_t posts = editor.selectionPosts.load();
  if (posts == w.appliedSelectionPosts) return;
  w.appliedSelectionPosts = posts;
  for (int combo = 0; combo < kComboCount; ++combo) {
    const int32_t item = editor.postedSelection[combo].load();
    // A negative posted item means nothing was posted for that combo.
    if (item < 0 || w.comboBoxes[combo] == nullptr) continue;
    // CB_SETCURSEL sends no notification, so applying a posted selection does not loop back as a
    // user's change.
    if (::SendMessageW(w.comboBoxes[combo], CB_GETCURSEL, 0, 0) != item)
      ::SendMessageW(w.comboBoxes[combo], CB_SETCURSEL, static_cast<WPARAM>(item), 0);
  }
}

void refreshLogWindow(PluginEditor& editor, EditorWindows& w, uint64_t now) {
  Plugin& p = editor.plugin();
  HWND log = w.toolbar[kTbLog];
  if (log == nullptr || p.log.logChanged.load() == 0) return;
  // Rate limit: with an interval of 100 and the last refresh at 1000, 1100 is skipped and 1101
  // refreshes. The changed flag stays set until then.
  if (now - w.lastLogRefresh <= redrawIntervalMs(p.uiSettings, 0)) return;
  w.lastLogRefresh = now;
  p.log.logChanged = 0;
  const std::string text = logText(p.log);
  // The text is cut to fit kLogSize.
  std::wstring wide = toWide(text, kLogSize - 1);
  ::SendMessageW(log, WM_SETREDRAW, FALSE, 0);
  ::SetWindowTextW(log, wide.c_str());
  // The caret goes to the end, a block character is appended there, and the view scrolls to the
  // last line; redrawing is off meanwhile so only the final state is painted.
  const WPARAM end = static_cast<WPARAM>(wide.size());
  ::SendMessageW(log, EM_SETSEL, end, static_cast<LPARAM>(end));
  ::SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L"\u2588"));
  ::SendMessageW(log, EM_LINESCROLL, 0, 32767);
  ::SendMessageW(log, WM_SETREDRAW, TRUE, 0);
  ::InvalidateRect(log, nullptr, TRUE);
}

int windowDpiOf(HWND window) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  // GetDpiForWindow is looked up once at run time; a system without it gives 0.
  static const auto fn = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (fn == nullptr || window == nullptr) return 0;
  return static_cast<int>(fn(window));
}

}  // namespace

int currentWindowDpi(HWND window) { return windowDpiOf(window); }

void idleEditorWindows(PluginEditor& editor) {
  EditorWindows* wp = editor.windows;
  if (wp == nullptr || wp->mainWindow == nullptr) return;
  EditorWindows& w = *wp;
  Plugin& p = editor.plugin();
  // A negative idleState stops the whole pass.
  if (p.ui.idleState.load() < 0) return;
  const uint64_t now = platform::tickCountMs();
  if (p.ui.idleState.load() == 2) {
    // A copy of its own: the load rewrites the plug-in's names.
    const std::string path = p.names.instrumentPath;
    p.suspend();
    loadInstrument(p, path.c_str(), 0);
    p.resume();
    p.ui.idleState = 1;
  }
  if (p.ui.idleState.load() != 0) {
    p.ui.loadingPopupWanted = 0;
    // A nonzero idleState forces every status label to be rewritten. It drops to 0 only once the
    // parameter refresh interval has passed, so until then the caches are reset on each pass.
    w.shownPoly = w.shownNumerator = w.shownDenominator = w.shownProgram = w.shownBank = -1;
    w.shownTempo = -1.0f;
    if (now - w.lastParameterRefresh > redrawIntervalMs(p.uiSettings, 1)) {
      w.lastParameterRefresh = now;
      p.ui.idleState = 0;
      refreshParameterDisplays(editor, w);
    }
  }
  // A DPI of 0 means the window system could not say: not a change.
  const int dpi = windowDpiOf(w.mainWindow);
  if (dpi > 0 && dpi != w.windowDpi) {
    p.ui.rebuildRequest = 20;
    rebuildEditorLayout(editor);
  }
  // rebuildRequest is read as a signed 8-bit value; any positive request rebuilds.
  if (static_cast<int8_t>(p.ui.rebuildRequest.load()) > 0) rebuildEditorLayout(editor);
  // Waiting sample-row work runs only while busyState is below 2.
  if (w.waitingRows != 0 && p.ui.busyState.load() < 2) runWaitingSampleRowWork(editor);
  applyPostedSelections(editor, w);
  refreshStatusLabels(editor, w);
  refreshLogWindow(editor, w, now);
  if (p.ui.programTableChanged.load() != 0 && w.toolbar[kTbProgramTable] != nullptr) {
    // The flag is cleared before the table is written.
    p.ui.programTableChanged = 0;
    writeProgramTable(p, w);
  }
}

}  // namespace velostrin
