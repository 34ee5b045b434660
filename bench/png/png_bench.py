#!/usr/bin/python3
"""PNG swap: speed against ImageMagick and Pillow + numpy, and output sizes.

    python3 bench/png/png_bench.py SWAP [--runs 5] [--dir DIR]

SWAP is the program that swaps in place: `tavelin-swap` from the build, or
the build's `png_rewrite` (the rewrite in-process, same durable write).

Speed: a 2000 x 1500 photo-like RGB PNG written by Pillow at its defaults, in
which both colours occur. Every contender starts from a fresh copy of it and
ends with the same durable write: the result written beside the file,
fsync'd, then renamed over it. Wall times are medians of --runs.

Sizes: the swap of pictures that Pillow and ImageMagick write at their
default settings (8-bit RGB and RGBA, PNG24: and PNG32:, Pillow's RGB with a
tRNS key), as output / input.

Installs ImageMagick, Pillow and numpy with apt-get when they are missing.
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


def absent_colour(picture):
    import numpy as np

    flat = picture.reshape(-1, 3).astype(np.uint32)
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
a = np.asarray(Image.open(path).convert("RGB")).copy()
m1 = np.all(a == c1, axis=-1)
m2 = np.all(a == c2, axis=-1)
a[m1] = c2
a[m2] = c1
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


def time_runs(source, work, runs, job):
    times = []
    for _ in range(runs):
        shutil.copyfile(source, work)
        start = time.perf_counter()
        job(work)
        times.append(time.perf_counter() - start)
    return statistics.median(times), times


def swap_with(program):
    def job(path):
        if os.path.basename(program) == "png_rewrite":
            args = [program, path, path, rgb(C1), rgb(C2)]
        else:
            args = [program, rgb(C1), rgb(C2), path]
        subprocess.run(args, check=True, stdout=subprocess.DEVNULL)

    return job


def imagemagick(spare):
    # convert in.png -fill T -opaque C1 -fill C1 -opaque C2 -fill C2 -opaque T out.png
    def job(path):
        temp = path + ".tmp.png"
        subprocess.run(["convert", path, "-fill", "rgb(%s)" % rgb(spare), "-opaque", "rgb(%s)" % rgb(C1), "-fill",
                        "rgb(%s)" % rgb(C1), "-opaque", "rgb(%s)" % rgb(C2), "-fill", "rgb(%s)" % rgb(C2),
                        "-opaque", "rgb(%s)" % rgb(spare), temp], check=True)
        durable_rename(temp, path)

    return job


def pillow(path):
    subprocess.run([sys.executable, "-c", PILLOW_SWAP, path, rgb(C1), rgb(C2)], check=True)


def swapped_size(program, source, folder, name):
    work = os.path.join(folder, "sized-" + name)
    shutil.copyfile(source, work)
    swap_with(program)(work)
    return os.path.getsize(source), os.path.getsize(work)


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
    args = parser.parse_args()
    ensure_packages()
    from PIL import Image

    folder = args.dir or tempfile.mkdtemp(prefix="tavelin-png-bench-")
    os.makedirs(folder, exist_ok=True)
    picture = photo_like(2000, 1500)
    source = os.path.join(folder, "photo.png")
    Image.fromarray(picture).save(source)
    spare = absent_colour(picture)
    work = os.path.join(folder, "work.png")
    print("input: %s, 2000 x 1500 RGB written by Pillow at its defaults, %d bytes" % (source, os.path.getsize(source)))

    results = {}
    for name, job in (("tavelin", swap_with(args.swap)), ("ImageMagick", imagemagick(spare)),
                      ("Pillow+numpy", pillow)):
        results[name] = time_runs(source, work, args.runs, job)
        print("%-13s median %.3f s   runs %s" % (name, results[name][0],
                                                 " ".join("%.3f" % t for t in results[name][1])))
    ours = results["tavelin"][0]
    print("ImageMagick / tavelin: %.2fx (target >= 1.5)" % (results["ImageMagick"][0] / ours))
    print("Pillow+numpy / tavelin: %.2fx (target >= 1.2)" % (results["Pillow+numpy"][0] / ours))

    print("\nsizes after the swap (output / input, target <= 1.02):")
    worst = 0.0
    for path in size_inputs(folder):
        before, after = swapped_size(args.swap, path, folder, os.path.basename(path))
        worst = max(worst, after / before)
        print("  %-36s %9d -> %9d  %.4f" % (os.path.basename(path), before, after, after / before))
    print("worst: %.4f" % worst)


if __name__ == "__main__":
    main()
