#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/log.h"
#include "sf2_test_bank.h"
#include "soundfont/import_write_error.h"
#include "soundfont/soundfont_import.h"
#include "support/file_size_limit.h"
#include "support/temp_home.h"

namespace velostrin {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::sf2OneSampleBank;
using test::sf2Range;
using test::Sf2TestBank;
using test::Sf2TestSample;
using test::writeFile;

// Lines joined with CR LF, each ending with one.
std::string sfOutLines(std::initializer_list<const char*> lines) {
  std::string s;
  for (const char* l : lines) s += std::string(l) + "\r\n";
  return s;
}

uint32_t sfOutLe32(const std::string& b, size_t at) {
  return static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8) |
         (static_cast<uint8_t>(b[at + 2]) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24);
}
uint16_t sfOutLe16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8));
}

class SoundFontOutput : public ::testing::Test {
 protected:
  // Writes the bank as <name> in the home folder and converts it.
  SoundFontImportResult convert(const Sf2TestBank& bank, const std::string& name = "Test.sf2") {
    const fs::path path = home_.path() / name;
    writeFile(path, bank.bytes());
    return convertSoundFont(*log_, path.string(), home_.documents().string());
  }
  fs::path out(const std::string& bank = "Test") const {
    return home_.documents() / "Velostrin" / "Imported" / bank;
  }
  std::string log() { return logText(*log_); }

  test::TempHome home_;
  std::unique_ptr<LogBuffer> log_ = std::make_unique<LogBuffer>();
};

// The golden bank: two presets sharing one sample, the second on program 5.
Sf2TestBank sfOutGoldenBank() {
  Sf2TestBank b = sf2OneSampleBank({{43, sf2Range(0, 127)},
                                    {8, 9000},
                                    {48, 60},
                                    {54, 1},
                                    {34, static_cast<uint16_t>(-2400)},
                                    {38, static_cast<uint16_t>(-1200)}});
  b.presets[0].name = "Grand Piano 1";
  b.presets.push_back({"Strings", 5, 0, {{{{41, 0}}, {}}}});
  return b;
}

TEST_F(SoundFontOutput, GoldenPresetAndCombinedFiles) {
  const SoundFontImportResult r = convert(sfOutGoldenBank());
  if (const char* dump = std::getenv("SF_GOLDEN_DUMP")) fs::copy(out(), dump, fs::copy_options::recursive);
  ASSERT_TRUE(r.ok) << r.message << log();
  EXPECT_EQ(r.presetFiles, 2);
  EXPECT_EQ(r.selectPath, (out() / "0000_ALL_INSTRUMENTS.txt").string());
  const std::string preset = readFile(out() / "0001_Grand_Piano_1.txt");
  const std::string all = readFile(out() / "0000_ALL_INSTRUMENTS.txt");
  const std::string all16 = readFile(out() / "0000_ALL_INSTRUMENTS_16.txt");
  const std::string golden = std::string(VELOSTRIN_SOURCE_DIR) + "/tests/fixtures/soundfont/";
  EXPECT_EQ(preset, readFile(golden + "0001_Grand_Piano_1.txt"));
  EXPECT_EQ(all, readFile(golden + "0000_ALL_INSTRUMENTS.txt"));
  EXPECT_EQ(all16, readFile(golden + "0000_ALL_INSTRUMENTS_16.txt"));
  EXPECT_EQ(readFile(out() / "0002_Strings.txt").substr(0, 33), "PROGRAMNAME 0, 0, \"Strings\"\r\nSAMP");
}

// The WAV header of a file written from the bank: its fields and data size.
struct SfOutWav {
  uint16_t channels, blockAlign, bits;
  uint32_t rate, byteRate, riffSize, dataSize;
  std::string data;
};
SfOutWav sfOutReadWav(const std::string& b) {
  SfOutWav w{};
  EXPECT_GE(b.size(), 44u);
  if (b.size() < 44) return w;
  EXPECT_EQ(b.substr(0, 4), "RIFF");
  EXPECT_EQ(b.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(sfOutLe32(b, 16), 16u);
  EXPECT_EQ(sfOutLe16(b, 20), 1u);
  EXPECT_EQ(b.substr(36, 4), "data");
  w.riffSize = sfOutLe32(b, 4);
  w.channels = sfOutLe16(b, 22);
  w.rate = sfOutLe32(b, 24);
  w.byteRate = sfOutLe32(b, 28);
  w.blockAlign = sfOutLe16(b, 32);
  w.bits = sfOutLe16(b, 34);
  w.dataSize = sfOutLe32(b, 40);
  w.data = b.substr(44);
  return w;
}

TEST_F(SoundFontOutput, MonoSixteenBitWavCopiesTheSampleAndItsFortySixPoints) {
  Sf2TestBank b = sf2OneSampleBank({}, {}, 101);
  b.samples[0].rate = 22050;
  ASSERT_TRUE(convert(b).ok) << log();
  const std::string bytes = readFile(out() / "samples" / "00200_Tone.wav");
  const SfOutWav w = sfOutReadWav(bytes);
  EXPECT_EQ(w.channels, 1);
  EXPECT_EQ(w.bits, 16);
  EXPECT_EQ(w.blockAlign, 2);
  EXPECT_EQ(w.rate, 22050u);
  EXPECT_EQ(w.byteRate, 44100u);
  EXPECT_EQ(w.dataSize, (101u + 46u) * 2u);
  EXPECT_EQ(w.riffSize, w.dataSize + 36);
  ASSERT_EQ(w.data.size(), w.dataSize);
  for (int i = 0; i < 101; ++i)
    EXPECT_EQ(static_cast<int16_t>(sfOutLe16(w.data, 2 * i)), i * 100 - 5000) << i;
  EXPECT_EQ(w.data.substr(202), std::string(92, '\0'));
}

// Some banks end their sample data short of the 46 points after the last
// sample: the missing points are written as silence.
TEST_F(SoundFontOutput, PointsPastTheEndOfTheDataAreSilence) {
  Sf2TestBank b = sf2OneSampleBank({}, {}, 100);
  b.tweak = [](const std::string& id, std::string& d, uint32_t&) {
    if (id == "shdr") d[24] = static_cast<char>(140);  // end: 40 of the 46 trailing points inside
  };
  ASSERT_TRUE(convert(b).ok) << log();
  const SfOutWav w = sfOutReadWav(readFile(out() / "samples" / "00200_Tone.wav"));
  EXPECT_EQ(w.dataSize, (140u + 46u) * 2u);
  ASSERT_EQ(w.data.size(), w.dataSize);
  EXPECT_EQ(static_cast<int16_t>(sfOutLe16(w.data, 2 * 99)), 99 * 100 - 5000);
  EXPECT_EQ(w.data.substr(200), std::string(172, '\0'));
}

TEST_F(SoundFontOutput, TwentyFourBitWavPutsTheLowByteFirstAndPadsAnOddDataChunk) {
  Sf2TestBank b = sf2OneSampleBank({}, {}, 3);
  b.sm24 = true;
  b.samples[0].low = {0x11, 0x22, 0x33};
  b.samples[0].loopStart = 0;
  b.samples[0].loopEnd = 2;
  ASSERT_TRUE(convert(b).ok) << log();
  const std::string bytes = readFile(out() / "samples" / "00200_Tone.wav");
  const SfOutWav w = sfOutReadWav(bytes);
  EXPECT_EQ(w.bits, 24);
  EXPECT_EQ(w.blockAlign, 3);
  EXPECT_EQ(w.byteRate, 44100u * 3u);
  EXPECT_EQ(w.dataSize, 49u * 3u);
  ASSERT_EQ(w.data.size(), w.dataSize + 1);  // one pad byte after an odd chunk
  // Points -5000, -4900, -4800 with low bytes 0x11, 0x22, 0x33.
  EXPECT_EQ(w.data.substr(0, 9), std::string("\x11\x78\xEC\x22\xDC\xEC\x33\x40\xED", 9));
}

TEST_F(SoundFontOutput, AStereoPairMakesOneInterleavedFileNamedAfterTheHalfMetFirst) {
  Sf2TestBank b;
  Sf2TestSample left{"PianoL", {1, 2, 3, 4}, {}, 0, 3, 44100, 60, 0, 1, 4};
  Sf2TestSample right{"PianoR", {-1, -2, -3, -4}, {}, 0, 3, 44100, 60, 0, 0, 2};
  b.samples = {left, right};
  // The right half's zone comes first.
  b.instruments.push_back({"Pair",
                           {{{{17, static_cast<uint16_t>(500)}, {53, 1}}, {}},
                            {{{17, static_cast<uint16_t>(-500)}, {53, 0}}, {}}}});
  b.presets.push_back({"Piano", 0, 0, {{{{41, 0}}, {}}}});
  ASSERT_TRUE(convert(b).ok) << log();
  EXPECT_FALSE(fs::exists(out() / "samples" / "00200_PianoL.wav"));
  const std::string bytes = readFile(out() / "samples" / "00201_PianoR.wav");
  const SfOutWav w = sfOutReadWav(bytes);
  EXPECT_EQ(w.channels, 2);
  EXPECT_EQ(w.blockAlign, 4);
  EXPECT_EQ(w.dataSize, (4u + 46u) * 4u);
  ASSERT_GE(w.data.size(), 16u);
  const int16_t expected[8] = {1, -1, 2, -2, 3, -3, 4, -4};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(static_cast<int16_t>(sfOutLe16(w.data, 2 * i)), expected[i]) << i;
  const std::string preset = readFile(out() / "0001_Piano.txt");
  EXPECT_NE(preset.find("SAMPLE 201,\"samples\\00201_PianoR.wav\""), std::string::npos);
  EXPECT_EQ(preset.find("SAMPLE 200"), std::string::npos);
  EXPECT_EQ(preset.find("OSCG(\"Sgf000S0\",200"), std::string::npos) << preset;
  // The stereo file is not panned; one LAYER.
  EXPECT_EQ(preset.find("PAN("), std::string::npos);
}

// Centre notes and loop counts of the SAMPLE line, from the sample header and
// the zones' root key and sample mode.
TEST_F(SoundFontOutput, CentreNotesAndLoopCounts) {
  struct Case {
    uint8_t key;
    int8_t correction;
    std::vector<std::pair<uint16_t, uint16_t>> gens;
    uint32_t loopStart, loopEnd;
    const char* centre;
    int loops;
  };
  // The centre note is the key at which the sample sounds its recorded pitch
  // corrected: a sample 30 cents flat (correction +30) sounds right on its
  // key 60 when it plays 30 cents higher, that is as if it were key 59.7.
  const Case cases[] = {
      {60, 30, {}, 10, 1010, "59.700000", 1},
      {61, -20, {}, 10, 1010, "61.200000", 1},
      {59, 51, {}, 10, 1010, "58.490000", 1},
      {59, 49, {}, 10, 1010, "58.510000", 1},
      {60, 50, {}, 10, 1010, "59.500000", 1},
      {64, 0, {{58, 69}}, 10, 1010, "69.000000", 1},
      {64, 40, {{58, 62}}, 10, 1010, "68.600000", 1},
      {64, -99, {{43, sf2Range(0, 200)}}, 10, 1010, "69.990000", 1},
      {255, 0, {}, 10, 1010, "60.000000", 1},  // unpitched
      {200, 10, {}, 10, 1010, "59.900000", 1},
      {60, 0, {{54, 3}}, 10, 1010, "60.000000", 1000000},
      {60, 0, {{54, 1}}, 10, 1010, "60.000000", 0},
      {60, 0, {{54, 0}}, 10, 1010, "60.000000", 1},
      // Loops too short to loop (empty, of one point, ending before their
      // start) play the sample once.
      {60, 0, {{54, 3}}, 500, 500, "60.000000", 1},
      {60, 0, {{54, 1}}, 500, 501, "60.000000", 1},
      {60, 0, {{54, 3}}, 600, 500, "60.000000", 1},
      {60, 0, {{54, 1}}, 500, 502, "60.000000", 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    Sf2TestBank b = sf2OneSampleBank(c.gens, {}, 1100);
    b.samples[0].key = c.key;
    b.samples[0].correction = c.correction;
    b.samples[0].loopStart = c.loopStart;
    b.samples[0].loopEnd = c.loopEnd;
    const std::string name = "Centre" + std::to_string(n++);
    ASSERT_TRUE(convert(b, name + ".sf2").ok) << log();
    const std::string preset = readFile(out(name) / "0001_Piano.txt");
    const std::string expected = std::string("SAMPLE 200,\"samples\\00200_Tone.wav\",0,") + c.centre + "," +
                                 std::to_string(c.loops) + ",0,0,1146,1e10," + std::to_string(c.loopStart) +
                                 "," + std::to_string(static_cast<int>(c.loopEnd)) + ",5,5,5\r\n";
    EXPECT_NE(preset.find(expected), std::string::npos) << expected << preset;
  }
}

TEST_F(SoundFontOutput, TheBankFolderDropsTheLastFourCharactersOnlyFromLongerNames) {
  ASSERT_TRUE(convert(sf2OneSampleBank(), "Big.sf2").ok);
  EXPECT_TRUE(fs::exists(out("Big") / "0001_Piano.txt"));
  ASSERT_TRUE(convert(sf2OneSampleBank(), "abcd").ok);
  EXPECT_TRUE(fs::exists(out("abcd") / "0001_Piano.txt"));
}

// A whole WAV file is a cache for the next import; a file left half-written
// under its temporary name is not.
TEST_F(SoundFontOutput, WholeWavFilesAreKeptAndPartialOnesRewritten) {
  const Sf2TestBank b = sfOutGoldenBank();
  SoundFontImportResult r = convert(b);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.wavFilesWritten, 1);
  const fs::path wav = out() / "samples" / "00200_Tone.wav";
  const std::string first = readFile(wav);
  writeFile(out() / "0001_Grand_Piano_1.txt", "stale");
  clearLog(*log_);
  r = convert(b);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.wavFilesWritten, 0);
  EXPECT_NE(
      log().find("WAV files for preset #1 of 2: Grand_Piano_1 (Program # 0, Bank # 0) ALREADY IN CACHE"),
      std::string::npos);
  EXPECT_EQ(readFile(wav), first);
  EXPECT_EQ(readFile(out() / "0001_Grand_Piano_1.txt").substr(0, 11), "PROGRAMNAME");

  // A missing WAV file is written anew.
  fs::remove(wav);
  r = convert(b);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.wavFilesWritten, 1);
  EXPECT_EQ(readFile(wav), first);
}

// The names of everything below a folder, relative to it, sorted.
std::vector<std::string> sfOutTree(const fs::path& root) {
  std::vector<std::string> names;
  if (!fs::exists(root)) return names;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root))
    names.push_back(fs::relative(e.path(), root).generic_string());
  std::sort(names.begin(), names.end());
  return names;
}

// An import that fails, is stopped or passes an output limit leaves the
// earlier import of the same bank as it was and no file of its own: it
// writes into a temporary folder and moves the files into place only at
// its end.
TEST_F(SoundFontOutput, AnImportThatDoesNotCompleteChangesNothing) {
  ASSERT_TRUE(convert(sfOutGoldenBank()).ok) << log();
  const fs::path imported = out().parent_path();
  const std::vector<std::string> before = sfOutTree(imported);
  const std::string preset = readFile(out() / "0001_Grand_Piano_1.txt");
  ASSERT_FALSE(preset.empty());
  // The same bank with a second sample and a changed preset.
  Sf2TestBank changed = sfOutGoldenBank();
  changed.samples.push_back(changed.samples[0]);
  changed.samples[1].name = "Other";
  changed.instruments[0].zones.push_back({{{43, sf2Range(100, 127)}, {53, 1}}, {}});
  changed.presets[0].zones[0].gens.insert(changed.presets[0].zones[0].gens.begin(), {48, 100});
  const fs::path path = home_.path() / "Test.sf2";
  writeFile(path, changed.bytes());

  struct Case {
    const char* what;
    SoundFontImportHooks hooks;
    const char* message;
  };
  int pumps = 0;
  Case cases[3];
  cases[0].what = "stopped at the first pump";
  cases[0].hooks.stopRequested = [] { return true; };
  cases[0].message = "Import stopped by the user";
  cases[1].what = "stopped after some pumps";
  cases[1].hooks.pumpMessages = [&pumps] {
    ++pumps;
    return false;
  };
  cases[1].hooks.stopRequested = [&pumps] { return pumps > 3; };
  cases[1].message = "Import stopped by the user";
  cases[2].what = "text limit";
  cases[2].hooks.maxTextBytes = 3000;
  cases[2].message =
      "Output limit reached: the import would write more than 3000 bytes of instrument files. "
      "Import stopped, nothing was written";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pumps = 0;
    clearLog(*log_);
    const SoundFontImportResult r =
        convertSoundFont(*log_, path.string(), home_.documents().string(), c.hooks);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, c.message);
    EXPECT_NE(log().find(std::string(c.message) + "\r\n"), std::string::npos) << log();
    EXPECT_TRUE(r.selectPath.empty());
    EXPECT_EQ(sfOutTree(imported), before);
    EXPECT_EQ(readFile(out() / "0001_Grand_Piano_1.txt"), preset);
  }
  // The WAV limit: eight samples of 4000 points take 8 x 8136 bytes.
  Sf2TestBank overlapping = sf2OneSampleBank({}, {}, 4000);
  SoundFontImportHooks wavLimit;
  wavLimit.maxWavBytes = 70000;
  for (int i = 1; i < 8; ++i) {
    overlapping.samples.push_back(overlapping.samples[0]);
    overlapping.samples.back().name = "Tone" + std::to_string(i);
    overlapping.instruments.push_back({"I" + std::to_string(i), {{{{53, static_cast<uint16_t>(i)}}, {}}}});
    overlapping.presets.push_back(
        {"P" + std::to_string(i), static_cast<uint16_t>(i), 0, {{{{41, static_cast<uint16_t>(i)}}, {}}}});
  }
  writeFile(home_.path() / "Overlap.sf2", overlapping.bytes());
  SoundFontImportResult r =
      convertSoundFont(*log_, (home_.path() / "Overlap.sf2").string(), home_.documents().string(), wavLimit);
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.wavFilesWritten, 8);
  wavLimit.maxWavBytes = 60000;
  fs::remove_all(out("Overlap"));
  r = convertSoundFont(*log_, (home_.path() / "Overlap.sf2").string(), home_.documents().string(), wavLimit);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message.rfind("Output limit reached: the import would write more than", 0), 0u) << r.message;
  EXPECT_FALSE(fs::exists(out("Overlap")));
  EXPECT_EQ(sfOutTree(imported), before);
}

// A left and a right sample make one stereo file only when their links
// point at each other; a half whose link is broken is a mono sample of its
// own, panned by its zone like any mono sample.
TEST_F(SoundFontOutput, StereoHalvesPairOnlyWhenTheirLinksPointAtEachOther) {
  struct Case {
    const char* what;
    uint16_t leftLink, leftType, rightLink, rightType;
    bool pair;
  };
  // Samples: 0 a mono sample, 1 the left half, 2 the right half.
  const Case cases[] = {
      {"linked to each other", 2, 4, 1, 2, true},
      {"both linked to sample 0", 0, 4, 0, 2, false},
      {"the left linked to the right only", 2, 4, 0, 2, false},
      {"two right halves", 2, 2, 1, 2, false},
      {"linked to the terminal record", 3, 4, 3, 2, false},
      {"linked to themselves", 1, 4, 2, 2, false},
      {"linked out of the table", 9, 4, 900, 2, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sf2TestBank b;
    b.samples = {{"Mono", {7, 7, 7, 7}, {}, 0, 3, 44100, 60, 0, 0, 1},
                 {"Left", {1, 2, 3, 4}, {}, 0, 3, 44100, 60, 0, c.leftLink, c.leftType},
                 {"Right", {-1, -2, -3, -4}, {}, 0, 3, 44100, 60, 0, c.rightLink, c.rightType}};
    b.instruments.push_back({"Pair",
                             {{{{17, static_cast<uint16_t>(-500)}, {53, 1}}, {}},
                              {{{17, static_cast<uint16_t>(500)}, {53, 2}}, {}}}});
    b.presets.push_back({"Piano", 0, 0, {{{{41, 0}}, {}}}});
    const std::string name = "Pair" + std::to_string(n++);
    ASSERT_TRUE(convert(b, name + ".sf2").ok) << log();
    const std::string preset = readFile(out(name) / "0001_Piano.txt");
    const SfOutWav left = sfOutReadWav(readFile(out(name) / "samples" / "00201_Left.wav"));
    if (c.pair) {
      EXPECT_EQ(left.channels, 2);
      EXPECT_FALSE(fs::exists(out(name) / "samples" / "00202_Right.wav"));
      EXPECT_EQ(preset.find("PAN("), std::string::npos) << preset;
      continue;
    }
    // Two mono files with their own points, each panned to its side.
    EXPECT_EQ(left.channels, 1);
    const SfOutWav right = sfOutReadWav(readFile(out(name) / "samples" / "00202_Right.wav"));
    EXPECT_EQ(right.channels, 1);
    ASSERT_GE(left.data.size(), 4u);
    ASSERT_GE(right.data.size(), 4u);
    EXPECT_EQ(static_cast<int16_t>(sfOutLe16(left.data, 2)), 2);
    EXPECT_EQ(static_cast<int16_t>(sfOutLe16(right.data, 2)), -2);
    EXPECT_NE(preset.find("SAMPLE 201,"), std::string::npos);
    EXPECT_NE(preset.find("SAMPLE 202,"), std::string::npos);
    EXPECT_NE(preset.find("SF_PANDIR = -500 + (CURVE(-10, (MCC2(10) * 0.9921875))"), std::string::npos)
        << preset;
    EXPECT_NE(preset.find("SF_PANDIR = 500 + (CURVE(-10, (MCC2(10) * 0.9921875))"), std::string::npos)
        << preset;
    const std::string panGain = "JOIN(COS(SF_PANG), SIN(SF_PANG))";
    EXPECT_NE(preset.find(panGain), preset.rfind(panGain)) << preset;
  }
}

// A write that fails names the disk, never the intact bank it reads; the
// reason comes from the write's error.
TEST(SoundFontImportWrites, AFailedWriteSaysWhy) {
  struct Case {
    int error;
    const char* message;
  };
  const Case cases[] = {
      {ENOSPC, "Can't write file out.wav: the disk is full"},
      {EFBIG, "Can't write file out.wav: the disk is full or the file is larger than it allows"},
      {0, "Can't write file out.wav. Check if the disk is not full"},
  };
  for (const Case& c : cases) EXPECT_EQ(importWriteFailure("out.wav", c.error), c.message) << c.error;
  EXPECT_EQ(importWriteFailure("out.wav", EIO),
            std::string("Can't write file out.wav: ") + std::strerror(EIO));
}

#ifndef _WIN32
// The files of an import meet the end of the room they may take (a file-size
// limit, as a full disk would): the import ends naming the file it wrote,
// and leaves nothing behind.
TEST_F(SoundFontOutput, AWriteThatMeetsTheEndOfTheDiskNamesTheDisk) {
  const Sf2TestBank bank = sf2OneSampleBank({}, {}, 20000);  // a WAV of 40 KB
  const fs::path path = home_.path() / "Full.sf2";
  writeFile(path, bank.bytes());
  SoundFontImportResult r;
  {
    const test::FileSizeLimit limit(16 * 1024);
    ASSERT_TRUE(limit.active());
    r = convertSoundFont(*log_, path.string(), home_.documents().string());
  }
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message.rfind("Can't write file ", 0), 0u) << r.message;
  EXPECT_NE(r.message.find("00200_Tone.wav: the disk is full"), std::string::npos) << r.message;
  EXPECT_EQ(log().find("Can't read"), std::string::npos) << log();
  EXPECT_FALSE(fs::exists(out("Full")));
  EXPECT_TRUE(sfOutTree(out().parent_path()).empty());
}
#endif

TEST_F(SoundFontOutput, ARefusedBankWritesNothing) {
  Sf2TestBank b = sf2OneSampleBank();
  b.instruments[0].zones.push_back({{{17, 100}}, {}});
  const SoundFontImportResult r = convert(b);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "Invalid instrument zone: does not terminate with a sample");
  EXPECT_FALSE(fs::exists(out()));
  EXPECT_NE(log().find("Invalid instrument zone: does not terminate with a sample\r\n"), std::string::npos);
}

TEST_F(SoundFontOutput, ABankWithOnlyTheTerminalPresetWritesNoFile) {
  Sf2TestBank b = sf2OneSampleBank();
  b.presets.clear();
  const SoundFontImportResult r = convert(b);
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.presetFiles, 0);
  EXPECT_TRUE(r.selectPath.empty());
  EXPECT_FALSE(fs::exists(out()));
}

// When every preset is program 0 but some bank is above 0, the BANK
// parameter gets a number of its own.
TEST_F(SoundFontOutput, BankWithoutProgramsNumbersItsParametersApart) {
  Sf2TestBank b = sf2OneSampleBank();
  b.presets.push_back({"Other", 0, 3, {{{{41, 0}}, {}}}});
  ASSERT_TRUE(convert(b).ok);
  const std::string all = readFile(out() / "0000_ALL_INSTRUMENTS.txt");
  EXPECT_NE(all.find(sfOutLines({"\r\nVSTVARS 8", "VSTVAR 0, .97, \"ROOMSIZE\", \"\", .8, .9999, 0"})),
            std::string::npos);
  // The controllers start alike on all sixteen channels.
  std::string starts;
  for (int c = 0; c < 16; ++c)
    for (const char* line : {"MIDICC 7, 100", "MIDICC 10, 64", "MIDICC 11, 127"})
      starts += std::string(line) + ", -1, " + std::to_string(c) + "\r\n";
  EXPECT_NE(all.find(sfOutLines({"VSTVAR 5, 0, \"BANK\", \"\", 0, 3, 2",
                                 "VSTVAR 6, 0, \"HOLD\", \"\", 0, 1, 4, \"OFF\", \"ON\"",
                                 "VSTVAR 7, 0, \"SOSTENUTO\", \"\", 0, 1, 4, \"OFF\", \"ON\"",
                                 "MIDICC 64, 0, 6", "MIDICC 66, 0, 7"}) +
                     starts +
                     sfOutLines({"PEDAL 64", "SOSTENUTO 66", "SILTH 0.0000317", "MIDICC 155, 0, 5",
                                 "UIMOD 405,600,60,60"})),
            std::string::npos)
      << all;
  const std::string all16 = readFile(out() / "0000_ALL_INSTRUMENTS_16.txt");
  EXPECT_NE(all16.find("\r\nVSTVARS 53\r\n"), std::string::npos);
  EXPECT_NE(all16.find(sfOutLines({"VSTVAR 52, 0, \"BANK15\", \"\", 0, 3, 2", "MIDICC 155, 0, 52, 15"})),
            std::string::npos);
}

}  // namespace
}  // namespace velostrin

namespace velostrin::test {
namespace {

// A ROM sample, whose points are not in the bank, is skipped with a log line
// and its zone with it; the rest of the bank imports. A preset left without
// any sample says so, not that its samples are cached.
TEST_F(SoundFontOutput, ARomSampleIsSkippedAndTheRestImports) {
  Sf2TestBank b = sf2OneSampleBank();
  test::Sf2TestSample rom = b.samples[0];
  rom.name = "Rom";
  rom.type = 0x8001;
  b.samples.push_back(rom);
  b.instruments.push_back({"RomOnly", {{{{53, 1}}, {}}}});
  b.presets.push_back({"RomPreset", 1, 0, {{{{41, 1}}, {}}}});
  // The ROM sample's points lie far beyond the bank's data.
  b.tweak = [](const std::string& id, std::string& d, uint32_t&) {
    if (id != "shdr") return;
    for (size_t at : {46u + 20u, 46u + 24u}) {
      const uint32_t v = 5000000;
      std::memcpy(&d[at], &v, 4);
    }
  };
  const SoundFontImportResult r = convert(b);
  ASSERT_TRUE(r.ok) << r.message << log();
  EXPECT_NE(log().find("Sample #2 \"Rom\" skipped: ROM samples are not in the bank"), std::string::npos)
      << log();
  EXPECT_NE(log().find("No sample to write for preset #2 of 2: RomPreset"), std::string::npos) << log();
  EXPECT_EQ(log().find("RomPreset (Program # 1, Bank # 0) ALREADY IN CACHE"), std::string::npos) << log();
  EXPECT_EQ(readFile(out() / "0002_RomPreset.txt").find("OSCG"), std::string::npos);
  EXPECT_NE(readFile(out() / "0001_Piano.txt").find("OUT = OSCG"), std::string::npos);
}

}  // namespace
}  // namespace velostrin::test
