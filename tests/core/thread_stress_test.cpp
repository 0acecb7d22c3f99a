// test-labels: threads
// The audio thread and a host thread at work on one instance at once, as a
// host drives it: the render and MIDI on one thread; loads of instruments with
// VARs, parameter displays, suspend and resume, parameter changes and state
// restores on the other. Run under ThreadSanitizer this shows every value the
// two share without an atomic or the render's hold; anywhere it shows that no
// round crashes, hangs or leaves the instance unable to play.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "compiler/loader.h"
#include "core/core_fixture.h"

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
  void sendMidi(int status, int data1, int data2, int delta) {
    vst::VstMidiEvent e{};
    e.type = vst::kVstMidiType;
    e.byteSize = sizeof e;
    e.deltaFrames = delta;
    e.midiData[0] = static_cast<char>(status);
    e.midiData[1] = static_cast<char>(data1);
    e.midiData[2] = static_cast<char>(data2);
    struct {
      vst::VstInt32 numEvents;
      vst::VstIntPtr reserved;
      vst::VstEvent* events[1];
    } block{1, 0, {reinterpret_cast<vst::VstEvent*>(&e)}};
    effect_->dispatcher(effect_, vst::effProcessEvents, 0, 0, &block, 0.0f);
  }

  std::filesystem::path folder_;
  std::string paths_[2];
};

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
        readEveryParameter();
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

}  // namespace
}  // namespace velostrin::test
