#!/usr/bin/env python3
"""Checks that each screenshot shows something: enough distinct colours and
enough pixels that differ from the background (its most common colour).
Usage: check-shots.py <folder> <name>... ; exits 1 naming each bad picture.
Reads the PNGs itself (8-bit RGB or RGBA, as Qt writes them), so it needs
nothing beyond Python."""
import collections
import struct
import sys
import zlib

MIN_COLOURS = 24
MIN_FOREGROUND = 0.04


def read_png(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError("unsupported PNG layout")
    bpp = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    return [bytes(row[x:x + 3]) for row in rows for x in range(0, stride, bpp)]


def check(path):
    pixels = read_png(path)
    counts = collections.Counter(pixels)
    background = counts.most_common(1)[0][1]
    foreground = 1 - background / len(pixels)
    problems = []
    if len(counts) < MIN_COLOURS:
        problems.append("%d colours" % len(counts))
    if foreground < MIN_FOREGROUND:
        problems.append("%.1f%% drawn" % (100 * foreground))
    return problems


def main():
    folder, names = sys.argv[1], sys.argv[2:]
    bad = 0
    for name in names:
        path = "%s/%s.png" % (folder, name)
        try:
            problems = check(path)
        except (OSError, ValueError) as error:
            problems = [str(error)]
        if problems:
            bad += 1
            print("%s: looks blank (%s)" % (path, ", ".join(problems)))
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
