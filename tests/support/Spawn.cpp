/*
 * Runs a program or a function in a child process and hands back how it ended. Spawn queues file
 * actions that redirect the child's output, starts it, waits, and only then reads the files back,
 * while its temporary folder still exists. With a pseudo terminal the wait becomes a loop that
 * alternates between checking the child and reading the terminal. GrowthInChild forks instead and
 * passes its verdict through the exit status.
 */
#include "Spawn.h"

#ifndef _WIN32
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "TestFiles.h"

extern char **environ;

namespace testfiles {

namespace {

// The pointers lead into the strings themselves, so the vector must outlive them and stay
// unchanged; the closing null marks the end of argv and envp.
std::vector<char *> Pointers(std::vector<std::string> &strings) {
    std::vector<char *> pointers;
    for (std::string &s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

std::string Text(const std::string &path) {
    const Bytes bytes = ReadAll(path);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

Spawned Spawn(const std::vector<std::string> &argv, const SpawnWay &way) {
    TempDir io;
    const std::string outPath = io / "out", errPath = io / "err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!way.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, way.cwd.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int master = -1;
    switch (way.errTo) {
        case ErrTo::ownFile:
            posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0600);
            break;
        case ErrTo::sameAsOut:
            // File actions run in the order added, so descriptor 1 is already the output file
            // here; the duplicate shares its offset, and neither stream overwrites the other.
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
            break;
        case ErrTo::terminal:
            master = posix_openpt(O_RDWR | O_NOCTTY);
            EXPECT_GE(master, 0);
            EXPECT_EQ(grantpt(master), 0);
            EXPECT_EQ(unlockpt(master), 0);
            posix_spawn_file_actions_addopen(&actions, 2, ptsname(master), O_RDWR | O_NOCTTY, 0);
            break;
    }
    std::vector<std::string> args = argv;
    std::vector<std::string> env;
    if (way.env) env = *way.env;
    const std::vector<char *> argp = Pointers(args), envp = Pointers(env);

    Spawned run;
    pid_t pid;
    const int spawned = posix_spawnp(&pid, argv.at(0).c_str(), &actions, nullptr, argp.data(),
                                     way.env ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0) << argv[0];
    if (spawned != 0) {
        if (master >= 0) close(master);
        return run;
    }
    std::string terminalText;
    const auto drain = [&](int timeoutMs) {
        pollfd p{master, POLLIN, 0};
        char buf[4096];
        while (poll(&p, 1, timeoutMs) > 0 && (p.revents & POLLIN)) {
            const ssize_t got = read(master, buf, sizeof buf);
            if (got <= 0) break;
            terminalText.append(buf, static_cast<size_t>(got));
        }
    };
    int wstatus = 0;
    if (master >= 0) {
        // Keep the terminal drained so the program never blocks on it.
        while (waitpid(pid, &wstatus, WNOHANG) == 0) drain(20);
        // Text written between the last drain and the exit still waits in the terminal; a timeout
        // of 0 takes it without delay.
        drain(0);
        close(master);
    } else {
        rusage usage{};
        if (wait4(pid, &wstatus, 0, &usage) == pid) run.peakKiB = usage.ru_maxrss;
    }
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    run.out = Text(outPath);
    run.err = way.errTo == ErrTo::ownFile ? Text(errPath) : way.errTo == ErrTo::terminal ? terminalText : "";
    return run;
}

// ru_maxrss is a high-water mark, so only growth beyond the child's earlier peak counts: with a
// limit of 4000, a peak going from 50000 to 53000 gives 0, and growth of exactly 4000 gives 1.
int GrowthInChild(long limitKiB, const std::function<bool()> &work) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        const bool ok = work();
        getrusage(RUSAGE_SELF, &after);
        // _exit skips the exit handlers and stdio buffers copied from the parent, which would
        // otherwise run or be written twice.
        if (!ok) _exit(2);
        _exit(after.ru_maxrss - before.ru_maxrss < limitKiB ? 0 : 1);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace testfiles
#endif
