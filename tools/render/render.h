// One offline render: the host's calls from effOpen to effClose, the events of
// each block, the audio into a 32-bit float WAV file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/state_chunk.h"
#include "plugin_host.h"
#include "transport.h"
#include "wav_file.h"

namespace velostrin::render {

// Longest render accepted (seconds).
constexpr double kMaxLengthSeconds = 3600.0;
// Most audio inputs or outputs a plug-in may announce.
constexpr int kMaxChannels = 1024;

struct RenderJob {
  int sampleRate = 44100;
  int blockSize = 512;
  // Below 0: the last event + 1 s (at least to songEndSeconds), or 2 s
  // without events.
  double lengthSeconds = -1.0;
  double songEndSeconds = 0.0;  // a MIDI file's end of track
  // Handed as a state chunk whose path field names it ("" = none).
  std::string instrumentPath;
  size_t chunkSize = sizeof(PluginChunk::instrumentPath);
  std::vector<TimedMidi> events;
  Transport transport;
  std::string outPath;  // "" = no file
  // Audio fed to the plug-in's inputs from the first frame: channel c of the
  // file to input c, the file's channels repeated over inputs beyond them (a
  // stereo file feeds every input pair); silence after its end.
  WavData input;
  // Called once the plug-in is set up and processing has started, before the
  // first block (the editor session runs here); false stops the render.
  std::function<bool(PluginHost& host, std::string* error)> afterStart;
};

struct RenderResult {
  int inputs = 0;
  int outputs = 0;
  int64_t frames = 0;
  int64_t eventsSent = 0;
  bool wroteWav = false;
  std::vector<float> peak;  // per output channel
  std::vector<double> rms;  // per output channel
  std::string log;          // the in-process plug-in's log, read before effClose
  int compileErrors = -1;   // the in-process plug-in's compile errors (-1: not known)
};

// A channel message at its sample position.
struct FramedMidi {
  int64_t frame = 0;
  uint8_t bytes[3] = {0, 0, 0};
  uint8_t size = 0;
};

// Events at sample positions, by time. At the same position the note offs
// that end earlier notes come first (a repeated key is released, then struck
// again); the note off of a note struck at that same position stays after it.
std::vector<FramedMidi> scheduleMidi(const std::vector<TimedMidi>& events, double sampleRate);

// The VST event of `f` in the block that starts at frame `blockStart`.
vst::VstMidiEvent vstMidiEvent(const FramedMidi& f, int64_t blockStart);

// The length the job renders, in seconds.
double renderLength(const RenderJob& job);

// Drives the loaded plug-in through the whole sequence and closes it.
bool renderSong(PluginHost& host, const RenderJob& job, RenderResult* result, std::string* error);

}  // namespace velostrin::render
