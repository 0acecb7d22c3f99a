// The fuzz targets: each is one entry function over raw bytes, the same code
// the fuzzer drives (fuzz_main.cpp) and the regression test runs over the
// stored inputs of tests/fuzz_regression/<name>/. An entry returns 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velostrin::fuzz {

using FuzzEntry = int (*)(const uint8_t* data, size_t size);

// Up to 16 lines of statements through the tokenizer and statement compiler.
int statementLine(const uint8_t* data, size_t size);
// The input as an instrument file: loaded, then rendered with one note.
int instrumentFile(const uint8_t* data, size_t size);
// The input as a WAV, AIFF or AIFC file through the audio file reader.
int audioFile(const uint8_t* data, size_t size);
// The first byte picks Scala scale, keyboard map or .tun file; the rest is the
// file.
int tuningFile(const uint8_t* data, size_t size);
// The input as a tape file loaded into a playing sequencer.
int tapeFile(const uint8_t* data, size_t size);
// The input as a state record restored through setChunk, then rendered.
int stateChunk(const uint8_t* data, size_t size);
// The input as a script of MIDI event blocks, host time answers, parameter
// writes and renders.
int midiEvents(const uint8_t* data, size_t size);
// The input as a SoundFont 2 bank read from memory; a bank that passes its
// checks has the LAYER text of every preset generated (nothing on disk).
int sf2Import(const uint8_t* data, size_t size);

struct FuzzTarget {
  const char* name;  // the fuzzer's name, its fixture folder and its corpus folder
  FuzzEntry entry;
  int maxLength;     // longest input the fuzzer makes
};

extern const FuzzTarget kFuzzTargets[];
extern const int kFuzzTargetCount;

// The target of that name, or null.
const FuzzTarget* findFuzzTarget(const char* name);

}  // namespace velostrin::fuzz
