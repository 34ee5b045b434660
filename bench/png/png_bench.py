#!/usr/bin/python3
"""PNG swap: speed against ImageMagick and Pillow + numpy, and output sizes.

    python3 bench/png/png_bench.py SWAP [--runs 5] [--dir DIR] [--chart SVG] [--no-big]

SWAP is the program that swaps in place: `tavelin-swap` from the build, or
the build's `png_rewrite` (the rewrite in-process, same durable write).

Speed: a 2000 x 1500 photo-like RGB PNG and a 4096 x 4096 RGBA sprite atlas
of flat colours, both written by Pillow at its defaults, in which both
colours occur. Every contender starts from a fresh copy and ends with the
same durable write: the result written beside the file, fsync'd, then
renamed over it. The contenders take turns within each round, so load that
comes and goes weighs on all alike; wall and CPU time (user + system of the
child) are medians of --runs. --chart draws the ratios with chart.py.

Peak memory: a 10000 x 10000 RGB PNG (tiles of the photo) through SWAP, the
peak resident size of the whole process (skipped with --no-big).

Sizes: the swap of pictures that Pillow and ImageMagick write at their
default settings (8-bit RGB and RGBA, PNG24: and PNG32:, Pillow's RGB with a
tRNS key), as output / input.

Installs ImageMagick, Pillow, numpy and GNU time with apt-get when they are missing.
"""
import argparse
import os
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

C1 = (255, 0, 255)
C2 = (0, 255, 0)


def photo_like(width, height, seed=1):
    """Smooth light and shade with fine grain, like a photograph, with
    patches of both colours."""
    import numpy as np

    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width].astype(np.float32)
    picture = np.empty((height, width, 3), np.float32)
    for c in range(3):
        f = rng.uniform(0.002, 0.012, 4)
        picture[..., c] = (128 + 60 * np.sin(x * f[0] + y * f[1] + c) + 40 * np.cos(x * f[2] - y * f[3] * 1.3)
                           + rng.normal(0, 6, (height, width)))
    picture = np.clip(picture, 0, 255).astype(np.uint8)
    for i, colour in enumerate((C1, C2)):
        for k in range(8):
            y0, x0 = 40 + 170 * k, 100 + 900 * i + 37 * k
            picture[y0:y0 + 60, x0:x0 + 80] = colour
    return picture


def sprite_atlas(size=4096, cell=64, seed=3):
    """A sprite atlas: cells of flat rectangles in a few dozen colours, both
    swapped colours among them, on a transparent ground."""
    import numpy as np

    rng = np.random.default_rng(seed)
    atlas = np.zeros((size, size, 4), np.uint8)
    palette = rng.integers(0, 256, (40, 4), dtype=np.uint8)
    palette[:, 3] = 255
    palette[0, :3], palette[1, :3] = C1, C2
    for cy in range(size // cell):
        for cx in range(size // cell):
            for _ in range(4):
                colour = palette[rng.integers(0, len(palette))]
                x0, y0 = rng.integers(0, cell - 16, 2)
                w, h = rng.integers(4, cell // 2, 2)
                atlas[cy * cell + y0:cy * cell + min(cell, y0 + h), cx * cell + x0:cx * cell + min(cell, x0 + w)] = colour
    return atlas


def absent_colour(picture):
    import numpy as np

    flat = picture[..., :3].reshape(-1, 3).astype(np.uint32)
    present = set(np.unique(flat[:, 0] << 16 | flat[:, 1] << 8 | flat[:, 2]).tolist())
    for v in range(1 << 24):
        if v not in present:
            return (v >> 16, v >> 8 & 255, v & 255)
    raise RuntimeError("every colour is present")


PILLOW_SWAP = r"""
import os, sys
import numpy as np
from PIL import Image
path, c1, c2 = sys.argv[1], tuple(map(int, sys.argv[2].split(","))), tuple(map(int, sys.argv[3].split(",")))
image = Image.open(path)
a = np.asarray(image.convert("RGBA" if "A" in image.mode else "RGB")).copy()
m1 = np.all(a[..., :3] == c1, axis=-1)
m2 = np.all(a[..., :3] == c2, axis=-1)
a[m1, :3] = c2
a[m2, :3] = c1
temp = path + ".tmp"
Image.fromarray(a).save(temp, format="PNG")
fd = os.open(temp, os.O_RDONLY)
os.fsync(fd)
os.close(fd)
os.rename(temp, path)
"""


def durable_rename(temp, path):
    fd = os.open(temp, os.O_RDONLY)
    os.fsync(fd)
    os.close(fd)
    os.rename(temp, path)


def rgb(c):
    return "%d,%d,%d" % c


def run_child(args):
    """Runs a program; its own CPU seconds and peak resident KiB (which
    includes what it shared with this process before its exec)."""
    child = subprocess.Popen(args, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        raise subprocess.CalledProcessError(child.returncode, args)
    return usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def time_job(source, work, job):
    """One run on a fresh copy: wall and CPU seconds."""
    shutil.copyfile(source, work)
    start = time.perf_counter()
    cpu = job(work)
    return time.perf_counter() - start, cpu


def swap_args(program, path):
    if os.path.basename(program) == "png_rewrite":
        return [program, path, path, rgb(C1), rgb(C2)]
    return [program, rgb(C1), rgb(C2), path]


def swap_with(program):
    def job(path):
        return run_child(swap_args(program, path))[0]

    return job


def imagemagick(spare):
    # convert in.png -fill T -opaque C1 -fill C1 -opaque C2 -fill C2 -opaque T out.png
    def job(path):
        temp = path + ".tmp.png"
        cpu = run_child(["convert", path, "-fill", "rgb(%s)" % rgb(spare), "-opaque", "rgb(%s)" % rgb(C1), "-fill",
                         "rgb(%s)" % rgb(C1), "-opaque", "rgb(%s)" % rgb(C2), "-fill", "rgb(%s)" % rgb(C2),
                         "-opaque", "rgb(%s)" % rgb(spare), temp])[0]
        durable_rename(temp, path)
        return cpu

    return job


def pillow(path):
    return run_child([sys.executable, "-c", PILLOW_SWAP, path, rgb(C1), rgb(C2)])[0]


def swapped_size(program, source, folder, name):
    work = os.path.join(folder, "sized-" + name)
    shutil.copyfile(source, work)
    swap_with(program)(work)
    return os.path.getsize(source), os.path.getsize(work)


def big_peak(program, folder, photo):
    """The 10000 x 10000 PNG: ours' peak resident MiB, wall seconds and size
    ratio."""
    import numpy as np
    from PIL import Image

    path = os.path.join(folder, "big.png")
    if not os.path.exists(path):
        Image.fromarray(np.tile(photo, (7, 5, 1))[:10000, :10000]).save(path)
    work = os.path.join(folder, "big-work.png")
    shutil.copyfile(path, work)
    # GNU time's figure: a child's own peak counts what it shared with this
    # large process before its exec.
    report = os.path.join(folder, "big-peak.txt")
    start = time.perf_counter()
    run_child(["/usr/bin/time", "-f", "%M", "-o", report] + swap_args(program, work))
    wall = time.perf_counter() - start
    with open(report) as f:
        peak_kib = int(f.read().split()[-1])
    return peak_kib / 1024, wall, os.path.getsize(work) / os.path.getsize(path)


def size_inputs(folder):
    """Pictures as Pillow and ImageMagick write them by default."""
    import numpy as np
    from PIL import Image

    made = []
    photo = photo_like(800, 600, seed=2)
    flat = np.zeros((480, 640, 3), np.uint8)  # a diagram: flat areas, lines, both colours
    flat[:] = (250, 250, 245)
    flat[40:200, 40:300] = C1
    flat[220:400, 330:600] = C2
    flat[::16, :] = (30, 30, 30)
    flat[:, ::24] = (200, 60, 60)
    for label, picture in (("photo", photo), ("diagram", flat)):
        rgb_path = os.path.join(folder, "%s-pillow-rgb.png" % label)
        Image.fromarray(picture).save(rgb_path)
        made.append(rgb_path)
        alpha = np.dstack([picture, (np.arange(picture.shape[1]) % 256).astype(np.uint8)[None, :].repeat(
            picture.shape[0], 0)])
        rgba_path = os.path.join(folder, "%s-pillow-rgba.png" % label)
        Image.fromarray(alpha, "RGBA").save(rgba_path)
        made.append(rgba_path)
        keyed = os.path.join(folder, "%s-pillow-rgb-trns.png" % label)
        Image.fromarray(picture).save(keyed, transparency=(1, 2, 3))
        made.append(keyed)
        for prefix, src in (("", rgb_path), ("PNG24:", rgb_path), ("PNG32:", rgba_path)):
            out = os.path.join(folder, "%s-magick-%s.png" % (label, prefix.rstrip(":").lower() or "default"))
            subprocess.run(["convert", src, prefix + out], check=True)
            made.append(out)
    return made


def main():
    use_debian_python()
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("swap", help="tavelin-swap or png_rewrite")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--dir", default=None, help="work folder (default: a new one under $TMPDIR)")
    parser.add_argument("--chart", default=None, help="SVG to draw the ratios in")
    parser.add_argument("--no-big", action="store_true", help="skip the 10000 x 10000 peak memory run")
    args = parser.parse_args()
    ensure_packages(("imagemagick", "python3-pil", "python3-numpy", "time"))
    from PIL import Image

    folder = args.dir or tempfile.mkdtemp(prefix="tavelin-png-bench-")
    os.makedirs(folder, exist_ok=True)
    print("load average before: %.2f %.2f %.2f, %d processors" % (os.getloadavg() + (os.cpu_count(),)))
    photo = photo_like(2000, 1500)
    cases = []
    for name, picture, mode in (("photo 2000 x 1500 RGB", photo, "RGB"),
                                ("atlas 4096 x 4096 RGBA", sprite_atlas(), "RGBA")):
        source = os.path.join(folder, name.split()[0] + ".png")
        Image.fromarray(picture, mode).save(source)
        cases.append((name, source, absent_colour(picture)))
        print("input: %s, %s written by Pillow at its defaults, %d bytes" % (source, name, os.path.getsize(source)))
    work = os.path.join(folder, "work.png")

    contenders = ("tavelin", "ImageMagick", "Pillow+numpy")
    runs = {(case[0], who): [] for case in cases for who in contenders}
    for _ in range(args.runs):
        for name, source, spare in cases:
            for who, job in (("tavelin", swap_with(args.swap)), ("ImageMagick", imagemagick(spare)),
                             ("Pillow+numpy", pillow)):
                runs[(name, who)].append(time_job(source, work, job))
    print("load average after: %.2f %.2f %.2f" % os.getloadavg())

    bars = []
    targets = {"ImageMagick": 5, "Pillow+numpy": 8}
    for name, source, _ in cases:
        print("\n%s (medians of %d runs)" % (name, args.runs))
        median = {}
        for who in contenders:
            wall = statistics.median(t[0] for t in runs[(name, who)])
            cpu = statistics.median(t[1] for t in runs[(name, who)])
            median[who] = (wall, cpu)
            print("  %-13s wall %.3f s  CPU %.3f s   walls %s" % (
                who, wall, cpu, " ".join("%.3f" % t[0] for t in runs[(name, who)])))
        for peer in contenders[1:]:
            print("  %s / tavelin: wall %.2fx, CPU %.2fx (target >= %d, wall)" % (
                peer, median[peer][0] / median["tavelin"][0], median[peer][1] / median["tavelin"][1], targets[peer]))
            bars.append(Bar(name.split()[0] + " (wall)", peer, median["tavelin"][0], median[peer][0], targets[peer]))
            bars.append(Bar(name.split()[0] + " (CPU)", peer, median["tavelin"][1], median[peer][1]))
        before, after = swapped_size(args.swap, source, folder, os.path.basename(source))
        print("  size after the swap: %d -> %d, %.4f (target <= 1.02)" % (before, after, after / before))

    if not args.no_big:
        peak, wall, ratio = big_peak(args.swap, folder, photo)
        print("\n10000 x 10000 RGB: peak %.1f MiB (target <= 64), wall %.2f s, size %.4f" % (peak, wall, ratio))

    if args.chart:
        write_svg(args.chart, "PNG swap: times faster than each peer (%d processors)" % os.cpu_count(), bars)
        print("\nchart: %s" % args.chart)

    print("\nsizes after the swap (output / input, target <= 1.02):")
    worst = 0.0
    for path in size_inputs(folder):
        before, after = swapped_size(args.swap, path, folder, os.path.basename(path))
        worst = max(worst, after / before)
        print("  %-36s %9d -> %9d  %.4f" % (os.path.basename(path), before, after, after / before))
    print("worst: %.4f" % worst)


if __name__ == "__main__":
    main()
