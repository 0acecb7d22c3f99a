// An instance of the plug-in created the way a host creates it, with a fake
// host that records the MIDI and automation the plug-in sends back.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/entry.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "core/plugin.h"
#include "platform/platform.h"
#include "support/temp_home.h"

namespace velostrin::test {

// The block the calling thread is processing (set by CoreFixture::process):
// 0 outside processReplacing.
inline thread_local int tHostBlockFrames = 0;
inline thread_local int tHostEventCallsThisBlock = 0;

// What the fake host saw. One fake host serves every instance of a test.
struct HostRecord {
  std::mutex mutex;
  std::vector<std::string> midi;  // "B0 07 7F" per event
  std::vector<int32_t> deltaFrames;
  std::vector<const void*> eventBlocks;  // the event block each event came in
  std::vector<int32_t> detunes;
  std::vector<std::pair<int32_t, float>> automated;  // index and value per automate call
  // The host's transport. The answer to a time request honours the request's
  // mask as real hosts do: a field not asked for reads 0 and its validity
  // flag is clear.
  vst::VstTimeInfo timeInfo{};
  vst::VstTimeInfo answer{};
  int timeRequests = 0;
  vst::VstIntPtr lastTimeMask = 0;
  // Called on the requesting thread at every time request, before the
  // answer: lets a test act at the moment a block reads the host time. Set
  // before the threads start and cleared after they end.
  std::function<void()> onTimeRequest;
  // The answer to audioMasterGetCurrentProcessLevel (4: an offline render).
  std::atomic<int> processLevel{0};
  // As a host that keeps its MIDI output buffer only while it processes
  // (CoreFixture::process): an event list that comes outside processReplacing,
  // a second list in one block, an event outside the block or out of order
  // (time order, note offs first at one frame) fails the test.
  std::atomic<bool> strictProcessing{false};

  void clear() {
    std::lock_guard<std::mutex> lock(mutex);
    midi.clear();
    deltaFrames.clear();
    eventBlocks.clear();
    detunes.clear();
    automated.clear();
  }
  std::vector<std::string> sent() {
    std::lock_guard<std::mutex> lock(mutex);
    return midi;
  }
};

inline HostRecord& hostRecord() {
  static HostRecord record;
  return record;
}

// The time answer for a request mask, as a host that honours it gives it.
inline vst::VstTimeInfo maskedTimeInfo(const vst::VstTimeInfo& t, vst::VstIntPtr mask) {
  vst::VstTimeInfo a = t;
  const auto keep = [&](int32_t flag) {
    if ((mask & flag) && (t.flags & flag)) return true;
    a.flags &= ~flag;
    return false;
  };
  if (!keep(vst::kVstTempoValid)) a.tempo = 0.0;
  if (!keep(vst::kVstTimeSigValid)) a.timeSigNumerator = a.timeSigDenominator = 0;
  if (!keep(vst::kVstPpqPosValid)) a.ppqPos = 0.0;
  if (!keep(vst::kVstBarsValid)) a.barStartPos = 0.0;
  if (!keep(vst::kVstCyclePosValid)) a.cycleStartPos = a.cycleEndPos = 0.0;
  return a;
}

// The checks of a strict host on one event list (HostRecord::strictProcessing).
inline void checkEventsInsideBlock(const vst::VstEvents* events) {
  const int frames = tHostBlockFrames;
  if (frames <= 0) {
    ADD_FAILURE() << "MIDI sent to the host outside processReplacing (" << events->numEvents << " events)";
    return;
  }
  if (++tHostEventCallsThisBlock > 1) ADD_FAILURE() << "more than one event list in one block";
  int32_t previous = 0;
  bool previousOff = true;
  for (vst::VstInt32 i = 0; i < events->numEvents; ++i) {
    const auto* e = reinterpret_cast<const vst::VstMidiEvent*>(events->events[i]);
    const int32_t d = e->deltaFrames;
    const uint8_t kind = static_cast<uint8_t>(e->midiData[0]) & 0xF0;
    const bool off = kind == 0x80 || (kind == 0x90 && e->midiData[2] == 0);
    EXPECT_TRUE(d >= 0 && d < frames) << "deltaFrames " << d << " in a block of " << frames;
    EXPECT_TRUE(i == 0 || d > previous || (d == previous && (previousOff || !off)))
        << "event " << i << " at " << d << " after one at " << previous;
    previous = d;
    previousOff = off;
  }
}

inline vst::VstIntPtr VELOSTRIN_VSTCALL fakeHost(vst::AEffect*, vst::VstInt32 opcode, vst::VstInt32 index,
                                                 vst::VstIntPtr value, void* ptr, float opt) {
  HostRecord& r = hostRecord();
  switch (opcode) {
    case vst::audioMasterVersion:
      return 2400;
    case vst::audioMasterGetCurrentProcessLevel:
      return r.processLevel.load();
    case vst::audioMasterGetTime: {
      if (r.onTimeRequest) r.onTimeRequest();
      std::lock_guard<std::mutex> lock(r.mutex);
      ++r.timeRequests;
      r.lastTimeMask = value;
      r.answer = maskedTimeInfo(r.timeInfo, value);
      return reinterpret_cast<vst::VstIntPtr>(&r.answer);
    }
    case vst::audioMasterAutomate: {
      std::lock_guard<std::mutex> lock(r.mutex);
      r.automated.emplace_back(index, opt);
      return 0;
    }
    case vst::audioMasterProcessEvents: {
      const auto* events = static_cast<const vst::VstEvents*>(ptr);
      if (r.strictProcessing) checkEventsInsideBlock(events);
      std::lock_guard<std::mutex> lock(r.mutex);
      for (vst::VstInt32 i = 0; i < events->numEvents; ++i) {
        const auto* e = reinterpret_cast<const vst::VstMidiEvent*>(events->events[i]);
        char text[16];
        std::snprintf(text, sizeof text, "%02X %02X %02X", static_cast<uint8_t>(e->midiData[0]),
                      static_cast<uint8_t>(e->midiData[1]), static_cast<uint8_t>(e->midiData[2]));
        r.midi.push_back(text);
        r.deltaFrames.push_back(e->deltaFrames);
        r.eventBlocks.push_back(ptr);
        r.detunes.push_back(e->detune);
      }
      return 1;
    }
    default:
      return 0;
  }
}

class CoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    hostRecord().clear();
    // Every test starts from a host without a tempo or transport: the
    // Windows runs keep one process (and one fake host) for all tests.
    {
      std::lock_guard<std::mutex> lock(hostRecord().mutex);
      hostRecord().timeInfo = vst::VstTimeInfo{};
      hostRecord().timeRequests = 0;
    }
    hostRecord().onTimeRequest = nullptr;
    hostRecord().processLevel = 0;
    hostRecord().strictProcessing = false;
    libraryFolder_ = home_.path() / "plugins";
    std::filesystem::create_directories(libraryFolder_);
  }
  void TearDown() override {
    hostRecord().onTimeRequest = nullptr;
    for (vst::AEffect* e : effects_) e->dispatcher(e, vst::effClose, 0, 0, nullptr, 0.0f);
  }

  // A new instance of a library with this file name.
  Plugin& create(const std::string& libraryName = "Velostrin.dll") {
    platform::setModuleFileNameOverride((libraryFolder_ / libraryName).string());
    vst::AEffect* e = VSTPluginMain(fakeHost);
    EXPECT_NE(e, nullptr);
    effects_.push_back(e);
    effect_ = e;
    return *static_cast<Plugin*>(e->object);
  }

  vst::VstIntPtr dispatch(vst::VstInt32 opcode, vst::VstInt32 index = 0, vst::VstIntPtr value = 0,
                          void* ptr = nullptr, float opt = 0.0f) {
    return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
  }

  // One processReplacing of `frames` frames as a host calls it: the strict
  // host takes events only while it runs.
  void process(int frames) {
    std::vector<float> left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames));
    float* outputs[] = {left.data(), right.data(), left.data(), right.data()};
    float* inputs[] = {left.data(), right.data(), left.data(), right.data()};
    tHostBlockFrames = frames;
    tHostEventCallsThisBlock = 0;
    effect_->processReplacing(effect_, inputs, outputs, frames);
    tHostBlockFrames = 0;
  }

  // Defines VST VAR n as the VSTVAR directive would.
  static void defineVar(Plugin& p, int n, const char* name, const char* unit, float minimum, float maximum,
                        int16_t scale, float value) {
    VstVarTable& t = p.vstVars;
    std::snprintf(t.name[n], sizeof t.name[n], "%s", name);
    std::snprintf(t.unit[n], sizeof t.unit[n], "%s", unit);
    t.minimum[n] = minimum;
    t.maximum[n] = maximum;
    t.scale[n] = scale;
    t.value[n] = value;
    t.normalised[n] = vstVarNormalised(t, n, value);
  }

  static std::string logOf(Plugin& p) { return logText(p.log); }

  // A host parameter write applied at once, with its consequences: made while
  // the calling thread holds the render off, as a restore's writes are.
  static void setParameterNow(Plugin& p, int n, float x) {
    const bool held = holdRender(p);
    p.setParameter(n, x);
    releaseRender(p, held);
  }

  // What a host's parameter view reads: every parameter's display, name and
  // value.
  void readEveryParameter() {
    char text[128];
    for (int i = 0; i < effect_->numParams; ++i) {
      effect_->dispatcher(effect_, vst::effGetParamDisplay, i, 0, text, 0.0f);
      effect_->dispatcher(effect_, vst::effGetParamName, i, 0, text, 0.0f);
      effect_->getParameter(effect_, i);
    }
  }

  // The test home's instruments folder, made when missing.
  std::filesystem::path instrumentFolder() {
    const std::filesystem::path folder = home_.path() / "instruments";
    std::filesystem::create_directories(folder);
    return folder;
  }

  TempHome home_;
  std::filesystem::path libraryFolder_;
  vst::AEffect* effect_ = nullptr;
  std::vector<vst::AEffect*> effects_;
};

// A CoreFixture whose fake host is strict for the whole test
// (HostRecord::strictProcessing): MIDI only from inside processReplacing, one
// sorted list a block.
class StrictHostFixture : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    hostRecord().strictProcessing = true;
  }
  void TearDown() override {
    hostRecord().strictProcessing = false;
    CoreFixture::TearDown();
  }
};

}  // namespace velostrin::test
