/*
 * Reads the COMMON-section lines that set up note transformations (MIDIPOST, MAP, VELOCITY, PITCH,
 * TIMING, ARPEGGIO and CHORD) and stores their values in the plugin's MIDI-post settings; TIMING's
 * strength goes to the voice allocation instead. Every line but MIDIPOST goes through
 * readTransformationLine. It checks the line's form, splits the parameters at semicolons and
 * passes each checked number to a store callback; a before callback may refuse a position first.
 * VELOCITY, PITCH and TIMING use readTransformation on top of it, which sends positions 1 to 3 to
 * a TransformationHead and later positions to clamped float fields. Except ARPEGGIO, which fills
 * the shared note table while it reads, each transformation gathers its values in locals and
 * writes the settings only once the whole line is accepted.
 */
#include "compiler/midipost_directives.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/plugin.h"
#include "language/midipost_compiler.h"
#include "language/plugin_compile.h"
#include "midi/midipost_settings.h"

namespace velostrin {

namespace {

// An MCC reference is stored in a float parameter as this offset plus the MCC number: "$ 74"
// becomes 1074, neither clamped nor scaled.
constexpr int kMccReferenceOffset = 1000;
// Highest n that a "$n" reference accepts; readTransformationLine refuses anything outside
// 0..1007, so a stored reference lies in 1000..2007.
constexpr int kHighestReferencedMcc = 1007;
// CHORD takes 3 head parameters plus an offset and a velocity per note, so 67 parameters at most.
constexpr int kMaxChordNotes = 32;

// One parameter of a transformation line.
struct Item {
  // Set when the item begins with a double quote; the text keeps the quote, and
  // readTransformationLine refuses every quoted item.
  bool quoted = false;
  bool reference = false;  // written "$n"
  std::string text;        // without the "$" and the blanks around it
};

// The parameters of a directive-mode line, split at its separators.
std::vector<Item> splitItems(const char* parameters) {
  std::vector<Item> items;
  const char* at = parameters;
  while (*at == ' ') ++at;
  // Each pass takes the text up to the next ';' or the end, so "1; $ 7 ;2" gives "1", a reference
  // "7" and "2". Two adjacent semicolons give an item with empty text, while a trailing semicolon
  // followed only by blanks adds no item.
  while (*at != '\0') {
    const char* semicolon = std::strchr(at, ';');
    const char* end = semicolon ? semicolon : at + std::strlen(at);
    std::string text(at, end);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    Item item;
    if (!text.empty() && text[0] == '"') {
      item.quoted = true;
    } else if (!text.empty() && text[0] == '$') {
      item.reference = true;
      text.erase(0, 1);
      while (!text.empty() && text[0] == ' ') text.erase(0, 1);
    }
    item.text = text;
    items.push_back(item);
    if (!semicolon) break;
    at = semicolon + 1;
    while (*at == ' ') ++at;
  }
  return items;
}

// The text goes through readReal into a float, so the number keeps only float precision before it
// is widened back to double.
double numberOf(const std::string& text) {
  float v = 0.0f;
  readReal(text.c_str(), &v);
  return v;
}

// Clamps to [lo, hi]; a NaN fails the first test and becomes lo.
double clampValue(double v, double lo, double hi) {
  if (!(v >= lo)) return lo;
  return v > hi ? hi : v;
}

// Truncates toward zero (-3.7 gives -3) and saturates at the int32 limits instead of overflowing;
// a NaN gives 0.
int truncated(double v) {
  if (!(v > -2147483648.0)) return v != v ? 0 : INT32_MIN;
  if (v >= 2147483647.0) return INT32_MAX;
  return static_cast<int>(v);
}

// How one keyword reads its parameters: the messages, the limit and which
// positions take an MCC reference.
struct Keyword {
  const char* name;
  // Positions beyond this are refused; MAP's 15 are the three head values plus 12 table entries.
  int maxParameters;
  // A printf format whose one %d receives the position.
  const char* invalidNumber;  // after "ERROR: "
  bool references;            // the keyword knows MCC references at all
  // Asked only for items written with "$", after `references` has let them through.
  bool (*referenceAllowed)(int position);
};

bool noReference(int) { return false; }
// These are exactly VELOCITY's float positions (exponent, spread and the three gains). The
// positions read as integers or as range bounds refuse references.
bool velocityReference(int position) { return position == 8 || position == 9 || position >= 11; }
// PITCH and TIMING take references at every position from 4 on; PITCH's step keeps a reference as
// 1000 + n itself.
bool pitchOrTimingReference(int position) { return position >= 4; }

const Keyword kMap{"MAP", 15, "MAP. Parameter %d MUST be valid numeric constant", false, noReference};
const Keyword kVelocity{"VELOCITY", 13,
                        "VELOCITY. Parameter %d MUST be a valid numeric constant or MIDI CC specifier", true,
                        velocityReference};
const Keyword kPitch{"PITCH", 8, "PITCH. Parameter %d MUST be valid numeric constant or MIDI specifier", true,
                     pitchOrTimingReference};
const Keyword kTiming{"TIMING", 8, "TIMING. Parameter %d MUST be valid numeric constant or MIDI specifier",
                      true, pitchOrTimingReference};
// The head, the step, then four values per note.
const Keyword kArpeggio{"ARPEGGIO", 4 + 4 * kMaxPatternNotes,
                        "ARPEGGIO. Parameter %d MUST be valid numeric constant", false, noReference};
const Keyword kChord{"CHORD", 3 + 2 * kMaxChordNotes, "CHORD. Parameter %d MUST be valid numeric constant",
                     false, noReference};

// One value read: the number, or the MCC it names.
struct Value {
  double number = 0.0;
  bool reference = false;
  int mcc = 0;
  // The value as stored: an MCC reference as 1000 + n, unclamped.
  float stored(double lo, double hi, double scale = 1.0) const {
    if (reference) return static_cast<float>(kMccReferenceOffset + mcc);
    // A constant is clamped first and scaled after, so a strength of 50 with range 0..100 and
    // scale 0.01 gives 0.5; a reference ignores the scale.
    return static_cast<float>(clampValue(number, lo, hi) * scale);
  }
};

// The steps every transformation line shares. `store` receives each value at
// its position (from 1) and returns the errors it found (a message logged);
// `before` runs before a position is read and may refuse the line the same
// way. Returns the error count of the line (0 when it was read whole).
template <typename Store, typename Before>
int readTransformationLine(Plugin& p, const DirectiveLine& line, const Keyword& k, int* parameterCount,
                           Store store, Before before) {
  // The form checks run in this order, and the first one that fails logs its message and ends the
  // line.
  if (!inCommonSection(p)) return directiveErrorFormat(p, line, "%s only in COMMON section", k.name);
  if (line.parenthesisCount != 0) return directiveErrorFormat(p, line, "%s. Parenthesis not allowed", k.name);
  const DirectiveForm form(line.rawLine);
  if (form.words != 1) return directiveErrorFormat(p, line, "invalid %s syntax", k.name);
  if (form.quotes % 2 != 0) return directiveErrorFormat(p, line, "%s. Unmatched quotes", k.name);
  // No separator means a single parameter, and no transformation accepts one.
  if (form.separators == 0) return directiveErrorFormat(p, line, "%s. At least 2 parameters needed", k.name);
  const std::vector<Item> items = splitItems(form.parameters());
  int keyMin = -1;
  int keyMax = -1;
  int position = 0;
  for (const Item& item : items) {
    ++position;
    // ARPEGGIO and CHORD report the excess in notes, since their limits come from their note
    // counts.
    if (position > k.maxParameters) {
      if (&k == &kArpeggio)
        return directiveErrorFormat(p, line, "ARPEGGIO. Maximum number of %d notes exceeded",
                                    kMaxPatternNotes);
      if (&k == &kChord)
        return directiveErrorFormat(p, line, "CHORD. Maximum number of %d notes exceeded", kMaxChordNotes);
      return directiveErrorFormat(p, line, "%s. Maximum number of %d parameters exceeded", k.name,
                                  k.maxParameters);
    }
    // The key range is checked only once a fifth parameter is reached, when positions 2 and 3 have
    // both been read; -1 is allowed at either end. For example, min key 60 with max key 48 fails
    // here at position 5.
    if (position >= 5) {
      if (keyMin < -1 || keyMin > 127 || keyMax < -1 || keyMax > 127)
        return directiveErrorFormat(p, line, "%s. min key and max key must be between -1 and 127", k.name);
      if (keyMax < keyMin)
        return directiveErrorFormat(p, line, "%s. max key should be greater than min key", k.name);
    }
    // The hook runs before the item itself is checked, so VELOCITY can test ranges read at earlier
    // positions.
    if (const int refused = before(position)) return refused;
    if (item.quoted)
      return directiveErrorFormat(p, line, "%s. Parameter %d MUST be numeric constant", k.name, position);
    // A "$" item on a keyword without references gets the plain invalid-number message.
    if (item.reference && !k.references) return directiveErrorFormat(p, line, k.invalidNumber, position);
    if (item.text.empty() || isInvalidNumber(item.text.c_str()))
      return directiveErrorFormat(p, line, k.invalidNumber, position);
    Value v;
    v.number = numberOf(item.text);
    if (item.reference) {
      if (!k.referenceAllowed(position))
        return directiveErrorFormat(p, line, "%s. Parameter %d CAN NOT be automated with a MIDI CC", k.name,
                                    position);
      // The range test runs on the number as read, so "$ 7.9" passes and truncates to MCC 7.
      if (!(v.number >= 0.0 && v.number <= kHighestReferencedMcc))
        return directiveErrorFormat(p, line, "%s. Parameter %d MUST be a valid MIDI CC specifier (0-1007)",
                                    k.name, position);
      v.reference = true;
      v.mcc = truncated(v.number);
    }
    // Positions 2 and 3 are tracked here, apart from the store callback, for the key check from
    // position 5 on.
    if (position == 2) keyMin = truncated(v.number);
    if (position == 3) keyMax = truncated(v.number);
    if (const int refused = store(position, v)) return refused;
  }
  *parameterCount = position;
  return 0;
}

int noCheck(int) { return 0; }

// What VELOCITY, PITCH and TIMING lines start with: the MIDI CC that
// switches the transformation and the key range it applies to.
struct TransformationHead {
  int mcc = -1;
  int keyMin = -1;
  int keyMax = -1;
};

// A parameter stored as Value::stored(low, high, scale) gives it; a null
// value leaves the position to the line's own handler.
struct StoredParameter {
  float* value;
  double low;
  double high;
  double scale = 1.0;
};

// A transformation line read in the steps every one shares: positions 1 to 3
// into `head`, the positions from 4 on into `stored` (entry position - 4),
// and the positions whose entry has no value to `other(position, value)`.
template <typename Other, typename Before>
int readTransformation(Plugin& p, const DirectiveLine& line, const Keyword& k, TransformationHead& head,
                       std::initializer_list<StoredParameter> stored, Other other, Before before) {
  int count = 0;
  return readTransformationLine(
      p, line, k, &count,
      [&](int position, const Value& v) {
        // Entry 0 of `stored` belongs to position 4, so for PITCH the null entry 3 sends position
        // 7 to `other`.
        const int n = truncated(v.number);
        const size_t at = static_cast<size_t>(position - 4);
        const StoredParameter* to = position >= 4 && at < stored.size() ? stored.begin() + at : nullptr;
        if (position == 1)
          head.mcc = n;
        else if (position == 2)
          head.keyMin = n;
        else if (position == 3)
          head.keyMax = n;
        else if (to != nullptr && to->value != nullptr)
          *to->value = v.stored(to->low, to->high, to->scale);
        else
          other(position, v);
        return 0;
      },
      before);
}

// Trace and success messages are logged only at log level 2 or above.
bool debugInfo(const Plugin& p) { return logLevel(p.log) >= 2; }

}  // namespace

// Compiles one MIDIPOST statement, written between double quotes, into the MIDIPOST program; a
// leading 0 instead restarts its operation list. Returns 1 when compilation reports an error, else
// 0.
int midipostDirective(Plugin& p, DirectiveLine& line) {
  if (!inCommonSection(p)) return directiveError(p, line, "MIDIPOST only in COMMON section");
  const char* after = textAfterKeyword(line.text, "MIDIPOST");
  if (after[0] == '0') {
    // Only the operation list starts again: the program's slots (its
    // variables and constants) keep their numbers.
    midipostBuildProgram(p.midipost).operationCount = 0;
    if (debugInfo(p)) logFormat(p.log, "Resetting the MIDIPOST step at line %d\r\n", line.lineNumber);
    return 0;
  }
  const char* open = after;
  // The statement must open with a quote right after the keyword, and the line must hold exactly
  // two quotes, so a quote inside the statement is refused.
  const char* close = after[0] == '"' ? std::strchr(after + 1, '"') : nullptr;
  if (!close || line.quoteCount != 2) return directiveError(p, line, "invalid MIDIPOST syntax");
  const std::string statement(open + 1, close);
  const char* path = line.path ? line.path : "";
  if (debugInfo(p))
    logFormat(p.log, "\r\nMIDIPOST instruction:\r\n************ Line %d, file %s\r\n", line.lineNumber, path);
  const int result = compileMidipostStatement(p, statement.c_str(), line.lineNumber);
  if (debugInfo(p))
    logFormat(p.log, "************ End of MIDIPOST instruction, line %d, file %s\r\n\r\n", line.lineNumber,
              path);
  return result != 0 ? 1 : 0;
}

// Up to 12 table entries follow the head, each clamped to 0..11. Entries the line leaves out keep
// their own index, so table values 0 and 0 map both 0 and 1 to 0 and the rest to themselves.
int mapDirective(Plugin& p, DirectiveLine& line) {
  int mcc = -1, keyMin = -1, keyMax = -1;
  int table[12];
  for (int i = 0; i < 12; ++i) table[i] = i;
  int count = 0;
  const int errors = readTransformationLine(
      p, line, kMap, &count,
      [&](int position, const Value& v) {
        const int n = truncated(v.number);
        if (position == 1) mcc = n;
        if (position == 2) keyMin = n;
        if (position == 3) keyMax = n;
        if (position >= 4) table[position - 4] = n < 0 ? 0 : (n > 11 ? 11 : n);
        return 0;
      },
      noCheck);
  if (errors) return errors;
  MidiPostSettings& s = p.midiPost;
  s.mapMcc = mcc;
  s.mapMinKey = keyMin;
  s.mapMaxKey = keyMax;
  for (int i = 0; i < 12; ++i) s.map[i] = table[i];
  if (debugInfo(p)) logFormat(p.log, "MAP %d, %d, %d succesfully created\r\n", mcc, keyMin, keyMax);
  return 0;
}

int velocityDirective(Plugin& p, DirectiveLine& line) {
  // Positions: 4-5 input velocity range, 6-7 output range, 8 exponent, 9 spread, 10 mode, 11-13
  // gains. The defaults stand for every position the line leaves out.
  int inMin = 0, inMax = 127, mode = 0;
  double outMin = 0.0, outMax = 127.0;
  float exponent = 1.0f, spread = 0.0f, gains[3] = {1.0f, 1.0f, 1.0f};
  auto inputRange = [&]() {
    if (inMin < 0 || inMin > 127 || inMax < 0 || inMax > 127)
      return directiveError(p, line, "VELOCITY. min in vel and max in vel must be between 0 and 127");
    // An input range of one value would divide zero by zero at every note.
    if (inMax <= inMin)
      return directiveError(p, line, "VELOCITY. max in vel should be greater than min in vel");
    return 0;
  };
  auto outputRange = [&]() {
    if (!(outMin >= 0.0 && outMin <= 127.0 && outMax >= 0.0 && outMax <= 127.0))
      return directiveError(p, line, "VELOCITY. min out vel and max out vel must be between 0 and 127");
    if (outMax < outMin)
      return directiveError(p, line, "VELOCITY. max out vel should be greater than min out vel");
    return 0;
  };
  TransformationHead head;
  int errors = readTransformation(
      p, line, kVelocity, head,
      {{nullptr, 0, 0}, {nullptr, 0, 0}, {nullptr, 0, 0}, {nullptr, 0, 0}, {&exponent, 0.001, 10.0},
       {&spread, 0.0, 127.0}, {nullptr, 0, 0}, {&gains[0], 0.0, 10.0}, {&gains[1], 0.0, 10.0},
       {&gains[2], 0.0, 10.0}},
      [&](int position, const Value& v) {
        const int n = truncated(v.number);
        // Only positions 4 to 7 and 10 reach here, since every other position up to 13 has a float
        // entry; the last branch is the mode, clamped to 0..2.
        if (position == 4)
          inMin = n;
        else if (position == 5)
          inMax = n;
        else if (position == 6)
          outMin = v.number;
        else if (position == 7)
          outMax = v.number;
        else
          mode = n < 0 ? 0 : (n > 2 ? 2 : n);
      },
      [&](int position) {
        // Position 7 is reached only after 4 and 5 were read, and position 9 only after 6 and 7,
        // so each range is checked as soon as it is complete. The test repeats at later positions,
        // but only a failure ends the line.
        if (position >= 7)
          if (const int e = inputRange()) return e;
        if (position >= 9)
          if (const int e = outputRange()) return e;
        return 0;
      });
  // Example: VELOCITY 1; -1; -1; 127 ends before position 7, so only the check below catches 127
  // against the default maximum of 127.
  if (errors) return errors;
  // The ranges hold whatever the line's length: a short line leaves no range
  // that the note path could not map.
  if ((errors = inputRange()) != 0 || (errors = outputRange()) != 0) return errors;
  MidiPostSettings& s = p.midiPost;
  s.velMcc = head.mcc;
  s.velMinKey = head.keyMin;
  s.velMaxKey = head.keyMax;
  s.velMinIn = inMin;
  s.velMaxIn = inMax;
  s.velMinOut = static_cast<float>(outMin);
  s.velMaxOut = static_cast<float>(outMax);
  s.velExponent = exponent;
  s.velSpread = spread;
  s.velMode = static_cast<uint8_t>(mode);
  s.velGain0 = gains[0];
  s.velGain63 = gains[1];
  s.velGain127 = gains[2];
  if (debugInfo(p))
    logFormat(
        p.log,
        "VELOCITY %d, %d, %d, %d, %d, %.1f, %.1f, %.2f, %.2f, %d, %.4f, %.4f, %.4f succesfully created\r\n",
        head.mcc, head.keyMin, head.keyMax, inMin, inMax, outMin, outMax, static_cast<double>(exponent),
        static_cast<double>(spread), mode, static_cast<double>(gains[0]), static_cast<double>(gains[1]),
        static_cast<double>(gains[2]));
  return 0;
}

int pitchDirective(Plugin& p, DirectiveLine& line) {
  // Positions: 4 offset, 5 range, 6 probability, 7 step, 8 strength given as 0..100 and stored
  // scaled to 0..1.
  int step = 0;
  float offset = 0.0f, range = 0.0f, probability = 0.0f, strength = 1.0f;
  TransformationHead head;
  const int errors = readTransformation(
      p, line, kPitch, head,
      {{&offset, -127.0, 127.0}, {&range, 0.0, 127.0}, {&probability, 0.0, 1.0}, {nullptr, 0, 0},
       {&strength, 0.0, 100.0, 0.01}},
      [&](int, const Value& v) {
        // The step is an integer key distance or a reference: "$ 20" gives 1020, and 130.6 is
        // clamped to 127.
        step = v.reference ? kMccReferenceOffset + v.mcc : truncated(clampValue(v.number, 0.0, 127.0));
      },
      noCheck);
  if (errors) return errors;
  MidiPostSettings& s = p.midiPost;
  s.pitchMcc = head.mcc;
  s.pitchMinKey = head.keyMin;
  s.pitchMaxKey = head.keyMax;
  s.pitchOffset = offset;
  s.pitchRange = range;
  s.pitchProbability = probability;
  s.pitchStep = step;
  s.pitchStrength = strength;
  if (debugInfo(p))
    logFormat(p.log, "PITCH %d, %d, %d, %.1f, %.1f, %.2f, %d, %.4f succesfully created\r\n", head.mcc,
              head.keyMin, head.keyMax, static_cast<double>(offset), static_cast<double>(range),
              static_cast<double>(probability), step, static_cast<double>(strength));
  return 0;
}

int timingDirective(Plugin& p, DirectiveLine& line) {
  // Positions 4 to 8 all have float entries, so the `other` callback never runs: delay ±200,
  // random delay 0..200, random length and grid 0..10, strength 0..100 scaled to 0..1.
  float delay = 0.0f, randomDelay = 0.0f, randomLength = 0.0f, grid = 0.0f, strength = 1.0f;
  TransformationHead head;
  const int errors = readTransformation(
      p, line, kTiming, head,
      {{&delay, -200.0, 200.0}, {&randomDelay, 0.0, 200.0}, {&randomLength, 0.0, 10.0}, {&grid, 0.0, 10.0},
       {&strength, 0.0, 100.0, 0.01}},
      [](int, const Value&) {}, noCheck);
  if (errors) return errors;
  MidiPostSettings& s = p.midiPost;
  s.timingMcc = head.mcc;
  s.timingMinKey = head.keyMin;
  s.timingMaxKey = head.keyMax;
  s.timingDelay = delay;
  s.timingRandomDelay = randomDelay;
  s.timingRandomLength = randomLength;
  s.timingGrid = grid;
  // Unlike the other TIMING values, the strength is kept in the voice allocation.
  p.voices.allocation.timingStrength = strength;
  if (debugInfo(p))
    logFormat(p.log, "TIMING %d, %d, %d, %.1f, %.1f, %.1f, %.2f, %.4f  succesfully created\r\n", head.mcc,
              head.keyMin, head.keyMax, static_cast<double>(delay), static_cast<double>(randomDelay),
              static_cast<double>(randomLength), static_cast<double>(grid), static_cast<double>(strength));
  return 0;
}

int arpeggioDirective(Plugin& p, DirectiveLine& line) {
  MidiPostSettings& s = p.midiPost;
  int mcc = -1, keyMin = -1, keyMax = -1;
  float step = 0.0f;
  int notes = 0;  // notes begun
  int count = 0;
  int errors = readTransformationLine(
      p, line, kArpeggio, &count,
      [&](int position, const Value& v) {
        const int n = truncated(v.number);
        if (position == 1) mcc = n;
        if (position == 2) keyMin = n;
        if (position == 3) keyMax = n;
        if (position == 4) {
          double x = v.number;
          // Nonzero steps smaller than 0.125 in size are pushed out to ±0.125 before the ±128
          // clamp: 0.05 gives 0.125, -0.01 gives -0.125, and 0 stays 0.
          if (x != 0.0 && std::fabs(x) < 0.125) x = x < 0.0 ? -0.125 : 0.125;
          step = static_cast<float>(clampValue(x, -128.0, 128.0));
        }
        if (position >= 5) {
          // From position 5 the items come in fours (offset, delay, length, velocity), so position
          // 9 begins note 1 and position 12 is its velocity.
          const int note = (position - 5) / 4;
          const int field = (position - 5) % 4;
          if (field == 0) {
            // A note begins with CHORD's defaults for the values it may not give.
            notes = note + 1;
            s.noteDelay[note] = 0.0f;
            s.noteLength[note] = 0.0f;
            s.noteVelocity[note] = 1.0f;
            s.noteOffset[note] = static_cast<float>(clampValue(v.number, 0.0, 127.0));
          } else if (field == 1) {
            s.noteDelay[note] = static_cast<float>(clampValue(v.number, 0.0, 128.0));
          } else if (field == 2) {
            s.noteLength[note] = static_cast<float>(clampValue(v.number, 0.0, 128.0));
          } else {
            s.noteVelocity[note] = static_cast<float>(clampValue(v.number, 0.0, 128.0));
          }
        }
        return 0;
      },
      noCheck);
  // A pattern whose key range is active (either bound at 0 or above) needs at least two notes;
  // with both bounds at -1 a shorter list is accepted.
  if (errors == 0 && notes < 2 && (keyMin >= 0 || keyMax >= 0))
    errors = directiveError(p, line, "ARPEGGIO. Minimum 2 notes, if enabled");
  if (errors) {
    // Part of the table may hold this line's notes: no pattern plays.
    s.noteCount = 0;
    return errors;
  }
  s.noteMinKey = keyMin;
  s.noteMaxKey = keyMax;
  s.noteMcc = mcc;
  s.noteCount = notes;
  s.noteStep = step;
  // The stored velocity of note 0 is 1, whatever the line gave it.
  s.noteVelocity[0] = 1.0f;
  s.arpeggioMode = 1;
  if (debugInfo(p))
    logFormat(p.log, "ARPEGGIO %d, %d, %d, %.1f, succesfully created\r\n", mcc, keyMin, keyMax,
              static_cast<double>(step));
  return 0;
}

// Unlike ARPEGGIO, CHORD gathers its notes in locals, so a refused line leaves the current note
// table untouched.
int chordDirective(Plugin& p, DirectiveLine& line) {
  int mcc = -1, keyMin = -1, keyMax = -1;
  float offsets[kMaxChordNotes] = {};
  float velocities[kMaxChordNotes];
  for (float& v : velocities) v = 1.0f;
  int notes = 0;
  int count = 0;
  int errors = readTransformationLine(
      p, line, kChord, &count,
      [&](int position, const Value& v) {
        const int n = truncated(v.number);
        if (position == 1) mcc = n;
        if (position == 2) keyMin = n;
        if (position == 3) keyMax = n;
        if (position >= 4) {
          // Position 6 starts note 1 with its offset and position 7 is its velocity; a note given
          // without a velocity keeps 1.
          const int note = (position - 4) / 2;
          if ((position - 4) % 2 == 0) {
            notes = note + 1;
            offsets[note] = static_cast<float>(clampValue(v.number, 0.0, 127.0));
          } else {
            velocities[note] = static_cast<float>(clampValue(v.number, 0.0, 128.0));
          }
        }
        return 0;
      },
      noCheck);
  if (errors == 0 && notes < 2 && (keyMin >= 0 || keyMax >= 0))
    errors = directiveError(p, line, "CHORD. Minimum 2 notes, if enabled");
  if (errors) return errors;
  MidiPostSettings& s = p.midiPost;
  s.noteMinKey = keyMin;
  s.noteMaxKey = keyMax;
  s.noteMcc = mcc;
  s.noteCount = notes;
  s.noteStep = 0.0f;
  // Only the notes given are written; entries past noteCount keep whatever an earlier line stored.
  for (int i = 0; i < notes; ++i) {
    s.noteOffset[i] = offsets[i];
    s.noteVelocity[i] = velocities[i];
    s.noteDelay[i] = 0.0f;
    s.noteLength[i] = 0.0f;
  }
  s.noteVelocity[0] = 1.0f;
  // Mode 0 here and 1 in ARPEGGIO tell apart the two uses of the shared note table; a chord also
  // has zero step, delays and lengths.
  s.arpeggioMode = 0;
  if (debugInfo(p)) logFormat(p.log, "CHORD %d, %d, %d, succesfully created\r\n", mcc, keyMin, keyMax);
  return 0;
}

}  // namespace velostrin
