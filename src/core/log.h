// The instance's log: one text of 512 KB that every subsystem appends to and
// the editor shows. When an entry would not fit, the oldest text is dropped.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/text_format.h"
#include "core/zeroed_array.h"

namespace velostrin {

constexpr size_t kLogSize = 524288;
// Longest formatted message (without its terminator); longer ones are cut.
constexpr size_t kLogMessageMax = 306;

struct LogBuffer {
  // NUL-terminated; a block taken zero-filled, so its pages cost nothing
  // until the log grows into them.
  ZeroedArray<char, kLogSize> text;
  std::atomic<int32_t> logChanged;
  // 0..999; levels above 4 act as 4. Atomic: loads and the render hold it
  // at 0 around calls while the other threads read it.
  std::atomic<int32_t> debugLevel;
  int16_t logWindowSize;    // DEBUG's second value (editor)
  int16_t logWindowBorder;  // DEBUG's third value (editor)
  size_t length;            // current length of text, kept with it
  std::atomic_flag busy;    // held only while text is being changed or copied
};

// Appends a NUL-terminated text. Safe from the audio thread and the user
// interface thread at once: each entry goes in whole.
void appendLog(LogBuffer& log, const char* text);
// The log's current length, read under its lock (another thread may be
// appending): a length that did not change over a stretch means nothing was
// logged meanwhile.
size_t logLength(LogBuffer& log);

// Formats a message (at most kLogMessageMax characters, C-locale numbers,
// "%I64d" portable) and appends it.
void logFormat(LogBuffer& log, const char* fmt, ...) VELOSTRIN_FORMAT_CHECK(2, 3);

// Formats a message and appends it whole, however long: for messages that
// name files, whose paths must not be cut. It allocates, so only the
// loading and user-interface threads use it, never the render.
void logFormatWhole(LogBuffer& log, const char* fmt, ...) VELOSTRIN_FORMAT_CHECK(2, 3);

// Empties the log.
void clearLog(LogBuffer& log);

// A consistent copy of the current text (for the editor and tests).
std::string logText(LogBuffer& log);

// The effective level: the DEBUG level with levels above 4 acting as 4.
inline int logLevel(const LogBuffer& log) {
  const int level = log.debugLevel.load(std::memory_order_relaxed);
  return level > 4 ? 4 : level;
}

}  // namespace velostrin
