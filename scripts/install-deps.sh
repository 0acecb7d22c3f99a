#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Safe to run
# again: packages already present are skipped.
# Usage: install-deps.sh [--fuzz] [--bench]
set -euo pipefail

packages=(
  cmake ninja-build g++ ccache
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  mingw-w64 g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
  wine wine64 xvfb x11-apps
  ffmpeg sox
  locales
  timgm6mb-soundfont fluidsynth libfluidsynth-dev pkg-config
)

# Optional groups: "--fuzz" adds what scripts/fuzz.sh needs (clang's
# libFuzzer), "--bench" what the side-by-side benchmark scripts need.
for arg in "$@"; do
  case "$arg" in
    --fuzz) packages+=(clang libclang-rt-14-dev llvm) ;;
    --bench) packages+=(csound linux-perf) ;;
    *) echo "install-deps.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Decimal-comma locales (one with a two-byte decimal point) let the tests
# check that numbers never follow the process locale.
for loc in de_DE ps_AF; do
  if ! locale -a 2>/dev/null | grep -qi "^${loc}\.utf-\?8$"; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO localedef -i "$loc" -f UTF-8 "$loc.UTF-8" || echo "warning: could not generate the $loc.UTF-8 locale"
  fi
done
echo "Dependencies are installed."
