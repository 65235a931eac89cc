// The platform on real files: reading forward inside a stream's buffer,
// reading straight from the file, the streams the record file is opened
// with, and text written to a stream that is not a console.
#include "platform/claims.hpp"
#include "platform/console.hpp"
#include "platform/file_io.hpp"
#include "platform/map_rule.hpp"
#include "platform/read_stream.hpp"
#include "platform/record_open.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/put_back_on_fault.hpp"
#include "tests/support/record_file.hpp"
#include "tests/support/temp_dir.hpp"

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#else
#include <windows.h>
// Old segment words, which windows.h still defines: names here.
#undef far
#undef near
#endif

namespace {

using test_support::filler;

constexpr std::int64_t kFileSize = 10000;

// The record file at `path`, opened as the repair opens it (`update`) or as
// chain_check does.
platform::File open_record_file(const std::filesystem::path& path,
                                bool update) {
    platform::OpenError error;
    return update ? platform::open_for_update(path.native(), error)
                  : platform::open_for_reading(path.native(), error);
}

// A file of filler bytes, opened in `mode`; closed when the object goes.
class FillerFile {
  public:
    explicit FillerFile(const char* mode) : path_(dir_ / "dir.ref") {
        test_support::write_file(path_,
                                 test_support::record_bytes(kFileSize, {}));
        stream_.reset(std::fopen(path_.string().c_str(), mode));
        if (!stream_) {
            throw std::runtime_error("cannot open " + path_.string());
        }
    }

    [[nodiscard]] std::FILE* get() const { return stream_.get(); }
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    void close() { stream_.reset(); }

  private:
    test_support::TempDir dir_;
    std::filesystem::path path_;
    platform::File stream_;
};

// --- which far links come out of views -----------------------------------

// A far link is read out of a view from its page's second visit on, so a
// chain that touches each page once never is; pages share nothing with
// their neighbours, and a page past the counted ones shares its count.
TEST(MapRule, APageComesOutOfAViewFromItsSecondVisitOn) {
    constexpr std::int64_t kPage = platform::MapRule::kPage;
    constexpr auto kWrap =
        static_cast<std::int64_t>(platform::MapRule::kSlots) * kPage;
    struct Visit {
        std::int64_t offset;
        bool from_view;
    };
    const Visit visits[] = {
        {4, false},                 // page 0, first
        {68, true},                 // page 0, second
        {kPage + 4, false},         // page 1, first
        {kPage - 60, true},         // page 0, last record
        {3 * kPage + 4, false},     // page 3
        {2 * kPage + 4, false},     // page 2, between two seen
        {kPage + 132, true},        // page 1, second
        {kWrap + 3 * kPage + 4, true}, // counted with page 3
        {kWrap + 9 * kPage + 4, false},
    };
    platform::MapRule rule(1000);
    for (const Visit& visit : visits) {
        EXPECT_EQ(rule.from_view(visit.offset), visit.from_view)
            << "at " << visit.offset;
    }
}

// A view takes another's place only once the walk has earned it, one for
// every so many far links, and no more than two are saved up.
TEST(MapRule, AViewReplacesAnotherOnlyAsOftenAsTheWalkHasEarnedIt) {
    platform::MapRule rule(100);
    const auto links = [&rule](int count) {
        for (int i = 0; i < count; ++i) {
            static_cast<void>(rule.from_view(std::int64_t{i} * 4096));
        }
    };
    EXPECT_FALSE(rule.may_replace()) << "earned before any link";
    links(99);
    EXPECT_FALSE(rule.may_replace()) << "earned before 100 links";
    links(1);
    EXPECT_TRUE(rule.may_replace());
    EXPECT_FALSE(rule.may_replace()) << "spent twice";
    links(1000);
    EXPECT_TRUE(rule.may_replace());
    EXPECT_TRUE(rule.may_replace());
    EXPECT_FALSE(rule.may_replace()) << "more than two saved up";
}

// Settled, so that a whole view may be lent, after an epoch of links at
// least three quarters out of views; no longer after an epoch below that.
TEST(MapRule, TheWalkSettlesInViewsWhileItsLinksKeepComingOutOfThem) {
    constexpr std::uint32_t kEpoch = platform::MapRule::kEpoch;
    platform::MapRule rule(1000);
    // An epoch of links, `seen_of_four` in every four to page 0, the rest
    // to pages never seen before.
    std::int64_t fresh = 1;
    const auto epoch = [&](std::uint32_t seen_of_four) {
        for (std::uint32_t i = 0; i < kEpoch; ++i) {
            const std::int64_t page = i % 4 < seen_of_four ? 0 : fresh++;
            static_cast<void>(rule.from_view(page * 4096 + 4));
        }
    };
    EXPECT_FALSE(rule.settled());
    epoch(4); // page 0 read once, then out of views
    EXPECT_TRUE(rule.settled());
    epoch(2);
    EXPECT_FALSE(rule.settled()) << "half out of views";
    epoch(3);
    EXPECT_TRUE(rule.settled()) << "three quarters out of views";
}

TEST(SkipBuffered, PassesOverBufferedBytesAsGetcWould) {
    const FillerFile file("rb");
    std::FILE* stream = file.get();
    ASSERT_EQ(std::getc(stream), filler(0)); // fills the buffer

    EXPECT_TRUE(platform::skip_buffered(stream, 0));
    EXPECT_EQ(std::getc(stream), filler(1));
    EXPECT_TRUE(platform::skip_buffered(stream, 100));
    EXPECT_EQ(std::getc(stream), filler(102));
    // More than the file holds, or backwards: the stream stays where it is.
    EXPECT_FALSE(platform::skip_buffered(stream, kFileSize));
    EXPECT_FALSE(platform::skip_buffered(stream, -1));
    EXPECT_EQ(std::getc(stream), filler(103));
    EXPECT_EQ(std::feof(stream), 0);
}

TEST(SkipBuffered, TakesAPushedBackByteFirst) {
    const FillerFile file("rb");
    std::FILE* stream = file.get();
    ASSERT_EQ(std::getc(stream), filler(0));
    ASSERT_EQ(std::getc(stream), filler(1));
    const int pushed = filler(1) ^ 0x80; // not the byte that was there
    ASSERT_EQ(std::ungetc(pushed, stream), pushed);

    EXPECT_TRUE(platform::skip_buffered(stream, 1));
    EXPECT_EQ(std::getc(stream), filler(2));
}

TEST(SkipBuffered, RefusesWhileBytesWaitToBeWritten) {
    FillerFile file("r+b");
    std::FILE* stream = file.get();
    ASSERT_EQ(std::getc(stream), filler(0));
    ASSERT_EQ(std::fseek(stream, 0, SEEK_CUR), 0); // from reading to writing
    ASSERT_EQ(std::fputc('W', stream), 'W');

    EXPECT_FALSE(platform::skip_buffered(stream, 1));
    file.close();
    const test_support::bytes after = test_support::read_file(file.path());
    ASSERT_EQ(after.size(), static_cast<std::size_t>(kFileSize));
    EXPECT_EQ(after[1], 'W');
    EXPECT_EQ(after[2], filler(2));
}

TEST(SkipBuffered, UnbufferedStreamHasNothingToSkip) {
    const FillerFile file("rb");
    std::FILE* stream = file.get();
    ASSERT_EQ(std::setvbuf(stream, nullptr, _IONBF, 0), 0);
    ASSERT_EQ(std::getc(stream), filler(0));

    EXPECT_FALSE(platform::skip_buffered(stream, 1));
    EXPECT_EQ(std::getc(stream), filler(1));
}

// A move to where the stream stands, at the file's end, where a read found
// the end: the end's mark goes, as a seek takes it away, and what another
// program wrote past the old end meanwhile then reads.
TEST(SeekFrom, InPlaceAtTheEndClearsTheEndsMark) {
    const FillerFile file("rb");
    std::FILE* const stream = file.get();
    for (std::int64_t at = 0; at < kFileSize; ++at) {
        ASSERT_EQ(std::getc(stream), filler(at));
    }
    ASSERT_EQ(std::getc(stream), EOF);
    ASSERT_NE(std::feof(stream), 0);
    {
        std::ofstream more(file.path(), std::ios::binary | std::ios::app);
        more.put('M');
    }
    ASSERT_TRUE(platform::seek_from(stream, kFileSize, kFileSize));
    EXPECT_EQ(std::feof(stream), 0);
    EXPECT_EQ(std::getc(stream), 'M');
}

// --- reading straight from the file ---------------------------------------

// The second look before the cut reads from the file itself, between reads
// through the stream: the stream must go on exactly where it was, through
// every refill of its buffer to the end of the file.
TEST(ReadFromFile, LeavesTheStreamWhereItWas) {
    const FillerFile file("rb");
    std::FILE* stream = file.get();
    ASSERT_EQ(std::getc(stream), filler(0)); // fills the buffer

    std::array<std::uint8_t, 4> far{};
    ASSERT_TRUE(platform::read_from_file(stream, 9000, far));
    EXPECT_EQ(far, (std::array<std::uint8_t, 4>{filler(9000), filler(9001),
                                                filler(9002), filler(9003)}));
    for (std::int64_t offset = 1; offset < kFileSize; ++offset) {
        ASSERT_EQ(std::getc(stream), filler(offset)) << "byte " << offset;
    }
    EXPECT_EQ(std::getc(stream), EOF);

    // Past the end nothing is read, and the stream is still as it was.
    ASSERT_TRUE(platform::seek(stream, 100));
    ASSERT_EQ(std::getc(stream), filler(100));
    EXPECT_FALSE(platform::read_from_file(stream, kFileSize - 2, far));
    EXPECT_EQ(std::getc(stream), filler(101));
}

// --- the streams the record file is opened with ---------------------------

// Both streams keep their descriptor out of any program that the process
// starts, and the repair's stream can be written, as its mode promises.
// Each is opened alone: the repair's open finds the file in use while the
// process has it open otherwise.
TEST(OpenRecordFile, StreamsAreClosedOnExecAndTheUpdateStreamWrites) {
    const test_support::TempDir dir;
    const auto path = dir / "dir.ref";
    test_support::write_file(path, test_support::record_bytes(200, {}));
    for (const bool update : {false, true}) {
        SCOPED_TRACE(update ? "for update" : "for reading");
        platform::OpenError error;
        const platform::File stream =
            update ? platform::open_for_update(path.native(), error)
                   : platform::open_for_reading(path.native(), error);
        ASSERT_TRUE(stream);
        EXPECT_EQ(error.failure, platform::OpenFailure::none);
#ifndef _WIN32
        const int flags = fcntl(fileno(stream.get()), F_GETFD);
        ASSERT_GE(flags, 0);
        EXPECT_NE(flags & FD_CLOEXEC, 0) << "open across exec";
#endif
        if (update) {
            EXPECT_EQ(std::fputc('W', stream.get()), 'W');
            EXPECT_EQ(std::fflush(stream.get()), 0);
            EXPECT_EQ(test_support::read_file(path)[0], 'W');
        }
    }
}

#ifndef _WIN32
// Whether this process holds a descriptor of its own descriptors' folder
// in /proc, as opening record files found in one call each keeps.
bool holds_proc_fds() {
    const std::string own = "/proc/" + std::to_string(getpid()) + "/fd";
    // The listing's own descriptor is one of them too: it is passed over.
    DIR* const listing = opendir("/proc/self/fd");
    if (listing == nullptr) {
        return false;
    }
    const std::string listing_fd = std::to_string(dirfd(listing));
    bool held = false;
    // One listing, read by this thread alone.
    // cppcheck-suppress readdirCalled
    while (const dirent* entry = readdir(listing)) {
        const std::string name = &entry->d_name[0];
        std::error_code error;
        held = held || (name != listing_fd &&
                        std::filesystem::read_symlink("/proc/self/fd/" + name,
                                                      error) == own);
    }
    closedir(listing);
    return held;
}
#endif

// A child of a fork opens the file it names: the descriptor of the
// parent's own descriptors in /proc, which the parent keeps to open files
// quickly, would name the parent's file there.
TEST(OpenRecordFile, AChildOfAForkOpensItsOwnFile) {
#ifdef _WIN32
    GTEST_SKIP() << "fork is POSIX's";
#else
    const test_support::TempDir dir;
    std::filesystem::create_directory(dir / "parent");
    std::filesystem::create_directory(dir / "child");
    test_support::write_file(dir / "parent" / "dir.ref",
                             test_support::bytes(64, 'p'));
    test_support::write_file(dir / "child" / "dir.ref",
                             test_support::bytes(64, 'c'));
    platform::OpenError error;
    const platform::File parent = platform::open_for_reading(
        (dir / "parent" / "dir.ref").native(), error);
    ASSERT_TRUE(parent);
    if (!holds_proc_fds()) {
        GTEST_SKIP() << "no openat2 or no /proc here: files are opened "
                        "through /proc/self/fd by its whole path";
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The test runs on one thread, so the child may open and read as
        // any process; it leaves by _exit, the parent's objects untouched.
        platform::OpenError child_error;
        const platform::File stream = platform::open_for_reading(
            (dir / "child" / "dir.ref").native(), child_error);
        _exit(stream && std::fgetc(stream.get()) == 'c' ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child read another file, or none";
#endif
}

// The record file's stream gives what the file holds wherever it is sent:
// runs in file order long enough to be read through a mapped window (where
// the stream maps one) and across the window's 8 MiB edges, jumps back and
// ahead, into the window and out of it, and reads that run into the end; in
// both modes, checked against the filler. The stream for update then writes
// where it has read.
TEST(RecordStream, ReadsTheFileAsItIsWhereverItIsSent) {
    constexpr std::int64_t kMiB = std::int64_t{1} << 20;
    constexpr std::int64_t kSize = 20 * kMiB + 1000; // a last window cut short
    const test_support::TempDir dir;
    const auto path = dir / "dir.ref";
    test_support::write_file(path, test_support::record_bytes(kSize, {}));
    struct Step {
        std::int64_t offset; // -1: on from where the last read ended
        std::int64_t length;
    };
    // The whole file in order first, then jumps among runs, seeded.
    std::vector<Step> steps;
    constexpr std::int64_t kRun = std::int64_t{100} * 1024;
    for (std::int64_t at = 0; at < kSize; at += kRun) {
        steps.push_back({-1, kRun});
    }
    std::mt19937 random(20261224); // NOLINT(cert-msc32-c,cert-msc51-cpp)
    const std::array<std::int64_t, 5> lengths{4, 100, 5000, 70000, 300000};
    for (int i = 0; i < 600; ++i) {
        const bool jump = random() % 3 == 0;
        const std::int64_t offset =
            jump ? static_cast<std::int64_t>(random() % (kSize + 100)) : -1;
        steps.push_back({offset, lengths.at(random() % lengths.size())});
    }
    for (const bool update : {false, true}) {
        SCOPED_TRACE(update ? "for update" : "for reading");
        const platform::File owner = open_record_file(path, update);
        ASSERT_TRUE(owner);
        std::FILE* const stream = owner.get();
        std::vector<std::uint8_t> buffer;
        std::int64_t position = 0;
        bool mapped = false;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const Step& step = steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            if (step.offset >= 0) {
                // Every other jump from where the stream is known to stand,
                // as the walk jumps: inside a buffer lent out of a view, a
                // move of its read pointer alone.
                ASSERT_TRUE(i % 2 == 0
                                ? platform::seek_from(stream, position,
                                                      step.offset)
                                : platform::seek(stream, step.offset));
                position = step.offset;
            }
            buffer.assign(static_cast<std::size_t>(step.length), 0);
            const std::size_t got =
                std::fread(buffer.data(), 1, buffer.size(), stream);
            const std::int64_t expected =
                std::clamp<std::int64_t>(kSize - position, 0, step.length);
            ASSERT_EQ(static_cast<std::int64_t>(got), expected) << "at " << position;
            for (std::size_t b = 0; b < got; ++b) {
                ASSERT_EQ(buffer[b],
                          filler(position + static_cast<std::int64_t>(b)))
                    << "byte " << position + static_cast<std::int64_t>(b);
            }
            if (expected < step.length) {
                ASSERT_NE(std::feof(stream), 0);
                ASSERT_EQ(std::ferror(stream), 0);
                // On from the end: positioned again, as the walk would.
                ASSERT_TRUE(platform::seek(stream, position + expected));
            }
            position += expected;
            mapped = mapped || test_support::mapped_here(path);
        }
        EXPECT_EQ(mapped, test_support::kRunsAreMapped);
        if (update) {
            // Written where the stream has just read, out of a view where
            // it maps one, positioned in between as C asks between input
            // and output, two bytes flushed one by one: glibc puts the
            // second at its buffer's start, another part of the file in a
            // lent view. Both reach the file, and the whole file then
            // reads through the stream as it is.
            constexpr std::int64_t kAt = 12 * kMiB + 3;
            ASSERT_TRUE(platform::seek(stream, kAt - 1));
            ASSERT_EQ(std::fgetc(stream), filler(kAt - 1));
            ASSERT_EQ(std::fseek(stream, static_cast<long>(kAt), SEEK_SET), 0);
            for (const char c : {'W', 'X'}) {
                ASSERT_EQ(std::fputc(c, stream), c);
                ASSERT_EQ(std::fflush(stream), 0);
            }
            const test_support::bytes written = test_support::read_file(path);
            EXPECT_EQ(written[kAt], 'W');
            EXPECT_EQ(written[kAt + 1], 'X');
            // And nothing else: no byte glibc put into a lent view reached
            // the file but through the stream's write.
            ASSERT_EQ(static_cast<std::int64_t>(written.size()), kSize);
            std::int64_t others = 0;
            for (std::int64_t b = 0; b < kSize; ++b) {
                others += b != kAt && b != kAt + 1 &&
                                  written[static_cast<std::size_t>(b)] != filler(b)
                              ? 1
                              : 0;
            }
            EXPECT_EQ(others, 0) << "bytes changed elsewhere in the file";
            ASSERT_TRUE(platform::seek(stream, 0));
            buffer.assign(written.size(), 0);
            ASSERT_EQ(std::fread(buffer.data(), 1, buffer.size(), stream),
                      buffer.size());
            EXPECT_TRUE(buffer == written) << "the stream reads other bytes";
        }
    }
}

#ifndef _WIN32
// How this process maps `path`: the permissions of each mapping of it
// ("r--p" and the like), from /proc/self/maps.
std::vector<std::string> mappings_of(const std::filesystem::path& path) {
    std::ifstream maps("/proc/self/maps");
    // Built by appending: GCC 12 at -O3 takes a literal before a string for
    // an overlapping copy (-Wrestrict).
    std::string name(" ");
    name += path.string();
    std::vector<std::string> found;
    std::string line;
    while (std::getline(maps, line)) {
        if (line.size() >= name.size() &&
            line.compare(line.size() - name.size(), name.size(), name) == 0) {
            const std::size_t space = line.find(' ');
            found.push_back(line.substr(space + 1, 4));
        }
    }
    return found;
}
#endif

// No view of the file may be written, in either mode, so that none counts
// as memory that may be written (under strict overcommit, all of a
// writable private view is charged): read in file order through the window,
// then jumping about a file's pages as a dense chain does, the file is
// mapped, and only for reading. The stream for update still writes where it
// has read out of a view, and its views are read-only again afterwards.
TEST(RecordStream, ViewsOfTheFileAreReadOnlyInBothModes) {
#ifdef _WIN32
    GTEST_SKIP() << "/proc/self/maps is Linux's";
#else
    if (!test_support::kRunsAreMapped) {
        GTEST_SKIP() << "every refill is a read here: nothing is mapped";
    }
    constexpr std::int64_t kSize = std::int64_t{20} << 20;
    const test_support::TempDir dir;
    const auto path = dir / "dir.ref";
    test_support::write_file(path, test_support::record_bytes(kSize, {}));
    const auto read_only = [&path] {
        const std::vector<std::string> mappings = mappings_of(path);
        return !mappings.empty() &&
               std::all_of(mappings.begin(), mappings.end(),
                           [](const std::string& p) { return p[1] == '-'; });
    };
    for (const bool update : {false, true}) {
        SCOPED_TRACE(update ? "for update" : "for reading");
        const platform::File owner = open_record_file(path, update);
        ASSERT_TRUE(owner);
        std::FILE* const stream = owner.get();
        std::vector<std::uint8_t> run(std::size_t{3} << 16);
        ASSERT_EQ(std::fread(run.data(), 1, run.size(), stream), run.size());
        EXPECT_TRUE(read_only()) << "in file order";
        for (std::int64_t jump = 0; jump < 64; ++jump) {
            const std::int64_t at =
                jump % 8 * (kSize / 8) + jump / 8 * std::int64_t{64} + 4;
            ASSERT_TRUE(platform::seek(stream, at));
            ASSERT_EQ(std::fgetc(stream), filler(at));
        }
        EXPECT_GT(platform::mapped_reads(stream).reads, 0U);
        EXPECT_TRUE(read_only()) << "jumping about";
        if (update) {
            constexpr std::int64_t kAt = kSize / 8 + 4;
            ASSERT_TRUE(platform::seek(stream, kAt));
            ASSERT_EQ(std::fgetc(stream), filler(kAt));
            ASSERT_EQ(std::fseek(stream, static_cast<long>(kAt + 1), SEEK_SET), 0);
            ASSERT_EQ(std::fputc('W', stream), 'W');
            ASSERT_EQ(std::fflush(stream), 0);
            EXPECT_EQ(test_support::read_file(path)[kAt + 1], 'W');
            EXPECT_TRUE(read_only()) << "after a write";
        }
    }
#endif
}

// The count of reads out of views, by which a reader knows to look at the
// file's length again, is each stream's own: a stream that jumps about
// counts its reads, one beside it that read a little counts none, and a
// stream the C runtime made has no count.
TEST(RecordStream, ReadsOutOfViewsAreCountedForEachStream) {
    constexpr std::int64_t kSize = std::int64_t{1} << 20;
    const test_support::TempDir dir;
    const auto path = dir / "dir.ref";
    test_support::write_file(path, test_support::record_bytes(kSize, {}));
    platform::OpenError error;
    const platform::File jumping =
        platform::open_for_reading(path.native(), error);
    const platform::File quiet = platform::open_for_reading(path.native(), error);
    const platform::File plain(std::fopen(path.string().c_str(), "rb"));
    ASSERT_TRUE(jumping && quiet && plain);
    ASSERT_NE(std::fgetc(quiet.get()), EOF);
    // Far from each other every time, as a chain that jumps about, and
    // back to each of eight pages eight times, as a dense chain comes back.
    for (std::int64_t jump = 0; jump < 64; ++jump) {
        const std::int64_t at =
            jump % 8 * (kSize / 8) + jump / 8 * std::int64_t{64} + 4;
        ASSERT_TRUE(platform::seek(jumping.get(), at));
        ASSERT_EQ(std::fgetc(jumping.get()), filler(at));
    }
    ASSERT_NE(std::fgetc(plain.get()), EOF);
    EXPECT_EQ(platform::mapped_reads(jumping.get()).reads > 0,
              test_support::kFarLinksAreMapped)
        << "the far reads were not read out of a view";
    EXPECT_EQ(platform::mapped_reads(quiet.get()), platform::MappedReads{});
    EXPECT_EQ(platform::mapped_reads(plain.get()), platform::MappedReads{});
}

// A file too large to map whole, read out of pieces: the last piece ends
// at the file's end, so that a walk settled in views, lent the whole
// piece, still meets the end there and reads nothing past it. (Past the
// end a view's pages would fault as a cut file's do.)
TEST(RecordStream, TheLastPieceOfALargeFileEndsAtItsEnd) {
#ifdef _WIN32
    GTEST_SKIP() << "the test's sparse files are made with POSIX calls";
#else
    if (!test_support::kFarLinksAreMapped) {
        GTEST_SKIP() << "every far link is a read here: nothing is mapped";
    }
    constexpr std::int64_t kSize = std::int64_t{5} << 29; // 2.5 GiB
    constexpr std::int64_t kLastPiece = std::int64_t{2} << 30;
    const test_support::TempDir dir;
    const auto path = dir / "dir.ref";
    test_support::write_sparse_record_file(path, kSize, {{0, 0}});
    const platform::File stream = open_record_file(path, false);
    ASSERT_TRUE(stream);
    // Far links back to sixteen pages of the last piece, time and again,
    // until the walk is settled in views.
    for (std::int64_t jump = 0; jump < 4096; ++jump) {
        const std::int64_t at = kLastPiece + jump % 16 * (std::int64_t{1} << 20);
        ASSERT_TRUE(platform::seek(stream.get(), at));
        ASSERT_EQ(std::fgetc(stream.get()), 0);
    }
    ASSERT_GT(platform::mapped_reads(stream.get()).reads, 0U)
        << "the far links were not read out of a view";
    ASSERT_TRUE(platform::seek(stream.get(), kSize - 100));
    std::vector<std::uint8_t> tail(100'000);
    EXPECT_EQ(std::fread(tail.data(), 1, tail.size(), stream.get()), 100U);
    EXPECT_NE(std::feof(stream.get()), 0);
    EXPECT_EQ(platform::mapped_reads(stream.get()).cuts_met, 0U);
#endif
}

// With every view taken, the window in file order and a piece in each of
// three GiB, a far link that a fourth piece is for maps it in the place of
// the view used least recently, and reads on: beside the window, no view
// waits for the walk to earn its place.
TEST(RecordStream, AViewGoesForANewOneWhereAllAreTaken) {
#ifdef _WIN32
    GTEST_SKIP() << "the test's sparse files are made with POSIX calls";
#else
    if (!test_support::kFarLinksAreMapped) {
        GTEST_SKIP() << "every far link is a read here: nothing is mapped";
    }
    constexpr std::int64_t kGiB = std::int64_t{1} << 30;
    const test_support::TempDir dir;
    const auto path = dir / "dir.ref";
    // A link in each GiB, at its first record, to tell them apart.
    std::vector<test_support::Link> links;
    for (std::int32_t piece = 0; piece <= 4; ++piece) {
        links.push_back({static_cast<std::int32_t>(piece * (kGiB / 64)), piece + 1});
    }
    test_support::write_sparse_record_file(path, 9 * kGiB / 2, links);
    const platform::File stream = open_record_file(path, false);
    ASSERT_TRUE(stream);
    // In file order first, until the window is mapped.
    std::vector<std::uint8_t> run(std::size_t{1} << 20);
    for (int read = 0; read < 4; ++read) {
        ASSERT_EQ(std::fread(run.data(), 1, run.size(), stream.get()), run.size());
    }
    ASSERT_TRUE(test_support::mapped_here(path)) << "no window was mapped";
    // Twice to each GiB's first link, from the second visit on out of a
    // piece of its own: the fourth finds every view taken.
    for (std::int32_t piece = 1; piece <= 4; ++piece) {
        for (int visit = 0; visit < 2; ++visit) {
            ASSERT_TRUE(platform::seek(stream.get(), piece * kGiB + 4));
            std::array<std::uint8_t, 4> link{};
            ASSERT_EQ(std::fread(link.data(), 1, link.size(), stream.get()),
                      link.size());
            EXPECT_EQ(link[0], piece + 1) << "GiB " << piece;
        }
    }
    EXPECT_GE(platform::mapped_reads(stream.get()).reads, 4U);
    EXPECT_EQ(platform::mapped_reads(stream.get()).cuts_met, 0U);
#endif
}

// --- a file cut short under the stream's window ---------------------------

#ifndef _WIN32
constexpr std::int64_t kCutFileSize = std::int64_t{1} << 20;
constexpr std::size_t kCutRefill = std::size_t{64} * 1024;
// Where the file is cut: right where the third refill, the first read out
// of the window, begins, on a page boundary, so that its very first byte
// lies in a page wholly past the new end.
constexpr std::int64_t kCutAt = 2 * kCutRefill;

// Opens `path` as the walk reads it and reads two refills in file order,
// after which the stream reads out of a window where it maps one; checks
// that it did.
platform::File read_up_to_the_window(const std::filesystem::path& path) {
    platform::OpenError error;
    platform::File stream = platform::open_for_reading(path.native(), error);
    if (!stream) {
        ADD_FAILURE() << "cannot open " << path;
        return stream;
    }
    std::vector<std::uint8_t> buffer(kCutRefill);
    for (int refill = 0; refill < 2; ++refill) {
        EXPECT_EQ(std::fread(buffer.data(), 1, buffer.size(), stream.get()),
                  buffer.size());
    }
    EXPECT_EQ(buffer.back(), filler(kCutAt - 1));
    EXPECT_EQ(std::fgetc(stream.get()), filler(kCutAt));
    EXPECT_EQ(test_support::mapped_here(path), test_support::kRunsAreMapped)
        << "the window was not mapped where the stream maps one";
    return stream;
}

// Reads on from the byte after kCutAt to the end of the refill: the bytes,
// which a cut file shows as zeros and a read as none.
std::vector<std::uint8_t> read_rest_of_refill(std::FILE* stream) {
    std::vector<std::uint8_t> buffer(kCutRefill - 1);
    buffer.resize(std::fread(buffer.data(), 1, buffer.size(), stream));
    return buffer;
}
#endif

// Another program cuts the file under the window, in two files one after the
// other: what the stream reads on past the cut is zeros, never the old
// bytes, and the cut the window met is counted to it, once;
// the process goes on, and the second fault is caught as the first was.
TEST(RecordStream, ACutUnderTheWindowIsMetAndCountedEveryTime) {
#ifdef _WIN32
    GTEST_SKIP() << "a file open elsewhere is not cut short on Windows";
#else
    if (!test_support::kRunsAreMapped) {
        GTEST_SKIP() << "every refill is a read here: nothing is mapped";
    }
    const test_support::TempDir dir;
    for (const char* name : {"first.ref", "second.ref"}) {
        SCOPED_TRACE(name);
        const auto path = dir / name;
        test_support::write_file(path,
                                 test_support::record_bytes(kCutFileSize, {}));
        const platform::File stream = read_up_to_the_window(path);
        ASSERT_TRUE(stream);
        ASSERT_EQ(truncate(path.c_str(), kCutAt), 0);

        const std::vector<std::uint8_t> rest = read_rest_of_refill(stream.get());
        EXPECT_EQ(rest.size(), kCutRefill - 1);
        EXPECT_TRUE(std::all_of(rest.begin(), rest.end(),
                                [](std::uint8_t byte) { return byte == 0; }));
        // Once, for the 64 KiB read on past the cut: zeros went over the
        // rest of the view at the first fault, not over its page alone.
        EXPECT_EQ(platform::mapped_reads(stream.get()).cuts_met, 1U);
    }
#endif
}

// A SIGBUS that a process sends is no cut, whatever address it claims: it
// takes its default action and ends the process, as it would have without
// the stream's handler; sent by kill, and queued with a fault's address
// inside the window the stream reads out of. So does a fault of the
// process's own outside every view, a mapping of another file cut short,
// which would come again for ever if the handler kept it.
TEST(RecordStream, ASigbusThatIsNoFaultInAViewEndsTheProcess) {
#ifdef _WIN32
    GTEST_SKIP() << "SIGBUS is POSIX's";
#else
    if (!test_support::kRunsAreMapped) {
        GTEST_SKIP() << "every refill is a read here: nothing is mapped";
    }
    const test_support::TempDir dir;
    const auto path = dir / "dir.ref";
    test_support::write_file(path, test_support::record_bytes(kCutFileSize, {}));
    test_support::write_file(dir / "other", test_support::record_bytes(4096, {}));
    enum class Sent { kill, queued, own_fault };
    for (const Sent sent : {Sent::kill, Sent::queued, Sent::own_fault}) {
        const bool queued = sent == Sent::queued;
        SCOPED_TRACE(queued                   ? "queued, an address in the window"
                     : sent == Sent::kill ? "kill"
                                          : "a fault outside the views");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // One thread, so the child may read as any process; it leaves
            // by _exit: 2 where the window was not mapped, 3 where the
            // signal was counted as a cut, 0 where it was let pass.
            const platform::File stream = read_up_to_the_window(path);
            if (!stream || !test_support::mapped_here(path)) {
                _exit(2);
            }
            if (queued) {
                // As sigqueue sends it, with a fault's address of its own.
                siginfo_t info{};
                info.si_signo = SIGBUS;
                info.si_code = SI_QUEUE;
                info.si_pid = getpid();
                info.si_uid = getuid();
                info.si_addr = stream.get()->_IO_read_ptr;
                static_cast<void>(
                    syscall(SYS_rt_sigqueueinfo, getpid(), SIGBUS, &info));
            } else if (sent == Sent::kill) {
                static_cast<void>(kill(getpid(), SIGBUS));
            } else {
                const int other = open((dir / "other").c_str(), O_RDWR);
                void* const page =
                    other < 0 ? MAP_FAILED
                              : mmap(nullptr, 4096, PROT_READ, MAP_SHARED,
                                     other, 0);
                if (page == MAP_FAILED || ftruncate(other, 0) != 0) {
                    _exit(4);
                }
                static_cast<void>(*static_cast<volatile char*>(page));
            }
            _exit(platform::mapped_reads(stream.get()).cuts_met > 0 ? 3 : 0);
        }
        // Waited for with a deadline: a fault kept by the handler would
        // come again for ever.
        int status = 0;
        pid_t ended = 0;
        for (int tries = 0; tries < 10'000 && ended == 0; ++tries) {
            ended = waitpid(child, &status, WNOHANG);
            if (ended == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        if (ended == 0) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            FAIL() << "the process did not end: the fault came again for ever";
        }
        ASSERT_EQ(ended, child);
        ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 4)
            << "the other file could not be mapped and cut";
        ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 2)
            << "the window was not mapped";
        EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 3)
            << "the signal was counted as a cut";
#ifdef CHAIN_TRUNCATE_TEST_SANITIZED
        // What was there before the stream's handler is the sanitizer's,
        // which says so and ends the process (exit 1, or abort, as its
        // options ask): never with the run going on.
        EXPECT_TRUE(WIFSIGNALED(status) ||
                    (WIFEXITED(status) && WEXITSTATUS(status) == 1))
            << "the signal did not reach the sanitizer, status " << status;
#else
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS)
            << "the signal did not take its default action, status " << status;
#endif
    }
#endif
}


// A page that faulted is not the file's, even when the file is whole again
// by the time its length is looked at: the cut met stays counted.
TEST(RecordStream, ACutMetStaysCountedThoughTheFileIsBackWhole) {
#ifdef _WIN32
    GTEST_SKIP() << "a file open elsewhere is not cut short on Windows";
#else
    if (!test_support::kRunsAreMapped) {
        GTEST_SKIP() << "every refill is a read here: nothing is mapped";
    }
    const test_support::TempDir dir;
    const auto path = dir / "dir.ref";
    const test_support::bytes whole =
        test_support::record_bytes(kCutFileSize, {});
    test_support::write_file(path, whole);
    const platform::File stream = read_up_to_the_window(path);
    ASSERT_TRUE(stream);

    // The stream's handler is there once it has mapped a window.
    std::vector<std::uint8_t> rest;
    {
        const test_support::PutBackOnFault put_back(path, whole);
        ASSERT_TRUE(put_back.in_front_of_a_handler())
            << "the stream has no handler of its own";
        ASSERT_EQ(truncate(path.c_str(), kCutAt), 0);
        rest = read_rest_of_refill(stream.get());
        EXPECT_TRUE(put_back.put_back()) << "the read never faulted";
    }
    EXPECT_EQ(platform::mapped_reads(stream.get()).cuts_met, 1U);
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.front(), 0) << "the page past the cut read as the file's";
    EXPECT_EQ(test_support::read_file(path), whole);
#endif
}

// Under Wine a host program can cut a file that a Windows program has
// mapped, and a read of a page of a view past the new end is an access
// violation there: the stream reads zeros in its place, counts the cut met,
// and the process goes on, as on Linux. The host program is coreutils'
// truncate, started as Wine starts a host program.
TEST(RecordStream, AFileAHostProgramCutsUnderAViewReadsAsZeros) {
#ifndef _WIN32
    GTEST_SKIP() << "ACutUnderTheWindowIsMetAndCountedEveryTime, on POSIX";
#else
    using UnixName = char*(CDECL*)(const WCHAR*);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): Wine's
    const auto unix_name = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"),
                       "wine_get_unix_file_name")));
    if (unix_name == nullptr) {
        GTEST_SKIP() << "not under Wine: no host program to cut the file";
    }
    constexpr std::int64_t kMiB = std::int64_t{1} << 20;
    constexpr std::int64_t kSize = 48 * kMiB; // three views of 16 MiB
    constexpr std::int64_t kCut = 33 * kMiB;  // inside the last view
    constexpr std::int64_t kFar = 40 * kMiB + 4; // a link past the cut
    const test_support::TempDir dir;
    const auto path = dir / "dir.ref";
    test_support::write_file(path, test_support::record_bytes(kSize, {}));
    platform::OpenError error;
    const platform::File owner = platform::open_for_reading(path.native(), error);
    ASSERT_TRUE(owner);
    std::FILE* const stream = owner.get();
    // The far link's page visited twice, record 0's between: the second
    // visit reads out of the last view.
    for (const std::int64_t at : {kFar, std::int64_t{4}, kFar}) {
        ASSERT_TRUE(platform::seek(stream, at));
        ASSERT_EQ(std::fgetc(stream), filler(at));
    }
    ASSERT_GT(platform::mapped_reads(stream).reads, 0U) << "no view to cut under";

    char* const host_path = unix_name(path.c_str());
    ASSERT_NE(host_path, nullptr);
    std::string command = "/usr/bin/truncate -s ";
    command += std::to_string(kCut);
    command += " \"";
    command += host_path;
    command += "\"";
    static_cast<void>(HeapFree(GetProcessHeap(), 0, host_path));
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr,
                               FALSE, 0, nullptr, nullptr, &startup,
                               &process) != FALSE)
        << "cannot start " << command;
    static_cast<void>(CloseHandle(process.hThread));
    static_cast<void>(CloseHandle(process.hProcess));
    // Wine does not wait for a host program through its handle: the file's
    // length tells when it is done.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (static_cast<std::int64_t>(std::filesystem::file_size(path)) != kCut &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(static_cast<std::int64_t>(std::filesystem::file_size(path)), kCut)
        << "the host program did not cut the file";

    ASSERT_TRUE(platform::seek(stream, kFar + 64));
    EXPECT_EQ(std::fgetc(stream), 0) << "the page past the cut read as the file's";
    EXPECT_EQ(platform::mapped_reads(stream).cuts_met, 1U);
#endif
}

// --- text to a stream that is not a console -------------------------------

// --- other programs' locks in the kernel's table ---------------------------

// An flock is this file's only when the table names this file's device, major
// and minor number both, and its inode: two devices hand out the same inode
// numbers. Waiters and fcntl locks on the file are not flocks held.
TEST(LockTable, AnFlockIsTheFilesOnlyOnItsOwnDeviceAndInode) {
#ifdef _WIN32
    GTEST_SKIP() << "the table of locks is Linux's";
#else
    struct Row {
        const char* name;
        const char* line;
        bool listed;
    };
    // The file: inode 1234 on device 0x103:0x2a (major 259, minor 42).
    const Row rows[] = {
        {"its own", "1: FLOCK  ADVISORY  WRITE 77 103:2a:1234 0 EOF", true},
        {"shared", "1: FLOCK  ADVISORY  READ 77 103:2a:1234 0 EOF", true},
        {"another major", "1: FLOCK  ADVISORY  WRITE 77 08:2a:1234 0 EOF",
         false},
        {"another minor", "1: FLOCK  ADVISORY  WRITE 77 103:2b:1234 0 EOF",
         false},
        {"another inode", "1: FLOCK  ADVISORY  WRITE 77 103:2a:12345 0 EOF",
         false},
        {"a waiter", "1: -> FLOCK  ADVISORY  WRITE 78 103:2a:1234 0 EOF",
         false},
        {"an fcntl lock", "1: POSIX  ADVISORY  WRITE 77 103:2a:1234 0 EOF",
         false},
        {"a lease", "1: LEASE  ACTIVE    READ 77 103:2a:1234 0 EOF", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string table = std::string("2: POSIX  ADVISORY  WRITE 9 "
                                              "fd:01:99 0 EOF\n") +
                                  row.line + "\n";
        EXPECT_EQ(platform::lock_listed(table, "FLOCK", 0x103, 0x2a, 1234),
                  row.listed);
    }
#endif
}

// Only a console takes UTF-16: a file, and the pipe or file that the test
// runner gives standard output, take the bytes as they are.
TEST(ConsoleText, RedirectedStreamsTakeBytes) {
    const test_support::TempDir dir;
    std::FILE* file = std::fopen((dir / "out.txt").string().c_str(), "wb");
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(platform::writes_utf16(file));
    EXPECT_TRUE(platform::write_text(file, "caf\xc3\xa9\n"));
    static_cast<void>(std::fclose(file));
    EXPECT_EQ(test_support::read_file(dir / "out.txt"),
              (test_support::bytes{'c', 'a', 'f', 0xC3, 0xA9, '\n'}));
    EXPECT_FALSE(platform::writes_utf16(stdout));
}

} // namespace
