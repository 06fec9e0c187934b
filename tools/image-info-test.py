#!/usr/bin/python3
"""Checks image-info's command line: usage, exit status, the lines it prints and its PAM files.

usage: image-info-test.py IMAGE_INFO WORKDIR [EMULATOR...]
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'test-support'))
import imagefiles  # noqa: E402

USAGE = ('usage: image-info FILE [--pam OUT] [FILE [--pam OUT]]...\n'
         '       image-info --help\n'
         '--pam OUT writes the FILE before it to OUT as a PAM image; -- ends the options.\n'
         'A FILE of - is standard input, read by the reader --as bmp|pcx|tga names (messages\n'
         'call it -) or by the one --name NAME chooses (messages call it NAME).\n')


def tga(image_type, width, height, depth, pixels):
    """An uncompressed TGA file, bottom row first, with no image ID and no colour map."""
    return imagefiles.tga_header(image_type, width, height, depth) + bytes(pixels)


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
    'bw.tga': tga(3, 1, 1, 8, [0]),
    # Planes of grey 10, 20 and alpha 30, 40 in the top row, 50, 60 and 70, 80 in the bottom one.
    'grey-alpha.pcx': pcx(2, 2, 2, [10, 20, 30, 40, 50, 60, 70, 80]),
    'five.pcx': pcx(1, 1, 5, [1, 2, 3, 4, 5]),
    'not-a-bitmap.bmp': b'PK\x03\x04',
    'picture.png': b'\x89PNG\r\n\x1a\n',
    'empty.bmp': b'',
}


def pam(width, height, depth, tuple_type, pixels):
    header = f'P7\nWIDTH {width}\nHEIGHT {height}\nDEPTH {depth}\nMAXVAL 255\n'
    if tuple_type:
        header += f'TUPLTYPE {tuple_type}\n'
    return (header + 'ENDHDR\n').encode() + bytes(pixels)


# Standard output goes to /dev/full, where every write fails.
FULL = '(standard output to /dev/full)'

# Arguments, exit status, standard output (or FULL), standard error (or the
# texts it may be), and the PAM files by name with the bytes each must hold
# (None: it must not exist); last, where standard input matters, the fixture
# it reads.
CASES = [
    ([], 2, '', USAGE, {}),
    (['rgb.tga', '--pam'], 2, '', USAGE, {}),
    (['--pam', 'first.pam', 'rgb.tga'], 2, '', USAGE, {'first.pam': None}),
    (['rgb.tga', '--pam', 'twice1.pam', '--pam', 'twice2.pam'], 2, '', USAGE,
     {'twice1.pam': None, 'twice2.pam': None}),
    (['-x.tga'], 2, '', USAGE, {}),
    (['--'], 2, '', USAGE, {}),
    (['--help'], 0, USAGE, '', {}),
    (['rgb.tga', '--help', 'grey.tga'], 0, USAGE, '', {}),
    (['rgb.tga'], 0, 'rgb.tga: 2x2, 3 components\n', '', {}),
    (['RGB.TGA', 'grey.tga', 'rgba.tga'], 0,
     'RGB.TGA: 2x2, 3 components\ngrey.tga: 3x2, 1 component\nrgba.tga: 1x1, 4 components\n',
     '', {}),
    (['--', '-x.tga'], 0, '-x.tga: 1x1, 3 components\n', '', {}),
    (['rgb.tga', '--', '-x.tga', '--pam', 'after-dashes.pam'], 1,
     'rgb.tga: 2x2, 3 components\n-x.tga: 1x1, 3 components\n--pam: not loaded\n'
     'after-dashes.pam: not loaded\n',
     'image-info: --pam: No such file or directory\n'
     'image-info: after-dashes.pam: No such file or directory\n',
     {'after-dashes.pam': None}),
    (['rgb.tga', 'missing.bmp', 'grey.tga'], 1,
     'rgb.tga: 2x2, 3 components\nmissing.bmp: not loaded\ngrey.tga: 3x2, 1 component\n',
     'image-info: missing.bmp: No such file or directory\n', {}),
    # Not opened, so not refused for its name either.
    (['missing.png'], 1, 'missing.png: not loaded\n',
     'image-info: missing.png: No such file or directory\n', {}),
    # The reason is the C library's own: Windows' says there is no such file.
    (['rgb.tga/inside.bmp'], 1, 'rgb.tga/inside.bmp: not loaded\n',
     ('image-info: rgb.tga/inside.bmp: Not a directory\n',
      'image-info: rgb.tga/inside.bmp: No such file or directory\n'), {}),
    (['picture.png'], 1, 'picture.png: not loaded\n', 'Unsupported image format\n', {}),
    (['not-a-bitmap.bmp'], 1, 'not-a-bitmap.bmp: not loaded\n', '', {}),
    (['bw.tga'], 1,
     '[ERROR] The file bw.tga contains black & white data which is unsupported\n'
     'bw.tga: not loaded\n', '', {}),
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
    (['rgba.tga', '--pam', 'each1.pam', 'bw.tga', '--pam', 'each2.pam', 'grey.tga', '--pam',
      'each3.pam'], 1,
     'rgba.tga: 1x1, 4 components\n'
     '[ERROR] The file bw.tga contains black & white data which is unsupported\n'
     'bw.tga: not loaded\ngrey.tga: 3x2, 1 component\n', '',
     {'each1.pam': pam(1, 1, 4, 'RGB_ALPHA', [3, 2, 1, 4]), 'each2.pam': None,
      'each3.pam': pam(3, 2, 1, 'GRAYSCALE', [40, 50, 60, 10, 20, 30])}),
    (['bw.tga', '--pam', 'bw.pam'], 1,
     '[ERROR] The file bw.tga contains black & white data which is unsupported\n'
     'bw.tga: not loaded\n', '', {'bw.pam': None}),
    (['rgb.tga', '--pam', 'no/such/folder/rgb.pam'], 1, 'rgb.tga: 2x2, 3 components\n',
     'image-info: cannot write no/such/folder/rgb.pam\n', {}),
    (['rgb.tga', '--pam', '/dev/full'], 1, 'rgb.tga: 2x2, 3 components\n',
     'image-info: cannot write /dev/full\n', {}),
    (['rgb.tga'], 1, FULL, 'image-info: cannot write standard output\n', {}),
    (['--help'], 1, FULL, 'image-info: cannot write standard output\n', {}),
    ([], 2, FULL, USAGE, {}),
    # Standard output is flushed before each message on standard error.
    (['rgb.tga', 'missing.bmp', 'grey.tga'], 1, FULL,
     'image-info: missing.bmp: No such file or directory\n'
     'image-info: cannot write standard output\n', {}),
    (['grey.tga', '--pam', 'full-disk.pam'], 1, FULL, 'image-info: cannot write standard output\n',
     {'full-disk.pam': pam(3, 2, 1, 'GRAYSCALE', [40, 50, 60, 10, 20, 30])}),
    # Standard input, by the reader --as names or the one --name's name chooses.
    (['--as', 'tga', '-'], 0, '-: 2x2, 3 components\n', '', {}, 'rgb.tga'),
    (['--name', 'wall.TGA', '-', '--pam', 'stdin.pam'], 0, 'wall.TGA: 2x2, 3 components\n', '',
     {'stdin.pam': pam(2, 2, 3, 'RGB', [255, 0, 0, 255, 255, 255, 0, 0, 255, 0, 255, 0])},
     'rgb.tga'),
    (['grey.tga', '--as', 'pcx', '-', '--pam', 'stdin-pcx.pam'], 0,
     'grey.tga: 3x2, 1 component\n-: 2x2, 2 components\n', '',
     {'stdin-pcx.pam': pam(2, 2, 2, 'GRAYSCALE_ALPHA', [10, 30, 20, 40, 50, 70, 60, 80])},
     'grey-alpha.pcx'),
    (['--as', 'tga', '-'], 1,
     '[ERROR] The file - contains black & white data which is unsupported\n-: not loaded\n', '',
     {}, 'bw.tga'),
    (['--name', 'pack/bw.tga', '-'], 1,
     '[ERROR] The file pack/bw.tga contains black & white data which is unsupported\n'
     'pack/bw.tga: not loaded\n', '', {}, 'bw.tga'),
    (['--as', 'bmp', '-'], 1, '-: not loaded\n', '', {}, 'empty.bmp'),
    (['--name', 'picture.png', '-'], 1, 'picture.png: not loaded\n', 'Unsupported image format\n',
     {}, 'picture.png'),
    (['-'], 1, '-: not loaded\n', 'Unsupported image format\n', {}, 'rgb.tga'),
    (['--as', 'png', '-'], 2, '', USAGE, {}, 'rgb.tga'),
    (['--as', 'TGA', '-'], 2, '', USAGE, {}, 'rgb.tga'),
    (['--as', 'tga', '-', '-'], 2, '', USAGE, {}, 'rgb.tga'),
    (['--as', 'tga', 'rgb.tga'], 2, '', USAGE, {}, 'rgb.tga'),
    (['--as', 'tga', '--name', 'x.tga', '-'], 2, '', USAGE, {}, 'rgb.tga'),
    (['-', '--as'], 2, '', USAGE, {}, 'rgb.tga'),
]


def check(image_info, workdir, args, status, stdout, stderr, pam_files, stdin=None):
    """Returns None when image-info behaves as the case says, else what it did."""
    command = ' '.join(['image-info', *args] + ([f'< {stdin}'] if stdin else []))
    with open('/dev/full', 'w') as full, \
            open(os.path.join(workdir, stdin) if stdin else os.devnull, 'rb') as given:
        result = subprocess.run([*image_info, *args], cwd=workdir, text=True, stdin=given,
                                stdout=full if stdout == FULL else subprocess.PIPE,
                                stderr=subprocess.PIPE)
    got = (result.returncode, FULL if stdout == FULL else result.stdout, result.stderr)
    if got[:2] != (status, stdout) or got[2] not in (stderr if isinstance(stderr, tuple) else (stderr,)):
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
    for name, data in FIXTURES.items():
        with open(os.path.join(workdir, name), 'wb') as file:
            file.write(data)
    failures = list(filter(None, (check(image_info, workdir, *case) for case in CASES)))
    for failure in failures:
        print(failure)
    print(f'image-info-test: {len(CASES) - len(failures)} passed of {len(CASES)} cases')
    sys.exit(1 if failures else 0)


if __name__ == '__main__':
    main()
