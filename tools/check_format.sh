#!/usr/bin/env bash
# Fails when a C++ source differs from what clang-format (.clang-format) makes
# of it; `tools/check_format.sh --fix` rewrites them in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."
files=$(git ls-files '*.h' '*.cpp')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i $files
  exit 0
fi
clang-format --dry-run -Werror $files && echo "format: every source is as clang-format makes it"
