// test-labels: threads
// An instrument whose IO line changes the channel counts, restored by the
// host's user thread while its audio thread keeps calling processReplacing
// with exactly as many channel pointers as the host knows of. Hosts answer
// the change in different ways: at once, from their next block on, or not at
// all. Whatever the answer, the render never touches a channel the host did
// not hand it (the pointer arrays are exactly sized, so the address
// sanitizer sees any read past them), and afterwards the plug-in and the
// host agree on the counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/core_fixture.h"
#include "core/state_chunk.h"

namespace velostrin::test {
namespace {

constexpr int kIoBlock = 32;
constexpr int kMaxHostChannels = 202;

// kAtOnce: the new counts from the host's next block, the answer given
// between two blocks. kFromNextBlock: the answer waits until the audio thread
// has taken them up. kSwapAtNextCycle: accepted at once, while a block the
// host began before its answer may still come with the old arrays; the
// host's audio thread takes the new counts up at its next cycle.
// kSuspendAndResume: between two blocks, the host suspends the plug-in,
// takes the new counts and resumes it before it answers.
enum class IoAnswer { kAtOnce, kFromNextBlock, kRefused, kSwapAtNextCycle, kSuspendAndResume };

// The host: the channel counts its audio thread passes, and how it answers.
struct IoHostState {
  IoAnswer answer = IoAnswer::kAtOnce;
  std::atomic<int> inputs{0}, outputs{0};
  // kFromNextBlock: the counts read when the host accepted, taken up by its
  // audio thread at its next block (the answer returns once it has).
  std::atomic<int> pendingInputs{-1}, pendingOutputs{-1};
  std::atomic<int> questions{0};
  // Blocks the audio thread has begun, and how many it had begun when the
  // host answered last (-1: no answer yet).
  std::atomic<int> blocksBegun{0};
  std::atomic<int> answeredAfterBlocks{-1};
  // Held by the audio thread from reading its counts until processReplacing
  // returns: a host changes the arrays it passes between its blocks, never
  // under one that has already begun.
  std::mutex processing;
};

IoHostState& ioHost() {
  static IoHostState state;
  return state;
}

vst::VstIntPtr VELOSTRIN_VSTCALL ioChangingHost(vst::AEffect* e, vst::VstInt32 opcode, vst::VstInt32 index,
                                                vst::VstIntPtr value, void* ptr, float opt) {
  if (opcode != vst::audioMasterIOChanged) return fakeHost(e, opcode, index, value, ptr, opt);
  IoHostState& h = ioHost();
  h.questions.fetch_add(1);
  switch (h.answer) {
    case IoAnswer::kAtOnce: {
      std::lock_guard<std::mutex> between(h.processing);
      h.inputs = e->numInputs;
      h.outputs = e->numOutputs;
      h.answeredAfterBlocks = h.blocksBegun.load();
      return 1;
    }
    case IoAnswer::kFromNextBlock: {
      h.pendingInputs = e->numInputs;
      h.pendingOutputs = e->numOutputs;
      // The answer waits until the audio thread has taken the counts up.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (h.pendingOutputs.load() >= 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
      return 1;
    }
    case IoAnswer::kSuspendAndResume: {
      std::lock_guard<std::mutex> between(h.processing);
      e->dispatcher(e, vst::effMainsChanged, 0, 0, nullptr, 0.0f);
      h.inputs = e->numInputs;
      h.outputs = e->numOutputs;
      e->dispatcher(e, vst::effMainsChanged, 0, 1, nullptr, 0.0f);
      h.answeredAfterBlocks = h.blocksBegun.load();
      return 1;
    }
    case IoAnswer::kRefused:
      return 0;
    case IoAnswer::kSwapAtNextCycle:
      h.pendingInputs = e->numInputs;
      h.pendingOutputs = e->numOutputs;
      h.answeredAfterBlocks = h.blocksBegun.load();
      return 1;
  }
  return 0;
}

class HostIoChange : public CoreFixture {
 protected:
  Plugin& createWithIoHost(IoAnswer answer, const char* library = "Velostrin.dll") {
    IoHostState& h = ioHost();
    h.answer = answer;
    h.pendingInputs = -1;
    h.pendingOutputs = -1;
    h.questions = 0;
    h.blocksBegun = 0;
    h.answeredAfterBlocks = -1;
    platform::setModuleFileNameOverride((libraryFolder_ / library).string());
    vst::AEffect* e = VSTPluginMain(ioChangingHost);
    EXPECT_NE(e, nullptr);
    effects_.push_back(e);
    effect_ = e;
    h.inputs = e->numInputs;
    h.outputs = e->numOutputs;
    dispatch(vst::effSetSampleRate, 0, 0, nullptr, 48000.0f);
    dispatch(vst::effSetBlockSize, 0, kIoBlock);
    dispatch(vst::effMainsChanged, 0, 1);
    return *static_cast<Plugin*>(e->object);
  }

  std::string instrument(const std::string& name, const std::string& ioLine) {
    const std::string path = (instrumentFolder() / name).string();
    writeFile(path, ioLine + "LAYER\r\nOUT = GAIN * 0.1\r\nOUT2 = GAIN * 0.05\r\n");
    return path;
  }

  // The host's user thread restores a project that names the instrument.
  void restore(const std::string& path) {
    std::vector<char> bytes(sizeof(PluginChunk), '\0');
    std::memcpy(bytes.data(), path.c_str(), path.size() + 1);
    dispatch(vst::effSetChunk, 0, static_cast<vst::VstIntPtr>(bytes.size()), bytes.data());
  }

  // The pointer arrays of one host cycle: exactly as many pointers as the
  // host knows of, each to a block of its own.
  struct HostArrays {
    std::unique_ptr<float*[]> in, out;
  };

  HostArrays hostArrays(int inputs, int outputs) {
    HostArrays a{std::unique_ptr<float*[]>(new float*[static_cast<size_t>(inputs)]),
                 std::unique_ptr<float*[]>(new float*[static_cast<size_t>(outputs)])};
    for (int c = 0; c < inputs; ++c) a.in[c] = inputBuffers_[c].data();
    for (int c = 0; c < outputs; ++c) a.out[c] = outputBuffers_[c].data();
    return a;
  }

  // The arrays of the host's next cycle, with the counts it accepted last.
  HostArrays nextCycleArrays() {
    IoHostState& h = ioHost();
    const int pendingOut = h.pendingOutputs.exchange(-1);
    if (pendingOut >= 0) {
      h.outputs = pendingOut;
      h.inputs = h.pendingInputs.exchange(-1);
    }
    return hostArrays(h.inputs.load(), h.outputs.load());
  }

  // One block of the host's audio thread: a note, then the cycle's arrays.
  void hostBlock(int n) {
    IoHostState& h = ioHost();
    std::lock_guard<std::mutex> block(h.processing);
    HostArrays arrays = nextCycleArrays();
    playBlock(n, arrays);
  }

  // One block of the host's audio thread with its buffers holding a value
  // the plug-in never writes: the number of output channels it passed that
  // still hold it afterwards, and in `passed` how many it passed.
  int poisonedBlock(int n, int* passed) {
    IoHostState& h = ioHost();
    std::lock_guard<std::mutex> block(h.processing);
    HostArrays arrays = nextCycleArrays();
    const int outputs = h.outputs.load();
    h.blocksBegun.fetch_add(1);
    for (int c = 0; c < outputs; ++c) std::fill(outputBuffers_[c].begin(), outputBuffers_[c].end(), kPoison);
    playBlock(n, arrays);
    int unwritten = 0;
    for (int c = 0; c < outputs; ++c)
      if (std::any_of(outputBuffers_[c].begin(), outputBuffers_[c].end(), [](float x) { return x == kPoison; }))
        ++unwritten;
    *passed = outputs;
    return unwritten;
  }

  static constexpr float kPoison = 1e30f;

  void playBlock(int n, HostArrays& arrays) {
    vst::VstMidiEvent e{};
    e.type = vst::kVstMidiType;
    e.byteSize = sizeof e;
    e.deltaFrames = n % kIoBlock;
    e.midiData[0] = static_cast<char>(0x90);
    e.midiData[1] = static_cast<char>(48 + n % 24);
    e.midiData[2] = 100;
    struct {
      vst::VstInt32 numEvents;
      vst::VstIntPtr reserved;
      vst::VstEvent* events[1];
    } events{1, 0, {reinterpret_cast<vst::VstEvent*>(&e)}};
    dispatch(vst::effProcessEvents, 0, 0, &events);
    effect_->processReplacing(effect_, arrays.in.get(), arrays.out.get(), kIoBlock);
  }

  std::vector<std::vector<float>> inputBuffers_ =
      std::vector<std::vector<float>>(kMaxHostChannels, std::vector<float>(kIoBlock));
  std::vector<std::vector<float>> outputBuffers_ =
      std::vector<std::vector<float>>(kMaxHostChannels, std::vector<float>(kIoBlock));
};

TEST_F(HostIoChange, RestoringAnIoLineWhileAudioRunsTouchesOnlyTheHostsChannels) {
  struct Case {
    const char* what;
    IoAnswer answer;
  };
  const Case cases[] = {
      {"a host that takes the new counts at once", IoAnswer::kAtOnce},
      {"a host that takes them from its next block", IoAnswer::kFromNextBlock},
      {"a host that refuses the change", IoAnswer::kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Plugin& p = createWithIoHost(c.answer);
    const int startInputs = effect_->numInputs, startOutputs = effect_->numOutputs;
    // More outputs and fewer inputs, fewer outputs and more inputs, none of
    // either, and the counts back where they started.
    const std::string paths[] = {
        instrument("wide.txt", "IO 0, 8\r\n"), instrument("narrow.txt", "IO 5, 1\r\n"),
        instrument("none.txt", "IO 0, 0\r\n"), instrument("plain.txt", "IO 2, 1\r\n")};
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
      for (int n = 0; !stop.load(); ++n) {
        hostBlock(n);
        blocks.fetch_add(1);
      }
    });
    for (int round = 0; round < 8; ++round) {
      const int before = blocks.load();
      while (blocks.load() < before + 2) std::this_thread::yield();
      restore(paths[round % 4]);
    }
    const int before = blocks.load();
    while (blocks.load() < before + 2) std::this_thread::yield();
    stop = true;
    audio.join();

    if (c.answer == IoAnswer::kRefused) {
      EXPECT_EQ(effect_->numInputs, startInputs);
      EXPECT_EQ(effect_->numOutputs, startOutputs);
    } else {
      EXPECT_EQ(effect_->numInputs, 4);
      EXPECT_EQ(effect_->numOutputs, 2);
    }
    EXPECT_EQ(ioHost().inputs.load(), effect_->numInputs);
    EXPECT_EQ(ioHost().outputs.load(), effect_->numOutputs);
    EXPECT_EQ(p.engine.inputPairsMinusOne + 1, effect_->numInputs / 2);
    EXPECT_EQ(p.engine.outputPairs, effect_->numOutputs / 2);
    EXPECT_GT(ioHost().questions.load(), 0);
  }
}

// A host that accepts raised counts at once and swaps its arrays at its
// audio thread's next cycle: the cycle it began before the answer still
// comes with the old arrays. The render writes no channel past them, and
// plays on the new channels from a later cycle.
TEST_F(HostIoChange, RaisedCountsWaitForACycleTheHostBeganAfterItsAnswer) {
  struct Case {
    const char* what;
    const char* library;
  };
  const Case cases[] = {
      {"the instrument build", "Velostrin.dll"},
      {"the effect build", "Velostrin.effect.dll"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Plugin& p = createWithIoHost(IoAnswer::kSwapAtNextCycle, c.library);
    restore(instrument("mono.txt", "IO 0, 1\r\n"));
    for (int n = 0; n < 3; ++n) hostBlock(n);
    ASSERT_EQ(ioHost().outputs.load(), 2);
    ASSERT_EQ(ioHost().inputs.load(), 0);

    // The cycle in flight chose its arrays before the restore's answer.
    HostArrays chosenBefore = nextCycleArrays();
    restore(instrument("wide.txt", "IO 3, 4\r\n"));
    EXPECT_EQ(effect_->numInputs, 6);
    EXPECT_EQ(effect_->numOutputs, 8);
    playBlock(3, chosenBefore);

    // From the next cycles on the host hands over eight outputs; the pair
    // OUT2 writes plays once the render has taken the new counts up.
    for (float& x : outputBuffers_[4]) x = 0.0f;
    for (int n = 4; n < 8; ++n) hostBlock(n);
    EXPECT_EQ(p.flags.hostOutputChannels.load(), 8);
    EXPECT_EQ(p.flags.hostInputChannels.load(), 6);
    float peak = 0.0f;
    for (float x : outputBuffers_[4]) peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 0.0f);
  }
}

// A host that raises the counts while the plug-in is suspended (a project
// loaded before the host resumes, or an instrument loaded between a suspend
// and a resume) renders its first block after the resume with the new
// arrays: every output it passes is written from that block on.
TEST_F(HostIoChange, AResumeAfterARaiseWritesEveryOutputFromItsFirstBlock) {
  struct Case {
    const char* what;
    const char* before;  // the instrument loaded before the suspend, if any
    IoAnswer answer;
  };
  const Case cases[] = {
      {"IO 3, 4 after IO 0, 1", "IO 0, 1\r\n", IoAnswer::kAtOnce},
      {"IO 3, 4 as the first instrument", nullptr, IoAnswer::kAtOnce},
      {"IO 3, 4 after IO 0, 1, the arrays swapped at the next cycle", "IO 0, 1\r\n", IoAnswer::kSwapAtNextCycle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    createWithIoHost(c.answer);
    if (c.before) {
      restore(instrument("before.txt", c.before));
      int passed = 0;
      poisonedBlock(0, &passed);
      poisonedBlock(1, &passed);
    }
    dispatch(vst::effMainsChanged, 0, 0);
    restore(instrument("wide.txt", "IO 3, 4\r\n"));
    dispatch(vst::effMainsChanged, 0, 1);
    for (int n = 0; n < 4; ++n) {
      SCOPED_TRACE(n);
      int passed = 0;
      EXPECT_EQ(poisonedBlock(n, &passed), 0);
      EXPECT_EQ(passed, 8);
    }
  }
}

// An instrument that raises the counts, restored on the host's user thread
// while its audio thread keeps rendering. A host that suspends and resumes
// the plug-in inside its answer has every output it passes written from its
// first block with the new arrays. A host that takes the new counts between
// two blocks without a resume cannot be told from one that hands its old
// arrays to its next block: the plug-in writes the new channels once a block
// has begun after the answer, and at the latest in every block begun after
// the load has returned. Never a channel past the arrays of either (they are
// exactly as long as the host's counts: the address sanitizer sees a write
// past them).
TEST_F(HostIoChange, ARaiseWhileAudioRunsWritesEveryOutputOnceTheHostsArraysAreKnown) {
  struct Case {
    const char* what;
    IoAnswer answer;
    bool knownAtOnce;  // every block begun after the answer is written whole
  };
  const Case cases[] = {
      {"a suspend and resume inside the answer", IoAnswer::kSuspendAndResume, true},
      {"the new counts from the host's next block", IoAnswer::kAtOnce, false},
      {"the arrays swapped a cycle after the answer", IoAnswer::kSwapAtNextCycle, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Plugin& p = createWithIoHost(c.answer);
    restore(instrument("mono.txt", "IO 0, 1\r\n"));
    IoHostState& h = ioHost();
    h.answeredAfterBlocks = -1;
    std::atomic<int> restoredAfterBlocks{-1};
    std::atomic<bool> stop{false};
    std::atomic<int> faults{0}, widest{0};
    std::thread audio([&] {
      for (int n = 0; !stop.load(); ++n) {
        int passed = 0;
        const int unwritten = poisonedBlock(n, &passed);
        // Block `n` began after the answer when the answer came after `n`
        // blocks or fewer, and after the load when it returned after them.
        const int answered = h.answeredAfterBlocks.load(), restored = restoredAfterBlocks.load();
        const bool unknown =
            !c.knownAtOnce && answered >= 0 && n >= answered && (restored < 0 || n < restored);
        if (unwritten != 0 && !unknown) faults.fetch_add(1);
        if (passed > widest.load()) widest = passed;
      }
    });
    while (h.blocksBegun.load() < 3) std::this_thread::yield();
    restore(instrument("wide.txt", "IO 3, 4\r\n"));
    restoredAfterBlocks = h.blocksBegun.load();
    const int after = h.blocksBegun.load();
    while (h.blocksBegun.load() < after + 4) std::this_thread::yield();
    stop = true;
    audio.join();
    EXPECT_EQ(faults.load(), 0);
    EXPECT_EQ(widest.load(), 8);
    EXPECT_EQ(p.flags.hostOutputChannels.load(), 8);
  }
}

}  // namespace
}  // namespace velostrin::test
