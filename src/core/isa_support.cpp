#include "core/isa_support.h"

namespace velostrin {

// Defined in the engine's objects, with that build's flags.
extern const uint64_t kEngineIsaFeatures;

uint64_t compiledIsaFeatures() { return kEngineIsaFeatures; }

namespace {

bool bit(uint32_t word, int n) { return (word >> n & 1u) != 0; }

// XCR0: the SSE and AVX (YMM upper halves) state, then the AVX-512 opmask,
// ZMM upper halves and upper sixteen registers.
constexpr uint64_t kXcr0Ymm = 0x6;
constexpr uint64_t kXcr0Zmm = 0xE0;

}  // namespace

uint64_t usableIsaFeatures(const platform::CpuAnswers& a) {
  uint64_t f = 0;
  const auto take = [&f](bool present, uint64_t feature) {
    if (present) f |= feature;
  };
  if (a.maxLeaf >= 1) {
    take(bit(a.leaf1Ecx, 0), kIsaSse3);
    take(bit(a.leaf1Ecx, 1), kIsaPclmul);
    take(bit(a.leaf1Ecx, 9), kIsaSsse3);
    take(bit(a.leaf1Ecx, 13), kIsaCx16);
    take(bit(a.leaf1Ecx, 19), kIsaSse41);
    take(bit(a.leaf1Ecx, 20), kIsaSse42);
    take(bit(a.leaf1Ecx, 22), kIsaMovbe);
    take(bit(a.leaf1Ecx, 23), kIsaPopcnt);
    take(bit(a.leaf1Ecx, 25), kIsaAes);
    take(bit(a.leaf1Ecx, 26), kIsaXsave);
  }
  if (a.maxLeaf >= 7) {
    take(bit(a.leaf7Ebx, 3), kIsaBmi1);
    take(bit(a.leaf7Ebx, 8), kIsaBmi2);
    take(bit(a.leaf7Ecx, 8), kIsaGfni);
  }
  if (a.maxExtendedLeaf >= 0x80000001u) take(bit(a.extendedLeaf1Ecx, 5), kIsaLzcnt);

  // The register state: XGETBV may be asked only when OSXSAVE is set, and
  // the processor's AVX bits mean nothing unless the system saves them.
  const bool osSaves = a.maxLeaf >= 1 && bit(a.leaf1Ecx, 27);
  const uint64_t xcr0 = osSaves ? a.xcr0 : 0;
  const bool ymm = (xcr0 & kXcr0Ymm) == kXcr0Ymm && bit(a.leaf1Ecx, 28);
  if (!ymm) return f;
  f |= kIsaAvx;
  take(bit(a.leaf1Ecx, 12), kIsaFma);
  take(bit(a.leaf1Ecx, 29), kIsaF16c);
  if (a.maxLeaf >= 7) {
    take(bit(a.leaf7Ebx, 5), kIsaAvx2);
    take(bit(a.leaf7Ecx, 9), kIsaVaes);
    take(bit(a.leaf7Ecx, 10), kIsaVpclmulqdq);
  }
  const bool zmm = (xcr0 & kXcr0Zmm) == kXcr0Zmm && a.maxLeaf >= 7 && bit(a.leaf7Ebx, 16);
  if (!zmm) return f;
  f |= kIsaAvx512F;
  take(bit(a.leaf7Ebx, 17), kIsaAvx512Dq);
  take(bit(a.leaf7Ebx, 21), kIsaAvx512Ifma);
  take(bit(a.leaf7Ebx, 28), kIsaAvx512Cd);
  take(bit(a.leaf7Ebx, 30), kIsaAvx512Bw);
  take(bit(a.leaf7Ebx, 31), kIsaAvx512Vl);
  take(bit(a.leaf7Ecx, 1), kIsaAvx512Vbmi);
  take(bit(a.leaf7Ecx, 6), kIsaAvx512Vbmi2);
  take(bit(a.leaf7Ecx, 11), kIsaAvx512Vnni);
  take(bit(a.leaf7Ecx, 12), kIsaAvx512Bitalg);
  take(bit(a.leaf7Ecx, 14), kIsaAvx512Vpopcntdq);
  take(bit(a.leaf7Edx, 23), kIsaAvx512Fp16);
  take(a.maxLeaf7Subleaf >= 1 && bit(a.leaf7Subleaf1Eax, 5), kIsaAvx512Bf16);
  return f;
}

bool processorRunsBuild(const platform::CpuAnswers& answers, uint64_t required) {
  return (required & ~usableIsaFeatures(answers)) == 0;
}

}  // namespace velostrin
