"""PNG and JPEG files written by ImageMagick and Pillow (orientations and
profiles set by exiftool), decoded by image-info and held to Pillow's
pixels: PNG exactly (16-bit samples against ImageMagick's, rounded to 8
bits), JPEG exactly too, Pillow and our reader running the same
libjpeg-turbo with the same IDCT and upsampling; a JPEG of another decode
would differ by a step or two of the IDCT's rounding.

usage: library-formats.py IMAGE_INFO WORKDIR [EMULATOR...]"""

import os
import random
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'test-support'))
import imagefiles  # noqa: E402

from PIL import Image, ImageOps  # noqa: E402

MODE_OF_TUPLE_TYPE = {'GRAYSCALE': 'L', 'GRAYSCALE_ALPHA': 'LA', 'RGB': 'RGB', 'RGB_ALPHA': 'RGBA'}
SIZE = (61, 37)


def photo(mode):
    """A smooth picture with some noise, as a photograph is, so that JPEG
    keeps it well, in `mode`."""
    rng = random.Random(7)
    width, height = SIZE
    data = bytearray()
    for y in range(height):
        for x in range(width):
            data += bytes((x * 4 + rng.randrange(8)) % 256 for _ in range(1)) + bytes(
                ((y * 6 + rng.randrange(8)) % 256, ((x + y) * 3) % 256, (x * y) % 256))
    image = Image.frombytes('RGBA', SIZE, bytes(data))
    return image if mode == 'RGBA' else image.convert('RGB').convert(mode)


def quantized(colours, mode='RGBA', **options):
    def write(path):
        photo(mode).quantize(colours).save(path, **options)
    return write


def pillow(mode, **options):
    def write(path):
        photo(mode).save(path, **options)
    return write


def magick(mode, *options):
    def write(path):
        source = path + '.source.png'
        photo(mode).save(source)
        subprocess.run(['convert', source, *options, path], check=True)
    return write


def exif_orientation(write, orientation):
    def rewrite(path):
        write(path)
        subprocess.run(['exiftool', '-q', '-overwrite_original', '-n',
                        f'-Orientation={orientation}', path], check=True)
    return rewrite


def pillow_pixels(path, mode):
    with Image.open(path) as image:
        image = ImageOps.exif_transpose(image)
        if image.mode in ('I;16', 'I;16B', 'I'):
            return image.point(lambda v: v / 257).convert('L') if mode == 'L' else None
        if image.mode == 'CMYK':
            return image.convert('RGB')
        return image.convert(mode)


def magick_16bit_rounded(path, mode):
    """ImageMagick's 16-bit samples, rounded to 8 bits as our reader rounds
    them: Pillow keeps only the high byte of a 16-bit colour PNG."""
    channels = {'RGB': 'rgb', 'RGBA': 'rgba', 'LA': 'graya', 'L': 'gray'}[mode]
    raw = subprocess.run(['convert', path, '-define', 'png:bit-depth=16', channels + ':-'], check=True,
                         capture_output=True).stdout
    samples = bytes((((raw[i] << 8) | raw[i + 1]) * 255 + 32767) // 65535
                    for i in range(0, len(raw), 2))
    return Image.frombytes(mode, SIZE, samples)


CASES = [
    # name, writer, the mode decoded to, the oracle
    ('grey1.png', magick('L', '-monochrome', '-define', 'png:bit-depth=1', '-define', 'png:color-type=0'), 'L', pillow_pixels),
    ('grey2.png', magick('RGB', '-colorspace', 'Gray', '-depth', '2', '-define', 'png:bit-depth=2',
                         '-define', 'png:color-type=0'), 'L', pillow_pixels),
    ('grey4.png', magick('RGB', '-colorspace', 'Gray', '-depth', '4', '-define', 'png:bit-depth=4',
                         '-define', 'png:color-type=0'), 'L', pillow_pixels),
    ('grey8.png', pillow('L'), 'L', pillow_pixels),
    ('grey16.png', magick('L', '-define', 'png:bit-depth=16', '-define', 'png:color-type=0'), 'L',
     magick_16bit_rounded),
    ('grey-trns.png', pillow('L', transparency=128), 'LA', pillow_pixels),
    ('grey-alpha8.png', pillow('LA'), 'LA', pillow_pixels),
    ('grey-alpha16.png', magick('LA', '-define', 'png:bit-depth=16', '-define', 'png:color-type=4'), 'LA',
     magick_16bit_rounded),
    ('rgb8.png', pillow('RGB'), 'RGB', pillow_pixels),
    ('rgb8-interlaced.png', magick('RGB', '-interlace', 'PNG'), 'RGB', pillow_pixels),
    ('rgb16.png', magick('RGB', '-define', 'png:bit-depth=16', '-define', 'png:color-type=2'), 'RGB',
     magick_16bit_rounded),
    ('rgb16-interlaced.png', magick('RGB', '-define', 'png:bit-depth=16', '-interlace', 'PNG',
                                    '-define', 'png:color-type=2'), 'RGB', magick_16bit_rounded),
    ('rgb-trns.png', pillow('RGB', transparency=(10, 20, 30)), 'RGBA', pillow_pixels),
    ('rgba8.png', pillow('RGBA'), 'RGBA', pillow_pixels),
    ('rgba8-interlaced.png', magick('RGBA', '-interlace', 'PNG'), 'RGBA', pillow_pixels),
    ('rgba16.png', magick('RGBA', '-define', 'png:bit-depth=16', '-define', 'png:color-type=6'), 'RGBA',
     magick_16bit_rounded),
    ('palette8.png', pillow('P'), 'RGB', pillow_pixels),
    ('palette4.png', quantized(16, 'RGB', bits=4), 'RGB', pillow_pixels),
    ('palette-trns.png', quantized(200), 'RGBA', pillow_pixels),
    ('baseline-420.jpg', pillow('RGB', quality=90), 'RGB', pillow_pixels),
    ('baseline-444.jpg', pillow('RGB', quality=90, subsampling=0), 'RGB', pillow_pixels),
    ('baseline-422.jpg', pillow('RGB', quality=90, subsampling=1), 'RGB', pillow_pixels),
    ('magick-411.jpg', magick('RGB', '-sampling-factor', '4x1'), 'RGB', pillow_pixels),
    ('magick-440.jpg', magick('RGB', '-sampling-factor', '1x2'), 'RGB', pillow_pixels),
    ('progressive.jpg', pillow('RGB', progressive=True), 'RGB', pillow_pixels),
    ('magick-progressive.jpg', magick('RGB', '-interlace', 'JPEG'), 'RGB', pillow_pixels),
    ('grey.jpg', pillow('L'), 'L', pillow_pixels),
    ('magick-grey-progressive.jpg', magick('L', '-colorspace', 'Gray', '-interlace', 'JPEG'), 'L',
     pillow_pixels),
    ('cmyk.jpg', pillow('CMYK'), 'RGB', pillow_pixels),
    ('magick-cmyk.jpg', magick('RGB', '-colorspace', 'CMYK'), 'RGB', pillow_pixels),
] + [(f'orientation{o}.jpg', exif_orientation(pillow('RGB', quality=90), o), 'RGB',
      pillow_pixels) for o in range(1, 9)]


# The bit depth and colour type each PNG must have been written with.
PNG_HEADERS = {'grey1.png': (1, 0), 'grey2.png': (2, 0), 'grey4.png': (4, 0), 'grey8.png': (8, 0),
               'grey16.png': (16, 0), 'grey-trns.png': (8, 0), 'grey-alpha8.png': (8, 4),
               'grey-alpha16.png': (16, 4), 'rgb8.png': (8, 2), 'rgb8-interlaced.png': (8, 2),
               'rgb16.png': (16, 2), 'rgb16-interlaced.png': (16, 2), 'rgb-trns.png': (8, 2),
               'rgba8.png': (8, 6), 'rgba8-interlaced.png': (8, 6), 'rgba16.png': (16, 6),
               'palette8.png': (8, 3), 'palette4.png': (4, 3), 'palette-trns.png': (8, 3)}


def read_pam(path):
    with open(path, 'rb') as file:
        data = file.read()
    end = data.index(b'ENDHDR\n') + len(b'ENDHDR\n')
    header = dict(line.split(' ', 1) for line in data[:end].decode().splitlines()[1:-1])
    return Image.frombytes(MODE_OF_TUPLE_TYPE[header['TUPLTYPE']],
                           (int(header['WIDTH']), int(header['HEIGHT'])), data[end:])


def check(image_info, workdir, name, write, mode, oracle):
    path = os.path.join(workdir, name)
    write(path)
    pam = path + '.pam'
    result = subprocess.run([*image_info, '--facts', path, '--pam', pam], capture_output=True,
                            text=True)
    if result.returncode != 0:
        return f'{name}: image-info failed: {result.stdout}{result.stderr}'
    with open(path, 'rb') as file:
        head = file.read(29)
    if head.startswith(b'\x89PNG') and head[24:26] != bytes(PNG_HEADERS[name]):
        return f'{name}: written with bit depth {head[24]} and colour type {head[25]}'
    ours = read_pam(pam)
    expected = oracle(path, mode)
    if ours.mode != mode:
        return f'{name}: decoded as {ours.mode}, not {mode}'
    if ours.size != expected.size:
        return f'{name}: {ours.size} where the oracle has {expected.size}'
    if ours.tobytes() != expected.tobytes():
        differ = sum(a != b for a, b in zip(ours.tobytes(), expected.tobytes()))
        return f'{name}: {differ} bytes differ from the oracle'
    if name.startswith('orientation'):
        asked = int(name[len('orientation')])
        if f'exif-orientation: {asked}' not in result.stdout:
            return f'{name}: the facts do not name orientation {asked}:\n{result.stdout}'
    return None


def main():
    image_info, workdir = imagefiles.image_info_and_workdir(__doc__)
    problems = []
    for case in CASES:
        try:
            problem = check(image_info, workdir, *case)
        except (OSError, ValueError, subprocess.CalledProcessError) as error:
            problem = f'{case[0]}: {error}'
        if problem:
            problems.append(problem)
    for problem in problems:
        print(problem)
    print(f'{len(CASES) - len(problems)} passed, {len(problems)} failed')
    sys.exit(1 if problems else 0)


if __name__ == '__main__':
    main()
