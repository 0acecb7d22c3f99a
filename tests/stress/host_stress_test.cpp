// test-labels: threads
// A hostile host's threads on one instance for a while, at random times: the
// render thread (MIDI and blocks of random sizes), a host thread (loads,
// parameter changes and displays, state restores, suspends and resumes) and
// a note thread (notes started and released from outside the audio thread).
// The render thread also sends the channel-mode messages hosts send on stop
// and panic, and automation between blocks.
// The long run happens only when VELOSTRIN_STRESS_SECONDS is set
// (scripts/stress.sh runs it under ThreadSanitizer); the regular suites run
// a short case of a pair it found racing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "compiler/loader.h"
#include "core/core_fixture.h"
#include "core/state_chunk.h"
#include "midi/note_off.h"
#include "midi/note_on.h"

namespace velostrin::test {
namespace {

double hostStressSeconds() {
  const char* text = std::getenv("VELOSTRIN_STRESS_SECONDS");
  return text ? std::atof(text) : 0.0;
}

// Sleeps for a random short while (often not at all), so that the threads
// meet each other at ever different points.
void hostStressPause(std::mt19937& random) {
  const unsigned r = random() % 100;
  if (r < 50) return;
  if (r < 80) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
}

class HostStress : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    create();
    const std::filesystem::path folder = instrumentFolder();
    const char* texts[] = {
        "VSTVARS 4\r\nVSTVAR 0, 0.5, \"Level\", \"dB\", 0, 1, 1\r\n"
        "VSTVAR 1, 2, \"Mode\", \"\", 0, 3, 2\r\nLAYER\r\nOUT = GAIN * 0.1\r\n",
        "VSTVARS 6\r\nVSTVAR 0, 100, \"Cutoff\", \"Hz\", 20, 20000, 0\r\n"
        "SAMPLE 0, 0, 0, 0.5, 2, 0, 0, 0.3333, 3, 0\r\nGAINENV 1, 0, 0.002, 0, 0.04, 0.6, 0.05\r\n"
        "LAYER\r\nOUT = 0.15 * FILT(1, OSCG(\"Sg\", 0), 2500, 0)\r\nLAYER\r\nOUT = GAIN * 0.05\r\n",
        "VSTVARS 4\r\nSEQUENCERI \"ACTIVATE 0\"\r\nLAYER\r\nOUT = GAIN * 0.25\r\n",
    };
    for (const char* text : texts) {
      paths_.push_back((folder / ("stress" + std::to_string(paths_.size()) + ".txt")).string());
      writeFile(paths_.back(), text);
    }
    dispatch(vst::effSetSampleRate, 0, 0, nullptr, 48000.0f);
    dispatch(vst::effSetBlockSize, 0, 512);
    loadInstrument(*static_cast<Plugin*>(effect_->object), paths_[0].c_str(), 1);
    dispatch(vst::effMainsChanged, 0, 1);
  }

  void sendMidi(int status, int data1, int data2, int delta) {
    vst::VstMidiEvent e{};
    e.type = vst::kVstMidiType;
    e.byteSize = sizeof e;
    e.deltaFrames = delta;
    e.midiData[0] = static_cast<char>(status);
    e.midiData[1] = static_cast<char>(data1);
    e.midiData[2] = static_cast<char>(data2);
    vst::VstEvents block{1, 0, {reinterpret_cast<vst::VstEvent*>(&e), nullptr}};
    effect_->dispatcher(effect_, vst::effProcessEvents, 0, 0, &block, 0.0f);
  }

  std::vector<std::string> paths_;
};

// The host saves while the audio thread changes programs and banks: the
// saved record reads what the render sets (a short run of the pair the
// stress run first met racing).
TEST_F(HostStress, SavingWhileTheAudioThreadChangesPrograms) {
  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};
  std::thread audio([&] {
    std::vector<float> buffers(4 * 64);
    float* outputs[] = {&buffers[0], &buffers[64], &buffers[128], &buffers[192]};
    float* inputs[] = {&buffers[128], &buffers[192], &buffers[128], &buffers[192]};
    for (int n = 0; !stop.load(); ++n) {
      sendMidi(0xB0, 0, n % 128, 0);
      sendMidi(0xB0, 32, (n * 7) % 128, 1);
      sendMidi(0xC0 | (n % 16), n % 128, 0, 2);
      effect_->processReplacing(effect_, inputs, outputs, 64);
      blocks.fetch_add(1);
    }
  });
  for (int round = 0; round < 200; ++round) {
    void* saved = nullptr;
    EXPECT_GT(dispatch(vst::effGetChunk, 0, 0, &saved), 0);
    const int before = blocks.load();
    while (blocks.load() == before) std::this_thread::yield();
  }
  stop = true;
  audio.join();
  void* saved = nullptr;
  ASSERT_GT(dispatch(vst::effGetChunk, 0, 0, &saved), 0);
  const auto* record = static_cast<const PluginChunk*>(saved);
  for (int ch = 0; ch < 16; ++ch) {
    EXPECT_GE(record->programs[ch], 0);
    EXPECT_LE(record->programs[ch], 127);
  }
}

TEST_F(HostStress, RenderHostAndNoteThreadsAtRandomTimes) {
  const double seconds = hostStressSeconds();
  if (seconds <= 0.0) GTEST_SKIP() << "set VELOSTRIN_STRESS_SECONDS to run";
  const unsigned seed = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
  std::printf("HostStress seed %u for %.0f s\n", seed, seconds);
  Plugin& p = *static_cast<Plugin*>(effect_->object);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};
  std::atomic<bool> badOutput{false};

  std::thread audio([&] {
    std::mt19937 random(seed);
    std::vector<float> buffers(4 * 512);
    float* outputs[] = {&buffers[0], &buffers[512], &buffers[1024], &buffers[1536]};
    float* inputs[] = {&buffers[1024], &buffers[1536], &buffers[1024], &buffers[1536]};
    while (!stop.load()) {
      const int frames = 1 + static_cast<int>(random() % 512);
      const int events = static_cast<int>(random() % 4);
      for (int i = 0; i < events; ++i) {
        static const int kStatus[] = {0x90, 0x80, 0xB0, 0xE0, 0xD0, 0xC0};
        sendMidi(kStatus[random() % 6] | static_cast<int>(random() % 2), 36 + static_cast<int>(random() % 60),
                 static_cast<int>(random() % 128),
                 static_cast<int>(random() % static_cast<unsigned>(frames)));
      }
      // Channel-mode messages as hosts send them on stop and panic: sound
      // off, reset controllers, local control (each a suspend and resume of
      // the audio thread's own) and all notes off.
      if (random() % 16 == 0)
        sendMidi(0xB0 | static_cast<int>(random() % 2), 120 + static_cast<int>(random() % 4), 0, 0);
      // Automation on the audio thread, between blocks.
      if (random() % 3 == 0)
        effect_->setParameter(effect_, static_cast<int>(random() % 8),
                              static_cast<float>(random() % 1001) / 1000.0f);
      effect_->processReplacing(effect_, inputs, outputs, frames);
      for (int s = 0; s < frames; ++s)
        if (!std::isfinite(outputs[0][s]) || !std::isfinite(outputs[1][s])) badOutput = true;
      blocks.fetch_add(1);
      hostStressPause(random);
    }
  });

  std::thread notes([&] {
    std::mt19937 random(seed + 1);
    while (!stop.load()) {
      const int key = 36 + static_cast<int>(random() % 60);
      const int64_t now = p.samplepos.load();
      if (random() % 2)
        noteOn(p, key, 1 + static_cast<int>(random() % 127), 64, 0, 0, now + random() % 64, kNoTime, 1);
      else
        noteOff(p, key, 40, now + random() % 64, 0x80, 0.0f, -1, 0.0f, 0, -1);
      hostStressPause(random);
    }
  });

  std::mt19937 random(seed + 2);
  char text[128];
  while (std::chrono::steady_clock::now() < end) {
    switch (random() % 7) {
      case 0:
        loadInstrument(p, paths_[random() % paths_.size()].c_str(), 1);
        break;
      case 1: {
        // The editor's idle pass: displays, the log and the flags it takes.
        readEveryParameter();
        text[0] = logText(p.log).empty() ? '\0' : 'x';
        p.ui.parameterDisplaysChanged.exchange(0);
        p.ui.programTableChanged.exchange(0);
        break;
      }
      case 2:
        dispatch(vst::effMainsChanged, 0, 0);
        hostStressPause(random);
        dispatch(vst::effMainsChanged, 0, 1);
        break;
      case 3:
        for (int i = 0; i < 20; ++i)
          effect_->setParameter(effect_, static_cast<int>(random() % 8),
                                static_cast<float>(random() % 1001) / 1000.0f);
        break;
      case 4: {
        void* saved = nullptr;
        const vst::VstIntPtr size = dispatch(vst::effGetChunk, 0, 0, &saved);
        if (size <= 0 || !saved) break;
        std::vector<char> copy(static_cast<const char*>(saved), static_cast<const char*>(saved) + size);
        dispatch(vst::effSetChunk, 0, size, copy.data());
        break;
      }
      case 5: {
        char display[] = "0.75";
        dispatch(vst::effString2Parameter, static_cast<int>(random() % 4), 0, display);
        dispatch(vst::effGetProgramName, 0, 0, text);
        break;
      }
      default:
        dispatch(vst::effGetProgram);
        dispatch(vst::effGetVendorString, 0, 0, text);
        break;
    }
    hostStressPause(random);
  }
  stop = true;
  audio.join();
  notes.join();
  EXPECT_FALSE(badOutput.load());
  EXPECT_GT(blocks.load(), 0);
}

}  // namespace
}  // namespace velostrin::test
