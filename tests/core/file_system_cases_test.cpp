// The files and folders of ordinary machines, each case with a temporary
// home of its own: no Documents folder, a documents folder set elsewhere by
// the desktop, a data folder that cannot be made, temporaries that killed
// writes left, long names through ffmpeg, deep folders, UTF-16, UTF-32 and CR-only
// instrument files, a write that meets the end of the disk.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "compiler/loader.h"
#include "core/core_fixture.h"
#include "core/log.h"
#include "core/text_util.h"
#include "platform/platform.h"
#include "samples/audio_file_reader.h"
#include "samples/audio_fixtures.h"
#ifndef _WIN32
#include "support/file_size_limit.h"
#include "support/lowered_identity.h"
#endif

namespace velostrin {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;
#ifndef _WIN32
using test::LoweredFileIdentity;
#endif

// A process id no process can have (above every system's limit).
constexpr const char* kDeadProcess = "2147483646";

// Each case of OrdinaryMachines runs against a TempHome of its own, which caseHome_ points to only
// while that case runs. New instances come from the CoreFixture's create.
class FileSystemCases : public test::CoreFixture {
 public:
  // An instance, made as a host makes it.
  Plugin& newInstance() { return create(); }
  // The home folder of the case running.
  fs::path home() const { return caseHome_->path(); }
  // Set and cleared by OrdinaryMachines around each case; home() dereferences it, so it is only
  // valid inside a case.
  const test::TempHome* caseHome_ = nullptr;

  // Clears the log first, so the text returned belongs to this one load.
  std::string load(Plugin& p, const fs::path& instrument) {
    clearLog(p.log);
    loadInstrument(p, instrument.string().c_str(), 1);
    return logText(p.log);
  }
  // The footer of a load that counted no errors; a log without it had errors or never got that
  // far.
  static bool saysNoErrors(const std::string& log) {
    return log.find("COMPILATION OK: 0 ERRORS DETECTED") != std::string::npos;
  }
};

// One named case of the table in OrdinaryMachines, run against the fixture.
struct FileSystemCase {
  const char* name;
  std::function<void(FileSystemCases&)> run;
};

// The smallest instrument that compiles.
const std::string kLayer = "LAYER\r\nOUT = 1\r\n";

// With the Documents folder gone, creating an instance must build the whole data folder, with
// Settings.ini and Temperaments, and then load an instrument without errors.
void noDocumentsFolder(FileSystemCases& t) {
  fs::remove_all(t.home() / "Documents");
  Plugin& p = t.newInstance();
  const fs::path data = t.home() / "Documents" / "Velostrin";
  EXPECT_TRUE(fs::is_regular_file(data / "Settings.ini"));
  EXPECT_TRUE(fs::is_directory(data / "Temperaments"));
  writeFile(t.home() / "i.txt", kLayer);
  const std::string log = t.load(p, t.home() / "i.txt");
  EXPECT_EQ(log.find("ERROR:"), std::string::npos) << log;
  EXPECT_TRUE(t.saysNoErrors(log)) << log;
}

#ifndef _WIN32
// The desktop's user-dirs.dirs names the documents folder, and $HOME inside it expands to the home
// folder. An absolute path in the file is taken as it stands, and the XDG_DOCUMENTS_DIR
// environment variable is preferred over the file.
void documentsFolderElsewhere(FileSystemCases& t) {
  writeFile(t.home() / ".config" / "user-dirs.dirs",
            "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
            "XDG_DOCUMENTS_DIR=\"$HOME/Eigene Dateien\"\n");
  EXPECT_EQ(fs::path(platform::documentsFolder()), t.home() / "Eigene Dateien");
  t.newInstance();
  EXPECT_TRUE(fs::is_regular_file(t.home() / "Eigene Dateien" / "Velostrin" / "Settings.ini"));
  // An absolute folder, and the environment before the file.
  writeFile(t.home() / ".config" / "user-dirs.dirs",
            "XDG_DOCUMENTS_DIR=\"" + (t.home() / "docs").string() + "\"\n");
  EXPECT_EQ(fs::path(platform::documentsFolder()), t.home() / "docs");
  test::ScopedEnvironment xdg("XDG_DOCUMENTS_DIR", (t.home() / "env").string());
  EXPECT_EQ(fs::path(platform::documentsFolder()), t.home() / "env");
}

// Each value tried here is relative or unexpanded. It must fall back to home/Documents, put the
// data folder there, and create nothing under the current folder.
void relativeDocumentsFolderIgnored(FileSystemCases& t) {
  // Relative to the host's current folder it would scatter data
  // folders wherever hosts run: the desktop's file, then
  // $HOME/Documents, decide instead.
  // The host's current folder is an empty one of the test's own: where the
  // tests run from may hold a docs/ folder of its own.
  struct CurrentFolder {
    // Restores the process's current folder when the case ends, since the steps below change it
    // for the whole process.
    fs::path before = fs::current_path();
    ~CurrentFolder() { fs::current_path(before); }
  } restore;
  const fs::path current = t.home() / "host folder";
  fs::create_directories(current);
  fs::current_path(current);
  for (const char* relative : {"docs", "./docs", "../docs", "~/Documents", "$HOME/Documents"}) {
    SCOPED_TRACE(relative);
    test::ScopedEnvironment xdg("XDG_DOCUMENTS_DIR", relative);
    EXPECT_EQ(fs::path(platform::documentsFolder()), t.home() / "Documents");
    Plugin& p = t.newInstance();
    EXPECT_EQ(fs::path(p.names.dataFolder), t.home() / "Documents" / "Velostrin");
    EXPECT_FALSE(fs::exists(current / relative)) << (current / relative);
    // The file is written after the ignored environment value, to show that the file still decides
    // while that value is set. It is removed again so the next iteration starts without it.
    writeFile(t.home() / ".config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Eigene Dateien\"\n");
    EXPECT_EQ(fs::path(platform::documentsFolder()), t.home() / "Eigene Dateien");
    fs::remove(t.home() / ".config" / "user-dirs.dirs");
  }
}

// A documents folder that names the home folder itself is treated as none, leaving home/Documents.
void homeFolderIsNoDocumentsFolder(FileSystemCases& t) {
  writeFile(t.home() / ".config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n");
  EXPECT_EQ(fs::path(platform::documentsFolder()), t.home() / "Documents");
}

// A plain file stands where the Documents folder goes, so the data folder cannot be made. The load
// must report that once, not mention Settings.ini, and count it as 1 error in the footer.
void dataFolderCannotBeMade(FileSystemCases& t) {
  fs::remove_all(t.home() / "Documents");
  writeFile(t.home() / "Documents", "a file where the folder should be");
  Plugin& p = t.newInstance();
  writeFile(t.home() / "i.txt", kLayer);
  const std::string log = t.load(p, t.home() / "i.txt");
  const std::string said = "ERROR: the data folder \"" + (t.home() / "Documents" / "Velostrin").string() +
                           "\" cannot be created (";
  ASSERT_NE(log.find(said), std::string::npos) << log;
  // A second search starting past the first match must fail, so the message appears exactly once.
  EXPECT_EQ(log.find(said, log.find(said) + 1), std::string::npos) << log;
  EXPECT_EQ(log.find("Settings.ini"), std::string::npos) << log;
  EXPECT_FALSE(t.saysNoErrors(log)) << log;
  EXPECT_NE(log.find("1 ERRORS DETECTED"), std::string::npos) << log;
}
#endif

// An unknown directive in Settings.ini must report an ERROR, and the load must not end with the
// 0-errors footer.
void settingsErrorNeverUnderZeroErrors(FileSystemCases& t) {
  Plugin& p = t.newInstance();
  writeFile(fs::path(p.names.dataFolder) / "Settings.ini", "NOSUCHDIRECTIVE 1, 2\r\n");
  writeFile(t.home() / "i.txt", kLayer);
  const std::string log = t.load(p, t.home() / "i.txt");
  ASSERT_NE(log.find("ERROR:"), std::string::npos) << log;
  EXPECT_FALSE(t.saysNoErrors(log)) << log;
}

// Temporaries are named target + ".part" + process id + "-" + counter. A write of the target
// removes the one from a process that cannot exist and this process's unused one. It leaves alone
// names of another shape, another target's temporaries and one from a running process.
void staleWriteTemporariesGo(FileSystemCases& t) {
  const fs::path dir = t.home() / "tapes";
  const fs::path target = dir / "take.tap";
  const std::string own = std::to_string(platform::currentProcessId());
  const fs::path dead = dir / (std::string("take.tap.part") + kDeadProcess + "-12");
  const fs::path ownStale = dir / ("take.tap.part" + own + "-999999");
  writeFile(dead, std::string(4096, 'x'));
  writeFile(ownStale, "half");
  // Not ours, or maybe live: never touched.
  const fs::path users[] = {dir / "take.tap.partial", dir / "take.tap.part12-x", dir / "other.tap.part" / "x",
                            dir / (std::string("other.tap.part") + kDeadProcess + "-1")};
  for (const fs::path& u : users) writeFile(u, "user");
#ifndef _WIN32
  // Process 1 runs on every POSIX system, so its temporary counts as live.
  const fs::path live = dir / "take.tap.part1-3";  // process 1 always runs
  writeFile(live, "live");
#endif
  ASSERT_TRUE(platform::writeFileWhole(target.string(), "rows", 4));
  EXPECT_EQ(readFile(target), "rows");
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_FALSE(fs::exists(ownStale));
  for (const fs::path& u : users) EXPECT_TRUE(fs::exists(u)) << u;
#ifndef _WIN32
  EXPECT_TRUE(fs::exists(live));
#endif
  // A temporary this process is writing right now stays.
  const std::string writing = platform::temporaryNameBeside(target.string());
  writeFile(writing, "in progress");
  ASSERT_TRUE(platform::writeFileWhole(target.string(), "more", 4));
  EXPECT_TRUE(fs::exists(writing));
  platform::releaseTemporaryName(writing);
  ASSERT_TRUE(platform::writeFileWhole(target.string(), "last", 4));
  EXPECT_FALSE(fs::exists(writing));
}

// A dead process's import folder ("Bank.part" + id + "-4") is removed whole, with its samples, and
// the count returned is 1, while the finished Bank import is untouched. In the cache,
// removeStaleTemporariesIn matches names by the given ending: the partial conversion goes and the
// finished file stays.
void staleImportFoldersGo(FileSystemCases& t) {
  const fs::path imported = t.home() / "Documents" / "Velostrin" / "Imported";
  const fs::path stale = imported / (std::string("Bank.part") + kDeadProcess + "-4");
  writeFile(stale / "samples" / "0001.wav", "RIFF");
  writeFile(stale / "0000_ALL_INSTRUMENTS.txt", "x");
  writeFile(imported / "Bank" / "0000_ALL_INSTRUMENTS.txt", "the good import");
  EXPECT_EQ(platform::removeStaleTemporaries((imported / "Bank").string()), 1);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_EQ(readFile(imported / "Bank" / "0000_ALL_INSTRUMENTS.txt"), "the good import");

  const fs::path cache = t.home() / "Documents" / "Velostrin" / "Cache";
  const fs::path partial = cache / (std::string("a.flac_1_2.wav.part") + kDeadProcess + "-0.wav");
  writeFile(partial, "RIFF");
  writeFile(cache / "a.flac_1_2.wav", "cached");
  EXPECT_EQ(platform::removeStaleTemporariesIn(cache.string(), ".wav"), 1);
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_TRUE(fs::exists(cache / "a.flac_1_2.wav"));
}

#ifndef _WIN32
// The fake ffmpeg copies good.wav to its last argument, which is the output. The source name is
// 186 'n's plus ".ogg", 190 characters, yet every cache name must stay within 200 characters. A
// second source with the same long start must get its own cache file, making 2. With DEBUG 0, a
// missing converter, an exit code of 1 and an unreadable source must each say why the conversion
// failed.
void longSourceNameConvertsAndFailuresSayWhy(FileSystemCases& t) {
  Plugin& p = t.newInstance();
  const fs::path audio = t.home() / "audio";
  const std::string good = (audio / "good.wav").string();
  test::writeBytes(good,
                   test::wavFile({3, 1, 8000, 32, test::encodeFloats({0.5}, 4, test::Endian::kLittle)}));
  const fs::path script = audio / "fake-ffmpeg";
  // The loop leaves $out holding the last argument, and cp writes the good WAV there.
  writeFile(script, "#!/bin/sh\nfor out; do :; done\ncp \"" + good + "\" \"$out\"\n");
  fs::permissions(script, fs::perms::owner_all);
  copyText(p.names.ffmpegPath, script.string());
  const std::string source = (audio / (std::string(186, 'n') + ".ogg")).string();
  writeFile(source, "OggS" + std::string(64, '\1'));
  float rate = 0.0f;
  int32_t channels = 0, count = 0;
  clearLog(p.log);
  ASSERT_TRUE(probeAudioFile(p, source.c_str(), rate, channels, count)) << logText(p.log);
  EXPECT_EQ(count, 1);
  for (const platform::DirEntry& e :
       platform::listDirectory((fs::path(p.names.documentsFolder) / "Cache").string()))
    EXPECT_LE(e.name.size(), 200u) << e.name;
  // A second source of the same long start gets a cache file of its own.
  const std::string other = (audio / (std::string(186, 'n') + "x.ogg")).string();
  writeFile(other, "OggS" + std::string(64, '\2'));
  EXPECT_TRUE(probeAudioFile(p, other.c_str(), rate, channels, count));
  EXPECT_EQ(platform::listDirectory((fs::path(p.names.documentsFolder) / "Cache").string()).size(), 2u);

  // Why a conversion failed, at DEBUG 0.
  p.log.debugLevel = 0;
  const std::string third = (audio / "third.ogg").string();
  writeFile(third, "OggS" + std::string(64, '\3'));
  // Points the converter path at a file that does not exist, for the "is not there any more"
  // message.
  copyText(p.names.ffmpegPath, (audio / "gone-ffmpeg").string());
  clearLog(p.log);
  EXPECT_FALSE(probeAudioFile(p, third.c_str(), rate, channels, count));
  EXPECT_NE(logText(p.log).find("is not there any more"), std::string::npos) << logText(p.log);
  writeFile(script, "#!/bin/sh\nexit 1\n");
  copyText(p.names.ffmpegPath, script.string());
  clearLog(p.log);
  EXPECT_FALSE(probeAudioFile(p, third.c_str(), rate, channels, count));
  EXPECT_NE(logText(p.log).find("FFMPEG ended with code 1"), std::string::npos) << logText(p.log);
  // A long source name and the cache folder stay whole in the message.
  const std::string longSource = (audio / (std::string(186, 'n') + "y.ogg")).string();
  writeFile(longSource, "OggS" + std::string(64, '\4'));
  clearLog(p.log);
  EXPECT_FALSE(probeAudioFile(p, longSource.c_str(), rate, channels, count));
  const std::string cache = (fs::path(p.names.documentsFolder) / "Cache").string();
  EXPECT_NE(logText(p.log).find("\"" + longSource + "\". FFMPEG ended with code 1"), std::string::npos)
      << logText(p.log);
  EXPECT_NE(logText(p.log).find("could not write into \"" + cache + "\""), std::string::npos)
      << logText(p.log);
  // A file that is there but cannot be read says so, not "not found"
  // (root's file identity is lowered, or it would read it anyway).
  fs::permissions(third, fs::perms::none);
  {
    // Runs the read as a lowered identity, so a root run cannot open the file anyway. The case is
    // skipped where that identity cannot reach the temporary folder.
    const LoweredFileIdentity lowered(audio, t.home());
    if (!lowered.reachable()) GTEST_SKIP() << "the temporary folder is out of an unprivileged user's reach";
    clearLog(p.log);
    EXPECT_FALSE(probeAudioFile(p, third.c_str(), rate, channels, count));
  }
  EXPECT_NE(logText(p.log).find("\"" + third + "\" cannot be opened for reading"), std::string::npos)
      << logText(p.log);
  EXPECT_EQ(logText(p.log).find("not found"), std::string::npos) << logText(p.log);
}
#endif

// Appends 40-character folders until the path is over 600 characters. It then loads an instrument
// and its sample from there: 9600 zero bytes of 16-bit mono, 4800 frames. It passes if the load
// has no errors and the sample slot has a length.
void deepFolders(FileSystemCases& t) {
  Plugin& p = t.newInstance();
  fs::path deep = t.home();
  while (deep.string().size() < 600) deep /= std::string(40, 'd');
  const std::string tone(9600, '\0');
  test::writeBytes(deep / "tone.wav", test::wavFile({1, 1, 48000, 16, tone}));
  writeFile(deep / "deep.txt", "SAMPLE 0, \"tone.wav\", 0, 60\r\n" + kLayer);
  const std::string log = t.load(p, deep / "deep.txt");
  EXPECT_TRUE(t.saysNoErrors(log)) << log;
  EXPECT_EQ(p.samples.slots[0].length > 0, true) << log;
}

void unicodeAndCrOnlyFilesReadAsText(FileSystemCases& t) {
  Plugin& p = t.newInstance();
  // Writes a byte order mark (FE FF big-endian, FF FE little-endian), then each ASCII character as
  // two bytes with the zero on the side the order calls for. é is written as U+00E9 in a comment.
  auto utf16 = [&](bool big) {
    std::string out = big ? std::string("\xfe\xff", 2) : std::string("\xff\xfe", 2);
    for (unsigned char c : std::string("a = 1 # caf")) {
      out += big ? std::string(1, '\0') + static_cast<char>(c) : std::string(1, static_cast<char>(c)) + '\0';
    }
    out += big ? std::string("\x00\xe9", 2) : std::string("\xe9\x00", 2);
    for (unsigned char c : std::string("\r\nLAYER\r\nOUT = a\r\n"))
      out += big ? std::string(1, '\0') + static_cast<char>(c) : std::string(1, static_cast<char>(c)) + '\0';
    return out;
  };
  // UTF-32 read as single bytes held a zero after every character:
  // no line compiled, and the load said 0 errors and played silence.
  auto utf32 = [&](bool big, bool mark) {
    std::string out;
    auto unit = [&](uint32_t code) {
      // Writes the four bytes of one code unit, most significant first when big, least significant
      // first otherwise.
      for (int k = 0; k < 4; ++k) out += static_cast<char>(code >> (8 * (big ? 3 - k : k)));
    };
    if (mark) unit(0xfeff);
    for (unsigned char c : std::string("a = 1 # caf\xe9 ")) unit(c);
    unit(0x1f3b9);  // a character beyond 16 bits, in the comment
    for (unsigned char c : std::string("\r\nLAYER\r\nOUT = a\r\n")) unit(c);
    return out;
  };
  // Each file declares a = 1 and then OUT = a in a LAYER. Each must compile with no errors and
  // give exactly one section, whatever its encoding or line ending. The files include UTF-32
  // without a mark and a CR-only file.
  const std::pair<const char*, std::string> files[] = {
      {"le.txt", utf16(false)},
      {"be.txt", utf16(true)},
      {"le-no-mark.txt", utf16(false).substr(2)},
      {"utf32-le.txt", utf32(false, true)},
      {"utf32-be.txt", utf32(true, true)},
      {"utf32-le-no-mark.txt", utf32(false, false)},
      {"utf32-be-no-mark.txt", utf32(true, false)},
      {"cr.txt", "a = 1\rLAYER\rOUT = a\r"},
  };
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    writeFile(t.home() / name, bytes);
    const std::string log = t.load(p, t.home() / name);
    EXPECT_TRUE(t.saysNoErrors(log)) << log;
    EXPECT_EQ(p.layers.sectionCounter.load(), 1) << log;
  }
}

#ifndef _WIN32
// Caps this process's file size at 1024 bytes and tries to write 64 KiB over the settings file.
// The write must report failure, leave the old contents, and leave no Settings.ini.part temporary
// behind.
void writeAtEndOfDiskKeepsFile(FileSystemCases& t) {
  const fs::path target = t.home() / "Settings.ini";
  writeFile(target, "the user's settings");
  const std::string big(64 * 1024, 'x');
  bool written = false;
  {
    // The cap holds only within this scope; active() shows that the system accepted it.
    const test::FileSizeLimit limit(1024);
    ASSERT_TRUE(limit.active());
    written = platform::writeFileWhole(target.string(), big.data(), big.size());
  }
  EXPECT_FALSE(written);
  EXPECT_EQ(readFile(target), "the user's settings");
  int temporaries = 0;
  for (const auto& e : fs::directory_iterator(t.home()))
    if (e.path().filename().string().rfind("Settings.ini.part", 0) == 0) ++temporaries;
  EXPECT_EQ(temporaries, 0);
}
#endif

// Runs every case in the table, each under its own name and its own temporary home. Cases that
// depend on POSIX behaviour are left out on Windows.
TEST_F(FileSystemCases, OrdinaryMachines) {
  const FileSystemCase cases[] = {
      {"no Documents folder: the whole data folder is made", noDocumentsFolder},
#ifndef _WIN32
      {"the desktop's documents folder is elsewhere", documentsFolderElsewhere},
      {"a relative documents folder in the environment is ignored", relativeDocumentsFolderIgnored},
      {"the home folder itself means no documents folder", homeFolderIsNoDocumentsFolder},
      {"a data folder that cannot be made is said once, and counted", dataFolderCannotBeMade},
#endif
      {"an ERROR from Settings.ini is never under a footer of 0 errors", settingsErrorNeverUnderZeroErrors},
      {"stale temporaries of killed writes go when the target is written again", staleWriteTemporariesGo},
      {"stale import folders and conversions go, whole", staleImportFoldersGo},
#ifndef _WIN32
      {"a source name of 190 characters converts, and failures say why",
       longSourceNameConvertsAndFailuresSayWhy},
#endif
      {"an instrument and its sample deep in folders", deepFolders},
      {"UTF-16 and UTF-32 (both byte orders) and CR-only files read as text",
       unicodeAndCrOnlyFilesReadAsText},
#ifndef _WIN32
      {"a write that meets the end of the disk leaves the file as it was", writeAtEndOfDiskKeepsFile},
#endif
  };
  for (const FileSystemCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case in a home of its own.
    test::TempHome home;
    // Lets the case reach this home through home(); cleared afterwards, before the home is
    // destroyed at the end of the iteration.
    caseHome_ = &home;
    c.run(*this);
    caseHome_ = nullptr;
  }
}

}  // namespace
}  // namespace velostrin
