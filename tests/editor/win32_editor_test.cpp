// The Win32 editor under a real window system (wine with a virtual screen in
// CI): instances created through the plug-in's entry with a host of this
// file's own, their editors opened in top-level windows, driven by input at
// their controls, and photographed.
#if defined(_WIN32)

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "compiler/loader.h"
#include "compiler/ui_settings.h"
#include "core/entry.h"
#include "core/log.h"
#include "core/mcc_set.h"
#include "core/plugin.h"
#include "editor/default_bitmaps.h"
#include "editor/editor_actions.h"
#include "editor/editor_inputs.h"
#include "editor/editor_layout.h"
#include "editor/knob_grid.h"
#include "editor/knob_math.h"
#include "editor/plugin_editor.h"
#include "editor/sample_row_plan.h"
#include "soundfont/sf2_test_bank.h"
#include "editor/win32/editor_session.h"
#include "editor/win32/editor_windows.h"
#include "platform/platform.h"
#include "samples/audio_fixtures.h"
#include "sequencer/sequencer.h"
#include "support/temp_home.h"

namespace velostrin::test {
namespace {

using editor_session::ControlInfo;
using editor_session::EditorSession;
using editor_session::ScreenshotStats;

// What the host of this file saw, per instance.
struct Win32EditorHostRecord {
  std::vector<std::pair<int, int>> sizeRequests;
  std::vector<std::pair<int, float>> automated;
};

std::vector<std::pair<vst::AEffect*, Win32EditorHostRecord>>& win32EditorRecords() {
  static std::vector<std::pair<vst::AEffect*, Win32EditorHostRecord>> records;
  return records;
}

Win32EditorHostRecord& win32EditorRecordOf(vst::AEffect* effect) {
  for (auto& r : win32EditorRecords())
    if (r.first == effect) return r.second;
  win32EditorRecords().push_back({effect, {}});
  return win32EditorRecords().back().second;
}

// While set, the host answers an automation call by sending a message to
// this window, as a host that updates its own controls does (bounded, so that
// a test that fails does not hang).
std::atomic<HWND> gWin32EditorHostWindow{nullptr};
std::atomic<int> gWin32EditorHostSending{0};

vst::VstIntPtr VELOSTRIN_VSTCALL win32EditorHost(vst::AEffect* effect, vst::VstInt32 opcode, vst::VstInt32 index,
                                                 vst::VstIntPtr value, void*, float opt) {
  switch (opcode) {
    case vst::audioMasterVersion:
      return 2400;
    case vst::audioMasterAutomate:
      if (HWND window = gWin32EditorHostWindow.load()) {
        gWin32EditorHostSending = 1;
        DWORD_PTR result = 0;
        ::SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &result);
        gWin32EditorHostSending = 2;
        return 1;
      }
      win32EditorRecordOf(effect).automated.push_back({index, opt});
      return 1;
    case vst::audioMasterSizeWindow:
      win32EditorRecordOf(effect).sizeRequests.push_back({index, static_cast<int>(value)});
      return 1;
    default:
      return 0;
  }
}

// Where the screenshots are kept for people to look at.
std::filesystem::path win32EditorArtefacts() {
  const std::filesystem::path folder = std::filesystem::current_path() / "editor-artefacts";
  std::filesystem::create_directories(folder);
  return folder;
}

// The distinct colours inside a rectangle of a 24-bit BMP file.
int win32EditorColoursIn(const std::filesystem::path& bmp, int x0, int y0, int w, int h) {
  std::ifstream in(bmp, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 54) return 0;
  uint32_t offset;
  int32_t width, height;
  std::memcpy(&offset, &bytes[10], 4);
  std::memcpy(&width, &bytes[18], 4);
  std::memcpy(&height, &bytes[22], 4);
  const int stride = (width * 3 + 3) & ~3;
  std::vector<uint32_t> seen;
  for (int y = y0; y < y0 + h && y < height; ++y)
    for (int x = x0; x < x0 + w && x < width; ++x) {
      const size_t at = offset + static_cast<size_t>(height - 1 - y) * stride + static_cast<size_t>(x) * 3;
      if (at + 2 >= bytes.size()) continue;
      const uint32_t c = bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16);
      bool known = false;
      for (uint32_t s : seen) known = known || s == c;
      if (!known) seen.push_back(c);
    }
  return static_cast<int>(seen.size());
}

// One block of 64 frames through the host interface; returns the first
// output's last sample.
float win32EditorRenderBlock(vst::AEffect* e) {
  std::vector<std::vector<float>> out(static_cast<size_t>(e->numOutputs), std::vector<float>(64, 0.0f));
  std::vector<std::vector<float>> in(static_cast<size_t>(e->numInputs), std::vector<float>(64, 0.0f));
  std::vector<float*> outs, ins;
  for (auto& c : out) outs.push_back(c.data());
  for (auto& c : in) ins.push_back(c.data());
  e->processReplacing(e, ins.data(), outs.data(), 64);
  return out.empty() ? 0.0f : out[0][63];
}

class Win32Editor : public ::testing::Test {
 protected:
  ~Win32Editor() override {
    setEditorDialogStandIns({});
    sessions_.clear();
    for (vst::AEffect* e : effects_) e->dispatcher(e, vst::effClose, 0, 0, nullptr, 0.0f);
    win32EditorRecords().clear();
  }

  // A new instance with `settings` as its Settings.ini and `instrument`
  // loaded.
  vst::AEffect* instance(const std::string& instrument, const std::string& settings = "") {
    const std::filesystem::path data = home_.documents() / "Velostrin";
    std::filesystem::create_directories(data);
    writeFile(data / "Settings.ini", settings);
    vst::AEffect* e = VSTPluginMain(&win32EditorHost);
    if (e == nullptr) return nullptr;
    effects_.push_back(e);
    e->dispatcher(e, vst::effOpen, 0, 0, nullptr, 0.0f);
    e->dispatcher(e, vst::effSetSampleRate, 0, 0, nullptr, 48000.0f);
    e->dispatcher(e, vst::effSetBlockSize, 0, 64, nullptr, 0.0f);
    const std::filesystem::path path = home_.path() / ("instrument" + std::to_string(effects_.size()) + ".txt");
    writeFile(path, instrument);
    Plugin& p = plugin(e);
    loadInstrument(p, path.string().c_str(), 1);
    EXPECT_EQ(p.compiler.errorCount, 0) << logText(p.log);
    e->dispatcher(e, vst::effMainsChanged, 0, 1, nullptr, 0.0f);
    return e;
  }

  static Plugin& plugin(vst::AEffect* e) { return *static_cast<Plugin*>(static_cast<vst::AudioEffect*>(e->object)); }

  EditorSession& open(vst::AEffect* e) {
    sessions_.push_back(std::make_unique<EditorSession>(e));
    EditorSession& s = *sessions_.back();
    EXPECT_TRUE(s.open());
    s.run(150);
    return s;
  }

  float render(vst::AEffect* e) { return win32EditorRenderBlock(e); }

  void note(vst::AEffect* e, int status, int key, int velocity) {
    vst::VstMidiEvent m{};
    m.type = vst::kVstMidiType;
    m.byteSize = sizeof m;
    m.midiData[0] = static_cast<char>(status);
    m.midiData[1] = static_cast<char>(key);
    m.midiData[2] = static_cast<char>(velocity);
    struct {
      vst::VstInt32 numEvents;
      vst::VstIntPtr reserved;
      vst::VstEvent* events[2];
    } list{1, 0, {reinterpret_cast<vst::VstEvent*>(&m), nullptr}};
    e->dispatcher(e, vst::effProcessEvents, 0, 0, &list, 0.0f);
  }

  // The plan the editor's layout follows, for an instance's current state.
  LayoutPlan planOf(vst::AEffect* e) {
    Plugin& p = plugin(e);
    PluginEditor& ed = *p.editor();
    const platform::ScreenSize screen = platform::primaryScreenSize();
    LayoutInputs in = layoutInputs(p, screen.width, screen.height, p.ui.windowDpi, false);
    const EditorWorkArea area = editorWorkArea(ed);
    in.workAreaWidth = area.width;
    in.workAreaHeight = area.height;
    return planEditorLayout(in, p.uiSettings, EstimatedTextMeasurer(layoutFontSize(ed.knobFontHeight)));
  }

  TempHome home_;
  std::vector<vst::AEffect*> effects_;
  std::vector<std::unique_ptr<EditorSession>> sessions_;
};

constexpr char kWin32EditorTenKnobs[] =
    "VSTVARS 10\r\n"
    "VSTVAR 1, 0, \"Level\", \"\", 0, 1, 1\r\n"
    "VSTVAR 2, 0, \"Steps\", \"\", 0, 10, 2\r\n"
    "LAYER\r\nOUT = 0\r\n";

TEST_F(Win32Editor, OpensAtThePlanSizeWithThePlanRectanglesAndAsksTheHostForTheSize) {
  vst::AEffect* e = instance(kWin32EditorTenKnobs);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->flags & vst::effFlagsHasEditor, vst::effFlagsHasEditor);
  EditorSession& s = open(e);
  const LayoutPlan plan = planOf(e);
  EXPECT_EQ(s.width(), plan.widthPixels);
  EXPECT_EQ(s.height(), plan.heightPixels);
  const Win32EditorHostRecord& host = win32EditorRecordOf(e);
  ASSERT_FALSE(host.sizeRequests.empty());
  EXPECT_EQ(host.sizeRequests.back(), std::make_pair(plan.widthPixels, plan.heightPixels));
  // The rectangle handed to the host afterwards is the window's.
  vst::ERect* rect = nullptr;
  ASSERT_EQ(e->dispatcher(e, vst::effEditGetRect, 0, 0, &rect, 0.0f), 1);
  EXPECT_EQ(rect->right - rect->left, plan.widthPixels);
  EXPECT_EQ(rect->bottom - rect->top, plan.heightPixels);

  Plugin& p = plugin(e);
  std::vector<KnobTexts> texts(10);
  for (int k = 0; k < 10; ++k) texts[k] = {parameterNameText(p, k), parameterDisplayText(p, k), parameterUnitText(p, k), ""};
  const EstimatedTextMeasurer measure(layoutFontSize(p.editor()->knobFontHeight));
  const std::vector<KnobPlacement> knobs = planKnobGrid(plan.grid, p.uiSettings, plan.uiScale, texts, -1, "", measure);
  ASSERT_EQ(knobs.size(), 10u);
  const float sc = plan.uiScale;
  for (int k = 0; k < 10; ++k) {
    SCOPED_TRACE(k);
    ControlInfo c;
    ASSERT_TRUE(s.control(4096 + k, &c));
    EXPECT_EQ(c.className, "VelostrinKnobClass");
    EXPECT_EQ(c.x, unitsToPixels(knobs[k].knob.x, sc));
    EXPECT_EQ(c.y, unitsToPixels(knobs[k].knob.y, sc));
    EXPECT_EQ(c.width, unitsToPixels(knobs[k].knob.width, sc));
    EXPECT_EQ(c.height, unitsToPixels(knobs[k].knob.height, sc));
  }
  struct Fixed {
    int id;
    const UnitRect& r;
  };
  // The version label too, but a label whose text is wider in the font the
  // system selected than planned may be widened within its row (below).
  for (const Fixed& f : {Fixed{2012, plan.zoomButton}, Fixed{2008, plan.reloadButton}, Fixed{2001, plan.browseButton},
                         Fixed{2013, plan.sf2Button}, Fixed{2000, plan.fileLabel}}) {
    SCOPED_TRACE(f.id);
    ControlInfo c;
    ASSERT_TRUE(s.control(f.id, &c));
    EXPECT_EQ(c.x, unitsToPixels(f.r.x, sc));
    EXPECT_EQ(c.y, unitsToPixels(f.r.y, sc));
    EXPECT_EQ(c.width, unitsToPixels(f.r.width, sc));
    EXPECT_EQ(c.height, unitsToPixels(f.r.height, sc));
  }
  ControlInfo version;
  ASSERT_TRUE(s.control(2015, &version));
  EXPECT_EQ(version.y, unitsToPixels(plan.versionLabel.y, sc));
  EXPECT_EQ(version.height, unitsToPixels(plan.versionLabel.height, sc));
  if (version.width != unitsToPixels(plan.versionLabel.width, sc)) EXPECT_LE(version.x + version.width, s.width());
  else EXPECT_EQ(version.x, unitsToPixels(plan.versionLabel.x, sc));
  ControlInfo combo;
  ASSERT_TRUE(s.control(3000, &combo));
  EXPECT_EQ(combo.x, unitsToPixels(plan.temperamentCombo.x, sc));
  EXPECT_EQ(combo.width, unitsToPixels(plan.temperamentCombo.width, sc));
}

TEST_F(Win32Editor, ScreenshotsOfTheDrawnAndTheBitmapKnobAreNotBlank) {
  vst::AEffect* drawn = instance(kWin32EditorTenKnobs);
  ASSERT_NE(drawn, nullptr);
  EditorSession& s1 = open(drawn);
  const std::filesystem::path plain = win32EditorArtefacts() / "editor-default.bmp";
  ScreenshotStats stats;
  ASSERT_TRUE(s1.screenshot(plain.string(), &stats));
  EXPECT_EQ(stats.width, s1.width());
  EXPECT_GT(stats.distinctColours, 8);
  ControlInfo knob;
  ASSERT_TRUE(s1.control(4096, &knob));
  // Background, face and marks at least.
  EXPECT_GE(win32EditorColoursIn(plain, knob.x, knob.y, knob.width, knob.height), 3);
  s1.close();

  // A knob face from a bitmap file, turned to the value.
  const std::vector<uint8_t> bytes = solidAluminiumKnobBitmap(64);
  writeFile(home_.documents() / "Velostrin" / "face.bmp", std::string(bytes.begin(), bytes.end()));
  vst::AEffect* skinned = instance(std::string("KNOB 0, \"D60;Iface.bmp\"\r\n") + kWin32EditorTenKnobs);
  ASSERT_NE(skinned, nullptr);
  EXPECT_GE(plugin(skinned).knobStyles.bitmapOption[0], -1) << logText(plugin(skinned).log);
  EditorSession& s2 = open(skinned);
  EXPECT_GE(plugin(skinned).knobStyles.bitmapChoice[0], -1);
  const std::filesystem::path skin = win32EditorArtefacts() / "editor-skinned-knob.bmp";
  ASSERT_TRUE(s2.screenshot(skin.string(), &stats));
  EXPECT_GT(stats.distinctColours, 8);
  ASSERT_TRUE(s2.control(4096, &knob));
  EXPECT_GT(win32EditorColoursIn(skin, knob.x, knob.y, knob.width, knob.height), 3);
}

TEST_F(Win32Editor, DragWheelAndKeysMoveTheParameterAndTheHostSeesTheAutomation) {
  vst::AEffect* e = instance(kWin32EditorTenKnobs);
  ASSERT_NE(e, nullptr);
  EditorSession& s = open(e);
  Plugin& p = plugin(e);
  render(e);
  win32EditorRecordOf(e).automated.clear();

  // While the render runs, the editor's writes wait for the next block; the
  // host reads the waiting value back meanwhile.
  ASSERT_TRUE(s.drag(4096, 100, 0));
  EXPECT_NEAR(hostNormalisedValue(p, 0), dragKnobValue(0.0f, 100, 0), 1e-5f);
  EXPECT_NEAR(hostNormalisedValue(p, 0), 1.0f / 3.0f, 1e-5f);
  // The display and the knob's text name the value it went to while the
  // write still waits; the VAR itself still holds 0.
  EXPECT_EQ(loadVarValue(p.vstVars, 0), 0.0f);
  EXPECT_EQ(parameterDisplayText(p, 0), "0.3333");
  EXPECT_EQ(s.controlText(4096), "Var #0 is 0.3333");
  render(e);     // applies the write
  EXPECT_EQ(parameterDisplayText(p, 0), "0.3333");
  s.run(150);    // past the automation interval
  render(e);     // tells the host
  bool seen = false;
  for (const auto& a : win32EditorRecordOf(e).automated) seen = seen || (a.first == 0 && std::fabs(a.second - 1.0f / 3.0f) < 1e-5f);
  EXPECT_TRUE(seen);
  // Once applied, the knob's text and its value label still name it.
  EXPECT_EQ(s.controlText(4096), "Var #0 is 0.3333");
  bool draggedLabelShown = false;
  for (const ControlInfo& c : s.controls()) draggedLabelShown = draggedLabelShown || c.text == "0.3333";
  EXPECT_TRUE(draggedLabelShown);

  // One wheel notch moves a linear VAR by 1 %, the integer VAR by one step
  // of its 0..10 range.
  ASSERT_TRUE(s.wheel(4097, 1));
  EXPECT_NEAR(hostNormalisedValue(p, 1), 0.01f, 1e-5f);
  ASSERT_TRUE(s.wheel(4098, 1));
  EXPECT_NEAR(hostNormalisedValue(p, 2), 0.1f, 1e-5f);
  // End and Home go to the ends; Shift-click back to the default.
  ASSERT_TRUE(s.key(4096, 0x23 /*VK_END*/));
  EXPECT_FLOAT_EQ(hostNormalisedValue(p, 0), 1.0f);
  ASSERT_TRUE(s.click(4096, true));
  EXPECT_FLOAT_EQ(hostNormalisedValue(p, 0), p.vstVars.defaultNormalised[0]);
  render(e);
  EXPECT_FLOAT_EQ(loadVarNormalised(p.vstVars, 0), p.vstVars.defaultNormalised[0]);
  EXPECT_NEAR(loadVarNormalised(p.vstVars, 2), 0.1f, 1e-5f);
  s.run(100);
  // The value label shows the new value.
  bool labelShown = false;
  for (const ControlInfo& c : s.controls()) labelShown = labelShown || c.text == parameterDisplayText(p, 2);
  EXPECT_TRUE(labelShown);
}

// The value label under a knob follows a drag and a wheel notch at the next
// idle pass, with no block played in between (a stopped host plays none).
TEST_F(Win32Editor, AValueLabelFollowsADragAndAWheelNotchWithoutABlock) {
  vst::AEffect* e = instance(kWin32EditorTenKnobs);
  ASSERT_NE(e, nullptr);
  EditorSession& s = open(e);
  Plugin& p = plugin(e);
  render(e);
  s.run(150);
  auto labelShows = [&](const std::string& text) {
    for (const ControlInfo& c : s.controls())
      if (c.text == text) return true;
    return false;
  };
  ASSERT_TRUE(s.drag(4096, 100, 0));
  s.run(150);
  EXPECT_TRUE(labelShows("0.3333"));
  ASSERT_TRUE(s.wheel(4097, 1));
  const std::string notched = parameterDisplayText(p, 1);
  s.run(150);
  EXPECT_TRUE(labelShows(notched)) << notched;
}

TEST_F(Win32Editor, TemperamentAndKeyswitchBoxesSwitchTheSoundAndFollowTheCore) {
  vst::AEffect* e = instance("LAYER\r\nOUT = KEYF * 0.01\r\n",
                             "TEMPERAMENT \"Sharp C#\", 0, 50, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0\r\n");
  ASSERT_NE(e, nullptr);
  Plugin& p = plugin(e);
  ASSERT_EQ(p.temperaments.count, 3);
  EditorSession& s = open(e);
  EXPECT_EQ(s.comboSelection(3000), 0);

  auto pitch = [&]() {
    note(e, 0x90, 61, 100);
    render(e);
    const float v = render(e);
    note(e, 0x80, 61, 0);
    // The voice ends at once, so the next note sounds alone.
    for (Voice& voice : p.voices.voices) voice.frequencyAndState = 0.0f;
    render(e);
    return v;
  };
  const float equal = pitch();
  ASSERT_TRUE(s.selectComboItem(3000, 2));
  render(e);  // the box's write waits for the block
  EXPECT_EQ(p.temperaments.current, 2);
  const float sharp = pitch();
  // KEYF in notes: C# half a semitone higher.
  EXPECT_NEAR(equal, 0.61f, 1e-4f);
  EXPECT_NEAR(sharp - equal, 0.005f, 1e-4f);

  // A temperament chosen by the core (a temperament key, a directive) is
  // selected in the box by the next idle pass.
  mccSet(p, kMccTemperament, 0, 1.0f, p.samplepos.load(), kReasonTemperamentKey);
  s.run(50);
  EXPECT_EQ(s.comboSelection(3000), 1);

  // A keyswitch group of three keys: the box selects the key.
  p.mcc.keyswitchGroupCount = 1;
  p.mcc.keyswitchMode[0] = 0;
  p.mcc.keyswitchFirstKey[0] = 24;
  p.mcc.keyswitchLastKey[0] = 26;
  std::strcpy(p.mcc.keyswitchName[0], "Articulation");
  std::strcpy(p.mcc.keyswitchOptionNames[0][2], "Staccato");
  p.ui.rebuildRequest = 100;
  s.run(100);
  p.log.debugLevel = 3;
  ASSERT_TRUE(s.selectComboItem(3001, 2));
  EXPECT_NE(logText(p.log).find("KEYSWITCH Articulation set to: Staccato (2) IN THE GUI\r\n"),
            std::string::npos)
      << logText(p.log);
  render(e);
  EXPECT_EQ(p.mcc.keyStates[24], 0);
  EXPECT_EQ(p.mcc.keyStates[26], 1);
  // The group's MCC reads as the selected option.
  EXPECT_FLOAT_EQ(getMccRaw(p, kMccKeyswitchGroup, p.samplepos.load(), 0), 2.0f);
}

TEST_F(Win32Editor, TheLogWindowShowsNewTextEndingInABlock) {
  vst::AEffect* e = instance("DEBUG 1, 50, 5\r\nVSTVARS 2\r\nLAYER\r\nOUT = 0\r\n");
  ASSERT_NE(e, nullptr);
  Plugin& p = plugin(e);
  p.uiSettings.redrawInterval[0] = 20;
  EditorSession& s = open(e);
  s.run(100);
  std::string text = s.controlText(2002);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.substr(text.size() - 3), "\xE2\x96\x88");  // U+2588
  EXPECT_NE(text.find("READY."), std::string::npos);  // the banner
  appendLog(p.log, "A NEW LINE FOR THE LOG WINDOW\r\n");
  s.run(100);
  text = s.controlText(2002);
  EXPECT_NE(text.find("A NEW LINE FOR THE LOG WINDOW"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 3), "\xE2\x96\x88");
}

TEST_F(Win32Editor, OpenCloseReopenAndInstancesSideBySide) {
  const int before = openEditorWindowCount();
  vst::AEffect* a = instance(kWin32EditorTenKnobs);
  vst::AEffect* b = instance(kWin32EditorTenKnobs);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EditorSession& sa = open(a);
  EditorSession& sb = open(b);
  EXPECT_EQ(openEditorWindowCount(), before + 2);
  sa.close();
  EXPECT_EQ(openEditorWindowCount(), before + 1);
  // The other keeps working: its window classes are still there.
  plugin(b).ui.rebuildRequest = 100;
  sb.run(100);
  ASSERT_TRUE(sb.drag(4096, 50, 0));
  EXPECT_NEAR(hostNormalisedValue(plugin(b), 0), 1.0f / 12.0f, 1e-5f);
  sb.close();
  EXPECT_EQ(openEditorWindowCount(), before);

  // Reopened, and a third instance after all were closed.
  ASSERT_TRUE(sa.open());
  sa.run(100);
  EXPECT_TRUE(sa.control(4096, nullptr));
  sa.close();
  vst::AEffect* c = instance(kWin32EditorTenKnobs);
  ASSERT_NE(c, nullptr);
  EditorSession& sc = open(c);
  EXPECT_TRUE(sc.control(4105, nullptr));
  ASSERT_TRUE(sc.drag(4096, 0, -100));  // up by 100 pixels
  EXPECT_NEAR(hostNormalisedValue(plugin(c), 0), 1.0f / 3.0f, 1e-5f);
  sessions_.clear();
  EXPECT_EQ(openEditorWindowCount(), before);
}

TEST_F(Win32Editor, AReloadFromTheEditorTearsDownAndRebuildsItsControls) {
  vst::AEffect* e = instance(kWin32EditorTenKnobs);
  ASSERT_NE(e, nullptr);
  EditorSession& s = open(e);
  Plugin& p = plugin(e);
  p.log.debugLevel = 1;  // the loader reports the reload
  ASSERT_TRUE(s.click(2008, false));  // Reload
  EXPECT_EQ(p.ui.busyState.load(), 0);
  EXPECT_EQ(p.compiler.errorCount, 0);
  s.run(150);
  EXPECT_EQ(s.controlText(2001), "Browse");
  EXPECT_NE(s.controlText(2000).find("File: "), std::string::npos);
  EXPECT_TRUE(s.control(2008, nullptr));
  EXPECT_TRUE(s.control(3000, nullptr));
  EXPECT_TRUE(s.control(4105, nullptr));
}

TEST_F(Win32Editor, TheRenderToolOpensTheEditorAndWritesAScreenshot) {
  const std::filesystem::path instrument = home_.path() / "render-editor.txt";
  writeFile(instrument, kWin32EditorTenKnobs);
  const std::filesystem::path shot = win32EditorArtefacts() / "render-editor.bmp";
  std::filesystem::remove(shot);
  const std::filesystem::path wav = home_.path() / "render-editor.wav";
  const int rc = platform::runProcess({VELOSTRIN_RENDER_EXE, "--instrument", instrument.string(), "--editor", "300",
                                       "--editor-input", "drag:4096:100:0", "--screenshot", shot.string(), "--out",
                                       wav.string(), "--length", "0.05"});
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(std::filesystem::exists(shot));
  EXPECT_GT(std::filesystem::file_size(shot), 1000u);
}

TEST_F(Win32Editor, TheToolbarShowsWhenThePointerComesNearTheTopAndHidesWhenItLeaves) {
  // The instrument name has a place of its own (UIMOD 2): the toolbar hides
  // until the pointer comes near the top.
  vst::AEffect* e =
      instance(std::string("UIMOD 2, 300, 60, 16, 400\r\n") + kWin32EditorTenKnobs, "UIMOD 1, 1\r\n");
  ASSERT_NE(e, nullptr);
  Plugin& p = plugin(e);
  EXPECT_EQ(p.compiler.toolbarMode.load(), kToolbarHidden);
  EditorSession& s = open(e);
  auto shown = [&](int id) {
    ControlInfo c;
    return s.control(id, &c) && c.visible;
  };
  const int buttons[] = {2001, 2008, 2012, 2013, 2015};  // Browse, Reload, Zoom, SF2 import, version
  for (int id : buttons) EXPECT_FALSE(shown(id)) << id;
  EXPECT_FALSE(shown(3000));
  EXPECT_TRUE(shown(4096));
  ScreenshotStats stats;
  EXPECT_TRUE(s.screenshot((win32EditorArtefacts() / "editor-toolbar-hidden.bmp").string(), &stats));
  const int line = toolbarThresholdPixels(p.ui.uiScale);
  ASSERT_GT(line, 0);
  ASSERT_TRUE(s.mouseMove(400, line - 1));
  EXPECT_EQ(p.compiler.toolbarMode.load(), kToolbarShown);
  for (int id : buttons) EXPECT_TRUE(shown(id)) << id;
  EXPECT_TRUE(shown(3000));
  // Moving inside the band changes nothing; on the line it hides again.
  s.mouseMove(5, 0);
  EXPECT_TRUE(shown(2001));
  s.mouseMove(400, line);
  EXPECT_EQ(p.compiler.toolbarMode.load(), kToolbarHidden);
  for (int id : buttons) EXPECT_FALSE(shown(id)) << id;
  EXPECT_FALSE(shown(3000));

  // UIMOD 1 on: the buttons take the Explorer style, the temperament box
  // keeps the default one.
  const std::string explorer = s.themeOf(2012, false);
  if (explorer == "?")
    std::printf("The theme library keeps no theme strings where wine keeps them: not checked\n");
  if (explorer != "?") {
    EXPECT_EQ(explorer, "Explorer");
    EXPECT_EQ(s.themeOf(2001, false), "Explorer");
    EXPECT_EQ(s.themeOf(3000, false), "-");
  }

  // A temperament box placed by UIMOD 700 stays with the toolbar hidden;
  // UIMOD 1 off takes every style away.
  p.uiSettings.values[kUiComboPlacement] = 197;
  p.uiSettings.values[kUiVisualStyles] = 0;
  p.ui.rebuildRequest = 100;
  s.run(60);
  EXPECT_FALSE(shown(2001));
  EXPECT_TRUE(shown(3000));
  s.mouseMove(400, 1);
  EXPECT_TRUE(shown(2001));
  s.mouseMove(400, line + 50);
  EXPECT_FALSE(shown(2001));
  EXPECT_TRUE(shown(3000));
  if (explorer != "?") {
    for (int id : {2012, 3000}) {
      EXPECT_EQ(s.themeOf(id, false), " ") << id;
      EXPECT_EQ(s.themeOf(id, true), " ") << id;
    }
  }

  // A load from the editor keeps the mode of the instrument: hidden again
  // once the load is over.
  s.mouseMove(400, 1);
  ASSERT_TRUE(s.click(2008, false));  // Reload
  EXPECT_EQ(p.compiler.toolbarMode.load(), kToolbarHidden);
  s.run(100);
  EXPECT_FALSE(shown(2008));
  // An instrument whose name has no place keeps the toolbar fixed.
  p.compiler.toolbarMode = kToolbarFixed;
  p.ui.rebuildRequest = 100;
  s.run(60);
  s.mouseMove(400, line + 50);
  EXPECT_TRUE(shown(2001));
}

TEST_F(Win32Editor, ASampleRowEditMadeWhileALoadRunsWaitsUntilItEnds) {
  std::vector<double> frames;
  for (int i = 0; i < 2000; ++i) frames.push_back(0.5 * std::sin(i * 0.05));
  writeBytes(home_.path() / "row.wav",
             wavFile(WavFields(3, 1, 48000, 32, encodeFloats(frames, 4, Endian::kLittle))));
  vst::AEffect* e = instance("SAMPLE 0, \"" + (home_.path() / "row.wav").string() +
                             "\"\r\nSAMPLEUI 0, 10, 60, \"Tone row\"\r\nLAYER\r\nOUT = OSCG(\"S\", 0)\r\n");
  ASSERT_NE(e, nullptr);
  Plugin& p = plugin(e);
  ASSERT_EQ(p.sampleUi.count, 1);
  ASSERT_GE(p.samples.count, 1);
  SampleSlot& slot = p.samples.slots[0];
  ASSERT_EQ(slot.requestedStart, 0);
  EditorSession& s = open(e);
  // The row's labels show their whole text in the font really selected.
  {
    const std::vector<std::string> cut = s.cutLabelTexts();
    for (const std::string& text : {std::string("Tone row"), std::string("row.wav")})
      EXPECT_EQ(std::count(cut.begin(), cut.end(), text), 0) << text;
  }

  // The centre of an edit column of the row, in pixels.
  const EstimatedTextMeasurer measure(layoutFontSize(p.editor()->knobFontHeight));
  const std::vector<RowControl> plan = planSampleRow(p.sampleUi.rows[0], sampleRowValues(&slot), measure);
  auto centre = [&](int column) {
    for (const RowControl& c : plan)
      if (c.column == column)
        return std::make_pair(unitsToPixels(c.rect.x + c.rect.width / 2.0, p.ui.uiScale),
                              unitsToPixels(c.rect.y + c.rect.height / 2.0, p.ui.uiScale));
    return std::make_pair(-1, -1);
  };
  const auto start = centre(kRowStartColumn);
  const auto end = centre(kRowEndColumn);

  const SampleUiState& state = p.chunk.sampleRows[0];

  // Idle: the edit rebuilds the slot at once.
  ASSERT_TRUE(s.editAt(end.first, end.second, "1500"));
  EXPECT_EQ(state.inUse, 1) << logText(p.log);
  EXPECT_EQ(state.end, 1500);
  const int32_t builtLength = slot.mainLength;
  EXPECT_GE(builtLength, 1500);

  // During a load the slot table is the loader's: the edit waits, through
  // idle passes, and is made once the load is over.
  p.ui.busyState = 2;
  ASSERT_TRUE(s.editAt(start.first, start.second, "100"));
  EXPECT_EQ(s.textAt(start.first, start.second), "100");
  s.run(50);
  EXPECT_EQ(state.start, 0);
  EXPECT_EQ(slot.mainLength, builtLength);
  p.ui.busyState = 0;
  s.run(50);
  EXPECT_EQ(state.start, 100);
  EXPECT_EQ(state.end, 1500);
  EXPECT_EQ(slot.mainLength, builtLength - 100);
  EXPECT_GT(slot.sampleReady.load(), 0);
  // A new layout shows the row as it was rebuilt.
  p.ui.rebuildRequest = 100;
  s.run(60);
  EXPECT_EQ(s.textAt(start.first, start.second), "100");
  EXPECT_EQ(s.textAt(end.first, end.second), "1500");
}

TEST_F(Win32Editor, TheSequencerKnobOpensSavesAndClearsTapeFiles) {
  vst::AEffect* e = instance("VSTVARS 4\r\nSEQUENCERI \"ACTIVATE 0\"\r\nLAYER\r\nOUT = GAIN * 0.25\r\n");
  ASSERT_NE(e, nullptr);
  Plugin& p = plugin(e);
  ASSERT_EQ(p.engine.sequencerVar, kMccVstVar);
  // 120 BPM in 4/4 at 48 kHz: a tape-file unit is 48000 samples.
  p.mcc.currentValue[0][136] = 120.0f;  // tempo
  p.mcc.currentValue[0][137] = 4.0f;    // time-signature numerator
  p.log.debugLevel = 1;
  EditorSession& s = open(e);

  const std::filesystem::path in = home_.path() / "in.tap";
  const std::string rows =
      "0.0000000, 0.5000000, 60.0000000, 100.0000000, 0.0000000, 0\r\n"
      "1.0000000, 1.0000000, 1007.0000000, 64.0000000, 0.0000000, 3\r\n";
  writeFile(in, rows);
  std::vector<std::pair<bool, std::string>> asked;
  std::string answer;
  EditorDialogStandIns standIns;
  standIns.chooseFile = [&](bool save, const std::string& title) {
    asked.push_back({save, title});
    return answer;
  };
  setEditorDialogStandIns(standIns);

  // A cancelled dialog changes nothing.
  answer = "";
  ASSERT_TRUE(s.rightClick(4096, false));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], std::make_pair(false, std::string("Please select an input TAPE file")));
  EXPECT_EQ(p.tape.rowCount, 0);
  EXPECT_NE(logText(p.log).find("User cancelled the operation\r\n"), std::string::npos);

  // Right button: open.
  answer = in.string();
  ASSERT_TRUE(s.rightClick(4096, false));
  ASSERT_EQ(p.tape.rowCount, 2);
  EXPECT_EQ(p.tape.rows[1].onTime - p.tape.rows[0].onTime, 48000);
  EXPECT_EQ(p.tape.rows[1].channel, 3);
  EXPECT_STREQ(p.chunk.tapeFilePath, in.string().c_str());

  // S: save, and the saved file is read back at once.
  const std::filesystem::path out = home_.path() / "out.tap";
  answer = out.string();
  clearLog(p.log);
  ASSERT_TRUE(s.key(4096, 'S'));
  EXPECT_EQ(asked.back(), std::make_pair(true, std::string("Please select an output TAPE file name")));
  EXPECT_EQ(readFile(out), rows);
  EXPECT_STREQ(p.chunk.tapeFilePath, out.string().c_str());
  EXPECT_EQ(p.tape.rowCount, 2);
  const std::string log = logText(p.log);
  EXPECT_EQ(log.find("Writing file \"" + out.string() + "\"\r\n"), log.rfind("Writing file"));
  EXPECT_NE(log.find("Reading file \"" + out.string() + "\"\r\n"), std::string::npos);
  EXPECT_EQ(log.find("User cancelled"), std::string::npos);

  // A save that cannot be written keeps the tape and its file.
  answer = (home_.path() / "no such folder" / "x.tap").string();
  ASSERT_TRUE(s.rightClick(4096, true));
  EXPECT_TRUE(asked.back().first);
  EXPECT_EQ(p.tape.rowCount, 2);
  EXPECT_STREQ(p.chunk.tapeFilePath, out.string().c_str());

  // Shift-click: clear and rewind, no dialog.
  const size_t dialogs = asked.size();
  ASSERT_TRUE(s.click(4096, true));
  EXPECT_EQ(asked.size(), dialogs);
  EXPECT_EQ(p.tape.rowCount, 0);
  EXPECT_STREQ(p.chunk.tapeFilePath, "");
  EXPECT_EQ(loadVarNormalised(p.vstVars, 0), 0.0f);

  // A sequencer program's LOADTAPE "*title" asks through the open editor.
  writeFile(home_.path() / "instrument1.txt",
            "VSTVARS 4\r\nSEQUENCERI \"ACTIVATE 0\"\r\nSEQUENCER \"LOADTAPE *Pick a tape\"\r\nLAYER\r\nOUT = "
            "0\r\n");
  answer = in.string();
  ASSERT_TRUE(s.click(2008, false));  // Reload
  EXPECT_EQ(p.compiler.errorCount, 0) << logText(p.log);
  EXPECT_EQ(asked.back(), std::make_pair(false, std::string("Pick a tape")));
  bool named = false;
  for (int i = 0; i < p.sequencerProgram.instructionCount && p.sequencerProgram.instructions; ++i)
    named = named || in.string() == p.sequencerProgram.instructions[i].text;
  EXPECT_TRUE(named);
}

TEST_F(Win32Editor, ADroppedSoundFontIsImportedIntoInstrumentFiles) {
  vst::AEffect* e = instance(kWin32EditorTenKnobs);
  ASSERT_NE(e, nullptr);
  Plugin& p = plugin(e);
  EditorSession& s = open(e);
  const std::filesystem::path bank = home_.path() / "Dropped.sf2";
  writeFile(bank, sf2OneSampleBank().bytes());
  std::string shownFolder;
  EditorDialogStandIns standIns;
  standIns.showFolder = [&](const std::string& path) { shownFolder = path; };
  standIns.chooseFile = [](bool, const std::string&) { return std::string(); };
  setEditorDialogStandIns(standIns);

  ASSERT_TRUE(s.dropFile(bank.string(), 400, 300));
  const std::filesystem::path folder = home_.documents() / "Velostrin" / "Imported" / "Dropped";
  EXPECT_TRUE(std::filesystem::exists(folder / "0001_Piano.txt"));
  EXPECT_TRUE(std::filesystem::exists(folder / "0000_ALL_INSTRUMENTS.txt"));
  EXPECT_TRUE(std::filesystem::exists(folder / "samples" / "00200_Tone.wav"));
  EXPECT_EQ(shownFolder, (folder / "0000_ALL_INSTRUMENTS.txt").string());
  EXPECT_EQ(p.ui.busyState.load(), 0);
  EXPECT_STREQ(p.names.instrumentPath, ".");
  // The window shows the import's log with its OK button.
  s.run(100);
  EXPECT_EQ(s.controlText(2014), "OK");
  ScreenshotStats stats;
  EXPECT_TRUE(s.screenshot((win32EditorArtefacts() / "editor-processing-view.bmp").string(), &stats));
  EXPECT_NE(s.controlText(2002).find("Process terminated"), std::string::npos);
  EXPECT_FALSE(s.control(4096, nullptr));
  // OK leaves the processing view for the normal one.
  ASSERT_TRUE(s.click(2014, false));
  s.run(150);
  EXPECT_FALSE(s.control(2014, nullptr));
  EXPECT_EQ(s.controlText(2001), "Browse");

  // A generated file dropped on the window loads as an instrument.
  ASSERT_TRUE(s.dropFile((folder / "0001_Piano.txt").string(), 400, 300));
  EXPECT_EQ(p.compiler.errorCount, 0) << logText(p.log);
  EXPECT_EQ(std::string(p.names.instrumentPath), (folder / "0001_Piano.txt").string());
}

// A dropped SoundFont 3 bank goes to the importer, which names the format it
// refuses; the instrument loader never reads it.
TEST_F(Win32Editor, ADroppedSoundFont3BankIsRefusedByTheImporter) {
  vst::AEffect* e = instance(kWin32EditorTenKnobs);
  ASSERT_NE(e, nullptr);
  Plugin& p = plugin(e);
  EditorSession& s = open(e);
  const std::filesystem::path bank = home_.path() / "Compressed.sf3";
  writeFile(bank, test::sf3CompressedBank().bytes());
  std::string shownFolder;
  EditorDialogStandIns standIns;
  standIns.showFolder = [&](const std::string& path) { shownFolder = path; };
  standIns.chooseFile = [](bool, const std::string&) { return std::string(); };
  setEditorDialogStandIns(standIns);

  ASSERT_TRUE(s.dropFile(bank.string(), 400, 300));
  const std::string log = logText(p.log);
  EXPECT_NE(log.find("SoundFont 3 is not supported"), std::string::npos) << log;
  EXPECT_TRUE(shownFolder.empty());
  EXPECT_FALSE(std::filesystem::exists(home_.documents() / "Velostrin" / "Imported" / "Compressed"));
  EXPECT_STREQ(p.names.instrumentPath, ".");
  EXPECT_EQ(p.ui.busyState.load(), 0);
}

// The wheel on the toolbar's zoom button and version label: one notch is one
// step (the control under the pointer passes it on to the editor's window
// once).
TEST_F(Win32Editor, OneWheelNotchOnAToolbarControlIsOneStep) {
  vst::AEffect* e = instance(kWin32EditorTenKnobs);
  ASSERT_NE(e, nullptr);
  EditorSession& s = open(e);
  Plugin& p = plugin(e);
  ASSERT_FLOAT_EQ(p.uiSettings.zoom, 1.0f);
  ASSERT_TRUE(s.wheel(2012 /*Zoom*/, -1));
  EXPECT_NEAR(p.uiSettings.zoom, wheelZoom(1.0f, -120), 1e-5f);
  s.run(150);
  const int debug = p.log.debugLevel.load();
  ASSERT_TRUE(s.wheel(2015 /*version label*/, 1));
  EXPECT_EQ(p.log.debugLevel.load(), wheelDebugLevel(debug, 120));
}

// Labels keep their whole text in the font the window system really selects
// (under wine a wider face stands in for the layout's), and a label widened
// for it never reaches under a neighbouring control.
// The user-interface thread holds the render off (a load, a restore) just
// as the audio thread, inside its block, tells the host of an automated
// parameter, and the host answers by sending a message to a window of the
// user-interface thread: the waiting thread serves the message, so the two
// threads do not wait for each other for ever.
TEST_F(Win32Editor, HoldingTheRenderServesMessagesTheHostSendsMeanwhile) {
  vst::AEffect* e = instance(kWin32EditorTenKnobs);
  ASSERT_NE(e, nullptr);
  Plugin& p = plugin(e);
  render(e);
  HWND window = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  p.render.lastAutomationPush = 0;
  p.flags.automationPending[0] = 1;
  p.flags.automationAny = 1;
  gWin32EditorHostSending = 0;
  gWin32EditorHostWindow = window;
  std::thread audio([&] { render(e); });
  const uint64_t begin = platform::tickCountMs();
  while (gWin32EditorHostSending.load() == 0 && platform::tickCountMs() - begin < 5000) platform::sleepMs(1);
  EXPECT_EQ(gWin32EditorHostSending.load(), 1);
  const uint64_t held = platform::tickCountMs();
  p.suspend();
  const uint64_t waited = platform::tickCountMs() - held;
  p.resume();
  audio.join();
  gWin32EditorHostWindow = nullptr;
  ::DestroyWindow(window);
  EXPECT_EQ(gWin32EditorHostSending.load(), 2);
  EXPECT_LT(waited, 5000u);
}

TEST_F(Win32Editor, LabelsShowTheirWholeTextBesideTheirNeighbours) {
  vst::AEffect* e = instance(kWin32EditorTenKnobs);
  ASSERT_NE(e, nullptr);
  EditorSession& s = open(e);
  for (const std::string& text : {std::string("Temperament"), std::string(kVersionText)}) {
    SCOPED_TRACE(text);
    const std::vector<ControlInfo> all = s.controls();
    const ControlInfo* label = nullptr;
    for (const ControlInfo& c : all)
      if (c.text == text) label = &c;
    ASSERT_NE(label, nullptr);
    for (const ControlInfo& c : all) {
      // The buttons and boxes beside it; the file label below shares two
      // pixels with the toolbar row in every layout.
      if (&c == label || !c.visible || (c.className != "Button" && c.className != "ComboBox")) continue;
      const bool overlap = c.x < label->x + label->width && label->x < c.x + c.width &&
                           c.y < label->y + label->height && label->y < c.y + c.height;
      EXPECT_FALSE(overlap) << c.className << " \"" << c.text << "\" at " << c.x << "," << c.y;
    }
  }
  const std::vector<std::string> cut = s.cutLabelTexts();
  for (const std::string& text : {std::string("Temperament"), std::string(kVersionText), std::string("Level")})
    EXPECT_EQ(std::count(cut.begin(), cut.end(), text), 0) << text;
}

// The plug-in as every host has it: the DLL loaded by another executable
// (this test program), whose module handle is not the plug-in's. Its
// editor shows a knob window per VAR that drags, wheels and automates, and
// again after it is closed and reopened.
class Win32EditorOfALoadedLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    library_ = platform::loadLibrary(VELOSTRIN_PLUGIN_LIBRARY, &error);
    ASSERT_NE(library_, nullptr) << error;
    auto entry = reinterpret_cast<vst::AEffect*(VELOSTRIN_VSTCALL*)(vst::AudioMasterCallback)>(
        platform::librarySymbol(library_, "VSTPluginMain"));
    ASSERT_NE(entry, nullptr);
    effect_ = entry(&win32EditorHost);
    ASSERT_NE(effect_, nullptr);
    dispatch(vst::effOpen);
    dispatch(vst::effSetSampleRate, 0, 0, nullptr, 48000.0f);
    dispatch(vst::effSetBlockSize, 0, 64);
  }

  void TearDown() override {
    session_.reset();
    if (effect_ != nullptr) dispatch(vst::effClose);
    win32EditorRecords().clear();
    if (library_ != nullptr) platform::freeLibrary(library_);
  }

  vst::VstIntPtr dispatch(vst::VstInt32 opcode, vst::VstInt32 index = 0, vst::VstIntPtr value = 0,
                          void* ptr = nullptr, float opt = 0.0f) {
    return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
  }

  // A project restore naming the instrument, then resume.
  void restore(const std::filesystem::path& instrument) {
    std::vector<char> chunk(512, '\0');
    const std::string path = instrument.string();
    std::memcpy(chunk.data(), path.data(), path.size());
    dispatch(vst::effSetChunk, 0, static_cast<vst::VstIntPtr>(chunk.size()), chunk.data());
    dispatch(vst::effMainsChanged, 0, 1);
  }

  void renderBlock() { win32EditorRenderBlock(effect_); }

  float parameter(int index) { return effect_->getParameter(effect_, index); }

  // Identifiers of the knob windows, in window order.
  std::vector<int> knobIds() {
    std::vector<int> ids;
    for (const ControlInfo& c : session_->controls())
      if (c.className == "VelostrinKnobClass") ids.push_back(c.id);
    return ids;
  }

  TempHome home_;
  void* library_ = nullptr;
  vst::AEffect* effect_ = nullptr;
  std::unique_ptr<EditorSession> session_;
};

TEST_F(Win32EditorOfALoadedLibrary, ShowsAKnobPerVarThatDragsWheelsAndAutomates) {
  ASSERT_NE(effect_, nullptr);
  const std::filesystem::path instrument = home_.path() / "five knobs.txt";
  writeFile(instrument,
            "VSTVARS 5\r\n"
            "VSTVAR 0, 0, \"Level\", \"\", 0, 1, 1\r\n"
            "VSTVAR 1, 0, \"Steps\", \"\", 0, 10, 2\r\n"
            "LAYER\r\nOUT = 0\r\n");
  restore(instrument);
  ASSERT_EQ(effect_->numParams, 5);
  session_ = std::make_unique<EditorSession>(effect_);
  ASSERT_TRUE(session_->open());
  session_->run(200);
  const std::vector<int> five{4096, 4097, 4098, 4099, 4100};
  EXPECT_EQ(knobIds(), five);

  renderBlock();
  win32EditorRecordOf(effect_).automated.clear();
  const float start = parameter(0);
  ASSERT_TRUE(session_->drag(4096, 100, 0));
  EXPECT_NEAR(parameter(0), start + dragKnobValue(0.0f, 100, 0), 1e-5f);
  renderBlock();          // applies the write
  session_->run(150);     // past the automation interval
  renderBlock();          // tells the host
  bool automated = false;
  for (const auto& a : win32EditorRecordOf(effect_).automated)
    automated = automated || (a.first == 0 && std::fabs(a.second - parameter(0)) < 1e-5f);
  EXPECT_TRUE(automated);

  const float steps = parameter(1);
  ASSERT_TRUE(session_->wheel(4097, 1));
  EXPECT_NEAR(parameter(1), steps + 0.1f, 1e-5f);  // one step of 0..10

  session_->close();
  ASSERT_TRUE(session_->open());
  session_->run(200);
  EXPECT_EQ(knobIds(), five);
  ASSERT_TRUE(session_->drag(4097, 0, -100));
  EXPECT_GT(parameter(1), steps + 0.1f);
}

}  // namespace
}  // namespace velostrin::test

#endif  // _WIN32
