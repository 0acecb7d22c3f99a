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

# Installing needs root: as another user, through sudo when there is one;
# without it, say so and print the command for an administrator to run.
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    SUDO="sudo"
  else
    SUDO="none"
  fi
fi
needs_root() {
  echo "install-deps.sh: installing needs root, and this account has no sudo. As root, run:" >&2
  echo "  $*" >&2
  exit 1
}

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  if [ "$SUDO" = none ]; then
    needs_root "apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
  fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Decimal-comma locales (one with a two-byte decimal point) let the tests
# check that numbers never follow the process locale.
for loc in de_DE ps_AF; do
  if ! locale -a 2>/dev/null | grep -qi "^${loc}\.utf-\?8$"; then
    if [ "$SUDO" = none ]; then
      echo "warning: the $loc.UTF-8 locale is missing; as root, run: localedef -i $loc -f UTF-8 $loc.UTF-8" >&2
      continue
    fi
    $SUDO localedef -i "$loc" -f UTF-8 "$loc.UTF-8" || echo "warning: could not generate the $loc.UTF-8 locale"
  fi
done
echo "Dependencies are installed."
