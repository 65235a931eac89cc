// The chain repair on real record files.
#include "tool/chain_repair.hpp"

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

#include "stream_io/stream_io.hpp"
#include "tests/support/case_name.hpp"
#include "tests/support/record_file.hpp"
#include "tests/support/temp_dir.hpp"
#include "tool/platform.hpp"

#ifndef _WIN32
#include <unistd.h>
#endif

// GoogleTest finds this through the type's namespace.
namespace chain_repair {
// Puts one report on one line for failure messages: the kind of end as its number, then each field
// in turn. GoogleTest would otherwise have to show a type it cannot print as raw bytes.
void PrintTo(const ChainReport& report, std::ostream* out) {
    // Takes any value that tests as true when present and yields its content through `*`. An
    // absent field prints as "-", so record=0 and record=- stay apart: the first names record
    // zero, the second says there is no such record.
    const auto field = [out](const char* name, const auto& value) {
        *out << " " << name << "=";
        if (value) {
            *out << *value;
        } else {
            *out << "-";
        }
    };
    *out << "end=" << static_cast<int>(report.end);
    field("length", report.length);
    field("links", report.links);
    field("last", report.last);
    field("new_length", report.new_length);
    field("record", report.record);
    field("link", report.link);
    field("loop_start", report.loop_start);
    field("loop_length", report.loop_length);
}
} // namespace chain_repair

namespace {

using chain_repair::CHAIN_LOOPS;
using chain_repair::LINK_OUT_OF_RANGE;
using chain_repair::REPAIRED;
using test_support::bytes;
using test_support::GiB;
using test_support::Link;

// No file has a negative length, so this cannot collide with a real expected length, not even with
// 0.
constexpr std::int64_t UNTOUCHED = -1;

// Runs the repair on `path` opened as the program opens it.
int repair(const std::filesystem::path& path, const char* mode = "r+b") {
    // The default mode reads and writes without emptying the file. Tests pass "rb" to make any
    // change of length fail and "ab" to make reading fail. A failed open throws, so that it is
    // never compared as if it were a result of the repair.
    std::FILE* stream = std::fopen(path.string().c_str(), mode);
    if (stream == nullptr) {
        throw std::runtime_error("cannot open " + path.string());
    }
    // The repair leaves the stream open and closing it stays here. It must be closed before the
    // caller reads the file back, so that nothing is still held in the stream's buffer.
    const int result = chain_repair::truncate_after_chain(stream);
    static_cast<void>(std::fclose(stream));
    return result;
}

// One file and what the repair must make of it. Each link pairs a record with the number stored in
// it, and a stored 0 ends the chain: {0, 3}, {3, 7}, {7, 0} is the chain 0 -> 3 -> 7.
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

// Only the TEST_P below uses this fixture. The plain TESTs that share its name derive from
// testing::Test and run as "Repair", while the rows run as "SoundChains/Repair" and
// "BrokenChains/Repair".
class Repair : public testing::TestWithParam<RepairCase> {};

// Keeps the written bytes in memory as the reference, repairs the file on disk and compares. One
// body serves both tables; expected_length decides which of the two comparisons applies.
TEST_P(Repair, SetsLengthKeepingEveryByteOrLeavesBrokenFilesAlone) {
    const RepairCase& c = GetParam();
    const test_support::TempDir dir;
    const auto path = dir / "dir.ref";
    const bytes before = test_support::record_bytes(c.size, c.links);
    test_support::write_file(path, before);

    EXPECT_EQ(repair(path), c.expected_result);

    const bytes after = test_support::read_file(path);
    // A refused file is compared as a whole, so a changed byte shows as well as a changed length.
    if (c.expected_length == UNTOUCHED) {
        EXPECT_EQ(after, before);
        return;
    }
    // The length is asserted first: with a wrong length the comparison byte by byte would say
    // nothing useful.
    ASSERT_EQ(static_cast<std::int64_t>(after.size()), c.expected_length);
    for (std::size_t i = 0; i < after.size(); ++i) {
        // Up to the old length the old bytes must survive; what padding adds must be zero. With
        // 468 bytes padded to 512, bytes 0 to 467 are compared with the original and bytes 468 to
        // 511 with 0.
        const std::uint8_t expected = i < before.size() ? before[i] : 0;
        ASSERT_EQ(after[i], expected) << "byte " << i;
    }
}

// The expected length is (last record of the chain + 1) * 64, whatever the file's size was: last
// record 7 gives 512, 5 gives 384, 1 gives 128 and 0 gives 64. The repair may therefore shorten
// the file, leave it or lengthen it. RecordZeroCutShort has the fewest bytes that still hold a
// whole link.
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

// Record r keeps its link in bytes r * 64 + 4 to r * 64 + 7, so a link is usable only if the file
// has at least r * 64 + 8 bytes. A file of 320 bytes holds records 0 to 4; link 5 would need 328.
// LongTailIntoLoop walks 1 to 8 once before it circles through 9 to 15.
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

// The loop takes in every record but record zero, 1,048,575 of them, so a walk that did not notice
// it would never return.
TEST(Repair, LoopThroughAMillionRecordsEnds) {
    const test_support::TempDir dir;
    const auto path = dir / "dir.ref";
    constexpr std::int32_t kRecords = 1 << 20;
    std::vector<Link> links;
    links.reserve(kRecords);
    // Stops one short: the last record gets its link after the loop, the one that closes the
    // circle.
    for (std::int32_t i = 0; i + 1 < kRecords; ++i) {
        links.push_back({i, i + 1});
    }
    links.push_back({kRecords - 1, 1}); // back to the first linked record
    // The 100 bytes past the last record make the length no multiple of 64, so rounding the file
    // to whole records would show in the comparison.
    const bytes before =
        test_support::record_bytes(std::int64_t{kRecords} * 64 + 100, links);
    test_support::write_file(path, before);

    EXPECT_EQ(repair(path), CHAIN_LOOPS);
    EXPECT_EQ(test_support::read_file(path), before);
}

// Append mode opens the file for writing only, so reads fail, yet it keeps the content. Mode "wb"
// would empty the file before the repair even started.
TEST(Repair, StreamThatCannotReadLeavesTheFileAlone) {
    const test_support::TempDir dir;
    const auto path = dir / "dir.ref";
    // With a readable stream this file would be cut from 300 to 64 bytes. Finding all 300
    // afterwards shows that the failed read stopped the repair.
    const bytes before = test_support::record_bytes(300, {{0, 0}});
    test_support::write_file(path, before);

    const int result = repair(path, "ab");
#ifdef _WIN32
    // Wine's runtime sets no indicator on a failed read: the link then reads
    // as -1, which the walk refuses as well.
    EXPECT_TRUE(result == chain_repair::READ_FAILED ||
                result == chain_repair::LINK_OUT_OF_RANGE)
        << result;
#else
    // The failed read sets the error indicator: not mistaken for a link.
    EXPECT_EQ(result, chain_repair::READ_FAILED);
#endif
    EXPECT_EQ(test_support::read_file(path), before);
}

// The chain 0 -> 1 -> 2 ends in the file's third and last record, so 192 bytes are already the
// right length. RefusedLengthChangeIsReported is the counterpart, where the same mode must fail.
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

// The chain can be read through the read-only stream and asks for 64 bytes instead of 300. Only
// the change of length fails, which sets this result apart from READ_FAILED.
TEST(Repair, RefusedLengthChangeIsReported) {
    const test_support::TempDir dir;
    const auto path = dir / "dir.ref";
    const bytes before = test_support::record_bytes(300, {{0, 0}});
    test_support::write_file(path, before);

    EXPECT_EQ(repair(path, "rb"), chain_repair::LENGTH_NOT_SET);
    EXPECT_EQ(test_support::read_file(path), before);
}

// Opens the stream itself instead of calling repair(), which would throw where the system refuses
// to open a folder. Here that is a reason to skip, not a failure.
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

// Makes four reads on one stream on purpose: each must give its own result, whatever the one
// before it left behind.
TEST(ReadLink, ReadsTheFieldAndReportsWhatCannotBeRead) {
    const test_support::TempDir dir;
    const auto path = dir / "dir.ref";
    // Record 1 starts at byte 64 and its link would take bytes 68 to 71. The file ends after byte
    // 69.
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
    // The failed read must not leave the earlier 9 behind: a negative value cannot be taken for a
    // record number. It also makes the 9 expected at the end proof of a fresh read.
    EXPECT_LT(link, 0);
    // Record -1 would have its link at byte -60, a position no file has.
    EXPECT_EQ(chain_repair::read_link(stream, -1, link),
              chain_repair::LINK_UNREADABLE);
    // A read after the end is not sticky: positioning clears it.
    EXPECT_EQ(chain_repair::read_link(stream, 0, link),
              chain_repair::LINK_READ);
    EXPECT_EQ(link, 9);
    static_cast<void>(std::fclose(stream));
}

// A pipe delivers bytes but has no positions, so the seek must fail and that failure must be
// reported.
TEST(ReadLink, StreamThatCannotSeekIsUnreadable) {
#ifdef _WIN32
    GTEST_SKIP() << "the pipe is made with POSIX calls";
#else
    std::array<int, 2> ends{};
    ASSERT_EQ(pipe(ends.data()), 0);
    // Eight bytes waiting: a read without the seek would find a link of 9.
    const std::array<unsigned char, 8> record{0, 0, 0, 0, 9, 0, 0, 0};
    // Eight bytes fit into the pipe's buffer, so this write returns although nobody reads yet.
    ASSERT_EQ(write(ends[1], record.data(), record.size()), 8);
    // With the writing end closed, a read past the eight bytes meets the end of the data instead
    // of waiting forever.
    close(ends[1]);
    // The stream takes over the descriptor: the fclose below closes the reading end too, and it
    // must not be closed a second time.
    std::FILE* stream = fdopen(ends[0], "rb");
    ASSERT_NE(stream, nullptr);
    std::int32_t link = 0;
    EXPECT_EQ(chain_repair::read_link(stream, 0, link),
              chain_repair::LINK_UNREADABLE);
    static_cast<void>(std::fclose(stream));
#endif
}

// --- reaching a link by reading forward -----------------------------------

struct AheadCase {
    const char* name;
    std::int64_t size;  // of a file whose record r links to r + 100
    // Must be -1 or at least 1: the pass with the filled buffer seeks to the byte before it.
    std::int64_t known; // where the reader stands (-1: unknown)
    std::int32_t index; // the record whose link is read
    int expected_result;
};
void PrintTo(const AheadCase& row, std::ostream* out) {
    *out << row.name;
}

class ReadLinkAhead : public testing::TestWithParam<AheadCase> {};

// Each record links to its own number + 100, so the value read tells which record it came from. A
// skip that is one record off gives a wrong number, not a plausible one.
TEST_P(ReadLinkAhead, ReadsTheSameLinkFromAnyKnownPosition) {
    const AheadCase& c = GetParam();
    const test_support::TempDir dir;
    const auto path = dir / "dir.ref";
    std::vector<Link> links;
    // Also covers a last record that is only partly in the file: with 30 * 64 + 6 bytes the
    // records run from 0 to 30. The product is formed in 64 bits.
    for (std::int32_t record = 0; std::int64_t{record} * 64 < c.size;
         ++record) {
        links.push_back({record, record + 100});
    }
    test_support::write_file(path, test_support::record_bytes(c.size, links));
    // Once with the stream's buffer empty, as after a seek, and once with it
    // filled from the known position on, as after a read.
    for (const bool filled : {false, true}) {
        SCOPED_TRACE(filled ? "buffer filled" : "buffer empty");
        std::FILE* stream = std::fopen(path.string().c_str(), "rb");
        ASSERT_NE(stream, nullptr);
        // For an unknown position the stream is left at its start and the reader is told nothing,
        // so both passes are alike.
        if (c.known >= 0) {
            // To fill the buffer, the stream goes to the byte before the known position and reads
            // it. Both passes then stand at the same place and differ only in what is buffered.
            ASSERT_TRUE(platform::seek(stream, filled ? c.known - 1 : c.known));
            if (filled) {
                ASSERT_NE(std::fgetc(stream), EOF);
            }
        }
        // The position handed over must be where the stream really stands, since skipping forward
        // counts from it.
        chain_repair::LinkReader reader{stream, c.known};
        std::int32_t link = 0;

        EXPECT_EQ(chain_repair::read_link_ahead(reader, c.index, link),
                  c.expected_result);
        if (c.expected_result == chain_repair::LINK_READ) {
            EXPECT_EQ(link, c.index + 100);
            // The link takes bytes 4 to 7 of its record, so the reader must end up at byte 8: for
            // record 150 that is 9,608.
            EXPECT_EQ(reader.position, std::int64_t{c.index} * 64 + 8);
            // The position it claims is where the stream stands.
            EXPECT_EQ(std::fgetc(stream),
                      test_support::filler(std::int64_t{c.index} * 64 + 8));
        } else {
            EXPECT_EQ(reader.position, -1) << "a failed read leaves it unknown";
        }
        static_cast<void>(std::fclose(stream));
    }
}

constexpr std::int64_t kWindow = chain_repair::READ_AHEAD_LIMIT;
// The test body computes with a plain 64, so the rows fit it only while RECORD_SIZE is 64.
constexpr std::int64_t kRecord = chain_repair::RECORD_SIZE;

// Record 150's link starts at byte 150 * 64 + 4 = 9,604, and the rows around the window count back
// from there: kWindow bytes to skip, then one more. "Behind" stands at 9,608 and wants record 3's
// link at 196, which reading forward cannot reach. In FileEndsInsideTheSkip the file has 1,280
// bytes and the link would start at 1,924.
INSTANTIATE_TEST_SUITE_P(
    Positions, ReadLinkAhead,
    testing::Values(
        AheadCase{"Unknown", kRecord * 200, -1, 150, chain_repair::LINK_READ},
        AheadCase{"Behind", kRecord * 200, kRecord * 150 + 8, 3,
                  chain_repair::LINK_READ},
        AheadCase{"ExactlyThere", kRecord * 200, kRecord * 150 + 4, 150,
                  chain_repair::LINK_READ},
        AheadCase{"NextRecord", kRecord * 200, kRecord * 149 + 8, 150,
                  chain_repair::LINK_READ},
        AheadCase{"InsideTheWindow", kRecord * 200, kRecord * 150 + 4 - 1000,
                  150, chain_repair::LINK_READ},
        AheadCase{"AtTheWindowsEdge", kRecord * 200,
                  kRecord * 150 + 4 - kWindow, 150, chain_repair::LINK_READ},
        AheadCase{"JustPastTheWindow", kRecord * 200,
                  kRecord * 150 + 4 - kWindow - 1, 150,
                  chain_repair::LINK_READ},
        AheadCase{"FarAhead", kRecord * 200, 8, 199, chain_repair::LINK_READ},
        // The skip itself runs into the end of the file.
        AheadCase{"FileEndsInsideTheSkip", kRecord * 20, 8, 30,
                  chain_repair::LINK_UNREADABLE},
        AheadCase{"FileEndsInsideTheLink", kRecord * 30 + 6, kRecord * 29 + 8,
                  30, chain_repair::LINK_UNREADABLE},
        AheadCase{"FileEndsBeforeAFarLink", kRecord * 20, 8, 199,
                  chain_repair::LINK_UNREADABLE},
        AheadCase{"NegativeIndex", kRecord * 20, 8, -1,
                  chain_repair::LINK_UNREADABLE}),
    test_support::CaseName());

// Chains that step back, to the next record, inside the window, at its
// edge, just past it and far ahead, must repair as any chain does.
struct StepCase {
    const char* name;
    // Must not be empty, since the test takes its largest entry. No record may appear twice and 0
    // may not appear, or the chain would loop or end early.
    std::vector<std::int32_t> chain; // the records after record 0, in order
};
void PrintTo(const StepCase& row, std::ostream* out) {
    *out << row.name;
}

class ChainSteps : public testing::TestWithParam<StepCase> {};

// Turns the list into links, repairs the file and expects it to end right behind the last record
// listed, even if a higher one was visited on the way.
TEST_P(ChainSteps, EndWhereTheChainEnds) {
    const StepCase& c = GetParam();
    std::vector<Link> links;
    // Trails one step behind the loop: {10, 40, 63} becomes 0 -> 10, 10 -> 40, 40 -> 63. After the
    // loop it holds the last record, which gets the closing 0 and sets the expected length.
    std::int32_t current = 0;
    for (const std::int32_t record : c.chain) {
        links.push_back({current, record});
        current = record;
    }
    links.push_back({current, 0});
    const std::int32_t highest =
        *std::max_element(c.chain.begin(), c.chain.end());
    // Leaves two whole records and 10 bytes behind the highest record, so each row needs a real
    // cut. FarAhead starts with (9,000 + 3) * 64 + 10 = 576,202 bytes and, ending in record 3,
    // must be left with 256.
    const std::int64_t size = (std::int64_t{highest} + 3) * 64 + 10;
    const test_support::TempDir dir;
    const auto path = dir / "dir.ref";
    const bytes before = test_support::record_bytes(size, links);
    test_support::write_file(path, before);

    EXPECT_EQ(repair(path), REPAIRED);
    const bytes after = test_support::read_file(path);
    // Must come before the comparison below, which runs over the length of `after` and relies on
    // `before` being at least as long.
    ASSERT_EQ(static_cast<std::int64_t>(after.size()),
              (std::int64_t{current} + 1) * 64);
    EXPECT_TRUE(std::equal(after.begin(), after.end(), before.begin()));
}

// From the end of one link to the start of another, s records further on, lie s * 64 - 4 bytes:
// 4,092 for a step of 64 records and 4,156 for 65.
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

// --- the walk's report -----------------------------------------------------

using chain_repair::ChainEnd;
using chain_repair::ChainReport;

// The report for a chain that ends with a 0. `links` counts the links followed without that 0: 0
// -> 3 -> 7 gives 2, and an empty chain 0. Fields not set here keep their defaults.
ChainReport ends_at(std::int64_t length, std::int64_t links,
                    std::int32_t last) {
    ChainReport report;
    report.end = ChainEnd::sound;
    report.length = length;
    report.links = links;
    report.last = last;
    // Widened before adding: with the largest link as `last`, last + 1 would overflow 32 bits.
    report.new_length = (std::int64_t{last} + 1) * 64;
    return report;
}

// `record` holds the bad link, `link` is its value and `links` counts those followed before it.
// For 0 -> 2 -> -1 that is record 2, link -1 and one link followed.
ChainReport bad_link(ChainEnd end, std::int64_t length, std::int64_t links,
                     std::int32_t record, std::int32_t link) {
    ChainReport report;
    report.end = end;
    report.length = length;
    report.links = links;
    report.record = record;
    report.link = link;
    return report;
}

// For a file without room for record zero's link. No link was read, so `link` is not set, unlike
// in bad_link.
ChainReport too_short(std::int64_t length) {
    ChainReport report;
    report.end = ChainEnd::too_short;
    report.length = length;
    report.links = 0;
    report.record = 0;
    return report;
}

// `record` is the last one reached before the walk would repeat itself, so its link is the loop's
// start. `links` is the tail plus the loop: 0 -> 1 -> 3 -> ... -> 9 -> 3 has a tail of 1 and a
// loop of 7, which gives 8. Record zero is never in a loop, as a link to it ends the chain.
ChainReport loops(std::int64_t length, std::int64_t links, std::int32_t record,
                  std::int32_t start, std::int64_t loop_length) {
    ChainReport report;
    report.end = ChainEnd::loop;
    report.length = length;
    report.links = links;
    report.record = record;
    report.link = start;
    report.loop_start = start;
    report.loop_length = loop_length;
    return report;
}

// Opens the file read-only, so walking must manage without write access.
ChainReport walk(const std::filesystem::path& path) {
    std::FILE* stream = std::fopen(path.string().c_str(), "rb");
    if (stream == nullptr) {
        throw std::runtime_error("cannot open " + path.string());
    }
    const ChainReport report = chain_repair::walk_chain(stream);
    static_cast<void>(std::fclose(stream));
    return report;
}

struct ReportCase {
    const char* name;
    std::int64_t size;
    std::vector<Link> links;
    ChainReport expected;
};
void PrintTo(const ReportCase& row, std::ostream* out) {
    *out << row.name;
}

class WalkReport : public testing::TestWithParam<ReportCase> {};

TEST_P(WalkReport, SaysHowTheChainEndsAndChangesNothing) {
    const ReportCase& c = GetParam();
    const test_support::TempDir dir;
    const auto path = dir / "dir.ref";
    const bytes before = test_support::record_bytes(c.size, c.links);
    test_support::write_file(path, before);

    // Compares whole reports at once; on a mismatch PrintTo above spells out the fields of both.
    EXPECT_EQ(walk(path), c.expected);
    EXPECT_EQ(test_support::read_file(path), before);
}

constexpr std::int32_t kMax = INT32_MAX;
constexpr std::int32_t kMin = INT32_MIN;

// `length` is the file as found and new_length follows from the last record alone: Sound, Cut and
// Padded have 512, 1,000 and 468 bytes, and each expects 512.
INSTANTIATE_TEST_SUITE_P(
    Reports, WalkReport,
    testing::Values(
        ReportCase{"Sound", 512, {{0, 3}, {3, 7}, {7, 0}}, ends_at(512, 2, 7)},
        ReportCase{"Cut", 1000, {{0, 3}, {3, 7}, {7, 0}}, ends_at(1000, 2, 7)},
        ReportCase{"Padded", 468, {{0, 7}, {7, 0}}, ends_at(468, 1, 7)},
        ReportCase{"EmptyChain", 192, {{0, 0}}, ends_at(192, 0, 0)},
        ReportCase{"RecordZeroCutShort", 8, {{0, 0}}, ends_at(8, 0, 0)},
        ReportCase{"EmptyFile", 0, {}, too_short(0)},
        ReportCase{"ShorterThanOneLink", 7, {{0, 0}}, too_short(7)},
        ReportCase{"NegativeLink",
                   320,
                   {{0, 2}, {2, -1}},
                   bad_link(ChainEnd::negative_link, 320, 1, 2, -1)},
        ReportCase{"SmallestLink",
                   320,
                   {{0, kMin}},
                   bad_link(ChainEnd::negative_link, 320, 0, 0, kMin)},
        ReportCase{"LargestLink",
                   320,
                   {{0, 1}, {1, kMax}},
                   bad_link(ChainEnd::link_past_end, 320, 1, 1, kMax)},
        ReportCase{"LinkJustPastTheEnd",
                   320,
                   {{0, 5}},
                   bad_link(ChainEnd::link_past_end, 320, 0, 0, 5)},
        // Record 7's link field, bytes 452 to 455, needs 456 bytes.
        ReportCase{"LinkFieldCutShort",
                   455,
                   {{0, 7}, {7, 0}},
                   bad_link(ChainEnd::link_past_end, 455, 0, 0, 7)},
        ReportCase{"SelfLoop", 320, {{0, 2}, {2, 2}}, loops(320, 1, 2, 2, 1)},
        // 0 -> 1 -> 2 -> 1: the loop starts at the first record.
        ReportCase{"LoopWithoutTail",
                   320,
                   {{0, 1}, {1, 2}, {2, 1}},
                   loops(320, 2, 2, 1, 2)},
        // 0 -> 1 -> 3 -> 4 -> ... -> 9 -> 3: a loop of 7 behind a tail of 1.
        ReportCase{"LoopWithTail",
                   640,
                   {{0, 1},
                    {1, 3},
                    {3, 4},
                    {4, 5},
                    {5, 6},
                    {6, 7},
                    {7, 8},
                    {8, 9},
                    {9, 3}},
                   loops(640, 8, 9, 3, 7)},
        // The loop closes on a record behind the one it started from.
        ReportCase{"LoopBackwards",
                   640,
                   {{0, 9}, {9, 8}, {8, 2}, {2, 5}, {5, 8}},
                   loops(640, 4, 5, 8, 3)}),
    test_support::CaseName());

TEST(WalkReport, LoopThroughAMillionRecordsIsMeasured) {
    const test_support::TempDir dir;
    const auto path = dir / "dir.ref";
    constexpr std::int32_t kRecords = 1 << 20;
    std::vector<Link> links;
    links.reserve(kRecords);
    for (std::int32_t i = 0; i + 1 < kRecords; ++i) {
        links.push_back({i, i + 1});
    }
    links.push_back({kRecords - 1, 2}); // a tail of one record, then the loop
    test_support::write_file(
        path, test_support::record_bytes(std::int64_t{kRecords} * 64, links));

    // 1,048,575 links are followed, the last to record 1,048,575, which points back to 2. Record 1
    // is the tail, so 1,048,574 records are in the loop.
    EXPECT_EQ(walk(path), loops(std::int64_t{kRecords} * 64, kRecords - 1,
                                kRecords - 1, 2, kRecords - 2));
}

// Any file: what the walk reports is what the repair then does.
TEST(WalkReport, AgreesWithTheRepairOnRandomFiles) {
    // The fixed seed gives the same numbers on each run. The distribution's algorithm is left to
    // the standard library, so the files may differ between platforms.
    std::mt19937 engine(20261222); // NOLINT(cert-msc32-c,cert-msc51-cpp)
    const auto random = [&engine](std::int64_t below) {
        // Both bounds of the distribution are inclusive, hence the - 1. `below` must be at least
        // 1; random(1) is always 0.
        return std::uniform_int_distribution<std::int64_t>(0,
                                                           below - 1)(engine);
    };
    const test_support::TempDir dir;
    const auto path = dir / "dir.ref";
    for (int round = 0; round < 400; ++round) {
        const std::int64_t records = random(12);
        // The 0 to 69 extra bytes cover no tail, a link cut short, a record cut short and one more
        // whole record with up to 5 stray bytes.
        const std::int64_t size = records * 64 + random(70);
        std::vector<Link> links;
        for (std::int32_t record = 0; record <= records; ++record) {
            // Mostly links inside the file, some past it, some negative.
            const std::int64_t pick = random(20);
            // Of 20 picks, 0 to 13 give a link from 0 to `records`, 14 to 17 give `records` to
            // `records` + 3, and 18 and 19 give -18 and -19.
            const std::int64_t next = pick < 14   ? random(records + 1)
                                      : pick < 18 ? records + pick - 14
                                                  : -pick;
            links.push_back({record, static_cast<std::int32_t>(next)});
        }
        const bytes before = test_support::record_bytes(size, links);
        test_support::write_file(path, before);

        // The walk has to come first, because the repair may change the file it describes.
        const ChainReport report = walk(path);
        const int result = repair(path);
        const bytes after = test_support::read_file(path);
        SCOPED_TRACE("round " + std::to_string(round));
        if (report.end == ChainEnd::sound) {
            EXPECT_EQ(result, REPAIRED);
            EXPECT_EQ(static_cast<std::int64_t>(after.size()),
                      *report.new_length);
        } else {
            // The kinds of broken chain have different results, so only success is ruled out here;
            // the tables above pin the exact values.
            EXPECT_NE(result, REPAIRED);
            EXPECT_EQ(after, before);
        }
    }
}

// --- files past 2 and 4 GiB, sparse on disk -------------------------------

struct LargeCase {
    const char* name;
    std::int64_t size;
    // The chain is just 0 -> chain_end, so even a huge file needs only two links written.
    std::int32_t chain_end;
    std::int64_t expected_length;
};
void PrintTo(const LargeCase& row, std::ostream* out) {
    *out << row.name;
}

class LargeFile : public testing::TestWithParam<LargeCase> {};

// Files of this size cannot be held in memory to compare, so the test checks the length and then
// reads both links back through a new stream.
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
    // The last record must still be complete after the repair, its link included, so the chain is
    // whole at the far end too.
    EXPECT_EQ(chain_repair::read_link(stream, c.chain_end, link),
              chain_repair::LINK_READ);
    EXPECT_EQ(link, 0);
    static_cast<void>(std::fclose(stream));
}

// The lengths follow from (chain_end + 1) * 64: 33,554,432 * 64 is 2 GiB, and 67,108,865 * 64 is 4
// GiB + 64. Record 83,886,080 starts at exactly 5 GiB and the file holds its first 8 bytes, just
// enough for the link, so it is padded to 64. The largest link ends at 128 GiB, 8 bytes before the
// end of its file.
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
