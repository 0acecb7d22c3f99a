// Tape text files: one row per line, "on, off, code, value, off velocity,
// channel", times in half bars from the tape's start. The reader takes
// untrusted files: every field is checked before it reaches the tape.
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "core/float_conv.h"
#include "core/log.h"
#include "core/plugin.h"
#include "midi/host_time.h"
#include "platform/platform.h"
#include "sequencer/sequencer.h"
#include "sequencer/tape_rows.h"

namespace velostrin {

namespace {

constexpr size_t kMaxLine = 512;

std::atomic<TapeFileChooser> gChooser{nullptr};

bool usable(float x) { return std::isfinite(x) && x > 0.0f; }

const char* skipBlanks(const char* s, const char* end) {
  while (s < end && (*s == ' ' || *s == '\t')) ++s;
  return s;
}

// The fields as "%f, %f, %f, %f, %f, %d" reads them: reading stops at the
// first field that is not a number, and the fields after it keep -1. The
// two times are kept in double precision (a float holds an hour's position
// in half bars only to about 12 samples).
void parseRow(const char* s, const char* end, double f[5], int& channel) {
  for (int i = 0; i < 5; ++i) f[i] = -1.0;
  channel = -1;
  for (int i = 0; i < 6; ++i) {
    s = skipBlanks(s, end);
    if (i < 5) {
      if (s < end && *s == '+') ++s;
      double v = 0.0;
      const std::from_chars_result r = std::from_chars(s, end, v);
      if (r.ec != std::errc()) return;
      f[i] = i < 2 ? v : static_cast<double>(static_cast<float>(v));
      s = skipBlanks(r.ptr, end);
      if (s >= end || *s != ',') return;
      ++s;
    } else {
      if (s < end && *s == '+') ++s;
      int v = 0;
      const std::from_chars_result r = std::from_chars(s, end, v);
      if (r.ec != std::errc()) return;
      channel = v;
    }
  }
}

// The file's time x (in units) in samples from `start`, rounded to the
// nearest sample; false when it is not a usable time.
bool fileTime(double x, float unit, int64_t start, int64_t& out) {
  const double product = std::round(x * static_cast<double>(unit));
  if (!std::isfinite(product) || std::fabs(product) > static_cast<double>(kTapeTimeLimit)) return false;
  out = addTapeTime(start, static_cast<int64_t>(product));
  return true;
}

// The time unit u of the files (half a bar) from the host's answer or, when
// it gives none, the current tempo and numerator; 0 when neither gives a
// sane bar length.
int64_t steadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The answer of audioMasterGetCurrentProcessLevel for an offline render.
constexpr vst::VstIntPtr kProcessLevelOffline = 4;

float tapeFileUnit(Plugin& p, bool askHost) {
  float* channel0 = p.mcc.currentValue[0];
  if (askHost && p.audioMaster()) {
    if (const vst::VstTimeInfo* info = p.getTimeInfo(kTimeFieldsRead)) {
      const float tempo = static_cast<float>(info->tempo);
      const float numerator = static_cast<float>(info->timeSigNumerator);
      const bool given = (info->flags & vst::kVstTempoValid) && (info->flags & vst::kVstTimeSigValid);
      if (given && usable(tempo) && usable(numerator) &&
          saneSamplesPerBar(p.getSampleRate() * numerator * 60.0f / tempo)) {
        channel0[kMccTempo] = tempo;
        channel0[kMccNumerator] = numerator;
        channel0[kMccDenominator] = static_cast<float>(info->timeSigDenominator);
      }
    }
  }
  const float tempo = channel0[kMccTempo];
  const float numerator = channel0[kMccNumerator];
  if (!usable(tempo) || !usable(numerator)) return 0.0f;
  const float u = p.getSampleRate() * numerator * 30.0f / tempo;
  return saneSamplesPerBar(2.0f * u) ? u : 0.0f;
}

}  // namespace

// What a read of a tape file gives: the accepted rows in file order. Outside
// the anonymous namespace: the file worker, declared in the header, holds one.
struct ReadTape {
  std::vector<TapeRow> rows;
  bool opened = false;
  bool full = false;  // stopped at the row limit
};

// The rows a worker read, ready for the audio thread's merge: sorted by time
// (stable), each with its place in the file, so that the audio thread only
// copies rows into the tape's storage and never allocates.
struct SortedTape {
  std::vector<TapeRow> rows;
  std::vector<int32_t> place;
};

namespace {

// Reads and checks the rows of a tape file: lines end with CR LF, LF or CR
// alone; at most `limit` rows are accepted. Not on the audio thread.
void readTapeRows(const char* path, int lowChannel, int highChannel, int64_t start, float unit, int limit,
                  ReadTape& out, LogBuffer* rowLog) {
  out.rows.clear();
  out.full = false;
  std::FILE* f = path && platform::fileExists(path) ? std::fopen(path, "rb") : nullptr;
  out.opened = f != nullptr;
  if (!f) return;
  std::string line;
  int rowNumber = 0;
  bool more = true;
  char buffer[65536];
  size_t have = 0, at = 0;
  bool lastWasCr = false;
  while (more && static_cast<int>(out.rows.size()) < limit) {
    // One line.
    line.clear();
    bool any = false;
    for (;;) {
      if (at == have) {
        have = std::fread(buffer, 1, sizeof buffer, f);
        at = 0;
        if (have == 0) {
          more = false;
          break;
        }
      }
      const char c = buffer[at++];
      if (c == '\n' && lastWasCr) {  // the LF of a CR LF
        lastWasCr = false;
        continue;
      }
      lastWasCr = c == '\r';
      if (c == '\n' || c == '\r') {
        any = true;
        break;
      }
      any = true;
      if (line.size() < kMaxLine) line.push_back(c);
    }
    if (!any) break;
    double v[5];
    int channel;
    parseRow(line.data(), line.data() + line.size(), v, channel);
    if (rowLog && logLevel(*rowLog) >= 3)
      logFormat(*rowLog, "Tape row %d, %f, %f, %f, %f, %f, %d\r\n", rowNumber, v[0], v[1], v[2], v[3], v[4],
                channel);
    ++rowNumber;
    const float code = static_cast<float>(v[2]);
    const bool global = code >= 1400.0f || code == 1144.0f;
    if (!(global || (channel >= lowChannel && channel <= highChannel))) continue;
    const float value = static_cast<float>(v[3]), offVelocity = static_cast<float>(v[4]);
    if (!std::isfinite(code) || !std::isfinite(value) || !std::isfinite(offVelocity)) continue;
    int64_t onTime;
    int64_t offTime;
    if (!fileTime(v[0], unit, start, onTime) || !fileTime(v[1], unit, start, offTime)) continue;
    out.rows.push_back(TapeRow{onTime, offTime, code, channel, value, offVelocity});
  }
  out.full = static_cast<int>(out.rows.size()) >= limit;
  std::fclose(f);
}

// Puts rows read from a file on the tape in one pass (they were in file
// order; a stable sort by time keeps the file's order among equal times, and
// each goes after the tape's rows of its time). `index` receives each new
// row's final place, by its place in `rows` (may be null). Returns the index
// of the first new row.
int mergeTapeRows(Plugin& p, std::vector<TapeRow>& rows, std::vector<int>* index) {
  Tape& t = p.tape;
  finishTapeJob(t);
  const int k = static_cast<int>(rows.size());
  if (k <= 0) return t.rowCount;
  std::vector<int> order(static_cast<size_t>(k));
  for (int i = 0; i < k; ++i) order[static_cast<size_t>(i)] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return rows[static_cast<size_t>(a)].onTime < rows[static_cast<size_t>(b)].onTime; });
  const TapeRow& earliest = rows[static_cast<size_t>(order[0])];
  if (t.rowCount == 0 || earliest.onTime < t.rows[0].onTime || earliest.onTime < t.origin)
    t.origin = earliest.onTime;
  if (index) index->assign(static_cast<size_t>(k), 0);
  int i = t.rowCount - 1, j = k - 1, w = t.rowCount + k - 1;
  int firstNew = 0;
  while (j >= 0) {
    const TapeRow& r = rows[static_cast<size_t>(order[static_cast<size_t>(j)])];
    if (i >= 0 && t.rows[i].onTime > r.onTime) {
      t.rows[w--] = t.rows[i--];
    } else {
      if (index) (*index)[static_cast<size_t>(order[static_cast<size_t>(j)])] = w;
      firstNew = w;
      t.rows[w--] = r;
      --j;
    }
  }
  addTapeWork(t, t.rowCount - firstNew + k);
  t.rowCount += k;
  return firstNew;
}

// Sorts rows read from a file by time, keeping the file's order among equal
// times (not on the audio thread).
void sortReadRows(const std::vector<TapeRow>& rows, SortedTape& out) {
  const size_t k = rows.size();
  out.place.resize(k);
  for (size_t i = 0; i < k; ++i) out.place[i] = static_cast<int32_t>(i);
  std::stable_sort(out.place.begin(), out.place.end(),
                   [&](int32_t a, int32_t b) { return rows[static_cast<size_t>(a)].onTime < rows[static_cast<size_t>(b)].onTime; });
  out.rows.resize(k);
  for (size_t i = 0; i < k; ++i) out.rows[i] = rows[static_cast<size_t>(out.place[i])];
}

}  // namespace

// Reads tape files for LOADTAPE in the player's runs, so the audio thread
// never waits for a disk nor allocates. The audio thread writes a request
// while the worker is idle and takes the rows once the worker says they are
// read; they stay in the worker's storage while the audio thread merges them
// (kTaken) until the next request.
class TapeFileWorker {
 public:
  enum State : int { kIdle = 0, kAsked = 1, kRead = 2, kStopping = 3, kTaken = 4 };

  TapeFileWorker() : thread_([this] { run(); }) {}
  ~TapeFileWorker() {
    state.store(kStopping, std::memory_order_release);
    wake();
    thread_.join();
  }

  std::atomic<int> state{kIdle};
  // Wakes the worker after a change of `state`. Never blocks: the audio
  // thread calls it.
  void wake() { wakeUp_.notify_all(); }
  // The request.
  char name[256] = {};
  char folders[3][platform::kMaxPathBytes + 1] = {};
  int lowChannel = 0, highChannel = 15, limit = 0;
  int64_t start = 0;
  float unit = 0.0f;
  // The answer.
  ReadTape read;
  SortedTape sorted;
  std::string foundPath;

 private:
  void run() {
    for (;;) {
      const int s = state.load(std::memory_order_acquire);
      if (s == kStopping) return;
      if (s != kAsked) {
        // A notification that comes between the look at the state and the
        // wait is lost; the timeout bounds what that costs. (The library's
        // atomic wait cannot serve here: on Windows it can miss a
        // notification for good, and the worker would sleep forever.)
        std::unique_lock<std::mutex> lock(wakeMutex_);
        wakeUp_.wait_for(lock, std::chrono::milliseconds(10));
        continue;
      }
      foundPath.clear();
      read.rows.clear();
      read.opened = false;
      const std::string bare = name;
      if (!bare.empty()) {
        for (const char* folder : {folders[0], folders[1], folders[2]}) {
          const std::string c = platform::joinPath(folder, bare);
          if (platform::fileExists(c)) {
            foundPath = c;
            break;
          }
        }
        if (foundPath.empty() && platform::fileExists(bare)) foundPath = bare;
      }
      sorted.rows.clear();
      sorted.place.clear();
      if (!foundPath.empty()) {
        readTapeRows(foundPath.c_str(), lowChannel, highChannel, start, unit, limit, read, nullptr);
        sortReadRows(read.rows, sorted);
      }
      int expected = kAsked;
      state.compare_exchange_strong(expected, kRead, std::memory_order_acq_rel);
    }
  }

  std::mutex wakeMutex_;
  std::condition_variable wakeUp_;
  std::thread thread_;
};

void TapeFileWorkerDelete::operator()(TapeFileWorker* w) const { delete w; }

void prepareTapeFileWorker(Plugin& p) {
  // The audio thread merges a file's rows into the tape: its pages are
  // mapped now, not at the merge (a file may fill the tape).
  prepareSequencerRows(p);
  if (!p.tape.fileWorker) p.tape.fileWorker.reset(new TapeFileWorker());
}

bool requestTapeFile(Plugin& p, const char* name, int lowChannel, int highChannel, int64_t start) {
  Tape& t = p.tape;
  TapeFileWorker* w = t.fileWorker.get();
  if (!w) {
    logFormat(p.log, "************ ERROR: LOADTAPE. File \"%s\" not read: no reader\r\n", name);
    return false;
  }
  // The rows of the last file are no longer read once the request is made.
  finishTapeJob(t);
  int s = w->state.load(std::memory_order_acquire);
  if (s == TapeFileWorker::kRead || s == TapeFileWorker::kTaken) {
    // The answer to a run that a reset ended, or one already on the tape:
    // nobody waits for it.
    w->state.store(TapeFileWorker::kIdle, std::memory_order_release);
    s = TapeFileWorker::kIdle;
  }
  if (s != TapeFileWorker::kIdle) {
    logFormat(p.log, "************ ERROR: LOADTAPE. File \"%s\" not read: the reader is busy\r\n", name);
    return false;
  }
  const float unit = tapeFileUnit(p, true);
  if (unit <= 0.0f) {
    if (logLevel(p.log) >= 1) appendLog(p.log, "TAPE file not read: no tempo or time signature known\r\n");
    return false;
  }
  std::snprintf(w->name, sizeof w->name, "%s", name);
  std::snprintf(w->folders[0], sizeof w->folders[0], "%s", p.names.instrumentFolder);
  std::snprintf(w->folders[1], sizeof w->folders[1], "%s", p.names.dataFolder);
  std::snprintf(w->folders[2], sizeof w->folders[2], "%s", p.names.documentsFolder);
  w->lowChannel = lowChannel;
  w->highChannel = highChannel;
  w->start = start;
  w->unit = unit;
  w->limit = kTapeFileLimit - t.rowCount;
  t.waitingForFile = true;
  t.fileWaitSamples = 0;
  t.fileWaitedMs = 0;
  t.fileRequestNs = steadyNanoseconds();
  w->state.store(TapeFileWorker::kAsked, std::memory_order_release);
  w->wake();
  return true;
}

namespace {

// The host says it renders offline (a bounce, a freeze).
bool hostSaysOffline(Plugin& p) {
  vst::AudioMasterCallback host = p.audioMaster();
  if (!host) return false;
  return host(p.getAeffect(), vst::audioMasterGetCurrentProcessLevel, 0, 0, nullptr, 0.0f) == kProcessLevelOffline;
}

}  // namespace

void awaitTapeFileWhenOffline(Plugin& p) {
  Tape& t = p.tape;
  TapeFileWorker* w = t.fileWorker.get();
  if (!w || !t.waitingForFile) return;
  t.fileWaitSamples += t.blockLength > 0 ? t.blockLength : 0;
  if (w->state.load(std::memory_order_acquire) != TapeFileWorker::kAsked) return;
  if (t.fileWaitedMs >= kOfflineTapeFileWaitMs) return;
  // Blocks that came at more than four times real time over a fifth of a
  // second of audio come from no host that plays to a listener.
  const double audioSeconds = static_cast<double>(t.fileWaitSamples) / static_cast<double>(p.getSampleRate());
  const double wallSeconds = 1e-9 * static_cast<double>(steadyNanoseconds() - t.fileRequestNs);
  const bool fast = audioSeconds >= 0.2 && audioSeconds > 4.0 * wallSeconds;
  if (!fast && !hostSaysOffline(p)) return;
  const int64_t began = steadyNanoseconds();
  const int64_t before = t.fileWaitedMs;
  for (int64_t step = 1; t.fileWaitedMs < kOfflineTapeFileWaitMs &&
                         w->state.load(std::memory_order_acquire) == TapeFileWorker::kAsked;
       ++step) {
    platform::sleepMs(1);
    const int64_t elapsed = (steadyNanoseconds() - began) / 1000000;
    t.fileWaitedMs = before + (elapsed > step ? elapsed : step);
  }
}

bool takeLoadedTapeFile(Plugin& p) {
  Tape& t = p.tape;
  TapeFileWorker* w = t.fileWorker.get();
  const int state = w ? w->state.load(std::memory_order_acquire) : TapeFileWorker::kIdle;
  if (state == TapeFileWorker::kIdle || state == TapeFileWorker::kTaken) {
    t.waitingForFile = false;
    return true;
  }
  if (state != TapeFileWorker::kRead) return false;
  t.waitingForFile = false;
  if (w->foundPath.empty()) {
    logFormat(p.log, "************ ERROR: LOADTAPE. File \"%s\" not found\r\n", w->name);
  } else if (!w->read.opened) {
    appendLog(p.log, "Can't read the file. Permission denied?\r\n");
  } else {
    if (logLevel(p.log) >= 2) logFormat(p.log, "Initial cursor %d, Initial end: %d\r\n", t.cursor, t.rowCount);
    // The rows that still find room (the tape may have grown since the
    // request) go on in the order they had in the file; the merge runs as a
    // job over as many blocks as it needs, and the loaded rows are the ones
    // to play next.
    const int total = static_cast<int>(w->sorted.rows.size());
    const int room = kTapeFileLimit - t.rowCount < 0 ? 0 : kTapeFileLimit - t.rowCount;
    const int count = total < room ? total : room;
    if (count > 0) insertSortedRowsInBlocks(t, w->sorted.rows.data(), w->sorted.place.data(), total, count);
    if (t.job.kind == kTapeJobNone) {
      if (t.rowCount >= kTapeFileLimit && logLevel(p.log) >= 2) appendLog(p.log, "WARNING: TAPE full\r\n");
      if (logLevel(p.log) >= 2) logFormat(p.log, "Final cursor %d, Final end: %d\r\n", t.cursor, t.rowCount);
    }
  }
  w->state.store(TapeFileWorker::kTaken, std::memory_order_release);
  return true;
}

void loadTapeFile(Plugin& p, const char* path, int lowChannel, int highChannel, int64_t start) {
  Tape& t = p.tape;
  if (!path || !platform::fileExists(path)) {
    appendLog(p.log, "Can't read the file. Permission denied?\r\n");
    return;
  }
  const float u = tapeFileUnit(p, true);
  if (logLevel(p.log) >= 2) logFormat(p.log, "Initial cursor %d, Initial end: %d\r\n", t.cursor, t.rowCount);
  if (!t.rows || u <= 0.0f) {
    if (logLevel(p.log) >= 1) appendLog(p.log, "TAPE file not read: no tempo or time signature known\r\n");
    return;
  }
  // Rows read before the host's tempo was first read (at load) remember the
  // bar length they were laid at.
  if (t.recordedSamplesPerBar < 0.0f) t.recordedSamplesPerBar = 2.0f * u;
  ReadTape read;
  start = clampTapeTime(start);
  readTapeRows(path, lowChannel, highChannel, start, u, kTapeFileLimit - t.rowCount, read, &p.log);
  if (!read.opened) {
    appendLog(p.log, "Can't read the file. Permission denied?\r\n");
    return;
  }
  std::vector<int> index;
  const int k = static_cast<int>(read.rows.size());
  std::vector<TapeRow> rows = read.rows;
  mergeTapeRows(p, rows, &index);
  if (k > 0) t.cursor = index[static_cast<size_t>(k - 1)] + 1;  // after the file's last row
  if (logLevel(p.log) >= 2) {
    for (int i = 0; i < k; ++i) {
      const TapeRow& r = read.rows[static_cast<size_t>(i)];
      logFormat(p.log, "Inserted at TAPE slot %d: %.7f, %.7f, %.3f, %.7f, %.0f, %d\r\n", index[static_cast<size_t>(i)],
                static_cast<double>(tapeTimeDistance(r.onTime, t.origin)),
                static_cast<double>(tapeTimeDistance(r.offTime, t.origin)), static_cast<double>(r.code),
                static_cast<double>(r.value), static_cast<double>(r.offVelocity), r.channel);
    }
  }
  if (read.full && logLevel(p.log) >= 2) appendLog(p.log, "WARNING: TAPE full\r\n");
  if (logLevel(p.log) >= 2) logFormat(p.log, "Final cursor %d, Final end: %d\r\n", t.cursor, t.rowCount);
}

int writeTapeFile(Plugin& p, const char* path) {
  Tape& t = p.tape;
  if (!path || !*path) {
    appendLog(p.log, "Can't write the file. Permission denied?\r\n");
    return 1;
  }
  // Refused before anything is touched: the old file stays as it was.
  const float u = tapeFileUnit(p, false);
  if (u <= 0.0f) {
    appendLog(p.log, "TAPE file not written: no tempo or time signature known\r\n");
    return 1;
  }
  finishTapeJob(t);
  logFormat(p.log, "Writing file \"%s\"\r\n", path);
  std::string text;
  char line[256];
  const double unit = static_cast<double>(u);
  for (int i = 0; t.rows && i < t.rowCount; ++i) {
    const TapeRow& r = t.rows[i];
    const double on = static_cast<double>(tapeTimeDistance(r.onTime, t.origin)) / unit;
    const double off = static_cast<double>(tapeTimeDistance(r.offTime, t.origin)) / unit;
    const int n = std::snprintf(line, sizeof line, "%.7f, %.7f, %.7f, %.7f, %.7f, %d\r\n", on, off,
                                static_cast<double>(r.code), static_cast<double>(r.value),
                                static_cast<double>(r.offVelocity), r.channel);
    if (n > 0) text.append(line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
  }
  // A temporary file beside the target, renamed over it only when whole.
  if (!platform::writeFileWhole(path, text.data(), text.size())) {
    appendLog(p.log, "Can't write the file. Permission denied?\r\n");
    return 1;
  }
  return 0;
}

void replaceTapeFromFile(Plugin& p, const char* path) {
  if (!path) return;
  sequencerReset(p);
  p.tape.rowCount = 0;
  logFormat(p.log, "Reading file \"%s\"\r\n", path);
  p.tape.origin = p.samplepos;
  loadTapeFile(p, path, 0, 16, p.samplepos);
  sequencerReset(p);
  setSavedTapeFilePath(p, path);
}

const char* savedTapeFilePath(const Plugin& p) {
  return p.tape.filePathCleared.load(std::memory_order_acquire) != 0 ? "" : p.chunk.tapeFilePath;
}

void setSavedTapeFilePath(Plugin& p, const char* path) {
  // Lowered first: a CLEARF after this write forgets the new name.
  p.tape.filePathCleared.store(0, std::memory_order_release);
  char* saved = p.chunk.tapeFilePath;
  if (saved == path) return;
  std::strncpy(saved, path ? path : "", sizeof p.chunk.tapeFilePath - 1);
  saved[sizeof p.chunk.tapeFilePath - 1] = '\0';
}

void forgetSavedTapeFilePath(Plugin& p) { p.tape.filePathCleared.store(1, std::memory_order_release); }

void setTapeFileChooser(TapeFileChooser chooser) { gChooser.store(chooser); }

TapeChoice chooseTapeFile(Plugin& p, const char* title, char* out, int outSize) {
  const TapeFileChooser chooser = gChooser.load();
  if (!chooser || !out || outSize < 2) return TapeChoice::kNoDialog;
  out[0] = '\0';
  const TapeChoice choice = chooser(p, title, p.names.dataFolder, out, outSize);
  out[outSize - 1] = '\0';
  if (choice == TapeChoice::kChosen && out[0] == '\0') return TapeChoice::kCancelled;
  return choice;
}

}  // namespace velostrin
