#!/usr/bin/env bash
# Runs the OSCG sample-player benchmark (1, 16 and 256 voices of a looped
# stereo WAV, 10 s at 48 kHz) and, when the csound program is installed,
# renders the same file at the same pitches with Csound's loscil3 (cubic) and
# loscilx (16-point sinc) opcodes, then prints the three costs in ns per
# voice-sample side by side (processor time, so that a busy machine does not
# distort the figures). The Csound voices get the same sustain envelope
# and a 3 kHz low-pass, as the benchmark's OSCG voice has both.
#
# A prebuilt velostrin_bench, given as the first argument or in BENCH, is
# measured as it is; otherwise the script builds one: BUILD_DIR picks the
# build folder (default build/native), JOBS the build's parallel jobs
# (default 2). CORE is a processor to pin both programs to (taskset), so
# that both are measured on the same core.
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build/native}"
pin=()
if [[ -n "${CORE:-}" ]]; then pin=(taskset -c "$CORE"); fi

bench_program="${1:-${BENCH:-}}"
if [[ -z "$bench_program" ]]; then
  cmake --preset native -B "$build" -DVELOSTRIN_BENCH=ON >/dev/null
  cmake --build "$build" -j"${JOBS:-2}" --target velostrin_bench >/dev/null
  bench_program="$build/bin/velostrin_bench"
elif [[ ! -x "$bench_program" ]]; then
  echo "$bench_program is not an executable benchmark program"
  exit 1
fi
bench=$("${pin[@]}" "$bench_program" --benchmark_filter='BM_OscgLoopedStereoVoices/')
echo "$bench"

# Counter $2 (default ns_per_voice_sample) of the run with $1 voices.
velostrin_cost() {
  echo "$bench" | awk -v name="BM_OscgLoopedStereoVoices/$1" -v counter="${2:-ns_per_voice_sample}" '
    $1 == name || index($1, name "/") == 1 {
      for (i = 2; i <= NF; ++i) if (index($i, counter "=") == 1) { sub(/^[^=]*=/, "", $i); print $i; exit }
    }'
}
echo "256 OSCG voices at 48 kHz take $(velostrin_cost 256 core_percent_at_48kHz) % of one core"

if ! command -v csound >/dev/null 2>&1; then
  echo "csound is not installed: the comparison with loscil3 and loscilx is skipped"
  exit 0
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
rate=48000
seconds=10

# The benchmark's file: 1 s of 16-bit stereo, 261.63 Hz left, 262 Hz right.
cat >"$tmp/make_wav.csd" <<'EOF'
<CsoundSynthesizer>
<CsInstruments>
sr = 48000
ksmps = 1
nchnls = 2
0dbfs = 32768
instr 1
  outs oscili(16000, 261.63), oscili(16000, 262)
endin
</CsInstruments>
<CsScore>
i 1 0 1
</CsScore>
</CsoundSynthesizer>
EOF
# A failed render shows Csound's messages and stops the script.
# csound_run and render_ns.
# shellcheck source=bench/csound_run.sh
source bench/csound_run.sh  # from the repository root (above)
csound_run -W -s -o loop.wav make_wav.csd

# $1: the score's notes. Loop 4800..43200 frames, base note 60, keys 36..83.
write_csd() {
  cat >"$tmp/run.csd" <<EOF
<CsoundSynthesizer>
<CsInstruments>
sr = $rate
ksmps = 512
nchnls = 2
0dbfs = 1
gitab ftgen 1, 0, 0, 1, "loop.wav", 0, 0, 0
instr 1
  kenv madsr 0.01, 0.5, 0.8, 0.3
  a1, a2 loscil3 0.05, cpsmidinn(p4), 1, cpsmidinn(60), 1, 4800, 43200
  outs butterlp(a1 * kenv, 3000), butterlp(a2 * kenv, 3000)
endin
instr 2
  kenv madsr 0.01, 0.5, 0.8, 0.3
  a1, a2 loscilx 0.05, cpsmidinn(p4), 1, 16, cpsmidinn(60), 0, 1, 4800, 43200
  outs butterlp(a1 * kenv, 3000), butterlp(a2 * kenv, 3000)
endin
</CsInstruments>
<CsScore>
$1
</CsScore>
</CsoundSynthesizer>
EOF
}

# ns per voice-sample of instrument $1 with $2 voices over $3 seconds, less
# the start-up, table load and empty blocks of the same length (a render of
# the bare score). A single voice plays longer, so that its cost stands out
# of the start-up's jitter.
csound_cost() {
  local score="" i t baseline
  write_csd "f 0 $3"
  baseline=$(render_ns)
  for ((i = 0; i < $2; ++i)); do score+="i $1 0 $3 $((36 + i % 48))"$'\n'; done
  write_csd "$score"
  t=$(render_ns)
  awk -v t="$t" -v b="$baseline" -v n="$(($2 * rate * $3))" 'BEGIN { printf "%.2f", (t - b) / n }'
}

printf '\n%-8s %16s %16s %16s   (processor ns per voice-sample)\n' voices "velostrin OSCG" "csound loscil3" \
  "csound loscilx"
for voices in 1 16 256; do
  length=$seconds
  if ((voices == 1)); then length=$((seconds * 8)); fi
  cubic=$(csound_cost 1 "$voices" "$length")
  sinc=$(csound_cost 2 "$voices" "$length")
  printf '%-8s %16s %16s %16s\n' "$voices" "$(velostrin_cost "$voices" cpu_ns_per_voice_sample)" "$cubic" "$sinc"
done
