// A real bank end to end: Debian's TimGM6mb is imported through the plug-in
// and every instrument file it gives compiles without an error.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "compiler/compiler_fixture.h"
#include "soundfont/sf2_test_bank.h"
#include "soundfont/soundfont_import.h"
#include "soundfont/soundfont_layers.h"
#include "soundfont/soundfont_play_budget.h"
#include "platform/platform.h"
#include "support/peak_heap.h"
#include "support/time_bound.h"

namespace velostrin {
namespace {

namespace fs = std::filesystem;

const char* const kDebianBank = "/usr/share/sounds/sf2/TimGM6mb.sf2";

class SoundFontDebianBank : public test::CompilerFixture {};

TEST_F(SoundFontDebianBank, ImportsAndEveryInstrumentFileCompiles) {
  if (!fs::exists(kDebianBank)) GTEST_SKIP() << kDebianBank << " is missing (package timgm6mb-soundfont)";
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> buttons;
  SoundFontImportHooks hooks;
  hooks.setButtonText = [&](const char* t) {
    if (buttons.empty() || buttons.back() != t) buttons.push_back(t);
  };
  bool banner = false;
  hooks.writeBanner = [&] { banner = true; };
  std::string shown;
  hooks.showFolder = [&](const std::string& path) { shown = path; };
  const SoundFontImportResult r = importSoundFont(plugin(), kDebianBank, hooks);
  const std::string text = log();
  ASSERT_TRUE(r.ok) << r.message << "\n" << text.substr(0, 4000);
  const auto imported = std::chrono::steady_clock::now();
  EXPECT_EQ(plugin().ui.busyState.load(), 0);
  EXPECT_EQ(plugin().log.debugLevel.load(), 0);
  EXPECT_STREQ(plugin().names.instrumentPath, ".");
  ASSERT_FALSE(buttons.empty());
  EXPECT_EQ(buttons.back(), "OK");
  EXPECT_TRUE(banner);
  const fs::path folder = fs::path(platform::documentsFolder()) / "Velostrin" / "Imported" / "TimGM6mb";
  EXPECT_EQ(shown, (folder / "0000_ALL_INSTRUMENTS.txt").string());
  EXPECT_NE(text.find("Please select a soundfont 2.x file...\r\n"), std::string::npos);
  EXPECT_NE(text.find("User selected file \"" + std::string(kDebianBank) + "\". Loading...\r\n"),
            std::string::npos);
  EXPECT_NE(text.find("THE FILE IS OK. PROCEEDING WITH THE PRESETS PROCESSING..."), std::string::npos);
  EXPECT_NE(text.find("\r\nProcess terminated\r\nDrag & drop a file from the explorer window to try it.\r\n"),
            std::string::npos);

  std::vector<fs::path> files;
  for (const fs::directory_entry& e : fs::directory_iterator(folder))
    if (e.path().extension() == ".txt") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(static_cast<int>(files.size()), r.presetFiles + 2);
  ASSERT_GT(r.presetFiles, 100);
  int failed = 0;
  for (const fs::path& f : files) {
    plugin().compiler.errorCount = 0;
    const std::string out = load(f.string());
    if (errors() != 0 && ++failed <= 3)
      ADD_FAILURE() << f << ": " << errors() << " errors\n" << out.substr(0, 3000);
  }
  EXPECT_EQ(failed, 0);
  const auto end = std::chrono::steady_clock::now();
  std::printf("TimGM6mb: %d preset files; import %.1f s, compiling every file %.1f s\n", r.presetFiles,
              std::chrono::duration<double>(imported - start).count(),
              std::chrono::duration<double>(end - imported).count());
}

// A cancelled file dialog ends the import without touching the disk, and
// the end steps run as after any import.
TEST_F(SoundFontDebianBank, ACancelledDialogEndsAtOnce) {
  bool asked = false;
  bool shown = false;
  SoundFontImportHooks hooks;
  hooks.chooseFile = [&] {
    asked = true;
    return std::string();
  };
  hooks.showFolder = [&](const std::string&) { shown = true; };
  const SoundFontImportResult r = importSoundFont(plugin(), "", hooks);
  EXPECT_TRUE(asked);
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(shown);
  EXPECT_EQ(log(),
            "Please select a soundfont 2.x file...\r\nUser cancelled the operation\r\n"
            "\r\nProcess terminated\r\nDrag & drop a file from the explorer window to try it.\r\n");
  EXPECT_EQ(plugin().ui.busyState.load(), 0);
  EXPECT_EQ(plugin().log.debugLevel.load(), 0);
  EXPECT_FALSE(fs::exists(fs::path(platform::documentsFolder()) / "Velostrin" / "Imported"));
}

// The STOP button (the Browse button while the import runs) ends the import
// at its next message pump: nothing is written, the folder is not shown, and
// the request is cleared for the next load.
TEST_F(SoundFontDebianBank, TheStopButtonEndsTheImport) {
  const fs::path bankPath = folder_ / "Stopped.sf2";
  test::writeFile(bankPath, test::sf2OneSampleBank().bytes());
  SoundFontImportHooks hooks;
  int pumps = 0;
  hooks.pumpMessages = [&] {
    if (++pumps == 1) plugin().flags.loadStopRequest = 1;
    return false;
  };
  bool shown = false;
  hooks.showFolder = [&](const std::string&) { shown = true; };
  const SoundFontImportResult r = importSoundFont(plugin(), bankPath.string(), hooks);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "Import stopped by the user");
  EXPECT_EQ(pumps, 1);
  EXPECT_FALSE(shown);
  EXPECT_NE(log().find("Import stopped by the user\r\n"), std::string::npos) << log();
  EXPECT_EQ(plugin().flags.loadStopRequest.load(), 0);
  EXPECT_EQ(plugin().ui.busyState.load(), 0);
  const fs::path imported = fs::path(platform::documentsFolder()) / "Velostrin" / "Imported";
  EXPECT_TRUE(fs::is_empty(imported)) << (*fs::directory_iterator(imported)).path();
}

// Small banks with the values that made generated files fail to compile:
// each file the importer writes compiles without an error, the importer
// logging what it left out or limited.
TEST_F(SoundFontDebianBank, EveryFileOfAHostileBankCompiles) {
  using test::sf2OneSampleBank;
  using test::Sf2TestBank;
  using Gens = std::vector<std::pair<uint16_t, uint16_t>>;
  struct Case {
    const char* what;
    Sf2TestBank bank;
    const char* logged;  // a line the import logs, or null
  };
  std::vector<Case> cases;
  {
    Sf2TestBank b = sf2OneSampleBank();
    b.samples[0].key = 255;
    cases.push_back({"unpitched sample", b, "original key 255 is no key; it plays as key 60"});
  }
  {
    // A modulator on every generator a statement can hold: the variables
    // the zone writes (a delay, a frequency, ...) must not be built-in names.
    std::vector<Sf2Modulator> mods;
    for (uint16_t d : {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 17, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33,
                       34, 35, 36, 37, 38, 39, 40, 48, 51, 52, 56})
      mods.push_back({0x0081, d, 100, 0, 0});
    cases.push_back({"modulators on every destination", sf2OneSampleBank({}, mods), nullptr});
  }
  {
    Sf2TestBank b = sf2OneSampleBank();
    b.samples.push_back(b.samples[0]);
    b.samples[1].name = "Rate0";
    b.samples[1].rate = 0;
    b.instruments[0].zones.push_back({{{43, test::sf2Range(100, 127)}, {53, 1}}, {}});
    cases.push_back({"sample rate 0", b, "Sample #2 \"Rate0\" skipped: sample rate 0 out of range"});
  }
  {
    Sf2TestBank b = sf2OneSampleBank();
    b.instruments[0].zones.push_back({{{43, test::sf2Range(100, 127)}, {53, 1}}, {}});  // the "EOS" record
    cases.push_back({"the terminal sample record", b, "skipped: the terminal sample record is no sample"});
  }
  {
    Sf2TestBank b = sf2OneSampleBank();
    b.presets[0].preset = 200;
    b.presets.push_back({"Second", 3, 300, {{{{41, 0}}, {}}}});
    cases.push_back({"program above 127", b, "program 200 is above 127"});
  }
  {
    Sf2TestBank b = sf2OneSampleBank(
        {{46, 32767}, {47, 300}, {58, 32767}, {56, 32767}, {57, 32767}, {43, 0xFFFF}, {44, 0xFFFF}});
    cases.push_back({"keys out of range", b, nullptr});
  }
  for (uint16_t amount : {uint16_t{0x7FFF}, uint16_t{0x8000}, uint16_t{0xFFFF}, uint16_t{1}}) {
    Gens gens;
    for (uint16_t oper = 0; oper <= 65; ++oper)
      if (oper != 41 && oper != 53) gens.push_back({oper, amount});
    Sf2TestBank b = sf2OneSampleBank(gens, {{0x0081, 8, -32768, 0x0002, 0xFFFF}});
    b.presets[0].zones[0].gens.insert(b.presets[0].zones[0].gens.begin(), gens.begin(), gens.end());
    cases.push_back({"every generator at one extreme amount", b, nullptr});
  }
  {
    Sf2TestBank b;
    b.samples = {{"Mono", {7, 7, 7, 7}, {}, 0, 3, 44100, 60, 0, 0, 1},
                 {"Left", {1, 2, 3, 4}, {}, 0, 3, 44100, 60, 0, 0, 4},
                 {"Right", {-1, -2, -3, -4}, {}, 0, 3, 44100, 60, 0, 0, 2}};
    b.instruments.push_back({"Pair", {{{{17, 0xFE0C}, {53, 1}}, {}}, {{{17, 500}, {53, 2}}, {}}}});
    b.presets.push_back({"Piano", 0, 0, {{{{41, 0}}, {}}}});
    cases.push_back({"a stereo pair with broken links", b, nullptr});
  }

  for (const auto& [what, start, end] : {std::tuple{"an empty loop", 50u, 50u},
                                         std::tuple{"a one-point loop", 50u, 51u},
                                         std::tuple{"a loop ending before its start", 60u, 40u}}) {
    // Looped for ever, and looped until the note ends with a loop the
    // zone's offsets empty: both play once.
    Sf2TestBank b = sf2OneSampleBank({{54, 1}});
    b.samples[0].loopStart = start;
    b.samples[0].loopEnd = end;
    b.instruments[0].zones.push_back({{{43, test::sf2Range(100, 127)}, {54, 3}, {2, 10}, {3, 0}, {53, 0}}, {}});
    b.instruments[0].zones.push_back(
        {{{43, test::sf2Range(90, 99)}, {54, 3}, {45, 1}, {3, 0xFFFF}, {53, 0}}, {}});
    cases.push_back({what, b, "is too short to loop; it plays unlooped"});
  }
  {
    Sf2TestBank b = sf2OneSampleBank({{54, 1}});
    b.samples.insert(b.samples.begin(), test::Sf2TestSample{"Empty", {}, {}, 0, 0, 44100, 60, 0, 0, 1});
    b.instruments[0].zones[0].gens.back().second = 1;
    b.instruments[0].zones.push_back({{{43, test::sf2Range(100, 127)}, {54, 1}, {53, 0}}, {}});
    cases.push_back({"a zero-length sample", b, "Sample #1 \"Empty\" skipped: it holds no points"});
  }
  for (uint16_t amount : {uint16_t{960}, uint16_t{0xFC40}, uint16_t{1000}})
    // The modulation LFO's and the vibrato LFO's depths to the volume at and
    // past the legal extremes, also moved further by a modulator.
    cases.push_back({"LFOs to the volume at the extremes",
                      sf2OneSampleBank({{13, amount}, {14, amount}, {22, 0}, {24, 0}},
                                       {{0x0081, 13, 960, 0, 0}, {0x0081, 14, -960, 0, 0}}),
                      nullptr});

  const fs::path folder = fs::path(platform::documentsFolder()) / "Velostrin" / "Imported";
  int n = 0;
  test::finishesWithin(120, "hostile banks imported and compiled", [&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const std::string name = "Hostile" + std::to_string(n++);
      const fs::path bankPath = folder_ / (name + ".sf2");
      test::writeFile(bankPath, c.bank.bytes());
      auto log = std::make_unique<LogBuffer>();
      log->debugLevel = 1;
      const SoundFontImportResult r = convertSoundFont(*log, bankPath.string(), platform::documentsFolder());
      ASSERT_TRUE(r.ok) << r.message;
      if (c.logged) {
        EXPECT_NE(logText(*log).find(c.logged), std::string::npos) << logText(*log);
      }
      uintmax_t bytes = 0;
      for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder / name))
        if (e.is_regular_file()) bytes += e.file_size();
      EXPECT_LT(bytes, 1u << 20);
      for (const fs::directory_entry& e : fs::directory_iterator(folder / name)) {
        if (e.path().extension() != ".txt") continue;
        plugin().compiler.errorCount = 0;
        const std::string out = load(e.path().string());
        EXPECT_EQ(errors(), 0) << e.path() << "\n" << out.substr(0, 3000) << "\n"
                               << test::readFile(e.path()).substr(0, 3000);
      }
    }
  });
}

// A small bank whose one preset reaches its instrument through a thousand
// zones, each on a velocity of its own (so that no note starts more than a
// few of them): the work and the text stay bounded by the zone limit, which
// the log names.
TEST_F(SoundFontDebianBank, APresetReachingManyZonesIsBounded) {
  test::Sf2TestBank b = test::sf2OneSampleBank();
  b.instruments[0].zones.clear();
  for (int k = 0; k < 128; ++k) b.instruments[0].zones.push_back({{{43, test::sf2Range(k, k)}, {53, 0}}, {}});
  b.presets[0].zones.clear();
  for (int z = 0; z < 1000; ++z)
    b.presets[0].zones.push_back({{{44, test::sf2Range(z % 128, z % 128)}, {41, 0}}, {}});
  const fs::path bankPath = folder_ / "Many.sf2";
  test::writeFile(bankPath, b.bytes());
  EXPECT_LT(fs::file_size(bankPath), 64u * 1024u);
  auto log = std::make_unique<LogBuffer>();
  SoundFontImportResult r;
  test::finishesWithin(120, "a preset of 128000 zones",
                       [&] { r = convertSoundFont(*log, bankPath.string(), platform::documentsFolder()); });
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_NE(logText(*log).find("Preset #1 \"Piano\": more than 16384 zones; the zones after them are not "
                               "imported"),
            std::string::npos);
  uintmax_t bytes = 0;
  for (const fs::directory_entry& e :
       fs::recursive_directory_iterator(fs::path(platform::documentsFolder()) / "Velostrin" / "Imported" / "Many"))
    if (e.is_regular_file()) bytes += e.file_size();
  EXPECT_LT(bytes, 3u * (64u << 20));
}

// A preset whose first zone spans the keyboard and whose hundreds of
// narrower zones would all join its LAYER: the LAYERs are split so that each
// compiles within its program's operations and slots, every zone is written
// (the LAYERs stay within what a preset may load), and a note of the last
// zone sounds.
TEST_F(SoundFontDebianBank, APresetOfThousandsOfZonesLoadsWholeAndPlays) {
  constexpr int kNarrow = 480;
  test::Sf2TestBank b = test::sf2OneSampleBank({}, {}, 400);
  b.instruments[0].zones.clear();
  auto zone = [](int keyLo, int keyHi, int velLo, int velHi) {
    return test::Sf2TestZone{{{43, test::sf2Range(keyLo, keyHi)},
                              {44, test::sf2Range(velLo, velHi)},
                              {8, 9000},
                              {48, 30},
                              {17, 100},
                              {54, 1},
                              {53, 0}},
                             {}};
  };
  b.instruments[0].zones.push_back(zone(0, 127, 0, 127));
  for (int k = 0; k < kNarrow; ++k) {
    const int key = 20 + k % 80, vel = 4 + k / 80;
    b.instruments[0].zones.push_back(zone(key, key, vel, vel));
  }
  const fs::path bankPath = folder_ / "Thousands.sf2";
  test::writeFile(bankPath, b.bytes());
  auto log = std::make_unique<LogBuffer>();
  const SoundFontImportResult r = convertSoundFont(*log, bankPath.string(), platform::documentsFolder());
  ASSERT_TRUE(r.ok) << r.message;
  const fs::path folder = fs::path(platform::documentsFolder()) / "Velostrin" / "Imported" / "Thousands";
  const std::string text = test::readFile(folder / "0001_Piano.txt");
  int oscillators = 0;
  for (size_t at = text.find("OSCG(\"S"); at != std::string::npos; at = text.find("OSCG(\"S", at + 1))
    ++oscillators;
  EXPECT_EQ(oscillators, kNarrow + 1);

  for (const char* file : {"0001_Piano.txt", "0000_ALL_INSTRUMENTS.txt", "0000_ALL_INSTRUMENTS_16.txt"}) {
    SCOPED_TRACE(file);
    plugin().compiler.errorCount = 0;
    const std::string out = load((folder / file).string());
    EXPECT_EQ(errors(), 0) << out.substr(0, 2000);
    EXPECT_EQ(out.find("limit of"), std::string::npos);
    EXPECT_GT(sections(), 1);
  }

  // The last narrow zone's key and velocity: only its own statements and the
  // wide zone's can sound.
  const int lastKey = 20 + (kNarrow - 1) % 80, lastVel = 4 + (kNarrow - 1) / 80;
  dispatch(vst::effMainsChanged, 0, 1);
  std::vector<float> left(512), right(512);
  float* outputs[2] = {left.data(), right.data()};
  vst::VstMidiEvent note{};
  note.type = vst::kVstMidiType;
  note.byteSize = sizeof note;
  note.midiData[0] = static_cast<char>(0x90);
  note.midiData[1] = static_cast<char>(lastKey);
  note.midiData[2] = static_cast<char>(lastVel);
  vst::VstEvents events{};
  events.numEvents = 1;
  events.events[0] = reinterpret_cast<vst::VstEvent*>(&note);
  dispatch(vst::effProcessEvents, 0, 0, &events);
  float peak = 0.0f;
  for (int block = 0; block < 8; ++block) {
    effect_->processReplacing(effect_, outputs, outputs, 512);
    for (float x : left) peak = std::max(peak, std::fabs(x));
  }
  EXPECT_GT(peak, 1e-3f);
}

// A zone whose modulators (as many as a zone keeps, each with two sources)
// all target one generator: the statement of that generator would pass the
// loader's line length, so it goes on in statements of its own that add
// the rest of the terms. Every file loads without an error, every term is
// written once, and a zone that joins a LAYER under a key range (with fewer
// terms, so that it fits the LAYER) starts each of its statements with
// that range.
TEST_F(SoundFontDebianBank, AZoneWithThousandsOfTermsForOneGeneratorLoads) {
  struct Case {
    const char* what;
    uint16_t destination;
    const char* variable;
    int count;   // modulators
    bool joins;  // the zone joins the first zone's LAYER under keys 60..70
  };
  const Case cases[] = {
      {"attenuation", 48, "SF_IATT", kSf2MaxZoneModulators, false},
      {"cutoff, a product of powers", 8, "SF_FC", kSf2MaxZoneModulators, false},
      {"fine tune, joining", 52, "SF_DETUNE", 100, true},
      {"sustain, joining", 37, "SF_SUSTAIN", 100, true},
  };
  const fs::path imported = fs::path(platform::documentsFolder()) / "Velostrin" / "Imported";
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Sf2Modulator> mods;
    for (int k = 0; k < c.count; ++k)
      mods.push_back(
          {0x020E, c.destination, static_cast<int16_t>(10 + k), 0x020E, static_cast<uint16_t>(k % 3)});
    test::Sf2TestBank b = test::sf2OneSampleBank({{8, 9000}}, mods);  // a cutoff: the filter is written
    if (c.joins) {
      b.instruments[0].zones[0].gens.insert(b.instruments[0].zones[0].gens.begin(),
                                            {43, test::sf2Range(60, 70)});
      b.instruments[0].zones.insert(b.instruments[0].zones.begin(), test::Sf2TestZone{{{53, 0}}, {}});
    }
    const std::string name = "Crowded" + std::to_string(n++);
    test::writeFile(folder_ / (name + ".sf2"), b.bytes());
    auto log = std::make_unique<LogBuffer>();
    const SoundFontImportResult r =
        convertSoundFont(*log, (folder_ / (name + ".sf2")).string(), platform::documentsFolder());
    ASSERT_TRUE(r.ok) << r.message;
    const fs::path folder = imported / name;
    const std::string text = test::readFile(folder / "0001_Piano.txt");
    const std::string prefix = c.joins ? "EXECIF 60,70,0,127 " : "";
    const std::string head = prefix + c.variable + " = ";
    int terms = 0;
    int statements = 0;
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find("\r\n", at);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(at, end - at);
      at = end + 2;
      EXPECT_LT(line.size(), 2400u);
      if (line.rfind(head, 0) != 0) continue;
      if (statements++ > 0) {
        EXPECT_EQ(line.rfind(head + c.variable + " ", 0), 0u) << line.substr(0, 200);
      }
      for (size_t m = line.find("MOD2("); m != std::string::npos; m = line.find("MOD2(", m + 1)) ++terms;
    }
    EXPECT_GT(statements, 1) << text.substr(text.find("LAYER"), 1500);
    EXPECT_EQ(terms, c.count);
    for (const char* file : {"0001_Piano.txt", "0000_ALL_INSTRUMENTS.txt", "0000_ALL_INSTRUMENTS_16.txt"}) {
      SCOPED_TRACE(file);
      plugin().compiler.errorCount = 0;
      const std::string out = load((folder / file).string());
      EXPECT_EQ(errors(), 0) << out.substr(0, 2000);
    }
  }
}

}  // namespace
}  // namespace velostrin

namespace velostrin {
namespace {

// Banks of a few kilobytes built to cost: thousands of zones stacked on
// every note over one sample of 20,000 points, and zones spread on key and
// velocity cells of their own (a LAYER each). Each import ends with the
// limit it met named in its log, and the preset it writes loads with no
// error within 100 MB and plays a chord.
TEST_F(SoundFontDebianBank, SmallBanksBuiltToCostAreBoundedAtImportLoadAndPlay) {
  struct Case {
    const char* what;
    test::Sf2TestBank bank;
    const char* logged;  // the limit's line
    int oscillators;     // OSCG calls the preset's file holds at most
  };
  std::vector<Case> cases;
  {
    test::Sf2TestBank b = test::sf2OneSampleBank({}, {}, 20000);
    b.instruments[0].zones.assign(64, {{{53, 0}}, {}});
    b.presets[0].zones.assign(256, {{{41, 0}}, {}});
    cases.push_back({"16384 zones on every note", b,
                     "16368 zones not imported: more than 16 zones would sound at key 0, velocity 0",
                     kSf2MaxZonesPerNote});
  }
  {
    test::Sf2TestBank b = test::sf2OneSampleBank({}, {}, 2000);
    b.instruments[0].zones.clear();
    for (int k = 0; k < 128; ++k)
      b.instruments[0].zones.push_back({{{43, test::sf2Range(k, k)}, {53, 0}}, {}});
    b.presets[0].zones.clear();
    for (int v = 0; v < 128; ++v) b.presets[0].zones.push_back({{{44, test::sf2Range(v, v)}, {41, 0}}, {}});
    cases.push_back({"a zone on every key and velocity", b,
                     "they would need more than 512 LAYERs (the limit of LAYERs one preset loads)",
                     2 * kSf2MaxPresetLayers});
  }
  constexpr int64_t kHeapBound = 100 << 20;
  const fs::path imported = fs::path(platform::documentsFolder()) / "Velostrin" / "Imported";
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "Costly" + std::to_string(n++);
    const fs::path bankPath = folder_ / (name + ".sf2");
    test::writeFile(bankPath, c.bank.bytes());
    EXPECT_LT(fs::file_size(bankPath), 64u * 1024u);
    auto log = std::make_unique<LogBuffer>();
    SoundFontImportResult r;
    test::beginHeapPeak();
    test::finishesWithin(120, c.what,
                         [&] { r = convertSoundFont(*log, bankPath.string(), platform::documentsFolder()); });
    EXPECT_LE(test::heapPeakAbove(), kHeapBound);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_NE(logText(*log).find(c.logged), std::string::npos) << logText(*log).substr(0, 3000);
    const fs::path preset = imported / name / "0001_Piano.txt";
    const std::string text = test::readFile(preset);
    int oscillators = 0;
    for (size_t at = text.find("OSCG(\"S"); at != std::string::npos; at = text.find("OSCG(\"S", at + 1))
      ++oscillators;
    EXPECT_GT(oscillators, 0);
    EXPECT_LE(oscillators, c.oscillators);
    plugin().compiler.errorCount = 0;
    test::beginHeapPeak();
    std::string out;
    test::finishesWithin(120, c.what, [&] { out = load(preset.string()); });
    EXPECT_LE(test::heapPeakAbove(), kHeapBound);
    EXPECT_EQ(errors(), 0) << out.substr(0, 2000);
    EXPECT_LE(sections(), kSf2MaxPresetLayers);

    // A chord of four notes.
    dispatch(vst::effMainsChanged, 0, 1);
    std::vector<float> left(512), right(512);
    float* outputs[2] = {left.data(), right.data()};
    vst::VstMidiEvent notes[4]{};
    vst::VstEvents events{};
    events.numEvents = 1;
    for (int i = 0; i < 4; ++i) {
      notes[i].type = vst::kVstMidiType;
      notes[i].byteSize = sizeof notes[i];
      notes[i].midiData[0] = static_cast<char>(0x90);
      notes[i].midiData[1] = static_cast<char>(60 + 4 * i);
      notes[i].midiData[2] = 100;
      events.events[0] = reinterpret_cast<vst::VstEvent*>(&notes[i]);
      dispatch(vst::effProcessEvents, 0, 0, &events);
    }
    for (int block = 0; block < 4; ++block) effect_->processReplacing(effect_, outputs, outputs, 512);
    int sounding = 0;
    for (const Voice& v : plugin().voices.voices) sounding += v.frequencyAndState > 0.0f ? 1 : 0;
    EXPECT_LE(sounding, 4 * kSf2MaxZonesPerNote);
    dispatch(vst::effMainsChanged, 0, 0);
  }
}

}  // namespace
}  // namespace velostrin
