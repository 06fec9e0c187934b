#!/usr/bin/python3
"""Checks image-info's command line: usage, exit status, the lines it prints and its PAM files.

usage: image-info-test.py IMAGE_INFO WORKDIR [EMULATOR...]
"""

import os
import shutil
import struct
import subprocess
import sys

USAGE = 'usage: image-info FILE...\n       image-info FILE --pam OUT\n'


def tga(image_type, width, height, depth, pixels):
    """An uncompressed TGA file, bottom row first, with no image ID and no colour map."""
    return struct.pack('<BBBHHBHHHHBB', 0, 0, image_type, 0, 0, 0, 0, 0, width, height, depth,
                       0) + bytes(pixels)


FIXTURES = {
    # Stored blue, green, red; bottom row blue and green, top row red and white.
    'rgb.tga': tga(2, 2, 2, 24, [255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255]),
    'RGB.TGA': tga(2, 2, 2, 24, [255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255]),
    # One pixel: blue 1, green 2, red 3, alpha 4.
    'rgba.tga': tga(2, 1, 1, 32, [1, 2, 3, 4]),
    # Grey levels 10, 20, 30 in the bottom row and 40, 50, 60 in the top one.
    'grey.tga': tga(2, 3, 2, 8, [10, 20, 30, 40, 50, 60]),
    'bw.tga': tga(3, 1, 1, 8, [0]),
    'not-a-bitmap.bmp': b'PK\x03\x04',
    'picture.png': b'\x89PNG\r\n\x1a\n',
}


def pam(width, height, depth, tuple_type, pixels):
    header = (f'P7\nWIDTH {width}\nHEIGHT {height}\nDEPTH {depth}\nMAXVAL 255\n'
              f'TUPLTYPE {tuple_type}\nENDHDR\n')
    return header.encode() + bytes(pixels)


# Arguments, exit status, standard output, standard error, and None or the
# PAM file's name with the bytes it must hold (None: it must not exist).
CASES = [
    ([], 2, '', USAGE, None),
    (['rgb.tga', '--pam'], 2, '', USAGE, None),
    (['rgb.tga', 'grey.tga', '--pam', 'two.pam'], 2, '', USAGE, ('two.pam', None)),
    (['--help'], 2, '', USAGE, None),
    (['rgb.tga'], 0, 'rgb.tga: 2x2, 3 components\n', '', None),
    (['RGB.TGA', 'grey.tga', 'rgba.tga'], 0,
     'RGB.TGA: 2x2, 3 components\ngrey.tga: 3x2, 1 components\nrgba.tga: 1x1, 4 components\n',
     '', None),
    (['rgb.tga', 'missing.bmp', 'grey.tga'], 1,
     'rgb.tga: 2x2, 3 components\nmissing.bmp: not loaded\ngrey.tga: 3x2, 1 components\n', '',
     None),
    (['picture.png'], 1, 'picture.png: not loaded\n', 'Unsupported image format\n', None),
    (['not-a-bitmap.bmp'], 1, 'not-a-bitmap.bmp: not loaded\n', '', None),
    (['bw.tga'], 1,
     '[ERROR] The file bw.tga contains black & white data which is unsupported\n'
     'bw.tga: not loaded\n', '', None),
    (['rgb.tga', '--pam', 'rgb.pam'], 0, 'rgb.tga: 2x2, 3 components\n', '', ('rgb.pam',
     pam(2, 2, 3, 'RGB', [255, 0, 0, 255, 255, 255, 0, 0, 255, 0, 255, 0]))),
    (['rgba.tga', '--pam', 'rgba.pam'], 0, 'rgba.tga: 1x1, 4 components\n', '', ('rgba.pam',
     pam(1, 1, 4, 'RGB_ALPHA', [3, 2, 1, 4]))),
    (['grey.tga', '--pam', 'grey.pam'], 0, 'grey.tga: 3x2, 1 components\n', '', ('grey.pam',
     pam(3, 2, 1, 'GRAYSCALE', [40, 50, 60, 10, 20, 30]))),
    (['bw.tga', '--pam', 'bw.pam'], 1,
     '[ERROR] The file bw.tga contains black & white data which is unsupported\n'
     'bw.tga: not loaded\n', '', ('bw.pam', None)),
    (['rgb.tga', '--pam', 'no/such/folder/rgb.pam'], 1, 'rgb.tga: 2x2, 3 components\n',
     'image-info: cannot write no/such/folder/rgb.pam\n', None),
]


def check(image_info, workdir, args, status, stdout, stderr, pam_file):
    """Returns None when image-info behaves as the case says, else what it did."""
    command = ' '.join(['image-info', *args])
    result = subprocess.run([*image_info, *args], cwd=workdir, capture_output=True, text=True)
    got = (result.returncode, result.stdout, result.stderr)
    if got != (status, stdout, stderr):
        return f'{command}: got {got!r}, expected {(status, stdout, stderr)!r}'
    if pam_file is None:
        return None
    name, expected = pam_file
    path = os.path.join(workdir, name)
    if expected is None:
        return f'{command}: wrote {name}' if os.path.exists(path) else None
    if not os.path.exists(path):
        return f'{command}: wrote no {name}'
    with open(path, 'rb') as file:
        written = file.read()
    if written != expected:
        return f'{command}: {name} holds {written!r}, expected {expected!r}'
    return None


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__.split('\n\n')[1])
    # A cross build runs the program through its emulator.
    image_info, workdir = [*sys.argv[3:], os.path.abspath(sys.argv[1])], sys.argv[2]
    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)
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
