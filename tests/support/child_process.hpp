// Runs a program as a child process with its standard streams on pipes, for
// command-line tests of the real binary. Every wait has a deadline; a child
// still running at the end is killed.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace test_support {

using std::chrono::milliseconds;

class ChildProcess {
  public:
    // Starts `argv[0]` with the arguments `argv[1...]` (UTF-8).
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ChildProcess(ChildProcess&&) = delete;
    ChildProcess& operator=(ChildProcess&&) = delete;

    void write_stdin(std::string_view text);
    void close_stdin();

    // Waits until the child's standard output contains `text`.
    bool wait_for_stdout(std::string_view text, milliseconds timeout);

    // Waits for the child to end and returns its exit status; kills it and
    // returns nothing when the time is up. Later calls give the same answer.
    std::optional<int> wait_for_exit(milliseconds timeout);

#ifndef _WIN32
    // The child's process id, for looking at it in /proc or signalling it.
    [[nodiscard]] int pid() const;
#endif

    // Everything the child wrote so far.
    std::string stdout_text() const;
    std::string stderr_text() const;

    struct Native; // the host's handles
    struct NativeDeleter {
        void operator()(Native* native) const;
    };

  private:
    void collect(std::size_t stream_number);

    std::unique_ptr<Native, NativeDeleter> native_;
    mutable std::mutex mutex_;
    std::condition_variable output_arrived_;
    std::array<std::string, 2> output_;
    std::array<std::thread, 2> readers_;
    bool ended_ = false;
    std::optional<int> exit_status_; // nothing: killed
};

struct RunResult {
    std::optional<int> exit_status; // nothing: killed at the deadline
    std::string out;
    std::string err;
};

// The running program's own file, for finding programs built beside it.
std::filesystem::path this_program(const char* argv0);

// A path as the UTF-8 the child-process helpers take.
std::string utf8(const std::filesystem::path& path);

// The program `name` built beside the running test program.
std::filesystem::path program_beside(const char* argv0, const char* name);

// The command line that starts `program`: the program itself, behind the
// emulator that a cross build on a POSIX host runs it with.
std::vector<std::string> program_command(const std::filesystem::path& program);

// `command` started by a POSIX shell after `setup` (a redirection, a ulimit),
// as `sh -c 'SETUP exec "$@"'` does: the program itself then runs in the
// state the setup left.
std::vector<std::string> in_shell(const std::string& setup,
                                  const std::vector<std::string>& command);

// `command` run where /proc is not mounted, as in a container or a chroot
// without it: in a mount namespace of its own, with an empty file system
// over /proc (util-linux's unshare; it takes root).
std::vector<std::string> without_proc(const std::vector<std::string>& command);

// `command` run by a user who is not root: where this process is root, by
// the user nobody (util-linux's setpriv, which then starts it with no
// other group); as it stands otherwise.
std::vector<std::string> as_non_root(const std::vector<std::string>& command);

// Why without_proc cannot work here; null where it can. Tried once.
const char* cannot_hide_proc();

// Runs `argv` to its end with `input` on its standard input, then closed.
RunResult run(const std::vector<std::string>& argv, std::string_view input,
              milliseconds timeout);

#ifdef _WIN32
// An argument that goes on the command line exactly as `typed`, quotes and
// all, where the others are quoted only as they need: for a program that
// tells the words a user quoted from those they did not.
std::string typed_verbatim(const std::string& typed);
#endif

#ifndef _WIN32
// Runs `argv` to its end with its standard output a pipe that nobody reads
// any more and returns its exit status: 128 + the signal that ended it.
int run_with_stdout_closed(const std::vector<std::string>& argv);

// The state the kernel shows for process `pid` ('R' running, 'S' asleep in
// a call, 'D' asleep and not to be woken, 'Z' gone and not yet waited
// for...), read from /proc; '\0' when it cannot be read.
char process_state(int pid);
#endif

} // namespace test_support
