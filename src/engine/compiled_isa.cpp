// The instruction-set extensions this build's engine is compiled for, as
// the compiler announces them. A constant: the entry reads it (compiled at
// the baseline) before any engine code may run.
#include <cstdint>

#include "core/isa_support.h"

namespace velostrin {

extern const uint64_t kEngineIsaFeatures;

// Defined with the constant initialiser only: no code runs to set it.
constinit const uint64_t kEngineIsaFeatures = 0
#ifdef __SSE3__
    | kIsaSse3
#endif
#ifdef __SSSE3__
    | kIsaSsse3
#endif
#ifdef __SSE4_1__
    | kIsaSse41
#endif
#ifdef __SSE4_2__
    | kIsaSse42
#endif
#ifdef __POPCNT__
    | kIsaPopcnt
#endif
#ifdef __GCC_HAVE_SYNC_COMPARE_AND_SWAP_16
    | kIsaCx16
#endif
#ifdef __PCLMUL__
    | kIsaPclmul
#endif
#ifdef __AES__
    | kIsaAes
#endif
#ifdef __XSAVE__
    | kIsaXsave
#endif
#ifdef __AVX__
    | kIsaAvx
#endif
#ifdef __AVX2__
    | kIsaAvx2
#endif
#ifdef __FMA__
    | kIsaFma
#endif
#ifdef __F16C__
    | kIsaF16c
#endif
#ifdef __BMI__
    | kIsaBmi1
#endif
#ifdef __BMI2__
    | kIsaBmi2
#endif
#ifdef __LZCNT__
    | kIsaLzcnt
#endif
#ifdef __MOVBE__
    | kIsaMovbe
#endif
#ifdef __AVX512F__
    | kIsaAvx512F
#endif
#ifdef __AVX512CD__
    | kIsaAvx512Cd
#endif
#ifdef __AVX512BW__
    | kIsaAvx512Bw
#endif
#ifdef __AVX512DQ__
    | kIsaAvx512Dq
#endif
#ifdef __AVX512VL__
    | kIsaAvx512Vl
#endif
#ifdef __AVX512IFMA__
    | kIsaAvx512Ifma
#endif
#ifdef __AVX512VBMI__
    | kIsaAvx512Vbmi
#endif
#ifdef __AVX512VBMI2__
    | kIsaAvx512Vbmi2
#endif
#ifdef __AVX512VNNI__
    | kIsaAvx512Vnni
#endif
#ifdef __AVX512BITALG__
    | kIsaAvx512Bitalg
#endif
#ifdef __AVX512VPOPCNTDQ__
    | kIsaAvx512Vpopcntdq
#endif
#ifdef __AVX512BF16__
    | kIsaAvx512Bf16
#endif
#ifdef __AVX512FP16__
    | kIsaAvx512Fp16
#endif
#ifdef __VPCLMULQDQ__
    | kIsaVpclmulqdq
#endif
#ifdef __VAES__
    | kIsaVaes
#endif
#ifdef __GFNI__
    | kIsaGfni
#endif
    ;

}  // namespace velostrin
