// test-labels: threads
#include "core/state_chunk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "core_fixture.h"
#include "engine/hang_guard.h"
#include "midi/voice_start.h"
#include "platform/platform.h"
#include "render.h"
#include "samples/audio_fixtures.h"
#include "samples/sample_slot.h"

namespace velostrin {
namespace {

using test::CoreFixture;
using test::hostRecord;

template <typename T>
T at(const std::vector<char>& bytes, size_t offset) {
  T v;
  std::memcpy(&v, bytes.data() + offset, sizeof v);
  return v;
}

template <typename T>
void put(std::vector<char>& bytes, size_t offset, T v) {
  std::memcpy(bytes.data() + offset, &v, sizeof v);
}

class StateChunkTest : public CoreFixture {
 protected:
  std::vector<char> save(Plugin& q) {
    void* data = nullptr;
    const vst::VstIntPtr size = effectOf(q)->dispatcher(effectOf(q), vst::effGetChunk, 0, 0, &data, 0.0f);
    EXPECT_EQ(data, &q.chunk);
    return std::vector<char>(static_cast<char*>(data), static_cast<char*>(data) + size);
  }
  void restore(Plugin& q, std::vector<char> bytes, size_t size) {
    bytes.resize(size);
    effectOf(q)->dispatcher(effectOf(q), vst::effSetChunk, 0, static_cast<vst::VstIntPtr>(size), bytes.data(),
                            0.0f);
  }
  static vst::AEffect* effectOf(Plugin& q) { return q.getAeffect(); }
};

TEST_F(StateChunkTest, SavedRecordLayout) {
  Plugin& q = create();
  std::strcpy(q.names.instrumentPath, "/music/piano.txt");
  q.vstVars.normalised[0] = 0.25f;
  q.vstVars.normalised[127] = 0.75f;
  q.mcc.keyStates[0] = 3;
  q.mcc.keyStates[127] = 4;
  q.temperaments.current = 5;
  q.mcc.keyswitchGroupCount = 2;
  mccSet(q, kMccProgram, 0, 7.0f, 0, kReasonHostParameter);
  mccSet(q, kMccBank, 0, 300.0f, 0, kReasonHostParameter);
  mccSet(q, kMccProgram, 15, 9.0f, 0, kReasonHostParameter);
  mccSet(q, kMccBankLsb, 15, 2.0f, 0, kReasonHostParameter);
  std::strcpy(q.chunk.tapeFilePath, "/music/take.tap");
  q.chunk.sampleRows[31].inUse = 1;
  q.uiSettings.zoom = 1.5f;
  q.log.debugLevel = 1;

  const std::vector<char> b = save(q);
  ASSERT_EQ(b.size(), 21144u);
  EXPECT_EQ(std::string(b.data()), "/music/piano.txt");
  EXPECT_FLOAT_EQ(at<float>(b, 512), 0.25f);
  EXPECT_FLOAT_EQ(at<float>(b, 512 + 127 * 4), 0.75f);
  EXPECT_EQ(at<int32_t>(b, 1024), 3);
  EXPECT_EQ(at<int32_t>(b, 1024 + 127 * 4), 4);
  EXPECT_EQ(at<int32_t>(b, 1536), 5);
  EXPECT_EQ(at<int32_t>(b, 1540), 2);
  EXPECT_EQ(static_cast<uint8_t>(b[1544 + 31 * 592]), 1);
  EXPECT_EQ(at<int32_t>(b, 20488), 7);
  EXPECT_EQ(at<int32_t>(b, 20492), 300);
  EXPECT_EQ(std::string(b.data() + 20496), "/music/take.tap");
  EXPECT_EQ(at<int32_t>(b, 21008), 7);
  EXPECT_EQ(at<int32_t>(b, 21008 + 15 * 4), 9);
  EXPECT_EQ(at<int32_t>(b, 21072), 300);
  EXPECT_EQ(at<int32_t>(b, 21072 + 15 * 4), 2);
  EXPECT_FLOAT_EQ(at<float>(b, 21136), 1.5f);

  const std::string log = logOf(q);
  for (const char* line :
       {"Saving the bank (1 program, 21144 bytes)\r\n", "Saving file path: /music/piano.txt\r\n",
        "Saving VST VARs\r\nSaving Keyswitches\r\n",
        "Saving other data (temperament: 5, keyswitches: 2, current bank: 300, current program: 7, current "
        "zoom: 150%)\r\n",
        "Saving SampleUI data\r\n", "Saving tape file path: /music/take.tap\r\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST_F(StateChunkTest, RoundTripIntoAFreshInstance) {
  Plugin& a = create();
  std::strcpy(a.names.instrumentPath, "/music/organ.txt");
  for (int n = 0; n < kVstVarCount; ++n) a.setParameter(n, static_cast<float>(n) / 127.0f);
  for (int ch = 0; ch < kMidiChannels; ++ch) {
    mccSet(a, kMccProgram, ch, static_cast<float>(ch + 1), 0, kReasonHostParameter);
    mccSet(a, kMccBank, ch, static_cast<float>(ch * 200), 0, kReasonHostParameter);
  }
  a.uiSettings.zoom = 2.0f;
  const std::vector<char> saved = save(a);

  Plugin& b = create();
  hostRecord().clear();
  restore(b, saved, saved.size());
  EXPECT_STREQ(b.names.instrumentPath, "/music/organ.txt");
  EXPECT_STREQ(b.names.programName, "organ");  // the reload names the program
  // The loader keeps the folder in the platform's own separators.
  EXPECT_EQ(std::string(b.names.instrumentFolder), platform::nativePath("/music"));
  EXPECT_EQ(b.engine.restoreVSTs, 1);
  for (int n = 0; n < kVstVarCount; ++n) {
    ASSERT_FLOAT_EQ(b.vstVars.normalised[n], static_cast<float>(n) / 127.0f) << n;
    ASSERT_FLOAT_EQ(b.vstVars.defaultNormalised[n], b.vstVars.normalised[n]) << n;
    // Restored parameters start where they are, without gliding.
    ASSERT_FLOAT_EQ(b.mcc.smoothingState[0][kMccVstVar + n], b.vstVars.value[n]) << n;
  }
  for (int ch = 0; ch < kMidiChannels; ++ch) {
    EXPECT_FLOAT_EQ(b.mcc.currentValue[ch][kMccProgram], static_cast<float>(ch + 1));
    EXPECT_FLOAT_EQ(b.mcc.currentValue[ch][kMccBank], static_cast<float>(ch * 200));
    EXPECT_FLOAT_EQ(b.mcc.currentValue[ch][kMccBankMsb], static_cast<float>(ch * 200 / 128));
    EXPECT_FLOAT_EQ(b.mcc.currentValue[ch][kMccBankLsb], static_cast<float>(ch * 200 % 128));
  }
  EXPECT_TRUE(hostRecord().sent().empty());  // programs and banks go straight into the store
  EXPECT_FLOAT_EQ(b.uiSettings.zoom, 2.0f);
  EXPECT_EQ(b.flags.automationAny.load(), 1);
  EXPECT_EQ(b.ui.parameterDisplaysChanged.load(), 1);
  // The saved record is what it was.
  EXPECT_EQ(save(b), saved);
  const std::string log = logOf(b);
  for (const char* line :
       {"Restoring the bank (1 program, 21144 bytes)\r\n", "Restoring file path: /music/organ.txt\r\n",
        "Recompiling the file\r\n", "Restoring VST VARs\r\n", "Restoring Keyswitches\r\n",
        "Restoring SampleUI data\r\n", "Restoring current zoom: 200%\r\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
}

// Short records restore exactly the groups they hold and leave what they do
// not hold as it was. A re-branded build
// whose own instrument is loaded keeps its instrument (and keyswitches) over
// the restore, so every group shows.
TEST_F(StateChunkTest, ShortRecordsRestoreTheGroupsTheyHold) {
  std::vector<char> full(sizeof(PluginChunk), '\0');
  std::strcpy(full.data(), "/inst/new.txt");
  for (int n = 0; n < 128; ++n) put(full, 512 + 4 * n, 0.5f);
  put<int32_t>(full, 1024 + 4 * 40, 1);
  put<int32_t>(full, 1536, 5);
  put<int32_t>(full, 1540, 1);
  put<int32_t>(full, 20488, 7);
  put<int32_t>(full, 20492, 300);
  put<int32_t>(full, 21008 + 4 * 3, 4);
  put<int32_t>(full, 21072 + 4 * 3, 300);
  put<float>(full, 21136, 2.0f);

  struct Case {
    size_t size;
    const char* path;
    int restoreVSTs;
    float var;
    int keyState40;
    int temperament;
    float program1, bank1, program4, bank4;
    float zoom;
  } cases[] = {
      {0, "", 0, 0.0f, 0, 3, 99, 99, 99, 99, 1.0f},
      {511, "", 0, 0.0f, 0, 3, 99, 99, 99, 99, 1.0f},
      {512, "/inst/new.txt", 0, 0.0f, 0, 3, 99, 99, 99, 99, 1.0f},
      {1024, "/inst/new.txt", 1, 0.5f, 0, 3, 99, 99, 99, 99, 1.0f},
      {1536, "/inst/new.txt", 1, 0.5f, 0, 3, 99, 99, 99, 99, 1.0f},
      {1544, "/inst/new.txt", 1, 0.5f, 1, 5, 99, 99, 99, 99, 1.0f},
      {20495, "/inst/new.txt", 1, 0.5f, 1, 5, 99, 99, 99, 99, 1.0f},
      {20496, "/inst/new.txt", 1, 0.5f, 1, 5, 7, 300, 99, 99, 1.0f},
      {21135, "/inst/new.txt", 1, 0.5f, 1, 5, 7, 300, 99, 99, 1.0f},
      {21144, "/inst/new.txt", 1, 0.5f, 1, 5, 7, 300, 4, 300, 2.0f},
      {30000, "/inst/new.txt", 1, 0.5f, 1, 5, 7, 300, 4, 300, 2.0f},
  };
  Plugin& q = create("Foo-bar.dll");
  q.resume();  // loads the build's own instrument
  ASSERT_EQ(q.names.instrumentLoaded, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    q.engine.restoreVSTs = 0;
    q.setParameter(0, 0.0f);
    q.temperaments.count = 27;
    q.temperaments.current = 3;
    q.mcc.keyswitchGroupCount = 1;
    q.mcc.keyswitchKeyTable[0][40] = 0;
    q.mcc.keyStates[40] = 0;
    q.uiSettings.zoom = 1.0f;
    for (int mcc : {kMccProgram, kMccBank, kMccBankMsb, kMccBankLsb})
      for (int ch = 0; ch < 16; ++ch) q.mcc.currentValue[ch][mcc] = 99.0f;
    std::strcpy(q.names.instrumentPath, "before.txt");
    clearLog(q.log);

    std::vector<char> bytes = full;
    bytes.resize(std::max<size_t>(c.size, 1));
    effectOf(q)->dispatcher(effectOf(q), vst::effSetChunk, 0, static_cast<vst::VstIntPtr>(c.size),
                            bytes.data(), 0.0f);
    EXPECT_STREQ(q.names.instrumentPath, c.path);
    EXPECT_STREQ(q.names.programName, "Foo");  // a re-branded build keeps its name
    EXPECT_EQ(q.engine.restoreVSTs, c.restoreVSTs);
    EXPECT_FLOAT_EQ(q.vstVars.normalised[0], c.var);
    EXPECT_EQ(q.mcc.keyStates[40], c.keyState40);
    EXPECT_EQ(q.temperaments.current, c.temperament);
    EXPECT_FLOAT_EQ(q.mcc.currentValue[0][kMccProgram], c.program1);
    EXPECT_FLOAT_EQ(q.mcc.currentValue[0][kMccBank], c.bank1);
    EXPECT_FLOAT_EQ(q.mcc.currentValue[3][kMccProgram], c.program4);
    EXPECT_FLOAT_EQ(q.mcc.currentValue[3][kMccBank], c.bank4);
    EXPECT_FLOAT_EQ(q.mcc.currentValue[3][kMccBankMsb], c.bank4 == 300 ? 2.0f : 99.0f);
    EXPECT_FLOAT_EQ(q.mcc.currentValue[3][kMccBankLsb], c.bank4 == 300 ? 44.0f : 99.0f);
    // Channels the record holds no program for keep theirs; channel 2 has
    // none in the full record, which sets it to 0.
    EXPECT_FLOAT_EQ(q.mcc.currentValue[2][kMccProgram], c.size >= 21136 ? 0.0f : 99.0f);
    EXPECT_FLOAT_EQ(q.uiSettings.zoom, c.zoom);
    const std::string log = logOf(q);
    EXPECT_NE(log.find(formatString("Restoring the bank (1 program, %d bytes)", static_cast<int>(c.size))),
              std::string::npos);
    EXPECT_EQ(log.find("Recompiling the file"), std::string::npos);
  }
}

TEST_F(StateChunkTest, HostBytesAreCheckedBeforeUse) {
  Plugin& q = create();
  q.temperaments.count = 27;
  std::vector<char> bytes(sizeof(PluginChunk), 'A');  // texts without an end
  put<int32_t>(bytes, 1536, 40);
  put<int32_t>(bytes, 1540, 0);
  put<int32_t>(bytes, 20488, -5);
  put<int32_t>(bytes, 20492, 99999);
  for (int row = 0; row < kSampleUiRows; ++row) {
    bytes[1544 + row * 592] = 0;
  }
  bytes[1544] = 1;  // row 0 in use, naming slot 0x41414141: no such slot
  struct Case {
    float zoom;
    float expected;
  } zooms[] = {{NAN, 1.0f}, {INFINITY, 1.0f}, {10.0f, 1.0f}, {0.25f, 1.0f}, {0.5f, 0.5f}, {4.0f, 4.0f}};
  for (const Case& c : zooms) {
    SCOPED_TRACE(c.zoom);
    q.uiSettings.zoom = 1.0f;
    q.temperaments.count = 27;
    put<float>(bytes, 21136, c.zoom);
    restore(q, bytes, bytes.size());
    EXPECT_FLOAT_EQ(q.uiSettings.zoom, c.expected);
    EXPECT_EQ(std::strlen(q.names.instrumentPath), 511u);
    EXPECT_EQ(std::strlen(q.chunk.tapeFilePath), 511u);
    // Index 40 is clamped to the temperaments the reload left.
    EXPECT_EQ(q.temperaments.current, q.temperaments.count - 1);
    EXPECT_FLOAT_EQ(q.mcc.currentValue[0][kMccProgram], 0.0f);
    EXPECT_FLOAT_EQ(q.mcc.currentValue[0][kMccBank], 16383.0f);
  }
  // A negative size is no data.
  EXPECT_EQ(q.setChunk(bytes.data(), -4, false), 0);
  EXPECT_NE(logOf(q).find("Restoring the bank (1 program, 0 bytes)"), std::string::npos);
  EXPECT_STREQ(q.names.instrumentPath, "");
}

TEST_F(StateChunkTest, TemperamentIsLimitedToTheTable) {
  Plugin& q = create("Foo-bar.dll");
  q.resume();
  q.temperaments.count = 27;
  std::vector<char> bytes(1544, '\0');
  put<int32_t>(bytes, 1536, 40);
  restore(q, bytes, bytes.size());
  EXPECT_EQ(q.temperaments.current, 26);
  EXPECT_FLOAT_EQ(q.mcc.currentValue[0][kMccTemperament], 26.0f);
}

// A record that only names the file (the offline renderer's --instrument
// hands in 512 bytes) keeps the selection the file's TEMPERAMENT makes; a
// record that holds a temperament index still restores it.
TEST_F(StateChunkTest, AShortRecordKeepsTheFilesTemperament) {
  const std::filesystem::path file = instrumentFolder() / "tuned.txt";
  {
    std::FILE* f = std::fopen(file.string().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(
        "TEMPERAMENT \"Dev\", 0, -10, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0\r\nTEMPERAMENT \"Dev\"\r\nLAYER\r\nOUT = "
        "0\r\n",
        f);
    std::fclose(f);
  }
  for (size_t size : {size_t{512}, size_t{1024}, size_t{1536}, size_t{1544}}) {
    SCOPED_TRACE(size);
    Plugin& q = create();
    std::vector<char> bytes(sizeof(PluginChunk), '\0');
    std::strcpy(bytes.data(), file.string().c_str());
    put<int32_t>(bytes, 1536, 1);
    restore(q, bytes, size);
    ASSERT_EQ(q.names.instrumentLoaded, 1) << logOf(q);
    ASSERT_GE(q.temperaments.count, 3);
    const int32_t expected = size >= 1544 ? 1 : q.temperaments.count - 1;
    EXPECT_EQ(q.temperaments.current, expected);
    EXPECT_FLOAT_EQ(q.mcc.currentValue[0][kMccTemperament], static_cast<float>(expected));
  }
}

TEST_F(StateChunkTest, TheHostMayHandBackTheSavedRecordItself) {
  Plugin& q = create();
  std::strcpy(q.names.instrumentPath, "/music/same.txt");
  mccSet(q, kMccProgram, 5, 11.0f, 0, kReasonHostParameter);
  void* data = nullptr;
  const vst::VstIntPtr size = dispatch(vst::effGetChunk, 0, 0, &data);
  dispatch(vst::effSetChunk, 0, size, data);
  EXPECT_STREQ(q.names.instrumentPath, "/music/same.txt");
  EXPECT_FLOAT_EQ(q.mcc.currentValue[5][kMccProgram], 11.0f);
}

TEST_F(StateChunkTest, RestoresHoldTheRenderOffAndLeaveItAsItWas) {
  Plugin& q = create();
  std::vector<char> bytes(512, '\0');
  restore(q, bytes, bytes.size());
  EXPECT_EQ(q.flags.suspendRequest.load(), 1);  // still suspended
  q.resume();
  std::atomic<bool> stop{false};
  std::thread render([&] {
    std::vector<float> left(32), right(32);
    float* outputs[] = {left.data(), right.data()};
    while (!stop) effectOf(q)->processReplacing(effectOf(q), outputs, outputs, 32);
  });
  for (int i = 0; i < 20; ++i) restore(q, bytes, bytes.size());
  stop = true;
  render.join();
  EXPECT_EQ(q.flags.suspendRequest.load(), 0);
}

TEST_F(StateChunkTest, TheOfflineHostHandsItsInstrumentThroughTheChunk) {
  render::PluginHost host;
  std::string error;
  ASSERT_TRUE(host.loadInProcess(&error)) << error;
  const std::filesystem::path instrument = home_.path() / "songs" / "lead.txt";
  render::RenderJob job;
  job.instrumentPath = instrument.string();
  job.chunkSize = 1024;  // with parameter values, so the restore keeps its log lines
  job.lengthSeconds = 0.01;
  render::RenderResult result;
  ASSERT_TRUE(render::renderSong(host, job, &result, &error)) << error;
  EXPECT_NE(result.log.find("Restoring file path: " + instrument.string() + "\r\n"), std::string::npos)
      << result.log;
  EXPECT_NE(result.log.find("Recompiling the file\r\n"), std::string::npos);
}

// Where the sample rows lie in the saved record, and the size of one.
constexpr size_t kRowsAt = 1544;
constexpr size_t kRowBytes = 592;

// Row 0 of the saved record in use, bound to slot 0, the whole of `file`.
void putWholeFileRow(std::vector<char>& b, const std::string& file) {
  std::memset(b.data() + kRowsAt, 0, kRowBytes);
  b[kRowsAt] = 1;
  std::strncpy(b.data() + kRowsAt + 1, file.c_str(), 511);
  put<int64_t>(b, kRowsAt + 520, 0);
  put<int64_t>(b, kRowsAt + 528, kNoFramePosition);
  put<int64_t>(b, kRowsAt + 536, 0);
  put<int64_t>(b, kRowsAt + 544, kNoFramePosition);
  put<int64_t>(b, kRowsAt + 552, kNoFramePosition);
  put<float>(b, kRowsAt + 560, 69.0f);
  put<int32_t>(b, kRowsAt + 568, 0);  // looped
  for (size_t f : {572, 576, 580}) put<int32_t>(b, kRowsAt + f, 10);
}

constexpr int64_t kLowest64 = INT64_MIN;
constexpr int64_t kHighest64 = INT64_MAX;

// A row naming `file`, with one field (an offset inside the row, 0 for
// none) set to `value`.
struct HostileRow {
  const char* name;
  std::string file;
  size_t field;
  int64_t value;
  bool wide;  // a 64-bit field
};

// Rows with extreme or contradictory positions, lying slot numbers and
// settings, and rows naming a folder, a device, a pipe or no file.
std::vector<HostileRow> hostileRows(const std::string& wav, const std::filesystem::path& folder,
                                    const std::string& fifo) {
  return {
      {"whole file", wav, 0, 0, false},
      {"region ending at minus the file length", wav, 528, -1000, true},
      {"region ending before minus the file length", wav, 528, -5000, true},
      {"start INT64_MIN", wav, 520, kLowest64, true},
      {"start INT64_MAX", wav, 520, kHighest64, true},
      {"start 1e18", wav, 520, 1000000000000000000, true},
      {"end INT64_MIN", wav, 528, kLowest64, true},
      {"end INT64_MAX", wav, 528, kHighest64, true},
      {"loop start INT64_MIN", wav, 536, kLowest64, true},
      {"loop start beyond the file", wav, 536, 5000, true},
      {"loop start 2^32 + 5", wav, 536, (int64_t{1} << 32) + 5, true},
      {"loop end INT64_MIN", wav, 544, kLowest64, true},
      {"loop end 1", wav, 544, 1, true},
      {"release INT64_MIN", wav, 552, kLowest64, true},
      {"release inside", wav, 552, 500, true},
      {"direction -1", wav, 564, -1, false},
      {"direction INT_MAX", wav, 564, INT32_MAX, false},
      {"loop count INT_MIN", wav, 568, INT32_MIN, false},
      {"loop count 1", wav, 568, 1, false},
      {"loop crossfade -5", wav, 572, -5, false},
      {"loop crossfade INT_MAX", wav, 572, INT32_MAX, false},
      {"release crossfade -5", wav, 576, -5, false},
      {"release crossfade INT_MIN", wav, 576, INT32_MIN, false},
      {"release crossfade INT_MAX", wav, 576, INT32_MAX, false},
      {"turn crossfade INT_MIN", wav, 580, INT32_MIN, false},
      {"normalization -1", wav, 584, -1, false},
      {"normalization 99", wav, 584, 99, false},
      {"slot -1", wav, 588, -1, false},
      {"slot beyond the table", wav, 588, 1, false},
      {"slot INT_MAX", wav, 588, INT32_MAX, false},
      {"file is a folder", folder.string(), 0, 0, false},
      {"file is a device", "/dev/zero", 0, 0, false},
      {"file is a pipe", fifo, 0, 0, false},
      {"file missing", (folder / "missing.wav").string(), 0, 0, false},
      {"file empty", "", 0, 0, false},
      {"file name of 511 characters", std::string(511, 'A'), 0, 0, false},
  };
}

// The saved record `good` with row 0 as `c` asks.
std::vector<char> withHostileRow(std::vector<char> b, const HostileRow& c) {
  putWholeFileRow(b, c.file);
  if (c.field != 0) {
    if (c.wide)
      put<int64_t>(b, kRowsAt + c.field, c.value);
    else
      put<int32_t>(b, kRowsAt + c.field, static_cast<int32_t>(c.value));
  }
  return b;
}

// A record of `size` bytes (grown to the saved record's size) of `fill`
// after the saved record's first 512 bytes; of 0xff, every row is in use,
// each lying about its slot and positions.
std::vector<char> filledRecord(const std::vector<char>& good, size_t size, char fill,
                               const std::string& wav) {
  std::vector<char> b(size > good.size() ? size : good.size(), fill);
  std::memcpy(b.data(), good.data(), std::min<size_t>(512, b.size()));
  if (fill != '\0') {
    for (int r = 0; r < kSampleUiRows; ++r) {
      std::strncpy(b.data() + kRowsAt + r * kRowBytes + 1, wav.c_str(), 511);
      put<int32_t>(b, kRowsAt + r * kRowBytes + 588, r % 3 - 1);
    }
  }
  return b;
}

// Tape rows after the record that lie about themselves.
struct TapeBlock {
  const char* name;
  int32_t count;  // the header's row count
  int32_t rows;   // rows actually present
  uint32_t version = 1;
  int64_t onTime = 100;  // of the last row
  float value = 1.0f;    // of the last row
  float bar = 96000.0f;
  size_t cut = 0;  // bytes cut off the end
};

constexpr float kNotANumber = std::numeric_limits<float>::quiet_NaN();
const TapeBlock kHostileTapeBlocks[] = {
    {"count beyond the rows", 3, 2},
    {"count below the rows", 1, 2},
    {"count 0", 0, 0},
    {"count negative", -1, 1},
    {"count INT_MAX", INT32_MAX, 1},
    {"count beyond a tape", 524288, 1},
    {"unknown version", 1, 1, 2},
    {"time INT64_MAX", 2, 2, 1, kHighest64},
    {"time INT64_MIN", 2, 2, 1, kLowest64},
    {"rows out of order", 2, 2, 1, -5},
    {"value not a number", 1, 1, 1, 100, kNotANumber},
    {"bar not a number", 1, 1, 1, 100, 1.0f, kNotANumber},
    {"bar 1e30", 1, 1, 1, 100, 1.0f, 1e30f},
    {"cut inside the header", 1, 1, 1, 100, 1.0f, 96000.0f, 20},
    {"cut inside a row", 2, 2, 1, 100, 1.0f, 96000.0f, 7},
};

// The saved record `good` followed by tape block `c`.
std::vector<char> withTapeBlock(std::vector<char> b, const TapeBlock& c) {
  const size_t header = b.size();
  b.resize(header + 32 + 32 * static_cast<size_t>(c.rows > 0 ? c.rows : 0));
  std::memcpy(b.data() + header, "VTPR", 4);
  put<uint32_t>(b, header + 4, c.version);
  put<int32_t>(b, header + 8, c.count);
  put<int64_t>(b, header + 16, 0);
  put<float>(b, header + 24, c.bar);
  for (int32_t r = 0; r < c.rows; ++r) {
    const size_t at0 = header + 32 + 32 * static_cast<size_t>(r);
    const bool last = r == c.rows - 1;
    put<int64_t>(b, at0, last ? c.onTime : 0);
    put<int64_t>(b, at0 + 8, last ? c.onTime : 0);
    put<float>(b, at0 + 16, 60.0f);
    put<int32_t>(b, at0 + 20, 0);
    put<float>(b, at0 + 24, last ? c.value : 1.0f);
  }
  b.resize(b.size() - c.cut);
  return b;
}

// How often the log says a saved tape block was refused.
size_t tapeRefusals(const std::string& log) {
  size_t n = 0;
  for (size_t at0 = log.find("Saved TAPE rows ignored"); at0 != std::string::npos;
       at0 = log.find("Saved TAPE rows ignored", at0 + 1))
    ++n;
  return n;
}

// A restore must leave the render free to run and the slot's layout fitting
// its data, and a note must play slot 0 with finite output.
void expectPlayable(Plugin& q, const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(q.flags.suspendRequest.load(), 0);
  if (q.samples.slots != nullptr && q.samples.count > 0 && sampleSlotReady(q.samples.slots[0]) >= 1 &&
      !q.samples.slots[0].synthetic) {
    const SampleSlot& s = q.samples.slots[0];
    EXPECT_GT(s.length, 0);
    EXPECT_LE(s.mainLength, s.length);
    if (s.layout >= kLayoutLooped) {
      EXPECT_GE(s.loopStart, 0);
      EXPECT_LT(s.loopStart, s.loopEnd);
      EXPECT_LE(s.loopEnd, s.mainLength);
    }
  }
  const int v = startLayerVoice(q, 69, 69.0f, 127, 127.0f, 440.0f, q.samplepos.load(), 0, 1, 1, 0);
  std::vector<float> left(64), right(64);
  float* outputs[] = {left.data(), right.data()};
  for (int block = 0; block < 6; ++block) {
    if (block == 3 && v >= 0) q.voices.voices[v].releaseTime = q.samplepos.load();
    q.getAeffect()->processReplacing(q.getAeffect(), outputs, outputs, 64);
    for (int i = 0; i < 64; ++i)
      ASSERT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i])) << block << ", " << i;
  }
}

// Restored states a host (or a damaged project) may hand in: sizes around
// every group's threshold, sample rows naming folders, devices and pipes,
// rows with extreme or contradictory positions, lying slot numbers and
// settings, tape blocks that lie about themselves. Each restore must
// finish, keep the render able to run, leave every slot's layout consistent
// with its data, and let a note play the slot with finite output; each lying
// tape block is refused whole, with a line in the log, before anything is
// changed.
TEST_F(StateChunkTest, HostileRestoredStatesNeverCrashOrHang) {
  const std::filesystem::path folder = home_.path() / "songs";
  std::filesystem::create_directories(folder);
  std::vector<double> frames;
  for (int i = 0; i < 1000; ++i) {
    frames.push_back(0.5 * std::sin(i * 0.07));
    frames.push_back(0.25 * std::sin(i * 0.05));
  }
  const std::string wav = (folder / "row.wav").string();
  test::writeBytes(wav, test::wavFile(test::WavFields(3, 2, 48000, 32,
                                                      test::encodeFloats(frames, 4, test::Endian::kLittle))));
  const std::string instrument = (folder / "rows.txt").string();
  test::writeFile(
      instrument,
      "SAMPLE 0, \"row.wav\"\r\nSAMPLEUI 0, 10, 20, \"Row\"\r\nLAYER\r\nOUT = OSCG(\"S\", 0)\r\n");
  std::string fifo;
#ifndef _WIN32
  fifo = (folder / "pipe.wav").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
#endif

  Plugin& q = create();
  dispatch(vst::effSetSampleRate, 0, 0, nullptr, 48000.0f);
  dispatch(vst::effSetBlockSize, 0, 64);
  std::strcpy(q.names.instrumentPath, instrument.c_str());
  const std::vector<char> good = save(q);

  test::HangGuard guard("hostile restored states", std::chrono::seconds(240));
  for (const HostileRow& c : hostileRows(wav, folder, fifo)) {
    if (c.file.empty() && std::string(c.name) == "file is a pipe") continue;  // no pipes on this system
    const std::vector<char> b = withHostileRow(good, c);
    restore(q, b, b.size());
    q.resume();
    expectPlayable(q, c.name);
  }
  // Sizes around every group's threshold, of zeros and of lying bytes.
  for (size_t size : {size_t{0}, size_t{1}, size_t{511}, size_t{512}, size_t{1023}, size_t{1024},
                      size_t{1535}, size_t{1536}, size_t{1543}, size_t{1544}, size_t{2136}, size_t{21143},
                      size_t{21144}, size_t{30000}}) {
    for (char fill : {'\0', '\xff'}) {
      restore(q, filledRecord(good, size, fill, wav), size);
      q.resume();
      expectPlayable(q, "size " + std::to_string(size) + (fill ? " of 0xff" : " of zeros"));
    }
  }
  for (const TapeBlock& c : kHostileTapeBlocks) {
    const std::vector<char> b = withTapeBlock(good, c);
    const size_t before = tapeRefusals(logOf(q));
    restore(q, b, b.size());
    q.resume();
    expectPlayable(q, c.name);
    EXPECT_EQ(tapeRefusals(logOf(q)), before + 1) << c.name;
    EXPECT_EQ(q.tape.rowCount, 0) << c.name;
  }
}

}  // namespace
}  // namespace velostrin
