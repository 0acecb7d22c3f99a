/*
 * Tests for the knob text and layout helpers. knobTooltipText assembles a tooltip from the help
 * text, a "name is value" line and the sequencer tape lines. planKnobGrid places knobs and sizes
 * their labels through a text measurer, and refreshedValueLabel re-sizes one value label after its
 * text changes.
 */
#include "editor/knob_grid.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace velostrin::test {
namespace {

KnobTexts knobGridTexts(std::string name, std::string display, std::string unit, std::string help) {
  KnobTexts t;
  t.name = std::move(name);
  t.display = std::move(display);
  t.unit = std::move(unit);
  t.helpText = std::move(help);
  return t;
}

TEST(KnobGridTexts, TooltipsByKindAndSequencer) {
  struct Case {
    KnobTexts texts;
    bool compact;
    bool sequencer;
    std::string tape;
    std::string expected;
  };
  // Outside compact mode only the help is shown. Compact mode adds "name is display+unit", joined
  // to the help by CRLF. A sequencer knob adds its status line only in compact mode, and always
  // adds the tape file, quoted, or "(none)".
  const Case cases[] = {
      {knobGridTexts("Cut", "440", "Hz", ""), false, false, "", ""},
      {knobGridTexts("Cut", "440", "Hz", "Filter\r\ncutoff"), false, false, "", "Filter\r\ncutoff"},
      {knobGridTexts("Cut", "440", "Hz", ""), true, false, "", "Cut is 440Hz"},
      {knobGridTexts("Cut", "440", "Hz", "Filter"), true, false, "", "Filter\r\nCut is 440Hz"},
      {knobGridTexts("Seq", "PLAY", "", "Tape"), true, true, "a.tap",
       "Tape\r\nSeq status: PLAY \r\nTape file: \"a.tap\""},
      {knobGridTexts("Seq", "PLAY", "", ""), true, true, "", "Seq status: PLAY \r\nTape file: (none)"},
      {knobGridTexts("Seq", "PLAY", "", ""), false, true, "", "Tape file: (none)"},
      {knobGridTexts("Seq", "PLAY", "", "Tape"), false, true, "b.tap", "Tape\r\nTape file: \"b.tap\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(knobTooltipText(c.texts, c.compact, c.sequencer, c.tape), c.expected) << c.expected;
  }
  EXPECT_EQ(knobTipText(knobGridTexts("Gain", "-6.0", " dB", "")), "Gain is -6.0 dB");
}

TEST(KnobGridTexts, LongTextsAreKeptWhole) {
  // Composite texts are built to their length: nothing is cut before the
  // window system's own limit is applied.
  const std::string help(3000, 'h');
  const std::string name(500, 'n');
  const std::string tip = knobTooltipText(knobGridTexts(name, "1", "x", help), true, false, "");
  // 3000 help characters, then 2 for CRLF, then 500 for the name, then 6 for " is 1x".
  EXPECT_EQ(tip.size(), help.size() + 2 + name.size() + 6);
}

TEST(KnobGridLabels, WidthsFollowTheMeasuredText) {
  auto ui = std::make_unique<UiSettings>();
  // With every setting unset, the grid falls back to its defaults.
  for (int16_t& v : ui->values) v = kUiUnset;
  GridValues g;
  g.ratio = 0.75f;
  g.columns = 4;
  g.gridKnobCount = 1;
  g.gridWidth = 800;
  g.rowHeight = 62;
  g.knobAreaTop = 100;
  const EstimatedTextMeasurer measure(12);
  // A ten-character value text at knob font 12: truncate(12 x 10 x 0.6 + 5).
  const auto knobs = planKnobGrid(g, *ui, 1.0f, {knobGridTexts("Volume", "0.50000", "dB ", "")}, -1, "", measure);
  ASSERT_EQ(knobs.size(), 1u);
  const KnobPlacement& k = knobs[0];
  EXPECT_EQ(k.valueText, "0.50000dB ");
  // 12 x 10 x 0.6 + 5 = 77.
  EXPECT_EQ(k.valueLabel.width, 77);
  // "Volume" has six characters: 12 x 6 x 0.6 + 5 = 48.2, which truncates to 48.
  EXPECT_EQ(k.nameLabel.width, static_cast<int>(12 * 6 * 0.6 + 5));
  EXPECT_EQ(k.nameLabel.height, 13);
  EXPECT_EQ(k.valueLabelCentreX, k.x + 60);
  // The label is centred in a 120 px cell: (120 - 77) / 2 = 21.5, truncated to 21, plus the knob's
  // x.
  EXPECT_EQ(k.valueLabel.x, static_cast<int>((120 - 77) * 0.5 + k.x));
  EXPECT_EQ(k.valueLabelTop, k.y + 30 + 13);
  EXPECT_EQ(k.windowText, "Volume is 0.50000dB ");
  EXPECT_EQ(k.tooltip, "");

  const UnitRect refreshed = refreshedValueLabel(100, 50, 13, "0123456789", measure);
  EXPECT_EQ(refreshed.width, 79);
  // The first argument is the centre: 100 - 79 / 2 = 60.5, which truncates to 60.
  EXPECT_EQ(refreshed.x, 60);
  EXPECT_EQ(refreshed.y, 50);
  EXPECT_EQ(refreshed.height, 13);
}

}  // namespace
}  // namespace velostrin::test
