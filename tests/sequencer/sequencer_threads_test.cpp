// test-labels: threads
// The host's user-interface thread changes the sequencer status and records
// parameter moves while the audio thread plays the tape: the changes reach
// the tape through the audio thread, and the tape stays in time order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "sequencer/sequencer_fixture.h"

namespace velostrin::test {
namespace {

class SequencerThreadsTest : public SequencerFixture {};

TEST_F(SequencerThreadsTest, HostWritesWhileTheAudioThreadPlays) {
  setHostTime(120.0, 4, 4, false, 0.0);
  loadSequencer();
  render();
  std::atomic<bool> done{false};
  std::thread audio([&] {
    for (int b = 0; b < 400; ++b) render();
    done = true;
  });
  int writes = 0;
  while (!done) {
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

}  // namespace
}  // namespace velostrin::test
