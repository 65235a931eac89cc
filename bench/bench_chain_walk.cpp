// Times the repair of a 1,048,576-record file against a plain walk over the
// same file: a 32-bit seek and four getc per link, with no checks at all.
// Both run in this one binary, interleaved, and the ratio of their medians
// is printed at the end: it shows what the repair's checks cost.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "stream_io/stream_io.hpp"
#include "tool/chain_repair.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::int32_t kRecords = 1 << 20;

// A record file whose chain visits every record once and ends at the last
// one, so that the repair finds the length right and the file stays as it
// is from one run to the next.
fs::path make_record_file(const char* name, bool shuffled) {
    std::vector<std::int32_t> order(kRecords - 1);
    std::iota(order.begin(), order.end(), 1);
    if (shuffled) {
        // The same shuffled file in every run, so runs compare.
        std::mt19937 random(12345); // NOLINT(cert-msc32-c,cert-msc51-cpp)
        std::shuffle(order.begin(), order.end() - 1, random);
    }
    // The chain's last record must be the file's last one.
    std::vector<std::int32_t> next(kRecords, 0);
    std::int32_t current = 0;
    for (const std::int32_t record : order) {
        next[static_cast<std::size_t>(current)] = record;
        current = record;
    }
    fs::path path = fs::temp_directory_path() / name;
    std::FILE* file = std::fopen(path.string().c_str(), "wb");
    for (std::int32_t record = 0; record < kRecords; ++record) {
        for (int i = 0; i < 4; ++i) {
            stream_io::put_char(0xAB, file);
        }
        stream_io::put_long(next[static_cast<std::size_t>(record)], file);
        for (int i = 0; i < 56; ++i) {
            stream_io::put_char(0xCD, file);
        }
    }
    static_cast<void>(std::fclose(file));
    return path;
}

const fs::path& record_file(bool shuffled) {
    static const fs::path in_order =
        make_record_file("bench_chain_in_order.ref", false);
    static const fs::path random_order =
        make_record_file("bench_chain_shuffled.ref", true);
    return shuffled ? random_order : in_order;
}

// The walk with nothing checked, as the simplest reading of the format
// would write it.
std::int32_t plain_walk(std::FILE* file) {
    std::int32_t last = 0;
    std::int32_t next = 0;
    do {
        last = next;
        // 32-bit offsets, as a 32-bit long gives them.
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

void BM_Repair(benchmark::State& state) {
    const fs::path& path = record_file(state.range(0) != 0);
    for (auto iteration : state) {
        static_cast<void>(iteration);
        std::FILE* file = std::fopen(path.string().c_str(), "r+b");
        const int result = chain_repair::truncate_after_chain(file);
        static_cast<void>(std::fclose(file));
        if (result != chain_repair::REPAIRED) {
            state.SkipWithError("the repair refused the benchmark file");
        }
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_PlainWalk(benchmark::State& state) {
    const fs::path& path = record_file(state.range(0) != 0);
    for (auto iteration : state) {
        static_cast<void>(iteration);
        std::FILE* file = std::fopen(path.string().c_str(), "r+b");
        benchmark::DoNotOptimize(plain_walk(file));
        static_cast<void>(std::fclose(file));
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

BENCHMARK(BM_Repair)
    ->ArgName("shuffled")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainWalk)
    ->ArgName("shuffled")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

// Prints the usual table, then the ratio of the repair's median time to the
// plain walk's for each file.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Plain text: the figures are meant to be copied.
    RatioReporter() : ConsoleReporter(OO_None) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.aggregate_name == "median") {
                medians_[run.run_name.str()] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const char* order : {"shuffled:0", "shuffled:1"}) {
            const auto repair =
                medians_.find(std::string("BM_Repair/") + order);
            const auto plain =
                medians_.find(std::string("BM_PlainWalk/") + order);
            if (repair != medians_.end() && plain != medians_.end()) {
                std::printf("ratio repair / plain walk, %s: %.3f\n",
                            order[9] == '0' ? "chain in file order"
                                            : "chain shuffled",
                            repair->second / plain->second);
            }
        }
    }

  private:
    std::map<std::string, double> medians_;
};

} // namespace

int main(int argc, char** argv) {
    // Defaults that make the comparison fair: repeated, interleaved runs,
    // compared by their medians. Flags given on the command line win.
    std::string repetitions = "--benchmark_repetitions=7";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    std::vector<char*> arguments{argv[0], repetitions.data(), interleave.data(),
                                 aggregates.data()};
    for (int i = 1; i < argc; ++i) {
        arguments.push_back(argv[i]);
    }
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const bool shuffled : {false, true}) {
        std::error_code ignored;
        fs::remove(record_file(shuffled), ignored);
    }
    return 0;
}
