#!/usr/bin/python3
"""Paints the program icon: a 256 x 256 RGBA picture, written as PNG.

Deterministic: the same bytes on every run (no time stamps, fixed
compression). The output is committed as orvane/data/icon.png and carried
inside the program; the build never runs this.

Usage: /usr/bin/python3 tools/make_pictures/make_icon.py orvane/data/icon.png
"""
import sys

from PIL import Image, ImageDraw

SIZE = 256
SCALE = 4  # painted four times larger, then reduced: smooth edges


def paint() -> Image.Image:
    big = SIZE * SCALE
    picture = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    draw = ImageDraw.Draw(picture)
    s = SCALE
    # A rounded dark tile.
    draw.rounded_rectangle((8 * s, 8 * s, 248 * s, 248 * s), radius=44 * s, fill=(30, 34, 44, 255))
    # Seven white keys and five black ones across the lower half.
    left, top, bottom, width = 36, 132, 220, 26
    for k in range(7):
        x = left + k * width
        draw.rounded_rectangle((x * s, top * s, (x + width - 3) * s, bottom * s), radius=4 * s,
                               fill=(214, 218, 226, 255))
    for k in (0, 1, 3, 4, 5):
        x = left + (k + 1) * width - 9
        draw.rectangle((x * s, top * s, (x + 15) * s, (top + 52) * s), fill=(23, 26, 32, 255))
    # A singing arc above them, in the slider blue and the room blue.
    draw.arc((52 * s, 36 * s, 204 * s, 188 * s), start=200, end=340, fill=(58, 150, 221, 255), width=12 * s)
    draw.arc((84 * s, 62 * s, 172 * s, 150 * s), start=205, end=335, fill=(70, 150, 255, 255), width=10 * s)
    draw.ellipse((118 * s, 96 * s, 138 * s, 116 * s), fill=(235, 200, 50, 255))
    return picture.resize((SIZE, SIZE), Image.LANCZOS)


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    paint().save(sys.argv[1], format="PNG", optimize=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
