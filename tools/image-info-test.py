#!/usr/bin/python3
"""Checks image-info's command line: usage, exit status, the lines it prints and its PAM files.

usage: image-info-test.py IMAGE_INFO WORKDIR [EMULATOR...]

QUORVANE_VERSION in the environment is the version --version must print, QUORVANE_FORMATS
the usual suffixes of the formats built and QUORVANE_SUFFIXES all of them, as CTest sets them.
"""

import os
import struct
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'test-support'))
import imagefiles  # noqa: E402

SUFFIXES = os.environ.get('QUORVANE_FORMATS', 'bmp,pcx,tga').split(',')
# Every suffix of them, which --as takes: 'jpeg' beside 'jpg'.
EVERY_SUFFIX = os.environ.get('QUORVANE_SUFFIXES', ','.join(SUFFIXES)).split(',')
NAMES = [{'jpg': 'JPEG'}.get(suffix, suffix.upper()) for suffix in SUFFIXES]
NOT_OURS = 'not a ' + ', '.join(NAMES[:-1]) + ' or ' + NAMES[-1] + ' file'
USAGE = ('usage: image-info [--facts] [--info] [--srgb] [--as FORMAT] FILE [--pam OUT] '
         '[[--as FORMAT] FILE [--pam OUT]]...\n'
         '       image-info -h|--help|--version\n'
         "The reader is the one the FILE's suffix names, else the one its content shows;\n"
         '--as ' + '|'.join(EVERY_SUFFIX) +
         '|auto names the reader of every FILE after it (auto: the content).\n'
         '--facts adds what each file says of itself; --info reads the headers alone.\n'
         '--srgb converts pictures that carry an ICC profile to sRGB.\n'
         '--pam OUT writes the FILE before it to OUT as a PAM image; an OUT of - is standard\n'
         'output, and what image-info prints goes to standard error then. -- ends the options.\n'
         "A FILE of - is standard input; messages call it -, or NAME with --name NAME, whose\n"
         "suffix then chooses its reader as a FILE's would.\n")


VERSION = os.environ.get('QUORVANE_VERSION')


def bad_usage(reason):
    """What image-info prints on standard error for bad usage."""
    return f"image-info: {reason}\nTry 'image-info --help' for more information.\n"


def tga(image_type, width, height, depth, pixels):
    """An uncompressed TGA file, bottom row first, with no image ID and no colour map."""
    return imagefiles.tga_header(image_type, width, height, depth) + bytes(pixels)


def bmp(width, height, bits, rows):
    """An uncompressed BMP file of no palette, `rows` stored bottom row first, padded."""
    return imagefiles.bmp_header(width, height, bits, len(rows)) + bytes(rows)


def png(width, height, pixels):
    """A PNG file of 8-bit RGB `pixels`, top row first."""
    def chunk(kind, data):
        return (struct.pack('>I', len(data)) + kind + data +
                struct.pack('>I', zlib.crc32(kind + data)))
    line = 3 * width
    rows = b''.join(b'\0' + bytes(pixels[line * y:line * (y + 1)]) for y in range(height))
    return (b'\x89PNG\r\n\x1a\n' +
            chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))


def pcx(width, height, planes, scan_lines):
    """A version 5 PCX file of 8 bits per plane and no palette, top row first; each byte of
    `scan_lines` must be below 0xC0, which stands for itself."""
    return imagefiles.pcx_header(width, height, planes) + bytes(scan_lines)


FIXTURES = {
    # Stored blue, green, red; bottom row blue and green, top row red and white.
    'rgb.tga': tga(2, 2, 2, 24, [255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255]),
    'RGB.TGA': tga(2, 2, 2, 24, [255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255]),
    # One pixel: blue 1, green 2, red 3, alpha 4.
    'rgba.tga': tga(2, 1, 1, 32, [1, 2, 3, 4]),
    # Grey levels 10, 20, 30 in the bottom row and 40, 50, 60 in the top one.
    'grey.tga': tga(2, 3, 2, 8, [10, 20, 30, 40, 50, 60]),
    '-x.tga': tga(2, 1, 1, 24, [0, 0, 0]),
    'huffman.tga': tga(32, 1, 1, 8, [0]),
    'bw.tga': tga(3, 1, 1, 8, [0]),
    # Planes of grey 10, 20 and alpha 30, 40 in the top row, 50, 60 and 70, 80 in the bottom one.
    'grey-alpha.pcx': pcx(2, 2, 2, [10, 20, 30, 40, 50, 60, 70, 80]),
    'five.pcx': pcx(1, 1, 5, [1, 2, 3, 4, 5]),
    # rgb.tga's bottom row alone.
    'cut.tga': tga(2, 2, 2, 24, [255, 0, 0, 0, 255, 0]),
    # Colour map of blue, green and red, entries 2 and 0 in one row, top-left origin.
    'map-top.tga': imagefiles.tga_header(1, 2, 1, 8, 3, 24, 0x20) +
    bytes([255, 0, 0, 0, 255, 0, 0, 0, 255, 2, 0]),
    # Stored blue, green, red: red and green, padded to four bytes.
    'rgb.bmp': bmp(2, 1, 24, [0, 0, 255, 0, 255, 0, 0, 0]),
    'x.dat': bmp(2, 1, 24, [0, 0, 255, 0, 255, 0, 0, 0]),
    'bitmap.tga': bmp(2, 1, 24, [0, 0, 255, 0, 255, 0, 0, 0]),
    'noname': tga(2, 2, 2, 24, [255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255]),
    # A fourth byte of 0, taken as opaque once the pixels are read.
    'alpha0.bmp': bmp(1, 1, 32, [1, 2, 3, 0]),
    'not-a-bitmap.bmp': b'PK\x03\x04',
    'archive.bmp': b'PK\x03\x04'.ljust(64, b'\0'),
    'picture.png': b'\x89PNG\r\n\x1a\n',
    'photo.bmp': png(2, 1, [255, 0, 0, 0, 255, 0]),
    'empty.bmp': b'',
}
FOLDERS = ['folder', 'folder.bmp']
# A PNG signature alone: a PNG cut short where PNG is read, else no format of ours.
PICTURE_PNG = ('the file ends 8 bytes in, inside the PNG header\n' if 'png' in SUFFIXES else
               NOT_OURS + ' (it starts as a PNG file does)\n')

# B8G8R8A8: 32 bits, red, green, blue and alpha masks.
DDS_BGRA = struct.pack('<2I4s5I', 32, 0x41, b'\0\0\0\0', 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000)

# One BC1 block all of its first colour, pure red, in 4-colour mode.
RED_BLOCK = [0x00, 0xF8, 0x1F, 0x00, 0, 0, 0, 0]


def ktx1(gl_type, gl_format, internal, width, height, faces, levels, level_images):
    """A little-endian KTX 1 file without key-value data."""
    file = bytes([0xAB, 0x4B, 0x54, 0x58, 0x20, 0x31, 0x31, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A])
    file += struct.pack('<13I', 0x04030201, gl_type, 1, gl_format, internal,
                        gl_format or 0x1908, width, height, 0, 0, faces, levels, 0)
    for image in level_images:
        file += struct.pack('<I', len(image) // faces if faces == 6 else len(image)) + bytes(image)
    return file


# A 4x4 BC1 DDS of three levels (decoded with its alpha, as a DDS's BC1 may have it); a cube map of 1x1 BGRA faces, each its own colour; a KTX 1
# 2x1 RGBA picture (rows padded to 4 bytes hold 8 bytes already).
CONTAINER_FIXTURES = {
    'red.dds': imagefiles.dds(4, 4, 3, imagefiles.dds_fourcc(b'DXT1'), RED_BLOCK * 3),
    'faces.dds': imagefiles.dds(1, 1, 1, DDS_BGRA,
                                [v for f in range(6) for v in (f, 10 * f, 200, 255)], cube=True),
    'pair.ktx': ktx1(0x1401, 0x1908, 0x8058, 2, 1, 1, 1, [[1, 2, 3, 4, 5, 6, 7, 8]]),
    'cut.dds': imagefiles.dds(4, 4, 3, imagefiles.dds_fourcc(b'DXT1'), RED_BLOCK * 2),
    'texture.bin': imagefiles.dds(4, 4, 3, imagefiles.dds_fourcc(b'DXT1'), RED_BLOCK * 3),
}



def pam(width, height, depth, tuple_type, pixels):
    header = f'P7\nWIDTH {width}\nHEIGHT {height}\nDEPTH {depth}\nMAXVAL 255\n'
    if tuple_type:
        header += f'TUPLTYPE {tuple_type}\n'
    return (header + 'ENDHDR\n').encode() + bytes(pixels)


# rgb.tga's, grey.tga's and rgb.bmp's pixels.
RGB_PAM = pam(2, 2, 3, 'RGB', [255, 0, 0, 255, 255, 255, 0, 0, 255, 0, 255, 0])
GREY_PAM = pam(3, 2, 1, 'GRAYSCALE', [40, 50, 60, 10, 20, 30])
BMP_PAM = pam(2, 1, 3, 'RGB', [255, 0, 0, 0, 255, 0])


def facts(name, variant, bits, palette, origin, alpha, load_texture):
    """The lines --facts adds after a file's size line."""
    values = [('format', variant[:3]), ('variant', variant), ('bits-per-pixel', bits),
              ('palette-entries', palette), ('origin', origin), ('alpha', alpha),
              ('load-texture', load_texture)]
    return ''.join(f'{name}: {key}: {value}\n' for key, value in values)


RGB_FACTS = facts('rgb.tga', 'TGA type 2, 24 bits, bottom-left origin', 24, 0, 'bottom-left',
                  'none', 'yes')


class Prefix(str):
    """Standard error that must start with this text; the rest is the reader's to word."""


class Pipe(str):
    """The fixture standard input reads through a pipe, not from the file."""


# Standard output goes to /dev/full, where every write fails.
FULL = '(standard output to /dev/full)'

# Arguments, exit status, standard output (text, bytes for a PAM, or FULL),
# standard error (or the texts it may be), and the files by name with the
# bytes each must hold (None: it must not exist); last, where standard input
# matters, the fixture it reads.
CASES = [
    # Bad usage: the reason and where to look, as GNU tools say them, and nothing loaded.
    ([], 2, '', bad_usage('missing file operand'), {}),
    (['--'], 2, '', bad_usage('missing file operand'), {}),
    (['--bogus'], 2, '', bad_usage("unrecognized option '--bogus'"), {}),
    (['rgb.tga', '--bogus=1', '--help'], 2, '', bad_usage("unrecognized option '--bogus=1'"), {}),
    # A prefix of more than one option's name is none of them.
    (['rgb.tga', '--=x.pam'], 2, '', bad_usage("unrecognized option '--=x.pam'"), {}),
    (['-x.tga'], 2, '', bad_usage("invalid option -- 'x'"), {}),
    (['rgb.tga', '--pam'], 2, '', bad_usage("option '--pam' requires an argument"), {}),
    (['-', '--as'], 2, '', bad_usage("option '--as' requires an argument"), {}, 'rgb.tga'),
    (['rgb.tga', '--help=all'], 2, '', bad_usage("option '--help' doesn't allow an argument"),
     {}),
    (['--vers=1'], 2, '', bad_usage("option '--version' doesn't allow an argument"), {}),
    (['--pam', 'first.pam', 'rgb.tga'], 2, '', bad_usage("option '--pam' has no FILE before it"),
     {'first.pam': None}),
    (['rgb.tga', '--pam', 'twice1.pam', '--pam', 'twice2.pam'], 2, '',
     bad_usage("option '--pam' given twice for 'rgb.tga'"),
     {'twice1.pam': None, 'twice2.pam': None}),
    (['rgb.tga', '--pam', '-', 'grey.tga', '--pam', '-'], 2, '',
     bad_usage("only one '--pam' may be '-'"), {}),
    (['--help'], 0, USAGE, '', {}),
    (['-h'], 0, USAGE, '', {}),
    (['--he'], 0, USAGE, '', {}),
    (['rgb.tga', '--help', 'grey.tga'], 0, USAGE, '', {}),
    (['rgb.tga', '-h', '--bogus'], 0, USAGE, '', {}),
    (['--version'], 0, f'image-info (Quorvane) {VERSION}\n', '', {}),
    (['rgb.tga', '--ver', '--help'], 0, f'image-info (Quorvane) {VERSION}\n', '', {}),
    (['rgb.tga'], 0, 'rgb.tga: 2x2, 3 components\n', '', {}),
    (['RGB.TGA', 'grey.tga', 'rgba.tga'], 0,
     'RGB.TGA: 2x2, 3 components\ngrey.tga: 3x2, 1 component\nrgba.tga: 1x1, 4 components\n',
     '', {}),
    (['--', '-x.tga'], 0, '-x.tga: 1x1, 3 components\n', '', {}),
    (['rgb.tga', '--', '-x.tga', '--pam', 'after-dashes.pam'], 1,
     'rgb.tga: 2x2, 3 components\n-x.tga: 1x1, 3 components\n--pam: not loaded\n'
     'after-dashes.pam: not loaded\n',
     'image-info: --pam: cannot be opened: No such file or directory\n'
     'image-info: after-dashes.pam: cannot be opened: No such file or directory\n',
     {'after-dashes.pam': None}),
    (['rgb.tga', 'missing.bmp', 'grey.tga'], 1,
     'rgb.tga: 2x2, 3 components\nmissing.bmp: not loaded\ngrey.tga: 3x2, 1 component\n',
     'image-info: missing.bmp: cannot be opened: No such file or directory\n', {}),
    (['rgb.tga', 'folder', 'grey.tga'], 1,
     'rgb.tga: 2x2, 3 components\nfolder: not loaded\ngrey.tga: 3x2, 1 component\n',
     'image-info: folder: cannot be read: Is a directory\n', {}),
    # Named as a reader's file, still a folder.
    (['folder.bmp'], 1, 'folder.bmp: not loaded\n',
     'image-info: folder.bmp: cannot be read: Is a directory\n', {}),
    (['missing.png'], 1, 'missing.png: not loaded\n',
     'image-info: missing.png: cannot be opened: No such file or directory\n', {}),
    # The reason is the C library's own: Windows' says there is no such file.
    (['rgb.tga/inside.bmp'], 1, 'rgb.tga/inside.bmp: not loaded\n',
     ('image-info: rgb.tga/inside.bmp: cannot be opened: Not a directory\n',
      'image-info: rgb.tga/inside.bmp: cannot be opened: No such file or directory\n'), {}),
    # The reason is the reader's, on standard error; standard output has the result line alone.
    (['picture.png'], 1, 'picture.png: not loaded\n', 'image-info: picture.png: ' + PICTURE_PNG, {}),
    (['photo.bmp', '--pam', 'photo.pam'], 1, 'photo.bmp: not loaded\n',
     'image-info: photo.bmp: not a BMP file (it starts as a PNG file does)\n',
     {'photo.pam': None}),
    (['archive.bmp'], 1, 'archive.bmp: not loaded\n', 'image-info: archive.bmp: not a BMP file\n',
     {}),
    (['not-a-bitmap.bmp'], 1, 'not-a-bitmap.bmp: not loaded\n',
     Prefix('image-info: not-a-bitmap.bmp: '), {}),
    (['huffman.tga'], 1, 'huffman.tga: not loaded\n',
     'image-info: huffman.tga: TGA type 32 (Huffman-coded colour map) is not supported\n', {}),
    # Where the name is not one of the readers', the content chooses.
    (['x.dat', '--pam', 'x.pam', 'noname', '--pam', 'noname.pam'], 0,
     'x.dat: 2x1, 3 components\nnoname: 2x2, 3 components\n', '',
     {'x.pam': BMP_PAM, 'noname.pam': RGB_PAM}),
    # A file cut short loads, its missing pixels zero, with the reason on standard error.
    (['cut.tga', '--pam', 'cut.pam'], 0, 'cut.tga: 2x2, 3 components\n',
     "image-info: cut.tga: the file ends early: 6 of the picture's 12 bytes are missing and left "
     'black\n', {'cut.pam': pam(2, 2, 3, 'RGB', [0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 255, 0])}),
    # --info reads the header alone: the size of a file cut short in its pixels, no warning.
    (['--info', 'cut.tga', 'rgb.bmp', 'huffman.tga'], 1,
     'cut.tga: 2x2, 3 components\nrgb.bmp: 2x1, 3 components\nhuffman.tga: not loaded\n',
     'image-info: huffman.tga: TGA type 32 (Huffman-coded colour map) is not supported\n', {}),
    (['rgb.tga', '--in'], 0, 'rgb.tga: 2x2, 3 components\n', '', {}),
    (['--info', 'rgb.tga', '--pam', 'info.pam'], 2, '',
     bad_usage("options '--info' and '--pam' cannot be given together"), {'info.pam': None}),
    (['rgb.tga', '--pam', 'info.pam', '--info'], 2, '',
     bad_usage("options '--info' and '--pam' cannot be given together"), {'info.pam': None}),
    (['--info=yes', 'rgb.tga'], 2, '', bad_usage("option '--info' doesn't allow an argument"),
     {}),
    # --facts: a line for each fact after the size line of each file that loads.
    (['--facts', 'rgb.tga', 'huffman.tga', 'map-top.tga'], 1,
     'rgb.tga: 2x2, 3 components\n' + RGB_FACTS + 'huffman.tga: not loaded\n'
     'map-top.tga: 2x1, 3 components\n' +
     facts('map-top.tga', 'TGA type 1, 8-bit indices into 3 entries of 24 bits', 8, 3, 'top-left',
           'none', 'yes'),
     'image-info: huffman.tga: TGA type 32 (Huffman-coded colour map) is not supported\n', {}),
    # Grey TGAs load in the options API; LoadTexture's readers refuse them.
    (['--facts', 'bw.tga'], 0,
     'bw.tga: 1x1, 1 component\n' +
     facts('bw.tga', 'TGA type 3, 8 bits, bottom-left origin', 8, 0, 'bottom-left', 'none', 'no'),
     '', {}),
    (['five.pcx', '--fa'], 0,
     'five.pcx: 1x1, 5 components\n' +
     facts('five.pcx', 'PCX version 5, 5 planes of 8 bits', 40, 0, 'top-left', 'none', 'yes'),
     '', {}),
    # LoadTexture chooses its reader by the name alone.
    (['--facts', 'x.dat'], 0,
     'x.dat: 2x1, 3 components\n' +
     facts('x.dat', 'BMP V3 header, 24 bits', 24, 0, 'bottom-left',
           'none', 'if named .bmp'), '', {}),
    # A fourth byte that is 0 throughout is known only once the pixels are read.
    (['--facts', 'alpha0.bmp'], 0,
     'alpha0.bmp: 1x1, 4 components\n' +
     facts('alpha0.bmp', 'BMP V3 header, 32 bits', 32, 0,
           'bottom-left', 'zero-as-opaque', 'yes'), '', {}),
    (['--facts', '--info', 'alpha0.bmp'], 0,
     'alpha0.bmp: 1x1, 4 components\n' +
     facts('alpha0.bmp', 'BMP V3 header, 32 bits', 32, 0,
           'bottom-left', 'straight', 'yes'), '', {}),
    (['--facts', 'rgb.tga', '--pam', '-'], 0, RGB_PAM,
     'rgb.tga: 2x2, 3 components\n' + RGB_FACTS, {}),
    (['rgb.tga', '--pam', 'rgb.pam'], 0, 'rgb.tga: 2x2, 3 components\n', '', {'rgb.pam':
     pam(2, 2, 3, 'RGB', [255, 0, 0, 255, 255, 255, 0, 0, 255, 0, 255, 0])}),
    (['rgba.tga', '--pam', 'rgba.pam'], 0, 'rgba.tga: 1x1, 4 components\n', '', {'rgba.pam':
     pam(1, 1, 4, 'RGB_ALPHA', [3, 2, 1, 4])}),
    (['grey.tga', '--pam', 'grey.pam'], 0, 'grey.tga: 3x2, 1 component\n', '', {'grey.pam':
     pam(3, 2, 1, 'GRAYSCALE', [40, 50, 60, 10, 20, 30])}),
    (['grey-alpha.pcx', '--pam', 'grey-alpha.pam'], 0, 'grey-alpha.pcx: 2x2, 2 components\n', '',
     {'grey-alpha.pam': pam(2, 2, 2, 'GRAYSCALE_ALPHA', [10, 30, 20, 40, 50, 70, 60, 80])}),
    (['five.pcx', '--pam', 'five.pam'], 0, 'five.pcx: 1x1, 5 components\n', '',
     {'five.pam': pam(1, 1, 5, None, [1, 2, 3, 4, 5])}),
    # --pam belongs to the file before it.
    (['rgb.tga', 'grey.tga', '--pam', 'second.pam'], 0,
     'rgb.tga: 2x2, 3 components\ngrey.tga: 3x2, 1 component\n', '',
     {'second.pam': pam(3, 2, 1, 'GRAYSCALE', [40, 50, 60, 10, 20, 30])}),
    (['rgba.tga', '--pam', 'each1.pam', 'huffman.tga', '--pam', 'each2.pam', 'grey.tga', '--pam',
      'each3.pam'], 1,
     'rgba.tga: 1x1, 4 components\nhuffman.tga: not loaded\ngrey.tga: 3x2, 1 component\n',
     'image-info: huffman.tga: TGA type 32 (Huffman-coded colour map) is not supported\n',
     {'each1.pam': pam(1, 1, 4, 'RGB_ALPHA', [3, 2, 1, 4]), 'each2.pam': None,
      'each3.pam': pam(3, 2, 1, 'GRAYSCALE', [40, 50, 60, 10, 20, 30])}),
    (['huffman.tga', '--pam', 'huffman.pam'], 1, 'huffman.tga: not loaded\n',
     'image-info: huffman.tga: TGA type 32 (Huffman-coded colour map) is not supported\n', {'huffman.pam': None}),
    (['rgb.tga', '--pam=equals.pam', 'grey.tga', '--p', 'prefix.pam'], 0,
     'rgb.tga: 2x2, 3 components\ngrey.tga: 3x2, 1 component\n', '',
     {'equals.pam': RGB_PAM, 'prefix.pam': GREY_PAM}),
    (['rgb.tga', '--pam', 'no/such/folder/rgb.pam'], 1, 'rgb.tga: 2x2, 3 components\n',
     'image-info: no/such/folder/rgb.pam: No such file or directory\n', {}),
    # Windows refuses to open a folder as if permission were lacking.
    (['rgb.tga', '--pam', 'folder'], 1, 'rgb.tga: 2x2, 3 components\n',
     ('image-info: folder: Is a directory\n', 'image-info: folder: Permission denied\n'), {}),
    # --pam never writes over a file the run reads, before or after it.
    (['rgb.tga', '--pam', 'rgb.tga'], 1, 'rgb.tga: 2x2, 3 components\n',
     'image-info: rgb.tga: would overwrite the input rgb.tga; not written\n',
     {'rgb.tga': FIXTURES['rgb.tga']}),
    (['rgb.tga', '--pam', './rgb.tga'], 1, 'rgb.tga: 2x2, 3 components\n',
     'image-info: ./rgb.tga: would overwrite the input rgb.tga; not written\n',
     {'rgb.tga': FIXTURES['rgb.tga']}),
    (['grey.tga', '--pam', 'rgb.tga', 'rgb.tga', 'rgba.tga', '--pam', 'later.pam'], 1,
     'grey.tga: 3x2, 1 component\nrgb.tga: 2x2, 3 components\nrgba.tga: 1x1, 4 components\n',
     'image-info: rgb.tga: would overwrite the input rgb.tga; not written\n',
     {'rgb.tga': FIXTURES['rgb.tga'], 'later.pam': pam(1, 1, 4, 'RGB_ALPHA', [3, 2, 1, 4])}),
    # --pam - writes the PAM alone to standard output; the result lines go to standard error,
    # in order with the messages.
    (['rgb.tga', '--pam', '-'], 0, RGB_PAM, 'rgb.tga: 2x2, 3 components\n', {}),
    (['huffman.tga', 'missing.bmp', 'grey.tga', '--pam', '-', 'rgb.tga'], 1, GREY_PAM,
     'image-info: huffman.tga: TGA type 32 (Huffman-coded colour map) is not supported\n'
     'huffman.tga: not loaded\nimage-info: missing.bmp: cannot be opened: No such file or directory\n'
     'missing.bmp: not loaded\ngrey.tga: 3x2, 1 component\nrgb.tga: 2x2, 3 components\n', {}),
    (['--as', 'tga', '-', '--pam', '-'], 0, RGB_PAM, '-: 2x2, 3 components\n', {}, 'rgb.tga'),
    (['huffman.tga', '--pam', '-'], 1, b'',
     'image-info: huffman.tga: TGA type 32 (Huffman-coded colour map) is not supported\nhuffman.tga: not loaded\n', {}),
    # Standard output to a full disk: the reason the system gives.
    (['rgb.tga'], 1, FULL, 'image-info: write error: No space left on device\n', {}),
    (['--help'], 1, FULL, 'image-info: write error: No space left on device\n', {}),
    (['--version'], 1, FULL, 'image-info: write error: No space left on device\n', {}),
    ([], 2, FULL, bad_usage('missing file operand'), {}),
    (['rgb.tga', '--pam', '-'], 1, FULL,
     'rgb.tga: 2x2, 3 components\nimage-info: write error: No space left on device\n', {}),
    # Standard output is flushed before each message on standard error.
    (['rgb.tga', 'missing.bmp', 'grey.tga'], 1, FULL,
     'image-info: missing.bmp: cannot be opened: No such file or directory\n'
     'image-info: write error: No space left on device\n', {}),
    (['grey.tga', '--pam', 'full-disk.pam'], 1, FULL,
     'image-info: write error: No space left on device\n', {'full-disk.pam': GREY_PAM}),
    # Standard input, by the reader --as names, as a file --name names, or by content.
    (['--as', 'tga', '-'], 0, '-: 2x2, 3 components\n', '', {}, 'rgb.tga'),
    (['--name', 'wall.TGA', '-', '--pam', 'stdin.pam'], 0, 'wall.TGA: 2x2, 3 components\n', '',
     {'stdin.pam': pam(2, 2, 3, 'RGB', [255, 0, 0, 255, 255, 255, 0, 0, 255, 0, 255, 0])},
     'rgb.tga'),
    (['grey.tga', '--as', 'pcx', '-', '--pam', 'stdin-pcx.pam'], 0,
     'grey.tga: 3x2, 1 component\n-: 2x2, 2 components\n', '',
     {'stdin-pcx.pam': pam(2, 2, 2, 'GRAYSCALE_ALPHA', [10, 30, 20, 40, 50, 70, 60, 80])},
     'grey-alpha.pcx'),
    (['--as', 'tga', '-'], 1, '-: not loaded\n',
     'image-info: -: TGA type 32 (Huffman-coded colour map) is not supported\n', {}, 'huffman.tga'),
    (['--name', 'pack/huffman.tga', '-'], 1, 'pack/huffman.tga: not loaded\n',
     'image-info: pack/huffman.tga: TGA type 32 (Huffman-coded colour map) is not supported\n', {}, 'huffman.tga'),
    (['--as', 'bmp', '-'], 1, '-: not loaded\n', 'image-info: -: the file is empty\n', {},
     'empty.bmp'),
    # The reader --as names, whatever the content: rgb.bmp's size field is no TGA image type.
    (['--as', 'tga', '-'], 1, '-: not loaded\n', 'image-info: -: image type 62 is no TGA type\n',
     {}, 'rgb.bmp'),
    (['--name', 'picture.png', '-'], 1, 'picture.png: not loaded\n',
     'image-info: picture.png: ' + PICTURE_PNG, {}, 'picture.png'),
    (['--name', 'wall.dat', '-', '--pam', 'wall.pam'], 0, 'wall.dat: 2x1, 3 components\n', '',
     {'wall.pam': BMP_PAM}, 'rgb.bmp'),
    (['-'], 0, '-: 2x2, 3 components\n', '', {}, 'rgb.tga'),
    (['-', '--pam', 'piped.pam'], 0, '-: 2x1, 3 components\n', '', {'piped.pam': BMP_PAM},
     Pipe('rgb.bmp')),
    (['-'], 1, '-: not loaded\n', 'image-info: -: the file is empty\n', {}, Pipe('empty.bmp')),
    (['--as=tga', '-'], 0, '-: 2x2, 3 components\n', '', {}, 'rgb.tga'),
    (['--as', 'gif', '-'], 2, '',
     bad_usage("invalid argument 'gif' for '--as'; valid arguments are " + ', '.join(EVERY_SUFFIX) +
               ', auto'), {},
     'rgb.tga'),
    # --as in any case; auto is by content.
    (['--as', 'TGA', '-', '--pam', 'as-tga.pam'], 0, '-: 2x2, 3 components\n', '',
     {'as-tga.pam': RGB_PAM}, Pipe('rgb.tga')),
    (['--as', 'Auto', '-', '--pam', 'as-auto.pam'], 0, '-: 2x2, 2 components\n', '',
     {'as-auto.pam': pam(2, 2, 2, 'GRAYSCALE_ALPHA', [10, 30, 20, 40, 50, 70, 60, 80])},
     'grey-alpha.pcx'),
    (['--as=AUTO', '-'], 0, '-: 2x1, 3 components\n', '', {}, Pipe('rgb.bmp')),
    (['--facts', '--as', 'tga', '-'], 0,
     '-: 2x2, 3 components\n' + facts('-', 'TGA type 2, 24 bits, bottom-left origin', 24, 0,
                                      'bottom-left', 'none', 'if named .tga'), '', {}, 'rgb.tga'),
    (['--info', '-'], 0, '-: 2x2, 3 components\n', '', {}, Pipe('cut.tga')),
    (['--as', 'tga', '-', '-'], 2, '', bad_usage("only one FILE may be '-'"), {}, 'rgb.tga'),
    (['--name', 'x.tga', 'rgb.tga'], 2, '',
     bad_usage("option '--name' given without a FILE of '-'"), {}, 'rgb.tga'),
    (['--name', 'x.tga', '--name', 'y.tga', '-'], 2, '', bad_usage("option '--name' given twice"),
     {}, 'rgb.tga'),
    # --as names the reader of every FILE after it, up to the next --as, whatever the name.
    (['--as', 'tga', 'noname', 'x.dat', '--as', 'auto', 'bitmap.tga', '--pam', 'as-auto-file.pam',
      '--as', 'BMP', 'rgb.tga'], 1,
     'noname: 2x2, 3 components\nx.dat: not loaded\nbitmap.tga: 2x1, 3 components\n'
     'rgb.tga: not loaded\n',
     'image-info: x.dat: image type 62 is no TGA type\n'
     'image-info: rgb.tga: the file ends 30 bytes in, inside the BMP header\n',
     {'as-auto-file.pam': BMP_PAM}),
    (['bitmap.tga'], 1, 'bitmap.tga: not loaded\n',
     'image-info: bitmap.tga: image type 62 is no TGA type\n', {}),
    (['rgb.tga', '--as', 'pcx', '-', '--as', 'tga', 'grey.tga'], 0,
     'rgb.tga: 2x2, 3 components\n-: 2x2, 2 components\ngrey.tga: 3x2, 1 component\n', '', {},
     'grey-alpha.pcx'),
    (['--facts', '--as', 'tga', 'noname'], 0,
     'noname: 2x2, 3 components\n' + facts('noname', 'TGA type 2, 24 bits, bottom-left origin', 24,
                                            0, 'bottom-left', 'none', 'if named .tga'), '', {}),
    # --as chooses the reader of a FILE of - that --name names.
    (['--as', 'tga', '--name', 'x.pcx', '-'], 0, 'x.pcx: 2x2, 3 components\n', '', {}, 'rgb.tga'),
    (['--as', 'tga', '--as', 'pcx', '-'], 2, '', bad_usage("option '--as' has no FILE after it"),
     {}, 'rgb.tga'),
    (['rgb.tga', '--as', 'tga'], 2, '', bad_usage("option '--as' has no FILE after it"), {}),
]

def container_facts(name, values):
    return ''.join(f'{name}: {key}: {value}\n' for key, value in values)


RED_FACTS = container_facts('red.dds', [
    ('container', 'DDS'), ('variant', 'DDS, BC1, 3 levels'), ('format', 'BC1'),
    ('srgb', 'no'), ('bc1-alpha', 'yes'), ('array', 'no'), ('supercompression', 'none'),
    ('rows', 'top-first'), ('orientation', 'none'), ('fourcc', 'DXT1'), ('dxgi-format', 0)])

# DDS, KTX and KTX2 files: by name or content, their facts, level 0 decoded.
CONTAINER_CASES = [
    (['red.dds'], 0, 'red.dds: 4x4, BC1, 3 levels, 1 layer, 1 face\n', '', {}),
    (['--facts', 'red.dds'], 0, 'red.dds: 4x4, BC1, 3 levels, 1 layer, 1 face\n' + RED_FACTS, '',
     {}),
    (['--info', 'red.dds'], 0, 'red.dds: 4x4, BC1, 3 levels, 1 layer, 1 face\n', '', {}),
    (['red.dds', '--pam', 'red.pam'], 0, 'red.dds: 4x4, BC1, 3 levels, 1 layer, 1 face\n', '',
     {'red.pam': pam(4, 4, 4, 'RGB_ALPHA', [255, 0, 0, 255] * 16)}),
    (['faces.dds', '--pam', 'face.pam'], 0, 'faces.dds: 1x1, B8G8R8A8, 1 level, 1 layer, 6 faces\n',
     '', {'face.pam': pam(1, 1, 4, 'RGB_ALPHA', [200, 0, 0, 255])}),
    (['--facts', 'pair.ktx', '--pam', 'pair.pam'], 0,
     'pair.ktx: 2x1, R8G8B8A8, 1 level, 1 layer, 1 face\n' + container_facts('pair.ktx', [
         ('container', 'KTX'), ('variant', 'KTX, R8G8B8A8, 1 level'), ('format', 'R8G8B8A8'),
         ('srgb', 'no'), ('bc1-alpha', 'no'), ('array', 'no'), ('supercompression', 'none'),
         ('rows', 'top-first'), ('orientation', 'none'), ('gl-internal-format', '0x8058')]),
     '', {'pair.pam': pam(2, 1, 4, 'RGB_ALPHA', [1, 2, 3, 4, 5, 6, 7, 8])}),
    (['cut.dds', '--pam', 'cut-dds.pam'], 1, 'cut.dds: not loaded\n', Prefix('image-info: cut.dds: DDS damaged: '),
     {'cut-dds.pam': None}),
    (['texture.bin', '--as', 'auto', 'red.dds'], 0,
     'texture.bin: 4x4, BC1, 3 levels, 1 layer, 1 face\n'
     'red.dds: 4x4, BC1, 3 levels, 1 layer, 1 face\n', '', {}),
    # A reader named reads it as its own.
    (['--as', 'tga', 'red.dds'], 1, 'red.dds: not loaded\n', Prefix('image-info: red.dds: '), {}),
    (['--name', 'piped.dds', '-'], 0, 'piped.dds: 4x4, BC1, 3 levels, 1 layer, 1 face\n', '', {},
     Pipe('red.dds')),
]


# Cases that need POSIX: /dev/full by name, and files that are one by device and inode.
POSIX_CASES = [
    (['rgb.tga', '--pam', '/dev/full'], 1, 'rgb.tga: 2x2, 3 components\n',
     'image-info: /dev/full: No space left on device\n', {}),
    (['rgb.tga', '--pam', 'symlink.tga'], 1, 'rgb.tga: 2x2, 3 components\n',
     'image-info: symlink.tga: would overwrite the input rgb.tga; not written\n',
     {'rgb.tga': FIXTURES['rgb.tga']}),
    (['hardlink.tga', '--pam', 'rgb.tga'], 1, 'hardlink.tga: 2x2, 3 components\n',
     'image-info: rgb.tga: would overwrite the input hardlink.tga; not written\n',
     {'rgb.tga': FIXTURES['rgb.tga']}),
    (['--as', 'tga', '-', '--pam', 'rgb.tga'], 1, '-: 2x2, 3 components\n',
     'image-info: rgb.tga: would overwrite standard input; not written\n',
     {'rgb.tga': FIXTURES['rgb.tga']}, 'rgb.tga'),
    # Only a regular file is kept from being written over: here standard input is /dev/null.
    (['rgb.tga', '--pam', '/dev/null', '--as', 'bmp', '-'], 1,
     'rgb.tga: 2x2, 3 components\n-: not loaded\n', 'image-info: -: the file is empty\n', {}),
    # Paths with no name of ours, read by content from a pipe, as /dev/stdin or <(...) are.
    (['/dev/stdin', '--pam', 'dev-stdin.pam'], 0, '/dev/stdin: 2x2, 3 components\n', '',
     {'dev-stdin.pam': RGB_PAM}, Pipe('rgb.tga')),
    (['/dev/stdin'], 0, '/dev/stdin: 2x1, 3 components\n', '', {}, Pipe('x.dat')),
    # Standard input that cannot be read.
    (['-'], 1, '-: not loaded\n', 'image-info: -: cannot be read: Is a directory\n', {},
     'folder'),
]


def run(image_info, workdir, args, stdout, stdin):
    """Runs image-info with standard input from the fixture `stdin` (a file, a pipe or
    /dev/null) and standard output to /dev/full for FULL."""
    piped = isinstance(stdin, Pipe)
    given = None
    if piped:
        with open(os.path.join(workdir, stdin), 'rb') as file:
            given = file.read()
    # os.open, since a folder as standard input must open too.
    descriptor = None if piped else os.open(os.path.join(workdir, stdin) if stdin else os.devnull,
                                            os.O_RDONLY)
    try:
        with open('/dev/full', 'w') as full:
            return subprocess.run([*image_info, *args], cwd=workdir, input=given,
                                  stdin=descriptor,
                                  stdout=full if stdout == FULL else subprocess.PIPE,
                                  stderr=subprocess.PIPE)
    finally:
        if descriptor is not None:
            os.close(descriptor)


def stderr_matches(got, stderr):
    if isinstance(stderr, Prefix):
        return got.startswith(stderr) and got.endswith('\n') and got.count('\n') == 1
    return got in (stderr if isinstance(stderr, tuple) else (stderr,))


def check(image_info, workdir, args, status, stdout, stderr, pam_files, stdin=None):
    """Returns None when image-info behaves as the case says, else what it did."""
    redirect = f'| {stdin}' if isinstance(stdin, Pipe) else f'< {stdin}'
    command = ' '.join(['image-info', *args] + ([redirect] if stdin else []))
    result = run(image_info, workdir, args, stdout, stdin)
    printed = result.stdout if isinstance(stdout, bytes) else (result.stdout or b'').decode()
    got = (result.returncode, FULL if stdout == FULL else printed, result.stderr.decode())
    if got[:2] != (status, stdout) or not stderr_matches(got[2], stderr):
        return f'{command}: got {got!r}, expected {(status, stdout, stderr)!r}'
    for name, expected in pam_files.items():
        path = os.path.join(workdir, name)
        if expected is None:
            if os.path.exists(path):
                return f'{command}: wrote {name}'
            continue
        if not os.path.exists(path):
            return f'{command}: wrote no {name}'
        with open(path, 'rb') as file:
            written = file.read()
        if written != expected:
            return f'{command}: {name} holds {written!r}, expected {expected!r}'
    return None


def main():
    image_info, workdir = imagefiles.image_info_and_workdir(__doc__)
    if not VERSION:
        sys.exit('image-info-test: QUORVANE_VERSION is not set')
    for name, data in {**FIXTURES, **CONTAINER_FIXTURES}.items():
        with open(os.path.join(workdir, name), 'wb') as file:
            file.write(data)
    for name in FOLDERS:
        os.makedirs(os.path.join(workdir, name))
    # rgb.tga by two other names.
    os.symlink('rgb.tga', os.path.join(workdir, 'symlink.tga'))
    os.link(os.path.join(workdir, 'rgb.tga'), os.path.join(workdir, 'hardlink.tga'))
    # A Windows build, run through Wine, has no inodes and takes /dev/full for a path of its own.
    cases = CASES + CONTAINER_CASES
    if not image_info[-1].endswith('.exe'):
        cases += POSIX_CASES
    failures = list(filter(None, (check(image_info, workdir, *case) for case in cases)))
    for failure in failures:
        print(failure)
    print(f'image-info-test: {len(cases) - len(failures)} passed of {len(cases)} cases')
    sys.exit(1 if failures else 0)


if __name__ == '__main__':
    main()
