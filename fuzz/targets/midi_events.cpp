// The input as a script of what a host does on the audio thread: blocks of
// MIDI and SysEx events (hostile delta frames, data bytes and sizes
// included), the time information the host answers with (raw doubles: NaN,
// infinities, negative tempos), parameter writes, suspends and renders of
// any size up to 4096 frames. Every input starts from a fresh load.
#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"
#include "support/fuzz_host.h"
#include "support/fuzz_targets.h"

namespace velostrin::fuzz {

namespace {

// Reloaded at the start of every input, so each script runs against the same compiled program
// whatever the previous input did.
const char* const kMidiInstrument =
    "VSTVARS 4\r\nSEQUENCERI \"ACTIVATE 0\"\r\n"
    "SAMPLE 0, 0, 0, 0.5, 2, 0, 0, 0.3333, 3, 0\r\n"
    "GAINENV 1, 0, 0.002, 0, 0.04, 0.6, 0.05\r\n"
    "LAYER\r\nOUT = 0.15 * FILT(1, OSCG(\"Sg\", 0), 2500, 0)\r\n"
    "LAYER\r\nOUT = GAIN * 0.25\r\n";

// Raw deltas are any 32-bit value; otherwise 16 bits modulo 600 minus 8 give -8 to 591, so both
// negative offsets and offsets past a 64-frame block occur (0 gives -8, 65535 gives 127).
int32_t deltaFrames(FuzzInput& in, bool raw) {
  return raw ? in.value<int32_t>() : static_cast<int32_t>(in.value<uint16_t>() % 600) - 8;
}

// One byte gives 1 to 8 events; each kind byte picks SysEx when its low three bits are 7, raw
// deltas with bit 3, a free event type with bits 4 to 6 all set, and the extra note fields with
// bit 7.
void eventBlock(FuzzInstance& instance, FuzzInput& in) {
  const int count = 1 + in.byte() % 8;
  // All three vectors are sized before any pointer is taken and never grow, so the addresses
  // pushed into events stay valid through sendEvents.
  std::vector<vst::VstMidiEvent> midi(static_cast<size_t>(count));
  std::vector<vst::VstMidiSysexEvent> sysex(static_cast<size_t>(count));
  std::vector<std::vector<char>> dumps(static_cast<size_t>(count));
  std::vector<vst::VstEvent*> events;
  // When the input runs out the block is sent short, possibly with no events at all.
  for (int i = 0; i < count && !in.empty(); ++i) {
    const uint8_t kind = in.byte();
    const bool rawDelta = (kind & 8) != 0;
    if ((kind & 7) == 7) {
      vst::VstMidiSysexEvent& e = sysex[static_cast<size_t>(i)];
      e.type = vst::kVstSysExType;
      e.byteSize = sizeof e;
      e.deltaFrames = deltaFrames(in, rawDelta);
      std::vector<uint8_t> bytes = in.bytes(in.byte() % 64);
      dumps[static_cast<size_t>(i)].assign(bytes.begin(), bytes.end());
      e.dumpBytes = static_cast<vst::VstInt32>(bytes.size());
      // An empty dump goes out as a null pointer with a size of zero.
      e.sysexDump = dumps[static_cast<size_t>(i)].empty() ? nullptr : dumps[static_cast<size_t>(i)].data();
      events.push_back(reinterpret_cast<vst::VstEvent*>(&e));
    } else {
      vst::VstMidiEvent& e = midi[static_cast<size_t>(i)];
      // The type byte can name anything while byteSize stays that of a MIDI event.
      e.type = (kind & 0x70) == 0x70 ? static_cast<vst::VstInt32>(in.byte()) : vst::kVstMidiType;
      e.byteSize = sizeof e;
      e.deltaFrames = deltaFrames(in, rawDelta);
      for (int b = 0; b < 3; ++b) e.midiData[b] = static_cast<char>(in.byte());
      if (kind & 0x80) {
        e.flags = in.byte() & 1;
        e.noteLength = in.value<int32_t>();
        e.noteOffset = in.value<int32_t>();
        e.detune = static_cast<char>(in.byte());
        e.noteOffVelocity = static_cast<char>(in.byte());
      }
      events.push_back(reinterpret_cast<vst::VstEvent*>(&e));
    }
  }
  instance.sendEvents(events);
}

// A byte that is a multiple of 8 withdraws the answer, an odd one takes the whole record raw, and
// any other builds a plausible record.
void hostTime(FuzzInput& in) {
  const uint8_t how = in.byte();
  if (how % 8 == 0) {
    setFuzzHostTime(nullptr);
    return;
  }
  // Zeroed first, so every field the plausible branch leaves alone is zero.
  vst::VstTimeInfo t{};
  if (how & 1) {
    // Raw fields: every double and flag as the input has it.
    t = in.value<vst::VstTimeInfo>();
  } else {
    // Plausible fields with a few raw ones.
    static const double kTempos[] = {120.0, 60.0, 0.0, -120.0, 1e-9, 1e30, 999.0, 20.0};
    t.tempo = kTempos[in.byte() % 8];
    t.timeSigNumerator = static_cast<int8_t>(in.byte());
    t.timeSigDenominator = static_cast<int8_t>(in.byte());
    // Positions come in eighths of a quarter and in half quarters, and the cycle end is 0 to 255.
    t.ppqPos = static_cast<double>(in.value<int16_t>()) / 8.0;
    t.barStartPos = static_cast<double>(in.value<int16_t>()) / 2.0;
    t.samplePos = static_cast<double>(in.value<int32_t>());
    t.sampleRate = kFuzzRate;
    t.cycleStartPos = 0.0;
    t.cycleEndPos = static_cast<double>(in.byte());
    t.flags = in.value<vst::VstInt32>();
  }
  setFuzzHostTime(&t);
}

}  // namespace

int midiEvents(const uint8_t* data, size_t size) {
  FuzzInstance& instance = fuzzInstance("midi_events");
  // Clears the transport the previous input left before the load runs.
  setFuzzHostTime(nullptr);
  instance.loadText(kMidiInstrument);
  clearLog(instance.plugin().log);
  FuzzInput in(data, size);
  for (int step = 0; step < 96 && !in.empty(); ++step) {
    // Three of the eight values send an event block, so events are the most frequent step.
    switch (in.byte() % 8) {
      case 0:
      case 1:
      case 2:
        eventBlock(instance, in);
        break;
      case 3:
        hostTime(in);
        break;
      case 4:
        // 1 to 1024 frames: 1023 modulo 1024 plus 1 gives 1024.
        instance.render(1 + in.value<uint16_t>() % 1024);
        break;
      case 5: {
        const vst::VstInt32 index = in.byte();
        // The raw branch lets NaN, infinities and values outside 0 to 1 through; the other gives a
        // byte over 255.
        const float value = (in.byte() & 1) ? in.value<float>() : static_cast<float>(in.byte()) / 255.0f;
        instance.effect()->setParameter(instance.effect(), index, value);
        break;
      }
      case 6:
        instance.dispatch(vst::effMainsChanged, 0, 0);
        instance.dispatch(vst::effMainsChanged, 0, 1);
        break;
      default:
        eventBlock(instance, in);
        instance.render();
        break;
    }
  }
  // A last render plays whatever the final step queued; the transport is then cleared for whatever
  // runs next.
  instance.render();
  setFuzzHostTime(nullptr);
  return 0;
}

}  // namespace velostrin::fuzz
