// A program the POSIX tests start and wait for: its output goes to files in
// a folder of its own, read back once it has ended. (The Windows tests start
// theirs through windows/Child.h.)
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace testfiles {

struct Spawned {
    int status = -1;  // exit status, -1 when it ended by a signal or never started
    std::string out, err;
    long peakKiB = -1;  // its peak resident memory, where it was waited for alone
};

// Where standard error goes.
enum class ErrTo {
    ownFile,    // a file of its own, read back as err
    sameAsOut,  // the file standard output goes to
    terminal,   // a pseudo terminal, kept drained while the program runs and read back as err
};

struct SpawnWay {
    std::string cwd;                                // the folder it runs in; empty: this one's
    const std::vector<std::string> *env = nullptr;  // its environment; null: this process's
    ErrTo errTo = ErrTo::ownFile;
};

#ifndef _WIN32
// Runs argv[0], looked up in PATH when it names no folder, with argv.
Spawned Spawn(const std::vector<std::string> &argv, const SpawnWay &way = {});

// work run in a forked child, so that its peak memory is its own: 0 when it
// returned true and the peak grew by less than limitKiB meanwhile, 1 when it
// grew more, 2 when work returned false; -1 when the child did not end so.
int GrowthInChild(long limitKiB, const std::function<bool()> &work);
#endif

}  // namespace testfiles
