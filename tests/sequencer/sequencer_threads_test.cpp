// test-labels: threads
// The host's user-interface thread changes the sequencer status and records
// parameter moves while the audio thread plays the tape: the changes reach
// the tape through the audio thread, and the tape stays in time order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/lifecycle.h"
#include "core/vst_var.h"
#include "sequencer/sequencer_fixture.h"
#include "support/page_faults.h"
#include "support/peak_heap.h"
#include "support/touched_pages.h"

namespace velostrin::test {
namespace {

class SequencerThreadsTest : public SequencerFixture {};

TEST_F(SequencerThreadsTest, HostWritesWhileTheAudioThreadPlays) {
  setHostTime(120.0, 4, 4, false, 0.0);
  loadSequencer();
  render();
  std::atomic<bool> done{false};
  std::atomic<bool> writing{false};
  std::thread audio([&] {
    // The blocks start once the host writes: on a busy machine the writing
    // thread may otherwise get its first turn after the last block.
    while (!writing) std::this_thread::yield();
    for (int b = 0; b < 400; ++b) render();
    done = true;
  });
  int writes = 0;
  while (!done) {
    writing = true;
    const int status = (writes / 8) % 5;
    effect_->setParameter(effect_, 0, static_cast<float>(status) * 0.25f);
    effect_->setParameter(effect_, 1, static_cast<float>(writes % 10) * 0.1f);
    char text[64];
    effect_->dispatcher(effect_, vst::effGetParamDisplay, 0, 0, text, 0.0f);
    ++writes;
    std::this_thread::yield();
  }
  audio.join();
  render();  // what is still handed over
  const Tape& t = tape();
  EXPECT_GT(writes, 0);
  for (int i = 1; i < t.rowCount; ++i) ASSERT_LE(t.rows[i - 1].onTime, t.rows[i].onTime) << i;
}

// CLEARF in a player run on the audio thread forgets the saved tape file's
// name while the host saves the state on its own thread: every save holds
// the whole name or none of it, and once the run has forgotten it the saved
// state and a later name the host sets are kept apart.
TEST_F(SequencerThreadsTest, ClearfOnTheAudioThreadBesideTheHostsSaves) {
  setHostTime(960.0, 4, 4, false, 0.0);
  loadSequencer("SEQUENCER \"CLEARF\"\r\n");
  Plugin& p = plugin();
  render();
  const std::string name = tempFile("take.tap").string();
  setSavedTapeFilePath(p, name.c_str());
  const auto savedName = [&] {
    void* data = nullptr;
    const vst::VstIntPtr size = effect_->dispatcher(effect_, vst::effGetChunk, 0, 0, &data, 0.0f);
    if (size < static_cast<vst::VstIntPtr>(sizeof(PluginChunk)) || !data) return std::string("?");
    return std::string(static_cast<const PluginChunk*>(data)->tapeFilePath);
  };
  EXPECT_EQ(savedName(), name);
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread host([&] {
    while (!done.load()) {
      const std::string saved = savedName();
      if (!saved.empty() && saved != name) torn.fetch_add(1);
      std::this_thread::yield();
    }
  });
  hostSetsStatus(kSequencerLive);
  for (int b = 0; b < 400 && savedTapeFilePath(p)[0] != '\0'; ++b) render();
  done = true;
  host.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_STREQ(savedTapeFilePath(p), "");
  EXPECT_EQ(savedName(), "");
  setSavedTapeFilePath(p, name.c_str());
  EXPECT_EQ(savedName(), name);
}

// LOADTAPE in a run of the player: the file is read on the worker, never in
// the block that asks for it; once read, its rows play from the first one
// (the cursor stands before them), one note per row.
TEST_F(SequencerThreadsTest, LoadTapeInAPlayerRunReadsOnTheWorkerAndPlays) {
  setHostTime(960.0, 4, 4, false, 0.0);  // a bar is 12000 samples, a file unit 6000
  const std::filesystem::path file = tempFile("bar.tap");
  std::ofstream(file, std::ios::binary) << "0, 0.25, 60, 100, 0, 0\r\n0.5, 0.75, 62, 100, 0, 0\r\n"
                                           "1, 1.25, 64, 100, 0, 0\r\n1.5, 1.75, 65, 100, 0, 0\r\n";
  loadSequencer("SEQUENCER \"LOADTAPE " + file.string() + "\"\r\n");
  render();
  hostSetsStatus(kSequencerLive);
  render();  // the empty tape is at its end: the run asks for the file
  EXPECT_EQ(tape().rowCount, 0);
  EXPECT_GE(tape().resumeSlot, 0);
  int notes = 0;
  int blocks = 0;
  for (; blocks < 20000 && tape().rowCount == 0; ++blocks) {
    notes += static_cast<int>(renderAndCollectStarts().size());
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_GT(tape().rowCount, 0) << log();
  // Four bars: the file's bar plays, and at each end the run reads it again.
  for (int64_t done = 0; done < 4 * 12000; done += kBlock) {
    notes += static_cast<int>(renderAndCollectStarts().size());
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  EXPECT_GE(notes, 8);
  EXPECT_EQ(log().find("not found"), std::string::npos) << log();
}

// A program that loads its tape file from the instrument's folder (LOADTAPE
// in a player run, asked for on the audio thread at every bar's end) while
// the host restores projects on its own thread: each restore names the
// instrument, and so its folder, again. The tape plays on between the
// restores and finds its file every time.
TEST_F(SequencerThreadsTest, LoadTapeFromTheInstrumentsFolderWhileProjectsAreRestored) {
  setHostTime(960.0, 4, 4, false, 0.0);  // a bar is 12000 samples
  std::ofstream(instrumentFolder() / "beat.tap", std::ios::binary) << "0, 0.25, 60, 100, 0, 0\r\n";
  loadSequencer("SEQUENCER \"LOADTAPE beat.tap\"\r\n");
  render();
  hostSetsStatus(kSequencerLive);
  render();
  std::vector<uint8_t> saved;
  {
    void* data = nullptr;
    const vst::VstIntPtr size = dispatch(vst::effGetChunk, 0, 0, &data);
    ASSERT_GT(size, 0);
    saved.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
  }
  // The block count is read and written relaxed: it paces the restores
  // without ordering the audio thread's reads before the restores' writes
  // (the plug-in has to do that itself).
  std::atomic<bool> done{false};
  std::atomic<int> blocks{0};
  std::thread audio([&] {
    while (!done.load()) {
      render();
      blocks.fetch_add(1, std::memory_order_relaxed);
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  // A few bars before each restore and after the last, however busy the
  // machine.
  const auto fewBars = [&] {
    const int until = blocks.load(std::memory_order_relaxed) + 3 * 12000 / kBlock;
    while (blocks.load(std::memory_order_relaxed) < until)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
  };
  for (int restore = 0; restore < 6; ++restore) {
    fewBars();
    dispatch(vst::effSetChunk, 0, static_cast<vst::VstIntPtr>(saved.size()), saved.data());
  }
  fewBars();
  done = true;
  audio.join();
  EXPECT_EQ(tape().status.load(), kSequencerLive);
  EXPECT_GT(tape().rowCount, 0) << log();
  EXPECT_EQ(log().find("not found"), std::string::npos) << log();
}

// A large file in falling time order, read for a player run into a tape
// that holds rows: the worker sorts it, and the audio thread merges the rows
// into the tape over several blocks, each within the block's work, without
// taking memory. Every row of the tape and of the file is there afterwards,
// in time order, the file's rows of equal times in the file's order.
TEST_F(SequencerThreadsTest, LargeLoadTapeInAPlayerRunMergesOverBlocksWithoutAllocating) {
  setHostTime(960.0, 4, 4, false, 0.0);  // a file unit is 6000 samples
  constexpr int kFileRows = 150000;      // more than one block's work
  const std::filesystem::path file = tempFile("falling.tap");
  {
    std::string text;
    char line[96];
    for (int i = 0; i < kFileRows; ++i) {
      // Pairs of equal times, falling, from +14374.75 to -4375 units around
      // the start; the release velocity keeps the line number.
      const double on = static_cast<double>(kFileRows / 2 - 1 - i / 2) * 0.25 - 4375.0;
      const int n = std::snprintf(line, sizeof line, "%.2f, %.2f, 60, 100, %d, 0\r\n", on, on + 0.1, i);
      text.append(line, static_cast<size_t>(n));
    }
    std::ofstream(file, std::ios::binary) << text;
  }
  loadSequencer("SEQUENCER \"LOADTAPE " + file.string() + "\"\r\n");
  render();
  // Rows on channel 5 in the last 60 million samples, all played; more
  // than a piece of a job's work of them before the file's first row.
  constexpr int kTapeRows = 10000;
  std::vector<Row> before;
  const int64_t now = plugin().samplepos;
  for (int k = 0; k < kTapeRows; ++k) {
    const int64_t on = now - 60000000 + int64_t{6000} * k;
    before.push_back(Row{on, on + 100, 72.0f, 5, 90.0f});
  }
  setTape(before, before.front().on);
  tape().cursor = tape().rowCount;
  tape().status = kSequencerLive;  // as it stands, without the rewind of a status change
  render();  // the tape is at its end: the run asks for the file
  ASSERT_EQ(tape().rowCount, kTapeRows);
  ASSERT_GE(tape().resumeSlot, 0);

  const Tape& t = tape();
  // The host's buffers, made before the measured blocks.
  std::vector<std::vector<float>> inputs(static_cast<size_t>(effect_->numInputs), std::vector<float>(kBlock));
  std::vector<std::vector<float>> outputs(static_cast<size_t>(effect_->numOutputs), std::vector<float>(kBlock));
  std::vector<float*> in, out;
  for (std::vector<float>& b : inputs) in.push_back(b.data());
  for (std::vector<float>& b : outputs) out.push_back(b.data());
  bool taken = false;
  bool inserting = false;
  int mergeBlocks = 0;
  int64_t worstFaults = 0;
  const auto began = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - began < std::chrono::seconds(60)) {
    const int64_t allocationsBefore = allocationsOnThisThread();
    uint32_t startsBefore = 0;
    for (int i = 0; i < kVoiceCount; ++i) startsBefore += voice(i).startCount;
    // The rows' storage, which the merge writes, is touched before the
    // block: mapped at the load, not by the merge (a block of the merge
    // writes 4 MB of rows). Read from the page tables; the thread's fault
    // count, to which a busy machine adds faults of its own, is only
    // recorded.
    const int64_t untouched = untouchedPages(t.rows.get(), sizeof(TapeRow) * kMaxTapeRows);
    const int64_t faultsBefore = threadPageFaults();
    effect_->processReplacing(effect_, in.data(), out.data(), kBlock);
    const int64_t faults = threadPageFaults() - faultsBefore;
    const int64_t allocations = allocationsOnThisThread() - allocationsBefore;
    if (t.job.kind == kTapeJobInsert || t.rowCount > kTapeRows) {
      // The merge, then the shift that brings the cursor to the present.
      if (!taken || inserting) ++mergeBlocks;
      taken = true;
      inserting = t.job.kind == kTapeJobInsert;
      EXPECT_LE(t.workThisBlock, kTapeWorkPerBlock + 2 * 4096 + 2 * kTapeWorkPerStep) << mergeBlocks;
      EXPECT_EQ(untouched, 0) << "merge block " << mergeBlocks;
      worstFaults = faults > worstFaults ? faults : worstFaults;
      if (t.job.kind == kTapeJobNone) break;
      // While rows wait half merged or half moved the tape plays nothing
      // (so no voice starts either) and the block takes no memory.
      uint32_t starts = 0;
      for (int i = 0; i < kVoiceCount; ++i) starts += voice(i).startCount;
      EXPECT_EQ(starts, startsBefore) << "merge block " << mergeBlocks;
      EXPECT_EQ(allocations, 0) << "the audio thread took memory, merge block " << mergeBlocks;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_TRUE(taken) << log();
  EXPECT_GE(mergeBlocks, 2);
  RecordProperty("worst_merge_block_page_faults", static_cast<int>(worstFaults));
  ASSERT_EQ(t.rowCount, kTapeRows + kFileRows);
  std::vector<Row> kept;
  int64_t lastFileLine = -1;
  int64_t lastFileTime = INT64_MIN;
  for (int i = 0; i < t.rowCount; ++i) {
    const TapeRow& r = t.rows[i];
    if (i > 0) {
      ASSERT_LE(t.rows[i - 1].onTime, r.onTime) << i;
    }
    if (r.channel == 5) {
      kept.push_back(Row{r.onTime, r.offTime, r.code, r.channel, r.value, r.offVelocity});
      continue;
    }
    // Equal times keep the file's order; the file ran backwards in time.
    const int64_t fileLine = static_cast<int64_t>(r.offVelocity);
    if (r.onTime == lastFileTime) {
      ASSERT_EQ(fileLine, lastFileLine + 1) << i;
    }
    lastFileLine = fileLine;
    lastFileTime = r.onTime;
  }
  // The run's end moved the whole tape to the present.
  ASSERT_EQ(kept.size(), before.size());
  const int64_t moved = kept.front().on - before.front().on;
  for (Row& r : before) {
    r.on += moved;
    r.off += moved;
  }
  EXPECT_EQ(kept, before);
}

// The host saves its project from its own thread while the audio thread
// plays a full tape: the audio thread copies the rows over several blocks,
// each within its work, and the saved state holds every row.
TEST_F(SequencerThreadsTest, ASaveOfAFullTapeIsCopiedOverBlocksWithinTheirWork) {
  setHostTime(120.0, 4, 4, false, 0.0);
  loadSequencer();
  render();
  Tape& t = tape();
  constexpr int kSize = kTapeRowLimit;
  const int64_t now = plugin().samplepos;
  for (int i = 0; i < kSize; ++i) {
    const int64_t time = now + int64_t{48} * i;
    t.rows[i] = TapeRow{time, time + 24, 48.0f + static_cast<float>(i % 24), i % 16, 100.0f, 0.0f};
  }
  t.rowCount = kSize;
  t.origin = now;
  t.cursor = 0;
  std::atomic<bool> done{false};
  int64_t worstWork = 0;
  int64_t worstFaults = 0;
  int64_t untouchedWhileCopying = 0;
  std::thread audio([&] {
    render();  // the audio thread's own first touches
    while (!done) {
      // A copy under way goes on in this block: every page of the copy's
      // rows was touched by the saving thread before the audio thread took
      // the copy on.
      const TapeSaveCopy& c = t.saveCopy;
      if (c.request.load(std::memory_order_acquire) == kSaveCopying) {
        const int64_t untouched = untouchedPages(c.rows.get(), sizeof(TapeRow) * static_cast<size_t>(t.rowCount));
        if (untouched > untouchedWhileCopying) untouchedWhileCopying = untouched;
      }
      const int64_t faultsBefore = threadPageFaults();
      render();
      const int64_t faults = threadPageFaults() - faultsBefore;
      if (faults > worstFaults) worstFaults = faults;
      if (t.workThisBlock > worstWork) worstWork = t.workThisBlock;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  void* data = nullptr;
  const vst::VstIntPtr size = effect_->dispatcher(effect_, vst::effGetChunk, 0, 0, &data, 0.0f);
  done = true;
  audio.join();
  constexpr size_t kRecord = 21144;
  ASSERT_GT(static_cast<size_t>(size), kRecord);
  const char* block = static_cast<const char*>(data) + kRecord;
  const char* why = nullptr;
  ASSERT_TRUE(checkSavedTapeRows(block, static_cast<size_t>(size) - kRecord, &why)) << why;
  EXPECT_LE(worstWork, kTapeWorkPerBlock + 8192);
  // The saving thread touched the copy's pages before the audio thread
  // wrote them (a block of the copy writes 4 MB). The audio thread's faults,
  // to which a busy machine adds faults of its own, are only recorded.
  EXPECT_EQ(untouchedWhileCopying, 0);
  RecordProperty("worst_copy_block_page_faults", static_cast<int>(worstFaults));
  int32_t count = 0;
  std::memcpy(&count, block + 8, sizeof count);
  ASSERT_EQ(count, kSize);
  for (int i = 0; i < kSize; i += 997) {
    TapeRow r;
    std::memcpy(&r, block + 32 + sizeof(TapeRow) * static_cast<size_t>(i), sizeof r);
    ASSERT_EQ(r.onTime, t.rows[i].onTime) << i;
    ASSERT_EQ(r.code, t.rows[i].code) << i;
  }
}

// The host's user thread saves, writes the status (each start and rewind
// moves every row, as a job over blocks on the audio thread), suspends and
// resumes, while the audio thread plays a big tape and takes channel-mode
// messages (a suspend cycle of its own in the middle of its block): every
// saved tape is a consistent snapshot, its rows evenly spaced as laid out.
TEST_F(SequencerThreadsTest, SavesWhileTheTapeMovesHoldWholeTapes) {
  setHostTime(120.0, 4, 4, false, 0.0);
  loadSequencer();
  render();
  constexpr int kSize = 200000;
  constexpr int64_t kSpacing = 48;
  {
    Tape& t = tape();
    const int64_t now = plugin().samplepos + 1000000;
    for (int i = 0; i < kSize; ++i) {
      const int64_t time = now + kSpacing * i;
      t.rows[i] = TapeRow{time, time + 24, 1007.0f, i % 16, 100.0f, 0.0f};
    }
    t.rowCount = kSize;
    t.origin = now;
    t.cursor = 0;
  }
  hostSetsStatus(kSequencerLive);
  render();
  std::atomic<bool> done{false};
  std::atomic<int> blocks{0};
  std::thread audio([&] {
    for (int b = 0; !done; ++b) {
      if (b % 4 == 0) sendEvents({{0, 0xB0, 121, 0}});
      render();
      ++blocks;
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  constexpr size_t kRecord = 21144;
  int saves = 0;
  const auto began = std::chrono::steady_clock::now();
  for (; saves < 40 && std::chrono::steady_clock::now() - began < std::chrono::seconds(20); ++saves) {
    hostSetsStatus(saves % 2 == 0 ? kSequencerRewind : kSequencerLive);
    if (saves % 5 == 4) {
      effect_->dispatcher(effect_, vst::effMainsChanged, 0, 0, nullptr, 0.0f);
      effect_->dispatcher(effect_, vst::effMainsChanged, 0, 1, nullptr, 0.0f);
    }
    void* data = nullptr;
    const vst::VstIntPtr size = effect_->dispatcher(effect_, vst::effGetChunk, 0, 0, &data, 0.0f);
    ASSERT_GT(static_cast<size_t>(size), kRecord) << saves;
    const char* block = static_cast<const char*>(data) + kRecord;
    const char* why = nullptr;
    int32_t count = 0;
    std::memcpy(&count, block + 8, sizeof count);
    ASSERT_TRUE(checkSavedTapeRows(block, static_cast<size_t>(size) - kRecord, &why)) << why;
    ASSERT_EQ(count, kSize);
    int64_t previous = 0;
    for (int i = 0; i < kSize; ++i) {
      int64_t on = 0;
      std::memcpy(&on, block + 32 + sizeof(TapeRow) * static_cast<size_t>(i), sizeof on);
      if (i > 0) {
        ASSERT_EQ(on - previous, kSpacing) << "save " << saves << ", row " << i << ": a torn tape";
      }
      previous = on;
    }
  }
  done = true;
  audio.join();
  EXPECT_GT(blocks.load(), 0);
  EXPECT_GT(saves, 0);
}

// Tape changes that threads other than the audio thread make themselves (a
// load that let the render play its finished LAYERs, the editor's tape
// clear), made while a request that is not their own holds the render off:
// a third thread (a save, a load) asks for a hold while the audio thread is
// in the middle of a block (parked in the host's time answer, before the
// sequencer's part of the block). The change must not touch the tape while
// that block still runs; once the hold ends and blocks play, it has taken
// effect.
TEST_F(SequencerThreadsTest, TapeChangesOffTheAudioThreadWaitForTheBlockAnotherRequestStops) {
  struct Case {
    const char* name;
    void (*change)(Plugin& p);
    // Whether the change is on the tape (read where nothing else runs).
    bool (*taken)(const Tape& t);
  };
  constexpr int kSize = 2000;
  constexpr int kRecordedMcc = kMccVstVar + 1;
  const Case cases[] = {
      {"status PAUSE",
       [](Plugin& p) {
         storeVarValue(p.vstVars, 0, 1.0f, 0.25f);
         sequencerStatusChanged(p);
       },
       [](const Tape& t) { return t.status.load() == kSequencerPause; }},
      {"recorded controller",
       [](Plugin& p) { recordMccOnTape(p, kRecordedMcc, 0.5f, 0, p.samplepos.load(), false, -1); },
       [](const Tape& t) {
         for (int i = 0; i < t.rowCount; ++i)
           if (t.rows[i].code == 1000.0f + kRecordedMcc) return true;
         return false;
       }},
      {"tape clear", [](Plugin& p) { clearTapeAndRewind(p); },
       [](const Tape& t) { return t.rowCount == 0 && t.cursor == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setHostTime(120.0, 4, 4, false, 0.0);
    loadSequencer();
    render();
    {
      Tape& t = tape();
      // A second of rows played, the rest to come.
      const int64_t first = plugin().samplepos - 48000;
      for (int i = 0; i < kSize; ++i) {
        const int64_t time = first + int64_t{480} * i;
        t.rows[i] = TapeRow{time, time + 240, 60.0f, 0, 100.0f, 0.0f};
      }
      t.rowCount = kSize;
      t.origin = first;
      t.cursor = 100;
    }
    tape().status = kSequencerMerge;  // as it stands, without the start's move of the rows
    render();
    ASSERT_FALSE(c.taken(tape()));

    std::atomic<bool> armed{false}, parked{false}, released{false}, stop{false};
    hostRecord().onTimeRequest = [&] {
      if (!armed.exchange(false)) return;
      parked = true;
      while (!released) std::this_thread::yield();
      parked = false;
    };
    std::thread audio([&] {
      while (!stop) {
        render();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    armed = true;
    while (!parked) std::this_thread::yield();
    std::thread holder([&] {
      const bool wasHeld = holdRender(plugin());
      releaseRender(plugin(), wasHeld);
    });
    while (plugin().flags.suspendRequest.load() < kRenderHoldUnit) std::this_thread::yield();
    std::atomic<bool> doneWhileParked{false}, touchedWhileParked{false};
    std::thread writer([&] {
      Plugin& p = plugin();
      const int32_t status = p.tape.status.load();
      const int32_t rows = p.tape.rowCount;
      c.change(p);
      // Read on the thread that made the change: the parked block reads
      // nothing meanwhile.
      const bool touched = p.tape.status.load() != status || p.tape.rowCount != rows;
      const bool stillParked = parked.load();
      doneWhileParked = stillParked;
      touchedWhileParked = stillParked && touched;
    });
    // Time for a change that does not wait to be made while the block is
    // parked.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    released = true;
    writer.join();
    holder.join();
    EXPECT_FALSE(touchedWhileParked.load()) << "the tape changed under a running block";
    // A few blocks more: a queued change is taken by then.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
    audio.join();
    hostRecord().onTimeRequest = nullptr;
    for (int b = 0; b < 4; ++b) render();
    EXPECT_TRUE(c.taken(tape())) << (doneWhileParked ? "queued, never taken" : "made under a hold, lost");
  }
}

// A host that renders offline (it says so) asks for 4 s of a program that
// loads a 2-row file in one go, as fast as it can: the audio thread waits
// for the reader, so the notes play, at the same samples in every render.
TEST_F(SequencerThreadsTest, AnOfflineRenderWaitsForTheTapeFileAndRepeats) {
  setHostTime(960.0, 4, 4, false, 0.0);  // a bar is 12000 samples, a file unit 6000
  const std::filesystem::path file = tempFile("two.tap");
  std::ofstream(file, std::ios::binary) << "0, 0.25, 60, 100, 0, 0\r\n0.5, 0.75, 62, 100, 0, 0\r\n";
  hostRecord().processLevel = 4;
  std::vector<int64_t> first;
  for (int run = 0; run < 2; ++run) {
    loadSequencer("SEQUENCER \"LOADTAPE " + file.string() + "\"\r\n");
    render();
    hostSetsStatus(kSequencerLive);
    const int64_t start = plugin().samplepos;
    std::vector<int64_t> onsets;
    for (int64_t done = 0; done < 4 * 48000; done += 512)
      for (int64_t on : renderAndCollectStarts(512)) onsets.push_back(on - start);
    EXPECT_GE(onsets.size(), 8u) << log();
    if (run == 0)
      first = onsets;
    else
      EXPECT_EQ(onsets, first);
  }
}

}  // namespace
}  // namespace velostrin::test
