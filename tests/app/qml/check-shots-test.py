#!/usr/bin/env python3
"""Checks the screenshot checker itself: it passes a busy picture and
names every blank, single-colour, two-colour, sparse, damaged, non-PNG or
missing one, also those that come after a damaged one.
Usage: check-shots-test.py <check-shots.py>"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib


def png(width, height, pixel):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    raw = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def main():
    checker = sys.argv[1]
    busy = png(64, 48, lambda x, y: (x * 4, y * 5, (x * y) & 255))
    pictures = {
        "busy": busy,
        "white": png(64, 48, lambda x, y: (255, 255, 255)),
        "single": png(64, 48, lambda x, y: (20, 90, 200)),
        "twocolour": png(64, 48, lambda x, y: (0, 0, 255) if x < 32 else (255, 255, 255)),
        "sparse": png(64, 48, lambda x, y: (x * 4, x * 4, x * 4) if y == 0 else (255, 255, 255)),
        "truncated": busy[:len(busy) // 2],
        "noheader": busy[:8] + busy[33:],
        "notpng": b"GIF89a",
    }
    bad = sorted(set(pictures) - {"busy"}) + ["missing"]
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        for name, data in pictures.items():
            with open(os.path.join(folder, name + ".png"), "wb") as f:
                f.write(data)
        good = subprocess.run([sys.executable, checker, folder, "busy"], capture_output=True, text=True)
        if good.returncode != 0:
            failures.append("a busy picture was refused: " + good.stdout + good.stderr)
        # The damaged ones first: the checker must go on after them.
        order = ["truncated", "noheader"] + [n for n in bad if n not in ("truncated", "noheader")]
        run = subprocess.run([sys.executable, checker, folder, "busy"] + order, capture_output=True, text=True)
        if run.returncode != 1:
            failures.append("exit %d for bad pictures (stderr: %s)" % (run.returncode, run.stderr))
        named = {line.split(".png:")[0].rsplit("/", 1)[-1] for line in run.stdout.splitlines() if ".png:" in line}
        if named != set(bad):
            failures.append("named %s, expected %s" % (sorted(named), sorted(bad)))
    for failure in failures:
        print(failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
