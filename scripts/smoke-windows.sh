#!/usr/bin/env bash
# Loads each 64-bit Windows DLL into the Windows build of velostrin-render
# under wine, as a host loads a plug-in (a separate executable), and renders
# the example instrument. Every DLL must play (no silence) and render the
# same samples as the baseline DLL, bit for bit. Then the baseline DLL's
# editor is opened in that host and driven at its knobs.
set -euo pipefail
cd "$(dirname "$0")/.."

host=build/win64/bin/velostrin-render.exe
[ -f "$host" ] || { echo "missing $host (build the win64 preset first)"; exit 1; }
out=$(mktemp -d /tmp/velostrin-smoke.XXXXXX)
trap 'rm -rf "$out"' EXIT

instrument=examples/first_steps.txt
notes="60:100:0:0.5,67:90:0.25:0.5"

# The features of the list that this processor lacks, in `missing`.
missing=""
cpu_has() {
  local f
  missing=""
  for f in "$@"; do grep -qw "$f" /proc/cpuinfo || missing="$missing $f"; done
  [ -z "$missing" ]
}

# The first channel's peak from the render's --report summary line
# ("summary: N frames, 2 channels, peak A B, rms ...").
peak_of() {
  sed -n 's/^summary: .* peak \([0-9.e+-]*\) .*/\1/p' "$1" | head -n 1
}

# Every instruction-set extension each build is compiled for (cmake/flags.cmake),
# as /proc/cpuinfo names them (pni is SSE3; LZCNT, which virtual machines
# often leave unlisted, is left out): a build whose code uses one the
# processor lacks
# must decline at its entry (the host reports that the plug-in's entry point
# returned no effect) instead of running into an illegal instruction.
avx="pni ssse3 sse4_1 sse4_2 popcnt cx16 avx"
avx2="$avx avx2 fma bmi1 bmi2 movbe f16c"
avx10="$avx2 avx512f avx512bw avx512cd avx512dq avx512vl avx512ifma avx512vbmi avx512_vbmi2 avx512_vnni"
avx10="$avx10 avx512_bitalg avx512_vpopcntdq avx512_bf16 avx512_fp16 vpclmulqdq vaes gfni"

failed=0
baseline=""
for entry in \
  "win64:Velostrin.dll:" \
  "win64-avx:Velostrin_AVX.dll:$avx" \
  "win64-avx2:Velostrin_AVX2.dll:$avx2" \
  "win64-avx10-1:Velostrin_AVX10_1.dll:$avx10" \
  "win64-avx10-2:Velostrin_AVX10_2.dll:$avx10"; do
  IFS=: read -r preset dll features <<<"$entry"
  # The win64 tree makes every 64-bit DLL (its velostrin_isa_plugins
  # target); a DLL's own preset makes it in a folder of its own.
  path="build/win64/bin/$dll"
  [ -f "$path" ] || path="build/$preset/bin/$dll"
  name=${dll%.dll}
  if [ ! -f "$path" ]; then
    echo "FAIL $dll: not built"
    failed=1
    continue
  fi
  # shellcheck disable=SC2086
  if [ -n "$features" ] && ! cpu_has $features; then
    lacks=$missing
    if scripts/wine-run.sh "$host" --plugin "$path" --instrument "$instrument" --notes "$notes" \
        --length 1 --rate 48000 --report --out "$out/$name.wav" >"$out/$name.log" 2>&1; then
      echo "FAIL $dll: loaded on a processor that lacks$lacks"
      failed=1
    elif tr -d '\r' <"$out/$name.log" | grep -q "entry point returned no effect"; then
      echo "ok   $dll: no plug-in on this processor, which lacks$lacks"
    else
      echo "FAIL $dll: on a processor that lacks$lacks it did not decline at its entry"
      cat "$out/$name.log"
      failed=1
    fi
    continue
  fi
  if ! scripts/wine-run.sh "$host" --plugin "$path" --instrument "$instrument" --notes "$notes" \
      --length 1 --rate 48000 --report --out "$out/$name.wav" >"$out/$name.log" 2>&1 ||
     [ ! -s "$out/$name.wav" ]; then
    echo "FAIL $dll: the render failed"
    cat "$out/$name.log"
    failed=1
    continue
  fi
  peak=$(peak_of "$out/$name.log")
  if ! awk -v p="${peak:-0}" 'BEGIN { exit !(p > 0.01) }'; then
    echo "FAIL $dll: silent render of $instrument (peak ${peak:-none})"
    cat "$out/$name.log"
    failed=1
    continue
  fi
  if [ -z "$baseline" ]; then
    baseline="$out/$name.wav"
    echo "ok   $dll (peak $peak)"
  elif cmp -s "$baseline" "$out/$name.wav"; then
    echo "ok   $dll: the same samples as Velostrin.dll"
  else
    echo "FAIL $dll: its samples differ from Velostrin.dll's"
    cmp "$baseline" "$out/$name.wav" | head -n 3 || true
    failed=1
  fi
done
[ -n "$baseline" ] || { echo "FAIL the baseline DLL did not render"; failed=1; }

# The baseline DLL's editor in the same host: five knob windows, a drag of
# 100 pixels on knob 0 (a third of its range), one wheel notch on knob 1 (one
# step of 0..10), automation reported to the host, and the knobs again after
# the editor is closed and reopened.
cat >"$out/five_knobs.txt" <<'EOF'
VSTVARS 5
VSTVAR 0, 0, "Level", "", 0, 1, 1
VSTVAR 1, 0, "Steps", "", 0, 10, 2
LAYER
OUT = 0
EOF
editor_log="$out/editor.log"
# The renders above leave wine's server running for a while, bound to no
# display; a window program started now would join it and get no windows.
# Wait until it has gone, so that the next one starts with the virtual screen.
WINEPREFIX="${WINEPREFIX:-$(bash scripts/wine-run.sh --prefix)}" timeout 60 wineserver -w >/dev/null 2>&1 </dev/null || true
if xvfb-run -a scripts/wine-run.sh "$host" --plugin build/win64/bin/Velostrin.dll \
    --instrument "$out/five_knobs.txt" --editor 1000 \
    --editor-input "drag:4096:100:0,wheel:4097:1,reopen" --editor-controls --report \
    --length 0.1 --out "$out/editor.wav" >"$editor_log" 2>&1; then
  # The Windows console's line ends.
  tr -d '\r' <"$editor_log" >"$editor_log.txt" && mv "$editor_log.txt" "$editor_log"
  knobs=$(grep -cE '^editor control (409[6-9]|4100) VelostrinKnobClass ' "$editor_log" || true)
  if [ "$knobs" = 5 ] &&
     grep -q '^editor input drag:4096:100:0: parameter 0 0.000000 -> 0.333333$' "$editor_log" &&
     grep -q '^editor input wheel:4097:1: parameter 1 0.000000 -> 0.100000$' "$editor_log" &&
     grep -q '^automation: .*parameter 0 = 0.333333$' "$editor_log"; then
    echo "ok   the editor of Velostrin.dll in a host: knobs drag, wheel and automate"
  else
    echo "FAIL the editor of Velostrin.dll in a host ($knobs knob windows after reopening)"
    cat "$editor_log"
    failed=1
  fi
else
  echo "FAIL the editor of Velostrin.dll did not run in a host"
  cat "$editor_log"
  failed=1
fi
exit $failed
