#!/usr/bin/env bash
# Runs every test binary once as a whole process, every case in one go, as
# ctest does not (it starts one process per case): state that one case leaves
# behind for the next shows up here.
#   tools/run_test_binaries.sh [BUILD_DIR]   (default build)
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
status=0
count=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT
for binary in "$build"/tests/*/*_tests; do
  [ -x "$binary" ] || continue
  count=$((count + 1))
  if ! (cd "$(dirname "$binary")" && "./$(basename "$binary")" --gtest_brief=1 >"$log" 2>&1); then
    echo "== $binary failed as one process:"
    tail -n 40 "$log"
    status=1
  fi
done
if [ "$count" -eq 0 ]; then
  echo "no test binaries under $build/tests"
  exit 1
fi
[ $status -eq 0 ] && echo "whole binaries: all $count pass as one process each"
exit $status
