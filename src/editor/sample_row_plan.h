// The controls of a SAMPLEUI row: their columns, places, texts, items and
// tooltips, and the reading back of what the user typed or chose. An empty
// slot (synthetic, or no data ready) shows the defaults.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/ui_settings.h"
#include "editor/editor_layout.h"

namespace velostrin {

struct SampleSlot;
struct SampleUiState;

// Row control columns (entry 32 x row + column of the editor's table).
constexpr int kRowNameColumn = 0;
constexpr int kRowBrowseColumn = 1;
constexpr int kRowFileColumn = 2;
constexpr int kRowTypeColumn = 3;
constexpr int kRowNormalizationColumn = 5;
constexpr int kRowCentreNoteColumn = 7;
constexpr int kRowStartColumn = 9;
constexpr int kRowEndColumn = 11;
constexpr int kRowLoopStartColumn = 13;
constexpr int kRowLoopEndColumn = 15;
constexpr int kRowReleaseColumn = 17;
constexpr int kRowCrossfadeColumn = 19;
constexpr int kRowTurnCrossfadeColumn = 21;
constexpr int kRowReleaseCrossfadeColumn = 23;
constexpr int kRowLoopCountColumn = 25;
constexpr int kRowColumns = 32;

// The values a row shows and edits.
struct SampleRowValues {
  std::string fileName;  // empty: none
  int32_t direction = 0;
  int32_t loopType = 0;  // above 1: looped
  int32_t normalization = 0;
  float centreNote = 69.0f;
  int64_t start = 0;
  int64_t end = 10000000000;
  int64_t loopStart = 0;
  int64_t loopEnd = 10000000000;
  int64_t releaseStart = 10000000000;
  int32_t loopCrossfade = 100;
  int32_t turnCrossfade = 100;
  int32_t releaseCrossfade = 100;
  int32_t loopCount = 1;
};

// The values of a slot, or the defaults when the slot is empty (null, or
// synthetic, or its data not ready).
SampleRowValues sampleRowValues(const SampleSlot* slot);
// The same for row `slotNumber`'s slot after the editor rebuilt it: the
// positions come from the row's saved state (in use, on that slot), which
// holds them as the rebuild ordered and bounded them; the slot keeps only
// the ones its SAMPLE line asked for.
SampleRowValues sampleRowValues(const SampleSlot* slot, const SampleUiState& state, int slotNumber);

enum class RowControlKind { kLabel, kButton, kCombo, kEdit, kTooltip };

struct RowControl {
  int column = 0;
  RowControlKind kind = RowControlKind::kLabel;
  UnitRect rect;                   // for a combo box the height is its drop height
  std::string text;                // label, button caption, edit text, or a tooltip's text
  std::vector<std::string> items;  // combo boxes
  int selection = -1;
  int target = -1;  // a tooltip: the column of the control it belongs to
};

// Every control of one row, in creation order (tooltips after their control).
std::vector<RowControl> planSampleRow(const SampleUiRow& row, const SampleRowValues& values,
                                      const TextMeasurer& measure);

// The file-name label of a row (column 2) for a path; a Browse or a drop
// that changes the file puts this one up in place of the old.
UnitRect rowFileLabelRect(const SampleUiRow& row, std::string_view path, const TextMeasurer& measure);
// "(none)" for an empty name, else the name.
std::string rowFileLabelText(std::string_view fileName);

// The sample-type item of a direction and loop type (direction + 4 when
// looped), and the item texts.
int sampleTypeItem(int32_t direction, int32_t loopType);
extern const char* const kSampleTypeItems[8];
extern const char* const kNormalizationItems[5];

// The text an edit column shows for the values ("" for a column that is no
// edit). Positions "%I64d", the centre note "%f", the crossfades and the loop
// count "%d".
std::string rowEditText(int column, const SampleRowValues& values);

// What a finished edit does: the text typed into an edit column (at most 31
// characters are read) parsed by the column's format (text that does not
// parse gives 0; out-of-range numbers saturate), stored in values, and the
// text to write back. changed tells whether the stored value differs.
struct RowEditResult {
  bool handled = false;  // false for a column that is no edit
  bool changed = false;
  std::string text;
};
RowEditResult applyRowEdit(int column, std::string_view typed, SampleRowValues& values);

// A new sample-type item chosen: stores direction and loop type, adjusts the
// loop count (one-shot 1; looped from 1 to 0) and tells whether the item
// differs from the previous one.
bool applySampleTypeItem(int item, SampleRowValues& values);

// The row a drop point (units) falls on: x from the row's x to 400 units
// right of it, y from its y to 98 units below it; -1 for none.
int sampleRowAtPoint(const SampleUiRows& rows, int x, int y);

}  // namespace velostrin
