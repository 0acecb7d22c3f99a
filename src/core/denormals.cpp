#include "core/denormals.h"

#if defined(__SSE__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 1)
#include <pmmintrin.h>
#include <xmmintrin.h>
#define VELOSTRIN_HAS_MXCSR 1
#endif

namespace velostrin {

#if defined(VELOSTRIN_HAS_MXCSR)

namespace {

// MXCSR bit 15: flush results that would be denormal to zero; bit 6: read
// denormal inputs as zero.
constexpr uint32_t kFlushBits = _MM_FLUSH_ZERO_ON | _MM_DENORMALS_ZERO_ON;

}  // namespace

ScopedDenormalFlush::ScopedDenormalFlush() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | kFlushBits); }

ScopedDenormalFlush::~ScopedDenormalFlush() { _mm_setcsr(saved_); }

#else

ScopedDenormalFlush::ScopedDenormalFlush() : saved_(0) {}

ScopedDenormalFlush::~ScopedDenormalFlush() = default;

#endif

}  // namespace velostrin
