#!/usr/bin/python3
"""Checks every mipmap filter against levels worked out here in double precision.

usage: mipmap-reference.py [EMULATOR...] MIPMAP-LEVELS

MIPMAP-LEVELS is the tests' program that prints MakeMipmaps' levels, run
through the EMULATOR command where one is given (a cross build's). For
small pictures of every size kind (even, odd, one pixel wide or high), every
component count, filter, edge and option, each level is worked out from the
level above as the program printed it, by the kernels as BlockCompression.h
defines them, and every byte must be within 1 of it. Plain Python, so that
it needs nothing beyond the interpreter.
"""

import math
import subprocess
import sys

SUPPORT = {'kaiser': 3.0, 'lanczos3': 3.0, 'mitchell': 2.0}


def sinc(t):
    return 1.0 if t == 0 else math.sin(math.pi * t) / (math.pi * t)


def bessel_i0(x):
    total, term, k = 1.0, 1.0, 1
    while term > 1e-18 * total:
        term *= (x / (2 * k)) ** 2
        total += term
        k += 1
    return total


def kernel(name, t):
    t = abs(t)
    if t >= SUPPORT[name]:
        return 0.0
    if name == 'kaiser':
        return sinc(t) * bessel_i0(4 * math.sqrt(1 - (t / 3) ** 2)) / bessel_i0(4)
    if name == 'lanczos3':
        return sinc(t) * sinc(t / 3)
    b = c = 1 / 3
    if t < 1:
        return ((12 - 9 * b - 6 * c) * t ** 3 + (-18 + 12 * b + 6 * c) * t ** 2 + (6 - 2 * b)) / 6
    return ((-b - 6 * c) * t ** 3 + (6 * b + 30 * c) * t ** 2 + (-12 * b - 48 * c) * t
            + (8 * b + 24 * c)) / 6


def axis_weights(name, edge, size, below):
    """For each pixel below, {pixel above: weight}, the weights summing to 1."""
    out = []
    for i in range(below):
        weights = {}
        if size == 1:
            weights = {0: 1.0}
        elif name == 'box':
            last = size - 1 if i == below - 1 else 2 * i + 1
            for j in range(2 * i, last + 1):
                weights[j] = 1.0
        else:
            scale = size / below
            centre = (i + 0.5) * scale - 0.5
            reach = SUPPORT[name] * scale
            for j in range(math.floor(centre - reach), math.ceil(centre + reach) + 1):
                w = kernel(name, (j - centre) / scale)
                if w == 0:
                    continue
                k = j % size if edge == 'wrap' else min(max(j, 0), size - 1)
                weights[k] = weights.get(k, 0.0) + w
        total = sum(weights.values())
        out.append({j: w / total for j, w in weights.items()})
    return out


def to_linear(byte):
    s = byte / 255
    return s / 12.92 if s <= 0.04045 else ((s + 0.055) / 1.055) ** 2.4


def to_srgb(light):
    light = min(max(light, 0.0), 1.0)
    s = light * 12.92 if light <= 0.0031308 else 1.055 * light ** (1 / 2.4) - 0.055
    return round(s * 255)


def to_byte(value):
    return round(min(max(value, 0.0), 1.0) * 255)


def level_below(above, width, height, comps, name, edge, options):
    """The level below `above` (bytes), and its size, in doubles."""
    w2, h2 = max(1, width // 2), max(1, height // 2)
    across = axis_weights(name, edge, width, w2)
    up = axis_weights(name, edge, height, h2)
    has_alpha = comps % 2 == 0
    colour = comps - 1 if has_alpha else comps
    normal = 'normal' in options
    weighted = has_alpha and not normal and ('weighted' in options or 'premultiplied' in options)
    srgb = 'srgb' in options and not normal

    def decode(byte):
        if normal:
            return byte / 127.5 - 1
        return to_linear(byte) if srgb else byte / 255

    out = []
    for y in range(h2):
        for x in range(w2):
            sums = [0.0] * colour
            plain = [0.0] * colour
            alpha = 0.0
            for j, wy in up[y].items():
                for i, wx in across[x].items():
                    pixel = above[(j * width + i) * comps:(j * width + i + 1) * comps]
                    a = pixel[colour] / 255 if has_alpha else 1.0
                    for c in range(colour):
                        value = decode(pixel[c])
                        sums[c] += wx * wy * value * (a if weighted else 1.0)
                        plain[c] += wx * wy * value
                    alpha += wx * wy * a
            pixel = []
            alpha_byte = to_byte(alpha)
            if normal:
                length = math.sqrt(sum(v * v for v in sums[:3]))
                vector = [v / length for v in sums[:3]] if length > 1e-6 else [0, 0, 1]
                pixel = [min(max(round((v + 1) * 127.5), 0), 255) for v in vector]
            else:
                for c in range(colour):
                    value = sums[c]
                    if weighted:
                        value = plain[c] if alpha_byte == 0 else value / alpha
                    if 'premultiplied' in options:
                        value = min(max(value, 0.0), 1.0) * (alpha_byte / 255)
                    pixel.append(to_srgb(value) if srgb else to_byte(value))
            if has_alpha:
                pixel.append(alpha_byte)
            out.extend(pixel)
    return out, w2, h2


class Random:
    """The same numbers on every host."""

    def __init__(self, seed):
        self.state = seed

    def byte(self):
        self.state = (self.state * 1103515245 + 12345) % 2 ** 31
        return self.state >> 23


def make_picture(width, height, comps, options, seed):
    rng = Random(seed)
    pixels = []
    for y in range(height):
        for x in range(width):
            if 'normal' in options:
                nx, ny = math.sin(x * 0.7 + y * 0.2) * 0.8, math.cos(y * 0.9) * 0.5
                nz = math.sqrt(max(0.0, 1 - nx * nx - ny * ny))
                pixel = [round((v + 1) * 127.5) for v in (nx, ny, nz)]
            else:
                # Smooth where x is even, noise where it is odd: edges to ring on.
                smooth = (x * 255 // max(1, width - 1) + y * 37) % 256
                pixel = [smooth if (x + c) % 3 else rng.byte() for c in range(comps)]
            if comps % 2 == 0:
                # Wholly transparent, wholly opaque and in between.
                kind = rng.byte() % 4
                pixel = pixel[:comps - 1] + [[0, 255, rng.byte(), 128][kind]]
            elif 'normal' in options:
                pixel = pixel[:comps]
            pixels.extend(pixel)
    return pixels


def run_case(command, width, height, comps, name, edge, options, seed):
    picture = make_picture(width, height, comps, options, seed)
    args = command + [str(width), str(height), str(comps), name, edge] + list(options)
    got = subprocess.run(args, input=bytes(picture), capture_output=True, check=True).stdout
    above, w, h, at, worst = picture, width, height, 0, 0
    levels = 0
    while w > 1 or h > 1:
        expected, w2, h2 = level_below(above, w, h, comps, name, edge, options)
        ours = list(got[at:at + len(expected)])
        if len(ours) != len(expected):
            return f'{len(got)} bytes, too few for level {levels + 1}'
        for i, (a, b) in enumerate(zip(ours, expected)):
            worst = max(worst, abs(a - b))
            if abs(a - b) > 1:
                pixel, channel = divmod(i, comps)
                return (f'level {levels + 1} ({w2} x {h2}) pixel ({pixel % w2}, {pixel // w2}) '
                        f'channel {channel}: {a}, expected {b}')
        if 'normal' in options:
            for p in range(0, len(ours), comps):
                length = math.sqrt(sum((v / 127.5 - 1) ** 2 for v in ours[p:p + 3]))
                if abs(length - 1) > 0.015:
                    return f'level {levels + 1} pixel {p // comps}: length {length:.4f}'
        levels += 1
        at += len(expected)
        # The level above of a premultiplied level is not the straight one
        # the next was made from: only level 1 is checked.
        if 'premultiplied' in options:
            break
        above, w, h = ours, w2, h2
    return None


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__.split('\n\n')[1])
    sizes = [(16, 12), (23, 17), (9, 1), (1, 7), (5, 3)]
    option_sets = [((1, 2, 3, 4), ()), ((1, 2, 3, 4), ('srgb',)), ((2, 4), ('weighted',)),
                   ((4,), ('weighted', 'srgb')), ((2, 4), ('premultiplied',)),
                   ((4,), ('premultiplied', 'srgb')), ((3, 4), ('normal',))]
    failures = cases = 0
    seed = 1
    for name in ('box', 'kaiser', 'lanczos3', 'mitchell'):
        for edge in ('clamp', 'wrap'):
            for comps_list, options in option_sets:
                for comps in comps_list:
                    for width, height in sizes:
                        if name == 'box' and edge == 'wrap' and (width, height) != (23, 17):
                            continue  # the box reads nothing past the edge
                        seed += 1
                        cases += 1
                        problem = run_case(sys.argv[1:], width, height, comps, name, edge,
                                           options, seed)
                        if problem:
                            failures += 1
                            print(f'FAIL {name} {edge} {width} x {height} x {comps} '
                                  f'{" ".join(options)}: {problem}')
    print(f'{cases - failures} of {cases} cases within 1 of the double-precision levels')
    sys.exit(1 if failures else 0)


if __name__ == '__main__':
    main()
