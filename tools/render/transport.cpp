/*
 * Classifies MIDI channel messages, converts between seconds and quarter-note (ppq) positions
 * through a tempo map, and fills VST time info from a transport. The tempo map's points rise in
 * both seconds and ppq, so each lookup scans back from the last point to the one at or before the
 * position and extends its tempo linearly. Transport::fill turns a sample position into seconds,
 * then ppq, then signature and bar start.
 */
#include "transport.h"

#include <cmath>
#include <cstring>

namespace velostrin::render {

// Three bytes for note off, note on, poly pressure, controller and pitch bend; two for program
// change and channel pressure; 0 for system statuses and data bytes.
int channelMessageSize(uint8_t status) {
  switch (status & 0xF0) {
    case 0x80:
    case 0x90:
    case 0xA0:
    case 0xB0:
    case 0xE0:
      return 3;
    case 0xC0:
    case 0xD0:
      return 2;
    default:
      return 0;
  }
}

// A note on with velocity 0 also counts as a note off.
bool isNoteOff(const uint8_t* bytes, int size) {
  if (size < 3) return false;
  return (bytes[0] & 0xF0) == 0x80 || ((bytes[0] & 0xF0) == 0x90 && bytes[2] == 0);
}

bool isNoteOn(const uint8_t* bytes, int size) {
  return size >= 3 && (bytes[0] & 0xF0) == 0x90 && bytes[2] != 0;
}

// ---- TempoMap ---------------------------------------------------------------

TempoMap::TempoMap(double bpm) { points_.push_back({0.0, 0.0, bpm}); }

void TempoMap::addChangeAtPpq(double ppq, double bpm) {
  const Point& last = points_.back();
  // A change at or before the last point only replaces its tempo, keeping points strictly
  // increasing.
  if (ppq <= last.ppq) {
    points_.back().bpm = bpm;
    return;
  }
  // Example: last point 0 s, 0 ppq, 120 bpm; a change at ppq 8 lands at 8 * 60 / 120 = 4 s.
  const double seconds = last.seconds + (ppq - last.ppq) * 60.0 / last.bpm;
  points_.push_back({seconds, ppq, bpm});
}

void TempoMap::addChangeAtSeconds(double seconds, double bpm) {
  const Point& last = points_.back();
  if (seconds <= last.seconds) {
    points_.back().bpm = bpm;
    return;
  }
  const double ppq = last.ppq + (seconds - last.seconds) * last.bpm / 60.0;
  points_.push_back({seconds, ppq, bpm});
}

const TempoMap::Point& TempoMap::pointAtSeconds(double seconds) const {
  // Positions before the first point fall back to point 0.
  size_t i = points_.size() - 1;
  while (i > 0 && points_[i].seconds > seconds) --i;
  return points_[i];
}

double TempoMap::bpmAt(double seconds) const { return pointAtSeconds(seconds).bpm; }

double TempoMap::ppqAt(double seconds) const {
  const Point& p = pointAtSeconds(seconds);
  return p.ppq + (seconds - p.seconds) * p.bpm / 60.0;
}

double TempoMap::secondsAtPpq(double ppq) const {
  size_t i = points_.size() - 1;
  while (i > 0 && points_[i].ppq > ppq) --i;
  const Point& p = points_[i];
  return p.seconds + (ppq - p.ppq) * 60.0 / p.bpm;
}

// ---- Transport --------------------------------------------------------------

TimeSignature Transport::signatureAt(double ppq) const {
  TimeSignature current;  // 4/4 from the start
  for (const TimeSignature& ts : timeSignatures) {
    if (ts.ppq > ppq) break;
    current = ts;
  }
  return current;
}

double Transport::barStartAt(double ppq) const {
  // Bars are counted from the position where the signature took effect.
  const TimeSignature ts = signatureAt(ppq);
  // Bar length in quarter notes: 6/8 gives 6 * 4 / 8 = 3.
  const double barLength = ts.numerator * 4.0 / ts.denominator;
  // Guards the division below against a zero or NaN length.
  if (!(barLength > 0.0)) return ts.ppq;
  return ts.ppq + std::floor((ppq - ts.ppq) / barLength) * barLength;
}

void Transport::fill(vst::VstTimeInfo* info, int64_t samplePos, double sampleRate,
                     bool playing) const {
  // Fields not set below stay zero.
  std::memset(info, 0, sizeof *info);
  const double seconds = static_cast<double>(samplePos) / sampleRate;
  const double ppq = tempo.ppqAt(seconds);
  const TimeSignature ts = signatureAt(ppq);
  info->samplePos = static_cast<double>(samplePos);
  info->sampleRate = sampleRate;
  info->ppqPos = ppq;
  info->tempo = tempo.bpmAt(seconds);
  info->barStartPos = barStartAt(ppq);
  info->timeSigNumerator = ts.numerator;
  info->timeSigDenominator = ts.denominator;
  info->flags = vst::kVstPpqPosValid | vst::kVstTempoValid | vst::kVstBarsValid |
                vst::kVstTimeSigValid | (playing ? vst::kVstTransportPlaying : 0);
}

}  // namespace velostrin::render
