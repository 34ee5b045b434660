// BMP in the engine's format table.
#include "KFormats.h"

namespace kbmp {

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
                                 kNames};

}  // namespace kbmp
