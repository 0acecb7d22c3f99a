// The COMMON-section directives that wire MIDI and host values to the
// controller store and back: LINKCC, MIDICC, RPNLINK, MCCCTL, MIDICH,
// MIDISWAP, IO, SEED, PEDAL and SOSTENUTO. They store settings only; mccSet
// and the MIDI input dispatcher carry them out.
#pragma once

#include "compiler/directive_support.h"

namespace velostrin {

class Plugin;

// LINKCC mcc1 [, channel1 [, mcc2 [, channel2]]]: links two MCCs both ways
// (a negative mcc2, or the MCC itself, unlinks mcc1).
int linkCcDirective(Plugin& plugin, DirectiveLine& line);
// MIDICC mcc [, value [, var [, channel]]]: the MCC's initial value, and a
// tie to VST VAR var (n or 600 + n).
int midiCcDirective(Plugin& plugin, DirectiveLine& line);
// RPNLINK mode, number, channel, mcc: RPN (modes 0..4) or NRPN (5..9) data to
// an MCC. A link names an explicit input: the target's input is enabled on
// that channel, so that VARs (whose input starts disabled) take the data.
int rpnLinkDirective(Plugin& plugin, DirectiveLine& line);
// MCCCTL mode [, first mcc [, last mcc [, first channel [, last channel]]]].
int mccCtlDirective(Plugin& plugin, DirectiveLine& line);
// MIDICH minimum [, maximum]: the channel window; one number keeps the
// maximum as it was.
int midiChDirective(Plugin& plugin, DirectiveLine& line);
// MIDISWAP source [, destination]: channels, or $n for the channel MCC n holds.
int midiSwapDirective(Plugin& plugin, DirectiveLine& line);
// IO input pairs [, output pairs]: asks the host for new audio channel counts.
int ioDirective(Plugin& plugin, DirectiveLine& line);
// SEED integer: the random seed of the sequencer and of the render (see
// applyPendingRandomSeed, core/random_seed.h).
int seedDirective(Plugin& plugin, DirectiveLine& line);
// PEDAL / SOSTENUTO full mcc [, ranged mcc [, minimum key [, maximum key]]].
int pedalDirective(Plugin& plugin, DirectiveLine& line);
int sostenutoDirective(Plugin& plugin, DirectiveLine& line);

}  // namespace velostrin
