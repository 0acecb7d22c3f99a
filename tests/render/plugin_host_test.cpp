// test-labels: threads
// The offline host against a probe plug-in of our own: the order of the host's
// calls, the state chunk, the events of each block, the transport, the audio
// written, and what the plug-in sends back.
#include "plugin_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "note_list.h"
#include "render.h"
#include "support/temp_home.h"
#include "vst/audio_effect.h"
#include "wav_file.h"

namespace velostrin::render {
namespace {

using vst::VstInt32;
using vst::VstIntPtr;

// What the probe saw, kept outside it (effClose deletes the probe).
struct ProbeLog {
  // Runs the offline plug-in host against ProbeEffect, a plug-in defined here and reached through
  // probeEntry. The host creates the plug-in through the entry function, so the fixture points the
  // global gProbe at its ProbeLog before each test. The probe records dispatcher calls, the state
  // chunk, each block's events and transport, and writes a ramp whose values encode frame and
  // channel. renderSong drives a whole render, and the tests compare the log, the host's records
  // of what the plug-in sent back, the result figures and the WAV file. Other tests cover failing
  // entry points, one loaded plug-in at a time, and the host callback's answers.
  int inputs = 2;
  int outputs = 3;
  // Every dispatcher call except effProcessEvents, as "op<number>" strings with selected
  // arguments.
  std::vector<std::string> calls;
  std::vector<char> chunk;
  std::vector<std::string> events;  // "<absolute frame> <hex bytes>"
  struct Block {
    double samplePos;
    int frames;
    bool playing;
    double tempo;
    double cachedSamplePos;  // through the pointer kept since construction
  };
  std::vector<Block> blocks;
  // Set when processReplacing finds a nonzero input sample, which shows the 9.0 written in an
  // earlier block was not cleared.
  bool inputsWereDirty = false;
};

// Set in SetUp and cleared in TearDown; the probe dereferences it directly, so probes may only be
// created inside the fixture.
ProbeLog* gProbe = nullptr;

class ProbeEffect : public vst::AudioEffectX {
 public:
  // Channel counts come from the log, so tests set them before loading. cachedTime_ keeps the
  // pointer fetched once here, so each block can check that the host keeps updating the same
  // structure.
  explicit ProbeEffect(vst::AudioMasterCallback host) : AudioEffectX(host, 1, 4) {
    setNumInputs(gProbe->inputs);
    setNumOutputs(gProbe->outputs);
    isSynth();
    programsAreChunks();
    canProcessReplacing();
    cachedTime_ = getTimeInfo(0);
  }

  VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                       float opt) override {
    // Sample rate, block size, mains state and chunk size are appended so the order check also
    // checks the values. effProcessEvents is left out because it repeats during processing.
    std::string call = "op" + std::to_string(opcode);
    if (opcode == vst::effSetSampleRate) call += " " + std::to_string(static_cast<int>(opt));
    if (opcode == vst::effSetBlockSize || opcode == vst::effMainsChanged)
      call += " " + std::to_string(value);
    if (opcode == vst::effSetChunk)
      call += " index " + std::to_string(index) + " size " + std::to_string(value);
    if (opcode != vst::effProcessEvents) gProbe->calls.push_back(call);
    return AudioEffectX::dispatcher(opcode, index, value, ptr, opt);
  }

  // Copies the chunk so the test can inspect it after the probe is gone.
  VstInt32 setChunk(void* data, VstInt32 size, bool) override {
    gProbe->chunk.assign(static_cast<char*>(data), static_cast<char*>(data) + size);
    return 0;
  }

  VstInt32 processEvents(vst::VstEvents* events) override {
    // samplePos is the start of the current block, so adding deltaFrames gives the event's
    // absolute frame; a note at 0.1 s at 1000 Hz is logged as 100.
    const vst::VstTimeInfo* time = getTimeInfo(vst::kVstPpqPosValid);
    for (VstInt32 i = 0; i < events->numEvents; ++i) {
      const auto* e = reinterpret_cast<const vst::VstMidiEvent*>(events->events[i]);
      EXPECT_EQ(e->type, vst::kVstMidiType);
      EXPECT_EQ(e->byteSize, static_cast<VstInt32>(sizeof(vst::VstMidiEvent)));
      char text[64];
      std::snprintf(text, sizeof text, "%d %02X %02X %02X",
                    static_cast<int>(time->samplePos) + e->deltaFrames,
                    static_cast<unsigned char>(e->midiData[0]),
                    static_cast<unsigned char>(e->midiData[1]),
                    static_cast<unsigned char>(e->midiData[2]));
      gProbe->events.push_back(text);
    }
    return 1;
  }

  void processReplacing(float** inputs, float** outputs, VstInt32 frames) override {
    const vst::VstTimeInfo* time = getTimeInfo(vst::kVstTempoValid);
    gProbe->blocks.push_back({time->samplePos, frames,
                              (time->flags & vst::kVstTransportPlaying) != 0, time->tempo,
                              cachedTime_ != nullptr ? cachedTime_->samplePos : -1.0});
    // Inputs must arrive zeroed. Writing 9.0 into them exposes, in the next block, a host that
    // reuses the buffers without clearing them.
    for (int c = 0; c < gProbe->inputs; ++c) {
      for (VstInt32 i = 0; i < frames; ++i) {
        if (inputs[c][i] != 0.0f) gProbe->inputsWereDirty = true;
        inputs[c][i] = 9.0f;  // the host must clear them again
      }
    }
    // Each output sample is its absolute frame times 0.001 times the 1-based channel, so frame and
    // channel can be read back from the WAV.
    const int start = static_cast<int>(time->samplePos);
    for (int c = 0; c < gProbe->outputs; ++c)
      for (VstInt32 i = 0; i < frames; ++i) outputs[c][i] = (start + i) * 0.001f * (c + 1);
    // Only in the block starting at frame 128, the third, does the probe send a note on back with
    // delta 3 and automate parameter 1.
    if (start == 128) {
      vst::VstMidiEvent note{};
      note.type = vst::kVstMidiType;
      note.byteSize = sizeof note;
      note.deltaFrames = 3;
      note.midiData[0] = static_cast<char>(0x90);
      note.midiData[1] = 0x30;
      note.midiData[2] = 0x7F;
      vst::VstEvents list{};
      list.numEvents = 1;
      list.events[0] = reinterpret_cast<vst::VstEvent*>(&note);
      sendVstEventsToHost(&list);
      setParameterAutomated(1, 0.25f);
    }
  }

 private:
  // Logged as -1 in each block if getTimeInfo(0) gave null at construction.
  vst::VstTimeInfo* cachedTime_ = nullptr;
};

// Gives no effect when the host answers the version query with 0; otherwise gives the AEffect of a
// newly created probe.
vst::AEffect* VELOSTRIN_VSTCALL probeEntry(vst::AudioMasterCallback host) {
  if (host(nullptr, vst::audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
  return (new ProbeEffect(host))->getAeffect();
}

// Entry points that fail in two ways: one returns null, the other a zeroed AEffect whose magic is
// not the expected value.
vst::AEffect* VELOSTRIN_VSTCALL nullEntry(vst::AudioMasterCallback) { return nullptr; }

vst::AEffect gNotAnEffect{};
vst::AEffect* VELOSTRIN_VSTCALL badMagicEntry(vst::AudioMasterCallback) {
  gNotAnEffect.magic = vst::fourCC('N', 'o', 'p', 'e');
  return &gNotAnEffect;
}

class RenderHost : public ::testing::Test {
 protected:
  void SetUp() override { gProbe = &probe_; }
  void TearDown() override { gProbe = nullptr; }

  // At 1000 Hz a note time in seconds times 1000 is its frame. The tempo map is a constant 96 BPM,
  // which every block reports.
  RenderJob job(const char* notes, double length) {
    RenderJob j;
    j.sampleRate = 1000;
    j.blockSize = 64;
    j.lengthSeconds = length;
    std::vector<Note> list;
    std::string error;
    EXPECT_TRUE(parseNoteList(notes, &list, &error)) << error;
    j.events = noteEvents(list);
    j.transport.tempo = TempoMap(96.0);
    return j;
  }

  test::TempHome home_;
  ProbeLog probe_;
};

TEST_F(RenderHost, DrivesThePluginLikeAHostRestoringAProject) {
  // The note ons fall at 0.1 s, frame 100, and their offs at 0.2 s and 0.35 s; the render lasts
  // 0.3 s, 300 frames.
  RenderJob j = job("60:100:0.1:0.1,64:90:0.1:0.25", 0.3);
  j.instrumentPath = "inst.txt";  // made absolute for the chunk
  j.outPath = (home_.path() / "probe.wav").string();

  PluginHost host;
  std::string error;
  ASSERT_TRUE(host.loadEntry(&probeEntry, &error)) << error;
  RenderResult result;
  ASSERT_TRUE(renderSong(host, j, &result, &error)) << error;
  // renderSong closes the plug-in when done, so the host holds no effect afterwards.
  EXPECT_EQ(host.effect(), nullptr);

  const std::vector<std::string> calls = {
      "op0",                      // open
      "op10 1000",                // sample rate
      "op11 64",                  // block size
      "op24 index 0 size 512",    // state chunk: the path only
      "op12 1",                   // resume
      "op71",                     // start process
      "op72",                     // stop process
      "op12 0",                   // suspend
      "op1"};                     // close
  EXPECT_EQ(probe_.calls, calls);

  // The chunk is the fixed-size path field, 512 bytes as the op24 entry shows, holding the
  // absolute path followed by zero padding.
  ASSERT_EQ(probe_.chunk.size(), sizeof(PluginChunk::instrumentPath));
  const std::string expectedPath = std::filesystem::absolute("inst.txt").string();
  EXPECT_STREQ(probe_.chunk.data(), expectedPath.c_str());
  for (size_t i = expectedPath.size(); i < probe_.chunk.size(); ++i)
    ASSERT_EQ(probe_.chunk[i], 0) << "byte " << i;

  // The note off at 350 lies past the end and is never sent.
  const std::vector<std::string> events = {"100 90 3C 64", "100 90 40 5A", "200 80 3C 40"};
  EXPECT_EQ(probe_.events, events);
  EXPECT_EQ(result.eventsSent, 3);

  // 300 frames in blocks of 64 give four full blocks and a last one of 44.
  ASSERT_EQ(probe_.blocks.size(), 5u);
  const int frames[] = {64, 64, 64, 64, 44};
  for (size_t b = 0; b < 5; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(probe_.blocks[b].samplePos, 64.0 * b);
    EXPECT_EQ(probe_.blocks[b].cachedSamplePos, 64.0 * b);
    EXPECT_EQ(probe_.blocks[b].frames, frames[b]);
    EXPECT_TRUE(probe_.blocks[b].playing);
    EXPECT_EQ(probe_.blocks[b].tempo, 96.0);
  }
  EXPECT_FALSE(probe_.inputsWereDirty);

  ASSERT_EQ(host.sentMidi().size(), 1u);
  const SentMidi& sent = host.sentMidi()[0];
  // Block 2 starts at frame 128. The sent event adds its delta of 3, while automation carries no
  // offset and is placed at the block start.
  EXPECT_EQ(sent.block, 2);
  EXPECT_EQ(sent.frame, 131);
  EXPECT_EQ(sent.deltaFrames, 3);
  EXPECT_EQ(sent.bytes, (std::vector<uint8_t>{0x90, 0x30, 0x7F}));
  ASSERT_EQ(host.automation().size(), 1u);
  EXPECT_EQ(host.automation()[0].block, 2);
  EXPECT_EQ(host.automation()[0].frame, 128);
  EXPECT_EQ(host.automation()[0].index, 1);
  EXPECT_EQ(host.automation()[0].value, 0.25f);

  EXPECT_EQ(result.inputs, 2);
  EXPECT_EQ(result.outputs, 3);
  EXPECT_EQ(result.frames, 300);
  EXPECT_TRUE(result.wroteWav);
  ASSERT_EQ(result.peak.size(), 3u);
  // Channel 3 peaks at its last sample, frame 299.
  EXPECT_FLOAT_EQ(result.peak[2], 299 * 0.001f * 3);
  // RMS of a ramp 0..299 (times 0.001): sqrt(sum k^2 / 300).
  EXPECT_NEAR(result.rms[0], 0.001 * std::sqrt(299.0 * 300.0 * 599.0 / 6.0 / 300.0), 1e-6);

  WavData wav;
  ASSERT_TRUE(readFloatWav(j.outPath, &wav, &error)) << error;
  EXPECT_EQ(wav.channels, 3);
  EXPECT_EQ(wav.sampleRate, 1000);
  ASSERT_EQ(wav.frames(), 300u);
  EXPECT_EQ(wav.at(0, 0), 0.0f);
  // Frame 257 of the second channel holds 257 × 0.001 × 2 from the ramp.
  EXPECT_EQ(wav.at(257, 1), 257 * 0.001f * 2);
  EXPECT_EQ(wav.at(299, 2), 299 * 0.001f * 3);
}

TEST_F(RenderHost, AutomaticLength) {
  RenderJob j = job("60:100:0.5:0.25", -1.0);
  // The note off at 0.75 s plus a 1 s tail.
  EXPECT_DOUBLE_EQ(renderLength(j), 1.75);
  // A MIDI file's end of track after the last event + 1 s sets the length;
  // one before it leaves the 1 s tail.
  j.songEndSeconds = 6.0;
  EXPECT_DOUBLE_EQ(renderLength(j), 6.0);
  j.songEndSeconds = 1.0;
  EXPECT_DOUBLE_EQ(renderLength(j), 1.75);
  j.events.clear();
  // With no events and songEndSeconds still 1.0, the length is 2.0.
  EXPECT_DOUBLE_EQ(renderLength(j), 2.0);
  j.lengthSeconds = 0.01;
  // A positive lengthSeconds is used as given, even when it is shorter than the song.
  EXPECT_DOUBLE_EQ(renderLength(j), 0.01);
}

TEST_F(RenderHost, APluginWithoutOutputsWritesNoFile) {
  probe_.outputs = 0;
  probe_.inputs = 0;
  // 0.1 s is 100 frames, in blocks of 64 and 36; both the note on at frame 0 and the off at frame
  // 50 fall inside.
  RenderJob j = job("60:100:0:0.05", 0.1);
  j.outPath = (home_.path() / "none.wav").string();
  PluginHost host;
  std::string error;
  ASSERT_TRUE(host.loadEntry(&probeEntry, &error)) << error;
  RenderResult result;
  ASSERT_TRUE(renderSong(host, j, &result, &error)) << error;
  EXPECT_EQ(result.outputs, 0);
  EXPECT_FALSE(result.wroteWav);
  // Without outputs no file is created at all, not even an empty WAV.
  EXPECT_FALSE(std::filesystem::exists(j.outPath));
  EXPECT_EQ(probe_.events.size(), 2u);  // MIDI still flows
  EXPECT_EQ(probe_.blocks.size(), 2u);
}

TEST_F(RenderHost, EntryPointsThatGiveNoEffect) {
  struct Case {
    const char* name;
    EntryProc entry;
    const char* message;
  };
  const Case cases[] = {
      {"null", &nullEntry, "returned no effect"},
      {"bad magic", &badMagicEntry, "bad magic number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PluginHost host;
    std::string error;
    EXPECT_FALSE(host.loadEntry(c.entry, &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    // A refused entry leaves no effect behind.
    EXPECT_EQ(host.effect(), nullptr);
  }
  // A failed load leaves the callback free for the next host.
  PluginHost host;
  std::string error;
  EXPECT_TRUE(host.loadEntry(&probeEntry, &error)) << error;
}

TEST_F(RenderHost, OnePluginAtATime) {
  PluginHost first;
  PluginHost second;
  std::string error;
  ASSERT_TRUE(first.loadEntry(&probeEntry, &error)) << error;
  // While first holds a plug-in, a second host is refused; close releases the slot.
  EXPECT_FALSE(second.loadEntry(&probeEntry, &error));
  EXPECT_NE(error.find("already"), std::string::npos);
  first.close();
  EXPECT_TRUE(second.loadEntry(&probeEntry, &error)) << error;
}

TEST_F(RenderHost, CallbackAnswers) {
  PluginHost host;
  std::string error;
  ASSERT_TRUE(host.loadEntry(&probeEntry, &error)) << error;
  host.setSampleRate(48000.0);
  host.setBlockSize(256);
  vst::AEffect* effect = host.effect();
  // Calls the static callback as the plug-in would, passing the effect pointer by which the
  // answers reflect this host's settings.
  auto ask = [&](VstInt32 opcode, const char* text = nullptr) {
    return PluginHost::callback(effect, opcode, 0, 0, const_cast<char*>(text), 0.0f);
  };
  EXPECT_EQ(ask(vst::audioMasterVersion), 2400);
  EXPECT_EQ(ask(vst::audioMasterGetSampleRate), 48000);
  EXPECT_EQ(ask(vst::audioMasterGetBlockSize), 256);
  // The time query returns the host's own VstTimeInfo, which setSampleRate also updates.
  EXPECT_EQ(ask(vst::audioMasterGetTime), reinterpret_cast<VstIntPtr>(&host.timeInfo()));
  EXPECT_EQ(host.timeInfo().sampleRate, 48000.0);

  struct CanDo {
    const char* text;
    VstIntPtr answer;
  };
  // canDo matches whole strings: a trailing space, an empty string and a null pointer all get 0.
  const CanDo canDos[] = {{"sendVstEvents", 1},        {"sendVstMidiEvent", 1},
                          {"receiveVstEvents", 1},     {"receiveVstMidiEvent", 1},
                          {"sizeWindow", 1},           {"sendVstTimeInfo", 0},
                          {"receiveVstEvents ", 0},    {"", 0}};
  for (const CanDo& c : canDos) EXPECT_EQ(ask(vst::audioMasterCanDo, c.text), c.answer) << c.text;
  EXPECT_EQ(ask(vst::audioMasterCanDo), 0);

  char product[vst::kVstMaxProductStrLen];
  // The buffer is filled with 'x' first, so the STREQ also shows the answer is NUL-terminated
  // within it.
  std::memset(product, 'x', sizeof product);
  EXPECT_EQ(PluginHost::callback(effect, vst::audioMasterGetProductString, 0, 0, product, 0.0f), 1);
  EXPECT_STREQ(product, "velostrin-render");

  // Process level is answered with 0 and recorded among unknown opcodes, as 999 is.
  EXPECT_EQ(ask(vst::audioMasterGetCurrentProcessLevel), 0);
  // The editor's size requests are answered and kept.
  EXPECT_EQ(PluginHost::callback(effect, vst::audioMasterSizeWindow, 640, 480, nullptr, 0.0f), 1);
  ASSERT_EQ(host.sizeRequests().size(), 1u);
  EXPECT_EQ(host.sizeRequests()[0].width, 640);
  EXPECT_EQ(host.sizeRequests()[0].height, 480);
  EXPECT_EQ(ask(999), 0);
  EXPECT_EQ(host.unknownOpcodes(), (std::vector<VstInt32>{vst::audioMasterGetCurrentProcessLevel, 999}));
}

}  // namespace
}  // namespace velostrin::render
