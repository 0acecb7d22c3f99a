// Keeping in step with the host's clock and transport.
#pragma once

namespace velostrin {

class Plugin;

// Asks the host for its time information and keeps the answer in
// Plugin::hostTimeInfo (null without a host callback or an answer).
void updateHostTimeInfo(Plugin& p);

}  // namespace velostrin
