#include "editor/default_bitmaps.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/core_fixture.h"
#include "core/plugin.h"
#include "support/temp_home.h"

namespace velostrin::test {
namespace {

namespace fs = std::filesystem;

uint32_t bitmapTestLe32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// Red, green, blue of pixel (x, y from the top) of a 24-bit bottom-up BMP.
std::vector<int> bitmapTestPixel(const std::vector<uint8_t>& b, int x, int y) {
  const int width = static_cast<int>(bitmapTestLe32(b, 18));
  const int height = static_cast<int>(bitmapTestLe32(b, 22));
  const size_t row = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
  const size_t at = 54 + row * static_cast<size_t>(height - 1 - y) + static_cast<size_t>(x) * 3;
  return {b[at + 2], b[at + 1], b[at]};
}

void bitmapTestCheckHeader(const std::vector<uint8_t>& b, int width, int height) {
  ASSERT_GE(b.size(), 54u);
  EXPECT_EQ(b[0], 'B');
  EXPECT_EQ(b[1], 'M');
  EXPECT_EQ(bitmapTestLe32(b, 2), b.size());
  EXPECT_EQ(bitmapTestLe32(b, 10), 54u);
  EXPECT_EQ(bitmapTestLe32(b, 14), 40u);
  EXPECT_EQ(static_cast<int>(bitmapTestLe32(b, 18)), width);
  EXPECT_EQ(static_cast<int>(bitmapTestLe32(b, 22)), height);
  EXPECT_EQ(b[28], 24);
  const size_t row = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
  EXPECT_EQ(b.size(), 54 + row * static_cast<size_t>(height));
}

TEST(DefaultBitmaps, BrushedBackgroundIsAValidTexturedImage) {
  const std::vector<uint8_t> bg = brushedAluminiumBitmap(401, 200);
  bitmapTestCheckHeader(bg, 401, 200);
  std::set<std::vector<int>> colours;
  for (int y = 0; y < 200; y += 7) {
    for (int x = 0; x < 401; x += 13) {
      const std::vector<int> p = bitmapTestPixel(bg, x, y);
      EXPECT_GT(p[1], 120);  // a light metal
      colours.insert(p);
    }
  }
  EXPECT_GT(colours.size(), 20u);                   // not a flat fill
  EXPECT_EQ(bg, brushedAluminiumBitmap(401, 200));  // the same every time
  bitmapTestCheckHeader(brushedAluminiumBitmap(-5, 0), 1, 1);
}

// The background a musician's data folder already holds is the one every
// build draws: its bytes, as a 64-bit FNV-1a sum, stay as they were first
// drawn (the odd width has row padding).
TEST(DefaultBitmaps, BrushedBackgroundKeepsItsBytes) {
  const auto sum = [](const std::vector<uint8_t>& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
  };
  EXPECT_EQ(sum(brushedAluminiumBitmap(400, 200)), 0xc7ddbd31adc89edcull);
  EXPECT_EQ(sum(brushedAluminiumBitmap(401, 200)), 0xb2cd14a19b2cc1c0ull);
  EXPECT_EQ(sum(brushedAluminiumBitmap(7, 3)), 0x8a49d50f7e37363full);
}

TEST(DefaultBitmaps, KnobFaceShowsWhereItPoints) {
  const std::vector<uint8_t> knob = solidAluminiumKnobBitmap(128);
  bitmapTestCheckHeader(knob, 128, 128);
  // Outside the face: the default knob fill; the face itself never is.
  EXPECT_EQ(bitmapTestPixel(knob, 0, 0), (std::vector<int>{160, 160, 160}));
  const std::vector<int> centre = bitmapTestPixel(knob, 64, 64);
  EXPECT_FALSE(centre[0] == centre[1] && centre[1] == centre[2]);
  // The groove points up: dark above the centre, light below it.
  EXPECT_LT(bitmapTestPixel(knob, 64, 20)[1], 100);
  EXPECT_GT(bitmapTestPixel(knob, 64, 108)[1], 120);
}

TEST(DefaultBitmaps, WrittenWhenMissingAndKeptOtherwise) {
  TempHome home;
  const fs::path folder = home.path() / "data";
  fs::create_directories(folder);
  writeFile(folder / kDefaultBackgroundBitmap, "mine");
  writeDefaultBitmaps(folder.string());
  EXPECT_EQ(readFile(folder / kDefaultBackgroundBitmap), "mine");
  const std::string knob = readFile(folder / kDefaultKnobBitmap);
  EXPECT_EQ(knob.size(), solidAluminiumKnobBitmap(128).size());
  EXPECT_FALSE(fs::exists(folder / (std::string(kDefaultKnobBitmap) + ".part")));
  // A folder that does not exist: nothing is written, nothing fails.
  writeDefaultBitmaps((home.path() / "missing").string());
  EXPECT_FALSE(fs::exists(home.path() / "missing"));
}

class DefaultBitmapsPlugin : public CoreFixture {};

TEST_F(DefaultBitmapsPlugin, ANewDataFolderGetsThem) {
  Plugin& p = create();
  const fs::path folder(p.names.dataFolder);
  EXPECT_TRUE(fs::exists(folder / "Settings.ini"));
  EXPECT_EQ(fs::file_size(folder / kDefaultBackgroundBitmap), brushedAluminiumBitmap(400, 200).size());
  EXPECT_EQ(fs::file_size(folder / kDefaultKnobBitmap), solidAluminiumKnobBitmap(128).size());
}

}  // namespace
}  // namespace velostrin::test
