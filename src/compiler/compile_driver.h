// The compile driver: reads one file of the instrument language line by line
// and turns each logical line into a section change, a directive or a
// statement; links and publishes every section when it ends; replays the
// deferred LAST and FEND lines; counts and logs errors.
#pragma once

#include <string>

#include "compiler/directive_support.h"

namespace velostrin {

class Plugin;
struct LayerRecord;

// Compiles a file at a compile level (compiler_state.h: kLevelSettings,
// kLevelInstrument, INCLUDE levels, kLevelReplay; kLevelInjected compiles
// `path` itself as one line). Logs and counts its own errors.
void compileInstrumentFile(Plugin& plugin, int level, const char* path);

// INCLUDE "file": compiles the file one level deeper, as part of the current
// section. COMMON only.
int includeDirective(Plugin& plugin, DirectiveLine& line);

// The record of the section being compiled (POST or a LAYER); null in COMMON
// and while a section has no record. Directives that set layer values write
// here.
LayerRecord* currentSectionRecord(Plugin& plugin);

// The replay files of this instance: the data folder's LAST_<n>.txt and
// LAST2_<n>.txt (n the instance number).
std::string lastReplayPath(const Plugin& plugin);
std::string last2ReplayPath(const Plugin& plugin);

}  // namespace velostrin
