// How a knob is drawn, as a list of primitives in the supersampled buffer's
// pixels: face (filled circle or rotated bitmap), tick dots, value arc,
// end-stop lines, pointer and outline. The Win32 knob executes the list.
#pragma once

#include <vector>

namespace velostrin {

// Colour slots of a knob style entry the primitives use.
constexpr int kKnobSlotMarks = 0;
constexpr int kKnobSlotOutline = 1;
constexpr int kKnobSlotTransparent = 3;
constexpr int kKnobSlotFill = 4;
constexpr int kKnobSlotPointer = 5;

enum class KnobPrimitiveKind {
  kFillEllipse,  // filled, no outline: bounds
  kBitmap,       // bitmap clipped to the ellipse `bounds`, stretched to `dest`, rotated
  kDot,          // filled ellipse with a 1-pixel outline: bounds
  kArc,          // arc on the ellipse `bounds`, pen `penWidth`, clockwise from (x1, y1) to (x2, y2)
  kLine,         // line from (x1, y1) to (x2, y2), pen `penWidth`
  kOutline,      // ellipse outline, no fill: bounds, pen `penWidth`
};

struct KnobRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

struct KnobPrimitive {
  KnobPrimitiveKind kind = KnobPrimitiveKind::kFillEllipse;
  int colourSlot = 0;
  KnobRect bounds;
  int penWidth = 0;
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  // kBitmap: destination, rotation (degrees clockwise on the screen about the
  // buffer's centre), entry of the bitmap table (0 the global bitmap, k + 1
  // knob k) and whether colour slot 3 is its transparent colour.
  KnobRect dest;
  double rotationDegrees = 0.0;
  int bitmapEntry = 0;
  bool transparent = false;
};

struct KnobDrawInputs {
  int clientWidth = 0;  // pixels
  int clientHeight = 0;
  int antialias = 4;  // UiSettings 9 as it stands; taken as 1..4
  float uiScale = 1.0f;
  float normalised = 0.0f;
  int knob = 0;            // k
  int bitmapChoice = -2;   // KnobStyleTable.bitmapChoice
  bool hasTransparentColour = false;
  int innerStyle = 0;
  float pointerSize = 0.0f;  // KnobStyleTable.pointerSize (already x uiScale)
  float borderWidth = 0.0f;  // KnobStyleTable.borderWidth
};

struct KnobDrawing {
  int factor = 1;  // S
  int bufferWidth = 0;  // S x w
  int bufferHeight = 0;
  std::vector<KnobPrimitive> primitives;
};

KnobDrawing planKnobDrawing(const KnobDrawInputs& in);

// The value angle in degrees, counter-clockwise from the right: 215 at 0,
// -35 at 1.
double knobValueAngle(float normalised);

}  // namespace velostrin
