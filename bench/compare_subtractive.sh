#!/usr/bin/env bash
# Runs the subtractive-voice benchmark (16 voices of two detuned saw stacks
# through MOOGG0, and through FILT0, and of two plain saws through FILT0, 2 s
# at 48 kHz) and, when the csound
# program is installed, renders 16 voices of the nearest Csound voice (two
# vco2 saws through moogladder, and through zdf_ladder, a madsr volume and
# cutoff envelope, a 5 Hz vibrato, ksmps 32) in the same run, then prints the
# processor ns per voice-sample of each side and their ratio. Both sides play
# at the same level, where a musician plays: the saws peak near 1 into the
# filter and one note peaks near -6 dBFS (moogladder's output at gain 1
# peaks at 0.47, zdf_ladder's at 0.7 peaks at 0.51; ours 0.48, 0.53 and, for
# the two saws, 0.51).
# Our FILT0 voice runs ten saws (a seven-saw and a three-saw stack) and
# steps its envelopes and vibrato at every sample: the "FILT0 vs zdf_ladder"
# line compares it with a Csound voice of the same ten saws (detunes and
# levels of the two stacks) through zdf_ladder, and the line "2 saws" our
# two-saw voice (benchmark instrument 2) with Csound's two-saw voice. Two
# more lines set the ten saws against Csound's two, and against its ten at
# ksmps 1.
#
# BUILD_DIR picks the build folder (default build/native), JOBS the build's
# parallel jobs (default 2), CORE a processor to pin both programs to
# (taskset), BENCH an already built velostrin_bench to measure instead of
# building one (to compare two builds in alternation), and VOICES 1 measures
# one voice on both sides instead of 16 (Csound then renders 160 s of it).
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build/native}"
pin=()
if [[ -n "${CORE:-}" ]]; then pin=(taskset -c "$CORE"); fi
bench_binary="${BENCH:-}"
if [[ -z "$bench_binary" ]]; then
  cmake --preset native -B "$build" -DVELOSTRIN_BENCH=ON >/dev/null
  cmake --build "$build" -j"${JOBS:-2}" --target velostrin_bench >/dev/null
  bench_binary="$build/bin/velostrin_bench"
fi
voices="${VOICES:-16}"
if [[ "$voices" != 1 && "$voices" != 16 ]]; then
  echo "VOICES is 1 or 16" >&2
  exit 1
fi
benchmark=BM_SubtractiveVoices
if [[ "$voices" == 1 ]]; then benchmark=BM_SubtractiveVoice; fi
bench=$("${pin[@]}" "$bench_binary" --benchmark_filter="$benchmark/")
echo "$bench"

# Counter cpu_ns_per_voice_sample of instrument $1.
velostrin_cost() {
  echo "$bench" | awk -v name="$benchmark/instrument:$1" '
    index($1, name) == 1 {
      for (i = 2; i <= NF; ++i)
        if (index($i, "cpu_ns_per_voice_sample=") == 1) { sub(/^[^=]*=/, "", $i); v = $i + 0; if ($i ~ /k$/) v *= 1e3; else if ($i ~ /M$/) v *= 1e6; else if ($i ~ /m$/) v *= 1e-3; print v; exit }
    }'
}

if ! command -v csound >/dev/null 2>&1; then
  echo "csound is not installed: the comparison is skipped"
  exit 0
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
rate=48000
seconds=$((160 / voices))

# csound_run and render_ns.
# shellcheck source=bench/csound_run.sh
source bench/csound_run.sh  # from the repository root (above)

# $1: the score's notes; $2: ksmps (default 32).
write_csd() {
  cat >"$tmp/run.csd" <<EOF
<CsoundSynthesizer>
<CsInstruments>
sr = $rate
ksmps = ${2:-32}
nchnls = 2
0dbfs = 1
instr 1
  kenv madsr 0.01, 0.5, 0.8, 0.3
  kfc madsr 0.01, 0.5, 0.3, 0.3
  kcps = cpsmidinn(p4) * (1 + 0.0058 * lfo(1, 5))
  a1 vco2 0.5, kcps
  a2 vco2 0.5, kcps * 1.003
  af moogladder a1 + a2, kcps * (1 + 3 * kfc), 0.5
  outs af * kenv, af * kenv
endin
instr 2
  kenv madsr 0.01, 0.5, 0.8, 0.3
  kfc madsr 0.01, 0.5, 0.3, 0.3
  kcps = cpsmidinn(p4) * (1 + 0.0058 * lfo(1, 5))
  a1 vco2 0.5, kcps
  a2 vco2 0.5, kcps * 1.003
  af zdf_ladder a1 + a2, kcps * (1 + 3 * kfc), 0.5
  outs af * kenv * 0.7, af * kenv * 0.7
endin
instr 3
  kenv madsr 0.01, 0.5, 0.8, 0.3
  kfc madsr 0.01, 0.5, 0.3, 0.3
  kcps = cpsmidinn(p4) * (1 + 0.0058 * lfo(1, 5))
  kup = kcps * 1.003
  a1 vco2 0.5, kcps * 0.94
  a2 vco2 0.5, kcps * 0.97
  a3 vco2 0.5, kcps * 0.99
  a4 vco2 1, kcps
  a5 vco2 0.5, kcps * 1.01
  a6 vco2 0.5, kcps * 1.03
  a7 vco2 0.5, kcps * 1.06
  a8 vco2 0.5, kup * 0.99
  a9 vco2 1, kup
  a10 vco2 0.5, kup * 1.01
  ax = 0.125 * (a1 + a2 + a3 + a4 + a5 + a6 + a7 + a8 + a9 + a10)
  af zdf_ladder ax, kcps * (1 + 3 * kfc), 0.5
  outs af * kenv * 0.5, af * kenv * 0.5
endin
</CsInstruments>
<CsScore>
$1
</CsScore>
</CsoundSynthesizer>
EOF
}

# ns per voice-sample of Csound instrument $1 at ksmps $2 (default 32), less
# the bare score's cost.
csound_cost() {
  local score="" i t baseline
  write_csd "f 0 $seconds" "${2:-32}"
  baseline=$(render_ns)
  for ((i = 0; i < voices; ++i)); do score+="i $1 0 $seconds $((36 + i % 48))"$'\n'; done
  write_csd "$score" "${2:-32}"
  t=$(render_ns)
  awk -v t="$t" -v b="$baseline" -v n="$((voices * rate * seconds))" 'BEGIN { printf "%.2f", (t - b) / n }'
}

moog=$(velostrin_cost 0)
svf=$(velostrin_cost 1)
svf_two=$(velostrin_cost 2)
csound_moog=$(csound_cost 1)
csound_zdf=$(csound_cost 2)
# The same work as our FILT0 voice: its ten saws (the two stacks' detunes
# and levels), and with its modulators stepped at every sample (ksmps 1).
csound_zdf_ten=$(csound_cost 3)
csound_zdf_ten_every=$(csound_cost 3 1)
printf '\n%-28s %14s %14s %8s   (processor ns per voice-sample, ksmps 32)\n' voice velostrin csound ratio
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
printf '%-28s %14s %14s %8s\n' "MOOGG0 vs moogladder" "$moog" "$csound_moog" "$(ratio "$moog" "$csound_moog")"
# The same work on both sides: our ten-saw voice against Csound's ten saws,
# our two-saw voice against its two.
printf '%-28s %14s %14s %8s\n' "FILT0 vs zdf_ladder" "$svf" "$csound_zdf_ten" "$(ratio "$svf" "$csound_zdf_ten")"
printf '%-28s %14s %14s %8s\n' "FILT0 vs zdf_ladder, 2 saws" "$svf_two" "$csound_zdf" \
  "$(ratio "$svf_two" "$csound_zdf")"
printf '%-28s %14s %14s %8s\n' "  ten saws against two" "$svf" "$csound_zdf" "$(ratio "$svf" "$csound_zdf")"
printf '%-28s %14s %14s %8s\n' "  ten saws, ksmps 1" "$svf" "$csound_zdf_ten_every" \
  "$(ratio "$svf" "$csound_zdf_ten_every")"
