#!/usr/bin/env bash
# Prints how long kestra takes to extract and to list a full 1.44 MB image
# (200 files in 8 directories), and its peak memory. Figures only; it checks
# nothing. Needs mtools and a built binary (make build).
#   tools/bench.sh [path/to/kestra] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
kestra=$(realpath "${1:-build/kestra}")
runs=${2:-20}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1 TZ=UTC

mkdir -p "$work/tree"
for d in $(seq 1 8); do
  mkdir -p "$work/tree/Directory number $d"
  for f in $(seq 1 25); do
    head -c $(( (d * 25 + f) * 271 % 13000 + 1 )) /dev/urandom \
      > "$work/tree/Directory number $d/file with a long name $f.dat"
  done
done
image="$work/FULL.IMG"
mformat -C -i "$image" -f 1440 ::
mcopy -s -m -i "$image" "$work/tree"/* ::
used=$(du -sb "$work/tree" | cut -f1)

seconds() { date +%s.%N; }
run() {  # run NAME ARGS...: mean wall time over $runs runs
  local name=$1; shift
  local start end
  start=$(seconds)
  for _ in $(seq "$runs"); do
    rm -rf "$work/out"
    (cd "$work" && "$kestra" "$@" > /dev/null)
  done
  end=$(seconds)
  printf '%-22s %8.2f ms per run (%d runs)\n' "$name" \
    "$(echo "($end - $start) * 1000 / $runs" | bc -l)" "$runs"
}

echo "image: 1.44 MB, 200 files, $used bytes of file data"
run "extract to a pipe" FULL.IMG out
run "list to a pipe" FULL.IMG /L
if [ -x /usr/bin/time ]; then
  rm -rf "$work/out"
  rss=$(cd "$work" && /usr/bin/time -f %M "$kestra" FULL.IMG out 2>&1 >/dev/null | tail -1)
  echo "peak memory (extract)  $rss KB"
fi
