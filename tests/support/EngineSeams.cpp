/*
 * Answers the engine's hooks from settings that a test can change while the engine runs. The
 * setters store a flag or a function pointer in an atomic, and each hook call loads it afresh, so
 * a change holds from the next call on any thread. One Seams object is registered during static
 * initialisation and serves the whole binary.
 */
#include "EngineSeams.h"

#include <atomic>
#include <cstdio>

namespace engineseam {

namespace {

std::atomic<StageHook> stageHook{nullptr};
std::atomic<bool> unnamedTemp{true};
std::atomic<size_t> ticketsHeld{0};
std::atomic<ReadFault> readFault{nullptr};
// The stream whose last read the fault failed, per thread as reads are.
thread_local FILE *failedStream = nullptr;
#if defined(_WIN32)
std::atomic<WriteFault> writeFault{nullptr};
std::atomic<ReplaceFileCall> replaceFile{nullptr};
#endif

class Seams final : public kseam::Hooks {
public:
    void At(Stage stage, const char *path) override {
        // Loaded once into a local, so a setter on another thread cannot turn the pointer null
        // between the test and the call.
        if (const StageHook hook = stageHook.load()) hook(stage, path);
    }
    bool UnnamedTemp() override { return unnamedTemp.load(); }
    void TicketTaken() override { ++ticketsHeld; }
    void TicketGivenBack() override { --ticketsHeld; }
    long long Read(FILE *stream, uint64_t offset, size_t n) override {
        const ReadFault fault = readFault.load();
        const long long answer = fault ? fault(offset, n) : -1;
        // An answer of -2 marks this stream as failed for FailedRead; another answer on the same
        // thread clears the mark, so it speaks of the latest read alone.
        if (stream) failedStream = answer == -2 ? stream : nullptr;
        return answer;
    }
    bool FailedRead(FILE *stream) override { return stream == failedStream; }
#if defined(_WIN32)
    unsigned long Write(bool original, unsigned long long offset) override {
        const WriteFault fault = writeFault.load();
        return fault ? fault(original, offset) : 0;
    }
    bool Replace(const wchar_t *replaced, const wchar_t *replacement, const wchar_t *backup,
                 unsigned long &error) override {
        const ReplaceFileCall call = replaceFile.load();
        // With false, error is left untouched and the system's own replacement goes ahead.
        if (!call) return false;
        error = call(replaced, replacement, backup);
        return true;
    }
#endif
};

Seams seams;
// Before main, so before any swap of the binary.
[[maybe_unused]] const bool installed = (kseam::Install(&seams), true);

}  // namespace

void SetStageHook(StageHook hook) {
    stageHook.store(hook);
}

void SetUnnamedTemp(bool allowed) {
    unnamedTemp.store(allowed);
}

size_t TicketsHeld() {
    return ticketsHeld.load();
}

void SetReadFault(ReadFault fault) {
    readFault.store(fault);
}

#if defined(_WIN32)
void SetWriteFault(WriteFault fault) {
    writeFault.store(fault);
}

void SetReplaceFile(ReplaceFileCall call) {
    replaceFile.store(call);
}
#endif

}  // namespace engineseam
