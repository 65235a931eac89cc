// Times the walks along a record file's chain side by side, in one run:
//
//   repair   truncate_after_chain on the record file's own stream, opened
//            for update as chain_truncate opens it (platform::open_for_update);
//   check    walk_chain on that stream opened for reading, as chain_check
//            does;
//   stdio    truncate_after_chain on the C runtime's own stream (fopen
//            "r+b"), as the programs read before the record file had a
//            stream of its own;
//   plain    the simplest stdio walk: a 32-bit fseek and four getc per link,
//            with nothing checked;
//   memory   the same walk over the whole file mapped into memory: the floor.
//
// for files of 1,048,576 and 8,388,608 records whose chain runs in file order
// or shuffled, hot (the file in the page cache, as just written) and, on
// POSIX, cold (its pages dropped before every walk, and mincore's word
// taken that none is left). The chain visits every record once and ends at
// the file's last one, so no walk changes the file. The walks take turns
// within every repetition, in an order that rotates, and the medians are
// compared.
//
// Usage: bench_chain_walk [--repetitions N] [--records N]... [--folder DIR]
//                         [--files hot|cold|both]
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/mapped_file.hpp"
#include "bench/options.hpp"
#include "chain/repair.hpp"
#include "platform/record_open.hpp"

namespace {

namespace fs = std::filesystem;
using chain::RECORD_SIZE;

// A record file whose chain visits records 1 to record_count - 1 once each,
// in file order or shuffled, and ends at the last record.
void make_record_file(const fs::path& path, std::int32_t record_count,
                      bool shuffled) {
    std::vector<std::int32_t> order(static_cast<std::size_t>(record_count - 1));
    std::iota(order.begin(), order.end(), 1);
    if (shuffled) {
        // The same file in every run, so that runs compare.
        std::mt19937 random(12345); // NOLINT(cert-msc32-c,cert-msc51-cpp)
        std::shuffle(order.begin(), order.end() - 1, random);
    }
    std::vector<std::int32_t> next(static_cast<std::size_t>(record_count), 0);
    std::int32_t current = 0;
    for (const std::int32_t record : order) {
        next[static_cast<std::size_t>(current)] = record;
        current = record;
    }
    std::FILE* file = std::fopen(path.string().c_str(), "wb");
    if (file == nullptr) {
        throw std::runtime_error("cannot write " + path.string());
    }
    std::array<unsigned char, RECORD_SIZE> record{};
    record.fill(0xCD);
    for (const std::int32_t link : next) {
        const auto bits = static_cast<std::uint32_t>(link);
        for (std::size_t i = 0; i < 4; ++i) {
            record[4 + i] = static_cast<unsigned char>(bits >> (8 * i));
        }
        if (std::fwrite(record.data(), 1, record.size(), file) !=
            record.size()) {
            static_cast<void>(std::fclose(file));
            throw std::runtime_error("cannot write " + path.string());
        }
    }
    if (std::fclose(file) != 0) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

platform::File open_or_throw(const fs::path& path, const char* mode) {
    platform::File file(std::fopen(path.string().c_str(), mode));
    if (!file) {
        throw std::runtime_error("cannot open " + path.string());
    }
    return file;
}

platform::File record_stream(const fs::path& path) {
    platform::OpenError error;
    platform::File file = platform::open_for_update(path.native(), error);
    if (!file) {
        throw std::runtime_error("cannot open " + path.string());
    }
    return file;
}

// Each walk returns the chain's last record.
std::int64_t repaired_last(const fs::path& path, std::FILE* stream) {
    if (chain::truncate_after_chain(stream) != chain::RepairResult::repaired) {
        throw std::runtime_error("the repair refused the benchmark file");
    }
    return static_cast<std::int64_t>(std::filesystem::file_size(path)) /
               RECORD_SIZE -
           1;
}

std::int64_t repair_walk(const fs::path& path) {
    return repaired_last(path, record_stream(path).get());
}

std::int64_t stdio_walk(const fs::path& path) {
    return repaired_last(path, open_or_throw(path, "r+b").get());
}

std::int64_t check_walk(const fs::path& path) {
    platform::OpenError error;
    const platform::File file =
        platform::open_for_reading(path.native(), error);
    if (!file) {
        throw std::runtime_error("cannot open " + path.string());
    }
    const chain::ChainReport report = chain::walk_chain(file.get());
    return report.last.value_or(-1);
}

// 32-bit offsets, as a 32-bit long gives them: the files here stay below
// 2 GiB. Opened for update, as the repair opens its file.
std::int64_t plain_walk(const fs::path& path) {
    const platform::File owner = open_or_throw(path, "r+b");
    std::FILE* const file = owner.get();
    std::int32_t last = 0;
    std::int32_t next = 0;
    do {
        last = next;
        const std::int32_t offset = last * 64 + 4;
        static_cast<void>(std::fseek(file, offset, SEEK_SET));
        std::uint32_t bits = 0;
        for (int i = 0; i < 4; ++i) {
            bits |= static_cast<std::uint32_t>(std::getc(file) & 0xFF)
                    << (8 * i);
        }
        next = static_cast<std::int32_t>(bits);
    } while (next != 0);
    return last;
}

std::int64_t memory_walk(const fs::path& path) {
    const bench::MappedFile mapped(path);
    const unsigned char* data = mapped.data();
    std::int64_t last = 0;
    std::int32_t next = 0;
    do {
        last = next;
        const unsigned char* field = data + last * RECORD_SIZE + 4;
        next = static_cast<std::int32_t>(
            std::uint32_t{field[0]} | std::uint32_t{field[1]} << 8 |
            std::uint32_t{field[2]} << 16 | std::uint32_t{field[3]} << 24);
    } while (next != 0);
    return last;
}

struct Walk {
    const char* name;
    std::function<std::int64_t(const fs::path&)> run;
};

const std::vector<Walk> kWalks{{"repair", repair_walk},
                               {"check", check_walk},
                               {"stdio", stdio_walk},
                               {"plain", plain_walk},
                               {"memory", memory_walk}};
constexpr std::size_t kStdio = 2;
constexpr std::size_t kPlain = 3;
constexpr std::size_t kMemory = 4;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle]
                                  : (values[middle - 1] + values[middle]) / 2;
}

// What a row's file is: how its chain runs, and whether it is read from
// the page cache or from the disk.
struct FileState {
    bool shuffled;
    bool cold;
};

// Puts the file's pages out of memory, and makes sure of it.
void make_cold(const fs::path& path) {
    const std::size_t left = bench::evict(path);
    if (left != 0) {
        throw std::runtime_error(std::to_string(left) + " pages of " +
                                 path.string() + " stay in memory");
    }
}

// Runs every walk `repetitions` times over one file, in turns, and prints a
// line per walk: its median and its ratio to the repair over the runtime's
// own stream, to the plain walk and to the floor, with the spread of its
// runs (the slowest over the fastest). A cold file is put out of memory
// before every walk, outside the walk's time.
void compare(const fs::path& path, std::int32_t record_count, FileState state,
             int repetitions) {
    std::vector<std::vector<double>> seconds(kWalks.size());
    for (int repetition = 0; repetition < repetitions; ++repetition) {
        for (std::size_t turn = 0; turn < kWalks.size(); ++turn) {
            const std::size_t w =
                (turn + static_cast<std::size_t>(repetition)) % kWalks.size();
            if (state.cold) {
                make_cold(path);
            }
            const auto start = std::chrono::steady_clock::now();
            const std::int64_t last = kWalks[w].run(path);
            const std::chrono::duration<double> took =
                std::chrono::steady_clock::now() - start;
            if (last != record_count - 1) {
                throw std::runtime_error(std::string(kWalks[w].name) +
                                         " ended the chain elsewhere");
            }
            seconds[w].push_back(took.count());
        }
    }
    std::vector<double> medians(kWalks.size());
    std::transform(seconds.begin(), seconds.end(), medians.begin(), median);
    const double stdio = medians[kStdio];
    const double plain = medians[kPlain];
    const double floor = medians[kMemory];
    for (std::size_t w = 0; w < kWalks.size(); ++w) {
        const auto [fastest, slowest] =
            std::minmax_element(seconds[w].begin(), seconds[w].end());
        std::printf("%9d  %-13s %-4s %-7s %9.1f ms  %6.3f x stdio  "
                    "%6.3f x plain  %6.1f x floor  %5.2f spread\n",
                    record_count, state.shuffled ? "shuffled" : "in file order",
                    state.cold ? "cold" : "hot", kWalks[w].name,
                    medians[w] * 1000, medians[w] / stdio, medians[w] / plain,
                    medians[w] / floor, *slowest / *fastest);
    }
    static_cast<void>(std::fflush(stdout));
}

const char* const kUsage =
    "usage: bench_chain_walk [--repetitions N] [--records N]... "
    "[--folder DIR]\n"
    "                        [--files hot|cold|both]\n"
    "Times the repair's and the report's walk against the repair over the C\n"
    "runtime's own stream, a plain stdio walk and a walk of the file mapped\n"
    "into memory, side by side, on files whose chain runs in file order and\n"
    "shuffled.\n"
    "\n"
    "  --repetitions N  runs of each walk per file (5)\n"
    "  --records N      a file of N records; again for more files\n"
    "                   (1,048,576 and 8,388,608)\n"
    "  --folder DIR     where the files are made (the temporary folder)\n"
    "  --files WHICH    hot: each file in memory, as just written; cold: its\n"
    "                   pages dropped before every walk (POSIX); both (the\n"
    "                   default: both where files can be put out of memory)\n";

} // namespace

int main(int argc, char** argv) try {
    std::vector<std::int32_t> sizes;
    bool hot = true;
    bool cold = bench::can_evict();
    bench::CommonOptions common{5};
    const bool go = bench::read_options(
        argc, argv, kUsage, [&](const std::string& option, const char* value) {
            if (common.take(option, value)) {
                return true;
            }
            if (option == "--records") {
                sizes.push_back(std::max(2, std::stoi(value)));
            } else if (option == "--files") {
                const std::string which = value;
                if (which != "hot" && which != "cold" && which != "both") {
                    throw std::runtime_error("--files takes hot, cold or both");
                }
                hot = which != "cold";
                cold = which != "hot";
            } else {
                return false;
            }
            return true;
        });
    if (!go) {
        return 0;
    }
    const int repetitions = common.repetitions;
    const fs::path& folder = common.folder;
    if (sizes.empty()) {
        sizes = {1 << 20, 1 << 23};
    }
    std::printf("%9s  %-13s %-4s %-7s %12s\n", "records", "chain", "file",
                "walk", "median");
    for (const std::int32_t record_count : sizes) {
        for (const bool shuffled : {false, true}) {
            const fs::path path =
                folder / ("bench_chain_walk_" + std::to_string(record_count) +
                          (shuffled ? "_shuffled" : "") + ".ref");
            make_record_file(path, record_count, shuffled);
            if (hot) {
                compare(path, record_count, {shuffled, false}, repetitions);
            }
            if (cold) {
                compare(path, record_count, {shuffled, true}, repetitions);
            }
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    }
    return 0;
} catch (const std::exception& error) {
    static_cast<void>(
        std::fprintf(stderr, "bench_chain_walk: %s\n", error.what()));
    return 1;
}
