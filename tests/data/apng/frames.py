import zlib, struct, sys
def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
def png(path, w, h, px, ctype=6):
    ch = {6: 4, 2: 3}[ctype]
    raw = b''.join(b'\0' + bytes(v for x in range(w) for v in px(x, y)[:ch]) for y in range(h))
    open(path, 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, ctype, 0, 0, 0)) + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))
W, H = 24, 16
# RGBA: a red square moving over a blue-green gradient, half-transparent corner
for f in range(4):
    def px(x, y, f=f):
        if f * 4 <= x < f * 4 + 6 and 4 <= y < 10: return (255, 0, 0, 255)
        if x >= 20 and y >= 12: return (0, 0, 255, 128)
        return (0, (x * 10) & 255, (y * 15) & 255, 255)
    png('rgba%d.png' % f, W, H, px)
# few colours: apngasm may store it as a palette
for f in range(3):
    def px(x, y, f=f):
        if (x + f) % 8 < 4: return (255, 0, 0, 255)
        return (0, 0, 255, 255) if y < 8 else (255, 255, 255, 255)
    png('pal%d.png' % f, W, H, px, 2)
