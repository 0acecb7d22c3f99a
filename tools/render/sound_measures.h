// Measures of renders, as the end-to-end tests and velostrin-sf-compare take
// them: the transform, the spectrum of a stretch of frames, the pitch shift
// that lines one render's spectrum up with the other's, and the level.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <utility>
#include <vector>

#include "wav_file.h"

namespace velostrin::render {

// Interleaved frames of `channels` channels at `sampleRate`.
struct FramesView {
  const float* samples = nullptr;
  size_t frames = 0;
  int channels = 0;
  double sampleRate = 0.0;

  float at(size_t frame, int channel) const {
    return samples[frame * static_cast<size_t>(channels) + channel];
  }
};

inline FramesView framesOf(const WavData& wav) {
  return {wav.samples.data(), wav.frames(), wav.channels, static_cast<double>(wav.sampleRate)};
}

// In-place radix-2 transform of a power-of-two length.
inline void fft(std::vector<std::complex<double>>& x) {
  const size_t n = x.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(x[i], x[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> w = std::polar(1.0, -2.0 * 3.14159265358979323846 / static_cast<double>(len));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> wk = 1.0;
      for (size_t k = 0; k < len / 2; ++k) {
        const std::complex<double> a = x[i + k];
        const std::complex<double> b = x[i + k + len / 2] * wk;
        x[i + k] = a + b;
        x[i + k + len / 2] = a - b;
        wk *= w;
      }
    }
  }
}

// The magnitude spectrum of the mono mix of frames [from, to) (Hann window,
// zero padded to 65536 points).
inline std::vector<double> monoSpectrum(const FramesView& a, size_t from, size_t to) {
  constexpr size_t kSize = 65536;
  std::vector<std::complex<double>> x(kSize);
  const size_t end = std::min(to, a.frames);
  const size_t n = end > from ? std::min(end - from, kSize) : 0;
  for (size_t i = 0; i < n; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * 3.14159265358979323846 * i / (n - 1));
    double s = 0.0;
    for (int c = 0; c < a.channels; ++c) s += a.at(from + i, c);
    x[i] = w * s;
  }
  fft(x);
  std::vector<double> m(kSize / 2);
  for (size_t i = 0; i < m.size(); ++i) m[i] = std::abs(x[i]);
  return m;
}

// The pitch of `v` against `f` over frames [from, to), in cents: the shift
// of v's spectrum (40 Hz to 6 kHz, within 60 cents either way, in quarter
// cents) that lines it up best with f's. Several layers and partials take
// part, so no single peak decides. 1e9 when either is silent.
inline double pitchShiftCents(const FramesView& v, const FramesView& f, size_t from, size_t to) {
  const std::vector<double> sv = monoSpectrum(v, from, to), sf = monoSpectrum(f, from, to);
  const double binHz = f.sampleRate / 65536.0;
  const size_t lo = static_cast<size_t>(40.0 / binHz), hi = static_cast<size_t>(6000.0 / binHz);
  double energy = 0.0;
  for (size_t i = lo; i < hi; ++i) energy += sv[i] * sf[i];
  if (energy <= 0.0) return 1e9;
  double best = 0.0, bestScore = -1.0;
  for (int q = -240; q <= 240; ++q) {
    const double ratio = std::pow(2.0, q / 4800.0);
    double score = 0.0;
    for (size_t i = lo; i < hi; ++i) {
      const double at = static_cast<double>(i) * ratio;
      const size_t k = static_cast<size_t>(at);
      const double t = at - static_cast<double>(k);
      score += sf[i] * ((1.0 - t) * sv[k] + t * sv[k + 1]);
    }
    if (score > bestScore) {
      bestScore = score;
      best = q / 4.0;
    }
  }
  return best;
}

// The level of every channel together over frames [from, to), in dB.
inline double levelDb(const FramesView& a, size_t from, size_t to) {
  to = std::min(to, a.frames);
  double sum = 0.0;
  for (size_t i = from; i < to; ++i)
    for (int c = 0; c < a.channels; ++c) sum += a.at(i, c) * a.at(i, c);
  return 10.0 * std::log10(sum / static_cast<double>(std::max<size_t>(to - from, 1)) + 1e-30);
}

}  // namespace velostrin::render
