#include "Report.h"

#include "Help.h"
#include "JsonLine.h"
#include "ShownName.h"
#include "SwapTool.h"
#include "Terminal.h"

namespace swapcli {

namespace {

std::string Count(uint64_t n, const char *what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// "12 pixels (9 of colour 1, 3 of colour 2)", "no pixel", or for equal
// colours "no pixel (colour 1 equals colour 2, found in 5 pixels)". With
// labels (each change's FROM as given), "12 pixels (9 of 255,0,0; 3 of
// #00FF00)".
std::string Changes(const KSwapCount &count, const std::vector<std::string> *labels) {
    if (labels && !labels->empty()) {
        const std::vector<uint64_t> &n = count.perChange;
        if (count.same && !n.empty())
            return "no pixel (" + labels->front() + " is changed into itself, found in " +
                   Count(n[0], "pixel") + ")";
        uint64_t total = 0;
        for (uint64_t each : n) total += each;
        if (total == 0) return "no pixel";
        std::string text = Count(total, "pixel") + " (";
        for (size_t i = 0; i < n.size() && i < labels->size(); ++i)
            text += (i == 0 ? "" : "; ") + std::to_string(n[i]) + " of " + (*labels)[i];
        return text + ")";
    }
    if (count.same)
        return "no pixel (colour 1 equals colour 2, found in " + Count(count.first, "pixel") + ")";
    if (count.first + count.second == 0) return "no pixel";
    return Count(count.first + count.second, "pixel") + " (" + std::to_string(count.first) +
           " of colour 1, " + std::to_string(count.second) + " of colour 2)";
}

void AppendNameMember(std::string &line, const char *member, const std::string &name) {
    line += std::string(",\"") + member + "\":" + JsonString(name);
    if (!IsUtf8(name)) line += std::string(",\"") + member + "_bytes\":" + JsonBytes(name);
}

std::string JsonNumber(int64_t n) {
    return n < 0 ? "null" : std::to_string(n);
}

std::string JsonColour(const int (&c)[3]) {
    return "[" + std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) + "]";
}

}  // namespace

// One file's result as a line of JSON, without its newline.
std::string JsonLine(const std::string &path, const FileResult &r, bool dryRun, bool keepFormat,
                     const ChangeSet &set) {
    std::string line = "{";
    AppendNameMember(line, "path", path);
    line.erase(1, 1);  // the comma before the first member
    const bool ok = r.result == 0;
    const bool leftAsIs = ok && r.counted && (keepFormat || r.count.writtenAs) && r.count.leftAsIs;
    const bool began = r.reason == kfCopyKept || r.reason == kfWrittenAsNew || r.reason == kfOtherFileKept;
    const char *outcome = ok ? (dryRun ? (leftAsIs ? "would be left" : "would be done")
                                       : (leftAsIs ? "left as it was" : "done"))
                             : (began ? "failed" : "refused");
    line += std::string(",\"outcome\":\"") + outcome + "\"";
    if (ok) {
        line += ",\"reason\":null,\"text\":null";
    } else {
        line += std::string(",\"reason\":\"") + ReasonCode(r.reason) + "\"";
        line += ",\"text\":" + JsonString(r.why.empty() ? KFailureText(r.reason) : r.why);
    }
    line += ",\"changes\":";
    if (!r.counted) {
        line += "null";
    } else {
        line += "[";
        for (size_t i = 0; i < set.typed.size(); ++i) {
            const uint64_t pixels = i < r.count.perChange.size() ? r.count.perChange[i] : 0;
            line += (i == 0 ? "{\"from\":" : ",{\"from\":") + JsonColour(set.typed[i].from) +
                    ",\"to\":" + JsonColour(set.typed[i].to) + ",\"pixels\":" + std::to_string(pixels) + "}";
        }
        line += "]";
    }
    line += ",\"size_before\":" + JsonNumber(r.sizeBefore) + ",\"size_after\":" + JsonNumber(r.sizeAfter);
    if (r.keptCopy.empty())
        line += ",\"kept_copy\":null";
    else
        AppendNameMember(line, "kept_copy", r.keptCopy);
    // What a new file lacks is told after the cause, as in "written as a new
    // file (overwrite failed: ...); its owner could not be kept".
    const size_t lostAt = r.reason == kfWrittenAsNew ? r.why.find("); ") : std::string::npos;
    line += ",\"lost\":" +
            (lostAt == std::string::npos ? std::string("null") : JsonString(r.why.substr(lostAt + 3)));
    return line + "}";
}

std::string Summary(size_t done, size_t failed, bool dryRun) {
    return dryRun ? Count(done, "file") + " would be done, " + std::to_string(failed) +
                        " would fail; nothing was written\n"
                  : Count(done, "file") + " done, " + std::to_string(failed) + " failed\n";
}

void ReportKeptCopy(const char *file, const char *copy) {
    const std::string line = std::string(kProgram) + ": " + ShownName(file) +
                             ": stopped during its overwrite, which may have left it half-written; the "
                             "complete result is kept as " +
                             ShownName(copy) + "\n";
    // Straight to the descriptor: the stream may be in use by a thread this
    // end interrupts.
    terminal::WriteErrorNow(line);
}

std::string ResultLine(const std::string &path, const FileResult &r, bool dryRun, bool keepFormat,
                       const std::vector<std::string> *labels) {
    const std::string name = ShownName(path);
    if (r.result == 0) {
        const bool leftAsIs = (keepFormat || r.count.writtenAs) && r.count.leftAsIs;
        if (dryRun)
            return name + ": would change " + Changes(r.count, labels) +
                   (leftAsIs            ? std::string(" and be left as it is")
                    : r.count.writtenAs ? std::string(" and be rewritten as ") + r.count.writtenAs
                    : keepFormat        ? std::string(" and be rewritten in its own format")
                                        : std::string(" and be rewritten as a 24-bit BMP"));
        if (r.counted)
            return name + ": done, changed " + Changes(r.count, labels) +
                   (leftAsIs ? "; left as it was" : "");
        return name + ": done";
    }
    // Every name inside the reason shown as the file's own name is.
    std::string why = !r.shownWhy.empty() ? r.shownWhy : r.why.empty() ? KFailureText(r.reason) : r.why;
    // The copy, where the words do not name it already.
    if (r.reason == kfCopyKept && !r.keptCopy.empty() && why == KFailureText(kfCopyKept))
        why += " as " + ShownName(r.keptCopy);
    if (r.reason == kfOtherFileKept && !r.keptCopy.empty())
        why = "changed by another program during the replace; the new picture is under " + name +
              ", and what that program had written was kept as " + ShownName(r.keptCopy);
    if (dryRun)
        why = r.counted
                  ? "would change " + Changes(r.count, labels) + ", but the write would be refused: " + why
                  : "would fail: " + why;
    return std::string(kProgram) + ": " + name + ": " + why;
}

}  // namespace swapcli
