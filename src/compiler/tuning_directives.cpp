/*
 * Compiles the tuning directives into the plugin's temperament table and its controllers.
 * TEMPERAMENT has several forms. A bare number or a name selects a temperament. Twelve numbers
 * define one from cents. A path reads a Scala or .tun file, or every such file in a folder, into
 * the next free record. Any selection goes through the temperament controller with mccSet.
 * TEMPERAMENTCC stores the link that later name selections use, and sizes a VAR over the
 * temperaments defined so far. TEMPERAMENTBLEND stores a blend controller, an option and a
 * secondary temperament VAR, either as the COMMON default or for the current layer.
 */
#include "compiler/tuning_directives.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "compiler/compile_driver.h"
#include "compiler/tuning_files.h"
#include "core/float_conv.h"
#include "core/log.h"
#include "core/mcc_set.h"
#include "core/mcc_space.h"
#include "core/number_parse.h"
#include "core/plugin.h"
#include "core/text_format.h"
#include "core/text_util.h"
#include "core/vst_var.h"
#include "language/tokenizer.h"
#include "platform/platform.h"

namespace velostrin {

namespace {

// A temperament name given as text is refused unless it is 1 to 31 characters long; path text is
// cut to kMaxPathLength before it is looked up.
constexpr int kMaxNameLength = 31;
constexpr int kMaxPathLength = 1023;
constexpr int kDefaultMiddleKey = 60;
// Links from 400 to 527 are logged as a keyswitch on key link - 400.
constexpr int kTemperamentKeyLink = 400;

using Parameter = DirectiveParameter;
using ParameterReader = DirectiveParameterReader;

// v starts at the fallback, so the fallback comes back unless readInteger overwrites v.
int readLeadingInteger(const char* text, int fallback) {
  int v = fallback;
  readInteger(text, &v);
  return v;
}

// The first path that exists among the instrument folder, the data folder,
// the standard data folder and the text as written; empty when none does.
std::string findTuningPath(const Plugin& p, const std::string& text) {
  // Empty text finds nothing and asks the system nothing.
  if (text.empty()) return std::string();
  const std::string candidates[] = {
      platform::joinPath(p.names.instrumentFolder, text),
      platform::joinPath(p.names.dataFolder, text),
      platform::joinPath(p.names.documentsFolder, text),
      text,
  };
  // One question to the system per distinct place: while Settings.ini is
  // compiled the instrument folder is the data folder, and every named
  // temperament line of it is looked up here.
  std::string asked[std::size(candidates)];
  // The duplicate test compares native paths. If the instrument folder equals the data folder, the
  // second candidate is skipped and the system is asked only once.
  size_t askedCount = 0;
  for (const std::string& c : candidates) {
    std::string path = platform::nativePath(c);
    if (std::find(asked, asked + askedCount, path) != asked + askedCount) continue;
    // The native form of the first existing candidate is returned, not the text as written.
    if (platform::fileOrDirectoryExists(path)) return path;
    asked[askedCount++] = std::move(path);
  }
  return std::string();
}

// Both separators count, so "a/b\\c.scl" gives "c.scl"; a path with no separator is returned
// whole.
std::string fileNameOf(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

const char* temperamentName(const Plugin& p, int index) { return p.temperaments.records[index].name; }

// Logs "ERROR: maximum number of ... exceeded" alone; returns 1.
int tableFullError(Plugin& p) {
  logFormat(p.log, "ERROR: maximum number of %d TEMPERAMENT exceeded\r\n", kMaxTemperaments);
  return 1;
}

// Selects by MCC 144, as a TEMPERAMENT line or a synchronisation does.
void selectTemperament(Plugin& p, int index, int reason) {
  // The selection is written as a value of the temperament controller on channel 0 at the current
  // sample position. The reason tells a load apart from a keyswitch-style selection.
  mccSet(p, kMccTemperament, 0, static_cast<float>(index), p.samplepos, reason);
}

// Makes VAR n an integer VAR over minimum..maximum, unless that range would
// be empty.
void makeIntegerVar(Plugin& p, int n, int minimum, int maximum) {
  // One temperament with minimum 0 gives the range 0..0, which is empty, so the VAR keeps its
  // scale. With minimum 1, at least three temperaments are needed.
  if (maximum <= minimum) return;
  p.vstVars.scale[n] = kScaleInteger;
  p.vstVars.minimum[n] = static_cast<float>(minimum);
  p.vstVars.maximum[n] = static_cast<float>(maximum);
}

// ---- TEMPERAMENT forms ----

struct TemperamentLine {
  int parameterCount = 0;
  // The name stays "?" when position 1 is a number or a path.
  std::string name = "?";
  std::string path[2];  // positions 1 and 2 when they name existing files or folders
  // Filled from positions 2 to 13 of the thirteen- and fourteen-parameter forms.
  double values[12] = {};
  int middleKey = kDefaultMiddleKey;
  bool middleKeyGiven = false;
};

int defineFromValues(Plugin& p, const TemperamentLine& t) {
  TemperamentTable& table = p.temperaments;
  Temperament& r = table.records[table.count];
  // The values count as absolute cents from the first note only when each value i lies within
  // 100*(i-1)..100*(i+1). Example: 0, 100, ..., 1100 become offsets of 0. Offsets such as 0, -5, 3
  // are kept as given, because -5 is outside 0..200. A NaN fails every test, so a NaN makes the
  // values relative.
  bool absolute = true;
  for (int i = 0; i < 12; ++i)
    if (!(t.values[i] >= 100.0 * (i - 1) && t.values[i] <= 100.0 * (i + 1))) absolute = false;
  for (int i = 0; i < 12; ++i)
    r.cents[i] = static_cast<float>(absolute ? t.values[i] - 100.0 * i : t.values[i]);
  // A key table of 1.0 and useKeyTable 0 leave the pitch to the twelve cents.
  for (float& k : r.keyTable) k = 1.0f;
  r.referenceFrequency = -1.0f;
  r.referenceKey = -1.0f;
  setTemperamentNames(r, t.name, "", "");
  r.middleKey = static_cast<int8_t>(t.middleKey);
  r.useKeyTable = 0;
  if (logLevel(p.log) >= 2) {
    const auto c = [&r](int i) { return static_cast<double>(r.cents[i]); };
    logFormat(p.log,
              "NEW TEMPERAMENT: %s (%d): %.3f %.3f %.3f %.3f %.3f %.3f %.3f %.3f %.3f %.3f %.3f %.3f, "
              "middlekey= %d\r\n",
              r.name, table.count, c(0), c(1), c(2), c(3), c(4), c(5), c(6), c(7), c(8), c(9), c(10), c(11),
              t.middleKey);
  }
  // The record is written at index count and counted only when complete. The caller has already
  // refused a full table.
  ++table.count;
  return 0;
}

int selectByName(Plugin& p, const std::string& name) {
  TemperamentTable& table = p.temperaments;
  // Name comparison ignores case and needs equal length, so "Just" does not match "Justice".
  const int count = table.count < kMaxTemperaments ? table.count : kMaxTemperaments;
  const auto same = [&name](const char* candidate) {
    return std::strlen(candidate) == name.size() && startsWithNoCase(candidate, name);
  };
  // The names first, then the file names of temperaments read from files
  // (a Scala file read with a middle key is named "file.scl (62)"), then
  // the descriptions of Scala files; in each the first match wins.
  int found = -1;
  for (int i = 0; i < count && found < 0; ++i)
    if (same(table.records[i].name)) found = i;
  for (int i = 0; i < count && found < 0; ++i)
    if (same(table.records[i].fileName)) found = i;
  for (int i = 0; i < count && found < 0; ++i)
    if (same(table.records[i].description)) found = i;
  if (found < 0) {
    if (logLevel(p.log) >= 1) logFormat(p.log, "TEMPERAMENT %s NOT FOUND\r\n", name.c_str());
    return 1;
  }
  const bool info = logLevel(p.log) >= 2;
  table.current = found;
  if (info)
    logFormat(p.log, "TEMPERAMENT set to: %s (%d) WITH TEMPERAMENT \"<name>\" INSTRUCTION\r\n",
              temperamentName(p, found), found);
  // A VAR link selects through the controller at load. A MIDI CC link only stores the index as
  // that CC's current value, and only when the CC and channel are in range.
  const int link = table.link;
  if (link >= kMccVstVar && link < kMccVstVar + kVstVarCount) {
    if (info)
      logFormat(p.log, "TEMPERAMENT is linked with VST VAR #%d. Setting initial value to %d\r\n",
                link - kMccVstVar, found);
    selectTemperament(p, found, kReasonLoad);
  } else if (link >= 0) {
    const int mcc = linkTarget(link);
    const int channel = linkChannel(link);
    if (info)
      logFormat(p.log, "TEMPERAMENT is linked with MIDI CC #%d, channel #%d. Setting initial value to %d\r\n",
                mcc, channel, found);
    if (mcc < kSampleAccurateMccs && channel < kMidiChannels)
      p.mcc.currentValue[channel][mcc] = static_cast<float>(found);
  }
  // The temperament controller keeps the selection too: otherwise a later
  // selection of the controller's old value would be taken for no change.
  p.mcc.currentValue[0][kMccTemperament] = static_cast<float>(found);
  return 0;
}

// One Scala or .tun file into a new record. Returns the errors to count;
// *made tells whether a temperament came of it.
int readTuningFile(Plugin& p, const DirectiveLine& line, const std::string& path, const std::string& second,
                   const TemperamentLine& t, bool inFolder, bool* made) {
  *made = false;
  TemperamentTable& table = p.temperaments;
  const bool scala = endsWithNoCase(path, ".scl");
  const bool tun = endsWithNoCase(path, ".tun");
  if (!scala && !tun) return 0;
  // Checked before the record at index count is taken, so a full table is never written past.
  if (table.count >= kMaxTemperaments) return tableFullError(p);
  Temperament& r = table.records[table.count];
  const bool trace = logLevel(p.log) >= 3;
  std::string error;
  int errors = 0;

  if (scala) {
    if (!second.empty() && !endsWithNoCase(second, ".kbm"))
      return directiveError(p, line, "TEMPERAMENT. Second file MUST be a KBM file");
    // The middle key is used only to lay out the scale. The record itself is given the default
    // middle key below.
    const int middleKey = t.middleKeyGiven ? t.middleKey : kDefaultMiddleKey;
    if (trace) {
      logFormat(p.log, "File 1 is a SCALA file: \"%s\"\r\n", path.c_str());
      if (!second.empty()) logFormat(p.log, "File 2 is a KBM file: \"%s\"\r\n", second.c_str());
      logFormat(p.log, "Middlekey: %d\r\n", middleKey);
    }
    const std::string fileName = fileNameOf(path);
    ScalaScale scale;
    if (!readScalaScale(path, p.log, scale, &error)) return directiveError(p, line, error.c_str());
    layOutScale(scale, middleKey, p.log, r.keyTable);
    r.referenceFrequency = -1.0f;
    r.referenceKey = -1.0f;
    // Ratios inside their limits still overflow or vanish when raised to a
    // high octave (a period of 10000 over ten octaves).
    if (!keyTableUsable(r, false))
      return directiveError(p, line, "TEMPERAMENT. Invalid frequency ratio in the scale file");
    // A middle key other than the default is part of the name, so that the
    // same file read around two keys gives two names.
    setTemperamentNames(r,
                        middleKey == kDefaultMiddleKey
                            ? fileName
                            : formatString("%s (%d)", fileName.substr(0, 25).c_str(), middleKey),
                        fileName, scale.description);
    if (logLevel(p.log) >= 2) logNewFileTemperament(p.log, "SCALA", r, table.count);
    // A failure after this point leaves table.count unchanged, so the partly written record is
    // reused by the next definition.
    if (!second.empty()) {
      KeyboardMap map;
      if (!readKeyboardMap(second, scale.noteCount, p.log, map, &error))
        return directiveError(p, line, error.c_str());
      applyKeyboardMap(scale, map, p.log, r);
      if (!keyTableUsable(r, true))
        return directiveError(p, line, "TEMPERAMENT. Invalid frequency ratio in the KBM file");
      if (logLevel(p.log) >= 2)
        logFormat(p.log, "Applied %s keyboard map file to SCALA file %s\r\n", second.c_str(), r.name);
    }
  } else {
    // In folder mode the line's second path is passed to every file, so a .tun file in a folder
    // ignores it instead of failing.
    if (!second.empty() && !inFolder)
      return directiveError(p, line, "TEMPERAMENT. Second file MUST not be present if a TUN file is used");
    if (trace) logFormat(p.log, "File 1 is a TUN: \"%s\"\r\n", path.c_str());
    // Two parameters with no second path means position 2 was a number, a middle key that a .tun
    // file has no use for.
    if (t.parameterCount >= 2 && second.empty() && logLevel(p.log) >= 1)
      appendLog(p.log, "Warning: TUN file detected. Extra middlekey parameter ignored\r\n");
    int skipped = 0;
    const bool ok = readTunFile(path, p.log, r, &skipped, &error);
    // Skipped lines are counted as errors even when the file is accepted.
    errors += skipped;
    if (!ok) return errors + directiveError(p, line, error.c_str());
    setTemperamentNames(r, fileNameOf(path), fileNameOf(path), "");
    if (logLevel(p.log) >= 2) logNewFileTemperament(p.log, "TUN", r, table.count);
  }
  // File temperaments carry their pitch in the key table, so the cents are zeroed and useKeyTable
  // is set.
  for (float& c : r.cents) c = 0.0f;
  r.middleKey = static_cast<int8_t>(kDefaultMiddleKey);
  r.useKeyTable = 1;
  ++table.count;
  *made = true;
  return errors;
}

int readFolder(Plugin& p, const DirectiveLine& line, const std::string& folder, const TemperamentLine& t) {
  const bool trace = logLevel(p.log) >= 3;
  if (trace) logFormat(p.log, "File 1 is a folder path: \"%s\"\r\n", folder.c_str());
  // The listing comes sorted by name, so a folder loads in the same order on
  // every platform.
  std::vector<platform::DirEntry> entries;
  if (!platform::listDirectory(folder, &entries))
    return directiveError(
        p, line,
        formatString("TEMPERAMENT. \"%s\". Empty folder or other access error", folder.c_str()).c_str());
  int errors = 0;
  int number = 0;
  for (const platform::DirEntry& e : entries) {
    ++number;
    const std::string path = platform::joinPath(folder, e.name);
    if (e.isDirectory) {
      if (trace) logFormat(p.log, "Path %d is a directory. Skipping... \"%s\"\r\n", number, path.c_str());
      continue;
    }
    if (trace) logFormat(p.log, "Path %d is a file: \"%s\"\r\n", number, path.c_str());
    // The full table is reported only on reaching a tuning file, and reading stops there. Other
    // files are still passed over before that point.
    if (p.temperaments.count >= kMaxTemperaments &&
        (endsWithNoCase(path, ".scl") || endsWithNoCase(path, ".tun")))
      return errors + tableFullError(p);
    bool made = false;
    // Errors from each file add up, and a bad file does not stop the files after it.
    errors += readTuningFile(p, line, path, t.path[1], t, true, &made);
  }
  return errors;
}

int readFileMode(Plugin& p, const DirectiveLine& line, const TemperamentLine& t) {
  // A folder is tried first; otherwise the path must be a tuning file, or made stays false and the
  // shape error is added.
  if (platform::directoryExists(t.path[0])) return readFolder(p, line, t.path[0], t);
  bool made = false;
  const int errors = readTuningFile(p, line, t.path[0], t.path[1], t, false, &made);
  if (made) return errors;
  return errors + directiveError(p, line, "TEMPERAMENT. First path MUST be a folder or a SCALA or TUN file");
}

}  // namespace

int temperamentDirective(Plugin& p, DirectiveLine& line) {
  if (!inCommonSection(p)) return directiveError(p, line, "TEMPERAMENT only in COMMON section");
  TemperamentTable& table = p.temperaments;

  // TEMPERAMENT n: selection by number.
  const char* after = textAfterKeyword(line.text, "TEMPERAMENT");
  // The numeric form needs a bare number with no quotes, separators, parentheses or tokens. n is
  // clamped to 0..count-1: with 5 temperaments, "TEMPERAMENT 99" selects 4, and an empty table
  // gives 0.
  if (*after >= '0' && *after <= '9' && line.quoteCount == 0 && line.separatorCount == 0 &&
      line.parenthesisCount == 0 && line.tokenCount == 0) {
    int n = readLeadingInteger(after, 0);
    if (n > table.count - 1) n = table.count - 1;
    if (n < 0) n = 0;
    selectTemperament(p, n, kReasonTemperamentKey);
    if (logLevel(p.log) >= 2)
      logFormat(p.log, "TEMPERAMENT set to: %s (%d) WITH TEMPERAMENT <number> INSTRUCTION\r\n",
                temperamentName(p, table.current), table.current.load());
    return 0;
  }

  if (table.count >= kMaxTemperaments) return tableFullError(p);
  // Parentheses first: directive mode spaces them apart like operators.
  if (line.parenthesisCount != 0) return directiveError(p, line, "TEMPERAMENT. Parenthesis not allowed");
  const DirectiveForm form(line.rawLine);
  if (form.words != 1) return directiveError(p, line, "invalid TEMPERAMENT syntax");
  if (form.quotes % 2 != 0) return directiveError(p, line, "TEMPERAMENT. Unmatched quotes");
  const int s = form.separators;
  // 0, 1, 12 or 13 separators give the 1, 2, 13 or 14 parameter forms.
  if (s != 0 && s != 1 && s != 12 && s != 13)
    return directiveError(p, line, "TEMPERAMENT. 1, 2, 13 or 14 parameters needed");

  TemperamentLine t;
  t.parameterCount = s + 1;
  ParameterReader reader(form.parameters());
  for (int position = 1; !reader.atEnd() && position <= t.parameterCount; ++position) {
    Parameter parameter = reader.read();
    // Text is allowed only at positions 1 and 2. Text that resolves to a path is stored as a path.
    // A position 2 that resolves to nothing is an error. Position 1 that resolves to nothing
    // becomes the temperament name.
    if (parameter.isText) {
      if (position > 2)
        return directiveErrorFormat(p, line, "TEMPERAMENT. Parameter %d MUST be numeric constant", position);
      if (parameter.text.size() > static_cast<size_t>(kMaxPathLength)) parameter.text.resize(kMaxPathLength);
      const std::string path = findTuningPath(p, parameter.text);
      if (!path.empty()) {
        t.path[position - 1] = path;
        continue;
      }
      if (position == 2)
        return directiveErrorFormat(p, line, "TEMPERAMENT. File \"%s\" not found", parameter.text.c_str());
      if (parameter.text.empty() || parameter.text.size() > static_cast<size_t>(kMaxNameLength))
        return directiveError(
            p, line, "TEMPERAMENT. Temperament name MUST be a string of length between 1 and 31 characters");
      t.name = parameter.text;
      continue;
    }
    if (!parameter.validNumber)
      return directiveErrorFormat(p, line, "TEMPERAMENT. Parameter %d MUST be valid numeric constant",
                                  position);
    // In the two-parameter form, position 2 is also written to values[0]; only the middle key
    // below uses it there.
    if (position >= 2 && position <= 13) t.values[position - 2] = parameter.number;
    if (position == 14 || (position == 2 && t.parameterCount == 2)) {
      double key = parameter.number;
      // Clamped to 0..127 and rounded half up, so 61.5 gives 62. The negated test also turns NaN
      // into 0.
      if (!(key >= 0.0)) key = 0.0;
      if (key > 127.0) key = 127.0;
      t.middleKey = static_cast<int>(std::floor(key + 0.5));
      t.middleKeyGiven = true;
    }
  }

  const bool firstIsPath = !t.path[0].empty();
  const bool secondIsPath = !t.path[1].empty();
  // The thirteen- and fourteen-parameter forms take no path in positions 1 or 2.
  if (t.parameterCount >= 13 && (firstIsPath || secondIsPath)) {
    if (firstIsPath && secondIsPath)
      return directiveError(p, line, "TEMPERAMENT. Extra parameters after the file paths");
    return directiveError(
        p, line, "TEMPERAMENT. First and second parameter MUST be BOTH valid file paths or BOTH not");
  }
  if (firstIsPath) return readFileMode(p, line, t);
  if (secondIsPath)
    return directiveError(p, line, "TEMPERAMENT. First path MUST be a folder or a SCALA or TUN file");
  // Otherwise one or two parameters name a temperament to select; a middle key given with a name
  // is not used.
  if (t.parameterCount >= 13) return defineFromValues(p, t);
  return selectByName(p, t.name);
}

int temperamentCcDirective(Plugin& p, DirectiveLine& line) {
  if (!inCommonSection(p)) return directiveError(p, line, "TEMPERAMENTCC only in COMMON section");
  const char* after = textAfterKeyword(line.text, "TEMPERAMENTCC");
  // One or two numbers separated by at most one ';', the first starting with a sign or a digit.
  if (line.quoteCount != 0 || line.separatorCount > 1 || line.parenthesisCount != 0 || line.tokenCount != 0 ||
      *after == '\0' || !std::strchr(kSignOrDigit, *after))
    return directiveErrorAfterLine(p, line, "ERROR: TEMPERAMENTCC requires one or two numeric constants\r\n");

  const DirectiveForm form(line.rawLine);
  int mcc = readLeadingInteger(form.parameters(), -1);
  const char* second = std::strchr(form.parameters(), ';');
  int channel = second ? readLeadingInteger(second + 1, 0) : 0;
  // Linking the temperament controller to itself, or any value below -1, means not connected. The
  // channel is kept only for controllers 0 to 327.
  if (mcc == kMccTemperament || mcc < -1) mcc = -1;
  if (mcc > 999) mcc = 999;
  if (channel < 0) channel = 0;
  if (channel > 15) channel = 15;
  if (mcc < 0 || mcc > 327) channel = 0;

  TemperamentTable& table = p.temperaments;
  // Example: CC 7 on channel 2 gives 7 + 2048 = 2055; mcc -1 gives -1, not connected.
  const int link = mcc + 1024 * channel;
  table.link = link;
  const bool info = logLevel(p.log) >= 2;
  if (link < 0) {
    if (info) logFormat(p.log, "TEMPERAMENTCC set to: %d (NOT CONNECTED)\r\n", link);
    return 0;
  }
  // A keyswitch link is only stored, and nothing is selected now.
  if (link >= kTemperamentKeyLink && link < kTemperamentKeyLink + 128) {
    if (info)
      logFormat(p.log, "TEMPERAMENTCC set to: %d (KEYSWITCH ON KEY #%d)\r\n", link,
                link - kTemperamentKeyLink);
    return 0;
  }
  if (link >= kMccVstVar && link < kMccVstVar + kVstVarCount) {
    const int var = link - kMccVstVar;
    // The VAR is sized to the temperaments defined so far and set to the current temperament. Its
    // value is then read back and selected, so the selection follows what the VAR holds.
    makeIntegerVar(p, var, 0, table.count - 1);
    mccSet(p, link, 0, static_cast<float>(table.current), p.samplepos, kReasonLoad);
    const int value = truncToInt(loadVarValue(p.vstVars, var));
    selectTemperament(p, value, kReasonTemperamentKey);
    if (info)
      logFormat(p.log,
                "TEMPERAMENTCC set to: %d (VST VAR #%d)\r\nTEMPERAMENT is linked with VST VAR #%d. Reading "
                "initial value: %d\r\nTEMPERAMENT set to: %s (%d) BY VST VAR SYNCRONIZATION\r\n",
                link, var, var, value, temperamentName(p, table.current), table.current.load());
    return 0;
  }
  // For a MIDI CC link, the CC is set to the current temperament and its raw value is read back to
  // make the selection.
  mccSet(p, mcc, channel, static_cast<float>(table.current), p.samplepos, kReasonLoad);
  const int value = truncToInt(getMccRaw(p, mcc, p.samplepos, channel));
  selectTemperament(p, value, kReasonTemperamentKey);
  if (info)
    logFormat(
        p.log,
        "TEMPERAMENTCC set to: %d (MIDI CC #%d, channel #%d) \r\nTEMPERAMENT is linked with MIDI CC #%d, "
        "channel #%d. Reading initial value: %d\r\nTEMPERAMENT set to: %s (%d) BY MIDI CC "
        "SYNCRONIZATION\r\n",
        link, mcc, channel, mcc, channel, value, temperamentName(p, table.current), table.current.load());
  return 0;
}

int temperamentBlendDirective(Plugin& p, DirectiveLine& line) {
  // A section counter of -1 is the POST section, where the directive is refused.
  if (p.layers.sectionCounter.load() == -1)
    return directiveError(p, line, "TEMPERAMENTBLEND can not be specified in POST section");
  const char* after = textAfterKeyword(line.text, "TEMPERAMENTBLEND");
  if (line.quoteCount != 0 || line.separatorCount > 2 || line.parenthesisCount != 0 || line.tokenCount != 0 ||
      *after == '\0' || !std::strchr(kSignOrDigit, *after))
    return directiveErrorAfterLine(p, line,
                                   "ERROR: TEMPERAMENTBLEND. Invalid parameters number or syntax error\r\n");

  int values[3] = {-1, -1, -1};
  const DirectiveForm form(line.rawLine);
  const char* at = form.parameters();
  // Up to three ';'-separated integers are read, and any that are missing stay -1.
  for (int i = 0; i < 3 && at; ++i) {
    values[i] = readLeadingInteger(at, -1);
    at = std::strchr(at, ';');
    if (at) ++at;
  }
  int mcc = values[0], option = values[1], secondary = values[2];
  if (mcc < 0 || mcc > 727) mcc = -1;
  if (option < 0 || option > 2) option = -1;
  // A secondary below the VAR controllers is taken as a VAR number. 3 becomes kMccVstVar + 3,
  // while the default -1 falls below the range and ends as -1.
  if (secondary < kMccVstVar) secondary += kMccVstVar;
  if (secondary < kMccVstVar || secondary >= kMccVstVar + kVstVarCount) secondary = -1;

  TemperamentTable& table = p.temperaments;
  if (secondary >= 0) {
    // The secondary VAR ranges over 1..count-1 and starts at 1. table.secondVar is set whatever
    // the section.
    makeIntegerVar(p, secondary - kMccVstVar, 1, table.count - 1);
    table.secondVar = secondary;
    mccSet(p, secondary, 0, 1.0f, p.samplepos, kReasonLoad);
  }

  const bool info = logLevel(p.log) >= 2;
  if (inCommonSection(p)) {
    p.layers.defaultBlendMcc = mcc;
    p.layers.defaultBlendOption = option;
    p.layers.defaultBlendSecondary = secondary;
    if (info)
      logFormat(p.log,
                "Default TEMPERAMENTBLEND set to MIDI CC # %d, option: %d, Secondary Temperament MCC: %d\r\n",
                mcc, option, secondary);
    return 0;
  }
  // Outside COMMON, the values go to the current layer's record when there is one. The log still
  // reports sectionCounter + 1 as the layer number.
  if (LayerRecord* r = currentSectionRecord(p)) {
    r->blendMcc = mcc;
    r->blendOption = option;
    r->blendSecondary = secondary;
  }
  if (info)
    logFormat(
        p.log,
        "TEMPERAMENTBLEND of layer # %d set to MIDI CC # %d, option: %d, Secondary Temperament MCC: %d\r\n",
        p.layers.sectionCounter.load() + 1, mcc, option, secondary);
  return 0;
}

}  // namespace velostrin
