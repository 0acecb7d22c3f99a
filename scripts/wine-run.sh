#!/usr/bin/env bash
# Runs a Windows program under wine for ctest and the smoke tests.
# wine's output goes to a file first: its background server would otherwise
# inherit the caller's pipe and keep it open after the program ends.
set -u
export WINEDEBUG=-all
export WINEPREFIX="${WINEPREFIX:-/tmp/velostrin-wine}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  timeout 300 wine wineboot --init >/dev/null 2>&1 </dev/null
fi
log=$(mktemp /tmp/velostrin-wine-out.XXXXXX)
timeout "${VELOSTRIN_WINE_TIMEOUT:-900}" wine "$@" >"$log" 2>&1 </dev/null
rc=$?
cat "$log"
rm -f "$log"
exit $rc
