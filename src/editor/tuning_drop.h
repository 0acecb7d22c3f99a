// A Scala scale (.scl) or .tun file dropped on the editor becomes a new
// temperament at once: appended to the table, selected, and shown in the
// temperament combo box. It lives until the next load.
#pragma once

#include <string>

namespace velostrin {

class Plugin;

// True when the path ends in ".scl" or ".tun" (any case): a drop the tuning
// import takes.
bool isTuningFileDrop(const std::string& path);

// Reads the dropped file and, when it makes a temperament, appends and
// selects it (MCC 144 keeps the new index too), asks the editor for a layout
// rebuild and tells its temperament combo box. Every failure is silent (only
// the .tun line warning is logged): the table and the selection stay as they
// were. Does nothing while a load or import runs. True when a temperament
// was added.
bool importDroppedTuningFile(Plugin& plugin, const std::string& path);

}  // namespace velostrin
