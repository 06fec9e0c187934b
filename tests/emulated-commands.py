#!/usr/bin/python3
"""Requires every CTest test of a cross build to run the build's programs
through the build's emulator, never directly, as on a machine that cannot
run them directly it would fail.

usage: emulated-commands.py BUILD_DIR

The emulator is the one the build runs image-info with (the words before
the program in BUILD_DIR/tools/image-info-command), named by its path or
found on PATH. A test fails the check
when its command starts with a program of the build, or names one (as a
script's argument) without naming the emulator too. A program of the build
is an executable file under BUILD_DIR whose bytes start as an ELF or a
Windows program's do. Prints each test that fails the check and one count
line; exits 1 when there is any, and 2 when the build has no emulator.
"""

import json
import os
import shlex
import shutil
import subprocess
import sys


def built_program(build_dir, word):
    path = os.path.realpath(word)
    if not path.startswith(build_dir + os.sep) or not os.path.isfile(path):
        return False
    with open(path, 'rb') as program:
        start = program.read(4)
    return start == b'\x7fELF' or start[:2] == b'MZ'


def program_path(word):
    """The file that `word` runs, found on PATH as CTest finds it, or None."""
    found = shutil.which(word)
    return os.path.realpath(found) if found else None


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.split('\n\n')[1])
    build_dir = os.path.realpath(sys.argv[1])
    with open(os.path.join(build_dir, 'tools', 'image-info-command')) as command:
        emulator = shlex.split(command.read())[:-1]
    if not emulator:
        print(f'{build_dir} runs its programs directly: there is no emulator to check')
        sys.exit(2)
    runner = program_path(emulator[0])
    if not runner:
        sys.exit(f'{emulator[0]}, the emulator of {build_dir}, is not found')
    listing = subprocess.run(['ctest', '--show-only=json-v1'], cwd=build_dir, check=True,
                             capture_output=True, text=True).stdout
    tests = json.loads(listing)['tests']
    failed = 0
    for test in tests:
        command = test.get('command', [])
        programs = [word for word in command if built_program(build_dir, word)]
        if command and built_program(build_dir, command[0]):
            print(f"{test['name']} runs {command[0]} directly")
        elif programs and runner not in map(program_path, command):
            print(f"{test['name']} runs {programs[0]} without {emulator[0]}")
        else:
            continue
        failed += 1
    print(f"{len(tests) - failed} of {len(tests)} tests run the build's programs through {' '.join(emulator)}")
    sys.exit(1 if failed else 0)


if __name__ == '__main__':
    main()
