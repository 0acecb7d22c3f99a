# Compiler flags shared by every target.
# Every build renders the same samples: no fast-math, no contraction of
# a*b+c into fused multiply-adds, SSE2 maths on 32-bit x86.
set(VELOSTRIN_COMMON_FLAGS -Wall -Wextra -ffp-contract=off -fno-fast-math)
if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "x86|i686")
  list(APPEND VELOSTRIN_COMMON_FLAGS -msse2 -mfpmath=sse -mstackrealign)
endif()

# The AVX10 levels: the compiler predates -mavx10.x, so they use the AVX-512
# feature sets that AVX10.1 includes (AVX10.2 adds no instruction this
# compiler can emit).
set(_isa_flags_baseline "")
set(_isa_flags_avx -march=x86-64-v2 -mavx)
set(_isa_flags_avx2 -march=x86-64-v3)
set(_isa_flags_avx10_1 -march=x86-64-v4 -mavx512ifma -mavx512vbmi -mavx512vbmi2 -mavx512vnni
    -mavx512bitalg -mavx512vpopcntdq -mavx512bf16 -mavx512fp16 -mvpclmulqdq -mvaes -mgfni)
set(_isa_flags_avx10_2 ${_isa_flags_avx10_1})
if(NOT DEFINED _isa_flags_${VELOSTRIN_ISA})
  message(FATAL_ERROR "unknown VELOSTRIN_ISA '${VELOSTRIN_ISA}'")
endif()
set(VELOSTRIN_ISA_FLAGS ${_isa_flags_${VELOSTRIN_ISA}})

if(VELOSTRIN_SANITIZE STREQUAL "thread")
  set(VELOSTRIN_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
elseif(VELOSTRIN_SANITIZE)
  set(VELOSTRIN_SANITIZER_FLAGS -fsanitize=address,undefined -fsanitize=float-cast-overflow -fno-sanitize-recover=undefined,float-cast-overflow -fno-omit-frame-pointer)
endif()

# Every target takes the build's instruction-set level except the library
# code outside the engine (loading, compiling, the editor, files), which
# gains nothing from it: compiled at the baseline, those objects are the same
# in every x86-64 build and the compiler cache builds them once for all.
function(velostrin_apply_flags target)
  velostrin_apply_baseline_flags(${target})
  target_compile_options(${target} PRIVATE ${VELOSTRIN_ISA_FLAGS})
endfunction()

function(velostrin_apply_baseline_flags target)
  target_compile_options(${target} PRIVATE ${VELOSTRIN_COMMON_FLAGS} ${VELOSTRIN_SANITIZER_FLAGS})
  # The sanitised builds keep line tables and variables in their debug
  # information but not GCC's tracking of variables through optimised code:
  # with the sanitisers' checks it costs minutes on the engine's largest
  # files (a third of the whole build), and the sanitisers' reports need
  # only the lines.
  if(VELOSTRIN_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -fno-var-tracking-assignments)
  endif()
  if(VELOSTRIN_SANITIZE)
    target_link_options(${target} PRIVATE ${VELOSTRIN_SANITIZER_FLAGS})
  endif()
  if(NOT WIN32)
    target_compile_options(${target} PRIVATE -fvisibility=hidden)
  endif()
endfunction()

# Windows binaries carry their own C and C++ runtimes (and winpthreads), so
# they need nothing but system DLLs.
function(velostrin_static_runtime target)
  if(WIN32)
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
  endif()
endfunction()
