// The repair on real record files: the length it sets, the bytes it keeps,
// and the files it leaves alone.
#include "chain/repair.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "chain/verdict.hpp"
#include "platform/claims.hpp"
#include "platform/record_open.hpp"
#include "tests/support/case_name.hpp"
#include "tests/support/chain_cases.hpp"
#include "tests/support/chain_expectations.hpp"
#include "tests/support/child_process.hpp"
#ifndef _WIN32
#include "tests/support/file_cutter.hpp"
#endif
#include "tests/support/lock_holder.hpp"
#include "tests/support/project_cases.hpp"
#include "tests/support/record_file.hpp"
#include "tests/support/temp_dir.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using chain::ChainEnd;
using chain::ChainReport;
using chain::RepairResult;
using test_support::bytes;
using test_support::GiB;
using test_support::Link;

// The record file's own stream, as the programs open it.
platform::File record_stream(const std::filesystem::path& path, bool update) {
    platform::OpenError error;
    platform::File stream =
        update ? platform::open_for_update(path.native(), error)
               : platform::open_for_reading(path.native(), error);
    if (!stream) {
        throw std::runtime_error("cannot open " + path.string());
    }
    return stream;
}

ChainReport walk(const std::filesystem::path& path) {
    return chain::walk_chain(record_stream(path, false).get());
}

// Runs the repair on `path` opened as the program opens it, or with the C
// runtime's own stream in `mode`.
RepairResult repair(const std::filesystem::path& path,
                    const char* mode = nullptr) {
    if (mode == nullptr) {
        // A file that another program has open is found so before it is
        // opened for writing, by a runner who may take a lease.
        platform::OpenError error;
        const platform::File stream =
            platform::open_for_update(path.native(), error);
        if (!stream && error.failure == platform::OpenFailure::in_use) {
            return RepairResult::file_in_use;
        }
        if (!stream) {
            throw std::runtime_error("cannot open " + path.string());
        }
        return chain::truncate_after_chain(stream.get());
    }
    const platform::File stream(std::fopen(path.string().c_str(), mode));
    if (!stream) {
        throw std::runtime_error("cannot open " + path.string());
    }
    return chain::truncate_after_chain(stream.get());
}

class Repair : public testing::TestWithParam<test_support::ChainCase> {};

TEST_P(Repair, SetsLengthKeepingEveryByteOrLeavesBrokenFilesAlone) {
    const test_support::ChainCase& c = GetParam();
    const test_support::TempDir dir;
    const auto path = dir / "dir.ref";
    const bytes before = test_support::record_bytes(c.size, c.links);
    test_support::write_file(path, before);

    EXPECT_EQ(repair(path), test_support::expected_repair(c));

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

// One file of a million records, walked and then repaired: the loop is
// measured, and it ends the repair with the file as it was.
TEST(Repair, LoopThroughAMillionRecordsIsMeasuredAndEnds) {
    const test_support::TempDir dir;
    const auto path = dir / "dir.ref";
    constexpr std::int32_t kRecords = 1 << 20;
    constexpr std::int64_t kLength = std::int64_t{kRecords} * 64 + 100;
    // A tail of one record, then the loop back to record 2.
    const std::vector<Link> links =
        test_support::chain_in_file_order(kRecords - 1, 2);
    const bytes before = test_support::record_bytes(kLength, links);
    test_support::write_file(path, before);

    ChainReport expected;
    expected.end = ChainEnd::loop;
    expected.length = kLength;
    expected.links = kRecords - 1;
    expected.record = kRecords - 1;
    expected.link = 2;
    expected.loop_start = 2;
    expected.loop_length = kRecords - 2;
    EXPECT_EQ(walk(path), expected);
    EXPECT_EQ(repair(path), RepairResult::chain_loops);
    EXPECT_EQ(test_support::read_file(path), before);
}

TEST(Repair, StreamThatCannotReadLeavesTheFileAlone) {
    const test_support::TempDir dir;
    const auto path = dir / "dir.ref";
    const bytes before = test_support::record_bytes(300, {{0, 0}});
    test_support::write_file(path, before);

    const RepairResult result = repair(path, "ab");
#ifdef _WIN32
    // Wine's runtime sets no indicator on a failed read: the link then reads
    // as -1, which the walk refuses as well.
    EXPECT_TRUE(result == RepairResult::read_failed ||
                result == RepairResult::link_out_of_range)
        << testing::PrintToString(result);
#else
    // The failed read sets the error indicator: not mistaken for a link.
    EXPECT_EQ(result, RepairResult::read_failed);
#endif
    EXPECT_EQ(test_support::read_file(path), before);
}

TEST(Repair, RightLengthIsNotSetAgain) {
    const test_support::TempDir dir;
    const auto path = dir / "dir.ref";
    const bytes before =
        test_support::record_bytes(192, {{0, 1}, {1, 2}, {2, 0}});
    test_support::write_file(path, before);

    // Through a read-only stream any length change fails: `repaired` shows
    // that none was tried, so the file's modification time stays too.
    EXPECT_EQ(repair(path, "rb"), RepairResult::repaired);
    EXPECT_EQ(test_support::read_file(path), before);
}

TEST(Repair, RefusedLengthChangeIsReported) {
    const test_support::TempDir dir;
    const auto path = dir / "dir.ref";
    const bytes before = test_support::record_bytes(300, {{0, 0}});
    test_support::write_file(path, before);

    EXPECT_EQ(repair(path, "rb"), RepairResult::length_not_set);
    EXPECT_EQ(test_support::read_file(path), before);
}

TEST(Repair, FolderIsNotRepaired) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows does not open folders as streams";
#else
    const test_support::TempDir dir;
    // fopen opens a folder for reading on Linux; the repair must refuse it.
    const platform::File owner(std::fopen(dir.path().string().c_str(), "rb"));
    std::FILE* const stream = owner.get();
    if (stream == nullptr) {
        GTEST_SKIP() << "this system does not open folders as streams";
    }
    EXPECT_EQ(chain::truncate_after_chain(stream),
              RepairResult::not_a_regular_file);
#endif
}

// --- locks ----------------------------------------------------------------

class LockedFile : public testing::TestWithParam<test_support::LockCase> {};

// Another process's lock of any kind, on the whole file or a record of it,
// leaves the file alone; so does another program that merely has the file
// open or mapped, which the repair's own lease finds on a stream that no
// judging open made.
TEST_P(LockedFile, IsLeftAloneAsInUse) {
#ifdef _WIN32
    GTEST_SKIP() << "nothing is locked on Windows";
#else
    const test_support::TempDir dir;
    const auto path = dir / "dir.ref";
    test_support::write_file(path, test_support::kRepairable);
    {
        const test_support::LockHolder holder(path, GetParam().kind);
        // Found in use by the open, where the runner may take a lease, and
        // by the locks on a stream opened as the C runtime opens one.
        EXPECT_EQ(repair(path), RepairResult::file_in_use);
        EXPECT_EQ(repair(path, "r+b"), RepairResult::file_in_use);
    }
    EXPECT_EQ(test_support::read_file(path), test_support::kRepairable);
#endif
}

INSTANTIATE_TEST_SUITE_P(Kinds, LockedFile,
                         testing::ValuesIn(test_support::kLockCases),
                         test_support::CaseName());
INSTANTIATE_TEST_SUITE_P(Opens, LockedFile,
                         testing::ValuesIn(test_support::kOpenCases),
                         test_support::CaseName());

// A classic fcntl lock belongs to the process, and the process's own locks
// never conflict with each other: only locks of the open file description
// find the one this process holds through another descriptor.
TEST(LockedFile, ThisProcessesClassicLockThroughAnotherDescriptor) {
#ifdef _WIN32
    GTEST_SKIP() << "nothing is locked on Windows";
#else
    const test_support::TempDir dir;
    const auto path = dir / "dir.ref";
    test_support::write_file(path, test_support::kRepairable);
    const platform::Descriptor other(open(path.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(other);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(other.get(), F_SETLK, &lock), 0);

    // The report's look first: closing any descriptor of the file drops
    // the process's classic locks on it, as the repair's own close does.
    {
        const platform::File stream(std::fopen(path.c_str(), "rb"));
        ASSERT_TRUE(stream);
        EXPECT_EQ(platform::in_use_by_another(stream.get()),
                  platform::InUse::locked);
    }
    ASSERT_EQ(fcntl(other.get(), F_SETLK, &lock), 0);
    EXPECT_EQ(repair(path, "r+b"), RepairResult::file_in_use);
    EXPECT_EQ(test_support::read_file(path), test_support::kRepairable);
#endif
}

#ifndef _WIN32
// Lets every user read and write the file at `path`.
void let_others_write(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_all |
                              fs::perms::others_read | fs::perms::others_write);
}

// Runs `body` in a child that is the user nobody: one who may write a file
// let_others_write opened up, but does not own, and so may take no lease on
// it (the test runs as root). Returns the child's exit status: what `body`
// returned, 10 when the child could not become that user, -1 when it did
// not exit (a signal ended it).
int exit_status_as_another_user(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0) {
        constexpr unsigned kOtherUser = 65534;
        _exit(setgroups(0, nullptr) == 0 && setgid(kOtherUser) == 0 &&
                      setuid(kOtherUser) == 0
                  ? body()
                  : 10);
    }
    int status = -1;
    if (child < 0 || waitpid(child, &status, 0) != child ||
        !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}
#endif

// The same where no lease can be taken, so that the locks alone tell: in a
// child that runs as another user, on a file it may write but does not own.
TEST(LockedFile, ThisProcessesClassicLockWhereNoLeaseCanBeTaken) {
#ifdef _WIN32
    GTEST_SKIP() << "nothing is locked on Windows";
#else
    if (geteuid() != 0) {
        GTEST_SKIP() << "not root, so the test cannot run as another user";
    }
    const test_support::TempDir dir;
    const auto path = dir / "dir.ref";
    test_support::write_file(path, test_support::kRepairable);
    let_others_write(path);
    const int status = exit_status_as_another_user([&] {
        const int other = open(path.c_str(), O_RDWR | O_CLOEXEC);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (other < 0 || fcntl(other, F_SETLK, &lock) != 0) {
            return 3;
        }
        std::FILE* const stream = std::fopen(path.c_str(), "r+b");
        const bool in_use =
            stream != nullptr &&
            chain::truncate_after_chain(stream) == RepairResult::file_in_use;
        return in_use ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << "1: not in use; more: no fixture";
    EXPECT_EQ(test_support::read_file(path), test_support::kRepairable);
#endif
}

// Once the repair has returned, with its stream still open, another process
// takes a lock of every kind at once.
TEST(LockedFile, RepairKeepsNoLockOnceItReturns) {
#ifdef _WIN32
    GTEST_SKIP() << "nothing is locked on Windows";
#else
    const test_support::TempDir dir;
    const auto path = dir / "dir.ref";
    test_support::write_file(path, test_support::kRepairable);
    const platform::File stream(std::fopen(path.c_str(), "r+b"));
    ASSERT_TRUE(stream);
    ASSERT_EQ(chain::truncate_after_chain(stream.get()),
              RepairResult::repaired);
    for (const test_support::LockCase& kind : test_support::kLockCases) {
        SCOPED_TRACE(kind.name);
        EXPECT_NO_THROW(test_support::LockHolder(path, kind.kind));
    }
#endif
}

// A program that opens the file between the walk and the cut waits in its
// open while the repair holds its lease; the repair sees the lease broken,
// gives up at once, and that program then goes on with the file as the
// walk found it, and links in a record the cut would have lost.
TEST(LockedFile, ProgramOpeningTheFileBetweenWalkAndCutMakesTheRepairGiveUp) {
#ifdef _WIN32
    GTEST_SKIP() << "nothing is locked on Windows";
#else
    const test_support::TempDir dir;
    const auto path = dir / "dir.ref";
    test_support::write_file(path, test_support::kRepairable);
    const platform::File stream(std::fopen(path.c_str(), "r+b"));
    ASSERT_TRUE(stream);
    std::array<int, 2> opened{};
    ASSERT_EQ(pipe(opened.data()), 0);
    const platform::Descriptor opened_read(opened[0]);
    platform::Descriptor opened_write(opened[1]);
    pid_t other = -1;
    RepairResult result = RepairResult::repaired;
    {
        const platform::RepairLock lock(stream.get());
        ASSERT_FALSE(lock.in_use());
        const ChainReport report = chain::walk_chain(stream.get());
        ASSERT_EQ(report.new_length, 512);

        other = fork();
        if (other == 0) {
            // Record 7 links on to record 8, which lies behind the cut.
            const int file = open(path.c_str(), O_RDWR | O_CLOEXEC);
            const char mark = 'o';
            const std::array<std::uint8_t, 4> link{8, 0, 0, 0};
            const std::array<std::uint8_t, 4> end{0, 0, 0, 0};
            const bool done =
                file >= 0 && write(opened[1], &mark, 1) == 1 &&
                pwrite(file, end.data(), end.size(), 8 * 64 + 4) == 4 &&
                pwrite(file, link.data(), link.size(), 7 * 64 + 4) == 4;
            _exit(done ? 0 : 1);
        }
        ASSERT_GT(other, 0);
        opened_write.reset();
        for (int i = 0; i < 5000 && !lock.broken(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(lock.broken()) << "the other program's open was not seen";
        result = chain::cut_after_chain(stream.get(), report, &lock);
        pollfd ready{opened_read.get(), POLLIN, 0};
        EXPECT_EQ(poll(&ready, 1, 0), 0)
            << "the other program's open went through under the lease";
    }
    int status = -1;
    ASSERT_EQ(waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(result, RepairResult::file_changed);
    bytes expected = test_support::kRepairable;
    expected[7 * 64 + 4] = 8;
    std::fill_n(expected.begin() + std::ptrdiff_t{8 * 64 + 4}, 4, 0);
    EXPECT_EQ(test_support::read_file(path), expected);
#endif
}

// A break seen on one file's lease belongs to that file alone: the next
// file the process repairs, which nobody opens, is cut.
TEST(LockedFile, ABrokenLeaseOnOneFileIsNotTheNextOnes) {
#ifdef _WIN32
    GTEST_SKIP() << "nothing is locked on Windows";
#else
    const test_support::TempDir dir;
    const auto first = dir / "first.ref";
    const auto second = dir / "second.ref";
    test_support::write_file(first, test_support::kRepairable);
    test_support::write_file(second, test_support::kRepairable);
    pid_t opener = -1;
    {
        const platform::File stream(std::fopen(first.c_str(), "r+b"));
        ASSERT_TRUE(stream);
        const platform::RepairLock lock(stream.get());
        ASSERT_FALSE(lock.in_use());
        ASSERT_FALSE(lock.broken());
        opener = fork();
        if (opener == 0) {
            // Waits in its open until the lease goes.
            const int file = open(first.c_str(), O_RDONLY | O_CLOEXEC);
            _exit(file >= 0 ? 0 : 1);
        }
        ASSERT_GT(opener, 0);
        for (int i = 0; i < 5000 && !lock.broken(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(lock.broken()) << "the other program's open was not seen";
    }
    int status = -1;
    ASSERT_EQ(waitpid(opener, &status, 0), opener);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const platform::File stream(std::fopen(second.c_str(), "r+b"));
    ASSERT_TRUE(stream);
    EXPECT_EQ(chain::truncate_after_chain(stream.get()), RepairResult::repaired);
    EXPECT_EQ(test_support::read_file(second), test_support::kRepaired);
#endif
}

// A program that starts to open the file during a long walk is seen at the
// walk's next watch: the walk stops there, the file is left as it was, and
// the program goes on at once instead of waiting for the walk's end.
TEST(LockedFile, ProgramOpeningTheFileDuringTheWalkStopsItAtTheNextWatch) {
#ifdef _WIN32
    GTEST_SKIP() << "nothing is locked on Windows";
#else
    constexpr std::int32_t kRecords = 16 * chain::kWatchInterval;
    const test_support::TempDir dir;
    const auto path = dir / "dir.ref";
    const bytes before = test_support::record_bytes(
        std::int64_t{kRecords} * 64 + 100,
        test_support::chain_in_file_order(kRecords - 1, 0));
    test_support::write_file(path, before);
    const platform::File stream(std::fopen(path.c_str(), "r+b"));
    ASSERT_TRUE(stream);
    constexpr int kOpenAtWatch = 2;
    int watches = 0;
    pid_t opener = -1;
    const RepairResult result = chain::truncate_after_chain(
        stream.get(), [&](const chain::WalkProgress&) {
            if (++watches == kOpenAtWatch) {
                opener = fork();
                if (opener == 0) {
                    // Waits in its open until the lease goes.
                    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
                    _exit(file >= 0 ? 0 : 1);
                }
                // Asleep in its open: the kernel has signalled the break.
                for (int i = 0; i < 5000 && opener > 0 &&
                                test_support::process_state(opener) != 'S';
                     ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            return true;
        });
    ASSERT_GT(opener, 0);
    int status = -1;
    ASSERT_EQ(waitpid(opener, &status, 0), opener);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(watches, kOpenAtWatch) << "the walk went on past the break";
    EXPECT_EQ(result, RepairResult::file_changed);
    EXPECT_EQ(test_support::read_file(path), before);
#endif
}

// --- a file cut short under the repair's walk ------------------------------

#ifndef _WIN32
constexpr std::int32_t kCutRecords = 1 << 18; // 16 MiB, walked in file order
constexpr std::int64_t kCutLength = std::int64_t{1} << 20;

// The chain of every record in file order, and 100 bytes behind it to cut.
void write_long_repairable_file(const std::filesystem::path& path) {
    test_support::write_file(
        path, test_support::record_bytes(
                  std::int64_t{kCutRecords} * 64 + 100,
                  test_support::chain_in_file_order(kCutRecords - 1, 0)));
}

#endif

// With its lease, the repair makes the other program's cut wait, sees the
// lease broken at its next look and gives up; the cut then goes through.
TEST(CutUnderTheRepair, WithTheLeaseTheCutWaitsAndTheRepairGivesUp) {
#ifdef _WIN32
    GTEST_SKIP() << "no lease on Windows";
#else
    const test_support::TempDir dir;
    const auto path = dir / "dir.ref";
    write_long_repairable_file(path);
    bool mapped = false;
    std::optional<test_support::FileCutter> cutter;
    const platform::File stream = record_stream(path, true);
    const RepairResult result = chain::truncate_after_chain(
        stream.get(), [&](const chain::WalkProgress&) {
            if (!cutter) {
                mapped = test_support::mapped_here(path);
                cutter.emplace(path, kCutLength);
                EXPECT_TRUE(cutter->held_by_a_lease_or_done());
            }
            return true;
        });
    ASSERT_TRUE(cutter) << "the walk never told how far it had come";
    EXPECT_EQ(mapped, test_support::kRunsAreMapped);
    EXPECT_EQ(result, RepairResult::file_changed);
    EXPECT_EQ(cutter->finish(), 0);
    EXPECT_EQ(std::filesystem::file_size(path),
              static_cast<std::uintmax_t>(kCutLength));
#endif
}

// Without a lease nothing makes the cut wait: the walk meets the file's new
// end under its window, and the repair leaves the file as the other program
// made it. In a child that runs as another user, on a file it may write but
// does not own, so that no lease can be taken.
TEST(CutUnderTheRepair, WithoutALeaseTheWalkMeetsTheNewEnd) {
#ifdef _WIN32
    GTEST_SKIP() << "nothing is cut under a walk on Windows";
#else
    if (geteuid() != 0) {
        GTEST_SKIP() << "not root, so the test cannot run as another user";
    }
    const test_support::TempDir dir;
    const auto path = dir / "dir.ref";
    write_long_repairable_file(path);
    let_others_write(path);
    const int status = exit_status_as_another_user([&] {
        platform::OpenError error;
        const platform::File stream =
            platform::open_for_update(path.native(), error);
        if (!stream) {
            return 11;
        }
        int code = 12; // the walk never told how far it had come
        const RepairResult result = chain::truncate_after_chain(
            stream.get(), [&](const chain::WalkProgress&) {
                if (code == 12) {
                    const bool mapped = test_support::mapped_here(path);
                    // Nothing makes it wait: it is done, not asleep.
                    test_support::FileCutter cutter(path, kCutLength);
                    code = mapped != test_support::kRunsAreMapped ? 13
                           : cutter.finish() != 0                 ? 14
                                                                  : 0;
                }
                return true;
            });
        return code != 0 ? code : result == RepairResult::read_failed ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << "-1: the repair did not survive the cut; 1: not "
                            "read_failed; 13: window not as expected; 14: the "
                            "cut waited or failed; more: no fixture";
    EXPECT_EQ(std::filesystem::file_size(path),
              static_cast<std::uintmax_t>(kCutLength));
#endif
}

// --- a file that changes between the walk and the cut ----------------------

struct ChangeCase {
    const char* name;
    // What another program does to the 1,000-byte file of 0 -> 3 -> 7 after
    // the walk: bytes written at `offset`, and the length it then has.
    std::int64_t offset;
    bytes written;
    std::int64_t length;
    RepairResult expected_result;
};
void PrintTo(const ChangeCase& row, std::ostream* out) {
    *out << row.name;
}

class ChangeUnderTheWalk : public testing::TestWithParam<ChangeCase> {};

TEST_P(ChangeUnderTheWalk, LeavesAChangedFileAsItWasMadeAndCutsAnUnchangedOne) {
    const ChangeCase& c = GetParam();
    const test_support::TempDir dir;
    const auto path = dir / "dir.ref";
    test_support::write_file(path, test_support::kRepairable);
    const platform::File owner(std::fopen(path.string().c_str(), "r+b"));
    std::FILE* const stream = owner.get();
    ASSERT_NE(stream, nullptr);
    const ChainReport report = chain::walk_chain(stream);
    ASSERT_EQ(report.new_length, 512);

    // The other program, through a stream of its own; a length it leaves
    // as it is, it does not set.
    bytes changed = test_support::kRepairable;
    if (!c.written.empty()) {
        std::fstream other(path,
                           std::ios::binary | std::ios::in | std::ios::out);
        other.seekp(c.offset);
        other.write(reinterpret_cast<const char*>(c.written.data()),
                    static_cast<std::streamsize>(c.written.size()));
        ASSERT_TRUE(other.good());
    }
    if (c.length != std::ssize(test_support::kRepairable)) {
        std::filesystem::resize_file(path,
                                     static_cast<std::uintmax_t>(c.length));
    }
    changed.resize(static_cast<std::size_t>(
        std::max<std::int64_t>(c.length, c.offset + std::ssize(c.written))));
    std::copy(c.written.begin(), c.written.end(),
              changed.begin() + static_cast<std::ptrdiff_t>(c.offset));
    changed.resize(static_cast<std::size_t>(c.length));

    EXPECT_EQ(chain::cut_after_chain(stream, report), c.expected_result);
    const bytes after = test_support::read_file(path);
    if (c.expected_result == RepairResult::repaired) {
        EXPECT_EQ(after, test_support::kRepaired);
    } else {
        EXPECT_EQ(after, changed);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangeUnderTheWalk,
    testing::Values(
        // Nothing done to it.
        ChangeCase{"Unchanged", 0, {}, 1000, RepairResult::repaired},
        // A byte of record 7 rewritten as it was: its bytes are the same,
        // but a program is writing it.
        ChangeCase{"RewrittenAsItWas",
                   448,
                   {test_support::filler(448)},
                   1000,
                   RepairResult::file_changed},
        // A writer appends a record, then links it in.
        ChangeCase{"RecordAppended", 1000, bytes(64, 0), 1064,
                   RepairResult::file_changed},
        ChangeCase{"AppendedRecordLinkedIn",
                   452,
                   {15, 0, 0, 0},
                   1000,
                   RepairResult::file_changed},
        ChangeCase{"Shortened", 0, {}, 900, RepairResult::file_changed}),
    test_support::CaseName());

// Another program cuts the file ahead of the walk and grows it back to its
// length, with a record of its own at the end, before the walk comes
// there: the walk meets zeros where the chain went on and ends early, the
// length and the last link the walk read are what the second look finds,
// and only the file's change time tells. The repair leaves the file as
// that program made it; chain_check reports it changed while read.
TEST(ChangeUnderTheWalk, ACutGrownBackAheadOfTheWalkIsLeftAsItWasMade) {
    constexpr std::int32_t kRecords = 16'384;
    constexpr std::int64_t kLength = std::int64_t{kRecords} * 64 + 100;
    constexpr std::int64_t kCutAt = std::int64_t{10'000} * 64;
    const test_support::TempDir dir;
    const auto path = dir / "dir.ref";
    const bytes whole = test_support::record_bytes(
        kLength, test_support::chain_in_file_order(kRecords - 1, 0));
    // What the other program leaves: zeros from the cut on, and its record.
    bytes made = whole;
    std::fill(made.begin() + kCutAt, made.end(), 0);
    const bytes its_record(64, 0x5A);
    std::copy(its_record.begin(), its_record.end(), made.end() - 164);
    const auto cut_and_grow_back = [&](const chain::WalkProgress& progress) {
        if (progress.links == chain::kWatchInterval) {
            std::filesystem::resize_file(path,
                                         static_cast<std::uintmax_t>(kCutAt));
            std::filesystem::resize_file(path,
                                         static_cast<std::uintmax_t>(kLength));
            std::fstream other(path,
                               std::ios::binary | std::ios::in | std::ios::out);
            other.seekp(kLength - 164);
            other.write(reinterpret_cast<const char*>(its_record.data()),
                        static_cast<std::streamsize>(its_record.size()));
        }
        return true;
    };
    for (const bool repairing : {true, false}) {
        SCOPED_TRACE(repairing ? "chain_truncate" : "chain_check");
        test_support::write_file(path, whole);
        if (repairing) {
#ifdef _WIN32
            // The repair's own open keeps every writer out meanwhile.
            continue;
#else
            // Where the repair takes a lease, the other program's cut waits
            // for the repair to end (here, in this one process, for ever):
            // by a user who may take none, on a file that user may write.
            if (geteuid() != 0) {
                continue;
            }
            let_others_write(path);
            std::filesystem::permissions(
                dir.path(), std::filesystem::perms::others_exec,
                std::filesystem::perm_options::add);
            const int result = exit_status_as_another_user([&] {
                platform::OpenError error;
                const platform::File stream =
                    platform::open_for_update(path.native(), error);
                return stream ? static_cast<int>(chain::truncate_after_chain(
                                    stream.get(), cut_and_grow_back))
                              : 11;
            });
            EXPECT_EQ(result, static_cast<int>(RepairResult::file_changed));
#endif
        } else {
            const chain::ProjectReport report =
                chain::check_project(dir.path().native(), cut_and_grow_back);
            EXPECT_EQ(report.verdict, chain::Verdict::unreadable);
            EXPECT_EQ(report.reason, chain::Reason::changed);
        }
        EXPECT_EQ(test_support::read_file(path), made);
    }
}

// Chains that step back, to the next record, inside the window, at its
// edge, just past it and far ahead, must repair as any chain does.
struct StepCase {
    const char* name;
    std::vector<std::int32_t> chain; // the records after record 0, in order
    std::int64_t expected_length;    // behind the highest of them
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

    EXPECT_EQ(repair(path), RepairResult::repaired);
    const bytes after = test_support::read_file(path);
    ASSERT_EQ(static_cast<std::int64_t>(after.size()), c.expected_length);
    EXPECT_TRUE(std::equal(after.begin(), after.end(), before.begin()));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ChainSteps,
    testing::Values(StepCase{"InFileOrder", {1, 2, 3, 4, 5, 6, 7}, 512},
                    StepCase{"Backwards", {90, 60, 30, 2, 1}, 5824},
                    StepCase{"InsideTheWindow", {10, 40, 63}, 4096},
                    StepCase{"LastStepInsideTheWindow", {64, 128, 192}, 12352},
                    StepCase{"FirstStepPastTheWindow", {65, 130, 195}, 12544},
                    StepCase{"FarAhead", {5000, 2, 9000, 3}, 576'064},
                    StepCase{"Mixed", {1, 300, 301, 100, 164, 165, 2}, 19328}),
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
        const RepairResult result = repair(path);
        const bytes after = test_support::read_file(path);
        SCOPED_TRACE("round " + std::to_string(round));
        if (report.end == ChainEnd::complete) {
            EXPECT_EQ(result, RepairResult::repaired);
            EXPECT_EQ(static_cast<std::int64_t>(after.size()),
                      *report.new_length);
        } else {
            EXPECT_NE(result, RepairResult::repaired);
            EXPECT_EQ(after, before);
        }
    }
}

// --- files past 2 and 4 GiB, sparse on disk -------------------------------

struct LargeCase {
    const char* name;
    std::int64_t size;
    std::int32_t chain_end; // record 0 links here
    std::int64_t expected_length;
    std::int32_t run = 0; // records the chain then visits in file order
};
void PrintTo(const LargeCase& row, std::ostream* out) {
    *out << row.name;
}

class LargeFile : public testing::TestWithParam<LargeCase> {};

TEST_P(LargeFile, ChainEndPastThirtyTwoBitOffsets) {
    const LargeCase& c = GetParam();
    const test_support::TempDir dir;
    const auto path = dir / "dir.ref";
    std::vector<Link> links{{0, c.chain_end}};
    for (std::int32_t i = 0; i < c.run; ++i) {
        links.push_back({c.chain_end + i, c.chain_end + i + 1});
    }
    const std::int32_t last = c.chain_end + c.run;
    links.push_back({last, 0});
    test_support::write_sparse_record_file(path, c.size, links);

    bool mapped = false;
    EXPECT_EQ(chain::truncate_after_chain(
                  record_stream(path, true).get(),
                  [&](const chain::WalkProgress&) {
                      mapped = mapped || test_support::mapped_here(path);
                      return true;
                  }),
              RepairResult::repaired);
    // A run in file order is read through the stream's mapped window.
    EXPECT_EQ(mapped, c.run > 0 && test_support::kRunsAreMapped);

    EXPECT_EQ(static_cast<std::int64_t>(std::filesystem::file_size(path)),
              c.expected_length);
    const platform::File owner(std::fopen(path.string().c_str(), "rb"));
    std::FILE* const stream = owner.get();
    ASSERT_NE(stream, nullptr);
    std::int32_t link = -1;
    EXPECT_EQ(chain::read_link(stream, 0, link), chain::LinkRead::read);
    EXPECT_EQ(link, c.chain_end);
    EXPECT_EQ(chain::read_link(stream, last, link), chain::LinkRead::read);
    EXPECT_EQ(link, 0);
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
        // 2.5 MiB walked in file order from 4 GiB on.
        LargeCase{"RunInOrderPastFourGiB", 5 * GiB, 67'108'864,
                  4 * GiB + std::int64_t{40'001} * 64, 40'000},
        // The largest link there is: 32-bit arithmetic anywhere on the way
        // would wrap.
        LargeCase{"EndAtTheLargestLink", 128 * GiB + 8, INT32_MAX, 128 * GiB}),
    test_support::CaseName());

} // namespace
