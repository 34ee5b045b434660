#include "Pixels.h"

// The baseline x86-64 instruction set cannot shuffle bytes, so the
// interleaving loops only vectorise with SSSE3 or better. Not under the
// thread sanitizer: the clones' resolver runs before its runtime is ready.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define KPIX_CLONES __attribute__((target_clones("avx2", "ssse3", "default")))
#else
#define KPIX_CLONES
#endif

namespace kpix {

KPIX_CLONES void UnpackBgr(const unsigned char *__restrict in, unsigned char *__restrict r,
                           unsigned char *__restrict g, unsigned char *__restrict b, int32_t width) {
    for (int32_t x = 0; x < width; ++x) {
        b[x] = in[3 * x];
        g[x] = in[3 * x + 1];
        r[x] = in[3 * x + 2];
    }
}

KPIX_CLONES void PackBgr(const unsigned char *__restrict r, const unsigned char *__restrict g,
                         const unsigned char *__restrict b, unsigned char *__restrict out, int32_t width) {
    for (int32_t x = 0; x < width; ++x) {
        out[3 * x] = b[x];
        out[3 * x + 1] = g[x];
        out[3 * x + 2] = r[x];
    }
}

// Branch-free byte masks: all ones where a pixel matches.
KPIX_CLONES void SwapRow(unsigned char *__restrict r, unsigned char *__restrict g,
                         unsigned char *__restrict b, int32_t width, SwapColour c1, SwapColour c2) {
    const unsigned char r1 = c1.r, g1 = c1.g, b1 = c1.b, r2 = c2.r, g2 = c2.g, b2 = c2.b;
    const unsigned char on1 = c1.active ? 0xFF : 0, on2 = c2.active ? 0xFF : 0;
    for (int32_t x = 0; x < width; ++x) {
        const unsigned char R = r[x], G = g[x], B = b[x];
        const unsigned char m1 = on1 & -(R == r1) & -(G == g1) & -(B == b1);
        const unsigned char m2 = on2 & ~m1 & -(R == r2) & -(G == g2) & -(B == b2);
        const unsigned char keep = ~(m1 | m2);
        r[x] = (R & keep) | (r2 & m1) | (r1 & m2);
        g[x] = (G & keep) | (g2 & m1) | (g1 & m2);
        b[x] = (B & keep) | (b2 & m1) | (b1 & m2);
    }
}

}  // namespace kpix

namespace kpix {

KPIX_CLONES void UnpackIndexed(const unsigned char *__restrict index, const uint32_t *__restrict packed,
                               unsigned char *__restrict r, unsigned char *__restrict g,
                               unsigned char *__restrict b, int32_t width) {
    for (int32_t x = 0; x < width; ++x) {
        const uint32_t v = packed[index[x]];
        r[x] = static_cast<unsigned char>(v);
        g[x] = static_cast<unsigned char>(v >> 8);
        b[x] = static_cast<unsigned char>(v >> 16);
    }
}

}  // namespace kpix
