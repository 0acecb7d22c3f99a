// The SAMPLEUI rows' controls: made from the row plan, and what their edits,
// boxes, Browse buttons and drops do. A change rebuilds the row's sample
// slot; while a load runs (busyState 2 or more) the rebuild waits until the
// load has ended, since the load replaces the slot table.
#include <cstring>
#include <string>

#include "core/log.h"
#include "core/plugin.h"
#include "editor/plugin_editor.h"
#include "editor/win32/editor_internal.h"
#include "samples/sample_ui.h"

namespace velostrin {

namespace {

// Clamps sampleUi.count into 0..kSampleUiRowCount, so a negative count gives no rows and a larger
// one is cut to the size of the per-row arrays; every row loop here stops at this value.
int rowCount(const Plugin& p) {
  const int n = p.sampleUi.count;
  return n < 0 ? 0 : (n > kSampleUiRowCount ? kSampleUiRowCount : n);
}

// The slot of row r, or null when the row names none that exists.
SampleSlot* rowSlot(Plugin& p, int r) {
  // The slot index is checked against samples.count and against a missing slot table before its
  // address is taken.
  const int s = p.sampleUi.rows[r].slot;
  if (s < 0 || s >= p.samples.count || p.samples.slots == nullptr) return nullptr;
  return &p.samples.slots[s];
}

// The file label is destroyed and made again rather than retitled, because rowFileLabelRect sizes
// its rectangle from the file name's measured text. It is then given the UI font and fitted to the
// main window's client width.
void makeFileLabel(PluginEditor& editor, EditorWindows& w, int r) {
  Plugin& p = editor.plugin();
  const SampleUiRow& row = p.sampleUi.rows[r];
  HWND& label = w.sampleRowControls[r][kRowFileColumn];
  if (label != nullptr) ::DestroyWindow(label);
  label = nullptr;
  const std::string& file = w.rowSettings[r].fileName;
  // Uses the same measurer as createSampleRows, so this label lines up with the rest of the
  // planned row.
  const EstimatedTextMeasurer measure(layoutFontSize(editor.knobFontHeight));
  const UnitRect rect = rowFileLabelRect(row, file, measure);
  label = createScaledChild(editor, L"STATIC", rowFileLabelText(file), WS_CHILD | WS_VISIBLE, rect.x, rect.y,
                            rect.width, rect.height, 0);
  if (label != nullptr && w.uiFont != nullptr)
    ::SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(w.uiFont), TRUE);
  // Fitting needs the client width, so it is skipped when there is no main window or GetClientRect
  // fails.
  RECT client{};
  if (w.mainWindow != nullptr && ::GetClientRect(w.mainWindow, &client))
    fitLabelToText(w, label, client.right);
}

// Rebuilds row r's slot now, or marks it to wait for the running load.
void rebuildRow(PluginEditor& editor, EditorWindows& w, int r, const std::string& previous) {
  Plugin& p = editor.plugin();
  if (p.ui.busyState.load() >= 2) {
    // Only the first deferred change records `previous`. If file A is loaded and the user picks B
    // and then C during one load, `previous` stays A. A failed rebuild then falls back to what the
    // slot really held, not to B.
    if ((w.waitingRows & (1u << r)) == 0) w.waitingPrevious[r] = previous;
    w.waitingRows |= 1u << r;
    return;
  }
  // The bit is cleared before the rebuild, so runWaitingSampleRowWork does not rebuild this row a
  // second time.
  w.waitingRows &= ~(1u << r);
  const SampleRowValues row = w.rowSettings[r];
  rebuildSampleUiSample(p, row.fileName.c_str(), previous.c_str(), r, row.start, row.end, row.loopStart,
                        row.loopEnd, row.releaseStart, row.centreNote, row.direction, row.loopCount,
                        row.loopCrossfade, row.releaseCrossfade, row.turnCrossfade, row.normalization);
  // The label shows what the slot holds: the new file, or the previous one
  // again when the rebuild failed.
  if (SampleSlot* slot = rowSlot(p, r))
    w.rowSettings[r].fileName = std::string(slot->fileName, strnlen(slot->fileName, sizeof slot->fileName));
  else
    w.rowSettings[r].fileName = previous;
  // The label is remade only while the main window exists.
  if (w.mainWindow != nullptr) makeFileLabel(editor, w, r);
}

}  // namespace

// For each row, the settings are refreshed from its slot and chunk data unless an edit is waiting.
// The row is then planned, and each planned control is created by kind into
// sampleRowControls[r][column].
void createSampleRows(PluginEditor& editor) {
  EditorWindows* wp = editor.windows;
  if (wp == nullptr) return;
  EditorWindows& w = *wp;
  Plugin& p = editor.plugin();
  const EstimatedTextMeasurer measure(layoutFontSize(editor.knobFontHeight));
  for (int r = 0; r < rowCount(p); ++r) {
    // Edits waiting for a load keep their values over a rebuild of the layout.
    if ((w.waitingRows & (1u << r)) == 0)
      w.rowSettings[r] = sampleRowValues(rowSlot(p, r), p.chunk.sampleRows[r], p.sampleUi.rows[r].slot);
    HWND* c = w.sampleRowControls[r];
    for (const RowControl& control : planSampleRow(p.sampleUi.rows[r], w.rowSettings[r], measure)) {
      // Columns outside 0..kRowColumns-1 are skipped, so a plan entry cannot write past the row's
      // handle array.
      if (control.column < 0 || control.column >= kRowColumns) continue;
      HWND& h = c[control.column];
      const UnitRect& rect = control.rect;
      switch (control.kind) {
        case RowControlKind::kLabel:
          h = createScaledChild(editor, L"STATIC", control.text, WS_CHILD | WS_VISIBLE, rect.x, rect.y, rect.width,
                                rect.height, 0);
          break;
        case RowControlKind::kButton:
          h = createScaledChild(editor, L"BUTTON", control.text, WS_CHILD | WS_VISIBLE | WS_TABSTOP, rect.x, rect.y,
                                rect.width, rect.height, 0);
          break;
        case RowControlKind::kCombo:
          h = createScaledChild(editor, L"COMBOBOX", "",
                                WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST | CBS_HASSTRINGS,
                                rect.x, rect.y, rect.width, rect.height, 0);
          // Items are added in plan order, so control.selection indexes them. A negative selection
          // leaves nothing selected.
          for (const std::string& item : control.items)
            ::SendMessageW(h, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(toWide(item, 255).c_str()));
          if (control.selection >= 0) ::SendMessageW(h, CB_SETCURSEL, static_cast<WPARAM>(control.selection), 0);
          break;
        case RowControlKind::kEdit:
          h = createScaledChild(editor, L"EDIT", control.text,
                                WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, rect.x, rect.y,
                                rect.width, rect.height, 0);
          break;
        case RowControlKind::kTooltip:
          // The target's handle is read at this point, so the plan has to list the target control
          // before its tooltip.
          if (control.target >= 0 && control.target < kRowColumns)
            h = addTooltip(editor, c[control.target], control.text);
          break;
      }
      // Every created control except tooltips gets the UI font, without a redraw since it has only
      // just been created.
      if (h != nullptr && control.kind != RowControlKind::kTooltip && w.uiFont != nullptr)
        ::SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(w.uiFont), FALSE);
    }
  }
}

// Each handle is set to null after it is destroyed, so later code such as makeFileLabel never
// destroys a window twice.
void destroySampleRowControls(PluginEditor& editor) {
  EditorWindows* w = editor.windows;
  if (w == nullptr) return;
  for (auto& row : w->sampleRowControls)
    for (HWND& control : row) {
      if (control != nullptr) ::DestroyWindow(control);
      control = nullptr;
    }
}

void runWaitingSampleRowWork(PluginEditor& editor) {
  EditorWindows* w = editor.windows;
  // Does nothing while a load still runs. Waiting rows that lie beyond the current row count only
  // have their bits cleared, and their edits are dropped.
  if (w == nullptr || editor.plugin().ui.busyState.load() >= 2) return;
  for (int r = 0; r < kSampleUiRowCount; ++r) {
    if ((w->waitingRows & (1u << r)) == 0) continue;
    if (r < rowCount(editor.plugin()))
      rebuildRow(editor, *w, r, w->waitingPrevious[r]);
    else
      w->waitingRows &= ~(1u << r);
  }
}

// Returns true once any control of a row, columns 0..kRowLoopCountColumn, sent the notification,
// even when the code is ignored. It returns false only when no row owns the control.
bool onSampleRowCommand(PluginEditor& editor, HWND control, int code) {
  EditorWindows* wp = editor.windows;
  if (wp == nullptr) return false;
  EditorWindows& w = *wp;
  Plugin& p = editor.plugin();
  for (int r = 0; r < rowCount(p); ++r) {
    HWND* c = w.sampleRowControls[r];
    int column = -1;
    for (int col = 0; col <= kRowLoopCountColumn; ++col)
      if (c[col] == control) column = col;
    if (column < 0) continue;
    SampleRowValues& row = w.rowSettings[r];
    // Taken before any change, so rebuildRow can restore this name if the new file fails to load.
    const std::string previous = row.fileName;
    bool changed = false;
    const int debug = logLevel(p.log);
    // Edits are applied when the box loses focus, and the box is rewritten with the text
    // applyRowEdit returns.
    if (code == EN_KILLFOCUS) {
      wchar_t wide[32] = {};
      ::GetWindowTextW(control, wide, 32);
      const RowEditResult result = applyRowEdit(column, toUtf8(wide), row);
      if (!result.handled) return true;
      changed = result.changed;
      ::SetWindowTextW(control, toWide(result.text, 64).c_str());
      // The type combo's item is direction & 3, plus 4 unless loopCount is 1. For example,
      // direction 2 with loopCount 3 selects item 6, and with loopCount 1 it selects item 2.
      if (column == kRowLoopCountColumn)
        ::SendMessageW(c[kRowTypeColumn], CB_SETCURSEL,
                       static_cast<WPARAM>((row.direction & 3) + (row.loopCount == 1 ? 0 : 4)), 0);
      if (debug >= 3) logFormat(p.log, "Edit box %d set to \"%s\"\r\n", column, result.text.c_str());
    } else if (code == CBN_SELCHANGE && column == kRowTypeColumn) {
      const int i = static_cast<int>(::SendMessageW(control, CB_GETCURSEL, 0, 0));
      // The type list has items 0..7; any other index, including CB_ERR, is ignored.
      if (i < 0 || i > 7) return true;
      changed = applySampleTypeItem(i, row);
      if (debug > 2) logFormat(p.log, "Sample type set to %d\r\n", i);
      ::SetWindowTextW(c[kRowLoopCountColumn], toWide(rowEditText(kRowLoopCountColumn, row), 64).c_str());
    } else if (code == CBN_SELCHANGE && column == kRowNormalizationColumn) {
      const int i = static_cast<int>(::SendMessageW(control, CB_GETCURSEL, 0, 0));
      // Normalization modes are 0..4; the value is stored even when unchanged, but only a change
      // triggers a rebuild.
      if (i < 0 || i > 4) return true;
      changed = i != row.normalization;
      row.normalization = i;
      if (debug > 2) logFormat(p.log, "Normalization mode set to %d\r\n", i);
    } else if (code == BN_CLICKED && column == kRowBrowseColumn) {
      if (debug > 0) appendLog(p.log, "Please select an input file\r\n");
      // An ffmpeg path shorter than two characters counts as none, and the uncompressed-audio
      // filter is then listed first. Each filter is a description and a pattern separated by NULs.
      const bool noFfmpeg = std::strlen(p.names.ffmpegPath) < 2;
      static const char kPlain[] =
          "Uncompressed audio files\0*.wav;*.aif;*.aiff;*.aifc;*.aiffc;*.snd\0All files (requires FFMPEG)\0*.*\0";
      static const char kFfmpeg[] =
          "All files\0*.*\0Uncompressed audio files\0*.wav;*.aif;*.aiff;*.aifc;*.aiffc;*.snd\0";
      const std::string file =
          askForFile(editor, w.mainWindow, noFfmpeg ? kPlain : kFfmpeg, "Please select an input file");
      // An empty name means the dialog was cancelled: the row stays as it was and nothing is
      // rebuilt.
      if (file.empty()) {
        if (debug > 0) appendLog(p.log, "User cancelled the operation\r\n");
      } else {
        // The label is updated at once, so the new name shows even while the rebuild waits for a
        // load.
        row.fileName = file;
        makeFileLabel(editor, w, r);
        changed = true;
      }
    } else {
      return true;
    }
    // A rebuild is run or deferred only when a value actually changed.
    if (changed) rebuildRow(editor, w, r, previous);
    return true;
  }
  return false;
}

// Maps the drop point to a row; a point outside the current rows returns false. The dropped path
// always triggers a rebuild, even when it equals the current file name.
bool dropOnSampleRow(PluginEditor& editor, int x, int y, const char* path) {
  EditorWindows* wp = editor.windows;
  if (wp == nullptr) return false;
  Plugin& p = editor.plugin();
  const int r = sampleRowAtPoint(p.sampleUi, x, y);
  if (r < 0 || r >= rowCount(p)) return false;
  const std::string previous = wp->rowSettings[r].fileName;
  wp->rowSettings[r].fileName = path;
  makeFileLabel(editor, *wp, r);
  rebuildRow(editor, *wp, r, previous);
  return true;
}

}  // namespace velostrin
