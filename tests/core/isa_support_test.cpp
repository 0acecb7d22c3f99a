// Whether each instruction-set build runs on a processor, from the
// processor's CPUID answers and the register state its system saves.
#include "core/isa_support.h"

#include <gtest/gtest.h>

namespace velostrin::test {
namespace {

// Builds a 32-bit mask with each listed bit position set. Repeated positions set the same bit
// again, and an empty list gives 0. Positions must stay within 0..31, since a shift of 32 or more
// is undefined. Example: bits({25, 26}) is 0x06000000.
constexpr uint32_t bits(std::initializer_list<int> list) {
  uint32_t w = 0;
  for (int b : list) w |= 1u << b;
  return w;
}

// The extensions each Windows build is compiled for (cmake/flags.cmake).
constexpr uint64_t kAvxBuild = kIsaSse3 | kIsaSsse3 | kIsaSse41 | kIsaSse42 | kIsaPopcnt | kIsaCx16 | kIsaAvx;
// Each level is a superset of the one below, so a processor that runs a higher build also passes
// the lower checks; the second test checks the same nesting in the compiled feature set.
constexpr uint64_t kAvx2Build =
    kAvxBuild | kIsaAvx2 | kIsaFma | kIsaF16c | kIsaBmi1 | kIsaBmi2 | kIsaLzcnt | kIsaMovbe | kIsaXsave;
constexpr uint64_t kAvx10Build = kAvx2Build | kIsaAvx512F | kIsaAvx512Cd | kIsaAvx512Bw | kIsaAvx512Dq |
                                 kIsaAvx512Vl | kIsaAvx512Ifma | kIsaAvx512Vbmi | kIsaAvx512Vbmi2 |
                                 kIsaAvx512Vnni | kIsaAvx512Bitalg | kIsaAvx512Vpopcntdq | kIsaAvx512Bf16 |
                                 kIsaAvx512Fp16 | kIsaVpclmulqdq | kIsaVaes | kIsaGfni;

// Leaf 1 ECX without OSXSAVE (27) and AVX (28).
constexpr uint32_t kSse4Leaf1Ecx = bits({0, 1, 9, 13, 19, 20, 22, 23, 25});

// Only leaf 1 is answered, with two EDX bits set; every other field keeps its default value.
platform::CpuAnswers sse2Processor() {
  platform::CpuAnswers a;
  a.maxLeaf = 1;
  a.leaf1Edx = bits({25, 26});
  return a;
}

// Builds on the SSE2 answers and adds bits 27 and 28 (OSXSAVE and AVX, as the note above names
// them) with XCR0 at 0x7. The case for a system that saves no YMM state lowers it to 0x3 and loses
// the AVX build.
platform::CpuAnswers avxProcessor() {  // an AVX processor without AVX2
  platform::CpuAnswers a = sse2Processor();
  a.maxLeaf = 0xD;
  a.leaf1Ecx = kSse4Leaf1Ecx | bits({26, 27, 28});
  a.maxExtendedLeaf = 0x80000008u;
  a.xcr0 = 0x7;
  return a;
}

// Adds leaf 7 and extended leaf answers on top of AVX. Clearing extendedLeaf1Ecx alone, the "no
// LZCNT" case, loses AVX2 while keeping AVX.
platform::CpuAnswers avx2Processor() {
  platform::CpuAnswers a = avxProcessor();
  a.leaf1Ecx |= bits({12, 29});
  a.leaf7Ebx = bits({3, 5, 8});
  a.extendedLeaf1Ecx = bits({5});
  return a;
}

// AVX-512 with every extension of the AVX10 builds but FP16 (the processor
// of the machines that crashed).
platform::CpuAnswers avx512WithoutFp16() {
  // The subleaf 1 answer only counts while maxLeaf7Subleaf reaches 1, as the case that sets it
  // back to 0 shows.
  platform::CpuAnswers a = avx2Processor();
  a.maxLeaf7Subleaf = 1;
  a.leaf7Ebx |= bits({16, 17, 21, 28, 30, 31});
  a.leaf7Ecx = bits({1, 6, 8, 9, 10, 11, 12, 14});
  a.leaf7Subleaf1Eax = bits({5});
  a.xcr0 = 0xE7;
  return a;
}

// The one set of answers expected to pass all four builds; several table cases change a single
// field of it and expect the AVX10 build, and sometimes lower ones, to fail.
platform::CpuAnswers avx10Processor() {
  platform::CpuAnswers a = avx512WithoutFp16();
  a.leaf7Edx = bits({23});
  return a;
}

// Takes the answers by value, so the lambda edits a copy and the helper's own result is unchanged
// for every other case.
template <typename Change>
platform::CpuAnswers changed(platform::CpuAnswers a, Change change) {
  change(a);
  return a;
}

TEST(IsaSupport, EachBuildRunsOnlyWhereTheProcessorAndTheSystemHaveItsExtensions) {
  struct Case {
    const char* what;
    platform::CpuAnswers answers;
    bool baseline, avx, avx2, avx10;
  };
  const Case cases[] = {
      {"no CPUID answers at all", platform::CpuAnswers{}, true, false, false, false},
      {"an SSE2 processor", sse2Processor(), true, false, false, false},
      {"an AVX processor", avxProcessor(), true, true, false, false},
      {"an AVX2 processor", avx2Processor(), true, true, true, false},
      {"AVX-512 without FP16", avx512WithoutFp16(), true, true, true, false},
      {"AVX-512 without BF16", changed(avx10Processor(), [](auto& a) { a.leaf7Subleaf1Eax = 0; }), true, true,
       true, false},
      {"BF16 in a subleaf the processor does not have",
       changed(avx10Processor(), [](auto& a) { a.maxLeaf7Subleaf = 0; }), true, true, true, false},
      {"every AVX10 extension", avx10Processor(), true, true, true, true},
      {"a system that does not save the ZMM registers", changed(avx10Processor(), [](auto& a) { a.xcr0 = 0x7; }),
       true, true, true, false},
      {"a system that saves only the opmask registers",
       changed(avx10Processor(), [](auto& a) { a.xcr0 = 0x27; }), true, true, true, false},
      {"AVX2 without OSXSAVE (XCR0 not to be read)",
       changed(avx2Processor(), [](auto& a) { a.leaf1Ecx &= ~bits({27}); }), true, false, false, false},
      {"AVX-512 without OSXSAVE", changed(avx10Processor(), [](auto& a) { a.leaf1Ecx &= ~bits({27}); }), true,
       false, false, false},
      {"a system that saves no YMM state", changed(avx2Processor(), [](auto& a) { a.xcr0 = 0x3; }), true, false,
       false, false},
      {"leaf 7 answers beyond the highest leaf", changed(avx10Processor(), [](auto& a) { a.maxLeaf = 6; }), true,
       true, false, false},
      {"no LZCNT", changed(avx2Processor(), [](auto& a) { a.extendedLeaf1Ecx = 0; }), true, true, false, false},
  };
  // Each case is checked against all four masks; the empty mask 0 is the baseline build, which
  // needs no extension and passes for every case here.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(processorRunsBuild(c.answers, 0), c.baseline);
    EXPECT_EQ(processorRunsBuild(c.answers, kAvxBuild), c.avx);
    EXPECT_EQ(processorRunsBuild(c.answers, kAvx2Build), c.avx2);
    EXPECT_EQ(processorRunsBuild(c.answers, kAvx10Build), c.avx10);
  }
}

// Runs against the real processor: the build under test must accept the machine it is running on,
// whatever its extensions.
TEST(IsaSupport, ThisBuildRunsHereAndCountsOnlyWhatItWasCompiledFor) {
  EXPECT_TRUE(processorRunsBuild(platform::cpuAnswers(), compiledIsaFeatures()));
  // A build for AVX-512 announces the AVX2 level too.
  const uint64_t f = compiledIsaFeatures();
  if (f & kIsaAvx512F) {
    EXPECT_EQ(f & kAvx2Build, kAvx2Build);
  }
  // The same nesting one level down: an AVX2 build must also announce everything the AVX build
  // needs.
  if (f & kIsaAvx2) {
    EXPECT_EQ(f & kAvxBuild, kAvxBuild);
  }
}

}  // namespace
}  // namespace velostrin::test
