// test-labels: threads
// The MIDI a load (or any thread but the audio thread) sends waits in the
// queue and leaves from the audio thread, in order, while both threads run.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/core_fixture.h"
#include "core/host_events.h"
#include "core/lifecycle.h"

namespace velostrin::test {
namespace {

class LoadMidiQueueThreads : public CoreFixture {};

TEST_F(LoadMidiQueueThreads, MessagesLeaveFromTheAudioThreadInOrder) {
  Plugin& p = create();
  hostRecord().clear();
  p.ui.busyState = 2;  // a load runs
  constexpr int kMessages = 5000;
  std::atomic<bool> done{false};
  std::thread loader([&] {
    for (int i = 0; i < kMessages; ++i)
      sendHostMidi(p, 0xB0, static_cast<uint8_t>(i & 127), static_cast<uint8_t>((i >> 7) & 127), 17);
    done = true;
  });
  // The audio thread's blocks: the queued messages join the block's batch
  // at its start, which goes to the host at its end.
  while (!done.load()) {
    AudioCallbackScope scope(p);
    sendQueuedLoadMidi(p);
    flushOutgoingMidi(p, 64);
    std::this_thread::yield();
  }
  loader.join();
  {
    AudioCallbackScope scope(p);
    sendQueuedLoadMidi(p);
    flushOutgoingMidi(p, 64);
  }
  p.ui.busyState = 0;

  std::vector<std::string> sent = hostRecord().sent();
  std::vector<int32_t> deltas;
  {
    std::lock_guard<std::mutex> lock(hostRecord().mutex);
    deltas = hostRecord().deltaFrames;
  }
  EXPECT_EQ(static_cast<int>(sent.size()) + static_cast<int>(p.loadMidi.dropped.load()), kMessages);
  int previous = -1;
  for (size_t i = 0; i < sent.size(); ++i) {
    unsigned status = 0, d1 = 0, d2 = 0;
    ASSERT_EQ(std::sscanf(sent[i].c_str(), "%x %x %x", &status, &d1, &d2), 3);
    const int n = static_cast<int>(d1 + 128 * d2);
    EXPECT_GT(n, previous) << i;  // in the order queued (drops leave gaps only)
    previous = n;
    EXPECT_EQ(deltas[i], 0) << i;  // at the block start
  }
}

TEST_F(LoadMidiQueueThreads, OutsideALoadMessagesWaitForTheNextBlockToo) {
  Plugin& p = create();
  hostRecord().clear();
  sendHostMidi(p, 0x90, 60, 100, 3);
  EXPECT_TRUE(hostRecord().sent().empty());
  {
    AudioCallbackScope scope(p);
    sendQueuedLoadMidi(p);
    flushOutgoingMidi(p, 64);
  }
  EXPECT_EQ(hostRecord().sent(), std::vector<std::string>{"90 3C 64"});
}

}  // namespace
}  // namespace velostrin::test
