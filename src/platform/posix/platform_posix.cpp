// The platform layer on Linux and other POSIX systems.
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_internal.h"

extern char** environ;

namespace velostrin::platform {

namespace {

// Seconds from 1601-01-01 (the Windows file-time epoch) to 1970-01-01.
constexpr int64_t kEpochDifferenceSeconds = 11644473600LL;

bool statPath(const std::string& path, struct stat* st) { return ::stat(nativePath(path).c_str(), st) == 0; }

std::string currentFolder() {
  std::string buf(256, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) {
      buf.resize(std::strlen(buf.c_str()));
      return buf;
    }
    if (errno != ERANGE) return std::string();
    buf.resize(buf.size() * 2);
  }
}

std::string executablePath() {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t len = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (len < 0) return std::string();
    if (static_cast<size_t>(len) < buf.size()) {
      buf.resize(static_cast<size_t>(len));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

// Makes a relative file name absolute against the current folder, dropping
// leading "./" parts; symbolic links are kept as they are, because the
// module's own name (not its target's) decides what it acts as.
std::string absolutePath(const std::string& name) {
  if (name.empty() || name[0] == '/') return name;
  std::string rest = name;
  while (rest.size() > 2 && rest[0] == '.' && rest[1] == '/') rest.erase(0, 2);
  std::string cwd = currentFolder();
  if (cwd.empty()) return name;
  return joinPath(cwd, rest);
}

void markerFunction() {}

}  // namespace

void* ownModuleHandle() {
  // The load address of the object holding this code (no window system uses
  // it here; it tells two loaded copies apart).
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&markerFunction), &info) == 0) return nullptr;
  return info.dli_fbase;
}

namespace detail {

std::string systemModuleFileName() {
  Dl_info info{};
  void* address = reinterpret_cast<void*>(&markerFunction);
#if defined(__GLIBC__)
  struct link_map* map = nullptr;
  if (::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) {
    return executablePath();
  }
  // The first entry of the link-map chain is the executable itself, for which
  // the loader only knows the name it was started by.
  if (map != nullptr && map->l_prev == nullptr) return executablePath();
#else
  if (::dladdr(address, &info) == 0) return executablePath();
#endif
  if (info.dli_fname == nullptr || info.dli_fname[0] == '\0') return executablePath();
  return absolutePath(info.dli_fname);
}

}  // namespace detail

namespace {

std::string homeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return home;
  struct passwd pw {};
  struct passwd* result = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result != nullptr &&
      result->pw_dir != nullptr && result->pw_dir[0] != '\0')
    return result->pw_dir;
  return std::string();
}

}  // namespace

// The folder a user-dirs.dirs line gives for `key`: a line KEY="value" where
// the value is an absolute path or starts with "$HOME/" (the only two forms
// the format allows), with backslash escapes. Empty when there is no such
// line, or when it names the home folder itself (the desktop's way to say
// "no such folder").
static std::string userDirsFolder(const std::string& text, const std::string& key, const std::string& home) {
  std::string found;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line[i] == '#') continue;
    if (line.compare(i, key.size(), key) != 0) continue;
    i = line.find_first_not_of(" \t", i + key.size());
    if (i == std::string::npos || line[i] != '=') continue;
    i = line.find_first_not_of(" \t", i + 1);
    if (i == std::string::npos || line[i] != '"') continue;
    std::string value;
    bool closed = false;
    for (++i; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        value += line[++i];
      } else if (line[i] == '"') {
        closed = true;
        break;
      } else {
        value += line[i];
      }
    }
    if (!closed) continue;
    std::string path;
    if (value.compare(0, 6, "$HOME/") == 0 || value == "$HOME") {
      if (home.empty()) continue;
      path = joinPath(home, value.size() > 6 ? value.substr(6) : std::string());
    } else if (!value.empty() && value[0] == '/') {
      path = value;
    } else {
      continue;
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    std::string bareHome = home;
    while (bareHome.size() > 1 && bareHome.back() == '/') bareHome.pop_back();
    found = path == bareHome ? std::string() : path;  // the last line wins
  }
  return found;
}

// The documents folder the desktop names, or the one under the home.
static std::string desktopDocumentsFolder() {
  // A relative value is ignored, as the base-directory rules ask: it would
  // put the data folder below whatever folder the host runs in.
  const char* xdg = std::getenv("XDG_DOCUMENTS_DIR");
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const std::string home = homeFolder();
  // The desktop's own setting: $XDG_CONFIG_HOME/user-dirs.dirs, by default
  // ~/.config/user-dirs.dirs.
  std::string config;
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  if (configHome != nullptr && configHome[0] == '/')
    config = configHome;
  else if (!home.empty())
    config = joinPath(home, ".config");
  if (!config.empty()) {
    if (std::FILE* f = openRegularFile(joinPath(config, "user-dirs.dirs"))) {
      std::string text;
      char chunk[4096];
      size_t got = 0;
      while (text.size() < (size_t{1} << 20) && (got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        text.append(chunk, got);
      std::fclose(f);
      const std::string folder = userDirsFolder(text, "XDG_DOCUMENTS_DIR", home);
      if (!folder.empty()) return folder;
    }
  }
  if (!home.empty()) return joinPath(home, "Documents");
  return std::string();
}

namespace {

// True when `path` is `folder` or lies inside it.
bool insideFolder(const std::string& path, const std::string& folder) {
  std::string bare = folder;
  while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
  if (bare.empty() || path.compare(0, bare.size(), bare) != 0) return false;
  return path.size() == bare.size() || path[bare.size()] == '/' || bare == "/";
}

// Whether folders can be made below the home without making the home
// itself: it exists and this account may write in it.
bool homeUsable(const std::string& home) {
  return !home.empty() && directoryExists(home) && ::access(home.c_str(), W_OK | X_OK) == 0;
}

// This account's own folder in the system's temporary directory, made
// private when missing. Empty when it cannot be made, or when a folder of
// that name is there that is not this account's private folder (another
// account may have put it, or a link, in the way).
std::string privateTemporaryFolder() {
  const char* tmp = std::getenv("TMPDIR");
  const std::string base = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  const std::string folder = joinPath(base, "velostrin-" + std::to_string(::getuid()));
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::string();
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 077) != 0)
    return std::string();
  return folder;
}

}  // namespace

std::string detail::systemDocumentsFolder(std::string* note) {
  if (note) note->clear();
  const std::string documents = desktopDocumentsFolder();
  const std::string home = homeFolder();
  // A home that is missing (system accounts have HOME=/nonexistent) or that
  // this account cannot write in is never made: a folder below it is used
  // only when it is there already.
  if (!documents.empty() &&
      (homeUsable(home) || !insideFolder(documents, home) || directoryExists(documents)))
    return documents;
  std::string folder;
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (dataHome != nullptr && dataHome[0] == '/' && (!insideFolder(dataHome, home) || directoryExists(dataHome)))
    folder = dataHome;
  else
    folder = privateTemporaryFolder();
  if (note)
    *note = (home.empty() ? std::string("There is no home folder")
                          : "The home folder \"" + home + "\" is missing or cannot be written") +
            ": the data folder is under \"" + folder + "\" instead.";
  return folder;
}

bool fileExists(const std::string& path) {
  struct stat st {};
  return statPath(path, &st) && S_ISREG(st.st_mode);
}

std::string findExecutableInSearchPath(const std::string& name, const std::string& searchPath) {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return {};
  size_t start = 0;
  while (start <= searchPath.size()) {
    size_t end = searchPath.find(':', start);
    if (end == std::string::npos) end = searchPath.size();
    const std::string folder = searchPath.substr(start, end - start);
    start = end + 1;
    if (folder.empty() || folder[0] != '/') continue;
    const std::string candidate = joinPath(folder, name);
    char resolved[PATH_MAX];
    if (::realpath(candidate.c_str(), resolved) == nullptr) continue;
    struct stat st {};
    if (::stat(resolved, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::access(resolved, X_OK) != 0) continue;
    return resolved;
  }
  return {};
}

std::string findExecutableOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  return path == nullptr ? std::string() : findExecutableInSearchPath(name, path);
}

std::FILE* openRegularFile(const std::string& path, bool* notAFile) {
  if (notAFile) *notAFile = false;
  // Opened without blocking, so that a pipe with no writer does not hold the
  // caller; the flag goes again once the file is known to be a regular one.
  const int fd = ::open(nativePath(path).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    struct stat st {};
    if (notAFile && statPath(path, &st) && !S_ISREG(st.st_mode)) *notAFile = true;
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    if (notAFile) *notAFile = true;
    return nullptr;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* file = ::fdopen(fd, "rb");
  if (!file) ::close(fd);
  return file;
}

bool directoryExists(const std::string& path) {
  struct stat st {};
  return statPath(path, &st) && S_ISDIR(st.st_mode);
}

bool fileOrDirectoryExists(const std::string& path) {
  struct stat st {};
  return statPath(path, &st) && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
}

bool createDirectory(const std::string& path) {
  if (::mkdir(nativePath(path).c_str(), 0777) == 0) return true;
  return directoryExists(path);
}

namespace detail {

size_t firstMakeableFolder(const std::string&) { return 1; }

bool makeOneFolder(const std::string& native, std::string* why) {
  // One that exists already (made by another thread meanwhile, too) is no
  // failure; a file in its place shows at the next step or at the end.
  if (::mkdir(native.c_str(), 0777) == 0 || errno == EEXIST) return true;
  const int error = errno;
  if (directoryExists(native)) return true;
  if (why) *why = std::strerror(error);
  return false;
}

}  // namespace detail

std::FILE* openForWriting(const std::string& path) { return std::fopen(nativePath(path).c_str(), "wb"); }

int64_t freeDiskSpace(const std::string& folder) {
  struct statvfs st {};
  if (::statvfs(nativePath(folder).c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

int64_t currentProcessId() { return static_cast<int64_t>(::getpid()); }

bool processRunning(int64_t id) {
  if (id <= 0 || id > INT_MAX) return false;
  // EPERM: it runs, under another user.
  return ::kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM;
}

bool deleteFile(const std::string& path) { return ::unlink(nativePath(path).c_str()) == 0; }

bool removeEmptyDirectory(const std::string& path) { return ::rmdir(nativePath(path).c_str()) == 0; }

bool renameFile(const std::string& from, const std::string& to) {
  return ::rename(nativePath(from).c_str(), nativePath(to).c_str()) == 0;
}

int64_t fileSize(const std::string& path) {
  struct stat st {};
  if (!statPath(path, &st) || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

int64_t fileLastWriteTime(const std::string& path) {
  struct stat st {};
  if (!statPath(path, &st)) return -1;
  return (static_cast<int64_t>(st.st_mtim.tv_sec) + kEpochDifferenceSeconds) * 10000000 +
         static_cast<int64_t>(st.st_mtim.tv_nsec) / 100;
}

bool listDirectory(const std::string& folder, std::vector<DirEntry>* out) {
  std::vector<DirEntry>& entries = *out;
  entries.clear();
  const std::string native = nativePath(folder);
  DIR* dir = ::opendir(native.c_str());
  if (dir == nullptr) return false;
  // readdir returns null both at the end and on an error; errno tells them
  // apart.
  for (;;) {
    errno = 0;
    struct dirent* ent = ::readdir(dir);
    if (ent == nullptr) {
      if (errno != 0) {
        ::closedir(dir);
        entries.clear();
        return false;
      }
      break;
    }
    const char* name = ent->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    DirEntry entry;
    entry.name = name;
    if (ent->d_type == DT_DIR) {
      entry.isDirectory = true;
    } else if (ent->d_type == DT_UNKNOWN || ent->d_type == DT_LNK) {
      // Follow links and ask the file system where readdir did not say.
      entry.isDirectory = directoryExists(joinPath(native, entry.name));
    }
    entries.push_back(std::move(entry));
  }
  ::closedir(dir);
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return true;
}

// posix_spawn reports a program that cannot be executed as an error of its own
// (glibc starts the child with vfork semantics and passes exec's error back),
// so that case returns -1 like any other start failure. On a C library that
// cannot do so, the child ends with exit code 127 instead.
int runProcess(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return -1;
  std::vector<std::string> args = argv;
  args[0] = nativePath(args[0]);
  std::vector<char*> ptrs;
  ptrs.reserve(args.size() + 1);
  for (std::string& a : args) ptrs.push_back(a.data());
  ptrs.push_back(nullptr);

  // The child reads nothing: its standard input is the null device, so a
  // program that looks for keyboard commands cannot take the caller's.
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return -1;
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

  pid_t pid = 0;
  int err = ::posix_spawn(&pid, ptrs[0], &actions, nullptr, ptrs.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return -1;

  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, 0);
    if (r == pid) break;
    if (r < 0 && errno == EINTR) continue;
    return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}

bool showFileInFileBrowser(const std::string&, unsigned) { return false; }

#if !VELOSTRIN_HEAP_PAGES
namespace {

// Blocks given back, kept mapped for the next request of the same size: an
// instance's tables are a dozen blocks, and a host that closes one instance
// and opens another would otherwise unmap and map them all again. A kept
// block's pages are handed back to the system (they read as zero again), so
// keeping it costs address space only.
struct KeptBlock {
  void* block;
  size_t bytes;
};
constexpr int kMaxKeptBlocks = 64;
constexpr size_t kMaxKeptBytes = size_t{256} << 20;
std::mutex gKeptMutex;
KeptBlock gKept[kMaxKeptBlocks];
int gKeptCount = 0;
size_t gKeptBytes = 0;

}  // namespace
#endif

void* allocateZeroedPages(size_t bytes) {
#if VELOSTRIN_HEAP_PAGES
  return std::calloc(bytes ? bytes : 1, 1);
#else
  if (bytes == 0) bytes = 1;
  {
    std::lock_guard<std::mutex> lock(gKeptMutex);
    for (int i = gKeptCount - 1; i >= 0; --i)
      if (gKept[i].bytes == bytes) {
        void* block = gKept[i].block;
        gKept[i] = gKept[--gKeptCount];
        gKeptBytes -= bytes;
        return block;
      }
  }
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return block == MAP_FAILED ? nullptr : block;
#endif
}

bool populatePages(void* block, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  if (!block || bytes == 0) return false;
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t start = reinterpret_cast<uintptr_t>(block) & ~(page - 1);
  const uintptr_t end = reinterpret_cast<uintptr_t>(block) + bytes;
  // Faults the pages in as a write would, leaving what they hold as it is;
  // in steps of 64 KB, as each step holds the process's map locked for
  // reading: a thread that maps memory meanwhile (an allocation inside the
  // render) waits for one step at most.
  constexpr uintptr_t kStep = 64 * 1024;
  for (uintptr_t at = start; at < end; at += kStep) {
    const uintptr_t length = end - at < kStep ? end - at : kStep;
    if (madvise(reinterpret_cast<void*>(at), length, MADV_POPULATE_WRITE) != 0) return false;
  }
  return true;
#else
  (void)block;
  (void)bytes;
  return false;
#endif
}

void freeZeroedPages(void* block, size_t bytes) {
  if (!block) return;
#if VELOSTRIN_HEAP_PAGES
  (void)bytes;
  std::free(block);
#else
  if (bytes == 0) bytes = 1;
  // Private anonymous pages given back with MADV_DONTNEED read as zero at
  // their next use: the block is zero-filled again without being written.
  if (madvise(block, bytes, MADV_DONTNEED) == 0) {
    std::lock_guard<std::mutex> lock(gKeptMutex);
    if (gKeptCount < kMaxKeptBlocks && gKeptBytes + bytes <= kMaxKeptBytes) {
      gKept[gKeptCount++] = {block, bytes};
      gKeptBytes += bytes;
      return;
    }
  }
  munmap(block, bytes);
#endif
}

uint64_t tickCountMs() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

void sleepMs(unsigned ms) {
  struct timespec req {};
  req.tv_sec = static_cast<time_t>(ms / 1000u);
  req.tv_nsec = static_cast<long>(ms % 1000u) * 1000000L;
  struct timespec rem {};
  while (::nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

void sleepServingSentMessages(unsigned ms) { sleepMs(ms); }

void yieldThread() { ::sched_yield(); }

bool pumpMessages() { return false; }

void postQuitMessage() {}

ScreenSize primaryScreenSize() { return ScreenSize{}; }

intptr_t makeDpiAware() { return 0; }

intptr_t currentDpiAwarenessContext() { return 0; }

void* loadLibrary(const std::string& path, std::string* error) {
  ::dlerror();
  void* handle = ::dlopen(nativePath(path).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr && error != nullptr) {
    const char* text = ::dlerror();
    *error = text != nullptr ? text : "cannot load " + path;
  }
  return handle;
}

void* librarySymbol(void* library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  return ::dlsym(library, name);
}

void freeLibrary(void* library) {
  if (library != nullptr) ::dlclose(library);
}

ProgressPopup* openProgressPopup(const char*, const char*, const PopupFont&) { return nullptr; }
void setProgressPopupText(ProgressPopup*, const char*, const PopupFont&) {}
void closeProgressPopup(ProgressPopup*) {}

}  // namespace velostrin::platform
