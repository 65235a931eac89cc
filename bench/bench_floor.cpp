// Both programs beside the floor of a walk, whole process: walk_floor (the
// file mapped, its links followed out of the mapping, nothing else),
// chain_truncate and chain_check over the same sound record file, hot (in
// the page cache as just written), taking turns within every repetition;
// the medians, the fastest and slowest runs, and each program's median over
// the floor's. Then one more run of each, watched every millisecond: the
// most page tables (VmPTE) and anonymous memory (RssAnon) it held, which is
// what it holds at the walk's end, since neither shrinks during a walk.
//
// Files: 1,048,576 records (64 MiB) shuffled and in file order; with
// --large yes also 35,651,584 records (2.125 GiB) and 67,108,864 (4 GiB),
// shuffled.
//
// POSIX only. Usage: bench_floor [--repetitions N] [--folder DIR]
//                                [--large yes|no]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/options.hpp"
#include "bench/spawn.hpp"

namespace {

namespace fs = std::filesystem;

const char* const kUsage =
    "usage: bench_floor [--repetitions N] [--folder DIR] [--large yes|no]\n"
    "Times walk_floor, chain_truncate and chain_check over sound record\n"
    "files, whole process, in turns, and watches their memory.\n"
    "\n"
    "  --repetitions N  runs of each program over each file (7)\n"
    "  --folder DIR     where the files are made (the temporary folder)\n"
    "  --large yes      also 2.125 GiB and 4 GiB files, shuffled (no)\n";

struct Row {
    const char* name;
    std::int64_t records;
    bool shuffled;
};

// A sound file of `records` records whose chain runs from record 0 through
// every other record, in file order or in an order shuffled with a fixed
// seed, and ends at its last one. Written a piece at a time.
void write_chain(const fs::path& path, const Row& row) {
    const auto count = static_cast<std::size_t>(row.records);
    std::vector<std::uint32_t> next(count, 0);
    std::vector<std::uint32_t> order(count - 1);
    std::iota(order.begin(), order.end(), 1U);
    if (row.shuffled) {
        std::mt19937_64 random(20270101); // NOLINT(cert-msc32-c,cert-msc51-cpp)
        std::shuffle(order.begin(), order.end(), random);
    }
    next[0] = order.front();
    for (std::size_t i = 0; i + 1 < order.size(); ++i) {
        next[order[i]] = order[i + 1];
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    constexpr std::size_t kPiece = std::size_t{1} << 20; // records a write
    std::vector<char> bytes;
    for (std::size_t first = 0; first < count; first += kPiece) {
        const std::size_t last = std::min(count, first + kPiece);
        bytes.assign((last - first) * 64, '\x5a');
        for (std::size_t record = first; record < last; ++record) {
            for (std::size_t i = 0; i < 4; ++i) {
                bytes[(record - first) * 64 + 4 + i] =
                    static_cast<char>(next[record] >> (8 * i) & 0xFFU);
            }
        }
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

// The figure `key` of /proc/PID/status, in KiB; -1 when it is not there.
long status_kib(pid_t pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string word;
    while (status >> word) {
        if (word == key) {
            long kib = -1;
            status >> kib;
            return kib;
        }
    }
    return -1;
}

struct Held {
    long page_tables = 0; // KiB
    long anonymous = 0;   // KiB
};

// Runs `program` over `project`, output thrown away, and returns the most
// page tables and anonymous memory seen while it ran.
Held run_watched(const fs::path& program, const fs::path& project) {
    std::string word0 = program.string();
    std::string word1 = project.string();
    char* argv[] = {word0.data(), word1.data(), nullptr};
    posix_spawn_file_actions_t actions{};
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int failed = posix_spawn(&child, word0.c_str(), &actions, nullptr,
                                   &argv[0], environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        throw std::runtime_error("cannot run " + word0);
    }
    Held most;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) {
            break;
        }
        if (done < 0) {
            throw std::runtime_error("lost " + word0);
        }
        most.page_tables =
            std::max(most.page_tables, status_kib(child, "VmPTE:"));
        most.anonymous = std::max(most.anonymous, status_kib(child, "RssAnon:"));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!WIFEXITED(status)) {
        throw std::runtime_error(word0 + " did not end by itself");
    }
    return most;
}

} // namespace

int main(int argc, char** argv) try {
    bench::CommonOptions common{7};
    bool large = false;
    const bool go = bench::read_options(
        argc, argv, kUsage, [&](const std::string& option, const char* value) {
            if (option == "--large") {
                large = std::string(value) == "yes";
                return true;
            }
            return common.take(option, value);
        });
    if (!go) {
        return 0;
    }
    const fs::path here = fs::canonical("/proc/self/exe").parent_path();
    const std::vector<fs::path> programs{here / "walk_floor",
                                         here / "chain_truncate",
                                         here / "chain_check"};
    std::vector<Row> rows{{"64 MiB shuffled", std::int64_t{1} << 20, true},
                          {"64 MiB in file order", std::int64_t{1} << 20,
                           false}};
    if (large) {
        rows.push_back({"2.125 GiB shuffled", std::int64_t{35651584}, true});
        rows.push_back({"4 GiB shuffled", std::int64_t{1} << 26, true});
    }
    // A folder of this run's own: two runs side by side do not share files.
    const fs::path project =
        common.folder / ("bench_floor." + std::to_string(getpid()));
    fs::create_directories(project);
    std::printf("%-22s %-15s %26s %9s %12s %12s\n", "file", "program",
                "median (fastest-slowest)", "/ floor", "VmPTE", "RssAnon");
    for (const Row& row : rows) {
        write_chain(project / "dir.ref", row);
        std::vector<std::vector<double>> seconds(programs.size());
        for (int repetition = 0; repetition < common.repetitions;
             ++repetition) {
            for (std::size_t p = 0; p < programs.size(); ++p) {
                seconds[p].push_back(bench::timed(
                    [&] { bench::run(programs[p], {project.string()}); }));
            }
        }
        const double floor = bench::median(seconds[0]);
        for (std::size_t p = 0; p < programs.size(); ++p) {
            const Held held = run_watched(programs[p], project);
            const auto [fastest, slowest] =
                std::minmax_element(seconds[p].begin(), seconds[p].end());
            std::printf("%-22s %-15s %9.1f ms (%.1f-%.1f) %9.2f %9ld KiB "
                        "%8ld KiB\n",
                        row.name, programs[p].filename().c_str(),
                        bench::median(seconds[p]) * 1000, *fastest * 1000,
                        *slowest * 1000, bench::median(seconds[p]) / floor,
                        held.page_tables, held.anonymous);
        }
    }
    fs::remove_all(project);
    return 0;
} catch (const std::exception& error) {
    static_cast<void>(std::fprintf(stderr, "bench_floor: %s\n", error.what()));
    return 1;
}
