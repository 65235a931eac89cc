// What the benchmarks that start programs share: a program run to its end
// with its output thrown away, the time a piece of work takes, and the
// median of such times. POSIX only: programs are started with posix_spawn.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ; // NOLINT(readability-redundant-declaration)

namespace bench {

// Runs `program` with `arguments`, its output thrown away, to its end; its
// wait status, and what it used in `usage`.
inline int wait_status(const std::filesystem::path& program,
                       const std::vector<std::string>& arguments,
                       rusage& usage) {
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv(words.size() + 1, nullptr);
    std::transform(words.begin(), words.end(), argv.begin(),
                   [](std::string& word) { return word.data(); });
    posix_spawn_file_actions_t actions{};
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int failed = posix_spawn(&child, words.front().c_str(), &actions,
                                   nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (failed != 0 || wait4(child, &status, 0, &usage) != child ||
        !WIFEXITED(status)) {
        throw std::runtime_error("cannot run " + program.string());
    }
    return status;
}

// Runs `program` with `arguments`, its output thrown away, and returns the
// most memory it held at once (ru_maxrss, in KiB).
inline long run(const std::filesystem::path& program,
                const std::vector<std::string>& arguments) {
    rusage usage{};
    static_cast<void>(wait_status(program, arguments, usage));
    return usage.ru_maxrss;
}

// Runs `program` with `arguments`, its output thrown away, and returns its
// exit status.
inline int status_of(const std::filesystem::path& program,
                     const std::vector<std::string>& arguments) {
    rusage usage{};
    return WEXITSTATUS(wait_status(program, arguments, usage));
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle]
                                  : (values[middle - 1] + values[middle]) / 2;
}

// Seconds that `work` took.
template <class Work> double timed(Work work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double> took =
        std::chrono::steady_clock::now() - start;
    return took.count();
}

} // namespace bench
