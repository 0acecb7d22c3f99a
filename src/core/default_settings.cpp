// The default Settings.ini written into a fresh data folder.
#include "core/default_settings.h"

#include "core/text_format.h"

namespace velostrin {

namespace {

// Twelve cents values per temperament, right-aligned in columns of nine.
constexpr const char* kTemperamentBlock[] = {
    "# Temperament____\"NAME\"____________________C,______C#,_______D,______D#,_______E,_______F,______F#,_______G,______G#,_______A,______A#,_______B",
    "TEMPERAMENT \"Just Intonation\",           0.0,   111.7,   203.9,   315.6,   386.3,   498.0,   590.2,   701.9,   813.7,   884.4,  1017.6,  1088.3",
    "TEMPERAMENT \"Meantone 1/4\",              0.0,    76.0,   193.2,   310.3,   386.3,   503.4,   579.5,   696.8,   772.6,   889.7,  1006.8,  1082.9",
    "TEMPERAMENT \"Meantone 1/3\",              0.0,    64.0,   190.0,   316.0,   379.0,   505.0,   569.0,   695.0,   758.0,   884.0,  1010.0,  1074.0",
    "TEMPERAMENT \"Meantone 1/5\",              0.0,    83.0,   195.0,   307.0,   390.0,   502.0,   586.0,   698.0,   781.0,   893.0,  1005.0,  1088.0",
    "TEMPERAMENT \"Meantone 1/6\",              0.0,    89.0,   197.0,   305.0,   394.0,   502.0,   590.0,   698.0,   787.0,   895.0,  1003.0,  1092.0",
    "TEMPERAMENT \"Pythagorean\",               0.0,     114,     204,     318,     408,     522,     612,     702,     816,     906,    1020,    1110",
    "TEMPERAMENT \"Lehman-Bach\",               0.0,    98.0,   196.1,   298.0,   392.2,   502.0,   596.1,   698.0,   798.0,   894.1,   998.0,  1094.1",
    "TEMPERAMENT \"Kellner-Bach\",              0.0,    90.0,   194.4,   294.0,   388.8,   498.0,   588.0,   697.2,   792.0,   891.6,   996.0,  1090.8",
    "TEMPERAMENT \"Billeter-Bach\",             0.0,    94.1,   196.1,   298.0,   392.2,   502.0,   592.2,   698.0,   796.1,   892.1,  1000.0,  1090.2",
    "TEMPERAMENT \"Young I\",                   0.0,    94.0,   196.0,   298.0,   392.0,   500.0,   592.0,   698.0,   796.0,   894.0,  1000.0,  1092.0",
    "TEMPERAMENT \"Young II\",                  0.0,    90.2,   196.1,   294.1,   392.2,   498.0,   588.3,   698.0,   792.2,   894.1,   996.1,  1090.2",
    "TEMPERAMENT \"Kirnberger I\",              0.0,    90.2,   203.9,   294.1,   386.3,   498.0,   590.2,   702.0,   792.2,   884.4,   996.1,  1088.3",
    "TEMPERAMENT \"Kirnberger II\",             0.0,    90.0,   204.0,   294.0,   386.0,   498.0,   590.0,   702.0,   792.2,   895.1,   996.1,  1088.3",
    "TEMPERAMENT \"Kirnberger III\",            0.0,    90.2,   193.2,   294.1,   386.3,   498.0,   590.2,   696.6,   792.2,   889.7,   996.1,  1088.3",
    "TEMPERAMENT \"Tartini-Vallotti\",          0.0,    94.1,   196.1,   298.0,   392.2,   502.0,   592.2,   698.0,   796.1,   894.1,  1000.0,  1090.2",
    "TEMPERAMENT \"Vallotti modern\",           0.0,   94.13,  196.09,  298.04,  392.18,  501.96,  592.18,  698.04,  796.09,  894.13,  1000.0, 1090.22",
    "TEMPERAMENT \"Vallotti original\",         0.0,    94.0,   196.0,   298.0,   392.0,   502.0,   592.0,   698.0,   796.0,   894.0,  1000.0,  1090.0",
    "TEMPERAMENT \"Vallotti-Barca\",            0.0,    90.2,   196.1,   294.1,   392.2,   498.0,   588.3,   698.0,   792.2,   894.1,   996.1,  1090.2",
    "TEMPERAMENT \"Vallotti-Jorgensen\",        0.0,    86.8,  193.16,  296.09,  386.31,  503.42,  584.85,  696.58,  788.76,  889.74, 1005.21, 1082.89",
    "TEMPERAMENT \"Werckmeister I\",            0.0,   112.0,   204.0,   316.0,   386.0,   498.0,   590.0,   702.0,   814.0,   884.0,  1018.0,  1088.0",
    "TEMPERAMENT \"Werckmeister II\",           0.0,    76.0,   193.2,   310.3,   386.3,   503.4,   579.5,   696.8,   772.6,   889.7,  1006.8,  1082.9",
    "TEMPERAMENT \"Werckmeister III\",          0.0,    90.2,   192.2,   294.1,   390.2,   498.0,   588.3,   696.1,   792.2,   888.3,   996.1,  1092.2",
    "TEMPERAMENT \"Werckmeister IV\",           0.0,    82.4,   196.1,   294.1,   392.2,   498.0,   588.3,   694.1,   784.4,   890.2,  1003.9,  1086.3",
    "TEMPERAMENT \"Werckmeister V\",            0.0,    96.1,   204.0,   300.0,   396.1,   504.0,   600.0,   702.0,   792.2,   900.0,  1002.1,  1098.1",
    "TEMPERAMENT \"Werckmeister VI\",           0.0,    90.7,   186.3,   298.1,   395.2,   498.0,   594.9,   697.5,   792.6,   893.2,  1000.0,  1097.1",
};

// Each line gets a CR LF ending, blank lines included, so the returned text has the same line
// endings on every platform.
void appendLine(std::string& text, const std::string& line) {
  text += line;
  text += "\r\n";
}

}  // namespace

// Builds the file as one string in a fixed order; only the INTERFACE line and the optional
// BRANDING block depend on the arguments. createEffectInstance passes the editor size it took from
// the screen, and the library's short name only for a branded build.
std::string defaultSettingsText(int editorWidth, int editorHeight, const std::string& brandedShortName) {
  std::string t;
  appendLine(t, "# This file contains sound configuration parameters");
  appendLine(t,
             "# vstvars <number> sets the number of automatable parameters to present to the DAW, "
             "max 128. Experiment with your DAW");
  // The count written here is the one the preceding comment line limits to at most 128.
  appendLine(t, "VSTVARS 12");
  appendLine(t, "# Setting interpolation quality");
  appendLine(t, "QUALITY 4096, 7, 0, 1");
  appendLine(t, "# Setting interface size");
  // Width and height are separated by a semicolon, not a comma as in the other keys. For example,
  // 1200 by 800 gives "INTERFACE 1200; 800".
  appendLine(t, formatString("INTERFACE %d; %d", editorWidth, editorHeight));
  appendLine(t,
             "# Set some standard and fancy temperaments. Detunes are in cents absolute or from "
             "the equal tempered note");
  // The block's first row starts with '#', so it lands in the file as a comment line that heads
  // the columns. The rows below it are written verbatim, so their padding (columns of nine)
  // reaches the file unchanged.
  for (const char* line : kTemperamentBlock) appendLine(t, line);
  appendLine(t, "");
  appendLine(t, "# Scan a predefined folder for temperaments.");
  // A TEMPERAMENT line with a name and no cents values. The name is the same as the "Temperaments"
  // subfolder that createEffectInstance creates in the data folder before this text is written.
  appendLine(t, "TEMPERAMENT \"Temperaments\"");
  appendLine(t, "# SetFONT <font name>, height, weight, knob font height, knob font weight.");
  appendLine(t, "SETFONT \"Segoe UI\", 16, 900, 12, 900");
  appendLine(t, "");
  appendLine(t, "# Set HIDE level to ALL HIDDEN.");
  appendLine(t, "HIDEUI 4");
  appendLine(t, "");
  appendLine(t, "# Set Themes (visual styles) OFF (0) or ON (1).");
  // UIMOD appears three times (here, and with 3 and 4 below); the first number selects which
  // interface setting the line sets, so the lines do not replace each other.
  appendLine(t, "UIMOD 1, 1");
  appendLine(t, "");
  appendLine(t, "# Force DPI AWARENESS OFF (0) or ON (1).");
  appendLine(t, "DPIAWARE 0");
  appendLine(t, "");
  appendLine(t, "# Activate CHOKE with 0.1 seconds of choke time.");
  appendLine(t, "CHOKE .1");
  appendLine(t, "");
  appendLine(t, "# Set a default debug log window size and border.");
  appendLine(t, "DEBUG 0, 200, 20");
  appendLine(t, "");
  appendLine(t, "# Set antialiasing to 16X.");
  appendLine(t, "UIMOD 3, 16");
  appendLine(t, "");
  appendLine(t, "# Load a background image.");
  // The named bitmap is one of the images writeDefaultBitmaps writes into the data folder after
  // this text is saved, so the default file refers to a file that exists.
  appendLine(t, "UIMOD 4, 1, \"bg_brushed_alum.bmp\"");
  appendLine(t, "");
  appendLine(t, "# Set the default Knob diameter, skin, indicator, border and ticks style.");
  // The knob's options are one quoted string of semicolon-separated fields, not separate
  // arguments.
  appendLine(t, "KNOB 0, \"D100;Iknob_solid_alum.bmp; L1000; T3; B0\"");
  // An unbranded build passes an empty name, and its file ends after the KNOB line with no
  // BRANDING lines at all.
  if (!brandedShortName.empty()) {
    appendLine(t, "");
    appendLine(t, "# BRANDING instruction example. Put your data here.");
    appendLine(t,
               "# BRANDING \"Product name\", \"Vendor Name\", \"Support string (E-Mail/Web site)\", "
               "\"Unique ID (FOURCC)\"");
    // The short name is inserted between the quotes exactly as given; the other fields are fixed
    // placeholder text.
    appendLine(t, "BRANDING \"" + brandedShortName +
                      "\", \"Your Brand Name\", \"Your E-Mail and/or web site\"//, \"YOUR FOURCC HERE\"");
  }
  // The caller writes this whole string in a single call, and only when Settings.ini does not
  // exist yet, so an edited file is never overwritten by these defaults.
  return t;
}

}  // namespace velostrin
