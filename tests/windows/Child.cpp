/*
 * Runs a program with its output sent to files under io_ and collects what it printed, its exit
 * status and its peak memory. The constructor starts the process and keeps its handle; Wait polls
 * that handle until the process ends, then reads the files back. Files, unlike pipes, cannot fill
 * up and stall the child while nobody reads.
 */
#include "Child.h"

#include <gtest/gtest.h>
// After windows.h, which it needs.
#include <psapi.h>

#include <algorithm>

namespace testfiles {

namespace {

std::wstring Wide(const std::string &utf8) {
    std::wstring wide;
    EXPECT_TRUE(kwin::Wide(utf8, wide));
    return wide;
}

// The handle must be inheritable, and CreateProcessW must also be told to inherit handles, or the
// child could not write to it.
HANDLE Inheritable(const std::string &path) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

Child::Child(const std::string &exe, const std::vector<std::string> &args, const std::string &cwd,
             DWORD flags, bool errToOut)
    : errToOut_(errToOut) {
    std::wstring line = L"\"" + Wide(exe) + L"\"";
    // Quotes keep spaces inside one argument: a.exe with "x y" becomes "a.exe" "x y".
    for (const std::string &arg : args) line += L" \"" + Wide(arg) + L"\"";
    kwin::Handle out(Inheritable(io_ / "out")), err(errToOut ? nullptr : Inheritable(io_ / "err"));
    STARTUPINFOW start = {};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = out.get();
    // With errToOut both streams share one handle and so one file position, and neither overwrites
    // the other.
    start.hStdError = errToOut ? out.get() : err.get();
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write into the command line, so it gets the string's own buffer.
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, nullptr, Wide(cwd).c_str(),
                        &start, &process)) {
        ADD_FAILURE() << "cannot start " << exe << ": " << GetLastError();
        return;
    }
    CloseHandle(process.hThread);
    process_ = process.hProcess;
    id_ = process.dwProcessId;
}

ChildResult Child::Wait() {
    ChildResult result;
    // A process that did not start gives the default result; the constructor has already reported
    // the failure.
    if (!process_) return result;
    // Read at once as well, for a program that ends within the first wait.
    do {
        PROCESS_MEMORY_COUNTERS counters = {};
        counters.cb = sizeof counters;
        if (GetProcessMemoryInfo(process_.get(), &counters, sizeof counters)) {
            result.peakWorkingSet = std::max(result.peakWorkingSet, counters.PeakWorkingSetSize);
            result.peakCommitted = std::max(result.peakCommitted, counters.PeakPagefileUsage);
        }
    } while (WaitForSingleObject(process_.get(), 5) == WAIT_TIMEOUT);
    GetExitCodeProcess(process_.get(), &result.status);
    result.out = Text("out");
    result.err = errToOut_ ? "" : Text("err");
    return result;
}

std::string Child::Text(const char *name) const {
    const Bytes bytes = ReadAll(io_ / name);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace testfiles
