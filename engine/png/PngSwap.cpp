#include "png/PngSwap.h"

#include <cstring>

#include "KFile.h"

namespace kpng {

namespace {

Rgb RgbOf(kpix::SwapColour c) {
    return {c.r, c.g, c.b};
}

bool Same(const unsigned char *a, const unsigned char *b, int n) {
    return std::memcmp(a, b, static_cast<size_t>(n)) == 0;
}

// Grey samples of depth d < 8 stand for multiples of this step.
int GreyStep(int depth) {
    return depth >= 8 ? 1 : 255 / ((1 << depth) - 1);
}

template <int PB, int CB>
void PatternRow(unsigned char *row, uint32_t count, bool write, const bool has[4],
                const unsigned char pattern[4][6], const unsigned char put[3][6], const bool replace[3],
                uint64_t n[5]) {
    uint64_t first = 0, second = 0, third = 0;
    for (uint32_t x = 0; x < count; ++x, row += PB) {
        if (has[1] && Same(row, pattern[1], CB)) {
            ++first;
            if (write && replace[1]) std::memcpy(row, put[1], CB);
        } else if (has[2] && Same(row, pattern[2], CB)) {
            ++second;
            if (write && replace[2]) std::memcpy(row, put[2], CB);
        } else if (has[3] && Same(row, pattern[3], CB)) {
            ++third;
        }
    }
    n[kFirst] += first;
    n[kSecond] += second;
    n[kTurnsTransparent] += third;
    n[kOther] += count - first - second - third;
}

}  // namespace

bool SwapPlan::Encode(Rgb c, unsigned char *out) const {
    const bool grey = header_.colourType == kGrey || header_.colourType == kGreyAlpha;
    if (grey) {
        if (c.r != c.g || c.g != c.b) return false;
        const int step = GreyStep(header_.depth);
        if (c.r % step != 0) return false;
        if (header_.depth == 16) {
            out[0] = out[1] = c.r;  // c * 257, big-endian
        } else {
            out[0] = static_cast<unsigned char>(c.r / step);
        }
        return true;
    }
    const unsigned char v[3] = {c.r, c.g, c.b};
    for (int i = 0; i < 3; ++i) {
        if (header_.depth == 16)
            out[2 * i] = out[2 * i + 1] = v[i];
        else
            out[i] = v[i];
    }
    return true;
}

void SwapPlan::Setup(const Header &header, const KColourRule &rule, const unsigned char *palette,
                     size_t paletteBytes, const unsigned char *trns, size_t trnsBytes) {
    *this = SwapPlan();
    header_ = header;
    const kpix::SwapColour c1 = rule.First(), c2 = rule.Second();
    needs_[1] = RgbOf(c2);
    needs_[2] = RgbOf(c1);
    if (header.colourType == kIndexed) {
        SetupPalette(rule, palette, paletteBytes);
        return;
    }
    const bool grey = header.colourType == kGrey || header.colourType == kGreyAlpha;
    table_ = header.colourType == kGrey && header.depth <= 8;
    pixelBytes_ = header.BitsPerPixel() / 8;
    colourBytes_ = (grey ? 1 : 3) * (header.depth == 16 ? 2 : 1);
    const kpix::SwapColour from[3] = {{}, c1, c2};
    for (int i = 1; i <= 2; ++i) {
        has_[i] = from[i].active && Encode(RgbOf(from[i]), pattern_[i]);
        if (!has_[i]) continue;
        if (!Encode(needs_[i], put_[i]))
            act_[i] = kRefuse;
        else
            act_[i] = Same(put_[i], pattern_[i], table_ ? 1 : colourBytes_) ? kKeep : kReplace;
    }
    if (trns && (header.colourType == kGrey || header.colourType == kRgb)) SetupKey(trns, trnsBytes);
    if (table_) {
        const int samples = 1 << header.depth;
        for (int s = 0; s < samples; ++s) {
            uint8_t cls = kOther;
            if (has_[1] && s == pattern_[1][0])
                cls = kFirst;
            else if (has_[2] && s == pattern_[2][0])
                cls = kSecond;
            else if (has_[3] && s == pattern_[3][0])
                cls = kTurnsTransparent;
            cls_[s] = cls;
            to_[s] = (cls == kFirst || cls == kSecond) && act_[cls] == kReplace ? put_[cls][0] : uint8_t(s);
        }
    }
}

void SwapPlan::SetupKey(const unsigned char *trns, size_t bytes) {
    const int values = header_.colourType == kGrey ? 1 : 3;
    if (bytes != size_t(2 * values)) return;
    keyBytes_ = bytes;
    std::memcpy(newKey_, trns, bytes);
    const int cb = table_ ? 1 : colourBytes_;
    unsigned char key[6] = {};
    for (int i = 0; i < values; ++i) {
        const unsigned v = unsigned(trns[2 * i]) << 8 | trns[2 * i + 1];
        if (header_.depth == 16) {
            key[2 * i] = trns[2 * i];
            key[2 * i + 1] = trns[2 * i + 1];
        } else if (v >= (1u << header_.depth)) {
            return;  // a key no sample can equal: no pixel is transparent by it
        } else {
            key[i] = static_cast<unsigned char>(v);
        }
    }
    // The key is swapped as a pixel of its colour would be.
    unsigned char after[6];
    std::memcpy(after, key, 6);
    int keyClass = kOther;
    if (has_[1] && Same(key, pattern_[1], cb))
        keyClass = kFirst;
    else if (has_[2] && Same(key, pattern_[2], cb))
        keyClass = kSecond;
    if (keyClass != kOther && act_[keyClass] == kReplace) std::memcpy(after, put_[keyClass], 6);
    keyChanges_ = !Same(key, after, cb);
    for (int i = 1; i <= 2; ++i) {
        if (!has_[i]) continue;
        const unsigned char *becomes = act_[i] == kReplace ? put_[i] : pattern_[i];
        keyBefore_[i] = Same(pattern_[i], key, cb);
        keyAfter_[i] = Same(becomes, after, cb);
        flips_[i] = keyBefore_[i] != keyAfter_[i];
    }
    if (keyChanges_) {
        // An untouched pixel of the new key's colour would turn transparent.
        has_[3] = true;
        std::memcpy(pattern_[3], after, 6);
        for (int i = 0; i < values; ++i) {
            if (header_.depth == 16) {
                newKey_[2 * i] = after[2 * i];
                newKey_[2 * i + 1] = after[2 * i + 1];
            } else {
                newKey_[2 * i] = 0;
                newKey_[2 * i + 1] = after[i];
            }
        }
    }
}

void SwapPlan::SetupPalette(const KColourRule &rule, const unsigned char *palette, size_t bytes) {
    table_ = true;
    paletteEntries_ = static_cast<int>(bytes / 3);
    if (paletteEntries_ > 256) paletteEntries_ = 256;
    const kpix::SwapColour c1 = rule.First(), c2 = rule.Second();
    const Rgb first = RgbOf(c1), second = RgbOf(c2);
    act_[1] = rule.ChangesAnything() ? kReplace : kKeep;
    act_[2] = act_[1];
    for (int e = 0; e < 256; ++e) {
        to_[e] = static_cast<uint8_t>(e);
        if (e >= paletteEntries_) {
            cls_[e] = kBeyondTable;
            continue;
        }
        unsigned char *entry = newPalette_ + 3 * e;
        std::memcpy(entry, palette + 3 * e, 3);
        const Rgb colour{entry[0], entry[1], entry[2]};
        uint8_t cls = kOther;
        if (c1.active && colour == first)
            cls = kFirst;
        else if (c2.active && colour == second)
            cls = kSecond;
        cls_[e] = cls;
        if (cls == kOther || act_[cls] == kKeep) continue;
        const Rgb &to = needs_[cls];
        entry[0] = to.r, entry[1] = to.g, entry[2] = to.b;
        paletteChanges_ = true;
    }
    // Indices beyond the table read as black, which no entry can change.
    const Rgb black{};
    blackNeeded_ = rule.ChangesColour(black);
}

void SwapPlan::Row(unsigned char *row, uint32_t count, bool write, Tally &tally) const {
    if (table_) {
        const bool writes = write && header_.colourType != kIndexed;
        uint64_t n[5] = {};
        if (header_.depth == 8) {
            for (uint32_t x = 0; x < count; ++x) {
                const uint8_t s = row[x];
                ++n[cls_[s]];
                if (writes) row[x] = to_[s];
            }
        } else {
            const int d = header_.depth, perByte = 8 / d;
            const unsigned mask = (1u << d) - 1;
            uint32_t x = 0;
            for (unsigned char *byte = row; x < count; ++byte) {
                unsigned value = *byte;
                for (int k = 0; k < perByte && x < count; ++k, ++x) {
                    const int shift = 8 - d * (k + 1);
                    const unsigned s = value >> shift & mask;
                    ++n[cls_[s]];
                    value = (value & ~(mask << shift)) | unsigned(to_[s]) << shift;
                }
                if (writes) *byte = static_cast<unsigned char>(value);
            }
        }
        for (int i = 0; i < 5; ++i) tally.n[i] += n[i];
        return;
    }
    const bool replace[3] = {false, act_[1] == kReplace, act_[2] == kReplace};
    switch (pixelBytes_ * 16 + colourBytes_) {
        case 2 * 16 + 1:
            return PatternRow<2, 1>(row, count, write, has_, pattern_, put_, replace, tally.n);
        case 2 * 16 + 2:
            return PatternRow<2, 2>(row, count, write, has_, pattern_, put_, replace, tally.n);
        case 4 * 16 + 2:
            return PatternRow<4, 2>(row, count, write, has_, pattern_, put_, replace, tally.n);
        case 3 * 16 + 3:
            return PatternRow<3, 3>(row, count, write, has_, pattern_, put_, replace, tally.n);
        case 4 * 16 + 3:
            return PatternRow<4, 3>(row, count, write, has_, pattern_, put_, replace, tally.n);
        case 6 * 16 + 6:
            return PatternRow<6, 6>(row, count, write, has_, pattern_, put_, replace, tally.n);
        case 8 * 16 + 6:
            return PatternRow<8, 6>(row, count, write, has_, pattern_, put_, replace, tally.n);
    }
}

int SwapPlan::Verdict(const Tally &tally) const {
    if (tally.n[kBeyondTable] > 0 && blackNeeded_)
        return kfile::Fail(
            kfPngIndex,
            "%llu pixels have a palette index beyond the %d-entry table; they read as black, "
            "which the table cannot change",
            "%llu 個の画素のパレット番号が %d 色の表の範囲外です。黒として読まれ、表では変えられません",
            static_cast<unsigned long long>(tally.n[kBeyondTable]), paletteEntries_);
    for (int i = 1; i <= 2; ++i) {
        if (tally.n[i] == 0 || act_[i] != kRefuse) continue;
        const Rgb c = needs_[i];
        const int step = GreyStep(header_.depth);
        const int mean = (c.r + c.g + c.b + 1) / 3;
        const int nearest = (mean + step / 2) / step * step;
        return kfile::Fail(
            kfPngUnstorable,
            "colour %d,%d,%d cannot be stored in this %d-bit grey PNG; the nearest it holds is "
            "%d,%d,%d",
            "色 %d,%d,%d はこの %d ビットのグレーの PNG では表せません（最も近いのは %d,%d,%d）", c.r, c.g,
            c.b, header_.depth, nearest, nearest, nearest);
    }
    for (int i = 1; i <= 2; ++i) {
        if (tally.n[i] == 0 || !flips_[i]) continue;
        const Rgb c = needs_[3 - i];  // the colour these pixels have now
        if (keyAfter_[i])
            return kfile::Fail(kfPngTransparency,
                               "the swap would make the opaque pixels of colour %d,%d,%d transparent",
                               "入れ替えると色 %d,%d,%d の不透明な画素が透明になります", c.r, c.g, c.b);
        return kfile::Fail(kfPngTransparency,
                           "the swap would make the transparent pixels of colour %d,%d,%d opaque",
                           "入れ替えると色 %d,%d,%d の透明な画素が不透明になります", c.r, c.g, c.b);
    }
    if (tally.n[kTurnsTransparent] > 0)
        return kfile::Fail(
            kfPngTransparency,
            "the new transparent colour is already in the picture: %llu opaque pixels would turn "
            "transparent",
            "新しい透明色が画像にすでにあります。不透明な画素 %llu 個が透明になります",
            static_cast<unsigned long long>(tally.n[kTurnsTransparent]));
    return 1;
}

uint64_t SwapPlan::Changed(const Tally &tally, Class cls) const {
    const uint64_t first = act_[1] == kReplace ? tally.n[kFirst] : 0;
    const uint64_t second = act_[2] == kReplace ? tally.n[kSecond] : 0;
    return cls == kFirst ? first : cls == kSecond ? second : first + second;
}

void RowToRgba(const Header &h, const unsigned char *palette, size_t paletteBytes, const unsigned char *trns,
               size_t trnsBytes, const unsigned char *row, uint32_t count, unsigned char *rgba) {
    const int d = h.depth;
    auto sample = [&](uint32_t i) -> unsigned {  // the i-th sample of the row at its own depth
        if (d == 16) return unsigned(row[2 * i]) << 8 | row[2 * i + 1];
        if (d == 8) return row[i];
        const uint32_t bit = i * uint32_t(d);
        return unsigned(row[bit / 8]) >> (8 - d - bit % 8) & ((1u << d) - 1);
    };
    auto top = [&](unsigned v) {
        return static_cast<unsigned char>(d == 16 ? v >> 8 : d == 8 ? v : v * GreyStep(d));
    };
    const bool keyed =
        trns && (h.colourType == kGrey ? trnsBytes == 2 : h.colourType == kRgb && trnsBytes == 6);
    auto key = [&](int i) { return unsigned(trns[2 * i]) << 8 | trns[2 * i + 1]; };
    for (uint32_t x = 0; x < count; ++x, rgba += 4) {
        switch (h.colourType) {
            case kGrey: {
                const unsigned s = sample(x);
                rgba[0] = rgba[1] = rgba[2] = top(s);
                rgba[3] = keyed && s == key(0) ? 0 : 255;
                break;
            }
            case kGreyAlpha:
                rgba[0] = rgba[1] = rgba[2] = top(sample(2 * x));
                rgba[3] = top(sample(2 * x + 1));
                break;
            case kRgb: {
                const unsigned r = sample(3 * x), g = sample(3 * x + 1), b = sample(3 * x + 2);
                rgba[0] = top(r), rgba[1] = top(g), rgba[2] = top(b);
                rgba[3] = keyed && r == key(0) && g == key(1) && b == key(2) ? 0 : 255;
                break;
            }
            case kRgba:
                for (int c = 0; c < 4; ++c) rgba[c] = top(sample(4 * x + c));
                break;
            case kIndexed: {
                const unsigned i = sample(x);
                if (3 * size_t(i) + 3 <= paletteBytes) {
                    std::memcpy(rgba, palette + 3 * i, 3);
                } else {
                    rgba[0] = rgba[1] = rgba[2] = 0;
                }
                rgba[3] = trns && i < trnsBytes ? trns[i] : 255;
                break;
            }
        }
    }
}

}  // namespace kpng
