#include "render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "core/text_format.h"
#include "wav_file.h"

namespace velostrin::render {

namespace {

int noteSlot(const uint8_t* bytes) { return ((bytes[0] & 0x0F) << 7) | (bytes[1] & 0x7F); }

// The event list handed to effProcessEvents: a VstEvents header followed by
// as many event pointers as the block needs.
class EventList {
 public:
  vst::VstEvents* build(const std::vector<vst::VstMidiEvent>& midi) {
    const size_t header = offsetof(vst::VstEvents, events);
    const size_t words =
        (header + std::max<size_t>(midi.size(), 2) * sizeof(vst::VstEvent*) + sizeof(vst::VstIntPtr) - 1) /
        sizeof(vst::VstIntPtr);
    storage_.assign(words, 0);
    auto* list = reinterpret_cast<vst::VstEvents*>(storage_.data());
    list->numEvents = static_cast<vst::VstInt32>(midi.size());
    list->reserved = 0;
    // The pointer array runs past the two entries the record declares.
    auto** pointers = reinterpret_cast<vst::VstEvent**>(reinterpret_cast<char*>(list) + header);
    for (size_t i = 0; i < midi.size(); ++i)
      pointers[i] = reinterpret_cast<vst::VstEvent*>(const_cast<vst::VstMidiEvent*>(&midi[i]));
    return list;
  }

 private:
  std::vector<vst::VstIntPtr> storage_;
};

// Sets the plug-in up the way a host opens a project: rate and block size,
// the instrument restored from a state chunk where the job names one, then
// resumed and started; closes the host and says why where that fails.
// `chunk` holds the state handed over and outlives the render.
bool startPlugin(PluginHost& host, const RenderJob& job, std::vector<char>& chunk, std::string* error) {
  host.setSampleRate(job.sampleRate);
  host.setBlockSize(job.blockSize);
  host.setTransport(job.transport);
  host.setPlaying(false);
  host.setPosition(-1, 0);

  host.dispatch(vst::effOpen);
  host.dispatch(vst::effSetSampleRate, 0, 0, nullptr, static_cast<float>(job.sampleRate));
  host.dispatch(vst::effSetBlockSize, 0, job.blockSize);

  if (!job.instrumentPath.empty()) {
    // A project restore: the state chunk names the instrument by its full path.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(job.instrumentPath, ec);
    const std::string path = ec ? job.instrumentPath : absolute.string();
    if (path.size() >= sizeof(PluginChunk::instrumentPath)) {
      *error = "instrument path too long for the state chunk (511 bytes at most): " + path;
      host.close();
      return false;
    }
    chunk.assign(std::max(job.chunkSize, sizeof(PluginChunk::instrumentPath)), '\0');
    std::memcpy(chunk.data(), path.data(), path.size());
    host.dispatch(vst::effSetChunk, 0, static_cast<vst::VstIntPtr>(chunk.size()), chunk.data());
  }

  host.dispatch(vst::effMainsChanged, 0, 1);
  host.dispatch(vst::effStartProcess);
  if (job.afterStart && !job.afterStart(host, error)) {
    host.close();
    return false;
  }
  host.setPlaying(true);
  return true;
}

// Hands the plug-in the scheduled events that fall in the block of `frames`
// frames from `start`, from `next` on; returns how many it sent.
int64_t sendBlockEvents(PluginHost& host, const std::vector<FramedMidi>& schedule, int64_t start, int frames,
                        size_t& next, std::vector<vst::VstMidiEvent>& blockEvents, EventList& eventList) {
  blockEvents.clear();
  while (next < schedule.size() && schedule[next].frame < start + frames) {
    const FramedMidi& f = schedule[next++];
    if (f.frame >= 0) blockEvents.push_back(vstMidiEvent(f, start));
  }
  if (blockEvents.empty()) return 0;
  host.dispatch(vst::effProcessEvents, 0, 0, eventList.build(blockEvents));
  return static_cast<int64_t>(blockEvents.size());
}

// The input file's frames of the block, each plug-in input reading the file's
// channels in turn; silence past the file's end.
void fillInputBlock(const WavData& input, int64_t start, int frames,
                    std::vector<std::vector<float>>& inputData) {
  for (auto& channel : inputData) std::fill(channel.begin(), channel.end(), 0.0f);
  const int64_t inputFrames = static_cast<int64_t>(input.frames());
  for (int c = 0; c < static_cast<int>(inputData.size()) && start < inputFrames; ++c) {
    const int source = c % input.channels;
    const int n = static_cast<int>(std::min<int64_t>(frames, inputFrames - start));
    for (int i = 0; i < n; ++i) inputData[c][i] = input.at(static_cast<size_t>(start + i), source);
  }
}

}  // namespace

std::vector<FramedMidi> scheduleMidi(const std::vector<TimedMidi>& events, double sampleRate) {
  std::vector<FramedMidi> framed;
  framed.reserve(events.size());
  for (const TimedMidi& e : events) {
    if (e.size == 0) continue;
    FramedMidi f;
    f.frame = static_cast<int64_t>(std::llround(e.seconds * sampleRate));
    std::copy(e.bytes, e.bytes + 3, f.bytes);
    f.size = e.size;
    framed.push_back(f);
  }
  std::stable_sort(framed.begin(), framed.end(),
                   [](const FramedMidi& a, const FramedMidi& b) { return a.frame < b.frame; });

  // Notes sounding before each position, per channel and key: a note off
  // that finds one ends it and goes first; one that finds none ends a note
  // struck at this same position and keeps its place after it.
  std::vector<FramedMidi> ordered;
  ordered.reserve(framed.size());
  std::vector<FramedMidi> rest;
  std::vector<int> sounding(16 * 128, 0);
  for (size_t i = 0; i < framed.size();) {
    size_t j = i;
    while (j < framed.size() && framed[j].frame == framed[i].frame) ++j;
    rest.clear();
    for (size_t k = i; k < j; ++k) {
      const FramedMidi& e = framed[k];
      if (isNoteOff(e.bytes, e.size) && sounding[noteSlot(e.bytes)] > 0) {
        --sounding[noteSlot(e.bytes)];
        ordered.push_back(e);
      } else {
        rest.push_back(e);
      }
    }
    for (const FramedMidi& e : rest) {
      int& count = sounding[noteSlot(e.bytes)];
      if (isNoteOn(e.bytes, e.size))
        ++count;
      else if (isNoteOff(e.bytes, e.size) && count > 0)
        --count;
      ordered.push_back(e);
    }
    i = j;
  }
  return ordered;
}

vst::VstMidiEvent vstMidiEvent(const FramedMidi& f, int64_t blockStart) {
  vst::VstMidiEvent e{};
  e.type = vst::kVstMidiType;
  e.byteSize = sizeof e;
  e.deltaFrames = static_cast<vst::VstInt32>(f.frame - blockStart);
  for (int b = 0; b < f.size; ++b) e.midiData[b] = static_cast<char>(f.bytes[b]);
  return e;
}

double renderLength(const RenderJob& job) {
  if (job.lengthSeconds >= 0.0) return job.lengthSeconds;
  // An input file plays to its end, then 1 s more for the tail, as after the
  // last event.
  const bool hasInput = job.input.channels > 0 && job.sampleRate > 0 && job.input.frames() > 0;
  if (job.events.empty() && !hasInput) return 2.0;
  double last = hasInput ? static_cast<double>(job.input.frames()) / job.sampleRate : 0.0;
  for (const TimedMidi& e : job.events) last = std::max(last, e.seconds);
  return std::max(last + 1.0, job.songEndSeconds);
}

bool renderSong(PluginHost& host, const RenderJob& job, RenderResult* result, std::string* error) {
  *result = RenderResult();
  const double length = renderLength(job);
  if (!(length > 0.0) || length > kMaxLengthSeconds) {
    *error = formatString("render length %.3f s is outside 0..%.0f s", length, kMaxLengthSeconds);
    host.close();
    return false;
  }
  const int64_t totalFrames =
      std::max<int64_t>(1, static_cast<int64_t>(std::llround(length * job.sampleRate)));
  const std::vector<FramedMidi> schedule = scheduleMidi(job.events, job.sampleRate);

  std::vector<char> chunk;
  if (!startPlugin(host, job, chunk, error)) return false;

  // Channel counts as they stand once the plug-in is set up.
  vst::AEffect* effect = host.effect();
  const int inputs = std::max(0, effect->numInputs);
  const int outputs = std::max(0, effect->numOutputs);
  if (inputs > kMaxChannels || outputs > kMaxChannels) {
    *error = formatString("the plug-in announces %d inputs and %d outputs (at most %d each)",
                          effect->numInputs, effect->numOutputs, kMaxChannels);
    host.close();
    return false;
  }
  result->inputs = inputs;
  result->outputs = outputs;
  result->peak.assign(outputs, 0.0f);
  std::vector<double> sumSquares(outputs, 0.0);

  WavWriter wav;
  bool writing = false;
  if (outputs > 0 && !job.outPath.empty()) {
    const uint64_t dataBytes = static_cast<uint64_t>(totalFrames) * outputs * 4;
    if (dataBytes + kWavHeaderBytes - 8 > 0xFFFFFFFFull) {
      *error = "the output would exceed the 4 GB size limit of a WAV file; render less";
      host.close();
      return false;
    }
    if (!wav.open(job.outPath, outputs, job.sampleRate, error)) {
      host.close();
      return false;
    }
    writing = true;
  }

  // Spare pointers keep the arrays non-empty for plug-ins without channels.
  std::vector<std::vector<float>> inputData(inputs, std::vector<float>(job.blockSize));
  std::vector<std::vector<float>> outputData(outputs, std::vector<float>(job.blockSize));
  std::vector<float*> inputPointers(inputs + 1, nullptr);
  std::vector<float*> outputPointers(outputs + 1, nullptr);
  for (int c = 0; c < inputs; ++c) inputPointers[c] = inputData[c].data();
  for (int c = 0; c < outputs; ++c) outputPointers[c] = outputData[c].data();

  std::vector<vst::VstMidiEvent> blockEvents;
  EventList eventList;
  size_t next = 0;
  int64_t block = 0;
  for (int64_t start = 0; start < totalFrames; start += job.blockSize, ++block) {
    const int frames = static_cast<int>(std::min<int64_t>(job.blockSize, totalFrames - start));
    host.setPosition(block, start);

    result->eventsSent += sendBlockEvents(host, schedule, start, frames, next, blockEvents, eventList);

    fillInputBlock(job.input, start, frames, inputData);
    for (auto& channel : outputData) std::fill(channel.begin(), channel.end(), 0.0f);
    if (effect->processReplacing != nullptr)
      effect->processReplacing(effect, inputPointers.data(), outputPointers.data(), frames);
    else if (effect->process != nullptr)
      effect->process(effect, inputPointers.data(), outputPointers.data(), frames);

    for (int c = 0; c < outputs; ++c) {
      const float* data = outputData[c].data();
      for (int i = 0; i < frames; ++i) {
        const float a = std::fabs(data[i]);
        if (a > result->peak[c]) result->peak[c] = a;
        sumSquares[c] += static_cast<double>(data[i]) * data[i];
      }
    }
    if (writing) wav.write(outputPointers.data(), frames);
  }
  result->frames = totalFrames;
  result->rms.resize(outputs);
  for (int c = 0; c < outputs; ++c)
    result->rms[c] = std::sqrt(sumSquares[c] / static_cast<double>(totalFrames));

  host.setPosition(-1, totalFrames);
  host.dispatch(vst::effStopProcess);
  host.setPlaying(false);
  host.dispatch(vst::effMainsChanged, 0, 0);
  result->log = host.pluginLog();
  result->compileErrors = host.pluginCompileErrors();
  host.close();

  if (writing) {
    if (!wav.close(error)) return false;
    result->wroteWav = true;
  }
  return true;
}

}  // namespace velostrin::render
