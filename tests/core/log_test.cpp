// test-labels: threads
#include "core/log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace velostrin {
namespace {

std::unique_ptr<LogBuffer> newLog() { return std::unique_ptr<LogBuffer>(new LogBuffer{}); }

// Fills the log to exactly `length` characters with numbered lines.
void fillTo(LogBuffer& log, size_t length) {
  std::string filler;
  for (int i = 0; filler.size() < length; ++i) filler += "line " + std::to_string(i) + "\r\n";
  filler.resize(length);
  appendLog(log, filler.c_str());
}

TEST(Log, SizeAndDropRules) {
  struct Case {
    const char* what;
    size_t before;        // log length before the append
    size_t entry;         // length of the appended text
    size_t after;         // expected length afterwards
    bool changed;         // logChanged set by the append
  } cases[] = {
      {"fits", 1000, 100, 1100, true},
      {"fits exactly below the limit", kLogSize - 103, 100, kLogSize - 3, true},
      {"full log drops len + 1002 bytes", kLogSize - 102, 100, kLogSize - 102 - 1002, true},
      {"full log, long entry", kLogSize - 2000, 5000, kLogSize - 2000 - 1002, true},
      {"text of 524285 characters is ignored", 10, kLogSize - 3, 10, false},
      {"text just below the ignore limit empties the log", 10, kLogSize - 4, kLogSize - 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto log = newLog();
    fillTo(*log, c.before);
    ASSERT_EQ(std::strlen(log->text), c.before);
    const std::string before(log->text);
    log->logChanged = 0;
    const std::string entry(c.entry, 'E');
    appendLog(*log, entry.c_str());
    EXPECT_EQ(std::strlen(log->text), c.after);
    EXPECT_EQ(log->logChanged.load(), c.changed ? 1 : 0);
    if (c.changed) {
      // The entry is at the end, and what precedes it is the old text's tail.
      const std::string now(log->text);
      ASSERT_GE(now.size(), c.entry);
      EXPECT_EQ(now.substr(now.size() - c.entry), entry);
      const std::string kept = now.substr(0, now.size() - c.entry);
      EXPECT_EQ(before.substr(before.size() - kept.size()), kept);
    } else {
      EXPECT_EQ(before, std::string(log->text));
    }
  }
}

TEST(Log, DroppingStartsInsideAnOlderEntry) {
  auto log = newLog();
  fillTo(*log, kLogSize - 102);
  appendLog(*log, std::string(100, 'x').c_str());
  // 1102 bytes went: the first line now is a fragment of an older one.
  const std::string now(log->text);
  EXPECT_NE(now.rfind("line ", 0), 0u);
}

TEST(Log, FormattedMessagesAreCutAt306Characters) {
  auto log = newLog();
  logFormat(*log, "%s|%I64d|%.2f", std::string(400, 'a').c_str(), static_cast<long long>(1) << 40, 0.5);
  EXPECT_EQ(std::string(log->text), std::string(306, 'a'));
  clearLog(*log);
  logFormat(*log, "t %I64d, v %.6f\r\n", static_cast<long long>(-5), 1.25);
  EXPECT_STREQ(log->text, "t -5, v 1.250000\r\n");
}

TEST(Log, LevelsAboveFourActAsFour) {
  auto log = newLog();
  for (int level : {0, 1, 4}) {
    log->debugLevel = level;
    EXPECT_EQ(logLevel(*log), level);
  }
  log->debugLevel = 999;
  EXPECT_EQ(logLevel(*log), 4);
}

TEST(Log, ConcurrentAppendsStayWhole) {
  auto log = newLog();
  constexpr int kPerThread = 20000;
  auto writer = [&](char tag) {
    char entry[64];
    for (int i = 0; i < kPerThread; ++i) {
      std::snprintf(entry, sizeof entry, "<%c%06d%c>\r\n", tag, i, tag);
      appendLog(*log, entry);
    }
  };
  std::thread a(writer, 'A'), b(writer, 'B');
  a.join();
  b.join();
  // Every complete line is one whole entry; only the first (dropped into) may
  // be a fragment.
  const std::string text = logText(*log);
  size_t start = text.find("\r\n") + 2;
  int lines = 0;
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = text.substr(start, end - start);
    ASSERT_EQ(line.size(), 10u) << line;
    ASSERT_EQ(line.front(), '<') << line;
    ASSERT_EQ(line.back(), '>') << line;
    ASSERT_EQ(line[1], line[8]) << line;
    ASSERT_EQ(line.find_first_not_of("0123456789", 2), 8u) << line;
    start = end + 2;
    ++lines;
  }
  EXPECT_GT(lines, 1000);
}

}  // namespace
}  // namespace velostrin
