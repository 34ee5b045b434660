#!/usr/bin/python3
"""Folders of small sprites: one tavelin-swap command against ImageMagick's
mogrify over the same folder.

    python3 bench/sprites/sprites_bench.py SWAP [--other OLD_SWAP] [--jobs N] [--count 300] [--runs 5] [--dir DIR]
                                           [--chart SVG]

SWAP is the build's tavelin-swap; --other adds a second build (an earlier
one, say) to the same rounds. Pillow writes --count sprites of 64 x 64
(a magenta key and four flat colours, red and blue among them) as PNG and as
24-bit BMP. For each format and each run, the folder is copied afresh (not
timed) and then swapped red <-> blue by each contender in turn:

- tavelin-swap -q [-j N] 255,0,0 0,0,255 DIR/*.EXT  (every file fsync'd,
  renamed; without --jobs, tavelin-swap's own default);
- mogrify -fill '#010203' -opaque red -fill red -opaque blue
          -fill blue -opaque '#010203' DIR/*.EXT  (no fsync);
- the durable write alone: every file copied beside itself, fsync'd,
  renamed over itself and its folder fsync'd, as tavelin-swap does, in N
  parallel streams (without --jobs, 16: as many files as tavelin-swap keeps
  in flight by default when they are small).

Wall times (and the CPU time of the commands, user + system) are medians of
--runs; the rounds interleave the contenders so that load from elsewhere
falls on all of them alike. Installs ImageMagick,
Pillow and numpy with apt-get when they are missing.
The ratios are drawn as SVG with chart.py, ratios.svg beside this script
unless --chart says otherwise.
"""
import argparse
import glob
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

# The scripts' shared parts, one folder up.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchtools import ensure_packages, use_debian_python  # noqa: E402
from chart import Bar, write_svg  # noqa: E402

MAGENTA = (255, 0, 255)
RED = (255, 0, 0)
BLUE = (0, 0, 255)
OTHERS = ((250, 240, 200), (20, 90, 30))
SPARE = "#010203"


def sprite(rng):
    """Flat shapes in five colours on a magenta key, as game sprites are."""
    import numpy as np

    picture = np.empty((64, 64, 3), np.uint8)
    picture[:] = MAGENTA
    y, x = np.mgrid[0:64, 0:64]
    cy, cx, r = rng.integers(24, 40), rng.integers(24, 40), rng.integers(14, 22)
    body = (y - cy) ** 2 + (x - cx) ** 2 <= r * r
    picture[body] = RED if rng.random() < 0.5 else BLUE
    for colour in (RED, BLUE) + OTHERS:
        y0, x0 = rng.integers(4, 52, 2)
        h, w = rng.integers(3, 12, 2)
        picture[y0:y0 + h, x0:x0 + w] = colour
    picture[(y - cy) ** 2 + (x - cx) ** 2 == r * r] = OTHERS[1]  # an outline
    return picture


def make_folder(folder, count, ext):
    import numpy as np
    from PIL import Image

    os.makedirs(folder, exist_ok=True)
    rng = np.random.default_rng(7)
    for i in range(count):
        Image.fromarray(sprite(rng)).save(os.path.join(folder, "sprite%03d.%s" % (i, ext)))


def magick(tool):
    # A wrapper earlier on PATH may stand in for ImageMagick; time the real one.
    real = "/usr/bin/" + tool
    return real if os.path.exists(real) else tool


def tavelin(program, jobs):
    def job(folder, ext):
        files = sorted(glob.glob(os.path.join(folder, "*." + ext)))
        chosen = ["-j", str(jobs)] if jobs else []
        subprocess.run([program, "-q"] + chosen + ["255,0,0", "0,0,255"] + files, check=True,
                       stdout=subprocess.DEVNULL)

    return job


def mogrify(folder, ext):
    files = sorted(glob.glob(os.path.join(folder, "*." + ext)))
    subprocess.run([magick("mogrify"), "-fill", SPARE, "-opaque", "red", "-fill", "red", "-opaque", "blue",
                    "-fill", "blue", "-opaque", SPARE] + files, check=True)


def synced_copies(jobs):
    def copy_one(path):
        temp = path + ".tmp"
        with open(path, "rb") as src, open(temp, "wb") as dst:
            dst.write(src.read())
            dst.flush()
            os.fsync(dst.fileno())
        os.rename(temp, path)
        folder = os.open(os.path.dirname(path), os.O_RDONLY | os.O_DIRECTORY)
        os.fsync(folder)
        os.close(folder)

    def job(folder, ext):
        files = sorted(glob.glob(os.path.join(folder, "*." + ext)))
        with ThreadPoolExecutor(jobs) as pool:
            list(pool.map(copy_one, files))

    return job


def check_swapped(source, folder, ext):
    """The swap of one sprite, read back: red and blue exchanged, the rest kept."""
    import numpy as np
    from PIL import Image

    name = sorted(os.listdir(source))[0]
    before = np.asarray(Image.open(os.path.join(source, name)).convert("RGB"))
    after = np.asarray(Image.open(os.path.join(folder, name)).convert("RGB"))
    expected = before.copy()
    expected[np.all(before == RED, axis=-1)] = BLUE
    expected[np.all(before == BLUE, axis=-1)] = RED
    if not np.array_equal(after, expected):
        sys.exit("%s: the swapped sprite is not as expected" % name)


def main():
    use_debian_python()
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("swap", help="tavelin-swap")
    parser.add_argument("--other", help="a second tavelin-swap, timed in the same rounds")
    parser.add_argument("--count", type=int, default=300)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--jobs", type=int, default=0, help="tavelin-swap -j (default: its own default)")
    parser.add_argument("--formats", default="png,bmp")
    parser.add_argument("--dir", default=None, help="work folder (default: a new one under $TMPDIR)")
    parser.add_argument("--chart", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "ratios.svg"),
                        help="the ratios drawn as SVG (default: ratios.svg beside this script; '' for none)")
    args = parser.parse_args()
    ensure_packages()

    root = args.dir or tempfile.mkdtemp(prefix="tavelin-sprites-bench-")
    contenders = [("tavelin-swap", tavelin(os.path.abspath(args.swap), args.jobs))]
    if args.other:
        contenders.append(("other build", tavelin(os.path.abspath(args.other), args.jobs)))
    contenders += [("mogrify", mogrify), ("synced copies", synced_copies(args.jobs or 16))]
    print("%d sprites of 64 x 64 per folder, written by Pillow; tavelin-swap %s; medians of %d runs"
          % (args.count, "-j %d" % args.jobs if args.jobs else "with its default jobs", args.runs))
    bars = []
    for ext in args.formats.split(","):
        source = os.path.join(root, "source-" + ext)
        if not os.path.isdir(source):
            make_folder(source, args.count, ext)
        size = sum(os.path.getsize(p) for p in glob.glob(os.path.join(source, "*")))
        times = {name: [] for name, _ in contenders}
        cpus = {name: [] for name, _ in contenders}
        work = os.path.join(root, "work-" + ext)
        for _ in range(args.runs):
            for name, job in contenders:
                shutil.rmtree(work, ignore_errors=True)
                shutil.copytree(source, work)
                subprocess.run(["sync"], check=True)
                before = resource.getrusage(resource.RUSAGE_CHILDREN)
                start = time.perf_counter()
                job(work, ext)
                times[name].append(time.perf_counter() - start)
                after = resource.getrusage(resource.RUSAGE_CHILDREN)
                cpus[name].append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
                if name != "synced copies":
                    check_swapped(source, work, ext)
        print("\n%s: %d files, %d bytes in all" % (ext.upper(), args.count, size))
        medians = {name: statistics.median(t) for name, t in times.items()}
        for name, _ in contenders:
            cpu = "" if name == "synced copies" else "   CPU %.3f s" % statistics.median(cpus[name])
            print("  %-14s median %.3f s%s   runs %s" % (name, medians[name], cpu,
                                                       " ".join("%.3f" % t for t in times[name])))
        print("  mogrify / tavelin-swap: %.2fx (target >= 3)" % (medians["mogrify"] / medians["tavelin-swap"]))
        print("  tavelin-swap / synced copies: %.2fx" % (medians["tavelin-swap"] / medians["synced copies"]))
        if args.other:
            print("  other build / tavelin-swap: %.2fx" % (medians["other build"] / medians["tavelin-swap"]))
        case = "%d %s sprites, wall" % (args.count, ext.upper())
        bars.append(Bar(case, "mogrify", medians["tavelin-swap"], medians["mogrify"], 3))
        bars.append(Bar(case, "synced copies", medians["tavelin-swap"], medians["synced copies"]))
    if args.chart:
        write_svg(args.chart, "Folders of sprites: times faster than each (medians of %d runs)" % args.runs, bars)
        print("\nchart: %s" % args.chart)


if __name__ == "__main__":
    main()
