// Stops a child process at the return of chosen system calls, under
// ptrace, so that a test meets it at a point of its run whatever the load
// of the machine: a traced process waits at each stop for as long as the
// test looks at it. Linux only.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace test_support {

// `command` started held: stopped (SIGSTOP) before it runs a single
// instruction of its own, so that stop_after_call can take it up from its
// start. A shell stops itself and then becomes the command.
std::vector<std::string> held_at_start(const std::vector<std::string>& command);

// How stop_after_call ended.
enum class CallStop {
    acted,        // `stands` held at a stop, and `act` ran there
    ended,        // the process ended first (it is left to be waited for)
    timed_out,    // not by `limit`: the process was killed
    cannot_trace, // no ptrace here (an emulator's, say): the process runs on
};

struct CallStopResult {
    CallStop how = CallStop::ended;
    // What kept the tracer from its work, for a test's message; empty where
    // the process itself ended or ran out of time.
    std::string why;
    int stops = 0;   // the returns of `calls` at which `stands` was asked
};

// Takes up process `pid`, a child of this thread's started held_at_start,
// and lets it run. Each time one of the system calls `calls` (numbers, as
// in <sys/syscall.h>) returns, the process stands and `stands` is asked;
// when it says yes, `act` runs while the process still stands, and then
// the process is let go on, untraced. The process is never waited for
// once it ends, so its owner still gets its exit status.
CallStopResult stop_after_call(int pid, const std::vector<long>& calls,
                               const std::function<bool()>& stands,
                               const std::function<void()>& act,
                               std::chrono::milliseconds limit);

} // namespace test_support
