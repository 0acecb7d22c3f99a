/*
 * Tests the plan for one sample row of the editor. sampleRowValues reads a SampleSlot, and
 * optionally the row's saved state, into SampleRowValues. planSampleRow turns a SampleUiRow plus
 * those values into RowControl entries with kinds, rectangles, texts, combo items and tooltips.
 * applyRowEdit and applySampleTypeItem write typed text and combo choices back into the values,
 * and sampleRowAtPoint finds the row under a drop point. Controls are looked up by column, so the
 * plan's order is checked only through its size.
 */
#include "editor/sample_row_plan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "core/state_chunk.h"
#include "samples/sample_slot.h"

namespace velostrin::test {
namespace {

// strncpy copies at most one byte less than the name buffer. The row is zero-initialised, so the
// last byte stays a terminator.
SampleUiRow sampleRowTestRow(int x, int y, const char* name) {
  SampleUiRow row{};
  row.x = static_cast<int16_t>(x);
  row.y = static_cast<int16_t>(y);
  std::strncpy(row.name, name, sizeof row.name - 1);
  return row;
}

// Indexes the plan by column. A duplicate column would keep only its last entry.
std::map<int, RowControl> sampleRowTestByColumn(const std::vector<RowControl>& controls) {
  std::map<int, RowControl> by;
  for (const RowControl& c : controls) by[c.column] = c;
  return by;
}

TEST(SampleRowPlan, EmptySlotsShowTheDefaults) {
  auto synthetic = std::make_unique<SampleSlot>();
  synthetic->synthetic = 1;
  synthetic->sampleReady = 1;
  synthetic->requestedStart = 55;
  auto notReady = std::make_unique<SampleSlot>();
  notReady->requestedStart = 55;
  // A null slot, a synthetic slot and a slot whose sample is not ready all show the defaults, even
  // though two of them request a start of 55.
  const SampleSlot* const slots[] = {nullptr, synthetic.get(), notReady.get()};
  for (const SampleSlot* slot : slots) {
    const SampleRowValues v = sampleRowValues(slot);
    const auto c =
        sampleRowTestByColumn(planSampleRow(sampleRowTestRow(10, 200, "Kick"), v, EstimatedTextMeasurer()));
    EXPECT_EQ(c.at(kRowFileColumn).text, "(none)");
    EXPECT_EQ(c.at(kRowStartColumn).text, "0");
    // End, loop end and release default to 10000000000, beyond the 32-bit range, so these
    // positions are 64-bit values.
    EXPECT_EQ(c.at(kRowEndColumn).text, "10000000000");
    EXPECT_EQ(c.at(kRowLoopStartColumn).text, "0");
    EXPECT_EQ(c.at(kRowLoopEndColumn).text, "10000000000");
    EXPECT_EQ(c.at(kRowReleaseColumn).text, "10000000000");
    // The centre note is a float shown with six decimals; its default is 69.
    EXPECT_EQ(c.at(kRowCentreNoteColumn).text, "69.000000");
    EXPECT_EQ(c.at(kRowCrossfadeColumn).text, "100");
    EXPECT_EQ(c.at(kRowTurnCrossfadeColumn).text, "100");
    EXPECT_EQ(c.at(kRowReleaseCrossfadeColumn).text, "100");
    EXPECT_EQ(c.at(kRowLoopCountColumn).text, "1");
    EXPECT_EQ(c.at(kRowTypeColumn).selection, 0);
    EXPECT_EQ(c.at(kRowNormalizationColumn).selection, 0);
  }
}

// After the editor rebuilt a row, its positions are the row state's (the
// slot keeps those of its SAMPLE line); a state of another slot, one not in
// use or an empty slot leaves the slot's values.
TEST(SampleRowPlan, ARebuiltRowShowsThePositionsOfItsState) {
  auto slot = std::make_unique<SampleSlot>();
  std::strcpy(slot->fileName, "C:\\kick.wav");
  slot->requestedStart = 7;
  slot->sampleReady = 1;
  auto state = std::make_unique<SampleUiState>();
  state->inUse = 1;
  state->slot = 3;
  state->start = 100;
  state->end = 1500;
  state->loopStart = 200;
  state->loopEnd = 1400;
  state->releaseStart = 1450;
  // The state's positions are used only when inUse is set, its slot field equals the slot number
  // passed (3 here) and the slot's sample is ready. The file name comes from the slot in each of
  // these cases.
  const SampleRowValues v = sampleRowValues(slot.get(), *state, 3);
  EXPECT_EQ(v.fileName, "C:\\kick.wav");
  EXPECT_EQ(v.start, 100);
  EXPECT_EQ(v.end, 1500);
  EXPECT_EQ(v.loopStart, 200);
  EXPECT_EQ(v.loopEnd, 1400);
  EXPECT_EQ(v.releaseStart, 1450);
  // The state belongs to slot 3, so for slot 2 the slot's own start of 7 shows.
  EXPECT_EQ(sampleRowValues(slot.get(), *state, 2).start, 7);
  state->inUse = 0;
  EXPECT_EQ(sampleRowValues(slot.get(), *state, 3).start, 7);
  state->inUse = 1;
  slot->sampleReady = 0;
  // A sample that is not ready overrides the state. The start falls to the default 0, not the
  // slot's 7 or the state's 100, and the same happens with no slot.
  EXPECT_EQ(sampleRowValues(slot.get(), *state, 3).start, 0);
  EXPECT_EQ(sampleRowValues(nullptr, *state, 3).start, 0);
}

TEST(SampleRowPlan, ControlsOfARow) {
  auto slot = std::make_unique<SampleSlot>();
  std::strcpy(slot->fileName, "C:\\kick.wav");
  slot->layout = kLayoutLooped;
  slot->direction = kDirectionBackward;
  slot->normalization = 3;
  slot->loopCount = 3;
  // A start above 2^31 checks that its text keeps all eleven digits.
  slot->requestedStart = 12345678901;
  // A sampleReady of 2 also counts as ready.
  slot->sampleReady = 2;
  const SampleRowValues v = sampleRowValues(slot.get());
  const auto controls = planSampleRow(sampleRowTestRow(10, 200, "Kick"), v, EstimatedTextMeasurer());
  const auto c = sampleRowTestByColumn(controls);
  struct Place {
    int column;
    RowControlKind kind;
    int x, y, w, h;
  };
  // Expected layout for a row at (10, 200). The file label's x of 84 is the button's 10 + 70 plus
  // 4. The three crossfade edits, 67 + 66 + 67 units wide, fill the same 200 units from 210 to 410
  // as two of the 100-wide edits. The name label's width of 32 comes from EstimatedTextMeasurer
  // applied to "Kick".
  const Place places[] = {
      {kRowNameColumn, RowControlKind::kLabel, 10, 200, 32, 17},
      {kRowBrowseColumn, RowControlKind::kButton, 10, 214, 70, 20},
      {kRowFileColumn, RowControlKind::kLabel, 84, 216, 88, 18},
      {kRowTypeColumn, RowControlKind::kCombo, 10, 234, 150, 200},
      {kRowLoopCountColumn, RowControlKind::kEdit, 160, 235, 50, 22},
      {kRowNormalizationColumn, RowControlKind::kCombo, 211, 234, 100, 200},
      {kRowStartColumn, RowControlKind::kEdit, 10, 258, 100, 19},
      {kRowEndColumn, RowControlKind::kEdit, 110, 258, 100, 19},
      {kRowLoopStartColumn, RowControlKind::kEdit, 210, 258, 100, 19},
      {kRowLoopEndColumn, RowControlKind::kEdit, 310, 258, 100, 19},
      {kRowCentreNoteColumn, RowControlKind::kEdit, 10, 278, 100, 19},
      {kRowReleaseColumn, RowControlKind::kEdit, 110, 278, 100, 19},
      {kRowCrossfadeColumn, RowControlKind::kEdit, 210, 278, 67, 19},
      {kRowTurnCrossfadeColumn, RowControlKind::kEdit, 277, 278, 66, 19},
      {kRowReleaseCrossfadeColumn, RowControlKind::kEdit, 343, 278, 67, 19},
  };
  for (const Place& p : places) {
    SCOPED_TRACE(p.column);
    const RowControl& r = c.at(p.column);
    EXPECT_EQ(r.kind, p.kind);
    EXPECT_EQ(r.rect.x, p.x);
    EXPECT_EQ(r.rect.y, p.y);
    EXPECT_EQ(r.rect.width, p.w);
    EXPECT_EQ(r.rect.height, p.h);
  }
  EXPECT_EQ(c.at(kRowFileColumn).text, "C:\\kick.wav");
  // kLayoutLooped with kDirectionBackward selects item 5 of the eight type items.
  EXPECT_EQ(c.at(kRowTypeColumn).selection, 5);
  EXPECT_EQ(c.at(kRowTypeColumn).items.size(), 8u);
  EXPECT_EQ(c.at(kRowTypeColumn).items[5], "Looped backward");
  EXPECT_EQ(c.at(kRowNormalizationColumn).selection, 3);
  EXPECT_EQ(c.at(kRowNormalizationColumn).items[3], "RMS stereo");
  EXPECT_EQ(c.at(kRowStartColumn).text, "12345678901");
  EXPECT_EQ(c.at(kRowLoopCountColumn).text, "3");
  // Every combo box and edit has its tooltip in the next entry.
  const std::map<int, std::string> tips = {
      {kRowTypeColumn + 1, "Sample type"},
      {kRowNormalizationColumn + 1, "Normalization mode"},
      {kRowStartColumn + 1, "Start sample"},
      {kRowEndColumn + 1, "End sample"},
      {kRowLoopStartColumn + 1, "Start loop sample"},
      {kRowLoopEndColumn + 1, "End loop sample"},
      {kRowCentreNoteColumn + 1, "Center note"},
      {kRowReleaseColumn + 1, "Release start sample"},
      {kRowCrossfadeColumn + 1, "Crossfade samples"},
      {kRowTurnCrossfadeColumn + 1, "Crossfade among forward and backward (samples)"},
      {kRowReleaseCrossfadeColumn + 1, "Crossfade for the separate release (samples)"},
      {kRowLoopCountColumn + 1, "Number of loops (0 = unlimited, 1 = one-shot, >= 2 counted)."},
  };
  // Each tooltip sits in the column right after its control and names that column as its target.
  for (const auto& [column, text] : tips) {
    EXPECT_EQ(c.at(column).kind, RowControlKind::kTooltip);
    EXPECT_EQ(c.at(column).text, text);
    EXPECT_EQ(c.at(column).target, column - 1);
  }
  // There are fifteen placed controls plus twelve tooltips. The name, browse and file controls
  // have no tooltip.
  EXPECT_EQ(controls.size(), 15u + tips.size());
}

TEST(SampleRowPlan, EditsParseTheirColumnsFormat) {
  struct Case {
    int column;
    std::string typed;
    std::string shown;
  };
  // Positions parse as 64-bit integers and saturate at the int64 limits. Crossfade and loop count
  // saturate at the int32 limit. The centre note parses as a float, and nan, inf and values that
  // overflow a float store 0; 1e30 fits and shows as the nearest float. Text that is not a decimal
  // number, hex included, stores 0.
  const Case cases[] = {
      {kRowStartColumn, "abc", "0"},  // letters store 0
      {kRowStartColumn, "  4410", "4410"},
      {kRowEndColumn, "12345678901", "12345678901"},
      {kRowEndColumn, "99999999999999999999999", "9223372036854775807"},
      {kRowLoopStartColumn, "-9223372036854775809", "-9223372036854775808"},
      {kRowCentreNoteColumn, "60.5", "60.500000"},
      {kRowCentreNoteColumn, "nan", "0.000000"},
      {kRowCentreNoteColumn, "inf", "0.000000"},
      {kRowCentreNoteColumn, "1e400", "0.000000"},
      {kRowCentreNoteColumn, "1e30", "1000000015047466219876688855040.000000"},
      {kRowCrossfadeColumn, "250", "250"},
      {kRowCrossfadeColumn, "5000000000", "2147483647"},
      // The loop count is a 32-bit count, shown as one.
      {kRowLoopCountColumn, "3000000000", "2147483647"},
      {kRowLoopCountColumn, "-7", "-7"},
      {kRowLoopCountColumn, "", "0"},
      {kRowLoopCountColumn, "+", "0"},
      {kRowLoopCountColumn, "0x10", "0"},
      {kRowStartColumn, std::string(31, '1') + "999", "9223372036854775807"},
      {kRowStartColumn, std::string(30, ' ') + "12", "1"},  // only 31 characters are read
      {kRowReleaseColumn, "\xff\xfe", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    SampleRowValues v;
    const RowEditResult r = applyRowEdit(c.column, c.typed, v);
    EXPECT_TRUE(r.handled);
    EXPECT_EQ(r.text, c.shown);
    // rowEditText formats the stored value again and must give the same text applyRowEdit
    // returned, so a value shows the same way whether typed or redrawn.
    EXPECT_EQ(rowEditText(c.column, v), c.shown);
  }
  SampleRowValues v;
  // changed tells whether the stored value differed. 0 over the default 0 is no change, the first
  // 1 is a change, and the same 1 again is not. The type and name columns are not edits, so
  // handled is false.
  EXPECT_FALSE(applyRowEdit(kRowStartColumn, "0", v).changed);
  EXPECT_TRUE(applyRowEdit(kRowStartColumn, "1", v).changed);
  EXPECT_FALSE(applyRowEdit(kRowStartColumn, "1", v).changed);
  EXPECT_FALSE(applyRowEdit(kRowTypeColumn, "1", v).handled);
  EXPECT_FALSE(applyRowEdit(kRowNameColumn, "1", v).handled);
}

TEST(SampleRowPlan, SampleTypeSetsTheLoopCount) {
  SampleRowValues v;                       // one shot forward, loop count 1
  EXPECT_TRUE(applySampleTypeItem(4, v));  // "Looped forward"
  EXPECT_EQ(v.loopType, 2);
  EXPECT_EQ(v.loopCount, 0);
  v.loopCount = 5;
  // Moving from one-shot to looped forward set the count to 0. Moving between looped items keeps a
  // count already set to 5.
  EXPECT_TRUE(applySampleTypeItem(7, v));
  EXPECT_EQ(v.direction, 3);
  EXPECT_EQ(v.loopCount, 5);
  EXPECT_TRUE(applySampleTypeItem(1, v));  // a one-shot item always gives 1
  EXPECT_EQ(v.loopType, 0);
  EXPECT_EQ(v.loopCount, 1);
  // Choosing the item already in effect reports no change, and items outside 0..7 are refused.
  EXPECT_FALSE(applySampleTypeItem(1, v));
  EXPECT_FALSE(applySampleTypeItem(-1, v));
  EXPECT_FALSE(applySampleTypeItem(8, v));
  // sampleTypeItem maps the pair back to a combo item; (9, 2) gives 4, the "Looped forward" item.
  EXPECT_EQ(sampleTypeItem(9, 2), 4);
}

TEST(SampleRowPlan, DropPointFindsItsRow) {
  auto rows = std::make_unique<SampleUiRows>();
  rows->count = 2;
  rows->rows[0] = sampleRowTestRow(10, 100, "A");
  rows->rows[1] = sampleRowTestRow(10, 300, "B");
  struct Case {
    int x, y, row;
  };
  // Here a row's drop area runs from its x to x + 400 and from its y to y + 98, both ends
  // included. (410, 198) falls in row 0, (411, 150) and (9, 150) fall outside, and (200, 199) lies
  // between the rows. -65536 + 20 still hits row 0, so x is compared after it is cut to 16 bits,
  // where it reads 20.
  const Case cases[] = {{10, 100, 0},   {410, 198, 0}, {411, 150, -1},        {9, 150, -1},
                        {200, 199, -1}, {200, 350, 1}, {-65536 + 20, 100, 0}, {0, 0, -1}};
  for (const Case& c : cases) EXPECT_EQ(sampleRowAtPoint(*rows, c.x, c.y), c.row) << c.x << "," << c.y;
  // A negative count means no rows. An oversized count of 1000 still yields a row index.
  rows->count = -3;
  EXPECT_EQ(sampleRowAtPoint(*rows, 10, 100), -1);
  rows->count = 1000;
  EXPECT_GE(sampleRowAtPoint(*rows, 10, 100), 0);
}

}  // namespace
}  // namespace velostrin::test
