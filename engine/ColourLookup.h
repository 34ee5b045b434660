// Internal to the engine: colours to the index of the change that takes
// them, at a cost per look-up that does not grow with the number of
// changes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kpix {

// A colour packed as red | green << 8 | blue << 16.
inline uint32_t Pack(unsigned char r, unsigned char g, unsigned char b) {
    return uint32_t{r} | uint32_t{g} << 8 | uint32_t{b} << 16;
}

// At most kMaxEntries packed colours, each with an index below 256, in an
// open-addressing table sixteen times as large (20 KiB, within the first
// cache): a colour, present or not, then nearly always settles at its first
// slot.
class ColourLookup {
public:
    static constexpr size_t kMaxEntries = 256;

    ColourLookup() {
        for (uint32_t &k : keys_) k = kEmpty;
    }

    // False when the table is full or the colour is already present (its
    // index is then kept).
    bool Add(uint32_t packed, uint8_t index) {
        if (size_ == kMaxEntries) return false;
        uint32_t s = Slot(packed);
        for (; keys_[s] != kEmpty; s = (s + 1) & kMask)
            if (keys_[s] == packed) return false;
        keys_[s] = packed;
        values_[s] = index;
        ++size_;
        return true;
    }

    // The index of packed; -1 when absent.
    int Find(uint32_t packed) const {
        // One loop test that nearly always fails at once, and a select for
        // the answer: whether a colour is present is no branch to predict.
        uint32_t s = Slot(packed);
        while (keys_[s] != packed && keys_[s] != kEmpty) s = (s + 1) & kMask;
        return keys_[s] == packed ? int{values_[s]} : -1;
    }

    size_t Size() const { return size_; }

private:
    static constexpr uint32_t kSlots = 4096, kMask = kSlots - 1;
    static constexpr uint32_t kEmpty = ~0u;  // above every packed colour
    // Fibonacci hashing: neighbouring colours land far apart.
    static uint32_t Slot(uint32_t packed) { return (packed * 0x9E3779B1u) >> 20; }

    uint32_t keys_[kSlots];
    uint8_t values_[kSlots] = {};
    size_t size_ = 0;
};

}  // namespace kpix
