// The offline host's musical time: a tempo map (seconds <-> quarter notes)
// and the time signatures, from which the time information handed to the
// plug-in is filled.
#pragma once

#include <cstdint>
#include <vector>

#include "vst/aeffect.h"

namespace velostrin::render {

// A channel message at its time in seconds.
struct TimedMidi {
  double seconds = 0.0;
  uint8_t bytes[3] = {0, 0, 0};
  uint8_t size = 0;  // 1..3
};

// Number of bytes of a channel message with this status (0 for anything else).
int channelMessageSize(uint8_t status);
bool isNoteOff(const uint8_t* bytes, int size);
bool isNoteOn(const uint8_t* bytes, int size);

class TempoMap {
 public:
  explicit TempoMap(double bpm = 120.0);

  // Changes are added in time order; a change at the time of the previous one
  // replaces it.
  void addChangeAtPpq(double ppq, double bpm);
  void addChangeAtSeconds(double seconds, double bpm);

  double bpmAt(double seconds) const;
  double ppqAt(double seconds) const;
  double secondsAtPpq(double ppq) const;
  size_t changeCount() const { return points_.size(); }

 private:
  struct Point {
    double seconds;
    double ppq;
    double bpm;
  };
  const Point& pointAtSeconds(double seconds) const;
  std::vector<Point> points_;
};

// A time signature taking effect at a position in quarter notes.
struct TimeSignature {
  double ppq = 0.0;
  int numerator = 4;
  int denominator = 4;
};

struct Transport {
  TempoMap tempo;
  std::vector<TimeSignature> timeSignatures;  // by position; empty = 4/4 throughout

  // The time signature in effect at a position.
  TimeSignature signatureAt(double ppq) const;
  // Start of the bar that contains a position, in quarter notes.
  double barStartAt(double ppq) const;
  // Time information for a sample position.
  void fill(vst::VstTimeInfo* info, int64_t samplePos, double sampleRate, bool playing) const;
};

}  // namespace velostrin::render
