#!/usr/bin/python3
"""Checks the image readers against Pillow on files written by Pillow and ImageMagick.

usage: conformance.py IMAGE_INFO WORKDIR [EMULATOR...]

Writes a corpus of BMP, PCX and TGA files into WORKDIR (emptied first),
makes sure each file is of the kind it claims to be, decodes it with
`IMAGE_INFO FILE --pam OUT` and again with Pillow, and compares the two
pixel for pixel. Each file is also decoded from memory, as
`IMAGE_INFO --name FILE - --pam OUT < FILE`, which must print and write
exactly what the path gave. Files the readers refuse must give their reason
on standard error, after the file's name, and `not loaded` on standard
output. The TGA and PCX variants only the options API reads are decoded with
`IMAGE_INFO --facts`, which must also give their variant and alpha verdict,
from the path and from a pipe, and are held to Pillow or ImageMagick,
whichever reads them. Prints the problems and one count line; exits 1 when
there is any problem.
"""

import collections
import concurrent.futures
import functools
import io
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

MODE_OF_TUPLE_TYPE = {'GRAYSCALE': 'L', 'GRAYSCALE_ALPHA': 'LA', 'RGB': 'RGB', 'RGB_ALPHA': 'RGBA'}
COMPONENTS = {'L': 1, 'LA': 2, 'RGB': 3, 'RGBA': 4}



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


def grey_alpha(size):
    return Image.frombytes('LA', size, picture_bytes(2, size))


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


def tga_right_to_left(data):
    """The same TGA said to store its rows right to left: the picture mirrored."""
    data[17] |= 0x10
    return data


def tga_map_first(first):
    def change(data):
        struct.pack_into('<H', data, 3, first)
        return data
    return change


def tga_rows_offset(data):
    map_length, entry_bits = struct.unpack_from('<HB', data, 5)
    return 18 + data[0] + map_length * ((entry_bits + 7) // 8)


PILLOW_TGA_FOOTER = b'\0' * 8 + b'TRUEVISION-XFILE.\0'
WIDE_INDEX_FIRST = 300


def tga_wide_indices(data):
    """An uncompressed colour-mapped TGA of Pillow's with each index i stored
    in 16 bits as i + 300, its map starting at index 300: the same picture."""
    assert data[2] == 1 and data[16] == 8 and data.endswith(PILLOW_TGA_FOOTER)
    start = tga_rows_offset(data)
    indices = data[start:-len(PILLOW_TGA_FOOTER)]
    wide = b''.join(struct.pack('<H', i + WIDE_INDEX_FIRST) for i in indices)
    data[16] = 16
    struct.pack_into('<H', data, 3, WIDE_INDEX_FIRST)
    return data[:start] + wide + data[-len(PILLOW_TGA_FOOTER):]


def tga_narrow_indices(data):
    """tga_wide_indices undone."""
    start = tga_rows_offset(data)
    wide = data[start:-len(PILLOW_TGA_FOOTER)]
    narrow = bytes(i - WIDE_INDEX_FIRST for i in struct.unpack(f'<{len(wide) // 2}H', wide))
    data[16] = 8
    struct.pack_into('<H', data, 3, 0)
    return data[:start] + narrow + data[-len(PILLOW_TGA_FOOTER):]


def tga_map_entries(bits):
    """A colour-mapped TGA of Pillow's (24-bit entries) with entries of
    `bits`: 32 with an alpha of their own, or 15."""
    def change(data):
        map_length = struct.unpack_from('<H', data, 5)[0]
        start = 18 + data[0]
        entries = data[start:start + 3 * map_length]
        wider = bytearray()
        for i in range(map_length):
            blue, green, red = entries[3 * i:3 * i + 3]
            if bits == 32:
                wider += bytes((blue, green, red, i * 37 % 256))
            else:
                wider += struct.pack('<H', (red >> 3) << 10 | (green >> 3) << 5 | blue >> 3)
        data[7] = bits
        data[17] |= 8 if bits == 32 else 0
        return data[:start] + wider + data[start + 3 * map_length:]
    return change


def tga_extension(attributes):
    """A TGA of Pillow's with an extension area of the attributes type
    `attributes` before its footer, which then names it."""
    def change(data):
        assert data.endswith(PILLOW_TGA_FOOTER)
        body = data[:-len(PILLOW_TGA_FOOTER)]
        area = bytearray(495)
        struct.pack_into('<H', area, 0, 495)
        area[494] = attributes
        return body + area + struct.pack('<II', len(body), 0) + PILLOW_TGA_FOOTER[8:]
    return change


def tga_16bit_colour_map_alpha(path, size):
    """Type 1 with 16-bit entries whose attribute bit is alpha, the
    descriptor counting one alpha bit."""
    tga_16bit_colour_map(path, size)
    with open(path, 'r+b') as file:
        file.seek(17)
        file.write(bytes((0x21,)))


# Oracles for the files Pillow alone does not read as ours do.

def magick_reference(path, fields, mode):
    """ImageMagick's decode, for the files Pillow misreads or cannot read."""
    with open(path, 'rb') as file:
        width, height = struct.unpack_from('<HH', file.read(18), 12)
    # ImageMagick 6 hands the rows out as stored until told to orient them.
    result = subprocess.run(['convert', path, '-auto-orient', '-depth', '8', 'rgba:-'],
                            capture_output=True, check=True)
    return Image.frombytes('RGBA', (width, height), result.stdout).convert(mode)


def pillow_opaque(path, fields, mode):
    """Pillow's decode with alpha 255: Pillow keeps the bytes the extension
    area says hold no alpha, ours makes them opaque."""
    image = pillow_reference(path, fields, mode)
    image.putalpha(255)
    return image


def pillow_of_narrowed_indices(path, fields, mode):
    with open(path, 'rb') as file:
        data = tga_narrow_indices(bytearray(file.read()))
    with Image.open(io.BytesIO(bytes(data))) as image:
        return image.convert(mode)


def pillow_with_attribute_alpha(path, fields, mode):
    """Pillow's colours of a top-left TGA through a 16-bit colour map, with
    alpha from each entry's attribute bit, which Pillow drops."""
    with open(path, 'rb') as file:
        data = file.read()
    map_length = struct.unpack_from('<H', data, 5)[0]
    width, height = struct.unpack_from('<HH', data, 12)
    start = 18 + data[0]
    entries = struct.unpack_from(f'<{map_length}H', data, start)
    indices = data[start + 2 * map_length:start + 2 * map_length + width * height]
    alpha = bytes(255 if i < map_length and entries[i] & 0x8000 else 0 for i in indices)
    image = pillow_reference(path, fields, mode)
    image.putalpha(Image.frombytes('L', (width, height), alpha))
    return image


def png_inside(path, size):
    rgb(size).save(path, format='PNG')


def bmp_os2_v2(data):
    """The same BMP with its 40-byte info header grown to OS/2 2.x's 64."""
    offset = struct.unpack_from('<I', data, 10)[0]
    struct.pack_into('<II', data, 10, offset + 24, 64)
    return data[:54] + bytes(24) + data[54:]


def bmp_run_length(bits):
    """RLE8 or RLE4 (`bits` 8 or 4), which only ImageMagick's RLE8 comes
    from a tool: runs, literal stretches, end-of-line codes and, in the
    flat rows, a delta past half the row and an end-of-line before its end.
    Palette entry 0 is black, which is what both readers make of what
    a delta or an early end of line skips."""
    def write(path, size):
        width, height = size
        colours = 1 << bits
        entries = [0, 0, 0] + random_palette(colours)[3:]
        indices = [v % colours for v in picture_bytes(1, size)]
        data = bytearray()
        for y in range(height - 1, -1, -1):
            row = indices[y * width:(y + 1) * width]
            end = width
            if y % 9 == 4:
                row[width // 3:width // 2] = [0] * (width // 2 - width // 3)
                row[3 * width // 4:] = [0] * (width - 3 * width // 4)
                end = 3 * width // 4
            x = 0
            while x < end:
                if x == width // 3 and y % 9 == 4 and width // 2 > x:
                    data += bytes((0, 2, width // 2 - x, 0))
                    x = width // 2
                    continue
                run = 1
                while x + run < end and run < 255 and row[x + run] == row[x]:
                    run += 1
                if run >= 3 or end - x < 3:
                    data += bytes((run, row[x] * 17 if bits == 4 else row[x]))
                    x += run
                    continue
                count = min(end - x, 255)
                stored = row[x:x + count]
                if bits == 4:
                    stored = [(stored[i] << 4) | (stored[i + 1] if i + 1 < count else 0)
                              for i in range(0, count, 2)]
                data += bytes((0, count)) + bytes(stored) + bytes(len(stored) % 2)
                x += count
            data += bytes((0, 0))
        data += bytes((0, 1))
        palette = b''.join(bytes((entries[3 * i + 2], entries[3 * i + 1], entries[3 * i], 0))
                           for i in range(colours))
        info = struct.pack('<IiiHHIIiiII', 40, width, height, 1, bits, 1 if bits == 8 else 2,
                           len(data), 2835, 2835, colours, 0)
        offset = 14 + len(info) + len(palette)
        with open(path, 'wb') as file:
            file.write(struct.pack('<2sIHHI', b'BM', offset + len(data), 0, 0, offset) + info +
                       palette + data)
    return write


def bmp_bit_fields(bits, masks):
    """Compression 3 after a 40-byte header, its masks following it, over
    picture_bytes; masks of every width and place, which no tool writes."""
    def write(path, size):
        width, height = size
        step = bits // 8
        noise = picture_bytes(4, size)
        stride = (step * width + 3) // 4 * 4
        rows = b''.join(b''.join(noise[4 * (y * width + x):4 * (y * width + x) + step]
                                 for x in range(width)).ljust(stride, b'\0')
                        for y in range(height))
        extra = struct.pack('<%dI' % len(masks), *masks)
        info = struct.pack('<IiiHHIIiiII', 40, width, height, 1, bits, 3 if len(masks) == 3 else 6,
                           len(rows), 2835, 2835, 0, 0)
        offset = 14 + len(info) + len(extra)
        with open(path, 'wb') as file:
            file.write(struct.pack('<2sIHHI', b'BM', offset + len(rows), 0, 0, offset) + info +
                       extra + rows)
    return write


# Header fields, for making sure each file is of the kind it claims.

def bmp_fields(data):
    if data[:2] != b'BM':
        return {'signature': data[:2]}
    info = struct.unpack_from('<I', data, 14)[0]
    if info == 12:
        return {'signature': b'BM', 'info': info, 'bits': struct.unpack_from('<H', data, 24)[0]}
    info, _, height, _, bits, compression = struct.unpack_from('<IiiHHI', data, 14)
    used = struct.unpack_from('<I', data, 46)[0]
    fields = {'signature': b'BM', 'info': info, 'bits': bits, 'compression': compression,
              'used': used, 'top_down': height < 0}
    if compression in (3, 6):
        masks = data[14 + 40:14 + 56] if info >= 56 else data[14 + info:14 + info + 16]
        fields['masks'] = struct.unpack('<4I', masks)[:3 if compression == 3 and info < 56 else 4]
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
    id_length, _, image_type, map_first, _, entry_size = struct.unpack_from('<BBBHHB', data)
    depth, descriptor = data[16], data[17]
    attributes = None
    if data.endswith(PILLOW_TGA_FOOTER[8:]):
        offset = struct.unpack_from('<I', data, len(data) - 26)[0]
        attributes = data[offset + 494] if offset else None
    return {'type': image_type, 'depth': depth, 'entry_size': entry_size, 'id_length': id_length,
            'top_left': bool(descriptor & 0x20), 'right': bool(descriptor & 0x10),
            'alpha_bits': descriptor & 0x0F, 'map_first': map_first, 'attributes': attributes}


FIELDS = {'bmp': bmp_fields, 'pcx': pcx_fields, 'tga': tga_fields}


# The corpus. A case has a name (which starts with its suffix), a writer, the
# header fields its files must have, and either the mode they decode to by
# our rules or the reason that refuses them.

Case = collections.namedtuple('Case', 'name write fields mode message sizes oracle alpha variant',
                              defaults=(None, None, None))


def decoded(name, write, fields, mode, sizes=SIZES):
    return Case(name, write, fields, mode, None, sizes)


def refused(name, write, fields, message):
    return Case(name, write, fields, None, message, REFUSAL_SIZES)


def every_variant(name, write, fields, mode, alpha='none', oracle=None, sizes=SIZES,
                  variant=None):
    """A case for the options API, whose alpha verdict is `alpha`, whose
    pixels `oracle` (path, fields, mode) gives, or Pillow, and whose facts
    name `variant` where it is given."""
    return Case(name, write, fields, mode, None, sizes, oracle, alpha, variant)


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

# What only the options API reads. Files neither tool writes are Pillow's,
# rewritten; each is held to the tool that reads it: Pillow takes neither the
# attribute bit nor 15- or 32-bit map entries, ImageMagick neither rows
# stored right to left nor grey with alpha.
EVERY_VARIANT = [
    # What the classic API reads, read alike.
    every_variant('tga-every-pillow-24-rle', pillow(rgb, compression='tga_rle'), {'type': 10},
                  'RGB'),
    every_variant('tga-every-pillow-32', pillow(rgba), {'type': 2, 'depth': 32}, 'RGBA',
                  'straight'),
    every_variant('tga-every-pillow-palette-rle',
                  pillow(palette(random_palette(200)), compression='tga_rle'), {'type': 9}, 'RGB'),
    every_variant('tga-every-pillow-grey', pillow(grey), {'type': 3, 'depth': 8}, 'L'),
    every_variant('tga-every-pillow-grey-rle-top',
                  pillow(grey, compression='tga_rle', orientation=1),
                  {'type': 11, 'top_left': True}, 'L'),
    every_variant('tga-every-pillow-la', pillow(grey_alpha), {'type': 3, 'depth': 16}, 'LA',
                  'straight'),
    every_variant('tga-every-pillow-la-rle', pillow(grey_alpha, compression='tga_rle'),
                  {'type': 11, 'depth': 16}, 'LA', 'straight'),
    every_variant('tga-every-magick-grey', magick(grey), {'type': 3, 'depth': 8}, 'L'),
    every_variant('tga-every-magick-grey-rle', magick(grey, '-compress', 'RLE'), {'type': 11},
                  'L'),
    every_variant('tga-every-magick-16-alpha', magick(rgba, '-depth', '5'),
                  {'type': 2, 'depth': 16, 'alpha_bits': 1}, 'RGBA', 'straight', magick_reference),
    every_variant('tga-every-magick-16-alpha-rle-top',
                  magick(rgba, '-depth', '5', '-compress', 'RLE', '-orient', 'TopLeft'),
                  {'type': 10, 'depth': 16, 'alpha_bits': 1, 'top_left': True}, 'RGBA',
                  'straight', magick_reference),
    every_variant('tga-every-map16-alpha', tga_16bit_colour_map_alpha,
                  {'type': 1, 'entry_size': 16, 'alpha_bits': 1}, 'RGBA', 'straight',
                  pillow_with_attribute_alpha),
    every_variant('tga-every-map32',
                  rewritten(pillow(palette(random_palette(200))), tga_map_entries(32)),
                  {'type': 1, 'entry_size': 32}, 'RGBA', 'straight', magick_reference),
    every_variant('tga-every-map32-rle',
                  rewritten(pillow(palette(random_palette(16)), compression='tga_rle'),
                            tga_map_entries(32)),
                  {'type': 9, 'entry_size': 32}, 'RGBA', 'straight', magick_reference),
    every_variant('tga-every-map15',
                  rewritten(pillow(palette(random_palette(200))), tga_map_entries(15)),
                  {'type': 1, 'entry_size': 15}, 'RGB', oracle=magick_reference),
    every_variant('tga-every-map-first',
                  rewritten(pillow(palette(random_palette(200))), tga_map_first(5)),
                  {'type': 1, 'map_first': 5}, 'RGB'),
    every_variant('tga-every-map-first-rle',
                  rewritten(pillow(palette(random_palette(200)), compression='tga_rle'),
                            tga_map_first(40)),
                  {'type': 9, 'map_first': 40}, 'RGB'),
    every_variant('tga-every-wide-indices',
                  rewritten(pillow(palette(random_palette(200))), tga_wide_indices),
                  {'type': 1, 'depth': 16, 'map_first': WIDE_INDEX_FIRST}, 'RGB',
                  oracle=pillow_of_narrowed_indices),
    every_variant('tga-every-pillow-24-right', rewritten(pillow(rgb), tga_right_to_left),
                  {'type': 2, 'right': True, 'top_left': False}, 'RGB'),
    every_variant('tga-every-pillow-24-rle-top-right',
                  rewritten(pillow(rgb, compression='tga_rle', orientation=1), tga_right_to_left),
                  {'type': 10, 'right': True, 'top_left': True}, 'RGB'),
    every_variant('tga-every-pillow-grey-rle-right',
                  rewritten(pillow(grey, compression='tga_rle'), tga_right_to_left),
                  {'type': 11, 'right': True}, 'L'),
    every_variant('tga-every-pillow-palette-top-right',
                  rewritten(pillow(palette(random_palette(200)), orientation=1),
                            tga_right_to_left),
                  {'type': 1, 'right': True, 'top_left': True}, 'RGB'),
    every_variant('tga-every-magick-32-top-right', magick(rgba, '-orient', 'TopRight'),
                  {'type': 2, 'depth': 32, 'right': True, 'top_left': True}, 'RGBA', 'straight'),
    every_variant('tga-every-magick-24-rle-bottom-right',
                  magick(rgb, '-compress', 'RLE', '-orient', 'BottomRight'),
                  {'type': 10, 'right': True, 'top_left': False}, 'RGB'),
    every_variant('tga-every-pillow-32-straight', rewritten(pillow(rgba), tga_extension(3)),
                  {'attributes': 3}, 'RGBA', 'straight'),
    every_variant('tga-every-pillow-32-rle-premultiplied',
                  rewritten(pillow(rgba, compression='tga_rle'), tga_extension(4)),
                  {'type': 10, 'attributes': 4}, 'RGBA', 'premultiplied'),
    every_variant('tga-every-pillow-32-no-alpha', rewritten(pillow(rgba), tga_extension(0)),
                  {'attributes': 0}, 'RGBA', oracle=pillow_opaque),
    every_variant('tga-every-pillow-la-rle-undefined-alpha',
                  rewritten(pillow(grey_alpha, compression='tga_rle'), tga_extension(2)),
                  {'type': 11, 'attributes': 2}, 'LA', oracle=pillow_opaque),
]

REFUSED = [
    refused('bmp-png-inside', png_inside, {'signature': b'\x89P'},
            'not a BMP file (it starts as a PNG file does)'),
    # A PNG's 'N' is no TGA image type, and its 'P' no PCX version.
    refused('tga-png-inside', png_inside, {'type': 78},
            'not a TGA file (it starts as a PNG file does)'),
    refused('pcx-png-inside', png_inside, {'version': 80},
            'not a PCX file (it starts as a PNG file does)'),
]

# BMP variants the classic API refuses, decoded by image-info (ReadImage with
# every variant) and compared as DECODED's are, or with ImageMagick where
# Pillow reads no such file (MAGICK_REFERENCE).
DECODED += [
    decoded('bmp-every-magick-rle8', magick(rgb, '-type', 'Palette'),
            {'bits': 8, 'compression': 1, 'info': 124}, 'RGB', MANY_COLOUR_SIZES),
    decoded('bmp-every-magick3-rle8', magick(rgb, '-type', 'Palette', prefix='BMP3:'),
            {'bits': 8, 'compression': 1, 'info': 40}, 'RGB', MANY_COLOUR_SIZES),
    decoded('bmp-every-magick-rle8-grey', magick(grey, '-compress', 'RLE'),
            {'bits': 8, 'compression': 1, 'grey_ramp': True}, 'L'),
    decoded('bmp-every-rle8-delta', bmp_run_length(8), {'bits': 8, 'compression': 1}, 'RGB'),
    decoded('bmp-every-rle4-delta', bmp_run_length(4), {'bits': 4, 'compression': 2}, 'RGB'),
    decoded('bmp-every-pillow-1bit', pillow(bilevel), {'bits': 1, 'compression': 0}, 'RGB'),
    decoded('bmp-every-magick-1bit',
            magick(palette(random_palette(2)), '-type', 'Palette', '-depth', '1'),
            {'bits': 1, 'compression': 0}, 'RGB'),
    decoded('bmp-every-magick-4bit',
            magick(palette(random_palette(12)), '-type', 'Palette', '-depth', '4'),
            {'bits': 4, 'compression': 0, 'used': 16}, 'RGB'),
    decoded('bmp-every-magick-4bit-top-down',
            rewritten(magick(palette(random_palette(12)), '-type', 'Palette', '-compress', 'None'),
                      bmp_top_down),
            {'bits': 4, 'top_down': True}, 'RGB'),
    decoded('bmp-every-16bit', bmp_16bit, {'bits': 16, 'compression': 0}, 'RGB'),
    decoded('bmp-every-magick-565', magick(rgb, '-define', 'bmp:subtype=RGB565'),
            {'bits': 16, 'compression': 3, 'masks': (0xf800, 0x7e0, 0x1f, 0)}, 'RGB'),
    decoded('bmp-every-magick-555-top-down',
            rewritten(magick(rgb, '-define', 'bmp:subtype=RGB555'), bmp_top_down),
            {'bits': 16, 'compression': 3, 'masks': (0x7c00, 0x3e0, 0x1f, 0), 'top_down': True},
            'RGB'),
    decoded('bmp-every-magick-argb4444', magick(rgba, '-define', 'bmp:subtype=ARGB4444'),
            {'bits': 16, 'compression': 3, 'masks': (0xf00, 0xf0, 0xf, 0xf000)}, 'RGBA'),
    decoded('bmp-every-magick-argb1555', magick(rgba, '-define', 'bmp:subtype=ARGB1555'),
            {'bits': 16, 'compression': 3, 'masks': (0x7c00, 0x3e0, 0x1f, 0x8000)}, 'RGBA'),
    decoded('bmp-every-magick-bitfields32', magick(rgba),
            {'bits': 32, 'compression': 3, 'masks': (0xff0000, 0xff00, 0xff, 0xff000000)},
            'RGBA'),
    decoded('bmp-every-bitfields-565-v3', bmp_bit_fields(16, (0xf800, 0x7e0, 0x1f)),
            {'info': 40, 'bits': 16, 'compression': 3}, 'RGB'),
    decoded('bmp-every-bitfields-bgrx-v3', bmp_bit_fields(32, (0xff0000, 0xff00, 0xff)),
            {'info': 40, 'bits': 32, 'compression': 3}, 'RGB'),
    decoded('bmp-every-magick2-24', magick(rgb, prefix='BMP2:'), {'info': 12, 'bits': 24}, 'RGB'),
    decoded('bmp-every-magick2-palette',
            magick(palette(random_palette(200)), '-type', 'Palette', prefix='BMP2:'),
            {'info': 12, 'bits': 8}, 'RGB'),
    decoded('bmp-every-magick2-4bit',
            magick(palette(random_palette(12)), '-type', 'Palette', prefix='BMP2:'),
            {'info': 12, 'bits': 4}, 'RGB'),
    decoded('bmp-every-magick2-1bit',
            magick(palette(random_palette(2)), '-type', 'Palette', prefix='BMP2:'),
            {'info': 12, 'bits': 1}, 'RGB'),
    decoded('bmp-every-os2-v2-24', rewritten(pillow(rgb), bmp_os2_v2), {'info': 64, 'bits': 24},
            'RGB'),
    decoded('bmp-every-os2-v2-palette', rewritten(pillow(palette(random_palette(200))), bmp_os2_v2),
            {'info': 64, 'bits': 8}, 'RGB'),
]
# Channel widths of the files above that Pillow does not read. ImageMagick
# widens a channel of n bits to 8 with the stored value in its top n bits,
# but not always by the same rule; the reference takes those bits and
# scales them as our reader does, v x 255 / (2^n - 1) rounded down.
# Pillow 9.4 also misreads delta codes, taking two bytes too many, and the
# last pixel of an odd literal stretch in RLE4.
MAGICK_REFERENCE = {'bmp-every-magick-argb4444': (4, 4, 4, 4),
                    'bmp-every-magick-argb1555': (5, 5, 5, 1),
                    'bmp-every-rle8-delta': (8, 8, 8),
                    'bmp-every-rle4-delta': (8, 8, 8)}


def magick_scaled(path, widths):
    pixels = subprocess.run(['convert', path, '-depth', '8', 'rgba:-' if len(widths) == 4
                             else 'rgb:-'], capture_output=True, check=True).stdout
    channels = len(widths)
    return bytes((value >> (8 - widths[i % channels])) * 255 // ((1 << widths[i % channels]) - 1)
                 for i, value in enumerate(pixels))

# The PCX variants only the options API reads, against Pillow, Pillow on the
# file with its version byte back at 5 (pillow_v5: Pillow reads 8-bit planes
# of version 5 only), or ImageMagick (magick_decoded), where Pillow reads no
# such file; each also names the variant the facts must give.

def pillow_converted(path, fields, mode):
    """Pillow's decode in `mode`, whatever Pillow's own mode (1 for a 1-bit file)."""
    with Image.open(path) as image:
        return image.convert(mode)


def magick_decoded(path, fields, mode):
    subprocess.run(['convert', path, path + '.png'], check=True, capture_output=True)
    return pillow_converted(path + '.png', fields, mode)


def pillow_v5(path, fields, mode):
    with open(path, 'rb') as file:
        data = pcx_version(5)(bytearray(file.read()))
    path += '.v5.pcx'
    with open(path, 'wb') as file:
        file.write(data)
    return pillow_reference(path, fields, mode)


PCX_EVERY_VARIANT = [
    # Pillow's and ours: a set bit is white, whatever the palettes say.
    every_variant('pcx-pillow-1bit', pillow(bilevel), {'version': 2, 'bits': 1, 'planes': 1}, 'L',
                  oracle=pillow_converted, variant='PCX version 2, 1 plane of 1 bit'),
    every_variant('pcx-pillow-1bit-v5', rewritten(pillow(bilevel), pcx_version(5)),
                  {'version': 5, 'bits': 1}, 'L', oracle=pillow_converted,
                  variant='PCX version 5, 1 plane of 1 bit'),
    every_variant('pcx-magick-1bit', magick(rgb, '-colors', '2', '-type', 'palette', '-depth', '1'),
                  {'version': 5, 'bits': 1, 'planes': 1, 'marker': True}, 'L',
                  oracle=pillow_converted, variant='PCX version 5, 1 plane of 1 bit'),
    every_variant('pcx-magick-palette-depth4',
                  magick(rgb, '-colors', '16', '-type', 'palette', '-depth', '4'),
                  {'bits': 8, 'planes': 1, 'marker': True}, 'RGB', sizes=MANY_COLOUR_SIZES,
                  variant='PCX version 5, 1 plane of 8 bits'),
    every_variant('pcx-magick-rgba', magick(rgba, '-type', 'TrueColorAlpha'),
                  {'bits': 8, 'planes': 4}, 'RGBA', 'straight', magick_decoded,
                  variant='PCX version 5, 4 planes of 8 bits'),
    every_variant('pcx-pillow-rgb', pillow(rgb), {'version': 5, 'planes': 3}, 'RGB',
                  sizes=PCX_RGB_SIZES, variant='PCX version 5, 3 planes of 8 bits'),
    every_variant('pcx-pillow-palette-v0',
                  rewritten(pillow(palette(random_palette(200))), pcx_version(0)),
                  {'version': 0, 'marker': True}, 'RGB', oracle=pillow_v5, sizes=LONG_FILE_SIZES,
                  variant='PCX version 0, 1 plane of 8 bits'),
    every_variant('pcx-pillow-grey-v3', rewritten(pillow(grey), pcx_version(3)),
                  {'version': 3, 'grey_ramp': True}, 'L', oracle=pillow_v5,
                  sizes=LONG_FILE_SIZES, variant='PCX version 3, 1 plane of 8 bits'),
    every_variant('pcx-pillow-rgb-v4', rewritten(pillow(rgb), pcx_version(4)),
                  {'version': 4, 'planes': 3}, 'RGB', oracle=pillow_v5, sizes=PCX_RGB_SIZES,
                  variant='PCX version 4, 3 planes of 8 bits'),
    # Pillow 9.4 takes each plane to end where its pixels do, not at
    # bytesPerLine, as for three planes of 8 bits: it reads the files
    # without padding alike, and ImageMagick every one.
    every_variant('pcx-4planes', pcx_packed(1, 4), {'bits': 1, 'planes': 4}, 'RGB',
                  oracle=magick_decoded, variant='PCX version 5, 4 planes of 1 bit'),
    every_variant('pcx-4planes-unpadded', pcx_packed(1, 4), {'bits': 1, 'planes': 4}, 'RGB',
                  sizes=[(16, 3), (301, 203)], variant='PCX version 5, 4 planes of 1 bit'),
    every_variant('pcx-2planes', pcx_packed(1, 2), {'bits': 1, 'planes': 2}, 'RGB',
                  oracle=magick_decoded, variant='PCX version 5, 2 planes of 1 bit'),
    every_variant('pcx-2planes-unpadded', pcx_packed(1, 2), {'bits': 1, 'planes': 2}, 'RGB',
                  sizes=[(16, 3), (301, 203)], variant='PCX version 5, 2 planes of 1 bit'),
    every_variant('pcx-3planes', pcx_packed(1, 3), {'bits': 1, 'planes': 3}, 'RGB',
                  oracle=magick_decoded, variant='PCX version 5, 3 planes of 1 bit'),
    every_variant('pcx-2bit', pcx_packed(2, 1), {'bits': 2, 'planes': 1}, 'RGB',
                  oracle=magick_decoded, variant='PCX version 5, 1 plane of 2 bits'),
    every_variant('pcx-4bit', pcx_packed(4, 1), {'bits': 4, 'planes': 1}, 'RGB',
                  oracle=magick_decoded, variant='PCX version 5, 1 plane of 4 bits'),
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
    if case.name in MAGICK_REFERENCE:
        theirs = magick_scaled(path, MAGICK_REFERENCE[case.name])
    else:
        theirs = pillow_reference(path, fields, mode).tobytes()
    if ours == theirs:
        return None
    x, y, our_pixel, their_pixel = first_difference(ours, theirs, width, COMPONENTS[mode])
    return f'pixel ({x}, {y}) from the top left: image-info {our_pixel}, Pillow {their_pixel}'


def compare_refused(name, path, fields, case, size, result):
    expected = (1, f'{name}: not loaded\n', f'image-info: {name}: {case.message}\n')
    if (result.returncode, result.stdout, result.stderr) != expected:
        return (f'image-info exited {result.returncode} with {result.stdout!r} '
                f'and {result.stderr!r}, expected {expected[1]!r} and {expected[2]!r}')
    if os.path.exists(path + '.pam'):
        return 'refused, yet a PAM file was written'
    return None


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


def compare_every_variant(image_info, workdir, name, path, fields, case, size):
    """None when image-info --facts decodes the file as the oracle does, from
    its path and from a pipe, with the alpha verdict (and variant) the case
    names."""
    result = subprocess.run([*image_info, '--facts', name, '--pam', name + '.pam'], cwd=workdir,
                            capture_output=True, text=True)
    components = COMPONENTS[case.mode]
    plural = '' if components == 1 else 's'
    expected = {'size': f'{size[0]}x{size[1]}, {components} component{plural}',
                'alpha': case.alpha, 'variant': case.variant}
    # "NAME: SIZE", then "NAME: FACT: VALUE".
    lines = [line.removeprefix(f'{name}: ') for line in result.stdout.splitlines()]
    told = dict(line.split(': ', 1) for line in lines[1:] if ': ' in line)
    told['size'] = lines[0] if lines else None
    wrong = any(value is not None and told.get(key) != value for key, value in expected.items())
    if (result.returncode, result.stderr) != (0, '') or wrong:
        return (f'image-info exited {result.returncode} with {result.stdout!r} and '
                f'{result.stderr!r}, expected {expected}')
    width, height, mode, ours = read_pam(path + '.pam')
    if (width, height, mode) != (*size, case.mode):
        return f'PAM is {width}x{height} {mode}, expected {size[0]}x{size[1]} {case.mode}'
    theirs = (case.oracle or pillow_reference)(path, fields, mode).tobytes()
    if ours != theirs:
        x, y, our_pixel, their_pixel = first_difference(ours, theirs, width, COMPONENTS[mode])
        return f'pixel ({x}, {y}) from the top left: ours {our_pixel}, the oracle {their_pixel}'
    piped = subprocess.run([*image_info, '--facts', '--name', name, '-', '--pam',
                            name + '.pipe.pam'], cwd=workdir, input=file_bytes(path),
                           capture_output=True)
    # Text read from a pipe keeps Windows' line ends, which text mode turned into \n above.
    if (piped.returncode, piped.stdout.decode().replace('\r\n', '\n'), piped.stderr) != \
            (0, result.stdout, b''):
        return f'from a pipe image-info gave {piped!r}, from its path {result.stdout!r}'
    if file_bytes(path + '.pipe.pam') != file_bytes(path + '.pam'):
        return 'from a pipe image-info wrote another PAM file than from its path'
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
        elif case.alpha:
            problem = compare_every_variant(image_info, workdir, name, path, fields, case, size)
        else:
            result = subprocess.run([*image_info, name, '--pam', name + '.pam'], cwd=workdir,
                                    capture_output=True, text=True)
            compare = compare_decoded if case.mode else compare_refused
            problem = compare(name, path, fields, case, size, result) or \
                compare_from_memory(image_info, workdir, name, result)
    except Exception as error:  # a tool or Pillow failing on one file names that file
        problem = f'{type(error).__name__}: {error}'
    return f'{name}: {problem}' if problem else None


def check_emulated(image_info, workdir, case, size):
    """check, and under an emulator once more where it fails: Wine, one start
    in a thousand or so, loses all a program printed, as compare-decoders.py
    knows; a file that really fails fails again."""
    problem = check(image_info, workdir, case, size)
    if problem and len(image_info) > 1:
        problem = check(image_info, workdir, case, size)
    return problem


def main():
    image_info, workdir = imagefiles.image_info_and_workdir(__doc__)
    cases = DECODED + REFUSED + EVERY_VARIANT + PCX_EVERY_VARIANT
    checks = [(case, size) for case in cases for size in case.sizes]
    # As many at once as this process has cores, which taskset may make fewer than the machine's.
    with concurrent.futures.ThreadPoolExecutor(len(os.sched_getaffinity(0))) as pool:
        problems = list(pool.map(lambda c: check_emulated(image_info, workdir, *c), checks))
    report('conformance', problems, 'matched')


if __name__ == '__main__':
    main()
