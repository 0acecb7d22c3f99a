/*
 * Tests the SoundFont reader by building banks in memory with the test bank builder, changing them
 * through its tweak hook or by patching raw bytes, and feeding them to readSoundFont through a
 * memory source. Each test checks the fields of the bank read, the exact or leading text of the
 * message that ends the import, or the log text. sfImportReadError is the shared path: it reads,
 * can copy the bank out, and turns success into an empty string. The hostile-value test also runs
 * generatePresetLayers on each bank read, inside a time bound.
 */
#include "soundfont/soundfont_import.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/log.h"
#include "soundfont/soundfont_bank.h"
#include "soundfont/soundfont_layers.h"
#include "sf2_test_bank.h"
#include "support/temp_home.h"
#include "support/time_bound.h"

namespace velostrin {
namespace {

namespace fs = std::filesystem;
using test::sf2OneSampleBank;
using test::Sf2TestBank;

// Reads a bank from memory; the message on failure, "" on success.
std::string sfImportReadError(const std::string& bytes, Sf2Bank* out = nullptr) {
  auto log = std::make_unique<LogBuffer>();
  Sf2MemorySource source(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  Sf2Bank bank;
  std::string error;
  const bool ok = readSoundFont(source, "bank.sf2", *log, bank, &error);
  // The bank is copied out even when the read fails, so a caller sees whatever the reader filled
  // before stopping.
  if (out) *out = bank;
  // Success maps to "", so one EXPECT_EQ covers both a good bank (against "") and a refused one
  // (against its message).
  return ok ? std::string() : error;
}

// Replaces a pdta sub-chunk's data.
Sf2TestBank sfImportTweaked(std::function<void(const std::string&, std::string&, uint32_t&)> tweak) {
  Sf2TestBank b = sf2OneSampleBank();
  // The tweak is stored on the bank and applied when bytes() builds it; it gets each sub-chunk's
  // id, data and size field, and the cases below change data and size separately.
  b.tweak = std::move(tweak);
  return b;
}

// Little-endian, low byte first: 0x1234 at offset 5 puts 0x34 at 5 and 0x12 at 6. There is no
// bounds check, so at + 1 must lie inside d.
void sfImportPut16(std::string& d, size_t at, uint16_t v) {
  d[at] = static_cast<char>(v & 0xFF);
  d[at + 1] = static_cast<char>(v >> 8);
}
// Two 16-bit halves, low half first: 0x00010002 becomes the bytes 02 00 01 00.
void sfImportPut32(std::string& d, size_t at, uint32_t v) {
  sfImportPut16(d, at, static_cast<uint16_t>(v));
  sfImportPut16(d, at + 2, static_cast<uint16_t>(v >> 16));
}

TEST(SoundFontBank, AGoodBankReadsAndChecks) {
  Sf2Bank bank;
  EXPECT_EQ(sfImportReadError(sf2OneSampleBank().bytes(), &bank), "");
  ASSERT_EQ(bank.presets.size(), 2u);
  EXPECT_STREQ(bank.presets[0].name, "Piano");
  EXPECT_EQ(bank.samples[0].end - bank.samples[0].start, 100u);
  // The builder adds no sm24 chunk unless its sm24 flag is set, so the 24-bit size stays 0.
  EXPECT_EQ(bank.sm24Size, 0u);
  // smpl holds 2 bytes per 16-bit point, so this is 292 bytes.
  EXPECT_EQ(bank.smplSize, 2u * (100 + 46));
}

// Each way a bank's chunks can be out of order or miscounted, with the exact
// message that ends the import.
TEST(SoundFontBank, StructuralErrorsEndWithTheirMessages) {
  const std::string good = sf2OneSampleBank().bytes();
  struct Case {
    const char* what;
    std::string bytes;
    std::string message;
  };
  std::string notRiff = good;
  // Offset 0 is the RIFF tag itself.
  notRiff[0] = 'X';
  std::string notSfbk = good;
  // Offset 8 is the form type, after the 4-byte tag and the 4-byte size; a "WAVE" form is reported
  // under its own name.
  notSfbk.replace(8, 4, "WAVE");
  std::string firstNotList = good;
  // Offset 12 is the first chunk's id.
  firstNotList.replace(12, 4, "JUNK");
  std::string infoType = good;
  // Offset 20 is the first list's type, after its id at 12 and its size at 16.
  infoType.replace(20, 4, "INFX");
  Sf2TestBank nested = sf2OneSampleBank();
  nested.info.push_back({"LIST", "abcd"});
  Sf2TestBank bagMismatch = sfImportTweaked([](const std::string& id, std::string& d, uint32_t& size) {
    // With the terminal index at 10, the reader expects 11 bags. A 40-byte pbag of 4-byte bags
    // holds 10, which gives the message "10 instead of 11".
    if (id == "phdr") sfImportPut16(d, 38 + 24, 10);  // the terminal record's bag index
    if (id == "pbag") {
      d.resize(40);
      size = 40;
    }
  });
  Sf2TestBank badPhdr = sfImportTweaked([](const std::string& id, std::string&, uint32_t& size) {
    // Only the size field changes, to 65537 records of 38 bytes, and the message reports that
    // count, so the limit is checked from the size field.
    if (id == "phdr") size = 38u * 65537u;
  });
  Sf2TestBank badImod = sfImportTweaked([](const std::string& id, std::string& d, uint32_t& size) {
    if (id == "imod") {
      // Ten more bytes add one 10-byte modulator record, so there are 2 where the bags call for 1.
      d += std::string(10, '\0');
      size += 10;
    }
  });
  Sf2TestBank tooManySamples = sfImportTweaked([](const std::string& id, std::string&, uint32_t& size) {
    // A size of 46 × 65537 declares 65537 sample headers, one over the limit.
    if (id == "shdr") size = 46u * 65537u;
  });
  Sf2TestBank presetZone = sf2OneSampleBank();
  // The zone after the instrument zone has a pan generator but no instrument generator, so it
  // cannot pass as the leading global zone.
  presetZone.presets[0].zones.push_back({{{41, 0}}, {}});
  presetZone.presets[0].zones.push_back({{{17, 100}}, {}});
  Sf2TestBank instrumentZone = sf2OneSampleBank();
  // Likewise, a later instrument zone holding generator 17 and no sample generator.
  instrumentZone.instruments[0].zones.push_back({{{17, 100}}, {}});
  std::string wrongPgen = good;
  const size_t pgenAt = wrongPgen.find("pgen");
  // find returns the first "pgen" in the bytes, which is the pdta id that the message numbers as
  // sub-chunk #4.
  wrongPgen.replace(pgenAt, 4, "pgex");
  std::string wrongSm24 = sf2OneSampleBank().bytes();
  {
    Sf2TestBank b = sf2OneSampleBank();
    // The sm24 chunk has to exist before its id can be renamed.
    b.sm24 = true;
    wrongSm24 = b.bytes();
    wrongSm24.replace(wrongSm24.find("sm24"), 4, "sm25");
  }
  const Case cases[] = {
      {"not RIFF", notRiff, "\r\n\r\nbank.sf2 : invalid Microsoft RIFF file"},
      {"not sfbk", notSfbk, "\r\n\r\nWAVE : other Microsoft RIFF file: skipping"},
      {"first chunk not LIST", firstNotList,
       "\r\n\r\nbank.sf2 : invalid Soundfont file: first chunk must be the INFO chunk of LIST type. "
       "Skipping"},
      {"first list not INFO", infoType, "\r\n\r\nINFX : other LIST chunk: invalid soundfont file"},
      {"LIST inside INFO", nested.bytes(),
       "bank.sf2 : invalid Soundfont file: INFO-list sub-chunks can't be of list type. Skipping"},
      {"pbag size", bagMismatch.bytes(), "Invalid preset bag: 10 instead of 11. Skipping"},
      {"too many presets", badPhdr.bytes(), "Too many presets: 65537 instead of max 65536. Skipping"},
      {"imod size", badImod.bytes(), "Invalid instrument modulators: 2 instead of 1. Skipping"},
      {"too many samples", tooManySamples.bytes(), "Too many samples: 65537 instead of max 65536. Skipping"},
      {"pgen id", wrongPgen,
       "bank.sf2 : invalid Soundfont file: pdta-list sub-chunk #4 must be of pgen type. Skipping"},
      {"sm24 id", wrongSm24, "sm25 : other chunk: invalid soundfont file"},
      {"truncated", good.substr(0, good.size() - 30), "Can't read more data from file bank.sf2"},
      {"empty", "", "Can't read more data from file bank.sf2"},
      {"preset zone", presetZone.bytes(), "Invalid preset zone: does not terminate with an instrument"},
      {"instrument zone", instrumentZone.bytes(),
       "Invalid instrument zone: does not terminate with a sample"},
  };
  // The whole message is compared; `what` names the failing case.
  for (const Case& c : cases) EXPECT_EQ(sfImportReadError(c.bytes), c.message) << c.what;
}

// Indexes and sample points that point outside their tables are refused
// before anything reads through them (run under ASan).
TEST(SoundFontBank, OutOfRangeIndexesAreRefused) {
  struct Case {
    const char* what;
    std::function<void(Sf2TestBank&)> change;
    const char* messageStart;
  };
  // Builds a change that writes value, 2 or 4 bytes wide, at offset `at` of the named chunk's
  // data. Captures are by value, so the closures outlive this call.
  auto patch = [](const char* chunkId, size_t at, uint32_t value, int width) {
    return [=](Sf2TestBank& b) {
      b.tweak = [=](const std::string& id, std::string& d, uint32_t&) {
        if (id != chunkId) return;
        if (width == 2)
          sfImportPut16(d, at, static_cast<uint16_t>(value));
        else
          sfImportPut32(d, at, value);
      };
    };
  };
  // Offsets follow the record layouts. pgen offset 2 is the first generator's amount (operator
  // then amount). shdr offset 20 is the start and offset 24 is the end, after the 20-byte name. A
  // start of 0xFFFFFFF0 would wrap if anything were added to it. Instrument #1 is refused although
  // a second inst record exists.
  const Case cases[] = {
      {"instrument index", patch("pgen", 2, 5, 2), "Invalid preset zone: instrument #5 out of range"},
      {"terminal instrument used", patch("pgen", 2, 1, 2), "Invalid preset zone: instrument #1 out of range"},
      {"sample index", patch("igen", 2, 7, 2), "Invalid instrument zone: sample #7 out of range"},
      {"sample end beyond smpl", patch("shdr", 24, 100000, 4),
       "Invalid sample #0 \"Tone\": its points lie outside"},
      {"start after end", patch("shdr", 20, 120, 4), "Invalid sample #0 \"Tone\": its points lie outside"},
      {"start near 2^32", patch("shdr", 20, 0xFFFFFFF0u, 4),
       "Invalid sample #0 \"Tone\": its points lie outside"},
      {"compressed samples (SoundFont 3)", [](Sf2TestBank& b) { b.samples[0].type = 0x11; },
       "This is a SoundFont 3 bank (compressed samples): SoundFont 3 is not supported"},
      {"a SoundFont 3 bank as saved: version 3, compressed data of odd length",
       [](Sf2TestBank& b) { b = test::sf3CompressedBank(); },
       "This is a SoundFont 3 bank (compressed samples): SoundFont 3 is not supported"},
      {"preset bag index falls", patch("phdr", 24, 2, 2), "Invalid preset #1: its bag index 2"},
      {"bag generator index falls",
       [](Sf2TestBank& b) {
         // A second preset zone makes a second bag; setting that bag's generator index to 0xFFFF
         // puts it past the next index.
         b.presets[0].zones.push_back({{{41, 0}}, {}});
         b.tweak = [](const std::string& id, std::string& d, uint32_t&) {
           if (id == "pbag") sfImportPut16(d, 4, 0xFFFF);
         };
       },
       "Invalid preset bag #1"},
      {"instrument bag index too big",
       [](Sf2TestBank& b) {
         b.instruments.push_back({"Two", {{{{53, 0}}, {}}}});
         b.tweak = [](const std::string& id, std::string& d, uint32_t&) {
           // Byte 20 is the first instrument's bag index, after its 20-byte name; 2 puts it above
           // the next instrument's index.
           if (id == "inst") sfImportPut16(d, 20, 2);
         };
       },
       "Invalid instrument #1"},
      {"no terminal preset",
       [](Sf2TestBank& b) {
         b.tweak = [](const std::string& id, std::string& d, uint32_t& size) {
           if (id == "phdr") {
             // An empty phdr leaves no terminal preset record at all.
             d.clear();
             size = 0;
           }
         };
       },
       "bank.sf2 : invalid Soundfont file: no terminal preset record"},
  };
  for (const Case& c : cases) {
    Sf2TestBank b = sf2OneSampleBank();
    c.change(b);
    const std::string message = sfImportReadError(b.bytes());
    // rfind with position 0 matches only at the start, so this is a prefix check.
    EXPECT_EQ(message.rfind(c.messageStart, 0), 0u) << c.what << ": " << message;
  }
}

TEST(SoundFontBank, LongInfoTextIsCutAndTheRestSkipped) {
  Sf2TestBank b = sf2OneSampleBank();
  b.info.push_back({"ICMT", std::string(5001, 'c')});  // odd: padded
  auto log = std::make_unique<LogBuffer>();
  // At debug level 2 the reader writes chunk contents and preset lines to the log, and the checks
  // search for them.
  log->debugLevel = 2;
  const std::string bytes = b.bytes();
  Sf2MemorySource source(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  Sf2Bank bank;
  std::string error;
  EXPECT_TRUE(readSoundFont(source, "bank.sf2", *log, bank, &error)) << error;
  const std::string text = logText(*log);
  // The log names all 5001 bytes; only the start of the content is matched.
  EXPECT_NE(text.find("INFO-list \"ICMT\" sub-chunk. 5001 bytes\r\nContent: \"ccc"), std::string::npos);
  EXPECT_NE(text.find("Preset #1: \"Piano\", wPreset=0, wBank=0, wPresetBagNdx=0"), std::string::npos);
}

TEST(SoundFontBank, NamesAreCleanedForFiles) {
  const std::pair<std::string, std::string> cases[] = {
      {"Grand Piano 1", "Grand_Piano_1"},
      {"a:b;c<d=e>f?g@h", "a_b_c_d_e_f_g_h"},
      {"x\\y|z/w", "x_y_z_w"},
      {"[a]^_`{b}~", "[a]^_`{b}~"},
      {"caf\xc3\xa9!", "caf___"},
      {"tab\there.", "tab_here_"},
  };
  for (const auto& [in, out] : cases) {
    std::string s = in;
    cleanSoundFontName(s.data());
    EXPECT_EQ(s, out) << in;
  }
}

// Hostile sizes, truncations and generator values: every read is refused or
// finishes, within a bounded time, with no fault under ASan and UBSan.
TEST(SoundFontBank, HostileValuesAreRefusedOrFinish) {
  const std::string good = sf2OneSampleBank().bytes();
  std::vector<std::pair<std::string, std::string>> banks;
  // Every prefix of a good bank.
  for (size_t n = 0; n < good.size(); n += 3)
    banks.push_back({"prefix " + std::to_string(n), good.substr(0, n)});
  // Each chunk size field of the RIFF structure set to hostile values.
  const uint32_t sizes[] = {0u, 1u, 3u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0xFFFFFFFEu};
  for (const char* id : {"RIFF", "LIST", "ifil", "INAM", "smpl", "phdr", "pbag", "pmod", "pgen", "inst",
                         "ibag", "imod", "igen", "shdr"})
    for (uint32_t v : sizes) {
      std::string b = good;
      // Only the first occurrence of each id is patched, with the size field being the 4 bytes
      // after it. For "LIST" that is the INFO list.
      const size_t at = b.find(id);
      if (at == std::string::npos) continue;
      sfImportPut32(b, at + 4, v);
      banks.push_back({std::string(id) + " size " + std::to_string(v), b});
    }
  // Return values are ignored: the test only requires every read to end within 60 s.
  test::finishesWithin(60, "hostile bank sizes", [&] {
    for (const auto& [what, bytes] : banks) sfImportReadError(bytes);
  });

  // Extreme generator amounts in the instrument zone and the preset zone:
  // the layer text is written without a fault.
  auto log = std::make_unique<LogBuffer>();
  log->debugLevel = 2;
  test::finishesWithin(60, "hostile generators", [&] {
    for (int oper = 0; oper <= 65; ++oper) {
      // Generators 41 and 53 link zones to instruments and samples, so they are left alone to keep
      // the bank readable.
      if (oper == 41 || oper == 53) continue;
      // As signed 16-bit values these are -32768, 32767, -1 and 0.
      for (uint16_t amount : {uint16_t{0x8000}, uint16_t{0x7FFF}, uint16_t{0xFFFF}, uint16_t{0}}) {
        Sf2TestBank b =
            sf2OneSampleBank({{static_cast<uint16_t>(oper), amount}, {static_cast<uint16_t>(oper), amount}},
                             {{0x0081, static_cast<uint16_t>(oper), -32768, 0x0002, 0xFFFF}});
        // Inserting at the front keeps the preset zone's instrument generator last.
        b.presets[0].zones[0].gens.insert(b.presets[0].zones[0].gens.begin(),
                                          {static_cast<uint16_t>(oper), amount});
        const std::string bytes = b.bytes();
        {
          clearLog(*log);
          Sf2MemorySource source(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
          Sf2Bank bank;
          std::string error;
          if (!readSoundFont(source, "bank.sf2", *log, bank, &error)) {
            ADD_FAILURE() << error;
            // A refused bank is recorded and the loop moves on, because there are no layers to
            // write.
            continue;
          }
          std::string out[kSf2OutputFileCount];
          EXPECT_TRUE(generatePresetLayers(bank, 0, *log, out, {}, &error)) << error;
          // Neither a statement ending in "=" nor the text "nan" may appear in the written layer.
          EXPECT_EQ(out[0].find("=\r\n"), std::string::npos) << out[0];
          EXPECT_EQ(out[0].find("nan"), std::string::npos) << out[0];
        }
      }
    }
  });
}

}  // namespace
}  // namespace velostrin
