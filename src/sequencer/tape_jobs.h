// What the files of the tape's jobs over many rows share: the jobs' start
// and their steps, which call one another across the files.
#pragma once

#include <cstdint>

#include "sequencer/sequencer.h"

namespace velostrin {

constexpr uint32_t kRecordMask = kTapeRecordQueueSize - 1;

// The first row before `end` whose onTime is after `time`.
int firstRowAfter(const Tape& t, int64_t time, int end);

// A fresh job of the kind on the tape as it is now.
TapeJob& newTapeJob(Tape& t, int32_t kind);
// Turns the pending job (an edit that just ended) into the sort of from ..
// to - 1, or ends it when there is nothing to sort.
void startSortJob(Tape& t, int from, int to);
// A fresh close job over from .. windowEnd - 1 (the filter: see
// closeJobTakes).
TapeJob& newCloseJob(Tape& t, int from, int windowEnd, int lowChannel, int highChannel, int parity);
void startMakeJob(Tape& t, const TapeRowPlan& plan);
// Merge from the back, as a job (see its definition).
void startInsertBeforeJob(Tape& t, TapeRow* list, int k);
// Takes every waiting recorded row into one batch and starts the record job
// that puts it on the tape.
void startRecordedBatch(Tape& t);

// A job whose tape changed under it (only a load does that) is dropped.
bool jobStillApplies(const Tape& t);
// The save's copy for at most `rows` rows; true when it is made. The rows
// copied are counted in the block's work when `counted`.
bool workOnSaveCopy(Tape& t, int rows, bool counted = true);
// The record job's merge from the back for at most `rows` rows; true when
// the batch is on the tape.
bool workOnRecordJob(Tape& t, int rows);
// Where a merge of new rows from the back stands after `worked` rows (the
// tape's row i, the new row s, the place w to fill); true, with the new rows
// counted on the tape, once every new row is placed.
bool keepMergePlace(Tape& t, int i, int s, int w, int worked);

}  // namespace velostrin
