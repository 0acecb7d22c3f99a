// The platform layer on Windows. Paths are UTF-8 in the interface and UTF-16
// towards the system: every call goes to the wide-character API.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// Needs the declarations of windows.h first.
#include <shlobj.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "platform/platform.h"
#include "platform/platform_internal.h"

namespace velostrin::platform {

namespace {

std::wstring toWide(const std::string& text) {
  if (text.empty()) return std::wstring();
  int len = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (len <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(len), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), len);
  return out;
}

std::string toUtf8(const wchar_t* text, size_t size) {
  if (size == 0) return std::string();
  int len = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
  if (len <= 0) return std::string();
  std::string out(static_cast<size_t>(len), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), out.data(), len, nullptr, nullptr);
  return out;
}

std::string toUtf8(const std::wstring& text) { return toUtf8(text.data(), text.size()); }

// Paths of MAX_PATH characters and more take the long-path form ("\\?\C:\..."
// or "\\?\UNC\server\share\..."), which the wide API accepts up to 32,767
// characters. That form is not normalised by the system, so only a full path
// without "." or ".." parts gets it; others stay as they are.
std::wstring widePath(const std::string& path) {
  std::wstring wide = toWide(nativePath(path));
  // CreateDirectoryW already stops 12 characters short of MAX_PATH.
  if (wide.size() < MAX_PATH - 12) return wide;
  if (wide.compare(0, 4, L"\\\\?\\") == 0 || wide.compare(0, 4, L"\\\\.\\") == 0) return wide;
  if (wide.find(L"\\.\\") != std::wstring::npos || wide.find(L"\\..\\") != std::wstring::npos) return wide;
  const bool drive = wide.size() > 2 && wide[1] == L':' && wide[2] == L'\\';
  if (drive) return L"\\\\?\\" + wide;
  if (wide.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + wide.substr(2);
  return wide;
}

bool attributesOf(const std::string& path, WIN32_FILE_ATTRIBUTE_DATA* data) {
  return ::GetFileAttributesExW(widePath(path).c_str(), GetFileExInfoStandard, data) != 0;
}

int64_t fromParts(DWORD high, DWORD low) {
  return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
}

std::string systemErrorText(DWORD code) {
  wchar_t* text = nullptr;
  DWORD len = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out;
  if (len > 0 && text != nullptr) {
    while (len > 0 && (text[len - 1] == L'\r' || text[len - 1] == L'\n' || text[len - 1] == L' ')) --len;
    out = toUtf8(text, len);
  }
  if (text != nullptr) ::LocalFree(text);
  return out + " (error " + std::to_string(code) + ")";
}

// Appends one argument to a command line so that the C runtime's parser of the
// child gives it back unchanged: quotes when empty or when it holds blanks or
// quotes; inside quotes, backslashes are doubled where they precede a quote
// (or the closing quote) and each quote is escaped.
void appendQuotedArgument(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// Function pointers taken from GetProcAddress go through the generic function
// type so that the compiler accepts the conversion without a warning.
template <typename Fn>
Fn userProc(const char* name) {
  HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
  if (user32 == nullptr) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(::GetProcAddress(user32, name)));
}

using SetProcessDpiAwarenessContextFn = BOOL(WINAPI*)(HANDLE);
using SetThreadDpiAwarenessContextFn = HANDLE(WINAPI*)(HANDLE);
using GetThreadDpiAwarenessContextFn = HANDLE(WINAPI*)();

// The per-monitor (version 2) awareness context: a fixed pseudo handle.
const HANDLE kPerMonitorAwareV2 = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-4));

void markerFunction() {}

}  // namespace

void* ownModuleHandle() {
  // Looked up from an address inside this module, never GetModuleHandle(NULL)
  // (the host's executable). It does not change while the module is loaded.
  static const HMODULE module = [] {
    HMODULE m = nullptr;
    if (!::GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(&markerFunction)), &m))
      m = ::GetModuleHandleW(nullptr);  // cannot fail for our own code; the executable as a last resort
    return m;
  }();
  return module;
}

namespace detail {

std::string systemModuleFileName() {
  const HMODULE module = static_cast<HMODULE>(ownModuleHandle());
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD len = ::GetModuleFileNameW(module, buf.data(), static_cast<DWORD>(buf.size()));
    if (len == 0) return std::string();
    if (len < buf.size()) {
      buf.resize(len);
      return toUtf8(buf);
    }
    if (buf.size() >= 32768) return std::string();
    buf.resize(buf.size() * 2);
  }
}

}  // namespace detail

std::string detail::systemDocumentsFolder(std::string* note) {
  if (note) note->clear();
  wchar_t buf[MAX_PATH] = {};
  if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, buf))) {
    return std::string();
  }
  return toUtf8(std::wstring(buf));
}

// ffmpeg is looked for in the data folder only on Windows: no PATH search.
std::string findExecutableInSearchPath(const std::string&, const std::string&) { return {}; }
std::string findExecutableOnPath(const std::string&) { return {}; }

bool fileExists(const std::string& path) {
  if (namesReservedDevice(path)) return false;
  DWORD attr = ::GetFileAttributesW(widePath(path).c_str());
  return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::FILE* openRegularFile(const std::string& path, bool* notAFile) {
  if (notAFile) *notAFile = false;
  // A reserved device name is never opened: opening a port alone can act on
  // the device.
  if (namesReservedDevice(path)) {
    if (notAFile) *notAFile = true;
    return nullptr;
  }
  const std::wstring wide = widePath(path);
  HANDLE handle =
      ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // A folder cannot be opened this way; say so rather than "missing".
    const DWORD attr = ::GetFileAttributesW(wide.c_str());
    if (notAFile && attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) != 0)
      *notAFile = true;
    return nullptr;
  }
  // Only a disk file: consoles, pipes and other character devices are refused.
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    ::CloseHandle(handle);
    if (notAFile) *notAFile = true;
    return nullptr;
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(handle);
    return nullptr;
  }
  std::FILE* file = ::_fdopen(fd, "rb");
  if (!file) ::_close(fd);
  return file;
}

bool directoryExists(const std::string& path) {
  DWORD attr = ::GetFileAttributesW(widePath(path).c_str());
  return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool fileOrDirectoryExists(const std::string& path) {
  // A reserved device name is never a file (fileExists); it may still name a
  // folder.
  if (namesReservedDevice(path)) return directoryExists(path);
  return ::GetFileAttributesW(widePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool createDirectory(const std::string& path) {
  if (::CreateDirectoryW(widePath(path).c_str(), nullptr)) return true;
  return directoryExists(path);
}

namespace detail {

// Past the drive ("C:\") or the share ("\\server\share\").
size_t firstMakeableFolder(const std::string& native) {
  if (native.size() > 2 && native[1] == ':') return 3;
  if (native.compare(0, 2, "\\\\") == 0) {
    const size_t server = native.find('\\', 2);
    const size_t share = server == std::string::npos ? server : native.find('\\', server + 1);
    return share == std::string::npos ? share : share + 1;
  }
  return 1;
}

bool makeOneFolder(const std::string& native, std::string* why) {
  if (::CreateDirectoryW(widePath(native).c_str(), nullptr)) return true;
  const DWORD error = ::GetLastError();
  if (error == ERROR_ALREADY_EXISTS || directoryExists(native)) return true;
  if (why) *why = systemErrorText(error);
  return false;
}

}  // namespace detail

std::FILE* openForWriting(const std::string& path) { return ::_wfopen(widePath(path).c_str(), L"wb"); }

int64_t freeDiskSpace(const std::string& folder) {
  ULARGE_INTEGER available{};
  if (!::GetDiskFreeSpaceExW(widePath(folder).c_str(), &available, nullptr, nullptr)) return -1;
  return static_cast<int64_t>(available.QuadPart);
}

int64_t currentProcessId() { return static_cast<int64_t>(::GetCurrentProcessId()); }

bool processRunning(int64_t id) {
  if (id <= 0 || id > 0xffffffffLL) return false;
  HANDLE process =
      ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
  if (process == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;  // runs, as another user
  const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return running;
}

bool deleteFile(const std::string& path) { return ::DeleteFileW(widePath(path).c_str()) != 0; }

bool removeEmptyDirectory(const std::string& path) { return ::RemoveDirectoryW(widePath(path).c_str()) != 0; }

bool renameFile(const std::string& from, const std::string& to) {
  return ::MoveFileExW(widePath(from).c_str(), widePath(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) != 0;
}

int64_t fileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!attributesOf(path, &data) || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return -1;
  return fromParts(data.nFileSizeHigh, data.nFileSizeLow);
}

int64_t fileLastWriteTime(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!attributesOf(path, &data)) return -1;
  return fromParts(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime);
}

bool listDirectory(const std::string& folder, std::vector<DirEntry>* out) {
  std::vector<DirEntry>& entries = *out;
  entries.clear();
  std::wstring pattern = widePath(joinPath(folder, "*"));
  WIN32_FIND_DATAW data{};
  HANDLE find = ::FindFirstFileW(pattern.c_str(), &data);
  // A folder always lists "." and "..", so a failed first find is an error
  // (missing folder, no permission), never an empty folder.
  if (find == INVALID_HANDLE_VALUE) return false;
  do {
    const wchar_t* name = data.cFileName;
    if (std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0) continue;
    DirEntry entry;
    entry.name = toUtf8(std::wstring(name));
    entry.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entries.push_back(std::move(entry));
  } while (::FindNextFileW(find, &data));
  const bool complete = ::GetLastError() == ERROR_NO_MORE_FILES;
  ::FindClose(find);
  if (!complete) {
    entries.clear();
    return false;
  }
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return true;
}

// The program is found the way CreateProcess finds the first word of a
// command line (a bare name is searched for and may omit ".exe"); the child
// gets no window, no inherited handles, the caller's environment and folder.
int runProcess(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return -1;
  std::wstring line;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i > 0) line += L' ';
    appendQuotedArgument(line, i == 0 ? widePath(argv[0]) : toWide(argv[i]));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &info)) {
    return -1;
  }
  ::WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 0;
  BOOL ok = ::GetExitCodeProcess(info.hProcess, &code);
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  if (!ok) return -1;
  return static_cast<int>(code);
}

bool showFileInFileBrowser(const std::string& path, unsigned waitMs) {
  wchar_t folder[MAX_PATH];
  const UINT n = ::GetWindowsDirectoryW(folder, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return false;
  std::wstring application(folder, n);
  if (application.back() != L'\\') application += L'\\';
  application += L"explorer.exe";
  // Explorer reads its own command line: the path stands in quotes after
  // "/select,".
  std::wstring line = L"explorer /select,\"" + widePath(path) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info))
    return false;
  ::WaitForSingleObject(info.hProcess, waitMs);
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return true;
}

uint64_t tickCountMs() { return static_cast<uint64_t>(::GetTickCount64()); }

void sleepMs(unsigned ms) { ::Sleep(ms); }

void sleepServingSentMessages(unsigned ms) {
  // A peek limited to sent messages runs their window procedures and leaves
  // the posted messages (input, timers, paint) where they are.
  MSG msg;
  ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  ::MsgWaitForMultipleObjectsEx(0, nullptr, ms, QS_SENDMESSAGE, 0);
  ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
}

void yieldThread() { ::SwitchToThread(); }

bool pumpMessages() {
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) return true;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  return false;
}

void postQuitMessage() { ::PostQuitMessage(0); }

ScreenSize primaryScreenSize() {
  ScreenSize size;
  int w = ::GetSystemMetrics(SM_CXSCREEN);
  int h = ::GetSystemMetrics(SM_CYSCREEN);
  if (w > 0 && h > 0) {
    size.width = w;
    size.height = h;
  }
  return size;
}

// The awareness functions exist from Windows 10 1607 (thread) and 1703
// (process, version 2) on, so they are looked up at run time.
intptr_t makeDpiAware() {
  if (auto setProcess = userProc<SetProcessDpiAwarenessContextFn>("SetProcessDpiAwarenessContext")) {
    setProcess(kPerMonitorAwareV2);  // fails harmlessly when the host already chose
  }
  if (auto setThread = userProc<SetThreadDpiAwarenessContextFn>("SetThreadDpiAwarenessContext")) {
    setThread(kPerMonitorAwareV2);
  }
  return currentDpiAwarenessContext();
}

intptr_t currentDpiAwarenessContext() {
  auto getThread = userProc<GetThreadDpiAwarenessContextFn>("GetThreadDpiAwarenessContext");
  if (getThread == nullptr) return 0;
  return reinterpret_cast<intptr_t>(getThread());
}

void* loadLibrary(const std::string& path, std::string* error) {
  HMODULE module = ::LoadLibraryW(widePath(path).c_str());
  if (module == nullptr && error != nullptr) *error = systemErrorText(::GetLastError());
  return reinterpret_cast<void*>(module);
}

void* librarySymbol(void* library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

void freeLibrary(void* library) {
  if (library != nullptr) ::FreeLibrary(static_cast<HMODULE>(library));
}

// The popup's windows are created and pumped by its own thread; the loading
// thread only sends them texts (a send crosses to the popup's thread) and
// posts the quit message.
struct ProgressPopup {
  HANDLE thread = nullptr;
  DWORD threadId = 0;
  HANDLE created = nullptr;  // set once the windows exist (or failed to)
  // The popup's thread and closeProgressPopup each hold the record; the
  // last to let go frees it. The thread is never ended by force: a thread
  // killed inside the window system, the loader or the heap leaves their
  // locks held, and every later call that needs them waits for ever.
  std::atomic<int> holders{2};
  std::atomic<bool> closing{false};
  // The library the thread runs in, held until the thread has ended: a host
  // may unload the plug-in while a slowed-down thread is still closing.
  HMODULE module = nullptr;
  HWND window = nullptr;
  HWND caption = nullptr;
  HWND line = nullptr;
  HFONT font = nullptr;
  std::wstring captionText;
  std::wstring lineText;
  PopupFont fontSpec;
  std::string fontFace;
};

namespace {

// Frees the popup once neither its thread nor its closer holds it (its
// windows are gone by then: the thread destroys them before it lets go).
void releasePopup(ProgressPopup* popup) {
  if (popup->holders.fetch_sub(1) != 1) return;
  if (popup->created != nullptr) ::CloseHandle(popup->created);
  if (popup->font != nullptr) ::DeleteObject(popup->font);
  delete popup;
}

HFONT makePopupFont(const PopupFont& f, const std::string& face) {
  return ::CreateFontW(f.height, 0, 0, 0, f.weight, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_TT_PRECIS,
                       CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, VARIABLE_PITCH | FF_SWISS,
                       toWide(face).c_str());
}

DWORD WINAPI progressWindowThread(void* arg) {
  auto* popup = static_cast<ProgressPopup*>(arg);
  constexpr int kWidth = 900;
  constexpr int kHeight = 120;
  const ScreenSize screen = primaryScreenSize();
  popup->font = makePopupFont(popup->fontSpec, popup->fontFace);
  popup->window =
      ::CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, L"STATIC", L"", WS_POPUP | WS_BORDER,
                        (screen.width - kWidth) / 2, (screen.height - kHeight) / 2, kWidth, kHeight, nullptr,
                        nullptr, static_cast<HINSTANCE>(ownModuleHandle()), nullptr);
  if (popup->window != nullptr) {
    popup->caption = ::CreateWindowExW(0, L"STATIC", popup->captionText.c_str(),
                                       WS_CHILD | WS_VISIBLE | SS_CENTERIMAGE, 10, 5, 880, 50, popup->window,
                                       nullptr, static_cast<HINSTANCE>(ownModuleHandle()), nullptr);
    popup->line = ::CreateWindowExW(0, L"STATIC", popup->lineText.c_str(),
                                    WS_CHILD | WS_VISIBLE | SS_CENTERIMAGE, 10, 65, 880, 50, popup->window,
                                    nullptr, static_cast<HINSTANCE>(ownModuleHandle()), nullptr);
    for (HWND w : {popup->window, popup->caption, popup->line})
      if (w != nullptr) ::SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(popup->font), TRUE);
    ::ShowWindow(popup->window, SW_SHOWNOACTIVATE);
    ::UpdateWindow(popup->window);
  }
  ::SetEvent(popup->created);
  // Closed before its windows existed (a thread slowed down by a busy
  // machine): the quit message may have come before this thread had a
  // queue. A close after this check finds the queue made.
  if (popup->window != nullptr && !popup->closing.load()) {
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }
  if (popup->window != nullptr && ::IsWindow(popup->window)) ::DestroyWindow(popup->window);
  const HMODULE module = popup->module;
  releasePopup(popup);
  if (module != nullptr) ::FreeLibraryAndExitThread(module, 0);
  return 0;
}

}  // namespace

ProgressPopup* openProgressPopup(const char* caption, const char* line, const PopupFont& font) {
  auto* popup = new ProgressPopup;
  popup->captionText = toWide(caption ? caption : "");
  popup->lineText = toWide(line ? line : "");
  popup->fontSpec = font;
  popup->fontFace = font.face ? font.face : "Arial";
  popup->fontSpec.face = nullptr;
  popup->created = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&progressWindowThread),
                       &popup->module);
  if (popup->created != nullptr)
    popup->thread = ::CreateThread(nullptr, 0, progressWindowThread, popup, 0, &popup->threadId);
  if (popup->thread == nullptr) {
    if (popup->module != nullptr) ::FreeLibrary(popup->module);
    if (popup->created != nullptr) ::CloseHandle(popup->created);
    delete popup;
    return nullptr;
  }
  ::SetThreadPriority(popup->thread, THREAD_PRIORITY_TIME_CRITICAL);
  // The loader sends texts to the windows: wait until they exist (or failed).
  // The windows are read only once the thread said so; a thread that takes
  // longer is asked to close them as soon as they exist.
  if (::WaitForSingleObject(popup->created, 2000) != WAIT_OBJECT_0 || popup->window == nullptr) {
    closeProgressPopup(popup);
    return nullptr;
  }
  return popup;
}

void setProgressPopupText(ProgressPopup* popup, const char* line, const PopupFont& font) {
  if (popup == nullptr || popup->line == nullptr) return;
  const std::string face = font.face ? font.face : "Arial";
  HFONT fresh = makePopupFont(font, face);
  if (fresh != nullptr) {
    ::SendMessageW(popup->caption, WM_SETFONT, reinterpret_cast<WPARAM>(fresh), FALSE);
    ::SendMessageW(popup->line, WM_SETFONT, reinterpret_cast<WPARAM>(fresh), FALSE);
    if (popup->font != nullptr) ::DeleteObject(popup->font);
    popup->font = fresh;
  }
  ::SendMessageW(popup->line, WM_SETREDRAW, FALSE, 0);
  ::SetWindowTextW(popup->line, toWide(line ? line : "").c_str());
  ::SendMessageW(popup->line, WM_SETREDRAW, TRUE, 0);
  if (!::IsWindowVisible(popup->window)) ::ShowWindow(popup->window, SW_SHOWNOACTIVATE);
  ::InvalidateRect(popup->line, nullptr, TRUE);
  ::UpdateWindow(popup->window);
}

void closeProgressPopup(ProgressPopup* popup) {
  if (popup == nullptr) return;
  if (popup->thread == nullptr) {
    // No thread was started: the closer is the only holder.
    if (popup->created != nullptr) ::CloseHandle(popup->created);
    delete popup;
    return;
  }
  popup->closing.store(true);
  ::PostThreadMessageW(popup->threadId, WM_QUIT, 0, 0);
  // Mostly the thread has ended here; one slowed down by a busy machine
  // ends on its own later and frees the popup then.
  ::WaitForSingleObject(popup->thread, 150);
  ::CloseHandle(popup->thread);
  releasePopup(popup);
}

void* allocateZeroedPages(size_t bytes) {
#if VELOSTRIN_HEAP_PAGES
  return std::calloc(bytes ? bytes : 1, 1);
#else
  return VirtualAlloc(nullptr, bytes ? bytes : 1, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
#endif
}

bool populatePages(void* /*block*/, size_t /*bytes*/) {
  // No call maps private pages in use by another thread without touching
  // them here: they are mapped at their first use.
  return false;
}

void freeZeroedPages(void* block, size_t bytes) {
  (void)bytes;
  if (!block) return;
#if VELOSTRIN_HEAP_PAGES
  std::free(block);
#else
  VirtualFree(block, 0, MEM_RELEASE);
#endif
}

}  // namespace velostrin::platform
