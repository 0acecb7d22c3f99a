#include "midi/host_time.h"

#include "core/plugin.h"

namespace velostrin {

// The tempo, transport and position bookkeeping come with the MIDI path; the
// answer itself is what suspend and resume need.
void updateHostTimeInfo(Plugin& p) { p.hostTimeInfo = p.audioMaster() ? p.getTimeInfo(1) : nullptr; }

}  // namespace velostrin
