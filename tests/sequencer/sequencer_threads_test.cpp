// test-labels: threads
// The host's user-interface thread changes the sequencer status and records
// parameter moves while the audio thread plays the tape: the changes reach
// the tape through the audio thread, and the tape stays in time order.
#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
}  // namespace velostrin::test
