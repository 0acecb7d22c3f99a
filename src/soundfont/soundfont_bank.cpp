/*
 * Reads a SoundFont 2 bank from a byte source into an Sf2Bank, checks its structure, and answers
 * questions about its samples for the import. Sf2MemorySource and Sf2FileSource give bounded reads
 * at absolute offsets. BankReader walks the RIFF header, the INFO list, the sdta list and the nine
 * pdta sub-chunks in fixed order. It records only where the sample data lies and does not load it.
 * Each pdta table's size is checked against the last index of the table before it. Reading stops
 * at the first failure, whose message goes into the caller's string, and checkSoundFontStructure
 * runs once every table is read. The stereo partner, usability, root note and zone settings
 * helpers then work on the filled bank.
 */
#include "soundfont/soundfont_bank.h"

#include <algorithm>
#include <cstring>

#include "core/log.h"
#include "core/text_format.h"

namespace velostrin {

// The check is written as n > size_ - offset so that offset + n cannot overflow. With size 100 and
// offset 90, a read of 20 is refused because 20 > 10. A read of zero bytes at offset == size_
// succeeds without copying anything.
bool Sf2MemorySource::read(uint64_t offset, void* dst, size_t n) {
  if (offset > size_ || n > size_ - offset) return false;
  if (n > 0) std::memcpy(dst, data_ + offset, n);
  return true;
}

namespace {

// Uses 64-bit seeks on both platforms so that offsets past the range of a long still work.
bool seekTo(std::FILE* f, uint64_t offset) {
#ifdef _WIN32
  return _fseeki64(f, static_cast<long long>(offset), SEEK_SET) == 0;
#else
  return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

}  // namespace

// The size is found by seeking to the end. A null file or a failed seek leaves size_ at its
// initial value, and a negative or zero position gives 0. The file is left positioned at its end,
// which is harmless because every read seeks first.
Sf2FileSource::Sf2FileSource(std::FILE* file) : file_(file) {
  if (file_ && std::fseek(file_, 0, SEEK_END) == 0) {
#ifdef _WIN32
    const long long end = _ftelli64(file_);
#else
    const long long end = ftello(file_);
#endif
    size_ = end > 0 ? static_cast<uint64_t>(end) : 0;
  }
}

// The source owns the FILE it was given and closes it here, so the caller must not close it too.
Sf2FileSource::~Sf2FileSource() {
  if (file_) std::fclose(file_);
}

// Uses the same overflow-free bounds rule as the memory source. A short fread counts as a failure,
// so a caller never gets part of a record.
bool Sf2FileSource::read(uint64_t offset, void* dst, size_t n) {
  if (!file_ || offset > size_ || n > size_ - offset) return false;
  if (!seekTo(file_, offset)) return false;
  return std::fread(dst, 1, n, file_) == n;
}

// Works in place up to the terminator. Each char is read as signed, so bytes of 0x80 and above are
// negative and fall below '0' as well. Everything below '0' (space and most punctuation), ':'
// through '@', backslash and '|' becomes '_'. Letters, digits and the other chars are kept. For
// example, "Piano 1:A" becomes "Piano_1_A".
void cleanSoundFontName(char* name) {
  for (char* c = name; *c; ++c) {
    const signed char s = static_cast<signed char>(*c);
    if (s < '0' || (s >= 0x3A && s <= 0x40) || s == '\\' || s == '|') *c = '_';
  }
}

namespace {

// Little-endian decoders that read byte by byte, so the result does not depend on the host's byte
// order or on alignment.
uint16_t u16(const uint8_t* b) { return static_cast<uint16_t>(b[0] | (b[1] << 8)); }
uint32_t u32(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

// A chunk identifier as a terminated text, for messages.
struct FourCc {
  // The four bytes are copied as they are, unchecked, so a damaged identifier may print
  // non-printable chars in a message.
  char text[5];
  explicit FourCc(const uint8_t* b) {
    std::memcpy(text, b, 4);
    text[4] = '\0';
  }
};

// Compares exactly four bytes, case-sensitive, with no terminator involved.
bool idIs(const uint8_t* b, const char* id) { return std::memcmp(b, id, 4) == 0; }

// The 20-byte name field need not be terminated. Forcing the last byte to NUL keeps at most 19
// chars.
void copyName(char (&dst)[20], const uint8_t* src) {
  std::memcpy(dst, src, 20);
  dst[19] = '\0';
}

// Reads the bank front to back; every failure formats its message.
class BankReader {
 public:
  // Holds the source, name, log and bank by reference, so they must outlive the reader. error must
  // not be null, because fail writes through it.
  BankReader(Sf2Source& source, const std::string& bankName, LogBuffer& log, Sf2Bank& bank,
             std::string* error)
      : src_(source), name_(bankName), log_(log), bank_(bank), error_(error) {}

  bool run();

 private:
  // Reads at pos_ and advances only on success. Any short read gives the same generic message.
  bool read(void* dst, size_t n) {
    if (!src_.read(pos_, dst, n))
      return fail(formatString("Can't read more data from file %s", name_.c_str()));
    pos_ += n;
    return true;
  }
  // Returns false so that each check can end with return fail(...).
  bool fail(std::string message) {
    *error_ = std::move(message);
    return false;
  }
  // Detail lines are logged only at log level 2 or above.
  bool info() const { return logLevel(log_) >= 2; }
  // A sub-chunk header of the pdta list: id and size.
  bool subChunk(const char* id, int number, uint32_t* size);
  bool readPdta();

  Sf2Source& src_;
  const std::string& name_;
  LogBuffer& log_;
  Sf2Bank& bank_;
  std::string* error_;
  // Absolute offset of the next read. The walk also sets it directly to skip padding and unread
  // parts of chunks.
  uint64_t pos_ = 0;
};

// number is used only in the message. The size given back is the raw one, without the pad byte.
bool BankReader::subChunk(const char* id, int number, uint32_t* size) {
  uint8_t h[8];
  if (!read(h, 8)) return false;
  if (!idIs(h, id))
    return fail(
        formatString("%s : invalid Soundfont file: pdta-list sub-chunk #%d must be of %s type. Skipping",
                     name_.c_str(), number, id));
  *size = u32(h + 4);
  return true;
}

// The RIFF size is only logged and never checked against the source. The walk relies on the chunk
// headers and on each read staying inside the source.
bool BankReader::run() {
  uint8_t h[12];
  if (!read(h, 12)) return false;
  if (!idIs(h, "RIFF")) return fail(formatString("\r\n\r\n%s : invalid Microsoft RIFF file", name_.c_str()));
  if (info()) logFormat(log_, "\r\n\r\nRIFF file detected: %u bytes\r\n", u32(h + 4));
  if (!idIs(h + 8, "sfbk"))
    return fail(formatString("\r\n\r\n%s : other Microsoft RIFF file: skipping", FourCc(h + 8).text));
  if (info()) appendLog(log_, "\r\n\r\nSoundfont 2.x file detected (sfbk FormatID type)\r\n");

  // INFO list.
  if (!read(h, 12)) return false;
  if (!idIs(h, "LIST"))
    return fail(formatString(
        "\r\n\r\n%s : invalid Soundfont file: first chunk must be the INFO chunk of LIST type. Skipping",
        name_.c_str()));
  const uint32_t infoSize = u32(h + 4);
  if (info()) logFormat(log_, "\r\n\r\nLIST chunk detected, %u bytes\r\n", infoSize);
  if (!idIs(h + 8, "INFO"))
    return fail(formatString("\r\n\r\n%s : other LIST chunk: invalid soundfont file", FourCc(h + 8).text));
  if (info()) appendLog(log_, "\r\n\r\nINFO-list chunk detected\r\n");
  // done starts at 4 because the list size counts the four-byte "INFO" form type already read. For
  // example, an infoSize of 18 holding one sub-chunk of 5 bytes gives 4 + 8 + 6 = 18, and the loop
  // ends.
  for (uint64_t done = 4; done < infoSize;) {
    uint8_t sh[8];
    if (!read(sh, 8)) return false;
    if (idIs(sh, "LIST") || idIs(sh, "RIFF"))
      return fail(
          formatString("%s : invalid Soundfont file: INFO-list sub-chunks can't be of list type. Skipping",
                       name_.c_str()));
    const uint32_t size = u32(sh + 4);
    const uint64_t padded = static_cast<uint64_t>(size) + (size & 1u);
    // The text is kept only as far as its buffer goes; the rest is skipped.
    char text[512];
    // At most 511 bytes are kept, leaving room for the terminator. For example, a 1000-byte text
    // keeps 511 bytes, and pos_ is then set to start + 1000.
    const size_t keep = size < sizeof text - 1 ? size : sizeof text - 1;
    const uint64_t start = pos_;
    if (!read(text, keep)) return false;
    text[keep] = '\0';
    if (info())
      logFormat(log_, "\r\n\r\nINFO-list \"%s\" sub-chunk. %u bytes\r\nContent: \"%s\"\r\n", FourCc(sh).text,
                size, text);
    // The position is set from the start rather than advanced, so the unread rest of a long text
    // and the pad byte are both skipped.
    pos_ = start + padded;
    done += 8 + padded;
  }

  // sdta list.
  if (!read(h, 12)) return false;
  if (!idIs(h, "LIST"))
    return fail(formatString(
        "%s : invalid Soundfont file: second chunk must be the sdta chunk of LIST type. Skipping",
        name_.c_str()));
  const uint32_t sdtaSize = u32(h + 4);
  if (info()) logFormat(log_, "\r\n\r\nLIST chunk detected, %u bytes\r\n", sdtaSize);
  if (!idIs(h + 8, "sdta"))
    return fail(formatString("%s : other LIST chunk: invalid soundfont file", FourCc(h + 8).text));
  if (info()) appendLog(log_, "\r\n\r\nsdta-ck chunk detected\r\n");
  uint8_t sh[8];
  if (!read(sh, 8)) return false;
  if (!idIs(sh, "smpl"))
    return fail(formatString("%s : other chunk: invalid soundfont file", FourCc(sh).text));
  const uint32_t smplSize = u32(sh + 4);
  // Only the place and length of the sample data are recorded here. The points are read later, by
  // the copy.
  bank_.smplOffset = pos_;
  bank_.smplSize = smplSize;
  if (info())
    logFormat(log_, "\r\n\r\nsmpl-ck sub-chunk detected. Start: %u, length %u bytes\r\n",
              static_cast<uint32_t>(pos_), smplSize);
  // A chunk of odd size is followed by a pad byte (SoundFont 3 banks' Ogg
  // data often is).
  pos_ += static_cast<uint64_t>(smplSize) + (smplSize & 1u);
  bank_.sm24Size = 0;
  // sdtaSize covers the 4-byte form type, the 8-byte smpl header and the padded smpl data.
  // Anything beyond that is taken to be an sm24 chunk. For example, with smplSize 1000, an
  // sdtaSize of 1012 means no sm24, while a larger one requires sm24 next.
  if (static_cast<uint64_t>(smplSize) + (smplSize & 1u) + 12 < sdtaSize) {
    if (!read(sh, 8)) return false;
    if (!idIs(sh, "sm24"))
      return fail(formatString("%s : other chunk: invalid soundfont file", FourCc(sh).text));
    const uint32_t size = u32(sh + 4);
    bank_.sm24Offset = pos_;
    bank_.sm24Size = size;
    if (info())
      logFormat(log_, "\r\n\r\nsm24-ck sub-chunk detected. Start: %u, length %u bytes\r\n",
                static_cast<uint32_t>(pos_), size);
    pos_ += static_cast<uint64_t>(size) + (size & 1u);
  }
  // The sample data must be there in full: it is read while files are written.
  const uint64_t total = src_.size();
  // Offsets are 64-bit and sizes only 32-bit, so these sums cannot overflow. When there is no sm24
  // chunk its size is 0 and only its offset is tested.
  if (bank_.smplOffset + bank_.smplSize > total || bank_.sm24Offset + bank_.sm24Size > total)
    return fail(formatString("Can't read more data from file %s", name_.c_str()));

  // pdta list.
  if (!read(h, 12)) return false;
  if (!idIs(h, "LIST"))
    return fail(
        formatString("%s : invalid Soundfont file: third chunk must be the pdta chunk of LIST type. Skipping",
                     name_.c_str()));
  if (info()) logFormat(log_, "\r\n\r\nLIST chunk detected, %u bytes\r\n", u32(h + 4));
  if (!idIs(h + 8, "pdta"))
    return fail(formatString("%s : other LIST chunk: invalid soundfont file", FourCc(h + 8).text));
  if (info()) appendLog(log_, "\r\n\r\npdta-ck chunk detected\r\n");
  // The pdta list size is only logged. readPdta finds each table through its own sub-chunk header.
  return readPdta();
}

// The nine tables come in a fixed order: phdr, pbag, pmod, pgen, inst, ibag, imod, igen and shdr.
// The header tables take their count from size divided by record width. The bag, modulator and
// generator tables must hold exactly one more record than the last index found in the table before
// them.
bool BankReader::readPdta() {
  std::vector<uint8_t> buf;
  uint32_t size = 0;
  // Reads a sub-chunk's n records of `width` bytes and skips what is left of
  // its size, so that the next header is read where it lies.
  auto readRecords = [&](uint64_t n, size_t width) {
    buf.resize(static_cast<size_t>(n) * width);
    const uint64_t start = pos_;
    if (!read(buf.data(), buf.size())) return false;
    pos_ = start + size;
    return true;
  };

  // 1: preset headers.
  if (!subChunk("phdr", 1, &size)) return false;
  // Each preset record is 38 bytes. The count is capped before anything is allocated, and at least
  // one record is required because the last one is the terminal record.
  const uint64_t presetCount = size / 38;
  if (presetCount > kSf2MaxRecords)
    return fail(formatString("Too many presets: %d instead of max %d. Skipping",
                             static_cast<int>(presetCount), kSf2MaxRecords));
  if (presetCount < 1)
    return fail(
        formatString("%s : invalid Soundfont file: no terminal preset record. Skipping", name_.c_str()));
  if (info())
    logFormat(log_, "\r\n\r\nphdr sub-chunk detected. %d presets, length %u bytes\r\n",
              static_cast<int>(presetCount), size);
  if (!readRecords(presetCount, 38)) return false;
  bank_.presets.resize(presetCount);
  for (size_t i = 0; i < presetCount; ++i) {
    const uint8_t* r = &buf[i * 38];
    Sf2PresetHeader& p = bank_.presets[i];
    copyName(p.name, r);
    p.preset = u16(r + 20);
    p.bank = u16(r + 22);
    p.bagIndex = u16(r + 24);
    p.library = u32(r + 26);
    p.genre = u32(r + 30);
    p.morphology = u32(r + 34);
    if (info())
      logFormat(log_, "Preset #%d: \"%s\", wPreset=%d, wBank=%d, wPresetBagNdx=%d\r\n",
                static_cast<int>(i + 1), p.name, p.preset, p.bank, p.bagIndex);
  }

  // 2: preset bags.
  if (!subChunk("pbag", 2, &size)) return false;
  // The terminal preset's bag index gives the bag count. For example, a bag index of 9 requires 10
  // bags, so size / 4 must be 10, which allows a size of 40 to 43.
  const int expectedPbag = bank_.presets.back().bagIndex + 1;
  if (size / 4 != static_cast<uint32_t>(expectedPbag))
    return fail(formatString("Invalid preset bag: %d instead of %d. Skipping", static_cast<int>(size / 4),
                             expectedPbag));
  if (!readRecords(expectedPbag, 4)) return false;
  bank_.presetBags.resize(expectedPbag);
  // A bag is two u16 values: the first generator index, then the first modulator index.
  for (int i = 0; i < expectedPbag; ++i) bank_.presetBags[i] = {u16(&buf[i * 4]), u16(&buf[i * 4 + 2])};
  if (info()) {
    logFormat(log_, "\r\n\r\npbag sub-chunk detected. %d preset bags, length %d bytes\r\n", expectedPbag,
              static_cast<int>(size));
    logFormat(log_, "Total preset bag: %d, Last wGenNdx=%d, Last wModNdx=%d\r\n", expectedPbag,
              bank_.presetBags.back().generatorIndex, bank_.presetBags.back().modulatorIndex);
  }

  // 3: preset modulators.
  if (!subChunk("pmod", 3, &size)) return false;
  // The last bag is the terminal one, so its modulator index plus one is the record count. Each
  // record is 10 bytes.
  const int expectedPmod = bank_.presetBags.back().modulatorIndex + 1;
  if (size / 10 != static_cast<uint32_t>(expectedPmod))
    return fail(formatString("Invalid preset modulators: %d instead of %d. Skipping",
                             static_cast<int>(size / 10), expectedPmod));
  if (info())
    logFormat(log_, "\r\n\r\npmod sub-chunk detected. %d preset modulators, length %d bytes\r\n",
              expectedPmod, static_cast<int>(size));
  if (!readRecords(expectedPmod, 10)) return false;
  bank_.presetModulators.resize(expectedPmod);
  for (int i = 0; i < expectedPmod; ++i) {
    const uint8_t* r = &buf[i * 10];
    Sf2Modulator& m = bank_.presetModulators[i];
    // The third field is the signed amount, reinterpreted from its raw u16.
    m = {u16(r), u16(r + 2), static_cast<int16_t>(u16(r + 4)), u16(r + 6), u16(r + 8)};
    if (info())
      logFormat(log_,
                "Preset modulator #%d: sfModSrcOper=%d, sfModDestOper=%d, modAmount=%hi, sfModAmtSrcOper=%d, "
                "stTransOper=%d\r\n",
                i, m.source, m.destination, m.amount, m.amountSource, m.transform);
  }

  // 4: preset generators.
  if (!subChunk("pgen", 4, &size)) return false;
  // Each generator record is 4 bytes: the operator and its raw amount.
  const int expectedPgen = bank_.presetBags.back().generatorIndex + 1;
  if (size / 4 != static_cast<uint32_t>(expectedPgen))
    return fail(formatString("Invalid preset generators: %d instead of %d. Skipping",
                             static_cast<int>(size / 4), expectedPgen));
  if (info())
    logFormat(log_, "\r\n\r\npgen sub-chunk detected. %d preset modulators, length %d bytes\r\n",
              expectedPgen, static_cast<int>(size));
  if (!readRecords(expectedPgen, 4)) return false;
  bank_.presetGenerators.resize(expectedPgen);
  for (int i = 0; i < expectedPgen; ++i) {
    Sf2Generator& g = bank_.presetGenerators[i];
    g = {u16(&buf[i * 4]), u16(&buf[i * 4 + 2])};
    if (info())
      logFormat(log_,
                "Preset generator #%d: sfGenOper=%d, genAmountU=%d, genAmountS=%hi, genAmountHL=%d,%d\r\n", i,
                g.oper, g.amount, g.signedAmount(), g.amount >> 8, g.amount & 255);
  }

  // 5: instrument headers.
  if (!subChunk("inst", 5, &size)) return false;
  // Each instrument record is 22 bytes: a 20-byte name and a u16 bag index. As with presets, the
  // terminal record must be present.
  const uint64_t instCount = size / 22;
  if (instCount > kSf2MaxRecords)
    return fail(formatString("Too many instruments: %d instead of max %d. Skipping",
                             static_cast<int>(instCount), kSf2MaxRecords));
  if (instCount < 1)
    return fail(
        formatString("%s : invalid Soundfont file: no terminal instrument record. Skipping", name_.c_str()));
  if (info())
    logFormat(log_, "\r\n\r\ninst sub-chunk detected. %d instruments, length %d bytes\r\n",
              static_cast<int>(instCount), static_cast<int>(size));
  if (!readRecords(instCount, 22)) return false;
  bank_.instruments.resize(instCount);
  for (size_t i = 0; i < instCount; ++i) {
    Sf2InstrumentHeader& n = bank_.instruments[i];
    copyName(n.name, &buf[i * 22]);
    n.bagIndex = u16(&buf[i * 22 + 20]);
    if (info())
      logFormat(log_, "Instrument #%d: \"%s\", wInstBagNdx=%d\r\n", static_cast<int>(i + 1), n.name,
                n.bagIndex);
  }

  // 6: instrument bags.
  if (!subChunk("ibag", 6, &size)) return false;
  // This mirrors the preset side: the terminal instrument's bag index plus one must equal the ibag
  // record count.
  const int expectedIbag = bank_.instruments.back().bagIndex + 1;
  if (size / 4 != static_cast<uint32_t>(expectedIbag))
    return fail(formatString("Invalid instrument bag: %d instead of %d. Skipping", static_cast<int>(size / 4),
                             expectedIbag));
  if (!readRecords(expectedIbag, 4)) return false;
  bank_.instrumentBags.resize(expectedIbag);
  for (int i = 0; i < expectedIbag; ++i) bank_.instrumentBags[i] = {u16(&buf[i * 4]), u16(&buf[i * 4 + 2])};
  if (info()) {
    logFormat(log_, "\r\n\r\nibag sub-chunk detected. %d index bags, length %d bytes\r\n", expectedIbag,
              static_cast<int>(size));
    logFormat(log_, "Total instrument bag: %d, Last wGenNdx=%d, Last wModNdx=%d\r\n", expectedIbag,
              bank_.instrumentBags.back().generatorIndex, bank_.instrumentBags.back().modulatorIndex);
  }

  // 7: instrument modulators.
  if (!subChunk("imod", 7, &size)) return false;
  const int expectedImod = bank_.instrumentBags.back().modulatorIndex + 1;
  if (size / 10 != static_cast<uint32_t>(expectedImod))
    return fail(formatString("Invalid instrument modulators: %d instead of %d. Skipping",
                             static_cast<int>(size / 10), expectedImod));
  if (info())
    logFormat(log_, "\r\n\r\nimod sub-chunk detected. %d instrument modulators, length %d bytes\r\n",
              expectedImod, static_cast<int>(size));
  if (!readRecords(expectedImod, 10)) return false;
  bank_.instrumentModulators.resize(expectedImod);
  for (int i = 0; i < expectedImod; ++i) {
    const uint8_t* r = &buf[i * 10];
    Sf2Modulator& m = bank_.instrumentModulators[i];
    m = {u16(r), u16(r + 2), static_cast<int16_t>(u16(r + 4)), u16(r + 6), u16(r + 8)};
    if (info())
      logFormat(
          log_,
          "Instrument modulator #%d: sfModSrcOper=%d, sfModDestOper=%d, modAmount=%hi, sfModAmtSrcOper=%d, "
          "stTransOper=%d\r\n",
          i, m.source, m.destination, m.amount, m.amountSource, m.transform);
  }

  // 8: instrument generators.
  if (!subChunk("igen", 8, &size)) return false;
  const int expectedIgen = bank_.instrumentBags.back().generatorIndex + 1;
  if (size / 4 != static_cast<uint32_t>(expectedIgen))
    return fail(formatString("Invalid instrument generators: %d instead of %d. Skipping",
                             static_cast<int>(size / 4), expectedIgen));
  if (info())
    logFormat(log_, "\r\n\r\nigen sub-chunk detected. %d instrument modulators, length %d bytes\r\n",
              expectedIgen, static_cast<int>(size));
  if (!readRecords(expectedIgen, 4)) return false;
  bank_.instrumentGenerators.resize(expectedIgen);
  for (int i = 0; i < expectedIgen; ++i) {
    Sf2Generator& g = bank_.instrumentGenerators[i];
    g = {u16(&buf[i * 4]), u16(&buf[i * 4 + 2])};
    if (info())
      logFormat(
          log_,
          "Instrument generator #%d: sfGenOper=%d, genAmountU=%d, genAmountS=%hi, genAmountHL=%d,%d\r\n", i,
          g.oper, g.amount, g.signedAmount(), g.amount >> 8, g.amount & 255);
  }

  // 9: sample headers.
  if (!subChunk("shdr", 9, &size)) return false;
  // Each sample record is 46 bytes. Unlike presets and instruments, an empty sample table is not
  // refused here. The zone checks later refuse any zone that names a sample beyond the table.
  const uint64_t sampleCount = size / 46;
  if (sampleCount > kSf2MaxRecords)
    return fail(formatString("Too many samples: %d instead of max %d. Skipping",
                             static_cast<int>(sampleCount), kSf2MaxRecords));
  if (info())
    logFormat(log_, "\r\n\r\nshdr sub-chunk detected. %d samples, length %d bytes\r\n",
              static_cast<int>(sampleCount), static_cast<int>(size));
  if (!readRecords(sampleCount, 46)) return false;
  bank_.samples.resize(sampleCount);
  for (size_t i = 0; i < sampleCount; ++i) {
    const uint8_t* r = &buf[i * 46];
    Sf2SampleHeader& s = bank_.samples[i];
    copyName(s.name, r);
    s.start = u32(r + 20);
    s.end = u32(r + 24);
    s.loopStart = u32(r + 28);
    s.loopEnd = u32(r + 32);
    s.sampleRate = u32(r + 36);
    // The root key is one unsigned byte and the correction one signed byte. bankType keeps a u16
    // copy of the type for the flag tests made later.
    s.originalKey = r[40];
    s.correction = static_cast<int8_t>(r[41]);
    s.link = u16(r + 42);
    s.type = u16(r + 44);
    s.bankType = static_cast<uint16_t>(s.type);
    if (info())
      logFormat(
          log_,
          "Sample #%d: \"%s\", (%d:%d), Loop (%d:%d), SampleRate=%d, Pitch=%d+%hi cents, wSampleLink=%d, "
          "sfSampleType=%d\r\n",
          static_cast<int>(i + 1), s.name, static_cast<int>(s.start), static_cast<int>(s.end),
          static_cast<int>(s.loopStart), static_cast<int>(s.loopEnd), static_cast<int>(s.sampleRate),
          s.originalKey, static_cast<short>(s.correction), s.link, static_cast<int>(s.type));
  }
  // The cross-table checks need every table, so they run only once shd r has been read.
  return checkSoundFontStructure(bank_, error_);
}

// Checks that the bag indexes of a header table rise and stay within the bags,
// and that the generator and modulator indexes of the bags rise and stay
// within their tables (the size checks tie the last bag to the last record).
template <typename Header>
bool checkBags(const std::vector<Header>& headers, const std::vector<Sf2Bag>& bags, size_t generators,
               size_t modulators, const char* what, std::string* error) {
  // Header bag indexes must not fall. For a bank read by readPdta, the terminal header's index is
  // the last bag, so rising indexes keep every header within the bags.
  for (size_t i = 0; i + 1 < headers.size(); ++i)
    if (headers[i].bagIndex > headers[i + 1].bagIndex) {
      *error = formatString("Invalid %s #%d: its bag index %d is above the next one's. Skipping", what,
                            static_cast<int>(i + 1), headers[i].bagIndex);
      return false;
    }
  // Each bag is compared with the next one, and every index must lie below the size of its table.
  // The message numbers bags from 0 and headers from 1.
  for (size_t i = 0; i < bags.size(); ++i) {
    const bool rising = i + 1 == bags.size() || (bags[i].generatorIndex <= bags[i + 1].generatorIndex &&
                                                 bags[i].modulatorIndex <= bags[i + 1].modulatorIndex);
    if (!rising || bags[i].generatorIndex >= generators || bags[i].modulatorIndex >= modulators) {
      *error = formatString(
          "Invalid %s bag #%d: generator index %d, modulator index %d out of order or range. Skipping", what,
          static_cast<int>(i), bags[i].generatorIndex, bags[i].modulatorIndex);
      return false;
    }
  }
  return true;
}

// A sample whose `frames` points from its start lie inside the data. The 46
// points that should follow each sample are not required: some banks end
// their data short of them, and the copy writes silence for what is missing.
bool sampleInside(const Sf2Bank& bank, const Sf2SampleHeader& s, uint64_t frames) {
  // smpl holds 16-bit points, so its point count is half its byte size. sm24 holds one byte per
  // point, so its size is compared with the point index directly. For example, smplSize 2000 gives
  // 1000 points, so a start of 900 with 150 frames is refused because 1050 > 1000.
  const uint64_t words = bank.smplSize / 2;
  if (s.start > s.end) return false;
  if (s.start + frames > words) return false;
  if (bank.sm24Size > 0 && s.start + frames > bank.sm24Size) return false;
  return true;
}

}  // namespace

bool checkSoundFontStructure(const Sf2Bank& bank, std::string* error) {
  if (bank.presets.empty() || bank.instruments.empty()) {
    *error = "Invalid Soundfont file: a terminal preset and instrument record are required. Skipping";
    return false;
  }
  if (!checkBags(bank.presets, bank.presetBags, bank.presetGenerators.size(), bank.presetModulators.size(),
                 "preset", error))
    return false;
  if (!checkBags(bank.instruments, bank.instrumentBags, bank.instrumentGenerators.size(),
                 bank.instrumentModulators.size(), "instrument", error))
    return false;
  // The terminal instrument record is excluded, so a preset may name only instruments 0 to count −
  // 2. For example, 5 records allow indexes 0 to 3.
  const size_t instrumentCount = bank.instruments.size() - 1;  // without the terminal record
  const size_t sampleCount = bank.samples.size();
  // SoundFont 3 banks hold compressed samples (sample type bit 0x10): their
  // points are no 16-bit words to copy.
  for (size_t s = 0; s + 1 < sampleCount; ++s)
    if (bank.samples[s].bankType & kSf2CompressedSample) {
      *error = "This is a SoundFont 3 bank (compressed samples): SoundFont 3 is not supported. Skipping";
      return false;
    }

  // Preset zones: every zone but a leading global one ends with an instrument
  // that exists.
  for (size_t p = 0; p + 1 < bank.presets.size(); ++p) {
    const int first = bank.presets[p].bagIndex;
    const int last = bank.presets[p + 1].bagIndex;
    for (int z = first; z < last; ++z) {
      const int g0 = bank.presetBags[z].generatorIndex;
      const int g1 = bank.presetBags[z + 1].generatorIndex;
      const bool ends = g1 > g0 && bank.presetGenerators[g1 - 1].oper == kGenInstrument;
      if (!ends) {
        // Only the first zone of a preset may lack the terminal generator: it is taken as the
        // global zone and skipped.
        if (z == first) continue;
        *error = "Invalid preset zone: does not terminate with an instrument";
        return false;
      }
      if (bank.presetGenerators[g1 - 1].amount >= instrumentCount) {
        *error = formatString("Invalid preset zone: instrument #%d out of range (%d instruments). Skipping",
                              bank.presetGenerators[g1 - 1].amount, static_cast<int>(instrumentCount));
        return false;
      }
    }
  }
  // Instrument zones: every zone but a leading global one ends with a sample
  // whose points, and those of its linked half, lie inside the sample data.
  for (size_t n = 0; n < instrumentCount; ++n) {
    // n + 1 is always a valid index, because instrumentCount leaves out the terminal record.
    const int first = bank.instruments[n].bagIndex;
    const int last = bank.instruments[n + 1].bagIndex;
    for (int z = first; z < last; ++z) {
      const int g0 = bank.instrumentBags[z].generatorIndex;
      const int g1 = bank.instrumentBags[z + 1].generatorIndex;
      const bool ends = g1 > g0 && bank.instrumentGenerators[g1 - 1].oper == kGenSampleId;
      if (!ends) {
        if (z == first) continue;
        *error = "Invalid instrument zone: does not terminate with a sample";
        return false;
      }
      const int s = bank.instrumentGenerators[g1 - 1].amount;
      // sampleCount includes the terminal record, so a zone naming it passes here.
      // soundFontSampleUsable refuses it later.
      if (static_cast<size_t>(s) >= sampleCount) {
        *error = formatString("Invalid instrument zone: sample #%d out of range (%d samples). Skipping", s,
                              static_cast<int>(sampleCount));
        return false;
      }
      const Sf2SampleHeader& h = bank.samples[s];
      // A reversed sample gets 0 frames here, but sampleInside still refuses it because start is
      // above end.
      const uint64_t frames = h.start <= h.end ? static_cast<uint64_t>(h.end) - h.start : 0;
      // A ROM sample's points are in a sound chip, not in the bank: its
      // zones are skipped with a log line, the rest of the bank imports.
      if (h.bankType & kSf2RomSample) continue;
      if (!sampleInside(bank, h, frames)) {
        *error = formatString("Invalid sample #%d \"%s\": its points lie outside the sample data. Skipping",
                              s, h.name);
        return false;
      }
      // A link that points nowhere or at a half too short for this one's
      // points only makes the sample mono (soundFontStereoPartner).
    }
  }
  return true;
}

// Returns the index of the other half of a stereo pair, or -1 when the sample stays mono. The link
// must not point to itself or to the terminal record or past it. One half must be left and the
// other right, each must link back, both must hold the longer frame count, and both rates must
// match. link is a u16, so other is never negative.
int soundFontStereoPartner(const Sf2Bank& bank, int s) {
  const int count = static_cast<int>(bank.samples.size());
  if (s < 0 || s >= count) return -1;
  const Sf2SampleHeader& h = bank.samples[s];
  const int other = h.link;
  if (other == s || other >= count - 1) return -1;  // the last record is the terminal one
  const Sf2SampleHeader& o = bank.samples[other];
  const bool halves = (h.bankType == kSf2LeftSample && o.bankType == kSf2RightSample) ||
                      (h.bankType == kSf2RightSample && o.bankType == kSf2LeftSample);
  if (!halves || o.link != s) return -1;
  // The pair is copied with the frame count of the half met first, which
  // may be either: both must hold the other's count.
  const uint64_t frames = h.start <= h.end ? static_cast<uint64_t>(h.end) - h.start : 0;
  const uint64_t otherFrames = o.start <= o.end ? static_cast<uint64_t>(o.end) - o.start : 0;
  const uint64_t most = std::max(frames, otherFrames);
  if (!sampleInside(bank, Sf2SampleHeader{{}, h.start, h.start, 0, 0, 0, 0, 0, 0, 0}, most) ||
      !sampleInside(bank, Sf2SampleHeader{{}, o.start, o.start, 0, 0, 0, 0, 0, 0, 0}, most))
    return -1;
  if (o.sampleRate != h.sampleRate) return -1;
  return other;
}

// The checks run in order: range, terminal record, ROM flag, empty span, then rate. why receives
// the first reason found and must not be null.
bool soundFontSampleUsable(const Sf2Bank& bank, int s, std::string* why) {
  const int count = static_cast<int>(bank.samples.size());
  if (s < 0 || s >= count) {
    *why = "no such sample";
    return false;
  }
  const Sf2SampleHeader& h = bank.samples[s];
  if (s == count - 1) {
    *why = "the terminal sample record is no sample";
    return false;
  }
  if (h.bankType & kSf2RomSample) {
    *why = "ROM samples are not in the bank";
    return false;
  }
  if (h.end <= h.start) {
    *why = "it holds no points";
    return false;
  }
  if (h.sampleRate == 0 || h.sampleRate > kSf2MaxSampleRate) {
    *why = formatString("sample rate %u out of range 1..%u", h.sampleRate, kSf2MaxSampleRate);
    return false;
  }
  return true;
}

// A key byte above 127 falls back to 60.
int soundFontOriginalKey(const Sf2SampleHeader& sample) {
  return sample.originalKey <= 127 ? sample.originalKey : 60;
}

// Returns a fractional note: the key minus the correction in hundredths. For example, key 60 with
// a correction of +50 gives 59.5. When the root key is overridden, 69 is used in place of the
// sample's key.
double soundFontCentreNote(const Sf2SampleHeader& sample, bool rootKeyOverridden) {
  const int key = rootKeyOverridden ? 69 : soundFontOriginalKey(sample);
  return key - sample.correction / 100.0;
}

// Scans the preset global zone, then the instrument global zone, then the zone itself. A later
// sample mode overwrites an earlier one: an instrument global mode of 1 with a zone mode of 3
// gives 3. A root key generator in any scope, or a key range byte above 127, sets the override. A
// global bag of -1 is skipped. Every bag given must have a bag after it.
Sf2ZoneSampleSettings soundFontZoneSampleSettings(const Sf2Bank& bank, int presetGlobalBag,
                                                  int instrumentGlobalBag, int instrumentBag) {
  Sf2ZoneSampleSettings settings;
  auto scan = [&](const std::vector<Sf2Generator>& gens, int g0, int g1) {
    for (int g = g0; g < g1; ++g) {
      if (gens[g].oper == kGenRootKey) settings.rootKeyOverridden = true;
      if (gens[g].oper == kGenKeyRange && ((gens[g].amount & 0xFF) > 127 || (gens[g].amount >> 8) > 127))
        settings.rootKeyOverridden = true;
      if (gens[g].oper == kGenSampleMode) settings.sampleMode = gens[g].signedAmount();
    }
  };
  if (presetGlobalBag >= 0)
    scan(bank.presetGenerators, bank.presetBags[presetGlobalBag].generatorIndex,
         bank.presetBags[presetGlobalBag + 1].generatorIndex);
  if (instrumentGlobalBag >= 0)
    scan(bank.instrumentGenerators, bank.instrumentBags[instrumentGlobalBag].generatorIndex,
         bank.instrumentBags[instrumentGlobalBag + 1].generatorIndex);
  scan(bank.instrumentGenerators, bank.instrumentBags[instrumentBag].generatorIndex,
       bank.instrumentBags[instrumentBag + 1].generatorIndex);
  return settings;
}

// The bank is reset before reading. On failure it keeps whatever tables were read up to that
// point, and the error string holds the message.
bool readSoundFont(Sf2Source& source, const std::string& bankName, LogBuffer& log, Sf2Bank& bank,
                   std::string* error) {
  bank = Sf2Bank{};
  BankReader reader(source, bankName, log, bank, error);
  return reader.run();
}

}  // namespace velostrin
