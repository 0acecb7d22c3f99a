// The tape's rows in the saved state: a block appended after the fixed
// record, so that a recorded take comes back with the project. Older
// restorers ignore everything after the record; a record without the block
// restores as before.
//
// Block (little-endian): "VTPR", version 1 (uint32), row count (int32), 0
// (int32), origin (int64), the bar length in samples the times were laid at
// (float, -1 when unknown), 0 (uint32); then per row on time and off time
// (int64), code (float), channel (int32), value and off velocity (float).
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/lifecycle.h"
#include "core/log.h"
#include "core/plugin.h"
#include "midi/note_queue.h"
#include "platform/platform.h"
#include "sequencer/sequencer.h"
#include "sequencer/tape_rows.h"

namespace velostrin {

namespace {

constexpr char kMagic[4] = {'V', 'T', 'P', 'R'};
constexpr uint32_t kVersion = 1;
constexpr size_t kHeaderSize = 32;
constexpr size_t kRowSize = 32;
static_assert(sizeof(TapeRow) == kRowSize);
constexpr int kSaveWaitMs = 100;


struct Header {
  char magic[4];
  uint32_t version;
  int32_t rowCount;
  int32_t zero;
  int64_t origin;
  float samplesPerBar;
  uint32_t zero2;
};
static_assert(sizeof(Header) == kHeaderSize);

void appendBlock(std::vector<char>& out, const TapeRow* rows, int32_t count, int64_t origin, float bar) {
  if (count <= 0) return;
  Header h{};
  std::memcpy(h.magic, kMagic, 4);
  h.version = kVersion;
  h.rowCount = count;
  h.origin = origin;
  h.samplesPerBar = bar;
  const size_t at = out.size();
  out.resize(at + kHeaderSize + kRowSize * static_cast<size_t>(count));
  std::memcpy(out.data() + at, &h, kHeaderSize);
  std::memcpy(out.data() + at + kHeaderSize, rows, kRowSize * static_cast<size_t>(count));
}

void appendDirect(Plugin& p, std::vector<char>& out) {
  Tape& t = p.tape;
  finishTapeJob(t);
  const int32_t n = t.rowCount < 0 ? 0 : (t.rowCount > kTapeRowLimit ? kTapeRowLimit : t.rowCount);
  appendBlock(out, t.rows.get(), n, t.origin, t.recordedSamplesPerBar);
}

}  // namespace

void copyTapeForSave(Plugin& p) {
  Tape& t = p.tape;
  TapeSaveCopy& c = t.saveCopy;
  const int32_t rows = t.rows && t.rowCount > 0 ? (t.rowCount > kTapeRowLimit ? kTapeRowLimit : t.rowCount) : 0;
  if (rows > c.touchedRows.load(std::memory_order_acquire)) {
    // The copy's pages are touched by the saving thread, never here.
    int32_t asked = kSaveAsked;
    c.neededRows.store(rows, std::memory_order_relaxed);
    c.request.compare_exchange_strong(asked, kSaveNeedsPages, std::memory_order_acq_rel);
    return;
  }
  int32_t asked = kSaveAsked;
  if (!c.request.compare_exchange_strong(asked, kSaveCopying, std::memory_order_acq_rel)) return;
  if (rows == 0) {
    c.rowCount = 0;
    c.origin = t.origin;
    c.samplesPerBar = t.recordedSamplesPerBar;
    c.request.store(kSaveCopied, std::memory_order_release);
    return;
  }
  // A big tape is copied over several blocks, each within its work; the
  // tape goes on playing meanwhile (that changes no row).
  copyTapeForSaveInBlocks(t);
}

namespace {

// Reads the rows under a hold of the render (the caller holds none).
void appendHeld(Plugin& p, std::vector<char>& out) {
  const bool wasHeld = holdRender(p);
  appendDirect(p, out);
  releaseRender(p, wasHeld);
}

// Touches the copy's pages for at least `rows` rows (with room for a tape
// that grows meanwhile).
void touchSaveCopy(TapeSaveCopy& c, int32_t rows) {
  const int32_t have = c.touchedRows.load(std::memory_order_relaxed);
  if (rows <= have) return;
  int64_t want = int64_t{rows} + int64_t{rows} / 4 + 4096;
  if (want > kMaxTapeRows) want = kMaxTapeRows;
  platform::touchPages(&c.rows[have], sizeof(TapeRow) * static_cast<size_t>(want - have));
  c.touchedRows.store(static_cast<int32_t>(want), std::memory_order_release);
}

}  // namespace

void saveTapeRows(Plugin& p, std::vector<char>& out) {
  Tape& t = p.tape;
  if (!t.rows) return;
  // The audio thread itself, or a thread that holds the render off, reads
  // the rows here.
  if (insideAudioCallback(p) || threadHoldsRender(p)) return appendDirect(p, out);
  // The audio thread owns the tape while it plays: it makes the copy at its
  // next block start. Otherwise (no audio thread yet, or the render held off
  // by another request that may end any moment) the rows are read here under
  // a hold of the render of this thread's own.
  const bool playing = mustQueueNoteCall(p) && p.flags.suspendRequest.load() == 0;
  if (!playing) return appendHeld(p, out);
  TapeSaveCopy& c = t.saveCopy;
  makeSequencerBlock(c.rows);
  if (!c.rows) return appendHeld(p, out);
  c.request.store(kSaveAsked, std::memory_order_release);
  // A tape that outgrew the touched pages asks once more for each growth;
  // a few rounds at most before the rest is done under the hold.
  int rounds = 0;
  for (int waited = 0; waited < kSaveWaitMs; ++waited) {
    const int32_t r = c.request.load(std::memory_order_acquire);
    if (r == kSaveCopied) break;
    if (r == kSaveNeedsPages && rounds < 4) {
      ++rounds;
      touchSaveCopy(c, c.neededRows.load(std::memory_order_relaxed));
      c.request.store(kSaveAsked, std::memory_order_release);
      waited = 0;
      continue;
    }
    platform::sleepMs(1);
  }
  if (c.request.load(std::memory_order_acquire) != kSaveCopied) {
    // No block came, or the copy (or a job before it) is not done yet: the
    // render is held off, and what is left is done here. A copy that a load
    // dropped, or a request no block took, reads the rows here.
    const bool wasHeld = holdRender(p);
    finishSaveCopy(t);
    if (c.request.load(std::memory_order_acquire) != kSaveCopied) {
      c.request.store(kSaveIdle, std::memory_order_release);
      appendDirect(p, out);
      releaseRender(p, wasHeld);
      return;
    }
    releaseRender(p, wasHeld);
  }
  appendBlock(out, c.rows.get(), c.rowCount, c.origin, c.samplesPerBar);
  c.request.store(kSaveIdle, std::memory_order_release);
}

bool checkSavedTapeRows(const char* data, size_t size, const char** why) {
  auto refuse = [&](const char* reason) {
    if (why) *why = reason;
    return false;
  };
  if (!data || size < kHeaderSize) return refuse("the block is cut short");
  Header h;
  std::memcpy(&h, data, kHeaderSize);
  if (std::memcmp(h.magic, kMagic, 4) != 0) return refuse("unknown data");
  if (h.version != kVersion) return refuse("unknown version");
  if (h.rowCount < 1 || h.rowCount > kTapeRowLimit) return refuse("row count out of range");
  if (size != kHeaderSize + kRowSize * static_cast<size_t>(h.rowCount)) return refuse("size does not match the rows");
  if (h.origin < -kTapeTimeLimit || h.origin > kTapeTimeLimit) return refuse("origin out of range");
  if (!(h.samplesPerBar == -1.0f || saneSamplesPerBar(h.samplesPerBar))) return refuse("bar length not sane");
  int64_t previous = -kTapeTimeLimit;
  for (int32_t i = 0; i < h.rowCount; ++i) {
    TapeRow r;
    std::memcpy(&r, data + kHeaderSize + kRowSize * static_cast<size_t>(i), kRowSize);
    if (r.onTime < -kTapeTimeLimit || r.onTime > kTapeTimeLimit || r.offTime < -kTapeTimeLimit ||
        r.offTime > kTapeTimeLimit)
      return refuse("row time out of range");
    if (r.onTime < previous) return refuse("rows out of time order");
    if (!std::isfinite(r.code) || !std::isfinite(r.value) || !std::isfinite(r.offVelocity))
      return refuse("row value not a number");
    previous = r.onTime;
  }
  return true;
}

void restoreTapeRows(Plugin& p, const char* data, size_t size) {
  Tape& t = p.tape;
  if (!t.rows || !checkSavedTapeRows(data, size, nullptr)) return;
  Header h;
  std::memcpy(&h, data, kHeaderSize);
  std::memcpy(t.rows.get(), data + kHeaderSize, kRowSize * static_cast<size_t>(h.rowCount));
  t.rowCount = h.rowCount;
  t.cursor = 0;
  t.origin = h.origin;
  t.job.kind = kTapeJobNone;
  t.tidyAfterJob = false;
  t.recordRead = t.recordWrite;  // rows recorded for the tape it replaces
  // Rows laid at another tempo are rescaled at the first block.
  if (saneSamplesPerBar(h.samplesPerBar)) t.recordedSamplesPerBar = h.samplesPerBar;
}

}  // namespace velostrin
