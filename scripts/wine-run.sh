#!/usr/bin/env bash
# Runs a Windows program under wine for ctest and the smoke tests.
# wine's output goes to a file first: its background server would otherwise
# inherit the caller's pipe and keep it open after the program ends.
# `wine-run.sh --init` only makes the prefix.
set -u
export WINEDEBUG=-all
export WINEPREFIX="${WINEPREFIX:-/tmp/velostrin-wine}"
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
