// BMP in the engine's format table.
#include "KFormats.h"

namespace kbmp {

// Where keep mode finds the colours (BmpKeep.cpp).
int DescribeKeep(const KHeaders &headers, kkeep::Layout &layout);
// Whether run-length data gives every pixel a colour (BmpRle.cpp).
int CheckCoverage(FILE *file, const KHeaders &headers, const std::atomic<bool> *cancel);

namespace {

bool Recognise(const unsigned char *bytes, size_t n) {
    return n >= 2 && bytes[0] == 'B' && bytes[1] == 'M';
}

const KFormatNames kNames =
#include "bmp/names.def"
    ;

}  // namespace

const kformat::Format kFormat = {KFormat::bmp,
                                 Recognise,
                                 kheaders::ReadBmp,
                                 kdecode::bmp::DecodePixels,
                                 CheckCoverage,
                                 /*alpha=*/false,
                                 /*ownFormAlways=*/false,
                                 kkeep::KeepPlan,
                                 DescribeKeep,
                                 kNames};

}  // namespace kbmp
