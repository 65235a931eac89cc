#include "tests/support/syscall_stop.hpp"

#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

#include "tests/support/child_process.hpp"

namespace test_support {

std::vector<std::string> held_at_start(const std::vector<std::string>& command) {
    return in_shell("kill -STOP $$ &&", command);
}

namespace {

std::string failed(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Kills the process at the deadline, unless called off first: the tracer
// waits for it without a deadline of its own.
class Deadline {
  public:
    Deadline(int pid, std::chrono::milliseconds limit)
        : watcher_([this, pid, limit] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!called_off_.wait_for(lock, limit, [this] { return off_; })) {
                  passed_ = true;
                  static_cast<void>(kill(pid, SIGKILL));
              }
          }) {}
    ~Deadline() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            off_ = true;
        }
        called_off_.notify_one();
        watcher_.join();
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
    Deadline(Deadline&&) = delete;
    Deadline& operator=(Deadline&&) = delete;

    bool passed() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return passed_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable called_off_;
    bool off_ = false;
    bool passed_ = false;
    std::thread watcher_;
};

// The next stop of the traced process, in waitpid's form; false once the
// process has ended, with its end left for its owner to wait for.
bool next_stop(int pid, int& status) {
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info,
                  WEXITED | WSTOPPED | WNOWAIT) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    if (info.si_code != CLD_TRAPPED && info.si_code != CLD_STOPPED) {
        return false;
    }
    while (waitpid(pid, &status, 0) != pid) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

} // namespace

CallStopResult stop_after_call(int pid, const std::vector<long>& calls,
                               const std::function<bool()>& stands,
                               const std::function<void()>& act,
                               std::chrono::milliseconds limit) {
    CallStopResult result;
    // Held: stopped by its own SIGSTOP, not yet past the shell.
    for (int tries = 0; process_state(pid) != 'T'; ++tries) {
        if (tries == 100'000) {
            result.why = "the process was not held at its start";
            return result;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    const long options =
        PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL;
    if (ptrace(PTRACE_SEIZE, pid, nullptr, options) != 0) {
        result.how = errno == ENOSYS ? CallStop::cannot_trace : CallStop::ended;
        result.why = failed("cannot trace the program");
        static_cast<void>(kill(pid, SIGCONT));
        return result;
    }
    Deadline deadline(pid, limit);
    // Taken up, it reports its stop; SIGCONT ends that stop, and from then
    // on it runs from one system call to the next.
    int status = 0;
    if (!next_stop(pid, status)) {
        return result;
    }
    static_cast<void>(kill(pid, SIGCONT));
    long call = -1;          // the call the process is in, when known
    int to_deliver = 0;      // a signal stopped on its way, sent on
    for (;;) {
        if (ptrace(PTRACE_SYSCALL, pid, nullptr, to_deliver) != 0) {
            result.why = failed("cannot run the traced program on");
            return result;
        }
        to_deliver = 0;
        if (!next_stop(pid, status)) {
            result.how = deadline.passed() ? CallStop::timed_out
                                           : CallStop::ended;
            return result;
        }
        const int event = status >> 16;
        if (event == PTRACE_EVENT_EXIT) {
            static_cast<void>(ptrace(PTRACE_DETACH, pid, nullptr, 0));
            return result;
        }
        if (event != 0) {
            continue; // a stop of its group (SIGSTOP, SIGCONT) while traced
        }
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            to_deliver = WSTOPSIG(status); // a signal: it goes on its way
            continue;
        }
        __ptrace_syscall_info info{};
        if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) {
            result.why = failed("cannot see the traced call");
            static_cast<void>(ptrace(PTRACE_DETACH, pid, nullptr, 0));
            return result;
        }
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
            call = static_cast<long>(info.entry.nr);
            continue;
        }
        if (info.op != PTRACE_SYSCALL_INFO_EXIT ||
            std::find(calls.begin(), calls.end(), call) == calls.end()) {
            continue;
        }
        ++result.stops;
        if (stands()) {
            act();
            static_cast<void>(ptrace(PTRACE_DETACH, pid, nullptr, 0));
            result.how = CallStop::acted;
            return result;
        }
    }
}

} // namespace test_support
