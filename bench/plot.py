#!/usr/bin/python3
"""Draws reader-bench's figures as a bar chart.

usage: plot.py BENCH.json OUT.png

BENCH.json is what `reader-bench --benchmark_out=BENCH.json
--benchmark_out_format=json` wrote. For every kind of file and picture the
chart shows the decoded megabytes (10^6 bytes) per second of the floor, our
reader and stb_image, from the median of the repetitions as the program's
own table takes it, and beside the bars the table's ratios of times per
decode: ours / floor and stb / ours.
"""

import collections
import json
import statistics
import sys

import matplotlib

matplotlib.use('Agg')
import matplotlib.pyplot as plt  # noqa: E402  (after the backend is chosen)

DECODERS = ['floor', 'ours', 'stb']
COLOURS = {'floor': '#b0b0b0', 'ours': '#1f77b4', 'stb': '#ff7f0e'}
LABELS = {'floor': 'floor (read the file, fill the picture)', 'ours': 'ours',
          'stb': 'stb_image'}


def rates(benchmarks):
    """{(file kind, picture): {decoder: MB/s}} and the kinds in the program's order.

    Benchmarks are named KIND/PICTURE/DECODER; the palette expansion's own
    (expansion/...) decode no file and are left out. The median aggregate is
    used where there is one; a run of one repetition has only iterations.
    """
    samples = collections.defaultdict(list)
    medians = {}
    order = {}
    for run in benchmarks:
        name = run['run_name']
        if name.startswith('expansion/'):
            continue
        if run.get('error_occurred'):
            sys.exit(f'{name} failed: {run.get("error_message", "")}')
        if run['run_type'] == 'aggregate':
            if run['aggregate_name'] == 'median':
                medians[name] = run['bytes_per_second']
        else:
            samples[name].append(run['bytes_per_second'])
        order.setdefault(name, run.get('family_index', len(order)))
    figures = collections.defaultdict(dict)
    cases = []
    for name in sorted(order, key=order.get):
        # Google Benchmark appends options such as /real_time to the name.
        kind, picture, decoder = name.split('/')[:3]
        per_second = medians.get(name) or statistics.median(samples[name])
        figures[kind, picture][decoder] = per_second / 1e6
        if (kind, picture) not in cases:
            cases.append((kind, picture))
    return figures, cases


def ratio_text(figure):
    # Ratios of times per decode, as in the table: the inverse of the rates'.
    text = f'ours/floor {figure["floor"] / figure["ours"]:.2f}'
    if 'stb' in figure:
        text += f'   stb/ours {figure["ours"] / figure["stb"]:.2f}'
    return text


def draw(figures, cases, context, out):
    pictures = list(dict.fromkeys(picture for _, picture in cases))
    kinds = list(dict.fromkeys(kind for kind, _ in cases))
    top = max(rate for figure in figures.values() for rate in figure.values())
    bar = 0.26
    fig, axes = plt.subplots(1, len(pictures), figsize=(7.5 * len(pictures), 0.62 * len(kinds) + 2),
                             sharey=True, squeeze=False)
    for ax, picture in zip(axes[0], pictures):
        for row, kind in enumerate(kinds):
            figure = figures.get((kind, picture))
            if not figure:
                continue
            for slot, decoder in enumerate(DECODERS):
                if decoder in figure:
                    ax.barh(row + (slot - 1) * bar, figure[decoder], bar, color=COLOURS[decoder],
                            label=LABELS[decoder] if row == 0 else None)
            ax.text(figure['ours'] + top * 0.01, row, ratio_text(figure), va='center',
                    fontsize=8, color=COLOURS['ours'])
        ax.set_title(f'{picture} pictures')
        ax.set_xlim(0, top * 1.45)
        ax.set_xlabel('decoded MB/s (higher is faster)')
        ax.grid(axis='x', alpha=0.3)
        ax.set_axisbelow(True)
    axes[0][0].set_yticks(range(len(kinds)), kinds)
    axes[0][0].invert_yaxis()
    fig.suptitle('Reader throughput: ours against the floor and stb_image (median of repetitions)')
    fig.legend(*axes[0][0].get_legend_handles_labels(), loc='upper center', ncol=3,
               bbox_to_anchor=(0.5, 0.965), frameon=False)
    fig.text(0.5, 0.005, context, ha='center', fontsize=8, color='#555555')
    fig.tight_layout(rect=(0, 0.02, 1, 0.94))
    fig.savefig(out, dpi=110)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.split('\n\n')[1])
    with open(sys.argv[1]) as file:
        report = json.load(file)
    figures, cases = rates(report['benchmarks'])
    missing = [f'{kind}/{picture}' for kind, picture in cases
               if not {'floor', 'ours'} <= figures[kind, picture].keys()]
    if missing:
        sys.exit(f'no floor or no figure of ours for {", ".join(missing)}')
    machine = report.get('context', {})
    context = (f'{machine.get("num_cpus", "?")} CPUs at {machine.get("mhz_per_cpu", "?")} MHz, '
               f'run {machine.get("date", "")}')
    draw(figures, cases, context, sys.argv[2])


if __name__ == '__main__':
    main()
