/*
 * Imports a SoundFont bank into a temporary folder and finds a preset's file in the import by
 * name. importedPresetFile keeps one ImportedBankFolder per bank path in a static map, so only the
 * first call for a bank imports it. Each folder is removed when the map is destroyed at exit.
 */
#include "imported_bank.h"

#include <filesystem>
#include <map>
#include <memory>
#include <system_error>

#include "bench_support.h"
#include "core/log.h"
#include "soundfont/soundfont_import.h"

namespace velostrin::bench {

namespace {

namespace fs = std::filesystem;

class ImportedBankFolder {
 public:
  explicit ImportedBankFolder(const std::string& bank) {
    folder_ = bench::uniqueTempFolder("velostrin-bank-bench-" + fs::path(bank).stem().string());
    fs::create_directories(folder_);
    auto log = std::make_unique<LogBuffer>();
    const SoundFontImportResult r = convertSoundFont(*log, bank, folder_.string());
    // On a failed import output_ stays empty, so preset() then returns "".
    if (r.ok) output_ = r.outputFolder;
  }
  ~ImportedBankFolder() {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  // Copying is deleted so that only one destructor removes the folder.
  ImportedBankFolder(const ImportedBankFolder&) = delete;
  ImportedBankFolder& operator=(const ImportedBankFolder&) = delete;

  std::string preset(const std::string& name) const { return presetFileIn(output_, name); }

 private:
  fs::path folder_;
  std::string output_;
};

}  // namespace

std::string presetFileIn(const std::string& importFolder, const std::string& name) {
  if (importFolder.empty()) return "";
  std::error_code ec;
  // On an unreadable folder the error-code overload gives the end iterator, so nothing matches.
  for (const fs::directory_entry& e : fs::directory_iterator(importFolder, ec)) {
    const std::string file = e.path().filename().string();
    const size_t underscore = file.find('_');
    // The name must be digits up to the first underscore, then name plus ".txt": "0_Piano_1.txt"
    // matches "Piano_1", "x0_Piano_1.txt" does not.
    if (underscore != std::string::npos && underscore > 0 &&
        file.find_first_not_of("0123456789") == underscore && file.substr(underscore + 1) == name + ".txt")
      return e.path().string();
  }
  return "";
}

std::string importedPresetFile(const std::string& bankPath, const std::string& presetName, std::string& why) {
  if (!fs::exists(bankPath)) {
    why = bankPath + " is missing";
    return "";
  }
  static std::map<std::string, std::unique_ptr<ImportedBankFolder>> banks;
  std::unique_ptr<ImportedBankFolder>& bank = banks[bankPath];
  if (!bank) bank = std::make_unique<ImportedBankFolder>(bankPath);
  std::string path = bank->preset(presetName);
  // A failed import also ends here, with an empty path.
  if (path.empty()) why = "the import of " + bankPath + " gave no file of " + presetName;
  return path;
}

}  // namespace velostrin::bench
