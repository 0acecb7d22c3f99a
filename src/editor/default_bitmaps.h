// The images the default Settings.ini names, drawn by our own code: a
// brushed-aluminium background and a solid aluminium knob face. They are
// written into the data folder when missing, as Settings.ini is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velostrin {

constexpr const char* kDefaultBackgroundBitmap = "bg_brushed_alum.bmp";
constexpr const char* kDefaultKnobBitmap = "knob_solid_alum.bmp";

// A 24-bit uncompressed BMP file of width x height pixels.
std::vector<uint8_t> brushedAluminiumBitmap(int width, int height);
std::vector<uint8_t> solidAluminiumKnobBitmap(int size);

// Writes the two images into the folder unless files of their names exist.
void writeDefaultBitmaps(const std::string& dataFolder);

}  // namespace velostrin
