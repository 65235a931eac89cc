// Both programs across the shapes and sizes of record files, against the
// floor of a walk (walk_floor: the file mapped, its links followed out of
// the mapping) and against a walk that reads every far link with a small
// read (walk_preads), and, where --before names a folder that holds another
// build of both programs, against that build: whole process, in turns within
// every repetition: medians, each with the spread of its runs. One table.
//
// Shapes: the chain in file order and shuffled (every record on it, up to
// --dense-largest), a link a page (links to an eighth of the pages, 300,000
// at most) and a link every 16 pages (to half of those, 300,000 at most);
// the sparse files are sparse on disk. Each file is measured in two states
// of the page cache: just written, 4 KiB at a time, as a program that keeps
// the file writes it (small pages); and read back, after the cache let it
// go, in large reads (large pages).
//
// With --windows DIR, the programs timed are DIR's chain_check.exe and
// chain_truncate.exe, run under wine (found on PATH, in the WINEPREFIX the
// environment names), and --before names a folder of another build's .exe;
// the floor and the preads stay this host's.
//
// POSIX only. Usage: bench_sweep [--repetitions N] [--folder DIR]
//                    [--smallest MIB] [--largest MIB] [--dense-largest MIB]
//                    [--before DIR] [--windows DIR]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/options.hpp"
#include "bench/spawn.hpp"

namespace {

namespace fs = std::filesystem;

const char* const kUsage =
    "usage: bench_sweep [--repetitions N] [--folder DIR] [--smallest MIB]\n"
    "                   [--largest MIB] [--dense-largest MIB] [--before DIR]\n"
    "                   [--windows DIR]\n"
    "Times walk_floor, walk_preads, chain_check and chain_truncate over\n"
    "record files of many shapes and sizes, whole process, in turns.\n"
    "\n"
    "  --repetitions N     runs of each program over each file (5)\n"
    "  --folder DIR        where the files are made (the temporary folder)\n"
    "  --smallest MIB      the smallest file (0: from 64 KiB)\n"
    "  --largest MIB       the largest file (16384)\n"
    "  --dense-largest MIB the largest file with every record on the chain\n"
    "                      (1024)\n"
    "  --before DIR        a folder with another build's chain_check and\n"
    "                      chain_truncate, timed beside this one's\n"
    "  --windows DIR       time DIR's chain_check.exe and chain_truncate.exe\n"
    "                      under wine (and --before's .exe) in their place\n";

constexpr std::int64_t kKiB = 1024;
constexpr std::int64_t kMiB = kKiB * 1024;
constexpr std::int64_t kPage = 4096;
constexpr std::int64_t kMostSparseLinks = 300000;

enum class Shape { order, shuffled, page, page16 };
const char* name_of(Shape shape) {
    switch (shape) {
    case Shape::order:
        return "in order";
    case Shape::shuffled:
        return "shuffled";
    case Shape::page:
        return "a page";
    case Shape::page16:
        return "16 pages";
    }
    return "";
}

void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

void write_all(int descriptor, const void* bytes, std::size_t size,
               std::int64_t at) {
    if (pwrite(descriptor, bytes, size, static_cast<off_t>(at)) !=
        static_cast<ssize_t>(size)) {
        fail("write");
    }
}

// The master copy of a file of `size` bytes and `shape`: a chain from
// record 0 to the last record, which ends it.
void make_master(const fs::path& path, std::int64_t size, Shape shape) {
    const int descriptor =
        open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (descriptor < 0 || ftruncate(descriptor, static_cast<off_t>(size)) != 0) {
        fail(path.string());
    }
    const auto records = static_cast<std::uint32_t>(size / 64);
    std::mt19937_64 random(7); // NOLINT(cert-msc32-c,cert-msc51-cpp)
    if (shape == Shape::order || shape == Shape::shuffled) {
        std::vector<std::uint32_t> order(records - 1); // after record 0
        std::iota(order.begin(), order.end(), 1U);
        if (shape == Shape::shuffled) {
            std::shuffle(order.begin(), order.end() - 1, random);
        }
        std::vector<std::uint32_t> next(records, 0);
        std::uint32_t previous = 0;
        for (const std::uint32_t record : order) {
            next[previous] = record;
            previous = record;
        }
        std::vector<unsigned char> block(static_cast<std::size_t>(kMiB), 0);
        const std::uint32_t per_block = kMiB / 64;
        for (std::uint32_t first = 0; first < records; first += per_block) {
            const std::uint32_t count = std::min(per_block, records - first);
            for (std::uint32_t k = 0; k < count; ++k) {
                std::memcpy(&block[std::size_t{k} * 64 + 4], &next[first + k], 4);
            }
            write_all(descriptor, block.data(), std::size_t{count} * 64,
                      std::int64_t{first} * 64);
        }
    } else {
        const std::int64_t stride = shape == Shape::page ? 1 : 16;
        const std::int64_t share = shape == Shape::page ? 8 : 2;
        std::vector<std::uint32_t> pages;
        for (std::int64_t page = stride; (page + 1) * kPage < size;
             page += stride) {
            pages.push_back(static_cast<std::uint32_t>(page * kPage / 64));
        }
        std::shuffle(pages.begin(), pages.end(), random);
        const auto links = std::min<std::size_t>(
            std::max<std::size_t>(1, pages.size() / static_cast<std::size_t>(share)),
            static_cast<std::size_t>(kMostSparseLinks));
        pages.resize(std::min(pages.size(), links));
        pages.push_back(records - 1);
        std::uint32_t previous = 0;
        for (const std::uint32_t record : pages) {
            write_all(descriptor, &record, 4, std::int64_t{previous} * 64 + 4);
            previous = record;
        }
    }
    // Closed once: cppcheck takes a throw of fail() for a second way here.
    // cppcheck-suppress doubleFree
    static_cast<void>(close(descriptor));
}

// The project's file as just written: the master's data copied 4 KiB at a
// time, its holes left holes.
void write_copy(const fs::path& master, const fs::path& copy) {
    const int from = open(master.c_str(), O_RDONLY);
    const int to = open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    struct stat status {};
    if (from < 0 || to < 0 || fstat(from, &status) != 0 ||
        ftruncate(to, status.st_size) != 0) {
        fail(copy.string());
    }
    std::vector<unsigned char> page(static_cast<std::size_t>(kPage));
    off_t at = 0;
    while ((at = lseek(from, at, SEEK_DATA)) >= 0) {
        const off_t end = lseek(from, at, SEEK_HOLE);
        for (; at < end; at += kPage) {
            const ssize_t got = pread(from, page.data(), page.size(), at);
            if (got <= 0) {
                fail("read");
            }
            write_all(to, page.data(), static_cast<std::size_t>(got), at);
        }
    }
    static_cast<void>(close(from));
    static_cast<void>(close(to));
}

// The project's file read back: written out, let go by the page cache,
// then read again in large reads.
void read_back(const fs::path& path) {
    const int descriptor = open(path.c_str(), O_RDONLY);
    if (descriptor < 0 || fsync(descriptor) != 0 ||
        posix_fadvise(descriptor, 0, 0, POSIX_FADV_DONTNEED) != 0) {
        fail(path.string());
    }
    std::vector<unsigned char> block(static_cast<std::size_t>(kMiB));
    off_t at = 0;
    while ((at = lseek(descriptor, at, SEEK_DATA)) >= 0) {
        const off_t end = lseek(descriptor, at, SEEK_HOLE);
        for (; at < end; at += kMiB) {
            if (pread(descriptor, block.data(), block.size(), at) <= 0) {
                fail("read");
            }
        }
    }
    static_cast<void>(close(descriptor));
}

// The kernel's table of locks, read and thrown away. Both programs read
// it once a run, and a first read after a quiet spell waits for an RCU
// grace period (10-30 ms here), while a read soon after another does not.
// Read right before every timed run, it keeps a program from paying that
// wait because of where it stands in the turn (after the floor and the
// preads, which read nothing), so that the columns compare the walks.
// doc/speed.md gives the wait apart.
void settle_lock_table() {
    const int table = open("/proc/locks", O_RDONLY | O_CLOEXEC);
    if (table < 0) {
        return;
    }
    std::array<char, 4096> chunk{};
    while (read(table, chunk.data(), chunk.size()) > 0) {
    }
    static_cast<void>(close(table));
}

// Where `name` is on PATH; empty where it is not.
fs::path on_path(const std::string& name) {
    const char* const path = std::getenv("PATH");
    std::string folders = path == nullptr ? "" : path;
    for (std::size_t start = 0; start <= folders.size();) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        fs::path candidate =
            fs::path(folders.substr(start, end - start)) / name;
        if (end > start && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return {};
}

// `path` as a Windows program under Wine names it: on drive Z:, the host's
// root.
std::string wine_path(const fs::path& path) {
    std::string name = "Z:" + fs::absolute(path).string();
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

std::string size_text(std::int64_t size) {
    return size >= 1024 * kMiB ? std::to_string(size / (1024 * kMiB)) + " GiB"
           : size >= kMiB      ? std::to_string(size / kMiB) + " MiB"
                               : std::to_string(size / kKiB) + " KiB";
}

} // namespace

int main(int argc, char** argv) try {
    bench::CommonOptions common{5};
    std::int64_t smallest = 0;
    std::int64_t largest = 16384 * kMiB;
    std::int64_t dense_largest = 1024 * kMiB;
    fs::path before;
    fs::path windows;
    if (!bench::read_options(
            argc, argv, kUsage, [&](const std::string& option, const char* value) {
                if (option == "--smallest") {
                    smallest = std::stoll(value) * kMiB;
                } else if (option == "--largest") {
                    largest = std::stoll(value) * kMiB;
                } else if (option == "--dense-largest") {
                    dense_largest = std::stoll(value) * kMiB;
                } else if (option == "--before") {
                    before = value;
                } else if (option == "--windows") {
                    windows = value;
                } else {
                    return common.take(option, value);
                }
                return true;
            })) {
        return 0;
    }
    const fs::path here = fs::canonical("/proc/self/exe").parent_path();
    struct Program {
        std::string name;
        fs::path path;
        bool under_wine = false;
    };
    // The programs of a build in `folder`: this host's, or the .exe.
    const bool wine = !windows.empty();
    const fs::path wine_program = wine ? on_path("wine") : fs::path();
    if (wine && wine_program.empty()) {
        throw std::runtime_error("no wine on PATH");
    }
    const auto build = [&](const fs::path& folder, const char* name,
                           const char* program) {
        return Program{name, folder / (std::string(program) + (wine ? ".exe" : "")),
                       wine};
    };
    const fs::path programs_folder = wine ? windows : here;
    std::vector<Program> programs{
        {"floor", here / "walk_floor"},
        {"preads", here / "walk_preads"},
        build(programs_folder, "check", "chain_check"),
        build(programs_folder, "truncate", "chain_truncate")};
    if (!before.empty()) {
        programs.push_back(build(before, "check before", "chain_check"));
        programs.push_back(
            build(before, "truncate before", "chain_truncate"));
    }
    const fs::path folder = common.folder / "bench_sweep";
    fs::create_directories(folder / "project");
    const fs::path master = folder / "master.ref";
    const fs::path file = folder / "project" / "dir.ref";

    std::printf("%-8s %-9s %-10s", "size", "chain", "cache");
    for (const Program& program : programs) {
        std::printf(" %15s", program.name.c_str());
    }
    std::printf("%s\n", before.empty()
                             ? "  (ms, medians; spread in %)"
                             : "  check/before truncate/before");
    const std::array<std::int64_t, 11> sizes{
        64 * kKiB,   kMiB,        16 * kMiB,   64 * kMiB,
        256 * kMiB,  1024 * kMiB, 2048 * kMiB, 3072 * kMiB,
        5120 * kMiB, 8192 * kMiB, 16384 * kMiB};
    for (const std::int64_t size : sizes) {
        for (const Shape shape :
             {Shape::order, Shape::shuffled, Shape::page, Shape::page16}) {
            const bool dense = shape == Shape::order || shape == Shape::shuffled;
            if (size < smallest || size > largest ||
                (dense && size > dense_largest)) {
                continue;
            }
            make_master(master, size, shape);
            for (const bool back : {false, true}) {
                write_copy(master, file);
                if (back) {
                    read_back(file);
                }
                // A sound file, or the case did not happen. (No option: an
                // older build in this folder checks too, to time a build
                // against itself.)
                if (bench::status_of(here / "chain_check",
                                     {(folder / "project").string()}) != 0) {
                    throw std::runtime_error("not a sound file: " +
                                             size_text(size));
                }
                std::vector<std::vector<double>> seconds(programs.size());
                for (int r = 0; r < common.repetitions; ++r) {
                    for (std::size_t p = 0; p < programs.size(); ++p) {
                        settle_lock_table();
                        const Program& program = programs[p];
                        seconds[p].push_back(bench::timed([&] {
                            if (program.under_wine) {
                                bench::run(wine_program,
                                           {program.path.string(),
                                            wine_path(folder / "project")});
                            } else {
                                bench::run(program.path,
                                           {(folder / "project").string()});
                            }
                        }));
                    }
                }
                std::printf("%-8s %-9s %-10s", size_text(size).c_str(),
                            name_of(shape), back ? "read back" : "written");
                std::vector<double> medians;
                for (const auto& times : seconds) {
                    medians.push_back(bench::median(times));
                    // The median, and how far apart the fastest and the
                    // slowest run lie, in per cent of it.
                    const auto [fastest, slowest] =
                        std::minmax_element(times.begin(), times.end());
                    std::printf(" %9.1f (%3.0f)", medians.back() * 1000,
                                (*slowest - *fastest) / medians.back() * 100);
                }
                if (!before.empty()) {
                    std::printf("  %5.2f %5.2f", medians[2] / medians[4],
                                medians[3] / medians[5]);
                }
                std::printf("\n");
                static_cast<void>(std::fflush(stdout));
            }
        }
    }
    fs::remove_all(folder);
    return 0;
} catch (const std::exception& error) {
    static_cast<void>(std::fprintf(stderr, "bench_sweep: %s\n", error.what()));
    return 1;
}
