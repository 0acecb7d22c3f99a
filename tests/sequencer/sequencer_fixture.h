// An instrument whose sequencer is driven by VAR 0, loaded through the real
// loader, with helpers to put rows on the tape, read them back, change the
// status the way a host does and follow the notes the tape starts.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/plugin.h"
#include "midi/midi_fixture.h"
#include "sequencer/sequencer.h"

namespace velostrin::test {

// One row as the tests write and compare it.
struct Row {
  int64_t on;
  int64_t off;
  float code;
  int channel;
  float value;
  float offVelocity = 0.0f;
  bool operator==(const Row& o) const {
    return on == o.on && off == o.off && code == o.code && channel == o.channel && value == o.value &&
           offVelocity == o.offVelocity;
  }
};

inline std::ostream& operator<<(std::ostream& os, const Row& r) {
  return os << "{" << r.on << ", " << r.off << ", " << r.code << ", ch " << r.channel << ", " << r.value
            << ", " << r.offVelocity << "}";
}

class SequencerFixture : public MidiFixture {
 protected:
  // 120 BPM in 4/4 at 48 kHz: a bar is 96000 samples, a tape-file unit 48000.
  static constexpr int64_t kBar = 96000;

  // Loads an instrument with VAR 0 as the sequencer VAR (ACTIVATE), the
  // given COMMON lines and one LAYER open to every note.
  void loadSequencer(const std::string& common = "", const std::string& activate = "ACTIVATE 0") {
    loadLayers(1, "VSTVARS 4\r\nSEQUENCERI \"" + activate + "\"\r\n" + common);
  }

  Tape& tape() { return plugin().tape; }

  void setTape(const std::vector<Row>& rows, int64_t origin) {
    Tape& t = tape();
    t.rowCount = 0;
    for (const Row& r : rows)
      t.rows[t.rowCount++] = TapeRow{r.on, r.off, r.code, r.channel, r.value, r.offVelocity};
    t.origin = origin;
    t.recordFrom = kTapeTimeLimit;
    t.cursor = 0;
  }

  std::vector<Row> rows() {
    std::vector<Row> out;
    const Tape& t = tape();
    for (int i = 0; i < t.rowCount; ++i) {
      const TapeRow& r = t.rows[i];
      out.push_back(Row{r.onTime, r.offTime, r.code, r.channel, r.value, r.offVelocity});
    }
    return out;
  }

  // The host's parameter write of the sequencer VAR (status 0..4).
  void hostSetsStatus(int status) { effect_->setParameter(effect_, 0, static_cast<float>(status) * 0.25f); }

  // Renders one block and returns the trigger times of the voices it
  // started, in the order of their times.
  std::vector<int64_t> renderAndCollectStarts(int n = kBlock) {
    uint32_t before[kVoiceCount];
    for (int i = 0; i < kVoiceCount; ++i) before[i] = voice(i).startCount;
    render(n);
    std::vector<int64_t> starts;
    for (int i = 0; i < kVoiceCount; ++i)
      if (voice(i).startCount != before[i]) starts.push_back(voice(i).triggerTime);
    std::sort(starts.begin(), starts.end());
    return starts;
  }

  std::filesystem::path tempFile(const std::string& name) { return home_.path() / name; }
};

}  // namespace velostrin::test
