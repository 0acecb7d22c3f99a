// Row-level helpers the sequencer's files share: insertion and deletion in
// place, whole-tape shifts, the bar length and the row kinds.
#pragma once

#include <cstdint>

#include "sequencer/sequencer.h"

namespace velostrin {

// A controller row whose MCC applies to all channels (key states, VARs,
// keyswitch groups, the temperament): every channel filter lets it through.
inline bool isGlobalRow(const TapeRow& r) { return r.code >= 1400.0f || r.code == 1144.0f; }
inline bool isControllerRow(const TapeRow& r) { return r.code > 999.0f; }

// Inserts a row at index at (0..rowCount); the caller checked the capacity.
void insertTapeRow(Tape& t, int at, const TapeRow& row);
// Sorted insertion of the live and forced rows: p is placed after every row
// that plays at or before the row's time, searching from the cursor; an
// insertion at the tape's start moves the older rows along with `origin`.
// The new row and every earlier one count as played. Returns the index.
int insertRowFromCursor(Tape& t, const TapeRow& row);
// Inserts before the first row that starts at or after the row's time.
int insertRowBefore(Tape& t, const TapeRow& row);
void deleteTapeRow(Tape& t, int at);
// Deletes the rows at the given ascending indices in one pass.
void deleteTapeRows(Tape& t, const int* sorted, int n);
// Inserts k rows as if each in turn went before the first row at or after
// its time, in one pass when their times rise or fall (the list is
// reordered). The caller checked the capacity; `list` must not be the tape.
void insertRowsInOrder(Tape& t, TapeRow* list, int k);
// Puts the rows back in time order after an edit moved some of them (stable;
// lowers `origin` to the first row when that lies before it).
void restoreTapeOrder(Tape& t);
// Moves every row (both times) by `by` samples; origin is the caller's.
void shiftTapeRows(Tape& t, int64_t by);
// The first row at or after `from` whose onTime is at or after `time`.
int firstRowAtOrAfter(const Tape& t, int64_t time, int from = 0);

// The bar length in whole samples; below 1 when the host gave no usable
// tempo yet.
int64_t wholeSamplesPerBar(const Plugin& p);
float samplesPerBar(const Plugin& p);

// Records the controller changes other threads handed over (audio thread).
void applyTapeHandoff(Plugin& p);

}  // namespace velostrin
