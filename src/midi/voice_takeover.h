// Notes that continue a sounding voice (mono and legato lines) take it over
// at their trigger samples, whatever the host's blocks: voice start books
// them, the render runs the voice's old note up to each booked sample and
// hands the voice to the note there.
#pragma once

#include <cstdint>

#include "midi/voice.h"

namespace velostrin {

class Plugin;

// A free booking entry, or nullptr when every entry is taken by a voice
// that still waits for it.
VoiceTakeover* reserveTakeover(Plugin& p);

// Voice `index`'s bookings in booking order, into `chain` (room for
// kVoiceTakeovers). Bookings the voice has outlived (it was freed, rebuilt
// or taken by a start that did not wait) are dropped and 0 returned.
int takeoverChain(Plugin& p, int index, VoiceTakeover** chain);

// Drops voice `index`'s bookings: they will not sound.
void dropTakeovers(Plugin& p, int index);

// Frees one booking entry.
void releaseTakeover(VoiceTakeover& t);

// The note booked in `t` takes over: `next`, the record its start wrote,
// gets what `sounding` (the record the voice sounded up to here) has
// become: the modulators' levels and LFO phases, the glide's starting
// frequency and the operations, continued from their held values. False
// when the operations could not be had: `next` is then freed.
bool takeOver(Plugin& p, Voice& next, const Voice& sounding, const VoiceTakeover& t);

// Runs every booking of voice `index` at once, before a start that cannot
// wait behind them.
void takeOverNow(Plugin& p, int index);

// A new note takes voice `index`'s slot while its record still sounds: the
// record moves, with its arrays and its booked takeovers, to a free slot
// (looked for from the top), where it sounds out up to the new note's
// sample (setSoundOut). Returns that slot, or -1 when none is free (the
// record then goes with the slot, as it always did). Outside the render.
int moveToSoundOut(Plugin& p, int index);

// The record sounds on to sample `at`, then fades out in a straight line
// over `fadeSamples` samples (0: stops at `at`) and ends.
void setSoundOut(Voice& v, int64_t at, int64_t fadeSamples);

// The gain a sounding-out record's fade gives sample `now` (1 before it).
inline float soundOutGain(const Voice& v, int64_t now) {
  if (!v.soundingOut || now < v.fadeStart) return 1.0f;
  if (now >= v.endTime) return 0.0f;
  return static_cast<float>(static_cast<double>(v.endTime - now) /
                            static_cast<double>(v.endTime - v.fadeStart));
}

// Moves a voice's recorded times (trigger, note on, arpeggio, glide start,
// autophase, release and return where set) by d samples, held within the
// sample-time limits.
void shiftVoiceTimes(Voice& v, int64_t d);

// Moves the booked records' times by d samples with the timeline.
void shiftTakeoverTimes(Plugin& p, int64_t d);

}  // namespace velostrin
