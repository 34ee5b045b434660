// BMP in the engine's format table.
#include "KFormats.h"

namespace kbmp {

// Where keep mode finds the colours (BmpKeep.cpp).
int DescribeKeep(const KHeaders &headers, kkeep::Layout &layout);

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
                                 /*alpha=*/false,
                                 /*ownFormAlways=*/false,
                                 kkeep::KeepPlan,
                                 DescribeKeep,
                                 kNames};

}  // namespace kbmp
