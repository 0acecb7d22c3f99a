#include "samples/audio_file_reader.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"
#include "core/plugin.h"
#include "core/text_format.h"
#include "core/text_util.h"
#include "editor/plugin_editor.h"
#include "platform/platform.h"

namespace velostrin {

namespace {

constexpr const char* kErrNotFound = "************ ERROR: ReadAudioFile. File \"%s\" not found.\r\n";
constexpr const char* kErrCannotOpen =
    "************ ERROR: ReadAudioFile. File \"%s\" cannot be opened for reading.\r\n";
constexpr const char* kErrPathTooLong =
    "************ ERROR: ReadAudioFile. File name \"%s\" is too long.\r\n";
constexpr const char* kErrNotWaveOrAiff =
    "************ ERROR: ReadAudioFile. File \"%s\" is not a valid WAVE or AIFF(C) file.\r\n";
constexpr const char* kErrRiffNotWave =
    "************ ERROR: ReadAudioFile. File \"%s\" is a RIFF file, but not a WAVE file.\r\n";
constexpr const char* kErrNoFmt =
    "************ ERROR: ReadAudioFile. File \"%s\" is a WAVE file, but fmt chunk not found.\r\n";
constexpr const char* kErrFmtShort =
    "************ ERROR: ReadAudioFile. File \"%s\" is a WAVE file, but fmt chunk too short.\r\n";
constexpr const char* kErrIffNotAiff =
    "************ ERROR: ReadAudioFile. File \"%s\" is an IFF file, but not an AIFF(C) file.\r\n";
constexpr const char* kErrNoComm =
    "************ ERROR: ReadAudioFile. File \"%s\" is an AIFF(C) file, but COMM chunk not found.\r\n";
constexpr const char* kErrIo = "************ ERROR: ReadAudioFile. File \"%s\". I/O error.\r\n";
constexpr const char* kErrCommShort =
    "************ ERROR: ReadAudioFile. File \"%s\" is an AIFF(C) file, but COMM chunk too short.\r\n";
constexpr const char* kErrAifcCommShort =
    "************ ERROR: ReadAudioFile. File \"%s\" is an AIFC file, but COMM chunk is too short.\r\n";
constexpr const char* kErrCompression =
    "************ ERROR: ReadAudioFile. File \"%s\" is an AIFC file, but the compression \"%s\" is not "
    "supported.\r\n";
constexpr const char* kErrNotPcm = "************ ERROR: ReadAudioFile. File \"%s\". Not a PCM file.\r\n";
constexpr const char* kErrWidth =
    "************ ERROR: ReadAudioFile. File \"%s\". Only 8, 16, 32 and 64 bit files supported.\r\n";
constexpr const char* kErrInteger64 =
    "************ ERROR: ReadAudioFile. File \"%s\". 64 bit integer samples are not supported.\r\n";
constexpr const char* kErrChannelsOrRate =
    "************ ERROR: ReadAudioFile. File \"%s\". Channel count or sample rate is 0.\r\n";
constexpr const char* kErrNoData =
    "************ ERROR: ReadAudioFile. File \"%s\". data or SSND chunk not found.\r\n";
constexpr const char* kErrSsndOffset =
    "************ ERROR: ReadAudioFile. File \"%s\". SSND offset lies beyond its chunk.\r\n";
constexpr const char* kErrTooShort =
    "************ ERROR: ReadAudioFile. File \"%s\". I/O error: file too short.\r\n";
constexpr const char* kErrNoMemory = "************ ERROR: ReadAudioFile. File \"%s\". Not enough memory.\r\n";
constexpr const char* kErrNotConverted =
    "************ ERROR: ReadAudioFile. Could not convert file \"%s\".\r\n";
// The same with the reason, which every DEBUG level shows.
constexpr const char* kErrNotConvertedBecause =
    "************ ERROR: ReadAudioFile. Could not convert file \"%s\". %s.\r\n";
constexpr const char* kAiffHint =
    "AIFF file detected. If FFMPEG could not convert it, probabily the compression mode is unsupported.\r\n"
    "This can happen e.g. with Ableton encrypted files.\r\n";

constexpr uint32_t kWaveFormatExtensible = 0xfffe;

enum class Coding { kIntegerLittle, kIntegerBig, kFloatLittle, kFloatBig };

// A file read in binary with 64-bit positions.
class BinaryFile {
 public:
  bool open(const std::string& path) {
    close();
    // The path is UTF-8; a char8_t path keeps it so on Windows too.
    const std::u8string utf8(reinterpret_cast<const char8_t*>(path.data()), path.size());
    // Only a regular file is read: a folder reads nothing, and opening a
    // device or a pipe can block or never end.
    std::error_code error;
    if (!std::filesystem::is_regular_file(std::filesystem::path(utf8), error)) return false;
    stream_.open(std::filesystem::path(utf8), std::ios::binary | std::ios::in);
    if (!stream_.is_open()) return false;
    stream_.seekg(0, std::ios::end);
    const std::streamoff end = stream_.tellg();
    size_ = end > 0 ? static_cast<uint64_t>(end) : 0;
    stream_.clear();
    return true;
  }
  void close() {
    if (stream_.is_open()) stream_.close();
    stream_.clear();
  }
  uint64_t size() const { return size_; }
  // Reads up to n bytes at pos; returns how many were read.
  size_t readAt(uint64_t pos, void* buffer, size_t n) {
    if (pos > size_ || n > static_cast<size_t>(std::numeric_limits<std::streamsize>::max())) return 0;
    stream_.clear();
    stream_.seekg(static_cast<std::streamoff>(pos), std::ios::beg);
    if (!stream_) return 0;
    stream_.read(static_cast<char*>(buffer), static_cast<std::streamsize>(n));
    const std::streamsize got = stream_.gcount();
    return got > 0 ? static_cast<size_t>(got) : 0;
  }

 private:
  std::ifstream stream_;
  uint64_t size_ = 0;
};

uint32_t le16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t be16(const uint8_t* p) { return (p[0] << 8) | p[1]; }
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint32_t be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
uint64_t le64(const uint8_t* p) { return le32(p) | (static_cast<uint64_t>(le32(p + 4)) << 32); }
uint64_t be64(const uint8_t* p) { return (static_cast<uint64_t>(be32(p)) << 32) | be32(p + 4); }

bool idIs(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

// The sample rate of an AIFF COMM chunk: an 80-bit IEEE extended number
// (sign and 15-bit exponent, 64-bit mantissa with an explicit leading bit),
// truncated toward zero. 0 for values that are no usable rate.
uint32_t extendedToRate(const uint8_t* p) {
  const bool negative = (p[0] & 0x80) != 0;
  const int exponent = static_cast<int>(be16(p) & 0x7fff);
  const uint64_t mantissa = be64(p + 2);
  if (negative || mantissa == 0 || exponent == 0x7fff) return 0;
  const double value = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
  if (!(value >= 1.0) || value >= 4294967296.0) return 0;
  return static_cast<uint32_t>(value);
}

struct Chunk {
  uint64_t body = 0;  // first byte after the chunk's header
  uint64_t size = 0;
  uint8_t id[4] = {};
};

enum class Walk { kFound, kSeekFailed, kReadFailed };

// Walks the chunk headers from byte 12 until one carries id1 or id2. Offsets
// are 64-bit so no chunk size can wrap a position around; a position past the
// end of the file is a failed seek, a header that cannot be read whole a
// failed read. Each step moves on by at least 8 bytes, so the walk ends.
Walk findChunk(BinaryFile& file, bool bigEndian, const char* id1, const char* id2, Chunk& found) {
  uint64_t pos = 12;
  for (;;) {
    uint8_t header[8];
    if (file.readAt(pos, header, 8) != 8) return Walk::kReadFailed;
    const uint64_t size = bigEndian ? be32(header + 4) : le32(header + 4);
    if (idIs(header, id1) || (id2 != nullptr && idIs(header, id2))) {
      found.body = pos + 8;
      found.size = size;
      std::memcpy(found.id, header, 4);
      return Walk::kFound;
    }
    pos += 8 + size + (size & 1);
    if (pos > file.size()) return Walk::kSeekFailed;
  }
}

// Converts `n` raw samples of `width` bits in `coding` to floats.
void convertSamples(const uint8_t* raw, size_t n, int width, Coding coding, float* out) {
  const bool little = coding == Coding::kIntegerLittle || coding == Coding::kFloatLittle;
  const bool isFloat = coding == Coding::kFloatLittle || coding == Coding::kFloatBig;
  switch (width) {
    case 8:
      for (size_t i = 0; i < n; ++i)
        out[i] = little ? (static_cast<float>(raw[i]) - 128.0f) / 128.0f
                        : static_cast<float>(static_cast<int8_t>(raw[i])) / 128.0f;
      break;
    case 16:
      for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = raw + 2 * i;
        out[i] = static_cast<float>(static_cast<int16_t>(little ? le16(p) : be16(p))) / 32768.0f;
      }
      break;
    case 24:
      for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = raw + 3 * i;
        const uint32_t u = little ? (p[0] | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16))
                                  : ((static_cast<uint32_t>(p[0]) << 16) | (p[1] << 8) | p[2]);
        const int32_t v = static_cast<int32_t>(u << 8) >> 8;
        out[i] = static_cast<float>(v) * 0x1p-23f;
      }
      break;
    case 32:
      for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = raw + 4 * i;
        const uint32_t u = little ? le32(p) : be32(p);
        out[i] = isFloat ? std::bit_cast<float>(u) : static_cast<float>(static_cast<int32_t>(u)) * 0x1p-31f;
      }
      break;
    case 64:
      for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = raw + 8 * i;
        out[i] = static_cast<float>(std::bit_cast<double>(little ? le64(p) : be64(p)));
      }
      break;
    default:
      break;
  }
}

// The file name after the last '\' or '/'.
std::string baseName(std::string_view path) {
  const size_t cut = path.find_last_of("\\/");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// Free space below which a failed conversion is put down to a full disk.
constexpr int64_t kFullDiskBytes = int64_t{1} << 20;

// The longest cache name kept in its readable form: the temporary name of a
// conversion adds about 30 bytes, and file systems allow 255.
constexpr size_t kMaxReadableCacheName = 200;
// The part of a long source name a shortened cache name keeps.
constexpr size_t kCacheNameStem = 100;

// 64-bit FNV-1a.
uint64_t hashText(std::string_view text, uint64_t h = 14695981039346656037ull) {
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// The first `bytes` bytes of a UTF-8 text at most, never cutting a character.
std::string utf8Prefix(const std::string& text, size_t bytes) {
  if (text.size() <= bytes) return text;
  size_t cut = bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
  return text.substr(0, cut);
}

// The cache file's name of a source: its own name (never its folders), its
// size and its last write time, so that a changed source gets a new cache
// file. A name too long for the file system keeps its start and takes a hash
// of the full path, the size and the time in place of the rest.
std::string cacheNameOf(const std::string& sourcePath, int64_t size, int64_t time) {
  const std::string name = baseName(sourcePath);
  const std::string readable = formatString("%s_%I64d_%I64d.wav", name.c_str(), static_cast<long long>(size),
                                            static_cast<long long>(time));
  if (readable.size() <= kMaxReadableCacheName) return readable;
  const uint64_t h =
      hashText(formatString("|%I64d|%I64d", static_cast<long long>(size), static_cast<long long>(time)),
               hashText(sourcePath));
  return formatString("%s_%016I64x.wav", utf8Prefix(name, kCacheNameStem).c_str(), static_cast<long long>(h));
}

bool looksLikeAiff(std::string_view path) {
  for (const char* ext : {".aif", ".aiff", ".aifc", ".aiffc"})
    if (endsWithNoCase(path, ext)) return true;
  return false;
}

// One call of ReadAudioFile.
class AudioFileRead {
 public:
  AudioFileRead(Plugin& plugin, const char* path, float& rate, int32_t& channels, int32_t& count,
                int32_t start, int32_t end)
      : plugin_(plugin),
        log_(plugin.log),
        sourcePath_(path),
        rate_(rate),
        channels_(channels),
        count_(count),
        start_(start),
        end_(end),
        probe_(start < 0) {}

  // Samples the file really holds (at most the count its header claims).
  int32_t stored() const { return stored_; }

  float* run() {
    count_ = 0;
    if (sourcePath_.size() > static_cast<size_t>(kAudioPathMax)) {
      logFormatWhole(log_, kErrPathTooLong, sourcePath_.c_str());
      return nullptr;
    }
    shownPath_ = sourcePath_;
    if (!file_.open(platform::nativePath(sourcePath_))) {
      // A file that is there but refuses reading (its permissions, a lock)
      // says so: "not found" would send the user looking for a present file.
      const bool present = platform::fileExists(platform::nativePath(sourcePath_));
      logFormatWhole(log_, present ? kErrCannotOpen : kErrNotFound, shownPath_.c_str());
      return nullptr;
    }
    for (;;) {
      float* result = nullptr;
      if (!readOpenFile(result)) return result;
      // The file needs ffmpeg: convert it once, then read the converted file.
      if (converted_ || !ffmpegAvailable()) {
        appendLog(log_, pendingMessage_.c_str());
        return nullptr;
      }
      if (!convert()) return nullptr;
    }
  }

 private:
  // Reads the open file. Returns false when the call is over (result holds
  // its answer), true when the file must go to ffmpeg (pendingMessage_ holds
  // the text to log when it cannot).
  bool readOpenFile(float*& result) {
    uint8_t head[20];
    if (file_.readAt(0, head, 20) != 20) return false;
    const bool riff = idIs(head, "RIFF");
    const bool form = idIs(head, "FORM");
    if (!riff && !form) return wantsFfmpeg(kErrNotWaveOrAiff);
    if (probe_ && !converted_ && logLevel(log_) > 0)
      logFormatWhole(log_, "Loading file \"%s\"... ", shownPath_.c_str());
    refreshEditor();

    Coding coding = Coding::kIntegerLittle;
    int width = 0;
    uint32_t formatTag = 0;
    uint32_t channels = 0;
    uint32_t rate = 0;
    if (riff) {
      if (!idIs(head + 8, "WAVE")) return wantsFfmpeg(kErrRiffNotWave);
      Chunk fmt;
      if (findChunk(file_, false, "fmt ", nullptr, fmt) != Walk::kFound) return fail(kErrNoFmt);
      uint8_t f[16];
      if (fmt.size < 16 || file_.readAt(fmt.body, f, 16) != 16) return fail(kErrFmtShort);
      formatTag = le16(f);
      channels = le16(f + 2);
      rate = le32(f + 4);
      width = static_cast<int>(le16(f + 14));
      if (formatTag == kWaveFormatExtensible) formatTag = extensibleSubFormat(fmt);
      coding = formatTag == 3   ? Coding::kFloatLittle
               : formatTag == 4 ? Coding::kFloatBig
                                : Coding::kIntegerLittle;
    } else {
      const bool aifc = idIs(head + 8, "AIFC");
      if (!aifc && !idIs(head + 8, "AIFF")) return wantsFfmpeg(kErrIffNotAiff);
      Chunk comm;
      const Walk walk = findChunk(file_, true, "COMM", nullptr, comm);
      if (walk == Walk::kSeekFailed) return fail(kErrNoComm);
      if (walk == Walk::kReadFailed) return fail(kErrIo);
      uint8_t c[18];
      if (comm.size < 18 || file_.readAt(comm.body, c, 18) != 18) return fail(kErrCommShort);
      const int16_t signedChannels = static_cast<int16_t>(be16(c));
      channels = signedChannels > 0 ? static_cast<uint32_t>(signedChannels) : 0;
      width = static_cast<int>((be16(c + 6) + 7) / 8 * 8);
      rate = extendedToRate(c + 8);
      coding = Coding::kIntegerBig;
      if (aifc) {
        // The compression type and its Pascal-string name, read only from
        // inside the chunk.
        uint8_t extra[128] = {};
        const size_t want = static_cast<size_t>(std::min<uint64_t>(128, comm.size - 18));
        const size_t got = file_.readAt(comm.body + 18, extra, want);
        if (got < 4 || got < want) return fail(kErrAifcCommShort);
        if (idIs(extra, "fl32") || idIs(extra, "FL32")) {
          coding = Coding::kFloatBig;
          width = 32;
        } else if (idIs(extra, "fl64")) {
          coding = Coding::kFloatBig;
          width = 64;
        } else if (idIs(extra, "sowt")) {
          coding = Coding::kIntegerLittle;
        } else if (!idIs(extra, "NONE")) {
          std::string name(reinterpret_cast<const char*>(extra), 4);
          name += "  ";
          if (got > 4)
            name.append(reinterpret_cast<const char*>(extra + 5), std::min<size_t>(extra[4], got - 5));
          if (const size_t nul = name.find('\0', 6); nul != std::string::npos) name.resize(nul);
          if (name.size() > 127) name.resize(127);
          pendingMessage_ = formatString(kErrCompression, shownPath_.c_str(), name.c_str());
          return true;
        }
      }
      formatTag = coding == Coding::kFloatBig ? 4 : 1;
    }

    if (formatTag != 1 && formatTag != 3 && formatTag != 4) return wantsFfmpeg(kErrNotPcm);
    const bool isFloat = formatTag != 1;
    if (width == 64 && !isFloat) return wantsFfmpeg(kErrInteger64);
    if (isFloat ? (width != 32 && width != 64) : (width != 8 && width != 16 && width != 24 && width != 32))
      return wantsFfmpeg(kErrWidth);
    if (channels == 0 || rate == 0) return fail(kErrChannelsOrRate);
    rate_ = static_cast<float>(rate);
    channels_ = static_cast<int32_t>(channels);

    // The sample data.
    Chunk data;
    const Walk walk = findChunk(file_, form, "data", "SSND", data);
    if (walk == Walk::kReadFailed) return fail(kErrNoData);
    if (walk == Walk::kSeekFailed) return fail(kErrIo);
    uint64_t dataStart = data.body;
    uint64_t length = data.size;
    if (idIs(data.id, "SSND")) {
      uint8_t s[8];
      if (data.size < 8) return fail(kErrSsndOffset);
      if (file_.readAt(data.body, s, 8) != 8) return fail(kErrIo);
      const uint64_t offset = form ? be32(s) : le32(s);
      if (offset > data.size - 8) return fail(kErrSsndOffset);
      dataStart = data.body + 8 + offset;
      length = data.size - 8 - offset;
    }
    const uint64_t bytesPerSample = static_cast<uint64_t>(width / 8);
    const uint64_t total = std::min<uint64_t>(length / bytesPerSample, std::numeric_limits<int32_t>::max());
    count_ = static_cast<int32_t>(total);
    // What the file really holds of what its header claims: a cut or lying
    // header may claim gigabytes in a file of a few bytes.
    const uint64_t present = dataStart < file_.size() ? (file_.size() - dataStart) / bytesPerSample : 0;
    stored_ = static_cast<int32_t>(std::min(total, present));

    int32_t end = end_;
    if (end < 0 || static_cast<uint64_t>(end) > total) end = static_cast<int32_t>(total);
    const int32_t start = start_ > end ? end : start_;
    if (start < 0) {
      file_.close();
      result = audioProbeSucceeded();
      return false;
    }

    // The range, checked against the file before anything is allocated.
    const uint64_t n = static_cast<uint64_t>(end - start);
    const uint64_t first = dataStart + static_cast<uint64_t>(start) * bytesPerSample;
    const uint64_t bytes = n * bytesPerSample;
    if (n == 0 || first + bytes > file_.size()) return fail(kErrTooShort);
    if (bytes > static_cast<uint64_t>(std::numeric_limits<std::ptrdiff_t>::max())) return fail(kErrNoMemory);
    // Converted piece by piece as it is read: the raw bytes never exist
    // whole beside the floats. Into the caller's arrays, one per channel,
    // when it gave them; otherwise into one new interleaved array.
    const bool planar = planarLeft_ != nullptr;
    if (planar && (static_cast<int32_t>(channels) != planarChannels_ || start % planarChannels_ != 0 ||
                   n % static_cast<uint64_t>(planarChannels_) != 0))
      return fail(kErrIo);
    std::unique_ptr<float[]> samples;
    if (!planar) {
      samples.reset(new (std::nothrow) float[static_cast<size_t>(n)]);
      if (!samples) return fail(kErrNoMemory);
    }
    constexpr uint64_t kPieceSamples = 1 << 16;  // whole frames of one or two channels
    std::vector<uint8_t> raw(static_cast<size_t>(std::min<uint64_t>(n, kPieceSamples) * bytesPerSample));
    std::vector<float> converted(planar ? static_cast<size_t>(std::min<uint64_t>(n, kPieceSamples)) : 0);
    for (uint64_t done = 0; done < n;) {
      const uint64_t piece = std::min<uint64_t>(n - done, kPieceSamples);
      const uint64_t pieceBytes = piece * bytesPerSample;
      if (file_.readAt(first + done * bytesPerSample, raw.data(), static_cast<size_t>(pieceBytes)) != pieceBytes)
        return fail(kErrTooShort);
      if (pieceSink_ != nullptr) {
        convertSamples(raw.data(), static_cast<size_t>(piece), width, coding, converted.data());
        scatterChannels(converted.data(), piece, 0);
        (*pieceSink_)(planarLeft_, planarChannels_ == 2 ? planarRight_ : nullptr,
                      static_cast<int64_t>(piece / static_cast<uint64_t>(planarChannels_)));
      } else if (planar) {
        convertSamples(raw.data(), static_cast<size_t>(piece), width, coding, converted.data());
        scatterChannels(converted.data(), piece, done);
      } else {
        convertSamples(raw.data(), static_cast<size_t>(piece), width, coding, samples.get() + done);
      }
      done += piece;
    }
    file_.close();
    if (logLevel(log_) > 0) appendLog(log_, "Done.\r\n");
    count_ = static_cast<int32_t>(n);
    result = planar ? planarLeft_ : samples.release();
    return false;
  }

 public:
  // Samples are converted into left and right (one array per channel; right
  // unused for one channel) instead of a new array; the file must have
  // `channels` channels.
  void readIntoChannels(int32_t channels, float* left, float* right) {
    planarChannels_ = channels;
    planarLeft_ = left;
    planarRight_ = right;
  }

  // Samples are converted piece by piece into arrays of this read's own and
  // each piece is handed to `sink`; the file must have `channels` channels.
  void readInPieces(int32_t channels, const AudioPiece& sink) {
    pieceLeft_.assign(kPieceFrames, 0.0f);
    pieceRight_.assign(channels == 2 ? kPieceFrames : 0, 0.0f);
    readIntoChannels(channels, pieceLeft_.data(), channels == 2 ? pieceRight_.data() : pieceLeft_.data());
    pieceSink_ = &sink;
  }

 private:
  // The converted samples from interleaved sample `at` on, to their channels.
  void scatterChannels(const float* values, uint64_t count, uint64_t at) {
    if (planarChannels_ == 1) {
      std::memcpy(planarLeft_ + at, values, static_cast<size_t>(count) * sizeof(float));
      return;
    }
    const uint64_t frame = at / 2;
    for (uint64_t k = 0; k + 1 < count; k += 2) {
      planarLeft_[frame + k / 2] = values[k];
      planarRight_[frame + k / 2] = values[k + 1];
    }
  }

  // The format of a WAVE_FORMAT_EXTENSIBLE header, which ffmpeg writes for
  // every float file and many programs for 24-bit and multichannel files: its
  // sub-format GUID carries the real tag (PCM 1 or IEEE float 3) followed by
  // a fixed tail. 0 when there is none.
  uint32_t extensibleSubFormat(const Chunk& fmt) {
    static const uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                          0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
    uint8_t f[40];
    if (fmt.size < 40 || file_.readAt(fmt.body, f, 40) != 40) return 0;
    if (le16(f + 16) < 22 || std::memcmp(f + 26, kGuidTail, sizeof kGuidTail) != 0) return 0;
    const uint32_t tag = le16(f + 24);
    return tag == 1 || tag == 3 ? tag : 0;
  }

  bool fail(const char* message) {
    logFormatWhole(log_, message, shownPath_.c_str());
    file_.close();
    return false;
  }

  bool wantsFfmpeg(const char* message) {
    pendingMessage_ = formatString(message, shownPath_.c_str());
    return true;
  }

  bool ffmpegAvailable() const { return std::strlen(plugin_.names.ffmpegPath) >= 2; }

  // Converts the source into the cache (a probe starts ffmpeg when the cache
  // file is missing; a range read only looks for it) and opens the cache file.
  bool convert() {
    file_.close();
    const std::string source = platform::nativePath(sourcePath_);
    const std::string cacheFolder = platform::joinPath(plugin_.names.documentsFolder, "Cache");
    std::string why;
    const bool haveCache = platform::createDirectories(cacheFolder, &why);

    const std::string cacheName =
        cacheNameOf(sourcePath_, platform::fileSize(source), platform::fileLastWriteTime(source));
    const std::string cachePath = platform::joinPath(cacheFolder, cacheName);
    const bool inCache = haveCache && platform::fileExists(cachePath);
    if (logLevel(log_) > 0) {
      if (!probe_)
        appendLog(log_, "Loading file... ");
      else if (inCache)
        logFormatWhole(log_, "File \"%s\" already in cache...\r\n", sourcePath_.c_str());
      else
        logFormatWhole(log_, "Converting with FFMPEG file \"%s\"...\r\n", sourcePath_.c_str());
    }
    converted_ = true;
    shownPath_ = cachePath;
    refreshEditor();

    std::string reason;
    if (!haveCache)
      reason =
          formatString("The cache folder \"%s\" cannot be created (%s)", cacheFolder.c_str(), why.c_str());
    else if (probe_ && !inCache)
      reason = runFfmpeg(source, cachePath);

    if (!reason.empty() || !file_.open(cachePath)) {
      if (reason.empty())
        logFormatWhole(log_, kErrNotConverted, sourcePath_.c_str());
      else
        logFormatWhole(log_, kErrNotConvertedBecause, sourcePath_.c_str(), reason.c_str());
      if (looksLikeAiff(sourcePath_)) appendLog(log_, kAiffHint);
      return false;
    }
    return true;
  }

  // ffmpeg writes to a temporary name beside the cache file, and the result
  // takes the cache name only when ffmpeg succeeded, so a failed or
  // interrupted conversion never passes for a cached one. Temporaries that
  // killed conversions left go first. Returns why the conversion failed
  // ("" when it succeeded).
  std::string runFfmpeg(const std::string& source, const std::string& cachePath) {
    const std::string cacheFolder = platform::joinPath(plugin_.names.documentsFolder, "Cache");
    platform::removeStaleTemporariesIn(cacheFolder, ".wav");
    const std::string ffmpeg = plugin_.names.ffmpegPath;
    if (!platform::fileExists(ffmpeg))
      return formatString("FFMPEG \"%s\" is not there any more", ffmpeg.c_str());
    if (std::FILE* f = platform::openRegularFile(source)) {
      std::fclose(f);
    } else {
      return "The file cannot be opened for reading";
    }
    const std::string partial = platform::temporaryNameBeside(cachePath, ".wav");
    const int exitCode = platform::runProcess({ffmpeg, "-i", source, "-vn", "-acodec", "pcm_f32le", partial});
    std::string reason;
    if (exitCode == 0 && platform::fileExists(partial) && platform::renameFile(partial, cachePath)) {
      platform::releaseTemporaryName(partial);
      return reason;
    }
    const int64_t free = platform::freeDiskSpace(cacheFolder);
    if (free >= 0 && free < kFullDiskBytes)
      reason = formatString("The disk of the cache folder \"%s\" is full", cacheFolder.c_str());
    else if (exitCode < 0)
      reason = formatString("FFMPEG \"%s\" could not be started, or was stopped", ffmpeg.c_str());
    else if (exitCode != 0)
      reason = formatString(
          "FFMPEG ended with code %d: it could not read the file, or could not write into \"%s\"", exitCode,
          cacheFolder.c_str());
    else
      reason = formatString("The converted file could not be written to \"%s\"", cachePath.c_str());
    if (platform::fileExists(partial)) platform::deleteFile(partial);
    platform::releaseTemporaryName(partial);
    return reason;
  }

  // While the editor is open and the DEBUG level is above 0, the loading
  // thread's window messages are dispatched once per call so the host stays
  // responsive; a quit message is kept for the caller.
  void refreshEditor() {
    if (refreshed_) return;
    refreshed_ = true;
    PluginEditor* editor = plugin_.editor();
    if (editor == nullptr || !editor->isOpen() || logLevel(log_) <= 0) return;
    if (platform::pumpMessages()) plugin_.flags.quitSeen.store(1);
  }

  Plugin& plugin_;
  LogBuffer& log_;
  const std::string sourcePath_;
  float& rate_;
  int32_t& channels_;
  int32_t& count_;
  const int32_t start_;
  const int32_t end_;
  const bool probe_;
  BinaryFile file_;
  std::string shownPath_;  // the file being read, as messages name it
  std::string pendingMessage_;
  bool converted_ = false;
  bool refreshed_ = false;
  int32_t stored_ = 0;
  static constexpr size_t kPieceFrames = size_t{1} << 16;  // at least one piece of the loop above
  std::vector<float> pieceLeft_;
  std::vector<float> pieceRight_;
  const AudioPiece* pieceSink_ = nullptr;
  int32_t planarChannels_ = 0;
  float* planarLeft_ = nullptr;
  float* planarRight_ = nullptr;
};

}  // namespace

float* ReadAudioFile(Plugin& plugin, const char* path, float& rate, int32_t& channels, int32_t& count,
                     int32_t /*reserved*/, int32_t start, int32_t end) {
  AudioFileRead read(plugin, path != nullptr ? path : "", rate, channels, count, start, end);
  return read.run();
}

bool probeAudioFile(Plugin& plugin, const char* path, float& rate, int32_t& channels, int32_t& count,
                    int32_t* stored) {
  count = 0;
  if (stored) *stored = 0;
  AudioFileRead read(plugin, path != nullptr ? path : "", rate, channels, count, -1, -1);
  if (read.run() != audioProbeSucceeded()) return false;
  if (stored) *stored = read.stored();
  return true;
}

bool audioRangeStored(Plugin& plugin, const char* path, int32_t stored, int64_t end) {
  if (end <= stored) return true;
  logFormatWhole(plugin.log, kErrTooShort, path != nullptr ? path : "");
  return false;
}

bool readAudioRangeInto(Plugin& plugin, const char* path, float& rate, int32_t channels, int32_t& count,
                        int64_t start, int64_t end, float* left, float* right) {
  count = 0;
  if (start < 0 || end <= start || end > std::numeric_limits<int32_t>::max() || left == nullptr ||
      (channels != 1 && channels != 2) || (channels == 2 && right == nullptr))
    return false;
  int32_t fileChannels = channels;
  AudioFileRead read(plugin, path != nullptr ? path : "", rate, fileChannels, count, static_cast<int32_t>(start),
                     static_cast<int32_t>(end));
  read.readIntoChannels(channels, left, right);
  if (read.run() != left) {
    count = 0;
    return false;
  }
  return true;
}

float* readAudioRange(Plugin& plugin, const char* path, float& rate, int32_t& channels, int32_t& count,
                      int64_t start, int64_t end) {
  count = 0;
  if (start < 0 || end < start || end > std::numeric_limits<int32_t>::max()) return nullptr;
  float* values = ReadAudioFile(plugin, path, rate, channels, count, 0, static_cast<int32_t>(start),
                                static_cast<int32_t>(end));
  // A start of 0 or more is never a probe; the check keeps it so.
  if (values == audioProbeSucceeded()) {
    count = 0;
    return nullptr;
  }
  return values;
}

bool readAudioRangeInPieces(Plugin& plugin, const char* path, float& rate, int32_t channels, int32_t& count,
                            int64_t start, int64_t end, const AudioPiece& piece) {
  count = 0;
  if (start < 0 || end < start || end > std::numeric_limits<int32_t>::max() ||
      (channels != 1 && channels != 2))
    return false;
  int32_t fileChannels = channels;
  AudioFileRead read(plugin, path != nullptr ? path : "", rate, fileChannels, count,
                     static_cast<int32_t>(start), static_cast<int32_t>(end));
  read.readInPieces(channels, piece);
  if (read.run() == nullptr) {
    count = 0;
    return false;
  }
  return true;
}

}  // namespace velostrin
