// The walk along the chain on real record files: reading links, reaching
// them by reading forward, and the report of how the chain ends.
#include "chain/walk.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_io.hpp"
#include "platform/record_open.hpp"
#include "tests/support/case_name.hpp"
#include "tests/support/chain_cases.hpp"
#include "tests/support/chain_expectations.hpp"
#ifndef _WIN32
#include "tests/support/file_cutter.hpp"
#include "tests/support/put_back_on_fault.hpp"
#endif
#include "tests/support/record_file.hpp"
#include "tests/support/temp_dir.hpp"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

using test_support::bytes;
using test_support::Link;

TEST(ReadLink, ReadsTheFieldAndReportsWhatCannotBeRead) {
    const test_support::TempDir dir;
    const auto path = dir / "dir.ref";
    test_support::write_file(
        path, test_support::record_bytes(64 + 6, {{0, 9}, {1, 1234}}));
    const platform::File owner(std::fopen(path.string().c_str(), "rb"));
    std::FILE* const stream = owner.get();
    ASSERT_NE(stream, nullptr);
    std::int32_t link = 0;

    EXPECT_EQ(chain::read_link(stream, 0, link), chain::LinkRead::read);
    EXPECT_EQ(link, 9);
    // Record 1's link field holds two of its four bytes.
    EXPECT_EQ(chain::read_link(stream, 1, link), chain::LinkRead::unreadable);
    EXPECT_LT(link, 0);
    EXPECT_EQ(chain::read_link(stream, -1, link), chain::LinkRead::unreadable);
    // A read after the end is not sticky: positioning clears it.
    EXPECT_EQ(chain::read_link(stream, 0, link), chain::LinkRead::read);
    EXPECT_EQ(link, 9);
}

TEST(ReadLink, StreamThatCannotSeekIsUnreadable) {
#ifdef _WIN32
    GTEST_SKIP() << "the pipe is made with POSIX calls";
#else
    std::array<int, 2> ends{};
    ASSERT_EQ(pipe(ends.data()), 0);
    // Eight bytes waiting: a read without the seek would find a link of 9.
    const std::array<unsigned char, 8> record{0, 0, 0, 0, 9, 0, 0, 0};
    ASSERT_EQ(write(ends[1], record.data(), record.size()), 8);
    close(ends[1]);
    const platform::File owner(fdopen(ends[0], "rb"));
    std::FILE* const stream = owner.get();
    ASSERT_NE(stream, nullptr);
    std::int32_t link = 0;
    EXPECT_EQ(chain::read_link(stream, 0, link), chain::LinkRead::unreadable);
#endif
}

// --- reaching a link by reading forward -----------------------------------

struct AheadCase {
    const char* name;
    std::int64_t size;  // of a file whose record r links to r + 100
    std::int64_t known; // where the reader stands (-1: unknown)
    std::int32_t index; // the record whose link is read
    chain::LinkRead expected_result;
};
void PrintTo(const AheadCase& row, std::ostream* out) {
    *out << row.name;
}

class ReadLinkAhead : public testing::TestWithParam<AheadCase> {};

TEST_P(ReadLinkAhead, ReadsTheSameLinkFromAnyKnownPosition) {
    const AheadCase& c = GetParam();
    const test_support::TempDir dir;
    const auto path = dir / "dir.ref";
    std::vector<Link> links;
    for (std::int32_t record = 0; std::int64_t{record} * 64 < c.size;
         ++record) {
        links.push_back({record, record + 100});
    }
    test_support::write_file(path, test_support::record_bytes(c.size, links));
    // Once with the stream's buffer empty, as after a seek, and once with it
    // filled from the known position on, as after a read; on the C
    // runtime's own stream and on the record file's.
    for (const bool own : {false, true}) {
        for (const bool filled : {false, true}) {
            SCOPED_TRACE(std::string(own ? "record file's stream, "
                                         : "runtime's stream, ") +
                         (filled ? "buffer filled" : "buffer empty"));
            platform::OpenError error;
            const platform::File owner =
                own ? platform::open_for_reading(path.native(), error)
                    : platform::File(std::fopen(path.string().c_str(), "rb"));
            std::FILE* const stream = owner.get();
            ASSERT_NE(stream, nullptr);
            if (c.known >= 0) {
                ASSERT_TRUE(
                    platform::seek(stream, filled ? c.known - 1 : c.known));
                if (filled) {
                    ASSERT_NE(std::fgetc(stream), EOF);
                }
            }
            chain::LinkReader reader{stream, c.known};
            std::int32_t link = 0;

            EXPECT_EQ(chain::read_link_ahead(reader, c.index, link),
                      c.expected_result);
            if (c.expected_result == chain::LinkRead::read) {
                EXPECT_EQ(link, c.index + 100);
                EXPECT_EQ(reader.position, std::int64_t{c.index} * 64 + 8);
                // The position it claims is where the stream stands.
                EXPECT_EQ(std::fgetc(stream),
                          test_support::filler(std::int64_t{c.index} * 64 + 8));
            } else {
                EXPECT_EQ(reader.position, -1)
                    << "a failed read leaves it unknown";
            }
        }
    }
}

constexpr std::int64_t kWindow = chain::kReadAheadLimit;
constexpr std::int64_t kRecord = chain::RECORD_SIZE;

INSTANTIATE_TEST_SUITE_P(
    Positions, ReadLinkAhead,
    testing::Values(
        AheadCase{"Unknown", kRecord * 200, -1, 150, chain::LinkRead::read},
        AheadCase{"Behind", kRecord * 200, kRecord * 150 + 8, 3,
                  chain::LinkRead::read},
        AheadCase{"ExactlyThere", kRecord * 200, kRecord * 150 + 4, 150,
                  chain::LinkRead::read},
        AheadCase{"NextRecord", kRecord * 200, kRecord * 149 + 8, 150,
                  chain::LinkRead::read},
        AheadCase{"InsideTheWindow", kRecord * 200, kRecord * 150 + 4 - 1000,
                  150, chain::LinkRead::read},
        AheadCase{"AtTheWindowsEdge", kRecord * 200,
                  kRecord * 150 + 4 - kWindow, 150, chain::LinkRead::read},
        AheadCase{"JustPastTheWindow", kRecord * 200,
                  kRecord * 150 + 4 - kWindow - 1, 150, chain::LinkRead::read},
        AheadCase{"FarAhead", kRecord * 200, 8, 199, chain::LinkRead::read},
        // One byte past a record: the skip reads one chunk and one byte.
        AheadCase{"OneRecordAndAByteAhead", kRecord * 200,
                  kRecord * 150 + 4 - 65, 150, chain::LinkRead::read},
        // The skip itself runs into the end of the file.
        AheadCase{"FileEndsInsideTheSkip", kRecord * 20, 8, 30,
                  chain::LinkRead::unreadable},
        AheadCase{"FileEndsInsideTheLink", kRecord * 30 + 6, kRecord * 29 + 8,
                  30, chain::LinkRead::unreadable},
        AheadCase{"FileEndsBeforeAFarLink", kRecord * 20, 8, 199,
                  chain::LinkRead::unreadable},
        AheadCase{"NegativeIndex", kRecord * 20, 8, -1,
                  chain::LinkRead::unreadable}),
    test_support::CaseName());

// A pipe cannot seek: a link it gives is one read forward. At a known
// position, a link right there and one exactly kReadAheadLimit ahead are
// both reached that way.
TEST(ReadLinkAhead, PipeAtAKnownPositionIsReadForward) {
#ifdef _WIN32
    GTEST_SKIP() << "the pipe is made with POSIX calls";
#else
    for (const std::int64_t ahead : {std::int64_t{0}, kWindow}) {
        SCOPED_TRACE("ahead " + std::to_string(ahead));
        std::array<int, 2> ends{};
        ASSERT_EQ(pipe(ends.data()), 0);
        // The pipe stands at record 0's link, byte 4; the link of record r
        // lies at 64 r + 4.
        const auto index = static_cast<std::int32_t>(ahead / kRecord);
        ASSERT_EQ(std::int64_t{index} * kRecord + 4, 4 + ahead);
        const test_support::bytes content = test_support::record_bytes(
            (std::int64_t{index} + 1) * kRecord, {{index, 77}});
        const std::size_t rest = content.size() - 4;
        ASSERT_EQ(write(ends[1], content.data() + 4, rest),
                  static_cast<ssize_t>(rest));
        close(ends[1]);
        const platform::File owner(fdopen(ends[0], "rb"));
        std::FILE* const stream = owner.get();
        ASSERT_NE(stream, nullptr);
        chain::LinkReader reader{stream, 4};
        std::int32_t link = 0;

        EXPECT_EQ(chain::read_link_ahead(reader, index, link),
                  chain::LinkRead::read);
        EXPECT_EQ(link, 77);
    }
#endif
}

#ifdef __GLIBC__
// A stream whose reads fail once `readable` bytes have been given, as a disk
// with a bad block behind them would.
struct FailingSource {
    test_support::bytes content;
    std::size_t readable;
    std::size_t position = 0;
};

ssize_t failing_read(void* cookie, char* buffer, std::size_t size) {
    auto& source = *static_cast<FailingSource*>(cookie);
    if (source.position >= source.readable) {
        errno = EIO;
        return -1;
    }
    const std::size_t count = std::min(size, source.readable - source.position);
    std::copy_n(source.content.begin() +
                    static_cast<std::ptrdiff_t>(source.position),
                count, buffer);
    source.position += count;
    return static_cast<ssize_t>(count);
}

// NOLINTNEXTLINE(readability-non-const-parameter): fopencookie's signature
int failing_seek(void* cookie, off64_t* offset, int whence) {
    auto& source = *static_cast<FailingSource*>(cookie);
    if (whence != SEEK_SET) {
        return -1;
    }
    source.position = static_cast<std::size_t>(*offset);
    return 0;
}
#endif

// A read error, not the end of the file, in the middle of a link: only the
// stream's error indicator tells the bytes it gave from a link.
TEST(ReadLinkAhead, ReadErrorMakesTheLinkUnreadable) {
#ifndef __GLIBC__
    GTEST_SKIP() << "the failing stream is made with glibc's fopencookie";
#else
    // Records 0 and 1 link on; the error comes right where record 1's link
    // starts, once the skip to it has passed through the buffer.
    FailingSource source{test_support::record_bytes(640, {{0, 1}, {1, 2}}), 68};
    const platform::File owner(fopencookie(
        &source, "rb", {failing_read, nullptr, failing_seek, nullptr}));
    std::FILE* const stream = owner.get();
    ASSERT_NE(stream, nullptr);
    chain::LinkReader reader{stream};
    std::int32_t link = 0;
    ASSERT_EQ(chain::read_link_ahead(reader, 0, link), chain::LinkRead::read);
    ASSERT_EQ(link, 1);

    EXPECT_EQ(chain::read_link_ahead(reader, 1, link),
              chain::LinkRead::unreadable);
    EXPECT_NE(std::ferror(stream), 0);
#endif
}

// A link that the end of the file cuts short fails, and leaves the stream
// somewhere in it: the reader knows no position after it, and the next
// link, behind or a little ahead, is read where it lies, on the record
// file's stream and on the C runtime's.
TEST(ReadLinkAhead, AfterAFailedReadTheNextLinkIsReadWhereItLies) {
    std::vector<Link> links;
    for (std::int32_t record = 0; record <= 10; ++record) {
        links.push_back({record, record + 20});
    }
    const test_support::TempDir dir;
    const auto path = dir / "dir.ref";
    // Record 10's link, at bytes 644 to 647, has two of its bytes.
    test_support::write_file(path, test_support::record_bytes(646, links));
    for (const bool own_stream : {true, false}) {
        SCOPED_TRACE(own_stream ? "record file's stream" : "C runtime's");
        platform::OpenError error;
        const platform::File owner =
            own_stream ? platform::open_for_reading(path.native(), error)
                       : platform::File(std::fopen(path.string().c_str(), "rb"));
        ASSERT_TRUE(owner);
        chain::LinkReader reader{owner.get()};
        std::int32_t link = 0;
        ASSERT_EQ(chain::read_link_ahead(reader, 9, link),
                  chain::LinkRead::read);
        ASSERT_EQ(chain::read_link_ahead(reader, 10, link),
                  chain::LinkRead::unreadable);
        for (const std::int32_t index : {3, 4, 9}) {
            SCOPED_TRACE("record " + std::to_string(index));
            EXPECT_EQ(chain::read_link_ahead(reader, index, link),
                      chain::LinkRead::read);
            EXPECT_EQ(link, index + 20);
        }
    }
}

#ifdef __GLIBC__
// A stream over bytes in memory that counts how often it is asked where it
// stands (a seek of 0 from the current position, which is how glibc's
// ftello asks a stream of functions).
struct CountingSource {
    test_support::bytes content;
    std::int64_t position = 0;
    int asked_where = 0;
};

ssize_t counting_read(void* cookie, char* buffer, std::size_t size) {
    auto& source = *static_cast<CountingSource*>(cookie);
    const auto left = static_cast<std::size_t>(std::max<std::int64_t>(
        0, std::ssize(source.content) - source.position));
    const std::size_t count = std::min(size, left);
    std::copy_n(source.content.begin() +
                    static_cast<std::ptrdiff_t>(source.position),
                count, buffer);
    source.position += static_cast<std::int64_t>(count);
    return static_cast<ssize_t>(count);
}

int counting_seek(void* cookie, off64_t* offset, int whence) {
    auto& source = *static_cast<CountingSource*>(cookie);
    if (whence == SEEK_CUR && *offset == 0) {
        ++source.asked_where;
    }
    const std::int64_t base = whence == SEEK_SET   ? 0
                              : whence == SEEK_CUR ? source.position
                                                   : std::ssize(source.content);
    source.position = base + *offset;
    *offset = source.position;
    return 0;
}
#endif

// A jump from a known position, behind or far ahead, goes straight there:
// the reader knows where the stream stands and never asks it.
TEST(ReadLinkAhead, AJumpFromAKnownPositionDoesNotAskTheStreamWhereItIs) {
#ifndef __GLIBC__
    GTEST_SKIP() << "the counting stream is made with glibc's fopencookie";
#else
    std::vector<Link> links;
    links.reserve(200);
    for (std::int32_t record = 0; record < 200; ++record) {
        links.push_back({record, record + 100});
    }
    CountingSource source{test_support::record_bytes(kRecord * 200, links)};
    const platform::File owner(fopencookie(
        &source, "rb", {counting_read, nullptr, counting_seek, nullptr}));
    std::FILE* const stream = owner.get();
    ASSERT_NE(stream, nullptr);
    chain::LinkReader reader{stream};
    std::int32_t link = 0;
    ASSERT_EQ(chain::read_link_ahead(reader, 0, link), chain::LinkRead::read);
    const int asked_before = source.asked_where;
    for (const std::int32_t index : {199, 3, 150, 120}) {
        SCOPED_TRACE("record " + std::to_string(index));
        ASSERT_EQ(chain::read_link_ahead(reader, index, link),
                  chain::LinkRead::read);
        EXPECT_EQ(link, index + 100);
    }
    EXPECT_EQ(source.asked_where, asked_before);
#endif
}

// --- the walk's report -----------------------------------------------------

using chain::ChainReport;

// Walks the file through its own stream, as chain_check opens it.
ChainReport walk(const std::filesystem::path& path) {
    platform::OpenError error;
    const platform::File stream =
        platform::open_for_reading(path.native(), error);
    if (!stream) {
        throw std::runtime_error("cannot open " + path.string());
    }
    return chain::walk_chain(stream.get());
}

class WalkReport : public testing::TestWithParam<test_support::ChainCase> {};

TEST_P(WalkReport, SaysHowTheChainEndsAndChangesNothing) {
    const test_support::ChainCase& c = GetParam();
    const test_support::TempDir dir;
    const auto path = dir / "dir.ref";
    const bytes before = test_support::record_bytes(c.size, c.links);
    test_support::write_file(path, before);

    EXPECT_EQ(walk(path), test_support::expected_report(c));
    EXPECT_EQ(test_support::read_file(path), before);
}

INSTANTIATE_TEST_SUITE_P(Chains, WalkReport,
                         testing::ValuesIn(test_support::chain_cases()),
                         test_support::CaseName());

// Chains that jump about, long enough that the stream reads them out of a
// mapping of the whole file (where it maps one): what the walk finds is
// what the permutation the test made says, worked out here from the
// permutation itself. Ending in a 0 link, looping back, and linking past the
// end, each on records in shuffled order with a tail of stray bytes.
TEST(WalkReport, AShuffledChainIsWalkedOutOfTheWholeFile) {
    constexpr std::int32_t kRecords = 100'000;
    std::vector<std::int32_t> order(kRecords - 1);
    for (std::int32_t i = 0; i < kRecords - 1; ++i) {
        order[static_cast<std::size_t>(i)] = i + 1;
    }
    std::mt19937 engine(33); // NOLINT(cert-msc32-c,cert-msc51-cpp)
    std::shuffle(order.begin(), order.end(), engine);
    const std::int32_t visited = 60'000; // records after record 0
    std::vector<Link> chain{{0, order[0]}};
    for (std::int32_t i = 0; i + 1 < visited; ++i) {
        chain.push_back({order[static_cast<std::size_t>(i)],
                         order[static_cast<std::size_t>(i) + 1]});
    }
    const std::int32_t last = order[visited - 1];
    const std::int32_t highest =
        *std::max_element(order.begin(), order.begin() + visited);
    const std::int64_t size = std::int64_t{kRecords} * 64 + 100;
    struct Row {
        const char* name;
        std::int32_t last_link; // what the last record links to
        chain::ChainEnd end;
    };
    for (const Row& row :
         {Row{"ends", 0, chain::ChainEnd::complete},
          Row{"loops", order[20'000], chain::ChainEnd::loop},
          Row{"past the end", kRecords + 5, chain::ChainEnd::link_past_end}}) {
        SCOPED_TRACE(row.name);
        std::vector<Link> links = chain;
        links.push_back({last, row.last_link});
        const test_support::TempDir dir;
        const auto path = dir / "dir.ref";
        test_support::write_file(path, test_support::record_bytes(size, links));
        platform::OpenError error;
        const platform::File stream =
            platform::open_for_reading(path.native(), error);
        ASSERT_TRUE(stream);
        bool mapped = false;
        const ChainReport report =
            chain::walk_chain(stream.get(), [&](const chain::WalkProgress&) {
                mapped = mapped || test_support::mapped_here(path);
                return true;
            });
        EXPECT_EQ(mapped, test_support::kRunsAreMapped)
            << "not read out of a mapping of the file";
        EXPECT_EQ(report.end, row.end);
        EXPECT_EQ(report.length, size);
        switch (row.end) {
        case chain::ChainEnd::complete:
            EXPECT_EQ(report.links, visited);
            EXPECT_EQ(report.last, last);
            EXPECT_EQ(report.highest, highest);
            EXPECT_EQ(report.new_length, (std::int64_t{highest} + 1) * 64);
            break;
        case chain::ChainEnd::loop:
            // Back to the 20,001st record after record 0: a loop of the
            // records from there to the last.
            EXPECT_EQ(report.loop_start, order[20'000]);
            EXPECT_EQ(report.loop_length, visited - 20'000);
            EXPECT_EQ(report.record, last);
            EXPECT_EQ(report.links, visited);
            break;
        default:
            EXPECT_EQ(report.record, last);
            EXPECT_EQ(report.link, kRecords + 5);
            EXPECT_EQ(report.links, visited);
            break;
        }
    }
}

#ifndef _WIN32
// A dir.ref in `dir` of 1,000 bytes, 0 -> 3 -> 7, opened as the C runtime
// opens a file.
platform::File short_chain_stream(const test_support::TempDir& dir) {
    const auto path = dir / "dir.ref";
    test_support::write_file(
        path, test_support::record_bytes(1000, {{0, 3}, {3, 7}, {7, 0}}));
    return platform::File(std::fopen(path.string().c_str(), "rb"));
}
#endif

// A stream whose file cannot be looked at (its descriptor gone, as a
// failing fstat leaves it) is a failed read: never a file of no length,
// nor one that is not a regular file.
TEST(WalkReport, AFileThatCannotBeLookedAtIsAFailedRead) {
#ifdef _WIN32
    GTEST_SKIP() << "the descriptor under a stream is POSIX's";
#else
    const test_support::TempDir dir;
    const platform::File owner = short_chain_stream(dir);
    std::FILE* const stream = owner.get();
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(close(fileno(stream)), 0); // fclose's own close then fails
    EXPECT_EQ(chain::walk_chain(stream).end, chain::ChainEnd::read_failed);
#endif
}

// Once the walk is over, another thread gets the stream at once.
TEST(WalkReport, ReleasesTheStreamWhenDone) {
#ifdef _WIN32
    GTEST_SKIP() << "ftrylockfile is POSIX's";
#else
    const test_support::TempDir dir;
    const platform::File owner = short_chain_stream(dir);
    std::FILE* const stream = owner.get();
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(chain::walk_chain(stream).end, chain::ChainEnd::complete);

    bool taken = false;
    std::thread other([&] {
        taken = ftrylockfile(stream) == 0;
        if (taken) {
            funlockfile(stream);
        }
    });
    other.join();
    EXPECT_TRUE(taken);
#endif
}

// A thread that holds the stream when the walk starts is waited for, and
// what it did to the file is what the walk sees.
TEST(WalkReport, WaitsForAThreadThatHoldsTheStream) {
#ifdef _WIN32
    GTEST_SKIP() << "flockfile is POSIX's";
#else
    const test_support::TempDir dir;
    const auto path = dir / "dir.ref";
    test_support::write_file(
        path, test_support::record_bytes(1000, {{0, 3}, {3, 7}, {7, 0}}));
    const platform::File owner(std::fopen(path.string().c_str(), "rb"));
    std::FILE* const stream = owner.get();
    ASSERT_NE(stream, nullptr);

    flockfile(stream);
    ChainReport report;
    std::thread walker([&] { report = chain::walk_chain(stream); });
    // Give the walker time to reach the lock; it must wait there.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::filesystem::resize_file(path, 600);
    funlockfile(stream);
    walker.join();

    EXPECT_EQ(report.length, 600);
    EXPECT_EQ(report.new_length, 512);
#endif
}

// --- a file cut short under the walk --------------------------------------

// The walk of the record file at `path`, and all it was told as it went.
struct WalkTold {
    ChainReport report;
    std::vector<chain::WalkProgress> told;
};
WalkTold walk_telling(const std::filesystem::path& path) {
    platform::OpenError error;
    const platform::File stream =
        platform::open_for_reading(path.native(), error);
    WalkTold walked;
    if (!stream) {
        ADD_FAILURE() << "cannot open " << path;
        return walked;
    }
    walked.report = chain::walk_chain(
        stream.get(), [&](const chain::WalkProgress& progress) {
            walked.told.push_back(progress);
            return true;
        });
    return walked;
}

// What a long walk is told as it goes: the file's whole records, a record
// cut short at the end not among them; and that the chain loops as soon as
// it has followed more links than the file has records, on the first pass
// already, not only on the second, which finds where the loop starts.
TEST(WalkProgress, CountsTheWholeRecordsAndSaysWhenTheChainLoops) {
    constexpr std::int32_t kRecords = 4 * 4096;
    struct Row {
        const char* name;
        std::vector<Link> links;
        std::int64_t size;
        chain::ChainEnd end;
    };
    const std::vector<Row> rows{
        // Ten bytes of a record more, its link among them.
        {"InFileOrderWithARecordCutShort",
         test_support::chain_in_file_order(kRecords - 1, 0),
         std::int64_t{kRecords} * 64 + 10, chain::ChainEnd::complete},
        // Round all the records but record 0: the first pass goes some
        // 2 x kRecords links before it meets its mark.
        {"ALoopThroughEveryRecord",
         test_support::chain_in_file_order(kRecords - 1, 1),
         std::int64_t{kRecords} * 64, chain::ChainEnd::loop},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const test_support::TempDir dir;
        const auto path = dir / "dir.ref";
        test_support::write_file(path,
                                 test_support::record_bytes(row.size, row.links));
        const WalkTold walked = walk_telling(path);
        const std::vector<chain::WalkProgress>& told = walked.told;
        EXPECT_EQ(walked.report.end, row.end);
        ASSERT_FALSE(told.empty());
        for (const chain::WalkProgress& progress : told) {
            SCOPED_TRACE("after " + std::to_string(progress.links) + " links");
            EXPECT_EQ(progress.records, kRecords);
            EXPECT_EQ(progress.in_loop, progress.links > kRecords);
        }
        const bool looped_on_the_first_pass =
            std::any_of(told.begin(), told.end(),
                        [](const chain::WalkProgress& progress) {
                            return progress.in_loop &&
                                   progress.links < std::int64_t{2} * kRecords;
                        });
        EXPECT_EQ(looped_on_the_first_pass,
                  row.end == chain::ChainEnd::loop);
    }
}

// How far a loop's measure is done at least: the links followed against
// the most the walk can follow in all, a bound that holds on both passes,
// whatever the tail and the loop, and only tightens as the walk learns the
// loop. Where the tail is record 0 alone, the second pass knows its whole
// length: its last word is within a watch's interval of all.
TEST(WalkProgress, ALoopsMostLinksHoldsAndTightens) {
    constexpr std::int32_t kRecords = 4 * 4096 + 1;
    struct Row {
        const char* name;
        std::int32_t loop_start; // records 0 to loop_start - 1: the tail
    };
    for (const Row& row : std::vector<Row>{
             {"TheTailIsRecord0Alone", 1},
             {"HalfTailHalfLoop", kRecords / 2},
             // A loop of a power of two and one: the first pass's marks
             // come round at the latest.
             {"ALoopOfAPowerOfTwoAndOne", kRecords - (8192 + 1)},
             {"ALastRecordLinkedToItself", kRecords - 1},
         }) {
        SCOPED_TRACE(row.name);
        const test_support::TempDir dir;
        const auto path = dir / "dir.ref";
        test_support::write_file(
            path, test_support::record_bytes(
                      std::int64_t{kRecords} * 64,
                      test_support::chain_in_file_order(kRecords - 1,
                                                        row.loop_start)));
        const WalkTold walked = walk_telling(path);
        const ChainReport& report = walked.report;
        std::vector<chain::WalkProgress> told;
        std::copy_if(walked.told.begin(), walked.told.end(),
                     std::back_inserter(told),
                     [](const chain::WalkProgress& progress) {
                         return progress.in_loop;
                     });
        ASSERT_EQ(report.end, chain::ChainEnd::loop);
        ASSERT_EQ(report.loop_start, row.loop_start);
        ASSERT_FALSE(told.empty()) << "never told of the loop";
        std::int64_t most = told.front().most;
        // Some five rounds of the records at most: a bound so loose that
        // it says nothing would pass the rest.
        EXPECT_LE(most, std::int64_t{5} * kRecords);
        for (const chain::WalkProgress& progress : told) {
            SCOPED_TRACE("after " + std::to_string(progress.links) + " links");
            EXPECT_LE(progress.links, progress.most);
            EXPECT_LE(progress.most, most);
            most = progress.most;
        }
        if (row.loop_start == 1) {
            EXPECT_GT(told.back().links, told.back().most - chain::kWatchInterval);
        }
    }
}

struct CutCase {
    const char* name;
    bool in_order;    // else from both ends in turn, every link far
    std::int64_t cut; // the length another process gives the file
    bool mapped;      // the stream reads it through a mapping of it
    // The file is put back whole as the walk meets the cut
    // (test_support::PutBackOnFault), before the walk looks at its length:
    // only the cut the stream met tells.
    bool put_back = false;
};
void PrintTo(const CutCase& row, std::ostream* out) {
    *out << row.name;
}

class CutUnderTheWalk : public testing::TestWithParam<CutCase> {};

// 262,144 records (16 MiB); the cut comes after 4,096 links, between two of
// them, when the walk tells how far it has come. However the stream reads,
// through its window (where a page past the new end faults, and the page
// the end now lies in reads as zeros) or by reads, the walk ends as unable
// to read the file, and the process goes on.
TEST_P(CutUnderTheWalk, EndsAsUnreadable) {
#ifdef _WIN32
    GTEST_SKIP() << "a file open elsewhere is not cut short on Windows";
#else
    const CutCase& c = GetParam();
    if (c.put_back && !test_support::kRunsAreMapped) {
        GTEST_SKIP() << "no view meets the cut here: every refill is a read";
    }
    constexpr std::int32_t kRecords = 1 << 18;
    const std::vector<Link> links =
        c.in_order ? test_support::chain_in_file_order(kRecords - 1, 0)
                   : test_support::chain_far_apart(kRecords, 0);
    const test_support::TempDir dir;
    const auto path = dir / "dir.ref";
    const std::int64_t whole_size = std::int64_t{kRecords} * 64;
    test_support::write_file(path, test_support::record_bytes(whole_size, links));
    const ChainReport whole = walk(path);
    ASSERT_EQ(whole.end, chain::ChainEnd::complete);
    ASSERT_EQ(whole.links, kRecords - 1);

    platform::OpenError error;
    const platform::File stream =
        platform::open_for_reading(path.native(), error);
    ASSERT_TRUE(stream);
    int watched = 0;
    std::optional<test_support::PutBackOnFault> put_back;
    const ChainReport report =
        chain::walk_chain(stream.get(), [&](const chain::WalkProgress&) {
            if (watched++ == 0) {
                EXPECT_EQ(test_support::mapped_here(path),
                          c.mapped && test_support::kRunsAreMapped);
                if (c.put_back) {
                    put_back.emplace(path, test_support::read_file(path));
                }
                test_support::FileCutter cutter(path, c.cut);
                EXPECT_EQ(cutter.finish(), 0) << "the file could not be cut";
            }
            return true;
        });
    ASSERT_GT(watched, 0) << "the walk never told how far it had come";
    EXPECT_EQ(report.end, chain::ChainEnd::read_failed);
    if (put_back) {
        EXPECT_TRUE(put_back->put_back()) << "the walk never met the cut";
        put_back.reset();
    }
    EXPECT_EQ(std::filesystem::file_size(path),
              static_cast<std::uintmax_t>(c.put_back ? whole_size : c.cut));
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, CutUnderTheWalk,
    testing::Values(
        // The walk stands at 256 KiB; its window holds the first 8 MiB.
        CutCase{"InOrderAtAPageEdge", true, std::int64_t{1} << 20, true},
        CutCase{"InOrderInsideAPage", true, (std::int64_t{1} << 20) + 100,
                true},
        CutCase{"InOrderPutBackAsTheWalkMeetsTheCut", true,
                std::int64_t{1} << 20, true, true},
        // Every link far: by then the stream maps the whole file. A cut
        // far behind the walk: the next far link faults past the new end.
        CutCase{"FarLinksOutOfTheWholeFileMap", false, std::int64_t{4} << 20,
                true},
        // A cut right before the next link (that of record 2,048, at byte
        // 131,076), inside its page: the map reads the page's rest, the
        // link and the 512 bytes after it, as zeros, a chain that seems to
        // end there, and only the file's length tells the walk otherwise.
        CutCase{"FarLinksCutInsideThePageAhead", false, 131'076, true}),
    test_support::CaseName());

} // namespace
