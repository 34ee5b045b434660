/*
 * Assembles GIF files byte by byte. GifBuilder::Build writes the header, the tables and the frames
 * in file order, noting offsets as it goes; a frame without ready-made data has its indexes put in
 * stored order and passed to GifLzw. The encoder packs codes through BitWriter, and Blocks cuts
 * the packed bytes into sub-blocks. GifCodes shares that packing but takes its codes as given.
 */
#include "GifFiles.h"

#include <stdexcept>
#include <unordered_map>

namespace testfiles {

namespace {

struct BitWriter {
    Bytes bytes;
    uint32_t acc = 0;
    int bits = 0;
    // Packs codes from the lowest bit up. Fewer than 8 bits are pending on entry, so a 12-bit code
    // fills at most 19 of the 32 bits. A code must fit its width, or its high bits would spill
    // into the next one. Codes 4, 1, 5 of 3 bits each make 0x14c: the byte 0x4c goes out and one
    // bit, 1, stays pending.
    void Put(uint32_t code, int width) {
        acc |= code << bits;
        bits += width;
        while (bits >= 8) {
            bytes.push_back(static_cast<uint8_t>(acc));
            acc >>= 8;
            bits -= 8;
        }
    }
    Bytes Flush() {
        // The last partial byte goes out with zeros in its unused high bits.
        if (bits > 0) bytes.push_back(static_cast<uint8_t>(acc));
        acc = 0;
        bits = 0;
        return bytes;
    }
};

// subBlock must be 1 to 255, as each length is one byte and 0 would never advance. With 255, 600
// packed bytes become sub-blocks of 255, 255 and 90, then the zero terminator.
Bytes Blocks(int minimum, const Bytes &packed, size_t subBlock) {
    Bytes out{static_cast<uint8_t>(minimum)};
    for (size_t at = 0; at < packed.size(); at += subBlock) {
        const size_t n = std::min(subBlock, packed.size() - at);
        out.push_back(static_cast<uint8_t>(n));
        out.insert(out.end(), packed.begin() + long(at), packed.begin() + long(at + n));
    }
    out.push_back(0);
    return out;
}

// The exponent of the table size: 4 entries give 2, 256 give 8. The count starts at 1, so a table
// of one entry throws as well.
int Bits(size_t entries) {
    int bits = 1;
    while ((size_t{1} << bits) < entries) ++bits;
    if ((size_t{1} << bits) != entries)
        throw std::invalid_argument("a GIF table holds a power of two entries");
    return bits;
}

void PutTable(Bytes &out, const std::vector<uint32_t> &table) {
    for (uint32_t c : table) {
        out.push_back(static_cast<uint8_t>(c >> 16));
        out.push_back(static_cast<uint8_t>(c >> 8));
        out.push_back(static_cast<uint8_t>(c));
    }
}

void PutU16(Bytes &out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

}  // namespace

// The decoder adds a code one step after the encoder, so the encoder widens
// its codes once its next free code passes 2^width, not when it reaches it.
Bytes GifLzw(const std::vector<uint8_t> &indexes, int minimum, const LzwOptions &options) {
    const uint32_t clear = 1u << minimum;
    // The two codes after the literals are taken: clear itself and clear + 1, the end code.
    uint32_t next = clear + 2;
    int width = minimum + 1;
    std::unordered_map<uint32_t, uint32_t> table;
    BitWriter w;
    if (options.clearFirst) w.Put(clear, width);
    if (!indexes.empty()) {
        uint32_t prefix = indexes[0];
        for (size_t i = 1; i < indexes.size(); ++i) {
            // An index is one byte, so shifting the prefix by 8 gives each pair of prefix and
            // index its own key.
            const uint32_t key = prefix << 8 | indexes[i];
            const auto found = table.find(key);
            if (found != table.end()) {
                prefix = found->second;
                continue;
            }
            w.Put(prefix, width);
            if (next < 4096) {
                table[key] = next++;
                // With minimum 2, next starts at 6 and width at 3. Adding 6, 7 and 8 brings next
                // to 9, and the codes after that take 4 bits.
                if (next == (1u << width) + 1 && width < 12) ++width;
            }
            // The clear code still goes out at the old width; only then do table and width start
            // over. With deferredClear next stays at 4096, so nothing more is added and the table
            // stays in use.
            if (next == 4096 && !options.deferredClear) {
                w.Put(clear, width);
                table.clear();
                next = clear + 2;
                width = minimum + 1;
            }
            prefix = indexes[i];
        }
        w.Put(prefix, width);
        // The decoder adds one more code for the last one: the end code
        // follows at the width that gives it.
        if (next < 4096 && next + 1 == (1u << width) + 1 && width < 12) ++width;
    }
    if (options.endCode) w.Put(clear + 1, width);
    return Blocks(minimum, w.Flush(), options.subBlock);
}

Bytes GifCodes(int minimum, const std::vector<std::pair<uint32_t, int>> &codesAndWidths) {
    BitWriter w;
    for (const auto &[code, width] : codesAndWidths) w.Put(code, width);
    return Blocks(minimum, w.Flush(), 255);
}

// Each sub-block must hold 1 to 255 bytes: its length is one byte, and a zero length would read as
// the terminator.
Bytes GifExtension(uint8_t label, const std::vector<Bytes> &subBlocks) {
    Bytes out{0x21, label};
    for (const Bytes &b : subBlocks) {
        out.push_back(static_cast<uint8_t>(b.size()));
        out.insert(out.end(), b.begin(), b.end());
    }
    out.push_back(0);
    return out;
}

Bytes GifComment(const std::string &text) {
    return GifExtension(0xfe, {Bytes(text.begin(), text.end())});
}

Bytes GifLoop(uint16_t count) {
    const std::string id = "NETSCAPE2.0";
    return GifExtension(0xff, {Bytes(id.begin(), id.end()),
                               Bytes{1, static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8)}});
}

Bytes GifPlainText() {
    // Grid at 0,0 of 8 x 8, cells of 8 x 8, foreground 1, background 0.
    return GifExtension(0x01, {Bytes{0, 0, 0, 0, 8, 0, 8, 0, 8, 8, 1, 0}, FromString("hi")});
}

Bytes GifBuilder::Build() const {
    // The recorded offsets describe the latest Build alone, so they are emptied before each one.
    tables.clear();
    blockEnds.clear();
    firstFrameEnd = 0;
    Bytes out(signature.begin(), signature.end());
    PutU16(out, width);
    PutU16(out, height);
    // 0x80 announces a global table, and the low three bits hold the exponent less one: 4 entries
    // give 0xf1.
    out.push_back(global.empty() ? 0 : static_cast<uint8_t>(0xf0 | (Bits(global.size()) - 1)));
    out.push_back(0);  // background
    out.push_back(0);  // aspect
    if (!global.empty()) {
        tables.push_back({out.size(), 3 * global.size()});
        PutTable(out, global);
    }
    for (const GifFrame &f : frames) {
        out.insert(out.end(), f.before.begin(), f.before.end());
        if (!f.before.empty()) blockEnds.push_back(out.size());
        if (f.transparent >= 0) {
            out.insert(out.end(), {0x21, 0xf9, 4, 1, 10, 0, static_cast<uint8_t>(f.transparent), 0});
            blockEnds.push_back(out.size());
        }
        out.push_back(0x2c);
        PutU16(out, f.left);
        PutU16(out, f.top);
        PutU16(out, f.width);
        PutU16(out, f.height);
        uint8_t packed = f.interlaced ? 0x40 : 0;
        if (!f.local.empty()) packed |= static_cast<uint8_t>(0x80 | (Bits(f.local.size()) - 1));
        out.push_back(packed);
        if (!f.local.empty()) {
            tables.push_back({out.size(), 3 * f.local.size()});
            PutTable(out, f.local);
        }
        Bytes data = f.data;
        if (data.empty()) {
            // Stored rows in the file's order: the four passes when interlaced.
            std::vector<uint8_t> stored;
            // A height of 10 stores rows 0, 8, 4, 2, 6, 1, 3, 5, 7, 9 when interlaced.
            std::vector<uint32_t> rows;
            if (f.interlaced) {
                for (uint32_t y = 0; y < f.height; y += 8) rows.push_back(y);
                for (uint32_t y = 4; y < f.height; y += 8) rows.push_back(y);
                for (uint32_t y = 2; y < f.height; y += 4) rows.push_back(y);
                for (uint32_t y = 1; y < f.height; y += 2) rows.push_back(y);
            } else {
                for (uint32_t y = 0; y < f.height; ++y) rows.push_back(y);
            }
            for (uint32_t y : rows)
                for (uint32_t x = 0; x < f.width; ++x)
                    stored.push_back(f.indexes.at(size_t{y} * f.width + x));
            const size_t entries = f.local.empty() ? global.size() : f.local.size();
            int minimum = f.minimum;
            // GIF codes start from a size of at least 2, so a table of two entries, which needs
            // one bit, is raised to 2.
            if (minimum == 0) minimum = std::max(2, entries ? Bits(entries) : 2);
            data = GifLzw(stored, minimum, f.lzw);
        }
        out.insert(out.end(), data.begin(), data.end());
        blockEnds.push_back(out.size());
        if (firstFrameEnd == 0) firstFrameEnd = out.size();
    }
    out.insert(out.end(), after.begin(), after.end());
    if (!after.empty()) blockEnds.push_back(out.size());
    if (trailer) out.push_back(0x3b);
    out.insert(out.end(), trailing.begin(), trailing.end());
    return out;
}

}  // namespace testfiles
