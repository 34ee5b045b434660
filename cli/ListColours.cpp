/*
 * Adds up the pixels of each colour over many image files and writes the total as a palette, hex
 * lines or JSON. Workers call Add, which reads a file without holding the lock and then merges its
 * counts into the shared pages under mutex_. Order then sorts the colours found, and WriteListing
 * goes through that order, asking Of for the counts of each. The order is a snapshot, so it should
 * be taken after the last Add. ListedLine and ListSummary put the per-file and final results into
 * words.
 */
#include "ListColours.h"

#include <algorithm>

#include "KColourList.h"
#include "ProgressLine.h"
#include "ShownName.h"

namespace swapcli {

namespace {

// The second value is the English plural ending: 1 gives "1 pixel", 0 and 2 give "0 pixels" and "2
// pixels". A message that has no {2}, such as the Japanese one for pixels, leaves it out.
std::string Count(Language language, Msg message, uint64_t n) {
    return Say(language, message, {std::to_string(n), n == 1 ? "" : "s"});
}

// The words are the same in every locale: the listing is data, as --json is.
std::string Plural(uint64_t n, const char *what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

std::string Hex(uint32_t colour) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text(6, '0');
    // Fills from the right, lowest four bits first, so leading zeros stay: 0x00ff0a gives
    // "00ff0a".
    for (int i = 5; i >= 0; --i, colour >>= 4) text[size_t(i)] = kDigits[colour & 15];
    return text;
}

// json wins over form. The colour must be below 2^24, since red is taken by a shift without a
// mask: 0x0a80ff gives 10, 128, 255.
std::string Entry(const ListedColour &c, ListForm form, bool json) {
    const unsigned r = c.colour >> 16, g = c.colour >> 8 & 255, b = c.colour & 255;
    if (json)
        return "{\"colour\":[" + std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b) +
               "],\"pixels\":" + std::to_string(c.pixels) + ",\"files\":" + std::to_string(c.files) + "}\n";
    if (form == ListForm::hex) return Hex(c.colour) + "\n";
    char rgb[16];
    std::snprintf(rgb, sizeof rgb, "%3u %3u %3u", r, g, b);
    return std::string(rgb) + "\t" + Plural(c.pixels, "pixel") + ", " + Plural(c.files, "file") + "\n";
}

}  // namespace

ColourTotal::ColourTotal() : pages_(size_t{1} << (24 - kPageBits)) {}

FileResult ColourTotal::Add(const std::string &path) {
    FileResult r(0, kfNone);
    // Two mentions of one file never run at once, so the key cannot be
    // added by another worker between this look and the one below.
    const std::string key = KFileKey(path);
    {
        // Held just for the look-up, so that other workers can merge while this one reads its
        // file.
        std::lock_guard lock(mutex_);
        if (added_.count(key)) {
            r.listed.again = true;
            return r;
        }
    }
    KUsedColours used;
    const KOutcome outcome = KCollectColours(path.c_str(), used);
    // Returns before the key is added, so a later mention of a file that failed is tried again.
    if (!outcome.Ok()) {
        r.result = 1;
        r.reason = outcome.Reason();
        r.why = outcome.Text();
        r.shownWhy = outcome.Text(ShownName);
        r.shownWhyJa = outcome.TextJa(ShownName);
        return r;
    }
    r.listed.unmatched = used.Unmatched();
    std::lock_guard lock(mutex_);
    used.ForEach([&](uint32_t colour, uint64_t pixels) {
        ++r.listed.colours;
        r.listed.pixels += pixels;
        std::unique_ptr<Page> &page = pages_[colour >> kPageBits];
        // make_unique zeroes the page, and the counts below and the test for files == 0 in Order
        // rely on that.
        if (!page) page = std::make_unique<Page>();
        const uint32_t at = colour & ((1u << kPageBits) - 1);
        page->pixels[at] += pixels;
        // Counts files, not pixels, which holds as long as ForEach gives each colour once per
        // file.
        ++page->files[at];
    });
    added_.insert(key);
    return r;
}

std::vector<uint64_t> ColourTotal::Order() const {
    std::lock_guard lock(mutex_);
    std::vector<uint64_t> order;
    uint64_t most = 0;
    for (size_t p = 0; p < pages_.size(); ++p) {
        if (!pages_[p]) continue;
        for (uint32_t at = 0; at < (1u << kPageBits); ++at) {
            if (pages_[p]->files[at] == 0) continue;
            // Page number above, place in the page below: page 0x0a8 and place 0x0ff give colour
            // 0x0a80ff.
            order.push_back(uint64_t{p} << kPageBits | at);
            most = std::max(most, pages_[p]->pixels[at]);
        }
    }
    // Reads the pages directly because mutex_ is already held here; calling Of would lock it a
    // second time.
    auto pixels = [this](uint64_t colour) {
        return pages_[colour >> kPageBits]->pixels[colour & ((1u << kPageBits) - 1)];
    };
    constexpr uint64_t kKeyed = uint64_t{1} << 40;
    if (most < kKeyed) {
        // Fewer pixels than 2^40 a colour: one key of the reversed count
        // above the colour sorts in place, in 8 bytes a colour.
        for (uint64_t &c : order) c = (kKeyed - 1 - pixels(c)) << 24 | c;
        // Ascending keys put the largest count first, then the lowest colour. With 9 pixels the
        // upper part is 2^40 - 10, with 5 it is 2^40 - 6, so the 9 comes first. The upper bits
        // stay in the elements, so a caller has to mask out the low 24.
        std::sort(order.begin(), order.end());
    } else {
        std::sort(order.begin(), order.end(), [&](uint64_t a, uint64_t b) {
            const uint64_t pa = pixels(a), pb = pixels(b);
            return pa != pb ? pa > pb : a < b;
        });
    }
    return order;
}

ListedColour ColourTotal::Of(uint32_t colour) const {
    std::lock_guard lock(mutex_);
    const Page *page = pages_[colour >> kPageBits].get();
    const uint32_t at = colour & ((1u << kPageBits) - 1);
    // A colour whose page was not taken has zero counts, as has an unused one within a page.
    return page ? ListedColour{colour, page->pixels[at], page->files[at]} : ListedColour{colour, 0, 0};
}

bool WriteListing(FILE *out, const ColourTotal &total, const std::vector<uint64_t> &order, ListForm form,
                  bool json) {
    std::string text =
        json || form == ListForm::hex ? "" : "GIMP Palette\nName: tavelin-swap --list-colours\n#\n";
    bool written = true;
    // Written in blocks, so 2^24 colours need no text of them all at once.
    for (const uint64_t key : order) {
        text += Entry(total.Of(static_cast<uint32_t>(key & 0xffffff)), form, json);
        if (text.size() >= (size_t{1} << 16)) {
            written = written && Emit(out, text);
            text.clear();
        }
    }
    // The last block is under 64 KiB. An empty order gives no text in JSON or hex and counts as
    // written, while the palette still gets its header.
    return (text.empty() || Emit(out, text)) && written;
}

std::string ListedLine(const std::string &path, const FileResult &r, Language language) {
    const std::string name = ShownName(path);
    // Comes first because Add leaves the counts at zero for a file it had already added.
    if (r.listed.again) return Say(language, Msg::listedAgain, {name});
    std::string line = Say(language, Msg::listedFile,
                           {name, Count(language, Msg::colours, r.listed.colours),
                            Count(language, Msg::pixels, r.listed.pixels)});
    // The finished line becomes the first value of the longer message, so each language decides
    // where the addition goes.
    if (r.listed.unmatched > 0)
        line = Say(language, Msg::listedUnmatched, {line, Count(language, Msg::pixels, r.listed.unmatched)});
    return line;
}

std::string ListSummary(size_t done, size_t failed, size_t colours, Language language) {
    return Say(language, Msg::summaryListed,
               {Count(language, Msg::files, done), std::to_string(failed),
                Count(language, Msg::colours, colours)}) +
           "\n";
}

}  // namespace swapcli
