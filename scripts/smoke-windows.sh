#!/usr/bin/env bash
# Loads each 64-bit Windows DLL into the Windows build of velostrin-render
# under wine and renders a short note into a WAV file.
set -euo pipefail
cd "$(dirname "$0")/.."

host=build/win64/bin/velostrin-render.exe
[ -f "$host" ] || { echo "missing $host (build the win64 preset first)"; exit 1; }
out=$(mktemp -d /tmp/velostrin-smoke.XXXXXX)
trap 'rm -rf "$out"' EXIT

cpu_has() {
  local f
  for f in "$@"; do grep -qw "$f" /proc/cpuinfo || return 1; done
}

failed=0
for entry in \
  "win64:Velostrin.dll:" \
  "win64-avx:Velostrin_AVX.dll:avx" \
  "win64-avx2:Velostrin_AVX2.dll:avx2 fma bmi2" \
  "win64-avx10-1:Velostrin_AVX10_1.dll:avx512f avx512bw avx512dq avx512vl" \
  "win64-avx10-2:Velostrin_AVX10_2.dll:avx512f avx512bw avx512dq avx512vl"; do
  IFS=: read -r preset dll features <<<"$entry"
  path="build/$preset/bin/$dll"
  if [ ! -f "$path" ]; then
    echo "FAIL $dll: not built"
    failed=1
    continue
  fi
  # shellcheck disable=SC2086
  if [ -n "$features" ] && ! cpu_has $features; then
    echo "SKIP $dll: this processor lacks $features"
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
