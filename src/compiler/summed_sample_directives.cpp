/*
 * Builds a sample slot by summing sources into it, for the SAMPLES directive (sound files) and the
 * RENDER directive (other slots, played like notes with an envelope). summedDirective reads six
 * header parameters, then groups of four (SAMPLES) or nine (RENDER) per source. When the first
 * source parameter arrives it checks the memory budget and empties the destination slot. Each
 * complete group is resampled through the quality kernel and added into Destination's arrays. At
 * the end come the sample chain, normalisation and, for SAMPLES, short fades, and then
 * replaceSampleSlot takes the arrays. An error after the slot was emptied leaves it empty.
 */
#include "compiler/summed_sample_directives.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "compiler/sample_chain.h"
#include "compiler/sample_directives.h"
#include "core/float_conv.h"
#include "core/log.h"
#include "core/math_constants.h"
#include "core/plugin.h"
#include "engine/ops_sample_osc.h"
#include "samples/audio_file_reader.h"
#include "samples/sample_fill.h"
#include "samples/sample_slot.h"

namespace velostrin {

namespace {

// Parameters 1 to 6 are the header, so the 7th is the first member of the first source's group.
constexpr int kFirstSource = 7;
constexpr int kSamplesGroup = 4;
// Both group sizes fix how a parameter index maps to a member: (index - kFirstSource) % group.
constexpr int kRenderGroup = 9;
// The built slot is one-shot, but its loop points and crossfades still get these fixed values.
constexpr int32_t kSummedLoopPoint = 50;
constexpr int32_t kSummedCrossfade = 100;

enum class Kind { kSamples, kRender };

const char* keywordOf(Kind k) { return k == Kind::kSamples ? "SAMPLES" : "RENDER"; }

// A number of the line as a float; beyond the float range an infinity of its
// sign (the range checks then refuse it) rather than an undefined conversion.
float asFloat(double x) {
  if (x > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
  if (x < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(x);
}

struct Header {
  int32_t slot = 0;
  // Defaults stand in for header values not yet read, so the checks made before every parameter
  // pass on them; channels has no usable default and must be given before the first source.
  float length = 1.0f;
  int32_t channels = 0;
  bool channelsGiven = false;
  float rate = 44100.0f;
  float centreNote = 69.0f;
  int32_t normalization = 0;
};

// The slot being summed: its arrays until they are handed to the slot.
struct Destination {
  // Owned here until handed to the slot; the destructor frees whatever a failed line leaves
  // behind.
  float* left = nullptr;
  float* right = nullptr;
  int64_t frames = 0;
  bool prepared = false;

  ~Destination() {
    delete[] left;
    delete[] right;
  }
  // Adds one frame's sums, scaled, the way both directives add.
  void add(int64_t j, double left0, double right0) {
    // A mono destination gets the mean of both sums: left 0.4 and right 0.2 add 0.3.
    if (right) {
      left[j] += toFloat(left0);
      right[j] += toFloat(right0);
    } else {
      left[j] += toFloat(0.5 * (left0 + right0));
    }
  }
  // A sum beyond the float range (huge scales or sustain levels) becomes an
  // infinity of its sign.
  static float toFloat(double x) { return asFloat(x); }
};

// The header tests, in their order; 0 when all pass.
int checkHeader(Plugin& p, const DirectiveLine& line, Kind kind, const Header& h) {
  const char* k = keywordOf(kind);
  // The slot is tested first so that later messages never name an out-of-range slot.
  if (h.slot < 0 || h.slot >= p.samples.count)
    return directiveErrorFormat(p, line, "%s. <slot_number> must be between 0 and %d", k,
                                p.samples.count - 1);
  if (h.channelsGiven && h.channels != 1 && h.channels != 2)
    return directiveErrorFormat(p, line, "%s. <channels> must be 1 or 2", k);
  if (h.normalization < 0 || h.normalization > 4)
    return directiveErrorFormat(p, line, "%s. <normalization_mode> must be 0, 1, 2, 3 or 4", k);
  // Written as a negated range so that a NaN fails as well.
  if (!(h.length >= 0.001f && h.length <= 1000.0f))
    return directiveErrorFormat(p, line, "%s. <length> should be between 0.001 and 1000.0 seconds", k);
  if (!(h.rate >= 8000.0f && h.rate <= 384000.0f))
    return directiveErrorFormat(p, line, "%s. <samplefreq> should be between 8000 and 384000.0 Hz", k);
  if (!(h.centreNote >= 0.0f && h.centreNote <= 128.0f))
    return directiveErrorFormat(p, line, "%s. <center_note> should be between 0.0 and 128.0", k);
  return 0;
}

void logUsage(Plugin& p, Kind kind) {
  if (logLevel(p.log) < 2) return;
  if (kind == Kind::kSamples)
    appendLog(
        p.log,
        "SAMPLES <slot>,<length>,<channels>,<SF>,<center_note>,<normalization_mode>,\"<sample_1>\","
        "<scaleL_1>,<scaleR_1>,<center_note_1>,...,\"<sample_N>\",<scaleL_N>,<scaleR_N>,<center_note_N>\r\n");
  else
    appendLog(p.log,
              "RENDER <slot>,<length>,<channels>,<SF>,<center_note>,<normalization_mode>,<slot_1>,<scaleL_1>,"
              "<scaleR_1>,<center_note_1>,<attack_1>,<decay_1>,<sustain_1>,<release_instant_1>,"
              "<release_time_1>,...,<slot_N>,<scaleL_N>,<scaleR_N>,<center_note_N>,<attack_N>,<decay_N>,"
              "<sustain_N>,<release_instant_N>,<release_time_N>\r\n");
}

// Takes the destination out of use (the first source is about to be added,
// or the line failed after that point).
void emptyDestination(Plugin& p, int32_t slotNumber) {
  // The slot's data goes (emptySampleSlot), and it is marked neither synthetic nor long, so a
  // failed line never leaves old data behind.
  if (logLevel(p.log) >= 2) logFormat(p.log, "SAMPLE #%d is to be deleted\r\n", slotNumber);
  SampleSlot& slot = p.samples.slots[slotNumber];
  emptySampleSlot(p, slot, true);
  slot.synthetic = 0;
  slot.length = 0;
}

// The destination's size, checked against the sample memory budget before
// any source is read; then the slot is emptied. A size beyond the budget is a
// counted error and the slot is left as it was.
int prepareDestination(Plugin& p, const DirectiveLine& line, Kind kind, const Header& h, Destination& d) {
  // With 8 zero crossings, 1 s and 44100 Hz this is 32 + 44100 + 100 = 44232 frames, or 353856
  // bytes in stereo.
  d.frames = summedSlotFrames(p.quality.zeroCrossings, h.length, h.rate);
  const int64_t bytes = d.frames * (h.channels == 2 ? 2 : 1) * static_cast<int64_t>(sizeof(float));
  // The budget is checked before the slot is emptied, so a refusal leaves the slot untouched.
  if (const int e = checkSampleMemory(p, line, keywordOf(kind), h.slot, bytes)) return e;
  emptyDestination(p, h.slot);
  d.prepared = true;
  return 0;
}

// New zeroed arrays for the destination, made once its first source has
// been read (or at the end of a line without a whole source). A size that
// cannot be had is a counted error.
int allocateDestination(Plugin& p, const DirectiveLine& line, Kind kind, const Header& h, Destination& d) {
  // Only the first call allocates; later calls keep the arrays and the sums already in them.
  if (d.left) return 0;
  // The trailing () value-initialises, so every frame starts at zero and each source only adds.
  d.left = new (std::nothrow) float[static_cast<size_t>(d.frames)]();
  if (d.left && h.channels == 2) d.right = new (std::nothrow) float[static_cast<size_t>(d.frames)]();
  // If left was allocated but right was not, left stays in d and the destructor frees it.
  if (!d.left || (h.channels == 2 && !d.right))
    return directiveErrorFormat(p, line, "%s. Not enough memory for %lld frames", keywordOf(kind),
                                static_cast<long long>(d.frames));
  return 0;
}

// The kernel a sum reads its sources through.
struct Kernel {
  const float* table;
  float scale;
  int zeroCrossings;
  int subSteps;

  // Without a sinc table zeroCrossings is 0, which makes every sum read the frame at the truncated
  // position. subSteps is at least 1, so each destination frame takes at least one source step.
  explicit Kernel(const Plugin& p)
      : table(p.quality.sincTable),
        scale(p.quality.kernelScale),
        zeroCrossings(p.quality.sincTable ? p.quality.zeroCrossings : 0),
        subSteps(p.quality.subSteps > 0 ? p.quality.subSteps : 1) {}

  // The table index is the distance from the tap to the position times the scale: with position
  // 10.25, i 10 and k 1 the distance is 0.75, so the index is 0.75 * scale.
  float weight(int64_t k, int64_t i, double position) const {
    return table[static_cast<int>(std::fabs(static_cast<double>(k + i) - position) * scale)];
  }
};

// A position beyond this is no frame of any source.
constexpr double kFarPosition = 1e15;

// ---- SAMPLES ----

// The frames of a source file still within the kernel's reach: frames
// first .. first + size - 1, one array per channel.
class SourceWindow {
 public:
  explicit SourceWindow(bool stereo) : stereo_(stereo) {}

  bool stereo() const { return stereo_; }
  int64_t first() const { return first_; }
  // One past the last frame held; a frame q may be read only when first() <= q < end().
  int64_t end() const { return first_ + static_cast<int64_t>(left_.size()); }
  float left(int64_t q) const { return left_[static_cast<size_t>(q - first_)]; }
  float right(int64_t q) const { return right_[static_cast<size_t>(q - first_)]; }

  void append(const float* left, const float* right, int64_t count) {
    left_.insert(left_.end(), left, left + count);
    if (stereo_) right_.insert(right_.end(), right, right + count);
  }
  // Forgets the frames before `q`.
  void dropBefore(int64_t q) {
    // The count is clamped to end(): dropping before 150 a window holding frames 0..99 empties it
    // and moves first to 100.
    const int64_t n = std::min(q, end()) - first_;
    if (n <= 0) return;
    left_.erase(left_.begin(), left_.begin() + n);
    if (stereo_) right_.erase(right_.begin(), right_.begin() + n);
    first_ += n;
  }

 private:
  bool stereo_;
  int64_t first_ = 0;
  std::vector<float> left_;
  std::vector<float> right_;
};

// The sum of one SAMPLES source into the destination, frame by frame and
// step by step, carried on as the source's frames arrive.
struct FileSum {
  // All the fields after `available` carry the sum across run calls, so a frame that ran out of
  // window part-way resumes at the same sub-step with its partial sums intact.
  const Kernel& kernel;
  double step;
  Destination& d;
  double scaleLeft, scaleRight;
  int64_t available;  // frames of the source that are read; those after are silence
  int64_t j = 0;
  int sub = 0;
  double position = 0.0;
  double sumLeft = 0.0;
  double sumRight = 0.0;

  // Goes on as far as the frames in the window allow (all of them when
  // `last`: the window then holds every frame still reached), then forgets
  // the frames no later step reaches.
  void run(SourceWindow& w, bool last) {
    const int Z = kernel.zeroCrossings;
    const bool stereo = w.stereo();
    while (j < d.frames) {
      if (position < kFarPosition) {
        const int64_t i = static_cast<int64_t>(position);
        // The highest source frame this step's taps need, capped at the last frame read; frames
        // from `available` on count as silence.
        const int64_t reach = std::min<int64_t>(i + (Z > 0 ? Z : 0), available - 1);
        // Stops before position moves, so the same step is retried whole once the next piece has
        // arrived.
        if (!last && reach >= w.end()) break;
        if (Z > 0) {
          for (int64_t k = -Z; k <= Z; ++k) {
            const int64_t q = i + k;
            // Taps before frame 0 or past the frames read add nothing.
            if (q < 0 || q >= available) continue;
            const double weight = kernel.weight(k, i, position);
            sumLeft += weight * w.left(q);
            if (stereo) sumRight += weight * w.right(q);
          }
        } else if (i >= 0 && i < available) {
          sumLeft += w.left(i);
          if (stereo) sumRight += w.right(i);
        }
      }
      // subSteps source steps go into one destination frame; the frame is written only after the
      // last of them.
      position += step;
      if (++sub < kernel.subSteps) continue;
      // For a mono source the right sum copies the left, so both scales still apply.
      if (!stereo) sumRight = sumLeft;
      d.add(j, scaleLeft * sumLeft, scaleRight * sumRight);
      ++j;
      sub = 0;
      sumLeft = sumRight = 0.0;
    }
    // The next step reads no frame below its truncated position minus Z, so everything earlier can
    // go and the window stays only as wide as the kernel.
    if (position < kFarPosition) w.dropBefore(static_cast<int64_t>(position) - (Z > 0 ? Z : 0));
  }
};

int mixFile(Plugin& p, const DirectiveLine& line, const Header& h, Destination& d, const std::string& name,
            double scaleLeft, double scaleRight, double centre) {
  const std::string path = locateInstrumentSampleFile(p, name);
  if (path.empty()) return directiveErrorFormat(p, line, "SAMPLES. File \"%s\" not found", name.c_str());
  float rate = 0.0f;
  int32_t channels = 0;
  int32_t count = 0;
  // This call only learns the file's rate, channel count and value count; a null result is one
  // counted error, logged with the line.
  if (ReadAudioFile(p, path.c_str(), rate, channels, count, 0, -1, -1) == nullptr) {
    logFormat(p.log, "************ Line %d, file %s\r\n%s\r\n", line.lineNumber, line.path, line.rawLine);
    return 1;
  }
  if (channels < 1 || channels > 2)
    return directiveErrorFormat(p, line, "SAMPLES. File \"%s\" has %d channels: only 1 or 2 can be read",
                                path.c_str(), channels);
  // A rate of 0 or below is taken as 44100.
  if (rate <= 0.0f) rate = 44100.0f;
  const int64_t frames = count / channels;
  const Kernel kernel(p);
  const int Z = kernel.zeroCrossings;
  // Source frames per sub-step. A header centre note of 69, a source centre note of 57 and equal
  // rates give a step of 2: the file is read an octave up.
  const double step = std::pow(2.0, (static_cast<double>(h.centreNote) - centre) / 12.0) *
                      (1.0 / kernel.subSteps) * static_cast<double>(rate) / static_cast<double>(h.rate);
  // Only the frames the sum reaches are read: the sum's last position and
  // the kernel's reach beyond it.
  const double reach = step * static_cast<double>(d.frames) * kernel.subSteps + Z + 2.0;
  const int64_t needed = reach < static_cast<double>(frames) ? static_cast<int64_t>(reach) : frames;
  // The arrays are made only once a file has been found and opened, so a line whose first file is
  // missing allocates nothing.
  if (const int e = allocateDestination(p, line, Kind::kSamples, h, d)) {
    deleteConvertedSampleFile(p);
    return e;
  }
  // The file is summed piece by piece as it is read: only the frames the
  // kernel still reaches are kept, never a copy of the file.
  SourceWindow window(channels == 2);
  FileSum sum{kernel, step, d, scaleLeft, scaleRight, needed};
  int32_t valuesRead = 0;
  // Each piece is appended and summed at once, as far as the window allows, before the next piece
  // is read.
  const AudioPiece addPiece = [&](const float* left, const float* right, int64_t count) {
    window.append(left, right, count);
    sum.run(window, false);
  };
  const bool read =
      readAudioRangeInPieces(p, path.c_str(), rate, channels, valuesRead, 0, needed * channels, addPiece);
  deleteConvertedSampleFile(p);
  if (!read)
    return directiveErrorFormat(p, line, "SAMPLES. Unknown error processing file \"%s\"", path.c_str());
  // The closing run treats every frame not read as silence and fills the rest of the destination.
  sum.run(window, true);
  if (logLevel(p.log) >= 2)
    logFormat(p.log, "SAMPLE #%d. File \"%s\": %.0fHz %d X %d samples. Center note %.2f\r\n", h.slot,
              path.c_str(), static_cast<double>(rate), channels, static_cast<int>(frames), centre);
  return 0;
}

// ---- RENDER ----

struct RenderSource {
  // Fields in the order of the RENDER group's nine parameters.
  int32_t slot;
  double scaleLeft, scaleRight, centre;
  double attack, decay, sustain, releaseInstant, releaseTime;
};

// The attack-decay-sustain-release gain of one source, frame by frame.
class SourceEnvelope {
 public:
  // Each step is 1 / (seconds * rate), with at least 0.001 s. A positive time picks the curved
  // shape and zero or a negative time picks the straight one, both over the absolute time. Stage
  // starts one attack step below zero, so the first held frame has stage 0 and gain 0.
  SourceEnvelope(const RenderSource& s, double rate)
      : attackStep_(1.0 / (std::max(std::fabs(s.attack), 0.001) * rate)),
        decayStep_(1.0 / (std::max(std::fabs(s.decay), 0.001) * rate)),
        releaseStep_(1.0 / (std::max(std::fabs(s.releaseTime), 0.001) * rate)),
        attackCurve_(s.attack > 0.0),
        decayCurve_(s.decay > 0.0),
        releaseCurve_(s.releaseTime > 0.0),
        sustain_(s.sustain),
        stage_(-attackStep_) {}

  // Stage 0 to 1 is the attack and 1 to 2 the decay; from 2 on the sustain holds. Release runs
  // from 3 to 4, and past 4 comes the tail.
  double next(bool held) {
    if (held) {
      if (stage_ < 1.0) {
        stage_ += attackStep_;
        gain_ = attackCurve_ ? (1.0 - std::exp(-5.0 * stage_)) * 1.006783654906304 : stage_;
      } else if (stage_ < 2.0) {
        stage_ += decayStep_;
        const double x = stage_ - 1.0;
        gain_ = decayCurve_ ? (std::exp(-5.0 * x) * 1.006783655 - 0.006783655) * (1.0 - sustain_) + sustain_
                            : 1.0 + (sustain_ - 1.0) * x;
      } else {
        // At the sustain stage the gain moves 0.1% of the way to the sustain level on each frame,
        // so a change of level is smoothed.
        gain_ = 0.999 * gain_ + 0.001 * sustain_;
      }
    } else if (stage_ >= 4.0) {
      // After the release the gain keeps falling by 0.1% per frame; the small stage step keeps the
      // stage past 4.
      stage_ += 0.00001;
      gain_ *= 0.999;
    } else {
      // On the first frame that is not held the current gain becomes the release start, from
      // whatever stage was reached, even mid-attack.
      if (stage_ <= 3.0) {
        releaseFrom_ = gain_;
        stage_ = 3.0;
      }
      stage_ += releaseStep_;
      const double x = stage_ - 3.0;
      gain_ = releaseCurve_ ? (std::exp(-5.0 * x) * 1.006783655 - 0.006783655) * releaseFrom_
                            : releaseFrom_ - x * releaseFrom_;
    }
    return gain_;
  }

 private:
  double attackStep_, decayStep_, releaseStep_;
  bool attackCurve_, decayCurve_, releaseCurve_;
  double sustain_;
  double stage_;
  double gain_ = 0.0;
  double releaseFrom_ = 0.0;
};

// One synthetic source into the destination.
void renderPartials(const Plugin& p, const SampleSlot& src, const RenderSource& s, const Header& h,
                    Destination& d, int64_t releaseFrame) {
  const QualityState& q = p.quality;
  // Each frame is made from `taps` sub-steps weighted by the decimation filter; with no filter
  // taps it is one sub-step.
  const int taps = q.firTaps > 0 ? std::min(q.firTaps, kMaxFirTaps) : 1;
  const int partials = std::min<int>(src.partialCount, kMaxPartials);
  // The phase step grows by 2^(1/12) per semitone that s.centre lies above 69 and shrinks as the
  // header rate rises.
  const double omega = 2764.6016120910645 * std::pow(2.0, (s.centre - 69.0) / 12.0) / h.rate;
  double running[kMaxPartials];
  // Each phase starts one whole frame's advance back: with 4 taps and ratio 1 the sub-steps give
  // -0.75, -0.5, -0.25 and 0 times omega, so the first frame ends at the partial's own phase.
  for (int m = 0; m < kMaxPartials; ++m) running[m] = -static_cast<double>(src.partialRatio[m]) * omega;
  SourceEnvelope envelope(s, h.rate);
  for (int64_t j = 0; j < d.frames; ++j) {
    double sum = 0.0;
    for (int t = 0; t < taps; ++t)
      for (int m = 0; m < partials; ++m) {
        running[m] += src.partialRatio[m] * omega / taps;
        double phi = running[m] + src.partialPhase[m];
        if (phi > kPi) {
          // The same as subtracting 2 pi while above pi, in bounded time.
          const double turns = std::ceil((phi - kPi) / kTwoPi);
          // With phi 7.0, turns is ceil((7.0 - pi) / 2pi) = 1, which leaves phi at about 0.717.
          phi -= turns * kTwoPi;
          running[m] -= turns * kTwoPi;
        }
        sum += src.partialAmplitude[m] * q.decimationFir[t] *
               partialShapeValue(src.partialShape[m], static_cast<float>(phi));
      }
    // The note is held up to and including releaseFrame.
    const double g = envelope.next(j <= releaseFrame);
    d.add(j, s.scaleLeft * sum * g, s.scaleRight * sum * g);
  }
}

// One recorded source into the destination, played like a note: its loop
// and release section honoured, released at releaseFrame.
void renderRecorded(const Plugin& p, const SampleSlot& src, int ready, const RenderSource& s, const Header& h,
                    Destination& d, int64_t releaseFrame) {
  const Kernel kernel(p);
  const int Z = kernel.zeroCrossings;
  // Frames outside 0..length-1 read as silence through `frame`.
  const int64_t end = std::max<int64_t>(0, src.length);
  // A slot that is not ready for two channels, or has no right array, is read as mono.
  const float* data[2] = {src.left, ready >= 2 && src.right ? src.right : src.left};
  const int channels = ready >= 2 && src.right ? 2 : 1;
  const double step = std::pow(2.0, (static_cast<double>(h.centreNote) - s.centre) / 12.0) *
                      (1.0 / kernel.subSteps) * static_cast<double>(src.rate) / static_cast<double>(h.rate);
  const int64_t releaseIndex = src.releaseIndex;
  const int64_t loopEnd = src.loopEnd;
  const int64_t loopLength = src.loopLength;
  // While state holds the value 2 bit, the loop is played; a state of 1 or 3 brings a release
  // section into play at the release.
  int state = src.layout;
  int32_t loops = 1;
  // Starting one step back makes the first sub-step read at position 0.
  double position = -step;
  int64_t atRelease = 0;
  SourceEnvelope envelope(s, h.rate);

  auto frame = [&](int ch, int64_t q) { return (q >= 0 && q < end) ? data[ch][q] : 0.0f; };
  for (int64_t j = 0; j < d.frames; ++j) {
    double sums[2] = {0.0, 0.0};
    for (int sub = 0; sub < kernel.subSteps; ++sub) {
      const int before = state;
      position += step;
      if (!(position < kFarPosition)) continue;
      int64_t i = static_cast<int64_t>(std::floor(position));
      // Reaching loopEnd moves back by loopLength: with loopEnd 1000 and length 200, i 1000
      // becomes 800. atRelease moves with it, so the release offset stays aligned.
      if ((state == 2 || state == 3) && i >= loopEnd && loopLength > 0) {
        position -= static_cast<double>(loopLength);
        i -= loopLength;
        atRelease -= loopLength;
        // loops starts at 1, so a loopCount of 3 allows two jumps back before looping stops.
        if (src.loopCount > 0 && ++loops >= src.loopCount) state &= ~2;
      }
      // Passing the release index while still held in state 1 drops to state 0, so the source
      // plays on past it as plain sound.
      if (state == 1 && i > releaseIndex && j < releaseFrame) state = 0;
      // A source that was already in state 0 at this sub-step stops adding once its position is
      // within Z frames of its end.
      if (state == 0 && before == 0 && position > static_cast<double>(end - Z)) continue;
      // At the release a counted loop stops looping.
      if (state == 2 && j >= releaseFrame && src.loopCount > 0) state = 0;
      // The frame reached at the release moment; offset then maps it onto releaseIndex, so the
      // crossfade blends toward the release section.
      if (j == releaseFrame) atRelease = i;
      const bool crossfade = j >= releaseFrame && (state == 1 || state == 3);
      // f rises from 0 to 1 over releaseCrossfade + 1 frames: with 99 and 50 frames after the
      // release, f is 0.5 and a is about 0.707.
      const double f =
          crossfade ? std::min(1.0, static_cast<double>(j - releaseFrame) / (src.releaseCrossfade + 1.0))
                    : 0.0;
      const double a = std::sqrt(f);
      const int64_t offset = releaseIndex - atRelease;
      for (int ch = 0; ch < channels; ++ch) {
        auto value = [&](int64_t q) {
          if (!crossfade) return static_cast<double>(frame(ch, q));
          return (1.0 - a) * frame(ch, q) + a * frame(ch, offset + q);
        };
        if (Z > 0) {
          for (int64_t k = -Z; k <= Z; ++k) sums[ch] += kernel.weight(k, i, position) * value(i + k);
        } else {
          sums[ch] += value(i);
        }
      }
    }
    if (channels == 1) sums[1] = sums[0];
    const double g = envelope.next(j <= releaseFrame);
    d.add(j, s.scaleLeft * sums[0] * g, s.scaleRight * sums[1] * g);
  }
}

// Plays one group into the destination; a source that cannot be played is
// skipped with a counted warning.
int renderGroup(Plugin& p, const Header& h, Destination& d, const RenderSource& s) {
  // Problems with a source are warnings (returned as 1), not errors: the line goes on with its
  // next group.
  if (s.slot < 0 || s.slot >= p.samples.count || p.samples.slots == nullptr) {
    logFormat(p.log, "************ WARNING: RENDER. Sample slot #%d is invalid. Skipping\r\n", s.slot);
    return 1;
  }
  // The destination was emptied when the first source arrived, so it cannot be a source.
  if (s.slot == h.slot) {
    appendLog(p.log,
              "************ WARNING: RENDER. Source sample slot can not be the same that destination. "
              "Skipping\r\n");
    return 1;
  }
  const SampleSlot& src = p.samples.slots[s.slot];
  const int ready = sampleSlotReady(src);
  if (ready < 1 || (!src.synthetic && src.left == nullptr)) {
    logFormat(p.log, "************ WARNING: RENDER. Sample slot #%d is empty. Skipping\r\n", s.slot);
    return 1;
  }
  if (logLevel(p.log) >= 2) {
    if (src.synthetic)
      logFormat(p.log, "SAMPLE #%d. Accumulating slot #%d: synth data. Center note %.2f\r\n", h.slot, s.slot,
                s.centre);
    else
      logFormat(p.log, "SAMPLE #%d. Accumulating slot #%d: %.0fHz %d X %d samples. Center note %.2f\r\n",
                h.slot, s.slot, static_cast<double>(src.rate), ready, src.length, s.centre);
  }
  // Saturating: an instant beyond the 64-bit frame range is never reached.
  const int64_t releaseFrame = saturateToInt64(asFloat(s.releaseInstant) * h.rate);
  // A synthetic slot is rendered from its partials; any other slot is read from its frames.
  if (src.synthetic)
    renderPartials(p, src, s, h, d, releaseFrame);
  else
    renderRecorded(p, src, ready, s, h, d, releaseFrame);
  return 0;
}

// ---- the line ----

int summedDirective(Plugin& p, DirectiveLine& line, Kind kind) {
  const char* k = keywordOf(kind);
  logUsage(p, kind);
  // A form whose word count is not 1 is invalid syntax, and so are odd quotes.
  const DirectiveForm form(line.rawLine);
  if (form.words != 1) return directiveErrorFormat(p, line, "invalid %s syntax", k);
  if (form.quotes & 1) return directiveErrorFormat(p, line, "%s. Unmatched quotes", k);

  Header h;
  Destination d;
  int warnings = 0;
  // After the destination was prepared an error leaves it empty.
  auto fail = [&](int errors) {
    if (d.prepared) emptyDestination(p, h.slot);
    return errors + warnings;
  };
  const int group = kind == Kind::kSamples ? kSamplesGroup : kRenderGroup;
  std::string fileName;
  // Sized for the larger group, so SAMPLES uses only its first four entries.
  double values[kRenderGroup] = {};
  int index = 0;
  DirectiveParameterReader reader(form.parameters());
  while (!reader.atEnd()) {
    const DirectiveParameter v = reader.read();
    ++index;
    // The header is checked before each parameter from the second on, so a bad value is refused as
    // the next parameter arrives; the last one is caught at the check after the loop.
    if (index > 1)
      if (const int e = checkHeader(p, line, kind, h)) return fail(e);
    // For SAMPLES, index 11 gives (11 - 7) % 4 = 0, the second file name; for RENDER, index 16
    // gives (16 - 7) % 9 = 0, the second source slot. Header parameters get -1.
    const int member = index >= kFirstSource ? (index - kFirstSource) % group : -1;
    const bool wantsText = kind == Kind::kSamples && member == 0;
    if (wantsText && !v.isText)
      return fail(directiveErrorFormat(p, line, "%s. Parameter %d MUST be a string", k, index));
    if (!wantsText && v.isText)
      return fail(directiveErrorFormat(p, line, "%s. Parameter %d MUST be numeric constant", k, index));
    if (!v.isText && !v.validNumber)
      return fail(directiveErrorFormat(p, line, "%s. Parameter %d MUST be valid numeric constant", k, index));
    if (logLevel(p.log) >= 3) {
      if (v.isText)
        logFormat(p.log, "Parameter #%d: \"%s\"\r\n", index, v.text.c_str());
      else
        logFormat(p.log, "Parameter #%d %f\r\n", index, v.number);
    }
    const double x = v.number;
    // Header parameters only set fields; continue moves to the next parameter.
    switch (index) {
      case 1:
        h.slot = truncToInt(x);
        continue;
      case 2:
        h.length = asFloat(x);
        continue;
      case 3:
        h.channels = truncToInt(x);
        h.channelsGiven = true;
        continue;
      case 4:
        h.rate = asFloat(x);
        continue;
      case 5:
        h.centreNote = asFloat(x);
        continue;
      case 6:
        h.normalization = truncToInt(x);
        continue;
      default:
        break;
    }
    if (index == kFirstSource) {
      // Channels must be known before the destination's size can be set.
      if (!h.channelsGiven) return fail(directiveErrorFormat(p, line, "%s. <channels> must be 1 or 2", k));
      // A refused budget has not touched the slot, so fail (which would empty it) is not used.
      if (const int e = prepareDestination(p, line, kind, h, d)) return warnings + e;
    }
    if (wantsText) {
      if (v.text.empty() || v.text.size() > kMaxFileNameLength)
        return fail(directiveErrorFormat(
            p, line, "%s. Filename MUST be a string of length between 1 and 256 characters", k));
      fileName = v.text;
      continue;
    }
    values[member] = x;
    if (member == 3 && !(x >= 0.0 && x <= 128.0))
      return fail(directiveErrorFormat(p, line, "%s. <center_note_%d> should be between 0.0 and 128.0", k,
                                       (index - kFirstSource) / group + 1));
    // A group is played only at its last member; a trailing group that is not complete adds
    // nothing.
    if (member != group - 1) continue;
    if (kind == Kind::kSamples) {
      if (const int e = mixFile(p, line, h, d, fileName, values[1], values[2], values[3])) return fail(e);
    } else {
      const RenderSource s{truncToInt(values[0]),
                           values[1],
                           values[2],
                           values[3],
                           values[4],
                           values[5],
                           values[6],
                           values[7],
                           values[8]};
      // The arrays are made before the first group plays, even one that is skipped with a warning.
      if (const int e = allocateDestination(p, line, kind, h, d)) return fail(e);
      warnings += renderGroup(p, h, d, s);
    }
  }
  // A line with no parameters at all.
  if (index < 1) return directiveErrorFormat(p, line, "invalid %s syntax", k);
  if (const int e = checkHeader(p, line, kind, h)) return fail(e);
  // A line without sources touches no sample data.
  if (!d.prepared) return warnings;
  // A prepared line with no complete group still yields a slot of silence of the full size.
  if (const int e = allocateDestination(p, line, kind, h, d)) return fail(e);

  // The chain steps, the normalisation and (SAMPLES) the fades, then the slot.
  const int32_t n = static_cast<int32_t>(d.frames);
  // The right array goes by address, so the chain may change or set it before normalisation.
  applySampleChain(p, d.left, &d.right, n);
  normalizeSampleData(p, d.left, d.right, n, h.normalization);
  if (kind == Kind::kSamples) {
    for (float* c : {d.left, d.right}) {
      if (!c) continue;
      // A 10-frame fade-in (0, 0.1 .. 0.9) and a 100-frame fade-out ending at 0.01 on the last
      // frame.
      for (int32_t i = 0; i < 10 && i < n; ++i) c[i] *= static_cast<float>(i) * 0.1f;
      for (int32_t i = std::max(0, n - 100); i < n; ++i) c[i] *= static_cast<float>(n - i) * 0.01f;
    }
  }
  SampleSlot& slot = p.samples.slots[h.slot];
  const int8_t ready = d.right ? 2 : 1;
  float* left = d.left;
  float* right = d.right;
  // The slot now owns the arrays; nulling them keeps Destination's destructor from freeing them.
  d.left = d.right = nullptr;
  replaceSampleSlot(p, slot, true, left, right, ready, [&](SampleSlot& s) {
    s.synthetic = 0;
    s.length = n;
    s.mainLength = n;
    s.builtStart = 0;
    s.loopLength = 0;
    s.layout = kLayoutOneShot;
    s.direction = kDirectionForward;
    s.loopStart = kSummedLoopPoint;
    s.loopEnd = kSummedLoopPoint;
    s.loopCount = 1;
    s.releasePoint = kNoReleasePoint;
    s.releaseIndex = kNoReleasePoint;
    s.loopCrossfade = s.releaseCrossfade = s.turnCrossfade = kSummedCrossfade;
    s.partialCount = 0;
    s.rate = h.rate;
    s.centreNote = h.centreNote;
    s.normalization = static_cast<uint8_t>(h.normalization);
    std::strcpy(s.fileName, kind == Kind::kSamples ? "<SUMMED SAMPLES>" : "<SUMMED SLOTS>");
  });
  if (logLevel(p.log) >= 2) logFormat(p.log, "SAMPLE #%d correctly created\r\n", h.slot);
  return warnings;
}

}  // namespace

int64_t summedSlotFrames(int32_t zeroCrossings, float lengthSeconds, float rate) {
  // Four frames per zero crossing and 100 frames of margin around the requested length, computed
  // in float and truncated, with at least one frame.
  const float frames = 4.0f * static_cast<float>(zeroCrossings) + lengthSeconds * rate + 100.0f;
  const int64_t n = truncToInt64(frames);
  return n < 1 ? 1 : n;
}

int summedSamplesDirective(Plugin& p, DirectiveLine& line) {
  return summedDirective(p, line, Kind::kSamples);
}

// RENDER shares the whole line handling with SAMPLES; only the group size and the source playing
// differ.
int renderDirective(Plugin& p, DirectiveLine& line) { return summedDirective(p, line, Kind::kRender); }

}  // namespace velostrin
