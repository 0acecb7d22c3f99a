// A SoundFont 2 bank as read from its RIFF file: the records of its "pdta"
// list and where its sample data lies. The reader checks the chunk order and
// every index, count and sample point before anything uses them, so the
// importer can walk the tables without further checks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace velostrin {

struct LogBuffer;

// The format's limit for every table.
constexpr int kSf2MaxRecords = 65536;

// Generator operators that point into other tables: a preset zone's
// instrument and an instrument zone's sample.
constexpr uint16_t kGenInstrument = 41;
constexpr uint16_t kGenSampleId = 53;
constexpr uint16_t kGenKeyRange = 43;
constexpr uint16_t kGenSampleMode = 54;
constexpr uint16_t kGenRootKey = 58;

// The highest sample rate a sample may have to be imported.
constexpr uint32_t kSf2MaxSampleRate = 1000000;

struct Sf2PresetHeader {
  char name[20];  // the last character is always NUL
  uint16_t preset;
  uint16_t bank;
  uint16_t bagIndex;
  uint32_t library;
  uint32_t genre;
  uint32_t morphology;
};

struct Sf2Bag {
  uint16_t generatorIndex;
  uint16_t modulatorIndex;
};

struct Sf2Generator {
  uint16_t oper;
  uint16_t amount;  // read as signed for most operators, as two bytes for ranges
  int16_t signedAmount() const { return static_cast<int16_t>(amount); }
};

struct Sf2InstrumentHeader {
  char name[20];
  uint16_t bagIndex;
};

struct Sf2Modulator {
  uint16_t source;
  uint16_t destination;
  int16_t amount;
  uint16_t amountSource;
  uint16_t transform;
};

struct Sf2SampleHeader {
  char name[20];
  uint32_t start;
  uint32_t end;
  uint32_t loopStart;
  uint32_t loopEnd;
  uint32_t sampleRate;
  uint8_t originalKey;
  int8_t correction;  // cents
  uint16_t link;
  // The bank's sample type; the importer adds 1000 to mark a sample already
  // handled in the current preset and sets 8 on the absorbed half of a pair.
  int32_t type;
  // The sample type as the bank gives it, never changed by the importer.
  uint16_t bankType = 0;
};

struct Sf2Bank {
  std::vector<Sf2PresetHeader> presets;  // the last one is the terminal record
  std::vector<Sf2Bag> presetBags;
  std::vector<Sf2Modulator> presetModulators;
  std::vector<Sf2Generator> presetGenerators;
  std::vector<Sf2InstrumentHeader> instruments;  // the last one is the terminal record
  std::vector<Sf2Bag> instrumentBags;
  std::vector<Sf2Modulator> instrumentModulators;
  std::vector<Sf2Generator> instrumentGenerators;
  std::vector<Sf2SampleHeader> samples;
  uint64_t smplOffset = 0;  // byte offset of the 16-bit sample words in the source
  uint64_t smplSize = 0;
  uint64_t sm24Offset = 0;  // byte offset of the low bytes; sm24Size 0 when none
  uint64_t sm24Size = 0;
};

// The bytes of a bank: a file on disk or a block of memory.
class Sf2Source {
 public:
  virtual ~Sf2Source() = default;
  // Reads n bytes at offset; false when fewer are there.
  virtual bool read(uint64_t offset, void* dst, size_t n) = 0;
  virtual uint64_t size() const = 0;
};

class Sf2MemorySource : public Sf2Source {
 public:
  Sf2MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool read(uint64_t offset, void* dst, size_t n) override;
  uint64_t size() const override { return size_; }

 private:
  const uint8_t* data_;
  size_t size_;
};

class Sf2FileSource : public Sf2Source {
 public:
  // Takes ownership of an open file.
  explicit Sf2FileSource(std::FILE* file);
  ~Sf2FileSource() override;
  Sf2FileSource(const Sf2FileSource&) = delete;
  Sf2FileSource& operator=(const Sf2FileSource&) = delete;
  bool read(uint64_t offset, void* dst, size_t n) override;
  uint64_t size() const override { return size_; }

 private:
  std::FILE* file_;
  uint64_t size_ = 0;
};

// Reads the chunks of a bank in their required order into `bank`, logging
// what it finds at DEBUG level 2 and above, then checks its structure.
// `bankName` fills the messages. On failure *error holds the message that
// ends the import (already formatted, without a line end) and false returns.
bool readSoundFont(Sf2Source& source, const std::string& bankName, LogBuffer& log, Sf2Bank& bank,
                   std::string* error);

// The structural checks alone (readSoundFont runs them): every bag, generator,
// modulator, instrument and sample index within its table, zones terminated as
// the format requires, sample points inside the sample data.
bool checkSoundFontStructure(const Sf2Bank& bank, std::string* error);

// Sample types of the format.
constexpr uint16_t kSf2MonoSample = 1;
constexpr uint16_t kSf2RightSample = 2;
constexpr uint16_t kSf2LeftSample = 4;
// Flags of the sample type: compressed points (SoundFont 3), a ROM sample.
constexpr uint16_t kSf2CompressedSample = 0x10;
constexpr uint16_t kSf2RomSample = 0x8000;

// The other half of sample s when s and it form a stereo pair as the format
// means one: one is a left and the other a right sample, their links point at
// each other, and the other half holds at least as many points as s (its
// data is copied with s's frame count). -1 otherwise: s is played as a mono
// sample, as when its link is broken.
int soundFontStereoPartner(const Sf2Bank& bank, int s);

// Whether an instrument zone can use sample s: not the terminal "EOS" record,
// not a ROM sample, holding at least one point, and with a sample rate a WAV
// file can carry. On false *why holds the reason for the log line.
bool soundFontSampleUsable(const Sf2Bank& bank, int s, std::string* why);

// The fewest points a loop plays as a loop; a shorter one (empty, or of one
// point, which would hold a constant level) plays the sample unlooped.
constexpr long long kSf2ShortestLoop = 2;
inline bool soundFontLoopPlays(long long loopStart, long long loopEnd) {
  return loopEnd - loopStart >= kSf2ShortestLoop;
}

// The original key of a sample: 255 marks an unpitched sample and any value
// above 127 is no key; those play with key 60.
int soundFontOriginalKey(const Sf2SampleHeader& sample);

// The note at which sample s sounds at its recorded pitch with its pitch
// correction applied: its original key (69 when a root key overrides it,
// the LAYER then setting KEYCENTER to that key) minus the correction in
// semitones. A sample recorded 40 cents flat carries a correction of +40 and
// so sounds at its key's pitch.
double soundFontCentreNote(const Sf2SampleHeader& sample, bool rootKeyOverridden);

// What the zones of a preset say about the sample of one instrument zone,
// the preset's global zone, the instrument's global zone and the zone itself
// read in this order (the last one found wins): whether a root key overrides
// the sample's (a key range byte above 127 counts as one), and the sample
// mode (-1 when none). Bag indexes of -1 mean no such global zone.
struct Sf2ZoneSampleSettings {
  bool rootKeyOverridden = false;
  int sampleMode = -1;
};
Sf2ZoneSampleSettings soundFontZoneSampleSettings(const Sf2Bank& bank, int presetGlobalBag,
                                                  int instrumentGlobalBag, int instrumentBag);

// Replaces, in place, every character that cannot stand in a file name or in
// an instrument file's quoted text with '_': every byte below '0' in signed
// order (controls, space, punctuation, bytes of 128 and more), ':' to '@',
// '\\' and '|'.
void cleanSoundFontName(char* name);

}  // namespace velostrin
