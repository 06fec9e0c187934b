#!/usr/bin/python3
"""Draws texture-bench's figures as a chart of three panels.

usage: plot_textures.py BENCH.txt OUT.png

BENCH.txt is what `texture-bench` printed. The panels: each way's median
time at the largest size, without and with mipmaps (log scale); the stages
of LoadTextureFile kEncoderFast at that size, stacked, beside the whole
call; and each picture's PSNR of the fast and best settings and of the
GL's own compression against stb_dxt's normal mode (0 dB), with the goals
(fast at most 0.1 dB below, best at least 0.2 dB above) as dashed lines.
"""

import re
import sys

import matplotlib

matplotlib.use('Agg')
import matplotlib.pyplot as plt  # noqa: E402  (after the backend is chosen)

TABLE = re.compile(r'^(\d+) x \d+, (no mipmaps|mipmaps)$')
WAY = re.compile(r'^(.+?)\s+(\d+\.\d+)\s+\d+\.\d+x\s')
STAGE = re.compile(r'^(.+?)\s+(\d+\.\d+)\s+(\d+\.\d+)$')
QUALITY = re.compile(r'^(\S+(?: \S+)?)\s+(BC\d)\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)\s')


def parse(lines):
    """{(size, mipmaps): {way: ms}}, [(stage, ms, ms with mipmaps)], [quality rows], header."""
    tables, stages, qualities = {}, [], []
    section, key = None, None
    for line in lines:
        line = line.rstrip('\n')
        table = TABLE.match(line)
        if table:
            section, key = 'ways', (int(table.group(1)), table.group(2) == 'mipmaps')
            tables[key] = {}
        elif line.startswith('Stages of'):
            section = 'stages'
        elif line.startswith('Quality:'):
            section = 'quality'
        elif line.startswith('Encoder alone') or line.startswith('Goals'):
            section = None
        elif section == 'ways' and WAY.match(line):
            way = WAY.match(line)
            tables[key][way.group(1)] = float(way.group(2))
        elif section == 'stages' and STAGE.match(line) and not line.startswith('stage '):
            stage = STAGE.match(line)
            stages.append((stage.group(1), float(stage.group(2)), float(stage.group(3))))
        elif section == 'quality' and QUALITY.match(line):
            row = QUALITY.match(line)
            gl, fast, best, stb = (float(row.group(i)) for i in range(3, 7))
            qualities.append((row.group(1), gl - stb, fast - stb, best - stb))
    header = next((line.strip() for line in lines if line.startswith('picture:')), '')
    return tables, stages, qualities, header


def draw_ways(axes, tables):
    size = max(key[0] for key in tables)
    ways = list(tables[(size, False)])
    width = 0.4
    for offset, mipmaps in ((-width / 2, False), (width / 2, True)):
        times = [tables.get((size, mipmaps), {}).get(way, 0) for way in ways]
        bars = axes.barh([i + offset for i in range(len(ways))], times, height=width,
                         label='mipmaps' if mipmaps else 'no mipmaps',
                         color='#1f77b4' if mipmaps else '#9ecae1')
        axes.bar_label(bars, labels=[f'{time:.0f}' if time else '' for time in times],
                       fontsize=7, padding=2)
    axes.set_yticks(range(len(ways)))
    axes.set_yticklabels(ways, fontsize=8)
    axes.invert_yaxis()
    axes.set_xscale('log')
    axes.set_xlabel('median ms (log scale)')
    axes.set_title(f'{size} x {size}: each way in', fontsize=10)
    axes.legend(fontsize=8)


def draw_stages(axes, stages):
    parts = [stage for stage in stages if not stage[0].startswith(('sum', 'LoadTextureFile'))]
    whole = [stage for stage in stages if stage[0].startswith('LoadTextureFile')]
    colours = plt.cm.tab10.colors
    for column, index in ((0, 1), (1, 2)):
        bottom = 0
        for number, stage in enumerate(parts):
            axes.bar(column, stage[index], bottom=bottom, color=colours[number % 10],
                     label=stage[0] if column == 0 else None)
            bottom += stage[index]
        if whole:
            axes.bar(column + 2.2, whole[0][index], color='#555555',
                     label='the whole call' if column == 0 else None)
    axes.set_xticks([0, 1, 2.2, 3.2])
    axes.set_xticklabels(['stages', 'stages\nmipmaps', 'whole', 'whole\nmipmaps'], fontsize=8)
    axes.set_ylabel('median ms')
    axes.set_title('LoadTextureFile kEncoderFast, stage by stage', fontsize=10)
    axes.set_ylim(0, max(sum(stage[2] for stage in parts), whole[0][2] if whole else 0) * 1.45)
    axes.legend(fontsize=7, loc='upper left')


def draw_quality(axes, qualities):
    names = [row[0] for row in qualities]
    width = 0.27
    for number, (label, colour) in enumerate((('the GL', '#b0b0b0'), ('fast', '#9ecae1'),
                                              ('best', '#1f77b4'))):
        axes.bar([i + (number - 1) * width for i in range(len(names))],
                 [row[number + 1] for row in qualities], width=width, label=label, color=colour)
    # The GL's compression is far below; its bars are cut at the bottom and
    # carry their figure there.
    bottom = -1.0
    for i, row in enumerate(qualities):
        if row[1] < bottom:
            axes.text(i - width, bottom + 0.03, f'{row[1]:.1f}', ha='center', va='bottom',
                      fontsize=7, rotation=90)
    axes.set_ylim(bottom, max(max(row[3] for row in qualities), 0.3) + 0.3)
    axes.axhline(0, color='black', linewidth=0.8)
    axes.axhline(-0.1, color='#9ecae1', linestyle='--', linewidth=1, label='fast goal')
    axes.axhline(0.2, color='#1f77b4', linestyle='--', linewidth=1, label='best goal')
    axes.set_xticks(range(len(names)))
    axes.set_xticklabels(names, rotation=30, ha='right', fontsize=8)
    axes.set_ylabel('PSNR against stb_dxt normal (dB)')
    axes.set_title('Quality of level 0', fontsize=10)
    axes.legend(fontsize=7, ncol=2)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    with open(argv[1], encoding='utf-8') as text:
        tables, stages, qualities, header = parse(text.readlines())
    if not tables or not stages or not qualities:
        sys.stderr.write(f'{argv[1]}: not the whole of a texture-bench run\n')
        return 1
    figure, (ways, parts, quality) = plt.subplots(1, 3, figsize=(18, 6))
    draw_ways(ways, tables)
    draw_stages(parts, stages)
    draw_quality(quality, qualities)
    figure.suptitle(header, fontsize=9)
    figure.tight_layout()
    figure.savefig(argv[2], dpi=80)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
