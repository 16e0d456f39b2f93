#!/usr/bin/env bash
# Builds the fuzz targets (the fuzz preset: clang, libFuzzer, address and
# undefined sanitizers) and runs each one.
#   run-fuzz.sh smoke      each target for a few seconds over its corpus in
#                          fuzz/corpus, which stays as it is (make test)
#   run-fuzz.sh [SECONDS]  each target for SECONDS (default 60); new inputs
#                          are merged into fuzz/corpus, kept small (make fuzz)
# A crash, a sanitizer report or a broken property fails the run; the input
# is kept in build/fuzz/artifacts.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-60}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
bin=build/fuzz/bin
artifacts=build/fuzz/artifacts
mkdir -p "$artifacts"
status=0
failed=0
for target in "$bin"/*_fuzz; do
  name=$(basename "$target" _fuzz)
  corpus=fuzz/corpus/$name
  mkdir -p "$corpus"
  scratch=$(mktemp -d)
  # New inputs go to the scratch folder; the corpus is only read.
  seconds=$mode
  [ "$mode" = smoke ] && seconds=3
  dirs=("$scratch" "$corpus")
  echo "== $name: ${seconds} s over $(ls "$corpus" | wc -l) corpus entries"
  if ! "$target" "${dirs[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$artifacts/$name-" >"$scratch.log" 2>&1; then
    status=1
    failed=$((failed + 1))
    grep -aE "ERROR|SUMMARY|property broken|runtime error" "$scratch.log" | head -20 || true
    echo "$name: failed; the input is in $artifacts" >&2
  fi
  grep -aE "^#[0-9]+.*DONE|stat::number_of_executed_units" "$scratch.log" | tail -2 || true
  if [ "$mode" != smoke ] && [ "$status" -eq 0 ]; then
    # Keep what found new coverage, minimised into the corpus.
    merged=$(mktemp -d)
    if "$target" -merge=1 "$merged" "$corpus" "$scratch" >/dev/null 2>&1 &&
       [ -n "$(ls -A "$merged")" ]; then
      rm -rf "$corpus" && mv "$merged" "$corpus"
    else
      rm -rf "$merged"
    fi
  fi
  rm -rf "$scratch" "$scratch.log"
done
targets=$(ls "$bin"/*_fuzz | wc -l)
passed=$((targets - failed))
echo "fuzz: $passed passed, $failed failed"
exit $status
