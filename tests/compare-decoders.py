#!/usr/bin/python3
"""Requires two image-info programs to agree on every file: one built for
this machine and one built for another, run through its emulator.

usage: compare-decoders.py REFERENCE FOREIGN PATH...

REFERENCE and FOREIGN are commands that run image-info, split as a shell
would split them, with their programs named by absolute paths (they run
in a scratch folder). Each file named, and each file under each folder
named but the PAM files that image-info writes, is decoded by both as
`FILE --pam OUT`, the file copied into a folder of each program's own and
named without its folder, so that the messages name it alike. The two
must exit alike and print the same bytes to standard output and standard
error, and write the same PAM bytes or none; a foreign run that differs is
run once more before it counts. Prints the differences and one count line;
exits 1 when there is any. PNG and JPEG files, by name or by their first
bytes, and KTX2 files supercompressed with Zstandard are left out, and the
messages' lists of formats are read as the classic three: the cross builds
read none of them, their libraries not being installed for the targets.
"""

import concurrent.futures
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

from problems import report

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'test-support'))
import imagefiles  # noqa: E402


LIBRARY_SUFFIXES = ('.png', '.jpg', '.jpeg', '.jpe', '.jfif')
LIBRARY_SIGNATURES = (b'\x89PNG', b'\xff\xd8\xff')
KTX2_IDENTIFIER = b'\xabKTX 20\xbb\r\n\x1a\n'
KTX2_ZSTANDARD = (2).to_bytes(4, 'little')  # supercompressionScheme, at byte 44
# The lists of formats in messages, as a build with PNG and JPEG and one
# without spell them.
FORMAT_LISTS = [(b'BMP, PCX, TGA, PNG or JPEG', b'BMP, PCX or TGA'),
                (b'bmp, pcx, tga, png, jpg, jpeg, jpe or jfif', b'bmp, pcx or tga')]


def without_library_formats(output):
    for listed, classic in FORMAT_LISTS:
        output = output.replace(listed, classic)
    return output


def read_by_both(path):
    """Whether the file is of the formats both builds read."""
    if path.lower().endswith(LIBRARY_SUFFIXES):
        return False
    with open(path, 'rb') as file:
        head = file.read(48)
    if head.startswith(KTX2_IDENTIFIER) and head[44:48] == KTX2_ZSTANDARD:
        return False
    return not head.startswith(LIBRARY_SIGNATURES)


def all_inputs(paths):
    for path in paths:
        if os.path.isdir(path):
            for folder, _, names in sorted(os.walk(path)):
                yield from (os.path.join(folder, name) for name in sorted(names)
                            if not name.endswith('.pam'))
        elif os.path.isfile(path):
            yield path
        else:
            sys.exit(f'{path}: no such file or folder')


def inputs(paths):
    return (path for path in all_inputs(paths) if read_by_both(path))


def decode(command, path, folder):
    """What `command` makes of the file `path` when run in `folder`."""
    os.makedirs(folder)
    name = os.path.basename(path)
    shutil.copyfile(path, os.path.join(folder, name))
    result = subprocess.run([*command, name, '--pam', name + '.pam'], cwd=folder,
                            capture_output=True, timeout=120)
    pam = os.path.join(folder, name + '.pam')
    written = None
    if os.path.exists(pam):
        with open(pam, 'rb') as file:
            written = file.read()
    return {'exit status': result.returncode, 'standard output': result.stdout,
            'standard error': without_library_formats(result.stderr), 'PAM file': written}


def shown(value):
    if isinstance(value, bytes) and len(value) > 120:
        return f'{len(value)} bytes starting {value[:40]!r}'
    return repr(value)


def compare(reference, foreign, path, scratch):
    ours = decode(reference, path, os.path.join(scratch, 'reference'))
    theirs = decode(foreign, path, os.path.join(scratch, 'foreign'))
    # Wine, one start in a thousand or so, loses all a program printed; a
    # decoder that really differs differs again.
    if theirs != ours:
        theirs = decode(foreign, path, os.path.join(scratch, 'foreign-again'))
    differences = [f'{what}: {shown(ours[what])} here, {shown(theirs[what])} there'
                   for what in ours if ours[what] != theirs[what]]
    return f'{path}: ' + '; '.join(differences) if differences else None


def main():
    reference, foreign, *paths = imagefiles.arguments(__doc__, 3)
    reference, foreign = shlex.split(reference), shlex.split(foreign)
    files = list(inputs(paths))
    if not files:
        sys.exit('no files to compare')
    with tempfile.TemporaryDirectory(prefix='compare-decoders-') as scratch, \
            concurrent.futures.ThreadPoolExecutor(6) as pool:
        problems = list(pool.map(
            lambda i: compare(reference, foreign, files[i], os.path.join(scratch, str(i))),
            range(len(files))))
    report('compare-decoders', problems, 'decoded alike')


if __name__ == '__main__':
    main()
