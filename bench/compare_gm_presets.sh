#!/usr/bin/env bash
# Plays Debian's TimGM6mb "Piano_1" (program 0) and "Strings_CLP" (program 48)
# presets, and FluidR3_GM's "Yamaha Grand Piano" and "Strings" where that
# bank is installed (package fluid-soundfont-gm), imported by our own
# importer, through a dense MIDI part (1600 notes in 60 s, up to 128
# sounding, dry) with the benchmark BM_ImportedGmPresetDensePart, then the
# very same MIDI file (the benchmark writes it) through FluidSynth with the
# same bank (reverb and chorus off, its
# default 4-point interpolation, 48 kHz), and prints the processor seconds
# of each side in the same run and their ratio. FluidSynth's figure is the
# least of three runs less that of an empty part of the same length (start-up,
# bank loading and silent output).
#
# BUILD_DIR picks the build folder (default build/native), JOBS the build's
# parallel jobs (default 2), CORE a processor to pin both programs to
# (taskset), BENCH an already built velostrin_bench to measure instead, and
# PRESETS the presets to play (default "0 1": 0 piano, 1 strings).
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build/native}"
bank=/usr/share/sounds/sf2/TimGM6mb.sf2
fluid_r3=/usr/share/sounds/sf2/FluidR3_GM.sf2
banks=(0)
if [[ -f "$fluid_r3" ]]; then banks+=(1); fi
bank_filter=$(IFS='|'; echo "${banks[*]}")
pin=()
if [[ -n "${CORE:-}" ]]; then pin=(taskset -c "$CORE"); fi
read -r -a presets <<<"${PRESETS:-0 1}"
for preset in "${presets[@]}"; do
  if [[ "$preset" != 0 && "$preset" != 1 ]]; then
    echo "PRESETS holds 0 (piano) and 1 (strings), not $preset"
    exit 1
  fi
done
filter=$(IFS='|'; echo "${presets[*]}")
if [[ ! -f "$bank" ]]; then
  echo "$bank is missing (package timgm6mb-soundfont)"
  exit 0
fi
bench_binary="${BENCH:-}"
if [[ -z "$bench_binary" ]]; then
  cmake --preset native -B "$build" -DVELOSTRIN_BENCH=ON >/dev/null
  cmake --build "$build" -j"${JOBS:-2}" --target velostrin_bench >/dev/null
  bench_binary="$build/bin/velostrin_bench"
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
bench=$(VELOSTRIN_BENCH_MIDI_DIR="$tmp" "${pin[@]}" "$bench_binary" \
  --benchmark_filter="BM_ImportedGmPresetDensePart/($filter)/($bank_filter)/")
echo "$bench"

# Counter $3 of preset $1 (0 piano, 1 strings) of bank $2 (0 TimGM6mb, 1 FluidR3_GM).
velostrin_counter() {
  echo "$bench" | awk -v name="BM_ImportedGmPresetDensePart/$1/$2/" -v counter="$3" '
    index($1, name) == 1 {
      for (i = 2; i <= NF; ++i) if (index($i, counter "=") == 1) { sub(/^[^=]*=/, "", $i); v = $i + 0; if ($i ~ /k$/) v *= 1e3; else if ($i ~ /M$/) v *= 1e6; else if ($i ~ /m$/) v *= 1e-3; print v; exit }
    }'
}

if ! command -v fluidsynth >/dev/null 2>&1; then
  echo "fluidsynth is not installed: the comparison is skipped"
  exit 0
fi

# An empty part of the same length (68 s at 960 ticks per second) for the
# baseline: the program change, then the end of the track.
printf 'MThd\0\0\0\6\0\0\0\1\1\340MTrk\0\0\0\11\0\300\0\203\376\0\377\57\0' >"$tmp/empty.mid"

# Least processor time (user + system) of three FluidSynth renders of $1
# with the bank $2, in s.
fluid_seconds() {
  local TIMEFORMAT='%3U %3S' times best="" t i
  for i in 1 2 3; do
    times=$({ time "${pin[@]}" fluidsynth -n -i -q -R 0 -C 0 -r 48000 -z 512 -T raw -O float \
      -F /dev/null "$2" "$1" >/dev/null 2>&1; } 2>&1)
    t=$(awk -v t="$times" 'BEGIN { split(t, f, " "); printf "%.3f", f[1] + f[2] }')
    if [[ -z "$best" ]] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}

printf '\n%-30s %14s %14s %8s %12s   (processor seconds for 68 s of music)\n' preset velostrin fluidsynth ratio \
  "peak voices"
for b in "${banks[@]}"; do
  sf2=$([[ $b == 0 ]] && echo "$bank" || echo "$fluid_r3")
  baseline=$(fluid_seconds "$tmp/empty.mid" "$sf2")
  for preset in "${presets[@]}"; do
    program=$((preset == 0 ? 0 : 48))
    if [[ $b == 0 ]]; then
      name=$([[ $preset == 0 ]] && echo "TimGM6mb Piano_1" || echo "TimGM6mb Strings_CLP")
    else
      name=$([[ $preset == 0 ]] && echo "FluidR3_GM Yamaha Grand Piano" || echo "FluidR3_GM Strings")
    fi
    ours=$(velostrin_counter "$preset" "$b" cpu_seconds)
    fluid=$(awk -v t="$(fluid_seconds "$tmp/dense_$program.mid" "$sf2")" -v b="$baseline" \
      'BEGIN { printf "%.3f", t - b }')
    ratio=$(awk -v a="$ours" -v b="$fluid" 'BEGIN { printf "%.1f", (b > 0 ? a / b : 0) }')
    printf '%-30s %14s %14s %8s %12s\n' "$name" "$ours" "$fluid" "$ratio" \
      "$(velostrin_counter "$preset" "$b" peak_voices)"
  done
done
