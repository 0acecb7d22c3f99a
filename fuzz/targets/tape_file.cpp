// The input as a tape file: read into the tape of an instrument whose
// sequencer plays, then played for a few blocks. The first byte picks the
// channels the file is read for and the status the tape plays in.
#include <cstring>
#include <string>

#include "core/log.h"
#include "sequencer/sequencer.h"
#include "support/fuzz_host.h"
#include "support/fuzz_targets.h"

namespace velostrin::fuzz {

namespace {

FuzzInstance& tapeInstance() {
  FuzzInstance& i = fuzzInstance("tape_file");
  if (!i.prepared) {
    i.prepared = true;
    i.loadText("VSTVARS 4\r\nSEQUENCERI \"ACTIVATE 0\"\r\nLAYER\r\nOUT = GAIN * 0.25\r\n");
  }
  return i;
}

}  // namespace

int tapeFile(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  vst::VstTimeInfo time{};
  time.tempo = 120.0;
  time.timeSigNumerator = 4;
  time.timeSigDenominator = 4;
  time.sampleRate = kFuzzRate;
  time.flags = vst::kVstTempoValid | vst::kVstTimeSigValid | vst::kVstTransportPlaying;
  setFuzzHostTime(&time);
  FuzzInstance& instance = tapeInstance();
  Plugin& p = instance.plugin();
  clearLog(p.log);
  const uint8_t flags = data[0];
  const std::string path = writeFuzzFile("input.tap", data + 1, size - 1);

  // The host's REWIND, then the file read as the knob's load or a program's
  // LOADTAPE for a band of channels.
  instance.effect()->setParameter(instance.effect(), 0, 0.0f);
  instance.render();
  instance.dispatch(vst::effMainsChanged, 0, 0);
  if (flags & 1) {
    replaceTapeFromFile(p, path.c_str());
  } else {
    sequencerReset(p);
    p.tape.rowCount = 0;
    const int low = (flags >> 1) & 15;
    loadTapeFile(p, path.c_str(), low, low + ((flags >> 5) & 7), p.samplepos);
  }
  instance.dispatch(vst::effMainsChanged, 0, 1);
  // SEQONLY, LIVE or MERGE (0.5, 0.75, 1.0) for a few blocks.
  const int status = 2 + (flags >> 6) % 3;
  instance.effect()->setParameter(instance.effect(), 0, static_cast<float>(status) * 0.25f);
  for (int block = 0; block < 8; ++block) instance.render(512);
  return 0;
}

}  // namespace velostrin::fuzz
