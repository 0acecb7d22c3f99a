// A temporary home folder for the length of a scope: HOME points at it,
// XDG_DOCUMENTS_DIR is unset (on Windows the Documents folder is overridden
// to its Documents), and all of it is restored afterwards, together with
// the module-name override.
#pragma once

#include <filesystem>
#include <string>

namespace velostrin::test {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The Documents folder the plug-in will use under this home.
  std::filesystem::path documents() const;

 private:
  std::filesystem::path path_;
  std::string savedHome_;
  bool hadHome_ = false;
  std::string savedXdg_;
  bool hadXdg_ = false;
  std::string savedDocuments_;  // Windows: the override in force before
};

// An environment variable set for the length of a scope, then restored (or
// removed again when it was not set before).
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::string& value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::string saved_;
  bool had_ = false;
};

// Reads a whole file as bytes ("" when missing).
std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& bytes);

}  // namespace velostrin::test
