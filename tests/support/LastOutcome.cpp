#include "LastOutcome.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Opened before the first test and closed after the last, on the main
// thread; a forked child inherits it.
class Collect : public ::testing::Environment {
public:
    void SetUp() override { last_ = std::make_unique<LastOutcome>(); }
    void TearDown() override { last_.reset(); }

private:
    std::unique_ptr<LastOutcome> last_;
};

[[maybe_unused]] ::testing::Environment *const collect = ::testing::AddGlobalTestEnvironment(new Collect);

}  // namespace

const KOutcome &KLastOutcome() {
    return kfile::Recorded();
}

KFailure KLastFailure() {
    return KLastOutcome().Reason();
}

const char *KLastFailureText() {
    thread_local std::string text;
    text = KLastOutcome().Text();
    return text.c_str();
}

const char *KLastFailureTextJa() {
    thread_local std::string text;
    text = KLastOutcome().TextJa();
    return text.c_str();
}

const char *KKeptCopy() {
    return KLastOutcome().KeptCopy().c_str();
}
