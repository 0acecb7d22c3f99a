#include "editor/default_bitmaps.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/math_constants.h"
#include "platform/platform.h"

namespace velostrin {

namespace {

// A small linear congruential generator, so the images are the same on every
// platform and every run.
struct ImageNoise {
  uint32_t state;
  double next() {
    state = state * 214013u + 2531011u;
    return ((state >> 16) & 0x7FFF) / 32767.0;
  }
};

void putLe16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void putLe32(std::vector<uint8_t>& out, uint32_t v) {
  putLe16(out, v & 0xFFFF);
  putLe16(out, v >> 16);
}

// A 24-bit bottom-up BMP; pixel(x, y) gives red, green, blue for y from the top.
template <typename Pixel>
std::vector<uint8_t> encodeBmp(int width, int height, Pixel pixel) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  const uint32_t rowBytes = (static_cast<uint32_t>(width) * 3 + 3) & ~3u;
  const uint32_t dataBytes = rowBytes * static_cast<uint32_t>(height);
  std::vector<uint8_t> out;
  out.reserve(54 + dataBytes);
  out.push_back('B');
  out.push_back('M');
  putLe32(out, 54 + dataBytes);
  putLe32(out, 0);
  putLe32(out, 54);
  putLe32(out, 40);
  putLe32(out, static_cast<uint32_t>(width));
  putLe32(out, static_cast<uint32_t>(height));
  putLe16(out, 1);
  putLe16(out, 24);
  putLe32(out, 0);
  putLe32(out, dataBytes);
  putLe32(out, 2835);
  putLe32(out, 2835);
  putLe32(out, 0);
  putLe32(out, 0);
  // The rows, bottom-up, written in place (the padding stays zero).
  const size_t start = out.size();
  out.resize(start + dataBytes);
  uint8_t* row = out.data() + start;
  for (int y = height - 1; y >= 0; --y, row += rowBytes) {
    uint8_t* at = row;
    for (int x = 0; x < width; ++x, at += 3) {
      uint8_t rgb[3];
      pixel(x, y, rgb);
      at[0] = rgb[2];
      at[1] = rgb[1];
      at[2] = rgb[0];
    }
  }
  return out;
}

uint8_t channel(double v) { return static_cast<uint8_t>(std::min(255.0, std::clamp(v, 0.0, 255.0) + 0.5)); }


}  // namespace

std::vector<uint8_t> brushedAluminiumBitmap(int width, int height) {
  width = std::clamp(width, 1, 4096);
  height = std::clamp(height, 1, 4096);
  // Streaks: every row has its own brightness, and noise smoothed along the
  // row makes the fine brushing. The noise is drawn row levels first, then
  // row by row; the rows are encoded bottom-up, so each row's grain is drawn
  // again from the generator's state at its start when its pixels are due
  // (one row of grain at a time, not the whole image's).
  ImageNoise noise{12345u};
  std::vector<double> rowLevel(static_cast<size_t>(height));
  for (double& level : rowLevel) level = noise.next();
  std::vector<uint32_t> rowStart(static_cast<size_t>(height));
  for (uint32_t& start : rowStart) {
    start = noise.state;
    for (int i = 0; i <= width; ++i) noise.next();
  }
  std::vector<double> grain(static_cast<size_t>(width));
  int grainRow = -1;
  double sheen = 0.0;
  return encodeBmp(width, height, [&](int x, int y, uint8_t* rgb) {
    if (y != grainRow) {
      ImageNoise rowNoise{rowStart[static_cast<size_t>(y)]};
      double smooth = rowNoise.next();
      for (double& g : grain) {
        smooth = 0.85 * smooth + 0.15 * rowNoise.next();
        g = smooth;
      }
      sheen = 0.5 + 0.5 * std::cos((static_cast<double>(y) / height - 0.35) * kPi);
      grainRow = y;
    }
    const double v = 178.0 + 22.0 * sheen + 10.0 * (rowLevel[static_cast<size_t>(y)] - 0.5) +
                     18.0 * (grain[static_cast<size_t>(x)] - 0.5);
    rgb[0] = channel(v - 2.0);
    rgb[1] = channel(v);
    rgb[2] = channel(v + 4.0);
  });
}

std::vector<uint8_t> solidAluminiumKnobBitmap(int size) {
  size = std::clamp(size, 8, 1024);
  ImageNoise noise{777u};
  // Circular brushing: noise by angle, so the rings turn with the knob.
  constexpr int kAngles = 720;
  std::vector<double> ring(kAngles);
  double smooth = 0.5;
  for (double& r : ring) {
    smooth = 0.7 * smooth + 0.3 * noise.next();
    r = smooth;
  }
  const double c = (size - 1) / 2.0;
  const double radius = size / 2.0 - 0.5;
  return encodeBmp(size, size, [&](int x, int y, uint8_t* rgb) {
    const double dx = x - c;
    const double dy = y - c;
    const double d = std::sqrt(dx * dx + dy * dy) / radius;
    if (d > 1.0) {
      // Outside the face: the plain default knob fill.
      rgb[0] = rgb[1] = rgb[2] = 160;
      return;
    }
    const double angle = std::atan2(dy, dx);
    const int index = static_cast<int>((angle + kPi) / (2.0 * kPi) * kAngles) % kAngles;
    // Light from the upper left, a darker bevelled rim, and the brushing.
    double v = 196.0 + 30.0 * (-dx - dy) / (2.0 * radius) + 14.0 * (ring[static_cast<size_t>(index)] - 0.5);
    if (d > 0.88) v -= 45.0 * (d - 0.88) / 0.12;
    // The indicator: a dark groove from near the centre to the rim, upwards.
    if (std::fabs(dx) < size * 0.03 && dy < -radius * 0.35 && d < 0.86) v = 70.0;
    rgb[0] = channel(v - 3.0);
    rgb[1] = channel(v - 1.0);
    rgb[2] = channel(v + 3.0);
  });
}

void writeDefaultBitmaps(const std::string& dataFolder) {
  const std::string background = platform::joinPath(dataFolder, kDefaultBackgroundBitmap);
  if (!platform::fileExists(background)) {
    const std::vector<uint8_t> bytes = brushedAluminiumBitmap(400, 200);
    platform::writeFileWhole(background, bytes.data(), bytes.size());
  }
  const std::string knob = platform::joinPath(dataFolder, kDefaultKnobBitmap);
  if (!platform::fileExists(knob)) {
    const std::vector<uint8_t> bytes = solidAluminiumKnobBitmap(128);
    platform::writeFileWhole(knob, bytes.data(), bytes.size());
  }
}

}  // namespace velostrin
