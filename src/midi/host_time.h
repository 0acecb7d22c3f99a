// Keeping in step with the host's clock and transport.
#pragma once

#include "vst/aeffect.h"

namespace velostrin {

class Plugin;

// The fields the host is asked for: what readHostTime uses and what the
// sequencer and bar-synced values build on. Hosts fill in only what is
// asked for, and set a field's flag when they did.
inline constexpr vst::VstInt32 kTimeFieldsRead =
    vst::kVstTempoValid | vst::kVstTimeSigValid | vst::kVstPpqPosValid | vst::kVstBarsValid;

// Asks the host for its time information and keeps the answer in
// Plugin::hostTimeInfo (null without a host callback or an answer).
void updateHostTimeInfo(Plugin& p);

}  // namespace velostrin
