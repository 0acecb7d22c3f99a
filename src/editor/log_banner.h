// The banner the editor appends to the log when it makes a log window: the
// product, kind and version, and diagnostics by DEBUG level.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velostrin {

class Plugin;

// The thread's DPI awareness as the window system reports it.
enum class DpiAwareness { kUnknown, kNull, kUnaware, kSystemAware, kPerMonitorAware, kPerMonitorAwareV2, kUnawareGdiScaled };

// Facts only the window system knows.
struct LogBannerHostFacts {
  double freePhysicalBytes = 0.0;
  int parentWidth = 0;  // client size of the host's window, pixels
  int parentHeight = 0;
  DpiAwareness awareness = DpiAwareness::kUnknown;
  int64_t awarenessRaw = 0;  // the raw context value
};

struct LogBannerInputs {
  int debugLevel = 0;
  int buildKind = 0;  // BuildKind
  int rebuildRequest = 0;
  float sampleRate = 44100.0f;
  int blockSize = 1024;
  int windowDpi = 96;
  int antialiasSetting = -1;  // UiSettings 9 as it stands
  float smoothingHz = 10.0f;  // after following SMOOTH to its MCC
  float alphaMcc = 0.0f;
  float maxDelayTime = 40.0f;  // MAXDLY, seconds
  float actualDelaySeconds = 0.0f;
  int32_t delayRingSamples = 0;
  std::string ffmpegPath;
  LogBannerHostFacts host;
};

// The pieces appended to the log, in order (empty below DEBUG 1).
std::vector<std::string> logBannerPieces(const LogBannerInputs& in);

// The inputs from the plug-in's state and the host facts.
LogBannerInputs logBannerInputs(Plugin& p, const LogBannerHostFacts& host);

// Appends the banner pieces to the plug-in's log.
void writeLogBanner(Plugin& p, const LogBannerHostFacts& host);

}  // namespace velostrin
