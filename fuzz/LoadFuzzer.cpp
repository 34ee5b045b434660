// Arbitrary bytes through the entry points a user's file reaches. Loading
// must never crash, leak or touch memory it does not own; a loaded image must
// be whole, and the swap must write back as a 24-bit BMP exactly the picture
// the per-pixel rule makes of it; the dry run must refuse what the load
// refuses, and it and the counted swap must count exactly the pixels the rule
// changed; a refused file must come out of the swap byte for byte as it went
// in. The swap in keep mode must leave every byte that does not hold a
// swapped colour as it was (a colour-table entry of one of the colours, or a
// pixel of one of them), and the file must read back as the rule makes the
// picture. A PNG goes its own way: an accepted file is rewritten as PNG, and
// every chunk the rewrite keeps must come out byte for byte in its order (fuzz
// builds skip the CRC check so that mutations get that far); a GIF keeps its
// length and comes back byte for byte from a second swap. Listing a file's
// colours must take what the swap takes, and for a single picture give the
// loaded picture's colours, each with its pixels. Any breach aborts, which the
// fuzzer reports as a finding.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "KColourList.h"
#include "KHeaders.h"
#include "KRgb.h"
#include "os/KWriter.h"
#include "png/Png.h"

namespace {

std::string workDir;

void RemoveWorkDir() {
    std::error_code ec;
    std::filesystem::remove_all(workDir, ec);
}

// One private folder for the process. A memory-backed one when there is one:
// every successful swap ends in an fsync, which on a disk would cost far more
// than the decoding under test.
const std::string &WorkDir() {
    if (workDir.empty()) {
        const char *tmp = std::getenv("TMPDIR");
        std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (tmp && *tmp ? tmp : "/tmp");
        std::string pattern = base + "/tavelin-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data())) std::abort();
        workDir = pattern;
        std::atexit(RemoveWorkDir);
    }
    return workDir;
}

void WriteFile(const std::string &path, const uint8_t *data, size_t size) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    const bool ok = std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) != 0 || !ok) std::abort();
}

// In one read of the file's size and a byte more, which shows a file that
// grew: a byte at a time cost more than the decoding under test.
std::vector<uint8_t> ReadFile(const std::string &path) {
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) std::abort();
    std::vector<uint8_t> bytes(static_cast<size_t>(size) + 1);
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) std::abort();
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
    return bytes;
}

void Require(bool condition) {
    if (!condition) std::abort();
}

struct Colour {
    int r, g, b;
};

int Clamp(int v) {
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

// The swap rule pixel by pixel on the full signed arguments, kept apart from
// the engine's row kernels so that they are checked against it. Returns the
// pixels whose colour it changed.
uint64_t ReferenceSwap(KRgb &image, Colour c1, Colour c2) {
    uint64_t changed = 0;
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x) {
            unsigned char &R = image.red[y][x], &G = image.green[y][x], &B = image.blue[y][x];
            const Colour *to = nullptr;
            if (R == c1.r && G == c1.g && B == c1.b)
                to = &c2;
            else if (R == c2.r && G == c2.g && B == c2.b)
                to = &c1;
            if (!to) continue;
            const unsigned char r = static_cast<unsigned char>(Clamp(to->r)),
                                g = static_cast<unsigned char>(Clamp(to->g)),
                                b = static_cast<unsigned char>(Clamp(to->b));
            changed += r != R || g != G || b != B;
            R = r, G = g, B = b;
        }
    return changed;
}

Colour PixelAt(const KRgb &image, int32_t x, int32_t y) {
    return {image.red[y][x], image.green[y][x], image.blue[y][x]};
}

// Colours taken from the picture so that the swap has pixels to change; the
// last input byte picks distinct, equal, out-of-range or fixed colours.
void PickColours(const KRgb &image, uint8_t choice, Colour &c1, Colour &c2) {
    const Colour first = PixelAt(image, 0, 0), last = PixelAt(image, image.width - 1, image.height - 1);
    switch (choice % 4) {
        case 0:
            c1 = first, c2 = last;
            break;
        case 1:
            c1 = c2 = first;
            break;
        case 2:  // clamps to a colour that may be in the picture, yet never matches
            c1 = {256, first.g, first.b}, c2 = last;
            break;
        default:
            c1 = {0, 0, 0}, c2 = {255, 255, 255};
            break;
    }
}

// The colours of a loaded picture with their pixels, as a listing counts them.
std::map<uint32_t, uint64_t> ColoursOf(const KRgb &image) {
    std::map<uint32_t, uint64_t> colours;
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x)
            ++colours[uint32_t{image.red[y][x]} << 16 | uint32_t{image.green[y][x]} << 8 | image.blue[y][x]];
    return colours;
}

std::map<uint32_t, uint64_t> Listed(const KUsedColours &used) {
    std::map<uint32_t, uint64_t> colours;
    used.ForEach([&](uint32_t colour, uint64_t pixels) { colours[colour] = pixels; });
    return colours;
}

bool Active(Colour c) {
    return c.r >= 0 && c.r <= 255 && c.g >= 0 && c.g <= 255 && c.b >= 0 && c.b <= 255;
}

// Whether a byte of this colour may change: it is one of the two colours,
// and that colour can match.
bool Swappable(Colour at, Colour c1, Colour c2) {
    auto same = [](Colour a, Colour b) { return a.r == b.r && a.g == b.g && a.b == b.b; };
    return (Active(c1) && same(at, c1)) || (Active(c2) && same(at, c2));
}

// Keep mode on the original bytes. Every byte it changes must lie in a
// colour-table entry's colour, or in a pixel of the original picture, that
// holds one of the two colours; a refusal leaves the file as it was.
void CheckKeepMode(const std::string &path, const uint8_t *data, size_t size, const KRgb *original,
                   const KRgb *swapped, uint64_t changed, Colour c1, Colour c2) {
    WriteFile(path, data, size);
    KSwapCount count;
    const int kept =
        KSwapFile(path.c_str(), KColourRule::Swap(c1.r, c1.g, c1.b, c2.r, c2.g, c2.b), ksmKeep, &count).Ok()
            ? 0
            : 1;
    const std::vector<uint8_t> after = ReadFile(path);
    Require(after.size() == size);
    if (kept != 0) {
        Require(std::equal(after.begin(), after.end(), data));
        return;
    }
    // The description of the original, read from its bytes again.
    KHeaders h;
    const std::string copy = path + ".original";
    WriteFile(copy, data, size);
    FILE *file = std::fopen(copy.c_str(), "rb");
    Require(file && kheaders::Read(file, h) == 1);
    std::fclose(file);
    const bool table = h.format == KFormat::bmp && h.depth <= 8;
    // Without the picture (a file only keep mode takes), only table changes
    // can be judged, by their entries' own bytes.
    Require(table || original);
    for (size_t i = 0; i < size; ++i) {
        if (after[i] == data[i]) continue;
        if (table) {
            Require(i >= h.paletteOffset &&
                    i < h.paletteOffset + uint64_t{h.paletteCount} * h.paletteEntrySize);
            const uint64_t entry = (i - h.paletteOffset) / h.paletteEntrySize;
            Require((i - h.paletteOffset) % h.paletteEntrySize < 3);
            const uint8_t *e = data + h.paletteOffset + entry * h.paletteEntrySize;
            Require(Swappable({e[2], e[1], e[0]}, c1, c2));
            continue;
        }
        Require(h.stride > 0 && i >= h.pixelOffset && i < h.pixelOffset + h.stride * uint64_t(h.height));
        const uint64_t row = (i - h.pixelOffset) / h.stride, within = (i - h.pixelOffset) % h.stride;
        const uint64_t pixelBytes = h.format == KFormat::bmp   ? uint64_t(h.depth) / 8
                                    : h.format == KFormat::ppm ? 3
                                                               : 1;
        const uint64_t x = within / pixelBytes;
        Require(x < uint64_t(h.width));
        const int32_t y = h.bottomUp ? h.height - 1 - int32_t(row) : int32_t(row);
        Require(Swappable(PixelAt(*original, int32_t(x), y), c1, c2));
    }
    if (swapped) {
        Require((count.same ? 0 : count.first + count.second) == changed);
        KRgb back;
        Require(back.Load(path.c_str()) == 1);
        Require(back.width == swapped->width && back.height == swapped->height);
        for (int32_t y = 0; y < back.height; ++y)
            Require(std::equal(swapped->red[y], swapped->red[y] + back.width, back.red[y]) &&
                    std::equal(swapped->green[y], swapped->green[y] + back.width, back.green[y]) &&
                    std::equal(swapped->blue[y], swapped->blue[y] + back.width, back.blue[y]));
    }
}

struct Chunk {
    std::string type;
    size_t offset, size;
};

// The chunks of a PNG up to IEND (framing only); `end` is where they stop.
std::vector<Chunk> ChunksOf(const std::vector<uint8_t> &file, size_t &end) {
    std::vector<Chunk> chunks;
    size_t at = 8;
    while (at + 12 <= file.size()) {
        const size_t n =
            size_t{file[at]} << 24 | size_t{file[at + 1]} << 16 | size_t{file[at + 2]} << 8 | file[at + 3];
        if (n > file.size() - at - 12) break;
        chunks.push_back({std::string(file.begin() + at + 4, file.begin() + at + 8), at, n + 12});
        at += n + 12;
        if (chunks.back().type == "IEND") break;
    }
    end = at;
    return chunks;
}

bool Known(const std::string &t) {
    static const char *kKnown[] = {"gAMA", "cHRM", "sRGB", "iCCP", "tEXt", "zTXt", "iTXt", "pHYs", "tIME",
                                   "bKGD", "sBIT", "hIST", "eXIf", "sPLT", "tRNS", "cICP", "mDCV", "cLLI"};
    return std::find(std::begin(kKnown), std::end(kKnown), t) != std::end(kKnown);
}

// Chunks a rewrite makes anew: the image data (a frame's too) and what
// depends on the colours.
bool Rewritten(const std::string &type) {
    return type == "IDAT" || type == "fdAT" || type == "PLTE" || type == "tRNS";
}

// Every other chunk comes out as it went in, in order, and so do the bytes
// after IEND; unknown chunks unsafe to copy may be dropped once the picture
// changed. A frame's control chunk may be numbered anew when the frames'
// data chunks are split differently: all but its number (and so its CRC)
// stays.
void RequireChunksKept(const std::vector<uint8_t> &in, const std::vector<uint8_t> &out, bool pictureChanged) {
    size_t inEnd = 0, outEnd = 0;
    const std::vector<Chunk> a = ChunksOf(in, inEnd), b = ChunksOf(out, outEnd);
    Require(out.size() >= 8 && std::equal(in.begin(), in.begin() + 8, out.begin()));
    // An animation's own chunks are known in an animation only; elsewhere
    // they are unknown chunks like any other.
    const bool animated = std::any_of(a.begin(), a.end(), [](const Chunk &c) { return c.type == "acTL"; });
    size_t j = 0;
    for (const Chunk &c : a) {
        if (Rewritten(c.type)) continue;
        const bool unsafe = c.type[0] >= 'a' && c.type[3] >= 'A' && c.type[3] <= 'Z';  // ancillary, unsafe
        const bool known = Known(c.type) || (animated && (c.type == "acTL" || c.type == "fcTL"));
        if (pictureChanged && unsafe && !known) continue;
        while (j < b.size() && Rewritten(b[j].type)) ++j;
        Require(j < b.size() && b[j].type == c.type && b[j].size == c.size);
        const bool numbered = c.type == "fcTL" && c.size >= 16;
        const size_t from = numbered ? 12 : 0, to = numbered ? c.size - 4 : c.size;
        Require(std::equal(in.begin() + c.offset + from, in.begin() + c.offset + to,
                           out.begin() + b[j].offset + from));
        ++j;
    }
    Require(in.size() - inEnd == out.size() - outEnd &&
            std::equal(in.begin() + inEnd, in.end(), out.begin() + outEnd));
}

// A PNG: examined, and when some byte changes, rewritten through the save's
// producer into a file of its own; the result must decode to the same
// header. The swap in place must then do exactly that: write the same bytes,
// or leave the file as it was when nothing changes or the file is refused.
void FuzzPng(const std::string &path, const uint8_t *data, size_t size) {
    const int r1 = data[size - 1] & 1 ? 0 : 255, g2 = 255, r2 = data[size - 2] % 3 * 127;
    const int b2 = data[size - 1] & 2 ? 256 : 0;
    const kpix::SwapColour c1 = kpix::ColourOf(r1, 0, 0), c2 = kpix::ColourOf(r2, g2, b2);
    FILE *file = std::fopen(path.c_str(), "rb");
    Require(file != nullptr);
    kpng::Header header;
    const int decoded = kpng::Decode(file, header, [](const kpng::Span &) { return true; });
    std::rewind(file);
    kpng::Examination e;
    const int examined = kpng::Examine(file, KColourRule::Swap(c1, c2), e);
    if (!decoded) Require(!examined);
    std::vector<uint8_t> expected(data, data + size);
    if (examined && e.Writes()) {
        std::rewind(file);
        const std::string out = path + ".out";
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        Require(fd >= 0);
        bool written;
        {
            kfile::BlockWriter writer(fd);
            written = kpng::Rewrite(file, KColourRule::Swap(c1, c2), e, writer);
        }
        close(fd);
        Require(written);
        expected = ReadFile(out);
        RequireChunksKept(std::vector<uint8_t>(data, data + size), expected,
                          e.changed.total() > 0 || e.paletteChanges);
        FILE *back = std::fopen(out.c_str(), "rb");
        kpng::Header again;
        Require(kpng::Decode(back, again, [](const kpng::Span &) { return true; }) == 1);
        Require(again.width == header.width && again.height == header.height && again.depth == header.depth &&
                again.colourType == header.colourType && again.interlace == header.interlace);
        std::fclose(back);
    }
    std::fclose(file);

    KRgb image;
    Require(image.Load(path.c_str()) == decoded);
    // Every picture of an animation is listed, the loaded one among them.
    KUsedColours used;
    Require(KCollectColours(path.c_str(), used).Ok() == (decoded == 1));
    if (decoded) {
        uint64_t pixels = used.Unmatched();
        used.ForEach([&](uint32_t, uint64_t n) { pixels += n; });
        Require(pixels >= uint64_t(image.width) * uint64_t(image.height));
    }
    Require(SwapColorsInFile(path.c_str(), r1, 0, 0, r2, g2, b2) == (examined ? 0 : 1));
    Require(ReadFile(path) == expected);
    // A PNG is always written back as PNG: keep mode gives the same bytes.
    WriteFile(path, data, size);
    Require(SwapColorsInFile(path.c_str(), r1, 0, 0, r2, g2, b2, ksmKeep) == (examined ? 0 : 1));
    Require(ReadFile(path) == expected);
}

// A GIF: always written back as GIF, its length kept, nothing but colour
// table entries changed. With two distinct colours in range the swap undoes
// itself, so a second swap must give the input back byte for byte; the dry
// run must judge and count as the swap does, keep mode write the same bytes,
// and a file the swap takes must load.
void FuzzGif(const std::string &path, const uint8_t *data, size_t size) {
    const KColourRule rule =
        KColourRule::Swap(data[size - 1] & 1 ? 0 : 255, 0, 0, 0, data[size - 2] % 3 * 127, 255);
    KSwapCount dry, count;
    const KOutcome dryOutcome = KCountFile(path.c_str(), rule, ksmDefault, dry);
    const bool counted = dryOutcome.Ok();
    // A listing takes what the swap takes, and also the pixels outside their
    // table that only a change of black refuses.
    KUsedColours used;
    const bool listed = KCollectColours(path.c_str(), used).Ok();
    Require(listed == counted || (listed && dryOutcome.Reason() == kfOutsideTable));
    const bool swapped = KSwapFile(path.c_str(), rule, ksmDefault, &count).Ok();
    Require(counted == swapped);
    const std::vector<uint8_t> after = ReadFile(path);
    Require(after.size() == size);
    if (!swapped || count.leftAsIs) {
        Require(std::equal(after.begin(), after.end(), data));
        if (!swapped) return;
    }
    Require(count.first == dry.first && count.second == dry.second && count.leftAsIs == dry.leftAsIs);
    KRgb image;
    Require(image.Load(path.c_str()) == 1);
    Require(KSwapFile(path.c_str(), rule).Ok());
    const std::vector<uint8_t> back = ReadFile(path);
    Require(back.size() == size && std::equal(back.begin(), back.end(), data));
    Require(KSwapFile(path.c_str(), rule, ksmKeep).Ok());
    Require(ReadFile(path) == after);
}

}  // namespace

// A quarantine of freed memory far larger than one input allocates still
// catches a use after free within it; the default of 256 MiB made every
// allocation fault in memory afresh and halved the inputs run a second.
// ASAN_OPTIONS still overrides it.
extern "C" const char *__asan_default_options() {
    return "quarantine_size_mb=64";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string path = WorkDir() + "/input";
    WriteFile(path, data, size);
    // The engine's own choice of format decides which checks apply: "P5NG..."
    // is a PGM to it, however much it looks like a damaged PNG signature.
    KFormat format;
    const bool known = kheaders::Sniff(data, std::min(size, kheaders::kSniffBytes), format);
    if (known && format == KFormat::png) {
        FuzzPng(path, data, size);
        return 0;
    }
    if (known && format == KFormat::gif) {
        FuzzGif(path, data, size);
        return 0;
    }

    KRgb image, original;
    const int loaded = image.Load(path.c_str());
    Colour c1{0, 0, 0}, c2{255, 255, 255};
    uint64_t changed = 0;
    if (loaded) {
        Require(original.Load(path.c_str()) == 1);
        Require(image.width > 0 && image.height > 0 && image.red && image.green && image.blue);
        PickColours(image, data[size - 1], c1, c2);
        // Touches every byte, so the address sanitizer checks each row's extent.
        changed = ReferenceSwap(image, c1, c2);
    }

    // The dry run judges the file as the swap does and counts what it changes.
    KSwapCount dry, swappedCount;
    const KColourRule rule = KColourRule::Swap(c1.r, c1.g, c1.b, c2.r, c2.g, c2.b);
    const int counted = KCountFile(path.c_str(), rule, ksmDefault, dry).Ok() ? 0 : 1;
    Require((counted == 0) == (loaded == 1));
    if (loaded) Require((dry.same ? 0 : dry.first + dry.second) == changed);
    KUsedColours used;
    Require(KCollectColours(path.c_str(), used).Ok() == (loaded == 1));
    if (loaded) Require(Listed(used) == ColoursOf(original));

    const int swapped = KSwapFile(path.c_str(), rule, ksmDefault, &swappedCount).Ok() ? 0 : 1;
    if (!loaded) {
        Require(swapped == 1);
        const std::vector<uint8_t> after = ReadFile(path);
        Require(after.size() == size && std::equal(after.begin(), after.end(), data));
        CheckKeepMode(path, data, size, nullptr, nullptr, 0, c1, c2);
        return 0;
    }
    Require(swapped == 0);
    Require(swappedCount.first == dry.first && swappedCount.second == dry.second &&
            swappedCount.same == dry.same);
    KRgb back;
    Require(back.Load(path.c_str()) == 1);
    Require(back.depth == 24 && back.width == image.width && back.height == image.height);
    for (int32_t y = 0; y < image.height; ++y)
        Require(std::equal(image.red[y], image.red[y] + image.width, back.red[y]) &&
                std::equal(image.green[y], image.green[y] + image.width, back.green[y]) &&
                std::equal(image.blue[y], image.blue[y] + image.width, back.blue[y]));
    CheckKeepMode(path, data, size, &original, &image, changed, c1, c2);
    return 0;
}
