// A program the Windows tests start: its command line quoted as the runtime
// takes it apart, its output going to files in a folder of its own, and its
// peak memory read while it runs (the system tells none once it has ended).
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "os/win/WinFiles.h"

namespace testfiles {

struct ChildResult {
    DWORD status = ~0u;
    std::string out, err;
    size_t peakWorkingSet = 0, peakCommitted = 0;  // bytes
};

class Child {
public:
    // Starts exe in folder cwd; errToOut sends standard error to the same
    // file as standard output.
    Child(const std::string &exe, const std::vector<std::string> &args, const std::string &cwd,
          DWORD flags = 0, bool errToOut = false);
    HANDLE process() const { return process_.get(); }
    DWORD id() const { return id_; }
    std::string Out() const { return Text("out"); }
    // Waits for the end, reading the peaks every few milliseconds meanwhile.
    ChildResult Wait();

private:
    std::string Text(const char *name) const;

    TempDir io_;
    kwin::Handle process_;
    DWORD id_ = 0;
    bool errToOut_ = false;
};

}  // namespace testfiles
