// Path text operations that are the same on every platform (only the
// separator differs).
#include "platform/platform.h"
#include "platform/platform_internal.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <string_view>

namespace velostrin::platform {

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

// The volatile self-assignment cannot be optimised away, so each page really is written. For 10000
// bytes this writes offsets 0, 4096, 8192 and then 9999 for the last page.
void touchPages(void* block, size_t bytes) {
  // 4 KB is the smallest page of every system this runs on.
  constexpr size_t kStep = 4096;
  volatile char* c = static_cast<volatile char*>(block);
  for (size_t i = 0; i < bytes; i += kStep) c[i] = c[i];
  if (bytes) c[bytes - 1] = c[bytes - 1];
}

std::string nativePath(const std::string& path) {
  std::string out = path;
  for (char& c : out) {
    if (isSeparator(c)) c = kPathSeparator;
  }
  return out;
}

// Trailing separators of the folder and leading separators of the name are dropped before one
// separator is put between them. "a/" and "/b" give "a" + sep + "b". A folder of only "/" gives
// sep + "b", so the root is kept.
std::string joinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  size_t folderEnd = folder.size();
  while (folderEnd > 0 && isSeparator(folder[folderEnd - 1])) --folderEnd;
  size_t nameStart = 0;
  while (nameStart < name.size() && isSeparator(name[nameStart])) ++nameStart;
  std::string out;
  out.reserve(folderEnd + 1 + name.size() - nameStart);
  out.append(folder, 0, folderEnd);
  out += kPathSeparator;
  out.append(name, nameStart, std::string::npos);
  return out;
}

// The last part begins after the last separator or colon and is read up to its first dot,
// upper-cased, with trailing blanks trimmed. "C:\x\com3 .txt" gives "COM3 " and then "COM3", which
// is reserved.
bool namesReservedDevice(const std::string& path) {
  if (path.size() >= 4 && isSeparator(path[0]) && isSeparator(path[1]) && path[2] == '.' &&
      isSeparator(path[3]))
    return true;
  size_t start = path.size();
  while (start > 0 && !isSeparator(path[start - 1]) && path[start - 1] != ':') --start;
  std::string name;
  for (size_t i = start; i < path.size() && path[i] != '.'; ++i) name += upper(path[i]);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (name == "CON" || name == "PRN" || name == "AUX" || name == "NUL" || name == "CONIN$" ||
      name == "CONOUT$")
    return true;
  return name.size() == 4 && (name.compare(0, 3, "COM") == 0 || name.compare(0, 3, "LPT") == 0) &&
         name[3] >= '0' && name[3] <= '9';
}

bool createDirectories(const std::string& path, std::string* why) {
  const std::string native = nativePath(path);
  if (native.empty()) {
    if (why) *why = "no folder name";
    return false;
  }
  if (directoryExists(native)) return true;
  // Each missing folder from the top down.
  const size_t from = detail::firstMakeableFolder(native);
  if (from == std::string::npos) return directoryExists(native);
  // Each separator found from `from` onward ends one prefix to create. The final pass, with at ==
  // npos, creates the whole path.
  for (size_t at = native.find(kPathSeparator, from);; at = native.find(kPathSeparator, at + 1)) {
    const std::string part = at == std::string::npos ? native : native.substr(0, at);
    // An empty prefix or one ending in a separator is skipped. With "a//b" the prefix "a/" comes
    // from a doubled separator and names a folder already handled.
    if (!part.empty() && part.back() != kPathSeparator && !detail::makeOneFolder(part, why)) return false;
    if (at == std::string::npos) break;
  }
  // makeOneFolder accepts EEXIST, so a file standing in the way only shows up in this final check.
  if (directoryExists(native)) return true;
  if (why) *why = "a file of that name is in the way";
  return false;
}

namespace {

// Temporary names this process is writing right now.
std::mutex gLiveMutex;
std::set<std::string>& liveTemporaries() {
  static std::set<std::string> names;
  return names;
}

bool isLive(const std::string& name) {
  std::lock_guard<std::mutex> lock(gLiveMutex);
  return liveTemporaries().count(name) != 0;
}

// Limiting the text to 18 digits keeps std::stoll within int64 range, since the largest int64
// value has 19 digits.
bool allDigits(std::string_view text) {
  if (text.empty() || text.size() > 18) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// The process id of `name` when it is "<target>.part<id>-<number><extension>",
// else -1.
int64_t temporaryOwner(std::string_view name, std::string_view target, std::string_view extension) {
  constexpr std::string_view kPart = ".part";
  // Requiring a strictly longer name leaves at least one character after the prefix and suffix are
  // removed, and keeps the substr at the end in range. "a.bin.part12-3" with target "a.bin" and no
  // extension leaves "12-3", which gives owner 12.
  if (name.size() <= target.size() + kPart.size() + extension.size()) return -1;
  if (name.substr(0, target.size()) != target) return -1;
  name.remove_prefix(target.size());
  if (name.substr(0, kPart.size()) != kPart) return -1;
  name.remove_prefix(kPart.size());
  if (name.substr(name.size() - extension.size()) != extension) return -1;
  name.remove_suffix(extension.size());
  const size_t dash = name.find('-');
  if (dash == std::string_view::npos || !allDigits(name.substr(0, dash)) || !allDigits(name.substr(dash + 1)))
    return -1;
  return std::stoll(std::string(name.substr(0, dash)));
}

// A process id of another process that is now reused by an unrelated running process keeps its
// temporaries.
bool cannotBeLive(const std::string& path, int64_t owner) {
  if (owner == currentProcessId()) return !isLive(path);
  return !processRunning(owner);
}

bool removeTemporary(const std::string& path, bool isDirectory) {
  return isDirectory ? removeTree(path) : deleteFile(path);
}

}  // namespace

std::string temporaryNameBeside(const std::string& path, const std::string& extension) {
  static std::atomic<uint64_t> counter{0};
  // Relaxed ordering is enough because the counter only has to hand out distinct numbers.
  const uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
  std::string name =
      path + ".part" + std::to_string(currentProcessId()) + "-" + std::to_string(n) + extension;
  // The name is recorded as live before it is returned, so a concurrent cleanup in this process
  // never removes a write that has just begun.
  std::lock_guard<std::mutex> lock(gLiveMutex);
  liveTemporaries().insert(name);
  return name;
}

void releaseTemporaryName(const std::string& name) {
  std::lock_guard<std::mutex> lock(gLiveMutex);
  liveTemporaries().erase(name);
}

int removeStaleTemporaries(const std::string& path, const std::string& extension) {
  size_t cut = path.size();
  while (cut > 0 && !isSeparator(path[cut - 1])) --cut;
  // The folder keeps its trailing separator, and "." is used when the path has no folder part. A
  // path ending in a separator has no target, so nothing is removed.
  const std::string folder = cut > 0 ? path.substr(0, cut) : std::string(".");
  const std::string target = path.substr(cut);
  if (target.empty()) return 0;
  int removed = 0;
  for (const DirEntry& e : listDirectory(folder)) {
    const int64_t owner = temporaryOwner(e.name, target, extension);
    if (owner < 0) continue;
    const std::string full = joinPath(folder, e.name);
    if (cannotBeLive(full, owner) && removeTemporary(full, e.isDirectory)) ++removed;
  }
  return removed;
}

int removeStaleTemporariesIn(const std::string& folder, const std::string& extension) {
  int removed = 0;
  for (const DirEntry& e : listDirectory(folder)) {
    // The target is everything before the last ".part". A name starting with ".part" would have an
    // empty target and is skipped.
    const size_t part = e.name.rfind(".part");
    if (part == std::string::npos || part == 0) continue;
    const int64_t owner = temporaryOwner(e.name, std::string_view(e.name).substr(0, part), extension);
    if (owner < 0) continue;
    const std::string full = joinPath(folder, e.name);
    if (cannotBeLive(full, owner) && removeTemporary(full, e.isDirectory)) ++removed;
  }
  return removed;
}

std::vector<DirEntry> listDirectory(const std::string& folder) {
  std::vector<DirEntry> entries;
  listDirectory(folder, &entries);
  return entries;
}

bool removeTree(const std::string& path) {
  // std::filesystem removes links themselves and never descends into them.
  const std::u8string utf8(reinterpret_cast<const char8_t*>(path.data()), path.size());
  std::error_code error;
  std::filesystem::remove_all(std::filesystem::path(utf8), error);
  return !error && !fileOrDirectoryExists(path);
}

bool writeFileWhole(const std::string& path, const void* data, size_t size) {
  // The old temporaries are cleared first, and the new name is reserved as live before the file is
  // opened.
  removeStaleTemporaries(path);
  const std::string temporary = temporaryNameBeside(path);
  std::FILE* f = openForWriting(temporary);
  if (!f) {
    releaseTemporaryName(temporary);
    return false;
  }
  // The fwrite is skipped for zero bytes, so `data` is not touched then. The fflush and the fclose
  // are each evaluated whatever happened before, so the file is always closed, and the rename
  // happens only when all three succeeded.
  const bool written = size == 0 || std::fwrite(data, 1, size, f) == size;
  const bool flushed = std::fflush(f) == 0;
  const bool closed = std::fclose(f) == 0;
  const bool whole = written && flushed && closed && renameFile(temporary, path);
  if (!whole) deleteFile(temporary);
  // The name stops being live only after it has been renamed away or deleted.
  releaseTemporaryName(temporary);
  return whole;
}

}  // namespace velostrin::platform
