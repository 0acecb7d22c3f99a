// A plug-in created the way a host creates it, with a Settings.ini of the
// test's choosing, and instrument files written into a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "compiler/loader.h"
#include "core/core_fixture.h"
#include "core/log.h"
#include "core/plugin.h"
#include "support/temp_home.h"

namespace velostrin::test {

class CompilerFixture : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    plugin_ = &create();
    folder_ = home_.path() / "instruments";
    std::filesystem::create_directories(folder_);
    setSettings("");
    clearLog(plugin_->log);  // the constructor's load compiled the factory's Settings.ini
  }

  Plugin& plugin() { return *plugin_; }

  std::filesystem::path dataFolder() const { return plugin_->names.dataFolder; }

  // Replaces the data folder's Settings.ini.
  void setSettings(const std::string& text) { writeFile(dataFolder() / "Settings.ini", text); }

  // Writes an instrument file into the test's folder and returns its path.
  std::string writeInstrument(const std::string& name, const std::string& text) {
    const std::filesystem::path path = folder_ / name;
    std::filesystem::create_directories(path.parent_path());
    writeFile(path, text);
    return path.string();
  }

  // Loads (mode 1) and returns the log.
  std::string load(const std::string& path, int mode = 1) {
    loadInstrument(*plugin_, path.c_str(), mode);
    return logText(plugin_->log);
  }

  std::string log() { return logText(plugin_->log); }
  int32_t errors() const { return plugin_->compiler.errorCount; }
  int32_t sections() const { return plugin_->layers.sectionCounter.load(); }
  const LayerRecord& record(int i) const { return plugin_->layers.records[i]; }

  // The header of an error report for a line of a file.
  static std::string header(int line, const std::string& path) {
    return "************ Line " + std::to_string(line) + ", file " + path + "\r\n";
  }

  static constexpr const char* kRule =
      "********************************************************************\r\n";

  std::filesystem::path folder_;

 private:
  Plugin* plugin_ = nullptr;
};

}  // namespace velostrin::test
