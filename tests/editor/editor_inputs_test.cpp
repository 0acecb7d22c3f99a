/*
 * Fills a plugin's state by hand and checks that the editor's input builders read it: layoutInputs
 * copies the zoom, variable count, font height, interface width, log size and program-name count,
 * knobTexts and knobVarOf describe each variable, and programNameFor looks names up by program and
 * bank.
 */
#include "editor/editor_inputs.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/core_fixture.h"
#include "core/plugin.h"
#include "editor/plugin_editor.h"

namespace velostrin::test {
namespace {

class EditorInputs : public CoreFixture {};

TEST_F(EditorInputs, FromThePluginsState) {
  Plugin& p = create();
  p.engine.vstVarCount = 2;
  defineVar(p, 0, "Cutoff", "Hz", 20.0f, 20000.0f, 0, 440.0f);
  defineVar(p, 1, "Steps", "", 0.0f, 8.0f, 2, 3.0f);
  p.toolTips.text.markUsed();
  std::strcpy(p.toolTips.text[1], "How many steps");
  p.vstVars.defaultNormalised[1] = 0.5f;
  p.uiSettings.zoom = 1.5f;
  p.uiSettings.hideUiSetting = 7;
  p.log.debugLevel = 1;
  p.log.logWindowSize = 50;
  p.programNames.count = 2;
  std::strcpy(p.programNames.names[0], "Strings");
  p.programNames.program[0] = 5;
  p.programNames.bank[0] = 1;
  std::strcpy(p.programNames.names[1], "Later");
  p.programNames.program[1] = 5;
  p.programNames.bank[1] = 1;

  // The DPI and the branded flag are taken from the arguments.
  const LayoutInputs in = layoutInputs(p, 1920, 1080, 144, false);
  EXPECT_FLOAT_EQ(in.zoom, 1.5f);
  EXPECT_EQ(in.windowDpi, 144);
  EXPECT_EQ(in.vstVarCount, 2);
  EXPECT_EQ(in.fontHeight, p.editor()->fontHeight);
  EXPECT_EQ(in.interfaceWidth, p.uiSettings.interfaceWidth);
  EXPECT_EQ(in.logSize, 50);
  EXPECT_EQ(in.programNameCount, 2);
  EXPECT_FALSE(in.branded);

  const auto texts = knobTexts(p);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].name, "Cutoff");
  EXPECT_EQ(texts[0].unit, "Hz");
  EXPECT_EQ(texts[1].helpText, "How many steps");
  EXPECT_EQ(texts[1].display, "3");

  // Steps has range 0 to 8 and value 3, so it is normalised to 3/8; its default of 0.5 comes
  // through unchanged.
  const KnobVar v = knobVarOf(p, 1);
  EXPECT_EQ(v.scale, 2);
  EXPECT_FLOAT_EQ(v.maximum, 8.0f);
  EXPECT_FLOAT_EQ(v.normalised, 3.0f / 8.0f);
  EXPECT_FLOAT_EQ(v.defaultNormalised, 0.5f);
  EXPECT_FLOAT_EQ(knobVarOf(p, 500).maximum, 1.0f);

  // Two names share program 5 in bank 1 and the first wins; bank 0 matches neither, giving an
  // empty name.
  EXPECT_EQ(programNameFor(p, 5, 1), "Strings");
  EXPECT_EQ(programNameFor(p, 5, 0), "");
  EXPECT_EQ(soundingVoices(p), 0);
}

}  // namespace
}  // namespace velostrin::test
