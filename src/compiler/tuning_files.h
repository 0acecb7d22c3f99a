// Readers of the tuning file formats: Scala scales (.scl), keyboard maps
// (.kbm) and .tun files. Each reader reads the file as raw bytes, line by
// line, traces what it reads at DEBUG level 3 and reports a failure as the
// text of one error message (without "ERROR: ").
#pragma once

#include <string>

#include "compiler/temperament.h"

namespace velostrin {

struct LogBuffer;

constexpr int kMaxScaleNotes = 128;

// A scale: degree[0] is the ratio 1, degree[noteCount] the period.
struct ScalaScale {
  std::string description;  // the first line that is not a comment, without surrounding blanks
  int noteCount = 0;
  double degree[kMaxScaleNotes + 1] = {};
};

// A keyboard map. entry[i] is the scale degree of mapping slot i, -1 unmapped.
struct KeyboardMap {
  int size = 0;
  int firstKey = 0;
  int lastKey = 0;
  int middleKey = 0;
  float referenceKey = -1.0f;
  float referenceFrequency = -1.0f;
  int formalOctave = 0;
  int entry[kMaxScaleNotes];
};

// How blank lines of a Scala file count. The TEMPERAMENT directive skips
// those after the description; a dropped file counts every one of them as a
// line, except a blank last line.
enum class ScalaBlankLines { kSkipAfterDescription, kCount };

// Reads a Scala scale file. False with *error set when the file cannot be
// used.
bool readScalaScale(const std::string& path, LogBuffer& log, ScalaScale& scale, std::string* error,
                    ScalaBlankLines blankLines = ScalaBlankLines::kSkipAfterDescription);

// Reads a keyboard map for a scale of `scaleSize` notes.
bool readKeyboardMap(const std::string& path, int scaleSize, LogBuffer& log, KeyboardMap& map,
                     std::string* error);

// The key ratios of a scale laid out with degree 0 on `middleKey`: key k gets
// period^floor((k - middleKey) / N) times degree (k - middleKey) mod N.
void layOutScale(const ScalaScale& scale, int middleKey, LogBuffer& log, float keyTable[128]);

// Retunes the keys firstKey..lastKey of a laid-out scale by the map, and
// stores the map's reference key and frequency in the temperament.
void applyKeyboardMap(const ScalaScale& scale, const KeyboardMap& map, LogBuffer& log, Temperament& t);

// Names a temperament record: `name` (cut to fit), and the other names that
// select it, each kept only when it fits (empty texts for none).
void setTemperamentNames(Temperament& t, const std::string& name, const std::string& fileName,
                         const std::string& description);

// Logs a temperament read from a file ("SCALA" or "TUN") under its name and
// number, with its description when it has one.
void logNewFileTemperament(LogBuffer& log, const char* kind, const Temperament& t, int index);

// Reads a .tun file into the key table, reference frequency and reference key
// of `t`. Malformed lines inside the tuning sections are logged (DEBUG level 1
// and above) and counted in *skippedLines; reading goes on after them.
bool readTunFile(const std::string& path, LogBuffer& log, Temperament& t, int* skippedLines,
                 std::string* error);

// True when every key ratio of `t` is finite and above 0 (with
// `allowUnmapped`, exactly 0 too: a key a keyboard map leaves out) and its
// reference frequency, when it has one, is finite and above 0. A table that
// fails would give notes of infinite, zero or undefined frequency.
bool keyTableUsable(const Temperament& t, bool allowUnmapped);

// The message of a file that cannot be opened.
std::string cannotOpenMessage(const std::string& path);

}  // namespace velostrin
