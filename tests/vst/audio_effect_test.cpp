// The plug-in base classes driven the way a host drives them: only through the
// function pointers of the effect record, with a fake host callback behind.
#include "vst/audio_effect.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace velostrin::vst {
namespace {

// ---- fake host ----------------------------------------------------------------

struct HostCall {
  // One entry per call into the fake host, holding the six arguments as they were passed, so a
  // test can compare each field with the call it expects.
  AEffect* effect;
  VstInt32 opcode;
  VstInt32 index;
  VstIntPtr value;
  void* ptr;
  float opt;
};

// Records every callback in order and answers from a table by opcode. An opcode without an entry
// answers 0, which the tests use to act as a host that says nothing.
struct FakeHost {
  std::vector<HostCall> calls;
  std::map<VstInt32, VstIntPtr> answers;  // opcode -> answer (0 when absent)
};

// The callback has no context of its own, so it reaches the fixture's host through this pointer.
// SetUp sets it and TearDown clears it, and host calls may only happen between the two.
FakeHost* gHost = nullptr;

// Logs the call first, then answers from the table, so a call is recorded whatever it answers.
VstIntPtr VELOSTRIN_VSTCALL fakeHostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index,
                                            VstIntPtr value, void* ptr, float opt) {
  gHost->calls.push_back({effect, opcode, index, value, ptr, opt});
  auto it = gHost->answers.find(opcode);
  return it != gHost->answers.end() ? it->second : 0;
}

// ---- a small effect that writes down what the host asked of it ----------------

class TestEditor : public AEffEditor {
 public:
  TestEditor(AudioEffect* effect, std::vector<std::string>& journal)
      : AEffEditor(effect), journal_(journal) {
    // The four values in ERect's field order. EditorOpcodes expects bottom 180 and right 800 from
    // them, so the third field is bottom and the fourth is right.
    rect_ = {0, 0, 180, 800};
  }
  // Hands out its own rect_, so the test can check that the host receives this very pointer and
  // not a copy.
  bool getRect(ERect** rect) override {
    *rect = &rect_;
    return true;
  }
  // The base call comes first: it records the parent window and the open state that parent() and
  // isOpen() read in EditorOpcodes.
  bool open(void* parentWindow) override {
    AEffEditor::open(parentWindow);
    journal_.push_back("editor.open");
    return true;
  }
  // The base call clears the open state, which EditorOpcodes checks with isOpen() after
  // effEditClose.
  void close() override {
    AEffEditor::close();
    journal_.push_back("editor.close");
  }
  void idle() override { journal_.push_back("editor.idle"); }
  bool onKeyDown(VstInt32 character, VstInt32 virtualKey, VstInt32 modifiers) override {
    // EditorOpcodes dispatches index 65, value 7 and opt 2.0 and expects keyDown(65,7,2). So the
    // dispatcher maps index to character, value to virtual key and opt to modifiers.
    journal_.push_back("editor.keyDown(" + std::to_string(character) + "," +
                       std::to_string(virtualKey) + "," + std::to_string(modifiers) + ")");
    return true;
  }
  bool onKeyUp(VstInt32 character, VstInt32 virtualKey, VstInt32 modifiers) override {
    journal_.push_back("editor.keyUp(" + std::to_string(character) + "," +
                       std::to_string(virtualKey) + "," + std::to_string(modifiers) + ")");
    // Answers false where onKeyDown answers true, so the test can see that the dispatcher passes
    // the editor's own answer through (keyUp yields 0, keyDown 1).
    return false;
  }
  bool setKnobMode(VstInt32 mode) override {
    journal_.push_back("editor.knobMode(" + std::to_string(mode) + ")");
    return true;
  }
  // Exposes the base's window pointer, which open() stored.
  void* parent() const { return systemWindow_; }

  ERect rect_;

 private:
  // The same vector the effect writes to, so editor and effect calls land in one journal in the
  // order they happened. The editor must not outlive the fixture.
  std::vector<std::string>& journal_;
};

// An effect whose every operation either writes a line to the journal or returns a fixed,
// recognisable value. Each dispatcher test can then tell which operation an opcode reached and
// what came back through the record.
class TestEffect : public AudioEffectX {
 public:
  static constexpr VstInt32 kChunkSize = 21;

  // 3 programs and 5 parameters, which EffectRecordAsTheHostFindsIt reads back as numPrograms and
  // numParams. destroyed may be null, as in the test without a host.
  TestEffect(AudioMasterCallback host, std::vector<std::string>& journal, int* destroyed)
      : AudioEffectX(host, 3, 5), journal_(journal), destroyed_(destroyed) {
    // A fixed byte throughout, so the chunk has known contents that the host side can copy.
    std::memset(chunk_, 0x5A, sizeof chunk_);
  }
  ~TestEffect() override {
    // Counts destruction, so the fixture can tell whether effClose already freed the instance.
    if (destroyed_ != nullptr) ++*destroyed_;
  }

  void note(const std::string& text) { journal_.push_back(text); }
  // std::to_string prints six decimals: trailing zeros, then a bare point, are cut. For example
  // 48000 gives "48000.000000", then "48000."; 0.75 gives "0.75"; 0 gives "0".
  static std::string num(double v) {
    std::string s = std::to_string(v);
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
  }

  // 2.0 operations
  void open() override { note("open"); }
  void close() override { note("close"); }
  void suspend() override { note("suspend"); }
  void resume() override { note("resume"); }
  void setSampleRate(float rate) override {
    // The base call comes first, so that getSampleRate() reads 48000 after the dispatcher table.
    AudioEffectX::setSampleRate(rate);
    note("setSampleRate(" + num(rate) + ")");
  }
  void setBlockSize(VstInt32 size) override {
    // As with the sample rate, the base keeps the size that getBlockSize() reads back as 256.
    AudioEffectX::setBlockSize(size);
    note("setBlockSize(" + num(size) + ")");
  }
  void processReplacing(float** inputs, float** outputs, VstInt32 frames) override {
    // Fixed results that differ per output: input plus one on the first, -2 on the second. With
    // 3.5 in, the first output holds 4.5.
    for (VstInt32 i = 0; i < frames; ++i) {
      outputs[0][i] = inputs[0][i] + 1.0f;
      outputs[1][i] = -2.0f;
    }
  }
  void processDoubleReplacing(double** inputs, double** outputs, VstInt32 frames) override {
    // Both outputs get four times the first input, so an input of 2.0 yields 8.0 on the second
    // output.
    for (VstInt32 i = 0; i < frames; ++i) outputs[0][i] = outputs[1][i] = inputs[0][i] * 4.0;
  }
  void setParameter(VstInt32 index, float value) override {
    // getParameter reads params_ back; the tests use indices below its 8 slots.
    params_[index] = value;
    note("setParameter(" + num(index) + "," + num(value) + ")");
  }
  float getParameter(VstInt32 index) override { return params_[index]; }
  void setProgram(VstInt32 program) override {
    // Reached only for programs the dispatcher accepts: the rows for 3 and -1 expect no journal
    // entry.
    AudioEffectX::setProgram(program);
    note("setProgram(" + num(program) + ")");
  }
  void setProgramName(char* name) override { note(std::string("setProgramName(") + name + ")"); }
  void getProgramName(char* name) override { std::strcpy(name, "Prog"); }
  void getParameterLabel(VstInt32 index, char* text) override {
    std::strcpy(text, ("L" + num(index)).c_str());
  }
  void getParameterDisplay(VstInt32 index, char* text) override {
    std::strcpy(text, ("D" + num(index)).c_str());
  }
  void getParameterName(VstInt32 index, char* text) override {
    std::strcpy(text, ("N" + num(index)).c_str());
  }
  // The dispatcher turns the index into isPreset: index 0 gives "bank", index 1 gives "preset".
  VstInt32 getChunk(void** data, bool isPreset) override {
    note(std::string("getChunk(") + (isPreset ? "preset" : "bank") + ")");
    *data = chunk_;
    return kChunkSize;
  }
  VstInt32 setChunk(void* data, VstInt32 byteSize, bool isPreset) override {
    note("setChunk(" + num(byteSize) + "," + (isPreset ? "preset" : "bank") + ")");
    // Copies the host's bytes, so the test can compare them after its own buffer changes.
    restored_.assign(static_cast<char*>(data), static_cast<char*>(data) + byteSize);
    return 0;
  }

  // 2.x operations
  VstInt32 processEvents(VstEvents* events) override {
    // Reads numEvents, so this is reached only with a non-null record: the null case must leave
    // the journal empty.
    note("processEvents(" + num(events->numEvents) + ")");
    return 1;
  }
  // Index 2 alone is refused, giving the rows "canBeAutomated" (1) and "cannot be automated" (0).
  bool canParameterBeAutomated(VstInt32 index) override { return index != 2; }
  bool string2parameter(VstInt32 index, char* text) override {
    // The dispatcher passes ptr as text, so the table row with a null ptr logs "null".
    note("string2parameter(" + num(index) + "," + (text != nullptr ? text : "null") + ")");
    return true;
  }
  bool getProgramNameIndexed(VstInt32 category, VstInt32 index, char* text) override {
    // The dispatcher passes value as category and index as index: index 2 with value 7 gives
    // "P7.2" and answers 1, since 2 is below 3.
    std::strcpy(text, ("P" + num(category) + "." + num(index)).c_str());
    return index < 3;
  }
  bool getInputProperties(VstInt32 index, VstPinProperties* p) override {
    // Writes the label even when it refuses, so only the answer tells which pins exist.
    std::strcpy(p->label, "In");
    return index == 0;
  }
  bool getOutputProperties(VstInt32 index, VstPinProperties* p) override {
    std::strcpy(p->label, "Out");
    return index < 2;
  }
  bool setBypass(bool onOff) override {
    note(std::string("setBypass(") + (onOff ? "on" : "off") + ")");
    return true;
  }
  bool getEffectName(char* name) override {
    std::strcpy(name, "Effect");
    return true;
  }
  bool getVendorString(char* text) override {
    std::strcpy(text, "Vendor");
    return true;
  }
  bool getProductString(char* text) override {
    std::strcpy(text, "Product");
    return true;
  }
  VstInt32 getVendorVersion() override { return 1234; }
  VstIntPtr vendorSpecific(VstInt32 index, VstIntPtr value, void*, float opt) override {
    // The answer folds in all three arguments: index 3, value 40 and opt 5 give 300 + 40 + 5 =
    // 345, as the table expects.
    return index * 100 + value + static_cast<VstIntPtr>(opt);
  }
  // Only one capability is known; anything else answers -1, and the dispatcher answers 0 for a
  // null string.
  VstInt32 canDo(char* text) override { return std::strcmp(text, "receiveVstEvents") == 0 ? 1 : -1; }
  VstInt32 getTailSize() override { return 55; }
  bool getParameterProperties(VstInt32 index, VstParameterProperties* p) override {
    p->flags = kVstParameterCanRamp;
    return index < 5;
  }
  VstInt32 getNumMidiInputChannels() override { return 16; }
  VstInt32 getNumMidiOutputChannels() override { return 3; }
  VstInt32 startProcess() override {
    note("startProcess");
    return 1;
  }
  VstInt32 stopProcess() override {
    note("stopProcess");
    return 1;
  }
  bool setProcessPrecision(VstInt32 precision) override {
    note("setProcessPrecision(" + num(precision) + ")");
    // Only precision 0 is accepted, so value 1 dispatches to an answer of 0 while still reaching
    // this override.
    return precision == 0;
  }
  bool beginSetProgram() override {
    note("beginSetProgram");
    return true;
  }
  bool endSetProgram() override {
    note("endSetProgram");
    return true;
  }

  // Widened access for the tests.
  using AudioEffectX::setFlag;

  // Public, so the tests can compare addresses and contents with what passed through the
  // dispatcher.
  char chunk_[kChunkSize];
  std::vector<char> restored_;
  float params_[8] = {};

 private:
  std::vector<std::string>& journal_;
  // Null when no count is wanted.
  int* destroyed_;
};

// ---- fixture ------------------------------------------------------------------

class VstAudioEffect : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the effect is made, so any host call from then on is recorded.
    gHost = &host_;
    plugin_ = new TestEffect(fakeHostCallback, journal_, &destroyed_);
    // The record a host would hold: every test drives the effect through its function pointers.
    effect_ = plugin_->getAeffect();
  }
  void TearDown() override {
    // After effClose the effect has already freed itself, so nothing is freed twice. Otherwise an
    // editor a test left attached is detached and freed first, then the effect.
    if (destroyed_ == 0) {
      if (TestEditor* editor = static_cast<TestEditor*>(plugin_->getEditor())) {
        plugin_->setEditor(nullptr);
        delete editor;
      }
      delete plugin_;
    }
    gHost = nullptr;
  }

  // Calls through the record's dispatcher as a host would, with every argument zero or null unless
  // given.
  VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0,
                     void* ptr = nullptr, float opt = 0.0f) {
    return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
  }
  // The caller owns the editor. It must be detached before it is deleted, as EditorOpcodes does;
  // TearDown frees any editor still attached.
  TestEditor* addEditor() {
    auto* editor = new TestEditor(plugin_, journal_);
    plugin_->setEditor(editor);
    return editor;
  }

  FakeHost host_;
  std::vector<std::string> journal_;
  // Counts destructor runs of the fixture's effect.
  int destroyed_ = 0;
  TestEffect* plugin_ = nullptr;
  AEffect* effect_ = nullptr;
};

TEST_F(VstAudioEffect, EffectRecordAsTheHostFindsIt) {
  EXPECT_EQ(effect_->magic, 0x56737450);
  EXPECT_NE(effect_->dispatcher, nullptr);
  EXPECT_NE(effect_->process, nullptr);
  EXPECT_NE(effect_->setParameter, nullptr);
  EXPECT_NE(effect_->getParameter, nullptr);
  EXPECT_NE(effect_->processReplacing, nullptr);
  EXPECT_NE(effect_->processDoubleReplacing, nullptr);
  EXPECT_EQ(effect_->numPrograms, 3);
  EXPECT_EQ(effect_->numParams, 5);
  // TestEffect sets no pin counts, so these are what the base gives an effect.
  EXPECT_EQ(effect_->numInputs, 1);
  EXPECT_EQ(effect_->numOutputs, 2);
  EXPECT_EQ(effect_->flags, 0);
  EXPECT_EQ(effect_->resvd1, 0);
  EXPECT_EQ(effect_->resvd2, 0);
  EXPECT_EQ(effect_->initialDelay, 0);
  EXPECT_EQ(effect_->ioRatio, 1.0f);
  // The record points back at the AudioEffect base of the instance, not at the TestEffect pointer
  // as such.
  EXPECT_EQ(effect_->object, static_cast<void*>(static_cast<AudioEffect*>(plugin_)));
  EXPECT_EQ(effect_->user, nullptr);
  // TestEffect sets no unique ID, so this is the base's default; effIdentify answers a different
  // value in the dispatcher table.
  EXPECT_EQ(effect_->uniqueID, fourCC('N', 'o', 'E', 'f'));
  EXPECT_EQ(effect_->version, 1);
  for (char c : effect_->future) EXPECT_EQ(c, 0);
}

// One dispatcher row; ptr is always null here, and text opcodes have a table of their own.
struct DispatchCase {
  const char* name;
  VstInt32 opcode;
  VstInt32 index;
  VstIntPtr value;
  float opt;
  VstIntPtr expected;
  const char* call;  // the journal entry the call must leave ("" = none)
};

TEST_F(VstAudioEffect, OpcodesReachTheirOperations) {
  // The rows run in order on one effect, so state carries over. setProgram 2 is the last program
  // accepted; the refused 3 and -1 must leave it at 2, and effGetProgram reads it back after the
  // loop. Sample rate and block size are read back the same way.
  const DispatchCase cases[] = {
      {"open", effOpen, 0, 0, 0, 0, "open"},
      {"setProgram", effSetProgram, 0, 2, 0, 0, "setProgram(2)"},
      {"setProgram past the count", effSetProgram, 0, 3, 0, 0, ""},
      {"setProgram negative", effSetProgram, 0, -1, 0, 0, ""},
      {"setSampleRate", effSetSampleRate, 0, 0, 48000.0f, 0, "setSampleRate(48000)"},
      {"setBlockSize", effSetBlockSize, 0, 256, 0, 0, "setBlockSize(256)"},
      {"mains off", effMainsChanged, 0, 0, 0, 0, "suspend"},
      {"mains on", effMainsChanged, 0, 1, 0, 0, "resume"},
      {"identify", effIdentify, 0, 0, 0, fourCC('N', 'v', 'E', 'f'), ""},
      {"canBeAutomated", effCanBeAutomated, 1, 0, 0, 1, ""},
      {"cannot be automated", effCanBeAutomated, 2, 0, 0, 0, ""},
      {"string2parameter can-you", effString2Parameter, 4, 0, 0, 1, "string2parameter(4,null)"},
      {"plug category", effGetPlugCategory, 0, 0, 0, kPlugCategEffect, ""},
      {"bypass on", effSetBypass, 0, 1, 0, 1, "setBypass(on)"},
      {"bypass off", effSetBypass, 0, 0, 0, 1, "setBypass(off)"},
      {"vendor version", effGetVendorVersion, 0, 0, 0, 1234, ""},
      {"vendor specific", effVendorSpecific, 3, 40, 5.0f, 345, ""},
      {"tail size", effGetTailSize, 0, 0, 0, 55, ""},
      {"vst version", effGetVstVersion, 0, 0, 0, 2400, ""},
      {"start", effStartProcess, 0, 0, 0, 1, "startProcess"},
      {"stop", effStopProcess, 0, 0, 0, 1, "stopProcess"},
      {"precision 32", effSetProcessPrecision, 0, 0, 0, 1, "setProcessPrecision(0)"},
      {"precision 64", effSetProcessPrecision, 0, 1, 0, 0, "setProcessPrecision(1)"},
      {"beginSetProgram", effBeginSetProgram, 0, 0, 0, 1, "beginSetProgram"},
      {"endSetProgram", effEndSetProgram, 0, 0, 0, 1, "endSetProgram"},
      {"midi inputs", effGetNumMidiInputChannels, 0, 0, 0, 16, ""},
      {"midi outputs", effGetNumMidiOutputChannels, 0, 0, 0, 3, ""},
      // Without an editor every edit opcode answers 0 and calls nothing.
      {"editOpen, no editor", effEditOpen, 0, 0, 0, 0, ""},
      {"editClose, no editor", effEditClose, 0, 0, 0, 0, ""},
      {"editIdle, no editor", effEditIdle, 0, 0, 0, 0, ""},
      {"keyDown, no editor", effEditKeyDown, 65, 0, 0, 0, ""},
      {"knob mode, no editor", effSetEditKnobMode, 0, 2, 0, 0, ""},
      // Deprecated, offline and unknown opcodes answer 0.
      {"getVu", effGetVu, 0, 0, 0, 0, ""},
      {"idle", effIdle, 0, 0, 0, 0, ""},
      {"offline run", effOfflineRun, 0, 0, 0, 0, ""},
      {"midi program name", effGetMidiProgramName, 0, 0, 0, 0, ""},
      {"shell", effShellGetNextPlugin, 0, 0, 0, 0, ""},
      {"opcode 16", 16, 0, 0, 0, 0, ""},
      {"opcode 80", 80, 0, 0, 0, 0, ""},
      {"opcode 1000", 1000, 0, 0, 0, 0, ""},
      {"opcode -1", -1, 0, 0, 0, 0, ""},
  };
  for (const DispatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared per row, so only the row's own call is in the journal.
    journal_.clear();
    EXPECT_EQ(dispatch(c.opcode, c.index, c.value, nullptr, c.opt), c.expected);
    if (c.call[0] == '\0') {
      // front() is evaluated only when the expectation fails, that is, when the journal is not
      // empty.
      EXPECT_TRUE(journal_.empty()) << journal_.front();
    } else {
      // ASSERT ends the test before journal_[0] would be read from an empty journal.
      ASSERT_EQ(journal_.size(), 1u);
      EXPECT_EQ(journal_[0], c.call);
    }
  }
  EXPECT_EQ(dispatch(effGetProgram), 2);
  EXPECT_EQ(plugin_->getSampleRate(), 48000.0f);
  EXPECT_EQ(plugin_->getBlockSize(), 256);
}

struct TextCase {
  const char* name;
  VstInt32 opcode;
  VstInt32 index;
  VstIntPtr value;
  VstIntPtr expected;
  const char* text;
};

TEST_F(VstAudioEffect, TextOpcodesFillTheHostsBuffer) {
  // Answers differ by opcode: the plain name getters answer 0, and those that return bool pass it
  // through.
  const TextCase cases[] = {
      {"program name", effGetProgramName, 0, 0, 0, "Prog"},
      {"param label", effGetParamLabel, 3, 0, 0, "L3"},
      {"param display", effGetParamDisplay, 4, 0, 0, "D4"},
      {"param name", effGetParamName, 1, 0, 0, "N1"},
      {"indexed program name", effGetProgramNameIndexed, 2, 7, 1, "P7.2"},
      {"indexed program name past the end", effGetProgramNameIndexed, 3, 0, 0, "P0.3"},
      {"effect name", effGetEffectName, 0, 0, 1, "Effect"},
      {"vendor", effGetVendorString, 0, 0, 1, "Vendor"},
      {"product", effGetProductString, 0, 0, 1, "Product"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    char buffer[128];
    // Every row starts from the same filler, so the expected text can only come from the call
    // itself.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(dispatch(c.opcode, c.index, c.value, buffer), c.expected);
    EXPECT_STREQ(buffer, c.text);
    // A null buffer is refused before any override could write through it.
    EXPECT_EQ(dispatch(c.opcode, c.index, c.value, nullptr), 0);
  }

  char name[] = "Renamed";
  // The host's buffer reaches the override as the new name.
  dispatch(effSetProgramName, 0, 0, name);
  ASSERT_FALSE(journal_.empty());
  EXPECT_EQ(journal_.back(), "setProgramName(Renamed)");

  char text[] = "0.25";
  // Index 2 cannot be automated, yet string2parameter still accepts it: the two operations are
  // independent.
  EXPECT_EQ(dispatch(effString2Parameter, 2, 0, text), 1);
  EXPECT_EQ(journal_.back(), "string2parameter(2,0.25)");

  char yes[] = "receiveVstEvents";
  char no[] = "offline";
  EXPECT_EQ(dispatch(effCanDo, 0, 0, yes), 1);
  EXPECT_EQ(dispatch(effCanDo, 0, 0, no), -1);
  // A null string is refused before canDo could compare it.
  EXPECT_EQ(dispatch(effCanDo, 0, 0, nullptr), 0);
}

TEST_F(VstAudioEffect, PropertyRecordsAndEvents) {
  VstPinProperties pin{};
  EXPECT_EQ(dispatch(effGetInputProperties, 0, 0, &pin), 1);
  EXPECT_STREQ(pin.label, "In");
  // Index 1 is refused even though the label was written; only the answer counts.
  EXPECT_EQ(dispatch(effGetInputProperties, 1, 0, &pin), 0);
  EXPECT_EQ(dispatch(effGetOutputProperties, 1, 0, &pin), 1);
  EXPECT_STREQ(pin.label, "Out");
  EXPECT_EQ(dispatch(effGetOutputProperties, 2, 0, &pin), 0);

  VstParameterProperties props{};
  EXPECT_EQ(dispatch(effGetParameterProperties, 4, 0, &props), 1);
  EXPECT_EQ(props.flags, kVstParameterCanRamp);
  // The answer follows the override's index < 5 test, past the effect's five parameters.
  EXPECT_EQ(dispatch(effGetParameterProperties, 5, 0, &props), 0);

  VstMidiEvent note{};
  note.type = kVstMidiType;
  note.byteSize = sizeof note;
  VstEvents events{};
  events.numEvents = 1;
  // The record holds pointers to events, so the MIDI event is passed by address and cast to the
  // generic type.
  events.events[0] = reinterpret_cast<VstEvent*>(&note);
  EXPECT_EQ(dispatch(effProcessEvents, 0, 0, &events), 1);
  EXPECT_EQ(journal_.back(), "processEvents(1)");
  journal_.clear();
  // A null event list must be refused before processEvents, which reads numEvents.
  EXPECT_EQ(dispatch(effProcessEvents, 0, 0, nullptr), 0);
  EXPECT_TRUE(journal_.empty());
}

TEST_F(VstAudioEffect, ProcessAndParameterEntries) {
  float in0[4] = {0.5f, 1.5f, 2.5f, 3.5f};
  float out0[4] = {9, 9, 9, 9};
  float out1[4] = {9, 9, 9, 9};
  float* inputs[] = {in0};
  float* outputs[] = {out0, out1};
  // Straight through the record's entry, as a host calls it: 3.5 plus one gives 4.5 on the first
  // output.
  effect_->processReplacing(effect_, inputs, outputs, 4);
  EXPECT_EQ(out0[3], 4.5f);
  EXPECT_EQ(out1[0], -2.0f);

  // The old accumulating entry replaces as well.
  out0[0] = 100.0f;
  // The output was set to 100 first: adding would give 101.5, while replacing gives 0.5 + 1 = 1.5.
  effect_->process(effect_, inputs, outputs, 1);
  EXPECT_EQ(out0[0], 1.5f);

  double din[2] = {1.0, 2.0};
  double dout0[2] = {};
  double dout1[2] = {};
  double* dinputs[] = {din};
  double* doutputs[] = {dout0, dout1};
  // The second output gets the second input times four: 2.0 × 4 = 8.0.
  effect_->processDoubleReplacing(effect_, dinputs, doutputs, 2);
  EXPECT_EQ(dout1[1], 8.0);

  // Set and read through the record's own parameter entries, not through the dispatcher.
  effect_->setParameter(effect_, 3, 0.75f);
  EXPECT_EQ(effect_->getParameter(effect_, 3), 0.75f);
  EXPECT_EQ(journal_.back(), "setParameter(3,0.75)");
}

TEST_F(VstAudioEffect, ChunksPassBetweenHostAndPlugin) {
  void* data = nullptr;
  // Index 0 asks for the bank; the size returned is the override's.
  EXPECT_EQ(dispatch(effGetChunk, 0, 0, &data), TestEffect::kChunkSize);
  EXPECT_EQ(data, plugin_->chunk_);
  EXPECT_EQ(journal_.back(), "getChunk(bank)");
  EXPECT_EQ(dispatch(effGetChunk, 1, 0, &data), TestEffect::kChunkSize);
  EXPECT_EQ(journal_.back(), "getChunk(preset)");

  std::vector<char> saved(static_cast<char*>(data),
                          static_cast<char*>(data) + TestEffect::kChunkSize);
  // One byte is changed, so restored_ can only match if setChunk copied the host's buffer rather
  // than the effect's own chunk_.
  saved[3] = 'x';
  EXPECT_EQ(dispatch(effSetChunk, 0, static_cast<VstIntPtr>(saved.size()), saved.data()), 0);
  EXPECT_EQ(journal_.back(), "setChunk(21,bank)");
  EXPECT_EQ(plugin_->restored_, saved);
  // The size comes from value, here only 4 of the buffer's 21 bytes.
  dispatch(effSetChunk, 1, 4, saved.data());
  EXPECT_EQ(journal_.back(), "setChunk(4,preset)");

  journal_.clear();
  // A null pointer for getChunk or setChunk, or a negative size, is refused with 0 before any
  // override runs.
  EXPECT_EQ(dispatch(effGetChunk, 0, 0, nullptr), 0);
  EXPECT_EQ(dispatch(effSetChunk, 0, 4, nullptr), 0);
  EXPECT_EQ(dispatch(effSetChunk, 0, -4, saved.data()), 0);
  EXPECT_TRUE(journal_.empty());
}

TEST_F(VstAudioEffect, EditorOpcodes) {
  ERect* rect = reinterpret_cast<ERect*>(&journal_);  // must stay untouched
  EXPECT_EQ(dispatch(effEditGetRect, 0, 0, &rect), 0);
  EXPECT_EQ(rect, reinterpret_cast<ERect*>(&journal_));

  TestEditor* editor = addEditor();
  // Attaching an editor sets the has-editor flag in the record the host reads.
  EXPECT_EQ(effect_->flags & effFlagsHasEditor, effFlagsHasEditor);
  EXPECT_EQ(dispatch(effEditGetRect, 0, 0, &rect), 1);
  // ASSERT ends the test before rect is read if it points elsewhere.
  ASSERT_EQ(rect, &editor->rect_);
  EXPECT_EQ(rect->right, 800);
  EXPECT_EQ(rect->bottom, 180);
  EXPECT_EQ(dispatch(effEditGetRect, 0, 0, nullptr), 0);

  // Only its address is used, as the parent window handle.
  int parentWindow = 0;
  journal_.clear();
  EXPECT_EQ(dispatch(effEditOpen, 0, 0, &parentWindow), 1);
  EXPECT_EQ(editor->parent(), &parentWindow);
  EXPECT_TRUE(editor->isOpen());
  // The editor's idle returns nothing, yet the dispatcher answers 1 with an editor present.
  EXPECT_EQ(dispatch(effEditIdle), 1);
  EXPECT_EQ(dispatch(effEditKeyDown, 65, 7, nullptr, 2.0f), 1);
  EXPECT_EQ(dispatch(effEditKeyUp, 66, 8, nullptr, 1.0f), 0);
  EXPECT_EQ(dispatch(effSetEditKnobMode, 0, 2), 1);
  // Close answers 1 although the editor's close returns nothing; isOpen() then reads false.
  EXPECT_EQ(dispatch(effEditClose), 1);
  EXPECT_FALSE(editor->isOpen());
  const std::vector<std::string> expected = {"editor.open",          "editor.idle",
                                             "editor.keyDown(65,7,2)", "editor.keyUp(66,8,1)",
                                             "editor.knobMode(2)",   "editor.close"};
  EXPECT_EQ(journal_, expected);

  // Detaching clears the flag again; the test then frees the editor itself, so TearDown finds none
  // attached.
  plugin_->setEditor(nullptr);
  EXPECT_EQ(effect_->flags & effFlagsHasEditor, 0);
  delete editor;
}

TEST_F(VstAudioEffect, CloseCallsCloseThenFreesTheInstance) {
  // effClose runs close() and then deletes the instance: the destructor count goes to 1, and the
  // journal holds close alone.
  EXPECT_EQ(dispatch(effClose), 1);
  EXPECT_EQ(destroyed_, 1);
  ASSERT_EQ(journal_.size(), 1u);
  EXPECT_EQ(journal_[0], "close");
  // TearDown must not free it again (ASan would report a double free).
}

TEST_F(VstAudioEffect, PlugCategoryDefaults) {
  // Called on the base directly, so each result is the base's own rule. With inputs the category
  // is effect, with none it is unknown, and once isSynth() is called it is synth whatever the
  // input count.
  EXPECT_EQ(plugin_->AudioEffectX::getPlugCategory(), kPlugCategEffect);
  plugin_->setNumInputs(0);
  EXPECT_EQ(plugin_->AudioEffectX::getPlugCategory(), kPlugCategUnknown);
  plugin_->isSynth();
  EXPECT_EQ(plugin_->AudioEffectX::getPlugCategory(), kPlugCategSynth);
  plugin_->setNumInputs(2);
  EXPECT_EQ(plugin_->AudioEffectX::getPlugCategory(), kPlugCategSynth);
}

// ---- plug-in -> host ------------------------------------------------------------

TEST_F(VstAudioEffect, HostHelpersCallTheHostWithTheirOpcodes) {
  // Its address is the host's answer to audioMasterGetTime, so getTimeInfo must hand that pointer
  // back unchanged.
  VstTimeInfo timeInfo{};
  VstEvents events{};
  host_.answers = {{audioMasterVersion, 2400},
                   {audioMasterCurrentId, 77},
                   {audioMasterGetTime, reinterpret_cast<VstIntPtr>(&timeInfo)},
                   {audioMasterProcessEvents, 1},
                   {audioMasterIOChanged, 1},
                   {audioMasterSizeWindow, 1},
                   {audioMasterUpdateDisplay, 1},
                   {audioMasterBeginEdit, 1},
                   {audioMasterEndEdit, 1}};

  EXPECT_EQ(plugin_->getMasterVersion(), 2400);
  EXPECT_EQ(plugin_->getCurrentUniqueId(), 77);
  plugin_->masterIdle();
  // The filter flags are passed to the host in value, as the expected calls show.
  EXPECT_EQ(plugin_->getTimeInfo(kVstTempoValid | kVstPpqPosValid), &timeInfo);
  EXPECT_TRUE(plugin_->sendVstEventsToHost(&events));
  EXPECT_TRUE(plugin_->ioChanged());
  // Width travels as index and height as value.
  EXPECT_TRUE(plugin_->sizeWindow(640, 480));
  EXPECT_TRUE(plugin_->updateDisplay());
  EXPECT_TRUE(plugin_->beginEdit(4));
  // Expected between beginEdit and endEdit as one automate call, carrying the index and the value
  // in opt.
  plugin_->setParameterAutomated(4, 0.25f);
  EXPECT_TRUE(plugin_->endEdit(4));

  struct Expected {
    VstInt32 opcode;
    VstInt32 index;
    VstIntPtr value;
    void* ptr;
    float opt;
  };
  const Expected expected[] = {
      {audioMasterVersion, 0, 0, nullptr, 0},
      {audioMasterCurrentId, 0, 0, nullptr, 0},
      {audioMasterIdle, 0, 0, nullptr, 0},
      {audioMasterGetTime, 0, kVstTempoValid | kVstPpqPosValid, nullptr, 0},
      {audioMasterProcessEvents, 0, 0, &events, 0},
      {audioMasterIOChanged, 0, 0, nullptr, 0},
      {audioMasterSizeWindow, 640, 480, nullptr, 0},
      {audioMasterUpdateDisplay, 0, 0, nullptr, 0},
      {audioMasterBeginEdit, 4, 0, nullptr, 0},
      {audioMasterAutomate, 4, 0, nullptr, 0.25f},
      {audioMasterEndEdit, 4, 0, nullptr, 0},
  };
  // ASSERT ends the test before the loop could read past the recorded calls.
  ASSERT_EQ(host_.calls.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    const HostCall& call = host_.calls[i];
    // Every call carries the effect's own record, so the host can tell which instance called.
    EXPECT_EQ(call.effect, effect_);
    EXPECT_EQ(call.opcode, expected[i].opcode);
    EXPECT_EQ(call.index, expected[i].index);
    EXPECT_EQ(call.value, expected[i].value);
    EXPECT_EQ(call.ptr, expected[i].ptr);
    EXPECT_EQ(call.opt, expected[i].opt);
  }
  // setParameterAutomated applies the value before telling the host.
  EXPECT_EQ(plugin_->params_[4], 0.25f);
}

TEST_F(VstAudioEffect, HostHelpersWhenTheHostSaysNothing) {
  // Every opcode answers 0: the version falls back to 1, the time is absent.
  EXPECT_EQ(plugin_->getMasterVersion(), 1);
  // A host answer of 0 reads as a null time record.
  EXPECT_EQ(plugin_->getTimeInfo(0), nullptr);
  EXPECT_FALSE(plugin_->sendVstEventsToHost(nullptr));
  EXPECT_FALSE(plugin_->ioChanged());
  EXPECT_FALSE(plugin_->sizeWindow(1, 1));
  EXPECT_FALSE(plugin_->beginEdit(0));
}

TEST(VstAudioEffectNoHost, HelpersWithoutAHostCallback) {
  std::vector<std::string> journal;
  // No fixture and a null callback: every helper must answer a neutral value without calling
  // anything. The destructor count is skipped.
  TestEffect plugin(nullptr, journal, nullptr);
  EXPECT_EQ(plugin.getMasterVersion(), 1);
  EXPECT_EQ(plugin.getCurrentUniqueId(), 0);
  plugin.masterIdle();
  EXPECT_EQ(plugin.getTimeInfo(kVstTempoValid), nullptr);
  EXPECT_FALSE(plugin.sendVstEventsToHost(nullptr));
  EXPECT_FALSE(plugin.ioChanged());
  EXPECT_FALSE(plugin.sizeWindow(10, 10));
  EXPECT_FALSE(plugin.updateDisplay());
  EXPECT_FALSE(plugin.beginEdit(1));
  EXPECT_FALSE(plugin.endEdit(1));
  // With no host to tell, the value is still applied.
  plugin.setParameterAutomated(1, 0.5f);
  EXPECT_EQ(plugin.params_[1], 0.5f);
}

}  // namespace
}  // namespace velostrin::vst
