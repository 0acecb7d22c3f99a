#!/usr/bin/env bash
# Runs a Windows program under wine for ctest and the smoke tests.
# wine's output goes to a file first: its background server would otherwise
# inherit the caller's pipe and keep it open after the program ends.
# `wine-run.sh --init` only makes the prefix; `wine-run.sh --prefix` prints
# the prefix it uses: WINEPREFIX, else a folder under the user's home (a
# folder in /tmp would be shared by every user with the same uid, e.g. root
# in containers).
set -u
export WINEDEBUG=-all
# wine maps file names between Windows and the disk through the locale's
# character set: without a UTF-8 locale (a minimal system's login shell sets
# no LANG) names outside ASCII are mangled. Use C.UTF-8 unless the caller's
# locale already is UTF-8.
case "${LC_ALL:-${LC_CTYPE:-${LANG:-}}}" in
  *[Uu][Tt][Ff]-8* | *[Uu][Tt][Ff]8*) ;;
  *) export LC_ALL=C.UTF-8 ;;
esac
if [ -z "${WINEPREFIX:-}" ]; then
  if [ -n "${HOME:-}" ] && [ -d "$HOME" ] && [ -w "$HOME" ]; then
    WINEPREFIX="${XDG_CACHE_HOME:-$HOME/.cache}/velostrin-wine"
  else
    WINEPREFIX="/tmp/velostrin-wine-$(id -u)"
  fi
fi
export WINEPREFIX
if [ "${1:-}" = "--prefix" ]; then
  echo "$WINEPREFIX"
  exit 0
fi
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  timeout 300 wine wineboot --init >/dev/null 2>&1 </dev/null
  boot=$?
  # The registry files are written when the prefix's server ends.
  timeout 60 wineserver -w >/dev/null 2>&1 </dev/null
  if [ "$boot" -ne 0 ] || [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "wineboot could not make $WINEPREFIX (exit $boot)"
    exit 1
  fi
fi
[ "${1:-}" = "--init" ] && exit 0
log=$(mktemp /tmp/velostrin-wine-out.XXXXXX)
timeout "${VELOSTRIN_WINE_TIMEOUT:-900}" wine "$@" >"$log" 2>&1 </dev/null
rc=$?
cat "$log"
rm -f "$log"
exit $rc
