/*
 * Calls the tool as a function with two scratch files as its output streams, then reads both back
 * into the Outcome.
 */
#include "InProcess.h"

#include <cstdio>

#include "SwapTool.h"
#include "TestFiles.h"

namespace clitest {

namespace {

std::string Drain(FILE *f) {
    std::string text;
    // Writing left the position at the end, so reading must start over.
    std::rewind(f);
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
    return text;
}

}  // namespace

Outcome RunTool(const std::vector<std::string> &args) {
    FILE *out = testfiles::ScratchFile(), *err = testfiles::ScratchFile();
    const int status = swapcli::RunSwapTool(args, out, err, false);
    // Each stream is drained once only, since Drain closes it.
    return {status, Drain(out), Drain(err)};
}

Outcome RunTool(swapcli::Language language, const std::vector<std::string> &args) {
    FILE *out = testfiles::ScratchFile(), *err = testfiles::ScratchFile();
    const int status = swapcli::RunSwapTool(args, out, err, false, language);
    return {status, Drain(out), Drain(err)};
}

}  // namespace clitest
