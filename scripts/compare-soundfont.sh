#!/usr/bin/env bash
# Plays every preset of SoundFont banks note by note through the plug-in and
# through FluidSynth and prints the share of notes that agree (5 cents, 3 dB
# after one level offset per bank) per channel, melodic presets and drum
# kits apart, and the share of soft and loud pairs that agree within 3 dB.
# Without arguments: the two Debian banks the tests use (scripts/install-deps.sh
# installs them). Options go to velostrin-sf-compare before the bank:
#   FLAGS="--full-attenuation --send-volume --verbose" scripts/compare-soundfont.sh my.sf2
# The peaks of every preset at velocity 127 (keys 24 to 96 alone, and a
# chord) in both renderers instead:
#   FLAGS="--peaks" scripts/compare-soundfont.sh my.sf2
# BUILD_DIR picks the build folder (default build/native), JOBS the build's
# parallel jobs (default 4).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build/native}"
preset="$(basename "$build")"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j"${JOBS:-4}" --target velostrin-sf-compare
banks=("$@")
if [ ${#banks[@]} -eq 0 ]; then
  banks=(/usr/share/sounds/sf2/TimGM6mb.sf2 /usr/share/sounds/sf2/FluidR3_GM.sf2)
fi
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
for bank in "${banks[@]}"; do
  [ -f "$bank" ] || { echo "$bank: not installed" >&2; continue; }
  # shellcheck disable=SC2086
  HOME="$home" "$build/bin/velostrin-sf-compare" ${FLAGS:-} --work "$home/work" "$bank"
done
