// Internal to the engine: bit helpers for BMP colour masks.
#pragma once

#include <cstdint>

int CountBits(uint32_t mask);
int LowestBit(uint32_t mask);  // 255 when mask is 0
bool IsContiguousMask(uint32_t mask);
// The mask's top 8 set bits: a channel is 8 bits, so wider masks lose their
// lowest bits (0x3FF becomes 0x3FC).
uint32_t NarrowMask(uint32_t mask);
