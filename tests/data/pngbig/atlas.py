# Writes atlas.png: 640 x 480 8-bit RGBA, more than a megabyte of rows, so
# that its swap takes the large-picture path (the data inflated ahead, the
# examination in the same walk, the pieces). Flat black, white and coloured
# tiles over a faint grain, rows filtered by Paeth, a tEXt before and after
# the data. Python's zlib at level 6, no other library.
import random, struct, zlib
def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
W, H = 640, 480
grain = random.Random(5)
def px(x, y):
    tile = (x // 40) * 7 + (y // 40) * 3
    if tile % 5 == 0: return (0, 0, 0, 255)
    if tile % 5 == 1: return (255, 255, 255, 255)
    if tile % 5 == 2: return (200, 40 + tile % 50, 90, 255 if (x // 40) % 2 else 128)
    return ((x + grain.getrandbits(1)) & 255, (y + grain.getrandbits(1)) & 255, 140, 255)
def paeth(a, b, c):
    p = a + b - c; pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else (b if pb <= pc else c)
rows, prev = [], bytes(W * 4)
for y in range(H):
    raw = bytes(v for x in range(W) for v in px(x, y))
    out = bytearray([4])
    for i in range(len(raw)):
        a = raw[i - 4] if i >= 4 else 0
        c = prev[i - 4] if i >= 4 else 0
        out.append((raw[i] - paeth(a, prev[i], c)) & 255)
    rows.append(bytes(out))
    prev = raw
data = zlib.compress(b''.join(rows), 6)
ihdr = chunk(b'IHDR', struct.pack('>IIBBBBB', W, H, 8, 6, 0, 0, 0))
idat = b''.join(chunk(b'IDAT', data[i:i + 8192]) for i in range(0, len(data), 8192))
open('atlas.png', 'wb').write(b'\x89PNG\r\n\x1a\n' + ihdr + chunk(b'tEXt', b'Title\0atlas') + idat
                              + chunk(b'tEXt', b'Comment\0after the data') + chunk(b'IEND', b''))
