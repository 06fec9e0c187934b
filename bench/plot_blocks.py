#!/usr/bin/python3
"""Draws block-bench's fronts as a chart of one panel a format.

usage: plot_blocks.py BENCH.txt [MORE.txt...] OUT.png

Each BENCH.txt is what `block-bench` printed (the formats may be spread
over several runs). Each panel puts every encoder at its speed on one core
(Mpix/s, log scale) and its mean PSNR: our levels joined by a line and
numbered, the peers as points, rgbcx's points made from its ratios as
crosses; those on the front are drawn filled.
"""

import re
import sys

import matplotlib

matplotlib.use('Agg')
import matplotlib.pyplot as plt  # noqa: E402  (after the backend is chosen)

HEADER = re.compile(r'^(BC\d) on one core$')
ROW = re.compile(r'^(.+?)\s+([\d.]+)\s+([\d.]+)x\s+([\d.]+)\s+(\S+)\s*(yes)?\s*$')


def parse(lines):
    """{format: [(name, Mpix/s, PSNR, on the front)]} in the order printed."""
    fronts, current = {}, None
    for line in lines:
        line = line.rstrip('\n')
        header = HEADER.match(line)
        if header:
            current = fronts.setdefault(header.group(1), [])
            continue
        if current is None or line.startswith('encoder'):
            continue
        row = ROW.match(line)
        if not row:
            current = None
            continue
        current.append((row.group(1), float(row.group(2)), float(row.group(4)),
                        row.group(6) == 'yes'))
    return fronts


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    fronts = {}
    for path in sys.argv[1:-1]:
        with open(path, encoding='utf-8') as bench:
            fronts.update(parse(bench))
    if not fronts:
        sys.exit('no front tables in ' + ', '.join(sys.argv[1:-1]))
    formats = sorted(fronts)
    columns = min(2, len(formats))
    rows_of_panels = (len(formats) + columns - 1) // columns
    figure, axes = plt.subplots(rows_of_panels, columns, figsize=(7 * columns, 5 * rows_of_panels),
                                squeeze=False)
    for axis, name in zip(axes.flat, formats):
        rows = fronts[name]
        ours = sorted((r for r in rows if r[0].startswith('ours level ')),
                      key=lambda r: int(r[0].split()[-1]))
        axis.plot([r[1] for r in ours], [r[2] for r in ours], '-', color='tab:blue')
        for row in ours:
            axis.plot(row[1], row[2], 'o', color='tab:blue', fillstyle='full' if row[3] else 'none')
            axis.annotate(row[0].split()[-1], (row[1], row[2]), textcoords='offset points',
                          xytext=(4, 4), fontsize=8, color='tab:blue')
        for row in rows:
            if row[0].startswith('ours level '):
                continue
            rgbcx = row[0].startswith('rgbcx')
            axis.plot(row[1], row[2], 'x' if rgbcx else 's',
                      color='tab:red' if rgbcx else 'tab:gray',
                      fillstyle='full' if row[3] else 'none')
            axis.annotate(row[0].replace(' (ratios)', ''), (row[1], row[2]),
                          textcoords='offset points', xytext=(4, -10), fontsize=7,
                          color='tab:red' if rgbcx else 'dimgray')
        axis.set_xscale('log')
        axis.set_xlabel('Mpix/s on one core')
        axis.set_ylabel('mean PSNR (dB)')
        axis.set_title(name + ': ours by level (blue), peers (grey), rgbcx by ratio (red)',
                       fontsize=9)
        axis.grid(True, which='both', alpha=0.3)
    figure.tight_layout()
    figure.savefig(sys.argv[-1], dpi=90)


if __name__ == '__main__':
    main()
