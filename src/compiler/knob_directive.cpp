/*
 * Compiles a KNOB line: a knob style entry number, then a quoted string of semicolon-separated
 * parcels. Each parcel is a letter with its numbers and sets the entry's sizes, colours, position
 * or bitmap in the knob style table and the UI settings values. knobDirective checks the line's
 * form, reads the line again in directive mode so the string keeps its text, and hands the string
 * to a KnobLine. KnobLine::run either resets the entry or, after a leading '*', builds on what it
 * already holds. It then applies each parcel and finally sets the entry's bitmap option from the
 * parcels it saw. Unrecognised parcels are logged and counted, not fatal.
 */
#include "compiler/knob_directive.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/number_ratio.h"
#include "compiler/ui_directives.h"
#include "compiler/ui_settings.h"
#include "core/log.h"
#include "core/number_parse.h"
#include "core/plugin.h"
#include "core/text_util.h"
#include "editor/plugin_editor.h"
#include "language/tokenizer.h"

namespace velostrin {

namespace {

// Stands for a number a parcel does not give.
constexpr float kAbsent = -3.0e38f;

// Colour slots of a knob entry; entry 0 keeps the defaults one slot higher.
constexpr int kSlotTicks = 0;
constexpr int kSlotOutline = 1;
constexpr int kSlotTransparent = 3;
constexpr int kSlotFill = 4;
constexpr int kSlotPointer = 5;

// A KNOB line must have a number right after the keyword, starting with a sign, a point or a
// digit.
bool startsKnobNumber(char c) { return c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9'); }

// The comma-separated numbers of a parcel's text after its letter.
std::vector<std::string> parcelNumbers(const std::string& text) {
  // Empty pieces are kept so that positions stay fixed: "1,,3" gives "1", "" and "3", and an empty
  // text gives one empty piece.
  std::vector<std::string> numbers;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t comma = text.find(',', start);
    const size_t end = comma == std::string::npos ? text.size() : comma;
    numbers.push_back(text.substr(start, end - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return numbers;
}

// Positions past the end read as kAbsent, which is also the fallback handed to parseNumberOrRatio.
float numberAt(const std::vector<std::string>& numbers, size_t n) {
  if (n >= numbers.size()) return kAbsent;
  return parseNumberOrRatio(numbers[n].c_str(), kAbsent);
}

class KnobLine {
 public:
  KnobLine(Plugin& p, const DirectiveLine& line, int entry) : p_(p), line_(line), entry_(entry) {}

  int run(std::string body);

 private:
  int16_t& value(int n) { return p_.uiSettings.values[n]; }
  int colourEntry(int knobSlot) const {
    return knobStyleColourEntry(entry_, entry_ == 0 ? knobSlot + 1 : knobSlot);
  }
  // This is null when no editor exists, and callers then skip the filename.
  char* bitmapFile() {
    PluginEditor* editor = p_.editor();
    return editor ? editor->knobBitmapFile[entry_] : nullptr;
  }

  void resetEntry();
  // Sets all three components of a colour slot to kUiUnset.
  void unsetColour(int knobSlot) {
    const int e = colourEntry(knobSlot);
    for (int c = 0; c < 3; ++c) value(e + c) = kUiUnset;
  }
  // Reads red, green and blue from numbers[first..first + 2] into a slot.
  void readColour(const std::vector<std::string>& numbers, size_t first, int knobSlot);
  // One parcel; false when its letter is none of the known ones.
  bool parcel(const std::string& text);
  void bitmapParcel(const std::string& name);
  void logInfo(const std::string& text) {
    if (logLevel(p_.log) >= 2) appendLog(p_.log, text.c_str());
  }

  Plugin& p_;
  const DirectiveLine& line_;
  const int entry_;
  int bitmapState_ = -1;  // -1 as reset, 0 a drawn face, 1 a bitmap parcel
  std::string file_;
};

// Puts the entry back to its unset look: default bitmap, unset sizes and inner style, no filename,
// and all five colour slots unset. Entry 0 unsets the default diameter. Entries above 0 unset
// their three values from 1197 + 3 * entry, which the P and D parcels use for x, y and diameter.
void KnobLine::resetEntry() {
  KnobStyleTable& t = p_.knobStyles;
  t.bitmapOption[entry_] = kKnobDefaultBitmap;
  t.borderWidth[entry_] = kKnobSizeUnset;
  t.pointerSize[entry_] = kKnobSizeUnset;
  t.innerStyle[entry_] = -1;
  if (char* file = bitmapFile()) file[0] = '\0';
  if (entry_ == 0) {
    value(kUiDefaultDiameter) = kUiUnset;
  } else {
    for (int c = 0; c < 3; ++c) value(1197 + 3 * entry_ + c) = kUiUnset;
  }
  for (int slot : {kSlotTicks, kSlotOutline, kSlotTransparent, kSlotFill, kSlotPointer}) unsetColour(slot);
}

void KnobLine::readColour(const std::vector<std::string>& numbers, size_t first, int knobSlot) {
  const int e = colourEntry(knobSlot);
  for (int c = 0; c < 3; ++c) {
    float v = numberAt(numbers, first + static_cast<size_t>(c));
    // An absent or clearly negative component becomes -1, anything above 255 is clamped, and the
    // rest is truncated. So 0.4 and -0.3 both give 0, and "255,128" leaves blue at -1.
    if (v == kAbsent || v <= -0.5f) v = -1.0f;
    if (v > 255.0f) v = 255.0f;
    value(e + c) = static_cast<int16_t>(std::trunc(v));
  }
}

void KnobLine::bitmapParcel(const std::string& name) {
  // bitmapState_ becomes 1 even when the file is not found; file_ is then empty, and run falls
  // back as the warning below says.
  file_ = findUiFile(p_, name);
  bitmapState_ = 1;
  if (logLevel(p_.log) < 1) return;
  if (!file_.empty()) {
    appendLog(p_.log,
              formatString("KNOB %d. Knob Bitmap filename: \"%s\".\r\n", entry_, file_.c_str()).c_str());
    return;
  }
  const char* consequence =
      entry_ == 0 ? "skinning by default will be disabled if not locally enabled with a valid file"
                  : "I will use the global filename, if any";
  appendLog(
      p_.log,
      formatString("************ Line %d, file %s\r\nWARNING: KNOB %d. File \"%s\" not found: %s\r\n%s\r\n",
                   line_.lineNumber, line_.path, entry_, name.c_str(), consequence, line_.rawLine)
          .c_str());
}

bool KnobLine::parcel(const std::string& text) {
  if (text.empty()) return false;
  const char letter = text[0];
  std::string rest = text.substr(1);
  KnobStyleTable& t = p_.knobStyles;

  if (letter == 'I') {
    size_t begin = 0;
    while (begin < rest.size() && rest[begin] == ' ') ++begin;
    size_t end = rest.size();
    while (end > begin && rest[end - 1] == ' ') --end;
    std::string name = rest.substr(begin, end - begin);
    if (name.size() > static_cast<size_t>(kUiTextSize - 1)) name.resize(kUiTextSize - 1);
    bitmapParcel(name);
    return true;
  }
  // Blanks between the numbers carry no meaning.
  rest.erase(std::remove(rest.begin(), rest.end(), ' '), rest.end());
  const std::vector<std::string> numbers = parcelNumbers(rest);
  switch (letter) {
    case 'P':
    case 'p': {
      int xy[2] = {-1, -1};
      for (size_t n = 0; n < 2 && n < numbers.size(); ++n) readIntField(numbers[n], &xy[n]);
      // Each coordinate is clamped to -1..4000, and one that is not given stays -1.
      for (int& v : xy) v = v < 0 ? -1 : (v > 4000 ? 4000 : v);
      // Entry 0 has no position slot, yet the parcel still counts as recognised.
      if (entry_ > 0) {
        value(1197 + 3 * entry_) = static_cast<int16_t>(xy[0]);
        value(1198 + 3 * entry_) = static_cast<int16_t>(xy[1]);
        logInfo(
            formatString("Knob # %d, Position set to %d,%d: \"%s\"\r\n", entry_, xy[0], xy[1], text.c_str()));
      }
      return true;
    }
    case 'D':
    case 'd': {
      int16_t n = 0;
      // Without a number the diameter stays as it is.
      if (numbers.empty() || !readShortField(numbers[0], &n)) return true;
      value(entry_ == 0 ? kUiDefaultDiameter : 1199 + 3 * entry_) = n;
      // A negative diameter selects compact mode and is logged as its absolute value.
      if (n >= 0)
        logInfo(
            formatString("Knob # %d, Diameter set to %d, loose mode: \"%s\"\r\n", entry_, n, text.c_str()));
      else
        logInfo(formatString("Knob # %d, Diameter set to %d, compact mode: \"%s\"\r\n", entry_, -n,
                             text.c_str()));
      return true;
    }
    case 'B':
    case 'b': {
      float w = numberAt(numbers, 0);
      // The width is kept in -2000..20 and is unset without a number. The outline colour is always
      // read from numbers 1..3, so "B2" alone sets it to -1, -1, -1.
      w = w == kAbsent ? kKnobSizeUnset : (w > 20.0f ? 20.0f : (w < -2000.0f ? -2000.0f : w));
      t.borderWidth[entry_] = w;
      readColour(numbers, 1, kSlotOutline);
      return true;
    }
    case 'L':
    case 'l': {
      float s = numberAt(numbers, 0);
      // Same scheme as B, with sizes up to 200 and the pointer colour.
      s = s == kAbsent ? kKnobSizeUnset : (s > 200.0f ? 200.0f : (s < -2000.0f ? -2000.0f : s));
      t.pointerSize[entry_] = s;
      readColour(numbers, 1, kSlotPointer);
      return true;
    }
    case 'T':
    case 't': {
      float style = numberAt(numbers, 0);
      if (style > 3.0f) style = 3.0f;
      // The style is clamped to -1..3 and truncated, so 2.7 gives 2; a missing number gives -1.
      if (style == kAbsent || style < -1.0f) style = -1.0f;
      t.innerStyle[entry_] = static_cast<int16_t>(std::trunc(style));
      readColour(numbers, 1, kSlotTicks);
      return true;
    }
    case 'C':
    case 'c':
      readColour(numbers, 0, kSlotTransparent);
      return true;
    case 'F':
    case 'f':
      readColour(numbers, 0, kSlotFill);
      // A fill colour means a drawn face, which run turns into the entry's bitmap option.
      bitmapState_ = 0;
      return true;
    default:
      return false;
  }
}

int KnobLine::run(std::string body) {
  KnobStyleTable& t = p_.knobStyles;
  // Entry 0 clears the flag of every entry; other entries clear only their own.
  if (entry_ == 0)
    for (int16_t& defined : t.definedByKnob) defined = 0;
  else
    t.definedByKnob[entry_] = 0;

  const int32_t drawn = entry_ == 0 ? kKnobNoDefaultBitmap : kKnobDrawnFace;
  // A leading '*' keeps the entry's present settings: the bitmap state and filename are read back
  // from it instead of being reset.
  if (!body.empty() && body[0] == '*') {
    body.erase(0, 1);
    const int32_t option = t.bitmapOption[entry_];
    // A drawn face maps to 0, an own bitmap to 1, and anything else to -1, as after a reset.
    bitmapState_ = option == drawn ? 0 : (option == kKnobOwnBitmap ? 1 : -1);
    const char* file = bitmapFile();
    file_ = file ? file : "";
  } else {
    resetEntry();
    bitmapState_ = -1;
    file_.clear();
  }

  int errors = 0;
  if (body.empty()) {
    if (logLevel(p_.log) >= 1)
      appendLog(p_.log,
                formatString("KNOB %d: \"\" Empty String: resetting Knob %d to default.\r\n", entry_, entry_)
                    .c_str());
  } else {
    // Every parcel ends with a semicolon.
    if (body.back() != ';') body += ';';
    int recognised = 0;
    size_t start = 0;
    while (start < body.size()) {
      // Because of the appended semicolon, find succeeds for every piece.
      const size_t end = body.find(';', start);
      std::string text = body.substr(start, end - start);
      start = end + 1;
      size_t lead = 0;
      while (lead < text.size() && text[lead] == ' ') ++lead;
      text.erase(0, lead);
      // An empty piece, as between two adjacent semicolons, is also unrecognised and counted.
      if (!parcel(text)) {
        appendLog(p_.log, formatString("KNOB: \"%s\" - unrecognized parcel or syntax error. Ignoring it.\r\n",
                                       text.c_str())
                              .c_str());
        ++errors;
        continue;
      }
      ++recognised;
      logInfo(formatString("Knob # %d, Parcel # %d: \"%s\"\r\n", entry_, recognised, text.c_str()));
    }
  }

  // For entry 0, no bitmap or fill parcel gives a drawn face, a found bitmap gives its own bitmap,
  // and anything else gives no default bitmap. For other entries, an untouched state gives the
  // default bitmap, a fill gives a drawn face, a found bitmap gives their own, and a missing file
  // gives the default bitmap again.
  int32_t option;
  if (entry_ == 0)
    option = bitmapState_ < 0 ? kKnobDrawnFace
                              : (bitmapState_ == 1 && !file_.empty() ? kKnobOwnBitmap : kKnobNoDefaultBitmap);
  else
    option = bitmapState_ < 0    ? kKnobDefaultBitmap
             : bitmapState_ == 0 ? kKnobDrawnFace
                                 : (file_.empty() ? kKnobDefaultBitmap : kKnobOwnBitmap);
  t.bitmapOption[entry_] = option;
  // The name is copied even when empty, so a reset entry clears the editor's filename.
  if (char* file = bitmapFile()) copyText(file, kUiTextSize, file_);
  // This is the count of unrecognised parcels; the line itself is never refused here.
  return errors;
}

}  // namespace

int knobDirective(Plugin& p, DirectiveLine& line) {
  if (!inCommonSection(p)) return directiveError(p, line, "KNOB only in COMMON section");
  // The line must hold one quoted string, at most one separator, and no parentheses or other
  // tokens.
  if (line.quoteCount != 2 || line.separatorCount > 1 || line.parenthesisCount != 0 || line.tokenCount != 0 ||
      !startsKnobNumber(*textAfterKeyword(line.text, "KNOB")))
    return directiveErrorAfterLine(p, line, "ERROR: KNOB requires a parameter and a string\r\n");

  // Again in directive mode: the string stays as written.
  constexpr size_t kCapacity = 8191;
  // The two extra zero bytes keep the copy terminated even at full capacity.
  std::vector<char> text(kCapacity + 2, '\0');
  const size_t length = std::strlen(line.rawLine);
  std::memcpy(text.data(), line.rawLine, length < kCapacity ? length : kCapacity);
  int quotes = 0, separators = 0, parentheses = 0, words = 0;
  tokenizeLine(text.data(), kTokenizeDirective, quotes, separators, parentheses, words, kSignJoinPlain);

  const char* at = textAfterKeyword(text.data(), "KNOB");
  int entry = -1;
  readIntField(at, &entry);
  // The string is looked for only after the ';' that follows the entry number.
  const char* separator = std::strchr(at, ';');
  const char* quote = separator ? std::strchr(separator, '"') : nullptr;
  // The entry must lie in 0..kKnobStyleEntries - 1.
  if (entry < 0 || entry >= kKnobStyleEntries || quote == nullptr)
    return directiveErrorAfterLine(p, line,
                                   "ERROR: KNOB requires a parameter between 0 and 128 and a string\r\n");

  KnobLine knob(p, line, entry);
  return knob.run(quotedText(quote));
}

}  // namespace velostrin
