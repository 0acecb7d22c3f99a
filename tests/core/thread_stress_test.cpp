// test-labels: threads
// The audio thread and a host thread at work on one instance at once, as a
// host drives it: the render and MIDI on one thread; loads of instruments with
// VARs, parameter displays, suspend and resume, parameter changes and state
// restores on the other. Run under ThreadSanitizer this shows every value the
// two share without an atomic or the render's hold; anywhere it shows that no
// round crashes, hangs or leaves the instance unable to play.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "compiler/loader.h"
#include "core/core_fixture.h"
#include "core/vst_var.h"
#include "midi/note_queue.h"
#include "support/host_midi.h"

namespace velostrin::test {
namespace {

class ThreadStress : public CoreFixture {
 protected:
  static constexpr int kBlock = 64;

  void SetUp() override {
    CoreFixture::SetUp();
    create();
    folder_ = home_.path() / "instruments";
    std::filesystem::create_directories(folder_);
    // Two instruments with VARs, loaded in turn.
    writeInstrument(0,
                    "VSTVARS 4\r\n"
                    "VSTVAR 0, 0.5, \"Level\", \"dB\", 0, 1, 1\r\n"
                    "VSTVAR 1, 2, \"Mode\", \"\", 0, 3, 2\r\n"
                    "VSTVAR 2, 0.25, \"Length\", \"\", 0.03125, 4, 3\r\n"
                    "LAYER\r\nOUT = GAIN * 0.1\r\n");
    writeInstrument(1,
                    "VSTVARS 6\r\n"
                    "VSTVAR 0, 100, \"Cutoff\", \"Hz\", 20, 20000, 0\r\n"
                    "VSTVAR 5, 1, \"Steps\", \"\", 0, 8, 2\r\n"
                    "LAYER\r\nOUT = GAIN * 0.2\r\nLAYER\r\nOUT = GAIN * 0.05\r\n");
    dispatch(vst::effSetSampleRate, 0, 0, nullptr, 48000.0f);
    dispatch(vst::effSetBlockSize, 0, kBlock);
    dispatch(vst::effMainsChanged, 0, 1);
  }

  void writeInstrument(int i, const std::string& text) {
    paths_[i] = (folder_ / ("stress" + std::to_string(i) + ".txt")).string();
    writeFile(paths_[i], text);
  }

  // One MIDI event handed to the host entry.
  void sendMidi(int status, int data1, int data2, int delta) { sendHostMidi(effect_, status, data1, data2, delta); }

  // What an editor's idle pass and a host's parameter view read while the
  // render runs: displays, names and values, the log, the program, the
  // flags the idle pass takes, and a save.
  void idleLikeReads(Plugin& p) {
    readEveryParameter();
    char text[256];
    dispatch(vst::effGetProgramName, 0, 0, text);
    text[0] = logOf(p).empty() ? '\0' : 'x';
    p.ui.parameterDisplaysChanged.exchange(0);
    p.ui.programTableChanged.exchange(0);
    p.ui.statusDisplayChanged.exchange(0);
    void* saved = nullptr;
    EXPECT_GT(dispatch(vst::effGetChunk, 0, 0, &saved), 0);
  }

  // One block on the calling thread; whether it was silent.
  bool renderSilentBlock() {
    float left[kBlock] = {}, right[kBlock] = {}, inLeft[kBlock] = {}, inRight[kBlock] = {};
    float* outputs[] = {left, right, left, right};
    float* inputs[] = {inLeft, inRight, inLeft, inRight};
    effect_->processReplacing(effect_, inputs, outputs, kBlock);
    for (int s = 0; s < kBlock; ++s)
      if (left[s] != 0.0f || right[s] != 0.0f) return false;
    return true;
  }

  std::string writeExtra(const std::string& name, const std::string& text) {
    const std::string path = (folder_ / name).string();
    writeFile(path, text);
    return path;
  }

  std::filesystem::path folder_;
  std::string paths_[2];
};

// The host deactivates the instance from its own thread at the moment the
// audio thread is inside a block that cycles suspend and resume by itself
// (CC 121 in processEvents, the overflow watchdog in processReplacing). When
// both are done the host's suspend must still stand: otherwise the render
// plays on through voices the host's thread is freeing.
TEST_F(ThreadStress, AHostSuspendOutlastsTheAudioThreadsOwnSuspendCycle) {
  Plugin& p = *static_cast<Plugin*>(effect_->object);
  struct Case {
    const char* what;
    const char* instrument;
    bool watchdog;
  };
  const Case cases[] = {
      {"CC 121 in processEvents", "LAYER\r\nOUT = GAIN * 0.1\r\n", false},
      {"the NaN watchdog in processReplacing", "LAYER\r\nOUT = (KEY - KEY) / (KEY - KEY)\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    loadInstrument(p, writeExtra("cycle.txt", c.instrument).c_str(), 1);
    sendMidi(0x90, 60, 100, 0);
    if (!c.watchdog) {
      EXPECT_FALSE(renderSilentBlock());
    }

    // The block reads the host time at its start, after its own check of
    // the suspend request, and again inside its own suspend (which the
    // watchdog starts only after the voices played): there the host's thread
    // deactivates, and the block goes on once the host's thread is waiting
    // for it.
    const std::thread::id audioThread = std::this_thread::get_id();
    std::atomic<bool> armed{true};
    int requests = 0;
    std::thread host;
    hostRecord().onTimeRequest = [&] {
      if (std::this_thread::get_id() != audioThread || ++requests != (c.watchdog ? 2 : 1) ||
          !armed.exchange(false))
        return;
      host = std::thread([&] { dispatch(vst::effMainsChanged, 0, 0); });
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (p.flags.suspendRequest.load() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
      // Inside its own suspend the request is the audio thread's already:
      // give the host's thread the moment it needs to raise its own.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    if (c.watchdog)
      renderSilentBlock();
    else
      sendMidi(0xB0, 121, 0, 0);
    ASSERT_FALSE(armed.load());
    host.join();
    hostRecord().onTimeRequest = nullptr;

    EXPECT_NE(p.flags.suspendRequest.load(), 0);
    sendMidi(0x90, 64, 100, 0);
    EXPECT_TRUE(renderSilentBlock());
    for (int i = 0; i < kVoiceCount; ++i) EXPECT_LE(p.voices.voices[i].frequencyAndState, 0.0f) << i;
    dispatch(vst::effMainsChanged, 0, 1);
  }
  // Resumed by the host, the instance plays again.
  loadInstrument(p, paths_[0].c_str(), 1);
  sendMidi(0x90, 62, 100, 0);
  EXPECT_FALSE(renderSilentBlock());
}

// Automation arrives on the audio thread between blocks (as hosts send it)
// while the host's thread restores states and reloads: the VAR is an OFF
// trigger's controller, so every write concerns the layers' trigger lists,
// which each reload frees and builds anew.
TEST_F(ThreadStress, AutomationOnTheAudioThreadDuringRestoresAndLoads) {
  Plugin& p = *static_cast<Plugin*>(effect_->object);
  const std::string path = writeExtra("automated.txt",
                                      "VSTVARS 2\r\nVSTVAR 0, 0, \"Stop\", \"\", 0, 1, 1\r\n"
                                      "VSTVAR 1, 0.5, \"Level\", \"\", 0, 1, 1\r\n"
                                      "LAYER\r\nOFFMCCT 600, 0.5, 1\r\nOUT = GAIN * 0.1\r\n"
                                      "LAYER\r\nOFFMCCT 600, 0.5, 1\r\nOUT = GAIN * 0.05\r\n");
  loadInstrument(p, path.c_str(), 1);
  ASSERT_TRUE(anyOffTriggerOn(p, 600));
  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};
  std::thread audio([&] {
    for (int n = 0; !stop.load(); ++n) {
      effect_->setParameter(effect_, 0, (n & 1) ? 1.0f : 0.0f);
      effect_->setParameter(effect_, 1, static_cast<float>(n % 10) / 10.0f);
      sendMidi(0x90, 48 + n % 24, 100, n % kBlock);
      renderSilentBlock();
      blocks.fetch_add(1);
    }
  });
  for (int round = 0; round < 24; ++round) {
    const int before = blocks.load();
    while (blocks.load() < before + 2) std::this_thread::yield();
    if (round % 4 == 3) {
      loadInstrument(p, path.c_str(), 1);
      continue;
    }
    void* saved = nullptr;
    const vst::VstIntPtr size = dispatch(vst::effGetChunk, 0, 0, &saved);
    ASSERT_GT(size, 0);
    std::vector<char> copy(static_cast<const char*>(saved), static_cast<const char*>(saved) + size);
    dispatch(vst::effSetChunk, 0, size, copy.data());
  }
  const int before = blocks.load();
  while (blocks.load() < before + 2) std::this_thread::yield();
  stop = true;
  audio.join();
  // The last writes took effect: the VAR shows what the audio thread set
  // last, once a block has applied it.
  effect_->setParameter(effect_, 1, 0.3f);
  renderSilentBlock();
  EXPECT_NEAR(effect_->getParameter(effect_, 1), 0.3f, 1e-6f);
}

// Automation may arrive before the audio thread has played a single block:
// the host has just resumed the instance (or not yet) and restores the
// project on its user thread while its audio thread already sends automation;
// the editor's knobs and combo boxes may be moved on the user thread between
// the restores. The writes wait for the first block like every other write
// made outside it: applied at once they would run the OFF trigger's check
// over the layers and voices a restore is freeing, and the controller writes
// of two threads would meet in the same tables.
TEST_F(ThreadStress, WritesBeforeTheFirstPlayedBlockWaitForIt) {
  const std::string path = writeExtra("early.txt",
                                      "VSTVARS 2\r\nVSTVAR 0, 0, \"Stop\", \"\", 0, 1, 1\r\n"
                                      "VSTVAR 1, 0.5, \"Level\", \"\", 0, 10, 1\r\n"
                                      "LAYER\r\nOFFMCCT 600, 0.5, 1\r\nOUT = GAIN * 0.1\r\n"
                                      "LAYER\r\nOFFMCCT 600, 0.5, 1\r\nOUT = GAIN * 0.05\r\n");
  std::vector<char> chunk(sizeof(PluginChunk), '\0');
  std::memcpy(chunk.data(), path.c_str(), path.size() + 1);
  struct Case {
    const char* what;
    bool resumed;
    bool editor;
  };
  const Case cases[] = {
      {"host automation, not resumed yet", false, false},
      {"host automation, resumed, no block played yet", true, false},
      {"and the editor's knob and combo box, resumed, no block played yet", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Plugin& p = create();
    dispatch(vst::effSetSampleRate, 0, 0, nullptr, 48000.0f);
    dispatch(vst::effSetBlockSize, 0, kBlock);
    if (c.resumed) dispatch(vst::effMainsChanged, 0, 1);
    dispatch(vst::effSetChunk, 0, static_cast<vst::VstIntPtr>(chunk.size()), chunk.data());
    ASSERT_TRUE(anyOffTriggerOn(p, 600));
    std::atomic<bool> stop{false};
    std::atomic<int> writes{0};
    std::thread writer([&] {
      for (int n = 0; !stop.load(); ++n) {
        effect_->setParameter(effect_, 0, (n & 1) ? 1.0f : 0.0f);
        effect_->setParameter(effect_, 1, static_cast<float>(n % 10) / 10.0f);
        writes.fetch_add(1);
      }
    });
    for (int round = 0; round < 6; ++round) {
      const int before = writes.load();
      while (writes.load() < before + 2) std::this_thread::yield();
      dispatch(vst::effSetChunk, 0, static_cast<vst::VstIntPtr>(chunk.size()), chunk.data());
      for (int n = 0; c.editor && n < 50; ++n) {
        editorControllerWrite(p, kMccVstVar, (n & 1) ? 1.0f : 0.0f, (n & 1) ? 1.0f : 0.0f);
        editorControllerWrite(p, kMccTemperament, static_cast<float>(n & 1), 0.0f);
      }
    }
    stop = true;
    writer.join();
    if (!c.resumed) dispatch(vst::effMainsChanged, 0, 1);
    // The last write shows at once, as the host and the editor read it back;
    // the first block applies it.
    if (c.editor)
      editorControllerWrite(p, kMccVstVar + 1, 3.0f, 0.3f);
    else
      effect_->setParameter(effect_, 1, 0.3f);
    EXPECT_NEAR(effect_->getParameter(effect_, 1), 0.3f, 1e-6f);
    EXPECT_EQ(parameterDisplayText(p, 1), "3");
    EXPECT_EQ(loadVarValue(p.vstVars, 1), 0.0f);  // as the last restore left it
    renderSilentBlock();
    EXPECT_NEAR(loadVarValue(p.vstVars, 1), 3.0f, 1e-6f);
  }
}

TEST_F(ThreadStress, RenderWhileTheHostLoadsSuspendsSetsAndRestores) {
  Plugin& p = *static_cast<Plugin*>(effect_->object);
  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};
  std::atomic<bool> badOutput{false};
  std::thread audio([&] {
    std::vector<float> left(kBlock), right(kBlock), inLeft(kBlock), inRight(kBlock);
    float* outputs[] = {left.data(), right.data(), left.data(), right.data()};
    float* inputs[] = {inLeft.data(), inRight.data(), inLeft.data(), inRight.data()};
    for (int n = 0; !stop.load(); ++n) {
      const int key = 48 + n % 24;
      sendMidi(0x90, key, 100, n % kBlock);
      sendMidi(0xB0, 1, n % 128, 3);
      if (n % 3 == 0) sendMidi(0x80, key - 3, 0, 7);
      if (n % 50 == 0) sendMidi(0xB0, 123, 0, 0);  // all notes off
      // Sound off, reset all controllers and local control: each a suspend
      // and resume cycle of the audio thread's own.
      if (n % 37 == 0) sendMidi(0xB0, 120 + (n / 37) % 3, 0, 0);
      // Automation between blocks, on the audio thread.
      if (n % 4 == 0) effect_->setParameter(effect_, n % 6, static_cast<float>(n % 7) / 6.0f);
      effect_->processReplacing(effect_, inputs, outputs, kBlock);
      for (int s = 0; s < kBlock; ++s)
        if (!std::isfinite(left[s]) || !std::isfinite(right[s])) badOutput = true;
      blocks.fetch_add(1);
    }
  });

  // The host thread's rounds: each waits for the render to have run, so
  // that every step meets a running render.
  char text[64];
  for (int round = 0; round < 24; ++round) {
    const int before = blocks.load();
    while (blocks.load() < before + 2) std::this_thread::yield();
    switch (round % 6) {
      case 0:
        loadInstrument(p, paths_[(round / 6) % 2].c_str(), 1);
        break;
      case 1:
        idleLikeReads(p);
        break;
      case 2:
        dispatch(vst::effMainsChanged, 0, 0);
        dispatch(vst::effMainsChanged, 0, 1);
        break;
      case 3:
        for (int i = 0; i < 40; ++i)
          effect_->setParameter(effect_, i % 6, static_cast<float>(i % 11) / 10.0f);
        break;
      case 4: {
        void* saved = nullptr;
        const vst::VstIntPtr size = dispatch(vst::effGetChunk, 0, 0, &saved);
        EXPECT_GT(size, 0);
        if (size <= 0 || !saved) break;
        std::vector<char> copy(static_cast<const char*>(saved), static_cast<const char*>(saved) + size);
        dispatch(vst::effSetChunk, 0, size, copy.data());
        break;
      }
      default: {
        char display[] = "0.75";
        dispatch(vst::effString2Parameter, 0, 0, display);
        dispatch(vst::effGetParamDisplay, 0, 0, text);
        break;
      }
    }
  }
  const int before = blocks.load();
  while (blocks.load() < before + 2) std::this_thread::yield();
  stop = true;
  audio.join();
  EXPECT_FALSE(badOutput.load());
  ASSERT_LE(effect_->numOutputs, 4);
  ASSERT_LE(effect_->numInputs, 4);

  // The instance still plays: a note after the storm sounds.
  sendMidi(0xB0, 123, 0, 0);
  std::vector<float> left(kBlock), right(kBlock), inLeft(kBlock), inRight(kBlock);
  float* outputs[] = {left.data(), right.data(), left.data(), right.data()};
  float* inputs[] = {inLeft.data(), inRight.data(), inLeft.data(), inRight.data()};
  effect_->processReplacing(effect_, inputs, outputs, kBlock);
  sendMidi(0x90, 60, 100, 0);
  effect_->processReplacing(effect_, inputs, outputs, kBlock);
  float peak = 0.0f;
  for (float x : left) peak = std::fmax(peak, std::fabs(x));
  EXPECT_GT(peak, 0.0f);
}

TEST_F(ThreadStress, EditorKnobWritesWhileAnotherThreadLoads) {
  // The editor's knob on the user-interface thread while a host thread
  // loads instruments whose VARs have other ranges and scales, the render
  // running: the knob's write reads nothing the load writes (the value it
  // shows is the editor's own; the audio thread limits the value when it
  // applies it).
  Plugin& p = *static_cast<Plugin*>(effect_->object);
  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};
  std::thread audio([&] {
    while (!stop.load()) {
      renderSilentBlock();
      blocks.fetch_add(1);
    }
  });
  std::thread editor([&] {
    for (int n = 0; !stop.load(); ++n) {
      const float shown = static_cast<float>(n % 11) / 10.0f;
      editorControllerWrite(p, kMccVstVar + n % 3, shown * 4.0f, shown);
      if (n % 64 == 0) std::this_thread::yield();
    }
  });
  for (int round = 0; round < 8; ++round) {
    const int before = blocks.load();
    while (blocks.load() < before + 2) std::this_thread::yield();
    loadInstrument(p, paths_[round % 2].c_str(), 1);
  }
  stop = true;
  editor.join();
  audio.join();
  // The last load's VAR 2 (0.03125 .. 4, note lengths) takes a knob write,
  // limited and quantised when a block applies it.
  loadInstrument(p, paths_[0].c_str(), 1);
  renderSilentBlock();
  editorControllerWrite(p, kMccVstVar + 2, 9.0f, 1.0f);
  EXPECT_EQ(effect_->getParameter(effect_, 2), 1.0f);
  renderSilentBlock();
  EXPECT_EQ(loadVarValue(p.vstVars, 2), 4.0f);
}

TEST_F(ThreadStress, NotesTakeRefilledLinesWhileTheHostSuspendsAndReloads) {
  // An instrument whose REVERB layout a controller decides: chords on the
  // audio thread take lines made ahead with their heads touched, which the
  // pool's worker maps while the voices play, and every third chord more
  // lines than were made ahead, made in the render; the worker touches the
  // lines ended voices hand back; the host's thread meanwhile suspends and
  // resumes and reloads it and changes the sample rate without a suspend
  // (the worker is kept or restarted with the render held off).
  Plugin& p = *static_cast<Plugin*>(effect_->object);
  const std::string reverb = writeExtra(
      "refilled.txt", "POLY 80\r\nLAYER\r\nOUT = REVERB(SIN(FREQ) * 0.05, 0.6, 0.6, 3000, 1 + MCC1)\r\n");
  const std::string delay = writeExtra(
      "refilled_delay.txt", "LAYER\r\nOUT = DELAYF(SIN(FREQ) * 0.05, 0.01 + MCC1 / 1270, 0.5)\r\n");
  loadInstrument(p, reverb.c_str(), 1);
  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};
  std::atomic<bool> badOutput{false};
  std::thread audio([&] {
    std::vector<float> left(kBlock), right(kBlock), inLeft(kBlock), inRight(kBlock);
    float* outputs[] = {left.data(), right.data(), left.data(), right.data()};
    float* inputs[] = {inLeft.data(), inRight.data(), inLeft.data(), inRight.data()};
    for (int n = 0; !stop.load(); ++n) {
      // A chord of 24 (or 72) every 8 blocks, all notes off (voices end)
      // between.
      if (n % 8 == 0)
        for (int k = 0, chord = n % 24 == 16 ? 72 : 24; k < chord; ++k)
          sendMidi(0x90, 30 + k, 100, k % kBlock);
      if (n % 8 == 5) sendMidi(0xB0, 120, 0, 0);
      if (n % 8 == 6) sendMidi(0xB0, 1, n % 128, 0);
      effect_->processReplacing(effect_, inputs, outputs, kBlock);
      for (int s = 0; s < kBlock; ++s)
        if (!std::isfinite(left[s]) || !std::isfinite(right[s])) badOutput = true;
      blocks.fetch_add(1);
    }
  });
  for (int round = 0; round < 12; ++round) {
    const int before = blocks.load();
    while (blocks.load() < before + 9) std::this_thread::yield();
    switch (round % 3) {
      case 0:
        dispatch(vst::effMainsChanged, 0, 0);
        dispatch(vst::effMainsChanged, 0, 1);
        break;
      case 1:
        loadInstrument(p, (round % 2 ? delay : reverb).c_str(), 1);
        break;
      default:
        // A rate change without a suspend: new lines while the render runs.
        dispatch(vst::effSetSampleRate, 0, 0, nullptr, round % 2 ? 96000.0f : 48000.0f);
        break;
    }
  }
  stop = true;
  audio.join();
  EXPECT_FALSE(badOutput.load());
  EXPECT_TRUE(p.bufferPool.refilling());
}

}  // namespace
}  // namespace velostrin::test
