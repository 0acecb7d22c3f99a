/*
 * Runs the SAMPLE directive in three forms. A slot number alone empties the slot, a quoted file
 * name loads a region of an audio file, and a numeric shape code followed by groups of four values
 * makes a synthetic slot of partials. sampleDirective reads and checks the parameters one by one,
 * then hands a filled FileRequest, a partial list or the slot number to the matching loader. The
 * file loader locates and probes the file, resolves the requested positions into a Region and
 * checks the sample memory budget. It then either borrows an identical built buffer from the store
 * or reads and builds the data itself, applying the pending chain and normalisation. Finally it
 * writes the slot through replaceSampleSlot.
 */
#include "compiler/sample_directives.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "compiler/sample_chain.h"
#include "core/float_conv.h"
#include "core/log.h"
#include "core/number_parse.h"
#include "core/plugin.h"
#include "language/tokenizer.h"
#include "platform/platform.h"
#include "samples/audio_file_reader.h"
#include "samples/sample_fill.h"
#include "samples/sample_slot.h"
#include "samples/sample_store.h"

namespace velostrin {

namespace {

constexpr int kFileFormParameters = 14;
// 2 + 31 x 4: the slot and the shape code, then 31 groups of shape, amplitude, ratio and phase.
constexpr int kSyntheticParameters = 126;  // slot, shape of partial 0, 31 groups of four

using Parameter = DirectiveParameter;
using ParameterReader = DirectiveParameterReader;

// The file form's values with their defaults.
struct FileRequest {
  int32_t slot = 0;
  std::string name;
  int32_t normalization = 0;
  float centreNote = 69.0f;
  int32_t loopCount = 1;
  // Range 0..3, checked by sampleDirective; only kDirectionForward takes the in-place read path.
  int32_t direction = 0;
  // Raw requested positions; regionOf resolves their signs against the file.
  int64_t start = 0;
  int64_t end = 0;
  int64_t releaseStart = kNoFramePosition;
  int64_t loopStart = 0;
  int64_t loopEnd = kNoFramePosition;
  int32_t loopCrossfade = 5;
  int32_t releaseCrossfade = 5;
  int32_t turnCrossfade = 5;
};

struct Harmonic {
  uint8_t shape;
  float amplitude;
  float ratio;
  float phase;
};

int32_t asInt(double v) { return truncToInt(v); }
int64_t asInt64(double v) { return truncToInt64(v); }

// The first path that exists among the instrument folder, the data folder,
// the documents folder's Velostrin folder and the name as written; empty when
// none does.
std::string locateSampleFile(const Plugin& p, const std::string& name) {
  // The candidates are tried in this order. Each one goes through nativePath before the existence
  // test, and the first that exists is returned in native form.
  const std::string candidates[] = {
      platform::joinPath(p.names.instrumentFolder, name),
      platform::joinPath(p.names.dataFolder, name),
      platform::joinPath(p.names.documentsFolder, name),
      name,
  };
  for (const std::string& c : candidates) {
    const std::string path = platform::nativePath(c);
    if (platform::fileExists(path)) return path;
  }
  return std::string();
}

void deleteTemporarySampleFile(const Plugin& p) {
  // The name is built from the data folder and this plug-in's instance number, so each instance
  // deletes only its own file.
  const std::string name = formatString("%s\\output_%I64d.wav", p.names.dataFolder, p.instanceNumber);
  platform::deleteFile(platform::nativePath(name));
}

// The region of a file of `frames` frames, in file frames.
struct Region {
  int64_t start;
  int64_t end;
  int64_t loopStart;
  int64_t loopEnd;
  int64_t release;  // kNoFramePosition when there is none
  bool empty;
};

// A start of -10 reads as 10. An end of 0 or below counts back from the file's end, so with 1000
// frames an end of -100 gives 900.
Region regionOf(const FileRequest& request, int64_t frames) {
  FileRequest r = request;
  r.start = clampFramePosition(r.start);
  r.end = clampFramePosition(r.end);
  r.loopStart = clampFramePosition(r.loopStart);
  r.loopEnd = clampFramePosition(r.loopEnd);
  r.releaseStart = clampFramePosition(r.releaseStart);
  Region g{};
  g.start = r.start < 0 ? -r.start : r.start;
  g.end = r.end <= 0 ? r.end + frames : r.end;
  // Both ends are cut to the file first, so a start beyond the file cannot
  // leave the region outside it.
  if (g.end > frames) g.end = frames;
  if (g.start > frames) g.start = frames;
  if (g.start > g.end) std::swap(g.start, g.end);
  if (g.start < 0) g.start = 0;
  // When end is at or before start, start becomes end - 1, a one-frame region. The region is empty
  // when that leaves start below 0, as with an end of 0.
  if (g.end <= g.start) g.start = g.end - 1;
  g.empty = g.start < 0 || g.end <= g.start;

  g.loopStart = r.loopStart < 0 ? -r.loopStart : r.loopStart;
  // A loop end of 0 or below counts back from the region's end, not the file's.
  g.loopEnd = r.loopEnd <= 0 ? r.loopEnd + g.end : r.loopEnd;
  if (g.loopStart > g.loopEnd) std::swap(g.loopStart, g.loopEnd);
  // The loop is kept strictly inside the region: at least one frame after its start and one before
  // its end, with its start before its end. For region 10..900, loop 0..0 becomes 11..899.
  if (g.loopEnd > g.end - 1) g.loopEnd = g.end - 1;
  if (g.loopStart < g.start + 1) g.loopStart = g.start + 1;
  if (g.loopEnd <= g.loopStart) g.loopStart = g.loopEnd - 1;

  // A negative release counts back from the region end (-200 with end 900 gives 700). A release
  // outside the region means none.
  g.release = r.releaseStart < 0 ? r.releaseStart + g.end : r.releaseStart;
  if (g.release < g.start || g.release >= g.end) g.release = kNoFramePosition;
  return g;
}

int unknownFileError(Plugin& p, const DirectiveLine& line, const std::string& path) {
  return directiveErrorFormat(p, line, "SAMPLE. Unknown error processing file \"%s\"", path.c_str());
}

// A file region read and built into the slot's channel arrays (new[]).
struct BuiltRegion {
  float* left = nullptr;
  float* right = nullptr;
  int32_t frames = 0;      // built frames
  int64_t capacity = 0;    // frames each array holds
  int32_t valuesRead = 0;  // samples read from the file
  // Both read paths here leave this at 0; a stored buffer carries its own value.
  int32_t builtStart = 0;
  int32_t loopStart = 0;
  int32_t loopEnd = 0;
  int32_t releaseIndex = kNoReleasePoint;
  int32_t mainLength = 0;
};

// The region a stored buffer holds, its arrays still the store's.
BuiltRegion storedRegion(const SampleBuffer& s) {
  BuiltRegion b;
  b.left = s.left;
  b.right = s.right;
  b.frames = s.frames;
  b.capacity = s.capacity;
  b.valuesRead = s.valuesRead;
  b.builtStart = s.builtStart;
  b.loopStart = s.loopStart;
  b.loopEnd = s.loopEnd;
  b.releaseIndex = s.releaseIndex;
  b.mainLength = s.mainLength;
  return b;
}

// A built region handed to the store: its arrays are the buffer's from here on.
std::unique_ptr<SampleBuffer> storableRegion(const BuiltRegion& b, float rate, NormalizationFactors f) {
  auto s = std::make_unique<SampleBuffer>();
  s->left = b.left;
  s->right = b.right;
  s->frames = b.frames;
  s->capacity = b.capacity;
  s->valuesRead = b.valuesRead;
  s->builtStart = b.builtStart;
  s->loopStart = b.loopStart;
  s->loopEnd = b.loopEnd;
  s->releaseIndex = b.releaseIndex;
  s->mainLength = b.mainLength;
  // The rate and normalisation factors travel with the arrays, so a later borrower can use and log
  // them without rebuilding.
  s->rate = rate;
  s->normalizeLeft = f.left;
  s->normalizeRight = f.right;
  return s;
}

// A forward region: converted as it is read straight into the slot's channel
// arrays and built in place there, so the heap holds the slot's buffer and
// one piece of the file at a time. The built size is known, and checked
// against the sample memory budget, before anything is allocated.
int readForwardRegion(Plugin& p, const DirectiveLine& line, const FileRequest& r, const std::string& path,
                      const Region& g, int32_t channels, float& rate, int32_t layout, int32_t releasePoint,
                      BuiltRegion& b) {
  // Loop and release positions become offsets from the region start.
  const int32_t length = static_cast<int32_t>(g.end - g.start);
  const int32_t loopStart = static_cast<int32_t>(g.loopStart - g.start);
  const int32_t loopEnd = static_cast<int32_t>(g.loopEnd - g.start);
  const int64_t capacity =
      sampleBufferFrames(layout, kDirectionForward, loopStart, loopEnd, releasePoint, length, r.loopCrossfade,
                         r.turnCrossfade, p.quality.zeroCrossings, channels);
  // A negative capacity from sampleBufferFrames is reported as an unknown file error.
  if (capacity < 0) return unknownFileError(p, line, path);
  // Bytes are capacity x channels x sizeof(float), in 64-bit arithmetic; with 4-byte floats,
  // 1,000,000 stereo frames weigh 8,000,000 bytes.
  if (const int e = checkSampleMemory(p, line, "SAMPLE", r.slot,
                                      capacity * channels * static_cast<int64_t>(sizeof(float))))
    return e;
  // The arrays are value-initialised to zero. nothrow makes a failed allocation yield null, which
  // is then reported as a file error.
  std::unique_ptr<float[]> left(new (std::nothrow) float[static_cast<size_t>(capacity)]());
  std::unique_ptr<float[]> right(channels == 2 ? new (std::nothrow) float[static_cast<size_t>(capacity)]()
                                               : nullptr);
  if (!left || (channels == 2 && !right)) return unknownFileError(p, line, path);
  // Positions are given in interleaved values (frame x channels), and the reader fills the
  // separate left and right arrays.
  const bool read = readAudioRangeInto(p, path.c_str(), rate, channels, b.valuesRead, g.start * channels,
                                       g.end * channels, left.get(), right.get());
  // The temporary file is deleted whether or not the read succeeded.
  deleteTemporarySampleFile(p);
  if (!read) return unknownFileError(p, line, path);
  b.frames = buildSampleInPlace(left.get(), right.get(), capacity, layout, kDirectionForward, loopStart, loopEnd,
                                releasePoint, length, r.loopCrossfade, r.turnCrossfade, b.loopStart, b.loopEnd,
                                b.releaseIndex, b.mainLength, p.quality.zeroCrossings);
  if (b.frames < 0) return unknownFileError(p, line, path);
  b.capacity = capacity;
  // Ownership passes to b only when every step has succeeded; on any earlier return the
  // unique_ptrs free the arrays.
  b.left = left.release();
  b.right = right.release();
  return 0;
}

// Any other direction: the region is read into one array per channel and
// built from there into the slot's arrays, so the heap holds the region and
// the built buffer, and no interleaved or split copy beside them.
int readAndBuildRegion(Plugin& p, const DirectiveLine& line, const FileRequest& r, const std::string& path,
                       const Region& g, int32_t channels, float& rate, int32_t layout, int32_t releasePoint,
                       BuiltRegion& b) {
  const int64_t frames = g.end - g.start;
  // Not zero-initialised here; these arrays only feed buildSampleChannels.
  std::unique_ptr<float[]> left(new (std::nothrow) float[static_cast<size_t>(frames)]);
  std::unique_ptr<float[]> right(channels == 2 ? new (std::nothrow) float[static_cast<size_t>(frames)] : nullptr);
  if (!left || (channels == 2 && !right)) return unknownFileError(p, line, path);
  const bool read = readAudioRangeInto(p, path.c_str(), rate, channels, b.valuesRead, g.start * channels,
                                       g.end * channels, left.get(), right.get());
  deleteTemporarySampleFile(p);
  if (!read) return unknownFileError(p, line, path);
  // The build uses the frames actually read (valuesRead / channels), and buildSampleChannels
  // allocates the slot's arrays into b.left and b.right.
  b.frames = buildSampleChannels(left.get(), right.get(), b.valuesRead / channels, layout, r.direction,
                                 static_cast<int32_t>(g.loopStart - g.start), static_cast<int32_t>(g.loopEnd - g.start),
                                 releasePoint, static_cast<int32_t>(frames), r.loopCrossfade, r.turnCrossfade,
                                 &b.left, &b.right, b.loopStart, b.loopEnd, b.releaseIndex, b.mainLength,
                                 p.quality.zeroCrossings);
  // The region copies are freed before the budget check, so only the built buffer is held from
  // here on.
  left.reset();
  right.reset();
  if (b.frames < 0) return unknownFileError(p, line, path);
  b.builtStart = 0;
  b.capacity = b.frames;
  // The built slot (loops turned and crossfaded, tail zeros) must fit too.
  if (const int e = checkSampleMemory(p, line, "SAMPLE", r.slot,
                                      static_cast<int64_t>(b.frames) * channels *
                                          static_cast<int64_t>(sizeof(float)))) {
    // On refusal the built arrays are freed here, since b is not passed on.
    delete[] b.left;
    delete[] b.right;
    b.left = b.right = nullptr;
    return e;
  }
  return 0;
}

int loadFileForm(Plugin& p, const DirectiveLine& line, const FileRequest& r) {
  const std::string path = locateSampleFile(p, r.name);
  if (path.empty()) return directiveErrorFormat(p, line, "SAMPLE. File \"%s\" not found", r.name.c_str());

  float rate = 0.0f;
  int32_t channels = 0;
  int32_t count = 0;
  int32_t stored = 0;
  // On a probe failure only the line's location is logged here, and one error is counted.
  if (!probeAudioFile(p, path.c_str(), rate, channels, count, &stored)) {
    logFormat(p.log, "************ Line %d, file %s\r\n%s\r\n", line.lineNumber, line.path, line.rawLine);
    return 1;
  }
  if (channels < 1 || channels > 2)
    return directiveErrorFormat(p, line, "SAMPLE. File \"%s\" has %d channels: only 1 or 2 can be read",
                                path.c_str(), channels);
  if (rate <= 0.0f) rate = 44100.0f;
  // count is in values, so a stereo file of 2000 values has 1000 frames.
  const int64_t frames = count / channels;
  const Region g = regionOf(r, frames);
  if (g.empty) return unknownFileError(p, line, path);
  // A header may claim more data than the file holds: the region is weighed
  // against the file before its arrays are allocated (and zeroed).
  if (!audioRangeStored(p, path.c_str(), stored, g.end * channels)) {
    deleteTemporarySampleFile(p);
    return unknownFileError(p, line, path);
  }
  // The region alone must fit the sample memory budget before it is read.
  if (const int e = checkSampleMemory(p, line, "SAMPLE", r.slot,
                                      (g.end - g.start) * channels * static_cast<int64_t>(sizeof(float))))
    return e;

  const int64_t length = g.end - g.start;
  const int64_t relativeRelease = g.release == kNoFramePosition ? kNoFramePosition : g.release - g.start;
  // The layout is one-shot only for a loop count of exactly 1. The +1 picks the release variant of
  // either layout when the release point lies inside the region.
  int32_t layout = r.loopCount == 1 ? kLayoutOneShot : kLayoutLooped;
  if (relativeRelease >= 0 && relativeRelease < length) layout += 1;

  const int32_t releasePoint = static_cast<int32_t>(relativeRelease);
  // Data no chain step shapes is shared through the process-wide store with
  // every slot that reads the same unchanged file region the same way.
  SampleBufferKey key;
  // Sharing needs an empty pending chain, since chain steps change the data but are not part of
  // the key. It also needs an identity for the file.
  const bool shareable = pendingChainEmpty(p.sampleChain) && sampleFileIdentity(path, key);
  if (shareable) {
    // Every setting that shapes the built data goes into the key, down to the tail zeros and the
    // normalisation mode, so only identical builds are shared.
    key.regionStart = g.start;
    key.regionEnd = g.end;
    key.channels = channels;
    key.layout = layout;
    key.direction = r.direction;
    key.loopStart = static_cast<int32_t>(g.loopStart - g.start);
    key.loopEnd = static_cast<int32_t>(g.loopEnd - g.start);
    key.releasePoint = releasePoint;
    key.loopCrossfade = r.loopCrossfade;
    key.turnCrossfade = r.turnCrossfade;
    key.tailZeros = p.quality.zeroCrossings;
    key.normalization = r.normalization;
  }
  BuiltRegion b;
  SampleBuffer* buffer = shareable ? acquireSampleBuffer(key) : nullptr;
  // A hit skips reading the file. The memory check then weighs the built buffer this slot will
  // refer to, and a refusal gives the buffer back.
  if (buffer != nullptr) {
    deleteTemporarySampleFile(p);
    b = storedRegion(*buffer);
    rate = buffer->rate;
    if (const int e = checkSampleMemory(
            p, line, "SAMPLE", r.slot,
            static_cast<int64_t>(b.frames) * channels * static_cast<int64_t>(sizeof(float)))) {
      releaseSampleBuffer(buffer);
      return e;
    }
  } else {
    // Forward data is built in place; the other directions need the region and the built buffer at
    // the same time.
    const int e = r.direction == kDirectionForward
                      ? readForwardRegion(p, line, r, path, g, channels, rate, layout, releasePoint, b)
                      : readAndBuildRegion(p, line, r, path, g, channels, rate, layout, releasePoint, b);
    if (e != 0) return e;
  }

  if (logLevel(p.log) >= 3) {
    logFormat(p.log,
              "SAMPLE #%d. File \"%s\": %.0fHz %d X %d samples. %d X %d actually read (from %I64d to %I64d). "
              "Center note %.2f\r\n",
              r.slot, path.c_str(), static_cast<double>(rate), channels, static_cast<int>(frames), channels,
              b.valuesRead / channels, g.start, g.end, static_cast<double>(r.centreNote));
    logFormat(p.log, "Looped: %d, Direction %d, xfades: %d, %d, %d\r\n", r.loopCount, r.direction,
              r.loopCrossfade, r.releaseCrossfade, r.turnCrossfade);
    appendLog(p.log, "|--------------------|========|============|========|--------------------|\r\n");
    logFormat(p.log,
              "0        %10I64d     %10I64d            %10I64d  %10I64d       %ld, releasestart= %I64d\r\n",
              g.start, g.loopStart, g.loopEnd, g.end, static_cast<long>(frames), g.release);
  }

  // The chain steps written before SAMPLE and the normalisation, all before
  // the slot is touched; a stored buffer had both when it was built.
  if (buffer != nullptr) {
    // The pending chain was empty for a shared buffer, and clearing it still resets it. The
    // factors stored with the buffer are logged instead of recomputed.
    clearPendingChain(p.sampleChain);
    logNormalizationFactors(p, r.normalization, {buffer->normalizeLeft, buffer->normalizeRight});
  } else {
    // The chain may add or drop the right channel, so b.right is passed by address and read only
    // afterwards.
    applySampleChain(p, b.left, &b.right, b.frames);
    const NormalizationFactors f = normalizeSampleData(p, b.left, b.right, b.frames, r.normalization);
    // Once stored, the arrays belong to the buffer, and b is re-read from it below so the slot
    // uses what the store holds.
    if (shareable) buffer = storeSampleBuffer(key, storableRegion(b, rate, f));
  }
  if (buffer != nullptr) b = storedRegion(*buffer);
  const int32_t builtFrames = b.frames;
  float* left = b.left;
  float* right = b.right;
  const int32_t builtStart = b.builtStart;
  const int32_t releaseIndex = b.releaseIndex;
  const int32_t mainLength = b.mainLength;
  int32_t loopStart = b.loopStart;
  int32_t loopEnd = b.loopEnd;

  // One-shot layouts loop over the whole main part, from 0 to mainLength.
  if (layout == kLayoutOneShot || layout == kLayoutOneShotRelease) {
    loopStart = 0;
    loopEnd = mainLength;
  }
  SampleSlot& slot = p.samples.slots[r.slot];
  // The channel count comes from the right pointer after the chain has run.
  const int8_t ready = right ? 2 : 1;
  // The slot fields are written inside the callback that replaceSampleSlot runs; shared stays null
  // for data not held by the store.
  replaceSampleSlot(p, slot, true, left, right, ready, [&](SampleSlot& s) {
    s.shared = buffer;
    s.length = builtFrames;
    // The requested positions are kept as written, before regionOf resolved them.
    s.requestedStart = r.start;
    s.requestedEnd = r.end;
    s.requestedReleaseStart = r.releaseStart;
    s.requestedLoopStart = r.loopStart;
    s.requestedLoopEnd = r.loopEnd;
    s.releasePoint = releasePoint;
    // Only release layouts keep the builder's release index.
    s.releaseIndex =
        (layout == kLayoutOneShotRelease || layout == kLayoutLoopedRelease) ? releaseIndex : kNoReleasePoint;
    s.rate = rate;
    s.centreNote = r.centreNote;
    s.builtStart = builtStart;
    s.mainLength = mainLength;
    s.loopStart = loopStart;
    s.loopEnd = loopEnd;
    s.loopLength = loopEnd - loopStart;
    s.layout = static_cast<uint8_t>(layout);
    s.loopCount = r.loopCount;
    s.direction = static_cast<uint8_t>(r.direction);
    s.loopCrossfade = r.loopCrossfade;
    s.releaseCrossfade = r.releaseCrossfade;
    s.turnCrossfade = r.turnCrossfade;
    s.normalization = static_cast<uint8_t>(r.normalization);
    formatText(s.fileName, sizeof s.fileName, "%s", path.c_str());
    s.synthetic = 0;
    s.partialCount = 0;
  });
  if (logLevel(p.log) >= 2) logFormat(p.log, "SAMPLE #%d correctly created\r\n", r.slot);
  return 0;
}

// Partial 0 takes the shape code from parameter 2 with amplitude 1, ratio 1 and phase 0. The
// groups follow as partials 1..n, at most 31 of them, so partialCount stays within 32.
int loadSyntheticForm(Plugin& p, int32_t slotNumber, uint8_t shape, const std::vector<Harmonic>& harmonics) {
  const int groups = static_cast<int>(harmonics.size());
  if (logLevel(p.log) >= 2) logFormat(p.log, "SAMPLE #%d. 1+%d harmonics\r\n", slotNumber, groups);
  SampleSlot& slot = p.samples.slots[slotNumber];
  replaceSampleSlot(p, slot, true, nullptr, nullptr, 1, [&](SampleSlot& s) {
    // A synthetic slot holds no data arrays: its length is 0 and both channel pointers are null.
    s.length = 0;
    s.synthetic = 1;
    s.partialCount = static_cast<uint8_t>(1 + groups);
    s.partialShape[0] = shape;
    s.partialAmplitude[0] = 1.0f;
    s.partialRatio[0] = 1.0f;
    s.partialPhase[0] = 0.0f;
    for (int i = 0; i < groups; ++i) {
      s.partialShape[i + 1] = harmonics[static_cast<size_t>(i)].shape;
      s.partialAmplitude[i + 1] = harmonics[static_cast<size_t>(i)].amplitude;
      s.partialRatio[i + 1] = harmonics[static_cast<size_t>(i)].ratio;
      s.partialPhase[i + 1] = harmonics[static_cast<size_t>(i)].phase;
    }
  });
  if (logLevel(p.log) >= 3) {
    logFormat(p.log, "Harmonic 1: t %d, a 1.0000, f 1.0000, p 0.0000\r\n", shape);
    for (int i = 0; i < groups; ++i) {
      const Harmonic& h = harmonics[static_cast<size_t>(i)];
      logFormat(p.log, "Harmonic %d: t %d, a %.4f, f %.4f, p %.4f\r\n", i + 2, h.shape,
                static_cast<double>(h.amplitude), static_cast<double>(h.ratio), static_cast<double>(h.phase));
    }
  }
  if (logLevel(p.log) >= 2) logFormat(p.log, "SAMPLE #%d correctly created\r\n", slotNumber);
  return 0;
}

int emptyForm(Plugin& p, int32_t slotNumber) {
  if (logLevel(p.log) >= 2) logFormat(p.log, "SAMPLE #%d is to be deleted\r\n", slotNumber);
  SampleSlot& slot = p.samples.slots[slotNumber];
  emptySampleSlot(p, slot, true);
  slot.synthetic = 0;
  slot.length = 0;
  if (logLevel(p.log) >= 2) logFormat(p.log, "SAMPLE #%d correctly deleted\r\n", slotNumber);
  return 0;
}

}  // namespace

std::string locateInstrumentSampleFile(const Plugin& p, const std::string& name) {
  return locateSampleFile(p, name);
}

void deleteConvertedSampleFile(const Plugin& p) { deleteTemporarySampleFile(p); }

int sampleDirective(Plugin& p, DirectiveLine& line) {
  // DirectiveForm splits the raw line. Anything other than exactly one word is a syntax error, and
  // an odd quote count means an unclosed string.
  const DirectiveForm form(line.rawLine);
  if (form.words != 1) return directiveError(p, line, "invalid SAMPLE syntax");
  if (form.quotes & 1) return directiveError(p, line, "SAMPLE. Unmatched quotes");

  enum class Form { kEmpty, kFile, kSynthetic } kind = Form::kEmpty;
  FileRequest file;
  uint8_t shape0 = 0;
  std::vector<Harmonic> harmonics;
  Harmonic pending{};
  int index = 0;
  // index counts the parameters from 1. Each one is checked as soon as it is read, so the first
  // bad one ends the directive with its message.
  ParameterReader reader(form.parameters());
  while (!reader.atEnd()) {
    const Parameter v = reader.read();
    ++index;
    // Only parameter 2, the file name, may be text.
    if (v.isText && index != 2)
      return directiveErrorFormat(p, line, "SAMPLE. Parameter %d MUST be numeric constant", index);
    if (!v.isText && !v.validNumber)
      return directiveErrorFormat(p, line, "SAMPLE. Parameter %d MUST be valid numeric constant", index);
    const double x = v.number;
    if (index == 1) {
      file.slot = asInt(x);
      if (file.slot < 0 || file.slot >= p.samples.count)
        return directiveErrorFormat(p, line, "SAMPLE. <slot_number> must be between 0 and %d",
                                    p.samples.count - 1);
      continue;
    }
    // Parameter 2 decides the form: text gives a file, and a number 0..12 gives the shape code of
    // partial 0.
    if (index == 2) {
      if (v.isText) {
        kind = Form::kFile;
        if (v.text.empty() || v.text.size() > kMaxFileNameLength)
          return directiveError(p, line,
                                "SAMPLE. Filename MUST be a string of length between 1 and 256 characters");
        file.name = v.text;
      } else {
        kind = Form::kSynthetic;
        const int32_t s = asInt(x);
        if (s < 0 || s > 12) return directiveError(p, line, "SAMPLE. <numeric_code> must be 0 to 12");
        shape0 = static_cast<uint8_t>(s);
      }
      continue;
    }
    // In the file form, parameters 3..14 fill the request in order, and a 15th is refused.
    if (kind == Form::kFile) {
      switch (index) {
        case 3:
          file.normalization = asInt(x);
          if (file.normalization < 0 || file.normalization > 4)
            return directiveError(p, line, "SAMPLE. <normalization_mode> must be 0, 1, 2, 3 or 4");
          break;
        case 4:
          // Assigned before the range check; an out-of-range value ends the directive, so it never
          // reaches the slot.
          file.centreNote = static_cast<float>(x);
          if (x < 0.0 || x > 128.0)
            return directiveError(p, line, "SAMPLE. <center_note> should be between 0.0 and 128.0");
          break;
        case 5:
          file.loopCount = asInt(x);
          if (file.loopCount < 0) return directiveError(p, line, "SAMPLE. <looped> must be >= 0");
          break;
        case 6:
          file.direction = asInt(x);
          if (file.direction < 0 || file.direction > 3)
            return directiveError(p, line, "SAMPLE. <direction> must be 0, 1, 2 or 3");
          break;
        case 7:
          // Positions are stored as given; regionOf resolves them against the file.
          file.start = asInt64(x);
          break;
        case 8:
          file.end = asInt64(x);
          break;
        case 9:
          file.releaseStart = asInt64(x);
          break;
        case 10:
          file.loopStart = asInt64(x);
          break;
        case 11:
          file.loopEnd = asInt64(x);
          break;
        case 12:
          file.loopCrossfade = asInt(x);
          break;
        case 13:
          file.releaseCrossfade = asInt(x);
          break;
        case 14:
          file.turnCrossfade = asInt(x);
          break;
        default:
          return directiveError(p, line, "SAMPLE. Maximum number of 14 parameters for sampled data exceeded");
      }
      continue;
    }
    // The synthetic form: groups of shape, amplitude, ratio and phase.
    if (index > kSyntheticParameters)
      return directiveError(p, line, "SAMPLE. Maximum number of 31+1 harmonics exceeded");
    // In the synthetic form, from parameter 3 on, (index - 3) / 4 + 1 is the group and (index - 3)
    // % 4 its field, so parameter 7 is group 2's shape. The index limit allows at most 31 groups.
    const int group = (index - 3) / 4 + 1;
    switch ((index - 3) % 4) {
      case 0: {
        const int32_t s = asInt(x);
        if (s < 0 || s > 12)
          return directiveErrorFormat(p, line,
                                      "SAMPLE. Harmonic #%d, <harmonic_numeric_code> must be 0 to 12", group);
        pending.shape = static_cast<uint8_t>(s);
        break;
      }
      case 1:
        if (x < 1e-10 || x > 1000.0)
          return directiveErrorFormat(p, line, "SAMPLE. Harmonic #%d, <harmonic_amplitude> must be ]0, 1000]",
                                      group);
        pending.amplitude = static_cast<float>(x);
        break;
      case 2:
        if (x < 1e-10 || x > 1000.0)
          return directiveErrorFormat(p, line, "SAMPLE. Harmonic #%d, <harmonic_frequency> must be ]0, 1000]",
                                      group);
        pending.ratio = static_cast<float>(x);
        break;
      default:
        if (x < 0.0 || x >= 1.0)
          return directiveErrorFormat(
              p, line, "SAMPLE. Harmonic #%d, <harmonic_phase> must be [0, 1[, that means [0, 2*PI[", group);
        pending.phase = static_cast<float>(x);
        // A group enters the list only once its phase, the fourth value, has been read.
        harmonics.push_back(pending);
        break;
    }
  }
  // No parameters at all is a syntax error. A slot number alone leaves the form empty, and the
  // slot is deleted.
  if (index < 1) return directiveError(p, line, "invalid SAMPLE syntax");
  // Complete groups leave index - 2 a multiple of four. Index 6 is one whole group; index 8 leaves
  // a group of two values, reported as harmonic (8 + 1) / 4 = 2.
  if (kind == Form::kSynthetic && (index - 2) % 4 != 0)
    return directiveErrorFormat(p, line, "SAMPLE. Harmonic #%d, incomplete specification", (index + 1) / 4);

  switch (kind) {
    case Form::kFile:
      return loadFileForm(p, line, file);
    case Form::kSynthetic:
      return loadSyntheticForm(p, file.slot, shape0, harmonics);
    default:
      return emptyForm(p, file.slot);
  }
}

}  // namespace velostrin
