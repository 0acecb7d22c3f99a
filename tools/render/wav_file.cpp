/*
 * Writes and reads 32-bit float WAV files byte by byte, so the little-endian layout is the same on
 * any host. WavWriter::open writes a header with zero sizes at once, write appends interleaved
 * samples and counts frames, and close seeks back and rewrites the header with the final sizes. A
 * failure at any step sets failed_, which write and close report. readFloatWav loads the whole
 * file, walks its chunks in any order and fills WavData from the fmt, fact and data chunks.
 */
#include "wav_file.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace velostrin::render {

namespace {

// Format tag for float samples, written into the fmt chunk and required by readFloatWav before it
// accepts a data chunk.
constexpr int kFormatIeeeFloat = 3;

void put16(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

void put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint32_t get16(const unsigned char* p) { return p[0] | (uint32_t{p[1]} << 8); }

uint32_t get32(const unsigned char* p) {
  return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

}  // namespace

// A writer that was never closed still gets its final header here, so the sizes in the file match
// the frames written; any error is dropped.
WavWriter::~WavWriter() {
  if (file_ != nullptr) close(nullptr);
}

// A failed header write does not make open return false: it sets failed_, so the next write and
// close return false.
bool WavWriter::open(const std::string& path, int channels, int sampleRate, std::string* error) {
  if (channels < 1 || sampleRate < 1) {
    if (error != nullptr) *error = "a WAV file needs at least one channel";
    return false;
  }
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) {
    if (error != nullptr) *error = "cannot create output file: " + path;
    return false;
  }
  path_ = path;
  channels_ = channels;
  sampleRate_ = sampleRate;
  frames_ = 0;
  failed_ = !writeHeader();
  return true;
}

// Lays out 58 bytes: RIFF header (12), fmt chunk with an 18-byte body (26), fact chunk (12) and
// data chunk header (8). With 2 channels and 100 frames, blockAlign is 8, the data size 800 and
// the RIFF size 58 - 8 + 800 = 850.
bool WavWriter::writeHeader() {
  const uint32_t blockAlign = static_cast<uint32_t>(channels_) * 4;
  const uint64_t dataBytes64 = frames_ * blockAlign;
  const uint32_t dataBytes = static_cast<uint32_t>(dataBytes64);
  unsigned char h[kWavHeaderBytes];
  std::memcpy(h + 0, "RIFF", 4);
  put32(h + 4, static_cast<uint32_t>(kWavHeaderBytes - 8 + dataBytes64));
  std::memcpy(h + 8, "WAVE", 4);
  std::memcpy(h + 12, "fmt ", 4);
  put32(h + 16, 18);
  put16(h + 20, kFormatIeeeFloat);
  put16(h + 22, static_cast<uint32_t>(channels_));
  put32(h + 24, static_cast<uint32_t>(sampleRate_));
  put32(h + 28, static_cast<uint32_t>(sampleRate_) * blockAlign);
  put16(h + 32, blockAlign);
  put16(h + 34, 32);
  put16(h + 36, 0);  // no extension bytes
  std::memcpy(h + 38, "fact", 4);
  put32(h + 42, 4);
  put32(h + 46, static_cast<uint32_t>(frames_));
  std::memcpy(h + 50, "data", 4);
  put32(h + 54, dataBytes);
  return std::fseek(file_, 0, SEEK_SET) == 0 && std::fwrite(h, 1, sizeof h, file_) == sizeof h;
}

// Interleaves the channel planes frame by frame, L0 R0 L1 R1 for stereo, copying each float's bits
// into an integer stored lowest byte first. A short fwrite sets failed_, but the frames are
// counted anyway.
bool WavWriter::write(const float* const* channels, int frames) {
  if (file_ == nullptr || frames <= 0) return file_ != nullptr;
  scratch_.resize(static_cast<size_t>(frames) * channels_ * 4);
  unsigned char* p = scratch_.data();
  for (int i = 0; i < frames; ++i) {
    for (int c = 0; c < channels_; ++c) {
      uint32_t bits;
      std::memcpy(&bits, &channels[c][i], 4);
      put32(p, bits);
      p += 4;
    }
  }
  if (std::fwrite(scratch_.data(), 1, scratch_.size(), file_) != scratch_.size()) failed_ = true;
  frames_ += static_cast<uint64_t>(frames);
  return !failed_;
}

bool WavWriter::close(std::string* error) {
  if (file_ == nullptr) return false;
  if (!writeHeader()) failed_ = true;
  if (std::fclose(file_) != 0) failed_ = true;
  file_ = nullptr;
  if (failed_ && error != nullptr) *error = "cannot write output file: " + path_;
  return !failed_;
}

bool readFloatWav(const std::string& path, WavData* wav, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open WAV file: " + path;
    return false;
  }
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    *error = "not a RIFF WAVE file: " + path;
    return false;
  }
  WavData result;
  result.riffSize = get32(bytes.data() + 4);
  bool haveFormat = false;
  bool haveData = false;
  size_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    const unsigned char* chunk = bytes.data() + pos;
    const uint64_t length = get32(chunk + 4);
    // The 8-byte chunk header is known to fit, so a declared length running past the end of the
    // file fails here instead of reading beyond it.
    if (length > bytes.size() - pos - 8) {
      *error = "truncated WAV chunk: " + path;
      return false;
    }
    const unsigned char* body = chunk + 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0 && length >= 16) {
      result.formatTag = static_cast<int>(get16(body));
      result.channels = static_cast<int>(get16(body + 2));
      result.sampleRate = static_cast<int>(get32(body + 4));
      result.blockAlign = static_cast<int>(get16(body + 12));
      result.bitsPerSample = static_cast<int>(get16(body + 14));
      haveFormat = true;
    } else if (std::memcmp(chunk, "fact", 4) == 0 && length >= 4) {
      result.hasFact = true;
      result.factFrames = get32(body);
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      // The fmt chunk must come before data; a data chunk seen first fails even if fmt follows.
      if (!haveFormat || result.formatTag != kFormatIeeeFloat || result.bitsPerSample != 32 ||
          result.channels < 1) {
        *error = "not a 32-bit float WAV file: " + path;
        return false;
      }
      result.samples.resize(length / 4);
      for (size_t i = 0; i < result.samples.size(); ++i) {
        const uint32_t bits = get32(body + 4 * i);
        std::memcpy(&result.samples[i], &bits, 4);
      }
      haveData = true;
    }
    // Odd-sized chunks carry a pad byte: a 7-byte body advances pos by 8 + 7 + 1 = 16.
    pos += 8 + length + (length & 1);
  }
  if (!haveData) {
    *error = "no data chunk in WAV file: " + path;
    return false;
  }
  *wav = std::move(result);
  return true;
}

}  // namespace velostrin::render
