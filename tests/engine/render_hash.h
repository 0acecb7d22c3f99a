// The fingerprint of a render that the identity tests compare with a stored
// reference: the FNV-1a hash of the bit patterns of the output samples and the
// sum of their absolute values. A reference file holds one line per
// instrument: its name, the hash in hexadecimal and the sum.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/hang_guard.h"

namespace velostrin::test {

struct RenderHash {
  uint64_t hash = 1469598103934665603ull;
  double sumAbs = 0.0;

  // Adds the first `channels` channels of a rendered block, channel after
  // channel.
  void add(const std::vector<std::vector<float>>& block, size_t channels) {
    for (size_t c = 0; c < channels && c < block.size(); ++c)
      for (float x : block[c]) {
        addBits(x);
        sumAbs += std::fabs(static_cast<double>(x));
      }
  }

  // Adds values as `add` adds a channel, the sum counting only the finite
  // ones (a watchdog's NaN and infinite outputs and peaks are in the hash).
  void addFinite(const std::vector<float>& values) {
    for (float x : values) {
      addBits(x);
      if (std::isfinite(x)) sumAbs += std::fabs(static_cast<double>(x));
    }
  }

  // Adds a block's first `channels` channels, then `state` (values the
  // block left behind), to the hash; the sum counts only the channels'
  // finite samples.
  void addBlockAndState(const std::vector<std::vector<float>>& block, size_t channels,
                        const std::vector<float>& state) {
    for (size_t c = 0; c < channels && c < block.size(); ++c)
      for (float x : block[c]) {
        addBits(x);
        if (std::isfinite(x)) sumAbs += std::fabs(static_cast<double>(x));
      }
    for (float x : state) addBits(x);
  }

 private:
  void addBits(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    for (int byte = 0; byte < 4; ++byte) {
      hash ^= (bits >> (8 * byte)) & 0xFFu;
      hash *= 1099511628211ull;
    }
  }
};

// A reference file of tests/fixtures.
inline std::filesystem::path renderHashFixture(const char* fileName) {
  return std::filesystem::path(VELOSTRIN_SOURCE_DIR) / "tests" / "fixtures" / fileName;
}

// "name hash sum", as the reference files hold it.
inline std::string renderHashLine(const std::string& name, const RenderHash& r) {
  char line[256];
  std::snprintf(line, sizeof line, "%s %016llx %.17g", name.c_str(), static_cast<unsigned long long>(r.hash),
                r.sumAbs);
  return line;
}

inline std::map<std::string, RenderHash> readRenderHashes(const std::filesystem::path& path) {
  std::map<std::string, RenderHash> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name;
    std::string hash;
    double sum = 0.0;
    if (fields >> name >> hash >> sum) out[name] = {std::strtoull(hash.c_str(), nullptr, 16), sum};
  }
  return out;
}

// Rewrites a reference file from the given renders.
inline void writeRenderHashes(const std::filesystem::path& path,
                              const std::vector<std::pair<std::string, RenderHash>>& renders) {
  std::ofstream out(path, std::ios::binary);
  out << "# name, FNV-1a hash of the output channels' float bits, sum of absolute values\n";
  for (const auto& [name, r] : renders) out << renderHashLine(name, r) << "\n";
}

// The render of `name` is not silent and has the stored hash; a missing line
// fails and shows the line this build renders.
inline void expectStoredRenderHash(const std::map<std::string, RenderHash>& reference,
                                   const std::string& name, const RenderHash& r) {
  EXPECT_GT(r.sumAbs, 0.0) << name << " renders silence";
  const auto it = reference.find(name);
  if (it == reference.end()) {
    ADD_FAILURE() << "no reference line; this build renders: " << renderHashLine(name, r);
    return;
  }
  EXPECT_EQ(r.hash, it->second.hash) << "this build renders: " << renderHashLine(name, r) << "; stored sum "
                                     << it->second.sumAbs;
}

// Renders every case (`render(k)` gives its RenderHash) and compares it with
// the reference file `fileName` of tests/fixtures. With the environment
// variable `updateVariable` set to 1 the file is written anew from this build
// instead and the test skips: only ever for a new set, from the engine as it
// was before the change the set guards. With `hangLabel`, each case's render
// is bounded in time (hostile positions must not hang the player).
template <class Case, class Render>
void checkStoredRenderHashes(const char* fileName, const char* updateVariable, const std::vector<Case>& cases,
                             Render render, const char* hangLabel = nullptr) {
  const std::filesystem::path path = renderHashFixture(fileName);
  const char* update = updateVariable != nullptr ? std::getenv(updateVariable) : nullptr;
  if (update != nullptr && std::string(update) == "1") {
    std::vector<std::pair<std::string, RenderHash>> renders;
    for (const Case& k : cases) renders.emplace_back(k.name, render(k));
    writeRenderHashes(path, renders);
    GTEST_SKIP() << "reference written to " << path;
  }
  const std::map<std::string, RenderHash> reference = readRenderHashes(path);
  ASSERT_FALSE(reference.empty()) << "no reference at " << path;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::optional<HangGuard> guard;
    if (hangLabel != nullptr) guard.emplace(std::string(hangLabel) + " " + k.name, std::chrono::seconds(120));
    expectStoredRenderHash(reference, k.name, render(k));
  }
}

}  // namespace velostrin::test
