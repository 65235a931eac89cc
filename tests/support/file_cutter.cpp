/*
 * Forks a child that truncates a file, and lets a test see whether that cut is held up by a lease.
 * The child writes one byte to a pipe just before it truncates. held_by_a_lease_or_done waits for
 * that byte, then watches the child's process state and the leases being broken. finish collects
 * the exit status, and the destructor kills and reaps a child that finish has not reaped.
 */
#include "tests/support/file_cutter.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <stdexcept>
#include <thread>

#include "tests/support/child_process.hpp"
#include "tests/support/lock_holder.hpp"

namespace test_support {

FileCutter::FileCutter(const std::filesystem::path& path, std::int64_t length)
    : path_(path) {
    std::array<int, 2> told{};
    if (pipe(told.data()) != 0) {
        throw std::runtime_error("pipe failed");
    }
    child_ = fork();
    if (child_ == 0) {
        const char mark = 'c';
        // The mark goes first because truncate may block. _exit skips the destructors and buffered
        // output copied from the test process.
        _exit(write(told[1], &mark, 1) == 1 &&
                      truncate(path.c_str(), static_cast<off_t>(length)) == 0
                  ? 0
                  : 1);
    }
    // With the parent's write end closed, a child that dies before its mark gives the reader an
    // end of file instead of an endless wait.
    close(told[1]);
    told_ = told[0];
    if (child_ < 0) {
        close(told_);
        throw std::runtime_error("fork failed");
    }
}

FileCutter::~FileCutter() {
    if (child_ > 0) {
        kill(child_, SIGKILL);
        int status = 0;
        static_cast<void>(waitpid(child_, &status, 0));
    }
    close(told_);
}

bool FileCutter::held_by_a_lease_or_done() const {
    char mark = 0;
    if (read(told_, &mark, 1) != 1) {
        return false;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        const char state = process_state(child_);
        // Ended but not yet reaped, or no longer in the process table.
        if (state == 'Z' || state == '\0') {
            return true;
        }
        if ((state == 'S' || state == 'D') &&
            !leases_breaking({path_}).empty()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

int FileCutter::finish(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (child_ > 0) {
        int status = 0;
        const pid_t ended = waitpid(child_, &status, WNOHANG);
        if (ended == child_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            // Keeps the destructor from signalling a reaped pid, and lets a later call return the
            // stored status.
            child_ = -1;
        } else if (ended < 0 || std::chrono::steady_clock::now() > deadline) {
            return -1; // still waiting in its cut: the destructor ends it
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return status_;
}

} // namespace test_support
