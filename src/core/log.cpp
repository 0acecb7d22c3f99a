#include "core/log.h"

#include <cstdarg>
#include <cstring>

#include "core/text_format.h"
#include "platform/platform.h"

namespace velostrin {

namespace {

// Guards the text for the few microseconds of a copy; no file or window work
// ever happens while it is held, so the audio thread never waits behind it.
class LogLock {
 public:
  explicit LogLock(LogBuffer& log) : log_(log) {
    while (log_.busy.test_and_set(std::memory_order_acquire)) platform::yieldThread();
  }
  ~LogLock() { log_.busy.clear(std::memory_order_release); }

 private:
  LogBuffer& log_;
};

}  // namespace

void appendLog(LogBuffer& log, const char* text) {
  const size_t len = std::strlen(text);
  if (len + 2 >= kLogSize - 1) return;
  {
    LogLock lock(log);
    if (log.length + len + 2 >= kLogSize) {
      // Drop the oldest len + 1002 bytes; the log then starts inside an
      // older entry.
      const size_t drop = len + 1002;
      if (drop >= kLogSize) {
        log.length = 0;
      } else {
        const size_t keep = log.length > drop ? log.length - drop : 0;
        std::memmove(log.text, log.text + drop, keep);
        log.length = keep;
      }
      log.text[log.length] = '\0';
    }
    std::memcpy(log.text + log.length, text, len + 1);
    log.length += len;
  }
  log.logChanged.store(1, std::memory_order_release);
}

size_t logLength(LogBuffer& log) {
  LogLock lock(log);
  return log.length;
}

void logFormat(LogBuffer& log, const char* fmt, ...) {
  char scratch[kLogMessageMax + 1];
  va_list args;
  va_start(args, fmt);
  formatTextV(scratch, sizeof scratch, fmt, args);
  va_end(args);
  appendLog(log, scratch);
}

void logFormatWhole(LogBuffer& log, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const std::string text = formatStringV(fmt, args);
  va_end(args);
  appendLog(log, text.c_str());
}

void clearLog(LogBuffer& log) {
  LogLock lock(log);
  log.length = 0;
  log.text[0] = '\0';
}

std::string logText(LogBuffer& log) {
  LogLock lock(log);
  return std::string(log.text, log.length);
}

}  // namespace velostrin
