/*
 * Translates between the samples stored in a PGM or PPM row and the colours they read back as, so
 * rows can be matched and rewritten in place. A codec is built once from the reader's forward
 * table and inverts it. The row functions then decode each pixel through the forward table for the
 * matcher, and a swap encodes the target colour through the inverse.
 */
#include "pnm/PnmSamples.h"

#include "Keep.h"
#include "RowMatch.h"

namespace kpnm {

using kkeep::Counts;
using kkeep::Matcher;
using kkeep::Rgb;

PnmCodec::PnmCodec(const unsigned char (&forward)[256], int maxval, int channels)
    : channels_(channels == 1 ? 1 : 3) {
    // Keeps the inverse loop within the 256 forward entries, with at least samples 0 and 1. With
    // maxval 15, samples 16 to 255 still decode but are never chosen for writing. If two samples
    // decode alike, the lower one is kept.
    const int top = maxval < 1 ? 1 : (maxval > 255 ? 255 : maxval);
    for (int v = 0; v < 256; ++v) {
        forward_[v] = forward[v];
        inverse_[v] = -1;
    }
    // Samples above maxval are outside the format and never written.
    for (int s = 0; s <= top; ++s)
        if (inverse_[forward[s]] < 0) inverse_[forward[s]] = static_cast<int16_t>(s);
}

bool PnmCodec::Holds(Rgb c) const {
    if (channels_ == 1) return c.r == c.g && c.g == c.b && inverse_[c.r] >= 0;
    return inverse_[c.r] >= 0 && inverse_[c.g] >= 0 && inverse_[c.b] >= 0;
}

Rgb PnmCodec::Nearest(Rgb c) const {
    if (channels_ == 3) {
        bool attainable[256];
        // Squared distance is a sum of one term per channel, so the channels can be settled
        // independently.
        for (int v = 0; v < 256; ++v) attainable[v] = inverse_[v] >= 0;
        return {kkeep::NearestValue(attainable, c.r), kkeep::NearestValue(attainable, c.g),
                kkeep::NearestValue(attainable, c.b)};
    }
    int best = 0;
    long bestDistance = -1;
    for (int v = 0; v < 256; ++v) {
        if (inverse_[v] < 0) continue;
        // For (10, 20, 40), grey 23 gives 169 + 9 + 289 = 467 and beats 24 with 468. A tie keeps
        // the darker grey.
        const long d = long(c.r - v) * (c.r - v) + long(c.g - v) * (c.g - v) + long(c.b - v) * (c.b - v);
        if (bestDistance < 0 || d < bestDistance) {
            bestDistance = d;
            best = v;
        }
    }
    const auto g = static_cast<unsigned char>(best);
    return {g, g, g};
}

namespace {

template <bool kWrite, class Byte>
Counts PnmRow(Byte *row, int32_t width, const PnmCodec &codec, const Matcher &matcher) {
    auto to = [&matcher](int change) -> const Rgb & { return matcher.At(static_cast<size_t>(change)).to; };
    if (codec.Channels() == 1) {
        return kmatch::StoredRow<kWrite>(
            row, width, 1, matcher,
            [&codec](const unsigned char *p) {
                const unsigned char v = codec.Forward(p[0]);
                return Rgb{v, v, v};
            },
            [&codec, &to](unsigned char *p, int change) { p[0] = codec.SampleOf(to(change).r); });
    }
    return kmatch::StoredRow<kWrite>(
        row, width, 3, matcher,
        [&codec](const unsigned char *p) {
            return Rgb{codec.Forward(p[0]), codec.Forward(p[1]), codec.Forward(p[2])};
        },
        [&codec, &to](unsigned char *p, int change) {
            const Rgb &t = to(change);
            // A target without a sample would turn its -1 into 255 here, hence the need for held
            // targets.
            p[0] = codec.SampleOf(t.r);
            p[1] = codec.SampleOf(t.g);
            p[2] = codec.SampleOf(t.b);
        });
}

}  // namespace

Counts ScanPnmRow(const unsigned char *row, int32_t width, const PnmCodec &codec, const Matcher &matcher) {
    return PnmRow<false>(row, width, codec, matcher);
}

Counts SwapPnmRow(unsigned char *row, int32_t width, const PnmCodec &codec, const Matcher &matcher) {
    return PnmRow<true>(row, width, codec, matcher);
}

}  // namespace kpnm
