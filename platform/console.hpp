// The console the programs write to: text that shows right on it, whether a
// person watches it, the help switch of the host's console programs, and
// writes that fail without ending the process.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>

namespace platform {

// Writes `text` (UTF-8) to `stream`, standard output or standard error.
// Where the stream is a Windows console, the text goes to it as UTF-16
// (WriteConsoleW), so that every name shows right whatever the console's
// code page; anywhere else, a file or a pipe on Windows and everything on
// POSIX, the bytes go through the stream as they are. Returns false when
// the write failed.
bool write_text(std::FILE* stream, std::string_view text);

// True when write_text sends what is written to `stream` as UTF-16: the
// stream is a Windows console.
bool writes_utf16(std::FILE* stream);

// True when `stream` is a terminal (on Windows, a console): a person is
// likely to watch it.
bool is_terminal(std::FILE* stream);

// How many columns the terminal behind `stream` shows now (TIOCGWINSZ; the
// console window's width on Windows); 0 where it does not say, as for a
// file or a pipe.
std::size_t terminal_columns(std::FILE* stream);

// True when `stream` is a terminal that shows colour written as ANSI escape
// sequences: on POSIX one whose TERM is set and not "dumb"; on Windows a
// console that takes such sequences once asked to
// (ENABLE_VIRTUAL_TERMINAL_PROCESSING), which this asks. Whether the user
// wants colour (NO_COLOR) is the program's to ask.
bool shows_colour(std::FILE* stream);

// The argument that asks a console program for its help where that is the
// custom ("/?" on Windows); null where it is not, as on POSIX, where "/?"
// is a path like any other.
#ifdef _WIN32
inline constexpr const char* kHelpSwitch = "/?";
#else
inline constexpr const char* kHelpSwitch = nullptr;
#endif

// Makes a failed write, or a length the system refuses, come back as an
// error from the call instead of ending the process: POSIX signals a write to
// a closed pipe (SIGPIPE) and a length past the file-size limit (SIGXFSZ). A
// program that promises its exit status calls this first.
void survive_write_failures();

// Until the next call, an interrupt first writes `clearing` to standard
// error, to take away a line drawn in place there, and then ends the
// process as it would have: on POSIX SIGINT, SIGTERM and SIGHUP (each one
// that the process does not ignore), re-raised with its default action;
// on Windows Ctrl+C, Ctrl+Break and the console closed, handed on to the
// system's handler. An empty `clearing` writes nothing. At most 1,024 bytes
// of it are kept.
void clear_on_interrupt(std::string_view clearing);

// The second half of that alone: a write past the file-size limit fails
// with EFBIG instead of ending the process by SIGXFSZ, while a write to a
// closed pipe still ends it quietly, as a filter in a pipeline ends.
void survive_file_size_limit();

} // namespace platform
