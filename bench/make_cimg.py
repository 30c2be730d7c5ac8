#!/usr/bin/env python3
"""Packs a plain floppy image into the compressed IMG format kestra converts.

    bench/make_cimg.py PLAIN.IMG COMPRESSED.IMG

Long form: a 184-byte header (FF 18, twelve unused bytes, the highest
cylinder at 14, sectors per track at 15, a map of 168 tracks at 16: 1 for a
stored track, 0 for an all-zero one), then for each stored track a 16-bit
little-endian body length and the body. A body starts with its marker byte M;
then every byte stands for itself, except that M V N stands for N copies of V.
Runs of four or more equal bytes become M V N items, and a data byte equal to
M is written M M 1. The marker is the byte the track uses least, so a body
never outgrows its 16-bit length.
"""
import re
import struct
import sys

HEADER_BYTES = 184
MAP_OFFSET = 16
MAP_TRACKS = 168
SECTOR_BYTES = 512
RUN = re.compile(rb"(.)\1{3,}", re.DOTALL)


def geometry(plain):
    """(highest cylinder, sectors per track) from the boot sector."""
    sectors_per_track, heads = struct.unpack_from("<HH", plain, 24)
    total = struct.unpack_from("<H", plain, 19)[0] or struct.unpack_from("<I", plain, 32)[0]
    if sectors_per_track == 0 or heads != 2 or sectors_per_track > 127:
        raise ValueError("not a two-sided floppy image this format can hold")
    return total // (sectors_per_track * heads) - 1, sectors_per_track


def least_used_byte(track):
    counts = [0] * 256
    for value in track:
        counts[value] += 1
    return min(range(256), key=lambda b: (counts[b], b))


def literals(data, marker):
    escaped = bytes([marker, marker, 1])
    return data.replace(bytes([marker]), escaped)


def encode_body(track):
    marker = least_used_byte(track)
    out = bytearray([marker])
    done = 0
    for run in RUN.finditer(track):
        out += literals(track[done : run.start()], marker)
        value, length = run.group(1)[0], run.end() - run.start()
        while length > 0:
            n = min(length, 255)
            out += bytes([marker, value, n])
            length -= n
        done = run.end()
    out += literals(track[done:], marker)
    return bytes(out)


def encode_image(plain):
    highest, sectors = geometry(plain)
    if highest + 1 > MAP_TRACKS // 2:
        raise ValueError("more cylinders than the track map holds")
    track_bytes = sectors * SECTOR_BYTES
    header = bytearray(HEADER_BYTES)
    header[0:2] = b"\xff\x18"
    header[14] = highest
    header[15] = sectors
    records = bytearray()
    for index in range(2 * (highest + 1)):
        track = plain[index * track_bytes : (index + 1) * track_bytes]
        track = track.ljust(track_bytes, b"\0")
        if track.count(0) == track_bytes:
            continue  # an absent track reads as zeros
        body = encode_body(track)
        header[MAP_OFFSET + index] = 1
        records += struct.pack("<H", len(body)) + body
    return bytes(header) + bytes(records)


def main(argv):
    if len(argv) != 3:
        sys.exit("usage: make_cimg.py PLAIN.IMG COMPRESSED.IMG")
    with open(argv[1], "rb") as source:
        plain = source.read()
    with open(argv[2], "wb") as target:
        target.write(encode_image(plain))


if __name__ == "__main__":
    main(sys.argv)
