/*
 * Checks the pure helpers behind the editor's zoom button, mouse-wheel gestures, automatic
 * toolbar, visual style, dropped files and status texts. Each test feeds a table of fixed inputs,
 * including NaN, infinities and INT_MIN or INT_MAX, through one helper and compares exact results,
 * streaming the input into the failure message so a broken row can be found. The toolbar test
 * resets every UiSettings value to kUiUnset before setting only the entries a case needs.
 */
#include "editor/editor_actions.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "compiler/ui_settings.h"
#include "editor/editor_text.h"

namespace velostrin::test {
namespace {

TEST(EditorActions, ZoomButtonCyclesThroughItsSteps) {
  // The steps run up from 1.0 to 4.0 and then wrap to 0.5, so ten presses starting at 1.0 land
  // back on 1.0.
  const float steps[] = {1.2f, 1.5f, 2.0f, 2.5f, 3.0f, 3.5f, 4.0f, 0.5f, 0.7f, 1.0f};
  float zoom = 1.0f;
  for (float expected : steps) {
    zoom = nextZoomStep(zoom);
    EXPECT_FLOAT_EQ(zoom, expected);
  }
  struct Case {
    float zoom;
    float next;
  };
  // A zoom between steps goes to the next step above it (1.3 to 1.5, 0.55 to 0.7); anything at or
  // past 4.0 wraps to 0.5, and anything below 0.5, including zero and negatives, restarts at 1.0.
  const Case cases[] = {{1.1f, 1.2f},  {1.3f, 1.5f}, {3.9f, 4.0f}, {4.0f, 0.5f},  {7.0f, 0.5f},
                        {0.55f, 0.7f}, {0.8f, 1.0f}, {0.2f, 1.0f}, {-3.0f, 1.0f}, {0.0f, 1.0f}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(nextZoomStep(c.zoom), c.next) << c.zoom;
  // NaN and infinity are not steps either; both restart at 1.0.
  EXPECT_FLOAT_EQ(nextZoomStep(std::numeric_limits<float>::quiet_NaN()), 1.0f);
  EXPECT_FLOAT_EQ(nextZoomStep(std::numeric_limits<float>::infinity()), 1.0f);
}

TEST(EditorActions, WheelStepsZoomHideUiAndDebug) {
  struct ZoomCase {
    float zoom;
    int delta;
    float expected;
  };
  // Each 120-unit notch moves the zoom by 0.1 within 0.5 to 4.0; INT_MAX and INT_MIN clamp to
  // those ends without overflowing, and a zero delta still brings 1.04 to 1.0.
  const ZoomCase zooms[] = {{1.0f, 120, 1.1f},  {1.0f, -120, 0.9f},    {4.0f, 120, 4.0f},
                            {0.5f, -240, 0.5f}, {1.0f, INT_MAX, 4.0f}, {1.0f, INT_MIN, 0.5f},
                            {1.04f, 0, 1.0f}};
  for (const ZoomCase& c : zooms) EXPECT_NEAR(wheelZoom(c.zoom, c.delta), c.expected, 1e-5f) << c.delta;
  // 1.0 plus one notch is 1.1, shown as 110 percent.
  EXPECT_EQ(zoomPercent(wheelZoom(1.0f, 120)), 110);
  // A NaN zoom is treated as 1.0 before stepping, giving 1.1.
  EXPECT_NEAR(wheelZoom(std::numeric_limits<float>::quiet_NaN(), 120), 1.1f, 1e-5f);

  struct WrapCase {
    int value;
    int delta;
    int hideUi;
    int debug;
  };
  // Both settings wrap: stepping down from 0 gives the top value (10 for HIDEUI, 4 for DEBUG) and
  // stepping up past it gives 0. A delta of -1 already moves one step, a zero delta leaves 2 as 2,
  // and values far out of range, INT_MAX and INT_MIN included, come back inside the range.
  const WrapCase wraps[] = {{10, 120, 0, 0}, {0, -120, 10, 4},     {4, 120, 5, 0},
                            {3, -1, 2, 2},   {50, 120, 0, 0},      {999, -120, 0, 0},
                            {2, 0, 2, 2},    {INT_MAX, 120, 0, 0}, {INT_MIN, -120, 10, 4}};
  for (const WrapCase& c : wraps) {
    EXPECT_EQ(wheelHideUi(c.value, c.delta), c.hideUi) << c.value;
    EXPECT_EQ(wheelDebugLevel(c.value, c.delta), c.debug) << c.value;
  }
  // The threshold is the 24-unit line in pixels: 24 x 1.5 = 36; a NaN scale gives 0.
  EXPECT_EQ(toolbarThresholdPixels(1.5f), 36);
  EXPECT_EQ(toolbarThresholdPixels(std::numeric_limits<float>::quiet_NaN()), 0);
}

// The automatic toolbar: the pointer's y against the 24-unit line switches
// only modes 0 and 1; the mode says what shows.
TEST(EditorActions, AutomaticToolbarFollowsThePointerAcrossTheTopBand) {
  struct Case {
    int mode;
    int y;
    float scale;
    int after;
  };
  // Above the line (y below 24 x scale, so 23 at scale 1, 47 at scale 2, 35 at scale 1.5) the
  // toolbar shows; at or below it, it hides. Fixed and unknown modes such as 7 and -1 come back
  // unchanged.
  const Case cases[] = {
      {kToolbarHidden, 23, 1.0f, kToolbarShown},
      {kToolbarHidden, 24, 1.0f, kToolbarHidden},
      {kToolbarHidden, -5, 1.0f, kToolbarShown},
      {kToolbarShown, 23, 1.0f, kToolbarShown},
      {kToolbarShown, 24, 1.0f, kToolbarHidden},
      {kToolbarShown, 500, 1.0f, kToolbarHidden},
      {kToolbarHidden, 47, 2.0f, kToolbarShown},
      {kToolbarShown, 47, 2.0f, kToolbarShown},
      {kToolbarShown, 48, 2.0f, kToolbarHidden},
      {kToolbarHidden, 35, 1.5f, kToolbarShown},
      {kToolbarFixed, 500, 1.0f, kToolbarFixed},
      {kToolbarFixed, 0, 1.0f, kToolbarFixed},
      {7, 0, 1.0f, 7},
      {-1, 0, 1.0f, -1},
      // A scale that is no number gives a line at 0: nothing is above it.
      {kToolbarHidden, 0, std::numeric_limits<float>::quiet_NaN(), kToolbarHidden},
      {kToolbarShown, 0, std::numeric_limits<float>::quiet_NaN(), kToolbarHidden},
      {kToolbarHidden, INT_MAX, 1e30f, kToolbarHidden},
  };
  for (const Case& c : cases)
    EXPECT_EQ(toolbarModeAfterPointer(c.mode, c.y, c.scale), c.after)
        << c.mode << " " << c.y << " " << c.scale;

  // Every value starts at kUiUnset, which counts as not placed.
  auto ui = std::make_unique<UiSettings>();
  for (int16_t& v : ui->values) v = kUiUnset;
  EXPECT_FALSE(temperamentPlaced(*ui));
  // Any one of three entries, the label's first and third and the combo's second, places the
  // temperament when it is 0 or more; -1 does not.
  for (int item : {kUiLabelPlacement, kUiLabelPlacement + 2, kUiComboPlacement + 1}) {
    for (int16_t& v : ui->values) v = kUiUnset;
    ui->values[item] = 0;
    EXPECT_TRUE(temperamentPlaced(*ui)) << item;
    ui->values[item] = -1;
    EXPECT_FALSE(temperamentPlaced(*ui)) << item;
  }
  // A keyswitch box's placement (UIMOD 701) is not the temperament's.
  ui->values[kUiComboPlacement + 3] = 10;
  EXPECT_FALSE(temperamentPlaced(*ui));

  struct ShowCase {
    int mode;
    bool placed;
    bool buttons;
    bool temperament;
  };
  // Hidden mode shows only the temperament and only once it is placed; shown and fixed modes show
  // both the buttons and the temperament.
  const ShowCase shows[] = {{kToolbarHidden, false, false, false},
                            {kToolbarHidden, true, false, true},
                            {kToolbarShown, false, true, true},
                            {kToolbarShown, true, true, true},
                            {kToolbarFixed, false, true, true}};
  for (const ShowCase& s : shows) {
    const ToolbarShow show = toolbarShows(s.mode, s.placed);
    EXPECT_EQ(show.buttons, s.buttons) << s.mode << s.placed;
    EXPECT_EQ(show.temperament, s.temperament) << s.mode << s.placed;
  }
}

TEST(EditorActions, VisualStyleFollowsUimodOne) {
  auto ui = std::make_unique<UiSettings>();
  struct Case {
    int16_t value;
    bool explorerWhenOn;
    VisualStyle style;
  };
  // A value of 1 or more selects explorer when the caller allows it and the default style
  // otherwise; 0, negatives and kUiUnset select none.
  const Case cases[] = {{1, true, VisualStyle::kExplorer},   {1, false, VisualStyle::kDefault},
                        {2, true, VisualStyle::kExplorer},   {0, true, VisualStyle::kNone},
                        {0, false, VisualStyle::kNone},      {-1, true, VisualStyle::kNone},
                        {kUiUnset, true, VisualStyle::kNone}};
  for (const Case& c : cases) {
    ui->values[kUiVisualStyles] = c.value;
    EXPECT_EQ(visualStyleOf(*ui, c.explorerWhenOn), c.style) << c.value << c.explorerWhenOn;
  }
}

TEST(EditorActions, DroppedFilesByName) {
  struct Case {
    const char* name;
    DroppedFileKind kind;
  };
  // Only the last extension counts and case is ignored: .sf2 and .sf3 are sound fonts, .tun and
  // .scl tunings, everything else an instrument, including a bare "sf2", ".sf2x" and "x.sf3.txt";
  // a name that is only ".sf2" still counts as a sound font.
  const Case cases[] = {
      {"song.Sf2", DroppedFileKind::kSoundFont},   {"Tuning.tun", DroppedFileKind::kTuning},
      {"scale.SCL", DroppedFileKind::kTuning},     {"a.sf2x", DroppedFileKind::kInstrument},
      {"piano.txt", DroppedFileKind::kInstrument}, {"sf2", DroppedFileKind::kInstrument},
      {"", DroppedFileKind::kInstrument},          {".sf2", DroppedFileKind::kSoundFont},
      {"GS.SF3", DroppedFileKind::kSoundFont},     {"x.sf3.txt", DroppedFileKind::kInstrument},
      {"bank.sf", DroppedFileKind::kInstrument},
  };
  for (const Case& c : cases) EXPECT_EQ(droppedFileKind(c.name), c.kind) << c.name;
  // isSoundFontName applies the same rule to full Windows paths.
  EXPECT_TRUE(isSoundFontName("C:\\banks\\GM.SF2"));
  EXPECT_FALSE(isSoundFontName("GM.sf"));
  EXPECT_TRUE(isSoundFontName("C:\\banks\\MuseScore.sf3"));
}

TEST(EditorActions, StatusTexts) {
  PolyTextInputs in;
  in.voices = 12;
  // With nothing else set, only the voice count shows.
  EXPECT_EQ(polyLabelText(in), "Poly: 12");
  in.postRunning = true;
  in.debugLevel = 2;
  in.blockStartSeconds = 1.5;
  in.hostSeconds = 2.25;
  in.hostFlags = 0x0A;
  in.sequencerVarExists = true;
  in.elapsedBars = 3.5;
  // +P marks the post-running state; at DEBUG 2 the block time, host time, host flags in binary
  // (0x0A as 1010) and elapsed bars follow, times with two decimals.
  EXPECT_EQ(polyLabelText(in), "Poly: 12+P T: 1.50 HT: 2.25 HF: 1010 ST: 3.50");
  in.debugLevel = 1;
  in.hostFlags = 0;
  // At DEBUG 1 with no host flags, HT and HF drop out while T and ST stay.
  EXPECT_EQ(polyLabelText(in), "Poly: 12+P T: 1.50 ST: 3.50");
  EXPECT_EQ(tempoLabelText(120.0f), "120.00 BPM");
  EXPECT_EQ(timeSignatureText(6, 8), "6 / 8");
  EXPECT_EQ(programLabelText(5), "PROGRAM: 5");
  EXPECT_EQ(bankLabelText(300), "BANK: 300");

  // Unset rows print bank 0, program 0 and UnnamedProgram; bank 16383 and program 127 must still
  // fit their columns.
  ProgramTableInputs table;
  table.bank[1] = 16383;
  table.program[1] = 127;
  table.name[1] = "Strings";
  table.pedal[15] = true;
  const std::string text = programTableText(table);
  // rfind at position 0 checks that the table starts with the header and first two rows, each line
  // ending in CRLF.
  EXPECT_EQ(
      text.rfind("CH  BANK PRG Program Name\r\n 0     0   0 UnnamedProgram\r\n 1 16383 127 Strings\r\n", 0),
      0u)
      << text;
  // Channels 10 to 15 print their numbers without spaces, and the pedal row puts '-' or '*' under
  // each channel, the '*' here under channel 15.
  EXPECT_NE(text.find("\r\n15     0   0 UnnamedProgram\r\nPEDALs or SOSTENUTOs per channel:\r\n"
                      "0 1 2 3 4 5 6 7 8 9 101112131415\r\n- - - - - - - - - - - - - - - * "),
            std::string::npos);
}

TEST(EditorTexts, Utf16ConversionCutsAtTheLimit) {
  struct Case {
    std::string utf8;
    size_t limit;
    std::u16string expected;
  };
  // The limit counts UTF-16 units, not characters. A stray, overlong or truncated byte sequence
  // and a UTF-8-encoded surrogate each become one U+FFFD per byte in these cases.
  const Case cases[] = {
      {"Gain", 750, u"Gain"},
      {"Gain", 2, u"Ga"},
      {"", 10, u""},
      {"\xc3\xa9t\xc3\xa9", 750, u"\u00e9t\u00e9"},
      {"a\xf0\x9f\x8e\xb9", 2, u"a"},  // a surrogate pair is never split
      {"a\xf0\x9f\x8e\xb9", 3, u"a\U0001F3B9"},
      {"\xff"
       "a",
       10, u"\uFFFDa"},
      {"\xe2\x82", 10, u"\uFFFD\uFFFD"},            // truncated
      {"\xc0\x80", 10, u"\uFFFD\uFFFD"},            // overlong
      {"\xed\xa0\x80", 10, u"\uFFFD\uFFFD\uFFFD"},  // a surrogate in UTF-8
      {"abc", 0, u""},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8ToUtf16(c.utf8, c.limit), c.expected) << c.utf8;
  // A text far beyond a limit is cut, never overrun.
  const std::string huge(600000, 'x');
  EXPECT_EQ(utf8ToUtf16(huge, kLogWindowTextLimit).size(), kLogWindowTextLimit);
  EXPECT_EQ(utf8ToUtf16(huge, kTooltipTextLimit).size(), kTooltipTextLimit);
  // cutUtf8 limits bytes and drops a multi-byte character that would be split: two bytes of "a"
  // plus a two-byte é keep only "a".
  EXPECT_EQ(cutUtf8("a\xc3\xa9", 2), "a");
  EXPECT_EQ(cutUtf8("a\xc3\xa9", 3), "a\xc3\xa9");
  EXPECT_EQ(cutUtf8("abc", 0), "");
}

}  // namespace
}  // namespace velostrin::test
