// A program run with its standard error on a terminal, as a person at a
// console sees it, and its standard output on a pipe, as a script reads it:
// the terminal is a pseudo-terminal whose other end the test reads. POSIX
// only.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/child_process.hpp"

namespace test_support {

// The terminal's width: `columns` from the start (0: as a new
// pseudo-terminal is, with no width set), and `later_columns`, where not 0,
// from the moment the first output has come in on it, as a window resized.
struct TerminalWidth {
    unsigned short columns = 0;
    unsigned short later_columns = 0;
};

// Runs `argv` to its end with standard input closed; `err` of the result is
// everything written to the terminal. Killed at the deadline, with no
// status then.
RunResult run_with_terminal_stderr(const std::vector<std::string>& argv,
                                   milliseconds timeout,
                                   TerminalWidth width = {});

// The same, with `signal` sent to the program once the terminal has shown
// something; a program the signal ends has 128 + `signal` for its status.
RunResult run_with_terminal_stderr_interrupted(
    const std::vector<std::string>& argv, milliseconds timeout, int signal);

// The same with the two swapped: standard output on the terminal, whose
// bytes are `out` of the result, and standard error on a pipe.
RunResult run_with_terminal_stdout(const std::vector<std::string>& argv,
                                   milliseconds timeout,
                                   TerminalWidth width = {});

} // namespace test_support
