// A Windows command line as the C runtime splits it into words: only where
// each word is quoted, for a program that takes its words from the runtime
// and expands the wildcards in those the user did not quote, as cmd.exe
// users expect. Pure text work, built on every host.
#pragma once

#include <string_view>
#include <vector>

namespace text {

// For each word after the program's name on `line`, whether any of it
// stood between double quotes. The runtime's rules: the program's name
// ends at its closing quote or at the first blank; then blanks (spaces,
// tabs) split words outside quotes; 2N backslashes before a '"' stand for
// N and leave the quote to open or close a quoted part, 2N + 1 for N and a
// literal '"'; inside a quoted part, '""' is a literal '"'.
std::vector<bool> quoted_words(std::u16string_view line);

} // namespace text
