#!/usr/bin/env python3
"""Draws the placeholder artwork of the shared QML components.

Writes every PNG under Teluma_UI/resources/images/ (beside this script) at the
size the components lay it out. Only the standard library is used, and the
output is byte-for-byte the same on every run, so the committed images change
only when this script does.

    python3 uiplugin/make-images.py
"""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUTPUT = os.path.join(HERE, "Teluma_UI", "resources", "images")

SUPERSAMPLING = 4  # samples per axis for edge smoothing


def rgb(text, alpha=255):
    text = text.lstrip("#")
    return (int(text[0:2], 16), int(text[2:4], 16), int(text[4:6], 16), alpha)


def mix(a, b, t):
    return tuple(round(a[i] + (b[i] - a[i]) * t) for i in range(4))


class Canvas:
    def __init__(self, width, height, background=(0, 0, 0, 0)):
        self.width = width
        self.height = height
        self.pixels = [list(background) for _ in range(width * height)]

    def blend(self, x, y, colour, coverage):
        if coverage <= 0 or not (0 <= x < self.width and 0 <= y < self.height):
            return
        dst = self.pixels[y * self.width + x]
        src_a = colour[3] / 255 * min(coverage, 1)
        dst_a = dst[3] / 255
        out_a = src_a + dst_a * (1 - src_a)
        if out_a == 0:
            return
        for i in range(3):
            dst[i] = round((colour[i] * src_a + dst[i] * dst_a * (1 - src_a)) / out_a)
        dst[3] = round(out_a * 255)

    def shape(self, inside, colour_at):
        """Paints every pixel by the share of its samples for which inside(x, y) holds."""
        step = 1 / SUPERSAMPLING
        for y in range(self.height):
            for x in range(self.width):
                hits = 0
                for sy in range(SUPERSAMPLING):
                    for sx in range(SUPERSAMPLING):
                        if inside(x + (sx + 0.5) * step, y + (sy + 0.5) * step):
                            hits += 1
                if hits:
                    self.blend(x, y, colour_at(x + 0.5, y + 0.5), hits / SUPERSAMPLING ** 2)

    def save(self, name):
        raw = bytearray()
        for y in range(self.height):
            raw.append(0)  # no filter
            for x in range(self.width):
                raw.extend(self.pixels[y * self.width + x])

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 6, 0, 0, 0)
        png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
               + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))
        with open(os.path.join(OUTPUT, name), "wb") as out:
            out.write(png)


# Shapes, as tests of a point.

def rounded_rect(x0, y0, x1, y1, radius):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + radius), x1 - radius)
        cy = min(max(y, y0 + radius), y1 - radius)
        return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2
    return inside


def ring(cx, cy, outer, inner):
    return lambda x, y: inner ** 2 <= (x - cx) ** 2 + (y - cy) ** 2 <= outer ** 2


def polygon(points):
    def inside(x, y):
        result = False
        j = len(points) - 1
        for i in range(len(points)):
            xi, yi = points[i]
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                result = not result
            j = i
        return result
    return inside


def stroke(x0, y0, x1, y1, half_width):
    def inside(x, y):
        dx, dy = x1 - x0, y1 - y0
        t = max(0, min(1, ((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy)))
        return (x - x0 - t * dx) ** 2 + (y - y0 - t * dy) ** 2 <= half_width ** 2
    return inside


def union(*shapes):
    return lambda x, y: any(shape(x, y) for shape in shapes)


def minus(shape, hole):
    return lambda x, y: shape(x, y) and not hole(x, y)


def flat(colour):
    return lambda x, y: colour


def vertical(top, bottom, height):
    return lambda x, y: mix(top, bottom, min(max(y / height, 0), 1))


def framed(canvas, outline, fill, radius, inset=0.0):
    """A rounded box with a one-pixel outline over the whole canvas."""
    w, h = canvas.width, canvas.height
    canvas.shape(rounded_rect(inset, inset, w - inset, h - inset, radius), outline)
    canvas.shape(rounded_rect(inset + 1, inset + 1, w - inset - 1, h - inset - 1, max(radius - 1, 0)), fill)


# The artwork.

BUTTON_LOOKS = {
    # colour: normal top, normal bottom, outline, pressed, hover
    "blue": ("#3c96e6", "#1467b8", "#0e4f90"),
    "black": ("#5a5a5a", "#1e1e1e", "#000000"),
    "grey": ("#fbfbfb", "#d9dadb", "#a5a6a6"),
}


def buttons():
    for colour, (top, bottom, line) in BUTTON_LOOKS.items():
        top, bottom, line = rgb(top), rgb(bottom), rgb(line)
        looks = {
            "normal": (top, bottom),
            "hover": (mix(top, rgb("#ffffff"), 0.25), mix(bottom, rgb("#ffffff"), 0.25)),
            "pressed": (bottom, top),
            "disabled": (mix(top, rgb("#e8e8e8"), 0.7), mix(bottom, rgb("#e8e8e8"), 0.7)),
        }
        for state, (a, b) in looks.items():
            canvas = Canvas(90, 27)
            outline = line if state != "disabled" else mix(line, rgb("#e8e8e8"), 0.6)
            framed(canvas, flat(outline), vertical(a, b, 27), 4)
            canvas.save("button_%s_%s.png" % (colour, state))
    # The fallbacks: a neutral outlined box per state.
    fallbacks = {"button.png": "#e0e0e0", "button-active.png": "#c4c4c4",
                 "button-hover.png": "#ededed", "button-disabled.png": "#f4f4f4"}
    for name, fill in fallbacks.items():
        canvas = Canvas(90, 27)
        framed(canvas, flat(rgb("#8a8a8a")), flat(rgb(fill)), 4)
        canvas.save(name)


def tick(size):
    s = size / 16
    return union(stroke(4 * s, 8.5 * s, 7 * s, 11.5 * s, 1.2 * s), stroke(7 * s, 11.5 * s, 12 * s, 5 * s, 1.2 * s))


def marks():
    blue, blue_hover, pale = rgb("#1d82da"), rgb("#4aa0ea"), rgb("#d1d1d2")
    white, grey, line = rgb("#ffffff"), rgb("#f0f0f0"), rgb("#8c8c8c")
    looks = {
        # state: outline, fill, mark
        "normal": (line, white, None),
        "selected": (blue, blue, white),
        "selected_hover": (blue_hover, blue_hover, white),
        "selected_disabled": (pale, pale, white),
        "disabled": (pale, grey, None),
    }
    for state, (outline, fill, mark) in looks.items():
        box = Canvas(16, 16)
        framed(box, flat(outline), flat(fill), 2.5, 0.5)
        if mark:
            box.shape(tick(16), flat(mark))
        box.save("checkbox_%s.png" % state)

        dot = Canvas(16, 16)
        dot.shape(ring(8, 8, 7.5, 0), flat(outline))
        dot.shape(ring(8, 8, 6.5, 0), flat(fill if mark is None else white))
        if mark:
            dot.shape(ring(8, 8, 4, 0), flat(fill))
        dot.save("radiobutton_%s.png" % state)


def bars():
    background = Canvas(22, 13)
    framed(background, flat(rgb("#b9b9ba")), vertical(rgb("#e4e4e5"), rgb("#f6f6f6"), 13), 3)
    background.save("memorybar_bg.png")

    fill = Canvas(1, 13)
    fill.shape(lambda x, y: True, vertical(rgb("#5fb0f0"), rgb("#1d72c4"), 13))
    fill.save("progressbar_fill.png")

    busy = Canvas(10, 13)
    busy.shape(lambda x, y: True, flat(rgb("#3f93df")))
    busy.shape(lambda x, y: ((x + y) % 10) < 5, flat(rgb("#8cc4f2")))
    busy.save("progressbar_busy.png")

    chunk_colours = {"music": "#2e8ede", "photos": "#f2a93b", "videos": "#8fc33a",
                     "other": "#9d72c6", "new": "#38c1c7", "over_capacity": "#e2452f"}
    for kind, colour in chunk_colours.items():
        chunk = Canvas(2, 14)
        base = rgb(colour)
        chunk.shape(lambda x, y: True, vertical(mix(base, rgb("#ffffff"), 0.3), base, 14))
        chunk.save("memorybar_%s.png" % kind)

    field = Canvas(30, 21)
    framed(field, flat(rgb("#b3b3b3")), flat(rgb("#ffffff")), 3)
    field.save("lineedit_bg.png")


def spinners():
    for name, colour in (("progress0.png", "#333333"), ("progress0White.png", "#ffffff")):
        canvas = Canvas(22, 22)
        base = rgb(colour)
        for i in range(8):
            angle = i * math.pi / 4
            x, y = 11 + 7.5 * math.sin(angle), 11 - 7.5 * math.cos(angle)
            canvas.shape(ring(x, y, 2.2, 0), flat(mix(rgb(colour, 40), base, 1 - i / 8)))
        canvas.save(name)


def tooltip():
    canvas = Canvas(167, 30)
    shadow = rounded_rect(1, 2, 166, 22, 4)
    canvas.shape(shadow, flat(rgb("#000000", 40)))
    body = rounded_rect(0, 0, 165, 20, 4)
    canvas.shape(body, flat(rgb("#9a9a80")))
    canvas.shape(rounded_rect(1, 1, 164, 19, 3), vertical(rgb("#fffff4"), rgb("#f4f1cf"), 20))
    canvas.save("tooltip-background.png")


def arrows():
    up = polygon([(4.5, 1), (8, 5), (1, 5)])
    down = polygon([(1, 8), (8, 8), (4.5, 12)])
    for name, colour in (("dropdown_arrows_hover.png", "#ffffff"), ("dropdown_arrows_normal.png", "#333333")):
        canvas = Canvas(9, 13)
        canvas.shape(union(up, down), flat(rgb(colour)))
        canvas.save(name)

    for direction in ("Up", "Down"):
        for selected in ("", "Selected"):
            canvas = Canvas(15, 16)
            framed(canvas, flat(rgb("#a5a6a6")),
                   flat(rgb("#d8e8f7" if selected else "#ececec")), 2)
            if direction == "Up":
                shape = polygon([(7.5, 5), (11, 10), (4, 10)])
            else:
                shape = polygon([(4, 6), (11, 6), (7.5, 11)])
            canvas.shape(shape, flat(rgb("#1d82da" if selected else "#555555")))
            canvas.save("ScrollBar-Arrow%s%s.png" % (direction, selected))


def scrollers():
    track = rgb("#f2f2f2")
    edge = rgb("#d6d6d6")
    horizontal = Canvas(1, 15)
    horizontal.shape(lambda x, y: True, lambda x, y: edge if y < 1 or y > 14 else track)
    horizontal.save("ScrollbarMiddleH.png")
    vertical_track = Canvas(15, 1)
    vertical_track.shape(lambda x, y: True, lambda x, y: edge if x < 1 or x > 14 else track)
    vertical_track.save("ScrollbarMiddle.png")

    handle = Canvas(21, 15)
    framed(handle, flat(rgb("#8b8b8b")), vertical(rgb("#d4d4d4"), rgb("#b3b3b3"), 15), 5, 1)
    handle.save("scroller-horizontal.png")
    handle = Canvas(15, 21)
    framed(handle, flat(rgb("#8b8b8b")),
           lambda x, y: mix(rgb("#d4d4d4"), rgb("#b3b3b3"), x / 15), 5, 1)
    handle.save("scroller-vertical.png")


def frame():
    title_top, title_bottom = rgb("#4b4b4d"), rgb("#2c2c2e")
    for name, width in (("mainframeTopL.png", 22), ("mainframeTopM.png", 1), ("mainframeTopR.png", 22)):
        canvas = Canvas(width, 22)
        canvas.shape(lambda x, y: True, vertical(title_top, title_bottom, 22))
        canvas.save(name)

    footer_top, footer_bottom = rgb("#f2f2f2"), rgb("#dcdcdc")
    for name, width in (("mainframeBottomL.png", 18), ("mainframeBottomM.png", 1), ("mainframeBottomR.png", 19)):
        canvas = Canvas(width, 75)
        canvas.shape(lambda x, y: True, lambda x, y: rgb("#c4c4c4") if y < 1 else
                     mix(footer_top, footer_bottom, y / 75))
        canvas.save(name)

    symbols = {
        "close": lambda w: union(stroke(w / 2 - 4, 4.5, w / 2 + 4, 12.5, 1),
                                 stroke(w / 2 - 4, 12.5, w / 2 + 4, 4.5, 1)),
        "max": lambda w: minus(rounded_rect(w / 2 - 5, 4, w / 2 + 5, 13, 0.5),
                               rounded_rect(w / 2 - 4, 6, w / 2 + 4, 12, 0)),
        "min": lambda w: rounded_rect(w / 2 - 5, 11, w / 2 + 5, 13, 0),
    }
    for kind, width in (("close", 30), ("max", 29), ("min", 31)):
        for state in ("normal", "hover"):
            canvas = Canvas(width, 17)
            if state == "hover":
                canvas.shape(rounded_rect(0, 0, width, 17, 2),
                             flat(rgb("#d9402b" if kind == "close" else "#6a6a6d")))
            canvas.shape(symbols[kind](width), flat(rgb("#ffffff")))
            canvas.save("title_%s_%s.png" % (kind, state))

    grip = Canvas(19, 19)
    dots = [ring(15 - 4 * i, 15 - 4 * j, 1.2, 0) for i in range(3) for j in range(3) if i + j <= 2]
    grip.shape(union(*dots), flat(rgb("#8a8a8a")))
    grip.save("sizeGrip.png")


def main():
    os.makedirs(OUTPUT, exist_ok=True)
    for draw in (buttons, marks, bars, spinners, tooltip, arrows, scrollers, frame):
        draw()


if __name__ == "__main__":
    main()
