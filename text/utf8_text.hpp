// UTF-8 read one sequence at a time, turned into the UTF-16 that a Windows
// console is given, and names quoted for a terminal. Pure string work,
// built on every host so that its tests run everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace text {

// The length of the UTF-8 sequence that starts `text`, with its code point
// in `code_point`; 0 when it is not a valid sequence (a stray continuation
// byte, an overlong form, a surrogate, past U+10FFFF, or cut short).
std::size_t utf8_sequence(std::string_view text, std::uint32_t& code_point);

// `text` in UTF-16, with U+FFFD for each byte that does not belong to a
// valid UTF-8 sequence; characters past U+FFFF become surrogate pairs.
std::u16string utf16_text(std::string_view text);

// UTF-16 `units` in UTF-8, with U+FFFD for each unit of a surrogate that is
// not one of a pair.
std::string utf8_text(std::u16string_view units);

// A name as the plain lines and the messages show it, as ls's shell-escape
// style writes names: bare when no character in it means anything to a
// POSIX shell; otherwise quoted, in '...' (or "..." for a name whose only
// such character besides blanks is a quote), and in the shell's $'...' form
// where it holds a control character (C0, DEL, C1) or a byte that is not
// UTF-8, with \n, \t, \r, \e, \a, \\ and \' for those and \xHH for
// every other control or invalid byte. So a name stays on one line, cannot
// drive the terminal, cannot be mistaken for another, and pastes back into
// a shell as the same name. An empty name is ''. On Windows a backslash,
// the path separator, stands bare too.
std::string shown_name(std::string_view name);

// The same, never bare: '--jsn' for an option named in a message.
std::string quoted_name(std::string_view name);

// A name as cmd.exe reads it back, which is how shown_name writes names on
// Windows: bare when no character in it means anything to cmd, otherwise
// in "...", inside which cmd takes every character as it stands but two:
// % (a variable in a batch file) and ! (one under delayed expansion), which
// no quoting carries and which stand as they are. A Windows name holds no
// " and no control character: an argument with a ", a control character, a
// byte that is not UTF-8 or an invisible one is written in the $'...' form
// as on POSIX, so that it forges no line and ends no quoting. An empty name
// is "".
std::string cmd_shown_name(std::string_view name);

} // namespace text
