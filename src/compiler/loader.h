// Loading an instrument: frees the running one, resets every setting that
// directives change, compiles Settings.ini and then the instrument file, and
// leaves a summary in the log.
#pragma once

namespace velostrin {

class Plugin;

// What a load does with a suspend request that was raised before it began.
enum class LoadHold {
  // The request stays raised until whoever raised it lowers it (setChunk, a
  // reload holding the render off): nothing plays until the load has ended.
  kKeepCallerHold,
  // From the third LAYER on the load lowers the request itself (through
  // resume), so the finished LAYERs play while the rest compiles; it raises
  // it again for its last steps and returns with it raised, as it found it.
  // For callers that resume right after the load: resume's own load, the
  // editor's Reload.
  kLiftFromThirdLayer,
};

// Loads the instrument `name` (absolute, or relative to the data folder; "."
// empty or "?" for none: Settings.ini alone). mode 1 always compiles; mode 0
// compiles only when name differs from the instrument path last given ("."
// always compiles). Does nothing while another load runs.
//
// The render is held off while the load frees and rebuilds what it reads; a
// load whose caller raised no suspend request holds it itself and may lift
// that hold from the third LAYER on.
void loadInstrument(Plugin& plugin, const char* name, int mode, LoadHold hold = LoadHold::kKeepCallerHold);

}  // namespace velostrin
