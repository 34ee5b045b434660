#include "Pixels.h"

// The baseline x86-64 instruction set cannot shuffle bytes, so the
// interleaving loops only vectorise with SSSE3 or better. Each loop is written
// once and inlined into one function per instruction set, so the vectoriser
// sees that set. The build is picked through a plain table rather than by
// function clones: the clones' resolver runs before the thread sanitizer's
// runtime is ready, and the tests need to reach every build, not only the one
// the loader picked.
#if defined(__x86_64__) && defined(__GNUC__)
#define KPIX_X86 1
#define KPIX_TARGET(isa) __attribute__((target(isa)))
#else
#define KPIX_X86 0
#endif

#define KPIX_INLINE inline __attribute__((always_inline))

namespace kpix {
namespace {

KPIX_INLINE void UnpackBgrLoop(const unsigned char *__restrict in, unsigned char *__restrict r,
                               unsigned char *__restrict g, unsigned char *__restrict b, int32_t width) {
    for (int32_t x = 0; x < width; ++x) {
        b[x] = in[3 * x];
        g[x] = in[3 * x + 1];
        r[x] = in[3 * x + 2];
    }
}

KPIX_INLINE void PackBgrLoop(const unsigned char *__restrict r, const unsigned char *__restrict g,
                             const unsigned char *__restrict b, unsigned char *__restrict out,
                             int32_t width) {
    for (int32_t x = 0; x < width; ++x) {
        out[3 * x] = b[x];
        out[3 * x + 1] = g[x];
        out[3 * x + 2] = r[x];
    }
}

KPIX_INLINE void UnpackIndexedLoop(const unsigned char *__restrict index, const uint32_t *__restrict packed,
                                   unsigned char *__restrict r, unsigned char *__restrict g,
                                   unsigned char *__restrict b, int32_t width) {
    for (int32_t x = 0; x < width; ++x) {
        const uint32_t v = packed[index[x]];
        r[x] = static_cast<unsigned char>(v);
        g[x] = static_cast<unsigned char>(v >> 8);
        b[x] = static_cast<unsigned char>(v >> 16);
    }
}

// Branch-free byte masks: all ones where a pixel matches.
KPIX_INLINE void SwapRowLoop(unsigned char *__restrict r, unsigned char *__restrict g,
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

// One build of the four loops: functions named <loop>_<isa> and their table
// entry k<isa>.
#define KPIX_BUILD(isa, ATTR)                                                                               \
    ATTR void UnpackBgr_##isa(const unsigned char *__restrict in, unsigned char *__restrict r,              \
                              unsigned char *__restrict g, unsigned char *__restrict b, int32_t width) {    \
        UnpackBgrLoop(in, r, g, b, width);                                                                  \
    }                                                                                                       \
    ATTR void PackBgr_##isa(const unsigned char *__restrict r, const unsigned char *__restrict g,           \
                            const unsigned char *__restrict b, unsigned char *__restrict out,               \
                            int32_t width) {                                                                \
        PackBgrLoop(r, g, b, out, width);                                                                   \
    }                                                                                                       \
    ATTR void UnpackIndexed_##isa(const unsigned char *__restrict index, const uint32_t *__restrict packed, \
                                  unsigned char *__restrict r, unsigned char *__restrict g,                 \
                                  unsigned char *__restrict b, int32_t width) {                             \
        UnpackIndexedLoop(index, packed, r, g, b, width);                                                   \
    }                                                                                                       \
    ATTR void SwapRow_##isa(unsigned char *__restrict r, unsigned char *__restrict g,                       \
                            unsigned char *__restrict b, int32_t width, SwapColour c1, SwapColour c2) {     \
        SwapRowLoop(r, g, b, width, c1, c2);                                                                \
    }                                                                                                       \
    constexpr RowKernels k##isa{#isa, UnpackBgr_##isa, PackBgr_##isa, UnpackIndexed_##isa, SwapRow_##isa};

KPIX_BUILD(baseline, )
#if KPIX_X86
KPIX_BUILD(ssse3, KPIX_TARGET("ssse3"))
KPIX_BUILD(avx2, KPIX_TARGET("avx2"))
#endif

// Each entry needs every instruction set of the entries before it.
constexpr RowKernels kAll[] = {
    kbaseline,
#if KPIX_X86
    kssse3,
    kavx2,
#endif
};

size_t CountRunnable() {
#if KPIX_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return 3;
    if (__builtin_cpu_supports("ssse3")) return 2;
#endif
    return 1;
}

const RowKernels &Chosen() {
    static const RowKernels &chosen = RunnableKernels().back();
    return chosen;
}

}  // namespace

std::span<const RowKernels> RunnableKernels() {
    static const size_t count = CountRunnable();
    return {kAll, count};
}

void UnpackBgr(const unsigned char *in, unsigned char *r, unsigned char *g, unsigned char *b, int32_t width) {
    Chosen().unpackBgr(in, r, g, b, width);
}

void PackBgr(const unsigned char *r, const unsigned char *g, const unsigned char *b, unsigned char *out,
             int32_t width) {
    Chosen().packBgr(r, g, b, out, width);
}

void UnpackIndexed(const unsigned char *index, const uint32_t *packed, unsigned char *r, unsigned char *g,
                   unsigned char *b, int32_t width) {
    Chosen().unpackIndexed(index, packed, r, g, b, width);
}

void SwapRow(unsigned char *r, unsigned char *g, unsigned char *b, int32_t width, SwapColour c1,
             SwapColour c2) {
    Chosen().swapRow(r, g, b, width, c1, c2);
}

void ChangeRow(unsigned char *r, unsigned char *g, unsigned char *b, int32_t width,
               const ColourLookup &lookup, const uint32_t *to) {
    // Every pixel is written, itself when no change takes it: a select, not
    // a branch that runs of mixed colours would mispredict.
    for (int32_t x = 0; x < width; ++x) {
        const uint32_t packed = Pack(r[x], g[x], b[x]);
        const int index = lookup.Find(packed);
        const uint32_t changed = to[index & 0xFF];
        const uint32_t v = index < 0 ? packed : changed;
        r[x] = static_cast<unsigned char>(v);
        g[x] = static_cast<unsigned char>(v >> 8);
        b[x] = static_cast<unsigned char>(v >> 16);
    }
}

}  // namespace kpix
