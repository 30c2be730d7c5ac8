#!/usr/bin/env bash
# Builds samples/SAMPLE.IMG, the small plain image the quick start extracts:
# a 360 KB FAT12 floppy with directories, long names (one of them Chinese),
# read-only, hidden and system files and fixed time stamps. The image is
# committed; rerun this only to change it. Needs mtools.
set -euo pipefail
cd "$(dirname "$0")/.."
export TZ=UTC MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

tree="$work/tree"
mkdir -p "$tree/DOCS" "$tree/Games and Fun/SAVES"
printf 'Welcome to kestra.\r\nThis disk was made for the quick start.\r\n' > "$tree/README.TXT"
printf 'Minutes of the meeting of 17 November 2011.\r\n' > "$tree/Meeting notes 2011.txt"
printf '\xd6\xd0\xce\xc4\xcb\xb5\xc3\xf7\r\n' | iconv -f GBK -t UTF-8 > "$tree/DOCS/中文说明.txt"
printf 'Read me, do not change me.\r\n' > "$tree/DOCS/LICENSE.TXT"
head -c 3000 /dev/zero | tr '\0' 'K' > "$tree/Games and Fun/kestra.dat"
printf 'level=7\r\n' > "$tree/Games and Fun/SAVES/slot1.sav"
printf 'IO' > "$tree/IO.SYS"
printf 'secret\r\n' > "$tree/hidden.txt"

touch -d '2011-11-17 10:05:30' "$tree/README.TXT"
touch -d '2011-11-17 18:42:10' "$tree/Meeting notes 2011.txt"
touch -d '2009-05-01 08:00:00' "$tree/DOCS/中文说明.txt" "$tree/DOCS/LICENSE.TXT"
touch -d '1996-03-14 12:00:00' "$tree/Games and Fun/kestra.dat" "$tree/Games and Fun/SAVES/slot1.sav"
touch -d '1994-01-01 00:00:00' "$tree/IO.SYS" "$tree/hidden.txt"
touch -d '2009-05-01 08:00:00' "$tree/DOCS"
touch -d '1996-03-14 12:00:00' "$tree/Games and Fun/SAVES" "$tree/Games and Fun"

image="$work/SAMPLE.IMG"
mformat -C -i "$image" -f 360 -v KESTRA -N 20261223 ::
mcopy -i "$image" -s -m "$tree"/* ::
mattrib -i "$image" +r ::/DOCS/LICENSE.TXT
mattrib -i "$image" +h ::/hidden.txt
mattrib -i "$image" +s +h +r ::/IO.SYS
cp "$image" samples/SAMPLE.IMG
mdir -i samples/SAMPLE.IMG -/ -a ::
