/*
 * Maps each directive keyword to its handler and runs the handler a tokenised line begins with.
 * The driver calls dispatchDirective for every line: findDirective scans the table from a start
 * index and returns the first entry whose keyword opens the line, and the handler's error count is
 * returned. A -1 result means no keyword matched and the line is a statement. The table order is
 * the only shared state; it sets which entry wins and which entries a handler can pass a rewritten
 * line on to, since the search only moves forward.
 */
#include "compiler/directive_table.h"

#include "compiler/compile_driver.h"
#include "compiler/engine_directives.h"
#include "compiler/keyswitch_directive.h"
#include "compiler/knob_directive.h"
#include "compiler/midi_mapping_directives.h"
#include "compiler/midipost_directives.h"
#include "compiler/modulator_directives.h"
#include "compiler/parameter_directives.h"
#include "compiler/sample_chain.h"
#include "compiler/sample_directives.h"
#include "compiler/sequencer_directives.h"
#include "compiler/source_reader.h"
#include "compiler/summed_sample_directives.h"
#include "compiler/trigger_directives.h"
#include "compiler/tuning_directives.h"
#include "compiler/ui_directives.h"
#include "compiler/voice_directives.h"

namespace velostrin {

namespace {

// Entries are tried in this order. The array is sized by kDirectiveCount, so adding or removing an
// entry means changing that constant too. A trailing blank is part of each match, so "SAMPLE" does
// not take a "SAMPLES ..." line whatever order they have. Entries flagged 1 also take "KEYWORD =
// ..." lines, which otherwise fall through to statements.
constexpr DirectiveEntry kDirectives[kDirectiveCount] = {
    {"SAMPLE", sampleDirective, 0},
    {"SAMPLES", summedSamplesDirective, 0},
    {"RENDER", renderDirective, 0},
    {"KEYCENTER", keyCenterDirective, 0},
    {"SAMPLEOFF", sampleOffsetDirective, 0},
    {"ONNOTEON", onNoteOnDirective, 0},
    {"ONFIRST", onFirstDirective, 0},
    {"ONLEGATO", onLegatoDirective, 0},
    {"ONRROBIN", onRoundRobinDirective, 0},
    {"ONCHANNEL", onChannelDirective, 0},
    {"ONPRESET", onPresetDirective, 0},
    {"DRUMCHANNEL", drumChannelDirective, 0},
    {"ONMCCT", onMccTriggerDirective, 0},
    {"OFFGROUP", offGroupDirective, 0},
    {"TEMPERAMENTBLEND", temperamentBlendDirective, 0},
    {"OFFMCCT", offMccTriggerDirective, 0},
    {"XFADE", crossfadeDirective, 0},
    {"DEBUG", debugDirective, 0},
    {"WIDEPAN", widePanDirective, 0},
    {"EQ1DB", eq1dbDirective, 0},
    {"EQ3DB", eq3dbDirective, 0},
    {"FILTERSEMI", filterSemiDirective, 0},
    {"FILTER", filterDirective, 0},
    {"GROUP", groupDirective, 0},
    {"BASEG", baseGainDirective, 0},
    {"SMOOTH", smoothDirective, 0},
    {"MAXDLY", maxDelayDirective, 0},
    {"VELTRACK", velocityTrackDirective, 0},
    {"BASEF", baseFrequencyDirective, 0},
    {"KEYTRACK", keyTrackDirective, 0},
    {"FREQLFO", freqLfoDirective, 0},
    {"GAINLFO", gainLfoDirective, 0},
    {"FCLFO", fcLfoDirective, 0},
    {"PHASELFO", phaseLfoDirective, 0},
    {"FREQENV", freqEnvDirective, 0},
    {"GAINENV", gainEnvDirective, 0},
    {"FCENV", fcEnvDirective, 0},
    {"FREQMOD", freqModDirective, 0},
    {"GAINMOD", gainModDirective, 0},
    {"FCMOD", fcModDirective, 0},
    {"COMPLEXMOD", complexModDirective, 0},
    {"UIMOD", uiModDirective, 0},
    {"INTERFACE", interfaceDirective, 0},
    {"VSTVARS", vstVarsDirective, 0},
    {"TEMPERAMENT", temperamentDirective, 0},
    {"TEMPERAMENTCC", temperamentCcDirective, 0},
    {"PROGRAMNAME", programNameDirective, 0},
    {"VSTVAR", vstVarDirective, 0},
    {"LINKCC", linkCcDirective, 0},
    {"MIDICC", midiCcDirective, 0},
    {"KEYSWITCH", keyswitchDirective, 0},
    {"IO", ioDirective, 0},
    {"MCCCTL", mccCtlDirective, 0},
    {"SEED", seedDirective, 0},
    {"SEQUENCER", sequencerDirective, 1},
    {"SEQUENCERI", sequencerImmediateDirective, 1},
    {"HIDEUI", hideUiDirective, 0},
    {"SETFONT", setFontDirective, 0},
    {"TOOLTIP", toolTipDirective, 0},
    {"MIDIPOST", midipostDirective, 0},
    {"INCLUDE", includeDirective, 0},
    {"QUALITY", qualityDirective, 0},
    {"RPNLINK", rpnLinkDirective, 0},
    {"CURVE", curveDirective, 0},
    {"SAMPLEUI", sampleUiDirective, 0},
    {"POLY", polyDirective, 0},
    {"SILTH", silenceThresholdDirective, 0},
    {"POSTCH", postChannelDirective, 0},
    {"CHOKE", chokeDirective, 0},
    {"OVNAN", overflowDirective, 0},
    {"MIDICH", midiChDirective, 0},
    {"MIDISWAP", midiSwapDirective, 0},
    {"MAP", mapDirective, 0},
    {"VELOCITY", velocityDirective, 0},
    {"PITCH", pitchDirective, 0},
    {"TIMING", timingDirective, 0},
    {"ARPEGGIO", arpeggioDirective, 0},
    {"CHORD", chordDirective, 0},
    {"PEDAL", pedalDirective, 0},
    {"SOSTENUTO", sostenutoDirective, 0},
    {"DPIAWARE", ignoredDirective, 0},
    {"BRANDING", brandingDirective, 0},
    {"KNOB", knobDirective, 1},
    {"MAXSAMPLEMEM", maxSampleMemoryDirective, 0},
};

}  // namespace

// The array is static, so the pointer stays valid for the program's life and covers
// kDirectiveCount entries.
const DirectiveEntry* directiveTable() { return kDirectives; }

int findDirective(const char* text, int first) {
  // A negative start is read as 0, and a start at or past kDirectiveCount skips the loop and
  // returns -1.
  for (int i = first < 0 ? 0 : first; i < kDirectiveCount; ++i) {
    const DirectiveEntry& e = kDirectives[i];
    // startsWithWord takes the keyword and its blank whatever follows; startsWithKeyword also
    // refuses a '=' after the blank.
    if (e.anyFollower ? startsWithWord(text, e.keyword) : startsWithKeyword(text, e.keyword)) return i;
  }
  return -1;
}

int dispatchDirective(Plugin& p, DirectiveLine& line) {
  int index = findDirective(line.text, 0);
  // -1 is kept apart from an error count: it tells the driver to compile the line as a statement.
  if (index < 0) return -1;
  int errors = 0;
  // The index only grows, so at most kDirectiveCount handlers run for one line. For example, a
  // line that GROUP (index 23) turned into "KNOB ..." would be found by the search from 24 at
  // index 82.
  while (index >= 0) {
    const DirectiveEntry& e = kDirectives[index];
    errors += e.handler(p, line);
    // A handler that turned the line into a later directive's line hands it on.
    if (line.text[0] == '\0' || startsWithWord(line.text, e.keyword)) break;
    // A rewrite into an earlier keyword, or into something that is no directive, finds nothing
    // here. The loop then ends with the errors counted so far.
    index = findDirective(line.text, index + 1);
  }
  return errors;
}

// Because the keyword matched, dispatchDirective returns this 0 and not -1, so the line adds no
// errors and is not compiled as a statement.
int ignoredDirective(Plugin&, DirectiveLine&) { return 0; }

}  // namespace velostrin
