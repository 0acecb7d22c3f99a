// A plug-in created the way a host creates it, and a way to hand it one
// directive line the way the compile driver does: tokenised in statement mode,
// with the four counts, in the section the test chooses.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compiler/directive_support.h"
#include "core/core_fixture.h"
#include "core/log.h"
#include "core/plugin.h"
#include "language/tokenizer.h"

namespace velostrin::test {

constexpr int kCommonSection = -2;
constexpr int kFirstLayer = 0;

class DirectiveFixture : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    plugin_ = &create();
    plugin_->layers.sectionCounter = kCommonSection;
    clearLog(plugin_->log);
  }

  Plugin& plugin() { return *plugin_; }

  void inSection(int section) { plugin_->layers.sectionCounter = section; }

  // Runs `handler` on `raw` as line kLineNumber of kPath; returns the errors
  // it counted.
  int run(DirectiveHandler handler, const std::string& raw) {
    std::vector<char> text(8193, '\0');
    std::memcpy(text.data(), raw.data(), raw.size() < 8191 ? raw.size() : 8191);
    DirectiveLine line{};
    tokenizeLine(text.data(), kTokenizeExpression, line.quoteCount, line.separatorCount, line.parenthesisCount,
                 line.tokenCount, kSignJoinPlain);
    line.text = text.data();
    line.rawLine = raw.c_str();
    line.lineNumber = kLineNumber;
    line.path = kPath;
    line.level = 0;
    return handler(*plugin_, line);
  }

  std::string log() { return logText(plugin_->log); }

  // The log entries of the two error shapes for the line `raw`.
  static std::string errorEntry(const std::string& raw, const std::string& message) {
    return header() + "ERROR: " + message + "\r\n" + raw + "\r\n";
  }
  static std::string errorAfterLine(const std::string& raw, const std::string& message) {
    return header() + raw + "\r\n" + "ERROR: " + message + "\r\n";
  }
  static std::string errorLineFirst(const std::string& raw, const std::string& message) {
    return raw + "\r\n" + header() + "ERROR: " + message + "\r\n";
  }
  static std::string header() {
    return "************ Line " + std::to_string(kLineNumber) + ", file " + kPath + "\r\n";
  }

  static constexpr int kLineNumber = 12;
  static constexpr const char* kPath = "inst/test.txt";

 private:
  Plugin* plugin_ = nullptr;
};

}  // namespace velostrin::test
