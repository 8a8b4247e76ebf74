#!/usr/bin/python3
"""Draws the views' placeholder pictures into images/ (run from anywhere)."""
import os
from PIL import Image, ImageDraw

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "images")
BLUE = (29, 130, 218, 255)
GREY = (120, 120, 120, 255)


def canvas(w, h):
    img = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    return img, ImageDraw.Draw(img)


def music():
    img, d = canvas(40, 40)
    d.ellipse((6, 26, 18, 36), fill=BLUE)
    d.ellipse((22, 22, 34, 32), fill=BLUE)
    d.rectangle((15, 6, 18, 31), fill=BLUE)
    d.rectangle((31, 2, 34, 27), fill=BLUE)
    d.polygon([(15, 6), (34, 2), (34, 8), (15, 12)], fill=BLUE)
    return img


def photos():
    img, d = canvas(40, 40)
    d.rounded_rectangle((2, 6, 38, 34), radius=3, outline=BLUE, width=3)
    d.polygon([(6, 30), (16, 16), (24, 26), (28, 21), (34, 30)], fill=BLUE)
    d.ellipse((26, 10, 32, 16), fill=BLUE)
    return img


def videos():
    img, d = canvas(40, 40)
    d.rounded_rectangle((2, 8, 28, 32), radius=3, fill=BLUE)
    d.polygon([(30, 16), (38, 10), (38, 30), (30, 24)], fill=BLUE)
    return img


def phone_disconnected():
    img, d = canvas(110, 160)
    d.rounded_rectangle((15, 5, 95, 155), radius=12, fill=(70, 70, 70, 255))
    d.rectangle((22, 22, 88, 132), fill=(210, 220, 230, 255))
    d.ellipse((48, 138, 62, 152), fill=(150, 150, 150, 255))
    # A crossed-out plug over the screen.
    d.line((35, 50, 75, 104), fill=(200, 60, 50, 255), width=6)
    d.line((75, 50, 35, 104), fill=(200, 60, 50, 255), width=6)
    return img


def app_logo():
    img, d = canvas(64, 64)
    d.rounded_rectangle((2, 2, 62, 62), radius=12, fill=BLUE)
    d.polygon([(16, 24), (40, 24), (40, 16), (52, 28), (40, 40), (40, 32), (16, 32)], fill=(255, 255, 255, 255))
    d.polygon([(48, 40), (24, 40), (24, 32), (12, 44), (24, 56), (24, 48), (48, 48)], fill=(220, 236, 250, 255))
    return img


def main():
    os.makedirs(HERE, exist_ok=True)
    for name, draw in (("tab_music", music), ("tab_photos", photos), ("tab_videos", videos),
                       ("phone_disconnected", phone_disconnected), ("app_logo", app_logo)):
        draw().save(os.path.join(HERE, name + ".png"), optimize=True)


if __name__ == "__main__":
    main()
