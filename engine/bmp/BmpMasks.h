// Internal to the engine: bit helpers for BMP colour masks.
#pragma once

#include <cstdint>

int CountBits(uint32_t mask);
int LowestBit(uint32_t mask);  // 255 when mask is 0
bool IsContiguousMask(uint32_t mask);
// The mask's top 8 set bits: a channel is 8 bits, so wider masks lose their
// lowest bits (0x3FF becomes 0x3FC).
uint32_t NarrowMask(uint32_t mask);

namespace kbmp {

// One channel of a bit field as every reader of this engine decodes it:
// value = ((p & mask) >> right) << left, in 8 bits, the mask narrowed to its
// top 8 bits; a zero mask gives 0.
struct MaskChannel {
    uint32_t mask = 0;
    uint32_t right = 0;
    uint32_t left = 0;
    MaskChannel() = default;
    explicit MaskChannel(uint32_t m) : mask(NarrowMask(m)) {
        if (mask == 0) return;
        right = static_cast<uint32_t>(LowestBit(mask));
        left = static_cast<uint32_t>(8 - CountBits(mask));
    }
    unsigned char operator()(uint32_t p) const {
        return static_cast<unsigned char>(((p & mask) >> right) << left);
    }
};

}  // namespace kbmp
