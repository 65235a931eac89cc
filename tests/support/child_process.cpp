/*
 * Starts a child and drains its output on two threads, one per stream, while the caller feeds its
 * input and waits for text or for the end. The output strings are shared under a mutex; the exit
 * status and the ended flag have no lock, so calls that wait for the exit belong on one thread.
 * Once wait_for_exit has joined the readers, the collected text is final. The helpers after the
 * class build argument lists that wrap a command, and run takes such a list from start to exit
 * status.
 */
#include "tests/support/child_process.hpp"

#include <algorithm>
#include <stdexcept>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "tests/support/child_process_native.hpp"

namespace test_support {

// The threads start in the body, when the mutex, the condition variable and the strings they use
// already exist.
ChildProcess::ChildProcess(const std::vector<std::string>& argv)
    : native_(start_native(argv)) {
    for (std::size_t i = 0; i < readers_.size(); ++i) {
        readers_[i] = std::thread([this, i] { collect(i); });
    }
}

// With a zero timeout a child still running is killed, and the readers are joined, since
// destroying a joinable std::thread would terminate the test program.
ChildProcess::~ChildProcess() {
    static_cast<void>(wait_for_exit(milliseconds(0)));
    close_native_stdin(*native_);
}

void ChildProcess::collect(std::size_t stream_number) {
    std::array<char, 4096> chunk{};
    for (;;) {
        // The read can block, so it is made without the lock; otherwise a silent child would hold
        // up everyone who asks for its text.
        const long count = read_native_output(*native_, stream_number,
                                              chunk.data(), chunk.size());
        if (count <= 0) {
            return;
        }
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            output_[stream_number].append(chunk.data(),
                                          static_cast<std::size_t>(count));
        }
        output_arrived_.notify_all();
    }
}

void ChildProcess::write_stdin(std::string_view text) {
    write_native_stdin(*native_, text);
}

void ChildProcess::close_stdin() {
    close_native_stdin(*native_);
}

bool ChildProcess::wait_for_stdout(std::string_view text,
                                   milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return output_arrived_.wait_for(lock, timeout, [&] {
        return output_[0].find(text) != std::string::npos;
    });
}

std::optional<int> ChildProcess::wait_for_exit(milliseconds timeout) {
    if (!ended_) {
        exit_status_ = wait_native(*native_, timeout);
        if (!exit_status_) {
            // The kill must come before the joins: a reader stays in its read as long as a living
            // child holds the pipe open.
            kill_native(*native_);
        }
        ended_ = true;
        // The pipes end with the child; wait for the last bytes.
        for (std::thread& reader : readers_) {
            reader.join();
        }
    }
    return exit_status_;
}

std::string ChildProcess::stdout_text() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return output_[0];
}

std::string ChildProcess::stderr_text() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return output_[1];
}

RunResult run(const std::vector<std::string>& argv, std::string_view input,
              milliseconds timeout) {
    ChildProcess child(argv);
    // The readers are already draining the output, so a child that writes a lot before it has read
    // all its input does not stall both sides.
    child.write_stdin(input);
    child.close_stdin();
    RunResult result;
    result.exit_status = child.wait_for_exit(timeout);
    result.out = child.stdout_text();
    result.err = child.stderr_text();
    return result;
}

namespace fs = std::filesystem;

std::string utf8(const fs::path& path) {
    const auto text = path.u8string();
    return {text.begin(), text.end()};
}

fs::path program_beside(const char* argv0, const char* name) {
#ifdef _WIN32
    const std::string suffix = ".exe";
#else
    const std::string suffix;
#endif
    return this_program(argv0).parent_path() / (name + suffix);
}

std::vector<std::string> program_command(const fs::path& program) {
    std::vector<std::string> command;
#ifdef CHAIN_TRUNCATE_TEST_EMULATOR
    const std::string emulator = CHAIN_TRUNCATE_TEST_EMULATOR;
    // Splits at each bar. For "a|b", of size 3, the first pass takes "a" and sets start to 2; the
    // second finds no bar, so end is 3, takes "b" and sets start to 4, which ends the loop.
    for (std::size_t start = 0; start <= emulator.size();) {
        const std::size_t end =
            std::min(emulator.find('|', start), emulator.size());
        command.push_back(emulator.substr(start, end - start));
        start = end + 1;
    }
#endif
    command.push_back(utf8(program));
    return command;
}

std::vector<std::string> in_shell(const std::string& setup,
                                  const std::vector<std::string>& command) {
    // The final "sh" becomes $0, so "$@" is exactly the command, with spaces in arguments kept.
    // exec replaces the shell, so the process id and exit status are the program's own. A setup
    // that is a command must end in its own separator, such as a semicolon.
    std::vector<std::string> argv{"/bin/sh", "-c", setup + " exec \"$@\"",
                                  "sh"};
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
}

std::vector<std::string> without_proc(const std::vector<std::string>& command) {
    // Private propagation keeps the mount over /proc from reaching the rest of the system, and &&
    // keeps the command from running if that mount fails.
    std::vector<std::string> argv{"/usr/bin/unshare",
                                  "--mount",
                                  "--propagation",
                                  "private",
                                  "/bin/sh",
                                  "-c",
                                  "mount -t tmpfs none /proc && exec \"$@\"",
                                  "sh"};
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
}

std::vector<std::string> as_non_root(const std::vector<std::string>& command) {
#ifndef _WIN32
    if (geteuid() == 0) {
        std::vector<std::string> argv{"/usr/bin/setpriv", "--reuid=65534",
                                      "--regid=65534", "--clear-groups", "--"};
        argv.insert(argv.end(), command.begin(), command.end());
        return argv;
    }
#endif
    return command;
}

const char* cannot_hide_proc() {
#if defined(_WIN32)
    return "Windows has no /proc";
#elif defined(CHAIN_TRUNCATE_TEST_SANITIZED)
    return "the sanitizer runtime cannot start where /proc is not mounted";
#else
    static const char* const reason = []() -> const char* {
        // The probe exits with 0 only if /proc/self is gone. A refused unshare gives another
        // status and a timeout gives an empty optional, which does not equal 0, so both yield the
        // reason.
        const RunResult hidden =
            run(without_proc({"/bin/sh", "-c", "! test -e /proc/self"}), "",
                milliseconds(10'000));
        return hidden.exit_status == 0
                   ? nullptr
                   : "no mount namespace with /proc hidden here (it takes "
                     "root and util-linux's unshare)";
    }();
    return reason;
#endif
}

} // namespace test_support
