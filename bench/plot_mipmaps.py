#!/usr/bin/python3
"""Checks mipmap-bench's levels against double precision and draws docs/mipmaps.png.

usage: plot_mipmaps.py DIR OUT.png

DIR is what `mipmap-bench --out=DIR` wrote: a 512 x 512 photograph, every
filter's levels of it in plain and in sRGB light, and the share of pixels
passing an alpha test at each Kaiser level of a thresholded picture, plain
and with coverage kept. For each filter the script works out the levels
again in double precision, each from the unrounded (but clamped) level above, by the
kernels as BlockCompression.h defines them, and prints each level's PSNR
against them, and each level's sharpness: the mean absolute difference
between neighbouring pixels, over the box filter's. The chart shows a crop
of level 2 by each filter, the PSNR per level, and the coverage per level.
"""

import math
import os
import sys

import numpy

import matplotlib

matplotlib.use('Agg')
import matplotlib.pyplot as plt  # noqa: E402  (after the backend is chosen)

FILTERS = ['box', 'kaiser', 'lanczos3', 'mitchell']
NAMES = {'box': 'box', 'kaiser': 'Kaiser', 'lanczos3': 'Lanczos-3', 'mitchell': 'Mitchell'}
COLOURS = {'box': '#b0b0b0', 'kaiser': '#1f77b4', 'lanczos3': '#ff7f0e', 'mitchell': '#2ca02c'}
SIZE = 512


def kernel(name, t):
    t = numpy.abs(t)
    if name == 'kaiser':
        inside = t < 3
        window = numpy.i0(4 * numpy.sqrt(numpy.clip(1 - (t / 3) ** 2, 0, None))) / numpy.i0(4)
        return numpy.where(inside, numpy.sinc(t) * window, 0.0)
    if name == 'lanczos3':
        return numpy.where(t < 3, numpy.sinc(t) * numpy.sinc(t / 3), 0.0)
    b = c = 1 / 3
    near = ((12 - 9 * b - 6 * c) * t ** 3 + (-18 + 12 * b + 6 * c) * t ** 2 + (6 - 2 * b)) / 6
    far = ((-b - 6 * c) * t ** 3 + (6 * b + 30 * c) * t ** 2 + (-12 * b - 48 * c) * t
           + (8 * b + 24 * c)) / 6
    return numpy.where(t < 1, near, numpy.where(t < 2, far, 0.0))


def matrix(name, size):
    """The below x size matrix taking an axis down a level, edges clamped."""
    below = max(1, size // 2)
    weights = numpy.zeros((below, size))
    for i in range(below):
        if size == 1:
            weights[i, 0] = 1
            continue
        if name == 'box':
            last = size - 1 if i == below - 1 else 2 * i + 1
            weights[i, 2 * i:last + 1] = 1
        else:
            scale = size / below
            centre = (i + 0.5) * scale - 0.5
            taps = numpy.arange(math.floor(centre - 3 * scale), math.ceil(centre + 3 * scale) + 1)
            for tap, w in zip(taps, kernel(name, (taps - centre) / scale)):
                weights[i, min(max(tap, 0), size - 1)] += w
        weights[i] /= weights[i].sum()
    return weights


def to_linear(s):
    return numpy.where(s <= 0.04045, s / 12.92, ((s + 0.055) / 1.055) ** 2.4)


def to_srgb(light):
    light = numpy.clip(light, 0, 1)
    return numpy.where(light <= 0.0031308, light * 12.92, 1.055 * light ** (1 / 2.4) - 0.055)


def reference_levels(picture, name, srgb):
    """Every level below, in bytes, from the level above kept in doubles."""
    above = picture / 255.0
    if srgb:
        above = to_linear(above)
    levels = []
    while above.shape[0] > 1 or above.shape[1] > 1:
        rows, columns = matrix(name, above.shape[0]), matrix(name, above.shape[1])
        above = numpy.tensordot(rows, above, axes=(1, 0))  # rows down
        above = numpy.tensordot(columns, above, axes=(1, 1)).transpose(1, 0, 2)
        # Each level clamped to what a byte holds, as ours are, but not rounded.
        above = numpy.clip(above, 0, 1)
        shown = to_srgb(above) if srgb else above
        levels.append(numpy.round(shown * 255))
    return levels


def read_levels(path):
    data = numpy.fromfile(path, dtype=numpy.uint8)
    levels, at, size = [], 0, SIZE
    while size > 1:
        size //= 2
        levels.append(data[at:at + size * size * 3].reshape(size, size, 3).astype(float))
        at += size * size * 3
    return levels


def psnr(ours, reference):
    error = numpy.mean((ours - reference) ** 2)
    return 99.0 if error == 0 else 10 * math.log10(255 ** 2 / error)


def sharpness(level):
    return (numpy.abs(numpy.diff(level, axis=0)).mean() + numpy.abs(numpy.diff(level, axis=1)).mean()) / 2


def read_coverage(path):
    with open(path) as file:
        lines = file.read().split('\n')
    level0 = float(lines[0])
    sizes, shares = [], []
    for line in lines[1:]:
        if line:
            size, share = line.split()
            sizes.append(int(size))
            shares.append(float(share))
    return level0, sizes, shares


def by_level(axes, ylabel, title):
    """A chart whose x axis is the levels, largest first."""
    axes.set_xscale('log', base=2)
    axes.invert_xaxis()
    axes.set_xlabel('level size (pixels across)')
    axes.set_ylabel(ylabel)
    axes.set_title(title, fontsize=9)
    axes.legend(fontsize=8)
    axes.grid(alpha=0.3)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.split('\n\n')[1])
    folder, out = sys.argv[1], sys.argv[2]
    picture = numpy.fromfile(os.path.join(folder, 'picture-512x512x3.raw'),
                             dtype=numpy.uint8).reshape(SIZE, SIZE, 3).astype(float)
    results = {}
    print(f'{"filter":<10} {"light":<6} ' + ' '.join(f'{SIZE >> (i + 1):>7}' for i in range(8))
          + '   (PSNR dB of each level against double precision; 99: the same)')
    for name in FILTERS:
        for srgb in (False, True):
            ours = read_levels(os.path.join(folder, f'levels-{name}{"-srgb" if srgb else ""}.raw'))
            reference = reference_levels(picture, name, srgb)
            figures = [psnr(a, b) for a, b in zip(ours, reference)]
            results[name, srgb] = ours, figures
            print(f'{name:<10} {"sRGB" if srgb else "plain":<6} '
                  + ' '.join(f'{f:7.2f}' for f in figures[:8]))
    print(f'\n{"filter":<10} ' + ' '.join(f'{SIZE >> (i + 1):>7}' for i in range(6))
          + '   (sharpness over the box filter\'s, plain light)')
    for name in FILTERS:
        ratios = [sharpness(level) / sharpness(box) for level, box in
                  zip(results[name, False][0][:6], results['box', False][0][:6])]
        print(f'{name:<10} ' + ' '.join(f'{r:7.3f}' for r in ratios))

    fig = plt.figure(figsize=(13, 7.2))
    grid = fig.add_gridspec(2, 4, height_ratios=[1.15, 1])
    for i, name in enumerate(FILTERS):
        axes = fig.add_subplot(grid[0, i])
        level = results[name, True][0][1]  # 128 x 128, sRGB
        # Our pictures are stored bottom row first.
        axes.imshow(level[::-1][:64, :64].astype(numpy.uint8), interpolation='nearest')
        axes.set_title(f'{NAMES[name]}, level 2 (crop, x4)', fontsize=9)
        axes.axis('off')
    axes = fig.add_subplot(grid[1, :2])
    for name in FILTERS:
        figures = results[name, True][1][:7]
        axes.plot([SIZE >> (i + 1) for i in range(len(figures))], figures, 'o-',
                  color=COLOURS[name], label=NAMES[name])
    by_level(axes, 'PSNR against double precision (dB)',
             'Our levels (sRGB) against the same filter in doubles')
    axes = fig.add_subplot(grid[1, 2:])
    for kind, label, colour in (('plain', 'plain Kaiser', '#ff7f0e'),
                                ('kept', 'Kaiser, coverage kept', '#1f77b4')):
        level0, sizes, shares = read_coverage(os.path.join(folder, f'coverage-{kind}.txt'))
        keep = [i for i, s in enumerate(sizes) if s >= 8]
        axes.plot([sizes[i] for i in keep], [shares[i] for i in keep], 'o-', color=colour,
                  label=label)
    axes.axhspan(level0 - 1, level0 + 1, color='#cccccc', alpha=0.5, label='level 0 ± 1 point')
    by_level(axes, '% of pixels passing alpha >= 0.5',
             'Alpha-test coverage of a thresholded photograph, 1024 x 1024')
    fig.tight_layout()
    fig.savefig(out, dpi=100)


if __name__ == '__main__':
    main()
