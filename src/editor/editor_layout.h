// The editor's layout plan: from the fonts, the DPI, the zoom, the HIDEUI and
// DEBUG levels, the INTERFACE size and the UI settings, where every control
// goes and how large the window is, in editor units (pixels = units x
// uiScale, truncated). Plain arithmetic, no window system: the Win32 editor
// creates the controls the plan lists.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "compiler/ui_settings.h"

namespace velostrin {

// The fonts the editor draws text with.
enum class EditorFont { kUi, kKnob, kFileName };

// Measures a text for a label's width. The Win32 editor measures with the
// real fonts; tests and the fallback use EstimatedTextMeasurer.
class TextMeasurer {
 public:
  virtual ~TextMeasurer() = default;
  // Width of the text alone, in editor units.
  virtual double widthUnits(EditorFont font, std::string_view utf8) const = 0;
};

// A fixed width per byte: the UI font 8 units, the knob font 0.6 x the
// SETFONT knob size, the instrument-name font 0.58 x 16 units. The
// instrument-name font is measured at a height of 16 units: the plan scales
// the width by the font's real height / 16.
class EstimatedTextMeasurer : public TextMeasurer {
 public:
  explicit EstimatedTextMeasurer(int knobFontHeight = 12) : knobFontHeight_(knobFontHeight) {}
  double widthUnits(EditorFont font, std::string_view utf8) const override;

 private:
  int knobFontHeight_;
};

// A rectangle in editor units; `present` is false for a control the plan
// does not create.
struct UnitRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool present = false;
};

enum class LogPlacement { kNone, kRight, kBottom };

// What the knob grid needs from the window-size step.
struct GridValues {
  float ratio = 1.0f;        // knob font height / UI font height
  int defaultDiameter = 30;  // D0
  bool compactDefault = false;
  int fullCellWidth = 160;  // Cf
  int cellWidth = 160;      // C
  int rowHeight = 0;        // R
  int columns = 1;          // Q, at least 1
  int gridKnobCount = 0;    // A: knobs with neither x nor y set
  int knobAreaTop = 0;      // T
  int gridWidth = 800;      // G
};

// Everything the plan depends on besides the UI settings.
struct LayoutInputs {
  int fontHeight = 16;  // SETFONT sizes (signed; the scale uses the size)
  int knobFontHeight = 12;
  int fontWeight = 400;
  int windowDpi = 96;  // 0 or below: 96
  float zoom = 1.0f;
  int screenWidth = 1920;  // pixels
  int screenHeight = 1080;
  // The work area of the monitor the window is on (the screen less the task
  // bar), in pixels; 0 when unknown. The window is made to fit inside it.
  int workAreaWidth = 0;
  int workAreaHeight = 0;
  int interfaceWidth = 800;  // INTERFACE, units
  int interfaceHeight = 180;
  int debugLevel = 0;
  int logSize = 200;  // DEBUG's log size: up to 80 a percentage of the width, else a height
  int logBorder = 0;
  int hideUiSetting = 4;
  int programNameCount = 0;  // PROGRAMNAME entries
  int keyswitchCount = 0;
  int vstVarCount = 0;
  bool branded = false;
  int buildKind = 0;  // BuildKind
  int busyState = 0;
  bool processingView = false;  // the SoundFont import's view is up
  bool postRunning = false;     // the POST section's state is 0.1 or more
  bool sequencerVarExists = false;
  std::string instrumentPath;  // for the file label
  std::string programName;     // the instrument name label's text
};

struct LayoutPlan {
  // The zoom the plan was made at: the setting's, or a smaller one where the
  // window would not fit the work area at the setting's.
  float zoom = 1.0f;
  float uiScale = 1.0f;
  float knobScale = 1.0f;
  int windowDpi = 96;
  int hideUiLevel = 0;    // L
  int hideUiSetting = 0;  // the setting as it is to be stored (above 10: 10)
  int widthUnits = 800;   // W
  int heightUnits = 0;    // H
  int widthPixels = 800;
  int heightPixels = 0;
  // The width the layout's controls need (INTERFACE's width, at least 800
  // units) in pixels, before the width is limited to the screen's.
  int contentWidthPixels = 800;
  int maxHeightUnits = 0;  // Hmax
  GridValues grid;
  LogPlacement logPlacement = LogPlacement::kNone;
  int logSize = 0;  // v as finally used
  UnitRect logWindow, logCaption, logClearButton;
  // Status labels by the level table.
  int statusY0 = 0;
  int polyWidth = 0;
  UnitRect polyLabel, programNameLabel, tempoLabel, timeSignatureLabel, programLabel, bankLabel;
  // Instrument-file label: "File: ..." or, with fileLabelShowsName, the
  // instrument name in its own font.
  UnitRect fileLabel;
  bool fileLabelShowsName = false;
  std::string fileLabelText;
  int fileNameFontPixels = 0;  // height of the instrument-name font in pixels
  int fileNameFontWeight = 0;
  UnitRect versionLabel;
  UnitRect programTable;
  UnitRect temperamentLabel, temperamentCombo;  // combo height = drop height 200
  UnitRect zoomButton, reloadButton, browseButton, sf2Button;
  UnitRect keyswitchLabel[8], keyswitchCombo[8];
  // The SoundFont import's processing view (in place of the normal view).
  UnitRect processingButton, processingLog, processingCaption;
  int knobBufferEdge = 0;  // pixel edge of the knob supersampling buffer
  int antialias = 4;       // S, 1..4
};

// The HIDEUI level in force for a setting (7 and 9 choose by the DEBUG level
// and the PROGRAMNAME count; negative 0; above 10 gives 10).
int hideUiLevel(int setting, int debugLevel, int programNameCount);
// Units the window needs above the knob grid at a level.
int baseHeightForLevel(int level);
// (font size / 16) x (dpi / 96) x zoom, always a positive finite number: a
// SETFONT size of 0 counts as 1, a DPI of 0 or below as 96, a zoom that is
// not finite or not positive as 1.
float layoutScale(int fontHeight, int windowDpi, float zoom);
// units x scale truncated; beyond the 32-bit range (or not a number) the
// lowest 32-bit integer, as the window system's conversion gives.
int unitsToPixels(double units, float scale);
// pixels / scale truncated; a scale that is not positive counts as 1.
int pixelsToUnits(int pixels, float scale);
// The antialiasing factor of UiSettings 9: unset or below 1 gives 1, above 4
// gives 4.
int antialiasFactor(const UiSettings& ui);
// A knob diameter from UiSettings: the absolute value limited to 200 and
// raised to truncate(30 / scale) when it would be under 30 pixels.
int clampKnobDiameter(int diameter, float scale);
// The default knob diameter D0 (from UiSettings 6143) and its compact flag.
int defaultKnobDiameter(const UiSettings& ui, float scale, bool* compact);

// The whole plan. The UI settings are read only. A window taller or wider
// than the work area is planned again at a zoom 10 % smaller, down to 50 %;
// a window that does not fit even then is cut to the work area.
LayoutPlan planEditorLayout(const LayoutInputs& in, const UiSettings& ui, const TextMeasurer& measure);

// "File: %s", or "File: (none)" for an empty path, "?" or ".".
std::string fileLabelText(std::string_view instrumentPath);
// True for a path that names no instrument (empty, "?" or ".").
bool noInstrumentPath(std::string_view instrumentPath);

// Zoom button caption "Zoom %d%%" and its tooltip.
std::string zoomCaption(float zoom);
std::string zoomTooltip(float zoom);
// Version label tooltip for a DEBUG level, and the instrument-file label's
// tooltip for a HIDEUI setting.
std::string versionTooltip(int debugLevel);
std::string hideUiTooltip(int hideUiSetting);
// Log caption "<=== CLICK HERE TO CLEAR. DEBUG LEVEL = %d".
std::string logCaptionText(int debugLevel);

}  // namespace velostrin
