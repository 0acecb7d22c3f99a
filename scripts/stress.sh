#!/usr/bin/env bash
# The thread stress run: a render thread, a host thread (loads, parameter
# changes and displays, state restores, suspends and resumes) and a note
# thread on one instance at random times, for SECONDS (default 180) under
# ThreadSanitizer. Not part of .ci/run. Exits non-zero on a race, a crash, a
# hang (the run is killed 120 s after its time) or a failed check.
# Usage: scripts/stress.sh [SECONDS]
set -euo pipefail

cd "$(dirname "$0")/.."
seconds="${1:-180}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR=1
cmake --preset tsan >/dev/null
cmake --build build/tsan -j"${STRESS_BUILD_JOBS:-${JOBS:-$(nproc 2>/dev/null || echo 2)}}" --target velostrin_thread_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" VELOSTRIN_STRESS_SECONDS="$seconds" \
  timeout $((seconds + 120)) build/tsan/bin/velostrin_thread_tests --gtest_brief=1 \
  --gtest_filter='HostStress.*'
