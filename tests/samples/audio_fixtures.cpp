/*
 * Builds small WAV, AIFF and AIFC files as byte strings for the sample tests, writes them to disk,
 * finds sox and ffmpeg, and hosts one plug-in instance. Every multi-byte field goes through
 * bytesOf, so a file is just id, size and body strings joined together; riffChunk and iffChunk
 * differ only in byte order. wavFile and aiffFile derive their header fields (block alignment,
 * byte rate, frame count) from the sample data. The Fields structs let a test insert extra chunks,
 * wrong sizes or raw rate bytes to build malformed files. TestPlugin creates the effect through
 * VSTPluginMain and closes it again in its destructor.
 */
#include "samples/audio_fixtures.h"

#include <bit>
#include <cmath>
#include <fstream>
#include <stdexcept>

#include "core/entry.h"
#include "core/log.h"
#include "platform/platform.h"

namespace velostrin::test {

namespace {

// Keeps the low `bytes` bytes of value, least significant first for little-endian and most
// significant first for big-endian; higher bytes are dropped. Example: 0x1234 over 2 bytes is 34
// 12 little-endian and 12 34 big-endian.
std::string bytesOf(uint64_t value, int bytes, Endian endian) {
  std::string out(static_cast<size_t>(bytes), '\0');
  for (int i = 0; i < bytes; ++i) {
    const int shift = 8 * (endian == Endian::kLittle ? i : bytes - 1 - i);
    out[static_cast<size_t>(i)] = static_cast<char>((value >> shift) & 0xff);
  }
  return out;
}

std::string le16(uint32_t v) { return bytesOf(v, 2, Endian::kLittle); }
std::string le32(uint32_t v) { return bytesOf(v, 4, Endian::kLittle); }
std::string be16(uint32_t v) { return bytesOf(v, 2, Endian::kBig); }
std::string be32(uint32_t v) { return bytesOf(v, 4, Endian::kBig); }

// The size field is the body's length unless declaredSize is 0 or more, which lets a test declare
// a size that disagrees with the body. The id is cut to four characters but never padded. An
// odd-sized body gets one zero pad byte that the size does not count: a 3-byte body is written as
// size 3 followed by 4 bytes.
std::string chunkWith(const std::string& id, const std::string& body, int64_t declaredSize, Endian endian) {
  const uint64_t size = declaredSize >= 0 ? static_cast<uint64_t>(declaredSize) : body.size();
  std::string out = id.substr(0, 4) + bytesOf(size, 4, endian) + body;
  if (body.size() % 2 == 1) out += '\0';
  return out;
}

// Host callback given to the plug-in: it answers the version query with 2400 and every other
// opcode with 0.
vst::VstIntPtr VELOSTRIN_VSTCALL fixtureHost(vst::AEffect*, vst::VstInt32 opcode, vst::VstInt32,
                                             vst::VstIntPtr, void*, float) {
  return opcode == vst::audioMasterVersion ? 2400 : 0;
}

// On Windows no tool is offered; elsewhere the path is returned only if that file exists, so
// callers test for an empty string first.
std::string linuxTool(const char* path) {
#ifdef _WIN32
  (void)path;
  return "";
#else
  return platform::fileExists(path) ? path : "";
#endif
}

}  // namespace

// Each value is cut to its low `bytes` bytes, so -1 over 2 bytes becomes ff ff and 70000 over 2
// bytes loses its high bits.
std::string encodeIntegers(const std::vector<int64_t>& values, int bytes, Endian endian) {
  std::string out;
  for (int64_t v : values) out += bytesOf(static_cast<uint64_t>(v), bytes, endian);
  return out;
}

// A width of 4 stores the value rounded to float; any other width stores the double's bit pattern.
std::string encodeFloats(const std::vector<double>& values, int bytes, Endian endian) {
  std::string out;
  for (double v : values) {
    const uint64_t bits =
        bytes == 4 ? std::bit_cast<uint32_t>(static_cast<float>(v)) : std::bit_cast<uint64_t>(v);
    out += bytesOf(bits, bytes, endian);
  }
  return out;
}

std::string riffChunk(const std::string& id, const std::string& body, int64_t declaredSize) {
  return chunkWith(id, body, declaredSize, Endian::kLittle);
}

std::string iffChunk(const std::string& id, const std::string& body, int64_t declaredSize) {
  return chunkWith(id, body, declaredSize, Endian::kBig);
}

std::string wavFile(const WavFields& fields) {
  // Bytes per frame: channels times the bits rounded up to whole bytes, e.g. 2 channels of 24 bits
  // give 2 * 3 = 6. The byte rate is rate times this, 48000 * 4 = 192000 for 16-bit stereo.
  const uint32_t blockAlign = fields.channels * ((fields.bits + 7u) / 8u);
  const std::string fmt = le16(fields.formatTag) + le16(fields.channels) + le32(fields.rate) +
                          le32(fields.rate * blockAlign) + le16(blockAlign) + le16(fields.bits);
  // dataSize only changes the size declared for the data chunk, not the bytes written; omitData
  // leaves the chunk out entirely.
  std::string body = "WAVE" + fields.chunksBeforeFmt + riffChunk("fmt ", fmt) + fields.chunksBeforeData;
  if (!fields.omitData) body += riffChunk("data", fields.data, fields.dataSize);
  // The RIFF size counts everything after the size field: the WAVE tag plus every chunk with its
  // pad byte.
  return "RIFF" + le32(static_cast<uint32_t>(body.size())) + body;
}

std::string twoToneStereoWav() {
  constexpr double kTwoPiValue = 2.0 * 3.14159265358979323846;
  std::vector<int64_t> frames;
  // 4800 frames at 48000 Hz is 0.1 s. Each iteration pushes left then right, so the vector is
  // already interleaved; peaks of 0.7 and 0.5 of full scale keep every rounded value inside 16
  // bits.
  for (int i = 0; i < 4800; ++i) {
    const double t = static_cast<double>(i) / 48000.0;
    frames.push_back(std::lround(
        (0.5 * std::sin(kTwoPiValue * 480.0 * t) + 0.2 * std::sin(kTwoPiValue * 1440.0 * t)) * 32767.0));
    frames.push_back(std::lround(
        (0.4 * std::sin(kTwoPiValue * 300.0 * t) + 0.1 * std::sin(kTwoPiValue * 3900.0 * t)) * 32767.0));
  }
  return wavFile(WavFields(1, 2, 48000, 16, encodeIntegers(frames, 2, Endian::kLittle)));
}

std::string monoRampWav(int frames, int step) {
  std::vector<int64_t> ramp;
  // Frame i holds i * step as a 16-bit integer, so (frames - 1) * step must stay within the 16-bit
  // range or its high bits are dropped.
  for (int i = 0; i < frames; ++i) ramp.push_back(i * step);
  return wavFile(WavFields(1, 1, 44100, 16, encodeIntegers(ramp, 2, Endian::kLittle)));
}

// Zero is written as ten zero bytes. Otherwise frexp gives a fraction in [0.5, 1), and scaling it
// by 2^64 puts its leading 1 in the top mantissa bit, which the 80-bit format stores explicitly;
// the exponent is lowered by one to match and biased by 16383. Example: 44100 = 0.6729 * 2^16, so
// the exponent field is 16 - 1 + 16383 = 16398.
std::string extended80(double value) {
  if (value == 0.0) return std::string(10, '\0');
  int exponent = 0;
  const double fraction = std::frexp(std::fabs(value), &exponent);  // value = fraction * 2^exponent
  const uint64_t mantissa = static_cast<uint64_t>(std::ldexp(fraction, 64));
  const uint32_t signAndExponent = (value < 0 ? 0x8000u : 0u) | static_cast<uint32_t>(exponent - 1 + 16383);
  return be16(signAndExponent) + bytesOf(mantissa, 8, Endian::kBig);
}

std::string aiffFile(const AiffFields& fields) {
  // Only whole frames are counted; a trailing partial frame is ignored, and zero channels or bits
  // give 0 frames rather than a division by zero.
  const int frameBytes = fields.channels * ((fields.bits + 7) / 8);
  const uint32_t frames = frameBytes > 0 ? static_cast<uint32_t>(fields.data.size() / frameBytes) : 0;
  std::string comm = be16(static_cast<uint16_t>(fields.channels)) + be32(frames) +
                     be16(static_cast<uint16_t>(fields.bits)) +
                     (fields.rateBytes.empty() ? extended80(fields.rate) : fields.rateBytes);
  // AIFC adds the 4-character compression type and a Pascal string: a length byte, the text, and a
  // pad byte when the text length is even. "not compressed" has 14 characters, so 1 + 14 + 1 = 16
  // bytes.
  if (fields.aifc) {
    comm += fields.compression.substr(0, 4);
    comm += static_cast<char>(fields.compressionName.size());
    comm += fields.compressionName;
    if (fields.compressionName.size() % 2 == 0) comm += '\0';  // the Pascal string fills an even count
  }
  // SSND holds the offset, a block size of 0, ssndOffset filler bytes and then the samples, so a
  // reader has to skip the offset to reach the first frame.
  const std::string ssnd =
      be32(fields.ssndOffset) + be32(0) + std::string(fields.ssndOffset, '\x55') + fields.data;
  // A non-empty formType replaces the form tag, so a test can write a tag that contradicts the
  // aifc flag.
  std::string body = fields.formType.empty() ? (fields.aifc ? "AIFC" : "AIFF") : fields.formType;
  if (fields.aifc) body += iffChunk("FVER", be32(0xA2805140u));
  body += fields.chunksBeforeComm + iffChunk("COMM", comm) + fields.chunksBeforeSsnd + iffChunk("SSND", ssnd);
  return "FORM" + be32(static_cast<uint32_t>(body.size())) + body;
}

// Creates any missing parent folders and replaces an existing file; write errors are not reported.
void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string soxPath() { return linuxTool("/usr/bin/sox"); }
std::string ffmpegPath() { return linuxTool("/usr/bin/ffmpeg"); }

bool runSox(const std::vector<std::string>& args) {
  std::vector<std::string> argv{soxPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  // When sox is not found the process is never started and the call returns false.
  return !argv[0].empty() && platform::runProcess(argv) == 0;
}

// The module file name is overridden before the entry point runs, so the plug-in locates itself in
// the temporary home's plugins folder. A null effect throws, so a constructed TestPlugin always
// holds a plugin; the log is cleared so takeLog reports only what the tests cause.
TestPlugin::TestPlugin() {
  std::filesystem::create_directories(home_.path() / "plugins");
  platform::setModuleFileNameOverride((home_.path() / "plugins" / "Velostrin.dll").string());
  effect_ = VSTPluginMain(fixtureHost);
  if (effect_ == nullptr) throw std::runtime_error("the plug-in could not be created");
  plugin_ = static_cast<Plugin*>(effect_->object);
  clearLog(plugin_->log);
}

TestPlugin::~TestPlugin() {
  // Members are destroyed after this body runs, so the temporary home still exists while the
  // plug-in closes.
  if (effect_ != nullptr) effect_->dispatcher(effect_, vst::effClose, 0, 0, nullptr, 0.0f);
}

std::filesystem::path TestPlugin::cacheFolder() const {
  return std::filesystem::path(plugin_->names.documentsFolder) / "Cache";
}

// Returns the text and clears it, so each call sees only entries logged since the previous call.
std::string TestPlugin::takeLog() {
  std::string text = logText(plugin_->log);
  clearLog(plugin_->log);
  return text;
}

}  // namespace velostrin::test
