#!/usr/bin/env python3
"""Formats `llvm-cov export` JSON: lines and branch directions covered per
file, then every line that no run reached and every condition with a
direction that no run took.

usage: report-coverage.py EXPORT.json SOURCE_DIR
"""

import collections
import json
import os
import sys


def conditions(functions, filenames):
    """Maps each file to its conditions' true and false counts, summed over
    the functions (a template's instantiations each are one): a direction
    counts as taken when any instantiation took it. (llvm-cov's own summary
    keeps the best single instantiation instead; conditions on a template's
    constants are folded and left out of the functions' branches.)"""
    taken = {name: collections.defaultdict(lambda: [0, 0]) for name in filenames}
    for function in functions:
        for line, column, end_line, end_column, true_count, false_count, file_id, *_ in \
                function['branches']:
            name = function['filenames'][file_id]
            if name in taken:
                counts = taken[name][(line, column, end_line, end_column)]
                counts[0] += true_count
                counts[1] += false_count
    return {name: sorted(counts.items()) for name, counts in taken.items()}


def line_counts(segments):
    """Maps each line with code to its count, as `llvm-cov show` has it:
    over the whole file, so that a line of a template counts as run when
    any instantiation ran it. (The export's own summary keeps the best
    single instantiation, and so misses the lines that each one folds
    away on its constants.) Segments are [line, column, count, has count,
    region entry, gap]; a line's count is the largest of the regions that
    start on it and of the one that runs on into it."""
    counts = {}
    wrapped, on_line, i = None, [], 0
    line = segments[0][0] if segments else 0
    while i < len(segments):
        if on_line:
            wrapped = on_line[-1]
        on_line = []
        while i < len(segments) and segments[i][0] == line:
            on_line.append(segments[i])
            i += 1
        starts = [s[2] for s in on_line if s[3] and s[4] and not s[5]]
        skipped = on_line and not on_line[0][3] and on_line[0][4]
        if not skipped and (starts or (wrapped and wrapped[3])):
            counts[line] = max(starts + ([wrapped[2]] if wrapped else []))
        line += 1
    return counts


def ranges(numbers):
    """'3-5, 9' for [3, 4, 5, 9]."""
    spans = []
    for n in numbers:
        if spans and spans[-1][1] == n - 1:
            spans[-1][1] = n
        else:
            spans.append([n, n])
    return ', '.join(str(a) if a == b else f'{a}-{b}' for a, b in spans)


def condition_text(source_lines, line, column, end_line, end_column):
    """The condition, or its whole line where the condition is a mere ':'
    (a range-for). A switch's own branch is its value matching no case."""
    text = source_lines[line - 1]
    if text.lstrip().startswith('switch'):
        return text.strip().rstrip('{').rstrip() + ' matching no case'
    if end_line == line and any(c.isalnum() for c in text[column - 1:end_column - 1]):
        return text[column - 1:end_column - 1]
    return text.strip()


def untaken(true_count, false_count):
    if true_count == 0 and false_count == 0:
        return 2, 'never reached'
    if true_count == 0:
        return 1, f'never true  (false {false_count}x)'
    if false_count == 0:
        return 1, f'never false (true {true_count}x)'
    return 0, None


def percent(covered, count):
    return f'{100 * covered / count:6.1f}%' if count else '      -'


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.split('\n\n')[1])
    with open(sys.argv[1]) as file:
        data = json.load(file)['data'][0]
    source_dir = sys.argv[2]
    files = sorted(data['files'], key=lambda f: f['filename'])
    by_file = conditions(data['functions'], [entry['filename'] for entry in files])
    rows, never, unrun = [], [], []
    for entry in files:
        name = os.path.relpath(entry['filename'], source_dir)
        lines = line_counts(entry['segments'])
        missed_lines = sorted(line for line, count in lines.items() if count == 0)
        if missed_lines:
            unrun.append((name, len(missed_lines), ranges(missed_lines)))
        with open(entry['filename']) as file:
            source_lines = file.read().splitlines()
        directions = 2 * len(by_file[entry['filename']])
        missed = 0
        for where, counts in by_file[entry['filename']]:
            sides, what = untaken(*counts)
            if sides:
                missed += sides
                never.append((f'{name}:{where[0]}:{where[1]}', what,
                              condition_text(source_lines, *where)))
        rows.append((name, len(lines) - len(missed_lines), len(lines), directions - missed,
                     directions))
    rows.append(('TOTAL', *(sum(row[i] for row in rows) for i in range(1, 5))))

    width = max(len(row[0]) for row in rows)
    print(f'{"File":<{width}}  {"Lines":>17}  {"Branch directions":>17}')
    for name, lines_covered, lines, branches_covered, branches in rows:
        if name == 'TOTAL':
            print('-' * (width + 38))
        print(f'{name:<{width}}  {lines_covered:>5}/{lines:<5}{percent(lines_covered, lines)}  '
              f'{branches_covered:>5}/{branches:<5}{percent(branches_covered, branches)}')
    print()
    print(f'Lines never run: {sum(count for _, count, _ in unrun)}')
    for name, _, spans in unrun:
        print(f'  {name}: {spans}')
    print()
    print(f'Conditions with a direction never taken: {len(never)}')
    width = max((len(where) for where, _, _ in never), default=0)
    for where, what, text in never:
        print(f'  {where:<{width}}  {what:<32}  {text}')


if __name__ == '__main__':
    main()
