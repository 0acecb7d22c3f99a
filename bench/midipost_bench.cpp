// Cost of the MIDIPOST runner per note event: one run of a 20-operation
// program (arithmetic, shaping functions, a curve and an MCC read over the
// note registers), as note on and note off make it for every note event.
#include <benchmark/benchmark.h>

#include "bench_support.h"

#include <string>

#include "core/plugin.h"
#include "language/midipost_compiler.h"
#include "midi/midipost_runner.h"

namespace velostrin {
namespace {

const char* const kMidipostStatements[] = {
    "NOTE = NOTE + 0.25",     "NOTE = NOTE - 0.25",       "ONVEL = ONVEL * 0.99",  "ONVEL = ONVEL / 0.99",
    "AFTER = AFTER + 0.01",   "AFTER = SAT(AFTER)",       "DTRIG = ABS(DTRIG)",    "DDUR = DDUR * 1.01",
    "DDUR = DDUR / 1.01",     "OFFVEL = SAT2(OFFVEL)",    "NOTE = SEMI(NOTE, 0)",  "ONVEL = POWABS(ONVEL, 1)",
    "AFTER = SIGM(AFTER, 1)", "DTRIG = DTRIG + 0.001",    "DTRIG = DTRIG - 0.001", "NOTE = ROUND(NOTE)",
    "OFFVEL = OFFVEL * 1",    "ONVEL = CURVE(-1, ONVEL)", "AFTER = MCC2(7)",       "DDUR = FLOOR(DDUR)",
};

std::string midipostInstrument() {
  std::string text;
  for (const char* s : kMidipostStatements) text += std::string("MIDIPOST \"") + s + "\"\r\n";
  return text + "LAYER\r\nOUT = 0\r\n";
}

void BM_MidipostRunnerPerNoteEvent(benchmark::State& state) {
  static bench::BenchInstance instance(midipostInstrument(), 48000.0f, 512);
  Plugin& p = instance.plugin();
  if (!instance.loaded()) {
    state.SkipWithError("the instrument did not load");
    return;
  }
  MidipostProgram* program = acquireMidipostProgram(p.midipost);
  p.mcc.currentValue[0][kMccKey] = 60.0f;
  p.mcc.currentValue[0][kMccKey + 2] = 100.0f;
  for (auto _ : state) {
    float* r = program->registers;
    r[kMidipostNote] = 60.0f;
    r[kMidipostOnVelocity] = 0.8f;
    r[kMidipostOffVelocity] = 0.5f;
    r[kMidipostAftertouch] = 0.0f;
    r[kMidipostTriggerDelay] = 0.0f;
    r[kMidipostDuration] = 0.25f;
    runMidipostProgram(p, *program, 0, 1, p.samplepos);
    benchmark::DoNotOptimize(r[kMidipostNote]);
  }
  state.counters["operations"] = program->operationCount;
  state.SetItemsProcessed(state.iterations());
  releaseMidipostProgram(p.midipost, program);
}
BENCHMARK(BM_MidipostRunnerPerNoteEvent);

}  // namespace
}  // namespace velostrin
