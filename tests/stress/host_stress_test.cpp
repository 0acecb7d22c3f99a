// test-labels: threads
// A hostile host's threads on one instance for a while, at random times: the
// render thread (MIDI with program and bank changes, and blocks of random
// sizes), a host thread (loads, parameter changes, displays and saves, state
// restores of earlier saves of any of the instruments, program changes,
// suspends and resumes, the editor's tape clear) and a note thread
// (notes started and released from outside the audio thread). The render
// thread also sends the channel-mode messages hosts send on stop and panic,
// and automation between blocks. The instruments tie a VAR to the
// temperament and one to channel 1's program, play and record the tape, and
// change the channel counts with IO lines: the host accepts at once and
// hands its audio thread exactly as many channel pointers as it knows of,
// taking new counts up at its next cycle (a cycle it began before its
// answer still has the old arrays).
// The run lasts VELOSTRIN_STRESS_SECONDS when that is set (scripts/stress.sh
// runs it for minutes under ThreadSanitizer and under the address and
// undefined-behaviour sanitizers); the regular suites run it for a few dozen
// host steps.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "compiler/loader.h"
#include "core/core_fixture.h"
#include "core/state_chunk.h"
#include "midi/note_off.h"
#include "midi/note_on.h"
#include "sequencer/sequencer.h"
#include "support/host_midi.h"

namespace velostrin::test {
namespace {

double hostStressSeconds() {
  const char* text = std::getenv("VELOSTRIN_STRESS_SECONDS");
  return text ? std::atof(text) : 0.0;
}

// Host steps of the short run the regular suites make.
constexpr int kShortRunSteps = 16;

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

// The channel counts the host's audio thread passes. An IO change is
// accepted at once; the audio thread takes the new counts up at its next
// cycle.
struct StressHostChannels {
  std::atomic<int> inputs{0}, outputs{0};
  // The counts accepted last and not taken up yet, both in one word
  // (inputs * 1024 + outputs), -1 none.
  std::atomic<int> pending{-1};
};

StressHostChannels& stressChannels() {
  static StressHostChannels channels;
  return channels;
}

vst::VstIntPtr VELOSTRIN_VSTCALL stressHost(vst::AEffect* e, vst::VstInt32 opcode, vst::VstInt32 index,
                                            vst::VstIntPtr value, void* ptr, float opt) {
  if (opcode != vst::audioMasterIOChanged) return fakeHost(e, opcode, index, value, ptr, opt);
  StressHostChannels& h = stressChannels();
  h.pending = e->numInputs * 1024 + e->numOutputs;
  return 1;
}

class HostStress : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    platform::setModuleFileNameOverride((libraryFolder_ / "Velostrin.dll").string());
    effect_ = VSTPluginMain(stressHost);
    ASSERT_NE(effect_, nullptr);
    effects_.push_back(effect_);
    StressHostChannels& h = stressChannels();
    h.pending = -1;
    h.inputs = effect_->numInputs;
    h.outputs = effect_->numOutputs;
    const std::filesystem::path folder = instrumentFolder();
    const char* texts[] = {
        "VSTVARS 6\r\nVSTVAR 0, 0.5, \"Level\", \"dB\", 0, 1, 1\r\n"
        "VSTVAR 1, 2, \"Mode\", \"\", 0, 3, 2\r\nVSTVAR 4, 0, \"Tuning\", \"\", 0, 1, 1\r\n"
        "VSTVAR 5, 0, \"Program\", \"\", 0, 127, 2\r\nTEMPERAMENTCC 604\r\nMIDICC 134, 0, 5\r\n"
        "PROGRAMNAME 3, 0, \"Three\"\r\nLAYER\r\nOUT = GAIN * 0.1\r\n",
        "VSTVARS 6\r\nIO 3, 4\r\nVSTVAR 0, 100, \"Cutoff\", \"Hz\", 20, 20000, 0\r\n"
        "SAMPLE 0, 0, 0, 0.5, 2, 0, 0, 0.3333, 3, 0\r\nGAINENV 1, 0, 0.002, 0, 0.04, 0.6, 0.05\r\n"
        "LAYER\r\nOUT = 0.15 * FILT(1, OSCG(\"Sg\", 0), 2500, 0)\r\nOUT3 = GAIN * 0.05 + IN1\r\n"
        "LAYER\r\nOUT = GAIN * 0.05\r\n",
        "VSTVARS 6\r\nIO 0, 1\r\nVSTVAR 4, 0, \"Tuning\", \"\", 0, 1, 1\r\nTEMPERAMENTCC 604\r\n"
        "SEQUENCERI \"ACTIVATE 0\"\r\nLAYER\r\nOUT = GAIN * 0.25\r\n",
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

  void sendMidi(int status, int data1, int data2, int delta) { sendHostMidi(effect_, status, data1, data2, delta); }

  // One of the host's user-thread steps, chosen at random: loads, the
  // editor's and the host's looks at parameters and the log, suspends,
  // parameter writes, saves and restores (of up to four kept saves), the
  // tape's clearing and the host's program change.
  void hostStep(Plugin& p, std::mt19937& random, std::vector<std::vector<char>>& saves, long long& restores) {
    constexpr size_t kKeptSaves = 4;
    char text[128];
    switch (random() % 8) {
      case 0:
        loadInstrument(p, paths_[random() % paths_.size()].c_str(), 1);
        break;
      case 1: {
        // The editor's idle pass and the host's parameter view: displays
        // (the temperament's and the program's VARs among them), the log
        // and the flags it takes.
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
        // A save, and now and then a restore of it or of an earlier save,
        // perhaps of another instrument: the restore reloads the saved
        // instrument, whose IO line may raise or lower the channel counts
        // while the audio thread still renders with the old arrays.
        void* saved = nullptr;
        const vst::VstIntPtr size = dispatch(vst::effGetChunk, 0, 0, &saved);
        if (size <= 0 || !saved) break;
        std::vector<char> copy(static_cast<const char*>(saved), static_cast<const char*>(saved) + size);
        if (saves.size() < kKeptSaves)
          saves.push_back(std::move(copy));
        else
          saves[random() % kKeptSaves] = std::move(copy);
        if (random() % 2) break;
        const std::vector<char>& restored = saves[random() % saves.size()];
        dispatch(vst::effSetChunk, 0, static_cast<vst::VstIntPtr>(restored.size()),
                 const_cast<char*>(restored.data()));
        ++restores;
        break;
      }
      case 5: {
        char display[] = "0.75";
        dispatch(vst::effString2Parameter, static_cast<int>(random() % 6), 0, display);
        dispatch(vst::effGetProgramName, 0, 0, text);
        break;
      }
      case 6:
        // The editor's ctrl/shift-click on the sequencer's knob.
        clearTapeAndRewind(p);
        break;
      default:
        // The host's program change (the plug-in shows one program) and
        // its look at the program and the vendor.
        dispatch(vst::effBeginSetProgram);
        dispatch(vst::effSetProgram, 0, 0);
        dispatch(vst::effEndSetProgram);
        dispatch(vst::effGetProgram);
        dispatch(vst::effGetVendorString, 0, 0, text);
        break;
    }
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
  const unsigned seed = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
  if (seconds > 0.0) std::printf("HostStress seed %u for %.0f s\n", seed, seconds);
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  Plugin& p = *static_cast<Plugin*>(effect_->object);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};
  std::atomic<bool> badOutput{false};
  // What each thread did, for the long run's summary.
  long long midiEvents = 0, channelChanges = 0, userNotes = 0;

  std::thread audio([&] {
    std::mt19937 random(seed);
    StressHostChannels& h = stressChannels();
    // One block of samples per channel the host may have; each cycle hands
    // over pointer arrays of exactly the counts it knows of.
    std::vector<std::vector<float>> buffers(16, std::vector<float>(512));
    while (!stop.load()) {
      const int pending = h.pending.exchange(-1);
      if (pending >= 0) {
        channelChanges += pending != h.inputs.load() * 1024 + h.outputs.load();
        h.outputs = pending % 1024;
        h.inputs = pending / 1024;
      }
      const int inputs = h.inputs.load(), outputs = h.outputs.load();
      std::unique_ptr<float*[]> in(new float*[static_cast<size_t>(inputs)]);
      std::unique_ptr<float*[]> out(new float*[static_cast<size_t>(outputs)]);
      for (int c = 0; c < inputs; ++c) in[c] = buffers[8 + c % 8].data();
      for (int c = 0; c < outputs; ++c) out[c] = buffers[c % 8].data();
      const int frames = 1 + static_cast<int>(random() % 512);
      const int events = static_cast<int>(random() % 4);
      midiEvents += events;
      for (int i = 0; i < events; ++i) {
        static const int kStatus[] = {0x90, 0x80, 0xB0, 0xE0, 0xD0, 0xC0};
        sendMidi(kStatus[random() % 6] | static_cast<int>(random() % 2), 36 + static_cast<int>(random() % 60),
                 static_cast<int>(random() % 128),
                 static_cast<int>(random() % static_cast<unsigned>(frames)));
      }
      // Program and bank changes on channel 1, whose program a VAR shows.
      if (random() % 4 == 0) {
        sendMidi(0xB0, random() % 2 ? 0 : 32, static_cast<int>(random() % 128), 0);
        sendMidi(0xC0, static_cast<int>(random() % 8), 0, 0);
        midiEvents += 2;
      }
      // Channel-mode messages as hosts send them on stop and panic: sound
      // off, reset controllers, local control (each a suspend and resume of
      // the audio thread's own) and all notes off.
      if (random() % 16 == 0) {
        sendMidi(0xB0 | static_cast<int>(random() % 2), 120 + static_cast<int>(random() % 4), 0, 0);
        ++midiEvents;
      }
      // Automation on the audio thread, between blocks: the temperament's
      // VAR, the sequencer's (the tape plays and records) and the others.
      if (random() % 3 == 0)
        effect_->setParameter(effect_, static_cast<int>(random() % 8),
                              static_cast<float>(random() % 1001) / 1000.0f);
      effect_->processReplacing(effect_, in.get(), out.get(), frames);
      for (int c = 0; c < outputs; ++c)
        for (int s = 0; s < frames; ++s)
          if (!std::isfinite(out[c][s])) badOutput = true;
      blocks.fetch_add(1);
      hostStressPause(random);
    }
  });

  std::thread notes([&] {
    std::mt19937 random(seed + 1);
    // From before the audio thread's first block on.
    while (!stop.load()) {
      const int key = 36 + static_cast<int>(random() % 60);
      const int64_t now = p.samplepos.load();
      if (random() % 2)
        noteOn(p, key, 1 + static_cast<int>(random() % 127), 64, 0, 0, now + random() % 64, kNoTime, 1);
      else
        noteOff(p, key, 40, now + random() % 64, 0x80, 0.0f, -1, 0.0f, 0, -1);
      ++userNotes;
      hostStressPause(random);
    }
  });

  std::mt19937 random(seed + 2);
  // Saved states kept for later restores (of whichever instrument was
  // loaded when each was made).
  std::vector<std::vector<char>> saves;
  long long restores = 0;
  int step = 0;
  for (; seconds > 0.0 ? std::chrono::steady_clock::now() < end : step < kShortRunSteps; ++step) {
    hostStep(p, random, saves, restores);
    hostStressPause(random);
  }
  // A loaded machine may not have run the audio thread yet when a short run
  // ends: the run lasts until it has rendered a block (or a minute passed).
  const auto blockDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (blocks.load() == 0 && std::chrono::steady_clock::now() < blockDeadline) std::this_thread::yield();
  stop = true;
  audio.join();
  notes.join();
  if (seconds > 0.0)
    std::printf(
        "HostStress: %d blocks, %lld MIDI events, %lld channel count changes taken up by the host's "
        "audio thread, %lld notes from the note thread, %d host steps, %lld restores\n",
        blocks.load(), midiEvents, channelChanges, userNotes, step, restores);
  EXPECT_FALSE(badOutput.load());
  EXPECT_GT(blocks.load(), 0);
}

}  // namespace
}  // namespace velostrin::test
