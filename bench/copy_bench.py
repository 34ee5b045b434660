#!/usr/bin/python3
"""tavelin_bench's swaps against a synced copy of the same size, over several
runs of the whole program: the medians of each case's wall and CPU time, the
ratios to the copy and the targets, printed and drawn.

    python3 bench/copy_bench.py build/bench/tavelin_bench [--runs 5] [--filter REGEX] [--chart PATH]

Each run is one process of tavelin_bench (its files are written afresh and
put on disk before anything is timed), so the copy and the swaps of a run
share its conditions; the medians are over the runs (keep mode's cases are
already medians of five inside each run). CPU time is the child's where the
swap runs through tavelin-swap. The chart shows the copy's time over ours:
1x is the copy's own speed, a slower case runs left of it.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from chart import Bar, write_svg  # noqa: E402

DEFAULT_FILTER = "^(SyncedCopy|Swap/|KeepCopy/|Keep/)"

# case: (label, the copy it is set against, wall target, CPU target), targets
# as the most the case may take in multiples of the copy's time. Pictures
# are 8000 x 6000 unless the label says otherwise.
CASES = {
    "Swap/bmp24 via tavelin-swap": ("24-bit via tavelin-swap", "SyncedCopy", 1.25, 2.5),
    "Swap/bmp24": ("24-bit in process", "SyncedCopy", None, None),
    "Swap/bmp32-bitfields": ("32-bit, 8-8-8 masks", "SyncedCopy", None, None),
    "Swap/bmp32-bitfields-101010": ("32-bit, 10-10-10 masks", "SyncedCopy", None, None),
    "Swap/pal8": ("8-bit palette", "SyncedCopy", None, None),
    "Swap/ppm": ("PPM", "SyncedCopy", None, None),
    "Swap/2000x1500 bmp24 via tavelin-swap": ("2000 x 1500 via tavelin-swap", "SyncedCopy/2000x1500", None, None),
    "Keep/bmp24 via tavelin-swap": ("keep, 24-bit striped", "KeepCopy/bmp24", None, None),
    "Keep/bmp24-random via tavelin-swap": ("keep, 24-bit scattered", "KeepCopy/bmp24-random", 1.2, 2.0),
    "Keep/pal8 via tavelin-swap": ("keep, palette striped", "KeepCopy/pal8", None, None),
    "Keep/pal8-random via tavelin-swap": ("keep, palette scattered", "KeepCopy/pal8-random", 1.1, None),
}


def one_run(bench, pattern, folder):
    """Each case's wall and CPU time in ms from one run of tavelin_bench."""
    out = os.path.join(folder, "run.json")
    run = subprocess.run([bench, "--benchmark_filter=" + pattern, "--benchmark_out=" + out,
                          "--benchmark_out_format=json"], capture_output=True, text=True,
                         env=dict(os.environ, TAVELIN_BENCH_DIR=os.path.join(folder, "files")))
    if run.returncode != 0:
        sys.exit("%s failed:\n%s" % (bench, run.stderr))
    with open(out, encoding="utf-8") as f:
        report = json.load(f)
    times = {}
    for b in report["benchmarks"]:
        if b.get("error_occurred"):
            continue
        if b["run_type"] == "aggregate" and b.get("aggregate_name") != "median":
            continue
        name = b["run_name"].split("/iterations:")[0].split("/repeats:")[0]
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
        cpu = b["child_cpu_ms"] if "child_cpu_ms" in b else b["cpu_time"] * scale
        times[name] = (b["real_time"] * scale, cpu)
    return times


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("bench", help="tavelin_bench")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--filter", default=DEFAULT_FILTER, help="the benchmarks run (default: %(default)s)")
    parser.add_argument("--dir", default=None, help="work folder (default: a new one under $TMPDIR)")
    parser.add_argument("--chart", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "copy-ratios.svg"),
                        help="the ratios drawn as SVG (default: copy-ratios.svg beside this script; '' for none)")
    args = parser.parse_args()
    folder = args.dir or tempfile.mkdtemp(prefix="tavelin-copy-bench-")
    os.makedirs(folder, exist_ok=True)
    runs = [one_run(os.path.abspath(args.bench), args.filter, folder) for _ in range(args.runs)]

    def median(name, i):
        values = [r[name][i] for r in runs if name in r]
        return statistics.median(values) if values else None

    print("medians of %d runs of %s; nproc %d, load average %s" % (
        args.runs, args.bench, os.cpu_count(), " ".join("%.2f" % v for v in os.getloadavg())))
    print("%-40s %9s %9s %9s %9s" % ("case", "wall ms", "CPU ms", "wall/copy", "CPU/copy"))
    bars = []
    for name, (label, copy, wall_target, cpu_target) in CASES.items():
        wall, cpu, copy_wall, copy_cpu = median(name, 0), median(name, 1), median(copy, 0), median(copy, 1)
        if wall is None or copy_wall is None:
            continue
        verdict = []
        if wall_target:
            verdict.append("wall <= %gx: %s" % (wall_target, "met" if wall / copy_wall <= wall_target else "NOT met"))
        if cpu_target:
            verdict.append("CPU <= %gx: %s" % (cpu_target, "met" if cpu / copy_cpu <= cpu_target else "NOT met"))
        # Each run's own ratio, for the spread.
        each = sorted(r[name][0] / r[copy][0] for r in runs if name in r and copy in r)
        print("%-40s %9.1f %9.1f %8.2fx %8.2fx  (runs %.2f-%.2fx)  %s" % (
            label, wall, cpu, wall / copy_wall, cpu / copy_cpu, each[0], each[-1], "; ".join(verdict)))
        print("%-40s %9.1f %9.1f" % ("  its synced copy", copy_wall, copy_cpu))
        bars.append(Bar(label + ", wall", "copy", wall, copy_wall, 1 / wall_target if wall_target else None))
        if cpu_target:
            bars.append(Bar(label + ", CPU", "copy", cpu, copy_cpu, 1 / cpu_target))
    if args.chart and bars:
        write_svg(args.chart, "Against a synced copy of the same size, 8000 x 6000 unless named: its time / ours "
                  "(medians of %d runs)" % args.runs, bars)
        print("chart: %s" % args.chart)


if __name__ == "__main__":
    main()
