#include "support/temp_home.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/platform.h"

namespace velostrin::test {

namespace {

void setEnv(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

void unsetEnv(const char* name) {
#ifdef _WIN32
  _putenv_s(name, "");
#else
  unsetenv(name);
#endif
}

std::atomic<int> gCounter{0};

}  // namespace

ScopedEnvironment::ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
  if (const char* old = std::getenv(name)) {
    had_ = true;
    saved_ = old;
  }
  setEnv(name, value);
}

ScopedEnvironment::~ScopedEnvironment() {
  if (had_)
    setEnv(name_.c_str(), saved_);
  else
    unsetEnv(name_.c_str());
}

TempHome::TempHome() {
  // Several test processes start in the same millisecond when the suite
  // runs in shards: a random part keeps their folders apart.
  std::random_device entropy;
  path_ = std::filesystem::temp_directory_path() /
          ("velostrin-test-" + std::to_string(platform::tickCountMs()) + "-" + std::to_string(entropy()) + "-" +
           std::to_string(gCounter++));
  std::filesystem::create_directories(path_ / "Documents");
  if (const char* h = std::getenv("HOME")) {
    hadHome_ = true;
    savedHome_ = h;
  }
  if (const char* x = std::getenv("XDG_DOCUMENTS_DIR")) {
    hadXdg_ = true;
    savedXdg_ = x;
  }
  setEnv("HOME", path_.string());
  unsetEnv("XDG_DOCUMENTS_DIR");
#ifdef _WIN32
  // Windows takes the Documents folder from the shell, not the environment
  // (under wine it is a link into the user's home): each test gets its own.
  savedDocuments_ = platform::documentsFolder();
  platform::setDocumentsFolderOverride((path_ / "Documents").string());
#endif
}

TempHome::~TempHome() {
  if (hadHome_) setEnv("HOME", savedHome_);
  if (hadXdg_) setEnv("XDG_DOCUMENTS_DIR", savedXdg_);
  platform::setModuleFileNameOverride("");
#ifdef _WIN32
  platform::setDocumentsFolderOverride(savedDocuments_);
#endif
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempHome::documents() const {
  return std::filesystem::path(platform::documentsFolder());
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

}  // namespace velostrin::test
