// POSIX side of ChildProcess: posix_spawn with three pipes.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

#include "tests/support/child_process_native.hpp"

extern char** environ;

namespace test_support {

struct ChildProcess::Native {
    pid_t pid = -1;
    int stdin_fd = -1;
    int output_fd[2] = {-1, -1};
};

void ChildProcess::NativeDeleter::operator()(Native* native) const {
    for (int fd : native->output_fd) {
        if (fd >= 0) {
            close(fd);
        }
    }
    delete native;
}

namespace {

void make_pipe(int fds[2]) {
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
}

} // namespace

ChildProcess::Native* start_native(const std::vector<std::string>& argv) {
    // A child that ends before reading its input must not kill the test.
    signal(SIGPIPE, SIG_IGN);
    int in[2];
    int out[2];
    int err[2];
    make_pipe(in);
    make_pipe(out);
    make_pipe(err);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);

    std::vector<char*> arguments;
    for (const std::string& argument : argv) {
        arguments.push_back(const_cast<char*>(argument.c_str()));
    }
    arguments.push_back(nullptr);

    auto* native = new ChildProcess::Native;
    const int spawned = posix_spawn(&native->pid, arguments[0], &actions,
                                    nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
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

void close_native_stdin(ChildProcess::Native& child) {
    if (child.stdin_fd >= 0) {
        close(child.stdin_fd);
        child.stdin_fd = -1;
    }
}

long read_native_output(ChildProcess::Native& child, int stream_number,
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

std::optional<int> wait_native(ChildProcess::Native& child,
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

void kill_native(ChildProcess::Native& child) {
    kill(child.pid, SIGKILL);
    int status = 0;
    waitpid(child.pid, &status, 0);
}

std::filesystem::path this_program(const char* argv0) {
    return std::filesystem::absolute(argv0);
}

} // namespace test_support
