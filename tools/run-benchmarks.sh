#!/usr/bin/env bash
# Runs every benchmark of a build (programs named *_bench in its bin folder),
# each of which prints its baseline beside its figure and the ratio.
set -euo pipefail
build=${1:-build/bench}
status=0
for bench in "$build"/bin/*_bench; do
  [ -x "$bench" ] || continue
  echo "== $(basename "$bench")"
  "$bench" || status=$?
done
exit $status
