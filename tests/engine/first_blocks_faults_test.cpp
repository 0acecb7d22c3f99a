// A fresh instance's first calls on a host's audio thread: the first
// processEvents and processReplacing of an instrument just loaded write no
// fresh page of the plug-in's own, and reach only a little of a thread stack
// no call has touched yet (each page of it a fault inside the render). The
// pages are read from the system's page tables (support/touched_pages.h),
// not counted as the thread's faults: a busy machine that drops pages of the
// program's code adds faults the plug-in has no part in.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/render_fixture.h"
#include "support/fresh_stack.h"
#include "support/host_note_ons.h"
#include "support/page_faults.h"
#include "support/touched_pages.h"

namespace velostrin::test {
namespace {

// The stack the first calls may reach: the render's own depth. The voice
// start's working storage (tens of kilobytes) lies in the plug-in, not there.
constexpr int64_t kFirstCallsStackPages = 8;  // 32 KB
#if defined(__SANITIZE_ADDRESS__)
constexpr int64_t kFirstCallsSanitizerPages = 1;  // the sanitizer's bookkeeping
#else
constexpr int64_t kFirstCallsSanitizerPages = 0;
#endif

class FirstBlocks : public RenderFixture {
 protected:
  // The fake host's records grow when the plug-in sends it MIDI: made room
  // for before the measured calls, so that only the plug-in's pages count.
  static void reserveHostRecord() {
    HostRecord& r = hostRecord();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.midi.reserve(1024);
    r.deltaFrames.reserve(1024);
    r.eventBlocks.reserve(1024);
    r.detunes.reserve(1024);
    r.automated.reserve(1024);
  }
};

TEST_F(FirstBlocks, AFreshInstancesFirstCallsReachLittleOfAFreshStack) {
  // Operations a voice runs once (the velocity's) and one that changes with
  // a controller: the voice start looks for both.
  const std::string text =
      "LAYER\r\na = ONVEL * 0.01\r\nb = a * 2\r\nc = a * 2\r\nOUT = SIN(FREQ) * (b + c + MCC7 * 0.001)\r\n";
  const std::vector<int> keys = {48, 52, 55, 60, 64, 67, 72, 76};
  int64_t stackPages = 0;
  int64_t pluginPages = 0;
  int64_t faults = 0;
  // Round 0 maps what the process uses once (the code's pages, tables made
  // on first use); round 1, another fresh instance, is counted.
  for (int round = 0; round < 2; ++round) {
    plugin_ = nullptr;
    load(text, 512);
    reserveHostRecord();
    HostNoteOns notes(keys, 16);
    std::vector<std::vector<float>> buffers(static_cast<size_t>(effect_->numInputs + effect_->numOutputs),
                                            std::vector<float>(512));
    std::vector<float*> pointers;
    for (std::vector<float>& b : buffers) pointers.push_back(b.data());
    float** inputs = pointers.data();
    float** outputs = pointers.data() + effect_->numInputs;
    // The fresh stack is made after the memory to watch is listed: its
    // pages are counted on their own.
    FirstTouches touches;
    touches.prepare();
    runOnFreshStack([&] {
      touches.start();
      const int64_t before = threadPageFaults();
      const int64_t stackBefore = untouchedFreshStackPages();
      dispatch(vst::effProcessEvents, 0, 0, notes.events());
      for (int b = 0; b < 4; ++b) effect_->processReplacing(effect_, inputs, outputs, 512);
      stackPages = stackBefore - untouchedFreshStackPages();
      faults = threadPageFaults() - before;
    });
    pluginPages = touches.firstTouched();
    int sounding = 0;
    for (int v = 0; v < kPostSectionIndex; ++v) sounding += voice(v).frequencyAndState > 0.0f ? 1 : 0;
    EXPECT_EQ(sounding, static_cast<int>(keys.size()));
  }
  // The thread's faults themselves, which a busy machine adds to, are only
  // recorded (the benchmarks keep such counts).
  RecordProperty("first_calls_page_faults", static_cast<int>(faults));
  RecordProperty("first_calls_stack_pages", static_cast<int>(stackPages));
  RecordProperty("first_calls_fresh_pages", static_cast<int>(pluginPages));
  if (kPageFaultsCounted) {
    EXPECT_LE(stackPages, kFirstCallsStackPages);
    EXPECT_LE(pluginPages, kFirstCallsSanitizerPages);
  }
}

}  // namespace
}  // namespace velostrin::test
