/*
 * These tests build plugin instances through the exported entry point, the way a host does, and
 * check what the library's own file name decides: build kind, names, unique ID, channel counts and
 * data folder. The fixture points the module file name at a temporary plugin folder, calls
 * VSTPluginMain with a test host callback and closes the instance in TearDown. The tests also
 * cover the Settings.ini written to a fresh data folder and the reading of an edited one, BRANDING
 * lines and refusal of hosts without a version. They check kernel tables shared between instances
 * with equal QUALITY lines, and the answers to host queries.
 */
#include "core/plugin.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "compiler/loader.h"
#include "core/entry.h"
#include "engine/interpolation_kernel.h"
#include "platform/platform.h"
#include "support/temp_home.h"

namespace velostrin {
namespace {

namespace fs = std::filesystem;

// Value the test host returns for audioMasterVersion. SetUp sets it back to 2400, so a test that
// sets 0 cannot affect the next one.
int gVersionAnswer = 2400;

// Host callback that answers only the version query and returns 0 for every other opcode.
vst::VstIntPtr VELOSTRIN_VSTCALL pluginTestHost(vst::AEffect*, vst::VstInt32 opcode, vst::VstInt32, vst::VstIntPtr,
                                          void*, float) {
  return opcode == vst::audioMasterVersion ? gVersionAnswer : 0;
}

// An instance created through the exported entry point, as a host does it,
// with the library pretending to be `libraryName` in a folder of its own.
class PluginFixture : public ::testing::Test {
 protected:
  // Each test gets a plugin folder inside the temporary home. The Settings.ini in the own data
  // folder is deleted, so an unbranded instance begins with no settings.
  void SetUp() override {
    gVersionAnswer = 2400;
    libraryFolder_ = home_.path() / "plugins";
    fs::create_directories(libraryFolder_);
    // Windows has no per-test Documents folder: start from no settings there.
    fs::remove(ownDataFolder() / "Settings.ini");
  }
  // Closes an instance that a test left open. Tests that close their instance themselves set
  // effect_ to nullptr so that it is not closed a second time here.
  void TearDown() override {
    if (effect_) effect_->dispatcher(effect_, vst::effClose, 0, 0, nullptr, 0.0f);
    fs::remove(ownDataFolder() / "Settings.ini");
  }

  // The override must be set before VSTPluginMain, because the constructed instance takes its
  // names from that path. The Plugin is reached through the AEffect's object pointer.
  Plugin& create(const std::string& libraryName) {
    platform::setModuleFileNameOverride((libraryFolder_ / libraryName).string());
    effect_ = VSTPluginMain(pluginTestHost);
    EXPECT_NE(effect_, nullptr);
    return *static_cast<Plugin*>(effect_->object);
  }

  // The buffer is filled with 'Z' first, so a text the plugin does not write shows up as Z
  // characters instead of looking like an empty answer.
  std::string hostText(vst::VstInt32 opcode) {
    char buf[256];
    std::memset(buf, 'Z', sizeof buf);
    effect_->dispatcher(effect_, opcode, 0, 0, buf, 0.0f);
    return buf;
  }

  // The folder unbranded builds use for data. Every build reports it as documentsFolder.
  fs::path ownDataFolder() const { return fs::path(platform::documentsFolder()) / "Velostrin"; }

  test::TempHome home_;
  fs::path libraryFolder_;
  vst::AEffect* effect_ = nullptr;
};

// Packs the first four characters of s into a four-character code with vst::fourCC; s must hold at
// least four characters.
constexpr int32_t id4(const char* s) { return vst::fourCC(s[0], s[1], s[2], s[3]); }

// The cases show the rules: a ".effect" suffix gives kind 1 and ".midi" gives kind 2, in either
// letter case. Without a suffix the kind is 0. "_AVX2" keeps the library's own identity, while
// "Foo-bar" or "Velo_x" make a branded build named after the part before '-' or '_'.
TEST_F(PluginFixture, NamesKindsAndIdsFollowTheLibraryName) {
  struct Case {
    const char* library;
    int kind;
    const char* effectName;
    const char* productString;
    int32_t uniqueID;
    int32_t flags;  // besides can-replacing and program-chunks and has-editor
    int inputs, outputs;
    int branded;
    const char* programName;
    const char* instrumentPath;
    const char* vendor;
  } cases[] = {
      {"Velostrin.dll", 0, "Velostrin-instrument", "Velostrin-instrument Version 1.0.200 Release", id4("Vels"),
       vst::effFlagsIsSynth, 4, 2, 0, "(none)", ".", "Velostrin by Zelk"},
      {"Velostrin_AVX2.dll", 0, "Velostrin_AVX2-instrument", "Velostrin_AVX2-instrument Version 1.0.200 Release",
       id4("Vels"), vst::effFlagsIsSynth, 4, 2, 0, "(none)", ".", "Velostrin by Zelk"},
      {"Velostrin_AVX2.effect.dll", 1, "Velostrin_AVX2.effect", "Velostrin_AVX2.effect Version 1.0.200 Release",
       id4("Vele"), 0, 4, 2, 0, "(none)", ".", "Velostrin by Zelk"},
      {"Velostrin.effect.so", 1, "Velostrin.effect", "Velostrin.effect Version 1.0.200 Release", id4("Vele"), 0, 4,
       2, 0, "(none)", ".", "Velostrin by Zelk"},
      {"velostrinX.MIDI.DLL", 2, "velostrinX.MIDI", "velostrinX.MIDI Version 1.0.200 Release", id4("Velm"),
       vst::effFlagsIsSynth, 0, 0, 0, "(none)", ".", "Velostrin by Zelk"},
      // A fresh re-branded data folder gets the BRANDING example, which names
      // the product after the short name and sets the example vendor.
      {"Foo-bar.dll", 0, "Foo-Instrument", "Foo-Instrument - Velostrin Version 1.0.200 Release", 193457001,
       vst::effFlagsIsSynth, 4, 2, 1, "Foo", "Foo.txt", "Your Brand Name, Powered by Zelk's Velostrin"},
      {"MySynth-FX.effect.dll", 1, "MySynth-Effect", "MySynth-Effect - Velostrin Version 1.0.200 Release",
       shortNameHash("MySynth"), 0, 4, 2, 1, "MySynth", "MySynth.txt", "Your Brand Name, Powered by Zelk's Velostrin"},
      {"Velo_x.midi.so", 2, "Velo-Midi", "Velo-Midi - Velostrin Version 1.0.200 Release", shortNameHash("Velo"),
       vst::effFlagsIsSynth, 0, 0, 1, "Velo", "Velo.txt", "Your Brand Name, Powered by Zelk's Velostrin"},
  };
  // Each case opens and closes its own instance and clears effect_ afterwards. Otherwise the next
  // create would lose the handle and TearDown would close the wrong one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    Plugin& p = create(c.library);
    const vst::AEffect& e = *effect_;
    EXPECT_EQ(e.magic, vst::kEffectMagic);
    EXPECT_EQ(p.buildKind, c.kind);
    EXPECT_STREQ(p.names.effectName, c.effectName);
    EXPECT_STREQ(p.names.productString, c.productString);
    EXPECT_STREQ(p.names.vendorString, c.vendor);
    if (c.uniqueID) {
      EXPECT_EQ(e.uniqueID, c.uniqueID);
    }
    // Only the Windows build makes the editor's window and tells the host.
#if defined(_WIN32)
    const int editorFlag = vst::effFlagsHasEditor;
#else
    const int editorFlag = 0;
#endif
    // Can-replacing and program chunks are always set; the synth flag comes from the case and the
    // editor flag from the platform.
    EXPECT_EQ(e.flags, vst::effFlagsCanReplacing | vst::effFlagsProgramChunks | c.flags | editorFlag);
    EXPECT_EQ(e.numInputs, c.inputs);
    EXPECT_EQ(e.numOutputs, c.outputs);
    EXPECT_EQ(e.numPrograms, 1);
    EXPECT_EQ(e.numParams, 12);
    EXPECT_EQ(e.version, 1);
    EXPECT_FLOAT_EQ(e.ioRatio, 1.0f);
    EXPECT_EQ(p.names.brandedBuild, c.branded);
    // Own-named builds report a loaded instrument with path "."; branded builds name "<short
    // name>.txt" but report none loaded.
    EXPECT_EQ(p.names.instrumentLoaded, c.branded ? 0 : 1);
    EXPECT_STREQ(p.names.programName, c.programName);
    EXPECT_STREQ(p.names.instrumentPath, c.instrumentPath);
    EXPECT_EQ(p.flags.suspendRequest.load(), 1);
    // Host-facing texts are cut to the host's limits.
    EXPECT_EQ(hostText(vst::effGetEffectName), std::string(c.effectName).substr(0, 31));
    EXPECT_EQ(hostText(vst::effGetProductString), std::string(c.productString).substr(0, 63));
    EXPECT_EQ(hostText(vst::effGetVendorString), c.vendor);
    EXPECT_EQ(effect_->dispatcher(effect_, vst::effGetVendorVersion, 0, 0, nullptr, 0.0f), 1000);
    // A branded build makes its data folder beside the library, named after the short name, and
    // creates Settings.ini and Temperaments there. Unbranded builds use the documents folder.
    if (c.branded) {
      const std::string shortName = c.programName;
      EXPECT_EQ(fs::path(p.names.dataFolder), libraryFolder_ / shortName);
      EXPECT_TRUE(fs::exists(libraryFolder_ / shortName / "Settings.ini"));
      EXPECT_TRUE(fs::is_directory(libraryFolder_ / shortName / "Temperaments"));
    } else {
      EXPECT_EQ(fs::path(p.names.dataFolder), ownDataFolder());
    }
    EXPECT_EQ(fs::path(p.names.documentsFolder), ownDataFolder());
    effect_->dispatcher(effect_, vst::effClose, 0, 0, nullptr, 0.0f);
    effect_ = nullptr;
  }
}

TEST_F(PluginFixture, FreshDataFoldersGetTheDefaultSettings) {
  const std::string fixtures = std::string(VELOSTRIN_SOURCE_DIR) + "/tests/fixtures/";
  // The default editor size depends on the screen; the reference files hold
  // 800 x 180, so compare with the INTERFACE line exchanged.
  const platform::ScreenSize screen = platform::primaryScreenSize();
  // Example: a 1366 x 768 screen gives "INTERFACE 800; 180", while a 640 x 600 screen gives
  // "INTERFACE 640; 100".
  const std::string interfaceLine = "INTERFACE " + std::to_string(std::min(screen.width, 800)) + "; " +
                                    std::to_string(std::min(screen.height - 500, 180));
  // Only the first occurrence is exchanged. A fixture without that text makes find return npos,
  // and replace then throws std::out_of_range.
  auto expected = [&](const char* name) {
    std::string t = test::readFile(fixtures + name);
    const size_t at = t.find("INTERFACE 800; 180");
    return t.replace(at, std::strlen("INTERFACE 800; 180"), interfaceLine);
  };

  // The whole own folder goes, including Temperaments, so the instance has to create both the
  // directory and the default file.
  fs::remove_all(ownDataFolder());
  create("Velostrin.dll");
  EXPECT_EQ(test::readFile(ownDataFolder() / "Settings.ini"), expected("settings_default_800x180.ini"));
  EXPECT_TRUE(fs::is_directory(ownDataFolder() / "Temperaments"));
  effect_->dispatcher(effect_, vst::effClose, 0, 0, nullptr, 0.0f);

  // create overwrites effect_ with the new instance, which TearDown then closes.
  create("MySynth-FX.effect.dll");
  EXPECT_EQ(test::readFile(libraryFolder_ / "MySynth" / "Settings.ini"),
            expected("settings_branded_MySynth_800x180.ini"));
}

// An existing file is read and left as it is. In this file, VSTVARS 500 gives 128 parameters, "IO
// 0, 3" gives 0 inputs and 6 outputs, and the first two INTERFACE numbers become the width and
// height.
TEST_F(PluginFixture, AnEditedSettingsFileIsKeptAndRead) {
  const fs::path settings = libraryFolder_ / "Acme" / "Settings.ini";
  test::writeFile(settings, "VSTVARS 500\r\nIO 0, 3\r\nINTERFACE 1000, 700; 500\r\n");
  Plugin& p = create("Acme.dll");
  EXPECT_EQ(effect_->numParams, 128);
  EXPECT_EQ(effect_->numInputs, 0);
  EXPECT_EQ(effect_->numOutputs, 6);
  EXPECT_EQ(p.uiSettings.interfaceWidth, 1000);
  EXPECT_EQ(p.uiSettings.interfaceHeight, 700);
  vst::ERect* rect = nullptr;
  // The dispatcher writes a pointer to its rectangle into rect and returns 1; the rectangle's
  // right and bottom edges equal the interface size.
  EXPECT_EQ(effect_->dispatcher(effect_, vst::effEditGetRect, 0, 0, &rect, 0.0f), 1);
  ASSERT_NE(rect, nullptr);
  EXPECT_EQ(rect->right, 1000);
  EXPECT_EQ(rect->bottom, 700);
  // The comparison is byte for byte, CR LF endings included, so any rewrite of the file would fail
  // here.
  EXPECT_EQ(test::readFile(settings), "VSTVARS 500\r\nIO 0, 3\r\nINTERFACE 1000, 700; 500\r\n");
}

// In the over-long case K is the 11 characters of "-Instrument". So 26 - 11 = 15 letters stay in
// the product and 63 - 11 = 52 in the effect name. The 41-character vendor keeps 34. A fourth
// string gives the unique ID: "AB" yields 'A','B','1','2', and "WXYZW" keeps its first four
// characters.
TEST_F(PluginFixture, BrandingLinesReplaceNamesFieldByField) {
  struct Case {
    const char* library;
    std::vector<const char*> lines;
    const char* effectName;
    const char* productString;
    const char* vendor;
    const char* contact;  // null: unchanged
    const char* programName;  // own-named builds: every load names the program anew
    int32_t uniqueID;     // 0: unchanged
  } cases[] = {
      {"Velostrin.dll", {"BRANDING \"Acme Piano\", \"Acme\""}, "Acme Piano-Instrument",
       "Acme Piano-Instrument - Velostrin Version 1.0.200 Release", "Acme, Powered by Zelk's Velostrin", nullptr,
       "(none)", 0},
      {"Velostrin.effect.dll", {"branding \"Verb\", \"V\", \"mail@v.example\", \"AB\""}, "Verb-Effect",
       "Verb-Effect - Velostrin Version 1.0.200 Release", "V, Powered by Zelk's Velostrin", "mail@v.example", "(none)",
       vst::fourCC('A', 'B', '1', '2')},
      {"Velostrin.midi.dll", {"BRANDING \"Arp\", \"\", \"c\", \"WXYZW\""}, "Arp-Midi",
       "Arp-Midi - Velostrin Version 1.0.200 Release", ", Powered by Zelk's Velostrin", "c", "(none)", id4("WXYZ")},
      // Over-long names are cut: 26 - K characters in the product, 63 - K in the effect name.
      {"Velostrin.dll",
       {"BRANDING \"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789\", "
        "\"VendorVendorVendorVendorVendorVendor12345\""},
       "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-Instrument",
       "ABCDEFGHIJKLMNO-Instrument - Velostrin Version 1.0.200 Release",
       "VendorVendorVendorVendorVendorVend, Powered by Zelk's Velostrin", nullptr,
       "(none)", 0},
      // Later lines win field by field; a line with fewer strings keeps the rest.
      {"Velostrin.dll", {"BRANDING \"One\", \"V1\", \"C1\", \"ONE1\"", "BRANDING \"Two\""}, "Two-Instrument",
       "Two-Instrument - Velostrin Version 1.0.200 Release", "V1, Powered by Zelk's Velostrin", "C1", "(none)",
       id4("ONE1")},
      // Not BRANDING lines, or lines that set nothing.
      {"Velostrin.dll", {"BRANDING = 3", "BRANDING no quotes", "BRANDINGS \"x\"", "# BRANDING \"y\""},
       "Velostrin-instrument", "Velostrin-instrument Version 1.0.200 Release", "Velostrin by Zelk", nullptr,
       "(none)", id4("Vels")},
      // A string without a closing quote runs to the end of the line; "//" ends the line.
      {"Velostrin.dll", {"BRANDING \"Open end", "BRANDING \"Cut\" // , \"Ignored\""}, "Cut-Instrument",
       "Cut-Instrument - Velostrin Version 1.0.200 Release", "Velostrin by Zelk", nullptr, "(none)", id4("Vels")},
      // Without BRANDING lines a re-branded build shows its own names.
      {"Foo-bar.dll", {"# no branding"}, "Foo-bar-instrument", "Foo-bar-instrument - Velostrin Version 1.0.200 Release",
       "Third Party, Powered by Zelk's Velostrin", nullptr, "Foo", 193457001},
      // A re-branded build keeps the BRANDING program name and its hash
      // without a fourth string.
      {"Foo-bar.dll", {"BRANDING \"Foo Deluxe\""}, "Foo Deluxe-Instrument",
       "Foo Deluxe-Instrument - Velostrin Version 1.0.200 Release", "Third Party, Powered by Zelk's Velostrin",
       nullptr, "Foo Deluxe", 193457001},
  };
  // For each case the lines go, joined with CR LF, into the Settings.ini of the folder
  // identifyLibrary selects for that library, since that is the file the new instance reads.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.front());
    const LibraryIdentity id = identifyLibrary(c.library);
    const fs::path folder = id.branded ? libraryFolder_ / id.shortName : ownDataFolder();
    std::string text;
    for (const char* l : c.lines) text += std::string(l) + "\r\n";
    test::writeFile(folder / "Settings.ini", text);
    Plugin& p = create(c.library);
    EXPECT_STREQ(p.names.effectName, c.effectName);
    EXPECT_STREQ(p.names.productString, c.productString);
    EXPECT_STREQ(p.names.vendorString, c.vendor);
    if (c.contact) {
      EXPECT_STREQ(p.names.contactText, c.contact);
    }
    EXPECT_STREQ(p.names.programName, c.programName);
    if (c.uniqueID) {
      EXPECT_EQ(effect_->uniqueID, c.uniqueID);
    }
    effect_->dispatcher(effect_, vst::effClose, 0, 0, nullptr, 0.0f);
    effect_ = nullptr;
  }
}

// The plugin refuses a host that answers 0 to the version query, and also a null callback.
TEST_F(PluginFixture, HostWithoutVersionGetsNoInstance) {
  gVersionAnswer = 0;
  platform::setModuleFileNameOverride((libraryFolder_ / "Velostrin.dll").string());
  EXPECT_EQ(VSTPluginMain(pluginTestHost), nullptr);
  EXPECT_EQ(VSTPluginMain(nullptr), nullptr);
}

// Right after construction the instance asks to be suspended, uses a 1024-sample block size, has
// every send bus allocated and has a negative frequencyAndState for all voices.
TEST_F(PluginFixture, ConstructionLeavesAQuietSuspendedInstance) {
  Plugin& p = create("Velostrin.dll");
  EXPECT_EQ(p.flags.suspendRequest.load(), 1);
  EXPECT_EQ(p.getBlockSize(), 1024);
  for (float* bus : p.sendBuses) ASSERT_NE(bus, nullptr);
  for (int i = 0; i < kVoiceCount; ++i) EXPECT_LT(p.voices.voices[i].frequencyAndState, 0.0f);
  EXPECT_EQ(p.voices.voices[kPostSectionIndex].frequencyAndState, -1.0f);
  // The two built-in temperaments and the 25 of the default Settings.ini.
  EXPECT_EQ(p.temperaments.count, 27);
  EXPECT_EQ(p.engine.sequencerVar, -1);
  EXPECT_FLOAT_EQ(p.engine.silenceThreshold, 1e-7f);
  EXPECT_FLOAT_EQ(p.quality.antiAliasCutoff, 0.28f);
  // Distinct instances do not share state.
  vst::AEffect* second = VSTPluginMain(pluginTestHost);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second->object, effect_->object);
  EXPECT_NE(static_cast<Plugin*>(second->object)->instanceNumber, p.instanceNumber);
  EXPECT_NE(p.instanceNumber, 0);
  second->dispatcher(second, vst::effClose, 0, 0, nullptr, 0.0f);
}

// The sinc table a kernel of these QUALITY values holds, built afresh.
std::vector<float> expectedSincTable(int size, int zeroCrossings, int window, double parameter, int subSteps,
                                     int taps) {
  // The kernel is built on its own, its kernelSize + 2 floats are copied out, and the table is
  // freed with freeSincTable. The helper's arguments follow the QUALITY line order: "QUALITY 2048,
  // 15, 1, 2, 2, 5" becomes (2048, 15, 1, 2.0, 2, 5). prepareInterpolationKernel takes the window
  // before the zero crossings.
  InterpolationKernel k{};
  prepareInterpolationKernel(k, size, window, zeroCrossings, parameter, subSteps, taps);
  std::vector<float> table(k.sincTable, k.sincTable + k.kernelSize + 2);
  freeSincTable(k.sincTable);
  return table;
}

std::vector<float> sincTableOf(const Plugin& p) {
  // Copies the same kernelSize + 2 floats from the instance, so the two tables compare element by
  // element.
  return std::vector<float>(p.quality.sincTable, p.quality.sincTable + p.quality.kernelSize + 2);
}

TEST_F(PluginFixture, InstancesShareTheKernelOfEqualQualityLinesAndKeepTheirOwnForOthers) {
  // The default Settings.ini's QUALITY line: both instances read one table.
  Plugin& first = create("Velostrin.dll");
  vst::AEffect* secondEffect = VSTPluginMain(pluginTestHost);
  ASSERT_NE(secondEffect, nullptr);
  Plugin& second = *static_cast<Plugin*>(secondEffect->object);
  // These are the values the test expects from the default QUALITY line; both instances must hold
  // the same pointer, and that pointer must be a shared table.
  const std::vector<float> settingsTable = expectedSincTable(4096, 7, 0, 1.0, 1, 10);
  ASSERT_NE(first.quality.sincTable, nullptr);
  EXPECT_EQ(second.quality.sincTable, first.quality.sincTable);
  EXPECT_TRUE(isSharedSincTable(first.quality.sincTable));
  EXPECT_EQ(sincTableOf(first), settingsTable);

  // Other values in one instance: its own kernel, the other's untouched.
  const fs::path instrument = home_.path() / "quality.txt";
  {
    // The file is written in binary so that the CR LF endings reach the loader unchanged.
    std::FILE* f = std::fopen(instrument.string().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("QUALITY 2048, 15, 1, 2, 2, 5\r\nLAYER\r\nOUT = 0\r\n", f);
    std::fclose(f);
  }
  // Different QUALITY values give the second instance a table of its own; the first instance keeps
  // its size, taps and values.
  loadInstrument(second, instrument.string().c_str(), 1);
  EXPECT_EQ(second.quality.kernelSize, 2048);
  EXPECT_EQ(second.quality.firTaps, 5);
  EXPECT_NE(second.quality.sincTable, first.quality.sincTable);
  EXPECT_EQ(sincTableOf(second), expectedSincTable(2048, 15, 1, 2.0, 2, 5));
  EXPECT_EQ(first.quality.kernelSize, 4096);
  EXPECT_EQ(first.quality.firTaps, 10);
  EXPECT_EQ(sincTableOf(first), settingsTable);

  // Closing an instance frees nothing the other reads (the address checker
  // would report a read of freed memory), and a reload asks the store again.
  secondEffect->dispatcher(secondEffect, vst::effClose, 0, 0, nullptr, 0.0f);
  EXPECT_EQ(sincTableOf(first), settingsTable);
  // Loading the file into the first instance builds its own kernel. An empty path brings back the
  // table of the settings values, as the last check expects.
  loadInstrument(first, instrument.string().c_str(), 1);
  EXPECT_EQ(sincTableOf(first), expectedSincTable(2048, 15, 1, 2.0, 2, 5));
  loadInstrument(first, "", 1);
  EXPECT_EQ(sincTableOf(first), settingsTable);
}

TEST_F(PluginFixture, HostQueries) {
  create("Velostrin.dll");
  struct Case {
    const char* text;
    vst::VstIntPtr answer;
  } canDo[] = {{"receiveVstEvents", 1}, {"sendVstEvents", 1}, {"receiveVstMidiEvent", 1},
               {"sendVstMidiEvent", 1}, {"receiveVstTimeInfo", 1}, {"MPE", 1},
               {"bypass", -1},          {"Bypass", -1},         {"receiveVstEvents ", -1},
               {"", -1}};
  // Answers to effCanDo match whole strings exactly: letter case and a trailing space count, and
  // an unknown or empty text gets -1.
  for (const Case& c : canDo)
    EXPECT_EQ(effect_->dispatcher(effect_, vst::effCanDo, 0, 0, const_cast<char*>(c.text), 0.0f), c.answer)
        << c.text;
  // The instance reports 16 MIDI channels for input and 16 for output, and the program name
  // "(none)".
  EXPECT_EQ(effect_->dispatcher(effect_, vst::effGetNumMidiInputChannels, 0, 0, nullptr, 0.0f), 16);
  EXPECT_EQ(effect_->dispatcher(effect_, vst::effGetNumMidiOutputChannels, 0, 0, nullptr, 0.0f), 16);
  EXPECT_EQ(hostText(vst::effGetProgramName), "(none)");
}

}  // namespace
}  // namespace velostrin
