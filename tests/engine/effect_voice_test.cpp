// The effect families inside voices and the POST section of a loaded
// instrument: lines from the plug-in's pool handed back when voices end and
// kept, pages touched, across suspends; the reserve sized from the lines and
// the voices that can sound; re-use without clearing; no page fault in the
// render for a chord; a voice that cannot have its line (one log line, no
// crash), and POST rings silent after a suspend.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sys/resource.h>
#endif

#include "engine/buffer_pool.h"
#include "engine/operation_memory.h"
#include "engine/render_fixture.h"
#include "support/host_note_ons.h"
#include "support/page_faults.h"
#include "support/touched_pages.h"

namespace velostrin::test {
namespace {

int countIn(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class EffectVoices : public RenderFixture {
 protected:
  // Both outputs of a note on key 60 over `blocks` blocks.
  std::vector<float> noteOutput(int blocks) {
    std::vector<float> all;
    EXPECT_GE(play(60), 0);
    for (int b = 0; b < blocks; ++b) {
      const std::vector<std::vector<float>>& out = render();
      for (int c = 0; c < 2; ++c)
        all.insert(all.end(), out[static_cast<size_t>(c)].begin(), out[static_cast<size_t>(c)].end());
    }
    return all;
  }

  // What the pool holds once no line is on its way: the worker that keeps
  // refilled sizes topped up hands its lines over when it gets to them, and
  // they count only once collected (at most 20 s).
  int64_t settledBytes() {
    if (!plugin_) return 0;
    BufferPool& pool = plugin().bufferPool;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      pool.collectRefills();
      if (pool.refillsInFlight() == 0 || std::chrono::steady_clock::now() > end) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pool.bytesHeld();
  }

  // Ends every voice the way a host's suspend does and waits until the
  // lines they gave back are collected.
  void quiet() {
    if (!plugin_) return;
    dispatch(vst::effMainsChanged, 0, 0);
    settledBytes();
  }
};

TEST_F(EffectVoices, EndedVoicesHandTheirLinesBackAndNewVoicesReuseThem) {
  // A voice whose NIDELAY echoes its first sample after 10 samples, then goes
  // silent and ends.
  load(
      "LAYER\r\nHOLD c = 0\r\nc = c + 1\r\nx = 0\r\nIF c > 1 GOTO A\r\nx = 1\r\nLABEL A\r\n"
      "OUT = NIDELAY(x, 0.0002) + x\r\n");
  BufferPool& pool = plugin().bufferPool;
  const int64_t outBefore = pool.buffersOut();
  const int64_t idleBefore = pool.idleBuffers();  // the lines set aside at resume
  ASSERT_GE(idleBefore, 1);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const int v = play(60);
    ASSERT_GE(v, 0);
    EXPECT_EQ(pool.buffersOut(), outBefore + 1);
    const std::vector<float> out = renderChannel(1);
    EXPECT_EQ(out[0], 1.0f);
    for (int n = 1; n < kBlock; ++n) EXPECT_EQ(out[static_cast<size_t>(n)], n == 10 ? 1.0f : 0.0f) << n;
    voice(v).releaseTime = plugin().samplepos;
    renderChannel(24);  // released and silent for 30 ms: the voice ends
    EXPECT_EQ(voice(v).operations, nullptr);
    EXPECT_EQ(pool.buffersOut(), outBefore);
    EXPECT_EQ(pool.idleBuffers(), idleBefore);  // no new line: one of the same every round
  }
}

// Pages a sanitizer's bookkeeping may write first in a block that writes no
// fresh page of its own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int64_t kSanitizerPageFaults = 16;
#else
constexpr int64_t kSanitizerPageFaults = 0;
#endif

// The chords of the tests: 64 keys from 30 up.
std::vector<int> chordKeys(int count) {
  std::vector<int> keys;
  for (int k = 0; k < count; ++k) keys.push_back(30 + k);
  return keys;
}

// What a test sees of a voice's pooled buffers.
struct PooledBuffers {
  int count = 0;
  int prefaulted = 0;
};
PooledBuffers pooledBuffersOf(const Voice& voice) {
  PooledBuffers b;
  for (int i = 0; i < voice.operationCount; ++i) {
    const Operation& op = voice.operations[i];
    if (op.stateBufferLazy != kStateBufferPooled) continue;
    ++b.count;
    b.prefaulted += BufferPool::prefaulted(op.stateBuffer) ? 1 : 0;
  }
  return b;
}

TEST_F(EffectVoices, AChordOfVoicesWithTheirOwnReverbMapsNoMemoryInTheRender) {
  // 64 voices with a REVERB each, and a POST line, struck at once through the
  // host's event entry: the render that starts and plays them maps no page
  // (the voices start in it); every buffer a voice takes there was made,
  // pages touched, at the load; after a suspend and resume the same buffers
  // serve the next chord, nothing made again.
  load(
      "POST\r\nOUT = DELAYF(OUT, 0.0005, 0.5)\r\n"
      "LAYER\r\nOUT = REVERB(0.1, 0.6, 0.6, 3000, 1)\r\n",
      512);
  BufferPool& pool = plugin().bufferPool;
  const int64_t held = pool.bytesHeld();
  HostNoteOns chord(chordKeys(64));
  HostNoteOns noteOffs(chordKeys(64));
  for (int i = 0; i < 64; ++i)
    reinterpret_cast<vst::VstMidiEvent*>(reinterpret_cast<vst::VstEvents*>(noteOffs.events())->events[i])
        ->midiData[0] = static_cast<char>(0x80);
  // The event queue's and the render's own first-use pages, before the chord.
  dispatch(vst::effProcessEvents, 0, 0, noteOffs.events());
  renderChannel(2, 0, 512);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const int64_t idle = pool.idleBuffers();
    EXPECT_GE(idle, 64);
    dispatch(vst::effProcessEvents, 0, 0, chord.events());
    FirstTouches touches;
    touches.start();
    const int64_t faultsBefore = test::threadPageFaults();
    render(512);
    render(512);
    // Lines mapped in the render would write 768 fresh pages (12 rings of 64
    // voices in the first block); a sanitizer's own bookkeeping writes a few.
    // The pages are read from the page tables: the thread's faults, to which
    // a busy machine adds faults of its own (pages of the program's code
    // dropped and read back), are only recorded; the benchmark
    // BM_ReverbChordWorstBlock keeps them.
    RecordProperty("chord_page_faults_round_" + std::to_string(round),
                   static_cast<int>(test::threadPageFaults() - faultsBefore));
    if (test::kPageFaultsCounted) {
      EXPECT_LE(touches.firstTouched(), kSanitizerPageFaults);
    }
    EXPECT_EQ(pool.idleBuffers(), idle - 64);
    int sounding = 0;
    for (int v = 0; v < kVoiceCount; ++v) {
      const PooledBuffers b = pooledBuffersOf(plugin().voices.voices[v]);
      if (b.count == 0) continue;
      ++sounding;
      EXPECT_EQ(b.count, 1) << "voice " << v;
      EXPECT_EQ(b.prefaulted, 1) << "voice " << v;
    }
    EXPECT_EQ(sounding, 64);
    const Voice& post = plugin().voices.voices[kPostSectionIndex];
    EXPECT_EQ(pooledBuffersOf(post).prefaulted, 1);
    dispatch(vst::effMainsChanged, 0, 0);
    dispatch(vst::effMainsChanged, 0, 1);
    // The suspend kept the voices' lines, and the resume made none.
    EXPECT_EQ(pool.bytesHeld(), held);
    EXPECT_EQ(pool.idleBuffers(), idle);
  }
}

// Waits until the pool's worker has handed back every line asked of it.
void waitForWorker(BufferPool& pool) {
  for (int i = 0; i < 20000 && pool.refillsInFlight() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    pool.collectRefills();
  }
  EXPECT_EQ(pool.refillsInFlight(), 0);
}

// Voices sounding, and how many of their pooled lines were handed out with
// only their heads touched.
struct ChordLines {
  int sounding = 0;
  int lines = 0;
  int headsOnly = 0;
};
ChordLines chordLinesOf(const Plugin& p) {
  ChordLines c;
  for (int v = 0; v < kVoiceCount; ++v) {
    const Voice& voice = p.voices.voices[v];
    if (!voice.operations) continue;
    ++c.sounding;
    for (int i = 0; i < voice.operationCount; ++i) {
      const Operation& op = voice.operations[i];
      if (op.stateBufferLazy != kStateBufferPooled) continue;
      ++c.lines;
      c.headsOnly += BufferPool::headsOnly(op.stateBuffer) ? 1 : 0;
    }
  }
  return c;
}

TEST_F(EffectVoices, LinesAControllerSizesWaitWithTheirHeadsTouchedAndTheWorkerMapsTheRest) {
  // Delay times and reverb layouts read from a controller take lines as
  // long as the longest delay: the load makes a chord's worth of them (as
  // far as kHeadLinesBytes of address space goes) with
  // only the heads of their rings touched, so a chord struck in one block
  // maps no page in its first blocks however far behind the worker is; the
  // worker runs, and once the voices end their lines come back whole (a
  // suspend and resume keeps them and makes none).
  struct Case {
    const char* instrument;
    int64_t lines;           // per voice
    int64_t headsOnlyLines;  // per voice, at the first chord
  };
  const Case cases[] = {
      {"LAYER\r\nOUT = DELAYF(SIN(FREQ), 0.3 + MCC1 / 127, 0.5)\r\n", 1, 1},
      // The whole lines the one before played are kept.
      {"LAYER\r\nOUT = PPDELAY(SIN(FREQ), MCC1, 0.5, 0.2, 800) + DELAYF(SIN(FREQ), MCC2, 0.5)\r\n", 2, 0},
      {"LAYER\r\nOUT = REVERB(SIN(FREQ), 0.6, 0.6, 3000, 1 + MCC1)\r\n", 1, 1},
      {"LAYER\r\nOUT = REVERB3(SIN(FREQ), 0.5, 0.3, 5000, MCC1, 5, 4, 3, 2, 0.6)\r\n", 1, 1},
      {"POLY 3\r\nLAYER\r\nOUT = REVERB(SIN(FREQ), 0.6, 0.6, 3000, 1 + MCC1)\r\n", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.instrument);
    load(c.instrument, 512);
    BufferPool& pool = plugin().bufferPool;
    EXPECT_TRUE(pool.refilling());
    // A chord's worth of voices, as far as kHeadLinesBytes of lines go.
    const int chord = static_cast<int>(pool.idleBuffers() / c.lines);
    ASSERT_GT(chord, 0);
    EXPECT_EQ(pool.idleBuffers(), c.lines * chord);
    // kHeadLinesBytes bounds the lines' floats, their headers aside: lines
    // of a size that divides it (the default MAXDLY's) make a whole chord.
    const int64_t floatBytes = pool.bytesHeld() - pool.idleBuffers() * kBufferHeaderBytes;
    EXPECT_LE(floatBytes, kHeadLinesBytes);
    EXPECT_EQ(chord, std::min({int64_t{voicesThatCanSound(plugin())}, kReservedChordVoices,
                               kHeadLinesBytes / (floatBytes / chord)}));
    HostNoteOns notes(chordKeys(chord));
    HostNoteOns noteOffs(chordKeys(chord));
    for (int i = 0; i < chord; ++i)
      reinterpret_cast<vst::VstMidiEvent*>(reinterpret_cast<vst::VstEvents*>(noteOffs.events())->events[i])
          ->midiData[0] = static_cast<char>(0x80);
    dispatch(vst::effProcessEvents, 0, 0, noteOffs.events());
    renderChannel(2, 0, 512);  // the event queue's and the render's own first-use pages
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      dispatch(vst::effProcessEvents, 0, 0, notes.events());
      const int64_t faultsBefore = test::threadPageFaults();
      for (int b = 0; b < static_cast<int>(kLineHeadBlocks); ++b) render(512);
      // The faults themselves are kept by the benchmark BM_ReverbChordWorstBlock
      // (page_faults_per_block): on a busy machine the system adds faults of
      // its own (pages of the program's code dropped and read back), so here
      // they are only recorded. What keeps them away is checked below: the
      // chord takes the lines made at the load, heads touched, and the render
      // makes none.
      RecordProperty("chord_page_faults", static_cast<int>(test::threadPageFaults() - faultsBefore));
      const ChordLines taken = chordLinesOf(plugin());
      EXPECT_EQ(taken.sounding, chord);
      EXPECT_EQ(taken.lines, c.lines * chord);
      // The first chord takes the lines made at the load, the second the
      // lines the first played, whole.
      EXPECT_EQ(taken.headsOnly, round == 0 ? c.headsOnlyLines * chord : 0);
      EXPECT_EQ(pool.idleBuffers(), 0);
      dispatch(vst::effMainsChanged, 0, 0);  // the voices end, their lines go back
      waitForWorker(pool);
      dispatch(vst::effMainsChanged, 0, 1);
      EXPECT_EQ(pool.idleBuffers(), c.lines * chord);
      EXPECT_EQ(pool.buffersOut(), 0);
    }
  }
  load("LAYER\r\nOUT = REVERB(0.1, 0.6, 0.6, 3000, 1)\r\n", 512);
  EXPECT_FALSE(plugin().bufferPool.refilling());  // constant layouts: the whole chord set aside
}

TEST_F(EffectVoices, AChordPastTheReserveSoundsAndItsLinesComeBackTouched) {
  // POLY 80: a chord of 80 voices whose REVERB layout a controller decides.
  // 64 voices take lines made at the load (heads touched), the others lines
  // made in the render that the worker maps as they play, and every voice
  // sounds. Once the chord is over every line comes back touched, and the
  // resume keeps a chord's worth of them, so the next chord maps nothing in
  // the render.
  load("POLY 80\r\nLAYER\r\nOUT = REVERB(SIN(FREQ), 0.6, 0.6, 3000, 1 + MCC1)\r\n", 512);
  BufferPool& pool = plugin().bufferPool;
  ASSERT_EQ(pool.idleBuffers(), kReservedChordVoices);
  HostNoteOns chord(chordKeys(80));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    dispatch(vst::effProcessEvents, 0, 0, chord.events());
    render(512);
    int sounding = 0;
    int touched = 0;
    for (int v = 0; v < kVoiceCount; ++v) {
      const PooledBuffers b = pooledBuffersOf(plugin().voices.voices[v]);
      if (b.count == 0) continue;
      ++sounding;
      touched += b.prefaulted;
    }
    EXPECT_EQ(sounding, 80);
    EXPECT_EQ(touched, 64);
    // The first chord's 64 lines were made at the load, heads touched; the
    // second's were played whole by the first.
    EXPECT_EQ(chordLinesOf(plugin()).headsOnly, round == 0 ? 64 : 0);
    float peak = 0.0f;
    for (float x : render(512)[0]) peak = std::fmax(peak, std::fabs(x));
    EXPECT_GT(peak, 0.0f);
    dispatch(vst::effMainsChanged, 0, 0);  // the voices end, their lines go back
    waitForWorker(pool);
    EXPECT_EQ(pool.idleBuffers(), 80);
    dispatch(vst::effMainsChanged, 0, 1);
    EXPECT_EQ(pool.idleBuffers(), 64);
    EXPECT_EQ(pool.bytesHeld(), 64 * (kReverbFixedBufferFloats * 4 + 64));
  }
}

TEST_F(EffectVoices, TheReserveIsSizedFromTheLinesAndTheVoicesThatCanSound) {
  // A CHORUS line of 32768 floats per voice: POLY 4 sets four aside, the
  // default polyphony a chord of 64; a LAYER with two lines twice as many; a
  // plain instrument none, and the lines of the one before go.
  struct Case {
    const char* instrument;
    int64_t idle;
  };
  const Case cases[] = {
      {"POLY 4\r\nLAYER\r\nOUT = CHORUS(2, 0.1, 0.01, 0.001, 1, 0.5)\r\n", 4},
      {"POLY -2\r\nLAYER\r\nOUT = CHORUS(2, 0.1, 0.01, 0.001, 1, 0.5)\r\n", 32},
      {"LAYER\r\nOUT = CHORUS(2, 0.1, 0.01, 0.001, 1, 0.5)\r\n", kReservedChordVoices},
      {"LAYER\r\nOUT = CHORUS(2, 0.1, 0.01, 0.001, 1, 0.5) + CHORUS(2, 0.2, 0.01, 0.001, 1, 0.5)\r\n",
       2 * kReservedChordVoices},
      {"LAYER\r\nOUT = 0.5\r\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.instrument);
    load(c.instrument);
    BufferPool& pool = plugin().bufferPool;
    EXPECT_EQ(pool.idleBuffers(), c.idle);
    EXPECT_EQ(pool.bytesHeld(), c.idle * (32768 * 4 + 64));
  }
}

TEST_F(EffectVoices, VoicesStartedAfterTheReserveGrowsTakeTouchedLines) {
  // POLY 4 sets four lines aside. A sample-rate change gives the delay line
  // (MAXDLY 4: 2 MB at 48 kHz, 8 MB at 192 kHz) another length: the resume makes the new lines and frees the
  // old; a load with more voices touches only the lines it adds (the kept ones stay).
  // The time is a variable, so the lines are whole MAXDLY lines.
  load("POLY 4\r\nMAXDLY 4\r\nLAYER\r\nt = 0.01\r\nOUT = DELAYF(0.5, t, 0.5)\r\n");
  BufferPool& pool = plugin().bufferPool;
  const int64_t line = plugin().rates.delayRingSize;
  EXPECT_EQ(pool.idleBuffers(), 4);
  dispatch(vst::effMainsChanged, 0, 0);
  dispatch(vst::effSetSampleRate, 0, 0, nullptr, 4 * kRate);
  dispatch(vst::effMainsChanged, 0, 1);
  const int64_t longer = plugin().rates.delayRingSize;
  ASSERT_GT(longer, line);
  EXPECT_EQ(pool.idleBuffers(), 4);
  EXPECT_EQ(pool.bytesHeld(), 4 * (longer * 4 + 64));
  std::vector<int> started;
  for (int key = 60; key < 64; ++key) started.push_back(play(key));
  for (int v : started) {
    ASSERT_GE(v, 0);
    const PooledBuffers b = pooledBuffersOf(voice(v));
    EXPECT_EQ(b.count, 1);
    EXPECT_EQ(b.prefaulted, 1) << "voice " << v;
  }

  dispatch(vst::effSetSampleRate, 0, 0, nullptr, kRate);
  load("POLY 4\r\nLAYER\r\nOUT = CHORUS(2, 0.1, 0.01, 0.001, 1, 0.5)\r\n");
  EXPECT_EQ(pool.idleBuffers(), 4);
  std::vector<const float*> kept;
  for (int i = 0; i < 4; ++i) kept.push_back(pool.acquire(32768));
  for (const float* b : kept) BufferPool::release(const_cast<float*>(b));
  load("POLY 10\r\nLAYER\r\nOUT = CHORUS(2, 0.1, 0.01, 0.001, 1, 0.5)\r\n");
  EXPECT_EQ(pool.idleBuffers(), 10);
  started.clear();
  for (int key = 60; key < 70; ++key) started.push_back(play(key));
  int reused = 0;
  for (int v : started) {
    ASSERT_GE(v, 0);
    const PooledBuffers b = pooledBuffersOf(voice(v));
    EXPECT_EQ(b.prefaulted, 1) << "voice " << v;
    for (int i = 0; i < voice(v).operationCount; ++i)
      for (const float* k : kept) reused += voice(v).operations[i].stateBuffer == k ? 1 : 0;
  }
  EXPECT_EQ(reused, 4);
}

TEST_F(EffectVoices, ConstantDelayTimesAndReverbLayoutsTakeShortLinesAndSoundTheSame) {
  // Each effect once with constant operands and once with the same values
  // in a variable, which the compiler does not treat as fixed (whole MAXDLY
  // lines, rings of 8192 frames). Both must give the same samples at every
  // rate; the constant one reserves far less when its delays are short, and
  // whole lines when the time counts bars or passes MAXDLY.
  struct Case {
    const char* constant;
    const char* variable;
    bool shorter;
  };
  const Case cases[] = {
      {"OUT = DELAYF(x, 0.0005, 0.6)", "t = 0.0005\r\nOUT = DELAYF(x, t, 0.6)", true},
      {"OUT = DELAY(x, 0)", "t = 0\r\nOUT = DELAY(x, t)", true},
      {"OUT = NIDELAYFF5(x, 0.00031, 0.3, 0.2, 0.1, 300, 3000)",
       "t = 0.00031\r\nOUT = NIDELAYFF5(x, t, 0.3, 0.2, 0.1, 300, 3000)", true},
      {"OUT = PPDELAY(x, 0.0007, 0.5, 0.2, 800)", "t = 0.0007\r\nOUT = PPDELAY(x, t, 0.5, 0.2, 800)", true},
      {"OUT = NIPPDELAY(x, 0.0002, 0.5, 0.2, 800)", "t = 0.0002\r\nOUT = NIPPDELAY(x, t, 0.5, 0.2, 800)",
       true},
      {"OUT = DELAYF(x, 1e30, 0.5)", "t = 1e30\r\nOUT = DELAYF(x, t, 0.5)", false},
      {"OUT = DELAYF(x, -0.001, 0.5)", "t = -0.001\r\nOUT = DELAYF(x, t, 0.5)", false},
      {"OUT = REVERB(x, 0.8, 0.5, 3000, 1)", "o = 1\r\nOUT = REVERB(x, 0.8, 0.5, 3000, o)", true},
      {"OUT = REVERB0(x, 0.5)", "o = 0.5\r\nOUT = REVERB(x, 0.5, 0.8, 5000, o)", true},
      {"OUT = REVERB2(x, 0.7, 0.4, 2000, 2, -100, 0.5)",
       "o = 2\r\nOUT = REVERB2(x, 0.7, 0.4, 2000, o, -100, 0.5)", true},
      {"OUT = REVERB3(x, 0.5, 0.3, 5000, 1, 5, 4, 3, 2, 0.6)",
       "o = 1\r\nOUT = REVERB3(x, 0.5, 0.3, 5000, o, 5, 4, 3, 2, 0.6)", true},
      {"OUT = REVERB4(x, 0.5, 0.3, 5000, 1, 20, 2, 4, 1, 10, 2, 2, 0.6, 1)",
       "o = 1\r\nOUT = REVERB4(x, 0.5, 0.3, 5000, o, 20, 2, 4, 1, 10, 2, 2, 0.6, 1)", true},
      {"OUT = REVERB(x, 0.8, 0.5, 3000, 1e30)", "o = 1e30\r\nOUT = REVERB(x, 0.8, 0.5, 3000, o)", false},
  };
  // A tone that changes at every sample, two voices, lines of MAXDLY 1.
  const std::string prelude =
      "POLY 2\r\nMAXDLY 1\r\nLAYER\r\nHOLD c = 0\r\nc = c + 1\r\nx = SIN(c * 0.37) * 0.5\r\n";
  for (const float rate : {8000.0f, 48000.0f, 384000.0f}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.constant) + " at " + std::to_string(rate));
      // Each load starts from a pool with nothing out and nothing on its
      // way (the note's voice ended by a suspend, the lines it gave back
      // collected), so what the load keeps and makes does not hang on when
      // the worker ran.
      quiet();
      load(prelude + c.variable + "\r\n", kBlock, rate);
      const int64_t variableBytes = settledBytes();
      const std::vector<float> expected = noteOutput(24);
      quiet();
      load(prelude + c.constant + "\r\n", kBlock, rate);
      const int64_t constantBytes = settledBytes();
      const std::vector<float> got = noteOutput(24);
      ASSERT_EQ(got.size(), expected.size());
      for (size_t n = 0; n < got.size(); ++n) ASSERT_EQ(got[n], expected[n]) << "sample " << n;
      EXPECT_GT(constantBytes, 0);
      if (c.shorter) {
        EXPECT_LE(constantBytes * 6, variableBytes);
      } else {
        EXPECT_EQ(constantBytes, variableBytes);
      }
    }
  }
}

TEST_F(EffectVoices, DelaysOfManyConstantTimesAllTakeTouchedLines) {
  // Fourteen delays whose times double from one to the next: fourteen line
  // sizes, each set aside for both voices, so the voices map nothing.
  std::string text = "POLY 2\r\nLAYER\r\nx = 0.1\r\n";
  float time = 0.0001f;
  for (int k = 0; k < 14; ++k, time *= 2.0f) text += "OUT = OUT + DELAY(x, " + std::to_string(time) + ")\r\n";
  load(text);
  for (int key : {60, 61}) {
    const int v = play(key);
    ASSERT_GE(v, 0);
    const PooledBuffers b = pooledBuffersOf(voice(v));
    EXPECT_EQ(b.count, 14);
    EXPECT_EQ(b.prefaulted, 14) << "voice " << v;
  }
}

TEST_F(EffectVoices, AConstantDelayLineFollowsTheSampleRateAtResume) {
  // 0.01 s is 480 samples at 48 kHz and 3840 at 384 kHz: the rate change
  // (at the resume after it, or at once without a suspend) sets longer lines aside, voices take them touched,
  // and the echo comes 0.01 s after the input at either rate.
  constexpr int kLongBlock = 8192;
  load(
      "POLY 2\r\nLAYER\r\nHOLD c = 0\r\nc = c + 1\r\nx = 0\r\nIF c > 1 GOTO A\r\nx = 1\r\nLABEL A\r\n"
      "OUT = NIDELAY(x, 0.01)\r\n",
      kLongBlock);
  BufferPool& pool = plugin().bufferPool;
  const int64_t at48 = pool.bytesHeld();
  EXPECT_EQ(pool.idleBuffers(), 2);
  EXPECT_LE(at48, 2 * (2048 * 4 + 64));
  // A host that sets the rate without a suspend gets the new lines at once.
  struct Change {
    float rate;
    bool suspended;
  };
  for (const Change change :
       {Change{384000.0f, true}, Change{48000.0f, true}, Change{384000.0f, false}, Change{48000.0f, false}}) {
    const float rate = change.rate;
    SCOPED_TRACE(testing::Message() << rate << (change.suspended ? " suspended" : " running"));
    if (change.suspended) dispatch(vst::effMainsChanged, 0, 0);
    dispatch(vst::effSetSampleRate, 0, 0, nullptr, rate);
    if (change.suspended) dispatch(vst::effMainsChanged, 0, 1);
    EXPECT_EQ(pool.idleBuffers(), 2);
    if (rate > kRate) {
      EXPECT_GE(pool.bytesHeld(), 4 * at48);
    } else {
      EXPECT_EQ(pool.bytesHeld(), at48);
    }
    const int v = play(60);
    ASSERT_GE(v, 0);
    EXPECT_EQ(pooledBuffersOf(voice(v)).prefaulted, 1);
    const int echo = static_cast<int>(rate * 0.01f) + 1;
    const std::vector<float> out = renderChannel(1, 0, kLongBlock);
    for (int n = 0; n < static_cast<int>(out.size()); ++n)
      ASSERT_EQ(out[static_cast<size_t>(n)], n == echo ? 1.0f : 0.0f) << n;
    voice(v).releaseTime = plugin().samplepos;
    renderChannel(2, 0, kLongBlock);  // released and silent for 30 ms: the voice ends
    EXPECT_EQ(pool.buffersOut(), 0);
  }
}

TEST_F(EffectVoices, LinesKeptAcrossASuspendReadZeroWhereTheNextVoiceNeverWrote) {
  // A voice writes its DELAY, CHORUS and REVERB lines; after a suspend and
  // resume the next voice takes the same lines, uncleared, and must sound
  // exactly like the first one did on fresh lines.
  load(
      "POLY 1\r\nLAYER\r\nHOLD ph = 0\r\nph = ph + 0.05\r\nx = 0.3 * SIN(ph)\r\n"
      "OUT = DELAYF(x, 0.001, 0.7) + CHORUS(2, x, 0.002, 0.001, 1, 0.5) + "
      "REVERB(x, 0.6, 0.6, 3000, 1)\r\n");
  auto playOnce = [&]() {
    const int v = play(60);
    EXPECT_GE(v, 0);
    return renderChannel(40);
  };
  const std::vector<float> first = playOnce();
  float loudest = 0.0f;
  for (float s : first) loudest = std::max(loudest, std::fabs(s));
  EXPECT_GT(loudest, 0.01f);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    dispatch(vst::effMainsChanged, 0, 0);
    dispatch(vst::effMainsChanged, 0, 1);
    const std::vector<float> again = playOnce();
    ASSERT_EQ(again.size(), first.size());
    for (size_t n = 0; n < first.size(); ++n) ASSERT_EQ(again[n], first[n]) << n;
  }
}

TEST_F(EffectVoices, AVoiceWithoutMemoryForItsLineDoesNotStartAndLogsOnce) {
  load("LAYER\r\nOUT = DELAYF(0.5, 0.01, 0.5) + CHORUS(2, 0.1, 0.01, 0.001, 1, 0.5)\r\n");
  BufferPool& pool = plugin().bufferPool;
  pool.trim();
  pool.setByteLimit(pool.bytesHeld() + 1000);
  EXPECT_EQ(play(60), -1);
  EXPECT_EQ(play(61), -1);
  renderChannel(1);
  EXPECT_EQ(countIn(log(), "Not enough memory for the buffer of optype"), 1) << log();
  pool.setByteLimit(INT64_MAX);
  const int v = play(62);
  ASSERT_GE(v, 0);
  const std::vector<float> out = renderChannel(1);
  EXPECT_NE(out[0], 0.0f);
}

TEST_F(EffectVoices, SuspendSilencesPostRingsAndTheReverbDamping) {
  load(
      "POST\r\nOUT = DELAYF(OUT, 0.0005, 0.9) + REVERB(OUT, 0.6, 0.6, 3000, 1) + "
      "CHORUS(2, OUT, 0.001, 0.001, 3, 1)\r\n"
      "LAYER\r\nOUT = 0.5\r\n");
  const int v = play(60);
  ASSERT_GE(v, 0);
  renderChannel(20);
  Voice& post = plugin().voices.voices[kPostSectionIndex];
  const Operation* reverb = nullptr;
  for (int i = 0; i < post.operationCount; ++i)
    if (isReverbOpcode(post.operations[i].opcode)) reverb = &post.operations[i];
  ASSERT_NE(reverb, nullptr);
  EXPECT_NE(reverb->scratch[0], 0.0f);
  dispatch(vst::effMainsChanged, 0, 0);
  dispatch(vst::effMainsChanged, 0, 1);
  // The damping states restart with the rings: nothing of what played before
  // the suspend sounds after the resume.
  EXPECT_EQ(reverb->scratch[0], 0.0f);
  const std::vector<float> left = renderChannel(20, 0);
  for (size_t n = 0; n < left.size(); ++n) ASSERT_EQ(left[n], 0.0f) << n;
}

}  // namespace
}  // namespace velostrin::test
