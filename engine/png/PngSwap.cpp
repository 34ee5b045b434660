/*
 * Turns a colour rule into a plan over the stored PNG samples, so that rows are counted and
 * rewritten without being decoded to RGBA first. Setup has to run before the other calls: it
 * encodes the changes in the picture's sample format, and for a palette picture it changes the
 * table instead of the pixels. Row then classifies pixels, through the 256-entry cls_ and to_
 * tables or through PatternRow, and adds the counts to a Tally. Verdict and Changed read that
 * tally against the plan, so a counting pass with write off can settle refusal before anything is
 * written. RowToRgba shares no state with the plan.
 */
#include "png/PngSwap.h"

#include <cstring>

#include "KFile.h"
#include "Keep.h"

namespace kpng {

namespace {

bool Same(const unsigned char *a, const unsigned char *b, int n) {
    return std::memcmp(a, b, static_cast<size_t>(n)) == 0;
}

// Grey samples of depth d < 8 stand for multiples of this step.
int GreyStep(int depth) {
    // Depths 1, 2 and 4 give steps of 255, 85 and 17. Depth 16 gives 1, because colours are
    // compared as 8-bit values and doubled into two bytes afterwards.
    return depth >= 8 ? 1 : 255 / ((1 << depth) - 1);
}

// The colour CB stored colour bytes stand for, packed, when they can be a
// change's pattern: a 16-bit sample only as c * 257.
template <int CB>
bool PatternKey(const unsigned char *p, uint32_t &packed) {
    if constexpr (CB == 1) {
        packed = kpix::Pack(p[0], p[0], p[0]);
    } else if constexpr (CB == 2) {
        // A sample such as 0x1234 lies between two 8-bit colours and must not match either; 0x1212
        // is 0x12 * 257 and does.
        if (p[0] != p[1]) return false;
        packed = kpix::Pack(p[0], p[0], p[0]);
    } else if constexpr (CB == 3) {
        packed = kpix::Pack(p[0], p[1], p[2]);
    } else {
        if (p[0] != p[1] || p[2] != p[3] || p[4] != p[5]) return false;
        packed = kpix::Pack(p[0], p[2], p[4]);
    }
    return true;
}

// PB is the distance between pixels and CB the number of leading bytes that hold colour. Alpha
// bytes lie after those CB bytes, so they are neither compared nor written.
template <int PB, int CB>
void PatternRow(unsigned char *row, uint32_t count, bool write, const kpix::ColourLookup &lookup,
                const unsigned char *put, const uint8_t *replace, bool hasNewKey, const unsigned char *newKey,
                uint64_t *n) {
    uint64_t turns = 0, other = 0;
    for (uint32_t x = 0; x < count; ++x, row += PB) {
        uint32_t packed;
        const int i = PatternKey<CB>(row, packed) ? lookup.Find(packed) : -1;
        if (i >= 0) {
            // The rule's colours are tried before the new key, so a pixel that is both counts for
            // its change. Whether its transparency would change is settled there by flips, not by
            // this count.
            ++n[kChange + i];
            // The count above is taken even when nothing is written, so a scan and a writing pass
            // over the same row give the same numbers.
            if (write && replace[i]) std::memcpy(row, put + 6 * i, CB);
        } else if (hasNewKey && Same(row, newKey, CB)) {
            ++turns;
        } else {
            ++other;
        }
    }
    n[kTurnsTransparent] += turns;
    n[kOther] += other;
}

}  // namespace

// Returns false, with out untouched, when the file cannot hold the colour; that can happen only in
// grey pictures. out needs room for six bytes, and just the bytes of the format's colour are set.
bool SwapPlan::Encode(Rgb c, unsigned char *out) const {
    const bool grey = header_.colourType == kGrey || header_.colourType == kGreyAlpha;
    if (grey) {
        if (c.r != c.g || c.g != c.b) return false;
        const int step = GreyStep(header_.depth);
        // At depth 4 the step is 17: grey 34 is stored as sample 2, while 35 falls between samples
        // and is rejected.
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
        // Both bytes of a 16-bit sample get the same value, so 200 becomes C8 C8, which is 200 *
        // 257.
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
    lookup_ = &rule.Matching().Lookup();
    const auto &changes = rule.Changes();
    changes_.resize(changes.size());
    classes_ = kChange + changes.size();
    for (size_t i = 0; i < changes.size(); ++i) {
        changes_[i].from = changes[i].from;
        changes_[i].to = changes[i].to;
    }
    // The sizes, patterns and key below are for pictures whose pixels hold colours. Palette rows
    // go through cls_ alone, and their transparency follows the index, which stays the same.
    if (header.colourType == kIndexed) {
        SetupPalette(rule, palette, paletteBytes);
        return;
    }
    const bool grey = header.colourType == kGrey || header.colourType == kGreyAlpha;
    // A grey sample of up to 8 bits is the whole pixel, so 256 entries cover each value. Grey with
    // alpha takes the pattern route even at depth 8.
    table_ = header.colourType == kGrey && header.depth <= 8;
    // This is 0 for grey below 8 bits, where the table route is used and the size is not read.
    pixelBytes_ = header.BitsPerPixel() / 8;
    colourBytes_ = (grey ? 1 : 3) * (header.depth == 16 ? 2 : 1);
    for (size_t i = 0; i < changes_.size(); ++i) {
        ChangePlan &c = changes_[i];
        // Without a pattern no pixel can belong to the change. It then stays kKeep, so a target
        // the file cannot hold is no ground for refusal.
        c.has = changes[i].matches && Encode(c.from, c.pattern);
        if (!c.has) continue;
        // A refused change does not fail the setup: Verdict rejects the file only if pixels of
        // that colour are counted.
        if (!Encode(c.to, c.put))
            c.act = kRefuse;
        else
            c.act = Same(c.put, c.pattern, table_ ? 1 : colourBytes_) ? kKeep : kReplace;
    }
    put_.resize(6 * changes_.size());
    replace_.resize(changes_.size());
    for (size_t i = 0; i < changes_.size(); ++i) {
        std::memcpy(put_.data() + 6 * i, changes_[i].put, 6);
        // Refused changes get 0 here as well, so their pixels are counted but keep their bytes.
        replace_[i] = changes_[i].act == kReplace;
    }
    // SetupKey reads the patterns and acts set above, and the table below reads the key it leaves,
    // so it has to run between the two.
    if (trns && (header.colourType == kGrey || header.colourType == kRgb)) SetupKey(trns, trnsBytes);
    if (table_) {
        const int samples = 1 << header.depth;
        for (int s = 0; s < samples; ++s) {
            cls_[s] = hasNewKey_ && s == newKeyPattern_[0] ? kTurnsTransparent : kOther;
            to_[s] = static_cast<uint8_t>(s);
        }
        // A pixel of a change's colour is of that change, whatever the key.
        for (size_t i = 0; i < changes_.size(); ++i) {
            const ChangePlan &c = changes_[i];
            if (!c.has) continue;
            cls_[c.pattern[0]] = static_cast<uint16_t>(kChange + i);
            if (c.act == kReplace) to_[c.pattern[0]] = c.put[0];
        }
    }
}

// Works out what the tRNS colour becomes under the rule and which changes would make their pixels
// gain or lose transparency. A tRNS of the wrong length is ignored, which leaves KeyBytes at 0.
void SwapPlan::SetupKey(const unsigned char *trns, size_t bytes) {
    const int values = header_.colourType == kGrey ? 1 : 3;
    if (bytes != size_t(2 * values)) return;
    keyBytes_ = bytes;
    std::memcpy(newKey_, trns, bytes);
    const int cb = table_ ? 1 : colourBytes_;
    unsigned char key[6] = {};
    for (int i = 0; i < values; ++i) {
        // tRNS stores each value in two big-endian bytes whatever the depth, so it is brought into
        // the layout of the patterns before the two are compared.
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
    // The key changes as a pixel of its colour would.
    unsigned char after[6];
    std::memcpy(after, key, 6);
    for (const ChangePlan &c : changes_) {
        // The first change with the key's colour decides. If that change is kept or refused, the
        // key stays as it is.
        if (!c.has || !Same(key, c.pattern, cb)) continue;
        if (c.act == kReplace) std::memcpy(after, c.put, 6);
        break;
    }
    keyChanges_ = !Same(key, after, cb);
    for (ChangePlan &c : changes_) {
        if (!c.has) continue;
        // Suppose the key is red and the rule turns red into blue and green into blue. The key
        // becomes blue; red pixels are transparent before and after, so they do not flip. Green
        // pixels are opaque before and transparent after, so they do.
        const unsigned char *becomes = c.act == kReplace ? c.put : c.pattern;
        c.keyBefore = Same(c.pattern, key, cb);
        c.keyAfter = Same(becomes, after, cb);
        c.flips = c.keyBefore != c.keyAfter;
    }
    if (keyChanges_) {
        // An untouched pixel of the new key's colour would turn transparent.
        hasNewKey_ = true;
        // The new key is held twice: here in the layout of the rows, for comparing pixels, and in
        // newKey_ in the layout of tRNS, for the file.
        std::memcpy(newKeyPattern_, after, 6);
        for (int i = 0; i < values; ++i) {
            if (header_.depth == 16) {
                newKey_[2 * i] = after[2 * i];
                newKey_[2 * i + 1] = after[2 * i + 1];
            } else {
                // At 8 bits or fewer the value fits the low byte, so sample 200 is written as 00
                // C8.
                newKey_[2 * i] = 0;
                newKey_[2 * i + 1] = after[i];
            }
        }
    }
}

void SwapPlan::SetupPalette(const KColourRule &rule, const unsigned char *palette, size_t bytes) {
    table_ = true;
    paletteEntries_ = static_cast<int>(bytes / 3);
    // newPalette_ holds 768 bytes, so the limit must be applied before the copy below.
    if (paletteEntries_ > 256) paletteEntries_ = 256;
    const auto &changes = rule.Changes();
    // A table entry can hold any 8-bit colour, so no change is refused in a palette picture.
    for (size_t i = 0; i < changes_.size(); ++i) changes_[i].act = changes[i].Changes() ? kReplace : kKeep;
    const size_t entries = static_cast<size_t>(paletteEntries_);
    std::memcpy(newPalette_, palette, 3 * entries);
    // Every change that matches takes its entries, a change into the same
    // colour too, so that the pixels of each are found. Each entry on its
    // own: two entries may end the same colour, and indices never change.
    uint16_t changeOf[256] = {};
    kkeep::SwapTableEntries(newPalette_, entries, 3, rule.Matching(), changeOf, kkeep::EntryOrder::rgb);
    // An entry taken by a change into the same colour leaves the bytes equal, so this can be false
    // although pixels are counted for changes.
    paletteChanges_ = !Same(newPalette_, palette, 3 * paletteEntries_);
    for (int e = 0; e < 256; ++e) {
        to_[e] = static_cast<uint8_t>(e);
        // changeOf holds the change number plus one, with 0 for none. An entry taken by change 0
        // holds 1 and gets class kChange + 1 - 1 = 3. All 256 indices get a class, so no row byte
        // falls outside the classes.
        const int cls = e >= paletteEntries_ ? int{kBeyondTable}
                        : changeOf[e]        ? kChange + changeOf[e] - 1
                                             : int{kOther};
        cls_[e] = static_cast<uint16_t>(cls);
    }
    // Indices beyond the table read as black, which no entry can change.
    const Rgb black{};
    blackNeeded_ = rule.ChangesColour(black);
}

void SwapPlan::Row(unsigned char *row, uint32_t count, bool write, Tally &tally) const {
    // The row's pixels by class, then into the tally.
    uint64_t n[kChange + KColourRule::kMaxChanges] = {};
    Classify(row, count, write, n);
    // Counts are added to what the tally already holds, so one tally can gather all rows of a
    // picture. Pixels of kOther are left out.
    tally.turnsTransparent += n[kTurnsTransparent];
    tally.beyondTable += n[kBeyondTable];
    for (size_t i = 0; i + kChange < classes_; ++i)
        if (n[kChange + i]) tally.changes.Add(i, n[kChange + i]);
}

void SwapPlan::Classify(unsigned char *row, uint32_t count, bool write, uint64_t *n) const {
    if (table_) {
        const bool writes = write && header_.colourType != kIndexed;
        if (header_.depth == 8) {
            for (uint32_t x = 0; x < count; ++x) {
                const uint8_t s = row[x];
                ++n[cls_[s]];
                if (writes) row[x] = to_[s];
            }
        } else {
            // Samples are packed from the high bits down: at depth 2 a byte holds four, at shifts
            // 6, 4, 2 and 0.
            const int d = header_.depth, perByte = 8 / d;
            const unsigned mask = (1u << d) - 1;
            uint32_t x = 0;
            for (unsigned char *byte = row; x < count; ++byte) {
                unsigned value = *byte;
                // The check on x ends the last byte early. With 5 pixels at depth 1 its low 3 bits
                // are padding, which is not counted and is written back unchanged.
                for (int k = 0; k < perByte && x < count; ++k, ++x) {
                    const int shift = 8 - d * (k + 1);
                    const unsigned s = value >> shift & mask;
                    ++n[cls_[s]];
                    value = (value & ~(mask << shift)) | unsigned(to_[s]) << shift;
                }
                if (writes) *byte = static_cast<unsigned char>(value);
            }
        }
        return;
    }
    // The two sizes are joined into one number so that each layout gets its own PatternRow with
    // constant sizes. Colour bytes are at most 6, so the factor 16 keeps the pairs apart: RGBA at
    // 16 bits is 8 * 16 + 6.
    switch (pixelBytes_ * 16 + colourBytes_) {
        case 2 * 16 + 1:
            return PatternRow<2, 1>(row, count, write, *lookup_, put_.data(), replace_.data(), hasNewKey_,
                                    newKeyPattern_, n);
        case 2 * 16 + 2:
            return PatternRow<2, 2>(row, count, write, *lookup_, put_.data(), replace_.data(), hasNewKey_,
                                    newKeyPattern_, n);
        case 4 * 16 + 2:
            return PatternRow<4, 2>(row, count, write, *lookup_, put_.data(), replace_.data(), hasNewKey_,
                                    newKeyPattern_, n);
        case 3 * 16 + 3:
            return PatternRow<3, 3>(row, count, write, *lookup_, put_.data(), replace_.data(), hasNewKey_,
                                    newKeyPattern_, n);
        case 4 * 16 + 3:
            return PatternRow<4, 3>(row, count, write, *lookup_, put_.data(), replace_.data(), hasNewKey_,
                                    newKeyPattern_, n);
        case 6 * 16 + 6:
            return PatternRow<6, 6>(row, count, write, *lookup_, put_.data(), replace_.data(), hasNewKey_,
                                    newKeyPattern_, n);
        case 8 * 16 + 6:
            return PatternRow<8, 6>(row, count, write, *lookup_, put_.data(), replace_.data(), hasNewKey_,
                                    newKeyPattern_, n);
    }
}

// The order of the checks decides which reason is reported when several apply. A problem in the
// plan counts only if the tally holds pixels that meet it.
int SwapPlan::Verdict(const Tally &tally) const {
    if (tally.beyondTable > 0 && blackNeeded_)
        return kfile::Fail(
            kfPngIndex,
            "%llu pixels have a palette index beyond the %d-entry table; they read as black, "
            "which the table cannot change",
            "%llu 個の画素のパレット番号が %d 色の表の範囲外です。黒として読まれ、表では変えられません",
            static_cast<unsigned long long>(tally.beyondTable), paletteEntries_);
    for (size_t i = 0; i < changes_.size(); ++i) {
        if (tally.changes.At(i) == 0 || changes_[i].act != kRefuse) continue;
        const Rgb c = changes_[i].to;
        const int step = GreyStep(header_.depth);
        // The channels are averaged to the nearest whole number, then rounded to the nearest step.
        // At depth 4, colour 100,101,102 has mean 101, and (101 + 8) / 17 * 17 gives 102.
        const int mean = (c.r + c.g + c.b + 1) / 3;
        const int nearest = (mean + step / 2) / step * step;
        return kfile::Fail(
            kfPngUnstorable,
            "colour %d,%d,%d cannot be stored in this %d-bit grey PNG; the nearest it holds is "
            "%d,%d,%d",
            "色 %d,%d,%d はこの %d ビットのグレーの PNG では表せません（最も近いのは %d,%d,%d）", c.r, c.g,
            c.b, header_.depth, nearest, nearest, nearest);
    }
    for (size_t i = 0; i < changes_.size(); ++i) {
        if (tally.changes.At(i) == 0 || !changes_[i].flips) continue;
        const Rgb c = changes_[i].from;  // the colour these pixels have now
        // flips means the two states differ, so keyAfter alone tells the direction: true means the
        // pixels are opaque now.
        if (changes_[i].keyAfter)
            return kfile::Fail(kfPngTransparency,
                               "the swap would make the opaque pixels of colour %d,%d,%d transparent",
                               "入れ替えると色 %d,%d,%d の不透明な画素が透明になります", c.r, c.g, c.b);
        return kfile::Fail(kfPngTransparency,
                           "the swap would make the transparent pixels of colour %d,%d,%d opaque",
                           "入れ替えると色 %d,%d,%d の透明な画素が不透明になります", c.r, c.g, c.b);
    }
    if (tally.turnsTransparent > 0)
        return kfile::Fail(
            kfPngTransparency,
            "the new transparent colour is already in the picture: %llu opaque pixels would turn "
            "transparent",
            "新しい透明色が画像にすでにあります。不透明な画素 %llu 個が透明になります",
            static_cast<unsigned long long>(tally.turnsTransparent));
    return 1;
}

KColourRule::Counts SwapPlan::Changed(const Tally &tally) const {
    KColourRule::Counts changed;
    // Kept and refused changes count as 0 here, although the tally holds their pixels.
    for (size_t i = 0; i < changes_.size(); ++i)
        changed.Add(i, changes_[i].act == kReplace ? tally.changes.At(i) : 0);
    return changed;
}

// Answers from the plan alone, before any row is read, so true does not mean that the picture has
// such pixels.
bool SwapPlan::PixelsMayChange() const {
    for (const ChangePlan &c : changes_)
        if (c.act == kReplace) return true;
    return false;
}

void RowToRgba(const Header &h, const unsigned char *palette, size_t paletteBytes, const unsigned char *trns,
               size_t trnsBytes, const unsigned char *row, uint32_t count, unsigned char *rgba) {
    const int d = h.depth;
    auto sample = [&](uint32_t i) -> unsigned {  // the i-th sample of the row at its own depth
        if (d == 16) return unsigned(row[2 * i]) << 8 | row[2 * i + 1];
        if (d == 8) return row[i];
        const uint32_t bit = i * uint32_t(d);
        // At depth 2, sample 5 starts at bit 10, which is bit 2 of byte 1; the shift is 8 - 2 - 2
        // = 4.
        return unsigned(row[bit / 8]) >> (8 - d - bit % 8) & ((1u << d) - 1);
    };
    auto top = [&](unsigned v) {
        return static_cast<unsigned char>(d == 16 ? v >> 8 : d == 8 ? v : v * GreyStep(d));
    };
    // The length must be exact, as in SetupKey, so key() does not read past the data; with any
    // other length the pixels are opaque.
    const bool keyed =
        trns && (h.colourType == kGrey ? trnsBytes == 2 : h.colourType == kRgb && trnsBytes == 6);
    auto key = [&](int i) { return unsigned(trns[2 * i]) << 8 | trns[2 * i + 1]; };
    for (uint32_t x = 0; x < count; ++x, rgba += 4) {
        switch (h.colourType) {
            case kGrey: {
                const unsigned s = sample(x);
                rgba[0] = rgba[1] = rgba[2] = top(s);
                // The key is compared at the sample's own depth, not after reduction: 0x1234 and
                // 0x1235 both show as 0x12, but only one of them can be the key.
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
                // The whole entry must lie within the table, so an incomplete last entry reads as
                // black too.
                if (3 * size_t(i) + 3 <= paletteBytes) {
                    std::memcpy(rgba, palette + 3 * i, 3);
                } else {
                    rgba[0] = rgba[1] = rgba[2] = 0;
                }
                // tRNS may be shorter than the palette; indices past its end are opaque.
                rgba[3] = trns && i < trnsBytes ? trns[i] : 255;
                break;
            }
        }
    }
}

}  // namespace kpng
