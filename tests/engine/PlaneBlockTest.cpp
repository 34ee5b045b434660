// Memory for planes: every block comes zero-filled and whole, small ones
// from the heap and large ones mapped afresh, and a block given back takes
// nothing of its neighbours with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "os/FileAccess.h"

TEST(PlaneBlock, ZeroFilledWholeAndFreedAlone) {
    // Either side of where blocks start to be mapped, and a plane of a
    // 2000 x 1500 picture, which is not a whole number of huge pages.
    const size_t sizes[] = {1, 4095, (size_t{1} << 20) - 1, size_t{1} << 20, (size_t{2} << 20) + 1, 3000000};
    const auto filledWith = [](const unsigned char *block, size_t size, unsigned char value) {
        return std::all_of(block, block + size, [value](unsigned char b) { return b == value; });
    };
    // The second round takes memory that the first wrote all over.
    for (int round = 0; round < 2; ++round) {
        std::vector<unsigned char *> held;
        for (const size_t size : sizes) {
            unsigned char *block = kfile::AllocBlock(size);
            ASSERT_NE(block, nullptr) << size;
            EXPECT_TRUE(filledWith(block, size, 0)) << size;
            std::fill(block, block + size, static_cast<unsigned char>(0xA5));
            held.push_back(block);
        }
        // Every other block goes first; those left must still be whole.
        for (size_t i = 0; i < held.size(); i += 2) kfile::FreeBlock(held[i]);
        for (size_t i = 1; i < held.size(); i += 2) {
            EXPECT_TRUE(filledWith(held[i], sizes[i], 0xA5)) << sizes[i];
            kfile::FreeBlock(held[i]);
        }
    }
}
