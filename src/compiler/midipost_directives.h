// The COMMON directives of the note transformations (MAP, VELOCITY, PITCH,
// TIMING, ARPEGGIO, CHORD) and MIDIPOST, which adds statements to the program
// run for every note event.
#pragma once

#include "compiler/directive_support.h"

namespace velostrin {

class Plugin;

int midipostDirective(Plugin& plugin, DirectiveLine& line);
int mapDirective(Plugin& plugin, DirectiveLine& line);
int velocityDirective(Plugin& plugin, DirectiveLine& line);
int pitchDirective(Plugin& plugin, DirectiveLine& line);
int timingDirective(Plugin& plugin, DirectiveLine& line);
int arpeggioDirective(Plugin& plugin, DirectiveLine& line);
int chordDirective(Plugin& plugin, DirectiveLine& line);

}  // namespace velostrin
