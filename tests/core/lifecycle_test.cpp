// test-labels: threads
#include "core/lifecycle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "compiler/shared_layer_store.h"
#include "core_fixture.h"
#include "engine/operation_memory.h"
#include "language/operation.h"

namespace velostrin {
namespace {

using test::CoreFixture;
using test::fakeHost;
using test::hostRecord;

// Asks the effect for a text through its own dispatcher, with a 256-byte buffer in the pointer
// argument, and returns what it wrote up to the first terminator.
std::string textOf(vst::AEffect* e, vst::VstInt32 opcode, vst::VstInt32 index = 0) {
  char buf[256];
  std::memset(buf, 'Z', sizeof buf);
  e->dispatcher(e, opcode, index, 0, buf, 0.0f);
  return buf;
}

// The plug-in library as a host loads it: its own copy of the code, reached
// only through the entry point and the effect record.
class LifecycleLibrary : public ::testing::Test {
 protected:
  // Loads the built plug-in library by path, looks up VSTPluginMain, and calls it with fakeHost to
  // get the effect record that every test in this fixture drives.
  void SetUp() override {
    // A fresh data folder: Settings.ini is written anew, with no BRANDING line.
    std::filesystem::remove(std::filesystem::path(platform::documentsFolder()) / "Velostrin" /
                            "Settings.ini");
    std::string error;
    library_ = platform::loadLibrary(VELOSTRIN_PLUGIN_LIBRARY, &error);
    // GTEST_SKIP inside SetUp ends the test as skipped rather than failed; library_ stays null, so
    // TearDown frees nothing.
    if (!library_) GTEST_SKIP() << "plug-in library not loadable here: " << error;
    entry_ = reinterpret_cast<vst::AEffect*(VELOSTRIN_VSTCALL*)(vst::AudioMasterCallback)>(
        platform::librarySymbol(library_, "VSTPluginMain"));
    ASSERT_NE(entry_, nullptr);
    effect_ = entry_(fakeHost);
    ASSERT_NE(effect_, nullptr);
  }
  // effClose has to run before freeLibrary because the dispatcher is code inside the library;
  // freeing it first would leave effect_ pointing into unloaded code.
  void TearDown() override {
    if (effect_) effect_->dispatcher(effect_, vst::effClose, 0, 0, nullptr, 0.0f);
    if (library_) platform::freeLibrary(library_);
  }
  // Takes the dispatcher's arguments in the dispatcher's own order, with the rarely used ones
  // defaulting to zero or null.
  vst::VstIntPtr dispatch(vst::VstInt32 opcode, vst::VstInt32 index = 0, vst::VstIntPtr value = 0,
                          void* ptr = nullptr, float opt = 0.0f) {
    return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
  }

  // As a member, it is built with the fixture and so already exists when SetUp runs.
  test::TempHome home_;
  void* library_ = nullptr;
  // Has the signature of VSTPluginMain, including the VELOSTRIN_VSTCALL calling convention, so the
  // looked-up symbol can be called directly.
  vst::AEffect*(VELOSTRIN_VSTCALL* entry_)(vst::AudioMasterCallback) = nullptr;
  vst::AEffect* effect_ = nullptr;
};

// Checks the identity texts, the vendor version, 16 MIDI channels each way, the effCanDo answers,
// the editor flag and the single-program behaviour.
TEST_F(LifecycleLibrary, NamesProgramsAndCapabilities) {
  EXPECT_EQ(textOf(effect_, vst::effGetEffectName), "Velostrin-instrument");
  EXPECT_EQ(textOf(effect_, vst::effGetVendorString), "Velostrin by Zelk");
  EXPECT_EQ(textOf(effect_, vst::effGetProductString), "Velostrin-instrument Version 1.0.200 Release");
  EXPECT_EQ(dispatch(vst::effGetVendorVersion), 1000);
  EXPECT_EQ(dispatch(vst::effGetNumMidiInputChannels), 16);
  EXPECT_EQ(dispatch(vst::effGetNumMidiOutputChannels), 16);

  // Each text with its expected effCanDo answer: 1 for supported and -1 for refused. The match is
  // exact, so "Bypass", a trailing space and the empty string are all refused.
  struct Case {
    const char* text;
    vst::VstIntPtr answer;
  } canDo[] = {{"receiveVstEvents", 1},
               {"sendVstEvents", 1},
               {"receiveVstMidiEvent", 1},
               {"sendVstMidiEvent", 1},
               {"receiveVstTimeInfo", 1},
               {"MPE", 1},
               {"bypass", -1},  // effSetBypass is refused: the host bypasses by itself
               {"Bypass", -1},
               {"receiveVstEvents ", -1},
               {"offline", -1},
               {"", -1}};
  // const_cast is needed only because the dispatcher's pointer argument is void*; the effect only
  // reads the text.
  for (const Case& c : canDo)
    EXPECT_EQ(dispatch(vst::effCanDo, 0, 0, const_cast<char*>(c.text)), c.answer) << c.text;
  // An answer of 0 means the bypass request was not taken.
  EXPECT_EQ(dispatch(vst::effSetBypass, 0, 1), 0);
  // Only the Windows build makes the editor's window and announces it.
#if defined(_WIN32)
  EXPECT_EQ(effect_->flags & vst::effFlagsHasEditor, vst::effFlagsHasEditor);
#else
  EXPECT_EQ(effect_->flags & vst::effFlagsHasEditor, 0);
#endif

  // There is only program 0: selecting it changes nothing, its name reads "(none)", and a rename
  // is ignored until an instrument is restored.
  EXPECT_EQ(dispatch(vst::effGetProgram), 0);
  dispatch(vst::effSetProgram, 0, 0);
  EXPECT_EQ(dispatch(vst::effGetProgram), 0);
  EXPECT_EQ(textOf(effect_, vst::effGetProgramName), "(none)");
  // A writable array, because effSetProgramName takes its text through the non-const pointer
  // argument.
  char rename[] = "Renamed";
  dispatch(vst::effSetProgramName, 0, 0, rename);
  EXPECT_EQ(textOf(effect_, vst::effGetProgramName), "(none)");

  // A restored instrument names the program; the host sees 23 characters.
  std::vector<char> chunk(512, '\0');
  // The file stem here has 30 characters; the program name keeps its first 23, which gives
  // "ABCDEFGHIJKLMNOPQRSTUVW". The 512-byte zero-filled chunk supplies the path's terminator.
  const std::string path = "/instruments/ABCDEFGHIJKLMNOPQRSTUVWXYZabcd.txt";
  std::memcpy(chunk.data(), path.data(), path.size());
  EXPECT_EQ(dispatch(vst::effSetChunk, 0, static_cast<vst::VstIntPtr>(chunk.size()), chunk.data()), 0);
  EXPECT_EQ(textOf(effect_, vst::effGetProgramName), "ABCDEFGHIJKLMNOPQRSTUVW");

  void* saved = nullptr;
  // effGetChunk returns the chunk size (21144) and stores a pointer to the saved data in `saved`;
  // that data starts with the restored path as a terminated string.
  EXPECT_EQ(dispatch(vst::effGetChunk, 0, 0, &saved), 21144);
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(saved)), path);
}

// There are 12 parameters. Values go in and come out normalised, names read "Var #n", index 12 is
// out of range and shows "-", and a fraction text is parsed.
TEST_F(LifecycleLibrary, ParametersThroughTheEffectRecord) {
  EXPECT_EQ(effect_->numParams, 12);
  effect_->setParameter(effect_, 0, 0.25f);
  EXPECT_FLOAT_EQ(effect_->getParameter(effect_, 0), 0.25f);
  EXPECT_EQ(textOf(effect_, vst::effGetParamName, 0), "Var #0");
  EXPECT_EQ(textOf(effect_, vst::effGetParamLabel, 0), "");
  EXPECT_EQ(textOf(effect_, vst::effGetParamDisplay, 0), "0.25");
  EXPECT_EQ(textOf(effect_, vst::effGetParamDisplay, 12), "-");
  char text[] = "3/8";
  // "3/8" is parsed as a fraction, so parameter 1 becomes 0.375, and the return of 1 reports
  // success.
  EXPECT_EQ(dispatch(vst::effString2Parameter, 1, 0, text), 1);
  EXPECT_FLOAT_EQ(effect_->getParameter(effect_, 1), 0.375f);
  // Zero-initialised so that only the fields the effect fills in are compared. Index 12 answers 0,
  // meaning no properties.
  vst::VstParameterProperties props{};
  EXPECT_EQ(dispatch(vst::effGetParameterProperties, 1, 0, &props), 1);
  EXPECT_EQ(props.flags, vst::kVstParameterCanRamp);
  EXPECT_STREQ(props.label, "Var #1");
  EXPECT_STREQ(props.shortLabel, "Var #1");
  EXPECT_EQ(dispatch(vst::effGetParameterProperties, 12, 0, &props), 0);
}

// Suspend and resume cycles while a host thread keeps calling the render.
TEST_F(LifecycleLibrary, SuspendAndResumeWhileTheRenderRuns) {
  // Rate, block size and a resume are set before the render thread starts, so its first
  // processReplacing call meets a running plug-in.
  dispatch(vst::effSetSampleRate, 0, 0, nullptr, 48000.0f);
  dispatch(vst::effSetBlockSize, 0, 64);
  dispatch(vst::effMainsChanged, 0, 1);
  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};
  // The same two 64-float buffers serve as both inputs and outputs. Each pointer array has four
  // entries, two per buffer.
  std::thread render([&] {
    std::vector<float> left(64, 1.0f), right(64, 1.0f);
    float* outputs[] = {left.data(), right.data(), left.data(), right.data()};
    float* inputs[] = {left.data(), right.data(), left.data(), right.data()};
    while (!stop) {
      effect_->processReplacing(effect_, inputs, outputs, 64);
      blocks.fetch_add(1);
    }
  });
  // Fifty cycles of suspend, block size 64 + i (64 through 113) and resume, all run while
  // processReplacing keeps being called from the other thread.
  for (int i = 0; i < 50; ++i) {
    dispatch(vst::effMainsChanged, 0, 0);
    dispatch(vst::effSetBlockSize, 0, 64 + i);
    dispatch(vst::effMainsChanged, 0, 1);
  }
  while (blocks.load() < 100) std::this_thread::yield();
  stop = true;
  // The join comes before TearDown sends effClose and frees the library; otherwise the render
  // thread could still be calling into them.
  render.join();
}

// Drives a Plugin created in process by CoreFixture, so tests can set and read its members
// directly as well as through dispatch.
class LifecycleTest : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    p_ = &create();
  }
  Plugin& p() { return *p_; }
  Plugin* p_ = nullptr;
};

TEST_F(LifecycleTest, RateAndBlockSize) {
  Plugin& q = p();
  q.log.debugLevel = 2;
  // The rate travels in the dispatcher's float argument.
  dispatch(vst::effSetSampleRate, 0, 0, nullptr, 96000.0f);
  EXPECT_FLOAT_EQ(q.getSampleRate(), 96000.0f);
  EXPECT_FLOAT_EQ(q.rates.inverseSampleRate, 1.0f / 96000.0f);
  // The delay ring length expected for 96000 Hz, which is 2 to the 23rd power.
  EXPECT_EQ(q.rates.delayRingSize, 8388608);
  // Zero, negative, NaN and infinite rates are each refused, and the rate stays at 96000.
  for (float bad : {0.0f, -44100.0f, NAN, INFINITY}) {
    q.setSampleRate(bad);
    EXPECT_FLOAT_EQ(q.getSampleRate(), 96000.0f);
  }
  // After a block size of 300, writing index 299 of every send bus needs each bus to hold at least
  // 300 floats; under sanitizers a shorter bus would show.
  dispatch(vst::effSetBlockSize, 0, 300);
  EXPECT_EQ(q.getBlockSize(), 300);
  for (float* bus : q.sendBuses) {
    ASSERT_NE(bus, nullptr);
    bus[299] = 1.0f;  // each bus holds the whole block
  }
  // These lines appear only because debugLevel was set to 2. Each log line ends in CR LF.
  const std::string log = logOf(q);
  EXPECT_NE(log.find("Sample rate set to 96000 Hz\r\n"), std::string::npos);
  EXPECT_NE(log.find("Block size set to 300 floats\r\n"), std::string::npos);
}

TEST_F(LifecycleTest, SuspendFreesTheVoicesAndEmptiesTheQueue) {
  Plugin& q = p();
  // Resuming first lowers the host's request, so the suspend below has running state to undo.
  dispatch(vst::effMainsChanged, 0, 1);
  Voice& v = q.voices.voices[3];
  v.frequencyAndState = 440.0f;
  // A hand-built voice whose arrays come from new[]: two operations, a 32768-float state buffer on
  // the first, and slot arrays. The suspend has to release all of them.
  v.operations = new Operation[2]();
  v.operations[0].opcode = 99;  // CHORUS, with a state buffer
  v.operations[0].stateBuffer = new float[32768]();
  v.operationCount = 2;
  v.slotValuesLeft = new float[8]();
  v.slotValuesRight = new float[8]();
  // A pending outgoing note that the suspend has to clear, which shows as a negative key.
  q.midiOut.notes[7].key = 60;
  q.log.debugLevel = 2;

  // With no render thread running, the suspend must not wait for an acknowledgement; 500 ms is the
  // bound.
  const auto start = std::chrono::steady_clock::now();
  dispatch(vst::effMainsChanged, 0, 0);
  // No render runs: nothing to wait for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  // Every one of the kVoiceCount voices is marked -2. The POST entry lies past them and reads -1
  // instead.
  for (int i = 0; i < kVoiceCount; ++i) ASSERT_FLOAT_EQ(q.voices.voices[i].frequencyAndState, -2.0f);
  EXPECT_EQ(v.operations, nullptr);
  EXPECT_EQ(v.operationCount, 0);
  EXPECT_EQ(v.slotValuesLeft, nullptr);
  for (const MidiOutNote& n : q.midiOut.notes) ASSERT_LT(n.key, 0);
  const Voice& post = q.voices.voices[kPostSectionIndex];
  EXPECT_FLOAT_EQ(post.frequencyAndState, -1.0f);
  EXPECT_EQ(post.key, -1);
  EXPECT_EQ(post.previousKey, -1);
  EXPECT_FLOAT_EQ(post.crossfadeGain, 1.0f);
  // The host's own suspend leaves the request value at 1.
  EXPECT_EQ(q.flags.suspendRequest.load(), 1);
  EXPECT_NE(logOf(q).find("Suspend() called\r\n"), std::string::npos);
}

TEST_F(LifecycleTest, SuspendResetsThePostSection) {
  Plugin& q = p();
  q.setSampleRate(48000.0f);
  defineVar(q, 3, "Slot", "", 0.0f, 10.0f, kScaleLinear, 2.4f);
  // The ring length from which stateBufferFloats sizes each operation's state buffer.
  constexpr int kRing = 1024;
  const int opcodes[] = {42 /* DELAY */, 99 /* CHORUS */, 132 /* NLM */, 66 /* WAVETABLE */, 5 /* ABS */};
  constexpr int kCount = 5;
  // The compiled POST section (record 0) and the running copy (entry 256).
  q.layers.records = new LayerRecord[1]();
  q.layers.count = 1;
  LayerRecord& compiled = q.layers.records[0];
  OperationCode code[kCount] = {};
  Voice& post = q.voices.voices[kPostSectionIndex];
  post.operations = new Operation[kCount]();
  post.operationCount = kCount;
  post.stateRingSize = kRing;
  post.channel = 0;
  for (int i = 0; i < kCount; ++i) {
    code[i].opcode = opcodes[i];
    Operation& op = post.operations[i];
    op.opcode = opcodes[i];
    // Only opcodes with a positive size get a buffer; ABS gets none, which the check for a null
    // buffer further down confirms.
    const int64_t size = stateBufferFloats(op.opcode, kRing);
    if (size > 0) {
      op.stateBuffer = new float[size];
      for (int64_t k = 0; k < size; ++k) op.stateBuffer[k] = 1.0f;
    }
    // Non-zero values in every field the reset touches, so that a field left unreset shows.
    op.initMarker = 5;
    op.phase = 3.0;
    op.startTime = 99;
    op.scratch[7] = 2.0f;
    op.history[1][31] = 2.0f;
  }
  code[3].selector = -603;  // the slot named by VAR 3
  // The compiled copy holds selector -603, and the reset reads the selector back from here.
  compiled.operations = shareOperationCodes(code, kCount);
  compiled.operationCount = kCount;
  // The running selector differs from the compiled one so that its restore can be seen.
  post.operations[3].selector = 17;
  post.operationCount = kCount;

  q.suspend();
  for (int i = 0; i < kCount; ++i) {
    SCOPED_TRACE(opcodes[i]);
    const Operation& op = post.operations[i];
    const int64_t size = stateBufferFloats(op.opcode, kRing);
    const int64_t cleared = size;  // every float, the smoothers' 32 beyond their rings too
    for (int64_t k = 0; k < cleared; ++k) ASSERT_EQ(op.stateBuffer[k], 0.0f) << k;
    for (int64_t k = cleared; k < size; ++k) ASSERT_EQ(op.stateBuffer[k], 1.0f) << k;
    EXPECT_EQ(op.initMarker, -1);
    EXPECT_EQ(op.phase, 0.0);
    EXPECT_EQ(op.startTime, 0);
    EXPECT_EQ(op.scratch[7], 0.0f);
    EXPECT_EQ(op.history[1][31], 0.0f);
    // The phase step is 2π / 48000 ≈ 1.309e-4 per sample, recomputed at the rate set above.
    EXPECT_FLOAT_EQ(op.phaseStep, 6.2831855f / 48000.0f);
  }
  // VAR 3 holds 2.4, and the restored selector reads 2.
  EXPECT_EQ(post.operations[3].selector, 2);
  EXPECT_EQ(post.operations[4].stateBuffer, nullptr);
  // Resume arms a POST section that has operations.
  q.resume();
  // This contrasts with the -1 a resume leaves on a POST entry without operations.
  EXPECT_FLOAT_EQ(post.frequencyAndState, 1.0f);
}

// A resume zeroes the note-on counters, the running sample count and the POST entry's started
// flag, asks the host for time, and logs.
TEST_F(LifecycleTest, ResumeLiftsTheRequestLast) {
  Plugin& q = p();
  q.log.debugLevel = 2;
  for (int32_t& c : q.noteOnCounters) c = 5;
  q.runningSamples = 1234;
  q.voices.voices[kPostSectionIndex].started = 1;
  // The count is taken before the resume, so only the requests the resume makes are counted.
  const int timeRequests = hostRecord().timeRequests;
  dispatch(vst::effMainsChanged, 0, 1);
  EXPECT_EQ(q.flags.suspendRequest.load(), 0);
  EXPECT_EQ(q.noteOnCounters[15], 0);
  EXPECT_EQ(q.runningSamples.load(), 0);
  EXPECT_EQ(q.voices.voices[kPostSectionIndex].started, 0);
  EXPECT_FLOAT_EQ(q.voices.voices[kPostSectionIndex].frequencyAndState, -1.0f);  // no POST operations
  EXPECT_GT(hostRecord().timeRequests, timeRequests);
  EXPECT_NE(logOf(q).find("Resume() called\r\n"), std::string::npos);
}

TEST_F(LifecycleTest, ARebrandedBuildLoadsItsOwnInstrumentOnFirstResume) {
  // A library named "Foo-bar.dll" gets the instrument path "Foo.txt": the part before the '-' plus
  // ".txt".
  Plugin& q = create("Foo-bar.dll");
  EXPECT_EQ(q.names.instrumentLoaded, 0);
  EXPECT_STREQ(q.names.instrumentPath, "Foo.txt");
  q.resume();
  EXPECT_EQ(q.names.instrumentLoaded, 1);
  EXPECT_EQ(q.ui.loadingPopupWanted.load(), 1);
  // Cleared by hand so that the second resume's effect, or lack of one, is visible.
  q.ui.loadingPopupWanted = 0;
  q.suspend();
  q.resume();
  EXPECT_EQ(q.ui.loadingPopupWanted.load(), 0);  // nothing loaded the second time
}

// Each case sets the sequencer VAR, maybe through the host too, and a restore flag, then checks
// the tape status, cursor, restore flag and log line after a suspend.
TEST_F(LifecycleTest, SuspendRewindsTheSequencer) {
  Plugin& q = p();
  defineVar(q, 4, "Sequencer", "", 0.0f, 4.0f, kScaleInteger, 0.0f);
  q.engine.sequencerVar = kMccVstVar + 4;
  q.log.debugLevel = 2;
  struct Case {
    const char* what;
    float status;  // VAR value before the suspend
    int restoreVSTs;
    bool hostWrote;  // the host wrote the VAR through its entry (automation)
    int statusAfter;
    const char* line;
  } cases[] = {
      {"from LIVE", 3.0f, 0, false, kSequencerRewind, "Sequencer reset to REWIND in suspend();"},
      {"already at REWIND", 0.0f, 0, false, kSequencerRewind, "Sequencer reset to REWIND in suspend();"},
      {"after a restore: only the tape rewinds", 3.0f, 1, false, kSequencerLive,
       "restoreVSTs reset to 0 in suspend();"},
      {"set by the host: only the tape rewinds", 2.0f, 0, true, kSequencerSeqOnly,
       "Sequencer status kept (set by the host) in suspend();"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The VAR's 0..4 range is normalised, so a status of 3 is written as 0.75.
    setParameterNow(q, 4, c.status / 4.0f);
    // The host's own write of the same value (it waits for a block).
    if (c.hostWrote) effect_->setParameter(effect_, 4, c.status / 4.0f);
    q.engine.restoreVSTs = c.restoreVSTs;
    // A non-zero cursor shows the rewind to 0.
    q.tape.cursor = 3;
    // Clearing the log lets the find below see only this suspend's lines.
    clearLog(q.log);
    q.suspend();
    EXPECT_EQ(q.tape.status, c.statusAfter);
    EXPECT_EQ(q.tape.cursor, 0);
    EXPECT_EQ(q.engine.restoreVSTs, 0);
    const std::string log = logOf(q);
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    // The three writes that pass through PAUSE are not logged.
    EXPECT_EQ(log.find("SEQUENCER PAUSED"), std::string::npos);
  }
}

TEST_F(LifecycleTest, SuspendOnTheAudioThreadDoesNotWaitForItself) {
  Plugin& q = p();
  dispatch(vst::effMainsChanged, 0, 1);
  const auto start = std::chrono::steady_clock::now();
  {
    // Marks this thread as inside an audio callback; a suspend and resume made there must not wait
    // for the render acknowledgement from their own thread.
    AudioCallbackScope audio(q);  // as the watchdog or a channel-mode message
    q.suspend();
    q.resume();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  // Once the scope has ended, the running-callback count is back to 0.
  EXPECT_EQ(q.flags.audioCallbacksRunning.load(), 0);
}

// A render that uses voice memory between the acknowledgements, against a
// thread that suspends (which frees that memory) and resumes. A suspend that
// freed the memory while the render still used it would show under the
// address and thread sanitizers.
TEST_F(LifecycleTest, SuspendNeverFreesVoiceMemoryTheRenderUses) {
  Plugin& q = p();
  // Starts suspended, so the first cycle's resume is what lets the render touch voice 0.
  dispatch(vst::effMainsChanged, 0, 0);
  std::atomic<bool> stop{false};
  std::atomic<int> blocksWithVoice{0};
  // Stands in for the render. While a request stands it only acknowledges, through renderAck and a
  // full fence, and leaves the voice alone. Otherwise it adds to voice 0's slot values 64 × 16
  // times.
  std::thread render([&] {
    while (!stop) {
      AudioCallbackScope audio(q);
      if (q.flags.suspendRequest.load()) {
        q.flags.renderAck.store(1);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        continue;
      }
      Voice& v = q.voices.voices[0];
      if (float* slots = v.slotValuesLeft) {
        for (int sample = 0; sample < 64; ++sample)
          for (int k = 0; k < 16; ++k) slots[k] += 1.0f;
        blocksWithVoice.fetch_add(1);
      }
    }
  });
  // There are 200 cycles. Each one allocates slot arrays for voice 0, marks the voice as sounding,
  // resumes, suspends, and expects the arrays to be released.
  for (int cycle = 0; cycle < 200; ++cycle) {
    Voice& v = q.voices.voices[0];
    v.slotValuesLeft = new float[16]();
    v.slotValuesRight = new float[16]();
    v.frequencyAndState = 440.0f;
    q.resume();
    // Every 20th cycle waits for a render that used the voice. Cycle 40, for example, waits until
    // blocksWithVoice exceeds 2, so the render really overlaps some cycles.
    if (cycle % 20 == 0)
      while (blocksWithVoice.load() <= cycle / 20) std::this_thread::yield();
    q.suspend();
    ASSERT_EQ(v.slotValuesLeft, nullptr);
  }
  stop = true;
  render.join();
  // Proves that the render did reach the voice memory at least once.
  EXPECT_GT(blocksWithVoice.load(), 0);
}

// holdRender reports whether a request already stood: true while the host's suspend stands, false
// after the resume. releaseRender takes that result back, and the request returns to its earlier
// value either way.
TEST_F(LifecycleTest, HoldingTheRenderKeepsTheRequestAsItWas) {
  Plugin& q = p();
  EXPECT_EQ(q.flags.suspendRequest.load(), kSuspendByHost);
  bool wasRaised = holdRender(q);
  EXPECT_TRUE(wasRaised);
  // True only between a hold and its release.
  EXPECT_TRUE(threadHoldsRender(q));
  releaseRender(q, wasRaised);
  EXPECT_FALSE(threadHoldsRender(q));
  EXPECT_EQ(q.flags.suspendRequest.load(), kSuspendByHost);
  q.resume();
  wasRaised = holdRender(q);
  EXPECT_FALSE(wasRaised);
  EXPECT_NE(q.flags.suspendRequest.load(), 0);
  releaseRender(q, wasRaised);
  EXPECT_EQ(q.flags.suspendRequest.load(), 0);
}

// Every requester lowers only its own request: a resume, a release or the
// audio thread's own cycle leaves standing what another raised.
TEST_F(LifecycleTest, AResumeLowersOnlyItsOwnersRequest) {
  // Each case raises two requests, lowers the inner one, and checks that the outer one's value is
  // all that remains; then it lowers that too.
  Plugin& q = p();
  q.resume();
  ASSERT_EQ(q.flags.suspendRequest.load(), 0);
  struct Case {
    const char* what;
    SuspendOwner first;  // raised first, stays until the end
    SuspendOwner second;  // raised and lowered in between
  } cases[] = {
      {"the host, then the audio thread's cycle", kSuspendByHost, kSuspendByAudioThread},
      {"the host, then a sample row", kSuspendByHost, kSuspendBySampleRow},
      {"a sample row, then the host", kSuspendBySampleRow, kSuspendByHost},
      {"the tape dialog, then the host", kSuspendByTapeDialog, kSuspendByHost},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    suspendAs(q, c.first);
    suspendAs(q, c.second);
    resumeAs(q, c.second);
    EXPECT_EQ(q.flags.suspendRequest.load(), c.first);
    resumeAs(q, c.first);
    EXPECT_EQ(q.flags.suspendRequest.load(), 0);
  }
  // Holds are counted: a suspend and resume inside a hold, and a second
  // hold inside the first, end with the first hold still standing.
  const bool outer = holdRender(q);
  q.suspend();
  q.resume();
  {
    AudioCallbackScope audio(q);  // as the watchdog or CC 120..122 would
    q.suspend();
    q.resume();
  }
  const bool inner = holdRender(q);
  releaseRender(q, inner);
  EXPECT_EQ(q.flags.suspendRequest.load(), kRenderHoldUnit);
  releaseRender(q, outer);
  EXPECT_EQ(q.flags.suspendRequest.load(), 0);
}

TEST_F(LifecycleTest, HostQueriesCutTheirTexts) {
  Plugin& q = p();
  // The name is zeroed first, so the 30 copied characters are followed by a terminator.
  std::memset(q.names.programName, 0, sizeof q.names.programName);
  std::memcpy(q.names.programName, "123456789012345678901234567890", 30);
  char name[64];
  dispatch(vst::effGetProgramName, 0, 0, name);
  // The 30-character name comes back cut to 23 characters.
  EXPECT_STREQ(name, "12345678901234567890123");
  EXPECT_EQ(dispatch(vst::effCanDo, 0, 0, const_cast<char*>("MPE")), 1);
  EXPECT_EQ(q.getNumPrograms(), 1);
}

}  // namespace
}  // namespace velostrin
