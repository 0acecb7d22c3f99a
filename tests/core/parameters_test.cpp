// test-labels: threads
#include "core/vst_var.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "compiler/loader.h"
#include "core/lifecycle.h"
#include "core/state_chunk.h"
#include "core_fixture.h"
#include "editor/plugin_editor.h"
#include "support/temp_home.h"

namespace velostrin {
namespace {

using test::CoreFixture;
using test::hostRecord;

class ParametersTest : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    p_ = &create();
    dispatch(vst::effSetSampleRate, 0, 0, nullptr, 48000.0f);
    dispatch(vst::effSetBlockSize, 0, 32);
    dispatch(vst::effMainsChanged, 0, 1);
  }
  // One block of the audio thread: the host's writes made before it apply.
  void playBlock() {
    float left[32], right[32];
    float* outputs[] = {left, right, left, right};
    float* inputs[] = {left, right, left, right};
    effect_->processReplacing(effect_, inputs, outputs, 32);
  }
  Plugin& p() { return *p_; }
  std::string hostText(vst::VstInt32 opcode, int index) {
    char buf[256];
    std::memset(buf, 'Z', sizeof buf);
    dispatch(opcode, index, 0, buf);
    return buf;
  }
  // Adds an option text to VAR n's list.
  void addOption(int n, int index, const char* text) {
    VstVarTable& t = p().vstVars;
    const size_t at = poolUsed_;
    std::strcpy(t.optionTextPool + at, text);
    poolUsed_ += std::strlen(text) + 1;
    setOptionTextOffset(t, n, index, static_cast<int32_t>(at));
  }
  Plugin* p_ = nullptr;
  size_t poolUsed_ = 1;
};

TEST_F(ParametersTest, EveryScaleThroughTheHost) {
  Plugin& q = p();
  struct Case {
    const char* what;
    float minimum, maximum;
    int16_t scale;
    float written;   // normalised, as the host writes it
    float stored;    // real value afterwards
    float readBack;  // normalised, as the host reads it
    const char* display;
  } cases[] = {
      {"linear", 0.0f, 10.0f, kScaleLinear, 0.55f, 5.5f, 0.55f, "5.5"},
      {"integer snaps to its step", 0.0f, 10.0f, kScaleInteger, 0.55f, 6.0f, 0.6f, "6"},
      {"logarithmic", 20.0f, 20000.0f, kScaleLogarithmic, 0.5f, 632.4555f, 0.5f, "632.5"},
      {"logarithmic at 1000 or more", 20.0f, 20000.0f, kScaleLogarithmic, 1.0f, 20000.0f, 1.0f, "20000"},
      {"linear below -1000", -2000.0f, 0.0f, kScaleLinear, 0.0f, -2000.0f, 0.0f, "-2000"},
      {"note length", 0.03125f, 4.0f, kScaleNoteLength, 0.0677f, 0.25f, 0.055118f, "1/4"},
      {"note length of 2 bars", 0.03125f, 4.0f, kScaleNoteLength, 0.5f, 2.0f, 0.496063f, "2"},
      {"note length 3/2", 0.03125f, 4.0f, kScaleNoteLength, 0.35f, 1.5f, 0.370079f, "3/2"},
      {"option without a text", 0.0f, 3.0f, kScaleOptionList, 0.66f, 2.0f, 0.666667f, "Option #2"},
      {"option with a text", 0.0f, 3.0f, kScaleOptionList, 0.34f, 1.0f, 0.333333f, "Soft"},
      {"option with a long text is cut for the host", 0.0f, 3.0f, kScaleOptionList, 1.0f, 3.0f, 1.0f,
       "ABCDEFGHIJKLMNOPQRSTUVW"},
      {"unknown scale", 0.0f, 1.0f, 9, 0.5f, 0.5f, 0.0f, ""},
  };
  addOption(2, 1, "Soft");
  addOption(2, 3, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    defineVar(q, 2, "Param", "u", c.minimum, c.maximum, c.scale, c.minimum);
    effect_->setParameter(effect_, 2, c.written);
    // Read back as written at once; applied by the next block.
    EXPECT_NEAR(effect_->getParameter(effect_, 2), c.written, 1e-6f);
    EXPECT_EQ(hostText(vst::effGetParamDisplay, 2), c.display);
    playBlock();
    EXPECT_NEAR(q.vstVars.value[2], c.stored, std::fabs(c.stored) * 1e-6f + 1e-6f);
    EXPECT_NEAR(effect_->getParameter(effect_, 2), c.readBack, 0.00001f);
    EXPECT_EQ(hostText(vst::effGetParamDisplay, 2), c.display);
  }
}

TEST_F(ParametersTest, TextsToValues) {
  Plugin& q = p();
  struct Case {
    const char* what;
    float minimum, maximum;
    int16_t scale;
    float before;
    const char* text;
    float stored;
  } cases[] = {
      {"a ratio on a note-length VAR", 0.03125f, 4.0f, kScaleNoteLength, 1.0f, "3/8", 0.375f},
      {"a ratio with a backslash", 0.03125f, 4.0f, kScaleNoteLength, 1.0f, "3\\16", 0.1875f},
      {"a decimal number", 0.0f, 10.0f, kScaleLinear, 0.0f, "7.25", 7.25f},
      {"limited to the range", 0.0f, 10.0f, kScaleLinear, 0.0f, "12", 10.0f},
      {"rounded on an integer VAR", 0.0f, 10.0f, kScaleInteger, 0.0f, "2.5", 3.0f},
      {"no number keeps the value", 0.0f, 10.0f, kScaleLinear, 4.0f, "loud", 4.0f},
      {"a zero denominator keeps the value", 0.0f, 10.0f, kScaleLinear, 4.0f, "1/0", 4.0f},
      {"a logarithmic VAR", 20.0f, 20000.0f, kScaleLogarithmic, 20.0f, "440", 440.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    defineVar(q, 5, "Param", "", c.minimum, c.maximum, c.scale, c.before);
    char text[32];
    std::strcpy(text, c.text);
    EXPECT_EQ(dispatch(vst::effString2Parameter, 5, 0, text), 1);
    playBlock();
    EXPECT_NEAR(q.vstVars.value[5], c.stored, 0.001f);
  }
  EXPECT_EQ(dispatch(vst::effString2Parameter, 5, 0, nullptr), 1);  // asks whether texts are taken
  char text[] = "1";
  EXPECT_EQ(dispatch(vst::effString2Parameter, 128, 0, text), 0);
}

// Only a VAR of two values is announced as a switch (hosts show a toggle and
// write its top value for anything above the bottom); lists of options and
// integer ranges are stepped by whole numbers between their ends.
TEST_F(ParametersTest, Properties) {
  Plugin& q = p();
  defineVar(q, 0, "Notes", "", 0.0f, 127.0f, kScaleInteger, 0.0f);
  defineVar(q, 1, "Mode", "", 1.0f, 4.0f, kScaleOptionList, 1.0f);
  defineVar(q, 2, "Length", "", 0.03125f, 4.0f, kScaleNoteLength, 1.0f);
  defineVar(q, 3, "A very long parameter name ok", "", 0.0f, 1.0f, kScaleLinear, 0.0f);
  defineVar(q, 4, "Freq", "Hz", 20.0f, 20000.0f, kScaleLogarithmic, 20.0f);
  defineVar(q, 5, "Hold", "", 0.0f, 1.0f, kScaleOptionList, 0.0f);
  defineVar(q, 6, "Tape", "", 0.0f, 4.0f, kScaleOptionList, 0.0f);
  defineVar(q, 7, "Mute", "", 0.0f, 1.0f, kScaleInteger, 0.0f);
  defineVar(q, 8, "Octave", "", -2.0f, 2.0f, kScaleInteger, 0.0f);
  // Steps of the 0..1 value, never integer ends: a host told of integer ends
  // passes its control's value unscaled to setParameter.
  constexpr int32_t kStepped = vst::kVstParameterUsesFloatStep;
  constexpr int32_t kSwitch = kStepped | vst::kVstParameterIsSwitch;
  struct Case {
    int index;
    bool answer;
    int32_t flags, minInteger, maxInteger;
    const char* label;
    const char* shortLabel;
  } cases[] = {
      {0, true, kStepped, 0, 127, "Notes", "Notes"},
      {1, true, kStepped, 1, 4, "Mode", "Mode"},
      {2, true, 0, -7, -7, "Length", "Length"},
      {3, true, 64, -7, -7, "A very long parameter name ok", "A very "},
      {4, true, 64, -7, -7, "Freq", "Freq"},
      {5, true, kSwitch, 0, 1, "Hold", "Hold"},
      {6, true, kStepped, 0, 4, "Tape", "Tape"},
      {7, true, kSwitch, 0, 1, "Mute", "Mute"},
      {8, true, kStepped, -2, 2, "Octave", "Octave"},
      {12, false, 0, -7, -7, "", ""},  // beyond VSTVARS
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    vst::VstParameterProperties props{};
    props.minInteger = props.maxInteger = -7;
    std::memset(props.label, 'x', sizeof props.label);
    EXPECT_EQ(dispatch(vst::effGetParameterProperties, c.index, 0, &props), c.answer ? 1 : 0);
    EXPECT_EQ(props.flags, c.flags);
    EXPECT_EQ(props.minInteger, c.minInteger);
    EXPECT_EQ(props.maxInteger, c.maxInteger);
    if (c.flags & vst::kVstParameterUsesFloatStep) {
      const float step = 1.0f / static_cast<float>(c.maxInteger - c.minInteger);
      EXPECT_FLOAT_EQ(props.stepFloat, step);
      EXPECT_FLOAT_EQ(props.smallStepFloat, step);
      EXPECT_FLOAT_EQ(props.largeStepFloat, step);
    }
    EXPECT_STREQ(props.label, c.label);
    EXPECT_STREQ(props.shortLabel, c.shortLabel);
  }
}

// The tape's five states as a host's parameter sets them: the value of each
// option between the announced integer ends reaches that option, on the tape
// and in the display.
TEST_F(ParametersTest, EachOptionOfTheTapeVarArrivesAsItself) {
  Plugin& q = p();
  loadInstrument(q, (std::string(VELOSTRIN_SOURCE_DIR) + "/examples/tape_pattern.txt").c_str(), 1);
  process(32);
  vst::VstParameterProperties props{};
  ASSERT_EQ(dispatch(vst::effGetParameterProperties, 0, 0, &props), 1);
  EXPECT_EQ(props.flags & vst::kVstParameterIsSwitch, 0);
  ASSERT_EQ(props.maxInteger - props.minInteger, 4);
  const char* shown[] = {"REWIND", "PAUSE", "SEQ. ONLY", "LIVE", "MERGE"};
  // Upwards and back down, so that every option is reached from another.
  for (int option : {1, 2, 3, 4, 3, 2, 1, 0}) {
    SCOPED_TRACE(shown[option]);
    effect_->setParameter(effect_, 0, static_cast<float>(option) / static_cast<float>(props.maxInteger));
    process(32);
    EXPECT_FLOAT_EQ(q.vstVars.value[0], static_cast<float>(option));
    EXPECT_EQ(q.tape.status.load(), option);
    EXPECT_EQ(hostText(vst::effGetParamDisplay, 0), shown[option]);
  }
}

TEST_F(ParametersTest, NamesLabelsAndTheSpecialVars) {
  Plugin& q = p();
  defineVar(q, 0, "Cutoff frequency", "Hertz", 0.0f, 1.0f, kScaleLinear, 0.0f);
  defineVar(q, 1, "Tuning", "idx", 0.0f, 30.0f, kScaleInteger, 0.0f);
  defineVar(q, 2, "Tuning 2", "idx", 0.0f, 100.0f, kScaleInteger, 100.0f);
  defineVar(q, 3, "Seq", "st", 0.0f, 4.0f, kScaleInteger, 0.0f);
  q.temperaments.count = 27;
  q.temperaments.current = 4;
  std::strcpy(q.temperaments.records[4].name, "Werckmeister III");
  std::strcpy(q.temperaments.records[26].name, "Last one");
  q.temperaments.link = kMccVstVar + 1;
  q.temperaments.secondVar = kMccVstVar + 2;
  q.engine.sequencerVar = kMccVstVar + 3;
  struct Case {
    int index;
    const char* name;
    const char* label;
    const char* display;
  } cases[] = {
      {0, "Cutoff f", "Hertz", "0"},
      {1, "Temperam", "", "Werckmeister III"},
      {2, "Temperam", "", "Last one"},  // index 100 is limited to the table
      {3, "Sequence", "", "REWIND"},
      {12, "", "", "-"},
      {-1, "", "", "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(hostText(vst::effGetParamName, c.index), c.name);
    EXPECT_EQ(hostText(vst::effGetParamLabel, c.index), c.label);
    EXPECT_EQ(hostText(vst::effGetParamDisplay, c.index), c.display);
  }
  for (int status = 0; status <= 5; ++status) {
    static const char* const kNames[] = {"REWIND", "PAUSE", "SEQ. ONLY", "LIVE", "MERGE", "MERGE"};
    q.tape.status = status;
    EXPECT_EQ(hostText(vst::effGetParamDisplay, 3), kNames[status]);
  }
  // The editor reads longer names; hosts never get more than 23 characters.
  q.flags.parameterTextLength = 31;
  EXPECT_EQ(hostText(vst::effGetParamName, 0), "Cutoff frequency");
  EXPECT_EQ(hostText(vst::effGetParamName, 1), "Temperament");
  EXPECT_EQ(parameterNameText(q, 2), "Temperament 2");
  defineVar(q, 0, "A name of thirty-one characters", "", 0.0f, 1.0f, kScaleLinear, 0.0f);
  EXPECT_EQ(hostText(vst::effGetParamName, 0), "A name of thirty-one ch");
  EXPECT_EQ(parameterNameText(q, 0), "A name of thirty-one characters");
}

TEST_F(ParametersTest, AVarShowingAProgramShowsItsName) {
  Plugin& q = p();
  defineVar(q, 5, "Program", "", 0.0f, 127.0f, kScaleInteger, 0.0f);
  ProgramNameTable& t = q.programNames;
  std::strcpy(t.names[0], "Strings");
  t.program[0] = 3;
  t.bank[0] = 130;
  t.count = 1;
  q.mcc.links[2][kMccProgram] = static_cast<MccLink>(kMccVstVar + 5);
  mccSet(q, kMccBank, 2, 130.0f, 0, kReasonHostParameter);
  mccSet(q, kMccProgram, 2, 3.0f, 0, kReasonHostParameter);
  EXPECT_EQ(hostText(vst::effGetParamDisplay, 5), "Strings");
  mccSet(q, kMccProgram, 2, 4.0f, 0, kReasonHostParameter);
  EXPECT_EQ(hostText(vst::effGetParamDisplay, 5), "UnnamedProgram");
  EXPECT_EQ(q.ui.parameterDisplaysChanged.load(), 1);
  EXPECT_FLOAT_EQ(q.editor()->rememberedDisplay[5], -1.0f);
}

TEST_F(ParametersTest, OnlyChangesFromInsideRaiseAutomation) {
  Plugin& q = p();
  defineVar(q, 7, "Drive", "", 0.0f, 1.0f, kScaleLinear, 0.0f);
  // Every load asks for a push of all VARs; start from nothing pending.
  q.flags.automationAny = 0;
  for (auto& pending : q.flags.automationPending) pending = 0;
  effect_->setParameter(effect_, 7, 0.8f);
  EXPECT_EQ(q.flags.automationPending[7].load(), 0);
  EXPECT_EQ(q.flags.automationAny.load(), 0);
  mccSet(q, kMccVstVar + 7, 0, 0.3f, 0, kReasonOperation);
  EXPECT_EQ(q.flags.automationPending[7].load(), 1);
  EXPECT_EQ(q.flags.automationAny.load(), 1);
  // The whole table is reachable by index, the host's count aside.
  effect_->setParameter(effect_, 127, 0.5f);
  playBlock();
  EXPECT_FLOAT_EQ(q.vstVars.value[127], 0.5f);
  effect_->setParameter(effect_, 128, 0.5f);
  EXPECT_FLOAT_EQ(effect_->getParameter(effect_, 128), 0.0f);
  EXPECT_FLOAT_EQ(effect_->getParameter(effect_, -1), 0.0f);
}

TEST_F(ParametersTest, LoggingByLevel) {
  Plugin& q = p();
  q.log.debugLevel = 4;
  effect_->setParameter(effect_, 1, 0.5f);
  playBlock();
  effect_->getParameter(effect_, 1);
  hostText(vst::effGetParamDisplay, 1);
  const std::string log = logOf(q);
  EXPECT_NE(log.find("VST VAR 1 set to 0.500000\r\n"), std::string::npos);
  EXPECT_NE(log.find("SET PARAMETER VST VAR 1 to 0.50000000 (internal value 0.50000000)\r\n"),
            std::string::npos);
  EXPECT_NE(log.find("GET PARAMETER VST VAR 1, 0.500000\r\n"), std::string::npos);
  EXPECT_NE(log.find("GET PARAMETER DISPLAY VST VAR 1, 0.500000\r\n"), std::string::npos);
}

// A write from outside the audio callbacks (the host's automation or
// interface thread, or its audio thread between blocks) waits for the next
// block, also before the first one: the host reads it back at once, the VAR and its
// consequences change at the block start, and several writes before a block
// end as the last one. A load drops what waited for the instrument it
// replaces; a restore's own writes replace what waited.
TEST_F(ParametersTest, WritesOutsideTheAudioThreadWaitForTheNextBlock) {
  Plugin& q = p();
  dispatch(vst::effSetSampleRate, 0, 0, nullptr, 48000.0f);
  dispatch(vst::effSetBlockSize, 0, 32);
  dispatch(vst::effMainsChanged, 0, 1);
  defineVar(q, 2, "Level", "", 0.0f, 10.0f, kScaleLinear, 0.0f);
  float left[32], right[32];
  float* outputs[] = {left, right, left, right};
  float* inputs[] = {left, right, left, right};
  const auto block = [&] { effect_->processReplacing(effect_, inputs, outputs, 32); };

  // Nothing rendered yet: the write waits for the first block all the same
  // (a load on another thread may be freeing what its consequences read).
  effect_->setParameter(effect_, 2, 0.1f);
  EXPECT_FLOAT_EQ(loadVarValue(q.vstVars, 2), 0.0f);
  EXPECT_FLOAT_EQ(effect_->getParameter(effect_, 2), 0.1f);
  block();
  EXPECT_FLOAT_EQ(loadVarValue(q.vstVars, 2), 1.0f);
  effect_->setParameter(effect_, 2, 0.3f);
  effect_->setParameter(effect_, 2, 0.5f);
  EXPECT_FLOAT_EQ(loadVarValue(q.vstVars, 2), 1.0f);
  EXPECT_FLOAT_EQ(effect_->getParameter(effect_, 2), 0.5f);
  void* saved = nullptr;
  ASSERT_GT(dispatch(vst::effGetChunk, 0, 0, &saved), 0);
  EXPECT_FLOAT_EQ(static_cast<const PluginChunk*>(saved)->vstVarValues[2], 0.5f);
  block();
  EXPECT_FLOAT_EQ(loadVarValue(q.vstVars, 2), 5.0f);
  EXPECT_FLOAT_EQ(effect_->getParameter(effect_, 2), 0.5f);

  // While the host holds the instance suspended the write waits too.
  dispatch(vst::effMainsChanged, 0, 0);
  effect_->setParameter(effect_, 2, 0.7f);
  block();
  EXPECT_FLOAT_EQ(loadVarValue(q.vstVars, 2), 5.0f);
  dispatch(vst::effMainsChanged, 0, 1);
  block();
  EXPECT_FLOAT_EQ(loadVarValue(q.vstVars, 2), 7.0f);

  // A write made while the render is held by its writer replaces a waiting one.
  effect_->setParameter(effect_, 2, 0.9f);
  const bool wasHeld = holdRender(q);
  q.setParameter(2, 0.2f);
  releaseRender(q, wasHeld);
  block();
  EXPECT_FLOAT_EQ(loadVarValue(q.vstVars, 2), 2.0f);
}

// A host that answers like the fake host and runs `duringLoad` when the
// plug-in reports new parameter counts: a load does that halfway through,
// after it began to replace the instrument.
std::function<void()> gDuringLoad;
vst::VstIntPtr VELOSTRIN_VSTCALL loadWatchingHost(vst::AEffect* e, vst::VstInt32 opcode, vst::VstInt32 index,
                                                  vst::VstIntPtr value, void* ptr, float opt) {
  if (opcode == vst::audioMasterIOChanged && gDuringLoad) gDuringLoad();
  return test::fakeHost(e, opcode, index, value, ptr, opt);
}

// The editor's knob moves twice inside one push interval: the first move is
// told to the host at the next block, the second is applied by the block
// after but waits for the interval. When the host then stops processing or
// suspends the instance, no further block comes: the value is told then.
TEST_F(ParametersTest, AutomationLeftWithinThePushIntervalReachesTheHostWhenTheRenderEnds) {
  const std::string path = (instrumentFolder() / "automated.txt").string();
  test::writeFile(path, "VSTVARS 2\r\nVSTVAR 0, 0, \"Level\", \"\", 0, 10, 1\r\nLAYER\r\nOUT = 0\r\n");
  p().uiSettings.redrawInterval[1] = 60000;  // no second push within the test
  struct Case {
    const char* what;
    vst::VstInt32 opcode;
    vst::VstIntPtr value;
  };
  const Case cases[] = {
      {"stop processing", vst::effStopProcess, 0},
      {"suspend", vst::effMainsChanged, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dispatch(vst::effMainsChanged, 0, 0);
    loadInstrument(p(), path.c_str(), 1);
    dispatch(vst::effMainsChanged, 0, 1);
    dispatch(vst::effStartProcess);
    playBlock();
    p().render.lastAutomationPush = 0;
    hostRecord().clear();
    const auto toldValues = [] {
      std::vector<float> values;
      std::lock_guard<std::mutex> lock(hostRecord().mutex);
      for (const auto& a : hostRecord().automated)
        if (a.first == 0) values.push_back(a.second);
      return values;
    };
    editorControllerWrite(p(), kMccVstVar, 3.0f, 0.3f);
    playBlock();
    playBlock();
    EXPECT_EQ(toldValues(), std::vector<float>{0.3f});
    editorControllerWrite(p(), kMccVstVar, 6.0f, 0.6f);
    playBlock();
    playBlock();
    EXPECT_EQ(toldValues(), std::vector<float>{0.3f});  // within the interval
    dispatch(c.opcode, 0, c.value);
    EXPECT_EQ(toldValues(), (std::vector<float>{0.3f, 0.6f}));
    dispatch(c.opcode, 0, c.value);  // told once
    EXPECT_EQ(toldValues().size(), 2u);
    dispatch(vst::effMainsChanged, 0, 1);
  }
}

class EarlyWrites : public CoreFixture {
 protected:
  void TearDown() override {
    gDuringLoad = nullptr;
    CoreFixture::TearDown();
  }
};

// A host sets an instance up (open, rate, block size), restores its project
// (a chunk naming the instrument), resumes and starts its blocks; its
// automation and the user's knob in the editor may write a parameter at any
// point of that, on the user thread or another one. A write made before the
// first block takes effect at it, whatever came between (a resume, the start
// of processing); the editor's is reported to the host as automation, the
// host's own is not echoed. A restore sets its own values over what was
// written before it began, but a write made while it runs comes after it.
TEST_F(EarlyWrites, AWriteBeforeTheFirstBlockReachesIt) {
  const std::string path = (instrumentFolder() / "early.txt").string();
  test::writeFile(path,
                  "VSTVARS 3\r\nVSTVAR 0, 0, \"Level\", \"\", 0, 10, 1\r\n"
                  "VSTVAR 1, 0, \"Steps\", \"\", 0, 10, 2\r\nLAYER\r\nOUT = 0\r\n");
  std::vector<char> chunk(sizeof(PluginChunk), '\0');
  std::memcpy(chunk.data(), path.c_str(), path.size() + 1);
  reinterpret_cast<PluginChunk*>(chunk.data())->vstVarValues[0] = 0.2f;  // restored as 2

  enum class When { kBeforeResume, kAfterResume, kAfterStartProcess, kBeforeARestore, kDuringARestore };
  struct Case {
    const char* what;
    When when;
    bool editor;
    float expected;  // VAR 0 after the first blocks
  };
  const Case cases[] = {
      {"host, after the restore, before the resume", When::kBeforeResume, false, 7.0f},
      {"editor, after the restore, before the resume", When::kBeforeResume, true, 7.0f},
      {"host, between the resume and the first block", When::kAfterResume, false, 7.0f},
      {"editor, between the resume and the first block", When::kAfterResume, true, 7.0f},
      {"editor, after the start of processing", When::kAfterStartProcess, true, 7.0f},
      {"host, before a restore: the restore's value holds", When::kBeforeARestore, false, 2.0f},
      {"editor, before a restore: the restore's value holds", When::kBeforeARestore, true, 2.0f},
      {"host automation thread, while the restore runs", When::kDuringARestore, false, 7.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hostRecord().clear();
    platform::setModuleFileNameOverride((libraryFolder_ / "Velostrin.dll").string());
    effect_ = VSTPluginMain(loadWatchingHost);
    ASSERT_NE(effect_, nullptr);
    effects_.push_back(effect_);
    Plugin& p = *static_cast<Plugin*>(effect_->object);
    const auto write = [&] {
      if (c.editor)
        editorControllerWrite(p, kMccVstVar, 7.0f, 0.7f);
      else
        effect_->setParameter(effect_, 0, 0.7f);
    };
    const auto restore = [&] {
      dispatch(vst::effSetChunk, 0, static_cast<vst::VstIntPtr>(chunk.size()), chunk.data());
    };
    dispatch(vst::effOpen);
    dispatch(vst::effSetSampleRate, 0, 0, nullptr, 48000.0f);
    dispatch(vst::effSetBlockSize, 0, 32);
    if (c.when == When::kBeforeARestore) write();
    if (c.when == When::kDuringARestore) {
      gDuringLoad = [&] {
        std::thread other(write);
        other.join();
      };
    }
    restore();
    gDuringLoad = nullptr;
    ASSERT_EQ(effect_->numParams, 3);
    if (c.when == When::kBeforeResume) write();
    dispatch(vst::effMainsChanged, 0, 1);
    if (c.when == When::kAfterResume) write();
    dispatch(vst::effStartProcess);
    if (c.when == When::kAfterStartProcess) write();
    EXPECT_NEAR(effect_->getParameter(effect_, 0), c.expected / 10.0f, 1e-6f);

    float left[32], right[32];
    float* outputs[] = {left, right};
    float* inputs[] = {left, right};
    for (int block = 0; block < 2; ++block) effect_->processReplacing(effect_, inputs, outputs, 32);
    EXPECT_NEAR(loadVarValue(p.vstVars, 0), c.expected, 1e-5f);
    EXPECT_NEAR(effect_->getParameter(effect_, 0), c.expected / 10.0f, 1e-6f);
    std::vector<std::pair<int32_t, float>> automated;
    {
      std::lock_guard<std::mutex> lock(hostRecord().mutex);
      automated = hostRecord().automated;
    }
    const bool told = std::any_of(automated.begin(), automated.end(), [](const std::pair<int32_t, float>& a) {
      return a.first == 0 && std::fabs(a.second - 0.7f) < 1e-6f;
    });
    EXPECT_EQ(told, c.editor && c.expected == 7.0f);
  }
}

}  // namespace
}  // namespace velostrin
