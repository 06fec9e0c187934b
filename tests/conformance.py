#!/usr/bin/python3
"""Checks the image readers against Pillow on files written by Pillow and ImageMagick.

usage: conformance.py IMAGE_INFO WORKDIR [EMULATOR...]

Writes a corpus of BMP, PCX and TGA files into WORKDIR (emptied first),
makes sure each file is of the kind it claims to be, decodes it with
`IMAGE_INFO FILE --pam OUT` and again with Pillow, and compares the two
pixel for pixel. Each file is also decoded from memory, as
`IMAGE_INFO --name FILE - --pam OUT < FILE`, which must print and write
exactly what the path gave. Files the readers refuse must print their message, or
nothing, and `not loaded`. Prints the problems and one count line; exits
1 when there is any problem.
"""

import collections
import concurrent.futures
import functools
import os
import random
import struct
import subprocess
import sys

from PIL import Image

from problems import report

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'test-support'))
import imagefiles  # noqa: E402

SIZES = [(1, 1), (3, 2), (6, 5), (301, 203)]
# ImageMagick writes pictures of 16 colours or fewer as 1- or 4-bit BMPs.
MANY_COLOUR_SIZES = [(37, 19), (301, 203)]
# Pillow 9.4 writes one-pixel-wide RGB PCX files without their last plane.
PCX_RGB_SIZES = SIZES[1:]
# Pillow seeks 769 bytes back from the end of a single-plane PCX file and
# fails on shorter ones.
LONG_FILE_SIZES = SIZES[-1:]
REFUSAL_SIZES = [(37, 19)]

MODE_OF_TUPLE_TYPE = {'GRAYSCALE': 'L', 'RGB': 'RGB', 'RGB_ALPHA': 'RGBA'}
COMPONENTS = {'L': 1, 'RGB': 3, 'RGBA': 4}

BMP_COMPRESSED = '[ERROR] This bitmap loader does not support compressed files (yet)\n'
BMP_DEPTH = '[ERROR] bitmap loader does not support this bit depth\n'
PCX_VERSION = '[ERROR] Only version 5 of the pcx file format is supported....\n'
TGA_GREY = '[ERROR] The file %s contains black & white data which is unsupported\n'
TGA_GREY_RLE = '[ERROR] The file %s contains compressed black & white data which is unsupported\n'


# Pictures: flat stretches (runs for the run-length encoders, whole flat rows
# among them), gradients and noise, so that swapped channels, reversed rows
# and shifted columns all show.

@functools.lru_cache(maxsize=None)
def picture_bytes(channels, size):
    width, height = size
    rng = random.Random(f'{channels} {width} {height}')
    flat = [bytes(rng.randrange(256) for _ in range(channels)) for _ in range(6)]
    out = bytearray()
    for y in range(height):
        for x in range(width):
            kind = (x // 7 + y // 4) % 3
            if y % 9 == 4:
                out += flat[y % 6]
            elif kind == 0:
                out += flat[(x // 7 + y) % 6]
            elif kind == 1:
                out += bytes((x * 255 // max(width - 1, 1) + 85 * c + 3 * y) % 256
                             for c in range(channels))
            else:
                out += rng.randbytes(channels)
    return bytes(out)


def grey(size):
    return Image.frombytes('L', size, picture_bytes(1, size))


def rgb(size):
    return Image.frombytes('RGB', size, picture_bytes(3, size))


def rgba(size):
    return Image.frombytes('RGBA', size, picture_bytes(4, size))


def rgb_alpha_zero(size):
    """RGBA whose alpha is 0 throughout: a 32-bit BMP as most writers leave it."""
    image = rgb(size).convert('RGBA')
    image.putalpha(0)
    return image


def bilevel(size):
    return grey(size).convert('1')


def random_palette(colours):
    rng = random.Random(f'palette {colours}')
    return [rng.randrange(256) for _ in range(3 * colours)]


def grey_ramp(entries):
    return [level for i in range(entries) for level in (i, i, i)]


def ramp_but_one():
    entries = grey_ramp(256)
    entries[3 * 100 + 1] = 99
    return entries


def palette(entries):
    """Colour-mapped pictures with the palette `entries` (red, green, blue, ...)."""
    colours = len(entries) // 3

    def make(size):
        image = Image.frombytes('P', size, bytes(v % colours for v in picture_bytes(1, size)))
        image.putpalette(entries)
        return image
    return make


# Writers: each makes the file `path` from a picture of `size`.

def pillow(picture, **options):
    def write(path, size):
        picture(size).save(path, **options)
    return write


def magick(picture, *options, prefix=''):
    def write(path, size):
        source = path + '.png'
        picture(size).save(source)
        result = subprocess.run(['convert', source, *options, prefix + path],
                                capture_output=True, text=True)
        if result.returncode:
            raise RuntimeError(f'convert failed: {result.stderr.strip()}')
        os.remove(source)
    return write


def rewritten(write, change):
    def rewrite(path, size):
        write(path, size)
        with open(path, 'rb') as file:
            data = bytearray(file.read())
        with open(path, 'wb') as file:
            file.write(change(data))
    return rewrite


def bmp_top_down(data):
    """The same BMP stored top row first, with a negative height."""
    offset = struct.unpack_from('<I', data, 10)[0]
    width, height, _, bits = struct.unpack_from('<iiHH', data, 18)
    stride = (width * bits + 31) // 32 * 4
    rows = [data[offset + r * stride:offset + (r + 1) * stride] for r in range(height)]
    struct.pack_into('<i', data, 22, -height)
    return data[:offset] + b''.join(reversed(rows)) + data[offset + height * stride:]


def bmp_colours_used_zero(data):
    struct.pack_into('<I', data, 46, 0)
    return data


def pcx_without_palette(data):
    return data[:-769]


def pcx_unmarked_palette(data):
    data[-769] = 0
    return data


def pcx_version(version):
    def change(data):
        data[1] = version
        return data
    return change


def pcx_packed(bits, planes):
    """Run-length PCX of `planes` planes of `bits` bits, which neither tool
    writes: random indices into the header's random 16 colours, each
    plane's line padded to an even length."""
    def write(path, size):
        width, height = size
        rng = random.Random(f'pcx {bits} {planes} {width} {height}')
        plane_bytes = (width * bits + 7) // 8
        line_bytes = plane_bytes + plane_bytes % 2
        data = bytearray()
        for y in range(height):
            indices = [rng.randrange(1 << (bits * planes)) for _ in range(width)]
            line = bytearray(planes * line_bytes)
            for x, index in enumerate(indices):
                for p in range(planes):
                    value = index >> (p * bits) & ((1 << bits) - 1)
                    line[p * line_bytes + x * bits // 8] |= value << (8 - bits - x * bits % 8)
            data += pcx_packets(line)
        header = struct.pack('<BBBBHHHHHH', 10, 5, 1, bits, 0, 0, width - 1, height - 1, 72, 72)
        header += rng.randbytes(48) + struct.pack('<BBhH', 0, planes, line_bytes, 1)
        with open(path, 'wb') as file:
            file.write(header.ljust(128, b'\0') + data)
    return write


def pcx_packets(line):
    """A scan line's run-length packets: runs of up to 63, single bytes of
    0xC0 and more as runs of one."""
    out, i = bytearray(), 0
    while i < len(line):
        run = 1
        while i + run < len(line) and run < 63 and line[i + run] == line[i]:
            run += 1
        if run > 1 or line[i] >= 0xC0:
            out.append(0xC0 | run)
        out.append(line[i])
        i += run
    return out


def bmp_16bit(path, size):
    """Uncompressed 16-bit BMP, which neither tool writes (ImageMagick uses bit fields)."""
    width, height = size
    stride = (2 * width + 3) // 4 * 4
    pixels = picture_bytes(3, size)
    rows = b''.join(pixels[2 * width * r:2 * width * (r + 1)].ljust(stride, b'\0')
                    for r in range(height))
    with open(path, 'wb') as file:
        file.write(imagefiles.bmp_header(width, height, 16, len(rows)) + rows)


def tga_16bit_colour_map(path, size):
    """Type 1 with 16-bit colour-map entries, which neither tool writes; the
    entries are random, attribute bit included."""
    width, height = size
    entries = 40
    colour_map = random.Random('16-bit map').randbytes(2 * entries)
    indices = bytes(v % entries for v in picture_bytes(1, size))
    header = imagefiles.tga_header(1, width, height, 8, entries, 16, 0x20)
    with open(path, 'wb') as file:
        file.write(header + colour_map + indices)


def png_named_bmp(path, size):
    rgb(size).save(path, format='PNG')


# Header fields, for making sure each file is of the kind it claims.

def bmp_fields(data):
    if data[:2] != b'BM':
        return {'signature': data[:2]}
    info, _, height, _, bits, compression = struct.unpack_from('<IiiHHI', data, 14)
    used = struct.unpack_from('<I', data, 46)[0]
    fields = {'signature': b'BM', 'info': info, 'bits': bits, 'compression': compression,
              'used': used, 'top_down': height < 0}
    if bits == 8:
        entries = 256 if used == 0 or used > 256 else used
        table = data[14 + info:14 + info + 4 * entries]
        fields['palette'] = entries
        fields['grey_ramp'] = entries == 256 and all(
            table[4 * i:4 * i + 3] == bytes((i, i, i)) for i in range(256))
    if bits == 32:
        offset = struct.unpack_from('<I', data, 10)[0]
        fields['alpha_stored'] = any(data[offset + 3::4])
    return fields


def pcx_fields(data):
    _, version, _, bits, x_min, _, x_max = struct.unpack_from('<BBBBHHH', data)
    planes, bytes_per_line = data[65], struct.unpack_from('<h', data, 66)[0]
    block = data[-769:]
    marker = len(block) == 769 and block[0] == 12
    return {'version': version, 'bits': bits, 'planes': planes,
            'padded_lines': bytes_per_line > x_max - x_min + 1, 'marker': marker,
            'grey_ramp': marker and block[1:] == bytes(grey_ramp(256))}


def tga_fields(data):
    id_length, _, image_type, _, _, entry_size = struct.unpack_from('<BBBHHB', data)
    depth, descriptor = data[16], data[17]
    return {'type': image_type, 'depth': depth, 'entry_size': entry_size, 'id_length': id_length,
            'top_left': bool(descriptor & 0x20)}


FIELDS = {'bmp': bmp_fields, 'pcx': pcx_fields, 'tga': tga_fields}


# The corpus. A case has a name (which starts with its suffix), a writer, the
# header fields its files must have, and either the mode they decode to by
# our rules or the message that refuses them ('' for silence).

Case = collections.namedtuple('Case', 'name write fields mode message sizes')


def decoded(name, write, fields, mode, sizes=SIZES):
    return Case(name, write, fields, mode, None, sizes)


def refused(name, write, fields, message):
    return Case(name, write, fields, None, message, REFUSAL_SIZES)


DECODED = [
    decoded('bmp-pillow-24', pillow(rgb), {'info': 40, 'bits': 24}, 'RGB'),
    decoded('bmp-pillow-32', pillow(rgba), {'bits': 32, 'compression': 0, 'alpha_stored': True},
            'RGBA'),
    decoded('bmp-pillow-32-alpha0', pillow(rgb_alpha_zero),
            {'bits': 32, 'compression': 0, 'alpha_stored': False}, 'RGBA'),
    decoded('bmp-pillow-grey', pillow(grey), {'bits': 8, 'grey_ramp': True}, 'L'),
    decoded('bmp-pillow-grey-used0', rewritten(pillow(grey), bmp_colours_used_zero),
            {'used': 0, 'grey_ramp': True}, 'L'),
    decoded('bmp-pillow-palette16', pillow(palette(random_palette(16))),
            {'bits': 8, 'palette': 16}, 'RGB'),
    decoded('bmp-pillow-palette200', pillow(palette(random_palette(200))),
            {'bits': 8, 'palette': 200}, 'RGB'),
    # A ramp of 16 entries is not the grey ramp: three components.
    decoded('bmp-pillow-ramp16', pillow(palette(grey_ramp(16))),
            {'palette': 16, 'grey_ramp': False}, 'RGB'),
    decoded('bmp-pillow-ramp-but-one', pillow(palette(ramp_but_one())),
            {'palette': 256, 'grey_ramp': False}, 'RGB'),
    decoded('bmp-pillow-24-top-down', rewritten(pillow(rgb), bmp_top_down),
            {'bits': 24, 'top_down': True}, 'RGB'),
    decoded('bmp-pillow-palette-top-down',
            rewritten(pillow(palette(random_palette(200))), bmp_top_down),
            {'bits': 8, 'top_down': True}, 'RGB'),
    decoded('bmp-magick-24', magick(rgb), {'info': 124, 'bits': 24, 'compression': 0}, 'RGB'),
    decoded('bmp-magick3-24', magick(rgb, prefix='BMP3:'), {'info': 40, 'bits': 24}, 'RGB'),
    decoded('bmp-magick-grey', magick(grey, '-compress', 'None'),
            {'bits': 8, 'compression': 0, 'grey_ramp': True}, 'L'),
    decoded('bmp-magick3-grey', magick(grey, '-compress', 'None', prefix='BMP3:'),
            {'info': 40, 'bits': 8, 'compression': 0, 'grey_ramp': True}, 'L'),
    decoded('bmp-magick-palette', magick(rgb, '-type', 'Palette', '-compress', 'None'),
            {'bits': 8, 'compression': 0, 'grey_ramp': False}, 'RGB', MANY_COLOUR_SIZES),
    decoded('bmp-magick3-palette',
            magick(rgb, '-type', 'Palette', '-compress', 'None', prefix='BMP3:'),
            {'info': 40, 'bits': 8, 'compression': 0, 'grey_ramp': False}, 'RGB',
            MANY_COLOUR_SIZES),

    decoded('pcx-pillow-rgb', pillow(rgb), {'version': 5, 'bits': 8, 'planes': 3}, 'RGB',
            PCX_RGB_SIZES),
    decoded('pcx-pillow-grey', pillow(grey), {'planes': 1, 'grey_ramp': True}, 'L'),
    decoded('pcx-pillow-palette', pillow(palette(random_palette(200))),
            {'planes': 1, 'marker': True, 'grey_ramp': False}, 'RGB'),
    # Without the palette block the indices are the pixels.
    decoded('pcx-pillow-unmarked-palette',
            rewritten(pillow(palette(random_palette(200))), pcx_unmarked_palette),
            {'planes': 1, 'marker': False}, 'L'),
    decoded('pcx-pillow-no-palette',
            rewritten(pillow(palette(random_palette(200))), pcx_without_palette),
            {'planes': 1, 'marker': False}, 'L', LONG_FILE_SIZES),
    decoded('pcx-magick-rgb', magick(rgb), {'version': 5, 'bits': 8, 'planes': 3}, 'RGB'),
    # ImageMagick writes greyscale pictures as three planes.
    decoded('pcx-magick-grey', magick(grey), {'planes': 3}, 'RGB'),
    decoded('pcx-magick-grey-ramp', magick(palette(grey_ramp(256)), '-type', 'Palette'),
            {'planes': 1, 'grey_ramp': True}, 'L'),
    decoded('pcx-magick-palette', magick(rgb, '-type', 'Palette'),
            {'planes': 1, 'marker': True, 'grey_ramp': False}, 'RGB'),

    decoded('tga-pillow-24', pillow(rgb), {'type': 2, 'depth': 24, 'top_left': False}, 'RGB'),
    decoded('tga-pillow-24-top', pillow(rgb, orientation=1), {'type': 2, 'top_left': True},
            'RGB'),
    decoded('tga-pillow-24-rle-id', pillow(rgb, compression='tga_rle', id_section=b'conformance'),
            {'type': 10, 'depth': 24, 'id_length': 11, 'top_left': False}, 'RGB'),
    decoded('tga-pillow-24-rle-top', pillow(rgb, compression='tga_rle', orientation=1),
            {'type': 10, 'top_left': True}, 'RGB'),
    decoded('tga-pillow-32', pillow(rgba), {'type': 2, 'depth': 32}, 'RGBA'),
    decoded('tga-pillow-32-rle-top', pillow(rgba, compression='tga_rle', orientation=1),
            {'type': 10, 'depth': 32, 'top_left': True}, 'RGBA'),
    decoded('tga-pillow-palette', pillow(palette(random_palette(200))),
            {'type': 1, 'entry_size': 24}, 'RGB'),
    decoded('tga-pillow-palette-rle-top',
            pillow(palette(random_palette(16)), compression='tga_rle', orientation=1),
            {'type': 9, 'top_left': True}, 'RGB'),
    decoded('tga-magick-24', magick(rgb), {'type': 2, 'depth': 24, 'top_left': False}, 'RGB'),
    decoded('tga-magick-24-top-id', magick(rgb, '-orient', 'TopLeft', '-set', 'comment', 'hello'),
            {'type': 2, 'top_left': True, 'id_length': 5}, 'RGB'),
    decoded('tga-magick-24-rle', magick(rgb, '-compress', 'RLE'), {'type': 10, 'depth': 24},
            'RGB'),
    decoded('tga-magick-32', magick(rgba), {'type': 2, 'depth': 32}, 'RGBA'),
    decoded('tga-magick-32-rle-top', magick(rgba, '-compress', 'RLE', '-orient', 'TopLeft'),
            {'type': 10, 'depth': 32, 'top_left': True}, 'RGBA'),
    decoded('tga-magick-palette', magick(rgb, '-type', 'Palette'),
            {'type': 1, 'entry_size': 24}, 'RGB'),
    decoded('tga-magick-palette-rle', magick(rgb, '-type', 'Palette', '-compress', 'RLE'),
            {'type': 9}, 'RGB'),
    decoded('tga-magick-16', magick(rgb, '-depth', '5'), {'type': 2, 'depth': 16}, 'RGB'),
    decoded('tga-magick-16-rle-top',
            magick(rgb, '-depth', '5', '-compress', 'RLE', '-orient', 'TopLeft'),
            {'type': 10, 'depth': 16, 'top_left': True}, 'RGB'),
    decoded('tga-map16', tga_16bit_colour_map, {'type': 1, 'entry_size': 16}, 'RGB'),
]

REFUSED = [
    refused('bmp-magick-rle8', magick(rgb, '-type', 'Palette'), {'bits': 8, 'compression': 1},
            BMP_COMPRESSED),
    refused('bmp-magick-bitfields32', magick(rgba), {'bits': 32, 'compression': 3},
            BMP_COMPRESSED),
    refused('bmp-magick-bitfields16', magick(rgb, '-define', 'bmp:subtype=RGB565'),
            {'bits': 16, 'compression': 3}, BMP_COMPRESSED),
    refused('bmp-pillow-1bit', pillow(bilevel), {'bits': 1, 'compression': 0}, BMP_DEPTH),
    refused('bmp-magick-4bit',
            magick(palette(random_palette(12)), '-type', 'Palette', '-compress', 'None'),
            {'bits': 4, 'compression': 0}, BMP_DEPTH),
    refused('bmp-16bit', bmp_16bit, {'bits': 16, 'compression': 0}, BMP_DEPTH),
    refused('bmp-png-inside', png_named_bmp, {'signature': b'\x89P'}, ''),
    refused('pcx-pillow-1bit', pillow(bilevel), {'version': 2, 'bits': 1}, PCX_VERSION),
    # A one-bit plane is narrower than a byte per pixel.
    refused('pcx-pillow-1bit-v5', rewritten(pillow(bilevel), pcx_version(5)),
            {'version': 5, 'bits': 1}, ''),
    refused('tga-pillow-grey', pillow(grey), {'type': 3}, TGA_GREY),
    refused('tga-magick-grey-rle', magick(grey, '-compress', 'RLE'), {'type': 11}, TGA_GREY_RLE),
]

# Variants only the second way reads, through read-image-pam (ReadImage
# with every variant), against Pillow ('pillow'), Pillow on the file with
# its version byte back at 5 ('pillow-v5'; Pillow reads 8-bit planes of
# version 5 only), or ImageMagick ('magick'), where Pillow reads no such
# file. Each also names the variant the facts must give.

SecondWayCase = collections.namedtuple('SecondWayCase', 'name write fields mode variant oracle sizes')


def every_variant(name, write, fields, mode, variant, oracle='pillow', sizes=SIZES):
    return SecondWayCase(name, write, fields, mode, variant, oracle, sizes)


EVERY_VARIANT = [
    # Pillow's and ours: a set bit is white, whatever the palettes say.
    every_variant('pcx-pillow-1bit', pillow(bilevel), {'version': 2, 'bits': 1, 'planes': 1}, 'L',
                  'PCX version 2, 1 plane of 1 bit'),
    every_variant('pcx-pillow-1bit-v5', rewritten(pillow(bilevel), pcx_version(5)),
                  {'version': 5, 'bits': 1}, 'L', 'PCX version 5, 1 plane of 1 bit'),
    every_variant('pcx-magick-1bit', magick(rgb, '-colors', '2', '-type', 'palette', '-depth', '1'),
                  {'version': 5, 'bits': 1, 'planes': 1, 'marker': True}, 'L',
                  'PCX version 5, 1 plane of 1 bit'),
    every_variant('pcx-magick-palette-depth4',
                  magick(rgb, '-colors', '16', '-type', 'palette', '-depth', '4'),
                  {'bits': 8, 'planes': 1, 'marker': True}, 'RGB',
                  'PCX version 5, 1 plane of 8 bits', sizes=MANY_COLOUR_SIZES),
    every_variant('pcx-magick-rgba', magick(rgba, '-type', 'TrueColorAlpha'),
                  {'bits': 8, 'planes': 4}, 'RGBA', 'PCX version 5, 4 planes of 8 bits', 'magick'),
    every_variant('pcx-pillow-rgb', pillow(rgb), {'version': 5, 'planes': 3}, 'RGB',
                  'PCX version 5, 3 planes of 8 bits', sizes=PCX_RGB_SIZES),
    every_variant('pcx-pillow-palette-v0',
                  rewritten(pillow(palette(random_palette(200))), pcx_version(0)),
                  {'version': 0, 'marker': True}, 'RGB', 'PCX version 0, 1 plane of 8 bits',
                  'pillow-v5', LONG_FILE_SIZES),
    every_variant('pcx-pillow-grey-v3', rewritten(pillow(grey), pcx_version(3)),
                  {'version': 3, 'grey_ramp': True}, 'L', 'PCX version 3, 1 plane of 8 bits',
                  'pillow-v5', LONG_FILE_SIZES),
    every_variant('pcx-pillow-rgb-v4', rewritten(pillow(rgb), pcx_version(4)),
                  {'version': 4, 'planes': 3}, 'RGB', 'PCX version 4, 3 planes of 8 bits',
                  'pillow-v5', PCX_RGB_SIZES),
    # Pillow 9.4 takes each plane to end where its pixels do, not at
    # bytesPerLine, as for three planes of 8 bits: it reads the files
    # without padding alike, and ImageMagick every one.
    every_variant('pcx-4planes', pcx_packed(1, 4), {'bits': 1, 'planes': 4}, 'RGB',
                  'PCX version 5, 4 planes of 1 bit', 'magick'),
    every_variant('pcx-4planes-unpadded', pcx_packed(1, 4), {'bits': 1, 'planes': 4}, 'RGB',
                  'PCX version 5, 4 planes of 1 bit', sizes=[(16, 3), (301, 203)]),
    every_variant('pcx-2planes', pcx_packed(1, 2), {'bits': 1, 'planes': 2}, 'RGB',
                  'PCX version 5, 2 planes of 1 bit', 'magick'),
    every_variant('pcx-2planes-unpadded', pcx_packed(1, 2), {'bits': 1, 'planes': 2}, 'RGB',
                  'PCX version 5, 2 planes of 1 bit', sizes=[(16, 3), (301, 203)]),
    every_variant('pcx-3planes', pcx_packed(1, 3), {'bits': 1, 'planes': 3}, 'RGB',
                  'PCX version 5, 3 planes of 1 bit', 'magick'),
    every_variant('pcx-2bit', pcx_packed(2, 1), {'bits': 2, 'planes': 1}, 'RGB',
                  'PCX version 5, 1 plane of 2 bits', 'magick'),
    every_variant('pcx-4bit', pcx_packed(4, 1), {'bits': 4, 'planes': 1}, 'RGB',
                  'PCX version 5, 1 plane of 4 bits', 'magick'),
]


def read_pam(path):
    with open(path, 'rb') as file:
        data = file.read()
    end = data.index(b'ENDHDR\n') + len(b'ENDHDR\n')
    header = dict(line.split(' ', 1) for line in data[:end].decode().splitlines()[1:-1])
    return (int(header['WIDTH']), int(header['HEIGHT']),
            MODE_OF_TUPLE_TYPE[header['TUPLTYPE']], data[end:])


def rgb_from_scan_lines(image):
    """Has Pillow decode the scan lines of a three-plane PCX file as one grey
    picture, and takes each plane's first `width` bytes from them."""
    decoder, _, offset, (_, line_bytes) = image.tile[0]
    width, height = image.size
    image.mode, image._size = 'L', (line_bytes, height)
    image.tile = [(decoder, (0, 0, line_bytes, height), offset, ('L', line_bytes))]
    plane = line_bytes // 3
    return Image.merge('RGB', [image.crop((p * plane, 0, p * plane + width, height))
                               for p in range(3)])


def pillow_reference(path, fields, mode):
    with Image.open(path) as image:
        if image.format == 'BMP' and fields['bits'] == 32 and fields['alpha_stored']:
            # Pillow takes the fourth byte of an uncompressed 32-bit BMP for
            # padding (BGRX), and so opaque, as our reader does when every
            # one is 0; otherwise ours keeps it as alpha.
            image.mode = 'RGBA'
            image.tile = [(decoder, box, offset, ('BGRA',) + args[1:])
                          for decoder, box, offset, args in image.tile]
        if image.format == 'PCX' and fields['planes'] == 3 and fields['padded_lines']:
            # Pillow 9.4 takes each plane of a scan line to be `width` bytes
            # long, not bytesPerLine, which shifts the planes of padded lines.
            image = rgb_from_scan_lines(image)
        if mode == 'L' and image.mode != 'L':
            raise ValueError(f'Pillow reads a {image.mode} picture where ours has one component')
        return image.convert(mode)


def first_difference(ours, theirs, width, channels):
    index = next(i for i, (a, b) in enumerate(zip(ours, theirs)) if a != b) // channels
    pixel = slice(index * channels, (index + 1) * channels)
    return index % width, index // width, tuple(ours[pixel]), tuple(theirs[pixel])


def compare_decoded(name, path, fields, case, size, result):
    components = COMPONENTS[case.mode]
    plural = '' if components == 1 else 's'
    line = f'{name}: {size[0]}x{size[1]}, {components} component{plural}\n'
    if (result.returncode, result.stdout, result.stderr) != (0, line, ''):
        return (f'image-info exited {result.returncode} with {result.stdout!r} '
                f'and {result.stderr!r}, expected {line!r}')
    width, height, mode, ours = read_pam(path + '.pam')
    if (width, height, mode) != (*size, case.mode):
        return f'PAM is {width}x{height} {mode}, expected {size[0]}x{size[1]} {case.mode}'
    theirs = pillow_reference(path, fields, mode).tobytes()
    if ours == theirs:
        return None
    x, y, our_pixel, their_pixel = first_difference(ours, theirs, width, COMPONENTS[mode])
    return f'pixel ({x}, {y}) from the top left: image-info {our_pixel}, Pillow {their_pixel}'


def compare_refused(name, path, fields, case, size, result):
    output = case.message.replace('%s', name) + f'{name}: not loaded\n'
    if (result.returncode, result.stdout, result.stderr) != (1, output, ''):
        return (f'image-info exited {result.returncode} with {result.stdout!r} '
                f'and {result.stderr!r}, expected {output!r}')
    if os.path.exists(path + '.pam'):
        return 'refused, yet a PAM file was written'
    return None


def second_way_reference(path, fields, case):
    """The oracle's decode of the file at `path`, as bytes of `case.mode`."""
    if case.oracle == 'magick':
        subprocess.run(['convert', path, path + '.png'], check=True, capture_output=True)
        with Image.open(path + '.png') as image:
            return image.convert(case.mode).tobytes()
    if case.oracle == 'pillow-v5':
        with open(path, 'rb') as file:
            data = pcx_version(5)(bytearray(file.read()))
        path += '.v5.pcx'
        with open(path, 'wb') as file:
            file.write(data)
    if fields['bits'] == 1 and fields['planes'] == 1:
        with Image.open(path) as image:
            return image.convert(case.mode).tobytes()
    return pillow_reference(path, fields, case.mode).tobytes()


def check_every_variant(read_image, workdir, case, size):
    """Returns None when read-image-pam decodes the file of `case` at `size`
    as its oracle does, else what is wrong."""
    name = f'{case.name}-{size[0]}x{size[1]}.{case.name[:3]}'
    path = os.path.join(workdir, name)
    try:
        case.write(path, size)
        with open(path, 'rb') as file:
            fields = FIELDS[name[-3:]](file.read())
        wrong = {key: fields.get(key) for key, value in case.fields.items()
                 if fields.get(key) != value}
        components = COMPONENTS[case.mode]
        line = (f'{name}: {size[0]}x{size[1]}, {components} '
                f'component{"" if components == 1 else "s"}, {case.variant}\n')
        if wrong:
            return f'{name}: corpus file is not what it claims: {wrong}, expected {case.fields}'
        result = subprocess.run([*read_image, name, name + '.every.pam'], cwd=workdir,
                                capture_output=True, text=True)
        if (result.returncode, result.stdout, result.stderr) != (0, line, ''):
            return (f'{name}: read-image-pam exited {result.returncode} with {result.stdout!r} '
                    f'and {result.stderr!r}, expected {line!r}')
        width, height, mode, ours = read_pam(path + '.every.pam')
        theirs = second_way_reference(path, fields, case)
        if ours == theirs:
            return None
        x, y, our_pixel, their_pixel = first_difference(ours, theirs, width, components)
        return (f'{name}: pixel ({x}, {y}) from the top left: ReadImage {our_pixel}, '
                f'{case.oracle} {their_pixel}')
    except Exception as error:  # a tool or Pillow failing on one file names that file
        return f'{name}: {type(error).__name__}: {error}'


def file_bytes(path):
    """The bytes at `path`, or None when there is no such file."""
    if not os.path.exists(path):
        return None
    with open(path, 'rb') as file:
        return file.read()


def compare_from_memory(image_info, workdir, name, from_path):
    """None when image-info, given the file on standard input, does what it did with its path."""
    with open(os.path.join(workdir, name), 'rb') as given:
        result = subprocess.run([*image_info, '--name', name, '-', '--pam', name + '.memory.pam'],
                                cwd=workdir, stdin=given, capture_output=True, text=True)
    got = (result.returncode, result.stdout, result.stderr)
    expected = (from_path.returncode, from_path.stdout, from_path.stderr)
    if got != expected:
        return f'from memory image-info gave {got!r}, from its path {expected!r}'
    path = os.path.join(workdir, name)
    if file_bytes(path + '.memory.pam') != file_bytes(path + '.pam'):
        return 'from memory image-info wrote another PAM file than from its path'
    return None


def check(image_info, workdir, case, size):
    """Returns None when the file of `case` at `size` conforms, else what is wrong."""
    name = f'{case.name}-{size[0]}x{size[1]}.{case.name[:3]}'
    path = os.path.join(workdir, name)
    try:
        case.write(path, size)
        with open(path, 'rb') as file:
            fields = FIELDS[name[-3:]](file.read())
        wrong = {key: fields.get(key) for key, value in case.fields.items()
                 if fields.get(key) != value}
        if wrong:
            problem = f'corpus file is not what it claims: {wrong}, expected {case.fields}'
        else:
            result = subprocess.run([*image_info, name, '--pam', name + '.pam'], cwd=workdir,
                                    capture_output=True, text=True)
            compare = compare_decoded if case.mode else compare_refused
            problem = compare(name, path, fields, case, size, result) or \
                compare_from_memory(image_info, workdir, name, result)
    except Exception as error:  # a tool or Pillow failing on one file names that file
        problem = f'{type(error).__name__}: {error}'
    return f'{name}: {problem}' if problem else None


def main():
    image_info, workdir = imagefiles.image_info_and_workdir(__doc__)
    checks = [(case, size) for case in DECODED + REFUSED for size in case.sizes]
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count()) as pool:
        problems = list(pool.map(lambda c: check(image_info, workdir, *c), checks))
        read_image = [*image_info[:-1], os.environ.get('QUORVANE_READ_IMAGE_PAM', 'read-image-pam')]
        problems += pool.map(lambda c: check_every_variant(read_image, workdir, *c),
                             [(case, size) for case in EVERY_VARIANT for size in case.sizes])
    report('conformance', problems, 'matched')


if __name__ == '__main__':
    main()
