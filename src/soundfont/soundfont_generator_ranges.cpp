#include "soundfont/soundfont_generator_ranges.h"

#include <algorithm>

namespace velostrin {

bool sf2GeneratorRange(uint16_t oper, int* lo, int* hi) {
  auto range = [&](int l, int h) {
    *lo = l;
    *hi = h;
    return true;
  };
  switch (oper) {
    case 5:   // modulation LFO to pitch
    case 6:   // vibrato LFO to pitch
    case 7:   // modulation envelope to pitch
    case 10:  // modulation LFO to cutoff
    case 11:  // modulation envelope to cutoff
      return range(-12000, 12000);
    case 8:  // initial cutoff
      return range(1500, 13500);
    case 9:  // initial Q
      return range(0, 960);
    case 13:  // modulation LFO to volume
      return range(-960, 960);
    case 15:  // chorus send
    case 16:  // reverb send
      return range(0, 1000);
    case 17:  // pan
      return range(-500, 500);
    case 21:  // LFO delays
    case 23:
    case 25:  // envelope delays and holds
    case 27:
    case 33:
    case 35:
      return range(-12000, 5000);
    case 22:  // LFO frequencies
    case 24:
      return range(-16000, 4500);
    case 26:  // envelope attacks, decays and releases
    case 28:
    case 30:
    case 34:
    case 36:
    case 38:
      return range(-12000, 8000);
    case 29:  // modulation envelope sustain, 0.1 % steps
      return range(0, 1000);
    case 37:  // volume envelope sustain, centibels
      return range(0, 1440);
    case 31:  // key number to hold and decay
    case 32:
    case 39:
    case 40:
      return range(-1200, 1200);
    case 48:  // initial attenuation: the sum of a preset zone's and an
              // instrument zone's values may be negative, which lowers the
              // attenuation the velocity and controllers add (the player
              // holds only that total at 0 or more)
      return range(-1440, 1440);
    case 51:  // coarse tune
      return range(-120, 120);
    case 52:  // fine tune
      return range(-99, 99);
    case 56:  // scale tuning
      return range(0, 1200);
    case 57:  // exclusive class
      return range(0, 127);
    default:
      return false;
  }
}

int clampSf2Generator(uint16_t oper, int value) {
  int lo = 0, hi = 0;
  return sf2GeneratorRange(oper, &lo, &hi) ? std::clamp(value, lo, hi) : value;
}

int16_t addSf2Generators(int instrument, int preset) {
  return static_cast<int16_t>(std::clamp(instrument + preset, -32768, 32767));
}

}  // namespace velostrin
