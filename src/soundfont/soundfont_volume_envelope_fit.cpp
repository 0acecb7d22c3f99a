#include "soundfont/soundfont_volume_envelope_fit.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace velostrin {

// The volume envelope's sustain level: its attenuation in centibels as an
// amplitude; 96 dB and more is silence.
double volumeSustainLevel(int centibels) {
  if (centibels <= 0) return 1.0;
  if (centibels >= 960) return 0.0;
  return std::pow(10.0, -centibels / 200.0);
}

// A SoundFont decay falls 96 dB per decay time, linear in decibels, down to
// the sustain level. The oscillator's envelope falls along an exponential
// (positive time) or a straight line (negative time) in amplitude that
// reaches the sustain level at the end of its time. The signed factor on
// the decay time whose curve stays closest to the SoundFont's, in decibels
// down to -60 dB, for a sustain of `centibels`.
double decayTimeFactor(int centibels) {
  static const std::vector<float> table = [] {
    std::vector<float> t(1441);
    const double k = 1.0 / (1.0 - std::exp(-5.0));
    for (int cb = 0; cb <= 1440; ++cb) {
      const double s = volumeSustainLevel(cb);
      const double sustainDb = std::min(cb / 10.0, 96.0);
      const double reach = sustainDb / 96.0;  // in decay times
      auto floorDb = [](double v) { return std::max(20.0 * std::log10(std::max(v, 1e-9)), -60.0); };
      double best = 0.4524, bestError = 1e30;
      const double scale = std::max(reach, 0.05);
      for (int shape = 0; shape < 2; ++shape) {
        for (int i = 1; i <= 80; ++i) {
          const double r = 0.03 * i * scale;  // the envelope's time, in decay times
          double worst = 0.0;
          for (int j = 1; j <= 60; ++j) {
            const double t = 1.5 * scale * j / 60.0;
            const double target = std::max(-96.0 * t, -sustainDb);
            const double x = std::min(t / r, 1.0);
            const double v =
                shape == 0 ? (std::exp(-5.0 * x) * k - (k - 1.0)) * (1.0 - s) + s : 1.0 + x * (s - 1.0);
            worst = std::max(worst, std::fabs(floorDb(v) - std::max(target, -60.0)));
          }
          if (worst < bestError) {
            bestError = worst;
            best = shape == 0 ? r : -r;
          }
        }
      }
      t[cb] = static_cast<float>(best);
    }
    return t;
  }();
  return table[std::clamp(centibels, 0, 1440)];
}

}  // namespace velostrin
