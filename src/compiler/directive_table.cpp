#include "compiler/directive_table.h"

#include <cstring>
#include <string>

#include "compiler/compile_driver.h"
#include "compiler/engine_directives.h"
#include "compiler/parameter_directives.h"
#include "compiler/source_reader.h"

namespace velostrin {

namespace {

constexpr DirectiveHandler kLater = unsupportedDirective;

constexpr DirectiveEntry kDirectives[kDirectiveCount] = {
    {"SAMPLE", kLater, 0},
    {"SAMPLES", kLater, 0},
    {"RENDER", kLater, 0},
    {"KEYCENTER", kLater, 0},
    {"SAMPLEOFF", kLater, 0},
    {"ONNOTEON", kLater, 0},
    {"ONFIRST", kLater, 0},
    {"ONLEGATO", kLater, 0},
    {"ONRROBIN", kLater, 0},
    {"ONCHANNEL", kLater, 0},
    {"ONMCCT", kLater, 0},
    {"OFFGROUP", kLater, 0},
    {"TEMPERAMENTBLEND", kLater, 0},
    {"OFFMCCT", kLater, 0},
    {"XFADE", kLater, 0},
    {"DEBUG", debugDirective, 0},
    {"WIDEPAN", kLater, 0},
    {"EQ1DB", kLater, 0},
    {"EQ3DB", kLater, 0},
    {"FILTERSEMI", kLater, 0},
    {"FILTER", kLater, 0},
    {"GROUP", kLater, 0},
    {"BASEG", kLater, 0},
    {"SMOOTH", smoothDirective, 0},
    {"MAXDLY", maxDelayDirective, 0},
    {"VELTRACK", kLater, 0},
    {"BASEF", kLater, 0},
    {"KEYTRACK", kLater, 0},
    {"FREQLFO", kLater, 0},
    {"GAINLFO", kLater, 0},
    {"FCLFO", kLater, 0},
    {"PHASELFO", kLater, 0},
    {"FREQENV", kLater, 0},
    {"GAINENV", kLater, 0},
    {"FCENV", kLater, 0},
    {"FREQMOD", kLater, 0},
    {"GAINMOD", kLater, 0},
    {"FCMOD", kLater, 0},
    {"COMPLEXMOD", kLater, 0},
    {"UIMOD", kLater, 0},
    {"INTERFACE", kLater, 0},
    {"VSTVARS", vstVarsDirective, 0},
    {"TEMPERAMENT", kLater, 0},
    {"TEMPERAMENTCC", kLater, 0},
    {"PROGRAMNAME", programNameDirective, 0},
    {"VSTVAR", vstVarDirective, 0},
    {"LINKCC", kLater, 0},
    {"MIDICC", kLater, 0},
    {"KEYSWITCH", kLater, 0},
    {"IO", kLater, 0},
    {"MCCCTL", kLater, 0},
    {"SEED", kLater, 0},
    {"SEQUENCER", kLater, 1},
    {"SEQUENCERI", kLater, 1},
    {"HIDEUI", kLater, 0},
    {"SETFONT", kLater, 0},
    {"TOOLTIP", kLater, 0},
    {"MIDIPOST", kLater, 0},
    {"INCLUDE", includeDirective, 0},
    {"QUALITY", qualityDirective, 0},
    {"RPNLINK", kLater, 0},
    {"CURVE", curveDirective, 0},
    {"SAMPLEUI", kLater, 0},
    {"POLY", kLater, 0},
    {"SILTH", silenceThresholdDirective, 0},
    {"POSTCH", postChannelDirective, 0},
    {"CHOKE", kLater, 0},
    {"OVNAN", overflowDirective, 0},
    {"MIDICH", kLater, 0},
    {"MIDISWAP", kLater, 0},
    {"MAP", kLater, 0},
    {"VELOCITY", kLater, 0},
    {"PITCH", kLater, 0},
    {"TIMING", kLater, 0},
    {"ARPEGGIO", kLater, 0},
    {"CHORD", kLater, 0},
    {"PEDAL", kLater, 0},
    {"SOSTENUTO", kLater, 0},
    {"DPIAWARE", ignoredDirective, 0},
    {"BRANDING", kLater, 0},
    {"KNOB", kLater, 1},
};

}  // namespace

const DirectiveEntry* directiveTable() { return kDirectives; }

int findDirective(const char* text, int first) {
  for (int i = first < 0 ? 0 : first; i < kDirectiveCount; ++i) {
    const DirectiveEntry& e = kDirectives[i];
    if (e.anyFollower ? startsWithWord(text, e.keyword) : startsWithKeyword(text, e.keyword)) return i;
  }
  return -1;
}

int dispatchDirective(Plugin& p, DirectiveLine& line) {
  int index = findDirective(line.text, 0);
  if (index < 0) return -1;
  int errors = 0;
  while (index >= 0) {
    const DirectiveEntry& e = kDirectives[index];
    errors += e.handler(p, line);
    // A handler that turned the line into a later directive's line hands it on.
    if (line.text[0] == '\0' || startsWithWord(line.text, e.keyword)) break;
    index = findDirective(line.text, index + 1);
  }
  return errors;
}

int unsupportedDirective(Plugin& p, DirectiveLine& line) {
  const char* end = std::strchr(line.text, ' ');
  const std::string keyword = end ? std::string(line.text, static_cast<size_t>(end - line.text)) : line.text;
  return directiveErrorFormat(p, line, "%s is not supported by this version of Velostrin", keyword.c_str());
}

int ignoredDirective(Plugin&, DirectiveLine&) { return 0; }

}  // namespace velostrin
