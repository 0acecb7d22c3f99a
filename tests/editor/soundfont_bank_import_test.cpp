// A real bank end to end: Debian's TimGM6mb is imported through the plug-in
// and every instrument file it gives compiles without an error.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "compiler/compiler_fixture.h"
#include "compiler/directive_table.h"
#include "editor/soundfont_import.h"
#include "platform/platform.h"

namespace velostrin {
namespace {

namespace fs = std::filesystem;

// The bank sits where the Debian package installs it; the test skips when the file is absent.
const char* const kDebianBank = "/usr/share/sounds/sf2/TimGM6mb.sf2";

class SoundFontDebianBank : public test::CompilerFixture {};

TEST_F(SoundFontDebianBank, ImportsAndEveryInstrumentFileCompiles) {
  if (!fs::exists(kDebianBank)) GTEST_SKIP() << kDebianBank << " is missing (package timgm6mb-soundfont)";
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> buttons;
  SoundFontImportHooks hooks;
  // Records each button caption in order, dropping immediate repeats, so the last entry is the
  // caption left at the end.
  hooks.setButtonText = [&](const char* t) {
    if (buttons.empty() || buttons.back() != t) buttons.push_back(t);
  };
  bool banner = false;
  hooks.writeBanner = [&] { banner = true; };
  std::string shown;
  hooks.showFolder = [&](const std::string& path) { shown = path; };
  // The bank path is passed in here. With an empty path the importer asks chooseFile instead, as
  // the next test shows.
  const SoundFontImportResult r = importSoundFont(plugin(), kDebianBank, hooks);
  const std::string text = log();
  ASSERT_TRUE(r.ok) << r.message << "\n" << text.substr(0, 4000);
  const auto imported = std::chrono::steady_clock::now();
  // Once the import ends, the busy state and the debug level are back at 0 and the instrument path
  // is "." again.
  EXPECT_EQ(plugin().ui.busyState.load(), 0);
  EXPECT_EQ(plugin().log.debugLevel.load(), 0);
  EXPECT_STREQ(plugin().names.instrumentPath, ".");
  ASSERT_FALSE(buttons.empty());
  EXPECT_EQ(buttons.back(), "OK");
  EXPECT_TRUE(banner);
  // Output goes to Documents/Velostrin/Imported/ plus the bank's name without its extension. The
  // folder shown is its 0000_ALL_INSTRUMENTS.txt index.
  const fs::path folder = fs::path(platform::documentsFolder()) / "Velostrin" / "Imported" / "TimGM6mb";
  EXPECT_EQ(shown, (folder / "0000_ALL_INSTRUMENTS.txt").string());
  EXPECT_NE(text.find("Please select a soundfont 2.x file...\r\n"), std::string::npos);
  EXPECT_NE(text.find("User selected file \"" + std::string(kDebianBank) + "\". Loading...\r\n"),
            std::string::npos);
  EXPECT_NE(text.find("THE FILE IS OK. PROCEEDING WITH THE PRESETS PROCESSING..."), std::string::npos);
  EXPECT_NE(text.find("\r\nProcess terminated\r\nDrag & drop a file from the explorer window to try it.\r\n"),
            std::string::npos);

  std::vector<fs::path> files;
  for (const fs::directory_entry& e : fs::directory_iterator(folder))
    if (e.path().extension() == ".txt") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  // The folder holds one text file per preset plus two more, one of them the index.
  EXPECT_EQ(static_cast<int>(files.size()), r.presetFiles + 2);
  ASSERT_GT(r.presetFiles, 100);
  // Directives the generated files use that this build does not have yet
  // report one error per line; those, and only those, are excused.
  std::vector<std::string> pending;
  // A keyword counts as pending when findDirective finds it, given a dummy argument of 1, and its
  // table entry's handler is unsupportedDirective.
  for (const char* keyword : {"MIDICC", "PEDAL", "SOSTENUTO", "COMPLEXMOD", "GAINMOD", "TEMPERAMENTCC",
                              "UIMOD", "INTERFACE", "HIDEUI", "ONMCCT", "GAINENV", "VSTVAR", "PROGRAMNAME"}) {
    const int entry = findDirective((std::string(keyword) + " 1").c_str(), 0);
    if (entry >= 0 && directiveTable()[entry].handler == unsupportedDirective) pending.push_back(keyword);
  }
  for (const std::string& k : pending) std::printf("Not built yet, its lines excused: %s\n", k.c_str());
  int failed = 0;
  for (const fs::path& f : files) {
    // The error count is reset before each load, so errors() counts only that file's errors.
    plugin().compiler.errorCount = 0;
    const std::string out = load(f.string());
    int excused = 0;
    for (const std::string& k : pending) {
      const std::string message = "ERROR: " + k + " is not supported by this version of Velostrin\r\n";
      // Counts every occurrence of the message, searching again from one past the previous hit.
      for (size_t at = out.find(message); at != std::string::npos; at = out.find(message, at + 1)) ++excused;
    }
    // Every failing file is counted, but only the first three are reported with their output.
    if (errors() != excused && ++failed <= 3)
      ADD_FAILURE() << f << ": " << errors() - excused << " errors\n" << out.substr(0, 3000);
  }
  EXPECT_EQ(failed, 0);
  const auto end = std::chrono::steady_clock::now();
  std::printf("TimGM6mb: %d preset files; import %.1f s, compiling every file %.1f s\n", r.presetFiles,
              std::chrono::duration<double>(imported - start).count(),
              std::chrono::duration<double>(end - imported).count());
}

// A cancelled file dialog ends the import without touching the disk, and
// the end steps run as after any import.
TEST_F(SoundFontDebianBank, ACancelledDialogEndsAtOnce) {
  bool asked = false;
  bool shown = false;
  SoundFontImportHooks hooks;
  hooks.chooseFile = [&] {
    asked = true;
    return std::string();
  };
  hooks.showFolder = [&](const std::string&) { shown = true; };
  // The empty path makes the importer call chooseFile, and its empty answer cancels the import.
  const SoundFontImportResult r = importSoundFont(plugin(), "", hooks);
  EXPECT_TRUE(asked);
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(shown);
  EXPECT_EQ(log(),
            "Please select a soundfont 2.x file...\r\nUser cancelled the operation\r\n"
            "\r\nProcess terminated\r\nDrag & drop a file from the explorer window to try it.\r\n");
  EXPECT_EQ(plugin().ui.busyState.load(), 0);
  EXPECT_EQ(plugin().log.debugLevel.load(), 0);
  // A cancelled import leaves no Imported folder behind.
  EXPECT_FALSE(fs::exists(fs::path(platform::documentsFolder()) / "Velostrin" / "Imported"));
}

}  // namespace
}  // namespace velostrin
