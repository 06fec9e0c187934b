#!/usr/bin/python3
"""Checks the DDS writer and reader against Pillow, ImageMagick and NVIDIA Texture Tools.

usage: container_peers.py CONTAINER_PROBE WORKDIR [EMULATOR...]

DDS files built here, of the forms we read that our writer does not write
(colour padded to 32 bits, DXT1 with punch-through alpha), decode to the
pixels Pillow and ImageMagick give where they read them. Every DDS file the probe writes (our compressor's BC1, BC3, BC4, BC5 and
uncompressed pixels, legacy and DX10 headers, with mip maps) is read back
by Pillow, and where it reads the format by ImageMagick, to the pixels our
own decode gives. DDS files written by ImageMagick (DXT1, DXT5, mip maps)
and by nvcompress (BC1 to BC5) load to pixels within block-compression
error of what the tools were given. Prints the problems and one count
line; exits 1 when there is any problem.
"""

import os
import shutil
import struct
import subprocess
import sys

from PIL import Image

from problems import report

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'test-support'))
import imagefiles  # noqa: E402

# Largest per-channel error a block format may leave on the smooth pictures below.
BLOCK_ERROR = {'bc1': 48, 'bc2': 48, 'bc3': 48, 'bc4': 12, 'bc5': 12}
MODE = {1: 'L', 2: 'LA', 3: 'RGB', 4: 'RGBA'}


def picture(size, components):
    """Smooth ramps with a little structure: compressible within a small error."""
    width, height = size
    out = bytearray()
    for y in range(height):
        for x in range(width):
            values = ((x * 255) // max(width - 1, 1), (y * 255) // max(height - 1, 1),
                      ((x + y) * 255) // max(width + height - 2, 1), 255 - (x * 200) // max(width - 1, 1))
            out += bytes(values[:components])
    return Image.frombytes(MODE[components], size, bytes(out))


class Checker:
    def __init__(self, probe, work, emulator):
        self.probe = [*emulator, probe]
        self.work = work

    def run(self, *args):
        return subprocess.run([*self.probe, *args], capture_output=True, text=True)

    def decode(self, path, level=0):
        """Our pixels of a level, top row first, and the probe's facts line."""
        raw = path + f'.level{level}.raw'
        done = self.run('decode', path, str(level), '0', '0', raw)
        if done.returncode != 0:
            return None, f'status {done.returncode}: {done.stderr.strip()}'
        with open(raw, 'rb') as f:
            pixels = f.read()
        facts = done.stdout.split()
        width, height, components = int(facts[0]), int(facts[1]), int(facts[2])
        return Image.frombytes(MODE[components], (width, height), pixels), facts

    def write(self, kind, fmt, image, name, mipmaps):
        raw = os.path.join(self.work, name + '.raw')
        with open(raw, 'wb') as f:
            f.write(image.tobytes())
        path = os.path.join(self.work, name)
        components = len(image.getbands())
        args = ['write', kind, fmt, str(image.width), str(image.height), str(components), raw, path]
        done = self.run(*(args + (['mipmaps'] if mipmaps else [])))
        return path if done.returncode == 0 else None


def channels(image, bands):
    return [image.getchannel(band) for band in bands]


def largest_difference(ours, theirs, bands):
    worst = 0
    for a, b in zip(channels(ours, bands), channels(theirs, bands)):
        pairs = zip(a.tobytes(), b.tobytes())
        worst = max([worst] + [abs(p - q) for p, q in pairs])
    return worst


# What each of our decoded formats is held to in Pillow's image: its bands.
OUR_BANDS = {'bc1': ('RGB', 'RGB'), 'bc3': ('RGBA', 'RGBA'), 'bc4': ('L', 'L'), 'bc5': ('LA', 'RG')}


def check_ours(checker, kind, fmt, components, size, mipmaps):
    """A file we write, read back by Pillow and ImageMagick to our own decode."""
    name = f'ours-{kind}-{fmt}-{components}-{size[0]}x{size[1]}{"-mips" if mipmaps else ""}.dds'
    source = picture(size, components)
    path = checker.write(kind, fmt, source, name, mipmaps)
    if path is None:
        return f'{name}: the probe did not write it'
    ours, facts = checker.decode(path)
    if ours is None:
        return f'{name}: we do not read back what we wrote: {facts}'
    if mipmaps and int(facts[4]) < 2:
        return f'{name}: {facts[4]} levels written'
    try:
        with Image.open(path) as opened:
            opened.load()
            theirs = opened.copy()
    except Exception as error:  # noqa: BLE001 - any refusal is the finding
        return f'{name}: Pillow cannot read it: {error}'
    if fmt.startswith('pixels'):
        our_bands = their_bands = ours.getbands()
        if theirs.mode != ours.mode:
            return f'{name}: Pillow reads {theirs.mode}, we {ours.mode}'
    else:
        our_bands, their_bands = OUR_BANDS[fmt]
        our_bands = tuple(ours.getbands()) if fmt != 'bc5' else ('L', 'A')
    if theirs.size != ours.size:
        return f'{name}: Pillow reads {theirs.size}, we {ours.size}'
    for ours_band, their_band in zip(our_bands, their_bands):
        if ours.getchannel(ours_band).tobytes() != theirs.getchannel(their_band).tobytes():
            return f'{name}: Pillow decodes band {their_band} otherwise than we do'
    if fmt == 'bc1' and theirs.mode == 'RGBA' and min(theirs.getchannel('A').tobytes()) != 255:
        return f'{name}: Pillow finds transparent pixels in our BC1'
    # ImageMagick reads DXT1, DXT5 and uncompressed colour blue first (it
    # ignores the masks); its own interpolation rounds otherwise than Mesa's,
    # by a step at most.
    if kind == 'dds' and fmt in ('bc1', 'bc3', 'pixels-bgr') and shutil.which('convert'):
        magick = subprocess.run(['convert', path + '[0]', '-depth', '8', 'rgba:-'], capture_output=True)
        if magick.returncode != 0:
            return f'{name}: ImageMagick cannot read it: {magick.stderr.decode().strip()}'
        read = Image.frombytes('RGBA', ours.size, magick.stdout)
        tolerance = 0 if fmt.startswith('pixels') else 3
        worst = largest_difference(ours.convert('RGBA'), read, 'RGB')
        if worst > tolerance:
            return f'{name}: ImageMagick decodes it up to {worst} away from us'
    return None


def check_theirs(checker, tool, fmt, size, mipmaps):
    """A file another tool wrote, loaded by us to within block error of its input."""
    name = f'{tool}-{fmt}-{size[0]}x{size[1]}.dds'
    source = picture(size, 4)
    png = os.path.join(checker.work, name + '.png')
    source.save(png)
    path = os.path.join(checker.work, name)
    if tool == 'magick':
        compression = {'bc1': 'dxt1', 'bc3': 'dxt5'}[fmt]
        command = ['convert', png, '-define', f'dds:compression={compression}',
                   '-define', f'dds:mipmaps={3 if mipmaps else 0}', path]
    else:
        command = ['nvcompress', f'-{fmt}'] + ([] if mipmaps else ['-nomips']) + [png, path]
    made = subprocess.run(command, capture_output=True, text=True)
    if made.returncode != 0:
        return f'{name}: {tool} failed: {made.stderr.strip()}'
    ours, facts = checker.decode(path)
    if ours is None:
        return f'{name}: we cannot read it: {facts}'
    if mipmaps and int(facts[4]) < 2:
        return f'{name}: {facts[4]} levels read, mip maps asked'
    # nvcompress makes BC4 of the alpha channel.
    bands = {'bc1': 'RGB', 'bc2': 'RGBA', 'bc3': 'RGBA', 'bc4': 'A' if tool == 'nvcompress' else 'R', 'bc5': 'RG'}[fmt]
    ours_as = {1: 'L', 2: 'LA'}.get(len(ours.getbands()))
    if ours_as:
        # One or two components: BC4's red, BC5's red and green.
        ours = Image.merge('RGBA', [ours.getchannel(0), ours.getchannel(len(ours.getbands()) - 1),
                                    ours.getchannel(0), ours.getchannel(0)])
    worst = largest_difference(ours.convert('RGBA'), source, bands)
    if worst > BLOCK_ERROR[fmt]:
        return f'{name}: level 0 lies up to {worst} from the picture {tool} was given ({facts[3]})'
    for level in range(1, int(facts[4])):
        smaller, level_facts = checker.decode(path, level)
        expected = (max(size[0] >> level, 1), max(size[1] >> level, 1))
        if smaller is None or smaller.size != expected:
            return f'{name}: level {level} is not {expected}: {level_facts}'
    return None


def masks(flags, bits, red, green, blue, alpha):
    return struct.pack('<2I4s5I', 32, flags, b'\0\0\0\0', bits, red, green, blue, alpha)


# 5 x 3 pixels of red, green, blue; DXT1 blocks side by side, each row's
# indices 0, 1, 2, 3: four colours, three (index 3 transparent), three of one colour.
PIXELS = [(17 * i, 255 - 9 * i, (40 * i) % 256) for i in range(15)]
DXT1_BLOCKS = [0x00, 0xF8, 0x1F, 0x00] + [0xE4] * 4 + [0x1F, 0x00, 0x00, 0xF8] + [0xE4] * 4 + \
    [0xE0, 0x07, 0xE0, 0x07] + [0xE4] * 4
RGB, NO_ALPHA = 0x40, 0
# Name, file, and the peers that read it; where none does, it holds PIXELS with alpha 255.
BUILT = [
    ('bgrx.dds', imagefiles.dds(5, 3, 1, masks(RGB, 32, 0xFF0000, 0xFF00, 0xFF, NO_ALPHA),
                                [v for r, g, b in PIXELS for v in (b, g, r, 7)]), ('magick',)),
    ('rgbx.dds', imagefiles.dds(5, 3, 1, masks(RGB, 32, 0xFF, 0xFF00, 0xFF0000, NO_ALPHA),
                                [v for r, g, b in PIXELS for v in (r, g, b, 7)]), ()),
    ('bgrx-dx10.dds', imagefiles.dds(5, 3, 1, imagefiles.dds_fourcc(b'DX10'),
                                     [v for r, g, b in PIXELS for v in (b, g, r, 7)],
                                     dx10=struct.pack('<5I', 88, 3, 0, 1, 0)), ()),
    ('bgr.dds', imagefiles.dds(5, 3, 1, masks(RGB, 24, 0xFF0000, 0xFF00, 0xFF, NO_ALPHA),
                               [v for r, g, b in PIXELS for v in (b, g, r)]), ('pillow', 'magick')),
    ('dxt1-punch-through.dds', imagefiles.dds(12, 4, 1, imagefiles.dds_fourcc(b'DXT1'), DXT1_BLOCKS),
     ('pillow', 'magick')),
]


def check_built(checker, name, file, peers):
    """A file built here, decoded by us to what its peers decode it to."""
    path = os.path.join(checker.work, name)
    with open(path, 'wb') as f:
        f.write(file)
    ours, facts = checker.decode(path)
    if ours is None:
        return f'{name}: we cannot read it: {facts}'
    ours = ours.convert('RGBA')
    if not peers:
        expected = Image.frombytes('RGBA', (5, 3), bytes(v for p in PIXELS for v in (*p, 255)))
        if ours.tobytes() != expected.tobytes():
            return f'{name}: we read other pixels than it holds'
    for peer in peers:
        if peer == 'pillow':
            with Image.open(path) as opened:
                theirs = opened.convert('RGBA')
        else:
            magick = subprocess.run(['convert', path, '-depth', '8', 'rgba:-'], capture_output=True)
            if magick.returncode != 0:
                return f'{name}: ImageMagick cannot read it: {magick.stderr.decode().strip()}'
            theirs = Image.frombytes('RGBA', ours.size, magick.stdout)
        # ImageMagick rounds a three-colour block's middle colour otherwise.
        worst = largest_difference(ours, theirs, 'RGBA')
        if worst > (1 if peer == 'magick' else 0):
            return f'{name}: {peer} decodes it up to {worst} away from us'
    return None


def main():
    probe, work, *emulator = sys.argv[1:]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    checker = Checker(probe, work, emulator)
    problems = [check_built(checker, name, file, peers) for name, file, peers in BUILT]
    for kind in ('dds', 'dds-dx10'):
        for size in ((8, 8), (13, 7), (64, 32), (1, 1)):
            for fmt, components in (('bc1', 3), ('bc3', 4), ('bc4', 1), ('bc5', 2)):
                if kind == 'dds-dx10' and fmt in ('bc1', 'bc3', 'bc4'):
                    continue  # Pillow 9.4 reads only BC5, BC7 and RGBA after a DX10 header
                problems.append(check_ours(checker, kind, fmt, components, size, size == (64, 32)))
            for components in (1, 2, 3, 4):
                if kind == 'dds-dx10' and components != 4:
                    continue
                problems.append(check_ours(checker, kind, 'pixels', components, size, False))
                if kind == 'dds' and components >= 3:
                    problems.append(check_ours(checker, kind, 'pixels-bgr', components, size, False))
    for fmt in ('bc1', 'bc3'):
        for size, mipmaps in (((64, 32), True), ((37, 21), False)):
            problems.append(check_theirs(checker, 'magick', fmt, size, mipmaps))
    if shutil.which('nvcompress'):
        for fmt in ('bc1', 'bc2', 'bc3', 'bc4', 'bc5'):
            for size, mipmaps in (((64, 32), True), ((37, 21), False)):
                problems.append(check_theirs(checker, 'nvcompress', fmt, size, mipmaps))
    else:
        problems.append('nvcompress not found: install libnvtt-bin')
    report('container_peers', problems, 'agree with their peers')


if __name__ == '__main__':
    main()
