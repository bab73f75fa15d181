#!/usr/bin/python3
"""Paints orange.png, the picture tests' photo whose leading colour is an orange.

96 by 64 pixels: an orange field (240, 128, 32) with a little noise inside
one colour key (0..7 added to each channel), over a dark blue-grey ground,
with a muted teal band and a small vivid blue patch (under 2 % of the
picture, too small to count). Written with zlib alone, so the file is the
same wherever it is painted.

Usage: paint_orange.py [OUT]   (OUT defaults to orange.png beside this script)
"""
import pathlib
import struct
import sys
import zlib

import numpy as np

ORANGE = (240, 128, 32)
W, H = 96, 64


def paint() -> np.ndarray:
    rng = np.random.default_rng(20261231)
    img = np.zeros((H, W, 3), dtype=np.uint8)
    img[:, :] = (30, 34, 44)                      # the ground
    img[10:60, 8:70] = ORANGE                      # about half the picture
    img[10:60, 8:70] += rng.integers(0, 8, size=(50, 62, 3), dtype=np.uint8)
    img[0:8, :] = (70, 110, 105)                   # a muted teal band
    img[50:56, 80:86] = (20, 60, 250)              # a small vivid blue patch
    return img


def png(img: np.ndarray) -> bytes:
    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    rows = b"".join(b"\x00" + img[y].tobytes() for y in range(img.shape[0]))
    head = struct.pack(">IIBBBBB", img.shape[1], img.shape[0], 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


if __name__ == "__main__":
    out = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).with_name("orange.png")
    out.write_bytes(png(paint()))
