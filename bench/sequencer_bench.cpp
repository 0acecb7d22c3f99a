// Cost of the tape sequencer: the per-block playback of a 100 000-row tape
// (one controller row every 48 samples, blocks of 512 samples), one run of a
// 1000-instruction program over a short tape, and the worst the player's
// program runs can cost one block on a full tape (which must stay well under
// a millisecond per 512-sample block), and the block in which a tape of
// 100000 notes on one beat falls due.
#include <benchmark/benchmark.h>

#include "bench_support.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "compiler/loader.h"
#include "core/entry.h"
#include "core/lifecycle.h"
#include "core/plugin.h"
#include "sequencer/sequencer.h"
#include "sequencer/tape_rows.h"
#include "support/page_faults.h"
#include "support/tape_programs.h"

namespace velostrin {
namespace {

constexpr int kBlock = 512;
constexpr int kRows = 100000;
constexpr int64_t kRowSpacing = 48;
constexpr float kSamplesPerBar = 96000.0f;  // 120 BPM, 4/4, 48 kHz

// One instance with an empty instrument, in a home folder of its own (with
// the default Settings.ini).
class SequencerInstance {
 public:
  explicit SequencerInstance(float rate = 48000.0f) {
    effect_ = VSTPluginMain(bench::benchHost);
    plugin_ = static_cast<Plugin*>(effect_->object);
    effect_->dispatcher(effect_, vst::effSetSampleRate, 0, 0, nullptr, rate);
    effect_->dispatcher(effect_, vst::effSetBlockSize, 0, kBlock, nullptr, 0.0f);
    prepareSequencerStorage(*plugin_);
    // 120 BPM, 4/4
    plugin_->render.samplesPerBar = 2.0f * rate;
    plugin_->tape.recordedSamplesPerBar = 2.0f * rate;
  }
  ~SequencerInstance() { effect_->dispatcher(effect_, vst::effClose, 0, 0, nullptr, 0.0f); }
  Plugin& plugin() { return *plugin_; }

 private:
  bench::BenchHome home_;
  vst::AEffect* effect_ = nullptr;
  Plugin* plugin_ = nullptr;
};

// Items are blocks: the time per item is the sequencer's share of one block.
void BM_TapePlaybackPerBlock(benchmark::State& state) {
  SequencerInstance instance;
  Plugin& p = instance.plugin();
  Tape& t = p.tape;
  for (int i = 0; i < kRows; ++i) {
    const int64_t time = i * kRowSpacing;
    t.rows[i] = TapeRow{time, time, 1007.0f, i % 16, static_cast<float>(i % 128), 0.0f};
  }
  t.rowCount = kRows;
  t.origin = 0;
  t.cursor = 0;
  t.status = kSequencerLive;
  int64_t position = 0;
  for (auto _ : state) {
    if (t.cursor >= t.rowCount) {
      t.cursor = 0;
      position = 0;
    }
    tickTape(p, position, position + kBlock);
    position += kBlock;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TapePlaybackPerBlock);

// One immediate run of 1000 instructions (editing a 64-row tape in place and
// restoring it before each run).
void BM_ProgramRun1000(benchmark::State& state) {
  SequencerInstance instance;
  Plugin& p = instance.plugin();
  Tape& t = p.tape;
  SequencerProgram& prog = p.sequencerProgram;
  std::vector<TapeRow> original;
  for (int i = 0; i < 64; ++i) {
    const int64_t time = i * 6000;
    original.push_back(TapeRow{time, time + 3000, 48.0f + static_cast<float>(i % 24), 0, 100.0f, 0.0f});
  }
  const int opcodes[] = {kSeqRev, kSeqSet, kSeqMod, kSeqQuantize, kSeqInv, kSeqRnd, kSeqShift, kSeqRolls};
  for (int i = 0; i < 1000; ++i) {
    SequencerInstruction& ins = prog.instructions[i];
    ins = SequencerInstruction{};
    ins.probability = 1.0f;
    ins.opcode = opcodes[i % 8];
    ins.lowChannel = 0;
    ins.highChannel = 15;
    ins.anchor = kAnchorStart;
    ins.floatArgs[0] = 0.0f;
    ins.floatArgs[1] = 4.0f;
    ins.floatArgs[2] = 60.0f;
    ins.floatArgs[3] = -1.0f;
    ins.floatArgs[4] = -1.0f;
    ins.floatArgs[5] = 1.0f;
  }
  prog.instructionCount = 1000;
  prog.stepBudget = 100000;
  for (auto _ : state) {
    for (size_t i = 0; i < original.size(); ++i) t.rows[i] = original[i];
    t.rowCount = static_cast<int32_t>(original.size());
    t.cursor = 0;
    t.origin = 0;
    int steps = 0;
    runSequencerProgram(p, true, 0, 1000, steps);
    benchmark::DoNotOptimize(t.rows[0].code);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ProgramRun1000);

// The calling thread's processor time: a block's own cost, without the
// time the shared machine gives to others.
double threadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// The programs that touch the whole tape at every step (one per argument),
// run by the player at the end of a tape of 524285 rows (the most on which
// the program still runs), with the largest step budget. Items are blocks:
// the time per item is the sequencer's share of one 512-sample block.
//
// The slowest single block is what must stay under a millisecond. It is
// shown twice: as the rows the sequencer touched in it (counted, so free of
// the machine's noise), and as its processor time, taken as the least of
// the slowest blocks of several repetitions ("_min" of worst_block_us): a
// block slowed down by another process in one repetition is not slowed in
// all of them, while a block that is slow by its own work is slow in each.

// The costliest block of a run: CPU time, page faults and tape rows touched,
// each the most any one block took.
struct WorstBlock {
  double seconds = 0.0;
  int64_t faults = 0;
  int64_t work = 0;
  double began = 0.0;
  int64_t faultsBefore = 0;

  void begin() {
    faultsBefore = test::threadPageFaults();
    began = threadSeconds();
  }
  void end(int64_t workThisBlock) {
    seconds = std::max(seconds, threadSeconds() - began);
    faults = std::max(faults, test::threadPageFaults() - faultsBefore);
    work = std::max(work, workThisBlock);
  }
  void report(benchmark::State& state) const {
    state.counters["rows_touched_worst"] = static_cast<double>(work);
    state.counters["worst_block_us"] = seconds * 1e6;
    state.counters["page_faults_worst"] = static_cast<double>(faults);
  }
};

void BM_WorstProgramRunPerBlock(benchmark::State& state) {
  SequencerInstance instance;
  Plugin& p = instance.plugin();
  Tape& t = p.tape;
  SequencerProgram& prog = p.sequencerProgram;
  constexpr int kFullRows = kTapeFileLimit - 1;
  for (int i = 0; i < kFullRows; ++i) {
    const int64_t time = int64_t{i} * 48;
    t.rows[i] = TapeRow{time, time + 24, 48.0f + static_cast<float>(i % 24), i % 16, 100.0f, 0.0f};
  }
  t.rowCount = kFullRows;
  t.origin = 0;
  t.cursor = kFullRows;
  const TapeProgram program = wholeTapePrograms()[static_cast<size_t>(state.range(0))];
  state.SetLabel(program.name);
  for (size_t i = 0; i < program.instructions.size(); ++i) prog.instructions[i] = program.instructions[i];
  prog.instructionCount = static_cast<int>(program.instructions.size());
  prog.stepBudget = 100000;
  prepareSequencerScratch(p);  // as the load of an editing program does
  // Every controller and VST VAR holds a value: a snapshot makes a row of each.
  for (int ch = 0; ch < 16; ++ch)
    for (int mcc = 0; mcc < 128; ++mcc) p.mcc.currentValue[ch][mcc] = 1.0f + static_cast<float>(mcc % 100);
  for (int i = 1; i < kVstVarCount; ++i) p.vstVars.value[i] = 0.5f;
  t.status = kSequencerLive;
  int64_t position = int64_t{kFullRows} * 48 + 4 * static_cast<int64_t>(kSamplesPerBar);
  int64_t worstWork = 0;
  double worstSeconds = 0.0;
  for (auto _ : state) {
    p.samplepos = position;
    const double began = threadSeconds();
    runSequencerBlock(p, position, position + kBlock);
    const double seconds = threadSeconds() - began;
    if (seconds > worstSeconds) worstSeconds = seconds;
    if (t.workThisBlock > worstWork) worstWork = t.workThisBlock;
    position += kBlock;
    if (t.resumeSlot < 0) t.cursor = t.rowCount;  // a finished run: the tape is at its end again
  }
  state.counters["rows_touched_worst"] = static_cast<double>(worstWork);
  // The slowest single block (the mean is the benchmark's time).
  state.counters["worst_block_us"] = worstSeconds * 1e6;
  state.SetItemsProcessed(state.iterations());
}
// A chord of 10 notes released together in MERGE into a full tape whose
// cursor stands near its start (the notes land among the played rows, before
// every row still to play), at the sample rate of the argument with a row
// every millisecond: the recording and the sequencer's share of each block
// while the batch goes in and the tape plays on, per 512-sample block.
// Between two chords the tape is laid out afresh (not timed). The slowest
// block and the most page faults a block took are counters.
void BM_ChordRecordedIntoAFullTapePerBlock(benchmark::State& state) {
  const float rate = static_cast<float>(state.range(0));
  SequencerInstance instance(rate);
  Plugin& p = instance.plugin();
  Tape& t = p.tape;
  constexpr int kFullRows = kTapeRowLimit - 10;
  const int64_t spacing = static_cast<int64_t>(rate) / 1000;
  const int64_t bar = static_cast<int64_t>(2.0f * rate);
  int64_t position = 0;
  auto layOut = [&] {
    position = 4 * bar;
    const int64_t first = position - 10 * spacing;
    for (int i = 0; i < kFullRows; ++i) {
      const int64_t time = first + int64_t{i} * spacing;
      t.rows[i] =
          TapeRow{time, time + spacing / 2, 48.0f + static_cast<float>(i % 24), 1 + i % 15, 100.0f, 0.0f};
    }
    t.rowCount = kFullRows;
    t.origin = first;
    t.cursor = 10;
    t.recordFrom = kTapeTimeLimit;
  };
  layOut();
  t.status = kSequencerMerge;
  WorstBlock worst;
  bool chordWaits = true;
  for (auto _ : state) {
    if (!chordWaits && !tapeWorkPending(t)) {
      state.PauseTiming();
      layOut();
      state.ResumeTiming();
      chordWaits = true;
    }
    p.samplepos = position;
    worst.begin();
    {
      AudioCallbackScope scope(p);
      runSequencerBlock(p, position, position + kBlock);
      if (chordWaits) {
        // The notes start between the tape's first rows and end together.
        for (int k = 0; k < 10; ++k)
          recordNoteRow(p, position - 10 * spacing + spacing / 5 + k * (spacing * 5) / 6,
                        position - spacing / 5, 60.0f + static_cast<float>(k), 0, 90.0f, 30.0f);
        chordWaits = false;
      }
    }
    worst.end(t.workThisBlock);
    position += kBlock;
  }
  worst.report(state);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChordRecordedIntoAFullTapePerBlock)
    ->Arg(44100)
    ->Arg(48000)
    ->Arg(96000)
    ->Iterations(300)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("min",
                        [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
    ->ComputeStatistics("max",
                        [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });

// A tempo change at every block (the bar length alternates between two
// tempos) while a full tape plays, at the sample rate of the argument: the
// rescale sweeps round the tape within each block's work while every row
// plays at its rescaled time. Items are 512-sample blocks; the slowest block
// and the most page faults a block took are counters.
void BM_TempoChangeEveryBlockOnAFullTape(benchmark::State& state) {
  SequencerInstance instance;
  Plugin& p = instance.plugin();
  Tape& t = p.tape;
  const double rate = static_cast<double>(state.range(0));
  const float bar = static_cast<float>(rate * 2.0);  // 120 BPM, 4/4
  constexpr int kFullRows = kTapeFileLimit - 1;
  for (int i = 0; i < kFullRows; ++i) {
    const int64_t time = int64_t{i} * 48;
    t.rows[i] = TapeRow{time, time + 24, 1007.0f, i % 16, 100.0f, 0.0f};
  }
  t.rowCount = kFullRows;
  t.origin = 0;
  t.cursor = 0;
  t.status = kSequencerLive;
  p.render.samplesPerBar = bar;
  t.recordedSamplesPerBar = bar;
  int64_t position = 0;
  WorstBlock worst;
  bool faster = false;
  for (auto _ : state) {
    faster = !faster;
    p.render.samplesPerBar = faster ? bar * 0.99f : bar;
    p.samplepos = position;
    worst.begin();
    runSequencerBlock(p, position, position + kBlock);
    worst.end(t.workThisBlock);
    position += kBlock;
  }
  worst.report(state);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TempoChangeEveryBlockOnAFullTape)
    ->Arg(44100)
    ->Arg(96000)
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("min",
                        [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
    ->ComputeStatistics("max",
                        [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });

// A tape of `notes` notes on one beat (first argument: 100000, or 3 for an
// ordinary chord), played by the tape pattern example's OSCG layer at
// 44.1 kHz in 512-sample blocks through processReplacing. Each iteration
// starts from the same state: the instance suspended and resumed, so that
// no voice sounds (second argument 0), or with 256 voices of host notes
// sounding, the instrument's whole polyphony (second argument 1). Figures,
// in processor time of the audio thread:
// - beat_block_us: the block the beat falls in, the block that takes the
//   due rows. Held to budget_us, the block's length in real time, with no
//   voice sounding before: that is the tape's own cost (the rows' intake,
//   note on, voice starts and the first block of the voices it started).
// - next_blocks_us, next_blocks_worst_us: the seven blocks after it, which
//   play the rows it left. As they add voices up to the polyphony, their
//   cost becomes the polyphony's (sounding voices, not the tape).
// - busy_block_us (second argument 1): a block of the same 256 voices just
//   before the beat, without due rows; beat_block_us - busy_block_us is the
//   tape's share there.
// - voice_starts_beat: the voices the beat block started; blocks_carried the
//   measured blocks that left due rows for the next (Tape::blocksCarried).
// Items are blocks.
void BM_TapeNotesDueAtOnce(benchmark::State& state) {
  constexpr float kRate = 44100.0f;
  constexpr int kNextBlocks = 7;
  const int notes = static_cast<int>(state.range(0));
  const bool busy = state.range(1) != 0;
  const std::string instrument =
      "VSTVARS 1\r\nSEQUENCERI \"ACTIVATE 0\"\r\n"
      "VSTVAR 0, 0, \"Tape\", \"\", 0, 4, 4, \"REWIND\", \"PAUSE\", \"SEQ. ONLY\", \"LIVE\", \"MERGE\"\r\n"
      "GAINENV 1, 0, 0.002, 0, 0.2, 0.3, 0.1\r\nLAYER\r\nOUT = 0.3 * OSCG(\"Og\")\r\n";
  bench::BenchInstance instance(instrument, kRate, kBlock);
  if (!instance.defaultSettings()) {
    state.SkipWithError("the data folder does not hold the default Settings.ini");
    return;
  }
  Plugin& p = instance.plugin();
  Tape& t = p.tape;
  auto timed = [&](double& total, double& worst) {
    const double began = threadSeconds();
    benchmark::DoNotOptimize(instance.render(1));
    const double seconds = threadSeconds() - began;
    total += seconds;
    worst = std::max(worst, seconds);
  };
  double beat = 0.0, beatWorst = 0.0, next = 0.0, nextWorst = 0.0, idle = 0.0, idleWorst = 0.0;
  int64_t starts = 0;
  int64_t carried = 0;
  int64_t faults = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Silence, then LIVE (the suspend rewinds the status it set itself).
    p.suspend();
    p.resume();
    p.setParameter(0, 0.75f);
    instance.render(1);
    if (t.status != kSequencerLive) {
      state.SkipWithError("the tape does not play");
      break;
    }
    if (busy) {
      instance.startVoices(kVoiceCount);
      instance.render(2);
    }
    state.ResumeTiming();
    if (busy) timed(idle, idleWorst);
    state.PauseTiming();
    const int64_t at = p.samplepos + 100;
    for (int i = 0; i < notes; ++i)
      t.rows[i] = TapeRow{at, at + 4000, 40.0f + static_cast<float>(i % 60), 0, 100.0f, 0.0f};
    t.rowCount = notes;
    t.origin = at;
    t.cursor = 0;
    const int64_t carriedBefore = t.blocksCarried;
    state.ResumeTiming();
    const int64_t faultsBefore = test::threadPageFaults();
    timed(beat, beatWorst);
    faults = std::max(faults, test::threadPageFaults() - faultsBefore);
    starts += t.voiceStartsThisBlock;
    for (int b = 0; b < kNextBlocks; ++b) timed(next, nextWorst);
    carried += t.blocksCarried - carriedBefore;
  }
  const double n = static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  state.counters["beat_block_us"] = beat / n * 1e6;
  state.counters["beat_block_worst_us"] = beatWorst * 1e6;
  state.counters["budget_us"] = kBlock / static_cast<double>(kRate) * 1e6;
  state.counters["next_blocks_us"] = next / (n * kNextBlocks) * 1e6;
  state.counters["next_blocks_worst_us"] = nextWorst * 1e6;
  if (busy) state.counters["busy_block_us"] = idle / n * 1e6;
  state.counters["voice_starts_beat"] = static_cast<double>(starts) / n;
  state.counters["blocks_carried"] = static_cast<double>(carried) / n;
  state.counters["page_faults_beat"] = static_cast<double>(faults);
  state.SetItemsProcessed(state.iterations() * (kNextBlocks + 1));
}
BENCHMARK(BM_TapeNotesDueAtOnce)
    ->ArgNames({"notes", "busy"})
    ->Args({3, 0})
    ->Args({100000, 0})
    ->Args({3, 1})
    ->Args({100000, 1})
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(20);

BENCHMARK(BM_WorstProgramRunPerBlock)
    ->DenseRange(0, static_cast<int64_t>(wholeTapePrograms().size()) - 1)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("min",
                        [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
    ->ComputeStatistics("max",
                        [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });

}  // namespace
}  // namespace velostrin
