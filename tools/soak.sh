#!/usr/bin/env bash
# Kills kestra at random moments and checks that nothing was lost:
#   tools/soak.sh [RUNS] [BUILD_DIR]      (default 40 runs, build/)
# Each run extracts or converts (one image after another, or 16 at once),
# with files made without a name (O_TMPFILE) or, through a library loaded into
# the program, as on a file system without it; meanwhile TMP and the
# destination are swapped for links to themselves. A random moment later it
# gets INT, TERM, HUP, PIPE, QUIT or KILL. Afterwards every file under a real
# name must equal the image's, the sentinel beside the destination must stand
# as it was, and TMP must be empty; after KILL on the second way, once a later
# run has passed. Needs mtools; prints its figures and fails on any finding.
set -euo pipefail
runs=${1:-40}
build=$(cd "${2:-build}" && pwd)
kestra=$build/kestra
preload=$build/tests/libkestra_no_tmpfile.so
for tool in mformat mcopy python3; do
  command -v "$tool" >/dev/null || { echo "soak: $tool is missing"; exit 1; }
done
[ -x "$kestra" ] || { echo "soak: no $kestra (make build)"; exit 1; }
[ -f "$preload" ] || preload=""

src=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Three disks whose files have names of their own, packed copies of each.
mkdir disks ref
for disk in A B C; do
  mkdir "content$disk"
  for i in $(seq 1 25); do
    head -c $((RANDOM % 40000 + 100)) /dev/urandom >"content$disk/$disk$i.BIN"
  done
  mformat -C -f 1440 -i "disks/$disk.IMG" ::
  mcopy -s -i "disks/$disk.IMG" "content$disk"/* ::
  cp "content$disk"/* ref/
  rm -r "content$disk"
done
# The compressed IMG encoder of the benchmark.
for disk in A B C; do
  python3 "$src/bench/make_cimg.py" "disks/$disk.IMG" "disks/P$disk.IMG"
done
for i in $(seq 1 16); do
  cp "disks/P$(printf 'ABC' | cut -c$((i % 3 + 1)))".IMG "disks/Q$i.IMG"
done

modes=(tree dirs16 convert convert16 throughtmp classic)
signals=(INT TERM HUP PIPE QUIT KILL)
declare -A by_signal=()
files=0 findings=0 left_by_kill=0 kill_fallback=0

command_of() {  # the arguments of a mode, run in $work
  case $1 in
    tree) echo "-o out disks/A.IMG disks/B.IMG disks/C.IMG" ;;
    dirs16) echo "-j 16 -d -o out disks/A.IMG disks/B.IMG disks/C.IMG $(ls disks/Q*.IMG | tr '\n' ' ')" ;;
    convert) echo "-c -o out disks/PA.IMG disks/PB.IMG disks/PC.IMG" ;;
    convert16) echo "-j 16 -c -o out $(ls disks/Q*.IMG | tr '\n' ' ')" ;;
    throughtmp) echo "-d -o out disks/PA.IMG disks/PB.IMG disks/PC.IMG" ;;
    classic) echo "disks\\P?.IMG out" ;;
  esac
}

# Every file under a real name in out equals the image's.
check_out() {
  while IFS= read -r -d '' file; do
    name=$(basename "$file")
    case $name in .kestra-*) continue ;; esac
    files=$((files + 1))
    case $name in
      *.IMA)
        base=${name%.IMA}
        case $base in Q*) n=${base#Q}; src_disk=$(printf 'ABC' | cut -c$((n % 3 + 1))) ;;
                      P*) src_disk=${base#P} ;; esac
        cmp -s "$file" "disks/$src_disk.IMG" || { echo "soak: $file is not its image"; findings=$((findings + 1)); } ;;
      *) cmp -s "$file" "ref/$name" || { echo "soak: $file is cut or wrong"; findings=$((findings + 1)); } ;;
    esac
  done < <(find out -type f -print0 2>/dev/null)
}

pending_in() { find "$@" -name '.kestra-*' 2>/dev/null | wc -l; }

for run in $(seq 1 "$runs"); do
  [ -d "$work/disks" ] || { echo "soak: the work directory went"; exit 1; }
  mode=${modes[RANDOM % ${#modes[@]}]}
  signal=${signals[RANDOM % ${#signals[@]}]}
  way=unnamed
  [ -n "$preload" ] && [ $((RANDOM % 2)) = 0 ] && way=named
  by_signal[$signal]=$(( ${by_signal[$signal]:-0} + 1 ))
  rm -rf out out.real tmp tmp.real
  mkdir out tmp
  echo "beside the destination" >sentinel
  env_words=(env --default-signal=INT,QUIT TMP="$work/tmp")
  [ $way = named ] && env_words+=(LD_PRELOAD="$preload")
  # shellcheck disable=SC2046
  "${env_words[@]}" "$kestra" $(command_of "$mode") >/dev/null 2>&1 &
  pid=$!
  # TMP and the destination become links to themselves and back, meanwhile.
  (
    # The soak's own clean-up is not this helper's.
    trap - EXIT
    set +e
    while kill -0 "$pid" 2>/dev/null; do
      for d in tmp out; do
        mv "$d" "$d.real" 2>/dev/null && ln -s "$d.real" "$d" && rm "$d" && mv "$d.real" "$d"
      done
    done
  ) 2>/dev/null &
  swapper=$!
  sleep "0.$(printf '%03d' $((RANDOM % 250)))"
  kill "-$signal" "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  wait "$swapper" 2>/dev/null || true
  for d in tmp out; do
    if [ -L "$d" ]; then rm "$d"; mv "$d.real" "$d"; fi
    # The program made $d anew while the first one stood aside as $d.real,
    # and the helper's link went inside it: what both hold is checked.
    if [ -d "$d.real" ] && [ ! -e "$d" ]; then mv "$d.real" "$d"; fi
    if [ -d "$d.real" ]; then
      [ -L "$d/$d.real" ] && rm "$d/$d.real"
      cp -a "$d.real/." "$d/"
      rm -rf "$d.real"
    fi
  done
  check_out
  [ "$(cat sentinel)" = "beside the destination" ] || { echo "soak: the sentinel changed"; findings=$((findings + 1)); }
  extra=$(ls -A | grep -v -x -e disks -e ref -e out -e tmp -e sentinel || true)
  [ -z "$extra" ] || { echo "soak: run $run made $extra"; findings=$((findings + 1)); }
  if [ "$signal" = KILL ] && [ $way = named ]; then
    kill_fallback=$((kill_fallback + 1))
    left=$(( $(ls -A tmp | wc -l) + $(pending_in out) ))
    left_by_kill=$((left_by_kill + left))
    # A later run on the same places removes what the killed one left.
    env TMP="$work/tmp" LD_PRELOAD="$preload" "$kestra" $(command_of "$mode") >/dev/null 2>&1 || true
    env TMP="$work/tmp" LD_PRELOAD="$preload" "$kestra" -l disks/PA.IMG >/dev/null 2>&1 || true
    check_out
  fi
  if [ -n "$(ls -A tmp)" ] || [ "$(pending_in out)" != 0 ]; then
    echo "soak: run $run ($mode, $way, $signal) left $(ls -A tmp) $(find out -name '.kestra-*')"
    findings=$((findings + 1))
  fi
done

summary=""
for s in "${signals[@]}"; do summary+=" $s ${by_signal[$s]:-0}"; done
echo "soak: $runs runs (${summary# }), $files files under their names checked, $findings findings;" \
     "KILL on the way without O_TMPFILE: $kill_fallback runs left $left_by_kill files, all removed by the next run"
[ "$findings" = 0 ]
