#!/usr/bin/python3
"""Animated GIFs: tavelin-swap against gifsicle (and ImageMagick for one large
animation), in the same rounds.

    python3 bench/gif/gif_bench.py SWAP [--count 300] [--runs 5] [--dir DIR] [--cases sprites,large]

SWAP is the build's tavelin-swap. Pillow writes the pictures once:

- sprites: --count animated sprites of 64 x 64, 8 frames each, every frame
  with a local colour table of its own (the table's order differs from frame
  to frame), red and blue among the colours;
- large: one animation of 1000 x 1000, 50 frames.

For each case and each run, the pictures are copied afresh (not timed), then
swapped red <-> blue by each contender in turn:

- tavelin-swap -q 255,0,0 0,0,255 FILES  (every file fsync'd and renamed);
- gifsicle --batch --change-color 255,0,0 0,0,255 --change-color 0,0,255 255,0,0
  FILES
  (changes apply at once, as tavelin-swap's do; no fsync);
- large only: ImageMagick's convert with three -opaque passes through a
  spare colour, writing the file anew (no fsync).

Wall times (and the CPU time of the commands) are medians of --runs; the
rounds interleave the contenders. Every result is read back with Pillow and
checked frame by frame. Installs gifsicle, ImageMagick, Pillow and numpy with
apt-get when they are missing.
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

# The scripts' shared parts, one folder up.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchtools import ensure_packages, use_debian_python  # noqa: E402

RED = (255, 0, 0)
BLUE = (0, 0, 255)
OTHERS = ((255, 0, 255), (250, 240, 200), (20, 90, 30), (90, 60, 200))
SPARE = "#010203"


def frames(rng, size, count):
    """Flat shapes that move from frame to frame, each frame a palette image
    whose table lists the colours in an order of its own."""
    import numpy as np
    from PIL import Image

    colours = [RED, BLUE] + list(OTHERS)
    y, x = np.mgrid[0:size, 0:size]
    out = []
    for f in range(count):
        order = rng.permutation(len(colours))
        index = np.full((size, size), int(np.where(order == 2)[0][0]), np.uint8)  # the key colour
        for c in range(len(colours)):
            cy, cx = rng.integers(size // 4, 3 * size // 4, 2)
            r = rng.integers(size // 10, size // 4)
            index[(y - cy) ** 2 + (x - cx) ** 2 <= r * r] = int(np.where(order == c)[0][0])
        image = Image.fromarray(index, "P")
        palette = []
        for i in order:
            palette += colours[i]
        image.putpalette(palette)
        out.append(image)
    return out


def write_gif(path, rng, size, count):
    images = frames(rng, size, count)
    images[0].save(path, save_all=True, append_images=images[1:], duration=80, loop=0, optimize=False)


def make_case(folder, case, count):
    import numpy as np

    os.makedirs(folder, exist_ok=True)
    rng = np.random.default_rng(11)
    if case == "sprites":
        for i in range(count):
            write_gif(os.path.join(folder, "sprite%03d.gif" % i), rng, 64, 8)
    else:
        write_gif(os.path.join(folder, "large.gif"), rng, 1000, 50)


def tavelin(program):
    def job(files):
        subprocess.run([program, "-q", "255,0,0", "0,0,255"] + files, check=True, stdout=subprocess.DEVNULL)

    return job


def gifsicle(files):
    subprocess.run(["gifsicle", "--batch", "--change-color", "255,0,0", "0,0,255", "--change-color", "0,0,255", "255,0,0"] + files,
                   check=True)


def convert(files):
    real = "/usr/bin/convert" if os.path.exists("/usr/bin/convert") else "convert"
    for path in files:
        subprocess.run([real, path, "-fill", SPARE, "-opaque", "red", "-fill", "red", "-opaque", "blue", "-fill",
                        "blue", "-opaque", SPARE, path], check=True)


def check_swapped(source, work):
    """Every frame of one file read back: red and blue exchanged, the rest kept."""
    import numpy as np
    from PIL import Image, ImageSequence

    name = sorted(os.listdir(source))[0]
    with Image.open(os.path.join(source, name)) as a, Image.open(os.path.join(work, name)) as b:
        before = [np.asarray(f.convert("RGB")) for f in ImageSequence.Iterator(a)]
        after = [np.asarray(f.convert("RGB")) for f in ImageSequence.Iterator(b)]
    if len(before) != len(after):
        sys.exit("%s: %d frames became %d" % (name, len(before), len(after)))
    for i, (x, y) in enumerate(zip(before, after)):
        expected = x.copy()
        expected[np.all(x == RED, axis=-1)] = BLUE
        expected[np.all(x == BLUE, axis=-1)] = RED
        if not np.array_equal(y, expected):
            sys.exit("%s: frame %d is not as expected" % (name, i))


def main():
    use_debian_python()
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("swap", help="tavelin-swap")
    parser.add_argument("--count", type=int, default=300)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--cases", default="sprites,large")
    parser.add_argument("--dir", default=None, help="work folder (default: a new one under $TMPDIR)")
    args = parser.parse_args()
    ensure_packages(("gifsicle", "imagemagick", "python3-pil", "python3-numpy"))

    root = args.dir or tempfile.mkdtemp(prefix="tavelin-gif-bench-")
    print("medians of %d runs" % args.runs)
    for case in args.cases.split(","):
        contenders = [("tavelin-swap", tavelin(os.path.abspath(args.swap))), ("gifsicle", gifsicle)]
        if case == "large":
            contenders.append(("convert", convert))
        source = os.path.join(root, "source-" + case)
        if not os.path.isdir(source):
            make_case(source, case, args.count)
        names = sorted(os.listdir(source))
        size = sum(os.path.getsize(os.path.join(source, n)) for n in names)
        times = {name: [] for name, _ in contenders}
        cpus = {name: [] for name, _ in contenders}
        work = os.path.join(root, "work-" + case)
        for _ in range(args.runs):
            for name, job in contenders:
                shutil.rmtree(work, ignore_errors=True)
                shutil.copytree(source, work)
                subprocess.run(["sync"], check=True)
                files = [os.path.join(work, n) for n in names]
                before = resource.getrusage(resource.RUSAGE_CHILDREN)
                start = time.perf_counter()
                job(files)
                times[name].append(time.perf_counter() - start)
                after = resource.getrusage(resource.RUSAGE_CHILDREN)
                cpus[name].append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
                check_swapped(source, work)
                if name == "tavelin-swap":
                    grown = sum(os.path.getsize(os.path.join(work, n)) for n in names) - size
                    if grown != 0:
                        sys.exit("tavelin-swap changed the files' length by %d bytes" % grown)
        print("\n%s: %d files, %d bytes in all" % (case, len(names), size))
        medians = {name: statistics.median(t) for name, t in times.items()}
        for name, _ in contenders:
            print("  %-13s median %.3f s   CPU %.3f s   runs %s" % (
                name, medians[name], statistics.median(cpus[name]), " ".join("%.3f" % t for t in times[name])))
        for name, _ in contenders[1:]:
            print("  %s / tavelin-swap: %.2fx%s" % (name, medians[name] / medians["tavelin-swap"],
                                                    " (target >= 2)" if name == "gifsicle" else ""))


if __name__ == "__main__":
    main()
