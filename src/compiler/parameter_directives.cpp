/*
 * Compiles the COMMON-only directives that shape the host's parameter list and the program names.
 * vstVarsDirective sets how many VAR parameters the host sees and notifies the host when that
 * number changes. vstVarDirective reads seven fixed parameters and optional option texts, stores
 * the option texts in a shared character pool as it goes, checks the whole definition, and then
 * writes the label, unit, scale and range and loads the initial value through the VAR's MCC.
 * programNameDirective appends one program/bank/name entry and makes it visible through a release
 * fence before raising the count.
 */
#include "compiler/parameter_directives.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/program_name_table.h"
#include "core/float_conv.h"
#include "core/log.h"
#include "core/mcc_set.h"
#include "core/mcc_space.h"
#include "core/number_parse.h"
#include "core/plugin.h"
#include "core/text_util.h"
#include "core/vst_var.h"
#include "language/tokenizer.h"

namespace velostrin {

namespace {

constexpr int kMaxVarNameLength = kVstVarTextSize - 1;
constexpr int kMaxProgramNameLength = kProgramNameSize - 1;

using Parameter = DirectiveParameter;
using ParameterReader = DirectiveParameterReader;

// Characters of the option pool in use: the end of the furthest text any
// VAR refers to. A load empties the pool by clearing every reference.
size_t optionPoolUsed(const VstVarTable& t) {
  size_t used = 0;
  // An untouched offset table means no VAR has option texts, so the pool counts as empty.
  if (t.optionTextStart.untouched()) return used;
  for (int n = 0; n < kVstVarCount; ++n)
    for (int v = 0; v < kVstVarOptions; ++v) {
      const int32_t offset = optionTextOffset(t, n, v);
      // Offsets outside the pool stand for a value with no text and are skipped.
      if (offset < 0 || static_cast<size_t>(offset) >= kOptionTextPoolSize) continue;
      const char* text = t.optionTextPool + offset;
      const void* nul = std::memchr(text, '\0', kOptionTextPoolSize - static_cast<size_t>(offset));
      // The end includes the terminating nul, so the text "ab" at offset 10 ends at 13; a text
      // with no nul inside the pool makes the whole pool count as used.
      const size_t end =
          static_cast<size_t>(offset) +
          (nul ? static_cast<size_t>(static_cast<const char*>(nul) - text) + 1 : kOptionTextPoolSize);
      if (end > used) used = end;
    }
  return used;
}

// The whole part of a value toward zero, kept as a double so that any
// written number works.
double wholePart(double v) { return std::trunc(v); }

// Used only for the counts in error messages: NaN gives 0, and values beyond the int range stop at
// its bounds.
int saturatedInt(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(v);
}

}  // namespace

int vstVarsDirective(Plugin& p, DirectiveLine& line) {
  if (!inCommonSection(p)) return directiveError(p, line, "VSTVARS only in COMMON section");

  const int before = p.engine.vstVarCount;
  int count = before;
  const size_t length = std::strlen(line.text);
  const size_t keyword = std::strlen("VSTVARS ");
  int read = 0;
  // The length test keeps the read inside the line; without a readable number, the current count
  // is kept.
  if (length >= keyword && readInteger(line.text + keyword, &read)) count = read;
  // A count of zero or less becomes 12, and a larger count is capped, so 'VSTVARS 500' gives
  // kVstVarCount.
  if (count < 1) count = 12;
  if (count > kVstVarCount) count = kVstVarCount;
  p.engine.vstVarCount = count;
  if (logLevel(p.log) >= 2) logFormat(p.log, "VSTVARS set to: %d\r\n", count);
  // The host parameter list and the editor are rebuilt only when the count actually changes.
  if (count != before) {
    p.setParameterCount(count);
    p.ui.rebuildRequest = 1;
    p.flags.automationAny = 1;
    p.ui.idleState = 1;
    p.ioChanged();
  }
  return 0;
}

int vstVarDirective(Plugin& p, DirectiveLine& line) {
  if (!inCommonSection(p)) return directiveError(p, line, "VSTVAR only in COMMON section");
  const DirectiveForm form(line.rawLine);
  if (form.words != 1) return directiveError(p, line, "invalid VSTVAR syntax");
  // Six separators are the minimum for the seven fixed parameters, and more separators allow
  // option texts.
  if (form.separators < 6) return directiveError(p, line, "VSTVAR. at least 7 parameters needed");

  VstVarTable& t = p.vstVars;
  int n = -1;
  float initial = 0.0f, minimum = 0.0f, maximum = 0.0f;
  double minimumRead = 0.0, maximumRead = 0.0;
  int scale = -1;
  std::string name, unit;
  size_t poolUsed = 0;
  bool poolKnown = false;

  ParameterReader reader(form.parameters());
  for (int position = 1; !reader.atEnd(); ++position) {
    const Parameter parameter = reader.read();
    // Positions 1, 2, 5, 6 and 7 are numbers (VAR number, initial value, min, max, scale), 3 and 4
    // are the name and unit, and position 8 onward are option texts.
    const bool numeric = position <= 2 || (position >= 5 && position <= 7);
    if (numeric) {
      if (parameter.isText)
        return directiveErrorFormat(p, line, "VSTVAR. Parameter %d MUST be numeric constant", position);
      if (!parameter.validNumber)
        return directiveErrorFormat(p, line, "VSTVAR. Parameter %d MUST be valid numeric constant", position);
      const double v = parameter.number;
      switch (position) {
        case 1:
          n = truncToInt(v);
          break;
        case 2:
          initial = static_cast<float>(v);
          break;
        case 5:
          minimum = static_cast<float>(v);
          minimumRead = v;
          break;
        case 6:
          maximum = static_cast<float>(v);
          maximumRead = v;
          break;
        default:
          scale = truncToInt(v);
          break;
      }
      continue;
    }
    if (!parameter.isText) {
      if (position <= 4)
        return directiveErrorFormat(p, line, "VSTVAR. Parameter %d MUST be a string", position);
      // A number after position 7 can only be a surplus parameter.
      return directiveError(p, line, "VSTVAR. Maximum number of 7 parameters exceeded");
    }
    // Every text, option texts included, is held to the name length limit.
    if (parameter.text.size() > static_cast<size_t>(kMaxVarNameLength))
      return directiveErrorFormat(
          p, line, "VSTVAR. Name MUST be a string of length between 0 and %d characters", kMaxVarNameLength);
    if (position == 3) {
      name = parameter.text;
      continue;
    }
    if (position == 4) {
      unit = parameter.text;
      continue;
    }

    // An option text: the text of value position - 8.
    if (scale != kScaleOptionList) {
      directiveWarningFormat(p, line, "VSTVAR. Parameter %d, valued \"%s\", not needed. Skipping it.",
                             position, parameter.text.c_str());
      continue;
    }
    // Min and max come at positions 5 and 6, before any option text, so their whole-part span can
    // be checked here; min 0 with max 300 spans 300 and fails.
    const double span = wholePart(maximumRead) - wholePart(minimumRead);
    if (span > 255.0)
      return directiveErrorFormat(
          p, line,
          "VSTVAR. Too much strings requested. Maximum %d supported instead of %d. Check "
          "min and max.",
          kVstVarOptions, saturatedInt(span + 1.0));
    // Position 8 labels value 0, position 9 labels value 1, and so on.
    const int value = position - 8;
    if (value >= kVstVarOptions)
      return directiveErrorFormat(p, line, "VSTVAR. Too much strings. Maximum %d supported.", kVstVarOptions);
    if (!poolKnown) {
      // The end of the pool is computed once per line, then advanced by each stored text.
      poolUsed = optionPoolUsed(t);
      poolKnown = true;
    }
    const size_t needed = parameter.text.size() + 1;
    if (poolUsed + needed > kOptionTextPoolSize)
      return directiveErrorFormat(p, line, "VSTVAR. Too much total characters used. Maximum %d supported.",
                                  static_cast<int>(kOptionTextPoolSize));
    // With an out-of-range VAR number the text is checked but not stored, and the error is
    // reported after the loop.
    if (n >= 0 && n < kVstVarCount) {
      std::memcpy(t.optionTextPool + poolUsed, parameter.text.c_str(), needed);
      setOptionTextOffset(t, n, value, static_cast<int32_t>(poolUsed));
      poolUsed += needed;
    }
  }

  if (n < 0 || n >= kVstVarCount)
    return directiveErrorLineFirst(p, line, "VSTVAR. <number> should be between 0 and 127");
  if (scale < kScaleLogarithmic || scale > kScaleOptionList)
    return directiveErrorLineFirst(p, line, "VSTVAR. Invalid <scale type>, must be between 0 and 4");
  // Bounds closer than 0.0001 are refused, for example min 1 with max 1.00005.
  if (std::fabs(minimum - maximum) < 0.0001f)
    return directiveErrorLineFirstFormat(p, line,
                                         "VSTVAR. <min> (%.4f) should be different than <max> (%.4f)",
                                         static_cast<double>(minimum), static_cast<double>(maximum));
  // Logarithmic and note-length scales need both bounds to be positive.
  if ((scale == kScaleLogarithmic || scale == kScaleNoteLength) && !(minimum > 1e-12f && maximum > 1e-12f))
    return directiveErrorLineFirst(
        p, line,
        "VSTVAR. <min> and <max> should be greater than 1e-12 with logaritmic and beats "
        "scale (<scale type>=0 or 3)");
  // A range may be written from the high end to the low one.
  const float low = minimum < maximum ? minimum : maximum;
  const float high = minimum < maximum ? maximum : minimum;
  if (initial < low || initial > high)
    return directiveErrorLineFirstFormat(
        p, line, "VSTVAR. <initial value> should be between <min> (%.2f) and <max> (%.2f)",
        static_cast<double>(minimum), static_cast<double>(maximum));
  // Option-list bounds become whole numbers and the span is checked again, which also covers lines
  // without option texts, where the check inside the loop never ran.
  if (scale == kScaleOptionList) {
    minimumRead = wholePart(minimumRead);
    maximumRead = wholePart(maximumRead);
    minimum = static_cast<float>(minimumRead);
    maximum = static_cast<float>(maximumRead);
    if (maximumRead - minimumRead > 255.0)
      return directiveErrorFormat(
          p, line,
          "VSTVAR. Too much strings requested. Maximum %d supported instead of %d. Check "
          "min and max.",
          kVstVarOptions, saturatedInt(maximumRead - minimumRead + 1.0));
  }

  copyText(t.name[n], name);
  copyText(t.unit[n], unit);
  t.scale[n] = static_cast<int16_t>(scale);
  t.minimum[n] = minimum;
  t.maximum[n] = maximum;

  const int mcc = kMccVstVar + n;
  // Loads the initial value through the VAR's MCC at the current sample position.
  mccSet(p, mcc, 0, initial, p.samplepos, kReasonLoad);
  // Smoothed reads start at the value instead of gliding from the old one.
  const float value = loadVarValue(t, n);
  p.mcc.smoothingState[0][mcc] = value;
  p.mcc.renderSmoothingState[0][mcc] = value;

  if (logLevel(p.log) >= 3)
    logFormat(
        p.log,
        "VSTVAR %d, Initial value: %.2f, Label: %s, Unit: %s, Range: %.2f : %.2f, Scale type: %d, Internal "
        "value: %.6f\r\n",
        n, static_cast<double>(value), t.name[n], t.unit[n], static_cast<double>(minimum),
        static_cast<double>(maximum), scale, static_cast<double>(loadVarNormalised(t, n)));
  p.ui.rebuildRequest = 1;
  return 0;
}

// Takes exactly three parameters and appends one name entry. Program and bank numbers are
// truncated toward zero before their range checks, so 127.9 is accepted as 127, and a NaN fails
// both checks.
int programNameDirective(Plugin& p, DirectiveLine& line) {
  if (!inCommonSection(p)) return directiveError(p, line, "PROGRAMNAME only in COMMON section");
  const DirectiveForm form(line.rawLine);
  if (form.words != 1) return directiveError(p, line, "invalid PROGRAMNAME syntax");
  if (form.separators != 2) return directiveError(p, line, "PROGRAMNAME. 3 parameters needed");

  double program = 0.0, bank = 0.0;
  std::string name;
  ParameterReader reader(form.parameters());
  for (int position = 1; position <= 3 && !reader.atEnd(); ++position) {
    const Parameter parameter = reader.read();
    if (position <= 2) {
      if (parameter.isText)
        return directiveErrorFormat(p, line, "PROGRAMNAME. Parameter %d MUST be numeric constant", position);
      if (!parameter.validNumber)
        return directiveErrorFormat(p, line, "PROGRAMNAME. Parameter %d MUST be valid numeric constant",
                                    position);
      (position == 1 ? program : bank) = wholePart(parameter.number);
      continue;
    }
    if (!parameter.isText)
      return directiveErrorFormat(p, line, "PROGRAMNAME. Parameter %d MUST be a string", 3);
    if (parameter.text.size() > static_cast<size_t>(kMaxProgramNameLength))
      return directiveErrorFormat(p, line,
                                  "PROGRAMNAME. Name MUST be a string of length between 0 and %d characters",
                                  kMaxProgramNameLength);
    name = parameter.text;
  }

  if (!(program >= 0.0 && program <= 127.0))
    return directiveErrorLineFirst(p, line, "PROGRAMNAME. <Program_Number> should be between 0 and 127");
  if (!(bank >= 0.0 && bank <= 16383.0))
    return directiveErrorLineFirst(p, line, "PROGRAMNAME. <Bank_Number> should be between 0 and 16383");
  ProgramNameTable& t = p.programNames;
  const int index = t.count;
  // Entries are only ever appended, and a full table refuses any further names.
  if (index >= kMaxProgramNames)
    return directiveErrorLineFirst(p, line, "PROGRAMNAME. Program names storage area exhausted");

  copyText(t.names[index], name);
  t.program[index] = static_cast<uint16_t>(program);
  t.bank[index] = static_cast<uint16_t>(bank);
  // The entry is complete before the count shows it to the readers.
  std::atomic_thread_fence(std::memory_order_release);
  t.count = index + 1;
  p.ui.shownProgram = -1;  // the editor's program label is written anew
  if (logLevel(p.log) >= 2)
    logFormat(p.log, "PROGRAMNAME %d, Program # %d, Bank # %d, Name: \"%s\"\r\n", t.count,
              static_cast<int>(program), static_cast<int>(bank), name.c_str());
  return 0;
}

}  // namespace velostrin
