#include "platform/platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "support/time_bound.h"

namespace velostrin::platform {
namespace {

namespace fs = std::filesystem;

// ---- child mode -----------------------------------------------------------
// runProcess tests start this test binary again with the variable below set to
// a file name. Before any test runs, such a child writes its arguments (after
// the exit code in argv[1]) to that file, each ended by a NUL, and exits with
// the code: the arguments come back exactly as the child's C runtime parsed
// its command line.
constexpr const char* kChildVariable = "VELOSTRIN_PLATFORM_TEST_CHILD";

std::vector<std::string> ownArguments() {
#ifdef _WIN32
  return std::vector<std::string>(__argv, __argv + __argc);
#else
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i] == '\0') {
      args.push_back(all.substr(start, i - start));
      start = i + 1;
    }
  }
  return args;
#endif
}

const bool kRunningAsChild = [] {
  const char* out = std::getenv(kChildVariable);
  if (out == nullptr || out[0] == '\0') return false;
  std::vector<std::string> args = ownArguments();
  std::ofstream file(out, std::ios::binary);
  for (size_t i = 2; i < args.size(); ++i) file << args[i] << '\0';
  file.close();
  std::exit(args.size() > 1 ? std::atoi(args[1].c_str()) : 99);
  return true;
}();

void setEnv(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value != nullptr ? value : "");
#else
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
#endif
}

// Restores an environment variable when it goes out of scope.
class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : name_(name) {
    const char* v = std::getenv(name);
    had_ = v != nullptr;
    if (had_) old_ = v;
  }
  ~EnvGuard() { setEnv(name_, had_ ? old_.c_str() : nullptr); }

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

std::string utf8(const fs::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

// Writes `bytes` bytes into a file.
void writeFile(const fs::path& p, size_t bytes) {
  std::ofstream out(p, std::ios::binary);
  out << std::string(bytes, 'x');
}

// A fresh folder under the system's temporary folder, removed afterwards.
class PlatformFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    root_ = fs::temp_directory_path() / ("velostrin-platform-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(root_);
    rootText_ = utf8(root_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // The path of a name inside the folder, in UTF-8.
  std::string at(const std::string& name) const { return joinPath(rootText_, name); }

  fs::path root_;
  std::string rootText_;
};

// ---- path texts -----------------------------------------------------------

// '|' in the expected texts stands for this platform's separator.
std::string withSeparator(std::string text) {
  for (char& c : text) {
    if (c == '|') c = kPathSeparator;
  }
  return text;
}

TEST(PlatformPaths, JoinPathPutsExactlyOneSeparator) {
  struct Case {
    const char* folder;
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {"a", "b", "a|b"},
      {"a/", "b", "a|b"},
      {"a\\", "b", "a|b"},
      {"a//", "b", "a|b"},
      {"a", "/b", "a|b"},
      {"a/", "\\b", "a|b"},
      {"x/y", "z.txt", "x/y|z.txt"},  // separators inside the folder stay
      {"C:\\Docs\\", "Velostrin", "C:\\Docs|Velostrin"},
      {"/", "tmp", "|tmp"},
      {"", "name", "name"},
      {"dir", "sub/file", "dir|sub/file"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(joinPath(c.folder, c.name), withSeparator(c.expected))
        << "joinPath(\"" << c.folder << "\", \"" << c.name << "\")";
  }
}

TEST(PlatformPaths, NativePathTurnsEverySeparatorIntoThePlatformOne) {
  struct Case {
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      {"", ""},
      {"plain.txt", "plain.txt"},
      {"Samples\\Piano\\C4.wav", "Samples|Piano|C4.wav"},
      {"Samples/Piano/C4.wav", "Samples|Piano|C4.wav"},
      {"mixed\\and/both\\", "mixed|and|both|"},
      {"\\\\server\\share", "||server|share"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nativePath(c.path), withSeparator(c.expected)) << "nativePath(\"" << c.path << "\")";
  }
}

// ---- files ----------------------------------------------------------------

TEST_F(PlatformFiles, PathsWrittenWithEitherSeparatorOpen) {
  fs::create_directory(root_ / "Samples");
  writeFile(root_ / "Samples" / "C4.wav", 10);
  const std::string backslashed = rootText_ + "\\Samples\\C4.wav";
  const std::string slashed = rootText_ + "/Samples/C4.wav";
  EXPECT_TRUE(fileExists(backslashed));
  EXPECT_TRUE(fileExists(slashed));
  EXPECT_EQ(fileSize(backslashed), 10);
  EXPECT_TRUE(directoryExists(rootText_ + "\\Samples\\"));
  EXPECT_EQ(listDirectory(rootText_ + "\\Samples").size(), 1u);
}

// Zeroed page blocks read as zero however often a block of the same size was
// written, given back and taken again, and blocks of other sizes stay apart.
TEST(PlatformZeroedPages, BlocksTakenAgainAfterUseReadAsZero) {
  const size_t sizes[] = {1, 4096, 65536, 3 * 65536 + 100};
  for (int round = 0; round < 3; ++round) {
    std::vector<unsigned char*> blocks;
    for (size_t bytes : sizes) {
      auto* block = static_cast<unsigned char*>(allocateZeroedPages(bytes));
      ASSERT_NE(block, nullptr) << bytes;
      for (size_t i = 0; i < bytes; ++i) ASSERT_EQ(block[i], 0) << bytes << " at " << i << ", round " << round;
      std::memset(block, 0xA5, bytes);
      blocks.push_back(block);
    }
    for (size_t k = 0; k < blocks.size(); ++k) freeZeroedPages(blocks[k], sizes[k]);
  }
  freeZeroedPages(nullptr, 4096);  // nothing to give back
}

TEST_F(PlatformFiles, TellsFilesFromFolders) {
  fs::create_directory(root_ / "folder");
  writeFile(root_ / "file.txt", 3);
  EXPECT_TRUE(fileExists(at("file.txt")));
  EXPECT_FALSE(directoryExists(at("file.txt")));
  EXPECT_TRUE(directoryExists(at("folder")));
  EXPECT_FALSE(fileExists(at("folder")));
  EXPECT_FALSE(fileExists(at("missing")));
  EXPECT_FALSE(directoryExists(at("missing")));
  // Either kind in one question.
  EXPECT_TRUE(fileOrDirectoryExists(at("file.txt")));
  EXPECT_TRUE(fileOrDirectoryExists(at("folder")));
  EXPECT_FALSE(fileOrDirectoryExists(at("missing")));
  EXPECT_FALSE(fileOrDirectoryExists(""));
  EXPECT_EQ(fileSize(at("missing")), -1);
  EXPECT_EQ(fileSize(at("folder")), -1);
  EXPECT_EQ(fileLastWriteTime(at("missing")), -1);
}

#ifndef _WIN32
// A program is found on a PATH-style list only as a regular, executable file
// in an absolute folder, and is given as an absolute path.
TEST_F(PlatformFiles, FindsAnExecutableOnlyInAbsoluteFoldersOfTheSearchPath) {
  for (const char* folder : {"plain", "exec", "dir", "link", "later"}) fs::create_directory(root_ / folder);
  writeFile(root_ / "plain" / "tool", 3);  // not executable
  writeFile(root_ / "exec" / "tool", 3);
  fs::permissions(root_ / "exec" / "tool", fs::perms::owner_exec, fs::perm_options::add);
  fs::create_directory(root_ / "dir" / "tool");  // a folder of that name
  fs::create_symlink(root_ / "exec" / "tool", root_ / "link" / "tool");
  writeFile(root_ / "later" / "tool", 3);
  fs::permissions(root_ / "later" / "tool", fs::perms::owner_exec, fs::perm_options::add);
  const std::string exec = fs::canonical(root_ / "exec" / "tool").string();
  const std::string later = fs::canonical(root_ / "later" / "tool").string();
  struct Case {
    std::string name;
    std::string path;
    std::string found;
  };
  const Case cases[] = {
      {"tool", at("plain") + ":" + at("dir") + ":" + at("exec"), exec},
      {"tool", at("exec") + ":" + at("later"), exec},
      {"tool", at("link"), exec},  // a link resolves to its file
      {"tool", ":" + at("plain") + "::" + at("later") + ":", later},
      {"tool", at("plain") + ":" + at("dir"), ""},
      {"tool", "", ""},
      {"tool", "relative:./exec", ""},
      {"", at("exec"), ""},
      {"exec/tool", rootText_, ""},  // a name with a folder is not searched
      {"..", at("exec"), ""},
      {"missing", at("exec"), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(findExecutableInSearchPath(c.name, c.path), c.found) << c.name << " in " << c.path;
  }
}
#endif

TEST_F(PlatformFiles, OnlyRegularFilesOpenForReading) {
  fs::create_directory(root_ / "folder");
  writeFile(root_ / "file.txt", 3);
  struct Case {
    std::string path;
    bool opens;
    bool notAFile;
  };
  std::vector<Case> cases = {
      {at("file.txt"), true, false}, {rootText_ + "\\file.txt", true, false},
      {at("folder"), false, true},   {rootText_, false, true},
      {at("missing"), false, false}, {"", false, false},
#ifdef _WIN32
      {"NUL", false, true},          {"CON", false, true},
      {at("COM1.txt"), false, true}, {"\\\\.\\PhysicalDrive0", false, true},
#else
      {"/dev/zero", false, true},
      {"/dev/null", false, true},
      {"/", false, true},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    bool notAFile = !c.notAFile;
    std::FILE* f = openRegularFile(c.path, &notAFile);
    EXPECT_EQ(f != nullptr, c.opens);
    EXPECT_EQ(notAFile, c.notAFile);
    if (f) {
      char bytes[8] = {};
      EXPECT_EQ(std::fread(bytes, 1, sizeof bytes, f), 3u);
      std::fclose(f);
    }
  }
  EXPECT_EQ(openRegularFile(at("folder")), nullptr);  // the flag is optional
}

TEST(PlatformPaths, ReservedDeviceNamesAreKnownInEveryFolder) {
  struct Case {
    const char* path;
    bool device;
  };
  const Case cases[] = {
      {"CON", true},
      {"con", true},
      {"NUL", true},
      {"nul.txt", true},
      {"C:\\x\\aux.wav", true},
      {"x/PRN", true},
      {"COM1", true},
      {"lpt9.kbm", true},
      {"COM0", true},
      {"CONIN$", true},
      {"conout$", true},
      {"NUL ", true},
      {"NUL.", true},
      {"C:NUL", true},
      {"\\\\.\\pipe\\x", true},
      {"//./COM3", true},
      {"COM", false},
      {"COM10", false},
      {"CONSOLE", false},
      {"NULL", false},
      {"LPTX", false},
      {"x\\CON\\file.txt", false},
      {"", false},
      {"instrument.txt", false},
      {"\\\\?\\C:\\x.txt", false},
      {"\\\\server\\share\\nul2", false},
  };
  for (const Case& c : cases) EXPECT_EQ(namesReservedDevice(c.path), c.device) << c.path;
}

TEST_F(PlatformFiles, NamesAreUtf8) {
  const std::string name = "Gr\xC3\xBC\xC3\x9F\x65 \xE2\x99\xAA.txt";  // "Grüße ♪.txt"
  writeFile(root_ / fs::path(std::u8string(name.begin(), name.end())), 5);
  EXPECT_TRUE(fileExists(at(name)));
  EXPECT_EQ(fileSize(at(name)), 5);
  std::vector<DirEntry> entries = listDirectory(rootText_);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, name);
}

TEST_F(PlatformFiles, CreateDirectoryIsOneLevelAndAcceptsAnExistingFolder) {
  EXPECT_TRUE(createDirectory(at("new")));
  EXPECT_TRUE(fs::is_directory(root_ / "new"));
  EXPECT_TRUE(createDirectory(at("new")));  // already there
  EXPECT_FALSE(createDirectory(at("missing/child")));
  writeFile(root_ / "file", 1);
  EXPECT_FALSE(createDirectory(at("file")));
}

TEST_F(PlatformFiles, DeleteAndRename) {
  writeFile(root_ / "a", 1);
  writeFile(root_ / "b", 2);
  EXPECT_TRUE(renameFile(at("a"), at("b")));  // replaces b
  EXPECT_FALSE(fileExists(at("a")));
  EXPECT_EQ(fileSize(at("b")), 1);
  EXPECT_FALSE(renameFile(at("a"), at("c")));
  EXPECT_TRUE(deleteFile(at("b")));
  EXPECT_FALSE(fileExists(at("b")));
  EXPECT_FALSE(deleteFile(at("b")));
}

TEST_F(PlatformFiles, WriteFileWholeReplacesOnlyWhenEveryByteIsWritten) {
  const std::string target = at("whole.txt");
  const std::string first = "first take";
  ASSERT_TRUE(writeFileWhole(target, first.data(), first.size()));
  EXPECT_EQ(fileSize(target), static_cast<int64_t>(first.size()));
  ASSERT_TRUE(writeFileWhole(target, "", 0));  // an empty file is a whole file too
  EXPECT_EQ(fileSize(target), 0);
  ASSERT_TRUE(writeFileWhole(target, first.data(), first.size()));

  // Targets that cannot be written: a folder in the way, a missing folder.
  // The earlier file stays, and no temporary file is left beside anything.
  ASSERT_TRUE(createDirectory(at("folder")));
  EXPECT_FALSE(writeFileWhole(at("folder"), first.data(), first.size()));
  EXPECT_TRUE(directoryExists(at("folder")));
  EXPECT_FALSE(writeFileWhole(at("missing/whole.txt"), first.data(), first.size()));
  EXPECT_EQ(fileSize(target), static_cast<int64_t>(first.size()));
  std::vector<std::string> names;
  for (const DirEntry& e : listDirectory(rootText_)) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"folder", "whole.txt"}));
}

TEST_F(PlatformFiles, FileSizeHoldsSizesBeyondFourGigabytes) {
  const uintmax_t size = (uintmax_t{5} << 30) + 7;  // sparse: no data is written
  writeFile(root_ / "big", 0);
  std::error_code ec;
  fs::resize_file(root_ / "big", size, ec);
  if (ec) GTEST_SKIP() << "cannot make a large file here: " << ec.message();
  EXPECT_EQ(fileSize(at("big")), static_cast<int64_t>(size));
}

TEST_F(PlatformFiles, LastWriteTimeIsInWindowsFileTimeUnits) {
  using namespace std::chrono;
  writeFile(root_ / "f", 1);
  // 2020-01-01 00:00:00 UTC is 13222310400 s after 1601-01-01.
  sys_time<nanoseconds> when = sys_days{year{2020} / January / 1};
  int64_t expected = 132223104000000000LL;
#ifndef _WIN32
  when += nanoseconds{123456700};  // the sub-second part, in 100 ns steps
  expected += 1234567;
#endif
  fs::last_write_time(root_ / "f", file_clock::from_sys(when));
  EXPECT_EQ(fileLastWriteTime(at("f")), expected);
}

TEST_F(PlatformFiles, ListDirectorySortsByByteOrderAndMarksFolders) {
  for (const char* name : {"b.txt", "a.txt", "Z.txt", "_x", "a"}) writeFile(root_ / name, 1);
  fs::create_directory(root_ / "dir");
  std::vector<DirEntry> entries = listDirectory(rootText_ + kPathSeparator);
  std::vector<std::string> names;
  for (const DirEntry& e : entries) {
    names.push_back(e.name);
    EXPECT_EQ(e.isDirectory, e.name == "dir") << e.name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Z.txt", "_x", "a", "a.txt", "b.txt", "dir"}));
  EXPECT_TRUE(listDirectory(at("missing")).empty());
  // The listing with its outcome tells a folder that cannot be listed from
  // an empty one.
  std::vector<DirEntry> listed = {DirEntry{"stale", false}};
  EXPECT_TRUE(listDirectory(rootText_, &listed));
  EXPECT_EQ(listed.size(), entries.size());
  fs::create_directory(root_ / "empty");
  EXPECT_TRUE(listDirectory(at("empty"), &listed));
  EXPECT_TRUE(listed.empty());
  listed = {DirEntry{"stale", false}};
  EXPECT_FALSE(listDirectory(at("missing"), &listed));
  EXPECT_TRUE(listed.empty());
  EXPECT_FALSE(listDirectory(at("a.txt"), &listed));
}

// ---- folders --------------------------------------------------------------

TEST_F(PlatformFiles, DocumentsFolderFollowsTheDesktopUnderAnExistingHome) {
#ifdef _WIN32
  EXPECT_FALSE(documentsFolder().empty());
#else
  EnvGuard xdg("XDG_DOCUMENTS_DIR");
  EnvGuard home("HOME");
  EnvGuard config("XDG_CONFIG_HOME");
  setEnv("XDG_CONFIG_HOME", nullptr);
  setEnv("XDG_DOCUMENTS_DIR", "/data/my docs");
  setEnv("HOME", rootText_.c_str());
  EXPECT_EQ(documentsFolder(), "/data/my docs");
  setEnv("XDG_DOCUMENTS_DIR", "");
  EXPECT_EQ(documentsFolder(), rootText_ + "/Documents");
  setEnv("XDG_DOCUMENTS_DIR", nullptr);
  setEnv("HOME", (rootText_ + "/").c_str());
  EXPECT_EQ(documentsFolder(), rootText_ + "/Documents");
  EXPECT_EQ(documentsFolderNote(), "");
#endif
}

#ifndef _WIN32
// A home that is missing (system accounts have HOME=/nonexistent) or that
// the account cannot write in is never made: the data folder goes where it
// can be made without it, and the note for the log says where.
TEST_F(PlatformFiles, DocumentsFolderNeverMakesAMissingHome) {
  EnvGuard xdg("XDG_DOCUMENTS_DIR"), home("HOME"), config("XDG_CONFIG_HOME"), data("XDG_DATA_HOME"),
      tmp("TMPDIR");
  setEnv("XDG_DOCUMENTS_DIR", nullptr);
  setEnv("XDG_CONFIG_HOME", nullptr);
  fs::create_directories(root_ / "tmp");
  setEnv("TMPDIR", at("tmp").c_str());
  const std::string missingHome = at("no/such/home");
  const std::string privateTmp = at("tmp") + "/velostrin-" + std::to_string(::getuid());
  fs::create_directories(root_ / "readonly");
  fs::permissions(root_ / "readonly", fs::perms::owner_read | fs::perms::owner_exec);
  // Root writes anywhere: the read-only home is one only for other accounts.
  const bool readOnlyHolds = ::access(at("readonly").c_str(), W_OK) != 0;
  struct Case {
    const char* what;
    std::string home, dataHome, documentsDir, expected;
  };
  const Case cases[] = {
      {"a missing home", missingHome, "", "", privateTmp},
      {"a missing home, XDG_DATA_HOME elsewhere", missingHome, at("data"), "", at("data")},
      {"a missing home, XDG_DATA_HOME below it", missingHome, missingHome + "/.local/share", "", privateTmp},
      {"a missing home, XDG_DOCUMENTS_DIR below it", missingHome, "", missingHome + "/Docs", privateTmp},
      {"a home the account cannot write in", at("readonly"), "", "",
       readOnlyHolds ? privateTmp : at("readonly") + "/Documents"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setEnv("HOME", c.home.c_str());
    setEnv("XDG_DATA_HOME", c.dataHome.empty() ? nullptr : c.dataHome.c_str());
    setEnv("XDG_DOCUMENTS_DIR", c.documentsDir.empty() ? nullptr : c.documentsDir.c_str());
    const std::string folder = documentsFolder();
    EXPECT_EQ(folder, c.expected);
    EXPECT_TRUE(createDirectories(joinPath(folder, "Velostrin")));
    EXPECT_FALSE(fs::exists(root_ / "no"));
    const std::string note = documentsFolderNote();
    if (c.expected == at("readonly") + "/Documents") {
      EXPECT_EQ(note, "");
    } else {
      EXPECT_NE(note.find(folder), std::string::npos) << note;
    }
  }
  // The private folder is this account's alone; a folder of its name that
  // others may write in is not used.
  struct stat st {};
  ASSERT_EQ(::lstat(privateTmp.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
  ::chmod(privateTmp.c_str(), 0777);
  setEnv("HOME", missingHome.c_str());
  setEnv("XDG_DATA_HOME", nullptr);
  setEnv("XDG_DOCUMENTS_DIR", nullptr);
  EXPECT_EQ(documentsFolder(), "");
  fs::permissions(root_ / "readonly", fs::perms::owner_all);
}
#endif

TEST(PlatformFolders, ModuleFileNameIsAbsoluteAndCanBeOverridden) {
  setModuleFileNameOverride("");
  const std::string real = moduleFileName();
  ASSERT_FALSE(real.empty());
  EXPECT_TRUE(fs::path(std::u8string(real.begin(), real.end())).is_absolute()) << real;
  EXPECT_TRUE(fileExists(real)) << real;

  setModuleFileNameOverride("C:\\Plugins\\MySynth_effect.dll");
  EXPECT_EQ(moduleFileName(), "C:\\Plugins\\MySynth_effect.dll");
  setModuleFileNameOverride("");
  EXPECT_EQ(moduleFileName(), real);
}

// ---- processes ------------------------------------------------------------

class PlatformProcess : public PlatformFiles {
 protected:
  // Runs this test binary as a child with the exit code and arguments given;
  // returns runProcess's answer and fills `echoed` with what the child got.
  int runChild(int exitCode, const std::vector<std::string>& args, std::vector<std::string>* echoed) {
    setModuleFileNameOverride("");
    const std::string out = at("child-args.bin");
    EnvGuard guard(kChildVariable);
    setEnv(kChildVariable, out.c_str());
    std::vector<std::string> argv{moduleFileName(), std::to_string(exitCode)};
    argv.insert(argv.end(), args.begin(), args.end());
    int code = runProcess(argv);
    echoed->clear();
    std::ifstream in(fs::path(std::u8string(out.begin(), out.end())), std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t start = 0;
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i] == '\0') {
        echoed->push_back(all.substr(start, i - start));
        start = i + 1;
      }
    }
    return code;
  }
};

TEST_F(PlatformProcess, PassesEveryArgumentUnchangedAndReturnsTheExitCode) {
  // The texts that need care in a Windows command line: blanks, quotes,
  // backslashes before quotes and at the end, empty arguments.
  const std::vector<std::string> args{
      "plain",          "with space",           "",
      "quote\"inside",  "\"quoted\"",           "trailing\\",
      "two\\\\",        "back\\\\\"slash",      "C:\\Program Files\\x\\",
      "tab\there",      "\\\\server\\share\\",  "-i",
  };
  std::vector<std::string> echoed;
  EXPECT_EQ(runChild(3, args, &echoed), 3);
  EXPECT_EQ(echoed, args);
  EXPECT_EQ(runChild(0, {}, &echoed), 0);
  EXPECT_TRUE(echoed.empty());
}

TEST_F(PlatformProcess, ReportsAProgramThatCannotStart) {
  EXPECT_EQ(runProcess({}), -1);
  EXPECT_EQ(runProcess({""}), -1);
  EXPECT_EQ(runProcess({at("no-such-program")}), -1);
#ifndef _WIN32
  writeFile(root_ / "not-executable", 4);  // a file without the execute permission
  EXPECT_EQ(runProcess({at("not-executable")}), -1);
#endif
}

// ---- libraries ------------------------------------------------------------

TEST(PlatformLibrary, LoadsASystemLibraryAndReportsFailures) {
#ifdef _WIN32
  const char* name = "kernel32.dll";
  const char* symbol = "GetTickCount";
#else
  const char* name = "libm.so.6";
  const char* symbol = "cos";
#endif
  std::string error;
  void* lib = loadLibrary(name, &error);
  ASSERT_NE(lib, nullptr) << error;
  EXPECT_NE(librarySymbol(lib, symbol), nullptr);
  EXPECT_EQ(librarySymbol(lib, "velostrin_no_such_symbol"), nullptr);
  freeLibrary(lib);

  error.clear();
  EXPECT_EQ(loadLibrary("velostrin-no-such-library-xyz", &error), nullptr);
  EXPECT_FALSE(error.empty());
}

// ---- time, messages, screen -----------------------------------------------

TEST(PlatformTime, TickCountIsMonotonicAndSleepWaits) {
  const uint64_t start = tickCountMs();
  sleepMs(40);
  yieldThread();
  const uint64_t end = tickCountMs();
  EXPECT_GE(end, start);
  EXPECT_GE(end - start, 25u);  // timer granularity may shave a few ms off
}

TEST(PlatformMessages, QuitMessageIsReported) {
#ifdef _WIN32
  EXPECT_FALSE(pumpMessages());
  postQuitMessage();
  EXPECT_TRUE(pumpMessages());
  EXPECT_FALSE(pumpMessages());  // removed from the queue
#else
  postQuitMessage();
  EXPECT_FALSE(pumpMessages());
#endif
}

// The loading popup lives on a thread of its own: it takes texts while it
// shows and ends when asked, leaving the caller's queue alone.
TEST(PlatformMessages, LoadingPopupShowsTextsAndEnds) {
  PopupFont font;
  ProgressPopup* popup = openProgressPopup("Velostrin is loading file \"x\"...", "LOADING 0%", font);
#ifdef _WIN32
  if (popup == nullptr) GTEST_SKIP() << "no window system";
#else
  EXPECT_EQ(popup, nullptr);
#endif
  font.height = -20;
  font.face = "Courier New";
  setProgressPopupText(popup, "LOADING 50%: LINE # 5/10, SAMPLES 0/0, LAYERS 1/2 ...", font);
  closeProgressPopup(popup);
  EXPECT_FALSE(pumpMessages());
}

// Loads in two instances at once open and close their popups back to back;
// on a busy machine a popup's thread may not have ended when its close
// stops waiting for it. Ending such a thread by force inside the window
// system or the heap would leave their locks held: afterwards windows,
// threads and memory are still to be had.
TEST(PlatformMessages, LoadingPopupsClosedAtOnceFromTwoThreadsLeaveTheProcessWorking) {
  velostrin::test::finishesWithin(240.0, "popups opened and closed from two threads", [] {
    auto openAndClose = [] {
      for (int i = 0; i < 12; ++i) {
        PopupFont font;
        ProgressPopup* popup = openProgressPopup("Velostrin is loading", "LOADING 0%", font);
        if (i % 2 == 0) setProgressPopupText(popup, "LOADING 50%", font);
        closeProgressPopup(popup);
      }
    };
    std::thread other(openAndClose);
    openAndClose();
    other.join();
    PopupFont font;
    ProgressPopup* popup = openProgressPopup("Velostrin is loading", "LOADING 0%", font);
    closeProgressPopup(popup);
    std::vector<char> memory(size_t{1} << 20, 1);
    std::thread last([&] { memory[12345] = 2; });
    last.join();
    EXPECT_EQ(memory[12345], 2);
  });
}

TEST(PlatformScreen, ScreenSizeAndDpiAwareness) {
  ScreenSize size = primaryScreenSize();
  EXPECT_GT(size.width, 0);
  EXPECT_GT(size.height, 0);
#ifdef _WIN32
  intptr_t context = makeDpiAware();
  EXPECT_EQ(context, currentDpiAwarenessContext());
#else
  EXPECT_EQ(size.width, 1920);
  EXPECT_EQ(size.height, 1080);
  EXPECT_EQ(makeDpiAware(), 0);
  EXPECT_EQ(currentDpiAwarenessContext(), 0);
#endif
}

}  // namespace
}  // namespace velostrin::platform
