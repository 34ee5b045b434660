// Keep mode for PPM and PGM: the samples of the rows, under the file's own
// maximum value.
#include <memory>

#include "KDecode.h"
#include "KFormats.h"
#include "pnm/PnmSamples.h"

namespace kpnm {

int DescribeKeep(const KHeaders &h, kkeep::Layout &layout) {
    unsigned char forward[256];
    kdecode::pnm::SampleScale(h.maxval, forward);
    const int channels = h.format == KFormat::ppm ? 3 : 1;
    const auto codec = std::make_shared<PnmCodec>(forward, h.maxval, channels);
    layout.grey = channels == 1;
    layout.stretch = kkeep::PixelRows(h, static_cast<uint32_t>(channels), 1);
    layout.apply = [codec](const kkeep::Piece &p, bool write, const kkeep::Matcher &matcher) {
        return write ? SwapPnmRow(p.bytes, p.pixels, *codec, matcher)
                     : ScanPnmRow(p.bytes, p.pixels, *codec, matcher);
    };
    layout.holds = [codec](kkeep::Rgb c) { return codec->Holds(c); };
    layout.nearest = [codec](kkeep::Rgb c) { return codec->Nearest(c); };
    return 1;
}

}  // namespace kpnm
