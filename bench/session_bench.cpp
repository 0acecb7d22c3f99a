// A whole session as a musician runs one: 16 instances in one host, rendered
// one after the other on one core, playing the examples and an imported
// piano together while the host's transport plays at 120 BPM in 4/4. The
// instances cycle over seven tracks, each a third of the keyboard apart
// from the one seven instances before:
//   pad          examples/first_steps.txt: a three-note chord each bar
//   subtractive  examples/subtractive.txt: a three-note chord each bar, the
//                mod wheel at 64
//   keyswitch    examples/keyswitch.txt: a three-note chord each bar, the
//                articulation switched at each bar (keys 24 and 25)
//   sampled      examples/sampled_loop.txt: a three-note chord each bar, held
//                on the loop; its loop_tone.wav is rendered first from
//                first_steps.txt as the example tells a user to (key 69 held
//                1.2 s, 1.8 s at 44.1 kHz) into the data folder
//   tape         examples/tape_pattern.txt: the tape's arpeggio, set playing
//                by controller 20 at 64 (SEQ. ONLY)
//   effect       examples/effect_chain.txt in the effect build
//                (Velostrin.effect.so), fed a plucked chord on every beat
//   piano        an imported piano (FluidR3_GM's where the bank is installed,
//                else TimGM6mb's) as the import wrote it, its reverb
//                included: a four-note chord every half bar, the sustain
//                pedal down, lifted for 50 ms at each bar line
// Every instance starts in the same data folder, where the first one writes
// the default Settings.ini. After a lead-in of four blocks in which the
// transport starts, four bars (8 s) are measured.
//
// Arguments: the sample rate and the block size. Each iteration makes the
// instances afresh and loads them (not timed), then plays the session once;
// every block's processor time is the least over the iterations (other
// programs on the machine only ever add time). Counters:
//   core_fraction          processor time of the 16 instances' blocks per
//                          second of audio: the share of one core they take
//   worst_block_ms         the processor time of the slowest block (all 16
//                          instances), against budget_ms, the block's length
//                          in real time; worst_block_of_budget their quotient
//   worst_block_at_s       where that block starts, in seconds from the
//                          first measured bar
//   core_<track>           the share of one core each track's instances take
//                          (their events and processReplacing calls; the
//                          least whole-session figure over the iterations)
//   mean_voices, peak_voices  sounding voices of all instances after each block
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "bench_support.h"
#include "compiler/loader.h"
#include "core/entry.h"
#include "core/plugin.h"
#include "imported_bank.h"

namespace velostrin::bench {
namespace {

namespace fs = std::filesystem;

constexpr double kTempo = 120.0;
constexpr double kBarSeconds = 2.0;  // 4/4 at 120 BPM
constexpr int kBars = 4;
constexpr int kInstances = 16;
constexpr int kLeadInBlocks = 4;

enum TrackKind { kPad, kSubtractive, kKeyswitch, kSampled, kTape, kEffect, kPiano, kTrackKinds };
const char* const kTrackNames[kTrackKinds] = {"pad",  "subtractive", "keyswitch", "sampled",
                                              "tape", "effect",      "piano"};
const char* const kExampleFiles[kTrackKinds] = {
    "first_steps.txt",  "subtractive.txt",  "keyswitch.txt", "sampled_loop.txt",
    "tape_pattern.txt", "effect_chain.txt", nullptr};

struct TimedMidi {
  int64_t frame;
  uint8_t bytes[3];
};

// The transport every instance reads: playing at 120 BPM in 4/4.
vst::VstTimeInfo gTransport{};

void moveTransport(int64_t frame, double rate) {
  gTransport.samplePos = static_cast<double>(frame);
  gTransport.sampleRate = rate;
  gTransport.ppqPos = static_cast<double>(frame) / rate * kTempo / 60.0;
  gTransport.tempo = kTempo;
  gTransport.barStartPos = std::floor(gTransport.ppqPos / 4.0) * 4.0;
  gTransport.timeSigNumerator = 4;
  gTransport.timeSigDenominator = 4;
  gTransport.flags = vst::kVstTransportPlaying | vst::kVstPpqPosValid | vst::kVstTempoValid |
                     vst::kVstBarsValid | vst::kVstTimeSigValid;
}

vst::VstIntPtr VELOSTRIN_VSTCALL sessionHost(vst::AEffect*, vst::VstInt32 opcode, vst::VstInt32,
                                             vst::VstIntPtr, void*, float) {
  if (opcode == vst::audioMasterVersion) return 2400;
  if (opcode == vst::audioMasterGetTime) return reinterpret_cast<vst::VstIntPtr>(&gTransport);
  return 0;
}

// The repository's examples folder: VELOSTRIN_EXAMPLES, else found above the
// working folder or the benchmark program.
fs::path examplesFolder() {
  if (const char* folder = std::getenv("VELOSTRIN_EXAMPLES")) return folder;
  std::error_code ec;
  std::vector<fs::path> starts = {fs::current_path(ec)};
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) starts.push_back(self.parent_path());
  for (fs::path p : starts) {
    for (; !p.empty(); p = p.parent_path()) {
      if (fs::exists(p / "examples" / "first_steps.txt")) return p / "examples";
      if (p == p.parent_path()) break;
    }
  }
  return {};
}

vst::AEffect* openLoaded(vst::AudioMasterCallback host, const std::string& file, float rate, int block,
                         std::string& why) {
  vst::AEffect* e = VSTPluginMain(host);
  e->dispatcher(e, vst::effSetSampleRate, 0, 0, nullptr, rate);
  e->dispatcher(e, vst::effSetBlockSize, 0, block, nullptr, 0.0f);
  Plugin& p = *static_cast<Plugin*>(e->object);
  loadInstrument(p, file.c_str(), 1);
  if (p.compiler.errorCount != 0) why = fs::path(file).filename().string() + " did not compile cleanly";
  e->dispatcher(e, vst::effMainsChanged, 0, 0, nullptr, 0.0f);
  e->dispatcher(e, vst::effMainsChanged, 0, 1, nullptr, 0.0f);
  return e;
}

void closeInstance(vst::AEffect* e) { e->dispatcher(e, vst::effClose, 0, 0, nullptr, 0.0f); }

// The same events as a host hands them over in one block.
class BlockEvents {
 public:
  explicit BlockEvents(size_t capacity)
      : midi_(capacity), list_(offsetof(vst::VstEvents, events) + sizeof(vst::VstEvent*) * (capacity + 2)) {}
  // Hands the plug-in the events of `events` from `next` that fall before
  // `end`, at their offsets from `start`.
  void deliver(vst::AEffect* e, const std::vector<TimedMidi>& events, size_t& next, int64_t start,
               int64_t end) {
    auto* list = reinterpret_cast<vst::VstEvents*>(list_.data());
    list->numEvents = 0;
    list->reserved = 0;
    for (; next < events.size() && events[next].frame < end; ++next) {
      vst::VstMidiEvent& m = midi_[static_cast<size_t>(list->numEvents)];
      m = vst::VstMidiEvent{};
      m.type = vst::kVstMidiType;
      m.byteSize = sizeof m;
      m.deltaFrames = static_cast<vst::VstInt32>(std::max<int64_t>(0, events[next].frame - start));
      for (int b = 0; b < 3; ++b) m.midiData[b] = static_cast<char>(events[next].bytes[b]);
      list->events[list->numEvents++] = reinterpret_cast<vst::VstEvent*>(&m);
    }
    if (list->numEvents > 0) e->dispatcher(e, vst::effProcessEvents, 0, 0, list, 0.0f);
  }

 private:
  std::vector<vst::VstMidiEvent> midi_;
  std::vector<char> list_;
};

// A 32-bit float stereo WAV file, as velostrin-render writes.
void writeFloatWav(const fs::path& path, const std::vector<float>& left, const std::vector<float>& right,
                   int rate) {
  std::string data;
  for (size_t i = 0; i < left.size(); ++i)
    for (float v : {left[i], right[i]}) data.append(reinterpret_cast<const char*>(&v), sizeof v);
  auto little = [](std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  };
  std::string file = "RIFF";
  little(file, static_cast<uint32_t>(36 + data.size()), 4);
  file += "WAVEfmt ";
  little(file, 16, 4);
  little(file, 3, 2);  // IEEE float
  little(file, 2, 2);
  little(file, static_cast<uint32_t>(rate), 4);
  little(file, static_cast<uint32_t>(rate) * 8, 4);
  little(file, 8, 2);
  little(file, 32, 2);
  file += "data";
  little(file, static_cast<uint32_t>(data.size()), 4);
  file += data;
  std::ofstream(path, std::ios::binary) << file;
}

// loop_tone.wav of examples/sampled_loop.txt, made as its comment says:
// first_steps.txt, key 69 at velocity 100 held for 1.2 s, 1.8 s at 44.1 kHz.
bool renderLoopTone(const fs::path& examples, const fs::path& out, std::string& why) {
  constexpr int kRate = 44100;
  constexpr int kBlock = 512;
  constexpr int64_t kFrames = kRate * 18 / 10;
  vst::AEffect* e = openLoaded(benchHost, (examples / "first_steps.txt").string(), kRate, kBlock, why);
  const std::vector<TimedMidi> events = {{0, {0x90, 69, 100}}, {kRate * 12 / 10, {0x80, 69, 0}}};
  BlockEvents host(events.size());
  size_t next = 0;
  std::vector<float> left(static_cast<size_t>(kFrames)), right(static_cast<size_t>(kFrames));
  std::vector<float> silence(static_cast<size_t>(kBlock) * static_cast<size_t>(std::max(e->numInputs, 1)));
  std::vector<float*> inputs;
  for (int c = 0; c < e->numInputs; ++c) inputs.push_back(&silence[static_cast<size_t>(c) * kBlock]);
  for (int64_t at = 0; at < kFrames; at += kBlock) {
    const int n = static_cast<int>(std::min<int64_t>(kBlock, kFrames - at));
    host.deliver(e, events, next, at, at + n);
    float* outputs[] = {&left[static_cast<size_t>(at)], &right[static_cast<size_t>(at)]};
    e->processReplacing(e, inputs.data(), outputs, n);
  }
  closeInstance(e);
  if (!why.empty()) return false;
  writeFloatWav(out, left, right, kRate);
  return true;
}

// The chord of each bar: C major, A minor, F major, G major above `base`.
constexpr int kProgression[kBars][3] = {{0, 4, 7}, {-3, 0, 4}, {-7, -3, 0}, {-5, -1, 2}};

// Three-note chords from `start`, one a bar, each held to the next; with
// `keyswitch` the articulation key (24, 25 in turn) comes first.
void addBarChords(std::vector<TimedMidi>& e, int64_t start, double rate, int base, bool keyswitch) {
  const auto at = [&](double seconds) { return start + static_cast<int64_t>(std::llround(seconds * rate)); };
  for (int bar = 0; bar < kBars; ++bar) {
    const double t = bar * kBarSeconds;
    if (keyswitch) {
      const uint8_t key = static_cast<uint8_t>(24 + bar % 2);
      e.push_back({at(t), {0x90, key, 100}});
      e.push_back({at(t + 0.1), {0x80, key, 0}});
    }
    for (int k : kProgression[bar]) {
      const uint8_t key = static_cast<uint8_t>(base + k);
      e.push_back({at(t), {0x90, key, static_cast<uint8_t>(90 + 3 * bar)}});
      e.push_back({at(t + kBarSeconds), {0x80, key, 0}});
    }
  }
}

// Four-note chords every half bar, released after 0.4 s under the sustain
// pedal, which is lifted for 50 ms at each bar line.
void addPedalledChords(std::vector<TimedMidi>& e, int64_t start, double rate, int base) {
  const auto at = [&](double seconds) { return start + static_cast<int64_t>(std::llround(seconds * rate)); };
  e.push_back({at(0), {0xB0, 64, 127}});
  for (int bar = 0; bar < kBars; ++bar) {
    if (bar > 0) {
      e.push_back({at(bar * kBarSeconds - 0.025), {0xB0, 64, 0}});
      e.push_back({at(bar * kBarSeconds + 0.025), {0xB0, 64, 127}});
    }
    for (int half = 0; half < 2; ++half) {
      const double t = bar * kBarSeconds + half * kBarSeconds / 2;
      const int keys[4] = {base - 12 + kProgression[bar][0], base + kProgression[bar][0],
                           base + kProgression[bar][1], base + kProgression[bar][2]};
      for (int key : keys) {
        e.push_back({at(t), {0x90, static_cast<uint8_t>(key), static_cast<uint8_t>(70 + 10 * half)}});
        e.push_back({at(t + 0.4), {0x80, static_cast<uint8_t>(key), 0}});
      }
    }
  }
}

std::vector<TimedMidi> trackEvents(TrackKind kind, int instance, int64_t start, double rate) {
  // Instance i and i + 7 play the same track a major third apart.
  const int base = 60 + 4 * (instance / kTrackKinds) - (kind == kSubtractive ? 12 : 0);
  std::vector<TimedMidi> e;
  switch (kind) {
    case kSubtractive:
      e.push_back({start, {0xB0, 1, 64}});
      addBarChords(e, start, rate, base, false);
      break;
    case kPad:
    case kSampled:
      addBarChords(e, start, rate, base, false);
      break;
    case kKeyswitch:
      addBarChords(e, start, rate, base, true);
      break;
    case kTape:
      e.push_back({start, {0xB0, 20, 64}});
      break;
    case kPiano:
      addPedalledChords(e, start, rate, base);
      break;
    default:
      break;
  }
  std::stable_sort(e.begin(), e.end(),
                   [](const TimedMidi& a, const TimedMidi& b) { return a.frame < b.frame; });
  return e;
}

// What the effect track hears: a plucked chord of the bar on every beat.
std::vector<float> effectInput(double rate, int64_t frames) {
  std::vector<float> x(static_cast<size_t>(frames));
  const double beat = kBarSeconds / 4;
  for (int64_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const int bar = std::min(kBars - 1, static_cast<int>(t / kBarSeconds));
    const double sinceBeat = std::fmod(t, beat);
    double v = 0.0;
    for (int k : kProgression[bar]) {
      const double hz = 440.0 * std::pow(2.0, (60 + k - 69) / 12.0);
      v += 0.2 * std::sin(2.0 * 3.14159265358979 * hz * t);
    }
    x[static_cast<size_t>(i)] = static_cast<float>(v * std::exp(-sinceBeat / 0.15));
  }
  return x;
}

struct SessionTrack {
  TrackKind kind = kPad;
  vst::AEffect* effect = nullptr;
  std::vector<TimedMidi> events;
  size_t next = 0;
  std::vector<float> inputs, outputs;
  std::vector<float*> inputPointers, outputPointers;
  double seconds = 0.0;  // processor time of its events and processReplacing
  float peak = 0.0f;
};

struct SessionResult {
  std::vector<double> blockSeconds;  // processor time of each measured block
  double voiceBlocks = 0.0;
  int peakVoices = 0;
  double trackSeconds[kTrackKinds] = {};
  std::string silentTrack;
};

double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

int soundingVoices(vst::AEffect* e) {
  const Plugin& p = *static_cast<const Plugin*>(e->object);
  int n = 0;
  for (int i = 0; i < kVoiceCount; ++i) n += p.voices.voices[i].frequencyAndState > 0.0f ? 1 : 0;
  return n;
}

// Plays the lead-in and the measured bars through every track, block by
// block, as a host does.
SessionResult playSession(std::vector<SessionTrack>& tracks, const std::vector<float>& input, double rate,
                          int block) {
  const int64_t start = int64_t{kLeadInBlocks} * block;
  const int64_t end = start + static_cast<int64_t>(kBars * kBarSeconds * rate);
  size_t capacity = 1;
  for (const SessionTrack& t : tracks) capacity = std::max(capacity, t.events.size());
  BlockEvents host(capacity);
  SessionResult r;
  for (int64_t frame = 0; frame < end; frame += block) {
    const int n = static_cast<int>(std::min<int64_t>(block, end - frame));
    moveTransport(frame, rate);
    const double before = threadSeconds();
    double last = before;
    for (SessionTrack& t : tracks) {
      if (t.kind == kEffect && frame >= start && t.inputPointers.size() >= 2)
        for (int c = 0; c < 2; ++c)
          std::copy_n(&input[static_cast<size_t>(frame - start)], n, t.inputPointers[c]);
      host.deliver(t.effect, t.events, t.next, frame, frame + n);
      t.effect->processReplacing(t.effect, t.inputPointers.data(), t.outputPointers.data(), n);
      const double now = threadSeconds();
      t.seconds += now - last;
      last = now;
    }
    const double spent = last - before;
    if (frame < start) {
      for (SessionTrack& t : tracks) t.seconds = 0.0;
      continue;
    }
    r.blockSeconds.push_back(spent);
    int voices = 0;
    for (SessionTrack& t : tracks) {
      voices += soundingVoices(t.effect);
      for (int i = 0; i < n; ++i) t.peak = std::max(t.peak, std::fabs(t.outputs[static_cast<size_t>(i)]));
    }
    r.voiceBlocks += voices;
    r.peakVoices = std::max(r.peakVoices, voices);
  }
  for (const SessionTrack& t : tracks) {
    r.trackSeconds[t.kind] += t.seconds;
    if (!(t.peak > 1e-3f) && r.silentTrack.empty()) r.silentTrack = kTrackNames[t.kind];
  }
  return r;
}

// Opens and loads the 16 instances; empty `why` when all loaded cleanly.
std::vector<SessionTrack> openTracks(const BenchHome& home, const fs::path& examples,
                                     const std::string& piano, double rate, int block, std::string& why) {
  std::vector<SessionTrack> tracks(kInstances);
  const int64_t start = int64_t{kLeadInBlocks} * block;
  for (int i = 0; i < kInstances; ++i) {
    SessionTrack& t = tracks[static_cast<size_t>(i)];
    t.kind = static_cast<TrackKind>(i % kTrackKinds);
    home.useLibrary(t.kind == kEffect ? "Velostrin.effect.so" : "Velostrin.so");
    const std::string file = t.kind == kPiano ? piano : (examples / kExampleFiles[t.kind]).string();
    t.effect = openLoaded(sessionHost, file, static_cast<float>(rate), block, why);
    t.events = trackEvents(t.kind, i, start, rate);
    t.inputs.assign(static_cast<size_t>(t.effect->numInputs) * block, 0.0f);
    t.outputs.assign(static_cast<size_t>(t.effect->numOutputs) * block, 0.0f);
    for (int c = 0; c < t.effect->numInputs; ++c)
      t.inputPointers.push_back(&t.inputs[static_cast<size_t>(c) * block]);
    for (int c = 0; c < t.effect->numOutputs; ++c)
      t.outputPointers.push_back(&t.outputs[static_cast<size_t>(c) * block]);
  }
  home.useLibrary("Velostrin.so");
  return tracks;
}

void BM_Session(benchmark::State& state) {
  const double rate = static_cast<double>(state.range(0));
  const int block = static_cast<int>(state.range(1));
  const fs::path examples = examplesFolder();
  if (examples.empty()) {
    state.SkipWithError("no examples folder (set VELOSTRIN_EXAMPLES)");
    return;
  }
  const DebianBank& bank = fs::exists(kFluidR3Gm.path) ? kFluidR3Gm : kTimGm6mb;
  std::string why;
  const std::string piano = importedPresetFile(bank.path, bank.pianoPreset, why);
  BenchHome home;
  if (why.empty()) renderLoopTone(examples, home.dataFolder() / "loop_tone.wav", why);
  if (!why.empty() || !hasDefaultSettings(home.dataFolder())) {
    state.SkipWithError(why.empty() ? "the data folder does not hold the default Settings.ini" : why.c_str());
    return;
  }
  state.SetLabel(fs::path(bank.path).stem().string() + " " + bank.pianoPreset + ", " + kDefaultSettingsNote);
  const std::vector<float> input = effectInput(rate, static_cast<int64_t>(kBars * kBarSeconds * rate));
  const double seconds = kBars * kBarSeconds;
  // The session plays the same in every iteration, so each block's least
  // time over the iterations is its own cost without what other programs
  // added to it: on a shared machine a block now and then takes many times
  // its cost wherever it falls, with no page faults.
  std::vector<double> leastBlocks;
  double trackSeconds[kTrackKinds];
  for (double& t : trackSeconds) t = 1e30;
  SessionResult last;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<SessionTrack> tracks = openTracks(home, examples, piano, rate, block, why);
    state.ResumeTiming();
    SessionResult r;
    if (why.empty()) r = playSession(tracks, input, rate, block);
    state.PauseTiming();
    for (SessionTrack& t : tracks) closeInstance(t.effect);
    state.ResumeTiming();
    if (!why.empty() || !r.silentTrack.empty()) {
      state.SkipWithError(why.empty() ? ("the " + r.silentTrack + " track stayed silent").c_str()
                                      : why.c_str());
      return;
    }
    if (leastBlocks.empty()) leastBlocks = r.blockSeconds;
    for (size_t b = 0; b < leastBlocks.size(); ++b)
      leastBlocks[b] = std::min(leastBlocks[b], r.blockSeconds[b]);
    for (int k = 0; k < kTrackKinds; ++k) trackSeconds[k] = std::min(trackSeconds[k], r.trackSeconds[k]);
    last = std::move(r);
  }
  const auto worst = std::max_element(leastBlocks.begin(), leastBlocks.end());
  double total = 0.0;
  for (double b : leastBlocks) total += b;
  const double budget = block / rate;
  state.counters["core_fraction"] = total / seconds;
  state.counters["worst_block_ms"] = *worst * 1e3;
  state.counters["budget_ms"] = budget * 1e3;
  state.counters["worst_block_of_budget"] = *worst / budget;
  state.counters["worst_block_at_s"] = static_cast<double>(worst - leastBlocks.begin()) * block / rate;
  for (int k = 0; k < kTrackKinds; ++k)
    state.counters[std::string("core_") + kTrackNames[k]] = trackSeconds[k] / seconds;
  state.counters["mean_voices"] = last.voiceBlocks / static_cast<double>(leastBlocks.size());
  state.counters["peak_voices"] = last.peakVoices;
}
BENCHMARK(BM_Session)
    ->ArgNames({"rate", "block"})
    ->ArgsProduct({{44100, 96000}, {512, 128}})
    ->Unit(benchmark::kSecond)
    ->Iterations(5);

// The pad of the session alone: 16 held notes of examples/first_steps.txt
// (twelve sine partials each) at 44.1 kHz in blocks of 512, 2 s, with the
// default Settings.ini. Counters as runVoices gives them (ns per
// voice-sample, wall and processor time).
void BM_PadSixteenNotes(benchmark::State& state) {
  const fs::path examples = examplesFolder();
  std::ifstream in(examples / "first_steps.txt", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (examples.empty() || text.empty()) {
    state.SkipWithError("no examples folder (set VELOSTRIN_EXAMPLES)");
    return;
  }
  constexpr float kRate = 44100.0f;
  constexpr int kBlock = 512;
  BenchInstance instance(text, kRate, kBlock);
  if (!instance.loaded()) {
    state.SkipWithError("first_steps.txt did not compile");
    return;
  }
  runVoices(state, instance, 16, static_cast<int>(2 * kRate) / kBlock, kBlock);
  state.SetLabel(kDefaultSettingsNote);
}
BENCHMARK(BM_PadSixteenNotes)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velostrin::bench
