// The module file name and the Documents folder with their test overrides.
#include <mutex>

#include "platform/platform.h"
#include "platform/platform_internal.h"

namespace velostrin::platform {

namespace {

// The mutex and both override strings live in function-local statics, so they exist at first use
// whatever the order of static initialisation. This one mutex guards both overrides.
std::mutex& overrideMutex() {
  static std::mutex m;
  return m;
}

std::string& overridePath() {
  static std::string path;
  return path;
}

std::string& documentsOverride() {
  static std::string path;
  return path;
}

}  // namespace

// The override is copied out while the lock is held, and the lock is released before the system is
// asked. A slow system lookup therefore never holds up a caller who is setting an override.
std::string moduleFileName() {
  {
    std::lock_guard<std::mutex> lock(overrideMutex());
    if (!overridePath().empty()) return overridePath();
  }
  return detail::systemModuleFileName();
}

void setModuleFileNameOverride(const std::string& path) {
  std::lock_guard<std::mutex> lock(overrideMutex());
  overridePath() = path;
}

std::string documentsFolder() {
  {
    std::lock_guard<std::mutex> lock(overrideMutex());
    if (!documentsOverride().empty()) return documentsOverride();
  }
  return detail::systemDocumentsFolder();
}

// When an override is set the answer is not a fallback folder, so there is nothing to log and the
// note is empty.
std::string documentsFolderNote() {
  {
    std::lock_guard<std::mutex> lock(overrideMutex());
    if (!documentsOverride().empty()) return std::string();
  }
  std::string note;
  detail::systemDocumentsFolder(&note);
  return note;
}

void setDocumentsFolderOverride(const std::string& path) {
  std::lock_guard<std::mutex> lock(overrideMutex());
  documentsOverride() = path;
}

}  // namespace velostrin::platform
