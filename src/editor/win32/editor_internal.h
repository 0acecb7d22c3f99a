// What the editor's Win32 files share: the window record of one editor, the
// control identifiers and the helpers the window procedures use. Included
// only by src/editor/win32/*.cpp.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "compiler/ui_settings.h"
#include "editor/editor_actions.h"
#include "editor/log_banner.h"
#include "editor/sample_row_plan.h"
#include "platform/platform.h"

namespace velostrin {

class Plugin;
class PluginEditor;

// The plug-in's own module: the instance handle of every window class,
// window and resource of the editor (a host's GetModuleHandle(NULL) is its
// executable, where our classes are not found).
inline HINSTANCE pluginModule() { return static_cast<HINSTANCE>(platform::ownModuleHandle()); }

constexpr wchar_t kMainWindowClass[] = L"VelostrinWindowClass";
constexpr wchar_t kKnobWindowClass[] = L"VelostrinKnobClass";

// Control identifiers: knob k is 4096 + k; the others are fixed.
constexpr int kKnobControlId = 4096;
constexpr int kComboControlId = 3000;  // + combo entry
constexpr int kToolbarControlId = 2000;  // + toolbar entry

// Entries of the toolbar table.
enum ToolbarEntry : int {
  kTbFileLabel = 0,
  kTbBrowse = 1,
  kTbLog = 2,
  kTbLogCaption = 4,
  kTbClearLog = 6,
  kTbReload = 8,
  kTbPoly = 9,
  kTbTempo = 10,
  kTbTimeSignature = 11,
  kTbZoom = 12,
  kTbSf2Import = 13,
  kTbProcessing = 14,
  kTbVersion = 15,
  kTbProgram = 16,
  kTbBank = 17,
  kTbProgramName = 18,
  kTbProgramTable = 20,
  kTbTipFile = 30,
  kTbTipVersion = 31,
  kTbTipZoom = 32,
  kTbTipTemperament = 33,
  kTbTipSf2 = 34,
  kToolbarEntries = 128,
};

constexpr int kEditorCombos = 33;
// Posted to the main window with a heap UTF-16 copy of a progress line in
// lParam; the window sets it as the file label's text and frees it.
constexpr UINT kProgressMessage = WM_APP + 1;
 // 0 temperament, 1 + k keyswitch group k
constexpr int kBitmapEntries = kKnobStyleEntries;

// The window half of one editor. Made at the first open and kept until the
// editor is destroyed (the loaded knob bitmaps survive a host close).
struct EditorWindows {
  HWND mainWindow = nullptr;
  HWND parentWindow = nullptr;
  HWND knobWindows[kKnobCount]{};
  HWND knobNameLabels[kKnobCount]{};
  HWND knobValueLabels[kKnobCount]{};
  HWND knobTooltips[kKnobCount]{};
  int32_t valueLabelCentreX[kKnobCount]{};
  int32_t valueLabelTop[kKnobCount]{};
  int32_t valueLabelHeight[kKnobCount]{};
  // Per knob: the bitmap entry it draws (-1 a drawn knob).
  int32_t knobBitmapEntry[kKnobCount]{};
  HWND comboBoxes[kEditorCombos]{};
  HWND comboLabels[kEditorCombos]{};
  HWND toolbar[kToolbarEntries]{};
  HWND focusedKnob = nullptr;
  HWND sampleRowControls[kSampleUiRowCount][kRowColumns]{};
  SampleRowValues rowSettings[kSampleUiRowCount];
  // Rows whose rebuild waits until a running load ends (bit per row), and
  // the previous file name each shows again when its rebuild fails.
  uint32_t waitingRows = 0;
  std::string waitingPrevious[kSampleUiRowCount];

  HBRUSH backgroundBrush = nullptr;
  HBRUSH buttonBrush = nullptr;
  HFONT uiFont = nullptr;
  HFONT knobFont = nullptr;
  HFONT tableFont = nullptr;
  HFONT fileNameFont = nullptr;
  // Narrowed copies of the fonts above for labels whose text would not fit
  // their place otherwise; freed with the controls at a layout rebuild and
  // at close.
  std::vector<HFONT> fittedFonts;

  // Knob bitmaps: entry 0 the global one, k + 1 knob k.
  HBITMAP knobBitmap[kBitmapEntries]{};
  int32_t knobBitmapWidth[kBitmapEntries]{};
  int32_t knobBitmapHeight[kBitmapEntries]{};
  std::string loadedKnobBitmapFile[kBitmapEntries];

  // The window's background (colour and image) at the window's pixel size.
  HBITMAP snapshotBitmap = nullptr;
  int32_t snapshotWidth = 0;
  int32_t snapshotHeight = 0;
  HBITMAP backgroundImage = nullptr;
  // A pattern brush of the snapshot: labels paint the window's background
  // under them with it.
  HBRUSH backgroundPatternBrush = nullptr;
  std::string loadedBackgroundFile;

  float uiScale = 1.0f;
  float knobScale = 1.0f;
  // The instrument-file label's colour as the running load found it.
  COLORREF loadFileLabelColour = 0;
  int32_t windowDpi = 96;
  int32_t hideUiLevel = 4;

  // Knob drag state.
  int32_t dragging = 0;
  int32_t dragStartX = 0;
  int32_t dragStartY = 0;
  float dragStartValue = 0.0f;

  // Values last written into the status labels (-1 rewrite).
  int32_t shownPoly = -1;
  int32_t shownNumerator = -1;
  int32_t shownDenominator = -1;
  int32_t shownProgram = -1;
  int32_t shownBank = -1;
  float shownTempo = -1.0f;
  uint64_t lastLogRefresh = 0;
  uint64_t lastParameterRefresh = 0;
  // Combo selections posted by other threads that were already applied.
  int32_t appliedSelectionPosts = 0;
};

// ---- shared helpers (editor_window.cpp) ----
EditorWindows* windowsOf(PluginEditor& editor);
// The editor a main window or one of its children belongs to.
PluginEditor* editorFromWindow(HWND window);
std::wstring toWide(const std::string& text, size_t maxChars);
std::string toUtf8(const std::wstring& text);
// A child window with position and size in editor units.
HWND createScaledChild(PluginEditor& editor, const wchar_t* className, const std::string& caption,
                       DWORD style, int x, int y, int width, int height, int id);
// One tooltip window for one control.
HWND addTooltip(PluginEditor& editor, HWND control, const std::string& text);
// Asks for a rebuild after the burst of changes ends (the idle pass runs it).
void layoutRefresh(PluginEditor& editor);
void rebuildEditorLayout(PluginEditor& editor);
// Writes the log banner with what the window system tells of this editor.
void writeEditorLogBanner(PluginEditor& editor);
// Gives a control the "Explorer" visual style, none (both theme strings " "),
// or leaves it as it is. SetWindowTheme is looked up in uxtheme.dll at the
// first call; without it controls keep the window system's look.
void setVisualStyle(HWND control, VisualStyle style);
// Shows or hides the toolbar's controls as a toolbar mode wants them.
void showToolbar(EditorWindows& w, const ToolbarShow& show);
// A UI colour (UIMOD 709 + c) with its default.
COLORREF uiColour(const Plugin& plugin, int colour);
// The antialiasing factor of the knobs: 1..4.
int knobAntialiasing(const Plugin& plugin);

void destroyEditorControls(PluginEditor& editor, bool all);
// Replaces the pattern brush by one of the current snapshot.
void remakePatternBrush(EditorWindows& w);
int currentWindowDpi(HWND window);
// The standard DPI awareness a context value names.
DpiAwareness dpiAwarenessOf(intptr_t context);
int toPixels(float scale, float units);

// Widens a label whose text is wider than its planned place into the free
// room beside it (or narrows its font where the room is too small), so its
// text is never cut. windowWidth: the editor's width in pixels.
void fitLabelToText(EditorWindows& w, HWND label, int windowWidth);

// Sets knob k's window text, "<name> is <value><unit>", from the value the
// host reads back.
void setKnobText(PluginEditor& editor, HWND window, int k);

// ---- sample rows (sample_rows.cpp) ----
void createSampleRows(PluginEditor& editor);
void destroySampleRowControls(PluginEditor& editor);
// Row edits and drops made while a load ran, applied once it ended.
void runWaitingSampleRowWork(PluginEditor& editor);
// A control notification of a row control; false when the control is none of
// the rows'.
bool onSampleRowCommand(PluginEditor& editor, HWND control, int code);
// A file dropped at (x, y) in units: true when a row took it.
bool dropOnSampleRow(PluginEditor& editor, int x, int y, const char* path);

// ---- window procedure (editor_proc.cpp) ----
// The open-file dialog of the editor; "" when cancelled. filter is a list of
// NUL-separated pairs ending with two NULs.
std::string askForFile(PluginEditor& editor, HWND owner, const char* filter, const char* title);
// What the stand-in of the file dialogs answered (editor_window.cpp): false
// when none is set and the real dialog is to be shown.
bool fileDialogStandIn(bool save, const char* title, std::string* answer);

// ---- knob control (knob_control.cpp) ----
LRESULT CALLBACK knobWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Applies a new normalised value to VAR k as the knob does.
void applyKnobValue(PluginEditor& editor, int k, float normalised);
// Makes bitmap entry e ready (nothing when its file is empty or does not load).
void loadKnobBitmap(PluginEditor& editor, int entry);
void unloadKnobBitmap(EditorWindows& w, int entry);

}  // namespace velostrin
