#include "compiler/source_reader.h"

#include <cstring>

#include "compiler/text_decoding.h"
#include "core/text_format.h"
#include "language/tokenizer.h"
#include "platform/platform.h"

namespace velostrin {

namespace {

// The index of the last character that is not a blank, or -1.
int lastNonBlank(const char* text) {
  int i = static_cast<int>(std::strlen(text)) - 1;
  while (i >= 0 && text[i] == ' ') --i;
  return i;
}

// Cleans the bytes from `from` on: line ends become blanks, a byte-order mark
// before the last three characters becomes three blanks; then trailing bytes
// below '!' as signed values go (never the first byte). Returns the length.
size_t cleanLine(char* buffer, size_t from) {
  size_t length = std::strlen(buffer);
  for (size_t i = from; i < length; ++i)
    if (buffer[i] == '\r' || buffer[i] == '\n') buffer[i] = ' ';
  for (size_t i = 0; i + 3 < length; ++i)
    if (static_cast<unsigned char>(buffer[i]) == 0xEF && static_cast<unsigned char>(buffer[i + 1]) == 0xBB &&
        static_cast<unsigned char>(buffer[i + 2]) == 0xBF)
      buffer[i] = buffer[i + 1] = buffer[i + 2] = ' ';
  while (length > 1 && static_cast<signed char>(buffer[length - 1]) < 33) buffer[--length] = '\0';
  return length;
}

}  // namespace

void setSourceLine(SourceLine& line, const char* source) {
  if (source != line.raw) {
    std::strncpy(line.raw, source, sizeof line.raw - 1);
    line.raw[sizeof line.raw - 1] = '\0';
  }
  std::memset(line.text, 0, sizeof line.text);
  std::memcpy(line.text, line.raw, std::strlen(line.raw));
  tokenizeLine(line.text, kTokenizeExpression, line.quoteCount, line.separatorCount, line.parenthesisCount,
               line.equalCount, kSignJoinPlain);
}

const char* shapeError(const SourceLine& line, char* message, size_t size) {
  const char* text = line.text;
  const size_t length = std::strlen(text);
  const int last = lastNonBlank(text);
  if (line.quoteCount & 1) {
    formatText(message, size, "unmatched quotes (%d)", line.quoteCount);
    return message;
  }
  // A ',' or ';' at the end became " ) ; ( ".
  if (length >= 4 && std::strcmp(text + length - 4, "; ( ") == 0) {
    formatText(message, size, "invalid line terminator");
    return message;
  }
  if ((line.parenthesisCount & 1) || line.parenthesisCount > 4095 || (last >= 0 && text[last] == '(')) {
    formatText(message, size, "unmatched parenthesis");
    return message;
  }
  if (line.equalCount > 1) {
    formatText(message, size, "too many equal signs (%d)", line.equalCount);
    return message;
  }
  if (text[0] == '=' || (last >= 0 && text[last] == '=')) {
    formatText(message, size, "equal sign can not be last character");
    return message;
  }
  return nullptr;
}

bool startsWithWord(const char* text, const char* keyword) {
  const size_t n = std::strlen(keyword);
  return std::strncmp(text, keyword, n) == 0 && text[n] == ' ';
}

bool startsWithKeyword(const char* text, const char* keyword) {
  return startsWithWord(text, keyword) && text[std::strlen(keyword) + 1] != '=';
}

SourceReader::~SourceReader() { close(); }

bool SourceReader::open(const std::string& path) {
  close();
  std::FILE* file = platform::openRegularFile(path, &notAFile_);
  if (!file) return false;
  std::string bytes;
  char chunk[65536];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, got);
  std::fclose(file);
  text_ = decodeText(std::move(bytes));
  at_ = 0;
  hitEnd_ = false;
  open_ = true;
  size_ = static_cast<int64_t>(text_.size());
  bytes_ = 0;
  return true;
}

void SourceReader::close() {
  open_ = false;
  text_ = std::string();
  at_ = 0;
}

int SourceReader::getByte() {
  if (at_ < text_.size()) return static_cast<unsigned char>(text_[at_++]);
  hitEnd_ = true;
  return EOF;
}

void SourceReader::ungetByte(int c) {
  if (c == EOF || at_ == 0) return;
  --at_;
  hitEnd_ = false;
}

bool SourceReader::getText(char* buffer, int room) {
  if (!open_ || room <= 1) return false;
  if (at_ >= text_.size()) {
    hitEnd_ = true;
    return false;
  }
  size_t n = 0;
  const size_t most = static_cast<size_t>(room) - 1;
  while (n < most) {
    if (at_ >= text_.size()) {
      hitEnd_ = true;
      break;
    }
    const char c = text_[at_++];
    buffer[n++] = c;
    if (c == '\n') break;
  }
  buffer[n] = '\0';
  return true;
}

bool SourceReader::wholeTextLine(const char* piece, int room) {
  const size_t n = std::strlen(piece);
  if (n + 1 < static_cast<size_t>(room) || (n > 0 && piece[n - 1] == '\n')) return true;
  // The buffer is full: the text line is whole only when its line end (or
  // the end of the file) comes next.
  int c = getByte();
  if (c == '\r') {
    c = getByte();
    if (c != '\n' && c != EOF) ungetByte(c);
    return true;
  }
  if (c == '\n' || c == EOF) return true;
  // The rest of the text line is passed over, with the text lines it
  // continues into.
  ungetByte(c);
  skipContinuedLines();
  return false;
}

void SourceReader::skipContinuedLines() {
  bool continued = true;
  while (continued) {
    int last = ' ';
    int c;
    while ((c = getByte()) != '\n' && c != EOF) {
      ++bytes_;
      if (static_cast<signed char>(c) >= 33) last = c;
    }
    continued = c != EOF && last == '/';
  }
}

bool SourceReader::readLine(SourceLine& line) {
  char* buffer = line.raw;
  std::memset(buffer, 0, kLineBufferSize);
  tooLong_ = false;
  if (!getText(buffer, kLineBufferSize)) {
    setSourceLine(line, buffer);
    return false;
  }
  bool whole = wholeTextLine(buffer, kLineBufferSize);
  size_t length = cleanLine(buffer, 0);
  bytes_ += static_cast<int64_t>(std::strlen(buffer));
  // Continuations: a line ending in '/' goes on with the next text line,
  // joined at the position of the '/', as long as the buffer has room.
  while (whole && length >= 2 && buffer[length - 1] == '/') {
    const size_t at = length - 1;
    buffer[at] = '\0';
    length = at;
    if (at + 1 >= static_cast<size_t>(kLineBufferSize) - 1) {
      // No room for the continuation: the logical line is too long, and
      // the continued text lines are passed over.
      skipContinuedLines();
      whole = false;
      break;
    }
    if (!getText(buffer + at, kLineBufferSize - static_cast<int>(at))) break;
    whole = wholeTextLine(buffer + at, kLineBufferSize - static_cast<int>(at));
    length = cleanLine(buffer, at);
    bytes_ += static_cast<int64_t>(std::strlen(buffer)) + 2;
  }
  bytes_ += 2;
  if (!whole) {
    // A line longer than the buffer is never compiled in parts: the caller
    // refuses it whole.
    tooLong_ = true;
    buffer[0] = '\0';
  }
  setSourceLine(line, buffer);
  return true;
}

}  // namespace velostrin
