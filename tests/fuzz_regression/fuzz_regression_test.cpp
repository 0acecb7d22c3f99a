// Every input a fuzzer once found a fault with (and one plain input per
// target) run again through the fuzz targets' entry functions: each must end
// within its time bound and without a sanitizer report. The inputs are the
// files of tests/fuzz_regression/<target>/, as the fuzzer wrote them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fuzz_host.h"
#include "support/fuzz_targets.h"
#include "support/temp_home.h"
#include "support/time_bound.h"

namespace velostrin::test {
namespace {

std::vector<std::filesystem::path> fuzzRegressionInputs(const std::string& target) {
  const std::filesystem::path folder =
      std::filesystem::path(VELOSTRIN_SOURCE_DIR) / "tests" / "fuzz_regression" / target;
  std::vector<std::filesystem::path> files;
  if (std::filesystem::is_directory(folder))
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

// Closes the targets' instances (and their temporary home) when a test ends.
struct FuzzRegressionInstances {
  ~FuzzRegressionInstances() { fuzz::closeFuzzInstances(); }
};

TEST(FuzzRegression, StoredInputsRunWithoutFaultOrHang) {
  FuzzRegressionInstances instances;
  for (int t = 0; t < fuzz::kFuzzTargetCount; ++t) {
    const fuzz::FuzzTarget& target = fuzz::kFuzzTargets[t];
    const std::vector<std::filesystem::path> files = fuzzRegressionInputs(target.name);
    // Each target keeps at least one plain input: its entry function runs here.
    EXPECT_FALSE(files.empty()) << "no inputs for " << target.name;
    for (const std::filesystem::path& file : files) {
      SCOPED_TRACE(file.string());
      const std::string bytes = readFile(file);
      ASSERT_LE(bytes.size(), static_cast<size_t>(target.maxLength));
      finishesWithin(120.0, std::string(target.name) + " on " + file.filename().string(), [&] {
        EXPECT_EQ(target.entry(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
      });
    }
  }
}

}  // namespace
}  // namespace velostrin::test
