// Internal to the engine: PPM and PGM samples under a file's own maximum
// value, as keep mode reads and rewrites them.
#pragma once

#include <cstdint>

#include "Keep.h"

namespace kpnm {

// One-byte samples as the reader scales them (forward[s] for s in 0..255,
// samples above maxval included), and the inverse: the one sample no larger
// than maxval that reads back as a value, where there is one. A PGM sample is
// a grey, so a PGM holds only greys.
class PnmCodec {
public:
    PnmCodec(const unsigned char (&forward)[256], int maxval, int channels);

    int Channels() const { return channels_; }
    unsigned char Forward(unsigned char sample) const { return forward_[sample]; }
    bool Holds(kkeep::Rgb c) const;
    // The sample that reads back as v; only meaningful when v is held.
    unsigned char SampleOf(unsigned char v) const { return static_cast<unsigned char>(inverse_[v]); }
    // The colour nearest to c (smallest sum of squared differences) that a
    // pixel can read back as; c itself when Holds(c).
    kkeep::Rgb Nearest(kkeep::Rgb c) const;

private:
    unsigned char forward_[256];
    int16_t inverse_[256];  // -1: no sample reads back as this value
    int channels_;
};

// The first `width` pixels of one stored row, as keep mode's row loops take
// them (Keep.h): Scan counts, Swap rewrites the samples of the pixels it
// counts. Swap must only be given changes whose target the file holds.
kkeep::Counts ScanPnmRow(const unsigned char *row, int32_t width, const PnmCodec &codec,
                         const kkeep::Matcher &matcher);
kkeep::Counts SwapPnmRow(unsigned char *row, int32_t width, const PnmCodec &codec,
                         const kkeep::Matcher &matcher);

}  // namespace kpnm
