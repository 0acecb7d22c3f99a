#include "samples/sample_ui.h"

#include <cstring>
#include <memory>
#include <new>

#include "core/lifecycle.h"
#include "core/log.h"
#include "core/plugin.h"
#include "core/text_format.h"
#include "platform/platform.h"
#include "samples/audio_file_reader.h"
#include "samples/sample_fill.h"
#include "samples/sample_slot.h"

namespace velostrin {

SampleUiRegion sampleUiRegion(int64_t frames, int64_t start, int64_t end, int64_t loopStart, int64_t loopEnd,
                              int64_t releaseStart, int32_t loopCount) {
  SampleUiRegion g{};
  start = clampFramePosition(start);
  end = clampFramePosition(end);
  loopStart = clampFramePosition(loopStart);
  loopEnd = clampFramePosition(loopEnd);
  releaseStart = clampFramePosition(releaseStart);
  const int64_t a = start < 0 ? -start : start;
  const int64_t b = end > 0 ? end : end + frames;
  const int64_t lo = a < b ? a : b;
  const int64_t hi = a < b ? b : a;
  g.start = lo > 0 ? lo : 0;
  if (g.start >= hi) g.start = hi - 1;
  g.end = hi < frames ? hi : frames;

  const int64_t c = loopStart < 0 ? -loopStart : loopStart;
  const int64_t d = loopEnd > 0 ? loopEnd : g.end + loopEnd;
  const int64_t lo2 = c < d ? c : d;
  const int64_t hi2 = c < d ? d : c;
  g.loopStart = lo2 > g.start + 1 ? lo2 : g.start + 1;
  if (g.loopStart >= hi2) g.loopStart = hi2 - 1;
  g.loopEnd = hi2 < g.end - 1 ? hi2 : g.end - 1;

  int64_t r = releaseStart >= 0 ? releaseStart : g.end + releaseStart;
  if (r < g.start || r >= g.end) r = kNoFramePosition;
  g.release = r;
  g.relativeRelease = r == kNoFramePosition ? kNoFramePosition : r - g.start;

  const int64_t length = g.end - g.start;
  g.layout = loopCount != 1 ? kLayoutLooped : kLayoutOneShot;
  if (g.relativeRelease >= 0 && g.relativeRelease < length) g.layout += 1;
  return g;
}

namespace {

enum class RegionRead { kRead, kNoMemory, kFailed };

// Reads region `g` of the file straight into one array per channel (the heap
// holds the region and, later, the built buffer, and no interleaved or split
// copy beside them). A lack of memory is logged here; any other failure is
// the caller's to report.
RegionRead readSampleUiRegion(Plugin& p, const char* path, const SampleUiRegion& g, float& rate,
                              int32_t& channels, int32_t& valuesRead, std::unique_ptr<float[]>& regionLeft,
                              std::unique_ptr<float[]>& regionRight) {
  const int64_t length = g.end - g.start;
  bool read = false;
  if (length > 0) {
    regionLeft.reset(new (std::nothrow) float[static_cast<size_t>(length)]);
    if (channels == 2) regionRight.reset(new (std::nothrow) float[static_cast<size_t>(length)]);
    if (!regionLeft || (channels == 2 && !regionRight)) {
      logFormat(p.log, "************ ERROR: SAMPLEUI. Not enough memory to read file \"%s\"\r\n", path);
      return RegionRead::kNoMemory;
    }
    read = readAudioRangeInto(p, path, rate, channels, valuesRead, g.start * channels, g.end * channels,
                              regionLeft.get(), regionRight.get());
  } else {
    // An empty range: the reader refuses it with its own message.
    delete[] readAudioRange(p, path, rate, channels, valuesRead, g.start * channels, g.end * channels);
  }
  const std::string temporary = formatString("%s\\output_%I64d.wav", p.names.dataFolder, p.instanceNumber);
  platform::deleteFile(platform::nativePath(temporary));
  return read ? RegionRead::kRead : RegionRead::kFailed;
}

// The debug log's account of what was read and of the region's layout.
void logSampleUiRead(Plugin& p, const char* path, int32_t slotNumber, float rate, int32_t channels,
                     int64_t frames, int32_t valuesRead, const SampleUiRegion& g,
                     const SampleUiState& asked) {
  if (logLevel(p.log) < 3) return;
  logFormat(p.log,
            "SAMPLE #%d. File \"%s\": %.0fHz %d X %d samples. %d X %d actually read (from %I64d to %I64d). "
            "Center note %.2f\r\n",
            slotNumber, path, static_cast<double>(rate), channels, static_cast<int>(frames), channels,
            valuesRead / channels, g.start, g.end, static_cast<double>(asked.centreNote));
  logFormat(p.log, "Looped: %d, Direction %d, xfades: %d, %d, %d\r\n", asked.loopCount, asked.direction,
            asked.loopCrossfade, asked.releaseCrossfade, asked.turnCrossfade);
  appendLog(p.log, "|--------------------|========|============|========|--------------------|\r\n");
  logFormat(p.log,
            "0        %10I64d     %10I64d            %10I64d  %10I64d       %ld, releasestart= %I64d\r\n",
            g.start, g.loopStart, g.loopEnd, g.end, static_cast<long>(frames), g.relativeRelease + g.start);
}

// The row, in frames of the file, so that a restore rebuilds the same
// region whatever its start: the settings `asked` holds, and the file, the
// region and the slot.
void recordSampleUiRow(Plugin& p, int32_t row, const char* path, int32_t slotNumber, const SampleUiRegion& g,
                       const SampleUiState& asked) {
  SampleUiState& state = p.chunk.sampleRows[row];
  formatText(state.file, sizeof state.file, "%s", path);
  state.start = g.start;
  state.end = g.end;
  state.loopStart = g.loopStart;
  state.loopEnd = g.loopEnd;
  state.releaseStart = g.release;
  state.centreNote = asked.centreNote;
  state.direction = asked.direction;
  state.loopCount = asked.loopCount;
  state.loopCrossfade = asked.loopCrossfade;
  state.releaseCrossfade = asked.releaseCrossfade;
  state.turnCrossfade = asked.turnCrossfade;
  state.normalization = asked.normalization;
  state.slot = slotNumber;
  state.inUse = 1;
}

}  // namespace

void rebuildSampleUiSample(Plugin& p, const char* path, const char* previousName, int32_t row, int64_t start,
                           int64_t end, int64_t loopStart, int64_t loopEnd, int64_t releaseStart,
                           float centreNote, int32_t direction, int32_t loopCount, int32_t loopCrossfade,
                           int32_t releaseCrossfade, int32_t turnCrossfade, int32_t normalization) {
  // The row's settings as asked; the file, region and slot are recorded
  // beside them once the sample is built.
  SampleUiState asked{};
  asked.centreNote = centreNote;
  asked.direction = direction;
  asked.loopCount = loopCount;
  asked.loopCrossfade = loopCrossfade;
  asked.releaseCrossfade = releaseCrossfade;
  asked.turnCrossfade = turnCrossfade;
  asked.normalization = normalization;
  suspendAs(p, kSuspendBySampleRow);
  const int32_t slotNumber = row >= 0 && row < kSampleUiRowCount ? p.sampleUi.rows[row].slot : -1;
  // A row whose slot the current instrument does not have rebuilds nothing.
  const bool slotValid = slotNumber >= 0 && slotNumber < p.samples.count && p.samples.slots != nullptr;

  auto fail = [&]() {
    resumeAs(p, kSuspendBySampleRow);
    if (slotValid && p.editor() != nullptr && previousName != nullptr)
      formatText(p.samples.slots[slotNumber].fileName, kSampleFileNameSize, "%s", previousName);
  };
  if (!slotValid || path == nullptr) return fail();

  if (!platform::fileExists(platform::nativePath(path))) {
    logFormat(p.log, "************ ERROR: SAMPLEUI. File \"%s\" not found\r\n", path);
    return fail();
  }
  float rate = 0.0f;
  int32_t channels = 1;
  int32_t count = 0;
  int32_t stored = 0;
  if (!probeAudioFile(p, path, rate, channels, count, &stored) || channels < 1 || channels > 2) return fail();
  const int64_t frames = count / channels;
  const SampleUiRegion g = sampleUiRegion(frames, start, end, loopStart, loopEnd, releaseStart, loopCount);
  const int64_t length = g.end - g.start;
  const bool looped = g.layout >= kLayoutLooped;
  auto unknownError = [&]() {
    logFormat(p.log, "************ ERROR: SAMPLEUI. Unknown error processing file \"%s\"\r\n", path);
    fail();
  };
  // A region that starts before the file (what is left of a region ending at
  // or before minus the file's length) reads nothing; a loop outside the
  // region is refused before any buffer is built.
  if (g.start < 0) return unknownError();
  if (looped && !(g.loopStart >= g.start && g.loopStart < g.loopEnd && g.loopEnd <= g.end))
    return unknownError();
  // A header that claims more data than the file holds is found out before
  // the region's arrays are allocated.
  if (length > 0 && !audioRangeStored(p, path, stored, g.end * channels)) return unknownError();

  int32_t valuesRead = 0;
  std::unique_ptr<float[]> regionLeft;
  std::unique_ptr<float[]> regionRight;
  const RegionRead outcome =
      readSampleUiRegion(p, path, g, rate, channels, valuesRead, regionLeft, regionRight);
  if (outcome == RegionRead::kNoMemory) return fail();
  if (outcome == RegionRead::kFailed) return unknownError();

  logSampleUiRead(p, path, slotNumber, rate, channels, frames, valuesRead, g, asked);

  // Inside the region the positions fit 32 bits (the range read above holds
  // the region's samples in 32-bit indices); a one-shot layout has no loop.
  const int32_t releasePoint =
      g.relativeRelease < length ? static_cast<int32_t>(g.relativeRelease) : kNoReleasePoint;
  int32_t builtLoopStart = 0;
  int32_t builtLoopEnd = 0;
  int32_t releaseIndex = kNoReleasePoint;
  int32_t mainLength = 0;
  float* left = nullptr;
  float* right = nullptr;
  const int32_t builtFrames =
      buildSampleChannels(regionLeft.get(), regionRight.get(), valuesRead / channels, g.layout, direction,
                          looped ? static_cast<int32_t>(g.loopStart - g.start) : 0,
                          looped ? static_cast<int32_t>(g.loopEnd - g.start) : 0, releasePoint,
                          static_cast<int32_t>(length), loopCrossfade, turnCrossfade, &left, &right,
                          builtLoopStart, builtLoopEnd, releaseIndex, mainLength, p.quality.zeroCrossings);
  regionLeft.reset();
  regionRight.reset();
  if (builtFrames < 0) {
    logFormat(p.log, "************ ERROR: SAMPLEUI. Unknown error processing file \"%s\"\r\n", path);
    return fail();
  }
  // The built buffer starts at the region's first frame.
  const int32_t builtStart = 0;
  if (g.layout < kLayoutLooped) {
    builtLoopStart = 0;
    builtLoopEnd = mainLength;
  }

  SampleSlot& slot = p.samples.slots[slotNumber];
  // The render is held off by the suspend above for the whole replacement.
  replaceSampleSlot(p, slot, false, left, right, static_cast<int8_t>(channels), [&](SampleSlot& s) {
    normalizeSampleData(p, s.left, s.right, builtFrames, normalization);
    s.synthetic = 0;
    s.length = builtFrames;
    s.partialCount = 0;
    s.rate = rate;
    s.centreNote = centreNote;
    s.builtStart = builtStart;
    s.mainLength = mainLength;
    s.loopStart = builtLoopStart;
    s.loopEnd = builtLoopEnd;
    s.loopLength = builtLoopEnd - builtLoopStart;
    s.layout = static_cast<uint8_t>(g.layout);
    s.loopCount = loopCount;
    s.releasePoint = releasePoint;
    s.releaseIndex = (g.layout == kLayoutOneShotRelease || g.layout == kLayoutLoopedRelease)
                         ? releaseIndex
                         : kNoReleasePoint;
    s.direction = static_cast<uint8_t>(direction);
    s.loopCrossfade = loopCrossfade;
    s.turnCrossfade = turnCrossfade;
    s.releaseCrossfade = releaseCrossfade;
    s.normalization = static_cast<uint8_t>(normalization);
    formatText(s.fileName, sizeof s.fileName, "%s", path);
  });
  if (logLevel(p.log) >= 2) logFormat(p.log, "SAMPLE #%d correctly created\r\n", slotNumber);

  recordSampleUiRow(p, row, path, slotNumber, g, asked);
  resumeAs(p, kSuspendBySampleRow);
}

}  // namespace velostrin
