#!/bin/sh
# Builds the fuzzers, gathers their seeds (the committed corpus of
# tests/corpus, images made with mtools and archives of them) and runs all seven
# side by side for the given number of seconds each, then tells what they found.
#
#   tests/fuzz/run.sh SECONDS [BUILD_DIR]
#
# BUILD_DIR defaults to build-fuzz in the repository. Seeds, corpora and
# findings live in a fresh temporary directory; it is removed afterwards
# unless something was found (or KEEP=1 is set), and its path is printed.
# The exit status is 1 when any fuzzer found something, 2 when it could not
# run. Needs clang with libFuzzer (clang, libclang-rt-14-dev) and mtools.
set -eu

seconds=${1:?usage: tests/fuzz/run.sh SECONDS [BUILD_DIR]}
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${2:-$repo/build-fuzz}
fuzzers="image_reader volume dir_entry image_converter text archive sector_image"

for tool in clang clang++ mformat mcopy mmd mattrib mdel mdeltree mlabel perl; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kestra-fuzz-run-XXXXXX")
targets=
for name in $fuzzers; do targets="$targets ${name}_fuzzer"; done
# shellcheck disable=SC2086  # the target names are meant to be split
if ! { CC=clang CXX=clang++ cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKESTRA_FUZZ=ON -DKESTRA_TESTS=OFF && cmake --build "$build" -j "$(nproc)" \
  --target $targets; } >"$work/build.log" 2>&1; then
  tail -n 30 "$work/build.log"
  echo "run.sh: the build failed, see $work/build.log" >&2
  exit 2
fi
build=$(cd "$build" && pwd)  # the fuzzers run from elsewhere
mkdir -p "$work/src" "$work/tmp"
for name in $fuzzers; do
  mkdir -p "$work/seeds/$name" "$work/corpus/$name" "$work/found/$name"
  cp "$repo/tests/corpus/$name"/* "$work/seeds/$name/" 2>/dev/null || true
done
# The volume fuzzer reads the image fuzzer's form of an image.
cp "$repo/tests/corpus/image_reader"/* "$work/seeds/volume/" 2>/dev/null || true

# mtools as the tests run it: times in UTC, long names from UTF-8.
m() {
  tool=$1
  image=$2
  shift 2
  MTOOLS_SKIP_CHECK=1 TZ=UTC LC_ALL=C.UTF-8 "$tool" -i "$image" "$@" </dev/null >/dev/null
}

text() {  # text FILE BYTES [CHAR]: a file of that many CHARs
  head -c "$2" /dev/zero | tr '\0' "${3:-x}" >"$1"
}

cd "$work/src"
text short.txt 5
text "A rather long file name.text" 3000 y
text "$(printf '\344\270\255\346\226\207\345\220\215.txt')" 700 z  # a Chinese name
text empty.dat 0
text exact.bin 2048 q
text "deep one.txt" 1500 d
text many.txt 40 m
# One byte away from climbing out of the destination ("../SENTINEL"), which
# the image fuzzer's sentinel check is there to catch.
text .._SENTINEL 9 s

seed_small() {  # a few files, long names, attributes, a label, a deleted entry
  img=$1
  m mformat "$img" -C -f "$2" -N 12345678 ::
  m mlabel "$img" ::FUZZDISK
  m mcopy "$img" -m short.txt "A rather long file name.text" empty.dat exact.bin .._SENTINEL ::
  m mcopy "$img" -m "$(printf '\344\270\255\346\226\207\345\220\215.txt')" ::
  m mmd "$img" ::DOCS "::DOCS/Sub folder with a long name" "::DOCS/Sub folder with a long name/x"
  m mcopy "$img" -m "deep one.txt" "::DOCS/Sub folder with a long name/x/"
  m mcopy "$img" -m short.txt ::DOCS/README
  m mattrib "$img" +r ::short.txt
  m mattrib "$img" +h +s ::exact.bin
  m mcopy "$img" -m many.txt ::gone.txt
  m mdel "$img" ::gone.txt
}

seed_full_dir() {  # a subdirectory over several clusters, long names across cluster ends
  img=$1
  m mformat "$img" -C -f "$2" -N 12345678 ::
  m mmd "$img" ::LOTS
  i=0
  while [ $i -lt 40 ]; do
    m mcopy "$img" -m many.txt "::LOTS/entry number $i with a long name.txt"
    i=$((i + 1))
  done
}

seed_deep() {  # nested directories
  img=$1
  m mformat "$img" -C -f "$2" -N 12345678 ::
  path=::
  for level in a b c d e f g h; do
    path="$path/level $level"
    m mmd "$img" "$path"
  done
  m mcopy "$img" -m "deep one.txt" "$path/"
}

seed_deleted() {  # deleted files and a deleted directory, some clusters taken again
  img=$1
  m mformat "$img" -C -f "$2" -N 12345678 ::
  m mmd "$img" ::OLD
  m mcopy "$img" -m "A rather long file name.text" exact.bin "::OLD/"
  m mcopy "$img" -m "$(printf '\344\270\255\346\226\207\345\220\215.txt')" short.txt ::
  m mcopy "$img" -m many.txt ::gone.txt
  m mdel "$img" ::gone.txt ::short.txt
  m mcopy "$img" -m "deep one.txt" ::
  m mdeltree "$img" ::OLD
  m mdel "$img" "::$(printf '\344\270\255\346\226\207\345\220\215.txt')"
}

seed_small small720.img 720
seed_small small1440.img 1440
seed_small small360.img 360
seed_small small2880.img 2880
seed_full_dir lots720.img 720
seed_full_dir lots1440.img 1440
seed_deep deep720.img 720
seed_deleted deleted720.img 720
seed_deleted deleted1440.img 1440
m mformat empty1440.img -C -f 1440 -N 12345678 ::

# The archive fuzzer's seeds: small archives of the start of a small image,
# in every kind the reader takes.
head -c 20000 small720.img >arc.ima
for tool in zip 7zz gzip xz bzip2 zstd tar; do command -v "$tool" >/dev/null || continue
  case $tool in
    zip) zip -q "$work/seeds/archive/seed.zip" arc.ima short.txt ;;
    7zz) 7zz a -bd -bb0 "$work/seeds/archive/seed.7z" arc.ima >/dev/null ;;
    tar) tar -cf "$work/seeds/archive/seed.tar" arc.ima short.txt ;;
    *) "$tool" -c arc.ima >"$work/seeds/archive/seed.$tool" ;;
  esac
done
rm -f arc.ima

for img in *.img; do
  # The image fuzzer's compact form: trailing zeros left off.
  perl -0777 -pe 's/\0+\z//' "$img" >"$work/seeds/image_reader/$img"
  cp "$work/seeds/image_reader/$img" "$work/seeds/volume/$img"
  # Directory buffers: the root directory and the first data clusters, wherever
  # the boot sector puts them.
  # shellcheck disable=SC2046  # the 14 numbers are meant to become $1 to $14
  set -- $(od -An -tu1 -j11 -N14 "$img")
  sector=$(($1 + $2 * 256))
  cluster=$(($3 * sector))
  reserved=$((($4 + $5 * 256) * sector))
  fats=$6
  root=$((($7 + $8 * 256) * 32))
  fat=$(((${12} + ${13} * 256) * sector))
  root_at=$((reserved + fats * fat))
  data_at=$((root_at + root))
  tail -c +$((root_at + 1)) "$img" | head -c "$root" >"$work/seeds/dir_entry/$img.root"
  c=0
  while [ $c -lt 8 ]; do
    tail -c +$((data_at + c * cluster + 1)) "$img" | head -c "$cluster" \
      >"$work/seeds/dir_entry/$img.$c"
    c=$((c + 1))
  done
  # and a subdirectory read as a whole, over several clusters
  tail -c +$((data_at + 1)) "$img" | head -c $((8 * cluster)) >"$work/seeds/dir_entry/$img.run"
done
cd "$work"

for name in $fuzzers; do
  echo "seeds of ${name}_fuzzer: $(find "seeds/$name" -type f | wc -l)"
done
echo "running each fuzzer for $seconds s in $work"

# fuzz NAME OPTIONS...: one fuzzer in the background, its log in NAME.log.
pids=
fuzz() {
  name=$1
  shift
  TMPDIR="$work/tmp" "$build/tests/fuzz/${name}_fuzzer" "corpus/$name" "seeds/$name" \
    -timeout=20 -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="found/$name/" "$@" >"$name.log" 2>&1 &
  pids="$pids $!"
}
fuzz image_reader -dict="$repo/tests/fuzz/image_reader.dict" -max_len=65536
# No allocation of the reader may be larger than a floppy needs, whatever the
# boot sector claims.
fuzz volume -dict="$repo/tests/fuzz/image_reader.dict" -max_len=65536 -malloc_limit_mb=16
fuzz dir_entry -max_len=16384
fuzz image_converter -max_len=200000
fuzz text -max_len=600
fuzz sector_image -max_len=200000
# libarchive's 7z reader reserves up to 100 million entries from a header's
# counts (up to some 16 GB, calloc'd and never touched) before it finds the
# header short; the real binary stays at a few MB on such inputs. Allocations
# that size are let through, and the RSS limit leaves room for the
# sanitizer's shadow of them (an eighth); it still catches memory really used.
fuzz archive -max_len=100000 -malloc_limit_mb=32768 -rss_limit_mb=4096
status=0
for pid in $pids; do
  wait "$pid" || status=1
done

for name in $fuzzers; do
  echo "== ${name}_fuzzer"
  grep -E '^#[0-9]+' "$name.log" | tail -1
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$name.log" || true
  grep -E 'ERROR|SUMMARY|_fuzzer:' "$name.log" || true
  for found in "found/$name"/*; do
    if [ -e "$found" ]; then
      echo "repeat with: $build/tests/fuzz/${name}_fuzzer $work/$found"
      echo "keep it as:  tests/corpus/$name/found-<what it did>"
    fi
  done
done

if [ -n "$(find found -type f)" ] || [ "$status" -ne 0 ]; then
  echo "findings and logs kept in $work"
  exit 1
fi
if [ "${KEEP:-0}" = 1 ]; then
  echo "kept in $work"
else
  rm -rf "$work"
fi
