// Pieces of the --json lines: strings that stay valid JSON whatever bytes a
// name holds.
#pragma once

#include <string>
#include <string_view>

namespace swapcli {

// Whether text is all well-formed UTF-8.
bool IsUtf8(std::string_view text);
// text as a JSON string, quotes included: control characters escaped, a byte
// that is not UTF-8 shown as U+FFFD (see JsonBytes for the exact bytes).
std::string JsonString(std::string_view text);
// text's bytes as a JSON string of the characters U+0000 to U+00FF, one per
// byte, so that a script gets the bytes back by encoding it as Latin-1.
std::string JsonBytes(std::string_view text);

}  // namespace swapcli
