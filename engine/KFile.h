// Internal to the engine: the one set of read helpers every reader uses, so
// that "the file ended early" has a single meaning everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>

#include "KOutcome.h"
#include "KRgb.h"
#include "KSize.h"
#include "os/FileAccess.h"

namespace kfile {

// Each returns false when fewer bytes than asked for could be read.
bool ReadBytes(FILE *file, void *buffer, size_t count);
bool ReadU16LE(FILE *file, uint16_t &value);
bool ReadU32LE(FILE *file, uint32_t &value);

// A read that came up short: kfReadError when the system failed it,
// kfTruncated when the file ended.
int FailRead(FILE *file);
int FailRead(ReadResult result);

// Words in both languages, as a value of a reason's words.
struct Words {
    std::string english;
    std::string japanese;
};

// Values of a reason's words, taken as they are passed to Fail.
template <class T>
requires std::is_integral_v<T> KOutcome::Value ValueOf(T v) {
    KOutcome::Value value;
    if constexpr (std::is_signed_v<T>) {
        value.kind = KOutcome::Value::Kind::signedNumber;
        value.number = v;
    } else {
        value.kind = KOutcome::Value::Kind::unsignedNumber;
        value.unsignedNumber = v;
    }
    return value;
}
KOutcome::Value ValueOf(const char *name);
KOutcome::Value ValueOf(const std::string &name);
KOutcome::Value ValueOf(const Words &words);
KOutcome::Value ValueOf(KFailure reason);  // its general words, in the language asked for

// Records why the current operation failed, and returns 0 so a refusal reads
// `return kfile::Fail(kfTruncated);`.
int Fail(KFailure failure);
int Fail(KOutcome outcome);
// The same, with words naming the offending values: two printf formats, the
// English and the Japanese, whose conversions take the values in order.
template <class... Values>
int Fail(KFailure failure, const char *english, const char *japanese, const Values &...values) {
    return Fail(KOutcome(failure, english, japanese, {ValueOf(values)...}));
}
// kfTooLarge and kfDimensions, naming the width and height.
int FailTooLarge(int64_t width, int64_t height);
int FailDimensions(int64_t width, int64_t height);
// Fail(kfCopyKept), remembering where the complete result was kept.
int FailKeepingCopy(const std::string &copy);
void ClearFailure();
// What has been recorded so far in the innermost recorder.
const KOutcome &Recorded();

// Collects the failure recorded on this thread while it is the innermost
// one. Each entry into the engine holds one and hands its outcome back by
// value; a stage that asks a question of its own (would the write be
// refused?) holds one to keep that answer apart from its caller's.
class Recorder {
public:
    Recorder();
    // A recorder that takes the outcome of every recorder opened directly
    // inside it, the last one's replacing the one before: what a test opens
    // to read the outcome of a call that answers only 1 or 0.
    struct Collecting {};
    explicit Recorder(Collecting);
    ~Recorder();
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    const KOutcome &Outcome() const { return outcome_; }
    KOutcome &Outcome() { return outcome_; }

private:
    KOutcome outcome_;
    Recorder *outer_;
    bool collecting_ = false;
};

using ksize::RowStride;

}  // namespace kfile
