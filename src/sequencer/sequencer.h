// The tape sequencer as the rest of the plug-in sees it: the tape of note and
// controller rows, the sequencer status, the instruction program, and the
// services the controller store, the render, the loader and the state restore
// call.
//
// Storage: the rows (16 MiB), the recording queue and the program's
// instruction slots are blocks of zero pages taken from the operating system (nothing is written until a
// page is used) the first time a thread other than the audio thread prepares the
// sequencer (`prepareSequencerStorage`, called by every load). Until then the
// tape reads as empty and the program as absent, so an instance costs nothing
// for them at construction and the audio thread never allocates.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/platform.h"

namespace velostrin {

class Plugin;

enum SequencerStatus : int32_t {
  kSequencerRewind = 0,
  kSequencerPause = 1,
  kSequencerSeqOnly = 2,
  kSequencerLive = 3,
  kSequencerMerge = 4,
};

constexpr int kMaxTapeRows = 524288;    // one slot more than rowCount ever reaches
constexpr int kTapeRowLimit = 524287;   // live and forced rows stop here
constexpr int kTapeFileLimit = 524286;  // file loads and inserting instructions stop here
constexpr int kMaxSequencerInstructions = 8192;
constexpr int kDefaultStepBudget = 2000;
// Rows a program run on the audio thread may touch (scan, move, shift, sort)
// in one block before it stops and goes on at the next block: about a
// quarter of a millisecond of memory traffic. Every step counts as
// kTapeWorkPerStep rows besides the rows it touches; a shift or merge of the
// whole tape goes on over as many blocks as it needs (TapeJob).
constexpr int64_t kTapeWorkPerBlock = 131072;
constexpr int64_t kTapeWorkPerStep = 64;
// A random draw counts as this many rows.
constexpr int64_t kTapeWorkPerDraw = 3;
// Due rows one block hands to note on and the controllers: rows in all no
// more than kTapeRowsPerBlock, and note rows while the voices they started
// (a note that starts none counts as one) stay below the block's bound of
// voice starts (tapeVoiceStartsPerBlock): kTapeVoiceStartsPerSecond of the
// block's length, never fewer than kTapeVoiceStartsAtOnce (a chord of that
// many voices plays at its samples whatever the block size) nor more than
// the voice table holds. A voice start, with the first block it renders, is
// what a tape's due row costs; at 44.1 kHz a 512-sample block starts 32. Rows
// due at once beyond these wait, in order, for the next blocks.
constexpr int kTapeRowsPerBlock = 1024;
constexpr int kTapeVoiceStartsAtOnce = 32;
constexpr double kTapeVoiceStartsPerSecond = 2800.0;
// Every time on the tape lies within +-kTapeTimeLimit samples (about 760000
// years at 48 kHz): any sum or difference of two tape times fits in 64 bits,
// and every shift saturates at the limit.
constexpr int64_t kTapeTimeLimit = int64_t{1} << 60;

// Storage blocks of N records, zero pages from the operating system, given
// back with their owner.
template <typename T, size_t N>
struct SequencerBlockFree {
  void operator()(T* block) const { platform::freeZeroedPages(block, N * sizeof(T)); }
};
template <typename T, size_t N>
using SequencerBlock = std::unique_ptr<T[], SequencerBlockFree<T, N>>;
template <typename T, size_t N>
void makeSequencerBlock(SequencerBlock<T, N>& block) {
  if (!block) block.reset(static_cast<T*>(platform::allocateZeroedPages(N * sizeof(T))));
}

// One row: a note (code = key + detune / 100) or a controller (1000 + MCC).
struct TapeRow {
  int64_t onTime;
  int64_t offTime;  // a controller row: the same as onTime
  float code;
  int32_t channel;
  float value;        // velocity, or the MCC value
  float offVelocity;  // release velocity; controller rows 0
};

// Controller changes made on another thread while the audio thread plays the
// tape: they wait here and are recorded at the next block start.
constexpr int kTapeHandoffSize = 1024;    // a power of two
constexpr int kTapeStatusQueueSize = 64;  // a power of two
struct TapeHandoffEntry {
  int64_t time;
  float value;
  int32_t mcc;
  int32_t channel;
};
struct TapeHandoff {
  TapeHandoffEntry entries[kTapeHandoffSize];
  std::atomic<uint32_t> writeIndex;
  std::atomic<uint32_t> readIndex;
  std::atomic_flag producerBusy;
  // Status changes written on other threads, applied by the audio thread in
  // the order they were written (a REWIND then a LIVE between two blocks
  // both take effect).
  int32_t statuses[kTapeStatusQueueSize];
  std::atomic<uint32_t> statusWriteIndex;
  std::atomic<uint32_t> statusReadIndex;
  // Status changes the audio thread made while another thread was writing
  // to the queue above: only the audio thread touches them. Each comes
  // after the statuses written before it (ownAfter: the queue's write index
  // it saw).
  int32_t ownStatuses[kTapeStatusQueueSize];
  uint32_t ownAfter[kTapeStatusQueueSize];
  uint32_t ownWriteIndex;
  uint32_t ownReadIndex;
};

// A row recorded on the audio thread (a note at its end, a controller, a
// snapshot's rows), waiting in the tape's recording queue for the next block
// start. `order` is its place in the recording order of its batch and `slot`
// where it landed on the tape.
constexpr int kTapeRecordQueueSize = 8192;  // a power of two
struct TapeRecording {
  TapeRow row;
  int32_t order;
  int32_t slot;
  int32_t note;  // 1 a note, 0 a controller
  int32_t unused;
};

class TapeFileWorker;
struct TapeFileWorkerDelete {
  void operator()(TapeFileWorker* w) const;
};

// A state save that asks the audio thread for a copy of the rows. The audio
// thread copies only into pages the saving thread has touched: for a tape
// longer than that it answers kSaveNeedsPages with the rows it needs, and the
// saving thread touches them and asks again.
enum SaveRequest : int32_t {
  kSaveIdle = 0,
  kSaveAsked = 1,
  kSaveCopied = 2,
  kSaveCopying = 3,
  kSaveNeedsPages = 4
};
struct TapeSaveCopy {
  SequencerBlock<TapeRow, kMaxTapeRows> rows;  // made by the saving thread
  int32_t rowCount;
  int64_t origin;
  float samplesPerBar;
  std::atomic<int32_t> request;  // SaveRequest
  // Rows whose pages the saving thread has touched, and the rows the audio
  // thread asked pages for.
  std::atomic<int32_t> touchedRows;
  std::atomic<int32_t> neededRows;
};

struct Tape;
// A shift or merge of many rows that a player run, a status change or a
// tempo change started on the audio thread: it goes on at every block start,
// within the block's work, until it is done. Meanwhile the tape plays nothing
// (a save's copy excepted: playing changes no row; and a record job whose
// rows all land before the cursor's row), the run waits, and so do the
// host's status changes and recorded rows; whatever else needs the rows
// finishes it first (finishTapeJob). Rows recorded on the audio thread wait
// in the tape's recording queue and go on as one batch when no job is
// pending (a record job when they are many).
enum TapeJobKind : int32_t {
  kTapeJobNone = 0,
  kTapeJobShift = 1,
  kTapeJobMerge = 2,
  kTapeJobInsert = 3,
  kTapeJobOpen = 4,           // rows inserted at `from`: the rows behind it move up
  kTapeJobClose = 5,          // rows deleted from a window: the rows behind it move down
  kTapeJobRescale = 6,        // every row's times scaled by `ratio` around `around`
  kTapeJobSaveCopy = 7,       // the rows copied for a state save (saveCopy)
  kTapeJobEdit = 8,           // each row of a window edited in turn (SET, MOD, QUANTIZE)
  kTapeJobSort = 9,           // rows put back in time order (stable)
  kTapeJobAppend = 10,        // a window's rows copied behind the tape's end (APPEND)
  kTapeJobInsertBefore = 11,  // rows in time order, each before the tape's rows of its time
  kTapeJobCollect = 12,       // a window's notes of one channel copied aside (FREEZE, C2A, A2C, INV,
                              // RND, SHIFT, ROT, INTERP)
  kTapeJobMake = 13,          // new rows made and put in order for an insert before
  kTapeJobRecord = 14,        // the recorded rows of a batch merged in from the back (TapeRecording)
};
struct TapeJob;
struct SequencerInstruction;
// One tempo change waiting in a rescale job (see TapeJob).
struct TapeRescale {
  int64_t around;
  double ratio;
  int64_t addedAt;
};
// The tempo changes a rescale job takes before a further one waits for it.
constexpr int kMaxPendingRescales = 24;
// One row's edit in an edit job; returns the work it took (rows, draws).
using TapeRowEdit = int64_t (*)(Tape& t, const TapeJob& j, TapeRow& r);
// New rows an instruction inserts (FREEZE, INTERP, C2A ...): `count` rows
// that `make` writes to `list` one by one (or that are in `list` already
// when `make` is null), from the model rows and the numbers here.
struct TapeRowPlan;
using TapeRowMaker = TapeRow (*)(const TapeRowPlan& plan, int k);
struct TapeRowPlan {
  TapeRow* list;
  int32_t count;
  TapeRowMaker make;
  const SequencerInstruction* ins;
  TapeRow model;
  TapeRow model2;
  int64_t start;
  int64_t stop;
  int64_t step;
  int64_t length;
  int32_t mode;
  int32_t points;
  int32_t cost;  // the block work one made row counts as (below 3: three)
  // After a collect job: the new rows come without the collected notes
  // being deleted.
  bool keepCollected;
};
// What a collect job does with the notes it found (`found` of them in
// `collected`, their row indices in `places`): true when they are to be
// deleted and the rows of `insert` inserted (the collect's plan tells how to
// make them), false to leave the rows where they are (it may change them in
// place).
using TapeCollectDone = bool (*)(Tape& t, const TapeRowPlan& plan, const TapeRow* collected,
                                 const int32_t* places, int found, TapeRowPlan& insert);
struct TapeJob {
  int32_t kind;
  int32_t rowCount;  // the tape's row count it works on (another count ends it)
  int64_t by;        // the shift
  // Shift: every row from `next` on moves by `by`.
  // Merge: the rows from `from` that pass the channel range (lowChannel ..
  // highChannel; from `windowEnd` on also the global rows, which also move
  // by `by`) go aside and come back in time order among the others:
  // phase 0 sets them aside (next: the row to look at), phase 1 merges
  // from the back (keptLeft, movedLeft, write). For DOUBLE and HALF the
  // window's moving rows are first stretched (stretch 1) or squeezed
  // (stretch 2) around windowStart as they go aside.
  int32_t next;
  int32_t from;
  int32_t windowEnd;
  int32_t lowChannel;
  int32_t highChannel;
  int32_t phase;
  int32_t kept;
  int32_t moved;
  int32_t keptLeft;
  int32_t movedLeft;
  int32_t write;
  // Insert: rows another thread read and sorted by time (stable) come onto
  // the tape, each after the tape's rows of its time, with one merge from
  // the back; the rows stay where that thread keeps them until the job is
  // done. insertPlace gives each row's place in the file: only the first
  // insertCount places are taken (the rest found no room). next is the
  // sorted row to look at (from the back), keptLeft the tape's row, write
  // the place to fill; when done the tape holds insertCount more rows, the
  // cursor stands on the first new one and the tape starts no later than
  // it.
  const TapeRow* insertRows;
  const int32_t* insertPlace;
  int32_t insertCount;
  int32_t firstInserted;
  int64_t earliestInserted;
  // Open: the rows from `from` on move up by openCount, from the back (next:
  // the row to move); then openRows go in at `from`.
  int32_t openCount;
  TapeRow openRows[16];
  // Close: the rows of from .. windowEnd - 1 that the filter takes go, the
  // others and all rows behind the window move down over them (next: the
  // row to read, write: where it goes). The filter takes the rows on the
  // channel range and the global ones (parity < 0), or the global rows and
  // those on the range in odd (parity 1) or even (parity 0) bars counted
  // from barOrigin. The cursor follows its row, or the next row that stays
  // (cursorAfter).
  int32_t parity;
  int32_t cursorAfter;
  int64_t barLength;
  int64_t barOrigin;
  // Rescale: the tempo changes not yet applied to every row, oldest first
  // (rescaleCount of them). Each scales the times by its ratio around its
  // point and applies to the rows the sweep visits from `addedAt` (the
  // sweep's progress when the change came) on, for one lap. The sweep
  // visits row progress % rowCount at each step, round and round the
  // tape, until every change made its lap; the tape plays on meanwhile,
  // each row at its time with the changes since its last visit applied
  // (tapeRowToPlay).
  TapeRescale rescales[kMaxPendingRescales];
  int32_t rescaleCount;
  int64_t progress;
  // Edit: the rows from `next` to windowEnd - 1 still wait for editRow (the
  // instruction `edit`, the bar length editBar); the random draws go on
  // from randomState. Rows whose time moved are put back in order after it
  // (a sort job over the rows among which the window's times now lie:
  // least .. most).
  TapeRowEdit editRow;
  const SequencerInstruction* edit;
  float editBar;
  uint32_t randomState;
  bool timeMoved;
  // Append: the rows from `next` on that start before windowStop and pass
  // the channel filter of `edit` are copied, moved by `by`, to `write` (the
  // tape's end, the copies included: they may be copied again), while
  // there is room; the tape's row count takes them at the end. The copies'
  // onTimes lie in least .. most; they are then put back in order among
  // the rows from `from` (the first copy) back as an edit's rows are.
  // Insert before: as the insert job, but each of the insertCount rows of
  // insertRows (in time order) goes before the tape's rows of its time, and
  // the cursor follows the row followRow (cursorAfter: where it went, plus
  // followOffset), or stays.
  int32_t followRow;
  int32_t followOffset;
  // The window's bounds in samples, for the edits and merges that need them.
  int32_t stretch;
  int64_t windowStart;
  int64_t windowStop;
  int64_t least;
  int64_t most;
  // Sort: a natural merge sort of the rows sortFrom .. sortTo - 1, each pass
  // merging neighbouring runs from one of the tape's rows and the scratch
  // rows into the other (inScratch: the pass reads the scratch rows).
  // stage 0 finds the first run's end (mid), 1 the second's (end), 2
  // merges (i, k, write), 3 copies a last lone run, 4 copies the sorted
  // rows back from the scratch rows; `start` is where the pass stands.
  // Collect: the rows from `next` to windowEnd - 1 that are notes of
  // lowChannel are copied to `collected` (moved: how many, at most
  // collectLimit; their indices go to collectedAt, firstFound and
  // endFound bound them), then
  // `collectDone` decides with `plan` whether they go and what comes
  // instead.
  // Make: plan.make writes the rows from `next` on to plan.list; `rising`
  // and `falling` tell their order. Then (phase 1) the list is put in the
  // order the insert before takes: a falling list reversed, the rows of
  // equal times of a rising one reversed (start .. end - 1 the group, i and
  // k the next pair to swap). The close job that deletes collected notes
  // (parity -2: the notes of lowChannel) goes on into the make job of its
  // plan when plan.list is set.
  TapeRowPlan plan;
  TapeCollectDone collectDone;
  TapeRow* collected;
  int32_t* collectedAt;
  int32_t collectLimit;  // the notes to find at most
  int32_t firstFound;
  int32_t endFound;
  bool rising;
  bool falling;
  int32_t sortFrom;
  int32_t sortTo;
  bool inScratch;
  int32_t stage;
  int32_t start;
  int32_t mid;
  int32_t end;
  int32_t i;
  int32_t k;
  // Record: the batch's insertCount rows of `recorded` (sorted by time,
  // stable) go in from the back, each after the tape's rows of its time
  // (next: the batch row to place, keptLeft: the tape's row, write: the
  // place to fill); the tape's rows move by `by` as they go (the start moved
  // by a row that landed first). followRow is the cursor's row and
  // cursorAfter where it lands, firstInserted the place after the last new
  // row. With `playsThrough` (no row moves in time, and some row starts
  // after every new one) the cursor goes at once to the first row after
  // every new one, and the rows from there on keep playing while the merge
  // goes on (a row the merge has passed sits insertCount places further
  // on); the cursor then moves by insertCount. recordOrigin and
  // recordFromAfter are the tape's start and recordFrom once the rows are
  // in.
  TapeRecording* recorded;
  bool playsThrough;
  int64_t recordOrigin;
  int64_t recordFromAfter;
};

struct Tape {
  // kMaxTapeRows rows sorted by onTime, or null before the storage is made.
  SequencerBlock<TapeRow, kMaxTapeRows> rows;
  // As many rows again for the editing instructions' reordering and
  // collections; its pages are touched only when an edit needs them.
  SequencerBlock<TapeRow, kMaxTapeRows> scratch;
  // kMaxTapeRows indices for the merges that put moved rows back in order;
  // a collect job keeps its notes' places in the last kMaxCollectedNotes.
  SequencerBlock<int32_t, kMaxTapeRows> scratchIndex;
  // Whether the scratch pages are mapped (prepareSequencerScratch), and the
  // rows' pages (prepareSequencerRows).
  bool scratchMapped;
  bool rowsMapped;
  int32_t rowCount;
  int32_t cursor;  // next row to play
  int64_t origin;  // sample position of the tape's start
  // The tape's start before the first row recorded on the empty tape moved
  // it there: a note held since then (recorded at its note off) still goes
  // on the tape, which then starts with it. kTapeTimeLimit when no
  // recording on an empty tape moved the start.
  int64_t recordFrom = kTapeTimeLimit;
  int64_t lastTick;
  // SequencerStatus: changed by the audio thread (or while the render is held
  // off), read by every thread.
  std::atomic<int32_t> status;
  // The host's transport stopped: the tape rests where it was restarted, as
  // in PAUSE, with its status kept, until the transport rolls again or the
  // status changes (audio thread, or while the render is held off).
  bool stoppedByTransport = false;
  // CLEARF forgot the saved tape file's name (PluginChunk::tapeFilePath):
  // raised by the player, which may run on the audio thread and never writes
  // the name itself, and lowered by the threads that write it. The name
  // reads as empty while it is raised.
  std::atomic<int32_t> filePathCleared;
  float recordedSamplesPerBar;  // -1 until the host's tempo is first read
  int32_t recordLowChannel;     // channel range of recording and snapshots; the
  int32_t recordHighChannel;    // low one is also the tape's channel
  int32_t countdownSeconds;
  float elapsedBars;
  int32_t seed;
  int32_t seedFromClock;
  uint8_t playMode;   // 0 raw, 1 through the note transformations
  uint8_t mergeMode;  // 0 record notes as received, 1 as transformed
  int64_t lastDebugLogTime;
  TapeHandoff handoff;
  // Rows touched by the sequencer in the current block (audio thread).
  int64_t workThisBlock;
  // Due rows played in the last block and the voices their notes started;
  // the start of the first block that left due rows for the next one (-1
  // when the last block played all that was due), and the blocks since the
  // instance was made that left due rows for the next (audio thread).
  int32_t rowsPlayedThisBlock = 0;
  int32_t voiceStartsThisBlock = 0;
  int64_t rowsCarriedFrom = -1;
  int64_t blocksCarried = 0;
  // The audio thread is in the sequencer's part of a block (runSequencerBlock).
  bool inSequencerBlock;
  int64_t blockLength;  // samples in the current block
  // A player run that stopped when the block's work was spent, or that waits
  // for a tape file: the slot it goes on at (-1 none), and the generator
  // state it stopped with.
  int32_t resumeSlot;
  int32_t resumeSteps;  // the steps the stopped run has made (its budget goes on)
  uint32_t resumeRandomState;
  int32_t runsThisBlock;
  // The bar line a player run was started for (the tape's end when it
  // fell due): the run's tidying puts the next row there, not on the block
  // start, so that appended bars keep their length whatever the block size.
  int64_t runEndTime = kTapeTimeLimit;
  TapeJob job;
  // The player run that started the job has ended: its tidying follows the
  // job.
  bool tidyAfterJob;
  // LOADTAPE in a player run: the file is read on this worker.
  std::unique_ptr<TapeFileWorker, TapeFileWorkerDelete> fileWorker;
  bool waitingForFile;
  // Since the request of the file the run waits for: the host's audio
  // samples rendered, the wall clock it was made at (steady clock,
  // nanoseconds) and how long the audio thread has waited for the reader
  // (an offline render only).
  int64_t fileWaitSamples;
  int64_t fileRequestNs;
  int64_t fileWaitedMs;
  TapeSaveCopy saveCopy;
  // Rows the audio thread recorded, in the order it recorded them: a ring
  // that only the audio thread touches (or a thread that holds the render
  // off). They go on the tape as one batch at the next block start, or
  // before anything reads the tape (continueTapeJob, finishTapeJob).
  SequencerBlock<TapeRecording, kTapeRecordQueueSize> recordQueue;
  // The batch being put on the tape, and the other half of its sort.
  SequencerBlock<TapeRecording, kTapeRecordQueueSize> recordBatch;
  SequencerBlock<TapeRecording, kTapeRecordQueueSize> recordSort;
  uint32_t recordWrite = 0;
  uint32_t recordRead = 0;
  bool recordDropTold = false;  // the full queue dropped a row and said so
  // The plug-in that owns the tape (for the recorded rows' log lines).
  Plugin* owner = nullptr;
  // The state handed to the host when the tape holds rows: the fixed record
  // followed by the rows (kept until the next save).
  std::vector<char> savedState;
};

enum SequencerAnchor : int32_t { kAnchorCursor = 0, kAnchorStart = 1, kAnchorEnd = 2 };

// One instruction of the program.
struct SequencerInstruction {
  float probability;
  int32_t opcode;  // -1 .. 34
  int32_t intArgs[4];
  int32_t lowChannel;
  int32_t highChannel;
  int32_t anchor;  // SequencerAnchor; CLEAR: 1 marks CLEARF
  float floatArgs[12];
  char text[256];
};

enum SequencerOpcode : int32_t {
  kSeqDebug = -1,
  kSeqLoadTape = 0,
  kSeqIf = 1,
  kSeqReset = 2,
  kSeqClear = 3,
  kSeqMove = 4,
  kSeqSnapshot = 5,
  kSeqStatus = 6,
  kSeqExit = 7,
  kSeqGoto = 8,
  kSeqBranch = 9,
  kSeqAppend = 10,
  kSeqDel = 11,
  kSeqDelOdd = 12,
  kSeqDelEven = 13,
  kSeqDouble = 14,
  kSeqHalf = 15,
  kSeqAdd = 16,
  kSeqAddMcc = 17,
  kSeqSet = 18,
  kSeqSetMcc = 19,
  kSeqMod = 20,
  kSeqModMcc = 21,
  kSeqQuantize = 22,
  kSeqQuantizeMcc = 23,
  kSeqInterp = 24,
  kSeqInterpMcc = 25,
  kSeqRolls = 26,
  kSeqC2A = 27,
  kSeqA2C = 28,
  kSeqRev = 29,
  kSeqInv = 30,
  kSeqRnd = 31,
  kSeqShift = 32,
  kSeqRot = 33,
  kSeqFreeze = 34,
};

struct SequencerProgram {
  // kMaxSequencerInstructions slots, or null before the storage is made.
  SequencerBlock<SequencerInstruction, kMaxSequencerInstructions> instructions;
  // Slots in use; negative while EXIT has disabled the program.
  int32_t instructionCount;
  int32_t stepCounter;  // steps since the last sequencerReset
  int32_t stepBudget;   // most steps per block or per immediate run
};

// ---- storage and load ----

// Makes the row and instruction storage when it does not exist yet (not on the
// audio thread). False when it could not be made.
bool prepareSequencerStorage(Plugin& p);
// Maps the pages of the editing instructions' scratch rows now (not on the
// audio thread), so that the player's first edits do not take page faults
// on the audio thread. The loader calls it for a player program that edits
// the tape.
void prepareSequencerScratch(Plugin& p);
// Maps the pages of all the tape's rows now (not on the audio thread): for a
// player program that may fill the tape (LOADTAPE, the editing
// instructions), so that the audio thread never writes a fresh page of rows.
void prepareSequencerRows(Plugin& p);
// The load's reset: empty tape at the current position, default settings,
// empty program with the default step budget, status REWIND.
void resetSequencerForLoad(Plugin& p);

// ---- tape ----

// Rewinds the tape to the current block start (plus the count-in), re-seeds
// the calling thread's random generator and re-enables a program that EXIT
// disabled. The status stays as it is.
void sequencerReset(Plugin& p);
// The editor's tape clear: every row goes and the tape rewinds (the program
// and the status stay).
void clearTapeAndRewind(Plugin& p);
// Whether the host has written the sequencer VAR through its parameter entry
// since the instrument was loaded, or a restore of the host's project set it:
// the status is then the host's to set, and suspends only restart the tape
// (transport changes keep every status).
bool hostDrivesSequencer(const Plugin& p);

// Inserts a controller change as a row in time order when the tape records
// (status MERGE, or when forced); statusOverride < 0 uses the tape's status.
// A change made on another thread while the audio thread plays is handed to
// the audio thread and recorded at its next block.
void recordMccOnTape(Plugin& p, int mcc, float value, int channel, int64_t time, bool force,
                     int statusOverride);

// Records a note row as sent in MERGE (the render's MIDI-out queue).
void recordNoteRow(Plugin& p, int64_t onTime, int64_t offTime, float code, int channel, float velocity,
                   float offVelocity);

// Records the current values of the recordable controllers as rows.
void takeSnapshot(Plugin& p);

// The tape's end time: the first bar line after the last row's start
// (`origin` on an empty tape). A bar shorter than one sample gives the last
// row's start.
int64_t tapeEndTime(const Plugin& p);

// ---- tape files ----

// Reads a tape text file into the tape for the channels lowChannel ..
// highChannel (and the global rows), the file's time 0 placed at `start`.
void loadTapeFile(Plugin& p, const char* path, int lowChannel, int highChannel, int64_t start);
// Writes the whole tape as a tape text file, through a temporary file that
// replaces the target only when whole; 0 on success. Refused, with the
// target untouched, when no tempo or time signature is known.
int writeTapeFile(Plugin& p, const char* path);
// Starts the worker thread that reads tape files for LOADTAPE in player runs
// (not on the audio thread). Called when a program holds a LOADTAPE.
void prepareTapeFileWorker(Plugin& p);
// The knob's load of a chosen or just written file: reset, empty the tape,
// read the file at the current position, reset again and remember the path
// in the state chunk. The caller holds the render off.
void replaceTapeFromFile(Plugin& p, const char* path);

// The saved tape file's name as the state chunk keeps it ("" once CLEARF
// forgot it). Read and written on the host's and the editor's threads, and
// by a load; the player forgets it from any thread, the audio thread among
// them, without writing it.
const char* savedTapeFilePath(const Plugin& p);
void setSavedTapeFilePath(Plugin& p, const char* path);
void forgetSavedTapeFilePath(Plugin& p);

// Asks the user for an existing tape file (LOADTAPE "*..."): writes the chosen
// path to `out`. The editor installs the platform's dialog, which can only
// ask while the editor window is open; without a dialog or a window nobody
// is asked (kNoDialog), which is not a cancellation.
enum class TapeChoice { kChosen, kCancelled, kNoDialog };
using TapeFileChooser = TapeChoice (*)(Plugin& p, const char* title, const char* startFolder, char* out,
                                       int outSize);
void setTapeFileChooser(TapeFileChooser chooser);
TapeChoice chooseTapeFile(Plugin& p, const char* title, char* out, int outSize);

// ---- playback and status ----

// The render's per-block call, before the voices: applies what other threads
// handed over, then advances the tape while the status is above REWIND.
void runSequencerBlock(Plugin& p, int64_t blockStart, int64_t blockEnd);
// Advances the tape over one block (status above REWIND).
void tickTape(Plugin& p, int64_t blockStart, int64_t blockEnd);
// The voice starts a block of `frames` samples gives the tape's due notes
// (kTapeVoiceStartsPerSecond).
int tapeVoiceStartsPerBlock(const Plugin& p, int64_t frames);
// The status transition after the sequencer VAR was stored; on another
// thread while the audio thread plays, it waits for the next block.
void sequencerStatusChanged(Plugin& p);
// The transition itself, on the thread that may move the tape (on the audio
// thread the rows of a big tape move as a job over the next blocks).
void applySequencerStatusChange(Plugin& p);

// ---- state ----

// The tape's rows as appended to the saved state after the fixed record:
// appends the block to `out`, nothing when the tape holds no rows. Safe on
// the host's thread while the audio thread plays (the audio thread copies
// the rows at its next block start).
void saveTapeRows(Plugin& p, std::vector<char>& out);
// Audio thread: makes the copy a save asked for.
void copyTapeForSave(Plugin& p);
// Checks a saved block of rows (the bytes after the fixed record). False,
// with a reason in `why`, for anything that does not add up; nothing is
// changed then.
bool checkSavedTapeRows(const char* data, size_t size, const char** why);
// Replaces the tape with a checked block; the caller holds the render off.
void restoreTapeRows(Plugin& p, const char* data, size_t size);

// ---- program ----

// Runs slots first .. end - 1; `steps` is shared by the runs of one block.
void runSequencerProgram(Plugin& p, bool immediate, int first, int end, int& steps);

}  // namespace velostrin
