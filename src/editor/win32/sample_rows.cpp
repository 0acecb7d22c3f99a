// The SAMPLEUI rows: per row a Browse button, the file name, the sample type
// and normalisation boxes and the edits of the positions and crossfades.
// A change rebuilds the row's sample slot; while a load runs, the rebuild
// waits until the load has ended (the slot table is being replaced).
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/log.h"
#include "core/plugin.h"
#include "core/text_util.h"
#include "editor/plugin_editor.h"
#include "editor/win32/editor_internal.h"
#include "samples/sample_ui.h"

namespace velostrin {

namespace {

const char* const kSampleTypes[] = {"One shot forward", "One shot backward", "One shot fw + bk", "One shot bk + fw",
                                    "Looped forward",   "Looped backward",   "Looped fw + bk",   "Looped bk + fw"};
const char* const kNormalizations[] = {"No action", "ABS stereo", "ABS L/R", "RMS stereo", "RMS L/R"};

struct EditColumn {
  int column;
  int dx, dy, width, height;
  const char* tip;
};

const EditColumn kEdits[] = {
    {9, 0, 58, 100, 19, "Start sample"},
    {11, 100, 58, 100, 19, "End sample"},
    {13, 200, 58, 100, 19, "Start loop sample"},
    {15, 300, 58, 100, 19, "End loop sample"},
    {7, 0, 78, 100, 19, "Center note"},
    {17, 100, 78, 100, 19, "Release start sample"},
    {19, 200, 78, 67, 19, "Crossfade samples"},
    {21, 267, 78, 66, 19, "Crossfade among forward and backward (samples)"},
    {23, 333, 78, 67, 19, "Crossfade for the separate release (samples)"},
    {25, 150, 35, 50, 22, "Number of loops (0 = unlimited, 1 = one-shot, >= 2 counted)."},
};

int rowCount(const Plugin& p) {
  const int n = p.sampleUi.count;
  return n < 0 ? 0 : (n > kSampleUiRowCount ? kSampleUiRowCount : n);
}

// The slot of row r, or null when the row names none that exists.
SampleSlot* rowSlot(Plugin& p, int r) {
  const int s = p.sampleUi.rows[r].slot;
  if (s < 0 || s >= p.samples.count || p.samples.slots == nullptr) return nullptr;
  return &p.samples.slots[s];
}

std::string fieldText(const SampleRowSettings& row, int column) {
  char text[48];
  switch (column) {
    case 7: std::snprintf(text, sizeof text, "%f", static_cast<double>(row.centreNote)); break;
    case 9: std::snprintf(text, sizeof text, "%" PRId64, row.start); break;
    case 11: std::snprintf(text, sizeof text, "%" PRId64, row.end); break;
    case 13: std::snprintf(text, sizeof text, "%" PRId64, row.loopStart); break;
    case 15: std::snprintf(text, sizeof text, "%" PRId64, row.loopEnd); break;
    case 17: std::snprintf(text, sizeof text, "%" PRId64, row.releaseStart); break;
    case 19: std::snprintf(text, sizeof text, "%d", row.loopCrossfade); break;
    case 21: std::snprintf(text, sizeof text, "%d", row.turnCrossfade); break;
    case 23: std::snprintf(text, sizeof text, "%d", row.releaseCrossfade); break;
    case 25: std::snprintf(text, sizeof text, "%d", row.loopCount); break;
    default: text[0] = '\0';
  }
  return text;
}

int64_t parseInt64(const char* text) {
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (end == text || errno == ERANGE) return 0;
  return v;
}

int32_t parseInt32(const char* text) {
  const int64_t v = parseInt64(text);
  return v < INT32_MIN || v > INT32_MAX ? 0 : static_cast<int32_t>(v);
}

// Stores the edit's text into the field; true when the value changed.
bool storeField(SampleRowSettings& row, int column, const char* text) {
  auto set64 = [](int64_t& field, int64_t v) {
    const bool changed = field != v;
    field = v;
    return changed;
  };
  auto set32 = [](int32_t& field, int32_t v) {
    const bool changed = field != v;
    field = v;
    return changed;
  };
  switch (column) {
    case 7: {
      char* end = nullptr;
      float v = std::strtof(text, &end);
      if (end == text || !(v > -1e9f && v < 1e9f)) v = 0.0f;
      const bool changed = v != row.centreNote;
      row.centreNote = v;
      return changed;
    }
    case 9: return set64(row.start, parseInt64(text));
    case 11: return set64(row.end, parseInt64(text));
    case 13: return set64(row.loopStart, parseInt64(text));
    case 15: return set64(row.loopEnd, parseInt64(text));
    case 17: return set64(row.releaseStart, parseInt64(text));
    case 19: return set32(row.loopCrossfade, parseInt32(text));
    case 21: return set32(row.turnCrossfade, parseInt32(text));
    case 23: return set32(row.releaseCrossfade, parseInt32(text));
    case 25: return set32(row.loopCount, parseInt32(text));
    default: return false;
  }
}

void setControlText(HWND control, const std::string& text) {
  if (control != nullptr) ::SetWindowTextW(control, toWide(text, 750).c_str());
}

void makeFileLabel(PluginEditor& editor, EditorWindows& w, int r) {
  Plugin& p = editor.plugin();
  const SampleUiRow& row = p.sampleUi.rows[r];
  HWND& label = w.sampleRowControls[r][2];
  if (label != nullptr) ::DestroyWindow(label);
  const std::string& file = w.rowSettings[r].file;
  const std::string text = file.empty() ? "(none)" : file;
  const size_t chars = text.size() > 750 ? 750 : text.size();
  label = createScaledChild(editor, L"STATIC", text, WS_CHILD | WS_VISIBLE, row.x + 74, row.y + 16,
                            static_cast<int>(8 * chars), 18, 0);
  if (label != nullptr && w.uiFont != nullptr)
    ::SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(w.uiFont), TRUE);
}

// Rebuilds row r's slot now, or marks it to wait for the running load.
void rebuildRow(PluginEditor& editor, EditorWindows& w, int r, const std::string& previous) {
  Plugin& p = editor.plugin();
  if (p.ui.busyState.load() >= 2) {
    if ((w.waitingRows & (1u << r)) == 0) w.waitingPrevious[r] = previous;
    w.waitingRows |= 1u << r;
    return;
  }
  w.waitingRows &= ~(1u << r);
  const SampleRowSettings row = w.rowSettings[r];
  rebuildSampleUiSample(p, row.file.c_str(), previous.c_str(), r, row.start, row.end, row.loopStart, row.loopEnd,
                        row.releaseStart, row.centreNote, row.direction, row.loopCount, row.loopCrossfade,
                        row.releaseCrossfade, row.turnCrossfade, row.normalization);
  // The label shows what the slot holds: the new file, or the previous one
  // again when the rebuild failed.
  if (SampleSlot* slot = rowSlot(p, r)) {
    w.rowSettings[r].file = std::string(slot->fileName, strnlen(slot->fileName, sizeof slot->fileName));
  }
  if (w.mainWindow != nullptr) makeFileLabel(editor, w, r);
}

}  // namespace

void createSampleRows(PluginEditor& editor) {
  EditorWindows* wp = editor.windows;
  if (wp == nullptr) return;
  EditorWindows& w = *wp;
  Plugin& p = editor.plugin();
  const bool styled = p.uiSettings.values[kUiVisualStyles] >= 1;
  (void)styled;
  for (int r = 0; r < rowCount(p); ++r) {
    const SampleUiRow& row = p.sampleUi.rows[r];
    const int x = row.x, y = row.y;
    SampleRowSettings settings;
    SampleSlot* slot = rowSlot(p, r);
    if (slot != nullptr && slot->synthetic == 0 && sampleSlotReady(*slot) >= 1) {
      settings.file = std::string(slot->fileName, strnlen(slot->fileName, sizeof slot->fileName));
      settings.start = slot->requestedStart;
      settings.end = slot->requestedEnd;
      settings.loopStart = slot->requestedLoopStart;
      settings.loopEnd = slot->requestedLoopEnd;
      settings.releaseStart = slot->requestedReleaseStart;
      settings.centreNote = slot->centreNote;
      settings.direction = slot->direction;
      settings.loopType = slot->layout >= 2 ? 2 : 0;
      settings.loopCount = slot->loopCount;
      settings.loopCrossfade = slot->loopCrossfade;
      settings.turnCrossfade = slot->turnCrossfade;
      settings.releaseCrossfade = slot->releaseCrossfade;
      settings.normalization = slot->normalization;
    }
    // Waiting edits keep their values over a rebuild of the layout.
    if ((w.waitingRows & (1u << r)) == 0) w.rowSettings[r] = settings;
    const SampleRowSettings& s = w.rowSettings[r];
    HWND* c = w.sampleRowControls[r];
    const std::string name(row.name, strnlen(row.name, sizeof row.name));
    c[0] = createScaledChild(editor, L"STATIC", name, WS_CHILD | WS_VISIBLE, x, y, static_cast<int>(8 * name.size()),
                             17, 0);
    c[1] = createScaledChild(editor, L"BUTTON", "Browse", WS_CHILD | WS_VISIBLE | WS_TABSTOP, x, y + 14, 70, 20, 0);
    makeFileLabel(editor, w, r);
    c[3] = createScaledChild(editor, L"COMBOBOX", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST | WS_VSCROLL,
                             x, y + 34, 150, 200, 0);
    for (const char* item : kSampleTypes)
      ::SendMessageW(c[3], CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(toWide(item, 64).c_str()));
    ::SendMessageW(c[3], CB_SETCURSEL, static_cast<WPARAM>((s.direction & 3) + (s.loopType > 1 ? 4 : 0)), 0);
    c[4] = addTooltip(editor, c[3], "Sample type");
    c[5] = createScaledChild(editor, L"COMBOBOX", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST | WS_VSCROLL,
                             x + 201, y + 34, 100, 200, 0);
    for (const char* item : kNormalizations)
      ::SendMessageW(c[5], CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(toWide(item, 64).c_str()));
    ::SendMessageW(c[5], CB_SETCURSEL, static_cast<WPARAM>(s.normalization), 0);
    c[6] = addTooltip(editor, c[5], "Normalization mode");
    for (const EditColumn& e : kEdits) {
      c[e.column] = createScaledChild(editor, L"EDIT", fieldText(s, e.column),
                                      WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, x + e.dx,
                                      y + e.dy, e.width, e.height, 0);
      c[e.column + 1] = addTooltip(editor, c[e.column], e.tip);
    }
    for (int col = 0; col < kRowColumns; ++col)
      if (c[col] != nullptr && w.uiFont != nullptr)
        ::SendMessageW(c[col], WM_SETFONT, reinterpret_cast<WPARAM>(w.uiFont), FALSE);
  }
}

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
  if (w == nullptr || editor.plugin().ui.busyState.load() >= 2) return;
  for (int r = 0; r < kSampleUiRowCount; ++r)
    if ((w->waitingRows & (1u << r)) != 0) {
      if (r < rowCount(editor.plugin()))
        rebuildRow(editor, *w, r, w->waitingPrevious[r]);
      else
        w->waitingRows &= ~(1u << r);
    }
}

bool onSampleRowCommand(PluginEditor& editor, HWND control, int code) {
  EditorWindows* wp = editor.windows;
  if (wp == nullptr) return false;
  EditorWindows& w = *wp;
  Plugin& p = editor.plugin();
  for (int r = 0; r < rowCount(p); ++r) {
    HWND* c = w.sampleRowControls[r];
    int column = -1;
    for (int col = 0; col <= 25; ++col)
      if (c[col] == control) column = col;
    if (column < 0) continue;
    SampleRowSettings& row = w.rowSettings[r];
    const std::string previous = row.file;
    bool changed = false;
    const int debug = logLevel(p.log);
    if (code == EN_KILLFOCUS && column >= 7 && column <= 25 && (column % 2) == 1) {
      wchar_t wide[32] = {};
      ::GetWindowTextW(control, wide, 32);
      const std::string text = toUtf8(wide);
      changed = storeField(row, column, text.c_str());
      const std::string shown = fieldText(row, column);
      setControlText(control, shown);
      if (column == 25)
        ::SendMessageW(c[3], CB_SETCURSEL, static_cast<WPARAM>((row.direction & 3) + (row.loopCount == 1 ? 0 : 4)), 0);
      if (debug >= 3) logFormat(p.log, "Edit box %d set to \"%s\"\r\n", column, shown.c_str());
    } else if (code == CBN_SELCHANGE && column == 3) {
      const int i = static_cast<int>(::SendMessageW(control, CB_GETCURSEL, 0, 0));
      if (i < 0 || i > 7) return true;
      const int previousItem = row.loopType > 1 ? row.direction + 4 : row.direction;
      row.direction = i % 4;
      row.loopType = (i / 4) * 2;
      if (debug > 2) logFormat(p.log, "Sample type set to %d\r\n", i);
      if (row.loopType < 2)
        row.loopCount = 1;
      else if (row.loopCount == 1)
        row.loopCount = 0;
      setControlText(c[25], fieldText(row, 25));
      changed = i != previousItem;
    } else if (code == CBN_SELCHANGE && column == 5) {
      const int i = static_cast<int>(::SendMessageW(control, CB_GETCURSEL, 0, 0));
      if (i < 0 || i > 4) return true;
      changed = i != row.normalization;
      row.normalization = i;
      if (debug > 2) logFormat(p.log, "Normalization mode set to %d\r\n", i);
    } else if (code == BN_CLICKED && column == 1) {
      if (debug > 0) appendLog(p.log, "Please select an input file\r\n");
      const bool noFfmpeg = std::strlen(p.names.ffmpegPath) < 2;
      static const char kPlain[] =
          "Uncompressed audio files\0*.wav;*.aif;*.aiff;*.aifc;*.aiffc;*.snd\0All files (requires FFMPEG)\0*.*\0";
      static const char kFfmpeg[] =
          "All files\0*.*\0Uncompressed audio files\0*.wav;*.aif;*.aiff;*.aifc;*.aiffc;*.snd\0";
      const std::string file =
          askForFile(editor, w.mainWindow, noFfmpeg ? kPlain : kFfmpeg, "Please select an input file");
      if (file.empty()) {
        if (debug > 0) appendLog(p.log, "User cancelled the operation\r\n");
      } else {
        row.file = file;
        makeFileLabel(editor, w, r);
        changed = true;
      }
    } else {
      return true;
    }
    if (changed) rebuildRow(editor, w, r, previous);
    return true;
  }
  return false;
}

bool dropOnSampleRow(PluginEditor& editor, int x, int y, const char* path) {
  EditorWindows* wp = editor.windows;
  if (wp == nullptr) return false;
  Plugin& p = editor.plugin();
  for (int r = 0; r < rowCount(p); ++r) {
    const SampleUiRow& row = p.sampleUi.rows[r];
    const uint16_t dx = static_cast<uint16_t>(x - row.x);
    const uint16_t dy = static_cast<uint16_t>(y - row.y);
    if (dx > 400 || dy > 98) continue;
    const std::string previous = wp->rowSettings[r].file;
    wp->rowSettings[r].file = path;
    makeFileLabel(editor, *wp, r);
    rebuildRow(editor, *wp, r, previous);
    return true;
  }
  return false;
}

}  // namespace velostrin
