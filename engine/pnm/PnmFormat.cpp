// Binary PPM and PGM in the engine's format table: two signatures, one
// reader told the number of channels.
#include "KFormats.h"

namespace kpnm {

// Where keep mode finds the colours (PnmKeep.cpp).
int DescribeKeep(const KHeaders &headers, kkeep::Layout &layout);

namespace {

bool RecognisePpm(const unsigned char *bytes, size_t n) {
    return n >= 2 && bytes[0] == 'P' && bytes[1] == '6';
}

bool RecognisePgm(const unsigned char *bytes, size_t n) {
    return n >= 2 && bytes[0] == 'P' && bytes[1] == '5';
}

int ReadPpm(FILE *file, KHeaders &headers) {
    return kheaders::ReadPnm(file, 3, headers);
}

int ReadPgm(FILE *file, KHeaders &headers) {
    return kheaders::ReadPnm(file, 1, headers);
}

const KFormatNames kNames =
#include "pnm/names.def"
    ;

}  // namespace

const kformat::Format kPpmFormat = {KFormat::ppm,
                                    RecognisePpm,
                                    ReadPpm,
                                    kdecode::pnm::DecodePixels,
                                    /*checkCoverage=*/nullptr,
                                    /*alpha=*/false,
                                    /*ownFormAlways=*/false,
                                    kkeep::KeepPlan,
                                    DescribeKeep,
                                    kNames};

const kformat::Format kPgmFormat = {KFormat::pgm,
                                    RecognisePgm,
                                    ReadPgm,
                                    kdecode::pnm::DecodePixels,
                                    /*checkCoverage=*/nullptr,
                                    /*alpha=*/false,
                                    /*ownFormAlways=*/false,
                                    kkeep::KeepPlan,
                                    DescribeKeep,
                                    kNames};

}  // namespace kpnm
