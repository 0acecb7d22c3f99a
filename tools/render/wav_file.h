// 32-bit float WAV files (RIFF, format 3, with a fact chunk), written in
// little-endian byte order on every host, and read back for checks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace velostrin::render {

// Bytes of everything in the file except the samples.
constexpr uint64_t kWavHeaderBytes = 58;

class WavWriter {
 public:
  WavWriter() = default;
  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  bool open(const std::string& path, int channels, int sampleRate, std::string* error);
  // One block: channels[c][i] for c < the channel count, i < frames.
  bool write(const float* const* channels, int frames);
  // Writes the final sizes and closes; false when any write failed.
  bool close(std::string* error);

  uint64_t framesWritten() const { return frames_; }

 private:
  bool writeHeader();

  std::FILE* file_ = nullptr;
  std::string path_;
  int channels_ = 0;
  int sampleRate_ = 0;
  uint64_t frames_ = 0;
  bool failed_ = false;
  std::vector<unsigned char> scratch_;
};

struct WavData {
  int formatTag = 0;
  int channels = 0;
  int sampleRate = 0;
  int bitsPerSample = 0;
  int blockAlign = 0;
  bool hasFact = false;
  uint32_t factFrames = 0;
  uint32_t riffSize = 0;
  std::vector<float> samples;  // interleaved

  size_t frames() const { return channels > 0 ? samples.size() / channels : 0; }
  float at(size_t frame, int channel) const { return samples[frame * channels + channel]; }
};

// Reads a 32-bit float WAV file (any chunk order, unknown chunks skipped).
bool readFloatWav(const std::string& path, WavData* wav, std::string* error);

}  // namespace velostrin::render
