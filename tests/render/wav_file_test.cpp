// The float WAV writer: header fields byte for byte, samples read back.
#include "wav_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>

#include "support/temp_home.h"

namespace velostrin::render {
namespace {

// Builds a little-endian 32-bit value by walking the four bytes from the highest address down and
// shifting the result left by 8 before each byte. For example, bytes 01 00 00 00 at `at` give 1.
uint32_t le32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
  return v;
}

// The two-byte counterpart of le32, low byte first: bytes 03 00 give 3.
uint32_t le16(const std::string& bytes, size_t at) {
  return static_cast<uint8_t>(bytes[at]) | (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8);
}

TEST(RenderWavFile, WritesAFloatWaveFileInLittleEndianOrder) {
  test::TempHome home;
  const std::string path = (home.path() / "three.wav").string();
  const float a[] = {0.5f, -1.0f, 0.0f, -0.0f, 1e-30f};
  const float b[] = {0.25f, 2.0f, -3.5f, 1.0f, std::numeric_limits<float>::infinity()};
  const float c[] = {1.0f, 0.125f, 0.75f, -0.5f, 123456.0f};

  WavWriter writer;
  std::string error;
  ASSERT_TRUE(writer.open(path, 3, 48000, &error)) << error;
  const float* first[] = {a, b, c};
  // The second write starts two samples into each array, so the file holds all five values of a, b
  // and c in order, interleaved per frame as a, b, c.
  const float* rest[] = {a + 2, b + 2, c + 2};
  EXPECT_TRUE(writer.write(first, 2));
  EXPECT_TRUE(writer.write(rest, 3));
  EXPECT_EQ(writer.framesWritten(), 5u);
  ASSERT_TRUE(writer.close(&error)) << error;

  const std::string bytes = test::readFile(path);
  // 5 frames × 3 channels × 4 bytes per float = 60 bytes of samples.
  const uint32_t dataBytes = 5 * 3 * 4;
  ASSERT_EQ(bytes.size(), kWavHeaderBytes + dataBytes);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  // The RIFF size counts every byte after the tag and the size field itself, which is why 8 is
  // subtracted.
  EXPECT_EQ(le32(bytes, 4), bytes.size() - 8);
  EXPECT_EQ(bytes.substr(8, 4), "WAVE");
  EXPECT_EQ(bytes.substr(12, 4), "fmt ");
  EXPECT_EQ(le32(bytes, 16), 18u);
  EXPECT_EQ(le16(bytes, 20), 3u);               // IEEE float
  EXPECT_EQ(le16(bytes, 22), 3u);               // channels
  EXPECT_EQ(le32(bytes, 24), 48000u);           // rate
  EXPECT_EQ(le32(bytes, 28), 48000u * 3 * 4);   // bytes per second
  EXPECT_EQ(le16(bytes, 32), 12u);              // block align
  EXPECT_EQ(le16(bytes, 34), 32u);              // bits
  EXPECT_EQ(le16(bytes, 36), 0u);               // extension size
  EXPECT_EQ(bytes.substr(38, 4), "fact");
  EXPECT_EQ(le32(bytes, 42), 4u);
  EXPECT_EQ(le32(bytes, 46), 5u);               // frames
  EXPECT_EQ(bytes.substr(50, 4), "data");
  EXPECT_EQ(le32(bytes, 54), dataBytes);
  // The samples start right after the data size field (54 + 4 = 58), first channel a and then b at
  // 62.
  EXPECT_EQ(le32(bytes, 58), 0x3F000000u);      // 0.5f, first frame, first channel
  EXPECT_EQ(le32(bytes, 62), 0x3E800000u);      // 0.25f

  WavData wav;
  ASSERT_TRUE(readFloatWav(path, &wav, &error)) << error;
  EXPECT_EQ(wav.channels, 3);
  EXPECT_EQ(wav.sampleRate, 48000);
  EXPECT_TRUE(wav.hasFact);
  EXPECT_EQ(wav.factFrames, 5u);
  ASSERT_EQ(wav.frames(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::memcmp(&wav.samples[i * 3 + 0], &a[i], 4), 0);  // bit for bit (-0.0 too)
    EXPECT_EQ(wav.at(i, 1), b[i]);
    EXPECT_EQ(wav.at(i, 2), c[i]);
  }
}

TEST(RenderWavFile, RefusesWhatItCannotWrite) {
  WavWriter writer;
  std::string error;
  // A folder that does not exist makes open fail, and the error text names the cause.
  EXPECT_FALSE(writer.open("/nonexistent-folder/velostrin/x.wav", 2, 44100, &error));
  EXPECT_NE(error.find("cannot create output file"), std::string::npos);
  // Zero channels is refused before any file is created, so nothing named unused.wav is left in
  // the working folder.
  EXPECT_FALSE(writer.open("unused.wav", 0, 44100, &error));
  EXPECT_FALSE(std::filesystem::exists("unused.wav"));
}

TEST(RenderWavFile, ReaderRefusesOtherFiles) {
  test::TempHome home;
  const auto path = home.path() / "pcm.wav";
  // The explicit length of 52 keeps the embedded zero bytes, which would otherwise end the literal
  // early; the reader must turn the file away as not float.
  std::string pcm("RIFF\x2c\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x44\xac\0\0\x88\x58\x01\0\x02\0\x10\0data\x08\0\0\0"
                  "\0\0\0\0\0\0\0\0",
                  52);
  test::writeFile(path, pcm);
  WavData wav;
  std::string error;
  EXPECT_FALSE(readFloatWav(path.string(), &wav, &error));
  EXPECT_NE(error.find("not a 32-bit float WAV"), std::string::npos) << error;

  // A bare header followed by a data chunk header, 20 bytes in all, must be refused with a message
  // that mentions truncation.
  test::writeFile(path, std::string("RIFF\0\0\0\0WAVEdata\xff\0\0\0", 20));
  EXPECT_FALSE(readFloatWav(path.string(), &wav, &error));
  EXPECT_NE(error.find("truncated"), std::string::npos) << error;
}

}  // namespace
}  // namespace velostrin::render
