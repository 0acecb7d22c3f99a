// test-labels: threads
#include "compiler/loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "compiler/compile_driver.h"
#include "compiler/compiler_state.h"
#include "compiler_fixture.h"
#include "core/default_settings.h"
#include "core/lifecycle.h"
#include "engine/interpolation_kernel.h"
#include "platform/platform.h"

namespace velostrin {
namespace {

namespace fs = std::filesystem;
using test::CompilerFixture;
using test::writeFile;

class Loader : public CompilerFixture {};

TEST_F(Loader, WithoutAnInstrumentOnlySettingsCompiles) {
  setSettings("x = 1\r\n");
  const std::string text = load(".");
  Plugin& p = plugin();
  EXPECT_STREQ(p.names.programName, "(none)");
  EXPECT_EQ(sections(), -2);
  EXPECT_EQ(p.layers.count, 0);
  EXPECT_EQ(p.operationTable.operationCount, 1);  // Settings.ini's statement, in COMMON
  EXPECT_EQ(text, std::string(kRule) +
                      "****************** INITIALIZATION COMPLETED SUCCESSFULLY. **************\r\n" + kRule);
}

TEST_F(Loader, TheSamePathWithModeZeroIsNotCompiledAgain) {
  const std::string path = writeInstrument("same.txt", "LAYER\r\nOUT = 1\r\n");
  load(path);
  const LayerRecord* records = plugin().layers.records;
  EXPECT_EQ(sections(), 1);
  // The file changes on disk: a load that compiled would find two LAYERs.
  writeInstrument("same.txt", "LAYER\r\nOUT = 1\r\nLAYER\r\nOUT = 2\r\n");
  plugin().tape.cursor = 7;
  const std::string text = load(path, 0);
  EXPECT_EQ(plugin().layers.records, records);
  EXPECT_EQ(sections(), 1);
  EXPECT_EQ(plugin().tape.cursor, 0);
  EXPECT_NE(text.find(std::string(kRule) + "****************** File \"" + path + "\"\r\n" +
                      "****************** FILE ALREADY COMPILED. ******************************\r\n" + kRule),
            std::string::npos)
      << text;
  // Mode 1 compiles again.
  load(path, 1);
  EXPECT_EQ(sections(), 2);
  EXPECT_STREQ(plugin().names.programName, "same");
  EXPECT_STREQ(plugin().names.instrumentPath, path.c_str());
  EXPECT_EQ(plugin().names.instrumentFolder, folder_.string());
}

TEST_F(Loader, RelativeNamesAreTakenFromTheDataFolderFirst) {
  writeFile(dataFolder() / "rel.txt", "LAYER\r\nOUT = 1\r\n");
  // A file of the same name in the current directory is not the one loaded.
  const fs::path previous = fs::current_path();
  fs::current_path(folder_);
  writeFile(folder_ / "rel.txt", "LAYER\r\nOUT = 1\r\nLAYER\r\nOUT = 2\r\n");
  load("rel.txt");
  fs::current_path(previous);
  EXPECT_EQ(errors(), 0) << log();
  EXPECT_EQ(sections(), 1);
  EXPECT_STREQ(plugin().names.instrumentPath, "rel.txt");
  EXPECT_EQ(fs::path(plugin().names.instrumentFolder), dataFolder());
}

TEST_F(Loader, ALoadWhileAnotherRunsIsIgnored) {
  const std::string path = writeInstrument("busy.txt", "LAYER\r\nOUT = 1\r\n");
  plugin().ui.busyState = 2;
  load(path);
  EXPECT_EQ(log(), "");
  EXPECT_STRNE(plugin().names.programName, "busy");
  plugin().ui.busyState = 0;
  load(path);
  EXPECT_STREQ(plugin().names.programName, "busy");
  EXPECT_EQ(plugin().ui.busyState.load(), 0);
}

TEST_F(Loader, FfmpegIsLookedForInTheDocumentsFolderThenOnThePath) {
#ifndef _WIN32
  // A PATH of one folder of the test's own, empty for now.
  const fs::path bin = dataFolder().parent_path() / "bin";
  fs::create_directories(bin);
  test::ScopedEnvironment path("PATH", bin.string());
  plugin().names.ffmpegPath[0] = '\0';  // found on the real PATH when the plug-in was made
#endif
  load(".");
  EXPECT_STREQ(plugin().names.ffmpegPath, "");
#ifndef _WIN32
  // On Linux a program on the PATH is taken when the data folder has none.
  writeFile(bin / "ffmpeg", "");
  load(".");
  EXPECT_STREQ(plugin().names.ffmpegPath, "") << "a file that cannot be run is no program";
  fs::permissions(bin / "ffmpeg", fs::perms::owner_exec, fs::perm_options::add);
  load(".");
  EXPECT_EQ(fs::path(plugin().names.ffmpegPath), fs::canonical(bin / "ffmpeg"));
#endif
#ifdef _WIN32
  const fs::path ffmpeg = dataFolder() / "ffmpeg" / "bin" / "ffmpeg.exe";
#else
  const fs::path ffmpeg = dataFolder() / "ffmpeg" / "bin" / "ffmpeg";
#endif
  writeFile(ffmpeg, "");
  plugin().names.ffmpegPath[0] = '\0';
  load(".");
  EXPECT_EQ(fs::path(plugin().names.ffmpegPath), ffmpeg);  // the data folder comes first
}

TEST_F(Loader, ErrorsLeaveTheLogVisibleAndEveryLoadStartsFromTheDefaults) {
  const std::string bad = writeInstrument("bad.txt", "DEBUG 0\r\nSILTH 0.5\r\nx = (\r\n");
  load(bad);
  EXPECT_EQ(errors(), 1);
  EXPECT_EQ(plugin().log.debugLevel, 1);
  EXPECT_NE(plugin().engine.silenceThreshold, 1e-7f);
  const std::string good = writeInstrument("good.txt", "LAYER\r\nOUT = 1\r\n");
  load(good);
  EXPECT_EQ(errors(), 0);
  EXPECT_EQ(plugin().log.debugLevel, 0);
  EXPECT_EQ(plugin().engine.silenceThreshold, 1e-7f);
}

TEST_F(Loader, EveryLoadBuildsTheDefaultKernel) {
  load(".");
  const QualityState& q = plugin().quality;
  ASSERT_NE(q.sincTable, nullptr);
  EXPECT_EQ(q.kernelSize, 4096);
  EXPECT_EQ(q.zeroCrossings, 7);
  EXPECT_EQ(q.kernelScale, 512.0f);
  EXPECT_EQ(q.firTaps, 1);
  EXPECT_EQ(q.decimationFir[0], 1.0f);
  EXPECT_EQ(q.subSteps, 1);
  EXPECT_EQ(q.filterOversampling, 1);
  EXPECT_EQ(q.antiAliasCutoff, 0.28f);
}

// The render's overflow and NaN watchdog runs only for a POST record that is
// not suspended: an instrument without a POST section leaves it idle.
TEST_F(Loader, ThePostRecordIsIdleOrReadyAfterALoad) {
  const struct {
    const char* text;
    float state;
  } cases[] = {
      {"LAYER\r\nOUT = 1\r\n", -1.0f},
      {"POST\r\nOUT = IN * 0.5\r\nLAYER\r\nOUT = 1\r\n", 1.0f},
  };
  for (const auto& c : cases) {
    const std::string text = load(writeInstrument("post.txt", c.text));
    EXPECT_EQ(plugin().voices.voices[kPostSectionIndex].frequencyAndState, c.state) << text;
    EXPECT_EQ(errors(), 0) << text;
  }
}

// The factory's Settings.ini compiles without an error, and an instrument
// loaded after it starts its own count at 0.
TEST_F(Loader, TheDefaultSettingsCompile) {
  setSettings(defaultSettingsText(800, 180, ""));
  const std::string text = load(".");
  EXPECT_EQ(errors(), 0) << text;
  EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
  EXPECT_NE(text.find("****************** INITIALIZATION COMPLETED SUCCESSFULLY. **************\r\n"),
            std::string::npos)
      << text;
  // VSTVARS, QUALITY, DEBUG and DPIAWARE took their lines without an error.
  EXPECT_EQ(plugin().engine.vstVarCount, 12);
  EXPECT_EQ(effect_->numParams, 12);

  const std::string path = writeInstrument("after.txt", "LAYER\r\nOUT = 1\r\n");
  const std::string second = load(path);
  EXPECT_EQ(errors(), 0);
  EXPECT_NE(second.find("****************** COMPILATION OK: 0 ERRORS DETECTED. ******************\r\n"),
            std::string::npos);
}

TEST_F(Loader, ReplayFilesAreDeletedAtTheStartOfALoad) {
  writeFile(lastReplayPath(plugin()), "VAR1 = 1\r\n");
  writeFile(last2ReplayPath(plugin()), "VAR2 = 1\r\n");
  load(writeInstrument("replay.txt", "LAYER\r\nOUT = 1\r\n"));
  EXPECT_EQ(record(1).operationCount, 1);
  EXPECT_FALSE(fs::exists(lastReplayPath(plugin())));
  EXPECT_FALSE(fs::exists(last2ReplayPath(plugin())));
}

// The render as a host drives it, on a thread of its own, watching what the
// load lets it see.
class LoaderRender : public CompilerFixture {
 protected:
  struct Seen {
    // Lowest and highest section counter seen playing during the load (-1: none).
    int lowestPlayedWhileBusy = -1;
    int highestPlayedWhileBusy = -1;
    int blocksSuspendedWhileBusy = 0;
  };

  // Writes a file of `layers` LAYERs, each long enough to take a while.
  std::string writeLongInstrument(int layers) {
    std::string text = "base = 1\r\n";
    for (int l = 0; l < layers; ++l) {
      text += "LAYER\r\n";
      for (int s = 0; s < 120; ++s)
        text += "v" + std::to_string(s) + " = base * " + std::to_string(s + 2) + "\r\n";
      text += "OUT = v0 * 0.001\r\n";
    }
    return writeInstrument("long.txt", text);
  }

  // Runs `load` on this thread while a render thread processes blocks and
  // reads the published records as note on does.
  Seen renderDuring(const std::function<void()>& load) {
    Plugin& p = plugin();
    std::atomic<bool> stop{false};
    Seen seen;
    std::thread audio([&] {
      const int channels = std::max(effect_->numInputs, effect_->numOutputs);
      std::vector<std::vector<float>> buffers(static_cast<size_t>(channels), std::vector<float>(32));
      std::vector<float*> pointers;
      for (std::vector<float>& b : buffers) pointers.push_back(b.data());
      float** outputs = pointers.data();
      vst::VstMidiEvent note{};
      note.type = vst::kVstMidiType;
      note.byteSize = sizeof note;
      note.midiData[0] = static_cast<char>(0x90);
      note.midiData[1] = 60;
      note.midiData[2] = 100;
      vst::VstEvents events{};
      events.numEvents = 1;
      events.events[0] = reinterpret_cast<vst::VstEvent*>(&note);
      int block = 0;
      while (!stop) {
        if (++block % 64 == 0) effect_->dispatcher(effect_, vst::effProcessEvents, 0, 0, &events, 0.0f);
        effect_->processReplacing(effect_, outputs, outputs, 32);
        AudioCallbackScope scope(p);
        const bool busy = p.ui.busyState.load() != 0;
        if (p.flags.suspendRequest.load()) {
          p.flags.renderAck.store(1);
          if (busy) ++seen.blocksSuspendedWhileBusy;
          continue;
        }
        const int sections = p.layers.sectionCounter.load();
        int32_t operations = 0;
        for (int k = 1; k <= sections && k < p.layers.count; ++k) {
          const LayerRecord& r = p.layers.records[k];
          for (int i = 0; i < r.operationCount; ++i) operations += r.operations[i].opcode;
        }
        // Busy before and after the reads: a thread preempted between its
        // reads of the busy flag and of the hold could otherwise pair a busy
        // flag from during the load with a hold already lifted after it.
        const bool stillBusy = p.ui.busyState.load() != 0;
        if (busy && stillBusy && operations != 0) {
          if (seen.lowestPlayedWhileBusy < 0) seen.lowestPlayedWhileBusy = sections;
          seen.highestPlayedWhileBusy = sections;
        }
      }
    });
    load();
    stop = true;
    audio.join();
    return seen;
  }
};

TEST_F(LoaderRender, ALongFilePlaysItsFirstLayersWhileTheRestCompiles) {
  const std::string path = writeLongInstrument(40);
  Plugin& p = plugin();
  dispatch(vst::effMainsChanged, 0, 1);
  // The editor's Reload: suspend, load, resume.
  const Seen seen = renderDuring([&] {
    p.suspend();
    loadInstrument(p, path.c_str(), 1, LoadHold::kLiftFromThirdLayer);
    p.resume();
  });
  EXPECT_EQ(errors(), 0) << log();
  EXPECT_EQ(sections(), 40);
  // Nothing plays before the third LAYER compiles; then the first LAYERs play
  // while later ones still compile.
  EXPECT_GE(seen.lowestPlayedWhileBusy, 2);
  EXPECT_LT(seen.lowestPlayedWhileBusy, 40);
}

TEST_F(LoaderRender, ResumesOwnLoadPlaysItsFirstLayersWhileTheRestCompiles) {
  const std::string path = writeLongInstrument(40);
  Plugin& p = plugin();
  dispatch(vst::effMainsChanged, 0, 1);
  std::strncpy(p.names.instrumentPath, path.c_str(), sizeof p.names.instrumentPath - 1);
  p.names.instrumentLoaded = 0;
  const Seen seen = renderDuring([&] {
    p.suspend();
    p.resume();
  });
  EXPECT_EQ(sections(), 40);
  EXPECT_GE(seen.lowestPlayedWhileBusy, 2);
  EXPECT_LT(seen.lowestPlayedWhileBusy, 40);
  EXPECT_EQ(p.flags.suspendRequest.load(), 0);
}

TEST_F(LoaderRender, AStateRestoreKeepsTheRenderOffForTheWholeLoad) {
  const std::string path = writeLongInstrument(12);
  Plugin& p = plugin();
  dispatch(vst::effMainsChanged, 0, 1);
  std::vector<char> chunk(512, '\0');
  std::memcpy(chunk.data(), path.data(), path.size());
  const Seen seen = renderDuring(
      [&] { dispatch(vst::effSetChunk, 0, static_cast<vst::VstIntPtr>(chunk.size()), chunk.data()); });
  EXPECT_EQ(sections(), 12);
  EXPECT_EQ(seen.highestPlayedWhileBusy, -1);
  EXPECT_EQ(p.flags.suspendRequest.load(), 0);  // lifted by the restore once it ended
}

TEST_F(LoaderRender, ALoadWithoutASuspendHoldsTheRenderItself) {
  const std::string first = writeLongInstrument(8);
  Plugin& p = plugin();
  dispatch(vst::effMainsChanged, 0, 1);
  // Loads one after the other with the render running: each frees what the
  // render may be reading only with the render held off.
  const Seen seen = renderDuring([&] {
    for (int i = 0; i < 3; ++i) loadInstrument(p, first.c_str(), 1);
  });
  EXPECT_EQ(sections(), 8);
  EXPECT_GT(seen.blocksSuspendedWhileBusy, 0);
  EXPECT_EQ(p.flags.suspendRequest.load(), 0);
}

}  // namespace
}  // namespace velostrin
