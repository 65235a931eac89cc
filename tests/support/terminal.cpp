/*
 * Runs a program in a forked child with one output on a pseudo-terminal and the other on a pipe,
 * and collects both. The public functions are thin callers of one helper, which prepares the
 * terminal, forks, reads both ends in a poll loop and then reaps the child. The helper puts the
 * terminal's bytes in err and the pipe's in out, whichever descriptor the terminal stands for, so
 * the caller for standard output swaps them.
 */
#include "tests/support/terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace test_support {

namespace {

void set_columns(int terminal, unsigned short columns) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    if (ioctl(terminal, TIOCSWINSZ, &size) != 0) {
        throw std::runtime_error("the terminal's width cannot be set");
    }
}

// Runs `argv` with the terminal as the descriptor `on_terminal` (1 or 2)
// and a pipe as the other; `err` of the result is what the terminal got.
// Where `interrupt` is not 0, that signal is sent once the terminal has
// shown something.
RunResult run_with_terminal(const std::vector<std::string>& argv,
                            milliseconds timeout, TerminalWidth width,
                            int on_terminal, int interrupt = 0) {
    // The other end cannot be opened before grantpt and unlockpt. O_NOCTTY keeps the terminal from
    // becoming the test process's own, and O_CLOEXEC keeps this end out of the program.
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) {
        throw std::runtime_error("no pseudo-terminal");
    }
    // Set before the fork, so that the program finds the width at its first look.
    if (width.columns != 0) {
        set_columns(terminal, width.columns);
    }
    const std::string side = ptsname(terminal);
    std::array<int, 2> out{};
    // Both ends close at exec; the copy dup2 makes does not inherit the flag and stays open in the
    // program.
    if (pipe2(out.data(), O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // execv wants writable char pointers and a null after the last, so args points into this copy,
    // which must stay unchanged until the exec.
    std::vector<std::string> words = argv;
    std::vector<char*> args(words.size() + 1, nullptr);
    std::transform(words.begin(), words.end(), args.begin(),
                   [](std::string& word) { return word.data(); });
    const pid_t child = fork();
    if (child == 0) {
        // A session of its own, whose terminal this is.
        setsid();
        // On Linux a session leader without a terminal gets the first one it opens as its
        // controlling terminal, so this has to follow setsid.
        const int err = open(side.c_str(), O_RDWR);
        const int in = open("/dev/null", O_RDONLY);
        // 3 - on_terminal is the other output: 1 where the terminal is 2, and 2 where it is 1.
        if (err < 0 || in < 0 || dup2(in, 0) < 0 ||
            dup2(out[1], 3 - on_terminal) < 0 || dup2(err, on_terminal) < 0) {
            _exit(127);
        }
        // The terminal passes bytes as they are: no CR added before LF.
        termios mode{};
        if (tcgetattr(on_terminal, &mode) == 0) {
            mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
            static_cast<void>(tcsetattr(on_terminal, TCSANOW, &mode));
        }
        // An ignored signal stays ignored across exec, so the default is restored whatever the
        // test process had set.
        static_cast<void>(std::signal(SIGPIPE, SIG_DFL));
        execv(args[0], args.data());
        _exit(127);
    }
    // While this process held a write end, the pipe would never report its end.
    close(out[1]);
    RunResult result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::array<pollfd, 2> ends{{{out[0], POLLIN, 0}, {terminal, POLLIN, 0}}};
    bool out_open = true;
    bool terminal_open = true;
    int status = 0;
    bool ended = false;
    while (out_open || terminal_open) {
        const auto left = std::chrono::duration_cast<milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            // The wait after the loop still reaps the child.
            kill(child, SIGKILL);
            break;
        }
        // poll passes over a negative descriptor and sets its revents to 0.
        ends[0].fd = out_open ? out[0] : -1;
        ends[1].fd = terminal_open ? terminal : -1;
        // At most 50 ms a round, so that the deadline and the child's end are noticed even when
        // nothing is written.
        if (poll(ends.data(), ends.size(), 50) < 0) {
            break;
        }
        std::array<char, 4096> chunk{};
        // Not tested for POLLIN alone: a closed pipe may report only POLLHUP, and the read of 0
        // bytes is what ends it.
        if (out_open && ends[0].revents != 0) {
            const ssize_t count = read(out[0], chunk.data(), chunk.size());
            if (count > 0) {
                result.out.append(chunk.data(),
                                  static_cast<std::size_t>(count));
            } else {
                out_open = false;
            }
        }
        if (terminal_open && ends[1].revents != 0) {
            // Once the program and all it started are gone, reading the
            // terminal's other end fails with EIO.
            const ssize_t count = read(terminal, chunk.data(), chunk.size());
            if (count > 0) {
                result.err.append(chunk.data(),
                                  static_cast<std::size_t>(count));
                // Both this and the signal below are set to 0 after use, so each happens once, at
                // the first output.
                if (width.later_columns != 0) {
                    set_columns(terminal, width.later_columns);
                    width.later_columns = 0;
                }
                if (interrupt != 0) {
                    kill(child, interrupt);
                    interrupt = 0;
                }
            } else {
                terminal_open = false;
            }
        }
        if (!ended && waitpid(child, &status, WNOHANG) == child) {
            ended = true;
        }
        // The terminal may stay open after the program, held by something it started, so the loop
        // does not wait for its EIO.
        if (ended && !out_open) {
            // Whatever the terminal still holds has been read by now, or
            // comes in the next round.
            std::array<char, 4096> rest{};
            ssize_t count = 0;
            // Asked with no wait first, so the read cannot block; if the terminal was closed
            // above, its descriptor is -1 and poll gives 0.
            while (poll(&ends[1], 1, 0) > 0 &&
                   (count = read(terminal, rest.data(), rest.size())) > 0) {
                result.err.append(rest.data(), static_cast<std::size_t>(count));
            }
            break;
        }
    }
    // Reached when both ends closed before the child was seen to end, or after the kill at the
    // deadline.
    if (!ended && waitpid(child, &status, 0) == child) {
        ended = true;
    }
    close(out[0]);
    close(terminal);
    // Signals are reported as a shell does: SIGINT, 2, gives 130. After SIGKILL exit_status keeps
    // its initial value.
    if (ended && WIFEXITED(status)) {
        result.exit_status = WEXITSTATUS(status);
    } else if (ended && WIFSIGNALED(status) && WTERMSIG(status) != SIGKILL) {
        result.exit_status = 128 + WTERMSIG(status);
    }
    return result;
}

} // namespace

RunResult run_with_terminal_stderr(const std::vector<std::string>& argv,
                                   milliseconds timeout, TerminalWidth width) {
    return run_with_terminal(argv, timeout, width, 2);
}

RunResult run_with_terminal_stderr_interrupted(
    const std::vector<std::string>& argv, milliseconds timeout, int signal) {
    return run_with_terminal(argv, timeout, {}, 2, signal);
}

RunResult run_with_terminal_stdout(const std::vector<std::string>& argv,
                                   milliseconds timeout, TerminalWidth width) {
    RunResult result = run_with_terminal(argv, timeout, width, 1);
    // The helper left the terminal's bytes in err, though here they are standard output.
    std::swap(result.out, result.err);
    return result;
}

} // namespace test_support
