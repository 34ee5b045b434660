// How a file name is shown on either output stream. A name is bytes, not
// text: it may hold an escape sequence that would recolour the terminal or a
// newline that would split a result line in two. One rule, whatever the
// locale:
// - a name of printable UTF-8 is shown as it is;
// - a name with a control character (C0, DEL, or C1 as UTF-8), a byte that
//   is not UTF-8, or one that begins with $' is shown quoted as $'...', the
//   form a POSIX shell reads back as the same bytes: \e \n \t \r \\ \' for
//   those characters, \xHH for every other control or stray byte, printable
//   UTF-8 as it is.
#pragma once

#include <string>
#include <string_view>

namespace kname {

std::string ShownName(std::string_view name);

// The length of the well-formed UTF-8 sequence at the start of s; 0 when
// there is none there.
size_t Utf8Length(std::string_view s);

// A name inside a message: in quotes, or in its quoted shown form when it
// holds bytes that must not reach the terminal.
std::string Quoted(const std::string &arg);

}  // namespace kname
