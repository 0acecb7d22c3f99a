#!/usr/bin/env bash
# Loads each 64-bit Windows DLL into the Windows build of velostrin-render
# under wine and renders a short note into a WAV file.
set -euo pipefail
cd "$(dirname "$0")/.."

host=build/win64/bin/velostrin-render.exe
[ -f "$host" ] || { echo "missing $host (build the win64 preset first)"; exit 1; }
out=$(mktemp -d /tmp/velostrin-smoke.XXXXXX)
trap 'rm -rf "$out"' EXIT

# The features of the list that this processor lacks, in `missing`.
missing=""
cpu_has() {
  local f
  missing=""
  for f in "$@"; do grep -qw "$f" /proc/cpuinfo || missing="$missing $f"; done
  [ -z "$missing" ]
}

# Every instruction-set extension each build is compiled for (cmake/flags.cmake),
# as /proc/cpuinfo names them (pni is SSE3; LZCNT, which virtual machines
# often leave unlisted, is left out): a build whose code uses one the processor lacks
# is skipped rather than run into an illegal instruction.
avx="pni ssse3 sse4_1 sse4_2 popcnt cx16 avx"
avx2="$avx avx2 fma bmi1 bmi2 movbe f16c"
avx10="$avx2 avx512f avx512bw avx512cd avx512dq avx512vl avx512ifma avx512vbmi avx512_vbmi2 avx512_vnni"
avx10="$avx10 avx512_bitalg avx512_vpopcntdq avx512_bf16 avx512_fp16 vpclmulqdq vaes gfni"

failed=0
for entry in \
  "win64:Velostrin.dll:" \
  "win64-avx:Velostrin_AVX.dll:$avx" \
  "win64-avx2:Velostrin_AVX2.dll:$avx2" \
  "win64-avx10-1:Velostrin_AVX10_1.dll:$avx10" \
  "win64-avx10-2:Velostrin_AVX10_2.dll:$avx10"; do
  IFS=: read -r preset dll features <<<"$entry"
  path="build/$preset/bin/$dll"
  if [ ! -f "$path" ]; then
    echo "FAIL $dll: not built"
    failed=1
    continue
  fi
  # shellcheck disable=SC2086
  if [ -n "$features" ] && ! cpu_has $features; then
    echo "SKIP $dll: this processor lacks$missing"
    continue
  fi
  if scripts/wine-run.sh "$host" --plugin "$path" --notes 60:100:0:0.25 --length 0.5 \
      --out "$out/${dll%.dll}.wav" >"$out/${dll%.dll}.log" 2>&1 && [ -s "$out/${dll%.dll}.wav" ]; then
    echo "ok   $dll"
  else
    echo "FAIL $dll"
    cat "$out/${dll%.dll}.log"
    failed=1
  fi
done
exit $failed
