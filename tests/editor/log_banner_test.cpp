/*
 * Checks the startup banner the editor writes to the log. logBannerPieces turns a LogBannerInputs
 * record into an ordered list of strings, and writeLogBanner puts those strings into a plugin's
 * log. Each case starts from the same fixed inputs, changes one field and compares the pieces, by
 * position, with text built from the shared constants. The debug level decides how many pieces
 * appear, and a rebuild request above zero drops the window size and the diagnostics. Out-of-range
 * numbers, such as zero or NaN smoothing or infinite free memory, are shown as fixed fallbacks.
 */
#include "editor/log_banner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/core_fixture.h"
#include "core/log.h"
#include "core/plugin.h"

namespace velostrin::test {
namespace {

LogBannerInputs logBannerTestInputs(int level) {
  LogBannerInputs in;
  in.debugLevel = level;
  in.sampleRate = 44100.0f;
  in.blockSize = 512;
  in.windowDpi = 144;
  in.smoothingHz = 10.0f;
  in.alphaMcc = 0.25f;
  in.maxDelayTime = 40.0f;
  in.actualDelaySeconds = 47.5f;
  in.delayRingSamples = 2097151;
  in.host.freePhysicalBytes = 1024.0 * 1048576.0;
  in.host.parentWidth = 1200;
  in.host.parentHeight = 900;
  in.host.awareness = DpiAwareness::kPerMonitorAwareV2;
  return in;
}

// kind picks the build label. The version line and the free-memory line are the same for every
// kind and match the 1024 MB set in logBannerTestInputs.
std::string logBannerTestText(int kind) {
  const char* kinds[] = {"INSTRUMENT", "EFFECT", "MIDI EFFECT"};
  return std::string("VELOSTRIN ") + kinds[kind] +
         ", VERSION 1.0.200 RELEASE.\r\nPROGRAMMABLE SAMPLE PLAYER AND SYNTHESISER, MADE BY THE VELOSTRIN "
         "DEVELOPERS.\r\n1024.00 MBYTES FREE.\r\nREADY.\r\n";
}

// Expected diagnostics piece: the 10 Hz smoothing, alphaMcc 0.25 shown with ten decimals, and both
// the requested 40 s and the actual 47.5 s delay sizes.
const std::string kLogBannerTestSmoothing =
    "MCC smoothing 10.000 Hz; alphaMCC = 0.2500000000\r\nRequested max delay size 40.00 s; actual max delay size = "
    "47.50 s; # of samples: 2097151\r\nREVERB3: max # of ALL PASS = 8; max # of DELAY = 32;\r\n";

TEST(LogBanner, PiecesByDebugLevel) {
  const std::string sr = "SR:44100Hz; Bsize 512; DPI: 144; Antialiasing: 4x4 (16 X)";
  const std::string dpi = "DPI_AWARENESS: PER_MONITOR_AWARE_V2; ";
  const std::string noFfmpeg = "Warning: FFMPEG.EXE NOT FOUND. ONLY SUPPORTED WAVE AND AIFF FILES CAN BE READ.\r\n";
  struct Case {
    int level;
    std::vector<std::string> pieces;
  };
  // Levels 0 and below give no pieces, and level 1 gives only the banner. Level 2 adds, in this
  // order, the settings, the diagnostics, the DPI awareness and a DEBUG tag. Levels 3 and 4 also
  // put the window size first and the ffmpeg warning just before the banner.
  const Case cases[] = {
      {0, {}},
      {-3, {}},
      {1, {logBannerTestText(0)}},
      {2, {sr, kLogBannerTestSmoothing, dpi, "DEBUG 2\r\n", logBannerTestText(0)}},
      {3,
       {"Wsize:1200x900px; ", sr, kLogBannerTestSmoothing, dpi, "DEBUG 3\r\n", noFfmpeg, logBannerTestText(0)}},
      {4,
       {"Wsize:1200x900px; ", sr, kLogBannerTestSmoothing, dpi, "DEBUG 4\r\n", noFfmpeg, logBannerTestText(0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(logBannerPieces(logBannerTestInputs(c.level)), c.pieces);
  }
  // A pending urgent rebuild leaves out the window size and the diagnostics.
  LogBannerInputs urgent = logBannerTestInputs(3);
  // A request of 2 counts as urgent. With an ffmpeg path set, the result is only the path line,
  // upper-cased, followed by the banner.
  urgent.rebuildRequest = 2;
  urgent.ffmpegPath = "C:\\Tools\\ffmpeg.exe";
  EXPECT_EQ(logBannerPieces(urgent),
            (std::vector<std::string>{"FFMPEG.EXE IS IN \"C:\\TOOLS\\FFMPEG.EXE\".\r\n", logBannerTestText(0)}));
  // A request of -1 (the rebuild composing) is not urgent.
  urgent.rebuildRequest = -1;
  // With the request at -1, the level-3 output is back to its full seven pieces.
  EXPECT_EQ(logBannerPieces(urgent).size(), 7u);
}

TEST(LogBanner, KindsAndDiagnosticValues) {
  LogBannerInputs in = logBannerTestInputs(1);
  in.buildKind = 1;
  // The banner is always the last piece, so back() shows which build kind's label was chosen.
  EXPECT_EQ(logBannerPieces(in).back(), logBannerTestText(1));
  in.buildKind = 2;
  EXPECT_EQ(logBannerPieces(in).back(), logBannerTestText(2));

  struct Case {
    DpiAwareness awareness;
    int64_t raw;
    std::string text;
  };
  // Each awareness has its own label. kNull and kUnknown name the context instead, and kUnknown
  // prints the raw value; 123456789012 checks that the raw value keeps 64 bits.
  const Case dpis[] = {
      {DpiAwareness::kNull, 0, "DPI_AWARENESS_CONTEXT NULL; "},
      {DpiAwareness::kUnaware, -1, "DPI_AWARENESS: UNAWARE; "},
      {DpiAwareness::kSystemAware, -2, "DPI_AWARENESS: SYSTEM_AWARE; "},
      {DpiAwareness::kPerMonitorAware, -3, "DPI_AWARENESS: PER_MONITOR_AWARE; "},
      {DpiAwareness::kUnawareGdiScaled, -5, "DPI_AWARENESS: UNAWARE_GDISCALED; "},
      {DpiAwareness::kUnknown, 123456789012, "DPI_AWARENESS_CONTEXT UNKNOWN (123456789012); "},
  };
  for (const Case& c : dpis) {
    LogBannerInputs d = logBannerTestInputs(2);
    d.host.awareness = c.awareness;
    d.host.awarenessRaw = c.raw;
    // At level 2 the DPI piece sits at index 2, after the settings and the diagnostics.
    EXPECT_EQ(logBannerPieces(d)[2], c.text);
  }
  LogBannerInputs aa = logBannerTestInputs(2);
  aa.antialiasSetting = 2;
  // A setting of 2 shows as 2x2 (4 X); the unchanged inputs give 4x4 (16 X).
  EXPECT_EQ(logBannerPieces(aa)[0], "SR:44100Hz; Bsize 512; DPI: 144; Antialiasing: 2x2 (4 X)");

  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Zero, negative and NaN smoothing all show the 0.001 Hz floor. rfind from position 0 only
  // matches at the start, so this checks a prefix.
  for (float f : {0.0f, -5.0f, nan}) {
    LogBannerInputs s = logBannerTestInputs(2);
    s.smoothingHz = f;
    EXPECT_EQ(logBannerPieces(s)[1].rfind("MCC smoothing 0.001 Hz;", 0), 0u) << f;
  }
  LogBannerInputs memory = logBannerTestInputs(1);
  // Infinite free memory is printed as 0.00 MBYTES instead of a non-finite number.
  memory.host.freePhysicalBytes = std::numeric_limits<double>::infinity();
  EXPECT_NE(logBannerPieces(memory).back().find("\r\n0.00 MBYTES FREE."), std::string::npos);
}

class LogBannerPlugin : public CoreFixture {};

TEST_F(LogBannerPlugin, WritesThePiecesIntoTheLog) {
  Plugin& p = create();
  defineVar(p, 0, "Smooth", "", 0.0f, 100.0f, 1, 0.0f);
  p.rates.smoothingFrequency = -600.0f;  // SMOOTH follows VAR 0, which is at 0
  p.log.debugLevel = 2;
  clearLog(p.log);
  // An empty LogBannerHostFacts leaves the awareness unknown with raw value 0. The plugin's own
  // values give block size 1024 and DPI 96. The pieces are joined with no separator, which is why
  // the awareness label runs straight into the DEBUG tag.
  writeLogBanner(p, LogBannerHostFacts{});
  const std::string log = logOf(p);
  EXPECT_EQ(log.rfind("SR:44100Hz; Bsize 1024; DPI: 96; Antialiasing: ", 0), 0u) << log;
  EXPECT_NE(log.find("MCC smoothing 0.001 Hz;"), std::string::npos);
  EXPECT_NE(log.find("DPI_AWARENESS_CONTEXT UNKNOWN (0); DEBUG 2\r\nVELOSTRIN INSTRUMENT, VERSION"),
            std::string::npos);
  p.log.debugLevel = 0;
  clearLog(p.log);
  writeLogBanner(p, LogBannerHostFacts{});
  // At debug level 0 the banner adds nothing to the log.
  EXPECT_EQ(logOf(p), "");
}

}  // namespace
}  // namespace velostrin::test
