/*
 * Turns failure reasons into text and keeps, for each thread, the outcome of the work in progress.
 * A failing stage calls Fail, which stores an outcome in the thread's innermost Recorder and
 * returns 0, so the stage can pass the failure up with a plain return. Whoever made the Recorder
 * reads the outcome afterwards. Words are put together only when Text or TextJa is called: from
 * the outcome's own format and values where it has them, else from the table of reasons. Recorders
 * nest, so they must end in the reverse order of their making.
 */
#include "KFile.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "KFormatList.h"

namespace {

// Top of a stack of recorders linked through outer_. It is a bare pointer that owns nothing: the
// constructor pushes, the destructor pops. One for each thread keeps failures of parallel calls
// apart.
thread_local kfile::Recorder *innermost = nullptr;
// Where a stage called outside any recorder records; no one reads it.
thread_local KOutcome unheard;

// The reference is good only while the innermost recorder lives; making or ending a recorder
// changes which outcome this gives.
KOutcome &Slot() {
    return innermost ? innermost->Outcome() : unheard;
}

// What there is to know of a reason: its words in both languages, the code
// scripts know it by (fixed once given), and whether it means that the write
// had begun, so that the file is no longer what it was.
struct ReasonFacts {
    // These point at literals or at function-local statics, so they stay valid after the
    // ReasonFacts itself is gone. KFailureText and the others rely on that when they return them.
    const char *english;
    const char *japanese;
    const char *code;
    bool began;
};

// The one table of reasons. The switch has no default, so a reason without
// its facts does not compile clean.
ReasonFacts FactsOf(KFailure failure) {
    switch (failure) {
        case kfNone:
            return {"no error", "エラーはありません", "none", false};
        case kfCannotOpen:
            return {"cannot be opened", "ファイルを開けません", "cannot_open", false};
        case kfNotImage: {
            // The words follow the format list, so they are built at run time. They must be
            // static: the facts carry only c_str() pointers, which would dangle if the strings
            // were local. The language makes the first initialisation thread-safe.
            static const std::string english = "not a " + KFormatKinds(false) + " file";
            static const std::string japanese = KFormatKinds(true) + " のどれでもありません";
            return {english.c_str(), japanese.c_str(), "not_image", false};
        }
        case kfRle:
            return {"run-length coding not valid in this file", "この BMP にはランレングス圧縮は使えません",
                    "rle_not_valid", false};
        case kfBmpHeader:
            return {"unsupported BMP header", "この形式の BMP ヘッダーには対応していません", "bmp_header",
                    false};
        case kfBitDepth:
            return {"unsupported bit depth", "このビット数には対応していません", "bit_depth", false};
        case kfMasks:
            return {"colour masks missing or not contiguous", "色マスクが正しくありません", "masks", false};
        case kfDimensions:
            return {"dimensions not valid", "幅または高さが正しくありません", "dimensions", false};
        case kfTooLarge:
            return {"picture too large for the format", "画像が大きすぎて扱えません", "too_large", false};
        case kfTruncated:
            return {"file ends early", "ファイルが途中で終わっています", "truncated", false};
        case kfMaxval:
            return {"maximum sample value not supported", "この最大値の PPM/PGM には対応していません",
                    "maxval", false};
        case kfCannotWrite:
            return {"cannot be written", "書き込めません", "cannot_write", false};
        case kfNoMemory:
            return {"not enough memory", "メモリが足りません", "no_memory", false};
        case kfNoSpace:
            return {"no space left on the device", "ディスクの空きが足りません", "no_space", false};
        case kfPermission:
            return {"permission denied", "アクセス権がありません", "permission", false};
        case kfReadOnlyFs:
            return {"read-only file system", "読み取り専用のファイルシステムです", "read_only_fs", false};
        case kfNameTooLong:
            return {"name too long", "名前が長すぎます", "name_too_long", false};
        case kfChanged:
            return {"file changed while it was processed", "処理中にファイルが変更されました", "changed",
                    false};
        case kfCopyKept:
            // True marks a reason given after writing started; here, in kfWrittenAsNew and in
            // kfOtherFileKept. A caller must not tell the user that the file is untouched for
            // these.
            return {"could not be overwritten; the complete result was kept",
                    "上書きできませんでした。完全な結果は別のファイルに残してあります", "copy_kept", true};
        case kfCancelled:
            return {"cancelled", "中止しました", "cancelled", false};
        case kfWrittenAsNew:
            return {"written as a new file", "上書きに失敗したため、新しいファイルとして書き込みました",
                    "written_as_new", true};
        case kfOtherFileKept:
            return {
                "changed by another program during the replace; the new picture took the name, and what "
                "that program had written was kept",
                "処理中にほかのプログラムがファイルを置き換えました。新しい画像はこの名前にあり、"
                "そのプログラムが書いたファイルは別の名前で残してあります",
                "other_file_kept", true};
        case kfEmbedded:
            return {"BMP holding a JPEG or PNG picture", "JPEG または PNG を収めた BMP には対応していません",
                    "embedded", false};
        case kfOs2Huffman:
            return {"Huffman-coded OS/2 BMP", "ハフマン圧縮の OS/2 BMP には対応していません", "os2_huffman",
                    false};
        case kfOs2Rle24:
            return {"RLE24-coded OS/2 BMP", "RLE24 圧縮の OS/2 BMP には対応していません", "os2_rle24", false};
        case kfCompression:
            return {"unsupported BMP compression", "この圧縮形式の BMP には対応していません", "compression",
                    false};
        case kfRleSkipped:
            return {"RLE file with skipped pixels", "色のないピクセルを含むランレングス圧縮 BMP です",
                    "rle_skipped", false};
        case kfMalformed:
            return {"malformed BMP", "BMP ファイルが壊れています", "malformed", false};
        case kfUnstorable:
            return {"a colour the file's own format cannot hold", "元の形式では保存できない色です",
                    "unstorable", false};
        case kfOutsideTable:
            return {"pixels with an index outside the colour table are black, and no entry can change them",
                    "パレットの範囲外を指すピクセルは黒になり、パレットでは変えられません", "outside_table",
                    false};
        case kfPngSignature:
            return {"damaged PNG signature", "PNG の署名が壊れています", "png_signature", false};
        case kfPngCrc:
            return {"PNG chunk CRC mismatch", "PNG のチャンクの CRC が合いません", "png_crc", false};
        case kfPngHeader:
            return {"invalid PNG header", "PNG のヘッダーが正しくありません", "png_header", false};
        case kfPngChunks:
            return {"PNG chunks missing, misplaced or invalid",
                    "PNG のチャンクが欠けているか、並びや長さが正しくありません", "png_chunks", false};
        case kfPngCritical:
            return {"unknown critical PNG chunk", "未知の必須チャンクを含む PNG です", "png_critical", false};
        case kfPngAnimated:
            return {"animated PNG frames or their chunks invalid",
                    "アニメーション PNG のフレームやそのチャンクが正しくありません", "png_animated", false};
        case kfPngData:
            return {"PNG image data damaged or of the wrong length",
                    "PNG の画像データが壊れているか、量が合いません", "png_data", false};
        case kfPngUnstorable:
            return {"a colour the PNG cannot hold", "この PNG では表せない色になります", "png_unstorable",
                    false};
        case kfPngTransparency:
            return {"the swap would change which pixels are transparent",
                    "入れ替えると透明になる画素が変わります", "png_transparency", false};
        case kfPngIndex:
            return {"palette indices beyond the table read as black, which cannot change",
                    "パレットの範囲外の番号の画素 (黒) があり、黒を入れ替えられません", "png_index", false};
        case kfReadError:
            return {"read error", "ファイルを読み込めません（読み取りエラー）", "read_error", false};
        case kfInUse:
            return {"in use by another program", "ほかのプログラムが使用中です", "in_use", false};
        case kfBackupExists:
            return {"its backup already exists", "バックアップがすでにあります", "backup_exists", false};
        case kfNotFound:
            return {"no such file", "ファイルがありません", "not_found", false};
        case kfIsFolder:
            return {"a folder, not a file", "ファイルではなくフォルダーです", "is_folder", false};
        case kfNotRegular:
            return {"not a regular file (a device, a pipe or a socket)",
                    "通常のファイルではありません（デバイス、パイプ、ソケットなど）", "not_regular_file",
                    false};
        case kfReadOnly:
            return {"permission denied: the file is read-only",
                    "アクセス権がありません: 読み取り専用のファイルです", "read_only", false};
        case kfPathTooLong:
            return {"the path is too long for the system", "パスが長すぎてシステムで扱えません",
                    "path_too_long", false};
        case kfGifSignature:
            return {"not a GIF87a or GIF89a file", "GIF87a でも GIF89a でもありません", "gif_signature",
                    false};
        case kfGifBlocks:
            return {"GIF blocks damaged or missing", "GIF のブロックが壊れているか、欠けています",
                    "gif_blocks", false};
        case kfGifData:
            return {"GIF image data damaged or too short", "GIF の画像データが壊れているか、足りません",
                    "gif_data", false};
        case kfGifNoTable:
            return {"GIF image without a colour table", "カラーテーブルのない GIF 画像です", "gif_no_table",
                    false};
        case kfReasonCount:
            break;  // a bound for loops over the reasons, never a failure of its own
    }
    // Reached by kfReasonCount as well, so even a bad value gives usable pointers instead of null.
    return {"unknown error", "不明なエラーです", "unknown", false};  // a value outside the enumeration
}

}  // namespace

const char *KFailureText(KFailure failure) {
    return FactsOf(failure).english;
}

const char *KFailureTextJa(KFailure failure) {
    return FactsOf(failure).japanese;
}

const char *KFailureCode(KFailure failure) {
    return FactsOf(failure).code;
}

// A property of the reason alone: it says nothing of how much was written.
bool KFailureWriteBegan(KFailure failure) {
    return FactsOf(failure).began;
}

namespace {

// Appends one printf conversion of value in the language asked for; conversion is
// the conversion as written, from its '%' to its letter. shown, where given,
// is applied to a name value.
void Convert(std::string &out, std::string conversion, const KOutcome::Value &value, bool japanese,
             KOutcome::NameShown shown) {
    using Kind = KOutcome::Value::Kind;
    // The caller passes at least '%' and a letter, so back() is that letter. The loop below then
    // strips one modifier at a time: "%lld" becomes "%ld", then "%d", while flags and width stay
    // in place.
    const char letter = conversion.back();
    // Length modifiers go: every number is passed at full width.
    while (conversion.size() > 2 && std::strchr("hlLqjzt", conversion[conversion.size() - 2]))
        conversion.erase(conversion.size() - 2, 1);
    // Words are picked by language, a name goes through shown when there is one, and a number met
    // by %s gives an empty string rather than being read as text.
    if (letter == 's') {
        const std::string text = value.kind == Kind::words  ? (japanese ? value.japanese : value.english)
                                 : value.kind != Kind::name ? std::string()
                                 : shown                    ? shown(value.name)
                                                            : value.name;
        // Whole, however long: a path may pass PATH_MAX.
        if (conversion == "%s") {
            out += text;
            return;
        }
        // Only a conversion with a width, precision or flag, such as "%-8s", gets here. The first
        // call measures without writing; an error or an empty result adds nothing.
        const int n = std::snprintf(nullptr, 0, conversion.c_str(), text.c_str());
        if (n <= 0) return;
        // One byte more than n, because snprintf writes a terminator that its return value leaves
        // out; the resize below takes it off again.
        std::string formatted(static_cast<size_t>(n) + 1, '\0');
        std::snprintf(formatted.data(), formatted.size(), conversion.c_str(), text.c_str());
        formatted.resize(static_cast<size_t>(n));
        out += formatted;
        return;
    }
    // snprintf cuts at the buffer's size, so a huge width in a format shortens the output and
    // cannot overrun.
    char buffer[512];
    // Puts back the one length that fits the arguments below: "%5d" becomes "%5lld".
    conversion.insert(conversion.size() - 1, "ll");
    // The letter decides the argument's type, not the kind of the value: snprintf needs an
    // argument that matches its conversion.
    const bool isSigned = letter == 'd' || letter == 'i';
    // The kind tells which of the two number fields was filled, so each cast starts from that one.
    // A signed -1 shown with %u therefore wraps to 18446744073709551615.
    const long long number = value.kind == Kind::signedNumber ? static_cast<long long>(value.number)
                                                              : static_cast<long long>(value.unsignedNumber);
    const unsigned long long unsignedNumber = value.kind == Kind::signedNumber
                                                  ? static_cast<unsigned long long>(value.number)
                                                  : static_cast<unsigned long long>(value.unsignedNumber);
    if (isSigned)
        std::snprintf(buffer, sizeof buffer, conversion.c_str(), number);
    else
        std::snprintf(buffer, sizeof buffer, conversion.c_str(), unsignedNumber);
    out += buffer;
}

}  // namespace

// Both languages use the same values in the same order, so an English format and its Japanese
// partner must list their conversions alike.
std::string KOutcome::Render(bool japanese, NameShown shown) const {
    const char *format = japanese ? japanese_ : english_;
    // An outcome made from a reason alone has no format. The test is on the language asked for, so
    // a missing Japanese format falls back to Japanese table words, not to the English format.
    if (!format) return japanese ? KFailureTextJa(reason_) : KFailureText(reason_);
    std::string out;
    size_t next = 0;
    for (const char *p = format; *p; ++p) {
        // Copied byte by byte. In UTF-8 no byte of a longer character equals '%', so Japanese text
        // passes through whole.
        if (*p != '%') {
            out += *p;
            continue;
        }
        // "%%" prints one percent sign and uses up no value.
        if (p[1] == '%') {
            out += '%';
            ++p;
            continue;
        }
        // Finds the letter that ends the conversion; flags, width and length modifiers are passed
        // over and handed to Convert with it.
        const char *end = p + 1;
        while (*end && !std::strchr("diouxXcs", *end)) ++end;
        // A '%' with no conversion letter after it ends the text here; what was built so far is
        // returned.
        if (!*end) break;
        // With more conversions than values, the extra ones print nothing instead of reading past
        // the end of values_.
        if (next < values_.size()) Convert(out, std::string(p, end + 1), values_[next++], japanese, shown);
        // Stops on the letter itself; the loop's own ++p then steps past it.
        p = end;
    }
    return out;
}

std::string KOutcome::Text() const {
    return Render(false, nullptr);
}

std::string KOutcome::TextJa() const {
    return Render(true, nullptr);
}

// shown changes only names put in by %s; words, numbers and the table's text come out as they are.
std::string KOutcome::Text(NameShown shown) const {
    return Render(false, shown);
}

std::string KOutcome::TextJa(NameShown shown) const {
    return Render(true, shown);
}

namespace kfile {

// A partial read counts as failure, though the buffer may already be partly filled. The reason is
// left to FailRead.
bool ReadBytes(FILE *file, void *buffer, size_t count) {
    return ReadSome(file, buffer, count) == count;
}

// Tells a failing device from a file that is too short. Ask straight after the failed read, while
// the file's state still describes it.
int FailRead(FILE *file) {
    return Fail(ReadFailed(file) ? kfReadError : kfTruncated);
}

// Anything but error is recorded as truncated, so call it only once a read is known to have fallen
// short.
int FailRead(ReadResult result) {
    return Fail(result == ReadResult::error ? kfReadError : kfTruncated);
}

// Built from single bytes, so the host's byte order does not matter: 34 12 in the file gives
// 0x1234. On failure value keeps what it held.
bool ReadU16LE(FILE *file, uint16_t &value) {
    unsigned char b[2];
    if (!ReadBytes(file, b, 2)) return false;
    value = static_cast<uint16_t>(b[0] | (b[1] << 8));
    return true;
}

bool ReadU32LE(FILE *file, uint32_t &value) {
    unsigned char b[4];
    if (!ReadBytes(file, b, 4)) return false;
    // Each byte is widened before its shift. As a plain int, a top byte of 0x80 or more shifted by
    // 24 would run into the sign bit; here 00 00 00 80 gives 0x80000000.
    value = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
            (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
    return true;
}

KOutcome::Value ValueOf(const char *name) {
    KOutcome::Value value;
    // A null name is stored as an empty one.
    value.name = name ? name : "";
    return value;
}

KOutcome::Value ValueOf(const std::string &name) {
    return ValueOf(name.c_str());
}

// Both languages are kept, because the choice between them is made only when the outcome is
// rendered.
KOutcome::Value ValueOf(const Words &words) {
    KOutcome::Value value;
    value.kind = KOutcome::Value::Kind::words;
    value.english = words.english;
    value.japanese = words.japanese;
    return value;
}

// Lets one reason be quoted inside another message: kfPermission put into "%s" reads "permission
// denied" in English.
KOutcome::Value ValueOf(KFailure reason) {
    const ReasonFacts facts = FactsOf(reason);
    return ValueOf(Words{facts.english, facts.japanese});
}

int Fail(KFailure failure) {
    return Fail(KOutcome(failure));
}

// Replaces whatever the slot held, so the last failure recorded wins. A caller with a more exact
// reason must record it last, or not record a general one over it.
int Fail(KOutcome outcome) {
    Slot() = std::move(outcome);
    return 0;
}

// The casts match the %lld in both formats. For 70000 by 50000 the English text ends in "(70000 x
// 50000)".
int FailTooLarge(int64_t width, int64_t height) {
    return Fail(kfTooLarge, "picture too large for the format (%lld x %lld)",
                "画像が大きすぎて扱えません（%lld × %lld）", static_cast<long long>(width),
                static_cast<long long>(height));
}

// Takes signed 64-bit sizes, so a negative width is shown as it was read, as in "(-5 x 10)".
int FailDimensions(int64_t width, int64_t height) {
    return Fail(kfDimensions, "dimensions not valid (%lld x %lld)",
                "幅または高さが正しくありません（%lld × %lld）", static_cast<long long>(width),
                static_cast<long long>(height));
}

// The outcome is built by hand because the path of the kept copy has to travel with it; the reason
// alone would not tell the user where the result is.
int FailKeepingCopy(const std::string &copy) {
    KOutcome outcome(kfCopyKept);
    outcome.SetKeptCopy(copy);
    return Fail(std::move(outcome));
}

// A view of the live slot, not a snapshot: the next Fail or ClearFailure changes what it shows.
// Copy it to keep it.
const KOutcome &Recorded() {
    return Slot();
}

// From here on failures go to this recorder and the outer one no longer sees them. That lets a
// caller probe whether a step would fail without failing itself.
Recorder::Recorder() : outer_(innermost) {
    innermost = this;
}

// Delegating first links the recorder in the usual way; the flag then makes it take over the
// outcomes of recorders nested directly inside it.
Recorder::Recorder(Collecting) : Recorder() {
    collecting_ = true;
}

Recorder::~Recorder() {
    innermost = outer_;
    // Success is copied too, so a collecting recorder holds the outcome of the last inner one to
    // end: after a failed call and then a good one, it reads as good.
    if (outer_ && outer_->collecting_) outer_->outcome_ = outcome_;
}

// Clears the innermost slot only; outcomes held by outer recorders stay.
void ClearFailure() {
    Slot() = KOutcome();
}

}  // namespace kfile
