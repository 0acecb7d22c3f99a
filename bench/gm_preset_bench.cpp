// Imported General MIDI presets playing a dense MIDI part: Debian's TimGM6mb
// bank (package timgm6mb-soundfont), and FluidR3_GM (package
// fluid-soundfont-gm) where it is installed, converted by our own importer,
// their piano (program 0: "Piano_1", "Yamaha Grand Piano") and strings
// (program 48: "Strings_CLP", "Strings") presets loaded as a host loads
// them, dry (the presets' reverb send at 0), playing 1600 notes over 60 s
// with up to 128 sounding, at 48 kHz in blocks of 512 frames. The first
// argument is the preset (0 piano, 1 strings), the second the bank (0
// TimGM6mb, 1 FluidR3_GM).
// The piano also plays 64 notes struck together and held for 4 s
// (BM_ImportedGmPianoHeldNotes) and a pedalled part of 60 s
// (BM_ImportedGmPianoPedalledPart: a chord on every beat at 120 BPM, a
// 16th-note line, the sustain pedal lifted for 50 ms at each bar line); the
// argument is the bank.
// Where libfluidsynth is installed (package libfluidsynth-dev), the same
// parts also play through FluidSynth in this process
// (BM_FluidSynthGmPianoHeldNotes, BM_FluidSynthGmPianoPedalledPart, same
// arguments): the bank loaded from the same file, reverb and chorus off, its
// default interpolation, 48 kHz, the events applied at the start of the
// 64-frame period they fall in (FluidSynth's own rendering period), the
// processor time of the render alone (bank loading excluded), with the same
// counters (its voices are those it counts active after each block).
// cpu_seconds is the processor time of the whole render,
// cpu_per_music_second its share of real time and ns_per_voice_sample the
// time per sample of each sounding voice (voices a pedal keeps alive
// included). With VELOSTRIN_BENCH_MIDI_DIR set, the notes are also written
// there as <part>_<program>.mid (dense, held64 or pedalled, with the program
// change), so that bench/compare_gm_presets.sh plays the very same notes
// through FluidSynth with the same bank.
#include "bench_support.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#if defined(VELOSTRIN_BENCH_FLUIDSYNTH)
#include <fluidsynth.h>
#endif

#include "compiler/loader.h"
#include "core/default_settings.h"
#include "core/log.h"
#include "core/startup_settings.h"
#include "platform/platform.h"
#include "soundfont/soundfont_import.h"

#include "imported_bank.h"

namespace velostrin::bench {
namespace {

namespace fs = std::filesystem;

constexpr float kRate = 48000.0f;
constexpr int kBlock = 512;
constexpr int kNotes = 1600;
constexpr double kNoteSpacing = 60.0 / kNotes;  // seconds between note starts
constexpr double kLength = 68.0;  // seconds rendered: past the last note off (64.8 s) and its release
struct GmBank {
  const char* path;
  const char* package;
  const char* presetName[2];  // the piano's and the strings' names as imported (spaces as _)
};
const GmBank kBanks[] = {
    {"/usr/share/sounds/sf2/TimGM6mb.sf2", "timgm6mb-soundfont", {"Piano_1", "Strings_CLP"}},
    {"/usr/share/sounds/sf2/FluidR3_GM.sf2", "fluid-soundfont-gm", {"Yamaha_Grand_Piano", "Strings"}},
};

struct Note {
  double start;
  double end;
  int key;
  int velocity;
};

// The part: a note every 37.5 ms lasting 2 to 4.8 s, so that up to 128 sound
// at once, over four octaves and most velocities.
const std::vector<Note>& denseNotes() {
  static const std::vector<Note> notes = [] {
    std::vector<Note> n;
    for (int i = 0; i < kNotes; ++i) {
      const double start = i * kNoteSpacing;
      n.push_back({start, start + 2.0 + (i % 8) * 0.4, 36 + (i * 7) % 48, 40 + (i * 13) % 80});
    }
    return n;
  }();
  return notes;
}

// One MIDI event at a frame.
struct TimedMidi {
  int64_t frame;
  uint8_t bytes[3];
};

// The parts played: the dense part above; 64 notes struck together and held
// (4 s of music, the ratio per note-sample); a pedalled piano part of 60 s at
// 120 BPM: a four-note chord on every beat and a 16th-note line above it,
// the sustain pedal down throughout but lifted for 50 ms at each bar line.
enum class Part { kDense = 0, kHeld64 = 1, kPedalled = 2 };
constexpr int kHeldNotes = 64;
constexpr double kHeldLength = 4.0;
constexpr double kPedalledLength = 60.0;

double partLength(Part part) {
  return part == Part::kDense ? kLength : part == Part::kHeld64 ? kHeldLength : kPedalledLength + 2.0;
}

const char* partName(Part part) {
  return part == Part::kDense ? "dense" : part == Part::kHeld64 ? "held64" : "pedalled";
}

std::vector<TimedMidi> denseEvents() {
  std::vector<TimedMidi> e;
  for (const Note& n : denseNotes()) {
    e.push_back({static_cast<int64_t>(n.start * kRate),
                 {0x90, static_cast<uint8_t>(n.key), static_cast<uint8_t>(n.velocity)}});
    e.push_back({static_cast<int64_t>(n.end * kRate), {0x80, static_cast<uint8_t>(n.key), 64}});
  }
  std::stable_sort(e.begin(), e.end(),
                   [](const TimedMidi& a, const TimedMidi& b) { return a.frame < b.frame; });
  return e;
}

std::vector<TimedMidi> heldEvents() {
  std::vector<TimedMidi> e;
  // 64 keys from 30 up, every key once, struck at the start and held.
  for (int i = 0; i < kHeldNotes; ++i)
    e.push_back({0, {0x90, static_cast<uint8_t>(30 + i), static_cast<uint8_t>(60 + (i * 7) % 60)}});
  return e;
}

std::vector<TimedMidi> pedalledEvents() {
  std::vector<TimedMidi> e;
  const auto at = [](double seconds) { return static_cast<int64_t>(seconds * kRate); };
  const double beat = 0.5;  // 120 BPM
  const int beats = static_cast<int>(kPedalledLength / beat);
  // The chords, one per beat, a bar's progression of four roots.
  const int roots[4] = {48, 53, 55, 50};
  for (int b = 0; b < beats; ++b) {
    const int root = roots[(b / 4) % 4];
    const int chord[4] = {root - 12, root, root + 4, root + 7};
    for (int key : chord) {
      e.push_back({at(b * beat), {0x90, static_cast<uint8_t>(key), static_cast<uint8_t>(70 + (b * 5) % 30)}});
      e.push_back({at(b * beat + 0.4), {0x80, static_cast<uint8_t>(key), 64}});
    }
  }
  // The 16th-note line.
  const int line[8] = {72, 76, 79, 84, 83, 79, 76, 74};
  for (int n = 0; n < beats * 4; ++n) {
    const int key = line[n % 8] + ((n / 32) % 2) * 2;
    e.push_back(
        {at(n * beat / 4), {0x90, static_cast<uint8_t>(key), static_cast<uint8_t>(60 + (n * 11) % 50)}});
    e.push_back({at(n * beat / 4 + beat / 4 * 0.9), {0x80, static_cast<uint8_t>(key), 64}});
  }
  // The pedal: down from the start, lifted for 50 ms at each bar line.
  e.push_back({0, {0xB0, 64, 127}});
  for (int bar = 1; bar * 4 < beats; ++bar) {
    e.push_back({at(bar * 4 * beat - 0.025), {0xB0, 64, 0}});
    e.push_back({at(bar * 4 * beat + 0.025), {0xB0, 64, 127}});
  }
  e.push_back({at(kPedalledLength), {0xB0, 64, 0}});
  std::stable_sort(e.begin(), e.end(),
                   [](const TimedMidi& a, const TimedMidi& b) { return a.frame < b.frame; });
  return e;
}

std::vector<TimedMidi> partEvents(Part part) {
  return part == Part::kDense ? denseEvents() : part == Part::kHeld64 ? heldEvents() : pedalledEvents();
}

// A format-0 standard MIDI file of the part: 480 ticks per quarter at 120 BPM
// (960 ticks per second), the program change first.
void writeMidiFile(const fs::path& path, int program, Part part) {
  std::vector<uint8_t> track;
  const auto variable = [&](uint32_t v) {
    uint8_t bytes[5];
    int n = 0;
    do {
      bytes[n++] = static_cast<uint8_t>(v & 0x7F);
      v >>= 7;
    } while (v);
    while (n > 1) track.push_back(static_cast<uint8_t>(bytes[--n] | 0x80));
    track.push_back(bytes[0]);
  };
  variable(0);
  track.insert(track.end(), {0xC0, static_cast<uint8_t>(program)});
  int64_t lastTick = 0;
  for (const TimedMidi& m : partEvents(part)) {
    const int64_t tick = m.frame * 960 / static_cast<int64_t>(kRate);
    variable(static_cast<uint32_t>(tick - lastTick));
    lastTick = tick;
    track.insert(track.end(), {m.bytes[0], m.bytes[1], m.bytes[2]});
  }
  const int64_t endTick = static_cast<int64_t>(partLength(part) * 960);
  variable(static_cast<uint32_t>(endTick > lastTick ? endTick - lastTick : 0));
  track.insert(track.end(), {0xFF, 0x2F, 0x00});
  std::ofstream out(path, std::ios::binary);
  const uint8_t header[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k'};
  out.write(reinterpret_cast<const char*>(header), sizeof header);
  const uint32_t size = static_cast<uint32_t>(track.size());
  const uint8_t sizeBytes[] = {static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
                               static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
  out.write(reinterpret_cast<const char*>(sizeBytes), 4);
  out.write(reinterpret_cast<const char*>(track.data()), static_cast<std::streamsize>(track.size()));
}

// A bank imported once per process into a folder removed at exit.
class ImportedBank {
 public:
  explicit ImportedBank(const char* bank) {
    folder_ = uniqueTempFolder("velostrin-gm-bench-" + fs::path(bank).stem().string());
    fs::create_directories(folder_);
    auto log = std::make_unique<LogBuffer>();
    const SoundFontImportResult r = convertSoundFont(*log, bank, folder_.string());
    if (r.ok) output_ = r.outputFolder;
  }
  ~ImportedBank() {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  // The preset file named <number>_<name>.txt, or "" when there is none.
  std::string preset(const std::string& name) const { return presetFileIn(output_, name); }

 private:
  fs::path folder_;
  std::string output_;
};

// The counters of a part played `state.iterations()` times: `processor`
// seconds and `voiceSamples` voice-samples in all.
void reportPlay(benchmark::State& state, double processor, double voiceSamples, int peakVoices, double length,
                int blocks) {
  const double iterations = static_cast<double>(state.iterations());
  state.counters["cpu_seconds"] = processor / iterations;
  state.counters["cpu_per_music_second"] = processor / iterations / length;
  state.counters["peak_voices"] = peakVoices;
  // The voices sounding on average over the part, to compare with another
  // player's active voice count.
  state.counters["mean_voices"] = voiceSamples / (iterations * static_cast<double>(blocks) * kBlock);
  // Voices sounding at the end of each block (those a pedal keeps alive
  // included), summed over the blocks: the cost per voice-sample.
  state.counters["ns_per_voice_sample"] = voiceSamples > 0.0 ? processor * 1e9 / voiceSamples : 0.0;
}

// The file of preset `which` of bank `gm`, imported once per process; empty
// (and the benchmark skipped with the reason) when the bank is missing or the
// import gave no file.
std::string importedPresetFile(benchmark::State& state, const GmBank& gm, int which) {
  if (!fs::exists(gm.path)) {
    state.SkipWithError((std::string(gm.path) + " is missing (package " + gm.package + ")").c_str());
    return {};
  }
  static std::map<std::string, std::unique_ptr<ImportedBank>> banks;
  std::unique_ptr<ImportedBank>& bank = banks[gm.path];
  if (!bank) bank = std::make_unique<ImportedBank>(gm.path);
  std::string path = bank->preset(gm.presetName[which]);
  if (path.empty() || !fs::exists(path)) {
    state.SkipWithError("the import did not give the preset's file");
    return {};
  }
  return path;
}

// Plays `part` with preset `which` of bank `gm` and reports its processor time.
void playImportedPreset(benchmark::State& state, int which, const GmBank& gm, Part part) {
  const int program = which == 0 ? 0 : 48;
  state.SetLabel(fs::path(gm.path).stem().string() + " " + gm.presetName[which]);
  const std::string path = importedPresetFile(state, gm, which);
  if (path.empty()) return;
  if (const char* dir = std::getenv("VELOSTRIN_BENCH_MIDI_DIR"))
    writeMidiFile(fs::path(dir) / (std::string(partName(part)) + "_" + std::to_string(program) + ".mid"),
                  program, part);

  const std::vector<TimedMidi> events = partEvents(part);
  const double length = partLength(part);
  const int blocks = static_cast<int>(length * kRate) / kBlock;
  double processor = 0.0;
  double voiceSamples = 0.0;
  int peakVoices = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto instance = std::make_unique<BenchInstance>("LAYER\r\nOUT = 0\r\n", kRate, kBlock);
    Plugin& p = instance->plugin();
    loadInstrument(p, path.c_str(), 1);
    p.suspend();
    p.resume();
    if (p.compiler.errorCount != 0) {
      state.SkipWithError("the preset did not compile");
      break;
    }
    p.setParameter(1, 0.0f);  // "Dry/Wet" at 0: the POST reverb is skipped
    std::vector<vst::VstMidiEvent> midi(events.size());
    std::vector<char> list(offsetof(vst::VstEvents, events) + sizeof(vst::VstEvent*) * (events.size() + 2));
    state.ResumeTiming();
    const std::clock_t start = std::clock();
    size_t next = 0;
    for (int b = 0; b < blocks; ++b) {
      const int64_t blockStart = static_cast<int64_t>(b) * kBlock;
      auto* e = reinterpret_cast<vst::VstEvents*>(list.data());
      e->numEvents = 0;
      e->reserved = 0;
      while (next < events.size() && events[next].frame < blockStart + kBlock) {
        vst::VstMidiEvent& m = midi[next];
        m = vst::VstMidiEvent{};
        m.type = vst::kVstMidiType;
        m.byteSize = sizeof m;
        m.deltaFrames = static_cast<vst::VstInt32>(events[next].frame - blockStart);
        for (int i = 0; i < 3; ++i) m.midiData[i] = static_cast<char>(events[next].bytes[i]);
        e->events[e->numEvents++] = reinterpret_cast<vst::VstEvent*>(&m);
        ++next;
      }
      p.processEvents(e);
      benchmark::DoNotOptimize(instance->render(1));
      const int sounding = instance->soundingVoices();
      voiceSamples += static_cast<double>(sounding) * kBlock;
      if (sounding > peakVoices) peakVoices = sounding;
    }
    processor += static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    state.PauseTiming();
    instance.reset();
    state.ResumeTiming();
  }
  reportPlay(state, processor, voiceSamples, peakVoices, length, blocks);
}

void BM_ImportedGmPresetDensePart(benchmark::State& state) {
  playImportedPreset(state, static_cast<int>(state.range(0)), kBanks[state.range(1)], Part::kDense);
}
BENCHMARK(BM_ImportedGmPresetDensePart)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

// The piano with 64 notes struck together and held for 4 s (bank as above).
void BM_ImportedGmPianoHeldNotes(benchmark::State& state) {
  playImportedPreset(state, 0, kBanks[state.range(0)], Part::kHeld64);
}
BENCHMARK(BM_ImportedGmPianoHeldNotes)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1);

// The piano playing the pedalled part of 60 s (bank as above).
void BM_ImportedGmPianoPedalledPart(benchmark::State& state) {
  playImportedPreset(state, 0, kBanks[state.range(0)], Part::kPedalled);
}
BENCHMARK(BM_ImportedGmPianoPedalledPart)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1);

#if defined(VELOSTRIN_BENCH_FLUIDSYNTH)
// FluidSynth's rendering period: events between two periods take effect at
// the start of the period they fall in.
constexpr int kFluidPeriod = 64;

// Plays `part` with preset `which` of bank `gm` through FluidSynth in this
// process and reports its processor time as playImportedPreset does.
void playFluidSynthPreset(benchmark::State& state, int which, const GmBank& gm, Part part) {
  const int program = which == 0 ? 0 : 48;
  state.SetLabel(fs::path(gm.path).stem().string() + " FluidSynth " + fluid_version_str());
  if (!fs::exists(gm.path)) {
    state.SkipWithError((std::string(gm.path) + " is missing (package " + gm.package + ")").c_str());
    return;
  }
  for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
    fluid_set_log_function(level, nullptr, nullptr);
  const std::vector<TimedMidi> events = partEvents(part);
  const double length = partLength(part);
  const int blocks = static_cast<int>(length * kRate) / kBlock;
  double processor = 0.0;
  double voiceSamples = 0.0;
  int peakVoices = 0;
  std::vector<float> left(kBlock);
  std::vector<float> right(kBlock);
  for (auto _ : state) {
    state.PauseTiming();
    fluid_settings_t* settings = new_fluid_settings();
    fluid_settings_setnum(settings, "synth.sample-rate", kRate);
    fluid_settings_setint(settings, "synth.reverb.active", 0);
    fluid_settings_setint(settings, "synth.chorus.active", 0);
    fluid_settings_setint(settings, "synth.cpu-cores", 1);
    fluid_synth_t* synth = new_fluid_synth(settings);
    if (synth == nullptr || fluid_synth_sfload(synth, gm.path, 1) == FLUID_FAILED) {
      if (synth != nullptr) delete_fluid_synth(synth);
      delete_fluid_settings(settings);
      state.SkipWithError("FluidSynth did not load the bank");
      return;
    }
    fluid_synth_program_change(synth, 0, program);
    state.ResumeTiming();
    const std::clock_t start = std::clock();
    size_t next = 0;
    for (int b = 0; b < blocks; ++b) {
      const int64_t blockStart = static_cast<int64_t>(b) * kBlock;
      for (int period = 0; period < kBlock; period += kFluidPeriod) {
        while (next < events.size() && events[next].frame < blockStart + period + kFluidPeriod) {
          const uint8_t* m = events[next].bytes;
          switch (m[0] & 0xF0) {
            case 0x90:
              fluid_synth_noteon(synth, 0, m[1], m[2]);
              break;
            case 0x80:
              fluid_synth_noteoff(synth, 0, m[1]);
              break;
            default:
              fluid_synth_cc(synth, 0, m[1], m[2]);
              break;
          }
          ++next;
        }
        fluid_synth_write_float(synth, kFluidPeriod, left.data(), period, 1, right.data(), period, 1);
      }
      benchmark::DoNotOptimize(left.data());
      const int sounding = fluid_synth_get_active_voice_count(synth);
      voiceSamples += static_cast<double>(sounding) * kBlock;
      if (sounding > peakVoices) peakVoices = sounding;
    }
    processor += static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    state.PauseTiming();
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    state.ResumeTiming();
  }
  reportPlay(state, processor, voiceSamples, peakVoices, length, blocks);
}

// The held and pedalled piano parts through FluidSynth (bank as above).
void BM_FluidSynthGmPianoHeldNotes(benchmark::State& state) {
  playFluidSynthPreset(state, 0, kBanks[state.range(0)], Part::kHeld64);
}
BENCHMARK(BM_FluidSynthGmPianoHeldNotes)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1);

void BM_FluidSynthGmPianoPedalledPart(benchmark::State& state) {
  playFluidSynthPreset(state, 0, kBanks[state.range(0)], Part::kPedalled);
}
BENCHMARK(BM_FluidSynthGmPianoPedalledPart)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1);
#endif

// Imported piano against FluidSynth per held note: `notes` keys struck
// together and held, the mod wheel at 0 or 127 before them, played by both
// in this process, alternating, with the Settings.ini a user gets.
constexpr double kPerNoteLength = 4.0;  // seconds of held notes

// The keys of `notes` held notes spread evenly over 30..93, and their
// velocities as in the held part.
std::vector<TimedMidi> perNoteEvents(int notes, int wheel) {
  std::vector<TimedMidi> e;
  e.push_back({0, {0xB0, 1, static_cast<uint8_t>(wheel)}});
  for (int i = 0; i < notes; ++i)
    e.push_back({0,
                 {0x90, static_cast<uint8_t>(30 + (2 * i + 1) * 32 / notes),
                  static_cast<uint8_t>(60 + (i * 7) % 60)}});
  return e;
}

// The frames of one side's render of `events` in kBlock blocks (the events
// all fall in the first block).
constexpr int kPerNoteBlocks = static_cast<int>(kPerNoteLength * kRate) / kBlock;

// The same events as a host hands them over.
struct HostEvents {
  explicit HostEvents(const std::vector<TimedMidi>& events)
      : midi(events.size()),
        list(offsetof(vst::VstEvents, events) + sizeof(vst::VstEvent*) * (events.size() + 2)) {
    auto* e = reinterpret_cast<vst::VstEvents*>(list.data());
    e->numEvents = 0;
    e->reserved = 0;
    for (size_t i = 0; i < events.size(); ++i) {
      vst::VstMidiEvent& m = midi[i];
      m = vst::VstMidiEvent{};
      m.type = vst::kVstMidiType;
      m.byteSize = sizeof m;
      m.deltaFrames = static_cast<vst::VstInt32>(events[i].frame);
      for (int b = 0; b < 3; ++b) m.midiData[b] = static_cast<char>(events[i].bytes[b]);
      e->events[e->numEvents++] = reinterpret_cast<vst::VstEvent*>(&m);
    }
  }
  vst::VstEvents* get() { return reinterpret_cast<vst::VstEvents*>(list.data()); }
  std::vector<vst::VstMidiEvent> midi;
  std::vector<char> list;
};

// Processor seconds of our render of `events` with the preset at `path`,
// with the data folder's Settings.ini replaced by the default text the
// plug-in writes on its first start. `voiceSamples` gets the sounding
// voices summed over the blocks; `error` says why there is no figure.
double renderOursPerNote(const std::string& path, const std::vector<TimedMidi>& events, double& voiceSamples,
                         std::string& error) {
  auto instance = std::make_unique<BenchInstance>("LAYER\r\nOUT = 0\r\n", kRate, kBlock);
  Plugin& p = instance->plugin();
  const StartupSettings startup = defaultStartupSettings(1920, 1080);
  const std::string settings = defaultSettingsText(startup.editorWidth, startup.editorHeight, "");
  std::ofstream(platform::joinPath(p.names.dataFolder, "Settings.ini"), std::ios::binary) << settings;
  loadInstrument(p, path.c_str(), 1);
  p.suspend();
  p.resume();
  if (p.compiler.errorCount != 0) {
    error = "the preset did not compile with the default Settings.ini";
    return 0.0;
  }
  p.setParameter(1, 0.0f);  // "Dry/Wet" at 0: the POST reverb is skipped
  HostEvents host(events);
  const std::clock_t start = std::clock();
  p.processEvents(host.get());
  voiceSamples = 0.0;
  for (int b = 0; b < kPerNoteBlocks; ++b) {
    benchmark::DoNotOptimize(instance->render(1));
    voiceSamples += static_cast<double>(instance->soundingVoices()) * kBlock;
  }
  return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

#if defined(VELOSTRIN_BENCH_FLUIDSYNTH)
// Processor seconds of FluidSynth's render of `events` (program `program` of
// the bank at `bank`, reverb and chorus off, 48 kHz, one core), its bank
// load excluded; negative when it did not load the bank.
double renderFluidPerNote(const char* bank, int program, const std::vector<TimedMidi>& events,
                          double& voiceSamples) {
  for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
    fluid_set_log_function(level, nullptr, nullptr);
  fluid_settings_t* settings = new_fluid_settings();
  fluid_settings_setnum(settings, "synth.sample-rate", kRate);
  fluid_settings_setint(settings, "synth.reverb.active", 0);
  fluid_settings_setint(settings, "synth.chorus.active", 0);
  fluid_settings_setint(settings, "synth.cpu-cores", 1);
  fluid_synth_t* synth = new_fluid_synth(settings);
  if (synth == nullptr || fluid_synth_sfload(synth, bank, 1) == FLUID_FAILED) {
    if (synth != nullptr) delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    return -1.0;
  }
  fluid_synth_program_change(synth, 0, program);
  std::vector<float> left(kBlock);
  std::vector<float> right(kBlock);
  const std::clock_t start = std::clock();
  for (const TimedMidi& m : events) {
    if ((m.bytes[0] & 0xF0) == 0x90)
      fluid_synth_noteon(synth, 0, m.bytes[1], m.bytes[2]);
    else
      fluid_synth_cc(synth, 0, m.bytes[1], m.bytes[2]);
  }
  voiceSamples = 0.0;
  for (int b = 0; b < kPerNoteBlocks; ++b) {
    fluid_synth_write_float(synth, kBlock, left.data(), 0, 1, right.data(), 0, 1);
    benchmark::DoNotOptimize(left.data());
    voiceSamples += static_cast<double>(fluid_synth_get_active_voice_count(synth)) * kBlock;
  }
  const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  delete_fluid_synth(synth);
  delete_fluid_settings(settings);
  return seconds;
}
#endif

// Arguments: the bank, the held notes, the mod wheel. Each iteration
// renders both sides once, ours first; the counters take each side's least
// time over the iterations. ns_per_note_sample is ours per held note and
// sample, fluid_ns_per_note_sample FluidSynth's and ratio the quotient;
// *_voices the mean sounding voices of each.
void BM_ImportedGmPianoPerNoteAgainstFluidSynth(benchmark::State& state) {
  const GmBank& gm = kBanks[state.range(0)];
  const int notes = static_cast<int>(state.range(1));
  const int wheel = static_cast<int>(state.range(2));
  state.SetLabel(fs::path(gm.path).stem().string() + " " + gm.presetName[0] + ", default Settings.ini");
  const std::string path = importedPresetFile(state, gm, 0);
  if (path.empty()) return;
  const std::vector<TimedMidi> events = perNoteEvents(notes, wheel);
  const double noteSamples = static_cast<double>(notes) * kPerNoteBlocks * kBlock;
  double ours = 1e30, oursVoices = 0.0;
  [[maybe_unused]] double fluid = 1e30, fluidVoices = 0.0;
  for (auto _ : state) {
    std::string error;
    double voiceSamples = 0.0;
    const double seconds = renderOursPerNote(path, events, voiceSamples, error);
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
    ours = std::min(ours, seconds);
    oursVoices = voiceSamples / (kPerNoteBlocks * kBlock);
#if defined(VELOSTRIN_BENCH_FLUIDSYNTH)
    const double fluidSeconds = renderFluidPerNote(gm.path, 0, events, voiceSamples);
    if (fluidSeconds < 0.0) {
      state.SkipWithError("FluidSynth did not load the bank");
      return;
    }
    fluid = std::min(fluid, fluidSeconds);
    fluidVoices = voiceSamples / (kPerNoteBlocks * kBlock);
#endif
  }
  state.counters["ns_per_note_sample"] = ours * 1e9 / noteSamples;
  state.counters["voices"] = oursVoices;
#if defined(VELOSTRIN_BENCH_FLUIDSYNTH)
  state.counters["fluid_ns_per_note_sample"] = fluid * 1e9 / noteSamples;
  state.counters["fluid_voices"] = fluidVoices;
  state.counters["ratio"] = fluid > 0.0 ? ours / fluid : 0.0;
#endif
}
BENCHMARK(BM_ImportedGmPianoPerNoteAgainstFluidSynth)
    ->ArgsProduct({{0, 1}, {1, 16, 64}, {0, 127}})
    ->Unit(benchmark::kSecond)
    ->Iterations(3);

}  // namespace
}  // namespace velostrin::bench
