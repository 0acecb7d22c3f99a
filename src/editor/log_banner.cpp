/*
 * Builds the text the editor appends to the plug-in's log. logBannerInputs gathers plug-in state
 * and the window-system facts into a plain struct. logBannerPieces turns that into strings by
 * DEBUG level, and writeLogBanner appends each piece in order. The upper-cased banner always comes
 * last, with the diagnostics chosen by level before it. While a rebuild request of 2 or more is
 * pending, the size and audio lines are left out, but the ffmpeg line is still written.
 */
#include "editor/log_banner.h"

#include <cctype>
#include <cmath>
#include <cstring>

#include "core/log.h"
#include "core/mcc_space.h"
#include "core/plugin.h"
#include "core/plugin_names.h"
#include "core/text_format.h"

namespace velostrin {

namespace {

std::string upperCase(std::string text) {
  // toupper needs a value that fits an unsigned char, so each byte is cast before the call.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string dpiAwarenessText(DpiAwareness awareness, int64_t raw) {
  switch (awareness) {
    case DpiAwareness::kNull:
      return "DPI_AWARENESS_CONTEXT NULL; ";
    case DpiAwareness::kUnaware:
      return "DPI_AWARENESS: UNAWARE; ";
    case DpiAwareness::kSystemAware:
      return "DPI_AWARENESS: SYSTEM_AWARE; ";
    case DpiAwareness::kPerMonitorAware:
      return "DPI_AWARENESS: PER_MONITOR_AWARE; ";
    case DpiAwareness::kPerMonitorAwareV2:
      return "DPI_AWARENESS: PER_MONITOR_AWARE_V2; ";
    case DpiAwareness::kUnawareGdiScaled:
      return "DPI_AWARENESS: UNAWARE_GDISCALED; ";
    case DpiAwareness::kUnknown:
      break;
  }
  // An unrecognised context shows its raw value as a 64-bit integer.
  return formatString("DPI_AWARENESS_CONTEXT UNKNOWN (%I64d); ", static_cast<long long>(raw));
}

}  // namespace

std::vector<std::string> logBannerPieces(const LogBannerInputs& in) {
  std::vector<std::string> pieces;
  // Below DEBUG 1 nothing is logged, not even the banner.
  if (in.debugLevel < 1) return pieces;

  std::string banner = "VELOSTRIN ";
  switch (in.buildKind) {
    case kEffectKind:
      banner += "EFFECT, ";
      break;
    case kMidiEffectKind:
      banner += "MIDI EFFECT, ";
      break;
    default:
      banner += "INSTRUMENT, ";
      break;
  }
  banner += kVersionText;
  banner += ".\r\n";
  banner += "Programmable sample player and synthesiser, made by the Velostrin developers.\r\n";
  const double mebibytes = std::isfinite(in.host.freePhysicalBytes) ? in.host.freePhysicalBytes / 1048576.0 : 0.0;
  // Free memory is shown in mebibytes with two decimals after a pass through float: 2147483648
  // bytes show as 2048.00.
  banner += formatString("%.2f Mbytes free.", static_cast<double>(static_cast<float>(mebibytes)));
  banner += "\r\nREADY.\r\n";
  // Runs over the finished banner, so the version text and the memory line are upper-cased too.
  banner = upperCase(banner);

  // A request of 2 or more drops the window-size and audio diagnostics.
  const bool urgent = in.rebuildRequest >= 2;
  if (in.debugLevel >= 3 && !urgent) {
    pieces.push_back(formatString("Wsize:%dx%dpx; ", in.host.parentWidth, in.host.parentHeight));
  }
  if (in.debugLevel >= 2 && !urgent) {
    // A negative antialiasing setting is shown as 4, as in 4x4 (16 X).
    const int n = in.antialiasSetting < 0 ? 4 : in.antialiasSetting;
    pieces.push_back(formatString("SR:%.0fHz; Bsize %d; DPI: %d; Antialiasing: %dx%d (%d X)",
                                  static_cast<double>(in.sampleRate), in.blockSize, in.windowDpi, n, n, n * n));
    // A smoothing of 0.001 Hz or less, or one that is not finite, is shown as 0.001.
    const float f = std::isfinite(in.smoothingHz) && in.smoothingHz > 0.001f ? in.smoothingHz : 0.001f;
    pieces.push_back(formatString(
        "MCC smoothing %.3f Hz; alphaMCC = %.10f\r\nRequested max delay size %.2f s; actual max delay size = %.2f "
        "s; # of samples: %d\r\nREVERB3: max # of ALL PASS = 8; max # of DELAY = 32;\r\n",
        static_cast<double>(f), static_cast<double>(in.alphaMcc), static_cast<double>(in.maxDelayTime),
        static_cast<double>(in.actualDelaySeconds), in.delayRingSamples));
    pieces.push_back(dpiAwarenessText(in.host.awareness, in.host.awarenessRaw));
    pieces.push_back(formatString("DEBUG %d\r\n", in.debugLevel));
  }
  if (in.debugLevel >= 3) {
    // A path of fewer than two characters counts as not found.
    if (in.ffmpegPath.size() < 2) {
      pieces.push_back("Warning: FFMPEG.EXE NOT FOUND. ONLY SUPPORTED WAVE AND AIFF FILES CAN BE READ.\r\n");
    } else {
      pieces.push_back(upperCase(formatString("FFMPEG.EXE is in \"%s\".\r\n", in.ffmpegPath.c_str())));
    }
  }
  pieces.push_back(banner);
  return pieces;
}

LogBannerInputs logBannerInputs(Plugin& p, const LogBannerHostFacts& host) {
  LogBannerInputs in;
  in.debugLevel = p.log.debugLevel.load(std::memory_order_relaxed);
  in.buildKind = p.buildKind;
  in.rebuildRequest = static_cast<int8_t>(p.ui.rebuildRequest.load(std::memory_order_relaxed));
  in.sampleRate = p.getSampleRate();
  in.blockSize = p.getBlockSize();
  in.windowDpi = p.ui.windowDpi;
  in.antialiasSetting = p.uiSettings.values[kUiAntialiasing];
  const float setting = p.rates.smoothingFrequency;
  // A negative setting above -kMccCount is read as an MCC number: -5 reads MCC 5 at the current
  // sample position.
  if (setting < 0.0f && setting > -static_cast<float>(kMccCount)) {
    in.smoothingHz = getMcc(p, static_cast<int>(-setting), p.samplepos.load(std::memory_order_relaxed), 0);
  } else {
    in.smoothingHz = setting;
  }
  in.alphaMcc = p.rates.alphaMCC;
  in.maxDelayTime = p.rates.maxDelayTime;
  in.actualDelaySeconds = p.rates.maxDelaySeconds;
  const float ring = p.rates.maxDelaySamples;
  // A negative, NaN or too large sample count shows as 0, which keeps the int cast defined.
  in.delayRingSamples = ring >= 0.0f && ring < 2.0e9f ? static_cast<int32_t>(ring) : 0;
  // strnlen stops at the array's size, so a name that fills the whole buffer without a terminator
  // is read only up to the buffer's end.
  in.ffmpegPath = std::string(p.names.ffmpegPath, strnlen(p.names.ffmpegPath, sizeof p.names.ffmpegPath));
  in.host = host;
  return in;
}

void writeLogBanner(Plugin& p, const LogBannerHostFacts& host) {
  for (const std::string& piece : logBannerPieces(logBannerInputs(p, host))) appendLog(p.log, piece.c_str());
}

}  // namespace velostrin
