#!/usr/bin/python3
"""The fixed cost of one file: a 24-bit 2000 x 1500 BMP swapped in place by
tavelin-swap, against ImageMagick's convert doing the same swap, in the same
rounds.

    python3 bench/onefile/onefile_bench.py SWAP [--other OLD_SWAP] [--rounds 21] [--dir DIR] [--chart SVG]

SWAP is the build's tavelin-swap; --other adds a second build (an earlier
one, say) to the same rounds. Each round copies the picture afresh (not
timed) before every contender, then runs, in turn:

- tavelin-swap -q 255,0,0 0,0,255 f.bmp  (written beside, fsync'd, renamed);
- convert f.bmp -fill '#010203' -opaque red -fill red -opaque blue
          -fill blue -opaque '#010203' f.bmp  (no fsync);
- a synced copy: the file copied beside itself in 1 MiB pieces, fsync'd,
  renamed over itself and its folder fsync'd, by this script itself (no
  process start): the floor that the durable write puts under tavelin-swap.

Wall and CPU (user + system of the child) are medians over the rounds; the
rounds interleave the contenders so that load from elsewhere falls on all of
them alike. Installs ImageMagick, Pillow and numpy with apt-get when they are
missing.
The ratios are drawn as SVG with chart.py, ratios.svg beside this script
unless --chart says otherwise.
"""
import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

# The scripts' shared parts, one folder up.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchtools import ensure_packages, use_debian_python  # noqa: E402
from chart import Bar, write_svg  # noqa: E402

SPARE = "#010203"

def synced_copy(path):
    temp = path + ".tmp"
    src = os.open(path, os.O_RDONLY)
    dst = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    while True:
        piece = os.read(src, 1 << 20)
        if not piece:
            break
        os.write(dst, piece)
    os.fsync(dst)
    os.close(dst)
    os.close(src)
    os.rename(temp, path)
    folder = os.open(os.path.dirname(os.path.abspath(path)), os.O_RDONLY | os.O_DIRECTORY)
    os.fsync(folder)
    os.close(folder)


def make_picture(path):
    """Noise with a red and a blue block: every pixel is read, a third change."""
    import numpy as np
    from PIL import Image

    rng = np.random.default_rng(5)
    picture = rng.integers(0, 256, (1500, 2000, 3), dtype=np.uint8)
    picture[100:600, 100:900] = (255, 0, 0)
    picture[700:1400, 1000:1900] = (0, 0, 255)
    Image.fromarray(picture).save(path)


def timed(job):
    """Wall and CPU time of job: a command line, or a function run here."""
    who = resource.RUSAGE_SELF if callable(job) else resource.RUSAGE_CHILDREN
    before = resource.getrusage(who)
    start = time.perf_counter()
    if callable(job):
        job()
    else:
        subprocess.run(job, check=True, stdout=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(who)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    use_debian_python()
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("swap", help="tavelin-swap")
    parser.add_argument("--other", help="a second tavelin-swap, timed in the same rounds")
    parser.add_argument("--rounds", type=int, default=21)
    parser.add_argument("--dir", default=None, help="work folder (default: a new one under $TMPDIR)")
    parser.add_argument("--chart", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "ratios.svg"),
                        help="the ratios drawn as SVG (default: ratios.svg beside this script; '' for none)")
    args = parser.parse_args()
    ensure_packages()

    folder = args.dir or tempfile.mkdtemp(prefix="tavelin-onefile-bench-")
    os.makedirs(folder, exist_ok=True)
    source = os.path.join(folder, "source.bmp")
    if not os.path.exists(source):
        make_picture(source)
    work = os.path.join(folder, "f.bmp")
    convert = "/usr/bin/convert" if os.path.exists("/usr/bin/convert") else "convert"
    contenders = [("tavelin-swap", [os.path.abspath(args.swap), "-q", "255,0,0", "0,0,255", work])]
    if args.other:
        contenders.append(("other build", [os.path.abspath(args.other), "-q", "255,0,0", "0,0,255", work]))
    contenders.append(("convert", [convert, work, "-fill", SPARE, "-opaque", "red", "-fill", "red", "-opaque",
                                   "blue", "-fill", "blue", "-opaque", SPARE, work]))
    contenders.append(("synced copy", lambda: synced_copy(work)))
    walls = {name: [] for name, _ in contenders}
    cpus = {name: [] for name, _ in contenders}
    for _ in range(args.rounds):
        for name, command in contenders:
            shutil.copyfile(source, work)
            subprocess.run(["sync"], check=True)
            wall, cpu = timed(command)
            walls[name].append(wall)
            cpus[name].append(cpu)
    print("%s: 2000 x 1500 24-bit BMP, %d bytes; medians of %d rounds"
          % (source, os.path.getsize(source), args.rounds))
    for name, _ in contenders:
        w = sorted(walls[name])
        print("  %-13s wall %6.1f ms (%.1f-%.1f)   CPU %6.1f ms" % (name, 1e3 * statistics.median(w), 1e3 * w[0],
                                                                   1e3 * w[-1], 1e3 * statistics.median(cpus[name])))
    wall = {name: statistics.median(w) for name, w in walls.items()}
    cpu = {name: statistics.median(c) for name, c in cpus.items()}
    # The wall-time target holds only where the durable write leaves room for it.
    binding = wall["synced copy"] < wall["convert"] / 10
    print("  convert / tavelin-swap, wall: %.1fx (target >= 10, %s: a synced copy alone takes %.0f %% of convert's time)"
          % (wall["convert"] / wall["tavelin-swap"], "binding" if binding else "not binding",
             100 * wall["synced copy"] / wall["convert"]))
    print("  convert / tavelin-swap, CPU: %.1fx (target >= 10)" % (cpu["convert"] / cpu["tavelin-swap"]))
    print("  tavelin-swap / synced copy, wall: %.2fx" % (wall["tavelin-swap"] / wall["synced copy"]))
    if args.other:
        print("  other build / tavelin-swap, wall: %.2fx" % (wall["other build"] / wall["tavelin-swap"]))
    if args.chart:
        case = "2000 x 1500 BMP"
        write_svg(args.chart, "One 24-bit BMP in place: times faster than each (medians of %d rounds)" % args.rounds, [
            Bar(case + ", wall", "convert", wall["tavelin-swap"], wall["convert"], 10 if binding else None),
            Bar(case + ", CPU", "convert", cpu["tavelin-swap"], cpu["convert"], 10),
            Bar(case + ", wall", "synced copy", wall["tavelin-swap"], wall["synced copy"]),
        ])
        print("  chart: %s" % args.chart)


if __name__ == "__main__":
    main()
