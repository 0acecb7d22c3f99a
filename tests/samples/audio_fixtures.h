// Small audio files written byte by byte, the external tools the sample tests
// drive (sox and ffmpeg), and a plug-in instance in a temporary home for the
// reader to log into.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/plugin.h"
#include "support/temp_home.h"
#include "vst/aeffect.h"

namespace velostrin::test {

enum class Endian { kLittle, kBig };

// Integer samples of `bytes` bytes each (two's complement, or raw bytes for 1).
std::string encodeIntegers(const std::vector<int64_t>& values, int bytes, Endian endian);
// IEEE samples of 4 or 8 bytes each.
std::string encodeFloats(const std::vector<double>& values, int bytes, Endian endian);

// One chunk: id, size (the body's own unless declaredSize is given), body and
// a pad byte when the body is odd-sized.
std::string riffChunk(const std::string& id, const std::string& body, int64_t declaredSize = -1);
std::string iffChunk(const std::string& id, const std::string& body, int64_t declaredSize = -1);

struct WavFields {
  WavFields() = default;
  WavFields(uint16_t tag, uint16_t channelCount, uint32_t sampleRate, uint16_t bitsPerSample,
            std::string samples)
      : formatTag(tag),
        channels(channelCount),
        rate(sampleRate),
        bits(bitsPerSample),
        data(std::move(samples)) {}

  uint16_t formatTag = 1;
  uint16_t channels = 1;
  uint32_t rate = 48000;
  uint16_t bits = 16;
  std::string data;
  std::string chunksBeforeFmt;   // whole chunks, from riffChunk
  std::string chunksBeforeData;  // whole chunks, from riffChunk
  int64_t dataSize = -1;         // declared size of the data chunk; -1: its own
  bool omitData = false;
};
std::string wavFile(const WavFields& fields);

// 4800 frames of 16-bit stereo at 48 kHz, each channel two sines of its own
// (480 and 1440 Hz left, 300 and 3900 Hz right).
std::string twoToneStereoWav();

// A mono 16-bit ramp at 44100 Hz of `frames` frames: frame i holds
// i * step / 32768.
std::string monoRampWav(int frames, int step);

// An IEEE 754 80-bit extended number, as AIFF stores its sample rate.
std::string extended80(double value);

struct AiffFields {
  bool aifc = false;
  std::string compression = "NONE";  // AIFC only
  std::string compressionName = "not compressed";
  int16_t channels = 1;
  int16_t bits = 16;
  double rate = 44100.0;
  std::string rateBytes;  // when set: the 10 rate bytes as they are
  uint32_t ssndOffset = 0;
  std::string data;
  std::string chunksBeforeComm;  // whole chunks, from iffChunk
  std::string chunksBeforeSsnd;
  std::string formType;  // "AIFF" or "AIFC" when empty
};
std::string aiffFile(const AiffFields& fields);

void writeBytes(const std::filesystem::path& path, const std::string& bytes);

// The path of an external Linux tool, or "" when the tests cannot start it
// (missing, or a Windows build).
std::string soxPath();
std::string ffmpegPath();
// Runs sox with these arguments; true when it ended with 0.
bool runSox(const std::vector<std::string>& args);

// A plug-in created through the exported entry point, as a host does, in a
// temporary home; its documents folder lies inside that home.
class TestPlugin {
 public:
  TestPlugin();
  ~TestPlugin();
  TestPlugin(const TestPlugin&) = delete;
  TestPlugin& operator=(const TestPlugin&) = delete;

  Plugin& plugin() { return *plugin_; }
  const std::filesystem::path& home() const { return home_.path(); }
  std::filesystem::path cacheFolder() const;
  // The log since the last call.
  std::string takeLog();

 private:
  TempHome home_;
  vst::AEffect* effect_ = nullptr;
  Plugin* plugin_ = nullptr;
};

}  // namespace velostrin::test
