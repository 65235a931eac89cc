// POSIX side of ChildProcess: posix_spawn with three pipes.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/support/child_process_native.hpp"

namespace test_support {

struct ChildProcess::Native {
    pid_t pid = -1;
    int stdin_fd = -1;
    std::array<int, 2> output_fd{-1, -1};
};

// Closes the two read ends and frees the struct. The child is neither signalled nor reaped here;
// wait_native and kill_native do that.
void ChildProcess::NativeDeleter::operator()(Native* native) const {
    for (int fd : native->output_fd) {
        if (fd >= 0) {
            close(fd);
        }
    }
    delete native;
}

namespace {

// [0] is the read end, [1] the write end.
std::array<int, 2> make_pipe() {
    std::array<int, 2> fds{};
    // With O_CLOEXEC a child keeps just the copies that dup2 makes for its standard streams. If it
    // inherited the write end of its own stdin as well, it would never see the end of its input.
    if (pipe2(fds.data(), O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    return fds;
}

// Starts `argv` with `actions` applied; the result is posix_spawn's. The
// child starts with the default signal dispositions a shell would give it,
// not the SIGPIPE this process ignores.
int spawn(const std::vector<std::string>& argv,
          const posix_spawn_file_actions_t& actions, pid_t& pid) {
    // posix_spawn takes writable strings.
    std::vector<std::string> storage = argv;
    // One slot more than there are arguments: the last stays null, the terminator posix_spawn
    // looks for. Two arguments give three entries.
    std::vector<char*> arguments(storage.size() + 1, nullptr);
    std::transform(storage.begin(), storage.end(), arguments.begin(),
                   [](std::string& argument) { return argument.data(); });
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    // The program's path is taken as given, without a search through PATH. A failure comes back as
    // an error number, not through errno; 0 means started.
    const int spawned = posix_spawn(&pid, arguments[0], &actions, &attributes,
                                    arguments.data(), environ);
    posix_spawnattr_destroy(&attributes);
    return spawned;
}

} // namespace

// Runs a program whose stdout is a pipe without a reader, so that its writes there fail or raise
// SIGPIPE. The read end is closed before the child starts, which leaves no moment in which a write
// could succeed. The wait has no time limit.
int run_with_stdout_closed(const std::vector<std::string>& argv) {
    std::array<int, 2> out = make_pipe();
    close(out[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null",
                                     O_RDONLY, 0);
    pid_t pid = -1;
    const int spawned = spawn(argv, actions, pid);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        throw std::runtime_error("cannot start " + argv[0]);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gets the shell's kind of status: SIGPIPE, 13, gives 141.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Gives the child one end of each of three pipes and keeps the others in the returned Native,
// which the caller then owns. SIGPIPE stays ignored in the whole process afterwards, so that a
// write to a child that has gone returns an error that write_native_stdin can handle.
ChildProcess::Native* start_native(const std::vector<std::string>& argv) {
    // A child that ends before reading its input must not kill the test.
    static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
    const std::array<int, 2> in = make_pipe();
    const std::array<int, 2> out = make_pipe();
    const std::array<int, 2> err = make_pipe();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);

    auto* native = new ChildProcess::Native;
    const int spawned = spawn(argv, actions, native->pid);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its copies of the child's ends. While it held a write end,
    // read_native_output would never reach the end of the output; while it held in[0], a write to
    // a child that has gone could block on a full pipe instead of failing.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    native->stdin_fd = in[1];
    native->output_fd[0] = out[0];
    native->output_fd[1] = err[0];
    if (spawned != 0) {
        ChildProcess::NativeDeleter{}(native);
        throw std::runtime_error("cannot start " + argv[0]);
    }
    return native;
}

// The pipe may take part of the text, so each round drops what was written and offers the rest. A
// full pipe blocks the call until the child reads.
void write_native_stdin(ChildProcess::Native& child, std::string_view text) {
    while (!text.empty() && child.stdin_fd >= 0) {
        const ssize_t written = write(child.stdin_fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return; // the child has gone
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Closing this end is what shows the child the end of its input. The -1 makes a second call
// harmless, even if the number has since been given to another file, and turns later writes into
// no-ops.
void close_native_stdin(ChildProcess::Native& child) {
    if (child.stdin_fd >= 0) {
        close(child.stdin_fd);
        child.stdin_fd = -1;
    }
}

// Blocks until there is data or the last write end is closed. An interrupted read is tried again,
// so a negative result is a real error.
long read_native_output(ChildProcess::Native& child, std::size_t stream_number,
                        char* buffer, unsigned long size) {
    for (;;) {
        const ssize_t count =
            read(child.output_fd[stream_number], buffer, size);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        return static_cast<long>(count);
    }
}

// Polls, because waitpid has no timeout of its own. The child is checked before the clock, so a
// timeout of zero still looks once. The call that returns a status also reaps the child, so the
// status can be had only once.
std::optional<int> wait_native(const ChildProcess::Native& child,
                               std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(child.pid, &status, WNOHANG);
        if (done == child.pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status)
                                     : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

int ChildProcess::pid() const {
    return native_->pid;
}

// SIGKILL cannot be caught or ignored, and the waitpid then reaps the child so that no zombie
// stays. Call it only while the child is unreaped: after wait_native has returned a status, the
// pid may belong to another process.
void kill_native(const ChildProcess::Native& child) {
    kill(child.pid, SIGKILL);
    int status = 0;
    waitpid(child.pid, &status, 0);
}

// A relative argv0 is resolved against the current directory, so this has to run before the
// program changes it.
std::filesystem::path this_program(const char* argv0) {
    return std::filesystem::absolute(argv0);
}

char process_state(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    // "PID (NAME) STATE ...": the state follows the name's ")".
    const std::size_t name_end = line.rfind(')');
    // The name may itself contain ")", hence the search from the end: in "12 (a) b) S" the last
    // one is at 8 and the state at 10. A process that does not exist leaves the line empty and
    // gives '\0'.
    return name_end != std::string::npos && name_end + 2 < line.size()
               ? line[name_end + 2]
               : '\0';
}

} // namespace test_support
