/*
 * Exercises ReadAudioFile on WAV, AIFF and AIFC files built byte by byte by the test fixtures, on
 * files written by sox, and on other formats converted through ffmpeg into a cache folder. Every
 * test goes through one shared plugin. probe() passes -1 for both range bounds and expects either
 * null or the sentinel audioProbeSucceeded, with rate, channels and count filled in. range() asks
 * for the interleaved samples from start up to end and takes ownership of the array that comes
 * back. A failure must return null and log a single message, whose full text is compared after the
 * path is put in for %s. SetUp empties the log, the cache and the audio folder, so no test sees
 * another test's files or conversions.
 */
#include "samples/audio_file_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/text_util.h"
#include "platform/platform.h"
#include "samples/audio_fixtures.h"

namespace velostrin {
namespace {

namespace fs = std::filesystem;
using test::AiffFields;
using test::Endian;
using test::WavFields;

// The message texts with the file's path put in place of "%s".
std::string withPath(std::string text, const std::string& path) {
  // Only the first %s is replaced, and notConverted below relies on this to put the cache folder
  // into the second one.
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, path);
  return text;
}

// Logged for files whose first bytes the reader takes for neither WAVE nor AIFF when no conversion
// is made.
const char* const kNotWaveOrAiff =
    "************ ERROR: ReadAudioFile. File \"%s\" is not a valid WAVE or AIFF(C) file.\r\n";
// Logged when a range read gets fewer sample bytes than it asked for, which includes every empty
// range.
const char* const kTooShort =
    "************ ERROR: ReadAudioFile. File \"%s\". I/O error: file too short.\r\n";

// ok is true only when the reader returned the probe sentinel; the other fields keep whatever the
// reader wrote into them, or 0.
struct Probe {
  bool ok = false;
  float rate = 0.0f;
  int32_t channels = 0;
  int32_t count = 0;
};

// One instance serves a whole suite (creating one takes a while); every test
// starts from an empty log and cache, DEBUG 0 and no ffmpeg.
class AudioFileReaderTest : public ::testing::Test {
 protected:
  // The plugin is created once for the suite and its derived fixtures, and host_ is shared by all
  // of them until TearDownTestSuite deletes it.
  static void SetUpTestSuite() { host_ = new test::TestPlugin(); }
  static void TearDownTestSuite() {
    delete host_;
    host_ = nullptr;
  }
  void SetUp() override {
    // Removing the cache and audio folders means every test converts and writes from scratch; a
    // folder that does not exist yet is left alone.
    fs::remove_all(host_->cacheFolder());
    fs::remove_all(audioFolder());
    plugin().log.debugLevel = 0;
    // An empty ffmpeg path turns conversion off, as WithoutFfmpegOtherFormatsFail checks.
    setFfmpeg("");
    // Drains whatever creating the plugin or an earlier test logged, so each takeLog sees only
    // this test's messages.
    takeLog();
  }

  static Plugin& plugin() { return host_->plugin(); }
  static std::string takeLog() { return host_->takeLog(); }
  static fs::path home() { return host_->home(); }
  static fs::path audioFolder() { return home() / "audio"; }

  // Files go under the audio folder, which SetUp empties, so the same name can be reused by
  // different tests.
  std::string write(const std::string& name, const std::string& bytes) {
    const fs::path path = audioFolder() / name;
    test::writeBytes(path, bytes);
    return path.string();
  }

  Probe probe(const std::string& path) {
    Probe p;
    // Start and end of -1 ask only for the format, so the return is null or the sentinel and never
    // memory to free.
    float* r = ReadAudioFile(plugin(), path.c_str(), p.rate, p.channels, p.count, 0, -1, -1);
    EXPECT_TRUE(r == nullptr || r == audioProbeSucceeded());
    p.ok = r == audioProbeSucceeded();
    return p;
  }

  // A range read: the samples, or nothing when the read failed.
  std::optional<std::vector<float>> range(const std::string& path, int32_t start, int32_t end) {
    float rate = 0.0f;
    int32_t channels = 0;
    // count starts at -5 so that a successful read which leaves count unset fails the EXPECT_GE
    // below.
    int32_t count = -5;
    // The array belongs to the caller; unique_ptr<float[]> frees it with delete[] on every path
    // out of this helper.
    std::unique_ptr<float[]> data(
        ReadAudioFile(plugin(), path.c_str(), rate, channels, count, 0, start, end));
    if (!data) return std::nullopt;
    EXPECT_GE(count, 0);
    // count is the number of floats, interleaved over the channels, not the number of frames.
    return std::vector<float>(data.get(), data.get() + count);
  }

  // The ffmpeg path is kept in the plugin's names, where the reader looks for it.
  void setFfmpeg(const std::string& path) { copyText(plugin().names.ffmpegPath, path); }
  // Only the names are collected; the tests compare them with cacheNameOf or count them.
  std::vector<std::string> cacheFiles() {
    std::vector<std::string> names;
    for (const platform::DirEntry& e : platform::listDirectory(host_->cacheFolder().string()))
      names.push_back(e.name);
    return names;
  }

  static test::TestPlugin* host_;
};

test::TestPlugin* AudioFileReaderTest::host_ = nullptr;

// ---- formats ----

struct ReaderFormatCase {
  const char* name;
  std::string bytes;
  float rate;
  int32_t channels;
  std::vector<float> values;  // every sample, in file order
};

// A short alias: each value is encoded in `bytes` bytes with the given byte order.
std::string ints(std::vector<int64_t> v, int bytes, Endian e) { return test::encodeIntegers(v, bytes, e); }

std::vector<ReaderFormatCase> formatCases() {
  const Endian le = Endian::kLittle;
  const Endian be = Endian::kBig;
  // p23 = 2^-23 is one step of a 24-bit sample, so 0x800000 steps cover 0 to 1.
  const float p23 = std::ldexp(1.0f, -23);
  std::vector<ReaderFormatCase> cases;
  // 8-bit WAV is unsigned around 128: 128→0, 0→-1, 255→127/128 and 64→-64/128 = -0.5.
  cases.push_back({"wav8.wav",
                   test::wavFile({1, 1, 8000, 8, ints({128, 0, 255, 64}, 1, le)}),
                   8000,
                   1,
                   {0.0f, -1.0f, 127.0f / 128, -0.5f}});
  // 16-bit samples are divided by 32768, so -32768 is exactly -1 and 32767 stays just below 1; two
  // channels give a count of 4 samples, not 2 frames.
  cases.push_back({"wav16.wav",
                   test::wavFile({1, 2, 44100, 16, ints({-32768, 32767, 1, -2}, 2, le)}),
                   44100,
                   2,
                   {-1.0f, 32767.0f / 32768, 1.0f / 32768, -2.0f / 32768}});
  cases.push_back({"wav24.wav",
                   test::wavFile({1, 1, 96000, 24, ints({-8388608, 8388607, 0x123456, -1}, 3, le)}),
                   96000,
                   1,
                   {-1.0f, 8388607 * p23, 0x123456 * p23, -p23}});
  // 32-bit samples are divided by 2^31: (1<<20)/2^31 = 2^-11 = 1/2048, and -(1<<30) gives -0.5.
  cases.push_back({"wav32.wav",
                   test::wavFile({1, 1, 48000, 32, ints({INT32_MIN, 1 << 20, -(1 << 30)}, 4, le)}),
                   48000,
                   1,
                   {-1.0f, 1.0f / 2048, -0.5f}});
  // With format tag 3, 32-bit and 64-bit samples are floats and pass through unscaled; doubles are
  // narrowed, so 0.1 compares as 0.1f.
  cases.push_back({"float.wav",
                   test::wavFile({3, 1, 48000, 32, test::encodeFloats({0.25, -1.5, 3.0}, 4, le)}),
                   48000,
                   1,
                   {0.25f, -1.5f, 3.0f}});
  cases.push_back({"double.wav",
                   test::wavFile({3, 2, 48000, 64, test::encodeFloats({0.1, -2.5}, 8, le)}),
                   48000,
                   2,
                   {0.1f, -2.5f}});
  // Tag 4 samples are encoded big-endian here and expected back unchanged.
  cases.push_back({"floatbe.wav",
                   test::wavFile({4, 1, 32000, 32, test::encodeFloats({0.5, -0.125}, 4, be)}),
                   32000,
                   1,
                   {0.5f, -0.125f}});
  {
    // WAVE_FORMAT_EXTENSIBLE with an IEEE float sub-format, as ffmpeg writes it.
    WavFields s{0xfffe, 2, 44100, 32, test::encodeFloats({0.5, -0.25, 0.125, 1.0}, 4, le)};
    std::string bytes = test::wavFile(s);
    // The extension is two 16-bit fields, 22 and 32 (only the first 4 of the 6 encoded bytes are
    // kept), then a 32-bit 3, a 16-bit 3 and 14 fixed bytes: 24 bytes in all.
    const std::string ext = ints({22, 32, 3}, 2, le).substr(0, 4) + ints({3}, 4, le) + ints({3}, 2, le) +
                            std::string("\0\0\0\0\x10\0\x80\0\0\xaa\0\x38\x9b\x71", 14);
    const size_t fmt = bytes.find("fmt ");
    // The fmt size becomes 16 + 2 + 22 = 40, and the extension goes in at fmt + 24, past the
    // 8-byte chunk header and the 16 basic bytes.
    bytes.replace(fmt + 4, 4, ints({40}, 4, le));
    bytes.insert(fmt + 24, ext);
    // The RIFF size is rewritten for the longer file, so the header agrees with what follows.
    bytes.replace(4, 4, ints({static_cast<int64_t>(bytes.size() - 8)}, 4, le));
    cases.push_back({"extensible.wav", bytes, 44100, 2, {0.5f, -0.25f, 0.125f, 1.0f}});
  }
  {
    // Odd-sized chunks before "fmt " and before "data", and an odd data chunk
    // whose pad byte is no sample.
    WavFields s{1, 1, 11025, 8, ints({0, 255, 128}, 1, le)};
    // Chunk bodies of 3 and 1 bytes each carry a pad byte; the fmt and data chunks after them are
    // only found if the pad is stepped over.
    s.chunksBeforeFmt = test::riffChunk("LIST", "abc");
    s.chunksBeforeData = test::riffChunk("junk", "x");
    // The data is 3 bytes long, so its pad byte must not be counted as a sample: count 3.
    cases.push_back({"odd_chunks.wav", test::wavFile(s), 11025, 1, {-1.0f, 127.0f / 128, 0.0f}});
  }
  {
    AiffFields s;
    s.bits = 8;
    s.rate = 22050;
    // AIFF 8-bit samples are signed: 0x80→-1, 0x7f→127/128, 0x00→0 and 0xff→-1/128.
    s.data = ints({0x80, 0x7f, 0x00, 0xff}, 1, be);
    cases.push_back({"aiff8.aiff", test::aiffFile(s), 22050, 1, {-1.0f, 127.0f / 128, 0.0f, -1.0f / 128}});
  }
  {
    AiffFields s;  // 12-bit samples are stored in 16 bits
    s.bits = 12;
    s.channels = 2;
    // Both values have their low four bits clear and are scaled like 16-bit samples, by 1/32768.
    s.data = ints({0x7ff0, -16}, 2, be);
    cases.push_back({"aiff12.aiff", test::aiffFile(s), 44100, 2, {0x7ff0 / 32768.0f, -16 / 32768.0f}});
  }
  {
    AiffFields s;  // big-endian 24 bit, an odd-sized chunk before COMM
    s.bits = 24;
    s.rate = 22050.75;  // the rate is truncated
    s.data = ints({-8388608, 0x123456}, 3, be);
    s.chunksBeforeComm = test::iffChunk("ANNO", "odd");
    cases.push_back({"aiff24.aiff", test::aiffFile(s), 22050, 1, {-1.0f, 0x123456 * p23}});
  }
  {
    AiffFields s;  // the SSND offset bytes are no samples
    // The 4 offset bytes come before the samples inside SSND, so only the two 16-bit values after
    // them are counted.
    s.ssndOffset = 4;
    s.data = ints({0x4000, -0x4000}, 2, be);
    cases.push_back({"ssnd_offset.aiff", test::aiffFile(s), 44100, 1, {0.5f, -0.5f}});
  }
  // Each row gives an AIFC compression type, its bit count and the sample bytes in the layout that
  // type stores; both fl32 and FL32 are read as floats.
  struct Aifc {
    const char* name;
    const char* compression;
    int16_t bits;
    std::string data;
    std::vector<float> values;
  } aifcs[] = {
      {"sowt16.aifc", "sowt", 16, ints({1000, -1000}, 2, le), {1000 / 32768.0f, -1000 / 32768.0f}},
      {"sowt8.aifc", "sowt", 8, ints({128, 0}, 1, le), {0.0f, -1.0f}},  // little-endian bytes are unsigned
      {"none24.aifc", "NONE", 24, ints({0x400000, -0x400000}, 3, be), {0.5f, -0.5f}},
      {"fl32.aifc", "fl32", 32, test::encodeFloats({0.75, -0.5}, 4, be), {0.75f, -0.5f}},
      {"FL32.aifc", "FL32", 32, test::encodeFloats({-0.75}, 4, be), {-0.75f}},
      {"fl64.aifc", "fl64", 64, test::encodeFloats({0.1, 1e-3}, 8, be), {0.1f, 1e-3f}},
  };
  // Every AIFC case is mono at 48000 Hz, so the expected values are the samples one by one.
  for (const Aifc& a : aifcs) {
    AiffFields s;
    s.aifc = true;
    s.compression = a.compression;
    s.bits = a.bits;
    s.rate = 48000;
    s.data = a.data;
    cases.push_back({a.name, test::aiffFile(s), 48000, 1, a.values});
  }
  return cases;
}

TEST_F(AudioFileReaderTest, ReadsEveryDirectFormat) {
  // Each case is probed, then read whole with end -1; the probe's count must equal the number of
  // interleaved samples, e.g. 2 for the stereo double.wav.
  for (const ReaderFormatCase& c : formatCases()) {
    SCOPED_TRACE(c.name);
    const std::string path = write(c.name, c.bytes);
    const Probe p = probe(path);
    ASSERT_TRUE(p.ok) << takeLog();
    EXPECT_EQ(p.rate, c.rate);
    EXPECT_EQ(p.channels, c.channels);
    EXPECT_EQ(p.count, static_cast<int32_t>(c.values.size()));
    const auto samples = range(path, 0, -1);
    ASSERT_TRUE(samples.has_value()) << takeLog();
    EXPECT_EQ(*samples, c.values);
    EXPECT_EQ(takeLog(), "");  // DEBUG 0: nothing on success
  }
}

// ---- failures ----

struct ReaderErrorCase {
  const char* name;
  std::string bytes;
  const char* message;  // "%s" stands for the path
};

std::vector<ReaderErrorCase> errorCases() {
  const Endian le = Endian::kLittle;
  const Endian be = Endian::kBig;
  const std::string pcm16 = ints({1, 2, 3, 4}, 2, le);
  std::vector<ReaderErrorCase> cases;
  // An ID3 header and a fLaC header match neither container, and with ffmpeg off they fail at the
  // format check.
  cases.push_back({"tune.mp3", "ID3\x03" + std::string(40, '\0'), kNotWaveOrAiff});
  cases.push_back({"fake.flac", "fLaC" + std::string(40, '\x22'), kNotWaveOrAiff});
  // A RIFF container whose form type is not WAVE.
  cases.push_back(
      {"movie.wav", "RIFF" + ints({36}, 4, le) + "AVI " + test::riffChunk("data", pcm16),
       "************ ERROR: ReadAudioFile. File \"%s\" is a RIFF file, but not a WAVE file.\r\n"});
  cases.push_back(
      {"no_fmt.wav", "RIFF" + ints({20}, 4, le) + "WAVE" + test::riffChunk("data", pcm16),
       "************ ERROR: ReadAudioFile. File \"%s\" is a WAVE file, but fmt chunk not found.\r\n"});
  // The fmt body is 5 × 2 + 4 = 14 bytes, shorter than a standard 16-byte fmt body.
  cases.push_back(
      {"short_fmt.wav",
       "RIFF" + ints({40}, 4, le) + "WAVE" +
           test::riffChunk("fmt ", ints({1, 1, 8000, 0, 2}, 2, le) + ints({16}, 4, le)) +
           test::riffChunk("data", pcm16),
       "************ ERROR: ReadAudioFile. File \"%s\" is a WAVE file, but fmt chunk too short.\r\n"});
  cases.push_back(
      {"voice.iff", "FORM" + ints({20}, 4, be) + "8SVX" + test::iffChunk("BODY", pcm16),
       "************ ERROR: ReadAudioFile. File \"%s\" is an IFF file, but not an AIFF(C) file.\r\n"});
  // Without COMM the walk reads past the last chunk; a chunk reaching past
  // the end of the file stops it earlier.
  cases.push_back({"no_comm.aiff", "FORM" + ints({20}, 4, be) + "AIFF" + test::iffChunk("SSND", pcm16),
                   "************ ERROR: ReadAudioFile. File \"%s\". I/O error.\r\n"});
  cases.push_back(
      {"comm_beyond.aiff", "FORM" + ints({20}, 4, be) + "AIFF" + test::iffChunk("ANNO", pcm16, 0xfffffff0),
       "************ ERROR: ReadAudioFile. File \"%s\" is an AIFF(C) file, but COMM chunk not found.\r\n"});
  // The COMM body here is 16 bytes, two short of the 18 bytes that hold channels, frames, bits and
  // the rate.
  cases.push_back(
      {"short_comm.aiff",
       "FORM" + ints({40}, 4, be) + "AIFF" + test::iffChunk("COMM", std::string(16, '\1')) +
           test::iffChunk("SSND", pcm16),
       "************ ERROR: ReadAudioFile. File \"%s\" is an AIFF(C) file, but COMM chunk too short.\r\n"});
  {
    AiffFields s;
    s.aifc = true;
    s.data = pcm16;
    std::string bytes = test::aiffFile(s);
    // COMM ends two bytes after the sample rate: no room for a compression type.
    const size_t comm = bytes.find("COMM");
    // oldSize counts the 18 common bytes, the 4-byte compression type and the name with its length
    // byte and one pad byte. Everything past the first 20 body bytes is erased, and comm + 8 skips
    // the chunk header.
    const size_t oldSize = 18 + 4 + 1 + s.compressionName.size() + 1;
    bytes.erase(comm + 8 + 20, oldSize - 20);
    bytes.replace(comm + 4, 4, ints({20}, 4, be));
    cases.push_back(
        {"short.aifc", bytes,
         "************ ERROR: ReadAudioFile. File \"%s\" is an AIFC file, but COMM chunk is too short.\r\n"});
  }
  {
    AiffFields s;
    s.aifc = true;
    // The message quotes both the four-byte type and the name that follows it.
    s.compression = "ima4";
    s.compressionName = "IMA 4:1";
    s.data = pcm16;
    cases.push_back({"ima.aifc", test::aiffFile(s),
                     "************ ERROR: ReadAudioFile. File \"%s\" is an AIFC file, but the compression "
                     "\"ima4  IMA 4:1\" is not supported.\r\n"});
  }
  // Tag 2 is none of the tags accepted above (1, 3, 4 and 0xfffe), and the file is called not PCM.
  cases.push_back({"adpcm.wav", test::wavFile({2, 1, 8000, 4, pcm16}),
                   "************ ERROR: ReadAudioFile. File \"%s\". Not a PCM file.\r\n"});
  // A 12-bit WAV and the 16-bit float below both fail the bit-depth check with the same text.
  cases.push_back(
      {"wav12.wav", test::wavFile({1, 1, 8000, 12, pcm16}),
       "************ ERROR: ReadAudioFile. File \"%s\". Only 8, 16, 32 and 64 bit files supported.\r\n"});
  cases.push_back(
      {"float16.wav", test::wavFile({3, 1, 8000, 16, pcm16}),
       "************ ERROR: ReadAudioFile. File \"%s\". Only 8, 16, 32 and 64 bit files supported.\r\n"});
  // 64 bits pass the depth check, but integer samples of that size are refused;
  // HandsUnreadWavVariantsToFfmpeg converts the same kind of file once ffmpeg is set.
  cases.push_back(
      {"int64.wav", test::wavFile({1, 1, 8000, 64, ints({1LL << 62}, 8, le)}),
       "************ ERROR: ReadAudioFile. File \"%s\". 64 bit integer samples are not supported.\r\n"});
  cases.push_back({"no_channels.wav", test::wavFile({1, 0, 8000, 16, pcm16}),
                   "************ ERROR: ReadAudioFile. File \"%s\". Channel count or sample rate is 0.\r\n"});
  {
    AiffFields s;
    // A zero rate and the infinite rate below get the same message, so an infinite rate counts as
    // unusable, like 0.
    s.rate = 0.0;
    s.data = pcm16;
    cases.push_back(
        {"no_rate.aiff", test::aiffFile(s),
         "************ ERROR: ReadAudioFile. File \"%s\". Channel count or sample rate is 0.\r\n"});
    s.rateBytes = std::string("\x7f\xff\x80\0\0\0\0\0\0\0", 10);  // infinity
    cases.push_back(
        {"infinite_rate.aiff", test::aiffFile(s),
         "************ ERROR: ReadAudioFile. File \"%s\". Channel count or sample rate is 0.\r\n"});
  }
  {
    WavFields s{1, 1, 8000, 16, pcm16};
    // No data chunk at all; then a junk chunk claiming close to 4 GiB before data must end as an
    // I/O error rather than as data not found.
    s.omitData = true;
    cases.push_back({"no_data.wav", test::wavFile(s),
                     "************ ERROR: ReadAudioFile. File \"%s\". data or SSND chunk not found.\r\n"});
    s.omitData = false;
    s.chunksBeforeData = test::riffChunk("junk", "", 0xfffffff0);
    cases.push_back({"junk_beyond.wav", test::wavFile(s),
                     "************ ERROR: ReadAudioFile. File \"%s\". I/O error.\r\n"});
  }
  {
    AiffFields s;
    s.data = pcm16;
    std::string bytes = test::aiffFile(s);
    // Sets the SSND offset field to 9 while only 8 sample bytes follow it.
    bytes.replace(bytes.find("SSND") + 8, 4, ints({9}, 4, be));  // 8 data bytes follow the fields
    cases.push_back(
        {"ssnd_offset_beyond.aiff", bytes,
         "************ ERROR: ReadAudioFile. File \"%s\". SSND offset lies beyond its chunk.\r\n"});
  }
  return cases;
}

// The probe and the range read of each bad file must both fail and log exactly the same single
// message. ffmpeg is off, so no cache file may appear.
TEST_F(AudioFileReaderTest, ReportsEachFailureWithItsText) {
  for (const ReaderErrorCase& c : errorCases()) {
    SCOPED_TRACE(c.name);
    const std::string path = write(c.name, c.bytes);
    EXPECT_FALSE(probe(path).ok);
    EXPECT_EQ(takeLog(), withPath(c.message, path));
    EXPECT_FALSE(range(path, 0, -1).has_value());
    EXPECT_EQ(takeLog(), withPath(c.message, path));
  }
  EXPECT_TRUE(cacheFiles().empty());
}

TEST_F(AudioFileReaderTest, MissingShortAndOverlongPaths) {
  const std::string missing = (home() / "audio" / "nowhere.wav").string();
  // A file that does not exist is named in its own message.
  EXPECT_FALSE(probe(missing).ok);
  EXPECT_EQ(takeLog(), withPath("************ ERROR: ReadAudioFile. File \"%s\" not found.\r\n", missing));

  // Fewer than 20 bytes: refused without a message.
  EXPECT_FALSE(probe(write("tiny.wav", "RIFF\x10\0\0\0WAVEfmt ")).ok);
  EXPECT_EQ(takeLog(), "");

  // '/' plus kAudioPathMax letters; only the start of the message is compared.
  const std::string overlong = "/" + std::string(kAudioPathMax, 'a');
  EXPECT_FALSE(probe(overlong).ok);
  EXPECT_NE(takeLog().find("ERROR: ReadAudioFile. File name"), std::string::npos);
}

// ---- ranges ----

class AudioFileReaderRangeTest : public AudioFileReaderTest {
 protected:
  void SetUp() override {
    AudioFileReaderTest::SetUp();
    // The values 0..1999 as 16-bit stereo make 1000 frames, and sample k reads back as k/32768,
    // which samples() rebuilds.
    std::vector<int64_t> values;
    for (int k = 0; k < 2000; ++k) values.push_back(k);
    path_ = write("stereo.wav", test::wavFile({1, 2, 48000, 16, ints(values, 2, Endian::kLittle)}));
  }
  static std::vector<float> samples(int from, int to) {
    std::vector<float> v;
    for (int k = from; k < to; ++k) v.push_back(k / 32768.0f);
    return v;
  }
  std::string path_;
};

TEST_F(AudioFileReaderRangeTest, ProbeThenRangesInInterleavedSamples) {
  const Probe p = probe(path_);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.rate, 48000.0f);
  EXPECT_EQ(p.channels, 2);
  EXPECT_EQ(p.count, 2000);

  struct Case {
    int32_t start, end;
    int from, to;
  } cases[] = {
      {0, -1, 0, 2000},          // to the end
      {10, 20, 10, 20},          // frames 5 to 9
      {1990, 5000, 1990, 2000},  // the end is lowered to the data
      {0, 1, 0, 1},
  };
  // Bounds count interleaved samples, and an end past the data is lowered to the data's end
  // instead of failing.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << ".." << c.end);
    const auto got = range(path_, c.start, c.end);
    ASSERT_TRUE(got.has_value()) << takeLog();
    EXPECT_EQ(*got, samples(c.from, c.to));
  }
}

TEST_F(AudioFileReaderRangeTest, EmptyRangesFail) {
  // start == end reads nothing; a start beyond the data is lowered to the end.
  for (auto [start, end] : {std::pair{5, 5}, std::pair{3000, -1}, std::pair{2000, 2000}}) {
    // An empty read fails with the too-short message rather than returning an empty array.
    EXPECT_FALSE(range(path_, start, end).has_value());
    EXPECT_EQ(takeLog(), withPath(kTooShort, path_));
  }
}

TEST_F(AudioFileReaderRangeTest, ProbeReadsNoSampleData) {
  // A data chunk that claims more than the file holds: the probe reports the
  // claimed count, reads inside the file work, reads past its end fail.
  WavFields s{1, 1, 8000, 16, ints({100, 200, 300, 400}, 2, Endian::kLittle)};
  // dataSize 2000 claims 1000 16-bit samples, while only 4 samples, 8 bytes, are written.
  s.dataSize = 2000;
  const std::string truncated = write("truncated.wav", test::wavFile(s));
  const Probe p = probe(truncated);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.count, 1000);
  // Samples 1 and 2 lie within the written bytes, so this read succeeds and logs nothing.
  EXPECT_EQ(range(truncated, 1, 3), (std::vector<float>{200 / 32768.0f, 300 / 32768.0f}));
  EXPECT_FALSE(range(truncated, 0, -1).has_value());
  EXPECT_EQ(takeLog(), withPath(kTooShort, truncated));
}

TEST_F(AudioFileReaderRangeTest, DebugLevelLogsLoadingAndDone) {
  // At DEBUG 1 the probe logs only the start of the loading line, and the range read completes it
  // with Done.
  plugin().log.debugLevel = 1;
  ASSERT_TRUE(probe(path_).ok);
  EXPECT_EQ(takeLog(), withPath("Loading file \"%s\"... ", path_));
  ASSERT_TRUE(range(path_, 0, 4).has_value());
  EXPECT_EQ(takeLog(), "Done.\r\n");
}

TEST_F(AudioFileReaderRangeTest, OpensPathsWrittenWithEitherSeparator) {
  const fs::path file = home() / "audio" / "sub" / "x.wav";
  test::writeBytes(file, test::wavFile({1, 1, 8000, 16, ints({16384}, 2, Endian::kLittle)}));
  // A backslash and a slash are mixed in one path; the file must still be found.
  std::string mixed = (home() / "audio").string() + "\\sub/x.wav";
  EXPECT_TRUE(probe(mixed).ok) << takeLog();
  EXPECT_EQ(range(mixed, 0, -1), std::vector<float>{0.5f});
}

// ---- malformed files ----

// Every truncation and a few thousand mutations of valid files: the reader
// answers each with samples or a failure, never a hang or a bad access (the
// test runs under ASan).
TEST_F(AudioFileReaderTest, MalformedFilesNeverCrashOrHang) {
  // Seeds cover a LIST chunk, doubles, 24-bit, an odd ANNO chunk, a sowt file with an SSND offset
  // and an fl64 AIFC file, so mutations reach each parsing branch.
  std::vector<std::string> seeds;
  {
    WavFields s{1, 2, 44100, 16, ints({1, -1, 2, -2, 3, -3}, 2, Endian::kLittle)};
    s.chunksBeforeFmt = test::riffChunk("LIST", "INFOabc");
    seeds.push_back(test::wavFile(s));
    seeds.push_back(test::wavFile({3, 1, 8000, 64, test::encodeFloats({0.5, -0.5}, 8, Endian::kLittle)}));
    seeds.push_back(test::wavFile({1, 1, 8000, 24, ints({1, 2, 3}, 3, Endian::kLittle)}));
  }
  {
    AiffFields s;
    s.bits = 8;
    s.data = "abcdefg";
    s.chunksBeforeComm = test::iffChunk("ANNO", "x");
    seeds.push_back(test::aiffFile(s));
    s.aifc = true;
    s.compression = "sowt";
    s.bits = 16;
    s.ssndOffset = 3;
    s.data = ints({7, 8, 9}, 2, Endian::kLittle);
    seeds.push_back(test::aiffFile(s));
    s.compression = "fl64";
    s.bits = 64;
    s.ssndOffset = 0;
    s.data = test::encodeFloats({0.25}, 8, Endian::kBig);
    seeds.push_back(test::aiffFile(s));
  }

  // A fixed seed and update rule give the same mutations on every run, so a failure can be
  // repeated; the shift drops the low 8 bits.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  // Small sizes next to the signed and unsigned 32-bit limits, written over header fields to probe
  // size arithmetic.
  const uint32_t sizes[] = {0, 1, 7, 8, 0x7fffffff, 0x80000000, 0xfffffff8, 0xffffffff};
  const std::string path = (home() / "audio" / "fuzz.bin").string();
  int readable = 0;
  for (const std::string& original : seeds) {
    std::vector<std::string> variants;
    // Every prefix of the file, from 0 bytes to all of it.
    for (size_t n = 0; n <= original.size(); ++n) variants.push_back(original.substr(0, n));
    for (int m = 0; m < 400; ++m) {
      std::string v = original;
      if (m % 2 == 0) {
        // A chunk size or header field replaced by an extreme value.
        const size_t at = (next() % (v.size() / 2)) * 2;
        const uint32_t value = sizes[next() % 8];
        for (int b = 0; b < 4 && at + b < v.size(); ++b) v[at + b] = static_cast<char>(value >> (8 * b));
      } else {
        // Between 1 and 4 bytes are overwritten at random positions.
        for (int k = 1 + next() % 4; k > 0; --k) v[next() % v.size()] = static_cast<char>(next());
      }
      variants.push_back(v);
    }
    for (const std::string& v : variants) {
      test::writeBytes(path, v);
      const Probe p = probe(path);
      // Failing is an allowed answer; only files the probe accepts are read further.
      if (!p.ok) continue;
      ++readable;
      EXPECT_GE(p.channels, 1);
      EXPECT_GE(p.rate, 1.0f);
      EXPECT_GE(p.count, 0);
      float rate = 0.0f;
      int32_t channels = 0;
      int32_t count = 0;
      // A full read may still fail, for example when the data is claimed past the end of the file,
      // but if it succeeds its count must match the probe.
      std::unique_ptr<float[]> all(ReadAudioFile(plugin(), path.c_str(), rate, channels, count, 0, 0, -1));
      if (all) {
        EXPECT_EQ(count, p.count);
      }
      std::unique_ptr<float[]> part(ReadAudioFile(plugin(), path.c_str(), rate, channels, count, 0, 1, 3));
      if (part) {
        // Range 1..3 is limited to the data: a count of 2 gives 1 sample and a count of 0 gives
        // none.
        EXPECT_EQ(count, std::min(p.count, 3) - std::min(p.count, 1));
      }
    }
    // Failure messages are dropped after each seed so the log does not grow over thousands of
    // reads.
    takeLog();
  }
  // At least one variant must be readable, or the checks above never ran.
  EXPECT_GT(readable, 0);
}

// ---- files written by sox ----

TEST_F(AudioFileReaderTest, ReadsFilesWrittenBySox) {
  if (test::soxPath().empty()) GTEST_SKIP() << "sox is not available";
  // A stereo ramp as raw floats; sox converts it into each format without
  // dither, so every sample lies within one step of the source (sox carries
  // samples as 32-bit integers, so float formats may differ in the last bit).
  std::vector<double> source;
  // 128 values from -0.9 to 0.9 in equal steps, read back as 64 stereo frames.
  for (int i = 0; i < 128; ++i) source.push_back(-0.9 + 1.8 * i / 127.0);
  const std::string raw = write("source.f32", test::encodeFloats(source, 4, Endian::kLittle));

  struct Case {
    const char* file;
    std::vector<std::string> options;
    float step;
  } cases[] = {
      {"u8.wav", {"-t", "wavpcm", "-b", "8", "-e", "unsigned-integer"}, 1.0f / 128},
      {"s16.wav", {"-b", "16", "-e", "signed-integer"}, 1.0f / 32768},
      {"s24.wav", {"-t", "wavpcm", "-b", "24", "-e", "signed-integer"}, std::ldexp(1.0f, -23)},
      {"s32.wav", {"-t", "wavpcm", "-b", "32", "-e", "signed-integer"}, std::ldexp(1.0f, -31)},
      {"f32.wav", {"-b", "32", "-e", "floating-point"}, 0.0f},
      {"f64.wav", {"-b", "64", "-e", "floating-point"}, 0.0f},
      {"s8.aiff", {"-b", "8"}, 1.0f / 128},
      {"s16.aiff", {"-b", "16"}, 1.0f / 32768},
      {"s24.aiff", {"-b", "24"}, std::ldexp(1.0f, -23)},
      {"s16.aifc", {"-b", "16"}, 1.0f / 32768},
      {"f32.aifc", {"-b", "32", "-e", "floating-point"}, 0.0f},
      {"f64.aifc", {"-b", "64", "-e", "floating-point"}, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string out = (home() / "audio" / c.file).string();
    // -D turns sox's dither off. The input is raw 32-bit floats at 22050 Hz with 2 channels, and
    // each case's options choose the output encoding.
    std::vector<std::string> args{"-D", "-t", "f32", "-r", "22050", "-c", "2", raw};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(out);
    ASSERT_TRUE(test::runSox(args));
    const Probe p = probe(out);
    ASSERT_TRUE(p.ok) << takeLog();
    EXPECT_EQ(p.rate, 22050.0f);
    EXPECT_EQ(p.channels, 2);
    ASSERT_EQ(p.count, 128);
    const auto got = range(out, 0, -1);
    ASSERT_TRUE(got.has_value()) << takeLog();
    for (size_t i = 0; i < source.size(); ++i)
      ASSERT_NEAR((*got)[i], static_cast<float>(source[i]), std::max(c.step, 1e-7f)) << "sample " << i;
  }
}

// ---- conversion through ffmpeg ----

class AudioFileReaderFfmpegTest : public AudioFileReaderTest {
 protected:
  // A stereo ramp at 8000 Hz as FLAC, written by sox.
  std::string makeFlac(const std::string& name, int frames) {
    std::vector<double> source;
    // (i % 200 - 100) / 128 runs from -100/128 to 99/128 and repeats every 200 samples, with 2 ×
    // frames samples interleaved.
    for (int i = 0; i < 2 * frames; ++i) source.push_back((i % 200 - 100) / 128.0);
    const std::string raw = write(name + ".f32", test::encodeFloats(source, 4, Endian::kLittle));
    const std::string out = (home() / "audio" / "sub" / name).string();
    fs::create_directories(fs::path(out).parent_path());
    // 16-bit output, so samples come back within 1/32768 of the source.
    EXPECT_TRUE(test::runSox({"-D", "-t", "f32", "-r", "8000", "-c", "2", raw, "-b", "16", out}));
    return out;
  }

  // For example, tone.flac of 1234 bytes becomes tone.flac_1234_<time>.wav, where the time is the
  // file's last write time as a number.
  std::string cacheNameOf(const std::string& path, const std::string& fileName) {
    return fileName + "_" + std::to_string(platform::fileSize(path)) + "_" +
           std::to_string(platform::fileLastWriteTime(path)) + ".wav";
  }

  bool toolsMissing() { return test::soxPath().empty() || test::ffmpegPath().empty(); }
};

TEST_F(AudioFileReaderFfmpegTest, ConvertsOnceThenReadsTheCache) {
  if (toolsMissing()) GTEST_SKIP() << "sox or ffmpeg is not available";
  // 300 stereo frames, so the probe reports 600 samples.
  const std::string flac = makeFlac("tone.flac", 300);
  setFfmpeg(test::ffmpegPath());
  plugin().log.debugLevel = 1;

  const Probe p = probe(flac);
  ASSERT_TRUE(p.ok) << takeLog();
  EXPECT_EQ(p.rate, 8000.0f);
  EXPECT_EQ(p.channels, 2);
  EXPECT_EQ(p.count, 600);
  EXPECT_EQ(takeLog(), withPath("Converting with FFMPEG file \"%s\"...\r\n", flac));
  // The cache file is named after the source's own name, size and time only.
  EXPECT_EQ(cacheFiles(), std::vector<std::string>{cacheNameOf(flac, "tone.flac")});

  const auto samples = range(flac, 0, -1);
  ASSERT_TRUE(samples.has_value()) << takeLog();
  EXPECT_EQ(takeLog(), "Loading file... Done.\r\n");
  ASSERT_EQ(samples->size(), 600u);
  for (int i = 0; i < 600; ++i) ASSERT_NEAR((*samples)[i], (i % 200 - 100) / 128.0f, 1.0f / 32768) << i;

  // The second probe finds the cache: no ffmpeg is started (this one could
  // not be).
  setFfmpeg("/nonexistent/ffmpeg");
  EXPECT_TRUE(probe(flac).ok);
  EXPECT_EQ(takeLog(), withPath("File \"%s\" already in cache...\r\n", flac));
  EXPECT_EQ(cacheFiles().size(), 1u);

  // A changed source is converted again into a cache file of its own.
  setFfmpeg(test::ffmpegPath());
  // Rewriting the same path changes its size and write time, so the cache name differs and a
  // second file appears beside the first.
  makeFlac("tone.flac", 100);
  const Probe changed = probe(flac);
  EXPECT_TRUE(changed.ok);
  EXPECT_EQ(changed.count, 200);
  EXPECT_EQ(cacheFiles().size(), 2u);
}

TEST_F(AudioFileReaderFfmpegTest, HandsUnreadWavVariantsToFfmpeg) {
  if (test::ffmpegPath().empty()) GTEST_SKIP() << "ffmpeg is not available";
  setFfmpeg(test::ffmpegPath());
  // 64-bit integers: ffmpeg scales them as integers.
  const std::string wav = write(
      "int64.wav",
      test::wavFile({1, 1, 8000, 64, test::encodeIntegers({1LL << 62, -(1LL << 61)}, 8, Endian::kLittle)}));
  // The integers 1<<62 and -(1<<61) come back scaled to 0.5 and -0.25.
  ASSERT_TRUE(probe(wav).ok) << takeLog();
  EXPECT_EQ(range(wav, 0, -1), (std::vector<float>{0.5f, -0.25f}));
}

TEST_F(AudioFileReaderFfmpegTest, FailedConversionLeavesNothingBehind) {
  if (test::ffmpegPath().empty()) GTEST_SKIP() << "ffmpeg is not available";
  setFfmpeg(test::ffmpegPath());
  std::string noise;
  // 4000 bytes of fixed noise that ffmpeg cannot read as audio.
  for (int i = 0; i < 4000; ++i) noise += static_cast<char>((i * 7919) % 251);
  // The message says why, whatever the DEBUG level.
  const char* const kNotConverted =
      "************ ERROR: ReadAudioFile. Could not convert file \"%s\". FFMPEG ended with code %d: it could "
      "not read the file, or could not write into \"%s\".\r\n";
  const std::string cache = host_->cacheFolder().string();
  // Puts the path into the first %s and the cache folder into the second, quoted one.
  auto notConverted = [&](const std::string& path) {
    std::string text = withPath(kNotConverted, path);
    const size_t at = text.find("\"%s\"");
    return text.replace(at + 1, 2, cache);
  };
  // Replaces whatever follows "code " up to the next colon with %d, because the exit code comes
  // from ffmpeg and is not fixed.
  auto withoutCode = [](std::string text) {
    const size_t at = text.find("code ");
    if (at == std::string::npos) return text;
    size_t end = at + 5;
    while (end < text.size() && text[end] != ':') ++end;
    return text.replace(at + 5, end - at - 5, "%d");
  };

  const std::string mp3 = write("noise.mp3", noise);
  EXPECT_FALSE(probe(mp3).ok);
  EXPECT_EQ(withoutCode(takeLog()), notConverted(mp3));
  EXPECT_TRUE(cacheFiles().empty());

  // A file that looks like AIFF gets the hint about unsupported compressions.
  const std::string aiff = write("broken.AIFF", noise);
  EXPECT_FALSE(probe(aiff).ok);
  EXPECT_EQ(withoutCode(takeLog()),
            notConverted(aiff) +
                "AIFF file detected. If FFMPEG could not convert it, probabily the compression mode is "
                "unsupported.\r\nThis can happen e.g. with Ableton encrypted files.\r\n");
  EXPECT_TRUE(cacheFiles().empty());
}

#ifndef _WIN32
// A stand-in for ffmpeg: a shell script that records its arguments and then
// does what `body` says with its last argument (the output file) in $out.
std::string fakeFfmpeg(const fs::path& folder, const std::string& body) {
  const fs::path script = folder / "fake-ffmpeg";
  // `for out; do :; done` leaves the last argument in $out, and every argument is written, one per
  // line, into args next to the script.
  test::writeBytes(script, "#!/bin/sh\nfor out; do :; done\nprintf '%s\\n' \"$@\" > \"" +
                               (folder / "args").string() + "\"\n" + body + "\n");
  // owner_all gives the owner execute permission, so the reader can start the script.
  fs::permissions(script, fs::perms::owner_all);
  return script.string();
}
#endif

TEST_F(AudioFileReaderFfmpegTest, InterruptedConversionIsNeverTakenFromTheCache) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a POSIX shell";
#else
  // Only a fLaC header and filler; the fake ffmpeg never reads the source.
  const std::string flac = write("tone.flac", "fLaC" + std::string(100, '\1'));
  // Half a file written, then a failure.
  setFfmpeg(fakeFfmpeg(home(), "printf 'RIFF' > \"$out\"; exit 1"));
  // A partly written output with a failing exit code must not leave a cache file under any name.
  EXPECT_FALSE(probe(flac).ok);
  EXPECT_TRUE(cacheFiles().empty());
  // Success claimed, nothing written.
  setFfmpeg(fakeFfmpeg(home(), "exit 0"));
  // An exit code of 0 with no output written must also fail and leave nothing behind.
  EXPECT_FALSE(probe(flac).ok);
  EXPECT_TRUE(cacheFiles().empty());
  takeLog();

  // The next probe converts again rather than finding a cache file.
  const std::string good =
      write("good.wav", test::wavFile({3, 1, 8000, 32, test::encodeFloats({0.5}, 4, Endian::kLittle)}));
  setFfmpeg(fakeFfmpeg(home(), "cp \"" + good + "\" \"$out\""));
  plugin().log.debugLevel = 1;
  // Neither failure is taken for a cached result, so this probe converts again and logs the
  // conversion line.
  EXPECT_TRUE(probe(flac).ok);
  EXPECT_EQ(takeLog(), withPath("Converting with FFMPEG file \"%s\"...\r\n", flac));
  EXPECT_EQ(cacheFiles().size(), 1u);
#endif
}

TEST_F(AudioFileReaderFfmpegTest, StartsFfmpegWithAnArgumentVector) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a POSIX shell";
#else
  // Quotes, blanks and a dollar sign reach ffmpeg as they are: no shell
  // reads the arguments, and the folder part of the name never steers where
  // the output goes.
  const std::string name = "it's \"odd\" $HOME.flac";
  const std::string source = write(name, "fLaC" + std::string(100, '\1'));
  const std::string good =
      write("good.wav", test::wavFile({3, 1, 8000, 32, test::encodeFloats({0.5}, 4, Endian::kLittle)}));
  setFfmpeg(fakeFfmpeg(home(), "cp \"" + good + "\" \"$out\""));
  ASSERT_TRUE(probe(source).ok) << takeLog();

  const std::string args = test::readFile(home() / "args");
  // Arguments arrive as separate entries: -i, the source, -vn, -acodec, pcm_f32le, then the output
  // path on the last line.
  const std::string expectedStart = "-i\n" + source + "\n-vn\n-acodec\npcm_f32le\n";
  ASSERT_EQ(args.substr(0, expectedStart.size()), expectedStart);
  // Strips the expected start and the final newline, leaving only the output path.
  const fs::path output = args.substr(expectedStart.size(), args.size() - expectedStart.size() - 1);
  EXPECT_EQ(output.parent_path(), host_->cacheFolder());
  EXPECT_EQ(output.extension(), ".wav");
  EXPECT_NE(output.filename().string(), cacheNameOf(source, name));  // written under a name of its own
  // After success only the name built from the source's name, size and time remains in the cache.
  EXPECT_EQ(cacheFiles(), std::vector<std::string>{cacheNameOf(source, name)});
  EXPECT_EQ(range(source, 0, -1), std::vector<float>{0.5f});
#endif
}

TEST_F(AudioFileReaderFfmpegTest, RangeReadNeverConverts) {
  const std::string flac = write("tone.flac", "fLaC" + std::string(100, '\1'));
  // Whichever ffmpeg is set, a range read must not start it and logs its own shorter message.
  setFfmpeg(test::ffmpegPath().empty() ? "/nonexistent/ffmpeg" : test::ffmpegPath());
  plugin().log.debugLevel = 1;
  EXPECT_FALSE(range(flac, 0, -1).has_value());
  EXPECT_EQ(takeLog(),
            "Loading file... " +
                withPath("************ ERROR: ReadAudioFile. Could not convert file \"%s\".\r\n", flac));
  EXPECT_TRUE(cacheFiles().empty());
}

TEST_F(AudioFileReaderFfmpegTest, UnreadableCacheFileFailsOnce) {
  // A cache file the reader refuses is reported with its own text and never
  // converted again in the same call.
  const std::string flac = write("tone.flac", "fLaC" + std::string(100, '\1'));
  const std::string cache = (host_->cacheFolder() / cacheNameOf(flac, "tone.flac")).string();
  // Plants a WAV with tag 2 under the expected cache name, so the reader refuses it and the
  // message names the cache file rather than the flac.
  test::writeBytes(cache, test::wavFile({2, 1, 8000, 4, "abcd"}));
  setFfmpeg("/nonexistent/ffmpeg");
  EXPECT_FALSE(probe(flac).ok);
  EXPECT_EQ(takeLog(),
            withPath("************ ERROR: ReadAudioFile. File \"%s\". Not a PCM file.\r\n", cache));
}

TEST_F(AudioFileReaderFfmpegTest, WithoutFfmpegOtherFormatsFail) {
  const std::string flac = write("tone.flac", "fLaC" + std::string(100, '\1'));
  setFfmpeg("");
  EXPECT_FALSE(probe(flac).ok);
  EXPECT_EQ(takeLog(), withPath(kNotWaveOrAiff, flac));
  // Without ffmpeg the cache folder is not even created.
  EXPECT_FALSE(fs::exists(host_->cacheFolder()));
}

}  // namespace
}  // namespace velostrin
