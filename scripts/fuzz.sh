#!/usr/bin/env bash
# Runs every fuzz target for SECONDS each (default 60), FUZZ_JOBS of them at a
# time (default 4), from the seed corpora of fuzz/corpus. Builds the fuzz
# preset first. An input that runs longer than FUZZ_TIMEOUT seconds (default
# 20) is a hang. New crashes, hangs and leaks are kept as files in
# build/fuzz/crashes/<target>/; the grown corpora stay in build/fuzz/corpus/.
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
set -uo pipefail

cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
jobs="${FUZZ_JOBS:-4}"
timeout_s="${FUZZ_TIMEOUT:-20}"
out=build/fuzz

bash scripts/install-deps.sh --fuzz >/dev/null || exit 1
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR=1
cmake --preset fuzz >/dev/null || exit 1
cmake --build "$out" -j"${FUZZ_BUILD_JOBS:-${JOBS:-$(nproc 2>/dev/null || echo 2)}}" --target velostrin_fuzzers || exit 1

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for bin in "$out"/bin/fuzz_*; do targets+=("$(basename "$bin" | sed 's/^fuzz_//')"); done
fi

# Longest input per target (as in fuzz/support/fuzz_targets.cpp).
max_len() {
  case "$1" in
    statement_line) echo 4096 ;;
    instrument_file | tape_file) echo 16384 ;;
    audio_file) echo 65536 ;;
    tuning_file | midi_events) echo 8192 ;;
    state_chunk) echo 21200 ;;
    *) echo 65536 ;;
  esac
}

run_one() {
  local name="$1"
  local bin="$out/bin/fuzz_$name"
  local corpus="$out/corpus/$name"
  local crashes="$out/crashes/$name"
  mkdir -p "$corpus" "$crashes" "$out/logs"
  [ -d "fuzz/corpus/$name" ] && cp -n fuzz/corpus/"$name"/* "$corpus"/ 2>/dev/null
  local extra=()
  [ -f "fuzz/dict/$name.dict" ] && extra+=(-dict="fuzz/dict/$name.dict")
  # Event scripts and tapes are worth their whole length from the start.
  case "$name" in midi_events | tape_file) extra+=(-len_control=0) ;; esac
  # The plug-in's temporary homes live in a folder of the run's own.
  local tmp
  tmp="$(mktemp -d "${TMPDIR:-/tmp}/velostrin-fuzz-$name.XXXXXX")"
  TMPDIR="$tmp" ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1:${ASAN_OPTIONS:-}" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}" \
    "$bin" "$corpus" "${extra[@]}" -max_total_time="$seconds" -timeout="$timeout_s" \
    -max_len="$(max_len "$name")" -rss_limit_mb=4096 -print_final_stats=1 -close_fd_mask=1 \
    -artifact_prefix="$crashes/" >"$out/logs/$name.log" 2>&1
  local rc=$?
  rm -rf "$tmp"
  local stats
  stats="$(grep -E '^#[0-9]+' "$out/logs/$name.log" | tail -1)"
  echo "$name: exit $rc; $stats"
  return $rc
}

failed=0
running=0
for name in "${targets[@]}"; do
  run_one "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done

found="$(find "$out/crashes" -type f 2>/dev/null)"
if [ -n "$found" ]; then
  echo "Inputs that crashed, hung or leaked (add each to tests/fuzz_regression/<target>/ once fixed):"
  echo "$found"
fi
exit $failed
