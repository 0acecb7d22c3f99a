// The case table of the stretch-path comparison (voice_stretch_paths_test.cpp):
// instruments, the notes they play and how the controllers move.
#pragma once

#include <string>
#include <vector>

namespace velostrin::test {

// The channel-0 controller the instruments read, set by the test inside
// blocks.
constexpr int kVsPathController = 136;
inline const int kVsPathLengths[] = {512, 1, 2, 33, 100, 511, 64, 63, 65, 32, 31, 512, 200, 3};
constexpr int kVsPathRounds = 3;

struct VsPathNote {
  int key;
  int layer;
  int delay;
  float gain;
  int release = -1;  // samples after its start at which it is released (-1: held)
  // From this block on (-1: never) the voice has this forced release time.
  int forcedBlock = -1;
  float forced = 0.0f;
};

// Where in a block a controller changes, a note starts or a note is
// released.
enum class VsPathAt { kMiddle, kFirst, kLast };

// A note started while the run goes on, at the first or the last sample of
// block `startBlock`, and released (unless releaseBlock is -1) at the first
// or the last sample of block `releaseBlock`.
struct VsPathEdgeNote {
  int key;
  int layer;
  float gain;
  int startBlock;
  VsPathAt startAt;
  int releaseBlock = -1;
  VsPathAt releaseAt = VsPathAt::kLast;
};

struct VsPathCase {
  std::string name;
  std::string head;                 // directives before the LAYERs
  std::vector<std::string> layers;  // each LAYER's statements
  std::vector<VsPathNote> notes;
  // The render's smoothing state of controller 7 on channel 0 starts as NaN.
  bool nanSmoothing = false;
  // Its voices must take stretches (not only render the same).
  bool stretches = false;
  // Channel-0 controllers changed inside blocks besides kVsPathController
  // (MIDI controllers move by 100 times its steps).
  std::vector<int> movingControllers = {};
  // With `hostile`, the controllers' value of block kVsPathHostileBlock on.
  bool hostile = false;
  float hostileValue = 0.0f;
  // Whether its running layer modulators must repeat settled samples in
  // some stretch (kSettles) or never (kNeverSettles).
  enum Settling { kAny, kSettles, kNeverSettles } settling = kAny;
  // The sustain pedal of channel 0 goes down at the start of block
  // pedalDown and up at the start of block pedalUp (-1: never).
  int pedalDown = -1;
  int pedalUp = -1;
  // The most stretch plans its stretched run may make (-1: any number).
  int plannedAtMost = -1;
  // Where in their blocks the controllers change.
  VsPathAt changeAt = VsPathAt::kMiddle;
  std::vector<VsPathEdgeNote> edgeNotes = {};
  // With `hostileBlocks`, each note's voice gets blockHostileValue in one of
  // its modulator blocks' fields after its start (the note's index picks
  // which: an LFO depth, an LFO phase step, an envelope depth, the phase
  // LFO's depth, an envelope's sustain level).
  bool hostileBlocks = false;
  float blockHostileValue = 0.0f;
  // Both renders start at the same host position (the saw stacks' start
  // phases follow the host's timeline).
  bool samePosition = false;
};

// The sample of a block of n samples that `at` names.
inline int vsPathSampleAt(VsPathAt at, int n) {
  return at == VsPathAt::kMiddle ? n / 2 : at == VsPathAt::kFirst ? 0 : n - 1;
}

// The block from which a hostile case's controllers hold its value.
constexpr int kVsPathHostileBlock = 16;

// Every case, in the order the test runs them.
std::vector<VsPathCase> vsPathCases();

}  // namespace velostrin::test
