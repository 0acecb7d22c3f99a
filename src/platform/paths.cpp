// Path text operations that are the same on every platform (only the
// separator differs).
#include "platform/platform.h"

#include <atomic>
#include <cstdio>

namespace velostrin::platform {

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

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

std::string temporaryNameBeside(const std::string& path) {
  static std::atomic<uint64_t> counter{0};
  const uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
  return path + ".part" + std::to_string(tickCountMs() % 100000) + "-" + std::to_string(n);
}

bool writeFileWhole(const std::string& path, const void* data, size_t size) {
  const std::string temporary = temporaryNameBeside(path);
  std::FILE* f = std::fopen(nativePath(temporary).c_str(), "wb");
  if (!f) return false;
  const bool written = size == 0 || std::fwrite(data, 1, size, f) == size;
  const bool flushed = std::fflush(f) == 0;
  const bool closed = std::fclose(f) == 0;
  if (!written || !flushed || !closed || !renameFile(temporary, path)) {
    deleteFile(temporary);
    return false;
  }
  return true;
}

}  // namespace velostrin::platform
