#!/usr/bin/env bash
# The thread stress run: a render thread, a host thread (loads, parameter
# changes, displays and saves, restores of earlier saves of any of the
# instruments, program changes, suspends and resumes, the editor's tape
# clear) and a note thread on one instance at random times, with
# instruments whose IO lines change the channel counts (also inside a
# restore) and one that plays and records the tape, for SECONDS
# (default 180) under ThreadSanitizer and under the address and
# undefined-behaviour sanitizers (the debug build). Not part of .ci/run.
# Exits non-zero on a race, a memory fault, a crash, a hang (a run is killed
# 120 s after its time) or a failed check; each run's output is kept in
# build/stress-<sanitizer>.log.
# Usage: scripts/stress.sh [SECONDS] [tsan|asan|both]   (default: both, one after the other)
#   STRESS_PARALLEL=1 runs both at once.
set -euo pipefail

cd "$(dirname "$0")/.."
seconds="${1:-180}"
which="${2:-both}"
jobs="${STRESS_BUILD_JOBS:-${JOBS:-$(nproc 2>/dev/null || echo 2)}}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR=1

build() {
  case "$1" in
    tsan)
      cmake --preset tsan >/dev/null
      cmake --build build/tsan -j"$jobs" --target velostrin_thread_tests
      ;;
    asan)
      cmake --preset debug >/dev/null
      cmake --build build/debug -j"$jobs" --target velostrin_tests
      ;;
  esac
}

run() {
  local log="build/stress-$1.log" status=0
  case "$1" in
    tsan)
      TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" VELOSTRIN_STRESS_SECONDS="$seconds" \
        timeout $((seconds + 120)) build/tsan/bin/velostrin_thread_tests --gtest_brief=1 \
        --gtest_filter='HostStress.RenderHostAndNoteThreadsAtRandomTimes' >"$log" 2>&1 || status=$?
      ;;
    asan)
      ASAN_OPTIONS="halt_on_error=1 ${ASAN_OPTIONS:-}" \
        LSAN_OPTIONS="use_tls=0:suppressions=$PWD/tests/lsan.supp" VELOSTRIN_STRESS_SECONDS="$seconds" \
        timeout $((seconds + 120)) build/debug/bin/velostrin_tests --gtest_brief=1 \
        --gtest_filter='HostStress.RenderHostAndNoteThreadsAtRandomTimes' >"$log" 2>&1 || status=$?
      ;;
  esac
  echo "stress $1: exit $status ($log)"
  return $status
}

case "$which" in
  tsan | asan) sanitizers=("$which") ;;
  both) sanitizers=(tsan asan) ;;
  *)
    echo "usage: $0 [SECONDS] [tsan|asan|both]" >&2
    exit 2
    ;;
esac

for s in "${sanitizers[@]}"; do build "$s"; done
failed=0
if [[ "${STRESS_PARALLEL:-0}" == 1 && ${#sanitizers[@]} -gt 1 ]]; then
  pids=()
  for s in "${sanitizers[@]}"; do
    run "$s" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
else
  for s in "${sanitizers[@]}"; do run "$s" || failed=1; done
fi
exit $failed
