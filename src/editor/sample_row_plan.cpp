/*
 * Builds the controls of one sample row in the editor and reads the user's input back into row
 * values. sampleRowValues takes the values from a slot, or the defaults, and can lay the row's
 * saved positions over them. planSampleRow turns those values into a label, a button, combo boxes,
 * edits and tooltips, each placed relative to the row's origin. applyRowEdit and
 * applySampleTypeItem store typed text or a chosen item back into the values, and rowEditText
 * gives the text shown for a column. sampleRowAtPoint maps a drop point to the row under it.
 */
#include "editor/sample_row_plan.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "core/number_parse.h"
#include "core/state_chunk.h"
#include "core/text_format.h"
#include "samples/sample_slot.h"

namespace velostrin {

// The item index is the direction plus 4 when looped, the same mapping that sampleTypeItem and
// applySampleTypeItem use.
const char* const kSampleTypeItems[8] = {"One shot forward", "One shot backward", "One shot fw + bk",
                                         "One shot bk + fw", "Looped forward",    "Looped backward",
                                         "Looped fw + bk",   "Looped bk + fw"};
// The item index is the normalization value itself; planSampleRow shows any value outside 0..4 as
// item 0.
const char* const kNormalizationItems[5] = {"No action", "ABS stereo", "ABS L/R", "RMS stereo", "RMS L/R"};

namespace {

// Longest text read back from a row's edit (32 characters with the end).
constexpr size_t kRowEditRead = 31;

int widthOf(const TextMeasurer& measure, std::string_view text) {
  const double w = measure.widthUnits(EditorFont::kUi, text);
  // A width that is not positive, is NaN (every comparison is false) or is 1e9 or more gives 0, so
  // the cast to int cannot overflow.
  return w > 0.0 && w < 1e9 ? static_cast<int>(w) : 0;
}

// The edit columns that hold a 64-bit frame position.
int64_t* positionField(int column, SampleRowValues& v) {
  // Returns a pointer into v, so applyRowEdit writes through it in place while rowEditText only
  // reads a copy; null lets callers try the next kind of column.
  switch (column) {
    case kRowStartColumn:
      return &v.start;
    case kRowEndColumn:
      return &v.end;
    case kRowLoopStartColumn:
      return &v.loopStart;
    case kRowLoopEndColumn:
      return &v.loopEnd;
    case kRowReleaseColumn:
      return &v.releaseStart;
    default:
      return nullptr;
  }
}

// The edit columns that hold a 32-bit count.
int32_t* countField(int column, SampleRowValues& v) {
  // Same pattern as positionField, for the columns whose values are clamped to 32 bits when
  // edited.
  switch (column) {
    case kRowCrossfadeColumn:
      return &v.loopCrossfade;
    case kRowTurnCrossfadeColumn:
      return &v.turnCrossfade;
    case kRowReleaseCrossfadeColumn:
      return &v.releaseCrossfade;
    case kRowLoopCountColumn:
      return &v.loopCount;
    default:
      return nullptr;
  }
}

const char* editTooltip(int column) {
  switch (column) {
    case kRowCentreNoteColumn:
      return "Center note";
    case kRowStartColumn:
      return "Start sample";
    case kRowEndColumn:
      return "End sample";
    case kRowLoopStartColumn:
      return "Start loop sample";
    case kRowLoopEndColumn:
      return "End loop sample";
    case kRowReleaseColumn:
      return "Release start sample";
    case kRowCrossfadeColumn:
      return "Crossfade samples";
    case kRowTurnCrossfadeColumn:
      return "Crossfade among forward and backward (samples)";
    case kRowReleaseCrossfadeColumn:
      return "Crossfade for the separate release (samples)";
    case kRowLoopCountColumn:
      return "Number of loops (0 = unlimited, 1 = one-shot, >= 2 counted).";
    default:
      // Columns that are not edits get an empty tooltip text.
      return "";
  }
}

}  // namespace

SampleRowValues sampleRowValues(const SampleSlot* slot) {
  SampleRowValues v;
  if (slot == nullptr || slot->synthetic != 0 || slot->sampleReady.load(std::memory_order_acquire) < 1)
    return v;
  // The name is a fixed array that may have no terminator, so strnlen limits the read to its size.
  v.fileName = std::string(slot->fileName, strnlen(slot->fileName, sizeof slot->fileName));
  v.direction = slot->direction;
  v.loopType = slot->layout;
  v.normalization = slot->normalization;
  v.centreNote = slot->centreNote;
  v.start = slot->requestedStart;
  v.end = slot->requestedEnd;
  v.loopStart = slot->requestedLoopStart;
  v.loopEnd = slot->requestedLoopEnd;
  v.releaseStart = slot->requestedReleaseStart;
  v.loopCrossfade = slot->loopCrossfade;
  v.turnCrossfade = slot->turnCrossfade;
  v.releaseCrossfade = slot->releaseCrossfade;
  v.loopCount = slot->loopCount;
  return v;
}

SampleRowValues sampleRowValues(const SampleSlot* slot, const SampleUiState& state, int slotNumber) {
  SampleRowValues v = sampleRowValues(slot);
  // The overlay needs the state to be in use for this very slot and the slot to be non-empty; the
  // crossfades, loop count and centre note always come from the slot.
  if (state.inUse == 0 || state.slot != slotNumber || v.fileName.empty()) return v;
  v.start = state.start;
  v.end = state.end;
  v.loopStart = state.loopStart;
  v.loopEnd = state.loopEnd;
  v.releaseStart = state.releaseStart;
  return v;
}

int sampleTypeItem(int32_t direction, int32_t loopType) {
  // A direction outside 0..3 counts as 0. For example, direction 2 with loop type 2 gives item 6,
  // "Looped fw + bk".
  const int d = direction >= 0 && direction <= 3 ? direction : 0;
  return loopType > 1 ? d + 4 : d;
}

std::string rowFileLabelText(std::string_view fileName) {
  return fileName.empty() ? std::string("(none)") : std::string(fileName);
}

UnitRect rowFileLabelRect(const SampleUiRow& row, std::string_view path, const TextMeasurer& measure) {
  // The label starts 74 units right of the row, past the 70-unit Browse button at the same x, and
  // is as wide as its measured text.
  return UnitRect{row.x + 74, row.y + 16, widthOf(measure, rowFileLabelText(path)), 18, true};
}

std::string rowEditText(int column, const SampleRowValues& values) {
  // The copy is needed because positionField and countField take a non-const reference.
  SampleRowValues v = values;
  if (int64_t* p = positionField(column, v)) return formatString("%I64d", static_cast<long long>(*p));
  if (int32_t* c = countField(column, v)) return formatString("%d", *c);
  if (column == kRowCentreNoteColumn) return formatString("%f", static_cast<double>(v.centreNote));
  return std::string();
}

RowEditResult applyRowEdit(int column, std::string_view typed, SampleRowValues& values) {
  RowEditResult out;
  // Only the first 31 characters are parsed; longer input is cut before parsing.
  const std::string text(typed.substr(0, kRowEditRead));
  if (int64_t* p = positionField(column, values)) {
    long long n = 0;
    parseInteger(text.c_str(), &n);
    out.changed = *p != n;
    *p = n;
  } else if (int32_t* c = countField(column, values)) {
    long long n = 0;
    parseInteger(text.c_str(), &n);
    // Saturates instead of wrapping: "3000000000" becomes 2147483647.
    const int32_t value = n > INT32_MAX ? INT32_MAX : (n < INT32_MIN ? INT32_MIN : static_cast<int32_t>(n));
    out.changed = *c != value;
    *c = value;
  } else if (column == kRowCentreNoteColumn) {
    double d = 0.0;
    parseDouble(text.c_str(), &d);
    // A note must be a finite number; "inf", "nan" and values beyond float
    // become 0 like text that does not parse.
    float note = static_cast<float>(d);
    // "1e40" parses to a finite double, but its float cast is infinite, so the note becomes 0.
    if (!std::isfinite(d) || !std::isfinite(note)) note = 0.0f;
    out.changed = values.centreNote != note;
    values.centreNote = note;
  } else {
    // A column that is not an edit leaves values untouched and reports handled as false.
    return out;
  }
  out.handled = true;
  // The text written back is the reformatted stored value, so typing "0012" shows "12".
  out.text = rowEditText(column, values);
  return out;
}

bool applySampleTypeItem(int item, SampleRowValues& values) {
  if (item < 0 || item > 7) return false;
  const int previous = sampleTypeItem(values.direction, values.loopType);
  // Item 6 gives direction 2 and loop type 2; item 1 gives direction 1 and loop type 0.
  values.direction = item % 4;
  values.loopType = (item / 4) * 2;
  // One-shot types force a single loop. Switching to looped turns a count of 1 into 0 (unlimited)
  // and keeps any other count.
  if (values.loopType < 2) {
    values.loopCount = 1;
  } else if (values.loopCount == 1) {
    values.loopCount = 0;
  }
  // The previous item comes from the old values through sampleTypeItem, so an invalid old
  // direction compares as 0.
  return item != previous;
}

int sampleRowAtPoint(const SampleUiRows& rows, int x, int y) {
  // rows.count is clamped to 0..kSampleUiRowCount before indexing.
  const int count = rows.count < 0 ? 0 : (rows.count > kSampleUiRowCount ? kSampleUiRowCount : rows.count);
  for (int r = 0; r < count; ++r) {
    const SampleUiRow& row = rows.rows[r];
    // Differences as 16-bit unsigned values: a point left of or above the row
    // wraps to a large number.
    const auto dx = static_cast<uint16_t>(x - row.x);
    const auto dy = static_cast<uint16_t>(y - row.y);
    // The hit area is inclusive. With row.x 10 and x 5, dx wraps to 65531 and misses. The first
    // matching row wins.
    if (dx <= 400 && dy <= 98) return r;
  }
  return -1;
}

std::vector<RowControl> planSampleRow(const SampleUiRow& row, const SampleRowValues& values,
                                      const TextMeasurer& measure) {
  std::vector<RowControl> out;
  const int x = row.x;
  const int y = row.y;
  // The returned reference points into out and is valid only until the next push_back reallocates;
  // the type and norm combos are finished before the next add.
  const auto add = [&](int column, RowControlKind kind, UnitRect rect, std::string text) -> RowControl& {
    RowControl c;
    c.column = column;
    c.kind = kind;
    c.rect = rect;
    c.text = std::move(text);
    out.push_back(std::move(c));
    return out.back();
  };
  const auto tooltip = [&](int column, const char* text) {
    // A tooltip takes the column after its control's column; the controls use odd columns from 3
    // up, which leaves each following column free.
    RowControl& t = add(column + 1, RowControlKind::kTooltip, UnitRect{}, text);
    t.target = column;
  };
  const auto edit = [&](int column, int dx, int dy, int width, int height) {
    add(column, RowControlKind::kEdit, UnitRect{x + dx, y + dy, width, height, true},
        rowEditText(column, values));
    tooltip(column, editTooltip(column));
  };
  // Reads the fixed-size name array without going past its end, even when it has no terminator.
  const std::string name(row.name, strnlen(row.name, sizeof row.name));
  add(kRowNameColumn, RowControlKind::kLabel, UnitRect{x, y, widthOf(measure, name), 17, true}, name);
  add(kRowBrowseColumn, RowControlKind::kButton, UnitRect{x, y + 14, 70, 20, true}, "Browse");
  add(kRowFileColumn, RowControlKind::kLabel, rowFileLabelRect(row, values.fileName, measure),
      rowFileLabelText(values.fileName));
  RowControl& type = add(kRowTypeColumn, RowControlKind::kCombo, UnitRect{x, y + 34, 150, 200, true}, "");
  type.items.assign(std::begin(kSampleTypeItems), std::end(kSampleTypeItems));
  type.selection = sampleTypeItem(values.direction, values.loopType);
  tooltip(kRowTypeColumn, "Sample type");
  // The loop-count edit sits right of the 150-unit type combo, on the same line.
  edit(kRowLoopCountColumn, 150, 35, 50, 22);
  RowControl& norm =
      add(kRowNormalizationColumn, RowControlKind::kCombo, UnitRect{x + 201, y + 34, 100, 200, true}, "");
  norm.items.assign(std::begin(kNormalizationItems), std::end(kNormalizationItems));
  // An out-of-range normalization shows "No action" instead of an invalid selection.
  norm.selection = values.normalization >= 0 && values.normalization <= 4 ? values.normalization : 0;
  tooltip(kRowNormalizationColumn, "Normalization mode");
  // Two lines of edits at y+58 and y+78 fill 400 units, which matches the 400 by 98 drop area in
  // sampleRowAtPoint.
  edit(kRowStartColumn, 0, 58, 100, 19);
  edit(kRowEndColumn, 100, 58, 100, 19);
  edit(kRowLoopStartColumn, 200, 58, 100, 19);
  edit(kRowLoopEndColumn, 300, 58, 100, 19);
  edit(kRowCentreNoteColumn, 0, 78, 100, 19);
  edit(kRowReleaseColumn, 100, 78, 100, 19);
  edit(kRowCrossfadeColumn, 200, 78, 67, 19);
  edit(kRowTurnCrossfadeColumn, 267, 78, 66, 19);
  edit(kRowReleaseCrossfadeColumn, 333, 78, 67, 19);
  return out;
}

}  // namespace velostrin
