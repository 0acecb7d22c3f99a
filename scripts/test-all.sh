#!/usr/bin/env bash
# The whole test suite: native tests under ASan and UBSan, the thread-shared
# suites under ThreadSanitizer, the Windows tests under wine, every Windows
# build, a wine smoke run of each 64-bit DLL, the README's demo and the
# benchmarks' build. Prints the time of each stage and a summary at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

# JOBS: parallel build and test jobs (default: the number of cores).
jobs="${JOBS:-$(nproc 2>/dev/null || echo 2)}"
# The compiler cache keys on paths relative to the clone, not on the build
# folder: builds of the same sources with the same flags in two folders (the
# AVX10.1 and AVX10.2 libraries) compile once.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR=1
stage_name=""
stage_start=0
summary=()
stage() {
  stage_name="$*"
  stage_start=$(date +%s)
  echo
  echo "=== $* ==="
}
stage_done() {
  local took=$(( $(date +%s) - stage_start ))
  echo "--- ${took} s"
  summary+=("$(printf '%6d s  %s' "$took" "$stage_name")")
}
total_start=$(date +%s)

stage "Dependencies"
bash scripts/install-deps.sh
stage_done

# One wine prefix for the whole run (by default wine-run.sh's, under the
# user's home), made once, in the background while the native stages build
# (wine's first start takes a while).
export WINEPREFIX="${WINEPREFIX:-$(bash scripts/wine-run.sh --prefix)}"
wine_log=$(mktemp /tmp/velostrin-wineboot.XXXXXX)
bash scripts/wine-run.sh --init >"$wine_log" 2>&1 &
wine_init=$!

stage "Native tests (debug: ASan + UBSan)"
cmake --preset debug >/dev/null
cmake --build --preset debug -j"$jobs"
ctest --preset debug -j"$jobs"
stage_done

stage "Thread-shared suites under ThreadSanitizer"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j"$jobs" --target velostrin_thread_tests
ctest --preset tsan -j"$jobs"
stage_done

stage "Windows x86-64 tests under wine"
wait "$wine_init" || { cat "$wine_log"; echo "wine prefix could not be made"; exit 1; }
rm -f "$wine_log"
cmake --preset win64 >/dev/null
cmake --build --preset win64 -j"$jobs"
xvfb-run -a ctest --preset win64 -j"$jobs"
stage_done

stage "Other Windows builds"
# The instruction-set DLLs come from the win64 tree, which compiles only
# their engines at their levels (the presets win64-avx .. win64-avx10-2 make
# the same DLLs one whole library each).
echo "-- win64: Velostrin_AVX, _AVX2, _AVX10_1, _AVX10_2"
cmake --build --preset win64 -j"$jobs" --target velostrin_isa_plugins
echo "-- win32"
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j"$jobs" --target velostrin_plugin
stage_done

stage "Wine smoke run of each 64-bit DLL"
bash scripts/smoke-windows.sh
stage_done

stage "Demo"
bash scripts/demo.sh
stage_done

stage "Benchmarks build (run them with scripts/bench.sh)"
cmake --build --preset native -j"$jobs" --target velostrin_bench
stage_done

echo
echo "Stage times:"
printf '%s\n' "${summary[@]}"
echo "All stages passed in $(( $(date +%s) - total_start )) s."
