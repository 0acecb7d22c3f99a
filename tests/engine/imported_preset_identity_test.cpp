// Presets of a real General MIDI bank, converted by our own importer inside
// the test, rendered through the host interface and compared bit for bit
// with a stored reference: Debian's TimGM6mb (package timgm6mb-soundfont;
// the test skips when it is not installed). The presets cover what the
// importer generates: velocity-scaled cutoffs through CURVE and MCC2 under a
// constant-base power, CENTS of an envelope, two zones per key (piano),
// stacked layers with EXECIF key ranges and LFOs through DB2LIN (strings),
// MOD2 of the velocity and ENV0 (horns), and a drum kit.
//
// The phrase: chords at several velocities, a pitch-bend sweep, the
// modulation wheel and the channel volume moving, the sustain pedal held
// and lifted, releases inside blocks, a note that is struck again while it
// sounds.
//
// The reference, tests/fixtures/render_identity_imported_presets.txt, holds
// one line per preset: its name, the FNV-1a hash of both output channels
// over the whole phrase and the sum of their absolute values. Setting
// VELOSTRIN_RENDER_IDENTITY_IMPORTED_PRESETS_UPDATE=1 writes the file anew
// from this build.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "compiler/loader.h"
#include "core/log.h"
#include "core/random.h"
#include "soundfont/soundfont_import.h"
#include "engine/interpreter.h"
#include "engine/list_stretch.h"
#include "engine/render_hash.h"
#include "midi/midi_fixture.h"

namespace velostrin::test {
namespace {

namespace fs = std::filesystem;

const char* const kImportedPresetBank = "/usr/share/sounds/sf2/TimGM6mb.sf2";
// Compared with the interpreter where it is installed (package
// fluid-soundfont-gm): its pianos write two zones per layer.
const char* const kLargeImportedPresetBank = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
constexpr int kImportedPresetBlock = 256;
constexpr int kImportedPresetBlocks = 160;  // 0.85 s at 48 kHz

struct ImportedPresetCase {
  const char* name;
  const char* file;  // the importer's file name of the preset
  int firstKey;      // the lowest key of the phrase
};

struct ImportedPresetEvent {
  int block;
  int delta;
  int status;
  int data1;
  int data2;
};

// The phrase, its keys relative to the case's first key.
std::vector<ImportedPresetEvent> importedPresetPhrase(int k) {
  return {
      {0, 0, 0xB0, 7, 100},        {0, 3, 0x90, k, 30},          {0, 3, 0x90, k + 4, 64},
      {0, 3, 0x90, k + 7, 127},    {6, 17, 0xB0, 1, 90},         {10, 200, 0xE0, 0, 80},
      {14, 5, 0xE0, 0x7F, 127},    {18, 91, 0xE0, 0, 64},        {20, 33, 0x80, k + 4, 0},
      {24, 0, 0xB0, 64, 127},      {26, 120, 0x90, k + 12, 100}, {30, 7, 0x80, k, 64},
      {34, 255, 0x90, k + 12, 45}, {40, 60, 0xB0, 7, 40},        {44, 1, 0xB0, 1, 0},
      {52, 250, 0x80, k + 12, 0},  {60, 9, 0xB0, 64, 0},         {70, 100, 0x90, k + 19, 1},
      {72, 0, 0x90, k - 5, 110},   {90, 13, 0x80, k + 7, 30},    {100, 200, 0x80, k + 19, 0},
      {110, 44, 0xE0, 0x40, 0x20}, {120, 2, 0x80, k - 5, 127},
  };
}

std::vector<ImportedPresetCase> importedPresetCases() {
  return {
      {"piano", "0127_Piano_1.txt", 48},
      {"strings", "0135_Strings_CLP.txt", 43},
      {"french_horns", "0069_French_Horns.txt", 45},
      {"drum_kit", "0009_Standard.txt", 36},
  };
}

class RenderIdentityImportedPresets : public MidiFixture {
 protected:
  // With sampleBySample, every voice runs its list one sample at a time;
  // stretchedTurns counts the voice turns that ran stretches of samples.
  RenderHash renderPreset(const fs::path& folder, const ImportedPresetCase& k, bool sampleBySample = false,
                          uint32_t* stretchedTurns = nullptr) {
    RenderHash r;
    const fs::path path = folder / k.file;
    EXPECT_TRUE(fs::exists(path)) << path;
    if (!fs::exists(path)) return r;
    // One random sequence for the load, the notes and the render, whatever
    // ran before.
    plugin().randomState = 38;
    struct RandomRoute {
      uint32_t* outer;
      ~RandomRoute() { drawRandomFrom(outer); }
    } route{drawRandomFrom(&plugin().randomState)};
    dispatch(vst::effSetSampleRate, 0, 0, nullptr, kRate);
    dispatch(vst::effSetBlockSize, 0, kImportedPresetBlock);
    loadInstrument(plugin(), path.string().c_str(), 1);
    EXPECT_EQ(plugin().compiler.errorCount, 0) << log();
    dispatch(vst::effMainsChanged, 0, 0);
    dispatch(vst::effMainsChanged, 0, 1);
    plugin().render.sampleBySample = sampleBySample ? 1 : 0;
    const uint32_t turnsBefore = plugin().render.stretchedTurns;
    hostOutputs_.assign(static_cast<size_t>(effect_->numOutputs), std::vector<float>());
    hostInputs_.assign(static_cast<size_t>(effect_->numInputs), std::vector<float>());
    const std::vector<ImportedPresetEvent> phrase = importedPresetPhrase(k.firstKey);
    for (int block = 0; block < kImportedPresetBlocks; ++block) {
      std::vector<Event> events;
      for (const ImportedPresetEvent& e : phrase)
        if (e.block == block) events.push_back({e.delta, e.status, e.data1, e.data2});
      if (!events.empty()) sendEvents(events);
      r.add(render(kImportedPresetBlock), 2);
    }
    if (stretchedTurns) *stretchedTurns = plugin().render.stretchedTurns - turnsBefore;
    plugin().render.sampleBySample = 0;
    return r;
  }
};

TEST_F(RenderIdentityImportedPresets, EveryPresetRendersTheStoredPhrase) {
#if defined(_WIN32)
  GTEST_SKIP() << "the stored render hashes are the Linux build's";
#endif
  if (!fs::exists(kImportedPresetBank))
    GTEST_SKIP() << kImportedPresetBank << " is missing (package timgm6mb-soundfont)";
  make();
  auto importLog = std::make_unique<LogBuffer>();
  const SoundFontImportResult imported =
      convertSoundFont(*importLog, kImportedPresetBank, home_.documents().string());
  ASSERT_TRUE(imported.ok) << imported.message;
  const fs::path folder = imported.outputFolder;
  checkStoredRenderHashes(
      "render_identity_imported_presets.txt", "VELOSTRIN_RENDER_IDENTITY_IMPORTED_PRESETS_UPDATE",
      importedPresetCases(), [&](const ImportedPresetCase& k) { return renderPreset(folder, k); },
      "imported preset identity");
}

// Every preset renders the same bits over stretches of samples as one sample
// at a time, and its voices do run over stretches.
TEST_F(RenderIdentityImportedPresets, StretchesRenderWhatTheInterpreterRenders) {
  make();
  struct Bank {
    const char* path;
    std::vector<ImportedPresetCase> cases;
  };
  const std::vector<Bank> banks = {
      {kImportedPresetBank, importedPresetCases()},
      {kLargeImportedPresetBank,
       {{"grand piano", "0126_Yamaha_Grand_Piano.txt", 48},
        {"strings", "0057_Strings.txt", 43},
        {"electric piano", "0140_Electric_Piano.txt", 52}}},
  };
  int compared = 0;
  for (const Bank& bank : banks) {
    if (!fs::exists(bank.path)) continue;
    auto importLog = std::make_unique<LogBuffer>();
    const fs::path documents = home_.documents() / fs::path(bank.path).stem();
    fs::create_directories(documents);
    const SoundFontImportResult imported = convertSoundFont(*importLog, bank.path, documents.string());
    ASSERT_TRUE(imported.ok) << imported.message;
    for (const ImportedPresetCase& k : bank.cases) {
      if (!fs::exists(fs::path(imported.outputFolder) / k.file)) continue;
      SCOPED_TRACE(std::string(bank.path) + " " + k.name);
      uint32_t stretched = 0;
      const RenderHash interpreted = renderPreset(imported.outputFolder, k, true);
      const RenderHash stretches = renderPreset(imported.outputFolder, k, false, &stretched);
      EXPECT_EQ(interpreted.hash, stretches.hash);
      EXPECT_EQ(interpreted.sumAbs, stretches.sumAbs);
      EXPECT_GT(interpreted.sumAbs, 0.0);
      EXPECT_GT(stretched, 0u);
      std::printf("%s %s: %u voice turns over stretches\n", bank.path, k.name, stretched);
      ++compared;
    }
  }
  if (compared == 0) GTEST_SKIP() << kImportedPresetBank << " is missing (package timgm6mb-soundfont)";
}

}  // namespace
}  // namespace velostrin::test
