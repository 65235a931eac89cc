// The repair on real record files: the length it sets, the bytes it keeps,
// and the files it leaves alone.
#include "chain/repair.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "tests/support/case_name.hpp"
#include "tests/support/chain_cases.hpp"
#include "tests/support/record_file.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using chain::CHAIN_LOOPS;
using chain::ChainEnd;
using chain::ChainReport;
using chain::LINK_OUT_OF_RANGE;
using chain::REPAIRED;
using test_support::bytes;
using test_support::GiB;
using test_support::Link;

ChainReport walk(const std::filesystem::path& path) {
    std::FILE* stream = std::fopen(path.string().c_str(), "rb");
    if (stream == nullptr) {
        throw std::runtime_error("cannot open " + path.string());
    }
    const ChainReport report = chain::walk_chain(stream);
    static_cast<void>(std::fclose(stream));
    return report;
}

// Runs the repair on `path` opened as the program opens it.
int repair(const std::filesystem::path& path, const char* mode = "r+b") {
    std::FILE* stream = std::fopen(path.string().c_str(), mode);
    if (stream == nullptr) {
        throw std::runtime_error("cannot open " + path.string());
    }
    const int result = chain::truncate_after_chain(stream);
    static_cast<void>(std::fclose(stream));
    return result;
}

// The result the repair must give a row of the shared table.
int expected_result(const test_support::ChainCase& row) {
    const std::string reason = row.reason == nullptr ? "" : row.reason;
    if (reason.empty()) {
        return REPAIRED;
    }
    return reason == "loop" ? CHAIN_LOOPS : LINK_OUT_OF_RANGE;
}

class Repair : public testing::TestWithParam<test_support::ChainCase> {};

TEST_P(Repair, SetsLengthKeepingEveryByteOrLeavesBrokenFilesAlone) {
    const test_support::ChainCase& c = GetParam();
    const test_support::TempDir dir;
    const auto path = dir / "dir.ref";
    const bytes before = test_support::record_bytes(c.size, c.links);
    test_support::write_file(path, before);

    EXPECT_EQ(repair(path), expected_result(c));

    const bytes after = test_support::read_file(path);
    if (!c.new_length) {
        EXPECT_EQ(after, before);
        return;
    }
    ASSERT_EQ(static_cast<std::int64_t>(after.size()), *c.new_length);
    for (std::size_t i = 0; i < after.size(); ++i) {
        const std::uint8_t expected = i < before.size() ? before[i] : 0;
        ASSERT_EQ(after[i], expected) << "byte " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Chains, Repair,
                         testing::ValuesIn(test_support::chain_cases()),
                         test_support::CaseName());

TEST(Repair, LoopThroughAMillionRecordsEnds) {
    const test_support::TempDir dir;
    const auto path = dir / "dir.ref";
    constexpr std::int32_t kRecords = 1 << 20;
    // Back to the first linked record.
    const std::vector<Link> links =
        test_support::chain_in_file_order(kRecords - 1, 1);
    const bytes before =
        test_support::record_bytes(std::int64_t{kRecords} * 64 + 100, links);
    test_support::write_file(path, before);

    EXPECT_EQ(repair(path), CHAIN_LOOPS);
    EXPECT_EQ(test_support::read_file(path), before);
}

TEST(Repair, StreamThatCannotReadLeavesTheFileAlone) {
    const test_support::TempDir dir;
    const auto path = dir / "dir.ref";
    const bytes before = test_support::record_bytes(300, {{0, 0}});
    test_support::write_file(path, before);

    const int result = repair(path, "ab");
#ifdef _WIN32
    // Wine's runtime sets no indicator on a failed read: the link then reads
    // as -1, which the walk refuses as well.
    EXPECT_TRUE(result == chain::READ_FAILED ||
                result == chain::LINK_OUT_OF_RANGE)
        << result;
#else
    // The failed read sets the error indicator: not mistaken for a link.
    EXPECT_EQ(result, chain::READ_FAILED);
#endif
    EXPECT_EQ(test_support::read_file(path), before);
}

TEST(Repair, RightLengthIsNotSetAgain) {
    const test_support::TempDir dir;
    const auto path = dir / "dir.ref";
    const bytes before =
        test_support::record_bytes(192, {{0, 1}, {1, 2}, {2, 0}});
    test_support::write_file(path, before);

    // Through a read-only stream any length change fails: REPAIRED shows
    // that none was tried, so the file's modification time stays too.
    EXPECT_EQ(repair(path, "rb"), REPAIRED);
    EXPECT_EQ(test_support::read_file(path), before);
}

TEST(Repair, RefusedLengthChangeIsReported) {
    const test_support::TempDir dir;
    const auto path = dir / "dir.ref";
    const bytes before = test_support::record_bytes(300, {{0, 0}});
    test_support::write_file(path, before);

    EXPECT_EQ(repair(path, "rb"), chain::LENGTH_NOT_SET);
    EXPECT_EQ(test_support::read_file(path), before);
}

TEST(Repair, FolderIsNotRepaired) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows does not open folders as streams";
#else
    const test_support::TempDir dir;
    // fopen opens a folder for reading on Linux; the repair must refuse it.
    std::FILE* stream = std::fopen(dir.path().string().c_str(), "rb");
    if (stream == nullptr) {
        GTEST_SKIP() << "this system does not open folders as streams";
    }
    EXPECT_EQ(chain::truncate_after_chain(stream), chain::NOT_A_REGULAR_FILE);
    static_cast<void>(std::fclose(stream));
#endif
}

// Chains that step back, to the next record, inside the window, at its
// edge, just past it and far ahead, must repair as any chain does.
struct StepCase {
    const char* name;
    std::vector<std::int32_t> chain; // the records after record 0, in order
};
void PrintTo(const StepCase& row, std::ostream* out) {
    *out << row.name;
}

class ChainSteps : public testing::TestWithParam<StepCase> {};

TEST_P(ChainSteps, EndWhereTheChainEnds) {
    const StepCase& c = GetParam();
    std::vector<Link> links;
    std::int32_t current = 0;
    for (const std::int32_t record : c.chain) {
        links.push_back({current, record});
        current = record;
    }
    links.push_back({current, 0});
    const std::int32_t highest =
        *std::max_element(c.chain.begin(), c.chain.end());
    const std::int64_t size = (std::int64_t{highest} + 3) * 64 + 10;
    const test_support::TempDir dir;
    const auto path = dir / "dir.ref";
    const bytes before = test_support::record_bytes(size, links);
    test_support::write_file(path, before);

    EXPECT_EQ(repair(path), REPAIRED);
    const bytes after = test_support::read_file(path);
    ASSERT_EQ(static_cast<std::int64_t>(after.size()),
              (std::int64_t{current} + 1) * 64);
    EXPECT_TRUE(std::equal(after.begin(), after.end(), before.begin()));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ChainSteps,
    testing::Values(StepCase{"InFileOrder", {1, 2, 3, 4, 5, 6, 7}},
                    StepCase{"Backwards", {90, 60, 30, 2, 1}},
                    StepCase{"InsideTheWindow", {10, 40, 63}},
                    StepCase{"LastStepInsideTheWindow", {64, 128, 192}},
                    StepCase{"FirstStepPastTheWindow", {65, 130, 195}},
                    StepCase{"FarAhead", {5000, 2, 9000, 3}},
                    StepCase{"Mixed", {1, 300, 301, 100, 164, 165, 2}}),
    test_support::CaseName());

// Any file: what the walk reports is what the repair then does.
TEST(WalkReport, AgreesWithTheRepairOnRandomFiles) {
    std::mt19937 engine(20261222); // NOLINT(cert-msc32-c,cert-msc51-cpp)
    const auto random = [&engine](std::int64_t below) {
        return std::uniform_int_distribution<std::int64_t>(0,
                                                           below - 1)(engine);
    };
    const test_support::TempDir dir;
    const auto path = dir / "dir.ref";
    for (int round = 0; round < 400; ++round) {
        const std::int64_t records = random(12);
        const std::int64_t size = records * 64 + random(70);
        std::vector<Link> links;
        for (std::int32_t record = 0; record <= records; ++record) {
            // Mostly links inside the file, some past it, some negative.
            const std::int64_t pick = random(20);
            const std::int64_t next = pick < 14   ? random(records + 1)
                                      : pick < 18 ? records + pick - 14
                                                  : -pick;
            links.push_back({record, static_cast<std::int32_t>(next)});
        }
        const bytes before = test_support::record_bytes(size, links);
        test_support::write_file(path, before);

        const ChainReport report = walk(path);
        const int result = repair(path);
        const bytes after = test_support::read_file(path);
        SCOPED_TRACE("round " + std::to_string(round));
        if (report.end == ChainEnd::complete) {
            EXPECT_EQ(result, REPAIRED);
            EXPECT_EQ(static_cast<std::int64_t>(after.size()),
                      *report.new_length);
        } else {
            EXPECT_NE(result, REPAIRED);
            EXPECT_EQ(after, before);
        }
    }
}

// --- files past 2 and 4 GiB, sparse on disk -------------------------------

struct LargeCase {
    const char* name;
    std::int64_t size;
    std::int32_t chain_end;
    std::int64_t expected_length;
};
void PrintTo(const LargeCase& row, std::ostream* out) {
    *out << row.name;
}

class LargeFile : public testing::TestWithParam<LargeCase> {};

TEST_P(LargeFile, ChainEndPastThirtyTwoBitOffsets) {
    const LargeCase& c = GetParam();
    const test_support::TempDir dir;
    const auto path = dir / "dir.ref";
    test_support::write_sparse_record_file(
        path, c.size, {{0, c.chain_end}, {c.chain_end, 0}});

    EXPECT_EQ(repair(path), REPAIRED);

    EXPECT_EQ(static_cast<std::int64_t>(std::filesystem::file_size(path)),
              c.expected_length);
    std::FILE* stream = std::fopen(path.string().c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    std::int32_t link = -1;
    EXPECT_EQ(chain::read_link(stream, 0, link), chain::LINK_READ);
    EXPECT_EQ(link, c.chain_end);
    EXPECT_EQ(chain::read_link(stream, c.chain_end, link), chain::LINK_READ);
    EXPECT_EQ(link, 0);
    static_cast<void>(std::fclose(stream));
}

INSTANTIATE_TEST_SUITE_P(
    Sparse, LargeFile,
    testing::Values(
        // The first chain end whose file no longer fits a signed 32-bit
        // length: exactly 2 GiB.
        LargeCase{"EndAtTwoGiB", 2 * GiB + 4096, 33'554'431, 2 * GiB},
        // A 32-bit length would wrap to 64 bytes here.
        LargeCase{"EndPastFourGiB", 5 * GiB, 67'108'864, 4 * GiB + 64},
        LargeCase{"PaddedPastFourGiB", 5 * GiB + 8, 83'886'080, 5 * GiB + 64},
        // The largest link there is: 32-bit arithmetic anywhere on the way
        // would wrap.
        LargeCase{"EndAtTheLargestLink", 128 * GiB + 8, INT32_MAX, 128 * GiB}),
    test_support::CaseName());

} // namespace
