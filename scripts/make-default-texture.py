#!/usr/bin/env python3
"""Writes assets/texture.bmp, the demo's default texture: a 24-bit 256 x 256
picture that shows a flipped row order or swapped red and blue at a glance.

usage: make-default-texture.py [OUT]

OUT is assets/texture.bmp when not named. A red-to-yellow ramp runs left to
right over a field that turns blue towards the top; a white letter F stands
in the upper left and a green disc in the lower right. Plain Python, no
imaging library, so the file is the same on every machine."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "test-support"))
import imagefiles  # noqa: E402

SIZE = 256


def colour(x, y):
    """The pixel at column x, row y counted from the top, as (r, g, b)."""
    in_f = 40 <= x < 64 and 24 <= y < 136 or 40 <= x < 120 and (24 <= y < 48 or 68 <= y < 92)
    if in_f:
        return 255, 255, 255
    if (x - 192) ** 2 + (y - 192) ** 2 < 32 ** 2:
        return 0, 200, 60
    return 255, x, 255 - y


def bmp_bytes():
    rows = []
    for y in reversed(range(SIZE)):  # BMP stores the bottom row first
        rows.append(b"".join(bytes((b, g, r)) for r, g, b in (colour(x, y) for x in range(SIZE))))
    pixels = b"".join(rows)
    return imagefiles.bmp_header(SIZE, SIZE, 24, len(pixels)) + pixels


def main():
    given = imagefiles.arguments(__doc__, 0, 1)
    out = given[0] if given else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "assets", "texture.bmp")
    with open(out, "wb") as f:
        f.write(bmp_bytes())


if __name__ == "__main__":
    main()
