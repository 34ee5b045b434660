// Placeholder until the palette and bit-field decoders land.
#include "KFile.h"
#include "KRgb.h"

int CountBits(uint32_t) { return 0; }
int LowestBit(uint32_t) { return 255; }
int HighestBit(uint32_t) { return 255; }
bool IsContiguousMask(uint32_t) { return false; }
int KRgb::DecodeRows1(const BmpFileHeader &, const BmpInfoHeader &, const BmpPalette &, FILE *) { return kfile::Fail(kfBitDepth); }
int KRgb::DecodeRows4(const BmpFileHeader &, const BmpInfoHeader &, const BmpPalette &, FILE *) { return kfile::Fail(kfBitDepth); }
int KRgb::DecodeRows8(const BmpFileHeader &, const BmpInfoHeader &, const BmpPalette &, FILE *) { return kfile::Fail(kfBitDepth); }
int KRgb::DecodeRle4(const BmpFileHeader &, const BmpInfoHeader &, const BmpPalette &, FILE *) { return kfile::Fail(kfRle); }
int KRgb::DecodeRle8(const BmpFileHeader &, const BmpInfoHeader &, const BmpPalette &, FILE *) { return kfile::Fail(kfRle); }
int KRgb::DecodeRows16(const BmpFileHeader &, const BmpInfoHeader &, const ColorMasks &, FILE *) { return kfile::Fail(kfBitDepth); }
int KRgb::DecodeRows32(const BmpFileHeader &, const BmpInfoHeader &, const ColorMasks &, FILE *) { return kfile::Fail(kfBitDepth); }
