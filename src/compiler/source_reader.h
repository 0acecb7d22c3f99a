// Reading instrument files line by line, as the compile driver and the
// pre-scan both do: logical lines joined across '/' continuations, cleaned,
// kept raw for messages and tokenised for the keyword tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace velostrin {

// Size of the driver's line buffers; a text line holds at most 8191 bytes.
constexpr int kLineBufferSize = 8192;

// One logical line: the raw text (continuations joined, for messages) and the
// statement-mode tokenisation with its four counts.
struct SourceLine {
  char text[kLineBufferSize + 2];  // tokenised; the tokenizer may write two bytes past 8191
  char raw[kLineBufferSize];
  int quoteCount;
  int separatorCount;
  int parenthesisCount;
  int equalCount;
  bool empty() const { return text[0] == '\0'; }
};

// Tokenises `source` (a raw line) into line.text in statement mode and keeps
// it as the raw line.
void setSourceLine(SourceLine& line, const char* source);

// The message of the first shape check the line fails, or null. The checks:
// odd quotes, a trailing separator, unbalanced or trailing parenthesis, more
// than one '=', a leading or trailing '='. The returned text is formatted
// into `message` (at most 64 bytes).
const char* shapeError(const SourceLine& line, char* message, size_t size);

// True when the tokenised text begins with keyword (upper case) followed by a
// blank, and the character after that blank is not '='.
bool startsWithKeyword(const char* text, const char* keyword);
// The same without the '=' test.
bool startsWithWord(const char* text, const char* keyword);

// A source file opened for reading logical lines.
class SourceReader {
 public:
  SourceReader() = default;
  ~SourceReader();
  SourceReader(const SourceReader&) = delete;
  SourceReader& operator=(const SourceReader&) = delete;

  // Opens the file and reads it whole. False when it cannot be opened or is
  // not a regular file (a folder, a device, a pipe): notAFile() then tells
  // which. A UTF-16 or UTF-32 file (little- or big-endian, told by its
  // byte-order mark or by the zero bytes of its first character) is read as
  // UTF-8, the encoding the compiler reads; a lone CR ends a line as LF does
  // (decodeText).
  bool open(const std::string& path);
  bool notAFile() const { return notAFile_; }
  void close();
  bool isOpen() const { return open_; }

  // Reads the next logical line into `line` (raw text and tokenisation).
  // Returns false when the file had no more bytes or could not be read any
  // further (the line is then empty).
  bool readLine(SourceLine& line);
  // True once the end of the file has been reached or a read failed: a read
  // error ends the file, so that no caller waits for an end that never comes.
  bool atEnd() const { return !open_ || hitEnd_; }

  // The last line read was longer than a line buffer holds (kLineBufferSize
  // - 1 characters, continuations joined): it was read to its end and handed
  // over empty, never in parts.
  bool lineTooLong() const { return tooLong_; }

  int64_t size() const { return size_; }
  // Bytes counted so far for the progress percentage: the assembled length
  // after every text line read, plus 2 per continuation and per logical line.
  int64_t bytes() const { return bytes_; }

 private:
  // The reads of a C stream over the text: a byte (EOF at the end), a byte
  // given back, and a text line of at most room - 1 bytes; reading at the
  // end sets hitEnd_ as it sets a stream's end-of-file flag.
  int getByte();
  void ungetByte(int c);
  bool getText(char* buffer, int room);

  bool open_ = false;
  bool hitEnd_ = false;
  std::string text_;
  size_t at_ = 0;
  int64_t size_ = 0;
  int64_t bytes_ = 0;
  bool notAFile_ = false;
  bool tooLong_ = false;

  // Whether the text line whose piece fgets just read into a buffer of
  // `room` bytes ended there; when not, the rest of it is read and dropped.
  bool wholeTextLine(const char* piece, int room);
  // Reads and drops text lines up to a line end, and on while the dropped
  // line ends in a continuation '/'.
  void skipContinuedLines();
};

}  // namespace velostrin
