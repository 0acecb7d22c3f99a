// What an operation may use besides its arguments: the voice being rendered,
// the sample, the block and the rate constants. One context serves one voice
// for one block; the render updates the per-sample fields.
#pragma once

#include <cstdint>

namespace velostrin {

class Plugin;
struct Voice;
struct LayerRecord;

struct OperationContext {
  Plugin* plugin;
  Voice* voice;
  const LayerRecord* layer;  // the voice's LAYER record, or the POST record; null when none
  int32_t voiceIndex;        // 0..255, or 256 for the POST section
  bool isPost;
  int32_t channel;  // 0..15
  int32_t key;      // the voice's key (-1 for the POST section)

  // Per sample.
  int64_t now;          // block start + sampleIndex
  int32_t sampleIndex;  // 0 .. blockLength - 1
  bool firstSample;     // the voice's first rendered sample

  // Per voice and block.
  int64_t triggerTime;   // the voice's first rendered sample once it ran
  int64_t releaseLimit;  // its release time, or block start + block length + 10000
  int64_t autophaseTime;

  // Per block.
  int64_t blockStart;
  int32_t blockLength;
  int64_t runningSamplesAtBlockStart;
  float sampleRate;
  float inverseSampleRate;
  float twoPiOverSampleRate;
  float piOverSampleRate;
  float samplesPerMs;
  float samplesPerBar;
  float barsPerSecond;

  // The host's buffers and how many of them the decoded operands may use.
  float** inputs;
  float** outputs;
  int32_t inputPairs;    // usable host input pairs
  int32_t outputPairs;   // usable host output pairs
  bool extendedPath;     // sendsUsed or ioPairsUsed
  bool sendsUsed;        // the instrument uses SENDS1..SENDS4
  bool sendBusesActive;  // the send buses are summed and read in this block
};

}  // namespace velostrin
