// The run: the arguments made into options and changes, the operands into
// files, each file through the pool, and its report in argument order.
#include "SwapTool.h"

#include <algorithm>
#include <thread>
#include <unordered_map>

#include "Changes.h"
#include "Help.h"
#include "KFormatList.h"
#include "ListColours.h"
#include "Options.h"
#include "ProgressLine.h"
#include "Report.h"
#include "ShownName.h"
#include "TavelinVersion.h"
#include "Terminal.h"
#include "os/KSignals.h"

namespace swapcli {

namespace {

// A file the command line refuses itself, before the engine sees it, with
// the reason's own words or the message's in both languages.
FileResult Refusal(KFailure reason) {
    FileResult refusal(1, reason);
    refusal.why = KFailureText(reason);
    refusal.shownWhyJa = KFailureTextJa(reason);
    return refusal;
}

FileResult Refusal(KFailure reason, Msg message, const std::string &english = {},
                   const std::string &japanese = {}) {
    FileResult refusal(1, reason);
    refusal.why = Say(Language::english, message, {english});
    refusal.shownWhyJa = Say(Language::japanese, message, {japanese});
    return refusal;
}

// The FILE operands as the run takes them: patterns expanded where the
// system leaves them to the program, folders walked with -r. refused holds
// the paths the command line itself refuses, with why.
std::vector<std::string> Operands(const Options &options,
                                  std::unordered_map<std::string, FileResult> &refused,
                                  std::vector<std::string> &notes) {
    std::vector<std::string> files;
    for (terminal::Operand &operand : terminal::ExpandPatterns(options.files)) {
        if (operand.matchedNothing) {
            refused[operand.path] = Refusal(kfNotFound, Msg::noPatternMatch);
        } else if (terminal::PathTooLong(operand.path)) {
            refused[operand.path] = Refusal(kfPathTooLong);
        } else if (terminal::IsFolder(operand.path)) {
            if (!options.recursive) {
                refused[operand.path] = Refusal(kfIsFolder, Msg::folderWithoutR);
            } else {
                // Every file the walk finds has its line; so has every folder
                // it cannot read and everything it cannot reach.
                for (terminal::Walked &walked : terminal::WalkFolder(operand.path, KIsImageName)) {
                    switch (walked.kind) {
                        case terminal::Walked::skippedLink:
                            notes.push_back(
                                Say(options.language, Msg::skippedLink, {ShownName(walked.path)}));
                            continue;
                        case terminal::Walked::unreadable:
                            refused[walked.path] =
                                Refusal(kfCannotOpen, Msg::folderUnreadable,
                                        terminal::SystemWords(walked.error, Language::english),
                                        terminal::SystemWords(walked.error, Language::japanese));
                            break;
                        case terminal::Walked::unreachable:
                            refused[walked.path] = Refusal(kfPathTooLong);
                            break;
                        case terminal::Walked::file:
                            break;
                    }
                    files.push_back(std::move(walked.path));
                }
                continue;
            }
        }
        files.push_back(std::move(operand.path));
    }
    return files;
}

}  // namespace

int RunSwapTool(const std::vector<std::string> &args, FILE *out, FILE *err, bool terminal,
                Language language) {
    Options options;
    options.language = language;
    SetKeptCopyLanguage(language);
    std::string error;
    ChangeSet changes;
    const auto usageError = [&] {
        Emit(err, std::string(kProgram) + ": " + error + "\n" + Say(language, Msg::tryHelp) + "\n");
        return 2;
    };
    switch (ParseArgs(args, options, error)) {
        case Parsed::help:
            return Emit(out, HelpText(language)) ? 0 : 1;
        case Parsed::version:
            return Emit(out, std::string(kProgram) + " " + TAVELIN_VERSION + "\n") ? 0 : 1;
        case Parsed::usageError:
            return usageError();
        case Parsed::run:
            break;
    }
    const bool listing = options.list != ListForm::none;
    if (!listing && !MakeChanges(options, changes, error)) return usageError();

    unsigned jobs = options.jobs;
    SmallFiles small;
    if (jobs == 0) {
        jobs = std::max(1u, std::thread::hardware_concurrency());
        // Small files spend most of their time waiting on the disk's flush:
        // more of them in flight overlap those waits at little cost in
        // memory (16 x 4 MiB at most beyond the jobs' own).
        small.extra = std::max(jobs, 16u) - jobs;
        small.eachBytes = 4u << 20;
        const bool backup = options.backup;
        small.cost = [backup](const std::string &path) { return MemoryCost(path, backup); };
    }
    const unsigned total = terminal::JobsWithinLimits(jobs + small.extra);
    jobs = std::min(jobs, total);
    small.extra = total - jobs;

    std::unordered_map<std::string, FileResult> refused;
    std::vector<std::string> notes;
    const std::vector<std::string> files = Operands(options, refused, notes);
    if (options.verbose)
        for (const std::string &note : notes) Emit(err, std::string(kProgram) + ": " + note + "\n");
    const bool dry = options.dryRun;
    const std::vector<std::string> *labels = changes.labels.empty() ? nullptr : &changes.labels;
    ProgressLine progress(err, terminal && !options.quiet, files.size());
    size_t failed = 0;
    BatchEvents events;
    events.progressMillis = 250;
    events.result = [&](size_t i, const FileResult &r) {
        progress.Clear();
        if (r.result != 0) ++failed;
        // Flushed line by line, so the order holds when out and err share one
        // file.
        if (listing) {
            // Standard output holds the listing alone.
            Emit(err, (r.result == 0 ? ListedLine(files[i], r, language)
                                     : ResultLine(files[i], r, false, false, nullptr, language)) +
                          "\n");
        } else if (options.json) {
            Emit(out, JsonLine(files[i], r, dry, options.keep, changes) + "\n");
            if (r.result != 0) Emit(err, ResultLine(files[i], r, dry, options.keep, labels, language) + "\n");
        } else {
            Emit(r.result == 0 ? out : err,
                 ResultLine(files[i], r, dry, options.keep, labels, language) + "\n");
        }
    };
    events.progress = [&](size_t done, size_t current) {
        if (current < files.size()) progress.Show(done, ShownName(files[current]));
    };
    Job job;
    job.rule = &changes.rule;
    job.mode = options.keep ? ksmKeep : ksmDefault;
    job.dryRun = dry;
    job.count = options.verbose || options.json;
    job.sizes = options.json;
    if (options.backup) job.backupSuffix = options.backupSuffix;
    ColourTotal used;
    SwapFiles(
        files, options.c1, options.c2, jobs, events,
        [&job, &refused, &used, listing](const std::string &path, const Colour &, const Colour &) {
            const auto it = refused.find(path);
            if (it != refused.end()) return it->second;
            return listing ? used.Add(path) : ProcessOneFile(path, job);
        },
        small);
    ksig::FinishStop();
    progress.Clear();

    const size_t done = files.size() - failed;
    if (listing) {
        const std::vector<uint64_t> order = used.Order();
        const bool listed = WriteListing(out, used, order, options.list, options.json) && fflush(out) == 0;
        Emit(err, ListSummary(done, failed, order.size(), language));
        if (!listed || ferror(out)) {
            Emit(err, std::string(kProgram) + ": " + Say(language, Msg::cannotWriteResults) + "\n");
            return 1;
        }
        return failed == 0 ? 0 : 1;
    }
    const std::string summary = Summary(done, failed, dry, language);
    FILE *const summaryTo = options.json ? err : out;
    if (!Emit(summaryTo, summary) || ferror(out)) {
        Emit(err, std::string(kProgram) + ": " + Say(language, Msg::cannotWriteResults) + "\n");
        return 1;
    }
    return failed == 0 ? 0 : 1;
}

}  // namespace swapcli
