#!/usr/bin/env python3
"""DDS files of solid colours for the viewer's test, and where those colours
stand in a frame of it.

container_frames.py write FOLDER: writes cube.dds (six faces, each its own
colour), cubes.dds (a DX10 array of two cubes, one colour each), layers.dds (a
DX10 array of three layers) and upright.dds (cream above teal) into FOLDER.
container_frames.py check FRAME.png: whether a frame of the viewer shows them
unfolded and upright: the cube's cross with +Z in its middle, the cubes and
the layers left to right, cream above teal; else prints the centre of each colour found
and exits 1."""
import struct
import sys

from PIL import Image

SIZE = 16
COLOURS = {
    'red': (255, 0, 0), 'green': (0, 255, 0), 'blue': (0, 0, 255), 'yellow': (255, 255, 0),
    'magenta': (255, 0, 255), 'cyan': (0, 255, 255), 'orange': (255, 128, 0),
    'purple': (128, 0, 255), 'white': (255, 255, 255), 'cream': (255, 255, 128),
    'teal': (0, 128, 128), 'brown': (128, 64, 0), 'navy': (0, 0, 128),
}
# The cube's faces in the DDS order: +X, -X, +Y, -Y, +Z, -Z.
FACES = ['red', 'green', 'blue', 'yellow', 'magenta', 'cyan']
LAYERS = ['orange', 'purple', 'white']
CUBES = ['brown', 'navy']


def header(caps2, pixel_format):
    # DDSD_CAPS | HEIGHT | WIDTH | PIXELFORMAT; DDSCAPS_TEXTURE | COMPLEX.
    return (b'DDS ' + struct.pack('<7I', 124, 0x1007, SIZE, SIZE, 0, 0, 1) + bytes(44) +
            pixel_format + struct.pack('<4I', 0x1008, caps2, 0, 0) + bytes(4))


def image(rows):
    """SIZE x SIZE pixels, top row first, the colour of each row as rows(y) says."""
    return b''.join(bytes(rows(y)) * SIZE for y in range(SIZE))


def write(folder):
    bgra = struct.pack('<8I', 32, 0x41, 0, 32, 0xff0000, 0xff00, 0xff, 0xff000000)
    solid = lambda name: image(lambda y: (*reversed(COLOURS[name]), 255))
    with open(f'{folder}/cube.dds', 'wb') as file:
        file.write(header(0xfe00, bgra) + b''.join(solid(face) for face in FACES))
    with open(f'{folder}/upright.dds', 'wb') as file:
        file.write(header(0, bgra) + image(
            lambda y: (*reversed(COLOURS['cream' if y < SIZE // 2 else 'teal']), 255)))
    dx10 = struct.pack('<2I4s5I', 32, 4, b'DX10', 0, 0, 0, 0, 0)
    rgba = lambda name: image(lambda y: (*COLOURS[name], 255))
    # DXGI_FORMAT_R8G8B8A8_UNORM 2D textures: three layers, and two cubes
    # (DDS_RESOURCE_MISC_TEXTURECUBE), their faces cube by cube.
    with open(f'{folder}/layers.dds', 'wb') as file:
        file.write(header(0, dx10) + struct.pack('<5I', 28, 3, 0, len(LAYERS), 0) +
                   b''.join(rgba(layer) for layer in LAYERS))
    with open(f'{folder}/cubes.dds', 'wb') as file:
        file.write(header(0xfe00, dx10) + struct.pack('<5I', 28, 3, 4, len(CUBES), 0) +
                   b''.join(rgba(cube) * 6 for cube in CUBES))


def centres(frame):
    """Each colour's name and the centre (x, y downwards) of its pixels."""
    picture = Image.open(frame).convert('RGB')
    found = {}
    for index, pixel in enumerate(picture.getdata()):
        for name, colour in COLOURS.items():
            if all(abs(a - b) <= 8 for a, b in zip(pixel, colour)):
                found.setdefault(name, []).append(divmod(index, picture.width))
    return {name: (sum(x for _, x in places) / len(places), sum(y for y, _ in places) / len(places))
            for name, places in found.items() if len(places) >= 16}


def check(frame):
    at = centres(frame)
    if set(at) != set(COLOURS):
        sys.exit(f'colours missing: {sorted(set(COLOURS) - set(at))}; found {at}')
    near = lambda a, b: abs(a - b) <= 2
    left_to_right = lambda *names: all(
        at[a][0] < at[b][0] and near(at[a][1], at[b][1]) for a, b in zip(names, names[1:]))
    above = lambda *names: all(
        at[a][1] < at[b][1] and near(at[a][0], at[b][0]) for a, b in zip(names, names[1:]))
    if not (left_to_right('green', 'magenta', 'red', 'cyan') and above('blue', 'magenta', 'yellow')
            and left_to_right(*CUBES) and left_to_right(*LAYERS) and above('cream', 'teal')):
        sys.exit(f'not unfolded and upright: {at}')


if __name__ == '__main__':
    {'write': write, 'check': check}[sys.argv[1]](sys.argv[2])
