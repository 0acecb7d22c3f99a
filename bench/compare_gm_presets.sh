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
# bank loading and silent output). The pianos also play 64 notes held for
# 4 s (BM_ImportedGmPianoHeldNotes, part "held64") and a pedalled part of
# 60 s (BM_ImportedGmPianoPedalledPart, part "pedalled"). Where the
# benchmark was built with libfluidsynth, those two parts also play through
# FluidSynth inside the benchmark's process (BM_FluidSynthGmPiano*, render
# time alone): the table gives that figure and its ratio too, the fairer one
# for short parts, where bank loading weighs on the separate run.
#
# BUILD_DIR picks the build folder (default build/native), JOBS the build's
# parallel jobs (default 2), CORE a processor to pin both programs to
# (taskset), BENCH an already built velostrin_bench to measure instead,
# PRESETS the presets of the dense part (default "0 1": 0 piano, 1 strings)
# and PARTS the parts to play (default "dense held64 pedalled").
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
read -r -a parts <<<"${PARTS:-dense held64 pedalled}"
for part in "${parts[@]}"; do
  if [[ "$part" != dense && "$part" != held64 && "$part" != pedalled ]]; then
    echo "PARTS holds dense, held64 and pedalled, not $part"
    exit 1
  fi
done
has_part() {
  local part
  for part in "${parts[@]}"; do [[ "$part" == "$1" ]] && return 0; done
  return 1
}
bench_filters=()
if has_part dense; then bench_filters+=("BM_ImportedGmPresetDensePart/($filter)/($bank_filter)/"); fi
if has_part held64; then bench_filters+=("BM_(ImportedGm|FluidSynthGm)PianoHeldNotes/($bank_filter)/"); fi
if has_part pedalled; then bench_filters+=("BM_(ImportedGm|FluidSynthGm)PianoPedalledPart/($bank_filter)/"); fi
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
  --benchmark_filter="$(IFS='|'; echo "${bench_filters[*]}")")
echo "$bench"

# Counter $3 of the benchmark named $1 (up to its bank argument and the slash
# after it).
velostrin_counter() {
  echo "$bench" | awk -v name="$1" -v counter="$2" '
    index($1, name) == 1 {
      for (i = 2; i <= NF; ++i) if (index($i, counter "=") == 1) { sub(/^[^=]*=/, "", $i); v = $i + 0; if ($i ~ /k$/) v *= 1e3; else if ($i ~ /M$/) v *= 1e6; else if ($i ~ /m$/) v *= 1e-3; print v; exit }
    }'
}

if ! command -v fluidsynth >/dev/null 2>&1; then
  echo "fluidsynth is not installed: the comparison is skipped"
  exit 0
fi

# An empty part of $1 seconds (at 960 ticks per second) for the baseline:
# the program change, then the end of the track after the part's length.
write_empty_part() {
  local ticks=$(($1 * 960)) bytes=() octal delta
  bytes=($((ticks & 0x7F)))
  ticks=$((ticks >> 7))
  while ((ticks > 0)); do
    bytes=($(((ticks & 0x7F) | 0x80)) "${bytes[@]}")
    ticks=$((ticks >> 7))
  done
  delta=""
  for octal in "${bytes[@]}"; do delta+=$(printf '\\%03o' "$octal"); done
  local length=$((3 + ${#bytes[@]} + 3))
  printf "MThd\0\0\0\6\0\0\0\1\1\340MTrk\0\0\0$(printf '\\%03o' "$length")\0\300\0${delta}\377\57\0" >"$2"
}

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

# One line of the table: the name, our benchmark's name (to its bank
# argument), the MIDI file, the baseline in s, and the in-process FluidSynth
# benchmark's name where there is one.
compare_line() {
  local ours fluid ratio inner="-" inner_ratio="-" inner_ns="-"
  ours=$(velostrin_counter "$2" cpu_seconds)
  fluid=$(awk -v t="$(fluid_seconds "$3" "$sf2")" -v b="$4" 'BEGIN { printf "%.3f", t - b }')
  ratio=$(awk -v a="$ours" -v b="$fluid" 'BEGIN { printf "%.1f", (b > 0 ? a / b : 0) }')
  if [[ -n "${5:-}" ]]; then
    inner=$(velostrin_counter "$5" cpu_seconds)
    if [[ -n "$inner" ]]; then
      inner_ratio=$(awk -v a="$ours" -v b="$inner" 'BEGIN { printf "%.1f", (b > 0 ? a / b : 0) }')
      inner_ns=$(velostrin_counter "$5" ns_per_voice_sample)
    else
      inner="-"
    fi
  fi
  printf '%-40s %12s %12s %8s %12s %14s %12s %8s %14s\n' "$1" "$ours" "$fluid" "$ratio" \
    "$(velostrin_counter "$2" peak_voices)" "$(velostrin_counter "$2" ns_per_voice_sample)" "$inner" "$inner_ratio" \
    "$inner_ns"
}

write_empty_part 68 "$tmp/empty_68.mid"
write_empty_part 4 "$tmp/empty_4.mid"
write_empty_part 62 "$tmp/empty_62.mid"
printf '\n%-40s %12s %12s %8s %12s %14s %12s %8s %14s\n' part velostrin fluidsynth ratio "peak voices" \
  "ns/voice-smp" "fluid in-p." "ratio" "fluid ns/v-s"
echo "(processor seconds; fluidsynth: the program's run less an empty part's; in-p.: its library inside the"
echo " benchmark's process, render time alone; load: $(cut -d' ' -f1-3 /proc/loadavg))"
for b in "${banks[@]}"; do
  sf2=$([[ $b == 0 ]] && echo "$bank" || echo "$fluid_r3")
  bank_name=$([[ $b == 0 ]] && echo "TimGM6mb" || echo "FluidR3_GM")
  if has_part dense; then
    baseline=$(fluid_seconds "$tmp/empty_68.mid" "$sf2")
    for preset in "${presets[@]}"; do
      program=$((preset == 0 ? 0 : 48))
      name=$([[ $preset == 0 ]] && echo "piano" || echo "strings")
      compare_line "$bank_name $name, dense 68 s" "BM_ImportedGmPresetDensePart/$preset/$b/" \
        "$tmp/dense_$program.mid" "$baseline"
    done
  fi
  if has_part held64; then
    compare_line "$bank_name piano, 64 held notes 4 s" "BM_ImportedGmPianoHeldNotes/$b/" "$tmp/held64_0.mid" \
      "$(fluid_seconds "$tmp/empty_4.mid" "$sf2")" "BM_FluidSynthGmPianoHeldNotes/$b/"
  fi
  if has_part pedalled; then
    compare_line "$bank_name piano, pedalled 62 s" "BM_ImportedGmPianoPedalledPart/$b/" "$tmp/pedalled_0.mid" \
      "$(fluid_seconds "$tmp/empty_62.mid" "$sf2")" "BM_FluidSynthGmPianoPedalledPart/$b/"
  fi
done
