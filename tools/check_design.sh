#!/usr/bin/env bash
# The design rules that a reader should never have to check by hand. Each
# section prints what breaks its rule; the script fails when any does.
#   tools/check_design.sh [BUILD_DIR]   (default build; needs its
#   compile_commands.json and the kestra binary for the last check)
set -u
cd "$(dirname "$0")/.."
build=${1:-build}
product=(text host disk console formats fat write archive report run cli)
status=0

fail() {
  echo "$1"
  status=1
}

sources() {  # the product's sources of the given folders
  for d in "$@"; do ls "$d"/*.h "$d"/*.cpp 2>/dev/null; done
}

# 1. Names say what a thing does, not which DOS service it once was: no
#    identifier of the product begins with the old services' prefix (and
#    so no process-wide success flag of theirs is left either).
if hits=$(grep -nE '\bDos''f[A-Za-z]' $(sources "${product[@]}")); then
  fail "named after a DOS service:"$'\n'"$hits"
fi

# 2. The image kinds, the FAT reader, the host writer and the run draw
#    nothing: what a run shows goes through its reporter.
if hits=$(grep -n '#include "console/' $(sources fat formats write run)); then
  fail "console included below the reporters:"$'\n'"$hits"
fi

# 2b. The classic command line's text (code page 936, switches) belongs to
#     its parser and its console alone.
if hits=$(grep -nE '\b(HostToGbk|GbkToHost|SwitchOn)\b' $(sources "${product[@]}") |
          grep -vE '^(host/codepage|report/shown_text|report/classic_paths|cli/entry|cli/command_line)\.'); then
  fail "classic text outside the classic parser and console:"$'\n'"$hits"
fi

# 3. Nothing below the entry moves the process's current directory.
if hits=$(grep -nE '\b(chdir|fchdir|getcwd|get_current_dir_name)\b' \
          $(sources fat formats report run)); then
  fail "current directory used:"$'\n'"$hits"
fi

# 4. No function keeps state in a local static.
cpp_files=$(sources "${product[@]}" | grep '\.cpp$')
if hits=$(clang-query -p "$build" \
            -c 'set output diag' \
            -c 'match varDecl(isStaticLocal(), unless(hasType(isConstQualified())), unless(isExpansionInSystemHeader()))' \
            $cpp_files 2>/dev/null | grep 'binds here'); then
  fail "function-local static state:"$'\n'"$hits"
fi

# 5. Mutable globals: only the console in use and the signal hooks, each
#    marked where it is defined with the reason it must be process state.
regex="$PWD/($(IFS='|'; echo "${product[*]}"))/"
hits=$(run-clang-tidy -quiet -p "$build" -j "$(nproc)" \
         -checks='-*,cppcoreguidelines-avoid-non-const-global-variables' "$regex" 2>/dev/null |
       sed 's/\x1b\[[0-9;]*m//g' | grep '\[cppcoreguidelines-avoid-non-const' | sort -u)
[ -n "$hits" ] && fail "mutable globals:"$'\n'"$hits"
marked=$(grep -c 'NOLINT.*avoid-non-const-global-variables' $(sources "${product[@]}") |
         awk -F: '$2 > 0 {n += $2; f = f " " $1} END {print n + 0 " in" f}')
echo "mutable globals: only the marked ones are left (console and signal hooks), markers: $marked"

# 6. A whole extraction, traced: not one change of directory.
if [ -x "$build/kestra" ] && command -v strace >/dev/null; then
  out=$(mktemp -d)
  trace=$(cd "$out" && strace -f -qq -e trace=chdir,fchdir \
            "$OLDPWD/$build/kestra" "$OLDPWD/samples/SAMPLE.IMG" "$out/x" 2>&1 >/dev/null)
  rm -rf "$out"
  [ -n "$trace" ] && fail "the extraction changed directory:"$'\n'"$trace"
else
  fail "cannot trace an extraction: $build/kestra or strace is missing"
fi

[ $status -eq 0 ] && echo "design: every rule holds"
exit $status
