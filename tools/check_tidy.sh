#!/usr/bin/env bash
# clang-tidy with the committed .clang-tidy over the product and the tests;
# fails on any finding. tests/layers holds a source that must not compile.
#   tools/check_tidy.sh [BUILD_DIR]   (default build; needs its compile_commands.json)
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=$(run-clang-tidy -quiet -p "$build" -j "$(nproc)" \
        "$PWD/(text|host|disk|console|formats|fat|write|archive|report|run|cli|tests/(?!layers/))" 2>&1)
status=$?
findings=$(printf '%s\n' "$out" | sed 's/\x1b\[[0-9;]*m//g' | grep -E '(warning|error): ' | sort -u)
if [ $status -ne 0 ] || [ -n "$findings" ]; then
  printf '%s\n' "${findings:-$out}"
  exit 1
fi
echo "tidy: no findings"
