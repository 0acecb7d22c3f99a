// The layout rebuild: scale, fonts, brushes, the background snapshot, the
// knob styles and bitmaps, and every control of the editor where the layout
// plan puts it; the window is built hidden and shown at once.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/plugin.h"
#include "editor/editor_actions.h"
#include "editor/editor_inputs.h"
#include "editor/editor_layout.h"
#include "editor/knob_grid.h"
#include "editor/knob_style.h"
#include "editor/log_banner.h"
#include "editor/plugin_editor.h"
#include "editor/win32/editor_internal.h"
#include "editor/win32/editor_windows.h"
#include "platform/platform.h"

namespace velostrin {

namespace {

constexpr UINT kComboSetMinVisible = 0x1701;  // CB_SETMINVISIBLE (common controls 6)
constexpr char kVersionText[] = "Version 1.0.200 Release";

// Truncates toward zero. A value outside the int range, or NaN (which fails both comparisons),
// saturates instead: to INT_MAX when positive, to INT32_MIN otherwise. For example 23.9 gives 23,
// 3e9 gives 2147483647, and -1e12 or NaN gives INT32_MIN.
int trunc(double v) {
  if (!(v > -2147483648.0 && v < 2147483647.0)) return v > 0 ? 2147483647 : INT32_MIN;
  return static_cast<int>(v);
}

// Width 0 lets the system choose a width that matches the height. The face name goes through
// toWide with a limit of 31. The caller owns the returned font and must delete it once no control
// uses it.
HFONT makeFont(int height, int weight, const char* face) {
  const std::wstring wide = toWide(face, 31);
  return ::CreateFontW(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS,
                       CLEARTYPE_QUALITY, FF_SWISS, wide.c_str());
}

// The redraw flag is FALSE, so the control repaints only when it is next painted. A null control
// or font is skipped, so callers can pass controls the plan did not place.
void setFont(HWND window, HFONT font) {
  if (window != nullptr && font != nullptr) ::SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
}

// An empty name gives null without touching the file system. A failed load also gives null, which
// callers treat as "no image".
HBITMAP loadBitmapFile(const std::string& file) {
  if (file.empty()) return nullptr;
  return static_cast<HBITMAP>(
      ::LoadImageW(nullptr, toWide(file, 511).c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION));
}

// The window background (colour and image) at the window's pixel size.
void paintBackground(PluginEditor& editor, EditorWindows& w, int width, int height) {
  Plugin& p = editor.plugin();
  const std::string file = p.uiSettings.backgroundFile;
  // This is compared before anything is touched, so one changed file name both reallocates the
  // snapshot and reloads the image below.
  const bool changedFile = file != w.loadedBackgroundFile;
  // The screen DC is the compatibility reference for every bitmap and memory DC made here. It is
  // released at the end.
  HDC screen = ::GetDC(nullptr);
  // The snapshot is reallocated only when it is missing, resized, or its file changed. A zero or
  // negative size still gets a 1x1 bitmap to draw into, while the stored size keeps the requested
  // value.
  if (w.snapshotBitmap == nullptr || width != w.snapshotWidth || height != w.snapshotHeight || changedFile) {
    if (w.snapshotBitmap != nullptr) ::DeleteObject(w.snapshotBitmap);
    w.snapshotBitmap = ::CreateCompatibleBitmap(screen, width > 0 ? width : 1, height > 0 ? height : 1);
    w.snapshotWidth = width;
    w.snapshotHeight = height;
  }
  // The old image is dropped and the recorded name cleared first. If the load fails, no file stays
  // recorded, the names differ again on the next call, and the load is retried.
  if (changedFile) {
    if (w.backgroundImage != nullptr) ::DeleteObject(w.backgroundImage);
    w.backgroundImage = nullptr;
    w.loadedBackgroundFile.clear();
    if (!file.empty()) {
      // A name found under the plugin's data folder wins. When that joined path does not exist,
      // the name is tried exactly as given.
      const std::string path = platform::joinPath(p.names.dataFolder, file);
      w.backgroundImage = loadBitmapFile(platform::fileExists(path) ? path : file);
      if (w.backgroundImage != nullptr) w.loadedBackgroundFile = file;
    }
  }
  HDC dc = ::CreateCompatibleDC(screen);
  HGDIOBJ old = ::SelectObject(dc, w.snapshotBitmap);
  RECT all{0, 0, width, height};
  ::FillRect(dc, &all, w.backgroundBrush);
  // Mode 0 or below paints only the colour. Mode 1 stretches the image over the whole window. Mode
  // 2 draws it scaled at the top-left, and mode 3 draws it scaled and centred. Mode 4 tiles it at
  // its own size, and any higher mode tiles it at the scaled size.
  const int mode = p.uiSettings.backgroundMode;
  if (mode > 0 && w.backgroundImage != nullptr) {
    BITMAP info{};
    ::GetObjectW(w.backgroundImage, sizeof info, &info);
    HDC image = ::CreateCompatibleDC(screen);
    HGDIOBJ oldImage = ::SelectObject(image, w.backgroundImage);
    ::SetStretchBltMode(dc, HALFTONE);
    ::SetBrushOrgEx(dc, 0, 0, nullptr);
    const int iw = info.bmWidth, ih = info.bmHeight;
    // sw and sh are the image's size passed through toPixels with the UI scale. They are used by
    // modes 2 and 3 and by the scaled tiling.
    const int sw = toPixels(w.uiScale, static_cast<float>(iw)), sh = toPixels(w.uiScale, static_cast<float>(ih));
    if (mode == 1) {
      ::StretchBlt(dc, 0, 0, width, height, image, 0, 0, iw, ih, SRCCOPY);
    } else if (mode == 2) {
      ::StretchBlt(dc, 0, 0, sw, sh, image, 0, 0, iw, ih, SRCCOPY);
    } else if (mode == 3) {
      ::StretchBlt(dc, (width - sw) / 2, (height - sh) / 2, sw, sh, image, 0, 0, iw, ih, SRCCOPY);
    } else {
      // Tiles start at the top-left and step by the tile size. A tile size of zero (an empty
      // image, or a scale that rounds to nothing) skips tiling rather than looping without end.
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
  // This runs after every repaint of the snapshot, including calls where nothing was reallocated.
  remakePatternBrush(w);
}

// The combos are made without CBS_SORT, so each item lands at the end. Its index is then its
// insertion order, which the CB_SETCURSEL calls below rely on. Text is capped by toWide at 255.
void addComboItem(HWND combo, const std::string& text) {
  if (combo != nullptr)
    ::SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(toWide(text, 255).c_str()));
}

// UIMOD 600 + j / 700 + j: x, y, width; negative is unset.

HWND makeControl(PluginEditor& editor, const wchar_t* className, const std::string& text, DWORD style,
                 const UnitRect& r, int id = 0) {
  // A rectangle the plan did not place gives no window. Every caller must cope with a null handle.
  if (!r.present) return nullptr;
  return createScaledChild(editor, className, text, style, r.x, r.y, r.width, r.height, id);
}

// Toolbar buttons get the id kToolbarControlId + entry, so the toolbar entry index is what their
// WM_COMMAND notifications carry.
HWND makeButtonAt(PluginEditor& editor, const std::string& caption, const UnitRect& r, int entry, DWORD extra = 0) {
  return makeControl(editor, L"BUTTON", caption, WS_CHILD | WS_VISIBLE | WS_TABSTOP | extra, r,
                     kToolbarControlId + entry);
}

// Combo ids are kComboControlId + combo. Index 0 is the temperament combo and 1 + k is keyswitch
// group k.
HWND makeComboAt(PluginEditor& editor, const UnitRect& r, int combo) {
  return makeControl(editor, L"COMBOBOX", "",
                     WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST | CBS_HASSTRINGS, r,
                     kComboControlId + combo);
}

void createKnobs(PluginEditor& editor, EditorWindows& w, const LayoutPlan& plan, const TextMeasurer& measure) {
  Plugin& p = editor.plugin();
  // The engine's variable count is clamped to 0..kKnobCount, so the remembered values below never
  // index past the knob arrays.
  const int count = p.engine.vstVarCount < 0 ? 0 : (p.engine.vstVarCount > kKnobCount ? kKnobCount : p.engine.vstVarCount);
  const std::vector<KnobTexts> texts = knobTexts(p);
  // Each knob's remembered display value starts at the host's normalised value times 10000. For
  // example, 0.25 gives 2500.
  for (int k = 0; k < count; ++k) editor.rememberedDisplay[k] = hostNormalisedValue(p, k) * 10000.0f;
  // The sequencer variable is numbered from kMccVstVar. One below that means no knob is the
  // sequencer, which is passed on as -1.
  const int sequencerKnob = p.engine.sequencerVar >= kMccVstVar ? p.engine.sequencerVar - kMccVstVar : -1;
  const std::vector<KnobPlacement> knobs = planKnobGrid(plan.grid, p.uiSettings, plan.uiScale, texts,
                                                        sequencerKnob, savedTapeFilePath(p), measure);
  // The k-th placement belongs to knob k. Its windows, labels and stored geometry all share index
  // k.
  for (int k = 0; k < static_cast<int>(knobs.size()); ++k) {
    const KnobPlacement& kp = knobs[static_cast<size_t>(k)];
    w.knobWindows[k] = makeControl(editor, kKnobWindowClass, kp.windowText, WS_CHILD | WS_VISIBLE | WS_TABSTOP,
                                   kp.knob, kKnobControlId + k);
    if (w.knobWindows[k] != nullptr)
      ::SetWindowTextW(w.knobWindows[k], toWide(kp.windowText, 256).c_str());
    w.knobNameLabels[k] =
        makeControl(editor, L"STATIC", texts[static_cast<size_t>(k)].name, WS_CHILD | WS_VISIBLE | SS_CENTER,
                    kp.nameLabel);
    w.knobValueLabels[k] =
        makeControl(editor, L"STATIC", kp.valueText, WS_CHILD | WS_VISIBLE | SS_CENTER, kp.valueLabel);
    setFont(w.knobNameLabels[k], w.knobFont);
    setFont(w.knobValueLabels[k], w.knobFont);
    // The value label's centre, top and height are stored per knob next to its windows.
    w.valueLabelCentreX[k] = kp.valueLabelCentreX;
    w.valueLabelTop[k] = kp.valueLabelTop;
    w.valueLabelHeight[k] = kp.valueLabelHeight;
    // A tooltip is added only where the placement has text. Otherwise the knob's tooltip slot is
    // not written.
    if (!kp.tooltip.empty()) w.knobTooltips[k] = addTooltip(editor, w.knobWindows[k], kp.tooltip);
  }
}

// The fitted fonts belong to the windows set, and labels still use them until they are destroyed.
// The rebuild therefore calls this only after the controls are gone.
void deleteFittedFonts(EditorWindows& w) {
  for (HFONT f : w.fittedFonts) ::DeleteObject(f);
  w.fittedFonts.clear();
}

void createNormalView(PluginEditor& editor, EditorWindows& w, const LayoutPlan& plan, const TextMeasurer& measure) {
  Plugin& p = editor.plugin();
  const int debug = logLevel(p.log);
  // While the compiler is busy, the file label shows the progress text and the Browse button reads
  // STOP.
  const bool busy = p.ui.busyState.load() >= 1;
  const bool branded = p.names.brandedBuild != 0;
  const DWORD label = WS_CHILD | WS_VISIBLE;
  w.toolbar[kTbPoly] = makeControl(editor, L"STATIC", "", label | SS_LEFTNOWORDWRAP, plan.polyLabel);
  w.toolbar[kTbProgramName] = makeControl(editor, L"STATIC", "", label, plan.programNameLabel);
  w.toolbar[kTbTempo] = makeControl(editor, L"STATIC", "", label, plan.tempoLabel);
  w.toolbar[kTbTimeSignature] = makeControl(editor, L"STATIC", "", label, plan.timeSignatureLabel);
  w.toolbar[kTbBank] = makeControl(editor, L"STATIC", "", label, plan.bankLabel);
  w.toolbar[kTbProgram] = makeControl(editor, L"STATIC", "", label, plan.programLabel);
  // The file label and the four kept toolbar controls survive a load's
  // teardown; they are made anew here, with the texts and places of now.
  for (int kept : {kTbFileLabel, kTbBrowse, kTbReload, kTbSf2Import, kTbVersion}) {
    if (w.toolbar[kept] != nullptr) ::DestroyWindow(w.toolbar[kept]);
    w.toolbar[kept] = nullptr;
  }
  {
    const std::string text = busy ? std::string(p.compiler.progressText) : plan.fileLabelText;
    w.toolbar[kTbFileLabel] =
        makeControl(editor, L"STATIC", text, label | SS_NOTIFY, plan.fileLabel, kToolbarControlId + kTbFileLabel);
    // A label that shows the file name gets its own font at the plan's size and weight. The
    // previous one can be deleted because the label that used it was destroyed just above.
    if (plan.fileLabelShowsName) {
      if (w.fileNameFont != nullptr) ::DeleteObject(w.fileNameFont);
      w.fileNameFont = makeFont(plan.fileNameFontPixels, plan.fileNameFontWeight, editor.fontFace);
      setFont(w.toolbar[kTbFileLabel], w.fileNameFont);
    } else {
      setFont(w.toolbar[kTbFileLabel], w.uiFont);
    }
  }
  // The loop above has just cleared this slot, so the version label is always made here. The same
  // holds for the Reload, Browse and SF2 import buttons below.
  if (w.toolbar[kTbVersion] == nullptr)
    w.toolbar[kTbVersion] = makeControl(editor, L"STATIC", branded ? p.names.productString : kVersionText,
                                        label | SS_NOTIFY, plan.versionLabel, kToolbarControlId + kTbVersion);
  // Branded builds get no tooltips on the version and file labels.
  if (!branded) {
    w.toolbar[kTbTipVersion] = addTooltip(editor, w.toolbar[kTbVersion], versionTooltip(debug));
    w.toolbar[kTbTipFile] = addTooltip(editor, w.toolbar[kTbFileLabel], hideUiTooltip(p.uiSettings.hideUiSetting));
  }
  // The program table is a read-only, multi-line edit control whose text is limited to 640
  // characters. It uses the table font rather than the UI font.
  if (plan.programTable.present) {
    w.toolbar[kTbProgramTable] =
        makeControl(editor, L"EDIT", "",
                    WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | ES_AUTOHSCROLL,
                    plan.programTable, kToolbarControlId + kTbProgramTable);
    ::SendMessageW(w.toolbar[kTbProgramTable], EM_SETLIMITTEXT, 640, 0);
    setFont(w.toolbar[kTbProgramTable], w.tableFont);
  }
  if (plan.temperamentCombo.present) {
    w.comboLabels[0] = makeControl(editor, L"STATIC", "Temperament", label | SS_RIGHT, plan.temperamentLabel);
    w.comboBoxes[0] = makeComboAt(editor, plan.temperamentCombo, 0);
    addComboItem(w.comboBoxes[0], "0-Host temperament");
    addComboItem(w.comboBoxes[0], "1-Equal temperament");
    // Items 0 and 1 are fixed, and records are added from index 2 up to the clamped count. For
    // example, a count of 5 gives five items and asks for 6 visible rows. The visible row count is
    // capped at 30.
    const int count = p.temperaments.count > kMaxTemperaments ? kMaxTemperaments : p.temperaments.count;
    for (int t = 2; t < count; ++t) {
      char item[64];
      // The "%.31s" precision caps the name, so the number and name always fit the 64-byte buffer.
      std::snprintf(item, sizeof item, "%d-%.31s", t, p.temperaments.records[t].name);
      addComboItem(w.comboBoxes[0], item);
    }
    ::SendMessageW(w.comboBoxes[0], kComboSetMinVisible, static_cast<WPARAM>(count + 1 > 30 ? 30 : count + 1), 0);
    ::SendMessageW(w.comboBoxes[0], CB_SETCURSEL, static_cast<WPARAM>(p.temperaments.current), 0);
    setFont(w.comboLabels[0], w.uiFont);
    setFont(w.comboBoxes[0], w.uiFont);
    setVisualStyle(w.comboBoxes[0], visualStyleOf(p.uiSettings, false));
    w.toolbar[kTbTipTemperament] = addTooltip(editor, w.comboBoxes[0], "Current temperament.");
  }
  w.toolbar[kTbZoom] = makeButtonAt(editor, zoomCaption(p.uiSettings.zoom), plan.zoomButton, kTbZoom);
  w.toolbar[kTbTipZoom] = addTooltip(editor, w.toolbar[kTbZoom], zoomTooltip(p.uiSettings.zoom));
  if (w.toolbar[kTbReload] == nullptr) w.toolbar[kTbReload] = makeButtonAt(editor, "Reload", plan.reloadButton, kTbReload);
  if (w.toolbar[kTbBrowse] == nullptr)
    w.toolbar[kTbBrowse] =
        makeButtonAt(editor, busy ? "STOP" : "Browse", plan.browseButton, kTbBrowse, BS_DEFPUSHBUTTON);
  if (w.toolbar[kTbSf2Import] == nullptr) {
    w.toolbar[kTbSf2Import] = makeButtonAt(editor, "SF2 import", plan.sf2Button, kTbSf2Import);
    w.toolbar[kTbTipSf2] = addTooltip(editor, w.toolbar[kTbSf2Import], "SoundFont 2.x import.");
  }
  for (int e : {kTbPoly, kTbProgramName, kTbTempo, kTbTimeSignature, kTbBank, kTbProgram, kTbVersion, kTbZoom,
                kTbReload, kTbBrowse, kTbSf2Import})
    setFont(w.toolbar[e], w.uiFont);
  const VisualStyle buttonStyle = visualStyleOf(p.uiSettings, true);
  for (int e : {kTbZoom, kTbReload, kTbBrowse, kTbSf2Import}) setVisualStyle(w.toolbar[e], buttonStyle);
  // Keyswitch groups.
  const int groups = p.mcc.keyswitchGroupCount < 0 ? 0 : (p.mcc.keyswitchGroupCount > 8 ? 8 : p.mcc.keyswitchGroupCount);
  for (int k = 0; k < groups; ++k) {
    char name[kKeyswitchNameSize + 1];
    // The group name is copied with a 31-character precision, so a name without a terminator is
    // still read only that far.
    std::snprintf(name, sizeof name, "%.31s", p.mcc.keyswitchName[k]);
    w.comboLabels[1 + k] = makeControl(editor, L"STATIC", name, label, plan.keyswitchLabel[k]);
    HWND combo = makeComboAt(editor, plan.keyswitchCombo[k], 1 + k);
    w.comboBoxes[1 + k] = combo;
    setFont(w.comboLabels[1 + k], w.uiFont);
    setFont(combo, w.uiFont);
    setVisualStyle(combo, visualStyleOf(p.uiSettings, true));
    ::SendMessageW(combo, kComboSetMinVisible, 32, 0);
    const int first = p.mcc.keyswitchFirstKey[k];
    const int last = p.mcc.keyswitchLastKey[k];
    // An item's text is its option's name (options beyond the named ones
    // show their number).
    char item[48];
    // The lambda writes into the shared item buffer. An option past the named ones is shown by its
    // 1-based number, so option 40 reads "Option #41".
    const auto optionText = [&](int option) {
      if (option >= 0 && option < kKeyswitchOptions)
        std::snprintf(item, sizeof item, "%.31s", p.mcc.keyswitchOptionNames[k][option]);
      else
        std::snprintf(item, sizeof item, "Option #%d", option + 1);
    };
    // In mode 0 there is one item per key from first to last. The loop ends at the first key
    // outside 0..kMidiKeys-1. The first key whose state is 1 is selected. For example, with keys
    // 36..39 and key 38 on, item 2 is selected. If no key is on, nothing is selected.
    if (p.mcc.keyswitchMode[k] == 0) {
      int selection = -1;
      for (int key = first; key <= last && key >= 0 && key < kMidiKeys; ++key) {
        optionText(key - first);
        addComboItem(combo, item);
        if (selection < 0 && p.mcc.keyStates[key] == 1) selection = key - first;
      }
      if (selection >= 0) ::SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(selection), 0);
    } else {
      const int base = p.mcc.keyswitchBase[k];
      const int top = p.mcc.keyswitchMaximum[k];
      for (int v = base; v <= top && v - base < 1024; ++v) {
        optionText(v - base);
        addComboItem(combo, item);
      }
      if (first >= 0 && first < kMidiKeys)
        ::SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(p.mcc.keyStates[first] - base), 0);
    }
  }
  createSampleRows(editor);
  if (plan.logWindow.present) {
    w.toolbar[kTbLog] = makeControl(
        editor, L"EDIT", "",
        WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | ES_AUTOHSCROLL,
        plan.logWindow, kToolbarControlId + kTbLog);
    ::SendMessageW(w.toolbar[kTbLog], EM_SETLIMITTEXT, kLogSize, 0);
    setFont(w.toolbar[kTbLog], w.uiFont);
    w.toolbar[kTbLogCaption] = makeControl(editor, L"STATIC", logCaptionText(debug), label, plan.logCaption);
    w.toolbar[kTbClearLog] = makeButtonAt(editor, "X", plan.logClearButton, kTbClearLog);
    setFont(w.toolbar[kTbLogCaption], w.uiFont);
    setFont(w.toolbar[kTbClearLog], w.uiFont);
    setVisualStyle(w.toolbar[kTbClearLog], visualStyleOf(p.uiSettings, false));
    // The banner goes into the log once per rebuild that makes a log window.
    writeEditorLogBanner(editor);
    // The log is marked changed and the last refresh time is zeroed, so the new, empty edit
    // control counts as out of date.
    p.log.logChanged = 1;
    w.lastLogRefresh = 0;
  }
  // Knobs are made only when the engine has at least one variable.
  if (p.engine.vstVarCount >= 1) createKnobs(editor, w, plan, measure);
  // Fitting runs only after every control exists, because it looks for visible neighbours on each
  // label's row. A control made later would not count as a neighbour.
  for (int e : {kTbFileLabel, kTbVersion, kTbLogCaption}) fitLabelToText(w, w.toolbar[e], plan.widthPixels);
  for (HWND h : w.comboLabels) fitLabelToText(w, h, plan.widthPixels);
  for (HWND h : w.knobNameLabels) fitLabelToText(w, h, plan.widthPixels);
  for (const auto& row : w.sampleRowControls)
    for (int column : {kRowNameColumn, kRowFileColumn}) fitLabelToText(w, row[column], plan.widthPixels);
}

// The processing view has an OK button, a log that can be edited (it is not read-only), and its
// caption.
void createProcessingView(PluginEditor& editor, EditorWindows& w, const LayoutPlan& plan) {
  w.toolbar[kTbProcessing] = makeButtonAt(editor, "Processing...", plan.processingButton, kTbProcessing,
                                          BS_DEFPUSHBUTTON);
  w.toolbar[kTbLog] = makeControl(editor, L"EDIT", "",
                                  WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL, plan.processingLog,
                                  kToolbarControlId + kTbLog);
  ::SendMessageW(w.toolbar[kTbLog], EM_SETLIMITTEXT, kLogSize, 0);
  w.toolbar[kTbLogCaption] = makeControl(editor, L"STATIC", "Processing log:", WS_CHILD | WS_VISIBLE,
                                         plan.processingCaption);
  setVisualStyle(w.toolbar[kTbProcessing], visualStyleOf(editor.plugin().uiSettings, true));
  // The button is created with the caption "Processing..." and then retitled "OK".
  if (w.toolbar[kTbProcessing] != nullptr) ::SetWindowTextW(w.toolbar[kTbProcessing], L"OK");
  setFont(w.toolbar[kTbProcessing], w.uiFont);
  setFont(w.toolbar[kTbLog], w.uiFont);
  setFont(w.toolbar[kTbLogCaption], w.uiFont);
}

// This struct carries the main window and the composing DC into the enumeration callback through
// its LPARAM.
struct SnapshotPrint {
  HWND parent;
  HDC dc;
};

// Draws one child of the main window at its place in the composition.
BOOL CALLBACK printChildIntoSnapshot(HWND child, LPARAM param) {
  const auto* print = reinterpret_cast<const SnapshotPrint*>(param);
  // Children print their own children; a grandchild's place is its parent's.
  if (::GetParent(child) != print->parent) return TRUE;
  // The child's screen rectangle is mapped into the main window's client coordinates. The DC
  // origin is then shifted by the negative offset so that the child's (0,0) lands at its place.
  // For example, a child at (40,10) gets the origin (-40,-10). The previous origin is restored
  // afterwards.
  RECT r;
  ::GetWindowRect(child, &r);
  ::MapWindowPoints(nullptr, print->parent, reinterpret_cast<POINT*>(&r), 2);
  POINT previous;
  ::SetWindowOrgEx(print->dc, -r.left, -r.top, &previous);
  ::SendMessageW(child, WM_PRINT, reinterpret_cast<WPARAM>(print->dc), PRF_CLIENT | PRF_CHILDREN);
  ::SetWindowOrgEx(print->dc, previous.x, previous.y, nullptr);
  return TRUE;
}

// The window is composed off screen (the background, then every control
// printed over it), sized, shown and given the composed picture at once, so
// that it appears whole rather than control by control.
void composeAndShow(PluginEditor& editor, EditorWindows& w, int width, int height) {
  Plugin& p = editor.plugin();
  HWND main = w.mainWindow;
  ::SendMessageW(main, WM_SETREDRAW, TRUE, 0);
  HDC windowDc = ::GetDC(main);
  // Without a window DC there is no composition. The window is then simply invalidated and
  // repainted in the else branch below.
  HDC composed = windowDc != nullptr ? ::CreateCompatibleDC(windowDc) : nullptr;
  HBITMAP bitmap = windowDc != nullptr
                       ? ::CreateCompatibleBitmap(windowDc, width > 0 ? width : 1, height > 0 ? height : 1)
                       : nullptr;
  HGDIOBJ previous = nullptr;
  if (composed != nullptr && bitmap != nullptr) {
    previous = ::SelectObject(composed, bitmap);
    // The background snapshot is copied when it exists. Otherwise the background brush is used.
    if (w.snapshotBitmap != nullptr) {
      HDC snapshot = ::CreateCompatibleDC(windowDc);
      HGDIOBJ old = ::SelectObject(snapshot, w.snapshotBitmap);
      ::BitBlt(composed, 0, 0, width, height, snapshot, 0, 0, SRCCOPY);
      ::SelectObject(snapshot, old);
      ::DeleteDC(snapshot);
    } else {
      RECT all{0, 0, width, height};
      ::FillRect(composed, &all, w.backgroundBrush);
    }
    // Labels see the request at -1 and print without a background.
    p.ui.rebuildRequest = static_cast<uint8_t>(-1);
    SnapshotPrint print{main, composed};
    ::EnumChildWindows(main, printChildIntoSnapshot, reinterpret_cast<LPARAM>(&print));
  }
  ::ShowScrollBar(w.parentWindow, SB_BOTH, FALSE);
  ::ShowScrollBar(main, SB_BOTH, FALSE);
  ::SetWindowPos(main, nullptr, 0, 0, width, height,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW | SWP_NOSENDCHANGING);
  // The plugin is told the new size after the window has been resized.
  p.sizeWindow(width, height);
  ::ShowWindow(main, SW_SHOW);
  // previous is set only when both the DC and the bitmap were made, so this branch means the
  // picture is complete.
  if (previous != nullptr) {
    // The whole window at once; the controls then repaint themselves over
    // the same picture.
    ::BitBlt(windowDc, 0, 0, width, height, composed, 0, 0, SRCCOPY);
    ::ValidateRect(main, nullptr);
    for (HWND child = ::GetWindow(main, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT))
      ::InvalidateRect(child, nullptr, TRUE);
    ::SelectObject(composed, previous);
  } else {
    ::RedrawWindow(main, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
  }
  if (bitmap != nullptr) ::DeleteObject(bitmap);
  if (composed != nullptr) ::DeleteDC(composed);
  if (windowDc != nullptr) ::ReleaseDC(main, windowDc);
}

}  // namespace

// The plan sizes labels by estimated text widths; the font the window system
// really selects can be wider (another face stands in for a missing one). A
// label whose text fits keeps its planned place. Otherwise it is widened to
// its text into the free room beside it (up to the next control on its row
// and the window's edges): a left-aligned label grows to the right first, a
// right-aligned one to the left, a centred one both ways. Where that room is
// too small, the label keeps the widest place it got and its font is
// narrowed to fit, so the text is never cut or hidden behind a neighbour.
void fitLabelToText(EditorWindows& w, HWND label, int windowWidth) {
  if (label == nullptr || windowWidth <= 0) return;
  const int length = ::GetWindowTextLengthW(label);
  if (length <= 0) return;
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  // The count actually copied is the length measured below.
  const int got = ::GetWindowTextW(label, text.data(), length + 1);
  HFONT font = reinterpret_cast<HFONT>(::SendMessageW(label, WM_GETFONT, 0, 0));
  const auto measure = [&](HFONT f, SIZE* extent) {
    HDC dc = ::GetDC(label);
    if (dc == nullptr) return false;
    // With no font set, the label's DC measures with whatever font it already holds.
    HGDIOBJ old = f != nullptr ? ::SelectObject(dc, f) : nullptr;
    const bool ok = ::GetTextExtentPoint32W(dc, text.c_str(), got, extent) != 0;
    if (old != nullptr) ::SelectObject(dc, old);
    ::ReleaseDC(label, dc);
    return ok;
  };
  SIZE extent{};
  if (!measure(font, &extent)) return;
  HWND parent = ::GetParent(label);
  RECT r;
  ::GetWindowRect(label, &r);
  ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  // A label whose text already fits is not moved or changed.
  if (extent.cx <= r.right - r.left) return;
  // The free room on the label's row: up to the nearest visible control on
  // each side that shares some of its height.
  int roomLeft = 0, roomRight = windowWidth;
  for (HWND sibling = ::GetWindow(parent, GW_CHILD); sibling != nullptr;
       sibling = ::GetWindow(sibling, GW_HWNDNEXT)) {
    // The style bit, not IsWindowVisible: the main window is hidden while
    // its layout is rebuilt.
    if (sibling == label || (::GetWindowLongPtrW(sibling, GWL_STYLE) & WS_VISIBLE) == 0) continue;
    RECT s;
    ::GetWindowRect(sibling, &s);
    ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&s), 2);
    // Siblings wholly above or below the label are skipped. A sibling that overlaps the label
    // horizontally limits neither side.
    if (s.bottom <= r.top || s.top >= r.bottom) continue;
    if (s.right <= r.left) roomLeft = std::max(roomLeft, static_cast<int>(s.right));
    if (s.left >= r.right) roomRight = std::min(roomRight, static_cast<int>(s.left));
  }
  // If the neighbours leave no room at all, the label is left as it is.
  if (roomRight <= roomLeft) return;
  // Two pixels of slack are added. For example, a 120-pixel text in a 100-pixel label between
  // neighbours at 80 and 200 wants 122 and gets 120.
  const int wanted = static_cast<int>(extent.cx) + 2;
  const int width = std::min(wanted, roomRight - roomLeft);
  // Only SS_RIGHT and SS_CENTER are told apart. Every other static type, such as
  // SS_LEFTNOWORDWRAP, grows from its left edge.
  const LONG_PTR alignment = ::GetWindowLongPtrW(label, GWL_STYLE) & SS_TYPEMASK;
  int left = alignment == SS_RIGHT    ? r.right - width
             : alignment == SS_CENTER ? (r.left + r.right - width) / 2
                                      : r.left;
  // The width never exceeds the room, so roomRight - width is never below roomLeft and the clamp
  // bounds stay ordered. In the example, a label at x = 90 is moved to 80.
  left = std::clamp(left, roomLeft, roomRight - width);
  ::SetWindowPos(label, nullptr, left, r.top, width, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
  // The label is done when the room sufficed, or when no font was set, since there is then no font
  // to copy and narrow.
  if (width >= wanted || font == nullptr) return;
  LOGFONTW narrowed{};
  TEXTMETRICW metrics{};
  HDC dc = ::GetDC(label);
  if (dc == nullptr) return;
  HGDIOBJ old = ::SelectObject(dc, font);
  const bool known = ::GetTextMetricsW(dc, &metrics) != 0;
  ::SelectObject(dc, old);
  ::ReleaseDC(label, dc);
  if (!known || ::GetObjectW(font, sizeof narrowed, &narrowed) == 0) return;
  // The average character width is scaled by the fraction of the text that fits, with a floor of 1
  // because a width of 0 would mean the default width. In the example, an average of 7 gives 7 *
  // 118 / 120 = 6. The product is computed in long long.
  narrowed.lfWidth = std::max(1, static_cast<int>(static_cast<long long>(metrics.tmAveCharWidth) *
                                                  (width - 2) / std::max(1L, extent.cx)));
  HFONT fitted = ::CreateFontIndirectW(&narrowed);
  if (fitted == nullptr) return;
  // The new font is recorded so that deleteFittedFonts frees it on the next rebuild.
  w.fittedFonts.push_back(fitted);
  ::SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(fitted), FALSE);
}

void writeEditorLogBanner(PluginEditor& editor) {
  Plugin& p = editor.plugin();
  LogBannerHostFacts facts;
  MEMORYSTATUSEX memory{};
  memory.dwLength = sizeof memory;
  // Free physical memory is filled in only if the query succeeds. Otherwise the field keeps its
  // default.
  if (::GlobalMemoryStatusEx(&memory)) facts.freePhysicalBytes = static_cast<double>(memory.ullAvailPhys);
  RECT parent{};
  // Without a parent window the reported parent size is 0 x 0.
  if (editor.windows != nullptr && editor.windows->parentWindow != nullptr)
    ::GetClientRect(editor.windows->parentWindow, &parent);
  facts.parentWidth = parent.right;
  facts.parentHeight = parent.bottom;
  // The context is passed both as its raw value and decoded.
  facts.awarenessRaw = static_cast<int64_t>(gDpiAwarenessContext.load());
  facts.awareness = dpiAwarenessOf(gDpiAwarenessContext.load());
  writeLogBanner(p, facts);
}

DpiAwareness dpiAwarenessOf(intptr_t context) {
  if (context == 0) return DpiAwareness::kNull;
  using AreEqualFn = BOOL(WINAPI*)(HANDLE, HANDLE);
  // The comparison function is looked up once, at run time. Where user32 does not export it, the
  // pointer is null.
  static const auto areEqual = reinterpret_cast<AreEqualFn>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "AreDpiAwarenessContextsEqual")));
  if (areEqual == nullptr) return DpiAwareness::kUnknown;
  // The standard contexts are the handles -1 .. -5.
  const struct {
    intptr_t handle;
    DpiAwareness awareness;
  } kStandard[] = {{-1, DpiAwareness::kUnaware},
                   {-2, DpiAwareness::kSystemAware},
                   {-3, DpiAwareness::kPerMonitorAware},
                   {-4, DpiAwareness::kPerMonitorAwareV2},
                   {-5, DpiAwareness::kUnawareGdiScaled}};
  DpiAwareness found = DpiAwareness::kUnknown;
  // The loop does not stop at a match. Since the standard contexts are distinct, at most one
  // matches.
  for (const auto& s : kStandard)
    if (areEqual(reinterpret_cast<HANDLE>(context), reinterpret_cast<HANDLE>(s.handle))) found = s.awareness;
  return found;
}

void rebuildEditorLayout(PluginEditor& editor) {
  EditorWindows* wp = editor.windows;
  Plugin& p = editor.plugin();
  // While the busy state is above 1, nothing happens at all, not even the flag resets at the end.
  if (p.ui.busyState.load() > 1) return;
  const uint64_t now = platform::tickCountMs();
  // The request is read as a signed byte, so composeAndShow's -1 reads as -1. Zero or below is
  // never throttled.
  const int c = static_cast<int8_t>(p.ui.rebuildRequest.load());
  // A positive request divides the redraw interval. For example, 100 ms with a request of 4 allows
  // one rebuild per 25 ms. A throttled call returns and leaves the request pending.
  if (c > 0 && now - p.ui.lastLayoutTick.load() < redrawIntervalMs(p.uiSettings, 0) / static_cast<uint64_t>(c)) return;
  p.ui.lastLayoutTick = now;
  // Without a main window, only the flags at the end are updated.
  if (wp != nullptr && wp->mainWindow != nullptr) {
    EditorWindows& w = *wp;
    HWND main = w.mainWindow;
    ::SendMessageW(main, WM_SETREDRAW, FALSE, 0);
    ::ShowWindow(main, SW_HIDE);
    // A DPI of 0 means the window system could not say: the old one stays.
    const int dpi = currentWindowDpi(main);
    if (dpi > 0) w.windowDpi = dpi;
    // The view kind is kept: an editor showing the processing view is rebuilt as one.
    const bool processingView = w.toolbar[kTbProcessing] != nullptr;
    const EstimatedTextMeasurer measure(layoutFontSize(editor.knobFontHeight));
    LayoutInputs in = layoutInputs(p, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN),
                                   w.windowDpi, processingView);
    const EditorWorkArea area = editorWorkArea(editor);
    in.workAreaWidth = area.width;
    in.workAreaHeight = area.height;
    const LayoutPlan plan = planEditorLayout(in, p.uiSettings, measure);
    // The plan may change the hide-UI setting, and it is written back to the settings.
    p.uiSettings.hideUiSetting = plan.hideUiSetting;
    w.hideUiLevel = plan.hideUiLevel;
    w.uiScale = plan.uiScale;
    w.knobScale = plan.knobScale;
    p.ui.uiScale = plan.uiScale;
    p.ui.knobScale = plan.knobScale;
    p.ui.windowDpi = plan.windowDpi;
    // The fonts follow the zoom the plan was made at (smaller than the
    // setting's where the window would not fit the work area).
    const double s0 = plan.windowDpi * 0.010416667 * static_cast<double>(plan.zoom);
    // The old fonts are deleted only after the controls that use them are destroyed below.
    HFONT old[3] = {w.uiFont, w.knobFont, w.tableFont};
    w.uiFont = makeFont(trunc(editor.fontHeight * s0), editor.fontWeight, editor.fontFace);
    w.tableFont = makeFont(trunc(editor.fontHeight * s0), FW_HEAVY, "Lucida Sans Typewriter");
    w.knobFont = makeFont(trunc(editor.knobFontHeight * s0), editor.knobFontWeight, editor.fontFace);
    // Default colours and the knob styles, then the brushes.
    int system[4][3];
    const int ids[4] = {COLOR_BTNFACE, COLOR_BTNTEXT, COLOR_WINDOW, COLOR_WINDOWTEXT};
    for (int i = 0; i < 4; ++i) {
      const COLORREF c = ::GetSysColor(ids[i]);
      system[i][0] = GetRValue(c);
      system[i][1] = GetGValue(c);
      system[i][2] = GetBValue(c);
    }
    applyLayoutDefaults(p.uiSettings, system, plan.grid.defaultDiameter);
    // The class background brush is swapped to the new brush before the old brushes are deleted.
    HBRUSH oldBrushes[2] = {w.backgroundBrush, w.buttonBrush};
    w.backgroundBrush = ::CreateSolidBrush(uiColour(p, kUiColourBackground));
    w.buttonBrush = ::CreateSolidBrush(uiColour(p, kUiColourButton));
    ::SetClassLongPtrW(main, GCLP_HBRBACKGROUND, reinterpret_cast<LONG_PTR>(w.backgroundBrush));
    destroyEditorControls(editor, true);
    deleteFittedFonts(w);
    for (HFONT f : old)
      if (f != nullptr) ::DeleteObject(f);
    for (HBRUSH b : oldBrushes)
      if (b != nullptr) ::DeleteObject(b);
    // The editor is sized before the background is painted at the same pixel size.
    editor.setSize(plan.widthPixels, plan.heightPixels);
    paintBackground(editor, w, plan.widthPixels, plan.heightPixels);
    bool hasFile[kKnobStyleEntries];
    bool wantLoad[kKnobStyleEntries] = {};
    // Each knob style entry counts as having a file when its bitmap name is not empty.
    for (int e = 0; e < kKnobStyleEntries; ++e) hasFile[e] = editor.knobBitmapFile[e][0] != '\0';
    resolveKnobBitmapChoices(p.knobStyles, hasFile, wantLoad);
    for (int e = 0; e < kKnobStyleEntries; ++e)
      if (wantLoad[e]) loadKnobBitmap(editor, e);
    // The styles are resolved after any bitmaps are loaded, at the plan's UI scale.
    resolveKnobStyles(p.knobStyles, p.uiSettings, plan.uiScale);
    if (processingView)
      createProcessingView(editor, w, plan);
    else
      createNormalView(editor, w, plan, measure);
    // The sample row controls get the button visual style in either view.
    const VisualStyle rowStyle = visualStyleOf(p.uiSettings, true);
    for (auto& row : w.sampleRowControls)
      for (HWND control : row) setVisualStyle(control, rowStyle);
    composeAndShow(editor, w, plan.widthPixels, plan.heightPixels);
    if (p.compiler.toolbarMode.load() == kToolbarHidden)
      showToolbar(w, toolbarShows(kToolbarHidden, temperamentPlaced(p.uiSettings)));
  }
  p.flags.automationAny = 1;
  p.ui.idleState = 1;
  p.ui.programTableChanged = 1;
  // The request is cleared here, including the -1 that composeAndShow set while printing.
  p.ui.rebuildRequest = 0;
  p.log.logChanged = 3;
}

}  // namespace velostrin
