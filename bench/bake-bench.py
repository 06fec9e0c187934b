#!/usr/bin/python3
"""Times quorvane-bake on 64 colour pictures of 1024 x 1024 with one job and with every usable
core, side by side in one run, and prints the ratio.

usage: bake-bench.py QUORVANE_BAKE [WORKDIR] [-- OPTION...]

The pictures are noise, written once into WORKDIR (default: bake-bench in the current folder);
each count of jobs bakes them all (-B) five times, and the fastest run counts. Beside each
time, the cores the run had: its processor time over its wall time, which a loaded machine
keeps under the jobs asked. OPTIONs after --
go to every run (as -m or -q best). Run it under taskset to choose the cores.
"""

import os
import random
import resource
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'test-support'))
import imagefiles  # noqa: E402

PICTURES = 64
SIZE = 1024
RUNS = 5


def main():
    given = sys.argv[1:]
    options = given[given.index('--') + 1:] if '--' in given else []
    given = given[:given.index('--')] if '--' in given else given
    if not 1 <= len(given) <= 2:
        sys.exit(__doc__.split('\n\n')[1])
    bake = os.path.abspath(given[0])
    workdir = given[1] if len(given) == 2 else 'bake-bench'
    pictures = os.path.join(workdir, 'pictures')
    if len(os.listdir(pictures) if os.path.isdir(pictures) else []) != PICTURES:
        shutil.rmtree(pictures, ignore_errors=True)
        os.makedirs(pictures)
        generator = random.Random(1)
        header = imagefiles.tga_header(2, SIZE, SIZE, 24)
        for number in range(PICTURES):
            with open(os.path.join(pictures, f'picture-{number:02}.tga'), 'wb') as file:
                file.write(header + generator.randbytes(SIZE * SIZE * 3))
    cores = len(os.sched_getaffinity(0))
    seconds = {}
    for jobs in (1, cores):
        out = os.path.join(workdir, f'out-{jobs}')
        runs = []
        for _ in range(RUNS):
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            start = time.perf_counter()
            subprocess.run([bake, '-B', f'-j{jobs}', *options, pictures, '-o', out], check=True,
                           stderr=subprocess.DEVNULL)
            wall = time.perf_counter() - start
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            processor = (after.ru_utime + after.ru_stime) - (before.ru_utime + before.ru_stime)
            runs.append((wall, processor / wall))
        seconds[jobs], had = min(runs)
        print(f'-j{jobs}: {seconds[jobs]:.3f} s, {PICTURES / seconds[jobs]:.1f} pictures/s, '
              f'{had:.1f} cores had')
    same = all(
        open(os.path.join(workdir, 'out-1', name), 'rb').read() ==
        open(os.path.join(workdir, f'out-{cores}', name), 'rb').read()
        for name in os.listdir(os.path.join(workdir, 'out-1')))
    print(f'-j{cores} is {seconds[1] / seconds[cores]:.2f} times as fast as -j1 '
          f'({cores} cores); the same bytes: {"yes" if same else "NO"}')
    sys.exit(0 if same else 1)


if __name__ == '__main__':
    main()
