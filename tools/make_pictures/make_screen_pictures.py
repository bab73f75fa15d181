#!/usr/bin/python3
"""Paints the live screen's two pictures: a lit stage with a grand piano and
a row of singers, as 8-bit RGB PNG files.

  level_a.png  2079 x 756: the picture of the "Hidden" view
  level_b.png  2079 x 483: the same stage, flatter, for the "Mix & touch" view

Deterministic: the same bytes on every run (a seeded grain, fixed
compression, no time stamps). The output is committed under
orvane/data/pictures/ and carried inside the program; the build never runs
this.

Usage: /usr/bin/python3 tools/make_pictures/make_screen_pictures.py [OUTPUT_FOLDER]
(default: orvane/data/pictures beside this tool's folder)
"""
import pathlib
import sys

import numpy as np
from PIL import Image, ImageDraw, ImageFilter

WIDTH = 2079
SCALE = 2  # painted twice as large, then reduced: smooth edges


def vertical(h, w, top, bottom):
    """A gradient from colour `top` to colour `bottom`, h x w x 3 floats."""
    t = np.linspace(0.0, 1.0, h)[:, None, None]
    return np.broadcast_to(np.array(top, float) * (1 - t) + np.array(bottom, float) * t, (h, w, 3)).copy()


def mask(size, paint, blur=0):
    """A 0..1 float mask of what `paint(draw)` fills, softened by `blur` pixels."""
    m = Image.new("L", size, 0)
    paint(ImageDraw.Draw(m))
    if blur:
        m = m.filter(ImageFilter.GaussianBlur(blur))
    return np.asarray(m, float)[:, :, None] / 255.0


def over(picture, m, colour):
    picture *= 1 - m
    picture += m * np.array(colour, float)


def stage(height):
    w, h = WIDTH * SCALE, height * SCALE
    s = h / 756.0  # every measure below is for picture A's height
    floor_y = int(h * 0.70)

    # The back: a dark curtain of slow folds above, the floor's boards below.
    picture = vertical(h, w, (10, 10, 18), (34, 16, 30))
    x = np.arange(w)[None, :, None]
    folds = 0.80 + 0.20 * np.sin(x / (37.0 * s)) * np.sin(x / (173.0 * s) + 1.3)
    picture *= folds
    floor = vertical(h - floor_y, w, (86, 52, 30), (36, 22, 14))
    boards = (np.arange(h - floor_y)[:, None, None] // max(1, int(9 * s))) % 2
    floor *= 0.92 + 0.08 * boards
    picture[floor_y:] = floor

    # Three spotlight cones from above, added as light.
    light = np.zeros_like(picture)
    for cx, spread, colour in ((0.24, 0.16, (255, 214, 150)), (0.62, 0.20, (255, 236, 200)),
                               (0.86, 0.10, (150, 190, 255))):
        top_x, foot = cx * w, spread * w
        cone = mask((w, h), lambda d: d.polygon(
            [(top_x - 20 * s, 0), (top_x + 20 * s, 0), (top_x + foot, floor_y + 60 * s), (top_x - foot, floor_y + 60 * s)],
            fill=255), blur=int(40 * s))
        pool = mask((w, h), lambda d: d.ellipse(
            (top_x - foot * 1.1, floor_y - 20 * s, top_x + foot * 1.1, floor_y + 120 * s), fill=255), blur=int(30 * s))
        light += (0.22 * cone + 0.35 * pool) * np.array(colour, float)
    picture += light

    # The grand piano, its lid raised, in the middle spotlight.
    px, py = 0.50 * w, floor_y + 10 * s
    body = [(px, py - 120 * s), (px + 470 * s, py - 120 * s), (px + 560 * s, py - 150 * s),
            (px + 620 * s, py - 120 * s), (px + 610 * s, py - 70 * s), (px, py - 70 * s)]
    over(picture, mask((w, h), lambda d: d.polygon(body, fill=255)), (12, 12, 16))
    lid = [(px + 30 * s, py - 122 * s), (px + 600 * s, py - 128 * s), (px + 330 * s, py - 330 * s)]
    over(picture, mask((w, h), lambda d: d.polygon(lid, fill=255)), (20, 20, 26))
    over(picture, mask((w, h), lambda d: d.line([lid[0], lid[2]], fill=255, width=int(6 * s))), (140, 130, 120))
    over(picture, mask((w, h), lambda d: d.line([(px + 330 * s, py - 122 * s), (px + 330 * s, py - 330 * s)],
                                                fill=255, width=int(5 * s))), (60, 56, 52))
    for leg in (px + 20 * s, px + 430 * s, px + 580 * s):
        over(picture, mask((w, h), lambda d: d.rectangle((leg, py - 72 * s, leg + 18 * s, py + 40 * s), fill=255)),
             (10, 10, 14))
    # The pianist's bench on its four legs.
    over(picture, mask((w, h), lambda d: d.rectangle((px - 150 * s, py - 40 * s, px - 40 * s, py - 26 * s),
                                                     fill=255)), (24, 18, 14))
    for leg in (px - 146 * s, px - 52 * s):
        over(picture, mask((w, h), lambda d: d.rectangle((leg, py - 28 * s, leg + 8 * s, py + 28 * s), fill=255)),
             (18, 14, 10))
    # The piano's rim light.
    over(picture, mask((w, h), lambda d: d.line(body[:4], fill=255, width=int(3 * s)), blur=int(2 * s)),
         (255, 236, 200))

    # Five singers in the left spotlight: heads, shoulders and robes.
    for k, (sx, tall, robe) in enumerate(((0.10, 1.00, (40, 30, 70)), (0.16, 1.08, (70, 24, 36)),
                                          (0.22, 0.96, (24, 40, 66)), (0.28, 1.05, (60, 44, 24)),
                                          (0.34, 0.98, (36, 52, 40)))):
        cx, foot = sx * w, floor_y + (20 + 6 * (k % 2)) * s
        top = foot - 330 * s * tall
        robe_shape = [(cx - 46 * s, top + 90 * s), (cx + 46 * s, top + 90 * s), (cx + 70 * s, foot),
                      (cx - 70 * s, foot)]
        over(picture, mask((w, h), lambda d: d.polygon(robe_shape, fill=255), blur=int(s)), robe)
        over(picture, mask((w, h), lambda d: d.ellipse((cx - 30 * s, top + 22 * s, cx + 30 * s, top + 94 * s),
                                                       fill=255), blur=int(s)), (150, 110, 90))
        over(picture, mask((w, h), lambda d: d.line([robe_shape[0], robe_shape[3]], fill=255, width=int(4 * s)),
                           blur=int(2 * s)), (255, 214, 150))

    # A haze over the light, then the grain of a photograph.
    haze = Image.fromarray(np.clip(light, 0, 255).astype(np.uint8)).filter(ImageFilter.GaussianBlur(int(60 * s)))
    picture += 0.25 * np.asarray(haze, float)
    small = Image.fromarray(np.clip(picture, 0, 255).astype(np.uint8)).resize((WIDTH, height), Image.LANCZOS)
    grain = np.random.default_rng(height).normal(0.0, 3.0, (height, WIDTH, 1))
    return Image.fromarray(np.clip(np.asarray(small, float) + grain, 0, 255).astype(np.uint8), "RGB")


def main():
    out = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else \
        pathlib.Path(__file__).resolve().parents[2] / "orvane" / "data" / "pictures"
    out.mkdir(parents=True, exist_ok=True)
    for name, height in (("level_a.png", 756), ("level_b.png", 483)):
        stage(height).save(out / name, format="PNG", compress_level=6)
    return 0


if __name__ == "__main__":
    sys.exit(main())
