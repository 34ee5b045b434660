/*
 * Turns the FileResult of each processed or refused path into words for people or a JSON object
 * for scripts. ResultLine and JsonLine read the same result separately: the first speaks the
 * chosen language and phrases its counts through Changes, the second takes no language and writes
 * raw numbers. Both hand back strings without a newline and leave the writing to the caller.
 * ReportKeptCopy alone writes by itself, and as a signal calls it with no language argument, it
 * reads the one stored earlier by SetKeptCopyLanguage.
 */
#include "Report.h"

#include <atomic>

#include "Help.h"
#include "JsonLine.h"
#include "ShownName.h"
#include "SwapTool.h"
#include "Terminal.h"

namespace swapcli {

namespace {

// The language of ReportKeptCopy, which a signal calls.
std::atomic<Language> keptCopyLanguage{Language::english};

// The plural ending goes in as a second argument, empty for exactly 1, so 0 takes the "s" as well.
std::string Pixels(Language language, uint64_t n) {
    return Say(language, Msg::pixels, {std::to_string(n), n == 1 ? "" : "s"});
}

std::string Files(Language language, uint64_t n) {
    return Say(language, Msg::files, {std::to_string(n), n == 1 ? "" : "s"});
}

// "12 pixels (9 of colour 1, 3 of colour 2)", "no pixel", or for equal
// colours "no pixel (colour 1 equals colour 2, found in 5 pixels)". With
// labels (each change's FROM as given), "12 pixels (9 of 255,0,0; 3 of
// #00FF00)".
std::string Changes(const KSwapCount &count, const std::vector<std::string> *labels, Language language) {
    if (labels && !labels->empty()) {
        // One count per change, matched to labels by index.
        const std::vector<uint64_t> &n = count.perChange;
        // A colour changed into itself is told with the first label and its count alone, and
        // before the zero test, so it is named even when no pixel has it.
        if (count.same && !n.empty())
            return Say(language, Msg::changedIntoItself, {labels->front(), Pixels(language, n[0])});
        uint64_t total = 0;
        for (uint64_t each : n) total += each;
        if (total == 0) return Say(language, Msg::noPixel);
        std::string each;
        // Bounded by both lists, so a label without a count, or a count without a label, is left
        // out of the breakdown. Counts 9 and 3 give a total of 12 and two parts with one separator
        // between them.
        for (size_t i = 0; i < n.size() && i < labels->size(); ++i)
            each += (i == 0 ? "" : Say(language, Msg::labelSeparator)) +
                    Say(language, Msg::ofLabel, {std::to_string(n[i]), (*labels)[i]});
        return Say(language, Msg::perChange, {Pixels(language, total), each});
    }
    // Equal colours are told from count.first alone; adding count.second is left to the case of
    // two different colours.
    if (count.same) return Say(language, Msg::equalColours, {Pixels(language, count.first)});
    if (count.first + count.second == 0) return Say(language, Msg::noPixel);
    return Say(language, Msg::ofColours,
               {Pixels(language, count.first + count.second), std::to_string(count.first),
                std::to_string(count.second)});
}

// Starts with a comma, so the object must already be open. The member name goes in unescaped and
// has to be a plain literal; the value is escaped by JsonString. A name that is not UTF-8 gets a
// second member, such as path_bytes, that carries its bytes.
void AppendNameMember(std::string &line, const char *member, const std::string &name) {
    line += std::string(",\"") + member + "\":" + JsonString(name);
    if (!IsUtf8(name)) line += std::string(",\"") + member + "_bytes\":" + JsonBytes(name);
}

// A negative size means not known and becomes null, while 0 stays a real size.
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
    // The count is consulted only when one was made. Being left as it was also needs a run that
    // keeps formats or a format named in writtenAs.
    const bool leftAsIs = ok && r.counted && (keepFormat || r.count.writtenAs) && r.count.leftAsIs;
    const bool began = KFailureWriteBegan(r.reason);
    // A failure before any writing began is "refused", one after it is "failed", so a script can
    // tell the two apart.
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
    // Null says nothing was counted, which differs from an array whose pixels are 0.
    if (!r.counted) {
        line += "null";
    } else {
        line += "[";
        for (size_t i = 0; i < set.typed.size(); ++i) {
            // perChange may be shorter than the typed changes: with two changes and the counts
            // {9}, the second is reported as 0.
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
    // The 3 skips the length of "); ", so the example above yields "its owner could not be kept".
    // Without that separator, or for another reason, the member is null.
    line += ",\"lost\":" +
            (lostAt == std::string::npos ? std::string("null") : JsonString(r.why.substr(lostAt + 3)));
    return line + "}";
}

std::string Summary(size_t done, size_t failed, bool dryRun, Language language) {
    return Say(language, dryRun ? Msg::summaryDry : Msg::summary,
               {Files(language, done), std::to_string(failed)}) +
           "\n";
}

void SetKeptCopyLanguage(Language language) {
    keptCopyLanguage = language;
}

void ReportKeptCopy(const char *file, const char *copy) {
    const std::string line =
        std::string(kProgram) + ": " +
        Say(keptCopyLanguage.load(), Msg::stoppedDuringOverwrite, {ShownName(file), ShownName(copy)}) + "\n";
    // Straight to the descriptor: the stream may be in use by a thread this
    // end interrupts.
    terminal::WriteErrorNow(line);
}

std::string ResultLine(const std::string &path, const FileResult &r, bool dryRun, bool keepFormat,
                       const std::vector<std::string> *labels, Language language) {
    const std::string name = ShownName(path);
    if (r.result == 0) {
        // Same test as in JsonLine but for r.counted, which is checked below before a finished run
        // uses it.
        const bool leftAsIs = (keepFormat || r.count.writtenAs) && r.count.leftAsIs;
        const std::string changes = Changes(r.count, labels, language);
        // A dry run also tells how the file would be written. The first match wins: left as it is,
        // then the format in writtenAs, then the file's own format, then BMP.
        if (dryRun)
            return Say(language, Msg::wouldChange,
                       {name, changes,
                        leftAsIs            ? Say(language, Msg::leftAsIs)
                        : r.count.writtenAs ? Say(language, Msg::rewrittenAs, {r.count.writtenAs})
                        : keepFormat        ? Say(language, Msg::rewrittenOwnFormat)
                                            : Say(language, Msg::rewrittenBmp)});
        if (r.counted) return Say(language, leftAsIs ? Msg::doneLeft : Msg::doneChanged, {name, changes});
        return Say(language, Msg::done, {name});
    }
    // Every name inside the reason shown as the file's own name is.
    const bool english = language == Language::english;
    const std::string &shownWhy = english ? r.shownWhy : r.shownWhyJa;
    // Words made for display come first, then the plain English reason, which a Japanese run
    // passes over, then the general words for the reason code.
    std::string why = !shownWhy.empty()           ? shownWhy
                      : english && !r.why.empty() ? r.why
                                                  : ReasonWords(r.reason, language);
    // The copy, where the words do not name it already.
    if (r.reason == kfCopyKept && !r.keptCopy.empty() && why == ReasonWords(kfCopyKept, language))
        why = Say(language, Msg::keptAs, {why, ShownName(r.keptCopy)});
    // Replaces whatever words were chosen above, since this message has to name both the file and
    // the copy.
    if (r.reason == kfOtherFileKept && !r.keptCopy.empty())
        why = Say(language, Msg::otherFileKept, {name, ShownName(r.keptCopy)});
    // Comes last so that it wraps the final reason, with the counts put before it when the file
    // was counted before it failed.
    if (dryRun)
        why = r.counted ? Say(language, Msg::wouldBeRefused, {Changes(r.count, labels, language), why})
                        : Say(language, Msg::wouldFail, {why});
    return std::string(kProgram) + ": " + name + ": " + why;
}

}  // namespace swapcli
