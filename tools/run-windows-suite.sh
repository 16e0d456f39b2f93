#!/usr/bin/env bash
# Builds and runs the 32-bit Windows suite under Wine, in a prefix of its own
# that is created once, and ends the Wine server afterwards so that nothing of
# the run outlives it.
set -euo pipefail
cd "$(dirname "$0")/.."
export WINEPREFIX="$PWD/build/wineprefix" WINEARCH=win32 WINEDEBUG=-all
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w
fi
status=0
cmake --workflow --preset win32 || status=$?
wineserver -k 2>/dev/null || true
exit $status
