// Path text operations that are the same on every platform (only the
// separator differs).
#include "platform/platform.h"

namespace velostrin::platform {

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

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

}  // namespace velostrin::platform
