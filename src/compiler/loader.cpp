#include "compiler/loader.h"

#include <cstring>
#include <string>

#include "core/plugin.h"
#include "core/text_util.h"

namespace velostrin {

namespace {

bool isRealPath(const char* path) {
  return path && path[0] && std::strcmp(path, "?") != 0 && std::strcmp(path, ".") != 0;
}

// The file name without its folder and extension.
std::string bareName(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = file.rfind('.');
  return dot == std::string::npos ? file : file.substr(0, dot);
}

}  // namespace

void loadInstrument(Plugin& p, const char* path, int /*option*/) {
  int32_t idle = 0;
  if (!p.ui.busyState.compare_exchange_strong(idle, 1)) return;

  if (!p.names.brandedBuild)
    copyText(p.names.programName, isRealPath(path) ? bareName(path) : std::string("(none)"));
  if (isRealPath(path)) p.names.instrumentLoaded = 1;

  // The settings every load starts from.
  p.log.debugLevel = 0;
  p.log.logWindowSize = 300;
  p.engine.midiChannelLow = 0;
  p.engine.midiChannelHigh = 15;
  p.engine.silenceThreshold = 1e-7f;
  p.engine.overflowThreshold = 100000.0f;
  p.engine.polyphony = 256;
  p.temperaments.count = 2;
  p.temperaments.current = 0;
  copyText(p.temperaments.records[0].name, "Host Temperament");
  copyText(p.temperaments.records[1].name, "Equal Temperament");
  resetControlsForLoad(p);
  if (!p.engine.restoreVSTs) clearLog(p.log);
  updateSampleRateCoefficients(p);

  p.ui.busyState = 0;
}

}  // namespace velostrin
