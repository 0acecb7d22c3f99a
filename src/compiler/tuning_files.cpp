#include "compiler/tuning_files.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "compiler/text_decoding.h"
#include "core/log.h"
#include "core/number_parse.h"
#include "core/text_format.h"
#include "core/text_util.h"
#include "platform/platform.h"

namespace velostrin {

namespace {

// A line holds at most 8190 bytes with its line end.
constexpr int kLineSize = 8191;
// 2^(69/12): 440 Hz over the .tun default base frequency (8.1758 Hz).
constexpr double kKey69OverBase = 53.81737;

// Tuning files are small text files; a larger one is refused before it is
// held in memory.
constexpr size_t kMaxTuningFileBytes = 16u << 20;

// A tuning file read whole and decoded as instrument files are (UTF-16 and
// UTF-32 made UTF-8, a UTF-8 byte-order mark dropped, CR-only line ends made
// LF), then handed out line by line as fgets would.
class TuningFile {
 public:
  // Only a regular file is read: a folder or a device never reaches the end.
  explicit TuningFile(const std::string& path) {
    std::FILE* file = platform::openRegularFile(path);
    if (!file) return;
    std::string bytes;
    char chunk[65536];
    size_t got = 0;
    while (!tooLarge_ && (got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
      bytes.append(chunk, got);
      tooLarge_ = bytes.size() > kMaxTuningFileBytes;
    }
    std::fclose(file);
    open_ = true;
    if (tooLarge_) return;
    text_ = decodeText(std::move(bytes));
    dropUtf8Mark(text_);
  }

  bool isOpen() const { return open_; }
  // Set when the file is larger than a tuning file may be; the readers
  // refuse it with tooLargeMessage().
  bool tooLarge() const { return tooLarge_; }
  // The next line with its line end, at most kLineSize - 1 bytes (a longer
  // one comes in pieces); false at the end of the file.
  bool readLine() {
    if (at_ >= text_.size()) return false;
    size_t n = 0;
    while (n + 1 < static_cast<size_t>(kLineSize) && at_ < text_.size()) {
      const char c = text_[at_++];
      line_[n++] = c;
      if (c == '\n') break;
    }
    line_[n] = '\0';
    return true;
  }
  bool atEnd() const { return at_ >= text_.size(); }
  char* line() { return line_; }

 private:
  bool open_ = false;
  bool tooLarge_ = false;
  std::string text_;
  size_t at_ = 0;
  char line_[kLineSize + 1];
};

std::string tooLargeMessage(const std::string& path) {
  return formatString("TEMPERAMENT. The file \"%s\" is larger than %u bytes: it is no tuning file",
                      path.c_str(), static_cast<unsigned>(kMaxTuningFileBytes));
}

// Opens a tuning file for one of the readers; false with *error set when it
// cannot be read.
bool openTuningFile(const TuningFile& file, const std::string& path, std::string* error) {
  if (!file.isOpen()) {
    *error = cannotOpenMessage(path);
    return false;
  }
  if (file.tooLarge()) {
    *error = tooLargeMessage(path);
    return false;
  }
  return true;
}

bool onlyBlanks(const char* s) {
  for (; *s; ++s)
    if (*s != ' ' && *s != '\t' && *s != '\r' && *s != '\n') return false;
  return true;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The text without the blanks and line ends around it.
std::string trimmedText(const char* s) {
  const char* end = s + std::strlen(s);
  while (*s != '\0' && isBlank(*s)) ++s;
  while (end > s && isBlank(end[-1])) --end;
  return std::string(s, end);
}

// The low 16 bits of an integer as a signed 16-bit number: the fields of
// these formats are 16-bit, and larger numbers wrap instead of saturating.
int wrap16(long long v) {
  const auto bits = static_cast<uint16_t>(static_cast<unsigned long long>(v) & 0xFFFFu);
  return bits >= 0x8000u ? static_cast<int>(bits) - 0x10000 : static_cast<int>(bits);
}

// The integer at the start of text (blanks skipped), wrapped to 16 bits; 0
// when there is none.
int leadingShort(const char* text) {
  long long v = 0;
  if (parseInteger(text, &v) == 0) return 0;
  return wrap16(v);
}

double leadingNumber(const char* text) {
  double v = 0.0;
  parseDouble(text, &v);
  return v;
}

// floor(a / b) for b > 0.
int floorDiv(int a, int b) {
  const int q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

int positiveMod(int a, int b) {
  const int r = a % b;
  return r < 0 ? r + b : r;
}

bool trace(const LogBuffer& log) { return logLevel(log) >= 3; }

// The value of one note line of a Scala file: a ratio a/b, cents when the line
// holds a dot, else a plain ratio.
double scalaNoteValue(const char* line) {
  const double lead = leadingNumber(line);
  if (const char* slash = std::strchr(line, '/')) {
    long long denominator = 0;
    parseInteger(slash + 1, &denominator);
    return lead / static_cast<double>(denominator);
  }
  if (std::strchr(line, '.')) return std::pow(2.0, lead / 1200.0);
  return lead;
}

void stripLineEnds(char* s) {
  char* out = s;
  for (const char* in = s; *in; ++in)
    if (*in != '\r' && *in != '\n') *out++ = *in;
  *out = '\0';
}

void cutTunComment(char* s) {
  for (char* c = s; *c; ++c)
    if (*c == '#' || *c == '%' || (c[0] == '/' && c[1] == '/')) {
      *c = '\0';
      return;
    }
}

bool equalsNoCaseTrimmed(const char* s, const char* word) {
  size_t n = std::strlen(s);
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t')) --n;
  return n == std::strlen(word) && startsWithNoCase(std::string_view(s, n), word);
}

// A tuning line must hold exactly one '=' and none of '"', ',', ';', '(' or ')'.
bool isTunAssignment(const char* s) {
  int equals = 0;
  for (; *s; ++s) {
    if (*s == '=') ++equals;
    if (std::strchr("\",;()", *s)) return false;
  }
  return equals == 1;
}

// "basefreq" (any case), optional blanks, then '='.
bool isBaseFrequencyLine(const char* s) {
  if (!startsWithNoCase(s, "basefreq")) return false;
  s += 8;
  while (*s == ' ' || *s == '\t') ++s;
  return *s == '=';
}

void initialiseTunTable(Temperament& t, int& highest, double& highestCents) {
  t.referenceFrequency = -1.0f;
  t.referenceKey = -1.0f;
  for (int k = 0; k < 128; ++k) t.keyTable[k] = static_cast<float>(std::pow(2.0, (k - 60) / 12.0));
  highest = 0;
  highestCents = 0.0;
}

}  // namespace

void setTemperamentNames(Temperament& t, const std::string& name, const std::string& fileName,
                         const std::string& description) {
  std::memset(t.name, 0, sizeof t.name);
  copyText(t.name, name.substr(0, sizeof t.name - 1));
  std::memset(t.fileName, 0, sizeof t.fileName);
  if (fileName.size() < sizeof t.fileName) copyText(t.fileName, fileName);
  std::memset(t.description, 0, sizeof t.description);
  if (description.size() < sizeof t.description) copyText(t.description, description);
}

void logNewFileTemperament(LogBuffer& log, const char* kind, const Temperament& t, int index) {
  if (t.description[0] != '\0')
    logFormat(log, "New TEMPERAMENT from %s file: %s, number %d, description \"%s\"\r\n", kind, t.name, index,
              t.description);
  else
    logFormat(log, "New TEMPERAMENT from %s file: %s, number %d\r\n", kind, t.name, index);
}

std::string cannotOpenMessage(const std::string& path) {
  return formatString("TEMPERAMENT. Can not open file \"%s\". Permission denied?", path.c_str());
}

bool readScalaScale(const std::string& path, LogBuffer& log, ScalaScale& scale, std::string* error,
                    ScalaBlankLines blankLines) {
  TuningFile file(path);
  if (!openTuningFile(file, path, error)) return false;
  scale.noteCount = 0;
  scale.degree[0] = 1.0;
  int limit = kMaxScaleNotes;  // the note count until its line is read
  int counted = 0;
  while (file.readLine()) {
    const char* line = file.line();
    if (line[0] == '!') continue;
    // The description (counted line 0) counts even when empty; blank lines
    // after it are skipped.
    if (blankLines == ScalaBlankLines::kSkipAfterDescription) {
      if (counted > 0 && onlyBlanks(line)) continue;
    } else if (onlyBlanks(line) && file.atEnd()) {
      break;
    }
    if (counted >= limit + 2) {
      *error = "TEMPERAMENT. Too many scales in the scale file";
      return false;
    }
    if (counted == 0) {
      scale.description = trimmedText(line);
    } else if (counted == 1) {
      limit = leadingShort(line);
      if (trace(log)) logFormat(log, "N: %d\r\n", limit);
      if (limit > kMaxScaleNotes) {
        *error = "TEMPERAMENT. Too many scales in the scale file";
        return false;
      }
      if (limit < 1) {
        *error = "TEMPERAMENT. The scale file MUST declare at least one note";
        return false;
      }
      scale.noteCount = limit;
    } else if (counted >= 2) {
      const int degree = counted - 1;
      const double value = scalaNoteValue(line);
      if (!(value >= 0.0001 && value <= 10000.0)) {
        *error = formatString("TEMPERAMENT. Invalid scale value at scale #%d : %f", degree, value);
        return false;
      }
      scale.degree[degree] = value;
      if (trace(log)) logFormat(log, "SCALE[%d]: %f\r\n", degree, value);
    }
    ++counted;
  }
  if (counted < 2 || counted < scale.noteCount + 2) {
    *error = "TEMPERAMENT. Too few scales in the scale file";
    return false;
  }
  return true;
}

bool readKeyboardMap(const std::string& path, int scaleSize, LogBuffer& log, KeyboardMap& map,
                     std::string* error) {
  TuningFile file(path);
  if (!openTuningFile(file, path, error)) return false;
  for (int& e : map.entry) e = -1;
  int limit = kMaxScaleNotes;  // the map size until its line is read
  int counted = 0;
  while (file.readLine()) {
    const char* line = file.line();
    if (line[0] == '!' || onlyBlanks(line)) continue;
    if (counted >= 7 + limit) {
      *error = "TEMPERAMENT. Too many mappings in the KBM file";
      return false;
    }
    switch (counted) {
      case 0:
        map.size = limit = leadingShort(line);
        if (trace(log)) logFormat(log, "Map Size: %d\r\n", map.size);
        if (map.size > scaleSize) {
          *error = "TEMPERAMENT. Too many mappings in the KBM file";
          return false;
        }
        if (map.size < 1) {
          *error = "TEMPERAMENT. The KBM file MUST map at least one key";
          return false;
        }
        break;
      case 1:
        map.firstKey = leadingShort(line);
        if (trace(log)) logFormat(log, "Min Key: %d\r\n", map.firstKey);
        break;
      case 2:
        map.lastKey = leadingShort(line);
        break;
      case 3:
        map.middleKey = leadingShort(line);
        if (trace(log)) logFormat(log, "Middle Key: %d\r\n", map.middleKey);
        break;
      case 4:
        map.referenceKey = static_cast<float>(leadingNumber(line));
        if (trace(log)) logFormat(log, "KEYCENTER: %f\r\n", static_cast<double>(map.referenceKey));
        break;
      case 5:
        map.referenceFrequency = static_cast<float>(leadingNumber(line));
        if (trace(log)) logFormat(log, "BASEFREQ: %f\r\n", static_cast<double>(map.referenceFrequency));
        // Every frequency is a multiple of this one: zero, a negative or an
        // infinite one gives no pitch.
        if (!(std::isfinite(map.referenceFrequency) && map.referenceFrequency > 0.0f)) {
          *error = "TEMPERAMENT. The reference frequency of the KBM file MUST be above 0 Hz";
          return false;
        }
        break;
      case 6:
        map.formalOctave = leadingShort(line);
        if (trace(log)) logFormat(log, "Formal Octave: %d\r\n", map.formalOctave);
        break;
      default: {
        const int slot = counted - 7;
        const int value = (std::strchr(line, 'x') || std::strchr(line, 'X')) ? -1 : leadingShort(line);
        // An entry is a degree of the scale, counted on past its last note
        // into the next periods.
        if (value < -1 || value >= 128 * scaleSize) {
          *error = formatString("TEMPERAMENT. Invalid mapping value at slot #%d : %d", slot, value);
          return false;
        }
        map.entry[slot] = value;
        break;
      }
    }
    ++counted;
  }
  if (counted < 7) {
    *error = "TEMPERAMENT. The KBM file MUST hold the seven header values";
    return false;
  }
  if (map.firstKey < 0 || map.firstKey > 127 || map.lastKey < 0 || map.lastKey > 127) {
    *error = "TEMPERAMENT. First and last key of the KBM file MUST be between 0 and 127";
    return false;
  }
  if (map.formalOctave < 1) {
    *error = "TEMPERAMENT. The formal octave of the KBM file MUST be at least 1";
    return false;
  }
  // Frequencies are taken relative to the reference key: an unmapped one has
  // no ratio, and every frequency would come out infinite.
  if (map.referenceKey >= 0.0f && map.referenceFrequency >= 0.0f) {
    const float rounded = map.referenceKey + 0.5f;
    const int key = rounded >= 127.0f ? 127 : static_cast<int>(rounded);
    if (key >= map.firstKey && key <= map.lastKey &&
        map.entry[positiveMod(key - map.middleKey, map.size)] < 0) {
      *error = formatString("TEMPERAMENT. The reference key %d of the KBM file MUST be mapped", key);
      return false;
    }
  }
  if (trace(log))
    for (int i = 0; i < map.size; ++i) logFormat(log, "MAP %d: %d\r\n", i, map.entry[i]);
  return true;
}

void layOutScale(const ScalaScale& scale, int middleKey, LogBuffer& log, float keyTable[128]) {
  const int n = scale.noteCount;
  const double period = scale.degree[n];
  for (int k = 0; k < 128; ++k) {
    const int octave = floorDiv(k - middleKey, n);
    const int degree = positiveMod(k - middleKey, n);
    const double octaveRatio = std::pow(period, octave);
    keyTable[k] = static_cast<float>(octaveRatio * scale.degree[degree]);
    if (trace(log))
      logFormat(log, "KEY %d, OCTAVE %d, F_OCT %f, SCALE %d, F[i] %f\r\n", k, octave, octaveRatio, degree,
                static_cast<double>(keyTable[k]));
  }
}

void applyKeyboardMap(const ScalaScale& scale, const KeyboardMap& map, LogBuffer& log, Temperament& t) {
  const double period = scale.degree[scale.noteCount];
  const int n = scale.noteCount;
  for (int k = map.firstKey; k <= map.lastKey; ++k) {
    const int e = map.entry[positiveMod(k - map.middleKey, map.size)];
    if (e < 0) {
      t.keyTable[k] = 0.0f;
      continue;
    }
    // The map repeats every map.size keys, each repetition moved up by the
    // formal octave's degree; a degree past the scale's last note lies in a
    // later period of the scale.
    const int d = e + floorDiv(k - map.middleKey, map.size) * map.formalOctave;
    const int octave = floorDiv(d, n);
    const double octaveRatio = std::pow(period, octave);
    t.keyTable[k] = static_cast<float>(octaveRatio * scale.degree[positiveMod(d, n)]);
    if (trace(log))
      logFormat(log, "KEY %d, OCTAVE %d, F_OCT %f, SCALE %d, F[i] %f\r\n", k, octave, octaveRatio,
                positiveMod(d, n), static_cast<double>(t.keyTable[k]));
  }
  t.referenceKey = map.referenceKey;
  t.referenceFrequency = map.referenceFrequency;
}

bool keyTableUsable(const Temperament& t, bool allowUnmapped) {
  for (float ratio : t.keyTable) {
    if (!std::isfinite(ratio) || ratio < 0.0f) return false;
    if (ratio == 0.0f && !allowUnmapped) return false;
  }
  if (t.referenceKey >= 0.0f && t.referenceFrequency >= 0.0f &&
      !(std::isfinite(t.referenceFrequency) && t.referenceFrequency > 0.0f))
    return false;
  if (!std::isfinite(t.referenceFrequency) || !std::isfinite(t.referenceKey)) return false;
  return true;
}

bool readTunFile(const std::string& path, LogBuffer& log, Temperament& t, int* skippedLines,
                 std::string* error) {
  TuningFile file(path);
  if (!openTuningFile(file, path, error)) return false;
  enum class Section { kNone, kTuning, kExact };
  Section section = Section::kNone;
  bool exact = false;
  bool initialised = false;
  double baseFrequency = 440.0 / kKey69OverBase;
  int highest = 0;
  double highestCents = 0.0;
  int notes = 0;
  initialiseTunTable(t, highest, highestCents);
  while (file.readLine()) {
    char* line = file.line();
    if (line[0] == ';') continue;
    stripLineEnds(line);
    if (!initialised) {
      initialiseTunTable(t, highest, highestCents);
      initialised = true;
    }
    if (line[0] == '[') {
      section = Section::kNone;
      if (equalsNoCaseTrimmed(line, "[Tuning]")) {
        section = Section::kTuning;
        exact = false;
      } else if (equalsNoCaseTrimmed(line, "[Exact Tuning]")) {
        section = Section::kExact;
        exact = true;
        initialiseTunTable(t, highest, highestCents);
      }
      continue;
    }
    if (section == Section::kNone) continue;
    cutTunComment(line);
    if (!isTunAssignment(line)) {
      if (logLevel(log) >= 1) appendLog(log, "Warning: syntax error in a line in the TUN file: ignored\r\n");
      ++*skippedLines;
      continue;
    }
    const char* value = std::strchr(line, '=') + 1;
    if (startsWithNoCase(line, "note ")) {
      const int key = leadingShort(line + 5);
      const double cents = leadingNumber(value);
      if (key < 0 || key > 127) {
        *error = "TEMPERAMENT. Invalid note specifier in TUN file";
        return false;
      }
      if (section == Section::kExact && key > highest) {
        highest = key;
        highestCents = cents;
      }
      t.keyTable[key] = static_cast<float>(std::pow(2.0, (cents - 6000.0) / 1200.0));
      ++notes;
    } else if (section == Section::kExact && isBaseFrequencyLine(line)) {
      baseFrequency = leadingNumber(value);
    }
    if (trace(log)) logFormat(log, "%s\r\n", line);
  }
  // An exact tuning repeats its notes 0..h with the period of note h.
  if (exact && highest < 127) {
    const double period = std::pow(2.0, highestCents / 1200.0);
    for (int k = highest; k <= 127; ++k)
      t.keyTable[k] = static_cast<float>(period * static_cast<double>(t.keyTable[k - highest]));
  }
  if (trace(log))
    for (int k = 0; k < 128; ++k)
      logFormat(log, "KEY %d, F[i] %f\r\n", k, static_cast<double>(t.keyTable[k]));
  // An empty file or one of random bytes defines no note: it is no tuning.
  if (notes == 0) {
    *error = "TEMPERAMENT. No note defined in TUN file";
    return false;
  }
  // The notes' cents count from the base frequency (note 0 of equal
  // temperament at 440 Hz unless the file gives another): the frequencies are
  // absolute, so key 69 sounds where the file puts it, not at 440 Hz.
  t.referenceKey = 69.0f;
  t.referenceFrequency = static_cast<float>(baseFrequency * 32.0 * static_cast<double>(t.keyTable[69]));
  if (!keyTableUsable(t, false)) {
    *error = "TEMPERAMENT. Invalid frequency ratio in TUN file";
    return false;
  }
  return true;
}

}  // namespace velostrin
