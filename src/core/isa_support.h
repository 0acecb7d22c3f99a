// Whether a processor, and the system running on it, can run the code of
// this build: the instruction-set extensions the engine was compiled for
// against what the processor answers (CPUID) and the registers the system
// saves (XCR0). Compiled at the baseline, so that the entry can ask before
// any code compiled for an extension runs.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace velostrin {

// One bit per extension a build may be compiled for.
enum IsaFeature : uint64_t {
  kIsaSse3 = 1ull << 0,
  kIsaSsse3 = 1ull << 1,
  kIsaSse41 = 1ull << 2,
  kIsaSse42 = 1ull << 3,
  kIsaPopcnt = 1ull << 4,
  kIsaCx16 = 1ull << 5,
  kIsaPclmul = 1ull << 6,
  kIsaAes = 1ull << 7,
  kIsaXsave = 1ull << 8,
  kIsaAvx = 1ull << 9,
  kIsaAvx2 = 1ull << 10,
  kIsaFma = 1ull << 11,
  kIsaF16c = 1ull << 12,
  kIsaBmi1 = 1ull << 13,
  kIsaBmi2 = 1ull << 14,
  kIsaLzcnt = 1ull << 15,
  kIsaMovbe = 1ull << 16,
  kIsaAvx512F = 1ull << 17,
  kIsaAvx512Cd = 1ull << 18,
  kIsaAvx512Bw = 1ull << 19,
  kIsaAvx512Dq = 1ull << 20,
  kIsaAvx512Vl = 1ull << 21,
  kIsaAvx512Ifma = 1ull << 22,
  kIsaAvx512Vbmi = 1ull << 23,
  kIsaAvx512Vbmi2 = 1ull << 24,
  kIsaAvx512Vnni = 1ull << 25,
  kIsaAvx512Bitalg = 1ull << 26,
  kIsaAvx512Vpopcntdq = 1ull << 27,
  kIsaAvx512Bf16 = 1ull << 28,
  kIsaAvx512Fp16 = 1ull << 29,
  kIsaVpclmulqdq = 1ull << 30,
  kIsaVaes = 1ull << 31,
  kIsaGfni = 1ull << 32,
};

// The extensions the engine of this build was compiled for (read from a
// constant, so asking runs no code compiled for them).
uint64_t compiledIsaFeatures();

// The extensions a processor with these answers can run: its CPUID bits,
// those that use the AVX or AVX-512 registers only where the system saves
// them (OSXSAVE set and the XCR0 bits of those registers).
uint64_t usableIsaFeatures(const platform::CpuAnswers& answers);

// True when every extension in `required` is usable.
bool processorRunsBuild(const platform::CpuAnswers& answers, uint64_t required);

}  // namespace velostrin
