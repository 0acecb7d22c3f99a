// Loading an instrument: Settings.ini first, then the instrument file.
#pragma once

namespace velostrin {

class Plugin;

// Loads the instrument at path ("." or empty: Settings.ini alone). option 1
// marks a load asked for by resume or a state restore. Does nothing while
// another load runs.
void loadInstrument(Plugin& plugin, const char* path, int option);

}  // namespace velostrin
