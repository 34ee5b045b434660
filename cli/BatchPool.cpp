/*
 * Runs one job on one image file, or a list of files on a pool of threads, and hands the results
 * back in argument order. ProcessOneFile is the single place where the engine is called to count
 * or swap; the three named variants only fill in its job. In SwapFiles the workers take file
 * indexes from a shared queue under one mutex, process them with the mutex released and record
 * each result under it again, while the calling thread waits for results and reports them.
 */
#include "BatchPool.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <queue>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "KRgb.h"
#include "ShownName.h"
#include "Terminal.h"
#include "os/KSignals.h"

namespace swapcli {

namespace {

KColourRule RuleOf(const Colour &c1, const Colour &c2) {
    return KColourRule::Swap(c1.red, c1.green, c1.blue, c2.red, c2.green, c2.blue);
}

// The words are filled in for a failure alone, while the reason and the kept copy are taken over
// in either case.
void Take(FileResult &r, const KOutcome &outcome) {
    r.result = outcome.Ok() ? 0 : 1;
    r.reason = outcome.Reason();
    if (!outcome.Ok()) {
        r.why = outcome.Text();
        r.shownWhy = outcome.Text(ShownName);
        r.shownWhyJa = outcome.TextJa(ShownName);
    }
    r.keptCopy = outcome.KeptCopy();
}

}  // namespace

FileResult ProcessOneFile(const std::string &path, const Job &job) {
    FileResult r;
    if (job.sizes) r.sizeBefore = terminal::FileSize(path);
    const char *backup = job.backupSuffix.empty() ? nullptr : job.backupSuffix.c_str();
    if (job.dryRun) {
        const KOutcome outcome = KCountFile(path.c_str(), *job.rule, job.mode, r.count, backup);
        if (!outcome.Ok()) {
            Take(r, outcome);
        } else {
            r.counted = true;
            // The count itself worked, but the write may still be refused: the file then counts as
            // failed with that reason, and why and shownWhy stay empty.
            r.reason = r.count.writeRefused;
            r.result = r.reason == kfNone ? 0 : 1;
        }
        return r;  // nothing written: no size after
    }
    Take(r, KSwapFile(path.c_str(), *job.rule, job.mode, job.count ? &r.count : nullptr, backup));
    // Counts of a file the swap refused would describe nothing that happened.
    r.counted = job.count && r.result == 0;
    if (job.sizes) r.sizeAfter = terminal::FileSize(path);
    return r;
}

FileResult SwapOneFile(const std::string &path, const Colour &c1, const Colour &c2, KSwapMode mode) {
    const KColourRule rule = RuleOf(c1, c2);
    // Job keeps a pointer to rule, which lives until the call returns. The braces go by Job's
    // field order: dry run, count, sizes, suffix.
    return ProcessOneFile(path, {&rule, mode, false, false, false, {}});
}

FileResult SwapAndCountOneFile(const std::string &path, const Colour &c1, const Colour &c2, KSwapMode mode) {
    const KColourRule rule = RuleOf(c1, c2);
    return ProcessOneFile(path, {&rule, mode, false, true, false, {}});
}

FileResult CountOneFile(const std::string &path, const Colour &c1, const Colour &c2, KSwapMode mode) {
    const KColourRule rule = RuleOf(c1, c2);
    return ProcessOneFile(path, {&rule, mode, true, true, false, {}});
}

// A file of 15,054 bytes with 100 by 50 pixels costs 15,054 + 3 * 5,000 = 30,054. The sides are
// widened before multiplying, as their product can pass 32 bits.
uint64_t MemoryCost(const std::string &path, bool keepAccessTime) {
    constexpr uint64_t kUnknown = UINT64_MAX;
    const int64_t bytes = terminal::FileSize(path);
    int32_t width = 0, height = 0;
    if (bytes < 0 || !KPeek(path.c_str(), width, height, keepAccessTime).Ok() || width <= 0 || height <= 0)
        return kUnknown;
    // Three planes of a byte per pixel, and the file's own bytes read whole.
    return static_cast<uint64_t>(bytes) + 3 * static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
}

std::vector<FileResult> SwapFiles(const std::vector<std::string> &paths, const Colour &c1, const Colour &c2,
                                  unsigned jobs, const BatchEvents &events, const ProcessFile &process,
                                  const SmallFiles &small) {
    const size_t n = paths.size();
    constexpr size_t kNone = static_cast<size_t>(-1);

    // A later mention of a file waits for the one before it: each mention is
    // ready only when its predecessor has finished.
    std::vector<size_t> successor(n, kNone);
    // Lowest index first, since results are reported in that order.
    std::priority_queue<size_t, std::vector<size_t>, std::greater<size_t>> ready;
    {
        std::unordered_map<std::string, size_t> lastMention;
        for (size_t i = 0; i < n; ++i) {
            // For a, b, a, a the queue starts with 0 and 1, successor[0] is 2 and successor[2] is
            // 3: a chain, not two files waiting on the first.
            auto [it, first] = lastMention.try_emplace(KFileKey(paths[i]), i);
            if (first) {
                ready.push(i);
            } else {
                successor[it->second] = i;
                it->second = i;
            }
        }
    }

    std::vector<FileResult> results(n);
    std::vector<char> finished(n, 0);
    // unstarted also counts later mentions not yet ready, so a worker that finds ready empty waits
    // for them instead of leaving.
    size_t unstarted = n, finishedCount = 0;
    std::mutex mutex;
    std::condition_variable workReady, resultReady;

    const unsigned cpuJobs = std::max(jobs, 1u);
    const bool overlap = small.extra > 0 && small.cost;
    size_t running = 0;
    std::condition_variable slotFree;
    auto scheduled = [&] {
        if (events.scheduled) events.scheduled(ready.size(), running);
    };
    auto worker = [&] {
        std::unique_lock lock(mutex);
        for (;;) {
            workReady.wait(lock, [&] { return !ready.empty() || unstarted == 0; });
            if (ready.empty() || ksig::Stopping()) return;
            size_t i = ready.top();
            ready.pop();
            if (--unstarted == 0) workReady.notify_all();
            if (overlap) {
                // Asked outside the lock: it reads the file's header. A file
                // that cannot be weighed is taken as big.
                lock.unlock();
                bool isSmall = false;
                try {
                    isSmall = small.cost(paths[i]) <= small.eachBytes;
                } catch (const std::bad_alloc &) {
                }
                lock.lock();
                // With 4 jobs and 2 extra, a big file starts while fewer than 4 run, a small one
                // while fewer than 6 do.
                slotFree.wait(
                    lock, [&] { return running < cpuJobs || (isSmall && running < cpuJobs + small.extra); });
                // A file dropped here is not marked finished, so the calling thread's wait relies
                // on the stop ending the program.
                if (ksig::Stopping()) return;
            }
            ++running;
            scheduled();
            lock.unlock();
            FileResult r;
            try {
                r = process(paths[i], c1, c2);
            } catch (const std::bad_alloc &) {
                r = {1, kfNoMemory};
            }
            lock.lock();
            results[i] = r;
            finished[i] = 1;
            ++finishedCount;
            --running;
            // All are woken, because one waiter may hold a big file that still cannot start and
            // another a small one that can.
            slotFree.notify_all();
            if (successor[i] != kNone) {
                ready.push(successor[i]);
                workReady.notify_one();
            }
            scheduled();
            resultReady.notify_one();
        }
    };

    const unsigned wanted = static_cast<unsigned>(std::min<size_t>(cpuJobs + (overlap ? small.extra : 0), n));
    // Declared after the state they use, so they are joined before it goes.
    std::vector<std::jthread> workers;
    workers.reserve(wanted);
    for (unsigned w = 0; w < wanted; ++w) {
        try {
            workers.emplace_back(worker);
        } catch (const std::system_error &) {
            break;  // go on with the workers there are
        }
    }
    if (workers.empty() && n > 0) worker();  // no thread at all: do it here

    size_t emitted = 0;
    if (events.progress && n > 0) events.progress(0, 0);
    // If files 1 and 2 finish first, emitted stays 0; once file 0 is done it moves to 3 and the
    // three are reported together.
    while (emitted < n) {
        size_t from = emitted, done;
        {
            std::unique_lock lock(mutex);
            auto arrived = [&] { return finished[emitted] != 0; };
            if (events.progressMillis > 0)
                resultReady.wait_for(lock, std::chrono::milliseconds(events.progressMillis), arrived);
            else
                resultReady.wait(lock, arrived);
            while (emitted < n && finished[emitted]) ++emitted;
            done = finishedCount;
        }
        // Results up to emitted are final: report them without the lock.
        if (events.result)
            for (size_t i = from; i < emitted; ++i) events.result(i, results[i]);
        // After the last result emitted equals n, so the callback gets an index one past the last
        // file.
        if (events.progress) events.progress(done, emitted);
    }
    return results;
}

}  // namespace swapcli
