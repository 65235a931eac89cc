#include "tests/support/mid_walk_cut.hpp"

#include <csignal>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/support/child_process.hpp"
#include "tests/support/record_file.hpp"
#include "tests/support/syscall_stop.hpp"

namespace test_support {

namespace {

constexpr std::int64_t MiB = std::int64_t{1} << 20;

// One mapping of the file in the process's table: where in the file it
// starts, how long it is, and how much of it is in the process's memory.
struct Mapping {
    std::int64_t offset = 0;
    std::int64_t size = 0;
    std::int64_t resident = 0;
};

// The process's mappings of `name` (an absolute path, as the kernel shows
// it), read from /proc/PID/smaps: a line "START-END PERMS OFFSET DEV INODE
// NAME" for each mapping, followed by lines of its figures, its "Rss:"
// among them.
std::vector<Mapping> mappings_of(int pid, const std::string& name) {
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    const std::string ending = " " + name;
    std::vector<Mapping> found;
    bool figures = false; // the lines after one of the file's mappings
    std::string line;
    while (std::getline(smaps, line)) {
        if (figures) {
            long long kib = 0;
            // NOLINTNEXTLINE(cert-err34-c): other lines of figures are skipped
            if (std::sscanf(line.c_str(), "Rss: %lld kB", &kib) == 1) {
                found.back().resident = kib * 1024;
                figures = false;
            }
            continue;
        }
        if (line.size() < ending.size() ||
            line.compare(line.size() - ending.size(), ending.size(), ending) !=
                0) {
            continue;
        }
        unsigned long long start = 0;
        unsigned long long end = 0;
        unsigned long long offset = 0;
        // NOLINTNEXTLINE(cert-err34-c): a line that does not match is skipped
        if (std::sscanf(line.c_str(), "%llx-%llx %*s %llx", &start, &end,
                        &offset) == 3) {
            found.push_back({static_cast<std::int64_t>(offset),
                             static_cast<std::int64_t>(end - start), 0});
            figures = true;
        }
    }
    return found;
}

// The first of them, in the order of their addresses.
std::optional<Mapping> mapping_of(int pid, const std::string& name) {
    const std::vector<Mapping> all = mappings_of(pid, name);
    return all.empty() ? std::nullopt : std::optional<Mapping>(all.front());
}

// Bytes the process has read with read calls of any kind, from /proc/PID/io.
std::int64_t bytes_read(int pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    std::int64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") {
            return value;
        }
    }
    return -1;
}

// Whether one of the process's descriptors stands for `name`.
bool has_open(int pid, const std::string& name) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(
             "/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code unreadable;
        if (std::filesystem::read_symlink(entry.path(), unreadable) == name) {
            return true;
        }
    }
    return false;
}

bool under_way(int pid, const std::string& name, WalkSign sign,
               std::int64_t size) {
    switch (sign) {
    case WalkSign::window: {
        const std::optional<Mapping> mapped = mapping_of(pid, name);
        return mapped && mapped->offset > 0 &&
               mapped->offset + mapped->size < size;
    }
    case WalkSign::whole_map: {
        const std::optional<Mapping> mapped = mapping_of(pid, name);
        return mapped && mapped->offset == 0 && mapped->size >= size &&
               mapped->resident * 2 < size;
    }
    case WalkSign::second_piece: {
        const std::vector<Mapping> all = mappings_of(pid, name);
        return std::any_of(all.begin(), all.end(),
                           [](const Mapping& m) {
                               return m.offset == GiB && m.size == GiB;
                           }) &&
               std::none_of(all.begin(), all.end(), [](const Mapping& m) {
                   return m.offset >= 2 * GiB;
               });
    }
    case WalkSign::reads: {
        const std::int64_t read = bytes_read(pid);
        return !mapping_of(pid, name) && read >= 4 * MiB &&
               read <= size / 2 && has_open(pid, name);
    }
    }
    return false;
}

bool gone(int pid) {
    const char state = process_state(pid);
    return state == 'Z' || state == 'X' || state == '\0';
}

// Stops the process and waits until it stands: false when it did not.
bool stop(int pid) {
    if (kill(pid, SIGSTOP) != 0) {
        return false;
    }
    for (int tries = 0; tries < 10'000; ++tries) {
        const char state = process_state(pid);
        if (state == 'T' || state == 't') {
            return true;
        }
        if (state == 'Z' || state == 'X' || state == '\0') {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return false;
}

} // namespace

constexpr std::int32_t kMidWalkRecords = 1 << 20;

// The large case: a sparse file of 2.5 GiB, read out of pieces of 1 GiB.
// Its chain jumps about each GiB in turn, in the order (k * 1237) mod n,
// which visits each of n records once, a few records a page, so that a
// page's later visits are read out of a view: first 32,768 records, two a
// page, in the first 64 MiB, enough reads for a watcher where nothing is
// mapped; then 16,384 records, four a page, in pages 128 KiB apart in the
// second GiB, and 8,192 in the last half GiB. Record 0 is the first, and
// the last ends the chain.
constexpr std::int64_t kLargeSize = 5 * GiB / 2;

std::vector<Link> pieces_links() {
    constexpr std::int64_t kPieceRecords = GiB / 64;
    struct Stretch {
        std::int64_t first;    // record
        std::int64_t count;    // records visited
        std::int64_t per_page; // of them
        std::int64_t stride;   // records between two pages
    };
    constexpr Stretch kStretches[] = {
        {0, 32768, 2, 64},
        {kPieceRecords, 16384, 4, 2048},
        {2 * kPieceRecords, 8192, 4, 2048},
    };
    std::vector<std::int32_t> order;
    for (const Stretch& stretch : kStretches) {
        for (std::int64_t k = 0; k < stretch.count; ++k) {
            const std::int64_t visit = k * 1237 % stretch.count;
            order.push_back(static_cast<std::int32_t>(
                stretch.first + visit / stretch.per_page * stretch.stride +
                visit % stretch.per_page * (64 / stretch.per_page)));
        }
    }
    std::vector<Link> links;
    links.reserve(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        links.push_back({order[i], i + 1 < order.size() ? order[i + 1] : 0});
    }
    return links;
}

std::int64_t write_mid_walk_file(const MidWalkCase& c,
                                 const std::filesystem::path& path) {
    if (c.large) {
        write_sparse_record_file(path, kLargeSize, pieces_links());
        return kLargeSize;
    }
    std::vector<Link> links;
    std::int64_t records = kMidWalkRecords;
    if (c.in_order) {
        links = chain_in_file_order(kMidWalkRecords - 1, 0);
        if (c.in_cut_part) {
            links.push_back({0, 0});
        }
    } else if (c.cut_in_page_ahead) {
        links = chain_far_apart(kMidWalkRecords, kMidWalkRecords);
        links.push_back({kMidWalkRecords, 0});
        ++records;
    } else {
        links = chain_far_apart(kMidWalkRecords, 0);
    }
    const std::int64_t size = records * 64;
    write_file(path, record_bytes(size, links));
    return size;
}

std::int64_t mid_walk_cut_length(const MidWalkCase& c) {
    // Inside the last record, two bytes in: its link, at byte 4, is gone.
    // The large file keeps its first piece and 1 MiB of the second, where
    // the walk is. Otherwise the first MiB stays, far behind a walk under
    // way.
    if (c.large) {
        return GiB + MiB;
    }
    return c.cut_in_page_ahead ? std::int64_t{kMidWalkRecords} * 64 + 2 : MiB;
}

WalkSign mid_walk_sign(const MidWalkCase& c) {
    if (!kRunsAreMapped) {
        return WalkSign::reads;
    }
    if (c.large) {
        return WalkSign::second_piece;
    }
    return c.in_order ? WalkSign::window : WalkSign::whole_map;
}

namespace {

// The system calls after which `sign` may have come to hold: those that map
// the file, or those that read it.
std::vector<long> calls_that_show(WalkSign sign) {
    if (sign == WalkSign::reads) {
        return {SYS_read, SYS_pread64, SYS_readv, SYS_preadv, SYS_preadv2};
    }
    return {SYS_mmap, SYS_mremap};
}

// Where the process cannot be traced (an emulator's ptrace): looks at it
// running, stops it when it shows its walk under way and looks again.
std::string poll_mid_walk(int pid, const std::string& name, WalkSign sign,
                          std::int64_t size, const std::function<void()>& act,
                          std::chrono::steady_clock::time_point deadline) {
    int stops = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (gone(pid)) {
            return "the program ended before its walk was seen under way (" +
                   std::to_string(stops) + " stops)";
        }
        if (!under_way(pid, name, sign, size)) {
            std::this_thread::yield();
            continue;
        }
        ++stops;
        if (!stop(pid)) {
            static_cast<void>(kill(pid, SIGCONT));
            continue;
        }
        // Seen again while it stands: the walk cannot have moved on since.
        if (!under_way(pid, name, sign, size)) {
            static_cast<void>(kill(pid, SIGCONT));
            continue;
        }
        act();
        static_cast<void>(kill(pid, SIGCONT));
        return "";
    }
    return "the walk was never seen under way (" + std::to_string(stops) +
           " stops)";
}

} // namespace

std::string while_stopped_mid_walk(int pid, const std::filesystem::path& file,
                                   WalkSign sign,
                                   const std::function<void()>& act,
                                   std::chrono::milliseconds limit) {
    const std::string name = std::filesystem::canonical(file).string();
    const auto size =
        static_cast<std::int64_t>(std::filesystem::file_size(file));
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const CallStopResult traced = stop_after_call(
        pid, calls_that_show(sign),
        [&] { return under_way(pid, name, sign, size); }, act, limit);
    const std::string stops =
        " (" + std::to_string(traced.stops) + " calls looked at)";
    switch (traced.how) {
    case CallStop::acted:
        return "";
    case CallStop::cannot_trace:
        return poll_mid_walk(pid, name, sign, size, act, deadline);
    case CallStop::timed_out:
        return "the walk was never seen under way" + stops;
    case CallStop::ended:
        break;
    }
    return traced.why.empty()
               ? "the program ended before its walk was seen under way" + stops
               : traced.why;
}

std::string cut_mid_walk(int pid, const std::filesystem::path& file,
                         WalkSign sign, std::int64_t length,
                         std::chrono::milliseconds limit) {
    int error = 0;
    std::string not_stopped = while_stopped_mid_walk(
        pid, file, sign,
        [&] {
            if (truncate(file.c_str(), static_cast<off_t>(length)) != 0) {
                error = errno;
            }
        },
        limit);
    if (!not_stopped.empty() || error == 0) {
        return not_stopped;
    }
    return std::string("the cut failed: ") + std::strerror(error);
}

} // namespace test_support
