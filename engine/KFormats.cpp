/*
 * Holds the ordered table of formats and answers from it which format a file's first bytes belong
 * to, which entry goes with an id, and what names users see. Reading headers takes one path: the
 * leading bytes go to the table's signature tests, and the first match's own reader takes over.
 * The name functions work from a second list, derived from the table on first use and keeping its
 * order. Both lists are function-local statics, built once and then shared by reference.
 */
#include "KFormats.h"

#include <algorithm>
#include <cctype>

#include "KFile.h"
#include "os/FileAccess.h"

namespace kformat {

const std::vector<const Format *> &Table() {
    // The order their signatures are tried in: "BM", "P6", "P5", "GIF", then
    // PNG's, whose test also takes a damaged signature, so it must come last.
    static const std::vector<const Format *> table = {&kbmp::kFormat, &kpnm::kPpmFormat, &kpnm::kPgmFormat,
                                                      &kgif::kFormat, &kpng::kFormat};
    return table;
}

const Format &Of(KFormat id) {
    for (const Format *format : Table())
        if (format->id == id) return *format;
    std::abort();  // every KFormat has an entry: a headers stage names only its own
}

const Format *Recognise(const unsigned char *bytes, size_t n) {
    for (const Format *format : Table())
        if (format->recognise(bytes, n)) return format;
    return nullptr;
}

}  // namespace kformat

namespace kheaders {

// Leaves format untouched when nothing matches, so a caller must look at the result before using
// it.
bool Sniff(const unsigned char *bytes, size_t n, KFormat &format) {
    const kformat::Format *found = kformat::Recognise(bytes, n);
    if (found) format = found->id;
    return found != nullptr;
}

int Read(FILE *file, KHeaders &headers) {
    unsigned char magic[kSniffBytes] = {};
    if (!kfile::SeekTo(file, 0)) return kfile::Fail(kfNotImage);
    const size_t got = kfile::ReadSome(file, magic, sizeof magic);
    // A file shorter than the buffer is still tried, with got telling the tests how many bytes are
    // real. Below two bytes, a failed read is told apart from a file that is simply too short to
    // be an image.
    if (got < 2) return kfile::ReadFailed(file) ? kfile::FailRead(file) : kfile::Fail(kfNotImage);
    const kformat::Format *format = kformat::Recognise(magic, got);
    return format ? format->readHeaders(file, headers) : kfile::Fail(kfNotImage);
}

}  // namespace kheaders

namespace {

std::vector<std::string> Words(const char *text) {
    std::vector<std::string> words;
    std::string word;
    for (const char *p = text;; ++p) {
        // The terminator counts as a separator too, so the last word is stored before the loop
        // ends. Empty words are dropped: "bmp  dib" gives two words, and an empty text gives an
        // empty list.
        if (*p == ' ' || *p == '\0') {
            if (!word.empty()) words.push_back(word);
            word.clear();
            if (*p == '\0') break;
        } else {
            word += *p;
        }
    }
    return words;
}

}  // namespace

KFormatNames::KFormatNames(const char *kind_, const char *kindJa_, const char *extensions_,
                           const char *mediaTypes_, const char *aliases_, const char *dialogLabel_)
    : kind(kind_),
      kindJa(kindJa_),
      extensions(Words(extensions_)),
      mediaTypes(Words(mediaTypes_)),
      mediaTypeAliases(Words(aliases_)),
      dialogLabel(dialogLabel_) {}

const std::vector<const KFormatNames *> &KFormatList() {
    static const std::vector<const KFormatNames *> list = [] {
        std::vector<const KFormatNames *> names;
        // Duplicates are found by address, not by text: formats merge into one kind when their
        // names refer to the same object, which keeps the place of its first format.
        for (const kformat::Format *format : kformat::Table())
            if (std::find(names.begin(), names.end(), &format->names) == names.end())
                names.push_back(&format->names);
        return names;
    }();
    return list;
}

bool KIsImageName(const std::string &name) {
    for (const KFormatNames *names : KFormatList())
        for (const std::string &extension : names->extensions) {
            // The size test comes first because it keeps the index from wrapping below zero. For
            // "bmp", the name "bmp" is skipped (3 <= 3), while ".bmp" goes on, its dot at index 0.
            if (name.size() <= extension.size() || name[name.size() - extension.size() - 1] != '.') continue;
            const bool same = std::equal(extension.begin(), extension.end(), name.end() - extension.size(),
                                         [](char a, char b) {
                                             // Without the casts, a byte above 127 could reach
                                             // tolower as a negative value, which is undefined.
                                             return std::tolower(static_cast<unsigned char>(a)) ==
                                                    std::tolower(static_cast<unsigned char>(b));
                                         });
            if (same) return true;
        }
    return false;
}

std::string KFormatKinds(bool japanese) {
    const std::vector<const KFormatNames *> &list = KFormatList();
    std::string kinds;
    for (size_t i = 0; i < list.size(); ++i) {
        // In English the last separator differs: with three kinds, i = 1 adds ", " and i = 2 adds
        // " or ". Japanese uses the same mark throughout.
        if (i > 0) kinds += japanese ? "、" : i + 1 == list.size() ? " or " : ", ";
        kinds += japanese ? list[i]->kindJa : list[i]->kind;
    }
    return kinds;
}
