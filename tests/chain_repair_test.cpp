// The chain repair on real record files.
#include "tool/chain_repair.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "stream_io/stream_io.hpp"
#include "tests/support/case_name.hpp"
#include "tests/support/record_file.hpp"
#include "tests/support/temp_dir.hpp"
#include "tool/platform.hpp"

namespace {

using chain_repair::CHAIN_LOOPS;
using chain_repair::LINK_OUT_OF_RANGE;
using chain_repair::REPAIRED;
using test_support::bytes;
using test_support::GiB;
using test_support::Link;

constexpr std::int64_t UNTOUCHED = -1;

// Runs the repair on `path` opened as the program opens it.
int repair(const std::filesystem::path& path, const char* mode = "r+b") {
    std::FILE* stream = std::fopen(path.string().c_str(), mode);
    if (stream == nullptr) {
        throw std::runtime_error("cannot open " + path.string());
    }
    const int result = chain_repair::truncate_after_chain(stream);
    static_cast<void>(std::fclose(stream));
    return result;
}

struct RepairCase {
    const char* name;
    std::int64_t size;
    std::vector<Link> links;
    int expected_result;
    std::int64_t expected_length; // UNTOUCHED: the file must not change
};
void PrintTo(const RepairCase& row, std::ostream* out) {
    *out << row.name;
}

class Repair : public testing::TestWithParam<RepairCase> {};

TEST_P(Repair, SetsLengthKeepingEveryByteOrLeavesBrokenFilesAlone) {
    const RepairCase& c = GetParam();
    const test_support::TempDir dir;
    const auto path = dir / "dir.ref";
    const bytes before = test_support::record_bytes(c.size, c.links);
    test_support::write_file(path, before);

    EXPECT_EQ(repair(path), c.expected_result);

    const bytes after = test_support::read_file(path);
    if (c.expected_length == UNTOUCHED) {
        EXPECT_EQ(after, before);
        return;
    }
    ASSERT_EQ(static_cast<std::int64_t>(after.size()), c.expected_length);
    for (std::size_t i = 0; i < after.size(); ++i) {
        const std::uint8_t expected = i < before.size() ? before[i] : 0;
        ASSERT_EQ(after[i], expected) << "byte " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    SoundChains, Repair,
    testing::Values(
        // 1,000 bytes, 0 -> 3 -> 7: cut to eight records.
        RepairCase{"TypicalRun", 1000, {{0, 3}, {3, 7}, {7, 0}}, REPAIRED, 512},
        // Ten records and 17 stray bytes, 0 -> 2 -> 5.
        RepairCase{"StrayRecordsAndBytes",
                   657,
                   {{0, 2}, {2, 5}, {5, 0}},
                   REPAIRED,
                   384},
        RepairCase{"EmptyChainKeepsRecordZero", 192, {{0, 0}}, REPAIRED, 64},
        RepairCase{"SingleRecordUnchanged", 64, {{0, 0}}, REPAIRED, 64},
        RepairCase{
            "ExactFileUnchanged", 192, {{0, 1}, {1, 2}, {2, 0}}, REPAIRED, 192},
        // The cut follows the last record, not the highest one named.
        RepairCase{"OrderOfChainIrrelevant",
                   320,
                   {{0, 3}, {3, 1}, {1, 0}},
                   REPAIRED,
                   128},
        // Record 7 ends behind its link: padded with 44 zero bytes.
        RepairCase{
            "LastRecordCutShortIsPadded", 468, {{0, 7}, {7, 0}}, REPAIRED, 512},
        RepairCase{"LastRecordEndsRightBehindLink",
                   456,
                   {{0, 7}, {7, 0}},
                   REPAIRED,
                   512},
        RepairCase{"RecordZeroCutShort", 8, {{0, 0}}, REPAIRED, 64}),
    test_support::CaseName());

INSTANTIATE_TEST_SUITE_P(
    BrokenChains, Repair,
    testing::Values(
        RepairCase{"EmptyFile", 0, {}, LINK_OUT_OF_RANGE, UNTOUCHED},
        RepairCase{
            "ShorterThanOneLink", 7, {{0, 0}}, LINK_OUT_OF_RANGE, UNTOUCHED},
        RepairCase{"NegativeLink",
                   320,
                   {{0, 2}, {2, -1}},
                   LINK_OUT_OF_RANGE,
                   UNTOUCHED},
        RepairCase{
            "MinimumLink", 320, {{0, INT32_MIN}}, LINK_OUT_OF_RANGE, UNTOUCHED},
        RepairCase{
            "LinkPastTheEnd", 320, {{0, 5}}, LINK_OUT_OF_RANGE, UNTOUCHED},
        RepairCase{
            "LargestLink", 320, {{0, INT32_MAX}}, LINK_OUT_OF_RANGE, UNTOUCHED},
        // Record 7's link field, bytes 452 to 455, needs 456 bytes.
        RepairCase{"LinkFieldCutShort",
                   455,
                   {{0, 7}, {7, 0}},
                   LINK_OUT_OF_RANGE,
                   UNTOUCHED},
        RepairCase{
            "LinkFieldMissing", 452, {{0, 7}}, LINK_OUT_OF_RANGE, UNTOUCHED},
        RepairCase{"SelfLoop", 320, {{0, 2}, {2, 2}}, CHAIN_LOOPS, UNTOUCHED},
        RepairCase{"TwoRecordLoop",
                   320,
                   {{0, 1}, {1, 2}, {2, 1}},
                   CHAIN_LOOPS,
                   UNTOUCHED},
        RepairCase{"LongTailIntoLoop",
                   1024,
                   {{0, 1},
                    {1, 2},
                    {2, 3},
                    {3, 4},
                    {4, 5},
                    {5, 6},
                    {6, 7},
                    {7, 8},
                    {8, 9},
                    {9, 10},
                    {10, 11},
                    {11, 12},
                    {12, 13},
                    {13, 14},
                    {14, 15},
                    {15, 9}},
                   CHAIN_LOOPS,
                   UNTOUCHED}),
    test_support::CaseName());

TEST(Repair, LoopThroughAMillionRecordsEnds) {
    const test_support::TempDir dir;
    const auto path = dir / "dir.ref";
    constexpr std::int32_t kRecords = 1 << 20;
    std::vector<Link> links;
    links.reserve(kRecords);
    for (std::int32_t i = 0; i + 1 < kRecords; ++i) {
        links.push_back({i, i + 1});
    }
    links.push_back({kRecords - 1, 1}); // back to the first linked record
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

    // The failed read sets the error indicator; a runtime that sets none
    // yields a link of -1, which the walk refuses as well.
    const int result = repair(path, "ab");
    EXPECT_TRUE(result == chain_repair::READ_FAILED ||
                result == chain_repair::LINK_OUT_OF_RANGE)
        << result;
    EXPECT_EQ(test_support::read_file(path), before);
}

TEST(Repair, RefusedLengthChangeIsReported) {
    const test_support::TempDir dir;
    const auto path = dir / "dir.ref";
    const bytes before = test_support::record_bytes(300, {{0, 0}});
    test_support::write_file(path, before);

    EXPECT_EQ(repair(path, "rb"), chain_repair::LENGTH_NOT_SET);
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
    EXPECT_EQ(chain_repair::truncate_after_chain(stream),
              chain_repair::NOT_A_REGULAR_FILE);
    static_cast<void>(std::fclose(stream));
#endif
}

TEST(ReadLink, ReadsTheFieldAndReportsWhatCannotBeRead) {
    const test_support::TempDir dir;
    const auto path = dir / "dir.ref";
    test_support::write_file(
        path, test_support::record_bytes(64 + 6, {{0, 9}, {1, 1234}}));
    std::FILE* stream = std::fopen(path.string().c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    std::int32_t link = 0;

    EXPECT_EQ(chain_repair::read_link(stream, 0, link),
              chain_repair::LINK_READ);
    EXPECT_EQ(link, 9);
    // Record 1's link field holds two of its four bytes.
    EXPECT_EQ(chain_repair::read_link(stream, 1, link),
              chain_repair::LINK_UNREADABLE);
    EXPECT_LT(link, 0);
    EXPECT_EQ(chain_repair::read_link(stream, -1, link),
              chain_repair::LINK_UNREADABLE);
    // A read after the end is not sticky: positioning clears it.
    EXPECT_EQ(chain_repair::read_link(stream, 0, link),
              chain_repair::LINK_READ);
    EXPECT_EQ(link, 9);
    static_cast<void>(std::fclose(stream));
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
    if (!test_support::write_sparse_record_file(
            path, c.size, {{0, c.chain_end}, {c.chain_end, 0}})) {
        GTEST_SKIP() << "the file system cannot hold a sparse file of "
                     << c.size << " bytes";
    }

    EXPECT_EQ(repair(path), REPAIRED);

    EXPECT_EQ(static_cast<std::int64_t>(std::filesystem::file_size(path)),
              c.expected_length);
    std::FILE* stream = std::fopen(path.string().c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    std::int32_t link = -1;
    EXPECT_EQ(chain_repair::read_link(stream, 0, link),
              chain_repair::LINK_READ);
    EXPECT_EQ(link, c.chain_end);
    EXPECT_EQ(chain_repair::read_link(stream, c.chain_end, link),
              chain_repair::LINK_READ);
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
        LargeCase{"PaddedPastFourGiB", 5 * GiB + 8, 83'886'080, 5 * GiB + 64}),
    test_support::CaseName());

} // namespace
