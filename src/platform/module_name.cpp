// The module file name with its test override.
#include <mutex>

#include "platform/platform.h"
#include "platform/platform_internal.h"

namespace velostrin::platform {

namespace {

std::mutex& overrideMutex() {
  static std::mutex m;
  return m;
}

std::string& overridePath() {
  static std::string path;
  return path;
}

}  // namespace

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

}  // namespace velostrin::platform
