#!/usr/bin/env bash
# Installs what is missing, builds the native plug-in and the offline host,
# and plays the example instrument into demo.wav.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset native >/dev/null
cmake --build --preset native -j"${JOBS:-$(nproc 2>/dev/null || echo 2)}" --target velostrin-render velostrin_plugin
# The offline host runs the plug-in built into it, so it can print its log.
./build/native/bin/velostrin-render --instrument examples/first_steps.txt \
  --notes "60:100:0:1,64:100:0.5:1,67:100:1:1" --out demo.wav --report --log
echo "Wrote demo.wav"
