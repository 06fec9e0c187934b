#!/usr/bin/python3
"""Checks quorvane-bake: usage, exit status, the textures it writes against the texture manager's
blocks (bake-oracle), the same bytes for any count of jobs, stamps, failures and progress.

usage: bake-test.py QUORVANE_BAKE BAKE_ORACLE WORKDIR [EMULATOR...]

QUORVANE_VERSION in the environment is the version --version must print, as CTest sets it.
"""

import os
import random
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'test-support'))
import imagefiles  # noqa: E402

VERSION = os.environ.get('QUORVANE_VERSION')
TRY = "Try 'quorvane-bake --help' for more information.\n"


def noise(count, seed):
    generator = random.Random(seed)
    return bytes(generator.randrange(256) for _ in range(count))


def tga(image_type, width, height, depth, seed):
    """An uncompressed TGA file of noise, bottom row first; 32 and 16 bits hold alpha."""
    descriptor = 8 if depth in (16, 32) else 0
    return (imagefiles.tga_header(image_type, width, height, depth, descriptor=descriptor) +
            noise(width * height * depth // 8, seed))


def bmp(width, height, seed):
    """A 24-bit BMP file of noise, its rows padded to 4 bytes."""
    line = (3 * width + 3) & ~3
    return imagefiles.bmp_header(width, height, 24, line * height) + noise(line * height, seed)


# The pictures of the folder baked: colour, colour and alpha of sizes no multiple of 4, grey, and
# grey and alpha, with the names their outputs get.
PICTURES = {
    'colour.tga': (tga(2, 64, 48, 24, 1), 'colour'),
    'art/alpha.tga': (tga(2, 33, 17, 32, 2), 'art/alpha'),
    'art/deep/grey.tga': (tga(3, 30, 30, 8, 3), 'art/deep/grey'),
    'art/grey-alpha.tga': (tga(3, 20, 12, 16, 4), 'art/grey-alpha'),
    'photo.bmp': (bmp(40, 40, 5), 'photo'),
}

# Option sets and how the oracle states them: FORMAT QUALITY MIPMAPS SRGB GREY FILTER EDGE NORMAL.
OPTION_SETS = [
    ([], ['auto', 'fast', '0', '0', 'grey', 'box', 'clamp', '0']),
    (['-m', '--srgb'], ['auto', 'fast', '1', '1', 'grey', 'box', 'clamp', '0']),
    (['-mq', 'best', '--format=bc3'], ['bc3', 'best', '1', '0', 'grey', 'box', 'clamp', '0']),
    (['--grey', 'alpha', '--srgb', '-m'], ['auto', 'fast', '1', '1', 'alpha', 'box', 'clamp', '0']),
    (['-f', 'BC4'], ['bc4', 'fast', '0', '0', 'grey', 'box', 'clamp', '0']),
    (['--format', 'bc5', '--mipmaps'], ['bc5', 'fast', '1', '0', 'grey', 'box', 'clamp', '0']),
    (['--format=bc7'], ['bc7', 'fast', '0', '0', 'grey', 'box', 'clamp', '0']),
    (['-f', 'bc7', '-q', 'best', '--srgb', '-m'],
     ['bc7', 'best', '1', '1', 'grey', 'box', 'clamp', '0']),
    (['--quality=4', '-m', '--mip-filter=kaiser'],
     ['auto', '4', '1', '0', 'grey', 'kaiser', 'clamp', '0']),
    (['-q0', '-f', 'bc3', '-m', '--mip-filter', 'Lanczos', '--mip-edge=wrap'],
     ['bc3', '0', '1', '0', 'grey', 'lanczos', 'wrap', '0']),
    (['--mip-filter=mitchell', '--mipmaps', '--srgb'],
     ['auto', 'fast', '1', '1', 'grey', 'mitchell', 'clamp', '0']),
]

BAD_USAGE = [
    ([], 'missing picture operand'),
    (['in'], "missing output: give '-o FOLDER' or '-o FILE'"),
    (['-x', 'in', '-o', 'out'], "invalid option -- 'x'"),
    (['--colour', 'in', '-o', 'out'], "unrecognized option '--colour'"),
    (['--format=bc9', 'in', '-o', 'out'],
     "invalid argument 'bc9' for '--format'; valid arguments are auto, bc1, bc3, bc4, bc5, bc7"),
    (['--quality', 'good', 'in', '-o', 'out'],
     "invalid argument 'good' for '--quality'; valid arguments are fast, best, "
     "or a level from 0 to 8"),
    (['-q', '9', 'in', '-o', 'out'],
     "invalid argument '9' for '--quality'; valid arguments are fast, best, "
     "or a level from 0 to 8"),
    (['--mip-filter=gauss', 'in', '-o', 'out'],
     "invalid argument 'gauss' for '--mip-filter'; valid arguments are box, kaiser, lanczos, "
     "mitchell"),
    (['--normal-map', '--srgb', 'in', '-o', 'out'],
     "a normal map ('--normal-map') is not sRGB ('--srgb')"),
    (['--mip', 'in', '-o', 'out'], "unrecognized option '--mip'"),
    (['--mip-edge', 'mirror', 'in', '-o', 'out'],
     "invalid argument 'mirror' for '--mip-edge'; valid arguments are clamp, wrap"),
    (['-j', 'many', 'in', '-o', 'out'],
     "invalid argument 'many' for '--jobs'; a count of 0 (the usable cores) to 4096 is needed"),
    (['--mipmaps=yes', 'in', '-o', 'out'], "option '--mipmaps' doesn't allow an argument"),
    (['in', '-o'], "option requires an argument -- 'o'"),
    (['in', '--output'], "option '--output' requires an argument"),
    (['in', '-o', 'a', '-o', 'b'], "option '--output' given twice"),
    (['-', '-', '-o', 'a.ktx2'], "only one PICTURE may be '-'"),
    (['a.tga', 'b.tga', '-o', 'a.ktx2'], "the output 'a.ktx2' is one file, for one PICTURE alone"),
    (['-', '-o', 'out'], "a PICTURE of '-' needs an output file"),
    (['--container=dds', 'a.tga', '-o', 'a.KTX2'],
     "option '--container' does not match the output file's suffix"),
]


class Failures(list):
    def expect(self, condition, what):
        if not condition:
            self.append(what)


def files_under(folder):
    """Every file under `folder` by its relative path, with its bytes."""
    found = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            with open(path, 'rb') as file:
                found[os.path.relpath(path, folder)] = file.read()
    return found


def summary(baked, up_to_date, failed):
    return re.compile(rf'quorvane-bake: {baked} baked, {up_to_date} up to date, {failed} failed '
                      r'in [0-9.]+ s\n$')


class Bake:
    def __init__(self, command, oracle, workdir):
        self.command, self.oracle, self.workdir = command, oracle, workdir

    def run(self, *args, stdin=None):
        return subprocess.run([*self.command, *args], cwd=self.workdir, input=stdin,
                              capture_output=True)

    def oracle_says(self, picture, container, stated):
        result = subprocess.run([*self.oracle, picture, container, *stated], cwd=self.workdir,
                                capture_output=True)
        return result.returncode == 0, f'status {result.returncode}: {result.stderr.decode()}'


def check_usage(bake, failures):
    usage = bake.run('--help')
    failures.expect(usage.returncode == 0 and usage.stdout.startswith(
        b'usage: quorvane-bake [OPTION]... PICTURE|FOLDER... -o FOLDER\n') and not usage.stderr,
                    f'--help: {usage!r}')
    for spelled in ('-h', '--he', '-mh'):
        failures.expect(bake.run(spelled).stdout == usage.stdout, f'{spelled} is not --help')
    version = bake.run('--version')
    failures.expect((version.returncode, version.stdout) ==
                    (0, f'quorvane-bake (Quorvane) {VERSION}\n'.encode()), f'--version: {version!r}')
    for args, reason in BAD_USAGE:
        result = bake.run(*args)
        got = (result.returncode, result.stdout, result.stderr.decode())
        failures.expect(got == (2, b'', f'quorvane-bake: {reason}\n{TRY}'),
                        f'{args}: got {got!r}, expected status 2 and {reason!r}')


def check_textures(bake, failures):
    """Every option set, into DDS and KTX2: the folder mirrored, each file the oracle's."""
    for container in ('ktx2', 'dds'):
        for number, (options, stated) in enumerate(OPTION_SETS):
            out = f'out-{container}-{number}'
            result = bake.run('in', '-o', out, '--container', container, *options)
            what = f"in -o {out} --container {container} {' '.join(options)}"
            failures.expect(result.returncode == 0 and
                            summary(len(PICTURES), 0, 0).search(result.stderr.decode()),
                            f'{what}: {result!r}')
            expected = {f'{name}.{container}' for _, name in PICTURES.values()}
            written = {name for name in files_under(os.path.join(bake.workdir, out))
                       if not name.endswith('.bake-stamp')}
            failures.expect(written == expected, f'{what}: wrote {sorted(written)}')
            for picture, (_, name) in PICTURES.items():
                agrees, why = bake.oracle_says(os.path.join('in', picture),
                                               os.path.join(out, f'{name}.{container}'), stated)
                failures.expect(agrees, f'{what}: {picture}: {why}')
    # The oracle is no pushover: the blocks of other options are not the ones it makes.
    for picture, number, stated in (
            ('colour.tga', 0, ['auto', 'best', '0', '0', 'grey', 'box', 'clamp', '0']),
            ('art/alpha.tga', 0, ['bc1', 'fast', '0', '0', 'grey', 'box', 'clamp', '0']),
            ('art/deep/grey.tga', 0, ['auto', 'fast', '0', '1', 'grey', 'box', 'clamp', '0']),
            ('photo.bmp', 6, ['bc7', 'best', '0', '0', 'grey', 'box', 'clamp', '0']),
            ('photo.bmp', 7, ['bc7', 'fast', '1', '1', 'grey', 'box', 'clamp', '0']),
            ('colour.tga', 8, ['auto', 'fast', '1', '0', 'grey', 'kaiser', 'clamp', '0']),
            ('colour.tga', 8, ['auto', '4', '1', '0', 'grey', 'box', 'clamp', '0']),
            ('colour.tga', 9, ['bc3', '0', '1', '0', 'grey', 'lanczos', 'clamp', '0'])):
        for container in ('ktx2', 'dds'):
            name = PICTURES[picture][1]
            agrees, _ = bake.oracle_says(
                os.path.join('in', picture),
                os.path.join(f'out-{container}-{number}', f'{name}.{container}'), stated)
            failures.expect(not agrees, f'the oracle takes {name}.{container} as {stated}')


# Normal maps, with how the oracle states them: the colour pictures alone, a grey one refused.
NORMAL_MAP_SETS = [
    (['--normal-map', '-m'], ['auto', 'fast', '1', '0', 'grey', 'box', 'clamp', '1']),
    (['--normal-map', '-m', '-f', 'bc1', '--mip-filter=kaiser'],
     ['bc1', 'fast', '1', '0', 'grey', 'kaiser', 'clamp', '1']),
]


def check_normal_maps(bake, failures):
    """A normal map baked as the texture manager makes it; a picture of fewer than three
    components refused, as the manager refuses it."""
    for container in ('ktx2', 'dds'):
        for number, (options, stated) in enumerate(NORMAL_MAP_SETS):
            for picture in ('colour.tga', 'art/alpha.tga'):
                out = f'normal-{number}/{PICTURES[picture][1]}.{container}'
                result = bake.run(*options, os.path.join('in', picture), '-o', out)
                agrees, why = bake.oracle_says(os.path.join('in', picture), out, stated)
                failures.expect(result.returncode == 0 and agrees,
                                f'{options} {picture} -o {out}: {result!r}: {why}')
                unfiltered = stated[:-1] + ['0']
                agrees, _ = bake.oracle_says(os.path.join('in', picture), out, unfiltered)
                failures.expect(not agrees, f'the oracle takes {out} as {unfiltered}')
    result = bake.run('--normal-map', 'in/art/grey-alpha.tga', '-o', 'normal-grey.ktx2')
    failures.expect(result.returncode == 1 and
                    'quorvane-bake: in/art/grey-alpha.tga: a normal map needs 3 or 4 components '
                    'a pixel, not 2\n' in result.stderr.decode(),
                    f'a grey normal map: {result!r}')


def check_jobs(bake, failures):
    """The same bytes whatever the count of jobs."""
    outputs = []
    for jobs in ('1', '3', '0', '16'):
        bake.run('-mq', 'best', f'-j{jobs}', 'in', '-o', f'jobs-{jobs}')
        outputs.append(files_under(os.path.join(bake.workdir, f'jobs-{jobs}')))
    failures.expect(outputs[0] and all(output == outputs[0] for output in outputs),
                    'the bytes differ with the count of jobs')


def check_stamps(bake, failures):
    """A second run bakes nothing; a changed source, a changed option, a lost or altered output
    bakes again just what it touches."""
    shutil.copytree(os.path.join(bake.workdir, 'in'), os.path.join(bake.workdir, 'stamped'))
    count = len(PICTURES)

    def runs(step, baked, *options):
        result = bake.run('stamped', '-o', 'stamped-out', '-m', *options)
        failures.expect(result.returncode == 0 and
                        summary(baked, count - baked, 0).search(result.stderr.decode()),
                        f'{step}: {result.stderr.decode()!r}, expected {baked} baked')

    def path(name):
        return os.path.join(bake.workdir, name)

    runs('the first run', count)
    before = files_under(path('stamped-out'))
    runs('the second run', 0)
    os.utime(path('stamped/colour.tga'), (0, 0))
    runs('a source touched, its bytes the same', 0)
    with open(path('stamped/colour.tga'), 'wb') as file:
        file.write(PICTURES['colour.tga'][0][:-1] + b'\1')
    runs('a source changed', 1)
    after = files_under(path('stamped-out'))
    failures.expect(after['colour.ktx2'] != before['colour.ktx2'] and
                    all(after[name] == before[name] for name in before
                        if not name.startswith('colour.')),
                    'a changed source rewrote other outputs or not its own')
    os.remove(path('stamped-out/photo.ktx2'))
    runs('an output removed', 1)
    with open(path('stamped-out/art/alpha.ktx2'), 'ab') as file:
        file.write(b'\0')
    runs('an output altered', 1)
    runs('an option changed', count, '--srgb')
    runs('the same option again', 0, '--srgb')
    runs('always baked', count, '--srgb', '-B')
    runs('a filter given', count, '--srgb', '--mip-filter=kaiser')
    runs('an edge given', count, '--srgb', '--mip-filter=kaiser', '--mip-edge=wrap')
    runs('a level given', count, '--srgb', '--mip-filter=kaiser', '--mip-edge=wrap', '-q', '3')
    runs('a format given', count, '--srgb', '--mip-filter=kaiser', '--mip-edge=wrap', '-q3',
         '-fbc7')
    leftovers = [name for name in files_under(path('stamped-out')) if '.tmp' in name]
    failures.expect(not leftovers, f'temporary files left: {leftovers}')


def check_failures(bake, failures):
    """Each failure named with its reason and a status of 1; the other pictures baked."""
    os.makedirs(os.path.join(bake.workdir, 'mixed/same'))
    with open(os.path.join(bake.workdir, 'mixed/damaged.tga'), 'wb') as file:
        file.write(b'\0\0')
    for name in ('same/twin.tga', 'same/twin.bmp', 'good.tga'):
        with open(os.path.join(bake.workdir, 'mixed', name), 'wb') as file:
            file.write(PICTURES['photo.bmp'][0] if name.endswith('.bmp')
                       else PICTURES['colour.tga'][0])
    result = bake.run('-j1', 'mixed', 'missing.tga', '-o', 'mixed-out')
    printed = result.stderr.decode()
    for reason in ('quorvane-bake: mixed/damaged.tga: the file ends 2 bytes in, inside the TGA '
                   'header\n',
                   'quorvane-bake: missing.tga: cannot be opened: No such file or directory\n',
                   'quorvane-bake: mixed/same/twin.bmp: would bake to mixed-out/same/twin.ktx2, as '
                   'mixed/same/twin.tga would\n',
                   'quorvane-bake: mixed/same/twin.tga: would bake to mixed-out/same/twin.ktx2, as '
                   'mixed/same/twin.bmp would\n',
                   '[2/3] mixed/good.tga -> mixed-out/good.ktx2\n'):
        failures.expect(reason in printed, f'a failing run does not say {reason!r}: {printed!r}')
    failures.expect(result.returncode == 1 and summary(1, 0, 4).search(printed),
                    f'a failing run: status {result.returncode}, {printed!r}')
    failures.expect(sorted(files_under(os.path.join(bake.workdir, 'mixed-out'))) ==
                    ['good.ktx2', 'good.ktx2.bake-stamp'], 'a failing run wrote other files')


def check_one_file(bake, failures):
    """One picture in, one file out, with the bytes a folder's bake gives; through standard input
    and output too."""
    with open(os.path.join(bake.workdir, 'out-dds-1/colour.dds'), 'rb') as file:
        folder_bytes = file.read()
    result = bake.run('-m', '--srgb', 'in/colour.tga', '-o', 'single/colour.DDS')
    with open(os.path.join(bake.workdir, 'single/colour.DDS'), 'rb') as file:
        failures.expect(result.returncode == 0 and file.read() == folder_bytes,
                        f'one file out: {result!r}')
    with open(os.path.join(bake.workdir, 'in/colour.tga'), 'rb') as file:
        piped = bake.run('-m', '--srgb', '--container=dds', '-', '-o', '-', stdin=file.read())
    failures.expect(piped.returncode == 0 and piped.stdout == folder_bytes,
                    f'standard input to standard output: status {piped.returncode}, '
                    f'{piped.stderr!r}')
    result = bake.run('in', '-o', 'folder.ktx2')
    failures.expect(result.returncode == 1 and
                    "quorvane-bake: in: is a folder, and 'folder.ktx2' one file\n" in
                    result.stderr.decode(), f'a folder into one file: {result!r}')


def check_terminal(bake, failures):
    """On a terminal, a bar redrawn in place with the count, the rate and the time left; no
    line a picture."""
    import pty
    primary, secondary = pty.openpty()
    process = subprocess.Popen([*bake.command, 'in', '-o', 'terminal-out', '-B'],
                               cwd=bake.workdir, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=secondary)
    os.close(secondary)
    shown = b''
    while True:
        try:
            chunk = os.read(primary, 4096)
        except OSError:
            break
        if not chunk:
            break
        shown += chunk
    os.close(primary)
    status = process.wait()
    text = shown.decode()
    count = len(PICTURES)
    failures.expect(status == 0 and re.search(rf'\r\x1b\[K\[#{{30}}\] {count}/{count}  [0-9.]+/s',
                                              text) and ' -> ' not in text and
                    summary(count, 0, 0).search(text.replace('\r\n', '\n')),
                    f'on a terminal: status {status}, {text!r}')


def main():
    given = imagefiles.arguments(__doc__, 3)
    emulator = given[3:]
    workdir = given[2]
    if not VERSION:
        sys.exit('bake-test: QUORVANE_VERSION is not set')
    shutil.rmtree(workdir, ignore_errors=True)
    for name, (data, _) in PICTURES.items():
        path = os.path.join(workdir, 'in', name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'wb') as file:
            file.write(data)
    with open(os.path.join(workdir, 'in', 'notes.txt'), 'w') as file:
        file.write('not a picture\n')
    bake = Bake([*emulator, os.path.abspath(given[0])], [*emulator, os.path.abspath(given[1])],
                workdir)
    failures = Failures()
    checks = [check_usage, check_textures, check_normal_maps, check_jobs, check_stamps,
              check_failures, check_one_file]
    if os.name == 'posix' and not given[0].endswith('.exe'):
        checks.append(check_terminal)
    for check in checks:
        check(bake, failures)
    for failure in failures:
        print(failure)
    print(f'bake-test: {len(failures)} failed')
    sys.exit(1 if failures else 0)


if __name__ == '__main__':
    main()
