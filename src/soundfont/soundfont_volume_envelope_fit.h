// How the format's volume envelope maps onto the oscillator's envelope: the
// sustain level as an amplitude, and the factors on the decay and release
// times whose curves stay closest to the format's, which falls linearly in
// decibels.
#pragma once

namespace velostrin {

// The volume envelope's sustain level: its attenuation in centibels as an
// amplitude; 96 dB and more is silence.
double volumeSustainLevel(int centibels);

// The signed factor on a decay time whose curve (exponential for a positive
// factor, straight for a negative one) stays closest to the format's decay,
// in decibels down to -60 dB, for a sustain of `centibels`.
double decayTimeFactor(int centibels);

// A SoundFont release falls 96 dB per release time from wherever it starts;
// the oscillator's exponential release falls 43.4 dB per its time at first.
constexpr double kReleaseTimeFactor = 5.0 * 8.6858896 / 96.0;

}  // namespace velostrin
