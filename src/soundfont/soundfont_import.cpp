#include "soundfont/soundfont_import.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "compiler/loader.h"
#include "core/log.h"
#include "core/plugin.h"
#include "core/text_format.h"
#include "core/text_util.h"
#include "platform/platform.h"
#include "soundfont/import_write_error.h"
#include "soundfont/soundfont_bank.h"
#include "soundfont/soundfont_layers.h"

namespace velostrin {

namespace {

constexpr int kSampleMarker = 1000;
// The highest program a MIDI program change reaches: presets above it stay
// out of the combined files, which select presets by program.
constexpr int kHighestProgram = 127;
constexpr uint64_t kDefaultMaxTextBytes = 256ull << 20;
// Zones visited and generators read by one import, both passes together:
// what a bank holds bounds it, since a preset may reach an instrument's
// zones through many zones of its own.
constexpr uint64_t kImportWorkLimit = 256ull << 20;
constexpr uint64_t kMegabyte = 1ull << 20;
// One preset's three texts, held in memory until written.
constexpr uint64_t kSf2PresetTextLimit = 64ull << 20;
constexpr int kAbsorbedHalf = 8;
// The 46 points that follow every sample in a bank are copied too.
constexpr uint32_t kTrailingFrames = 46;
constexpr size_t kMonoBlockFrames = 65536;
constexpr size_t kPairBlockFrames = 32768;
// How long the import waits for the file browser it starts.
constexpr unsigned kBrowserWaitMs = 5000;

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File openFile(const std::string& path, const char* mode) { return File(std::fopen(path.c_str(), mode)); }

void writeLe16(uint8_t* b, uint32_t v) {
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
}
void writeLe32(uint8_t* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
}

struct BagGenerators {
  int first, last;
};

// General MIDI's drum channel (10, counted from 0) and the bank of drum kits.
constexpr int kDrumChannel = 9;
constexpr int kDrumBank = 128;

// Controllers start where a MIDI device has them, read by the zones'
// modulators before any message arrives: volume (7) at 100, pan (10) at its
// centre, expression (11) at full.
const char* const kControllerStarts[] = {"MIDICC 7, 100", "MIDICC 10, 64", "MIDICC 11, 127"};
// A voice ends once its block peak (both channels' magnitudes summed) stays
// at -96 dB full scale in each channel or below, as SoundFont players end
// inaudible voices: 2 * 10^(-96/20).
const char* const kInaudibleVoiceEnd = "SILTH 0.0000317";

bool lastGeneratorIs(const std::vector<Sf2Generator>& gens, BagGenerators r, uint16_t oper) {
  return r.last > r.first && gens[r.last - 1].oper == oper;
}

// The import of one bank, front to back.
class Importer {
 public:
  Importer(LogBuffer& log, const std::string& bankPath, const std::string& documents,
           const SoundFontImportHooks& hooks)
      : log_(log), bankPath_(bankPath), documents_(documents), hooks_(hooks) {}

  SoundFontImportResult run();

 private:
  bool info() const { return logLevel(log_) >= 2; }
  void say(const std::string& text) { appendLog(log_, (text + "\r\n").c_str()); }
  bool fail(const std::string& message) {
    say(message);
    result_.message = message;
    return false;
  }
  void button(const char* text) {
    if (hooks_.setButtonText) hooks_.setButtonText(text);
  }
  // Pumps the window messages; true when the user asked to stop.
  bool pump() {
    if (hooks_.pumpMessages)
      hooks_.pumpMessages();
    else
      platform::pumpMessages();
    return hooks_.stopRequested && hooks_.stopRequested();
  }
  // Counts bytes about to be written against the limits; false (with the
  // message that ends the import) when they would pass them.
  bool chargeText(uint64_t bytes) {
    textBytes_ += bytes;
    if (textBytes_ <= maxText_) return true;
    return fail(
        formatString("Output limit reached: the import would write more than %llu bytes of instrument files. "
                     "Import stopped, "
                     "nothing was written",
                     static_cast<unsigned long long>(maxText_)));
  }
  bool chargeWav(uint64_t bytes) {
    wavBytes_ += bytes;
    if (wavBytes_ <= maxWav_) return true;
    return fail(
        formatString("Output limit reached: the import would write more than %llu bytes of WAV files. Import "
                     "stopped, nothing "
                     "was written",
                     static_cast<unsigned long long>(maxWav_)));
  }
  void writeText(std::FILE* f, const std::string& text) {
    if (f) textBytes_ += text.size();
    if (f && !text.empty() && std::fwrite(text.data(), 1, text.size(), f) != text.size()) writeFailedNow();
  }
  // Notes a failed write with the errno it left (the first one counts).
  void writeFailedNow() {
    if (!writeFailed_) writeErrno_ = errno;
    writeFailed_ = true;
  }
  // Closes a file written; false (a write failure noted) when its last data
  // could not be written.
  void closeWritten(File& f) {
    if (f && std::fclose(f.release()) != 0) writeFailedNow();
  }
  bool failWrite(const std::string& path) { return fail(importWriteFailure(path, writeErrno_)); }
  void writeLine(std::FILE* f, const std::string& text) { writeText(f, text + "\r\n"); }
  // The zones read the controllers of the note's channel: every channel
  // starts them alike, so that the instrument plays the same on all sixteen.
  void writeControllerStarts(std::FILE* f) {
    for (int c = 0; c < 16; ++c)
      for (const char* line : kControllerStarts) writeLine(f, formatString("%s, -1, %d", line, c));
  }
  bool inCombined(const Sf2PresetHeader& ph) const { return ph.preset <= kHighestProgram; }
  bool chargeWork(uint64_t amount) {
    work_ += amount;
    if (work_ <= kImportWorkLimit) return true;
    return fail(
        formatString("Work limit reached: the bank's presets reach more than %llu zones and generators. "
                     "Import stopped, nothing "
                     "was written",
                     static_cast<unsigned long long>(kImportWorkLimit)));
  }
  bool commit();
  void discard();
  bool firstPass();
  bool openCombinedFiles();
  bool writePresetSamples(int pi, std::FILE* pf, std::FILE* all, std::FILE* all16, bool& wroteWav,
                          bool& samplesUsed);
  void writePresetTail(std::FILE* pf);
  bool writeWav(const std::string& path, int s, int left, int right);
  void writeCombinedHeaders();
  void writeDrumChannelBank(std::FILE* a16, int var);
  bool secondPass();
  void clearMarkers() {
    for (Sf2SampleHeader& s : bank_.samples)
      if (s.type > 999) s.type -= kSampleMarker;
  }
  std::string presetName(int i) const { return formatString("%04d_%s.txt", i + 1, bank_.presets[i].name); }
  std::string presetPath(int i) const { return platform::joinPath(folder_, presetName(i)); }

  LogBuffer& log_;
  std::string bankPath_;
  std::string documents_;
  const SoundFontImportHooks& hooks_;
  SoundFontImportResult result_;
  std::unique_ptr<Sf2FileSource> source_;
  Sf2Bank bank_;
  std::string final_;                 // Imported\<bank>
  std::string folder_;                // the temporary folder beside it that the import writes into
  std::vector<std::string> written_;  // files written, relative to folder_
  uint64_t textBytes_ = 0, wavBytes_ = 0, maxText_ = 0, maxWav_ = 0, work_ = 0;
  bool writeFailed_ = false;
  int writeErrno_ = 0;
  File all_, all16_;
  int highestPreset_ = 0, highestBank_ = 0;
  bool drumBank_ = false;  // a preset of the combined files is in the drum bank
  std::vector<uint8_t> sampleInCombined_;
  // WAV copy buffers, kept for the first pass only.
  std::vector<uint8_t> words_[2], lowBytes_[2], outBlock_;
};

SoundFontImportResult Importer::run() {
  std::FILE* f = platform::openRegularFile(bankPath_);
  if (!f) {
    fail(formatString("Can't open file %s", bankPath_.c_str()));
    return result_;
  }
  source_ = std::make_unique<Sf2FileSource>(f);
  std::string error;
  if (!readSoundFont(*source_, bankPath_, log_, bank_, &error)) {
    fail(error);
    return result_;
  }
  say("\r\nTHE FILE IS OK. PROCEEDING WITH THE PRESETS PROCESSING...");
  button("Processing...");
  maxText_ = hooks_.maxTextBytes > 0 ? hooks_.maxTextBytes : kDefaultMaxTextBytes;
  maxWav_ =
      hooks_.maxWavBytes > 0 ? hooks_.maxWavBytes : 4 * (bank_.smplSize + bank_.sm24Size) + 64 * kMegabyte;

  // Imported\<bank file name without its folder and its last four characters>.
  std::string name = bankPath_;
  const size_t cut = name.find_last_of("\\/");
  if (cut != std::string::npos) name = name.substr(cut + 1);
  if (name.size() > 4) name.resize(name.size() - 4);
  const std::string velostrin = platform::joinPath(documents_, "Velostrin");
  const std::string imported = platform::joinPath(velostrin, "Imported");
  if (!platform::createDirectories(imported)) {
    fail(formatString("Can't open file %s", imported.c_str()));
    return result_;
  }
  final_ = platform::joinPath(imported, name);
  if (bank_.presets.size() < 2) {
    result_.ok = true;
    return result_;
  }
  // Folders that killed imports of this bank left go first; an import of
  // it still running in another instance keeps its own.
  platform::removeStaleTemporaries(final_);
  folder_ = platform::temporaryNameBeside(final_);
  const bool done = firstPass() && secondPass() && commit();
  platform::releaseTemporaryName(folder_);
  all_.reset();
  all16_.reset();
  if (!done) {
    discard();
    result_.outputFolder.clear();
    result_.selectPath.clear();
    return result_;
  }
  result_.ok = true;
  return result_;
}

// Moves what the import wrote into the bank's folder: the whole temporary
// folder when the bank has none yet, else file by file (an instrument file
// or a WAV file of an earlier import is replaced; other files stay).
bool Importer::commit() {
  if (writeFailed_) return failWrite(platform::joinPath(folder_, "0000_ALL_INSTRUMENTS.txt"));
  if (!platform::directoryExists(final_) && platform::renameFile(folder_, final_)) {
    written_.clear();
  } else {
    platform::createDirectory(final_);
    platform::createDirectory(platform::joinPath(final_, "samples"));
    for (size_t i = 0; i < written_.size(); ++i) {
      const std::string& relative = written_[i];
      if (!platform::renameFile(platform::joinPath(folder_, relative),
                                platform::joinPath(final_, relative))) {
        written_.erase(written_.begin(), written_.begin() + static_cast<std::ptrdiff_t>(i));
        return fail(formatString("Can't open file %s", platform::joinPath(final_, relative).c_str()));
      }
    }
    written_.clear();
    discard();
  }
  result_.outputFolder = final_;
  result_.selectPath = platform::joinPath(final_, "0000_ALL_INSTRUMENTS.txt");
  return true;
}

// Removes the temporary folder and what is left in it.
void Importer::discard() {
  if (folder_.empty()) return;
  for (const std::string& relative : written_) platform::deleteFile(platform::joinPath(folder_, relative));
  written_.clear();
  platform::removeEmptyDirectory(platform::joinPath(folder_, "samples"));
  platform::removeEmptyDirectory(folder_);
}

bool Importer::firstPass() {
  sampleInCombined_.assign(bank_.samples.size(), 0);
  words_[0].resize(kMonoBlockFrames * 2);
  words_[1].resize(kPairBlockFrames * 2);
  if (bank_.sm24Size > 0) {
    lowBytes_[0].resize(kMonoBlockFrames);
    lowBytes_[1].resize(kPairBlockFrames);
  }
  outBlock_.resize(kMonoBlockFrames * 3);
  if (!platform::createDirectory(folder_)) return fail(formatString("Can't open file %s", folder_.c_str()));
  const std::string samples = platform::joinPath(folder_, "samples");
  const int presetCount = static_cast<int>(bank_.presets.size()) - 1;
  for (int pi = 0; pi < presetCount; ++pi) {
    Sf2PresetHeader& ph = bank_.presets[pi];
    cleanSoundFontName(ph.name);
    if (pi == 0 && !openCombinedFiles()) return false;
    platform::createDirectory(samples);
    const std::string path = presetPath(pi);
    File pf = openFile(path, "wb");
    if (!pf) return fail(formatString("Can't open file %s", path.c_str()));
    written_.push_back(presetName(pi));
    ++result_.presetFiles;
    const bool combined = inCombined(ph);
    if (!combined)
      say(formatString("Preset #%d \"%s\": program %d is above %d; it is left out of the combined files",
                       pi + 1, ph.name, ph.preset, kHighestProgram));
    std::FILE* all = combined ? all_.get() : nullptr;
    std::FILE* all16 = combined ? all16_.get() : nullptr;
    writeLine(pf.get(), formatString("PROGRAMNAME 0, 0, \"%s\"", ph.name));
    const std::string programName = formatString("PROGRAMNAME %d, %d, \"%s\"", ph.preset, ph.bank, ph.name);
    writeLine(all, programName);
    writeLine(all16, programName);
    if (combined) {
      highestPreset_ = std::max<int>(highestPreset_, ph.preset);
      highestBank_ = std::max<int>(highestBank_, ph.bank);
      drumBank_ |= ph.bank == kDrumBank;
    }
    button("Processing...");
    clearMarkers();

    bool wroteWav = false;
    bool samplesUsed = false;
    if (!writePresetSamples(pi, pf.get(), all, all16, wroteWav, samplesUsed)) return false;
    if (!samplesUsed)
      say(formatString("\r\nNo sample to write for preset #%d of %d: %s (Program # %d, Bank # %d) ", pi + 1,
                       presetCount, ph.name, ph.preset, ph.bank));
    else if (wroteWav)
      say(formatString("\r\nWriting WAV files for preset #%d of %d: %s (Program # %d, Bank # %d) ", pi + 1,
                       presetCount, ph.name, ph.preset, ph.bank));
    else
      say(formatString("\r\nWAV files for preset #%d of %d: %s (Program # %d, Bank # %d) ALREADY IN CACHE ",
                       pi + 1, presetCount, ph.name, ph.preset, ph.bank));
    writePresetTail(pf.get());
    closeWritten(pf);
    if (writeFailed_) return failWrite(path);
    if (!chargeText(0)) return false;
  }
  writeCombinedHeaders();
  say("\r\n\r\n");
  clearMarkers();
  for (auto* v : {&words_[0], &words_[1], &lowBytes_[0], &lowBytes_[1], &outBlock_})
    std::vector<uint8_t>().swap(*v);
  return true;
}

// Opens the two combined files in the temporary folder.
bool Importer::openCombinedFiles() {
  const std::string allPath = platform::joinPath(folder_, "0000_ALL_INSTRUMENTS.txt");
  all_ = openFile(allPath, "wb");
  if (!all_) return fail(formatString("Can't open file %s", allPath.c_str()));
  written_.push_back("0000_ALL_INSTRUMENTS.txt");
  const std::string all16Path = platform::joinPath(folder_, "0000_ALL_INSTRUMENTS_16.txt");
  all16_ = openFile(all16Path, "wb");
  if (!all16_) return fail(formatString("Can't open file %s", all16Path.c_str()));
  written_.push_back("0000_ALL_INSTRUMENTS_16.txt");
  return true;
}

// Writes the WAV files of preset pi's samples not yet written and its
// SAMPLE lines, to its own file `pf` and (once each) to the combined files
// `all` and `all16` (null when the preset is not in them).
bool Importer::writePresetSamples(int pi, std::FILE* pf, std::FILE* all, std::FILE* all16, bool& wroteWav,
                                  bool& samplesUsed) {
  const Sf2PresetHeader& ph = bank_.presets[pi];
  const bool combined = all != nullptr;
  const std::string samples = platform::joinPath(folder_, "samples");
  const std::string cachedSamples = platform::joinPath(final_, "samples");
  const int zFirst = ph.bagIndex;
  const int zLast = bank_.presets[pi + 1].bagIndex;
  int presetGlobal = -1;
  for (int z = zFirst; z < zLast; ++z) {
    const BagGenerators pr{bank_.presetBags[z].generatorIndex, bank_.presetBags[z + 1].generatorIndex};
    if (!lastGeneratorIs(bank_.presetGenerators, pr, kGenInstrument)) {
      if (z == zFirst) {
        presetGlobal = z;
        continue;
      }
      return fail("Invalid preset zone: does not terminate with an instrument");
    }
    const int inst = bank_.presetGenerators[pr.last - 1].amount;
    const int izFirst = bank_.instruments[inst].bagIndex;
    const int izLast = bank_.instruments[inst + 1].bagIndex;
    int instGlobal = -1;
    for (int iz = izFirst; iz < izLast; ++iz) {
      const BagGenerators ir{bank_.instrumentBags[iz].generatorIndex,
                             bank_.instrumentBags[iz + 1].generatorIndex};
      if (!chargeWork(1 + static_cast<uint64_t>(ir.last - ir.first))) return false;
      if (!lastGeneratorIs(bank_.instrumentGenerators, ir, kGenSampleId)) {
        if (iz == izFirst) {
          instGlobal = iz;
          continue;
        }
        return fail("Invalid instrument zone: does not terminate with a sample");
      }
      const int s = bank_.instrumentGenerators[ir.last - 1].amount;
      Sf2SampleHeader& sh = bank_.samples[s];
      // Handled already in this preset, or the absorbed half of a pair; a
      // ROM sample (type flag 0x8000) is named in the log below.
      if (sh.type > 4 && !(sh.bankType & kSf2RomSample)) continue;
      std::string why;
      if (!soundFontSampleUsable(bank_, s, &why)) {
        say(formatString("Sample #%d \"%s\" skipped: %s", s + 1, sh.name, why.c_str()));
        if (sh.type <= 4) sh.type += kSampleMarker;
        continue;
      }
      cleanSoundFontName(sh.name);
      // A left and a right sample linked to each other make one stereo
      // file; a half whose link is broken is a mono sample of its own.
      int left = s, right = -1;
      const int partner = soundFontStereoPartner(bank_, s);
      if (partner >= 0) {
        if (sh.bankType == kSf2RightSample) {
          left = partner;
          right = s;
        } else {
          right = partner;
        }
        bank_.samples[partner].type = kAbsorbedHalf;
      }
      if (pump()) return fail(kSf2Stopped);
      samplesUsed = true;
      const std::string wavName = formatString("%05d_%s.wav", s + 200, sh.name);
      const std::string wav = platform::joinPath(samples, wavName);
      if (!platform::fileExists(platform::joinPath(cachedSamples, wavName)) && !platform::fileExists(wav)) {
        if (info()) say(formatString("Writing file %s", wav.c_str()));
        if (!writeWav(wav, s, left, right)) return false;
        written_.push_back(platform::joinPath("samples", wavName));
        wroteWav = true;
        ++result_.wavFilesWritten;
      }
      // The centre note and loop count from the preset's global zone, the
      // instrument's global zone and this zone, the last found winning.
      uint64_t globals = 0;
      if (presetGlobal >= 0)
        globals +=
            bank_.presetBags[presetGlobal + 1].generatorIndex - bank_.presetBags[presetGlobal].generatorIndex;
      if (instGlobal >= 0)
        globals += bank_.instrumentBags[instGlobal + 1].generatorIndex -
                   bank_.instrumentBags[instGlobal].generatorIndex;
      if (!chargeWork(globals)) return false;
      const Sf2ZoneSampleSettings settings = soundFontZoneSampleSettings(bank_, presetGlobal, instGlobal, iz);
      if (sh.originalKey > 127 && !settings.rootKeyOverridden)
        say(formatString("Sample #%d \"%s\": original key %d is no key; it plays as key 60", s + 1, sh.name,
                         sh.originalKey));
      const double centre = soundFontCentreNote(sh, settings.rootKeyOverridden);
      int loops = 1;
      if (settings.sampleMode == 1 || settings.sampleMode == 3) {
        if (!soundFontLoopPlays(sh.loopStart, sh.loopEnd)) {
          say(formatString("Sample #%d \"%s\": its loop (%u to %u) is too short to loop; it plays unlooped",
                           s + 1, sh.name, sh.loopStart, sh.loopEnd));
        } else if (settings.sampleMode == 1) {
          loops = 0;
        } else {
          loops = static_cast<int>(1e9f / static_cast<float>(sh.loopEnd - sh.loopStart));
        }
      }
      const std::string sampleLine =
          formatString("SAMPLE %d,\"samples\\%05d_%s.wav\",0,%f,%d,0,0,%d,1e10,%d,%d,5,5,5", s + 200, s + 200,
                       sh.name, centre, loops, static_cast<int>(sh.end - sh.start + kTrailingFrames),
                       static_cast<int>(sh.loopStart - sh.start), static_cast<int>(sh.loopEnd - sh.start));
      writeLine(pf, sampleLine);
      if (combined && !sampleInCombined_[s]) {
        writeLine(all, sampleLine);
        writeLine(all16, sampleLine);
        sampleInCombined_[s] = 1;
      }
      sh.type += kSampleMarker;
    }
  }
  return true;
}

// The end of a preset's own file: its parameters, controllers and POST
// section.
void Importer::writePresetTail(std::FILE* pf) {
  static const char* const kPresetHeader[] = {
      "\r\nVSTVARS 7",
      "VSTVAR 0, .97, \"ROOMSIZE\", \"\", .8, .9999, 0",
      "VSTVAR 1, 50, \"Dry/Wet\", \"%\", 0, 100, 1",
      "VSTVAR 2, 2, \"PMSENS\", \"Semi\", 0, 24, 2",
      "VSTVAR 3, -10, \"VOLUME\", \"Db\", -100, 0, 2",
      "VSTVAR 4, 0, \"TEMPERAMENT\", \"\", 0, 1, 1",
      "VSTVAR 5, 0, \"HOLD\", \"\", 0, 1, 4, \"OFF\", \"ON\"",
      "VSTVAR 6, 0, \"SOSTENUTO\", \"\", 0, 1, 4, \"OFF\", \"ON\"",
      "MIDICC 64, 0, 5",
      "MIDICC 66, 0, 6",
      nullptr,  // the controllers' starts on every channel
      "PEDAL 64",
      "SOSTENUTO 66",
      kInaudibleVoiceEnd,
      "COMPLEXMOD 0,135,602,100",
      "GAINMOD 603,1",
      "TEMPERAMENTCC 604",
      "INTERFACE 850,130",
      "HIDEUI 5",
      "\r\n\r\nPOST",
      "IF MCC(601)<.1 EXIT\r\nOUT=.01*((100-MCC(601))*OUT+REVERB0(OUT,MCC(600))*MCC(601))\r\n\r\n",
  };
  for (const char* line : kPresetHeader) {
    if (line)
      writeLine(pf, line);
    else
      writeControllerStarts(pf);
  }
}

// The VAR lines every file shares (ROOMSIZE to TEMPERAMENT).
const char* const kSharedVars[] = {
    "VSTVAR 0, .97, \"ROOMSIZE\", \"\", .8, .9999, 0", "VSTVAR 1, 50, \"Dry/Wet\", \"%\", 0, 100, 1",
    "VSTVAR 2, 2, \"PMSENS\", \"Semi\", 0, 24, 2",     "VSTVAR 3, -10, \"VOLUME\", \"Db\", -100, 0, 2",
    "VSTVAR 4, 0, \"TEMPERAMENT\", \"\", 0, 1, 1",
};
const char* const kPostBody =
    "IF MCC(601)<.1 EXIT\r\nOUT=.01*((100-MCC(601))*OUT+REVERB0(OUT,MCC(600))*MCC(601))\r\n\r\n";

// With a drum bank, channel 10 plays its kits whatever bank is selected on
// it, as in a General MIDI player (most MIDI files select bank 0 on every
// channel); the other channels fall back to bank 0 for a missing preset.
std::string drumChannelLine() { return formatString("DRUMCHANNEL %d", kDrumChannel); }

// The BANK parameter of channel 10 starts on the drum bank. The MIDICC line
// that ties the bank to its BANK parameter sets the parameter to its value
// scaled onto the parameter's range (v / 127 of it), so that line gives the
// value that scales to 128; the next line puts 128 into the controller
// itself (without passing it to the parameter), and bank select's MSB
// agrees with it.
void Importer::writeDrumChannelBank(std::FILE* a16, int var) {
  const int c = kDrumChannel;
  writeLine(a16, formatString("VSTVAR %d, %d, \"BANK%d\", \"\", 0, %d, 2", var, kDrumBank, c, highestBank_));
  const double tied = kDrumBank * 127.0 / highestBank_;
  writeLine(a16, formatString("MIDICC 155, %.6g, %d, %d", tied, var, c));
  writeLine(a16, formatString("MIDICC 155, %d, -1, %d", kDrumBank, c));
  writeLine(a16, formatString("MIDICC 0, %d, -1, %d", kDrumBank / 128, c));
}

void Importer::writeCombinedHeaders() {
  const bool p = highestPreset_ > 0;
  const bool b = highestBank_ > 0;
  // Program and bank parameters are numbered on from 5, then hold and
  // sostenuto, so that no two parameters share a number.
  const int programVar = 5;
  const int bankVar = 5 + (p ? 1 : 0);
  const int v = 7 + (p ? 1 : 0) + (b ? 1 : 0);
  std::FILE* a = all_.get();
  writeLine(a, formatString("\r\nVSTVARS %d", v));
  for (const char* line : kSharedVars) writeLine(a, line);
  if (p) writeLine(a, formatString("VSTVAR %d, 0, \"PROGRAM\", \"\", 0, %d, 2", programVar, highestPreset_));
  if (b) writeLine(a, formatString("VSTVAR %d, 0, \"BANK\", \"\", 0, %d, 2", bankVar, highestBank_));
  writeLine(a, formatString("VSTVAR %d, 0, \"HOLD\", \"\", 0, 1, 4, \"OFF\", \"ON\"", v - 2));
  writeLine(a, formatString("VSTVAR %d, 0, \"SOSTENUTO\", \"\", 0, 1, 4, \"OFF\", \"ON\"", v - 1));
  writeLine(a, formatString("MIDICC 64, 0, %d", v - 2));
  writeLine(a, formatString("MIDICC 66, 0, %d", v - 1));
  writeControllerStarts(a);
  writeLine(a, "PEDAL 64");
  writeLine(a, "SOSTENUTO 66");
  writeLine(a, kInaudibleVoiceEnd);
  if (drumBank_) writeLine(a, drumChannelLine());
  if (p) writeLine(a, formatString("MIDICC 134, 0, %d", programVar));
  if (b) writeLine(a, formatString("MIDICC 155, 0, %d", bankVar));
  if (p) writeLine(a, formatString("UIMOD %d,400,60,60", 400 + programVar));
  if (b) writeLine(a, formatString("UIMOD %d,600,60,60", 400 + bankVar));
  writeLine(a, "COMPLEXMOD 0,135,602,100");
  writeLine(a, "GAINMOD 603,1");
  writeLine(a, "TEMPERAMENTCC 604");
  writeLine(a, p || b ? "INTERFACE 950,300" : "INTERFACE 850,130");
  writeLine(a, "HIDEUI 5");
  writeLine(a, "\r\n\r\nPOST");
  writeLine(a, kPostBody);

  // Sixteen channels: hold and sostenuto per channel, then the program and
  // bank rows, each 16 parameters on from the last.
  const int extraRows = (p ? 1 : 0) + (b ? 1 : 0);
  const int h = 600 + 160 * extraRows;
  const int programBase = 37;
  const int bankBase = 37 + (p ? 16 : 0);
  std::FILE* a16 = all16_.get();
  writeLine(a16, formatString("INTERFACE 1000,%d", h));
  writeLine(a16, "PEDAL 64");
  writeLine(a16, "SOSTENUTO 66");
  writeLine(a16, kInaudibleVoiceEnd);
  if (drumBank_) writeLine(a16, drumChannelLine());
  writeLine(a16, formatString("\r\nVSTVARS %d", 37 + 16 * extraRows));
  for (const char* line : kSharedVars) writeLine(a16, line);
  for (const char* line : {"UIMOD 400,400,100,60", "UIMOD 401,600,100,60", "UIMOD 402,800,100,60",
                           "UIMOD 403,500,200,60", "UIMOD 404,700,200,60"})
    writeLine(a16, line);
  for (int c = 0; c < 16; ++c) {
    const int x = 20 + 120 * (c % 8);
    const bool low = c < 8;
    writeLine(a16, formatString("VSTVAR %d, 0, \"HOLD%d\", \"\", 0, 1, 4, \"OFF\", \"ON\"", 5 + c, c));
    writeLine(a16, formatString("MIDICC 64, 0, %d, %d", 5 + c, c));
    writeLine(a16, formatString("UIMOD %d, %d, %d,30", 405 + c, x, h - (low ? 220 : 165)));
    writeLine(a16, formatString("VSTVAR %d, 0, \"SOST%d\", \"\", 0, 1, 4, \"OFF\", \"ON\"", 21 + c, c));
    writeLine(a16, formatString("MIDICC 66, 0, %d, %d", 21 + c, c));
    for (const char* line : kControllerStarts) writeLine(a16, formatString("%s, -1, %d", line, c));
    writeLine(a16, formatString("UIMOD %d, %d, %d,30", 421 + c, x, h - (low ? 110 : 55)));
    if (p) {
      writeLine(a16,
                formatString("VSTVAR %d, 0, \"PROG%d\", \"\", 0, %d, 2", programBase + c, c, highestPreset_));
      writeLine(a16, formatString("MIDICC 134, 0, %d, %d", programBase + c, c));
      writeLine(a16, formatString("UIMOD %d, %d,%d,50", 400 + programBase + c, x, low ? 370 : 450));
    }
    if (b) {
      const int y = p ? (low ? 530 : 610) : (low ? 370 : 450);
      if (c == kDrumChannel && drumBank_) {
        writeDrumChannelBank(a16, bankBase + c);
      } else {
        writeLine(a16,
                  formatString("VSTVAR %d, 0, \"BANK%d\", \"\", 0, %d, 2", bankBase + c, c, highestBank_));
        writeLine(a16, formatString("MIDICC 155, 0, %d, %d", bankBase + c, c));
      }
      writeLine(a16, formatString("UIMOD %d, %d,%d,50", 400 + bankBase + c, x, y));
    }
  }
  writeLine(a16, "COMPLEXMOD 0,135,602,100");
  writeLine(a16, "GAINMOD 603,1");
  writeLine(a16, "TEMPERAMENTCC 604");
  writeLine(a16, "HIDEUI 10");
  writeLine(a16, "\r\n\r\nPOST");
  writeLine(a16, kPostBody);
}

bool Importer::writeWav(const std::string& path, int s, int left, int right) {
  const Sf2SampleHeader& sh = bank_.samples[s];
  const uint32_t frames = sh.end - sh.start + kTrailingFrames;
  const int channels = right >= 0 ? 2 : 1;
  const bool wide = bank_.sm24Size > 0;
  const uint32_t bytesPerPoint = wide ? 3 : 2;
  const uint32_t blockAlign = channels * bytesPerPoint;
  const uint64_t dataSize64 = static_cast<uint64_t>(frames) * blockAlign;
  if (dataSize64 > 0xFFFFFFFFull - 64)
    return fail(formatString("Can't open file %s. Check if the disk is not full", path.c_str()));
  const uint32_t dataSize = static_cast<uint32_t>(dataSize64);
  if (!chargeWav(dataSize64 + 45)) return false;
  // Written under a temporary name and renamed when whole, so that an
  // interrupted import leaves nothing a later one would take for its cache.
  const std::string temporary = path + ".part";
  File out = openFile(temporary, "wb");
  if (!out) return fail(formatString("Can't open file %s. Check if the disk is not full", path.c_str()));
  uint8_t header[44];
  std::memcpy(header, "RIFF", 4);
  writeLe32(header + 4, dataSize + 36);
  std::memcpy(header + 8, "WAVEfmt ", 8);
  writeLe32(header + 16, 16);
  writeLe16(header + 20, 1);
  writeLe16(header + 22, static_cast<uint32_t>(channels));
  writeLe32(header + 24, sh.sampleRate);
  writeLe32(header + 28, sh.sampleRate * blockAlign);
  writeLe16(header + 32, blockAlign);
  writeLe16(header + 34, wide ? 24 : 16);
  std::memcpy(header + 36, "data", 4);
  writeLe32(header + 40, dataSize);
  bool ok = std::fwrite(header, 1, 44, out.get()) == 44;
  // A read of the bank that fails blames the bank; a write that fails, the
  // disk the files go to.
  bool readFailed = false;
  const int ch[2] = {left, right};
  const size_t block = channels == 1 ? kMonoBlockFrames : kPairBlockFrames;
  for (uint32_t done = 0; ok && done < frames;) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(block, frames - done));
    for (int c = 0; c < channels; ++c) {
      const uint64_t first = static_cast<uint64_t>(bank_.samples[ch[c]].start) + done;
      // Points past the end of the data (a bank short of the trailing 46)
      // are written as silence.
      auto available = [&](uint64_t total) {
        return first >= total ? 0 : std::min<uint64_t>(n, total - first);
      };
      std::vector<uint8_t>& w = words_[c];
      if (w.size() < n * 2u) w.resize(n * 2u);
      const size_t words = static_cast<size_t>(available(bank_.smplSize / 2));
      std::fill(w.begin() + words * 2, w.begin() + n * 2u, 0);
      if (words > 0 && !source_->read(bank_.smplOffset + first * 2, w.data(), words * 2)) readFailed = true;
      if (wide) {
        std::vector<uint8_t>& lb = lowBytes_[c];
        if (lb.size() < n) lb.resize(n);
        const size_t bytes = static_cast<size_t>(available(bank_.sm24Size));
        std::fill(lb.begin() + bytes, lb.begin() + n, 0);
        if (bytes > 0 && !source_->read(bank_.sm24Offset + first, lb.data(), bytes)) readFailed = true;
      }
    }
    if (readFailed) break;
    if (outBlock_.size() < static_cast<size_t>(n) * blockAlign)
      outBlock_.resize(static_cast<size_t>(n) * blockAlign);
    uint8_t* o = outBlock_.data();
    for (uint32_t i = 0; i < n; ++i)
      for (int c = 0; c < channels; ++c) {
        if (wide) *o++ = lowBytes_[c][i];
        *o++ = words_[c][2 * i];
        *o++ = words_[c][2 * i + 1];
      }
    const size_t bytes = static_cast<size_t>(o - outBlock_.data());
    ok = std::fwrite(outBlock_.data(), 1, bytes, out.get()) == bytes;
    done += n;
  }
  if (ok && !readFailed && (dataSize & 1u)) ok = std::fputc(0, out.get()) != EOF;
  if (!ok) writeFailedNow();
  if (std::fclose(out.release()) != 0 && ok && !readFailed) {
    ok = false;
    writeFailedNow();
  }
  if (readFailed) {
    platform::deleteFile(temporary);
    return fail(formatString("Can't read more data from file %s", bankPath_.c_str()));
  }
  if (!ok) {
    platform::deleteFile(temporary);
    return failWrite(path);
  }
  if (!platform::renameFile(temporary, path)) {
    platform::deleteFile(temporary);
    return fail(formatString("Can't open file %s. Check if the disk is not full", path.c_str()));
  }
  return true;
}

bool Importer::secondPass() {
  const int presetCount = static_cast<int>(bank_.presets.size()) - 1;
  Sf2LayerLimits limits;
  limits.pump = [this] { return pump(); };
  sf2layer::GeneratorMerge merge;
  for (int pi = 0; pi < presetCount; ++pi) {
    const Sf2PresetHeader& ph = bank_.presets[pi];
    const std::string path = presetPath(pi);
    File pf = openFile(path, "ab");
    if (!pf) return fail(formatString("Can't open file %s", path.c_str()));
    say(formatString("\r\nWriting INSTRUMENT file for preset #%d of %d: %s (Program # %d, Bank # %d) ",
                     pi + 1, presetCount, ph.name, ph.preset, ph.bank));
    button("Processing...");
    std::string out[kSf2OutputFileCount];
    std::string error;
    // A preset's texts stay in memory until written: they may not pass what
    // is left of the import's limit.
    limits.maxBytes = std::min<uint64_t>(kSf2PresetTextLimit, maxText_ - std::min(maxText_, textBytes_));
    limits.maxWork =
        std::min<uint64_t>(Sf2LayerLimits{}.maxWork, kImportWorkLimit - std::min(kImportWorkLimit, work_));
    uint64_t used = 0;
    limits.workUsed = &used;
    const bool generated = generatePresetLayers(bank_, pi, log_, out, limits, merge, &error);
    work_ += used;
    if (!generated) {
      if (error.rfind("Work limit reached", 0) == 0 && work_ >= kImportWorkLimit) return chargeWork(1);
      if (error.rfind("Output limit reached", 0) == 0 && limits.maxBytes < kSf2PresetTextLimit)
        return chargeText(maxText_ + 1);
      return fail(error);
    }
    const bool combined = inCombined(ph);
    writeText(pf.get(), out[kSf2PresetFile]);
    writeText(combined ? all_.get() : nullptr, out[kSf2AllFile]);
    writeText(combined ? all16_.get() : nullptr, out[kSf2All16File]);
    closeWritten(pf);
    if (writeFailed_) return failWrite(path);
    if (!chargeText(0)) return false;
  }
  closeWritten(all_);
  closeWritten(all16_);
  return true;
}

}  // namespace

SoundFontImportResult convertSoundFont(LogBuffer& log, const std::string& bankPath,
                                       const std::string& documentsFolder,
                                       const SoundFontImportHooks& hooks) {
  Importer importer(log, bankPath, documentsFolder, hooks);
  return importer.run();
}

SoundFontImportResult importSoundFont(Plugin& p, const std::string& path, const SoundFontImportHooks& hooks) {
  SoundFontImportResult result;
  if (p.ui.busyState.load() != 0) {
    result.message = "busy";
    return result;
  }
  p.suspend();
  for (SampleUiState& row : p.chunk.sampleRows) row.inUse = 0;
  copyText(p.names.instrumentPath, ".");
  p.ui.idleState = -1;
  p.ui.loadingPopupWanted = 0;
  loadInstrument(p, ".", 1);
  p.ui.idleState = 0;
  if (p.log.debugLevel.load() < 1) p.log.debugLevel = 1;
  p.uiSettings.interfaceWidth = std::max(p.uiSettings.interfaceWidth, 320);
  p.uiSettings.interfaceHeight = std::max(p.uiSettings.interfaceHeight, 320);
  clearLog(p.log);
  p.ui.lastLayoutTick = 0;
  p.ui.rebuildRequest = 1;
  p.ui.busyState = 1;
  if (hooks.setButtonText) hooks.setButtonText("Processing...");
  appendLog(p.log, "Please select a soundfont 2.x file...\r\n");
  SoundFontImportHooks own = hooks;
  if (!own.pumpMessages)
    own.pumpMessages = [&p] {
      const bool quit = platform::pumpMessages();
      if (quit) p.flags.quitSeen = 1;
      return quit;
    };
  // The STOP button (the Browse button while busy) and a quit message end
  // the import at its next pump.
  p.flags.loadStopRequest = 0;
  if (!own.stopRequested)
    own.stopRequested = [&p] { return p.flags.loadStopRequest.load() != 0 || p.flags.quitSeen.load() != 0; };
  const std::string chosen = path.empty() && hooks.chooseFile ? hooks.chooseFile() : path;
  if (chosen.empty()) {
    appendLog(p.log, "User cancelled the operation\r\n");
    result.message = "User cancelled the operation";
  } else {
    logFormat(p.log, "User selected file \"%s\". Loading...\r\n", chosen.c_str());
    result = convertSoundFont(p.log, chosen, platform::documentsFolder(), own);
  }
  appendLog(p.log, "\r\nProcess terminated\r\nDrag & drop a file from the explorer window to try it.\r\n");
  if (hooks.writeBanner) hooks.writeBanner();
  if (hooks.setButtonText) hooks.setButtonText("OK");
  p.log.debugLevel = 0;
  p.flags.loadStopRequest = 0;
  p.ui.busyState = 0;
  if (!result.selectPath.empty()) {
    if (hooks.showFolder)
      hooks.showFolder(result.selectPath);
    else
      platform::showFileInFileBrowser(result.selectPath, kBrowserWaitMs);
  }
  p.resume();
  copyText(p.names.instrumentPath, ".");
  if (p.flags.quitSeen.load()) platform::postQuitMessage();
  return result;
}

}  // namespace velostrin
