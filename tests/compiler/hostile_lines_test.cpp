// Hostile instrument files through a whole load: repeated prefixes, empty
// fields, huge and non-finite numbers, truncated lines, and paths that name a
// folder or a device, for INCLUDE, for the instrument itself and for the
// instrument a restored project names. Every load must end (a guard stops the
// run when one does not: a hang of the host's thread is a fault like a crash),
// with no sanitizer report, and with the errors that are due counted.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/types.h>
#endif

#include "compiler_fixture.h"
#include "samples/audio_fixtures.h"
#include "support/peak_heap.h"
#include "core/state_chunk.h"
#include "engine/hang_guard.h"

namespace velostrin {
namespace {

namespace fs = std::filesystem;
using test::CompilerFixture;
using test::HangGuard;
using test::beginHeapPeak;
using test::heapPeakAbove;
using test::WavFields;
using test::wavFile;
using test::writeBytes;
using test::writeFile;

// A load that never returns would otherwise hang the whole run without
// naming the case; 120 s is generous for a load of a few lines under the
// sanitizers.
constexpr std::chrono::seconds kHostileLineBound{120};

constexpr int kAnyErrorCount = -1;

struct HostileCase {
  const char* name;
  std::string line;     // one line of the instrument, in COMMON
  int errors;           // errors counted by the load, or kAnyErrorCount
  const char* message;  // a text the log must hold, or null
};

class HostileInstrumentLines : public CompilerFixture {
 protected:
  // Loads an instrument of COMMON `line` and one LAYER, under the guard.
  std::string loadGuarded(const std::string& what, const std::string& path) {
    HangGuard guard(what, kHostileLineBound);
    return load(path);
  }

  void runCase(const HostileCase& c) {
    SCOPED_TRACE(c.name);
    const std::string path =
        writeInstrument("hostile.txt", "a = 1\r\n" + c.line + "\r\nLAYER\r\nOUT = a\r\n");
    const std::string text = loadGuarded(c.name, path);
    if (c.errors != kAnyErrorCount) {
      EXPECT_EQ(errors(), c.errors) << text;
    }
    if (c.message) {
      EXPECT_NE(text.find(c.message), std::string::npos) << text;
    }
    // The file's LAYER compiled whatever its COMMON line did.
    EXPECT_EQ(sections(), 1) << text;
  }
};

TEST_F(HostileInstrumentLines, EveryLoadEndsAndCountsItsErrors) {
  setSettings("");
  const std::string longSum = "x = " + std::string(6000, '1') + " + 1";
  std::string manyTerms = "x = 1";
  while (manyTerms.size() < 12000) manyTerms += " + 1";
  const HostileCase cases[] = {
      // Prefixes given twice: the second EXECIF read the first one's numbers
      // for ever.
      {"EXECIF twice", "EXECIF 1, 2, 3 EXECIF 1, 2, 3 x = 1", 1, "\"EXECIF\" can be given only once"},
      {"EXECIF, HOLD, EXECIF", "EXECIF 1, 2, 3 HOLD EXECIF 1, 2, 3 x = 1", 1,
       "\"EXECIF\" can be given only once"},
      {"HOLD twice", "HOLD HOLD x = 1", 1, "\"HOLD\" can be given only once"},
      {"HOLD then two EXECIF", "HOLD EXECIF 1, 2, 3 EXECIF 1, 2, 3 x = 1", 1, "Invalid numeric constant"},
      {"EXECIF of huge numbers", "EXECIF 1e300, -1e300, 2147483647, -2147483648, 1e300, -1e300, 1e300 x = 1",
       0, nullptr},
      {"EXECIF of INT_MAX", "EXECIF 2147483647, 2147483647, 2147483647 x = 1", 0, nullptr},
      {"EXECIF without numbers", "EXECIF , , x = 1", 1, "Invalid numeric constant"},
      // Empty fields.
      {"MIDIOUT with empty fields", "MIDIOUT 7,,,a", 0, nullptr},
      {"MIDIOUT with every field empty", "MIDIOUT ,,,a", 0, nullptr},
      {"MIDIOUT without an expression", "MIDIOUT 7,,,", 1, nullptr},
      {"MIDIOUT of huge numbers", "MIDIOUT 1e300, 2147483647, 1e300, a", 1, "<channel> must be between"},
      {"MIDIOUT of a huge controller", "MIDIOUT 2147483648, 0, 1, a", 1, "<mcc> must be between"},
      {"MIDIOUT of a NaN time", "MIDIOUT 7, 0, nan, a", 1, "<T> must be between 0 and 16"},
      {"MIDIOUT of an unreadable time", "MIDIOUT 7, 0, -inf, a", 0, nullptr},
      {"call with empty arguments", "x = MAX(, )", 1, nullptr},
      {"empty EXECIF numbers", "EXECIF 1,,3 x = 1", 1, "Invalid numeric constant at parameter #2"},
      // Huge and non-finite numbers.
      {"huge constant", "x = 1e300 * 1e300", 0, nullptr},
      {"tiny constant", "x = 1e-300 / 1e-300", 0, nullptr},
      {"INT_MAX products", "x = 2147483647 * 2147483647 - -2147483648", 0, nullptr},
      {"NaN as a name", "x = nan + inf", 1, "variable is UNDEFINED"},
      {"MCC beyond every controller", "x = MCC(99999999999999999999)", 1, nullptr},
      {"VAR beyond every variable", "x = VAR(2147483648)", 1, nullptr},
      {"a number of thirty digits", longSum, 1, "NAME TOO LONG"},
      {"a statement longer than a line", manyTerms, kAnyErrorCount, nullptr},
      {"negations in a row", "x = - - - - -a ^ - -a", 0, nullptr},
      {"POLY of INT_MAX", "POLY 2147483647, 2147483647, 2147483647", 0, nullptr},
      {"POLY of huge numbers", "POLY -1e300, 1e300, -1e300, 1e300", 0, nullptr},
      {"DEBUG of huge numbers", "DEBUG 1e300, -1e300, 1e300", 0, nullptr},
      {"DEBUG of INT_MIN", "DEBUG -2147483648, -2147483648, -2147483648", 0, nullptr},
      // Truncated lines.
      {"open group", "x = (a", 1, "unmatched parenthesis"},
      {"open call", "x = SIN(", 1, nullptr},
      {"nothing after the operator", "x = a +", 1, nullptr},
      {"nothing after EXECIF", "EXECIF", 1, nullptr},
      {"EXECIF numbers only", "EXECIF 1, 2, 3", 1, "After the parameters there must be"},
      {"MIDIOUT alone", "MIDIOUT", 1, "required syntax MIDIOUT"},
      {"open quote", "x = \"abc", 1, "unmatched quotes"},
      {"trailing separator", "POLY 4,", 1, "invalid line terminator"},
      {"INCLUDE without a name", "INCLUDE \"\"", 1, nullptr},
      {"deep parentheses", "x = " + std::string(3000, '(') + "a" + std::string(3000, ')'), kAnyErrorCount,
       nullptr},
      // Folders and devices named by INCLUDE: never read.
      {"INCLUDE of the current folder", "INCLUDE \".\"", 1, "is a folder or a device, not a file"},
      {"INCLUDE of the parent folder", "INCLUDE \"..\"", 1, "is a folder or a device, not a file"},
#ifndef _WIN32
      {"INCLUDE of an endless device", "INCLUDE \"/dev/zero\"", 1, "\"/dev/zero\" is a folder or a device"},
      {"INCLUDE of the null device", "INCLUDE \"/dev/null\"", 1, "\"/dev/null\" is a folder or a device"},
      {"INCLUDE of the root folder", "INCLUDE \"/\"", 1, "is a folder or a device, not a file"},
#endif
  };
  for (const HostileCase& c : cases) runCase(c);
}

TEST_F(HostileInstrumentLines, FoldersAndDevicesAreNoInstrument) {
  setSettings("");
  fs::create_directories(folder_ / "folder.txt");
  std::vector<std::string> paths = {(folder_ / "folder.txt").string(), folder_.string()};
#ifndef _WIN32
  paths.push_back("/dev/zero");
  paths.push_back("/dev/null");
  // A pipe nobody writes to: opening it for reading must not wait for one.
  const std::string fifo = (folder_ / "pipe.txt").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  paths.push_back(fifo);
#endif
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const std::string text = loadGuarded(path, path);
    EXPECT_EQ(errors(), 1) << text;
    EXPECT_NE(text.find("**************** ERROR: \"" + path +
                        "\" is a folder or a device, not a file. Skipping "
                        "file\r\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(sections(), -2);
  }
  // The same for an INCLUDE of each.
  for (const std::string& path : paths) {
    SCOPED_TRACE("INCLUDE " + path);
    const std::string instrument =
        writeInstrument("includes.txt", "INCLUDE \"" + path + "\"\r\nLAYER\r\nOUT = 1\r\n");
    const std::string text = loadGuarded("INCLUDE " + path, instrument);
    EXPECT_EQ(errors(), 1) << text;
    EXPECT_NE(text.find("is a folder or a device, not a file"), std::string::npos) << text;
    EXPECT_EQ(sections(), 1);
  }
}

TEST_F(HostileInstrumentLines, ARestoredProjectNamingAFolderOrADeviceLoadsNothing) {
  setSettings("");
  std::vector<std::string> paths = {folder_.string()};
#ifndef _WIN32
  paths.push_back("/dev/zero");
#endif
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    std::vector<char> chunk(sizeof(PluginChunk), '\0');
    std::memcpy(chunk.data(), path.data(), path.size());
    {
      HangGuard guard("setChunk " + path, kHostileLineBound);
      dispatch(vst::effSetChunk, 0, static_cast<vst::VstIntPtr>(chunk.size()), chunk.data());
    }
    EXPECT_EQ(errors(), 1) << log();
    EXPECT_NE(log().find("\"" + path + "\" is a folder or a device, not a file"), std::string::npos) << log();
    EXPECT_EQ(sections(), -2);
  }
}

// Hostile loads: lines that ask for gigabytes of sample memory, lines longer
// than a line buffer, INCLUDE loops and files that cannot be read. Each load
// ends within the bound, holds at most `heapBound` more heap than before it
// (where the build measures the heap), counts its errors and says why at
// DEBUG 0.
TEST_F(HostileInstrumentLines, HostileLoadsEndInTimeWithinTheirMemory) {
  struct LoadCase {
    const char* name;
    std::string settings;
    std::string text;  // the instrument, before its LAYER
    int errors;
    const char* message;  // a text the log must hold at DEBUG 0, or null
    const char* absent;   // a text the log must not hold, or null
    int64_t heapBound;
    int sections = 1;  // LAYERs the load publishes
    double seconds = 120.0;  // the load's time bound
  };
  constexpr int64_t kMb = 1 << 20;
  const std::string render = "RENDER 0, 1000, 2, 384000, 60, 0, 1, 1, 1, 60, 0, 0, 1, 1e15, 0\r\n";
  std::string eightRenders;
  for (int i = 1; i <= 8; ++i)
    eightRenders += "RENDER " + std::to_string(i) + ", 20, 2, 48000, 60, 0, 0, 1, 1, 60, 0, 0, 1, 1e15, 0\r\n";
  const std::string longComment = "# " + std::string(9000, 'x') + " y = NOSUCHNAME\r\n";
  const std::string longContinued =
      "x = 1 + " + std::string(8100, ' ') + "/\r\n+ NOSUCHNAME + " + std::string(150, ' ') + "1\r\n";
  const std::string fullLine = "# " + std::string(8189, 'x') + "\r\n";  // 8191 characters: whole
  writeBytes(folder_ / "tone.wav", wavFile(WavFields(1, 1, 48000, 16, std::string(9600, '\0'))));
  writeBytes(folder_ / "eight.wav", wavFile(WavFields(1, 8, 48000, 16, std::string(1600, '\0'))));
  // A 16-bit stereo WAV of 4 Mi frames: 16 MB of file, 32 MB as floats. Its
  // samples go straight into the slot's arrays as they are read: played
  // once, and looped with a short release section, each of the two slots
  // holds little more than the floats, and the load no more than the slots.
  constexpr int64_t kBigFrames = int64_t{1} << 22;
  std::string bigData(static_cast<size_t>(kBigFrames * 4), '\0');
  for (size_t i = 0; i < bigData.size(); ++i) bigData[i] = static_cast<char>(i * 7 + 3);
  writeBytes(folder_ / "big.wav", wavFile(WavFields(1, 2, 48000, 16, bigData)));
  bigData = std::string();
  // 1 KB of 32-bit float samples whose data chunk claims 4 GB (and 1 GB):
  // the claim is weighed against the file before anything is allocated.
  // A region inside the real data still loads.
  WavFields liar(3, 1, 48000, 32, std::string(1024, '\0'));
  liar.dataSize = 0xfffffff0;
  writeBytes(folder_ / "claims4g.wav", wavFile(liar));
  liar.dataSize = int64_t{1} << 30;
  writeBytes(folder_ / "claims1g.wav", wavFile(liar));
  const std::string loop = (folder_ / "loop.txt").string();
  writeInstrument("loop.txt", "INCLUDE \"" + loop + "\"\r\n");
  const std::string synthetic = "SAMPLE 1, 0, 0, 0.5, 2, 0\r\n";
  // 4,000 LAST lines replayed at the end of each of 4,000 LAYERs.
  constexpr int kLastLayers = 4000;
  std::string lastTimesLayer;
  for (int i = 0; i < 4000; ++i) lastTimesLayer += "LAST x = 1\r\n";
  for (int i = 0; i < kLastLayers; ++i) lastTimesLayer += "LAYER\r\n";
  const LoadCase cases[] = {
      {"RENDER beyond the budget", "MAXSAMPLEMEM 64\r\n", synthetic + render, 1,
       "RENDER. Not enough sample memory", nullptr, 64 * kMb},
      {"eight RENDER lines, two within the budget", "MAXSAMPLEMEM 16\r\n", "SAMPLE 0, 0, 0, 0.5, 2, 0\r\n" + eightRenders, 6,
       "RENDER. Not enough sample memory", nullptr, 40 * kMb},
      {"SAMPLES of a missing file allocates nothing", "",
       "SAMPLES 0, 1000, 2, 384000, 60, 0, \"missing.wav\", 1, 1, 60\r\n", 1, "\"missing.wav\" not found", nullptr,
       64 * kMb},
      {"SAMPLES beyond the budget reads nothing", "MAXSAMPLEMEM 64\r\n",
       "SAMPLES 0, 1000, 2, 384000, 60, 0, \"tone.wav\", 1, 1, 60\r\n", 1, "SAMPLES. Not enough sample memory",
       nullptr, 64 * kMb},
      {"SAMPLE beyond the budget", "MAXSAMPLEMEM 1\r\n",
       "SAMPLE 0, \"tone.wav\", 0, 60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0\r\n"
       "SAMPLES 1, 10, 2, 48000, 60, 0, \"tone.wav\", 1, 1, 60\r\n",
       1, "SAMPLES. Not enough sample memory", nullptr, 64 * kMb},
      {"a budget below 1 MB", "", "MAXSAMPLEMEM 0.5\r\n", 1, "MAXSAMPLEMEM. The budget must be at least 1 MB",
       nullptr, 64 * kMb},
      {"a comment longer than a line", "", longComment, 1, "line longer than 8191 characters", "NOSUCHNAME",
       64 * kMb},
      {"a continuation past the line buffer", "", longContinued, 1, "line longer than 8191 characters",
       "NOSUCHNAME", 64 * kMb},
      {"a line of 8191 characters is whole", "", fullLine + "x = 1\r\n", 0, nullptr, nullptr, 64 * kMb},
      {"an INCLUDE loop", "", "INCLUDE \"" + loop + "\"\r\n", kAnyErrorCount, "too many INCLUDE level", nullptr,
       64 * kMb},
      {"a missing INCLUDE", "", "INCLUDE \"nothing.txt\"\r\n", 1, "does not exist or can not open", nullptr,
       64 * kMb},
      {"an eight-channel WAV", "", "SAMPLE 0, \"eight.wav\", 0, 60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0\r\n", 1,
       "has 8 channels", nullptr, 64 * kMb},
      // Played backward, and looped forward and backward over the whole file:
      // the region is read into one array per channel and built from there,
      // so the load holds the backward slot (one region of floats), the
      // ping-pong slot (about two) and the region being read, and no split
      // copy of a built slot.
      {"backward and ping-pong regions hold the region and their slot", "",
       "SAMPLE 3, \"big.wav\", 0, 60, 1, 1\r\nSAMPLE 4, \"big.wav\", 0, 60, 0, 2\r\n", 0, nullptr, nullptr,
       4 * kBigFrames * 8 + 8 * kMb},
      // SAMPLES sums the big file piece by piece into its slot: the load
      // holds the slot (87 s of stereo at 48 kHz) and no float copy of the file.
      {"SAMPLES sums a 16-bit WAV with no copy beside its slot", "",
       "SAMPLES 2, 87, 2, 48000, 60, 0, \"big.wav\", 1, 1, 60\r\n", 0, nullptr, nullptr,
       2 * kBigFrames * 4 + 8 * kMb},
      {"a 16-bit WAV holds no copy beside its slot", "",
       "SAMPLE 0, \"big.wav\", 0, 60, 1\r\nSAMPLE 1, \"big.wav\", 0, 60, 0, 0, 0, 0, -1000\r\n", 0, nullptr,
       nullptr, 2 * kBigFrames * 8 + 8 * kMb},
      {"a WAV whose data chunk claims 4 GB", "", "SAMPLE 0, \"claims4g.wav\", 0, 60\r\n", 1,
       "I/O error: file too short", nullptr, 16 * kMb, 1, 10.0},
      {"a WAV whose data chunk claims 1 GB, played backward", "",
       "SAMPLE 0, \"claims1g.wav\", 0, 60, 0, 1\r\n", 1, "I/O error: file too short", nullptr, 16 * kMb, 1,
       10.0},
      {"SAMPLES of a WAV whose data chunk claims 4 GB", "",
       "SAMPLES 0, 1, 1, 48000, 60, 0, \"claims4g.wav\", 1, 1, 60\r\n", 1, "I/O error: file too short",
       nullptr, 16 * kMb, 1, 10.0},
      {"a region inside the real data of a lying WAV loads", "",
       "SAMPLE 0, \"claims4g.wav\", 0, 60, 0, 0, 0, 200\r\n", 0, nullptr, nullptr, 16 * kMb, 1, 10.0},
      {"LAST lines at every one of many LAYERs", "", lastTimesLayer, 0, nullptr, nullptr, 256 * kMb,
       kLastLayers + 1},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    setSettings(c.settings);
    clearLog(plugin().log);
    const std::string path = writeInstrument("load.txt", c.text + "LAYER\r\nOUT = 1\r\n");
    beginHeapPeak();
    const auto started = std::chrono::steady_clock::now();
    const std::string text = loadGuarded(c.name, path);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const int64_t peak = heapPeakAbove();
    EXPECT_LE(took, c.seconds) << text.substr(0, 4000);
    if (c.errors != kAnyErrorCount) {
      EXPECT_EQ(errors(), c.errors) << text;
    } else {
      EXPECT_GE(errors(), 1) << text;
    }
    if (c.message) {
      EXPECT_NE(text.find(c.message), std::string::npos) << text;
    }
    if (c.absent) {
      EXPECT_EQ(text.find(c.absent), std::string::npos) << text;
    }
    EXPECT_LE(peak, c.heapBound) << text.substr(0, 4000);
    EXPECT_EQ(sections(), c.sections) << text.substr(0, 4000);
  }
}

}  // namespace
}  // namespace velostrin
