// tavelin-swap --list-colours: every file's colours gathered into one total
// as the pool reads them, and the total written as a palette.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "BatchPool.h"
#include "Messages.h"
#include "Options.h"

namespace swapcli {

struct ListedColour {
    uint32_t colour = 0;  // 0xRRGGBB
    uint64_t pixels = 0;
    uint64_t files = 0;
};

// The colours of every file read so far. Safe to add to from any worker.
class ColourTotal {
public:
    ColourTotal();
    // Reads path's colours and adds them, each file once: a path that reaches
    // a file already added adds nothing. A file that cannot be read adds
    // nothing either.
    FileResult Add(const std::string &path);
    // The colours, most used first, ties by red, green, blue ascending: each
    // the low 24 bits of its element.
    std::vector<uint64_t> Order() const;
    ListedColour Of(uint32_t colour) const;

private:
    // Dense pages of the colour cube, taken only where some colour falls, so
    // a few hundred colours cost little and all 2^24 of them a bounded
    // 192 MiB, whatever the number of files.
    static constexpr unsigned kPageBits = 12;
    struct Page {
        uint64_t pixels[1u << kPageBits];
        uint32_t files[1u << kPageBits];
    };
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Page>> pages_;
    std::unordered_set<std::string> added_;  // the files' keys
};

// The listing on out, in form (or a JSON object a line); false when it could
// not be written.
bool WriteListing(FILE *out, const ColourTotal &total, const std::vector<uint64_t> &order, ListForm form,
                  bool json);

// A file's line on standard error once it was read.
std::string ListedLine(const std::string &path, const FileResult &result, Language language);

// The last line, with its newline.
std::string ListSummary(size_t done, size_t failed, size_t colours, Language language);

}  // namespace swapcli
