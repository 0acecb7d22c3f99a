// The processor's CPUID answers and the XCR0 register, asked with plain
// baseline instructions (XGETBV as its bytes, which needs no compiler switch).
#include "platform/platform.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace velostrin::platform {

CpuAnswers cpuAnswers() {
  CpuAnswers a;
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid_max(0, nullptr) == 0) return a;
  __cpuid(0, eax, ebx, ecx, edx);
  a.maxLeaf = eax;
  if (a.maxLeaf >= 1) {
    __cpuid(1, eax, ebx, ecx, edx);
    a.leaf1Ecx = ecx;
    a.leaf1Edx = edx;
  }
  if (a.maxLeaf >= 7) {
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    a.maxLeaf7Subleaf = eax;
    a.leaf7Ebx = ebx;
    a.leaf7Ecx = ecx;
    a.leaf7Edx = edx;
    if (a.maxLeaf7Subleaf >= 1) {
      __cpuid_count(7, 1, eax, ebx, ecx, edx);
      a.leaf7Subleaf1Eax = eax;
    }
  }
  __cpuid(0x80000000u, eax, ebx, ecx, edx);
  a.maxExtendedLeaf = eax;
  if (a.maxExtendedLeaf >= 0x80000001u) {
    __cpuid(0x80000001u, eax, ebx, ecx, edx);
    a.extendedLeaf1Ecx = ecx;
  }
  // XGETBV faults unless the system has enabled it (OSXSAVE).
  if ((a.leaf1Ecx >> 27 & 1u) != 0) {
    unsigned lo = 0, hi = 0;
    __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(lo), "=d"(hi) : "c"(0));
    a.xcr0 = static_cast<uint64_t>(hi) << 32 | lo;
  }
#endif
  return a;
}

}  // namespace velostrin::platform
