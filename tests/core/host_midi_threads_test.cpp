// test-labels: threads
// While the host's audio thread keeps processing, its user threads restore
// projects and make MIDI of their own: the host gets every message from
// processReplacing only (the strict fake host fails anything else), each
// producer's messages in the order made.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/core_fixture.h"
#include "core/host_events.h"
#include "core/state_chunk.h"

namespace velostrin::test {
namespace {

class HostMidiThreads : public StrictHostFixture {};

TEST_F(HostMidiThreads, RestoresAndUserMidiLeaveOnlyFromProcessReplacing) {
  // The pedal as imported instruments map it: CC 64 and the HOLD switch
  // follow each other.
  const std::filesystem::path file = instrumentFolder() / "pedal.txt";
  {
    FILE* f = std::fopen(file.string().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(
        "VSTVARS 2\r\nVSTVAR 1, 0, \"HOLD\", \"\", 0, 1, 4, \"OFF\", \"ON\"\r\nMIDICC 64, 0, 1\r\nPEDAL "
        "64\r\n"
        "LAYER\r\nOUT = 0\r\n",
        f);
    std::fclose(f);
  }
  Plugin& p = create();
  dispatch(vst::effSetSampleRate, 0, 0, nullptr, 44100.0f);
  dispatch(vst::effSetBlockSize, 0, 64);
  dispatch(vst::effMainsChanged, 0, 1);
  std::vector<char> record(512, '\0');
  const std::string path = file.string();
  std::memcpy(record.data() + offsetof(PluginChunk, instrumentPath), path.data(), path.size());
  dispatch(vst::effSetChunk, 0, static_cast<vst::VstIntPtr>(record.size()), record.data());
  process(64);
  effect_->setParameter(effect_, 1, 1.0f);  // the pedal down, saved so
  process(64);
  void* data = nullptr;
  const vst::VstIntPtr size = dispatch(vst::effGetChunk, 0, 0, &data);
  const std::vector<char> saved(static_cast<char*>(data), static_cast<char*>(data) + size);
  hostRecord().clear();

  constexpr int kRestores = 4;
  constexpr int kNumbered = 300;
  std::atomic<int> running{2};
  std::thread restorer([&] {
    for (int i = 0; i < kRestores; ++i) {
      std::vector<char> bytes = saved;
      effect_->dispatcher(effect_, vst::effSetChunk, 0, static_cast<vst::VstIntPtr>(bytes.size()),
                          bytes.data(), 0.0f);
      effect_->setParameter(effect_, 1, 0.0f);
    }
    --running;
  });
  std::thread other([&] {
    for (int i = 0; i < kNumbered; ++i)
      sendHostMidi(p, 0xB1, static_cast<uint8_t>(i & 127), static_cast<uint8_t>(i >> 7), 0);
    --running;
  });
  while (running.load() > 0) {
    process(64);
    std::this_thread::yield();
  }
  restorer.join();
  other.join();
  process(64);
  process(64);

  int pedalDowns = 0;
  int next = 0;
  for (const std::string& m : hostRecord().sent()) {
    unsigned status = 0, d1 = 0, d2 = 0;
    ASSERT_EQ(std::sscanf(m.c_str(), "%x %x %x", &status, &d1, &d2), 3);
    if (status == 0xB0 && d1 == 64 && d2 == 127) ++pedalDowns;
    if (status == 0xB1) {
      EXPECT_EQ(static_cast<int>(d1 + 128 * d2), next++);
    }
  }
  EXPECT_EQ(next, kNumbered);
  EXPECT_GE(pedalDowns, kRestores);
}

}  // namespace
}  // namespace velostrin::test
