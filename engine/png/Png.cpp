#include "png/Png.h"

#include <cstring>
#include <memory>
#include <vector>

#include "KFile.h"
#include "png/PngChunks.h"
#include "png/PngEncode.h"
#include "png/PngSwap.h"

namespace kpng {

bool IsPng(const unsigned char *bytes, size_t n) {
    return n >= 8 && std::memcmp(bytes, kSignature, 8) == 0;
}

// Half the signature is enough, so a file damaged by line-ending conversion is still recognised:
// with CR LF turned into LF, the first four bytes match and the later ones have shifted, which
// gives exactly 4. An intact signature passes too.
bool LooksLikePng(const unsigned char *bytes, size_t n) {
    if (n < 8) return false;
    int same = 0;
    for (int i = 0; i < 8; ++i) same += bytes[i] == kSignature[i];
    return same >= 4;
}

namespace {

// Ancillary chunks the PNG rules define. They are kept even where their
// letters say "unsafe to copy": none of them depends on the pixels' colours
// or on the palette's order.
bool IsKnownAncillary(uint32_t type) {
    // Ancillary asks this only when the picture changes and the type is not marked safe to copy. A
    // type missing here is then dropped from the rewritten file.
    static constexpr uint32_t kKnown[] = {
        TypeCode("tRNS"), TypeCode("gAMA"), TypeCode("cHRM"), TypeCode("sRGB"), TypeCode("iCCP"),
        TypeCode("tEXt"), TypeCode("zTXt"), TypeCode("iTXt"), TypeCode("pHYs"), TypeCode("tIME"),
        TypeCode("bKGD"), TypeCode("sBIT"), TypeCode("hIST"), TypeCode("eXIf"), TypeCode("sPLT"),
        TypeCode("cICP"), TypeCode("mDCV"), TypeCode("cLLI")};
    for (uint32_t known : kKnown)
        if (type == known) return true;
    return false;
}

// One walk through a file: every check, and what a caller asked for on the
// way (the examination, the rewritten file, or decoded rows).
class Walk {
public:
    // The rule is held by reference and must outlive the Walk.
    Walk(FILE *file, const KColourRule &rule) : reader_(file), rule_(rule) {}

    const Examination *examined = nullptr;                    // rewrite: what Examine found
    kfile::BlockWriter *out = nullptr;                        // rewrite: where the file goes
    const std::function<bool(const Span &)> *sink = nullptr;  // decode: where rows go
    const PictureSink *pictures = nullptr;                    // every picture's rows, frames too
    // Examining as it rewrites: written as if some pixel changes; `bailed`
    // when the file needs the two walks after all.
    bool speculative = false, bailed = false;
    bool onlyHeader = false;
    // Stops at the first IDAT or acTL, noting which.
    bool untilData = false, animationFirst = false;
    Header *headerOut = nullptr;  // filled in as soon as IHDR is read

    int Run();

    Header header;
    SwapPlan plan;
    Tally tally;
    std::vector<uint64_t> dataBytes;  // of each picture whose rows were read

private:
    int Signature();
    int Ihdr();
    int Plte(const ChunkHead &c);
    int Trns(const ChunkHead &c);
    int ImageData(ChunkHead &c);
    int Actl(const ChunkHead &c);
    int Fctl(const ChunkHead &c);
    int OnFrameControl(const FrameControl &f);
    int FrameData(ChunkHead &c);
    // A frame's rows (the image data's when isDefault, else a frame's of
    // `frame`'s size) read from input, examined, decoded or written anew.
    int Rows(IdatInput &input, const Header &frame, bool isDefault);
    int Ancillary(const ChunkHead &c);
    int Iend(const ChunkHead &c);
    int Bail() {
        bailed = true;
        return 0;
    }
    // Reads a small chunk's data whole and checks it; its CRC as stored.
    int ReadSmall(const ChunkHead &c, unsigned char *data, unsigned char crc[4]);
    bool Put(const ChunkHead &c, const unsigned char *data, const unsigned char crc[4]);
    void PlanSwap();

    ChunkReader reader_;
    const KColourRule &rule_;
    bool seenPlte_ = false, seenTrns_ = false, seenIdat_ = false;
    unsigned char palette_[768] = {};
    size_t paletteBytes_ = 0;
    unsigned char trns_[256] = {};
    size_t trnsBytes_ = 0;
    bool keyed_ = false;  // a tRNS key (grey, truecolour) is held in trns_
    // An animation: acTL read. Its frames are the fcTL chunks, each followed
    // by its data, the default image's IDAT or a run of fdAT chunks.
    bool animated_ = false;
    bool frameChunkEarly_ = false;  // an fcTL or fdAT came before any acTL
    uint32_t framesAnnounced_ = 0, frames_ = 0;
    bool frameOpen_ = false;  // the last fcTL's data has not come yet
    uint32_t frameWidth_ = 0, frameHeight_ = 0;
    Sequence sequence_;       // the numbers read
    uint32_t numbering_ = 0;  // the next number written
    // Kept from picture to picture: the pieces' threads and their memory,
    // and the blocks rows are inflated ahead into.
    std::unique_ptr<PieceDeflater> deflater_;
    std::vector<std::unique_ptr<unsigned char[]>> aheadBlocks_;
};

// The length is not checked against data, so each caller must bound c.length by its buffer first.
// For an empty chunk the result of Read is ignored and only Finish decides.
int Walk::ReadSmall(const ChunkHead &c, unsigned char *data, unsigned char crc[4]) {
    return reader_.Read(data, c.length) == long(c.length) || c.length == 0 ? reader_.Finish(crc) : 0;
}

// Without an output this succeeds and writes nothing. The CRC is the one stored in the file, so
// data must be the bytes as read; altered data goes through WriteChunk instead.
bool Walk::Put(const ChunkHead &c, const unsigned char *data, const unsigned char crc[4]) {
    return !out ||
           (out->Write(c.head, 8) && (c.length == 0 || out->Write(data, c.length)) && out->Write(crc, 4));
}

int Walk::Signature() {
    if (!reader_.ReadSignature()) return 0;
    return !out || out->Write(kSignature, 8);
}

int Walk::Ihdr() {
    ChunkHead c;
    if (!reader_.Next(c)) return 0;
    if (c.type != kIHDR)
        return kfile::Fail(kfPngChunks, "PNG chunk %s comes before IHDR",
                           "PNG のチャンク %s が IHDR より前にあります", c.name);
    // This check also protects the 13-byte buffer below, which ReadSmall fills by c.length.
    if (c.length != 13)
        return kfile::Fail(kfPngHeader, "invalid PNG header: IHDR of %u bytes",
                           "PNG のヘッダーが正しくありません（IHDR が %u バイト）", c.length);
    unsigned char data[13], crc[4];
    if (!ReadSmall(c, data, crc) || !ParseHeader(data, c.length, header)) return 0;
    // Set before any row is decoded, so Decode's sink can already use the dimensions.
    if (headerOut) *headerOut = header;
    return Put(c, data, crc);
}

int Walk::Plte(const ChunkHead &c) {
    if (seenIdat_)
        return kfile::Fail(kfPngChunks, "PNG chunk PLTE comes after IDAT",
                           "PNG のチャンク PLTE が IDAT の後にあります");
    if (seenPlte_)
        return kfile::Fail(kfPngChunks, "PNG holds a second PLTE chunk",
                           "PNG に PLTE チャンクが二つあります");
    if (header.colourType == kGrey || header.colourType == kGreyAlpha)
        return kfile::Fail(kfPngChunks, "PNG chunk PLTE in a grey picture",
                           "グレーの PNG に PLTE チャンクがあります");
    if (c.length == 0 || c.length % 3 != 0 || c.length > 768)
        return kfile::Fail(kfPngChunks, "PNG chunk PLTE of %u bytes", "PNG の PLTE チャンクが %u バイトです",
                           c.length);
    // At 2 bits per pixel an index reaches 4 colours, so 12 bytes pass and 15 fail. Only indexed
    // pictures are held to this; in truecolour the palette is not indexed by pixels.
    if (header.colourType == kIndexed && c.length / 3 > (1u << header.depth))
        return kfile::Fail(kfPngChunks, "PNG chunk PLTE of %u entries at %u bits per pixel",
                           "PNG の PLTE チャンクが %u 色あり、1 画素 %u ビットを超えています", c.length / 3,
                           header.depth);
    // Truecolour pictures are caught here. In an indexed one, Trns has already refused a tRNS
    // without a palette.
    if (seenTrns_)
        return kfile::Fail(kfPngChunks, "PNG chunk tRNS comes before PLTE",
                           "PNG のチャンク tRNS が PLTE より前にあります");
    seenPlte_ = true;
    unsigned char crc[4];
    if (!ReadSmall(c, palette_, crc)) return 0;
    paletteBytes_ = c.length;
    // An indexed picture is recoloured here, in its table alone. The plan is needed now, before
    // ImageData would set it up, because the chunk is written at once.
    if (out && header.colourType == kIndexed && examined->paletteChanges) {
        PlanSwap();
        return WriteChunk(*out, kPLTE, plan.NewPalette(), paletteBytes_);
    }
    return Put(c, palette_, crc);
}

int Walk::Trns(const ChunkHead &c) {
    if (header.colourType == kGreyAlpha || header.colourType == kRgba) return Ancillary(c);  // not used there
    if (seenIdat_)
        return kfile::Fail(kfPngChunks, "PNG chunk tRNS comes after IDAT",
                           "PNG のチャンク tRNS が IDAT の後にあります");
    if (seenTrns_)
        return kfile::Fail(kfPngChunks, "PNG holds a second tRNS chunk",
                           "PNG に tRNS チャンクが二つあります");
    seenTrns_ = true;
    if (header.colourType == kIndexed) {
        if (!seenPlte_)
            return kfile::Fail(kfPngChunks, "PNG chunk tRNS comes before PLTE",
                               "PNG のチャンク tRNS が PLTE より前にあります");
        if (c.length > paletteBytes_ / 3)
            return kfile::Fail(kfPngChunks, "PNG chunk tRNS of %u entries for a palette of %zu",
                               "PNG の tRNS チャンクが %u 個あり、パレットの %zu 色より多くなっています",
                               c.length, paletteBytes_ / 3);
    } else if (c.length != (header.colourType == kGrey ? 2u : 6u)) {
        return kfile::Fail(kfPngChunks, "PNG chunk tRNS of %u bytes", "PNG の tRNS チャンクが %u バイトです",
                           c.length);
    }
    unsigned char crc[4];
    if (!ReadSmall(c, trns_, crc)) return 0;
    trnsBytes_ = c.length;
    keyed_ = header.colourType != kIndexed;
    if (out && keyed_ && speculative) PlanSwap();
    if (out && keyed_ && (speculative ? plan.KeyChanges() : examined->keyChanges)) {
        PlanSwap();
        return WriteChunk(*out, kTRNS, plan.NewKey(), plan.KeyBytes());
    }
    return Put(c, trns_, crc);
}

// A rewrite may call this twice, once to write a changed palette or key and again at the first
// IDAT. Both calls give the same plan for an indexed picture, since its tRNS is never passed as a
// key.
void Walk::PlanSwap() {
    plan.Setup(header, rule_, seenPlte_ ? palette_ : nullptr, paletteBytes_, keyed_ ? trns_ : nullptr,
               keyed_ ? trnsBytes_ : 0);
}

int Walk::Ancillary(const ChunkHead &c) {
    if (!out) return reader_.Skip();
    // An editor that changed the picture drops the chunks that say they
    // depend on it in ways it cannot know.
    const bool pictureChanges = examined->changed.total() > 0 || examined->paletteChanges;
    if (pictureChanges && !IsSafeToCopy(c.type) && !IsKnownAncillary(c.type)) return reader_.Skip();
    return reader_.Copy(*out);
}

int Walk::Actl(const ChunkHead &c) {
    if (animated_)
        return kfile::Fail(kfPngAnimated, "animated PNG holds a second acTL chunk",
                           "アニメーション PNG に acTL チャンクが二つあります");
    if (seenIdat_)
        return kfile::Fail(kfPngAnimated, "animated PNG chunk acTL comes after IDAT",
                           "アニメーション PNG のチャンク acTL が IDAT の後にあります");
    if (frameChunkEarly_)
        return kfile::Fail(kfPngAnimated, "animated PNG chunk acTL comes after a frame chunk",
                           "アニメーション PNG のチャンク acTL がフレームのチャンクの後にあります");
    // The frames' data sizes are not known before they are read.
    if (speculative) return Bail();
    if (c.length != 8)
        return kfile::Fail(kfPngAnimated, "animated PNG chunk acTL of %u bytes",
                           "アニメーション PNG の acTL チャンクが %u バイトです", c.length);
    unsigned char data[8], crc[4];
    if (!ReadSmall(c, data, crc)) return 0;
    framesAnnounced_ = GetU32(data);
    if (framesAnnounced_ == 0)
        return kfile::Fail(kfPngAnimated, "animated PNG announces 0 frames",
                           "アニメーション PNG のフレーム数が 0 です");
    animated_ = true;
    return Put(c, data, crc);
}

int Walk::Fctl(const ChunkHead &c) {
    if (c.length != FrameControl::kBytes)
        return kfile::Fail(kfPngAnimated, "animated PNG chunk fcTL of %u bytes",
                           "アニメーション PNG の fcTL チャンクが %u バイトです", c.length);
    FrameControl f;
    f.head = c;
    return ReadSmall(c, f.data, f.crc) && OnFrameControl(f);
}

int Walk::OnFrameControl(const FrameControl &f) {
    if (!sequence_.Take(f.data, "fcTL")) return 0;
    if (frameOpen_)
        return kfile::Fail(kfPngAnimated, "animated PNG frame %u has no image data",
                           "アニメーション PNG のフレーム %u に画像データがありません", frames_);
    const uint32_t w = GetU32(f.data + 4), h = GetU32(f.data + 8), x = GetU32(f.data + 12),
                   y = GetU32(f.data + 16);
    ++frames_;
    if (w == 0 || h == 0 || uint64_t{x} + w > header.width || uint64_t{y} + h > header.height)
        return kfile::Fail(
            kfPngAnimated, "animated PNG frame %u (%u x %u at %u,%u) does not lie within the %u x %u image",
            "アニメーション PNG のフレーム %u（%u × %u、位置 %u,%u）が %u × %u の画像に収まりません", frames_,
            w, h, x, y, header.width, header.height);
    // A frame before the image data is the default image, which is whole.
    if (!seenIdat_ && (w != header.width || h != header.height || x != 0 || y != 0))
        return kfile::Fail(
            kfPngAnimated, "animated PNG frame 1 (%u x %u at %u,%u) is not the whole %u x %u image",
            "アニメーション PNG のフレーム 1（%u × %u、位置 %u,%u）が %u × %u の画像全体ではありません", w, h,
            x, y, header.width, header.height);
    if (frames_ > framesAnnounced_)
        return kfile::Fail(kfPngAnimated, "animated PNG holds more frames than the %u its acTL announces",
                           "アニメーション PNG に acTL の %u より多くのフレームがあります", framesAnnounced_);
    frameOpen_ = true;
    frameWidth_ = w;
    frameHeight_ = h;
    if (!out) return 1;
    // Data chunks written anew may be more or fewer than before, so the
    // numbers after them move.
    const uint32_t number = numbering_++;
    if (number == GetU32(f.data)) return Put(f.head, f.data, f.crc);
    unsigned char renumbered[FrameControl::kBytes];
    std::memcpy(renumbered, f.data, sizeof renumbered);
    PutU32(renumbered, number);
    return WriteChunk(*out, kFCTL, renumbered, sizeof renumbered);
}

// A frame's run of fdAT chunks starting at c; on return c is the chunk
// after it.
int Walk::FrameData(ChunkHead &c) {
    if (frames_ == 0)
        return kfile::Fail(kfPngAnimated, "animated PNG chunk fdAT comes before any fcTL",
                           "アニメーション PNG のチャンク fdAT が fcTL より前にあります");
    if (!seenIdat_)
        return kfile::Fail(kfPngAnimated, "animated PNG chunk fdAT comes before IDAT",
                           "アニメーション PNG のチャンク fdAT が IDAT より前にあります");
    if (!frameOpen_)
        return kfile::Fail(kfPngAnimated, "animated PNG frame %u's data chunks are not consecutive",
                           "アニメーション PNG のフレーム %u のデータのチャンクが続いていません", frames_);
    frameOpen_ = false;
    const bool reencode = out && examined->changed.total() > 0 && header.colourType != kIndexed;
    if (out && !reencode) {
        do {
            // Kept as they are, the chunks keep their numbers too.
            unsigned char number[4];
            if (c.length < 4)
                return kfile::Fail(kfPngAnimated, "animated PNG chunk fdAT of %u bytes",
                                   "アニメーション PNG の fdAT チャンクが %u バイトです", c.length);
            if (reader_.Read(number, 4) != 4 || !sequence_.Take(number, "fdAT") ||
                !reader_.Copy(*out, number, 4) || !reader_.Next(c))
                return 0;
            ++numbering_;
        } while (c.type == kFDAT);
        return 1;
    }
    Header frame = header;
    frame.width = frameWidth_;
    frame.height = frameHeight_;
    IdatInput input(reader_, sequence_);
    if (!Rows(input, frame, false)) return 0;
    c = input.After();
    return 1;
}

int Walk::Iend(const ChunkHead &c) {
    if (!seenIdat_)
        return kfile::Fail(kfPngChunks, "PNG holds no IDAT chunk", "PNG に IDAT チャンクがありません");
    if (frameOpen_)
        return kfile::Fail(kfPngAnimated, "animated PNG frame %u has no image data",
                           "アニメーション PNG のフレーム %u に画像データがありません", frames_);
    if (animated_ && frames_ != framesAnnounced_)
        return kfile::Fail(kfPngAnimated, "animated PNG holds %u frames where its acTL announces %u",
                           "アニメーション PNG のフレームが %u あり、acTL の %u と合いません", frames_,
                           framesAnnounced_);
    if (c.length != 0)
        return kfile::Fail(kfPngChunks, "PNG chunk IEND holds %u bytes",
                           "PNG の IEND チャンクに %u バイトのデータがあります", c.length);
    unsigned char crc[4];
    if (!reader_.Finish(crc)) return 0;
    if (!out) return 1;
    return Put(c, nullptr, crc) && reader_.CopyRest(*out);
}

// The run of IDAT chunks starting at c; on return c is the chunk after it.
int Walk::ImageData(ChunkHead &c) {
    if (seenIdat_)
        return kfile::Fail(kfPngChunks, "PNG chunks IDAT are not consecutive",
                           "PNG の IDAT チャンクが続いていません");
    if (header.colourType == kIndexed && !seenPlte_)
        return kfile::Fail(kfPngChunks, "PNG holds no PLTE before IDAT",
                           "PNG の IDAT の前に PLTE チャンクがありません");
    // A palette picture's data is copied, not inflated, by the rewrite.
    if (speculative && header.colourType == kIndexed) return Bail();
    seenIdat_ = true;
    frameOpen_ = false;  // an fcTL before it makes the default image a frame
    PlanSwap();
    // A palette picture changes only its table; other pictures' data is
    // written anew only when some pixel changes.
    const bool reencode = out && examined->changed.total() > 0 && header.colourType != kIndexed;
    if (out && !reencode) {
        do {
            if (!reader_.Copy(*out) || !reader_.Next(c)) return 0;
        } while (c.type == kIDAT);
        return 1;
    }
    IdatInput input(reader_);
    if (animated_) input.LookPastFrameControl();
    if (!Rows(input, header, true)) return 0;
    c = input.After();
    return !input.LookedPast() || OnFrameControl(*input.LookedPast());
}

int Walk::Rows(IdatInput &input, const Header &frame, bool isDefault) {
    const bool reencode = out && examined->changed.total() > 0 && header.colourType != kIndexed;
    Pass passes[7];
    const int passCount = PassesOf(frame, passes);
    uint64_t stored = 0;
    for (int p = 0; p < passCount; ++p)
        if (passes[p].width > 0) stored += uint64_t{passes[p].height} * (frame.RowBytes(passes[p].width) + 1);
    RowInflater inflater(input, stored, &aheadBlocks_);
    std::unique_ptr<IdatEncoder> encoder;
    // Taken once a row has arrived: a declared width costs nothing until the
    // data reaches it.
    std::vector<unsigned char> work, rgba;
    const Pass *lastPass = nullptr;
    const int done = ForEachRow(
        frame, inflater, [&](const Pass &pass, uint32_t y, const unsigned char *raw, uint8_t filter) {
            const size_t n = static_cast<size_t>(frame.RowBytes(pass.width));
            if (pictures) {
                if (rgba.empty()) rgba.resize(size_t{4} * frame.width);
                RowToRgba(frame, palette_, paletteBytes_, trns_, trnsBytes_, raw, pass.width, rgba.data());
                return (*pictures)(frame, raw, rgba.data(), pass.width);
            }
            if (sink) {
                if (!isDefault) return true;  // a load shows the default image; frames are only checked
                if (rgba.empty()) rgba.resize(size_t{4} * frame.width);
                RowToRgba(frame, palette_, paletteBytes_, trns_, trnsBytes_, raw, pass.width, rgba.data());
                return (*sink)(Span{y, pass.x0, pass.dx, pass.width, rgba.data()});
            }
            if (!reencode) {
                plan.Row(const_cast<unsigned char *>(raw), pass.width, false, tally);  // reads only
                return true;
            }
            if (!encoder) {
                const size_t picture = dataBytes.size();
                encoder = std::make_unique<IdatEncoder>(
                    frame, inflater.AnnouncedLevel(),
                    picture < examined->dataBytes.size() ? examined->dataBytes[picture] : 0, *out,
                    isDefault ? nullptr : &numbering_, &deflater_);
            }
            if (lastPass && lastPass != &pass) encoder->EndPass();
            lastPass = &pass;
            if (work.empty()) work.resize(static_cast<size_t>(frame.RowBytes(frame.width)));
            std::memcpy(work.data(), raw, n);
            plan.Row(work.data(), pass.width, true, tally);
            return encoder->Row(work.data(), n, filter);
        });
    if (!done || (encoder && !encoder->Finish(input.Total()))) return 0;
    dataBytes.push_back(input.Total());
    return 1;
}

int Walk::Run() {
    if (!Signature() || !Ihdr()) return 0;
    if (onlyHeader) return 1;
    ChunkHead c;
    if (!reader_.Next(c)) return 0;
    for (;;) {
        if (untilData && (c.type == kIDAT || c.type == kACTL)) {
            animationFirst = c.type == kACTL;
            return 1;
        }
        if (c.type == kIDAT) {
            if (!ImageData(c)) return 0;
            continue;  // c is the chunk after the run
        }
        int ok = 0;
        if (c.type == kIEND) {
            return Iend(c);
        } else if (c.type == kPLTE) {
            ok = Plte(c);
        } else if (c.type == kTRNS) {
            ok = Trns(c);
        } else if (c.type == kACTL) {
            ok = Actl(c);
        } else if (c.type == kFCTL && animated_) {
            ok = Fctl(c);
        } else if (c.type == kFDAT && animated_) {
            if (!FrameData(c)) return 0;
            continue;  // c is the chunk after the run
        } else if (c.type == kIHDR) {
            return kfile::Fail(kfPngChunks, "PNG holds a second IHDR chunk",
                               "PNG に IHDR チャンクが二つあります");
        } else if (IsCritical(c.type)) {
            return kfile::Fail(kfPngCritical, "unknown critical PNG chunk %s",
                               "未知の必須チャンク %s を含む PNG です", c.name);
        } else {
            // Frame chunks without an acTL before them are no animation's.
            frameChunkEarly_ |= c.type == kFCTL || c.type == kFDAT;
            ok = Ancillary(c);
        }
        if (!ok || !reader_.Next(c)) return 0;
    }
}

}  // namespace

namespace {
// Reading without a swap: a rule that changes nothing.
const KColourRule kNoChange;
}  // namespace

int ReadHeader(FILE *file, Header &header) {
    kfile::ClearFailure();
    Walk walk(file, kNoChange);
    walk.onlyHeader = true;
    // On failure the caller's header is left untouched.
    if (!walk.Run()) return 0;
    header = walk.header;
    return 1;
}

namespace {

// What a walk found, as an examination's result.
void Found(const Walk &walk, Examination &result) {
    result = Examination();
    result.header = walk.header;
    result.found = walk.tally.changes;
    result.changed = walk.plan.Changed(walk.tally);
    result.paletteChanges = walk.plan.PaletteChanges();
    result.keyChanges = walk.plan.KeyChanges();
    result.dataBytes = walk.dataBytes;
}

}  // namespace

int Examine(FILE *file, const KColourRule &rule, Examination &result) {
    kfile::ClearFailure();
    result = Examination();
    Walk walk(file, rule);
    if (!walk.Run() || !walk.plan.Verdict(walk.tally)) return 0;
    Found(walk, result);
    return 1;
}

bool OneWalkPays(FILE *file) {
    kfile::ClearFailure();
    Walk walk(file, kNoChange);
    walk.untilData = true;
    if (!walk.Run() || walk.animationFirst) return false;
    const Header &header = walk.header;
    Pass passes[7];
    const int count = PassesOf(header, passes);
    uint64_t rows = 0;
    for (int p = 0; p < count; ++p)
        if (passes[p].width > 0) rows += uint64_t{passes[p].height} * (header.RowBytes(passes[p].width) + 1);
    return header.colourType != kIndexed && rows > kHeldRowsLimit;
}

bool ExamineAndRewrite(FILE *file, const KColourRule &rule, uint64_t dataEstimate, Examination &result,
                       kfile::BlockWriter &out, OneWalk &outcome) {
    kfile::ClearFailure();
    outcome = OneWalk::failed;
    // What the rewrite is told to assume: some pixel changes.
    Examination assumed;
    assumed.changed.first = 1;
    assumed.dataBytes = {dataEstimate};
    Walk walk(file, rule);
    walk.examined = &assumed;
    walk.out = &out;
    walk.speculative = true;
    if (!walk.Run()) {
        // Not the file OneWalkPays read.
        if (walk.bailed) kfile::Fail(kfChanged);
        return false;
    }
    if (!walk.plan.Verdict(walk.tally)) return false;
    Found(walk, result);
    // A changed tRNS key alone still writes the file, its data written anew
    // with the same pixels.
    if (!result.Writes()) {
        outcome = OneWalk::nothingChanges;
        return false;
    }
    outcome = OneWalk::written;
    return out.Finish();
}

bool Rewrite(FILE *file, const KColourRule &rule, const Examination &examined, kfile::BlockWriter &out) {
    kfile::ClearFailure();
    Walk walk(file, rule);
    walk.examined = &examined;
    walk.out = &out;
    if (!walk.Run()) return false;
    // A palette picture's rows are copied, not read, so only a re-encoded one
    // can be held to the examination's counts.
    if (examined.changed.total() > 0 && walk.header.colourType != kIndexed &&
        walk.plan.Changed(walk.tally).total() != examined.changed.total())
        return kfile::Fail(kfChanged);
    return out.Finish();
}

// Rows reach the sink while the rest of the file is still unread, so a later chunk can make this
// return 0 after the sink has received the whole picture.
int Decode(FILE *file, Header &header, const std::function<bool(const Span &)> &sink) {
    kfile::ClearFailure();
    Walk walk(file, kNoChange);
    walk.sink = &sink;
    walk.headerOut = &header;
    return walk.Run();
}

int DecodeEveryPicture(FILE *file, const PictureSink &sink) {
    kfile::ClearFailure();
    Walk walk(file, kNoChange);
    walk.pictures = &sink;
    return walk.Run();
}

}  // namespace kpng
