// Names and other text from outside (file names, a host's reasons) as a
// terminal is shown them: control characters cannot move the cursor, clear
// the screen, set a window's title or split a line.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace korvus::files {

// The text with every control character (00h-1Fh, 7Fh, and 9Bh, which some
// terminals take as the start of a sequence) shown as '?'.
std::string without_control_characters(std::string_view text);

// The text as it may be written to stream: without control characters when
// the stream is a terminal, as it is otherwise (a pipe or a file gets the
// bytes unchanged). Every program prints names through it.
std::string shown_on(std::FILE* stream, std::string_view text);

}  // namespace korvus::files
