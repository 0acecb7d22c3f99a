#include "midi/midipost_runner.h"

namespace velostrin {

// The interpreter of MIDIPOST operations is not part of this build yet: the
// registers come back as they were set, so the program changes nothing.
void runMidipostProgram(Plugin& /*p*/, MidipostProgram& /*program*/, int /*channel*/, int /*layer*/,
                        int64_t /*time*/) {}

}  // namespace velostrin
