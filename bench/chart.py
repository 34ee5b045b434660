"""Draws benchmark ratios as an SVG bar chart: for each case, how many times
faster we are than each peer (the peer's time over ours), on a logarithmic
scale so that 2x and 10x read as far apart as they are, with the target as a
mark on its bar. Plain SVG, no library, so a script can make it wherever it
runs.

    rows = [Bar("2000 x 1500 BMP", "ImageMagick", ours=0.008, peer_time=0.073, target=10)]
    write_svg("bench/onefile/ratios.svg", "One file in place (wall)", rows)
"""
import math
from dataclasses import dataclass
from typing import Optional
from xml.sax.saxutils import escape


@dataclass
class Bar:
    case: str
    peer: str
    ours: float  # seconds
    peer_time: float  # seconds
    target: Optional[float] = None  # the ratio aimed for, drawn as a mark

    @property
    def ratio(self):
        return self.peer_time / self.ours if self.ours > 0 else float("inf")


LEFT, RIGHT, ROW, TOP, BOTTOM = 300, 80, 26, 44, 36
WIDTH = 900


def _x(ratio, largest, smallest):
    # Bars start at 1x: a slower case runs left of it, towards smallest.
    plot = WIDTH - LEFT - RIGHT
    span = math.log10(largest / smallest)
    return LEFT + plot * math.log10(max(ratio, smallest) / smallest) / span


def write_svg(path, title, bars):
    largest = max([b.ratio for b in bars] + [b.target or 1 for b in bars] + [2.0]) * 1.15
    smallest = min([b.ratio for b in bars] + [b.target or 1 for b in bars] + [1.0]) / 1.15
    height = TOP + ROW * len(bars) + BOTTOM
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{height}" '
           f'font-family="sans-serif" font-size="12">',
           f'<rect width="{WIDTH}" height="{height}" fill="white"/>',
           f'<text x="{WIDTH / 2}" y="20" text-anchor="middle" font-size="15">{escape(title)}</text>']
    # Grid lines at 1, 2, 5, 10, 20, 50 ...
    tick = 0.1
    while tick <= largest:
        for step in (1, 2, 5):
            value = tick * step
            if value > largest:
                break
            if value < smallest:
                continue
            x = _x(value, largest, smallest)
            out.append(f'<line x1="{x:.1f}" y1="{TOP - 6}" x2="{x:.1f}" y2="{height - BOTTOM}" '
                       f'stroke="#ccc"/>')
            out.append(f'<text x="{x:.1f}" y="{height - BOTTOM + 14}" text-anchor="middle" '
                       f'fill="#555">{value:g}x</text>')
        tick *= 10
    out.append(f'<text x="{(LEFT + WIDTH - RIGHT) / 2}" y="{height - 6}" text-anchor="middle" fill="#555">'
               f'times faster than the peer (its time / ours)</text>')
    for i, bar in enumerate(bars):
        y = TOP + i * ROW
        out.append(f'<text x="{LEFT - 8}" y="{y + ROW * 0.62:.1f}" text-anchor="end">'
                   f'{escape(bar.case)} vs {escape(bar.peer)}</text>')
        x0, x1 = _x(1.0, largest, smallest), _x(bar.ratio, largest, smallest)
        met = bar.target is None or bar.ratio >= bar.target
        colour = "#3a7d44" if met else "#c0392b"
        out.append(f'<rect x="{min(x0, x1):.1f}" y="{y + 4}" width="{abs(x1 - x0):.1f}" height="{ROW - 8}" '
                   f'fill="{colour}"/>')
        label_at = max(x0, x1) + 4
        if bar.target:
            xt = _x(bar.target, largest, smallest)
            label_at = max(label_at, xt + 4)
            out.append(f'<line x1="{xt:.1f}" y1="{y + 1}" x2="{xt:.1f}" y2="{y + ROW - 1}" stroke="black" '
                       f'stroke-width="2" stroke-dasharray="3,2"/>')
        out.append(f'<text x="{label_at:.1f}" y="{y + ROW * 0.62:.1f}">{bar.ratio:.2f}x</text>')
    out.append("</svg>")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")
