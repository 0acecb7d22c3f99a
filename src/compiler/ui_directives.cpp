/*
 * Handles the user-interface directives UIMOD, INTERFACE, HIDEUI, SETFONT, TOOLTIP, SAMPLEUI and
 * BRANDING. Each one first checks the line's quote and separator counts, and most also check its
 * parenthesis and token counts. statementFields splits the parameters into fields, and the
 * read*Field helpers read them. On odd numbers these helpers wrap, saturate or leave the caller's
 * default in place rather than fail. Results go into the plugin's UiSettings, knob style table,
 * tooltip and sample-UI tables, and into the editor's font and bitmap fields when an editor
 * exists. Every directive except BRANDING returns 0 on success and raises p.ui.rebuildRequest;
 * resetUiForLoad returns all this state to its defaults.
 */
#include "compiler/ui_directives.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/number_parse.h"
#include "core/plugin.h"
#include "core/text_util.h"
#include "editor/plugin_editor.h"
#include "platform/platform.h"

namespace velostrin {

namespace {

// UIMOD items run from 0 to 733, and any other item number is clamped into that range. The UI
// colours 709..733 (25 of them) are therefore the last items.
constexpr int kUiModLastItem = 733;
// UIMOD takes up to fifteen numbers after the item number, held in P[1]..P[15].
constexpr int kUiModValues = 15;
// Knob items 400..527 address knobs 0..127.
constexpr int kFirstKnobItem = 400;
constexpr int kLastKnobItem = 527;
// Bitmap items 100..228 address knob style entries 0..128, and entry 0 is the global bitmap.
constexpr int kFirstBitmapItem = 100;
constexpr int kLastBitmapItem = 228;
constexpr int kFirstColourItem = 709;

// UIMOD, INTERFACE and SAMPLEUI accept this as the first parameter character; HIDEUI accepts only
// a digit.
bool isSignOrDigit(char c) { return c == '+' || c == '-' || (c >= '0' && c <= '9'); }

// The first character of the parameters, after the keyword and its blank.
char firstParameterCharacter(const DirectiveLine& line, const char* keyword) {
  return *textAfterKeyword(line.text, keyword);
}

// Writes three consecutive values. Callers pass either kUiColour + 3 * colour index or 3 * item.
void setColour(UiSettings& ui, int entry, int16_t red, int16_t green, int16_t blue) {
  ui.values[entry] = red;
  ui.values[entry + 1] = green;
  ui.values[entry + 2] = blue;
}

bool isSet(int16_t v) { return v != kUiUnset; }
bool allSet(int16_t a, int16_t b, int16_t c) { return isSet(a) && isSet(b) && isSet(c); }

// Appends a whole message to the log (file names and raw lines may be long).
void logWhole(Plugin& p, const std::string& text) { appendLog(p.log, text.c_str()); }

// A border width as UIMOD reads it: below 0 unset, at most 15 pixels.
float clampBorder(float border) {
  // Callers store the border times ten, in tenths of a pixel, so an unset border is scaled down by
  // ten here to come back near kUiUnset once stored.
  if (border < 0.0f) return kUiUnset * 0.1f;
  return border > 15.0f ? 15.0f : border;
}

void logColour(Plugin& p, bool info, const char* format, const int16_t* rgb) {
  // Logs only when info is on and all three channels are set, so a colour given in part is not
  // logged.
  if (info && allSet(rgb[0], rgb[1], rgb[2])) logFormat(p.log, format, rgb[0], rgb[1], rgb[2]);
}

void logKnobColour(Plugin& p, bool info, const char* format, int16_t knob, const int16_t* rgb) {
  if (info && allSet(rgb[0], rgb[1], rgb[2])) logFormat(p.log, format, knob, rgb[0], rgb[1], rgb[2]);
}

// UIMOD 4: the background image.
void uiModBackground(Plugin& p, const DirectiveLine& line, int16_t mode, const std::string& name, bool info) {
  UiSettings& ui = p.uiSettings;
  // Only tile modes 1..5 look up a file; any other mode clears the background.
  if (mode >= 1 && mode <= 5) {
    const std::string found = findUiFile(p, name);
    // When no file is found, the warning carries the line number, path and raw line, the
    // background is cleared, and no info line follows.
    if (found.empty()) {
      logWhole(p, formatString(
                      "************ Line %d, file %s\r\nWARNING: UIMOD 4. File \"%s\" not found\r\n%s\r\n",
                      line.lineNumber, line.path, name.c_str(), line.rawLine));
      ui.backgroundMode = 0;
      ui.backgroundFile[0] = '\0';
      return;
    }
    ui.backgroundMode = mode;
    copyText(ui.backgroundFile, found);
  } else {
    ui.backgroundMode = 0;
    ui.backgroundFile[0] = '\0';
  }
  if (info)
    logWhole(p,
             formatString("UIMOD 4: tile mode: %d, filename: %s.\r\n", ui.backgroundMode, ui.backgroundFile));
}

// UIMOD 100 + j: the bitmap of knob style entry j (0 the global bitmap).
void uiModKnobBitmap(Plugin& p, const DirectiveLine& line, int item, int16_t option, const std::string& name,
                     bool info) {
  // entry runs from 0 to 128, because the caller only passes items in the bitmap range.
  const int entry = item - kFirstBitmapItem;
  PluginEditor* editor = p.editor();
  // Without an editor no file name is kept, but the style option still is.
  char* file = editor ? editor->knobBitmapFile[entry] : nullptr;
  const bool global = item == kFirstBitmapItem;
  // An option below -1 turns the bitmap off without any lookup. The global entry gets
  // kKnobGlobalBitmapOff, and local entries keep the option as written.
  if (option < -1) {
    if (file) file[0] = '\0';
    p.knobStyles.bitmapOption[entry] = global ? kKnobGlobalBitmapOff : option;
    return;
  }
  p.knobStyles.bitmapOption[entry] = option;
  // An empty name skips the lookup and counts as not found, so the warning names an empty file.
  const std::string found = name.empty() ? std::string() : findUiFile(p, name);
  if (found.empty()) {
    const char* consequence =
        global ? "skinning by default will be disabled if not locally enabled with a valid file"
               : "I will use the global option";
    logWhole(p, formatString(
                    "************ Line %d, file %s\r\nWARNING: UIMOD %d. File \"%s\" not found: %s\r\n%s\r\n",
                    line.lineNumber, line.path, item, name.c_str(), consequence, line.rawLine));
    if (file) file[0] = '\0';
    p.knobStyles.bitmapOption[entry] = global ? kKnobGlobalBitmapOff : option;
    return;
  }
  if (file) copyText(file, kUiTextSize, found);
  if (info)
    logWhole(
        p, formatString("UIMOD %d: knob Bitmap option: %d, filename: %s.\r\n", item, option, found.c_str()));
}

// Digits after an optional sign (possibly followed by blanks): the value's
// sign, its low 16 bits and its magnitude saturated to 2^62.
struct WholeNumber {
  bool negative = false;
  uint32_t low16 = 0;
  unsigned long long magnitude = 0;
};

// For example, "  - 70000x" gives negative true, low16 4464 and magnitude 70000, and returns true;
// the trailing "x" is ignored.
bool readWhole(const char* text, WholeNumber* out) {
  while (*text == ' ' || *text == '\t') ++text;
  WholeNumber n;
  if (*text == '-' || *text == '+') {
    n.negative = *text == '-';
    ++text;
    while (*text == ' ' || *text == '\t') ++text;
  }
  // With no digit the result is false and *out is left unchanged.
  if (*text < '0' || *text > '9') return false;
  constexpr unsigned long long kCap = 1ULL << 62;
  for (; *text >= '0' && *text <= '9'; ++text) {
    const unsigned digit = static_cast<unsigned>(*text - '0');
    // Reducing at each step keeps low16 equal to the full value mod 65536.
    n.low16 = (n.low16 * 10u + digit) & 0xFFFFu;
    // Once magnitude reaches 2^62 / 10, the next digit pins it at 2^62 and it stays there, so any
    // number of digits cannot overflow.
    n.magnitude = n.magnitude >= kCap / 10 ? kCap : n.magnitude * 10 + digit;
  }
  *out = n;
  return true;
}

}  // namespace

// Splits on ';' or ',' outside double quotes, keeping the quote characters, and trims spaces and
// parentheses (not tabs) from both ends of each field. For example, `4; 1, "a,b.png"` gives 4, 1
// and "a,b.png" with its quotes. Empty text gives no fields, and "1," gives "1" and an empty
// field.
std::vector<std::string> statementFields(const char* text) {
  std::vector<std::string> fields;
  std::string current;
  bool quoted = false;
  auto finish = [&]() {
    size_t begin = 0, end = current.size();
    while (begin < end && (current[begin] == ' ' || current[begin] == '(')) ++begin;
    while (end > begin && (current[end - 1] == ' ' || current[end - 1] == ')')) --end;
    fields.push_back(current.substr(begin, end - begin));
    current.clear();
  };
  for (const char* c = text; *c != '\0'; ++c) {
    // The quote is toggled before the separator test, so the quote character itself stays in the
    // field.
    if (*c == '"') quoted = !quoted;
    if (!quoted && (*c == ';' || *c == ',')) {
      finish();
      continue;
    }
    current += *c;
  }
  // Text with no separator and no characters yields nothing, but a trailing separator still yields
  // a last empty field.
  if (!fields.empty() || !current.empty()) finish();
  return fields;
}

// Skips one opening quote and stops at the next quote; with no closing quote it returns the rest
// of the text.
std::string quotedText(const char* text) {
  if (*text == '"') ++text;
  const char* close = std::strchr(text, '"');
  return close ? std::string(text, close) : std::string(text);
}

// Wraps mod 65536 like a 16-bit conversion: "40000" gives -25536, "-1" gives -1 and "70000" gives
// 4464. On false, *out is unchanged.
bool readShortField(const std::string& text, int16_t* out) {
  WholeNumber n;
  if (!readWhole(text.c_str(), &n)) return false;
  const uint32_t bits = n.negative ? (0x10000u - n.low16) & 0xFFFFu : n.low16;
  *out = static_cast<int16_t>(bits >= 0x8000u ? static_cast<int32_t>(bits) - 0x10000
                                              : static_cast<int32_t>(bits));
  return true;
}

// Saturates instead of wrapping: "-3000000000" gives INT_MIN and "9999999999" gives INT_MAX. On
// failure *out is unchanged, so the caller's initial value acts as the default.
bool readIntField(const char* text, int* out) {
  WholeNumber n;
  if (!readWhole(text, &n)) return false;
  if (n.negative)
    *out = n.magnitude >= 2147483648ULL ? -2147483647 - 1 : -static_cast<int>(n.magnitude);
  else
    *out = n.magnitude >= 2147483647ULL ? 2147483647 : static_cast<int>(n.magnitude);
  return true;
}

bool readRealField(const std::string& text, float* out) {
  // Join a sign the tokeniser set apart, then read as usual.
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  std::string joined = text.substr(i);
  if (!joined.empty() && (joined[0] == '-' || joined[0] == '+')) {
    // digits ends on the first non-space after the sign, so erasing digits - 1 characters from
    // index 1 turns "- 1.5" into "-1.5".
    size_t digits = 1;
    while (digits < joined.size() && joined[digits] == ' ') ++digits;
    joined.erase(1, digits - 1);
  }
  return readReal(joined.c_str(), out);
}

// Tries the instrument folder, then the data folder, then the documents folder, then the name as
// given. It returns the first existing full path, or an empty string when none exists.
std::string findUiFile(const Plugin& p, const std::string& name) {
  const std::string native = platform::nativePath(name);
  const std::string candidates[] = {
      platform::joinPath(p.names.instrumentFolder, native),
      platform::joinPath(p.names.dataFolder, native),
      platform::joinPath(p.names.documentsFolder, native),
      native,
  };
  for (const std::string& candidate : candidates)
    if (!candidate.empty() && platform::fileExists(candidate)) return candidate;
  return std::string();
}

void resetUiForLoad(Plugin& p) {
  UiSettings& ui = p.uiSettings;
  // Every UI value becomes unset, so UIMOD items not given by the next file read as unset.
  for (int16_t& v : ui.values) v = kUiUnset;
  ui.hideUiSetting = 4;
  ui.backgroundMode = 0;
  ui.backgroundFile[0] = '\0';
  p.sampleUi.count = 0;
  KnobStyleTable& knobs = p.knobStyles;
  for (int i = 0; i < kKnobStyleEntries; ++i) {
    // Entry 0 (global) starts as a drawn face and the other entries start with the default bitmap.
    knobs.bitmapOption[i] = i == 0 ? kKnobDrawnFace : kKnobDefaultBitmap;
    knobs.definedByKnob[i] = -1;
    knobs.borderWidth[i] = kKnobSizeUnset;
    knobs.pointerSize[i] = kKnobSizeUnset;
    knobs.innerStyle[i] = -1;
  }
  for (int32_t& choice : knobs.bitmapChoice) choice = kKnobDrawnFace;
  p.toolTips.text.clear();
  // Editor-held bitmap names and fonts are reset only when an editor exists.
  if (PluginEditor* editor = p.editor()) {
    for (char* file : editor->knobBitmapFile) file[0] = '\0';
    copyText(editor->fontFace, "Segoe UI");
    editor->fontHeight = 16;
    editor->fontWeight = 900;
    editor->knobFontHeight = 12;
    editor->knobFontWeight = 900;
  }
  p.ui.programTableChanged = 1;
}

namespace {

// Brings the values of UIMOD `item` (already in range) into the ranges
// their use allows, in this order; P[0] is not used.
void clampUiModValues(int item, int16_t* P) {
  // A negative P[1] is kept only for item 0, where it means a compact default knob. Values below
  // -1000 fall back to 30.
  if (item >= 1 && P[1] < 0) P[1] = kUiUnset;
  if (item == 0 && P[1] < -1000) P[1] = 30;
  if (P[1] > 4096) P[1] = 4096;
  if (P[2] < 0) P[2] = kUiUnset;
  if (P[2] > 4096) P[2] = 4096;
  const bool knobItem = item >= kFirstKnobItem && item <= kLastKnobItem;
  // Knob items may give a negative diameter in P[3] (compact knob) down to -1000; every other item
  // needs P[3] of 0 or more.
  if (P[3] < (knobItem ? -1000 : 0)) P[3] = kUiUnset;
  if (P[3] > 4096) P[3] = 4096;
  if (item == 2) {
    if (P[3] > 72) P[3] = 72;
    if (P[4] > 900) P[4] = 900;
  }
  if (item == 3) {
    // Samples are clamped to 1..16 and turned into the side of a square grid: 5 gives sqrt 2.236 +
    // 0.99, which truncates to 3; 4 gives 2.99, which truncates to 2; 16 gives 4.
    int16_t samples = P[1] < 1 ? 1 : (P[1] > 16 ? 16 : P[1]);
    P[1] = static_cast<int16_t>(std::sqrt(static_cast<double>(samples)) + 0.99);
    P[2] = -1;
  }
  if (item >= kFirstColourItem)
    for (int n = 1; n <= 3; ++n)
      if (P[n] > 255) P[n] = 255;
  if (P[4] < 0) P[4] = kUiUnset;
  if (item != 2 && P[4] > 255) P[4] = 255;
  // P[5]..P[15] are styles or colour channels, so they are limited to 0..255 or unset.
  for (int n = 5; n <= kUiModValues; ++n) {
    if (P[n] < 0) P[n] = kUiUnset;
    if (P[n] > 255) P[n] = 255;
  }
}

// UIMOD 0: the default knob's diameter, border, styles and colours.
void uiModDefaultKnob(Plugin& p, const int16_t* P, float border2, bool info) {
  UiSettings& ui = p.uiSettings;
  ui.values[kUiDefaultDiameter] = P[1];
  const float border = clampBorder(border2);
  // The border comes from field 2 read as a real, stored in tenths: 2.25 becomes 22 and 20 is
  // first capped to 15, giving 150.
  ui.values[kUiDefaultBorder] = static_cast<int16_t>(std::trunc(border * 10.0f));
  ui.values[kUiDefaultInnerStyle] = P[3];
  ui.values[kUiDefaultOuterStyle] = P[4];
  setColour(ui, kUiColour + 3 * kUiColourKnobFill, P[5], P[6], P[7]);
  setColour(ui, kUiColour + 3 * kUiColourKnobInner, P[8], P[9], P[10]);
  setColour(ui, kUiColour + 3 * kUiColourKnobOuter, P[11], P[12], P[13]);
  if (info) {
    // A negative diameter means a compact knob, and the log shows its magnitude.
    if (P[1] >= 0)
      logFormat(p.log, "UIMOD: Default Knob diameter set to %hd pixels with full knob\r\n", P[1]);
    else
      logFormat(p.log, "UIMOD: Default Knob diameter set to %hd pixels with compact knob\r\n",
                static_cast<int16_t>(-P[1]));
    if (border >= 0.0f) logFormat(p.log, "UIMOD: Default knob border thick set to %.1f pixels.\r\n", border);
    if (isSet(P[3])) logFormat(p.log, "UIMOD: Default knob inner style set to %d.\r\n", P[3]);
    if (isSet(P[4])) logFormat(p.log, "UIMOD: Default knob outer style set to %d.\r\n", P[4]);
  }
  logColour(p, info, "UIMOD: Default knob fill color set to RGB(%hd,%hd,%hd)\r\n", &P[5]);
  logColour(p, info, "UIMOD: Default knob internal lines/dot color set to RGB(%hd,%hd,%hd)\r\n", &P[8]);
  logColour(p, info, "UIMOD: Default knob external lines/dots color set to RGB(%hd,%hd,%hd)\r\n", &P[11]);
}

// UIMOD 2: the instrument-name text's place, font and colour.
void uiModFileName(Plugin& p, const int16_t* P, bool info) {
  UiSettings& ui = p.uiSettings;
  // Rounds to the nearest hundred: 649 gives 600 and 650 gives 700.
  const int weight = (P[4] + 50) / 100 * 100;
  ui.values[kUiFileNameText] = P[1];
  ui.values[kUiFileNameText + 1] = P[2];
  ui.values[kUiFileNameText + 2] = P[3];
  ui.values[kUiFileNameText + 3] = static_cast<int16_t>(weight);
  setColour(ui, kUiColour + 3 * kUiColourFileName, P[5], P[6], P[7]);
  if (info && isSet(P[1]) && isSet(P[2]))
    logFormat(p.log, "UIMOD: File name text pos set to (%hd, %hd)\r\n", P[1], P[2]);
  if (info && isSet(P[3]) && isSet(P[4]))
    logFormat(p.log, "UIMOD: File name text font size set to %d, weight set to %d\r\n", P[3], weight);
  logColour(p, info, "UIMOD: File name text color set to RGB(%hd,%hd,%hd)\r\n", &P[5]);
}

// UIMOD of knob `k`: its border, styles and colours.
void uiModKnob(Plugin& p, int k, const int16_t* P, float border4, bool info) {
  UiSettings& ui = p.uiSettings;
  const int16_t knob = static_cast<int16_t>(k);
  const float border = clampBorder(border4);
  // The knob border comes from field 4 read as a real, stored in tenths of a pixel.
  ui.values[kUiKnobBorder + k] = static_cast<int16_t>(std::trunc(border * 10.0f));
  ui.values[kUiKnobInnerStyle + k] = P[5];
  ui.values[kUiKnobOuterStyle + k] = P[6];
  setColour(ui, kUiKnobFillColour + 6 * k, P[7], P[8], P[9]);
  setColour(ui, kUiKnobInnerColour + 6 * k, P[10], P[11], P[12]);
  setColour(ui, kUiKnobOuterColour + 3 * k, P[13], P[14], P[15]);
  if (info) {
    // uiModDirective stores the knob's position and diameter (P[1]..P[3]) in the item's triple at
    // 3 * item; here they are only logged.
    if (isSet(P[1]) && isSet(P[2]) && isSet(P[3])) {
      if (P[3] >= 0)
        logFormat(p.log, "UIMOD: Knob #%hd, pos set to (%hd, %hd), diameter set to %hd (full knob)\r\n", knob,
                  P[1], P[2], P[3]);
      else
        logFormat(p.log, "UIMOD: Knob #%hd, pos set to (%hd, %hd), diameter set to %hd (compact knob)\r\n",
                  knob, P[1], P[2], static_cast<int16_t>(-P[3]));
    }
    if (border >= 0.0f)
      logFormat(p.log, "UIMOD: Knob #%hd, border thick set to %.1f pixels.\r\n", knob, border);
    if (isSet(P[5])) logFormat(p.log, "UIMOD: Knob #%hd, inner style set to %d.\r\n", knob, P[5]);
    if (isSet(P[6])) logFormat(p.log, "UIMOD: Knob #%hd, outer style set to %d.\r\n", knob, P[6]);
  }
  logKnobColour(p, info, "UIMOD: Knob #%hd, fill color set to RGB(%hd,%hd,%hd)\r\n", knob, &P[7]);
  logKnobColour(p, info, "UIMOD: Knob #%hd, internal lines/dot color set to RGB(%hd,%hd,%hd)\r\n", knob,
                &P[10]);
  logKnobColour(p, info, "UIMOD: Knob #%hd, external lines/dots color set to RGB(%hd,%hd,%hd)\r\n", knob,
                &P[13]);
}

}  // namespace

int uiModDirective(Plugin& p, DirectiveLine& line) {
  // UIMOD needs 0 or 2 quotes, 1 to 15 separators, no parentheses or tokens, and parameters
  // starting with a sign or digit.
  if ((line.quoteCount != 0 && line.quoteCount != 2) || line.separatorCount < 1 || line.separatorCount > 15 ||
      line.parenthesisCount != 0 || line.tokenCount != 0 ||
      !isSignOrDigit(firstParameterCharacter(line, "UIMOD")))
    return directiveErrorAfterLine(p, line, "ERROR: UIMOD. Invalid parameters number or syntax error\r\n");

  const std::vector<std::string> fields = statementFields(textAfterKeyword(line.text, "UIMOD"));
  // A missing field reads as empty text, which every reader rejects, so its default stays.
  auto field = [&](size_t n) -> const std::string& {
    static const std::string kNone;
    return n < fields.size() ? fields[n] : kNone;
  };

  int16_t read = 0;
  // An item that cannot be read is taken as 0, the default knob.
  int item = readShortField(field(0), &read) ? read : 0;
  const bool stringItem = item == 4 || (item >= kFirstBitmapItem && item <= kLastBitmapItem);

  // P[1]..P[15]; P[0] is not used.
  int16_t P[kUiModValues + 1];
  for (int16_t& v : P) v = kUiUnset;
  float border2 = kUiUnset, border4 = kUiUnset;
  std::string name;
  if (stringItem) {
    P[1] = 0;
    if (readShortField(field(1), &read)) P[1] = read;
    const std::string& text = field(2);
    // The name is taken only from a quoted field 2 and is cut to fit kUiTextSize with its
    // terminator.
    if (!text.empty() && text[0] == '"') name = quotedText(text.c_str());
    if (name.size() > static_cast<size_t>(kUiTextSize - 1)) name.resize(kUiTextSize - 1);
  } else {
    // Every field is read as a short, and fields 2 and 4 are also read as reals for the borders.
    // With "1.5", P[2] gets 1 and border2 gets 1.5.
    for (int n = 1; n <= kUiModValues; ++n)
      if (readShortField(field(static_cast<size_t>(n)), &read)) P[n] = read;
    readRealField(field(2), &border2);
    readRealField(field(4), &border4);
  }
  // The option is captured before clamping, because clampUiModValues would make a value below -1
  // unset.
  const int16_t option = P[1];  // as written: the bitmap items take it unclamped

  // For example, "70000" reads as 4464 after wrapping and clamps to 733, the last colour; -5
  // becomes 0.
  item = std::clamp(item, 0, kUiModLastItem);
  clampUiModValues(item, P);
  const bool knobItem = item >= kFirstKnobItem && item <= kLastKnobItem;

  UiSettings& ui = p.uiSettings;
  // The remaining items keep P[1]..P[3] at 3 * item onward: a knob's position and diameter, a
  // colour's RGB, or a UI item's position and width.
  if (item != 2 && item != 4 && item != 5 && item != 6) setColour(ui, 3 * item, P[1], P[2], P[3]);

  // Most logging needs level 2, but the zoom line at item 6 needs only level 1.
  const bool info = logLevel(p.log) >= 2;
  if (item == 0) {
    uiModDefaultKnob(p, P, border2, info);
  } else if (item == 1) {
    if (info && isSet(P[1]))
      logFormat(p.log, "UIMOD: Themes (visual styles) set to %d.\r\n", P[1] >= 1 ? 1 : 0);
  } else if (item == 2) {
    uiModFileName(p, P, info);
  } else if (item == 3) {
    if (info) logFormat(p.log, "UIMOD: Antialiasing set to %dx%d (%d X).\r\n", P[1], P[1], P[1] * P[1]);
  } else if (item == 4) {
    uiModBackground(p, line, P[1], name, info);
  } else if (item == 5) {
    // Values below 15 take the defaults of 1000 and 100 ms; the caps are 2000 and 500 ms.
    int redraw1 = P[1] < 15 ? 1000 : (P[1] > 2000 ? 2000 : P[1]);
    int redraw2 = P[2] < 15 ? 100 : (P[2] > 500 ? 500 : P[2]);
    p.uiSettings.redrawInterval[0] = redraw1;
    p.uiSettings.redrawInterval[1] = redraw2;
    if (info)
      logFormat(p.log, "UIMOD 5: redraw 1 set to %d ms, redraw 2 set to %d ms.\r\n", redraw1, redraw2);
  } else if (item == 6) {
    // For example, 150 gives a zoom of 1.5 and 20 gives 0.5.
    const int percent = P[1] < 50 ? 50 : (P[1] > 400 ? 400 : P[1]);
    p.uiSettings.zoom = static_cast<float>(percent) * 0.01f;
    if (logLevel(p.log) >= 1) logFormat(p.log, "UIMOD 6: zoom set to %d%%.\r\n", percent);
  } else if (item >= kFirstBitmapItem && item <= kLastBitmapItem) {
    uiModKnobBitmap(p, line, item, option, name, info);
  } else if (knobItem) {
    uiModKnob(p, item - kFirstKnobItem, P, border4, info);
  } else if (item >= kFirstColourItem) {
    logKnobColour(p, info, "UIMOD: UI color #%hd set to RGB(%hd,%hd,%hd)\r\n",
                  static_cast<int16_t>(item - kFirstColourItem), &P[1]);
  } else if (info && allSet(P[1], P[2], P[3])) {
    logFormat(p.log, "UIMOD: UI item #%hd, pos set to (%hd, %hd), width set to %hd\r\n",
              static_cast<int16_t>(item), P[1], P[2], P[3]);
  }
  p.ui.rebuildRequest = 1;
  return 0;
}

int interfaceDirective(Plugin& p, DirectiveLine& line) {
  if (line.quoteCount != 0 || line.separatorCount > 1 || line.parenthesisCount != 0 || line.tokenCount != 0 ||
      !isSignOrDigit(firstParameterCharacter(line, "INTERFACE")))
    return directiveErrorAfterLine(p, line,
                                   "ERROR: INTERFACE. Invalid parameters number or syntax error\r\n");

  const std::vector<std::string> fields = statementFields(textAfterKeyword(line.text, "INTERFACE"));
  // A missing number stays -1, which atLeast reads as at least 1.
  int width = -1, height = -1;
  if (!fields.empty()) readIntField(fields[0], &width);
  if (fields.size() > 1) readIntField(fields[1], &height);
  // A negative size asks for at least its absolute value.
  auto atLeast = [](int wanted, int current) -> int {
    if (wanted >= 0) return wanted;
    const long long magnitude = -static_cast<long long>(wanted);
    return current > magnitude ? current
                               : static_cast<int>(magnitude > 2147483647LL ? 2147483647LL : magnitude);
  };
  UiSettings& ui = p.uiSettings;
  ui.interfaceWidth = atLeast(width, ui.interfaceWidth);
  ui.interfaceHeight = atLeast(height, ui.interfaceHeight);
  if (logLevel(p.log) >= 2)
    logFormat(p.log, "INTERFACE set to: %d, %d\r\n", ui.interfaceWidth, ui.interfaceHeight);
  p.ui.rebuildRequest = 1;
  return 0;
}

int hideUiDirective(Plugin& p, DirectiveLine& line) {
  const char first = firstParameterCharacter(line, "HIDEUI");
  // HIDEUI accepts no sign, only a digit, and no separators.
  if (line.quoteCount != 0 || line.separatorCount != 0 || line.parenthesisCount != 0 ||
      line.tokenCount != 0 || first < '0' || first > '9')
    return directiveErrorAfterLine(p, line, "ERROR: HIDEUI requires a numeric constant\r\n");

  // The level comes from the line as written, after its keyword.
  const char* raw = line.rawLine;
  while (*raw == ' ' || *raw == '\t') ++raw;
  // After leading blanks, skips the six characters of the keyword; readWhole then skips the blanks
  // before the number. An unreadable level stays -1 and becomes 0, and the result is clamped to
  // 0..999.
  raw += std::strlen(raw) >= 6 ? 6 : std::strlen(raw);
  int level = -1;
  readIntField(raw, &level);
  if (level < 0) level = 0;
  if (level >= 1000) level = 999;
  p.uiSettings.hideUiSetting = level;
  if (logLevel(p.log) >= 2) logFormat(p.log, "HIDEUI level set to: %d\r\n", level);
  p.ui.rebuildRequest = 1;
  // Unlike the other directives, HIDEUI also marks the program table as changed.
  p.ui.programTableChanged = 1;
  return 0;
}

int setFontDirective(Plugin& p, DirectiveLine& line) {
  const char* parameters = textAfterKeyword(line.text, "SETFONT");
  // SETFONT needs its parameters to begin with the quoted face, exactly two quotes and at most
  // four separators.
  if (*parameters != '"' || line.quoteCount != 2 || line.separatorCount > 4)
    return directiveError(p, line, "invalid SETFONT syntax");

  const std::string face = quotedText(parameters);
  const char* close = std::strchr(parameters + 1, '"');
  std::vector<std::string> fields = statementFields(close ? close + 1 : "");
  // The defaults are size 16 and weight 900 for both the text and knob fonts; a field that fails
  // to read keeps its default.
  int values[4] = {16, 900, 16, 900};
  // The first field is what stands between the face and the first separator.
  for (size_t n = 1; n < fields.size() && n <= 4; ++n) readIntField(fields[n], &values[n - 1]);
  // Sizes are clamped to -48..48. Weights are clamped to 0..900 and rounded to the nearest
  // hundred: 449 gives 400 and 450 gives 500.
  auto size = [](int v) { return v < -48 ? -48 : (v > 48 ? 48 : v); };
  auto weight = [](int v) {
    v = v < 0 ? 0 : (v > 900 ? 900 : v);
    return (v + 50) / 100 * 100;
  };
  const int height = size(values[0]), bold = weight(values[1]);
  const int knobHeight = size(values[2]), knobBold = weight(values[3]);
  // Without an editor the values are still computed and logged but not stored.
  if (PluginEditor* editor = p.editor()) {
    copyText(editor->fontFace, face);
    editor->fontHeight = height;
    editor->fontWeight = bold;
    editor->knobFontHeight = knobHeight;
    editor->knobFontWeight = knobBold;
  }
  if (logLevel(p.log) >= 2)
    logWhole(
        p, formatString(
               "SETFONT: font set to \"%s\", size %d, weight %d, knob font size %d, knob font weight %d\r\n",
               face.c_str(), height, bold, knobHeight, knobBold));
  p.ui.rebuildRequest = 1;
  return 0;
}

int toolTipDirective(Plugin& p, DirectiveLine& line) {
  const char* parameters = textAfterKeyword(line.text, "TOOLTIP");
  // TOOLTIP needs its parameters to begin with the quoted text, exactly two quotes and at most one
  // separator.
  if (*parameters != '"' || line.quoteCount != 2 || line.separatorCount > 1)
    return directiveError(p, line, "invalid TOOLTIP syntax");

  const std::string text = quotedText(parameters);
  const char* close = std::strchr(parameters + 1, '"');
  const std::vector<std::string> fields = statementFields(close ? close + 1 : "");
  int var = 0;
  if (fields.size() > 1) readIntField(fields[1], &var);
  // 600..727 map to 0..127: 605 gives 5, 800 gives 200 and then 127, and -3 gives 0.
  if (var >= 600) var -= 600;
  var = var < 0 ? 0 : (var > 127 ? 127 : var);

  p.toolTips.text.markUsed();
  char* help = p.toolTips.text[var];
  copyText(help, kUiTextSize, text);
  // "\n" written in the text is a line break.
  for (char* c = help; c[0] != '\0' && c[1] != '\0'; ++c)
    if (c[0] == '\\' && c[1] == 'n') {
      c[0] = '\r';
      c[1] = '\n';
      // Steps past the '\n' just written, so the next match starts after it.
      ++c;
    }
  if (logLevel(p.log) >= 2)
    logWhole(p, formatString("TOOLTIP: set to \"%s\", for VST VAR %d\r\n", text.c_str(), var));
  p.ui.rebuildRequest = 1;
  return 0;
}

int sampleUiDirective(Plugin& p, DirectiveLine& line) {
  // The section and row-limit checks come before the syntax check, so a full table reports its
  // limit even for a malformed line.
  if (!inCommonSection(p)) return directiveError(p, line, "SAMPLEUI only in COMMON section");
  SampleUiRows& rows = p.sampleUi;
  if (rows.count >= kSampleUiRowCount) {
    appendLog(p.log, "ERROR: maximum number of 32 SampleUI exceeded\r\n");
    return 1;
  }
  if (line.quoteCount != 2 || line.separatorCount != 3 || line.parenthesisCount != 0 ||
      line.tokenCount != 0 || !isSignOrDigit(firstParameterCharacter(line, "SAMPLEUI")))
    return directiveErrorAfterLine(p, line, "ERROR: SAMPLEUI. Invalid parameters number or syntax error\r\n");

  const std::vector<std::string> fields = statementFields(textAfterKeyword(line.text, "SAMPLEUI"));
  int16_t slot = 0, x = 0, y = 0;
  if (fields.size() > 0) readShortField(fields[0], &slot);
  if (fields.size() > 1) readShortField(fields[1], &x);
  if (fields.size() > 2) readShortField(fields[2], &y);
  // The fourth field must be quoted, even when the line's counts are right.
  if (fields.size() < 4 || fields[3].empty() || fields[3][0] != '"') {
    appendLog(p.log, "ERROR: SampleUI. 4-th parameter must be a string\r\n");
    return 1;
  }
  std::string name = quotedText(fields[3].c_str());
  if (name.size() > static_cast<size_t>(kSampleUiNameSize - 1)) name.resize(kSampleUiNameSize - 1);

  // At least one sample must exist; the slot is then clamped to 0..last.
  const int last = p.samples.count - 1;
  if (last < 0) return directiveError(p, line, "SAMPLEUI. No sample slot to edit");
  if (slot < 0) slot = 0;
  // last is capped at 32767 so that it fits the int16_t slot.
  if (slot > last) slot = static_cast<int16_t>(last > 32767 ? 32767 : last);
  x = x < 0 ? 0 : (x > 4096 ? 4096 : x);
  y = y < 0 ? 0 : (y > 4096 ? 4096 : y);

  // The row is written at count and count is raised only after logging, so the log numbers rows
  // from 1.
  SampleUiRow& row = rows.rows[rows.count];
  row.slot = slot;
  row.x = x;
  row.y = y;
  copyText(row.name, name);
  if (logLevel(p.log) >= 2)
    logWhole(p,
             formatString("SAMPLEUI #%hd, on slot #%hd, x pos set to %hd, y pos set to %hd, Text: \"%s\"\r\n",
                          static_cast<int16_t>(rows.count + 1), slot, x, y, row.name));
  ++rows.count;
  p.ui.rebuildRequest = 1;
  return 0;
}

// BRANDING only checks the line and returns the sum of what directiveError returned; it sets no
// rebuild request.
int brandingDirective(Plugin& p, DirectiveLine& line) {
  int errors = 0;
  if (!inCommonSection(p)) errors += directiveError(p, line, "BRANDING only in COMMON section");
  const int s = line.separatorCount;
  // A quote count of 2s + 2 means s + 1 quoted strings; for example, s = 3 needs 8 quotes, which
  // is 4 strings.
  if (*textAfterKeyword(line.text, "BRANDING") != '"' || line.parenthesisCount != 0 || line.tokenCount != 0 ||
      s < 0 || s > 3 || line.quoteCount != 2 * s + 2)
    errors += directiveError(p, line, "BRANDING and 1 to 4 strings expected");
  return errors;
}

}  // namespace velostrin
