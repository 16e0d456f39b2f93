#!/bin/bash
# Lists the commits since BASE (default: the last 20 commits) that change
# code (src/, stand-ins/, tools/, include/) but no test (tests/, fuzz/,
# bench/), so that a series can be checked to bisect before it is handed
# over. Exit status 1 when there is one.
#   tools/commits-without-tests.sh [BASE]
set -euo pipefail
base=${1:-HEAD~20}
found=0
for commit in $(git rev-list --no-merges "$base"..HEAD); do
  files=$(git diff-tree --no-commit-id --name-only -r "$commit")
  code=$(grep -E '^(src|stand-ins|tools|include)/.*\.(cpp|h)$' <<<"$files" || true)
  tests=$(grep -E '^(tests|fuzz|bench)/' <<<"$files" || true)
  if [[ -n "$code" && -z "$tests" ]]; then
    echo "$(git log -1 --format='%h %s' "$commit")"
    found=1
  fi
done
exit $found
