#!/usr/bin/env bash
# Builds the native release preset and runs the benchmarks; extra arguments go
# to Google Benchmark (e.g. --benchmark_filter=Render). It runs from the
# repository's root, where the session benchmark (BM_Session) finds examples/
# (VELOSTRIN_EXAMPLES names another folder). Every instance a benchmark makes
# runs with the default Settings.ini, which the plug-in writes into the
# benchmark's empty data folder.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset native >/dev/null
cmake --build --preset native -j"${JOBS:-$(nproc 2>/dev/null || echo 2)}" --target velostrin_bench
./build/native/bin/velostrin_bench "$@"
