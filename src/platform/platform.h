// Operating-system services behind one small interface. The posix/ and win32/
// folders implement it; nothing outside this folder (and the editor's win32
// code) includes OS headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace velostrin::platform {

// The separator of this platform's paths.
#ifdef _WIN32
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// The longest path the file API of this platform takes, in bytes (without
// the terminator): PATH_MAX on Linux; on Windows the long-path form's 32,767
// characters. Buffers that hold paths are sized by it.
#ifdef _WIN32
constexpr size_t kMaxPathBytes = 32767;
#else
constexpr size_t kMaxPathBytes = 4095;
#endif

// Paths from instrument files may use either separator; on this platform
// every '\\' or '/' becomes kPathSeparator.
std::string nativePath(const std::string& path);

// Joins a folder and a name with exactly one separator, whether or not the
// folder already ends with one. An empty folder gives the name alone.
std::string joinPath(const std::string& folder, const std::string& name);

// The user's Documents folder (Windows: the shell's personal folder; Linux:
// $XDG_DOCUMENTS_DIR when absolute, else the XDG_DOCUMENTS_DIR line of the user's
// user-dirs.dirs, as desktop programs read it, else $HOME/Documents). Empty
// when it cannot be found. It may not exist yet. A home folder that is
// missing or cannot be written is never made: then $XDG_DATA_HOME (when
// absolute and not below that home), else this account's private folder in
// the temporary directory ($TMPDIR or /tmp, "velostrin-<uid>"), and
// documentsFolderNote says so in a sentence for the log ("" otherwise).
// setDocumentsFolderOverride replaces the answer (an empty text restores the
// real one): tests use it to give each test a data folder of its own where
// the folder does not follow the environment.
std::string documentsFolder();
void setDocumentsFolderOverride(const std::string& path);
std::string documentsFolderNote();

// Full file name of the module (DLL / shared object / executable) that
// contains this code. setModuleFileNameOverride replaces the answer (an
// empty text restores the real one): tests use it to act as libraries of
// other names.
std::string moduleFileName();
void setModuleFileNameOverride(const std::string& path);
// The module (DLL, shared object or executable) that contains this code, as
// an opaque handle (the HINSTANCE on Windows; null elsewhere). A host loads
// the plug-in from its own executable, so the process's main module is not
// ours: every window class, window, cursor and resource of the plug-in is
// registered, created or looked up with this handle.
void* ownModuleHandle();

bool fileExists(const std::string& path);  // a regular file

// The first regular, executable file called `name` (a bare file name) in the
// folders of `searchPath` (a PATH-style list separated by ':'), resolved to
// an absolute path without symbolic links; empty when none. Only absolute
// folders are searched: an empty or relative entry would depend on the
// host's current folder. Windows builds do not search and answer empty.
std::string findExecutableInSearchPath(const std::string& name, const std::string& searchPath);
// The same over the process's PATH environment variable.
std::string findExecutableOnPath(const std::string& name);

// Opens a file for reading in binary mode, like fopen(path, "rb"), but only a
// regular file on disk: a folder, a device (/dev/zero, CON, NUL, COM1...), a
// pipe or a socket is refused without being read, since reading one either
// fails at once or never ends. Null when refused or when the file cannot be
// opened; *notAFile (when given) tells the two apart: true when the path
// names something that is not a regular file.
std::FILE* openRegularFile(const std::string& path, bool* notAFile = nullptr);

// True when the last part of a path is one of the names Windows reserves for
// devices (CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$, CONOUT$; any case, any
// extension, trailing blanks and dots ignored), or the path is in the device
// namespace ("\\.\..."). Such a name opens a device in every folder.
bool namesReservedDevice(const std::string& path);
bool directoryExists(const std::string& path);
// fileExists(path) || directoryExists(path), asking the system once.
bool fileOrDirectoryExists(const std::string& path);
bool createDirectory(const std::string& path);  // one level; true when it exists afterwards
// Makes a folder and every missing folder above it. True when the folder
// exists afterwards; otherwise *why (when given) holds the system's reason.
bool createDirectories(const std::string& path, std::string* why = nullptr);
// Removes a folder and everything in it; links inside are removed, never
// followed. True when nothing of it is left.
bool removeTree(const std::string& path);
bool deleteFile(const std::string& path);
bool removeEmptyDirectory(const std::string& path);  // false when missing or not empty
bool renameFile(const std::string& from, const std::string& to);  // replaces `to`
// Name for a file (or folder) that is written whole before it replaces
// `path`: beside it (same folder, so the rename never crosses file systems),
// "<path>.part<process id>-<number><extension>", unique among the writes of
// every process. The name counts as live in this process until
// releaseTemporaryName; writeFileWhole does both itself.
std::string temporaryNameBeside(const std::string& path, const std::string& extension = "");
void releaseTemporaryName(const std::string& name);
// Removes what killed writes of `path` left: every file or folder named
// exactly like temporaryNameBeside(path, extension) names it whose write
// cannot be running any more, because the process in its name has ended,
// or is this one and the name is not live here. A temporary of a process
// that still runs is left alone: it may be a write in progress in another
// instance. Nothing else is touched. Returns how many were removed.
int removeStaleTemporaries(const std::string& path, const std::string& extension = "");
// The same for every target in `folder` (a folder of the program's own,
// where every name of that pattern is its own).
int removeStaleTemporariesIn(const std::string& folder, const std::string& extension = "");
// Bytes free for this user on the disk that holds `folder`; -1 when unknown.
int64_t freeDiskSpace(const std::string& folder);
// This process's id, and whether a process of that id is running.
int64_t currentProcessId();
bool processRunning(int64_t id);
// Writes `size` bytes to a temporary file beside `path` and renames it over
// `path` only when every byte was written and the file closed cleanly, so a
// crash, a full disk or a failed write never leaves a cut file at `path` (an
// earlier file there stays as it was). False when anything failed; the
// temporary file is removed then.
bool writeFileWhole(const std::string& path, const void* data, size_t size);
// Opens (creates or empties) a file for writing in binary mode, like
// fopen(path, "wb"), for a path of any length the system takes.
std::FILE* openForWriting(const std::string& path);
// Size in bytes, -1 when the file cannot be read.
int64_t fileSize(const std::string& path);
// Last write time in Windows file-time units (100 ns since 1601-01-01 UTC),
// -1 when unknown.
int64_t fileLastWriteTime(const std::string& path);

// Entries of a folder (names only, no "." or ".."), sorted by name (byte
// order). Empty when the folder cannot be read.
struct DirEntry {
  std::string name;
  bool isDirectory = false;
};
std::vector<DirEntry> listDirectory(const std::string& folder);
// The same listing, telling a folder that cannot be listed (missing, not a
// folder, no permission) from an empty one: false, with *entries empty, when
// the listing could not be made.
bool listDirectory(const std::string& folder, std::vector<DirEntry>* entries);

// Starts a program from an argument vector (argv[0] is the program path; no
// shell, no window) and waits without a time limit for it to end. Returns its
// exit code, or -1 when it could not be started or did not end normally.
// argv[0] goes through nativePath; the other arguments reach the program
// unchanged (on Windows they are quoted so that the C runtime's parser gives
// them back as they were). On Linux argv[0] is used as given (no PATH search)
// and the child's standard input is the null device; on Windows a bare name is
// searched for the way CreateProcess does. A program that exists but cannot
// be executed also gives -1 with glibc (127 on C libraries that only report
// this from the child).
int runProcess(const std::vector<std::string>& argv);

// Shows a file selected in the system's file browser. Windows: starts
// explorer.exe by its full path in the Windows folder (never searched for),
// waits at most waitMs for it and closes its handles. Elsewhere nothing
// happens. True when the browser was started.
bool showFileInFileBrowser(const std::string& path, unsigned waitMs);

// Milliseconds since an arbitrary start, monotonic.
uint64_t tickCountMs();

// A block of whole pages taken zero-filled from the system, not through the C
// heap (which may hand out re-used memory and clear it byte by byte): a page
// costs nothing until it is first touched. nullptr when the system refuses.
// Sanitizer builds take the block from the heap instead, so that its bounds
// stay checked. Freed with freeZeroedPages and the same size.
void* allocateZeroedPages(size_t bytes);
void freeZeroedPages(void* block, size_t bytes);
// Writes one byte in every page of a block (keeping the byte's value), so
// that the system maps all of it now rather than at its first use.
void touchPages(void* block, size_t bytes);
// Has the system map every page of a block that another thread may be
// writing, without reading or writing the block itself (the pages that
// block's first byte and last byte lie in are included). False where the
// system cannot: the pages are then mapped at their first use.
bool populatePages(void* block, size_t bytes);
void sleepMs(unsigned ms);
// Sleeps about ms milliseconds while serving the messages other threads send
// to the calling thread's windows (Windows; elsewhere a plain sleep). A
// thread that waits for the audio thread uses it: a host may answer a call
// the audio thread makes (automation, time info) by sending a message to a
// window of the waiting thread, and would otherwise wait for it for ever.
void sleepServingSentMessages(unsigned ms);
void yieldThread();

// Dispatches the calling thread's pending window messages. Returns true when a
// quit message was removed from the queue (the caller should post it again
// later). A no-op returning false where there are no window messages.
bool pumpMessages();
// Posts a quit message to the calling thread's queue (no-op on Linux).
void postQuitMessage();

// The loading popup: a small topmost window, owned by a thread of its own
// running at time-critical priority, that shows a caption and one progress
// line while an instrument loads. openProgressPopup returns null where no
// window can be made (Linux, or no window system); the other calls take null.
struct ProgressPopup;
struct PopupFont {
  int height = -13;  // a negative height is the character height in pixels
  int weight = 400;
  const char* face = "Arial";
};
ProgressPopup* openProgressPopup(const char* caption, const char* line, const PopupFont& font);
// Replaces the progress line's text (and the font of both texts) and shows
// the popup if it was hidden.
void setProgressPopupText(ProgressPopup* popup, const char* line, const PopupFont& font);
// Asks the popup's thread to end and waits for it at most 150 ms; a thread
// that has not ended by then closes the windows and frees the popup itself
// later (it is never ended by force).
void closeProgressPopup(ProgressPopup* popup);

// Size in pixels of the primary screen; 1920 x 1080 when unknown.
struct ScreenSize {
  int width = 1920;
  int height = 1080;
};
ScreenSize primaryScreenSize();

// Makes the process and the calling thread per-monitor DPI aware (version 2)
// where the platform has such a notion. Returns the thread's awareness context
// afterwards as an opaque number (0 where there is none).
intptr_t makeDpiAware();
// The calling thread's DPI awareness context as an opaque number (0 when none).
intptr_t currentDpiAwarenessContext();

// Dynamic libraries (used by the offline host to load plug-ins).
void* loadLibrary(const std::string& path, std::string* error);
void* librarySymbol(void* library, const char* name);
void freeLibrary(void* library);

// What the processor answers about its instruction-set extensions (CPUID
// leaves 0, 1, 7 with subleaves 0 and 1, 0x80000000 and 0x80000001) and the
// register state the system saves (XCR0, read with XGETBV only when CPUID
// says OSXSAVE; else 0). All zero on a processor without CPUID.
struct CpuAnswers {
  uint32_t maxLeaf = 0;
  uint32_t leaf1Ecx = 0, leaf1Edx = 0;
  uint32_t maxLeaf7Subleaf = 0;
  uint32_t leaf7Ebx = 0, leaf7Ecx = 0, leaf7Edx = 0;
  uint32_t leaf7Subleaf1Eax = 0;
  uint32_t maxExtendedLeaf = 0, extendedLeaf1Ecx = 0;
  uint64_t xcr0 = 0;
};
CpuAnswers cpuAnswers();

}  // namespace velostrin::platform
