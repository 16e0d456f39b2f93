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
# The Wine server and the services it starts (explorer, plugplay, ...) are
# started here, with no descriptor of ctest's: started by the first test
# instead, they would inherit that test's output pipes and keep ctest
# waiting for them until the test's time limit.
wineserver -p </dev/null >/dev/null 2>&1 || true  # one may run already
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
status=0
cmake --workflow --preset win32 || status=$?
wineserver -k 2>/dev/null || true
exit $status
