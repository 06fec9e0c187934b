#!/usr/bin/python3
"""Holds README.md and docs/*.md to what the build does: their relative links lead to files,
in the source tree and once installed; building.md names every header the install holds;
every C++ example compiles and links against the build's headers and libraries (those of
docs/extending.md against image/'s internal ones too); every
image-info command line shown after a `$ ` runs against assets/ and prints what is shown
under it (standard output and standard error as a terminal shows them, together).

usage: doc-examples.py SOURCE BUILD WORKDIR IMAGE_INFO CMAKE CXX FLAGS... -- LIBRARY...
"""

import glob
import os
import re
import shutil
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'test-support'))
import imagefiles  # noqa: E402

LINK = re.compile(r'\]\(([^)#\s]+)(?:#[^)]*)?\)')
BLOCK = re.compile(r'^```(\w*)\n(.*?)^```', re.S | re.M)
EXTENDING = os.path.join('docs', 'extending.md')


def pages(root):
    """README.md and the docs' pages, by their path under `root`."""
    return ['README.md'] + sorted(os.path.relpath(path, root)
                                  for path in glob.glob(os.path.join(root, 'docs', '*.md')))


def broken_links(root, page):
    """The relative links of `page` (under `root`) that lead to no file or folder."""
    with open(os.path.join(root, page), encoding='utf-8') as file:
        text = file.read()
    folder = os.path.dirname(os.path.join(root, page))
    return [f'{page}: {target}' for target in LINK.findall(text)
            if '://' not in target and not os.path.exists(os.path.join(folder, target))]


def blocks(root, language):
    """(page, line, text) of each fenced block of `language` in the pages."""
    for page in pages(root):
        with open(os.path.join(root, page), encoding='utf-8') as file:
            text = file.read()
        for match in BLOCK.finditer(text):
            if match.group(1) == language:
                yield page, text.count('\n', 0, match.start()) + 1, match.group(2)


# A function's definition at the start of a line, not a statement's block.
DEFINITION = re.compile(r'^(?!(?:if|for|while|switch|else|do)\b)[\w:<>*& ]+\([^;]*\)\s*\{$', re.M)


def program(snippet):
    """A translation unit of a C++ example, with the C headers every example takes as read: a
    whole program as it is, functions with an empty main, else the statements after the
    includes in main."""
    lines = snippet.splitlines()
    includes = [line for line in lines if line.startswith('#include')]
    body = '\n'.join(line for line in lines if not line.startswith('#include')) + '\n'
    head = '#include <cstdio>\n#include <cstdlib>\n' + '\n'.join(includes) + '\n'
    if re.search(r'^int main\(', snippet, re.M):
        return head + body
    if DEFINITION.search(snippet):
        return head + body + 'int main() {}\n'
    return head + 'int main() {\n' + body + '}\n'


def compile_failures(source, workdir, compiler, libraries):
    failures = []
    examples = list(blocks(source, 'cpp'))
    print(f'doc-examples: building {len(examples)} C++ examples')
    for number, (page, line, snippet) in enumerate(examples):
        path = os.path.join(workdir, f'example-{number}.cpp')
        with open(path, 'w') as file:
            file.write(program(snippet))
        # docs/extending.md shows a reader, which the library's own headers serve.
        internal = ['-I' + os.path.join(source, 'image')] if page == EXTENDING else []
        built = subprocess.run(compiler + internal + [path, '-o', path[:-4]] + libraries,
                               capture_output=True, text=True)
        if built.returncode != 0:
            failures.append(f'{page}:{line}: the example does not build:\n{built.stderr}')
    return failures


def commands(text):
    """(command, output shown or None) of each `$ ` line of a shell block."""
    shown = []
    for line in text.splitlines():
        if line.startswith('$ '):
            shown.append([line[2:], []])
        elif shown:
            shown[-1][1].append(line + '\n')
    return [(command, ''.join(output) if output else None) for command, output in shown]


def tga_file(width, height):
    """An uncompressed 24-bit TGA file of a grey ramp."""
    return imagefiles.tga_header(2, width, height, 24) + bytes(
        (x + y) % 256 for y in range(height) for x in range(width) for _ in range(3))


def command_failures(source, workdir, image_info):
    """Each image-info command line of the pages, run in a folder holding assets/ and the
    archive the examples read from."""
    run_in = os.path.join(workdir, 'commands')
    shutil.rmtree(run_in, ignore_errors=True)
    os.makedirs(run_in)
    os.symlink(os.path.join(source, 'assets'), os.path.join(run_in, 'assets'))
    with zipfile.ZipFile(os.path.join(run_in, 'pack.zip'), 'w') as archive:
        archive.writestr('wall.tga', tga_file(64, 64))
    environment = dict(os.environ, PATH=os.path.dirname(image_info) + os.pathsep +
                       os.environ['PATH'])
    failures = []
    for page, line, text in blocks(source, 'sh'):
        for command, shown in commands(text):
            if not command.startswith('image-info') and '| image-info' not in command:
                continue
            print(f'doc-examples: $ {command}')
            ran = subprocess.run(['bash', '-c', '{ ' + command + '\n} 2>&1'],
                                 cwd=run_in, env=environment, capture_output=True, text=True)
            if shown is not None and ran.stdout != shown:
                failures.append(f'{page}:{line}: $ {command}\nprinted:\n{ran.stdout}'
                                f'where the page shows:\n{shown}')
    return failures


def header_failures(source, prefix):
    """building.md's row of the headers against those the install holds."""
    with open(os.path.join(source, 'docs', 'building.md'), encoding='utf-8') as file:
        row = next(line for line in file if line.endswith('| the headers |\n'))
    listed = set(re.findall(r'(\w+\.h)`', row))
    installed = set(os.listdir(os.path.join(prefix, 'include', 'quorvane')))
    if listed == installed:
        return []
    return [f'docs/building.md lists the headers {sorted(listed)}, the install holds '
            f'{sorted(installed)}']


def main():
    source, build, workdir, image_info, cmake = sys.argv[1:6]
    split = sys.argv.index('--')
    compiler, libraries = sys.argv[6:split], sys.argv[split + 1:]
    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)
    prefix = os.path.join(workdir, 'prefix')
    subprocess.run([cmake, '--install', build, '--prefix', prefix], check=True,
                   stdout=subprocess.DEVNULL)
    installed_docs = os.path.join(prefix, 'share', 'doc', 'quorvane')

    failures = [f'{link} leads nowhere' for page in pages(source)
                for link in broken_links(source, page)]
    failures += [f'installed {link} leads nowhere'
                 for page in sorted(os.listdir(installed_docs)) if page.endswith('.md')
                 for link in broken_links(installed_docs, page)]
    failures += header_failures(source, prefix)
    failures += compile_failures(source, workdir, compiler, libraries)
    failures += command_failures(source, workdir, image_info)
    for failure in failures:
        print('FAILED:', failure)
    print(f'doc-examples: {len(failures)} failed')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
