/*
 * Turns a knob's size, value and style into draw primitives in a buffer S times the client size.
 * planKnobDrawing derives the centre, the margin m, the mark size f, the scale e and the value
 * angle a. It then pushes the face, the marks, the pointer and the outline in that order, so later
 * primitives paint over earlier ones. The helpers place points and circles by radius and angle,
 * with y upward, in buffer pixels.
 */
#include "editor/knob_geometry.h"
#include "core/math_constants.h"

#include <algorithm>
#include <cmath>

namespace velostrin {

namespace {

// Client sizes beyond this are taken as this (no knob is that large; keeps
// every buffer coordinate inside int).
constexpr int kMaxClientEdge = 16384;

// Coordinates are rounded by adding 0.5 and truncating.
int roundCoord(double v) {
  // The negated test also catches NaN, which is sent to the low bound; the bounds keep the int
  // cast defined.
  if (!(v > -1e8)) return -100000000;
  if (v > 1e8) return 100000000;
  return static_cast<int>(v + 0.5);
}

struct Frame {
  double cx;
  double cy;
};

// The point at radius rho on the angle (degrees, counter-clockwise from the
// right, y upward).
void pointAt(const Frame& fr, double rho, double degrees, int* x, int* y) {
  // y is subtracted because buffer rows grow downward while the angles count with y upward.
  const double t = degrees * kPi / 180.0;
  *x = roundCoord(fr.cx + rho * std::cos(t));
  *y = roundCoord(fr.cy - rho * std::sin(t));
}

KnobRect circle(const Frame& fr, double centreRho, double degrees, double radius) {
  const double t = degrees * kPi / 180.0;
  const double x = fr.cx + centreRho * std::cos(t);
  const double y = fr.cy - centreRho * std::sin(t);
  return KnobRect{roundCoord(x - radius), roundCoord(y - radius), roundCoord(x + radius),
                  roundCoord(y + radius)};
}

KnobPrimitive radialLine(const Frame& fr, int slot, int pen, double from, double to, double degrees) {
  KnobPrimitive p;
  p.kind = KnobPrimitiveKind::kLine;
  p.colourSlot = slot;
  p.penWidth = pen;
  pointAt(fr, from, degrees, &p.x1, &p.y1);
  pointAt(fr, to, degrees, &p.x2, &p.y2);
  return p;
}

}  // namespace

double knobValueAngle(float normalised) {
  // NaN counts as 0; a value of 0.5 gives 215 - 125 = 90 degrees, straight up.
  float r = std::isfinite(normalised) ? std::clamp(normalised, 0.0f, 1.0f) : 0.0f;
  return 215.0 - 250.0 * r;
}

KnobDrawing planKnobDrawing(const KnobDrawInputs& in) {
  KnobDrawing out;
  const int s = std::clamp(in.antialias, 1, 4);
  out.factor = s;
  // At the 16384 bound and S = 4, a buffer edge is 65536, far inside int.
  const int w = std::clamp(in.clientWidth, 0, kMaxClientEdge);
  const int h = std::clamp(in.clientHeight, 0, kMaxClientEdge);
  out.bufferWidth = s * w;
  out.bufferHeight = s * h;
  // With an empty client area the buffer size is still set, but the list stays empty.
  if (w == 0 || h == 0) return out;
  // Scales no layout makes (not a number, not positive, absurdly large) are
  // taken as 1 or bounded, so every pen width stays an int.
  const double uiScale = std::isfinite(in.uiScale) && in.uiScale > 0.0f
                             ? std::clamp(static_cast<double>(in.uiScale), 1e-3, 1e3)
                             : 1.0;
  const int bw = out.bufferWidth;
  const int bh = out.bufferHeight;
  const Frame fr{static_cast<double>(bw / 2), static_cast<double>(bh / 2)};
  const double g = bh;
  // For h = 40 and S = 4, bh = 160 and m = round(14.4) = 14; f = sqrt(1.6) x 4, about 5.06, at
  // uiScale 1.
  const int m = roundCoord(0.09 * bh);
  const double f = std::sqrt(h * 0.04 * uiScale) * s;
  const double e = s * uiScale;
  const double a = knobValueAngle(in.normalised);
  const float value = std::isfinite(in.normalised) ? std::clamp(in.normalised, 0.0f, 1.0f) : 0.0f;
  std::vector<KnobPrimitive>& prims = out.primitives;

  // Face.
  KnobPrimitive face;
  face.bounds = KnobRect{m, m, bw - m, bh - m};
  // Below -1 gives a plain fill; from -1 upward a bitmap, where 999 or above selects entry 0 and
  // anything lower selects knob k's entry k + 1.
  if (in.bitmapChoice < -1) {
    face.kind = KnobPrimitiveKind::kFillEllipse;
    face.colourSlot = kKnobSlotFill;
  } else {
    face.kind = KnobPrimitiveKind::kBitmap;
    face.colourSlot = kKnobSlotTransparent;
    face.bitmapEntry = in.bitmapChoice < 999 ? in.knob + 1 : 0;
    const int dw = bw - 2 * m;
    const int dh = bh - 2 * m;
    const int left = bw / 2 - dw / 2;
    const int top = bh / 2 - dh / 2;
    face.dest = KnobRect{left, top, left + dw, top + dh};
    // At value 0, a = 215 gives -125 degrees; at 0.5 no rotation; at 1, +125.
    face.rotationDegrees = 90.0 - a;
    face.transparent = in.hasTransparentColour;
  }
  prims.push_back(face);

  // Marks.
  const int style = in.innerStyle;
  // Styles 1 to 3 draw an arc, and style 3 draws the dots as well; any other style draws the nine
  // dots from -10 to 190 degrees in 25-degree steps.
  const bool styled = style >= 1 && style <= 3;
  if (style == 3 || !styled) {
    for (int i = 0; i < 9; ++i) {
      KnobPrimitive dot;
      dot.kind = KnobPrimitiveKind::kDot;
      dot.colourSlot = kKnobSlotMarks;
      dot.bounds = circle(fr, 0.47 * g, -10.0 + 25.0 * i, f);
      prims.push_back(dot);
    }
  }
  if (styled) {
    KnobPrimitive arc;
    arc.kind = KnobPrimitiveKind::kArc;
    arc.colourSlot = kKnobSlotMarks;
    arc.penWidth = static_cast<int>(0.06 * g);
    // Insetting by half the pen keeps the stroke inside the buffer: for bh = 160 the pen is 9 and
    // the inset 4.5.
    const double inset = arc.penWidth / 2.0;
    arc.bounds =
        KnobRect{roundCoord(inset), roundCoord(inset), roundCoord(bw - inset), roundCoord(bh - inset)};
    const double rho = bw / 2.0 - inset;
    // The arc runs from 217 to 213 - 250 x value, two degrees beyond the value angle at each end.
    pointAt(fr, rho, 217.0, &arc.x1, &arc.y1);
    pointAt(fr, rho, 213.0 - 250.0 * value, &arc.x2, &arc.y2);
    prims.push_back(arc);
  }
  const int stopPen = static_cast<int>(std::min(3.0 * f, 1e6));
  // The stops run from just outside the dots' ring to 0.54 g, at 218 and -38 for styles 2 and 3,
  // and exactly at the range ends 215 and -35 for the unstyled knob.
  if (style == 2 || style == 3) {
    prims.push_back(radialLine(fr, kKnobSlotMarks, stopPen, 0.44 * g + 1.5 * f, 0.54 * g, 218.0));
    prims.push_back(radialLine(fr, kKnobSlotMarks, stopPen, 0.44 * g + 1.5 * f, 0.54 * g, -38.0));
  } else if (!styled) {
    prims.push_back(radialLine(fr, kKnobSlotMarks, stopPen, 0.44 * g + 1.5 * f, 0.54 * g, 215.0));
    prims.push_back(radialLine(fr, kKnobSlotMarks, stopPen, 0.44 * g + 1.5 * f, 0.54 * g, -35.0));
  }

  // Pointer.
  const double p = std::isfinite(in.pointerSize) ? in.pointerSize : 0.0;
  const double l = p * e;
  if (l > 0.0) {
    // A size above 100 asks for a dot of 5 % of the knob; its centre keeps
    // the same distance from the rim as any other dot's.
    const double radius = p > 100.0 ? 0.05 * g : l;
    KnobPrimitive dot;
    dot.kind = KnobPrimitiveKind::kDot;
    dot.colourSlot = kKnobSlotPointer;
    // The centre sits at 0.36 g - radius, so the dot's outer edge always reaches 0.36 g.
    dot.bounds = circle(fr, 0.36 * g - radius, a, radius);
    prims.push_back(dot);
  } else if (l < 0.0 && p >= -1000.0) {
    const double pen = p <= -100.0 ? 2.5 / std::sqrt(uiScale) * f + 0.5 : 0.5 - l;
    prims.push_back(
        radialLine(fr, kKnobSlotPointer, static_cast<int>(std::min(pen, 1e6)), 0.14 * g, 0.36 * g, a));
  }

  // Outline.
  double border = e * (std::isfinite(in.borderWidth) ? in.borderWidth : 0.0);
  if (std::fabs(border) > 0.00001) {
    // A negative border asks for the default width, derived from f.
    if (border < -0.001) border = 1.5 / std::sqrt(uiScale) * f;
    const int c = static_cast<int>(std::min(border + 0.5, 1e6));
    if (c > 0) {
      KnobPrimitive outline;
      outline.kind = KnobPrimitiveKind::kOutline;
      outline.colourSlot = kKnobSlotOutline;
      outline.penWidth = c;
      // The stroke centre lies half a pen inside the face edge, so the outline's outer edge meets
      // the face's.
      const int inset = m + c / 2;
      outline.bounds = KnobRect{inset, inset, bw - inset, bh - inset};
      prims.push_back(outline);
    }
  }
  return out;
}

}  // namespace velostrin
