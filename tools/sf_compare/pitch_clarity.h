// Whether a render has a pitch the comparison can measure: the share of its
// spectrum's power that stands in narrow peaks well over the spectrum's
// floor. A tone or a chord of tones puts nearly all its power in such peaks;
// noise (applause, a snare, rain, a helicopter) spreads it over the floor,
// and lining up two renders of noise by their spectra finds no shift that
// means anything.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "sound_measures.h"

namespace velostrin::sfcompare {

// Bins of the padded spectrum per floor block (about 170 Hz at 44.1 kHz);
// a bin's floor is the median magnitude of its block and the two beside it.
constexpr size_t kFloorBlock = 256;
// A peak stands at least this factor (20 dB) over the floor in magnitude.
constexpr double kPeakOverFloor = 10.0;
// Notes whose reference render keeps less than this share of its power in
// peaks are judged on level alone.
constexpr double kClearPitchShare = 0.5;

// The share of the power of frames [from, to) (their mono mix, 40 Hz to
// 6 kHz, the range the pitch search reads) that lies in bins at least
// kPeakOverFloor over their local floor. 0 for silence.
inline double peakPowerShare(const render::FramesView& a, size_t from, size_t to) {
  const std::vector<double> m = render::monoSpectrum(a, from, to);
  const double binHz = a.sampleRate / 65536.0;
  const size_t lo = static_cast<size_t>(40.0 / binHz), hi = static_cast<size_t>(6000.0 / binHz);
  const size_t blocks = (hi - lo + kFloorBlock - 1) / kFloorBlock;
  std::vector<double> medians(blocks);
  std::vector<double> scratch;
  for (size_t b = 0; b < blocks; ++b) {
    const size_t first = lo + (b > 0 ? b - 1 : 0) * kFloorBlock;
    const size_t last = std::min(hi, lo + (b + 2) * kFloorBlock);
    scratch.assign(m.begin() + static_cast<std::ptrdiff_t>(first),
                   m.begin() + static_cast<std::ptrdiff_t>(last));
    std::nth_element(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(scratch.size() / 2),
                     scratch.end());
    medians[b] = scratch[scratch.size() / 2];
  }
  double total = 0.0, peaks = 0.0;
  for (size_t i = lo; i < hi; ++i) {
    const double p = m[i] * m[i];
    total += p;
    if (m[i] > kPeakOverFloor * medians[(i - lo) / kFloorBlock]) peaks += p;
  }
  return total > 0.0 ? peaks / total : 0.0;
}

}  // namespace velostrin::sfcompare
