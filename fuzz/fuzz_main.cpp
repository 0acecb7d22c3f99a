// The libFuzzer entry of one target: the build names the target in
// VELOSTRIN_FUZZ_TARGET (a name from kFuzzTargets).
#include <cstdio>
#include <cstdlib>

#include "support/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const velostrin::fuzz::FuzzTarget* target = [] {
    const velostrin::fuzz::FuzzTarget* t = velostrin::fuzz::findFuzzTarget(VELOSTRIN_FUZZ_TARGET);
    if (!t) {
      std::fprintf(stderr, "no fuzz target named %s\n", VELOSTRIN_FUZZ_TARGET);
      std::abort();
    }
    return t;
  }();
  return target->entry(data, size);
}
