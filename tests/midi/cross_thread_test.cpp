// test-labels: threads
// Notes started and released from a thread other than the audio thread while
// the render runs: they wait for the audio thread's next block and none is
// lost.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "midi/midi_fixture.h"
#include "core/mcc_space.h"
#include "core/vst_var.h"
#include "midi/note_queue.h"

namespace velostrin::test {
namespace {

class CrossThread : public MidiFixture {
 protected:
  // One layer whose OFF trigger listens to VAR 3 ("Stop", 0..1) and a note
  // held on each of eight channels, rendered once: a rise of the VAR releases
  // them all.
  std::vector<int> holdChordReleasedByVar3() {
    loadLayers(1);
    Plugin& p = plugin();
    addOffTrigger(layer(1), 603, 0.5f, 1.0f);
    defineVar(p, 3, "Stop", "", 0.0f, 1.0f, kScaleLinear, 0.0f);
    p.engine.vstVarCount = 4;
    std::vector<int> held;
    for (int ch = 0; ch < 8; ++ch) held.push_back(on1(60 + ch, 100, ch));
    render();
    return held;
  }
};

TEST_F(CrossThread, CallsFromAnotherThreadWaitForTheNextBlock) {
  loadLayers(1);
  Plugin& p = plugin();
  render();  // the audio thread has run: other threads now queue
  std::thread other([&] { noteOn(p, 60, 100, 100, 0, 0, p.samplepos.load() + 10, kNoTime, 1); });
  other.join();
  EXPECT_TRUE(sounding().empty());
  const int64_t blockStart = p.samplepos.load();
  render();
  const std::vector<int> v = sounding();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(voice(v[0]).triggerTime, blockStart + 10);

  std::thread release([&] { noteOff(p, 60, 40, p.samplepos.load() + 5, 0x80, 0.0f, -1, 0.0f, 0, -1); });
  release.join();
  EXPECT_EQ(voice(v[0]).releaseTime, kNoTime);
  const int64_t next = p.samplepos.load();
  render();
  EXPECT_EQ(voice(v[0]).releaseTime, next + 5);
  EXPECT_EQ(voice(v[0]).releaseVelocity, 40.0f);
}

TEST_F(CrossThread, ControllerWritesQueueOnlyWhenAnOffTriggerListensToThem) {
  loadLayers(1);
  addOffTrigger(layer(1), 603, 0.5f, 1.0f);
  Plugin& p = plugin();
  render();
  EXPECT_FALSE(anyOffTriggerOn(p, 7));
  EXPECT_TRUE(anyOffTriggerOn(p, 603));
  std::thread other([&] {
    for (int i = 0; i < 100; ++i) noteOff(p, -1, -1, 0, -1, 0.0f, 7, 1.0f, 0, -1);
  });
  other.join();
  EXPECT_EQ(p.noteQueue.writeIndex.load(), p.noteQueue.readIndex.load());
}

TEST_F(CrossThread, HostParameterChangesReleaseVoicesWhileTheRenderRuns) {
  const std::vector<int> held = holdChordReleasedByVar3();
  Plugin& p = plugin();
  std::atomic<bool> running{true};
  std::thread audio([&] {
    while (running.load()) render();
  });
  // The host's parameter thread: the VAR goes up and down many times; each
  // rise is an OFF-trigger check for every channel.
  for (int i = 0; i < 200; ++i) {
    effect_->setParameter(effect_, 3, (i & 1) ? 0.0f : 1.0f);
    noteOn(p, 90, 100, 100, 15, 0, p.samplepos.load(), kNoTime, 1);
  }
  running = false;
  audio.join();
  render();
  EXPECT_EQ(p.noteQueue.dropped.load(), 0u);
  for (int v : held) EXPECT_GE(voice(v).releaseTime, 0) << v;
  // The host's writes wait for the next block and the notes of other
  // threads for theirs, each in its own queue: a note queued just after a
  // rise may start in the block before that rise is applied and be released
  // by it. Once both queues are empty, a note after the last (falling) write
  // starts and stays.
  noteOn(p, 90, 100, 100, 15, 0, p.samplepos.load(), kNoTime, 1);
  render();
  int started = 0;
  for (int i = 0; i < kVoiceCount; ++i)
    if (voice(i).frequencyAndState > 0.0f && voice(i).channel == 15 && voice(i).key == 90) ++started;
  EXPECT_GT(started, 0);
  EXPECT_EQ(p.noteQueue.writeIndex.load(), p.noteQueue.readIndex.load());
}

// A host parameter write and a note made on the host's user thread reach the
// audio thread in the order they were made, whichever block takes them up: a
// note made before a rise of the OFF trigger's VAR is released by it, a note
// made after the fall that follows is not.
TEST_F(CrossThread, AParameterWriteAndANoteKeepTheOrderTheyWereMadeIn) {
  holdChordReleasedByVar3();
  Plugin& p = plugin();
  const auto releasedNotes = [&](int key) {
    int released = 0, playing = 0;
    for (int i = 0; i < kVoiceCount; ++i) {
      const Voice& v = voice(i);
      if (!(v.frequencyAndState > 0.0f) || v.channel != 15 || v.key != key) continue;
      (v.releaseTime == kNoTime ? playing : released) += 1;
    }
    return std::pair<int, int>{released, playing};
  };
  // Between two blocks.
  noteOn(p, 90, 100, 100, 15, 0, p.samplepos.load(), kNoTime, 1);
  effect_->setParameter(effect_, 3, 1.0f);
  effect_->setParameter(effect_, 3, 0.0f);
  noteOn(p, 91, 100, 100, 15, 0, p.samplepos.load(), kNoTime, 1);
  render();
  EXPECT_EQ(releasedNotes(90), (std::pair<int, int>{1, 0}));
  EXPECT_EQ(releasedNotes(91), (std::pair<int, int>{0, 1}));

  // While the audio thread renders: every note but the last is followed by a
  // rise.
  std::atomic<bool> running{true};
  std::thread audio([&] {
    while (running.load()) render();
  });
  for (int i = 0; i < 100; ++i) {
    noteOn(p, 92 + i % 8, 100, 100, 15, 0, p.samplepos.load(), kNoTime, 1);
    effect_->setParameter(effect_, 3, 1.0f);
    effect_->setParameter(effect_, 3, 0.0f);
  }
  noteOn(p, 100, 100, 100, 15, 0, p.samplepos.load(), kNoTime, 1);
  running = false;
  audio.join();
  render();
  for (int key = 90; key < 100; ++key) EXPECT_EQ(releasedNotes(key).second, 0) << key;
  EXPECT_EQ(releasedNotes(100), (std::pair<int, int>{0, 1}));
}

// A note made on a thread of the host's or the editor's before the audio
// thread's first block waits for that block as every later one does: the
// host may be sending its first processEvents, or suspending, on other
// threads at that very moment. A thread that holds the render off (a tape
// change before the first block) still plays its notes at once.
TEST_F(CrossThread, CallsFromAnotherThreadBeforeTheFirstBlockWaitForIt) {
  struct Case {
    const char* name;
    bool holdsRender;
  };
  for (const Case& c : {Case{"plain", false}, Case{"holding_the_render", true}}) {
    SCOPED_TRACE(c.name);
    plugin_ = nullptr;
    loadLayers(1);
    Plugin& p = plugin();
    ASSERT_EQ(p.noteQueue.audioThreadActive.load(), 0);
    const int64_t at = p.samplepos.load() + 10;
    std::thread other([&] {
      const bool wasHeld = c.holdsRender && holdRender(p);
      noteOn(p, 60, 100, 100, 0, 0, at, kNoTime, 1);
      if (c.holdsRender) releaseRender(p, wasHeld);
    });
    other.join();
    EXPECT_EQ(sounding().size(), c.holdsRender ? 1u : 0u);
    render();
    const std::vector<int> v = sounding();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(voice(v[0]).triggerTime, at);
  }
}

// A host that sends MIDI and suspends on threads of its own before its first
// block, while a third thread plays notes from the start (run under
// ThreadSanitizer): nothing the note calls write is written at once.
TEST_F(CrossThread, NotesFromBeforeTheFirstBlockBesideTheHostsThreads) {
  loadLayers(1);
  Plugin& p = plugin();
  std::vector<vst::VstMidiEvent> events(2);
  for (size_t i = 0; i < events.size(); ++i) {
    events[i] = vst::VstMidiEvent{};
    events[i].type = vst::kVstMidiType;
    events[i].byteSize = sizeof events[i];
    events[i].deltaFrames = static_cast<vst::VstInt32>(i * 8);
    events[i].midiData[0] = static_cast<char>(i == 0 ? 0x90 : 0x80);
    events[i].midiData[1] = 72;
    events[i].midiData[2] = 100;
  }
  std::vector<char> list(sizeof(vst::VstEvents) + events.size() * sizeof(vst::VstEvent*));
  auto* header = reinterpret_cast<vst::VstEvents*>(list.data());
  header->numEvents = static_cast<vst::VstInt32>(events.size());
  for (size_t i = 0; i < events.size(); ++i) header->events[i] = reinterpret_cast<vst::VstEvent*>(&events[i]);

  std::atomic<bool> firstNoteMade{false};
  std::thread notes([&] {
    for (int i = 0; i < 300; ++i) {
      const int64_t now = p.samplepos.load();
      noteOn(p, 40 + i % 24, 100, 100, 0, 0, now, kNoTime, 1);
      noteOff(p, 40 + (i + 12) % 24, 64, now + 4, 0x80, 0.0f, -1, 0.0f, 0, -1);
      firstNoteMade = true;
    }
  });
  std::thread host([&] {
    for (int i = 0; i < 20; ++i) {
      dispatch(vst::effMainsChanged, 0, 0);
      dispatch(vst::effMainsChanged, 0, 1);
    }
  });
  while (!firstNoteMade.load()) std::this_thread::yield();
  // The host's processEvents before its first block, then blocks.
  for (int i = 0; i < 20; ++i) dispatch(vst::effProcessEvents, 0, 0, list.data());
  for (int b = 0; b < 100; ++b) {
    dispatch(vst::effProcessEvents, 0, 0, list.data());
    render();
  }
  notes.join();
  host.join();
  render();
  EXPECT_EQ(p.noteQueue.dropped.load(), 0u);
  EXPECT_EQ(p.noteQueue.readIndex.load(), p.noteQueue.writeIndex.load());
}

// The editor's knob and combo-box writes are made on the user-interface
// thread: while the render runs they wait for the audio thread's next block,
// in order, and a load forgets those made for the instrument it replaces.
TEST_F(CrossThread, EditorWritesWaitForTheNextBlockInOrder) {
  const std::vector<int> held = holdChordReleasedByVar3();
  Plugin& p = plugin();
  std::atomic<bool> running{true};
  std::thread audio([&] {
    while (running.load()) render();
  });
  for (int i = 0; i < 200; ++i) editorControllerWrite(p, kMccVstVar + 3, (i & 1) ? 0.0f : 1.0f, (i & 1) ? 0.0f : 1.0f);
  running = false;
  audio.join();
  render();
  for (int v : held) EXPECT_GE(voice(v).releaseTime, 0) << v;
  EXPECT_EQ(loadVarValue(p.vstVars, 3), 0.0f);

  // One write: nothing changes until the next block, which applies it.
  editorControllerWrite(p, kMccVstVar + 3, 1.0f, 1.0f);
  EXPECT_EQ(loadVarValue(p.vstVars, 3), 0.0f);
  EXPECT_EQ(effect_->getParameter(effect_, 3), 1.0f);  // what the host reads back
  render();
  EXPECT_EQ(loadVarValue(p.vstVars, 3), 1.0f);

  // A write left waiting when an instrument is replaced does not apply.
  editorControllerWrite(p, kMccVstVar + 3, 0.0f, 0.0f);
  dropParameterWrites(p);
  render();
  EXPECT_EQ(loadVarValue(p.vstVars, 3), 1.0f);
}

}  // namespace
}  // namespace velostrin::test
