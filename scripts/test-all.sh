#!/usr/bin/env bash
# The whole test suite: native tests under ASan and UBSan, the Windows tests
# under wine, every Windows build, a wine smoke run of each 64-bit DLL, and
# the README's demo.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
stage_start=0
stage() {
  stage_start=$(date +%s)
  echo
  echo "=== $* ==="
}
stage_done() { echo "--- $(( $(date +%s) - stage_start )) s"; }
total_start=$(date +%s)

stage "Dependencies"
bash scripts/install-deps.sh
stage_done

stage "Native tests (debug: ASan + UBSan)"
cmake --preset debug >/dev/null
cmake --build --preset debug -j"$jobs"
ctest --preset debug -j"$jobs"
stage_done

stage "Threaded tests under ThreadSanitizer"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j"$jobs" --target velostrin_tests
# The suites whose code is shared between the audio thread and other threads.
TSAN_OPTIONS="halt_on_error=1" ./build/tsan/bin/velostrin_tests --gtest_brief=1 \
  --gtest_filter='Lifecycle*:Log*:HelpersRandom*:MccSet*:Midipost*:StateChunk*:Parameters*:Loader*:Render*:CrossThread*:MidiEvents*:HostTime*:SampleDirective*'
stage_done

stage "Windows x86-64 tests under wine"
export WINEPREFIX="${WINEPREFIX:-/tmp/velostrin-wine-$(id -u)}"
cmake --preset win64 >/dev/null
cmake --build --preset win64 -j"$jobs"
xvfb-run -a ctest --preset win64
stage_done

stage "Other Windows builds"
for preset in win64-avx win64-avx2 win64-avx10-1 win64-avx10-2 win32; do
  echo "-- $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$jobs" --target velostrin_plugin
done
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
echo "All stages passed in $(( $(date +%s) - total_start )) s."
