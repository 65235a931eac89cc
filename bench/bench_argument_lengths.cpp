// Times both programs over one sound 64 MiB record file in file order, hot,
// named by project arguments of 1 to 40 characters that all name the same
// folder ("p", "p/", "./p", "./p/", ...), in one run. The argument is among
// the allocations before the stream's buffer, so a speed that hangs on
// where the heap puts that buffer shows as a cliff at some lengths. The
// lengths take turns within every repetition, and the medians are shown.
//
// POSIX only. Usage: bench_argument_lengths [--repetitions N] [--folder DIR]
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/options.hpp"
#include "bench/spawn.hpp"

namespace {

namespace fs = std::filesystem;

const char* const kUsage =
    "usage: bench_argument_lengths [--repetitions N] [--folder DIR]\n"
    "Times chain_truncate and chain_check over one 64 MiB file, named by\n"
    "arguments of 1 to 40 characters.\n"
    "\n"
    "  --repetitions N  runs at each length (11)\n"
    "  --folder DIR     where the file is made (the temporary folder)\n";

constexpr std::int64_t kRecords = std::int64_t{1} << 20;
constexpr std::size_t kLongest = 40;

// The chain 0 -> 1 -> ... -> the last record, which ends it.
void write_sound_file(const fs::path& path) {
    std::vector<char> bytes(static_cast<std::size_t>(kRecords * 64), '\x5a');
    for (std::int64_t record = 0; record < kRecords; ++record) {
        const auto next =
            static_cast<std::uint32_t>(record + 1 < kRecords ? record + 1 : 0);
        for (int i = 0; i < 4; ++i) {
            bytes[static_cast<std::size_t>(record * 64 + 4 + i)] =
                static_cast<char>(next >> (8 * i) & 0xFFU);
        }
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

// The folder "p" named by an argument of `length` characters: "./" in
// front as often as fits, then a "/" behind.
std::string argument_of(std::size_t length) {
    std::string argument = "p";
    while (argument.size() + 2 <= length) {
        argument.insert(0, "./");
    }
    if (argument.size() < length) {
        argument += '/';
    }
    return argument;
}

} // namespace

int main(int argc, char** argv) try {
    bench::CommonOptions common{11};
    const bool go = bench::read_options(
        argc, argv, kUsage, [&](const std::string& option, const char* value) {
            return common.take(option, value);
        });
    if (!go) {
        return 0;
    }
    const int repetitions = common.repetitions;
    const fs::path& folder = common.folder;
    const fs::path here = fs::canonical("/proc/self/exe").parent_path();
    const fs::path root = folder / "bench_argument_lengths";
    fs::create_directories(root / "p");
    write_sound_file(root / "p" / "dir.ref");
    fs::current_path(root);
    const std::vector<fs::path> programs{here / "chain_truncate",
                                         here / "chain_check"};
    // seconds[program][length - 1]
    std::vector<std::vector<std::vector<double>>> seconds(
        programs.size(), std::vector<std::vector<double>>(kLongest));
    for (int repetition = 0; repetition < repetitions; ++repetition) {
        for (std::size_t length = 1; length <= kLongest; ++length) {
            for (std::size_t p = 0; p < programs.size(); ++p) {
                const std::string argument = argument_of(length);
                seconds[p][length - 1].push_back(bench::timed(
                    [&] { bench::run(programs[p], {argument}); }));
            }
        }
    }
    std::printf("%6s %16s %13s\n", "length", "chain_truncate", "chain_check");
    std::vector<double> fastest(programs.size(), 1e9);
    std::vector<double> slowest(programs.size(), 0);
    for (std::size_t length = 1; length <= kLongest; ++length) {
        std::printf("%6zu", length);
        for (std::size_t p = 0; p < programs.size(); ++p) {
            const double median = bench::median(seconds[p][length - 1]);
            fastest[p] = std::min(fastest[p], median);
            slowest[p] = std::max(slowest[p], median);
            std::printf(" %13.2f ms", median * 1000);
        }
        std::printf("\n");
    }
    std::printf("%6s", "worst");
    for (std::size_t p = 0; p < programs.size(); ++p) {
        std::printf(" %10.2f x best", slowest[p] / fastest[p]);
    }
    std::printf("\n");
    fs::current_path(folder);
    fs::remove_all(root);
    return 0;
} catch (const std::exception& error) {
    static_cast<void>(
        std::fprintf(stderr, "bench_argument_lengths: %s\n", error.what()));
    return 1;
}
