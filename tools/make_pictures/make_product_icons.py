#!/usr/bin/python3
"""Writes the end card's product icons: "melvarre", "orvane" and "cantiva",
each at 150 and 130 pixels, as PNG pictures with alpha (melvarre and orvane
in colour, RGBA; cantiva in grey with alpha, LA), drawn with Pillow at four
times the size and scaled down so that their edges are smooth.

Usage: make_product_icons.py [OUTPUT_FOLDER] (default: orvane/data/icons beside this
tool's folder). The output is committed; the build never runs this.
"""
import pathlib
import sys

from PIL import Image, ImageDraw

SIZES = (150, 130)


def melvarre(d, s):
    # A violet rounded square with a white wave across it.
    d.rounded_rectangle((0, 0, s - 1, s - 1), radius=s // 5, fill=(124, 77, 255, 255))
    points = []
    for i in range(0, 101):
        x = s * 0.15 + s * 0.7 * i / 100
        y = s * 0.5 + s * 0.18 * (1 if (i // 25) % 2 == 0 else -1) * (1 - abs((i % 25) - 12.5) / 12.5)
        points.append((x, y))
    d.line(points, fill=(255, 255, 255, 255), width=max(1, s // 14), joint='curve')


def orvane(d, s):
    # A blue disc with a white ring and a dot in its middle.
    d.ellipse((0, 0, s - 1, s - 1), fill=(46, 130, 255, 255))
    w = s // 12
    d.ellipse((s * 0.22, s * 0.22, s * 0.78, s * 0.78), outline=(255, 255, 255, 255), width=w)
    d.ellipse((s * 0.43, s * 0.43, s * 0.57, s * 0.57), fill=(255, 255, 255, 255))


def cantiva(d, s):
    # A light rounded square with a dark note head and stem.
    d.rounded_rectangle((0, 0, s - 1, s - 1), radius=s // 5, fill=(235, 255))
    d.ellipse((s * 0.25, s * 0.58, s * 0.55, s * 0.80), fill=(30, 255))
    d.rectangle((s * 0.49, s * 0.18, s * 0.56, s * 0.70), fill=(30, 255))
    d.polygon(((s * 0.56, s * 0.18), (s * 0.78, s * 0.30), (s * 0.56, s * 0.36)), fill=(30, 255))


def main():
    out = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2] / 'orvane' / 'data' / 'icons'
    out.mkdir(parents=True, exist_ok=True)
    for name, draw, mode in (('melvarre', melvarre, 'RGBA'), ('orvane', orvane, 'RGBA'), ('cantiva', cantiva, 'LA')):
        for size in SIZES:
            big = size * 4
            im = Image.new(mode, (big, big), (0, 0, 0, 0) if mode == 'RGBA' else (0, 0))
            draw(ImageDraw.Draw(im), big)
            im = im.resize((size, size), Image.LANCZOS)
            im.save(out / f'{name}_{size}.png', 'PNG', optimize=True)


if __name__ == '__main__':
    main()
