// The real programs with the system failing under them: each system call
// they make, one occurrence at a time, fails with EIO, EINTR or ENOSPC, by
// strace's fault injection. Whatever fails, chain_truncate exits 0 with the
// file untouched or fully repaired, and chain_check changes nothing, exits
// with its documented bits and names a reason that fits.
//
// A sweep that injected nothing proves nothing: strace's injection is tried
// on a program that surely makes the call first, each row names the programs
// that make its call and fails when one of them makes none, and every run
// must show the failure strace injected.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/case_name.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/project_cases.hpp"
#include "tests/support/temp_dir.hpp"

#ifndef _WIN32
#include <sys/stat.h>

#include "tests/support/tmpfs.hpp"
#endif

namespace {

using test_support::kRepairable;
using test_support::kRepaired;
using test_support::kWouldCut;
using test_support::utf8;
namespace fs = std::filesystem;

fs::path g_repair; // the programs, found beside this test program
fs::path g_check;

constexpr test_support::milliseconds kTimeout{20'000};
const fs::path kStrace = "/usr/bin/strace";

// Why the sweep cannot run here; null where it can.
const char* cannot_sweep() {
#if defined(_WIN32)
    return "strace traces Linux programs";
#elif defined(CHAIN_TRUNCATE_TEST_SANITIZED)
    return "the sanitizer runtime's own calls are not the program's";
#else
    if (test_support::program_command(g_repair).size() > 1) {
        return "under an emulator strace would fail the emulator's calls";
    }
    return fs::exists(kStrace) ? nullptr
                               : "no strace here (Debian's package strace)";
#endif
}

struct Traced {
    test_support::RunResult result;
    std::vector<std::string> calls; // the traced calls, one line each
};

const fs::path kUnshare = "/usr/bin/unshare";

// The words that run a command in a pid namespace of its own, with a /proc
// of its own, where this runner may make one (root), and there with an
// empty table of locks: the kernel's table, which the programs read a page
// at a time and again while it comes in several pages, lists every pid
// namespace's open-file-description locks, so that a run beside other
// suites would make as many reads as their locks fill pages at that
// moment. Here a run makes as many calls as the one before it; the files
// the tests hand the programs are locked by nobody. Empty where it may not.
const std::vector<std::string>& alone_in_pid_namespace() {
    static const std::vector<std::string> words = [] {
        const std::vector<std::string> unshare{
            utf8(kUnshare), "--pid",  "--fork",
            "--mount-proc", "/bin/sh", "-c",
            "mount --bind /dev/null /proc/locks && exec \"$@\"", "sh"};
        std::vector<std::string> probe = unshare;
        probe.insert(probe.end(), {"/bin/sh", "-c", "! test -s /proc/locks"});
        return fs::exists(kUnshare) &&
                       test_support::run(probe, "", kTimeout).exit_status == 0
                   ? unshare
                   : std::vector<std::string>{};
    }();
    return words;
}

// Runs `command` under strace with `options`, its trace kept in `log`.
Traced traced(const std::vector<std::string>& options,
              const std::vector<std::string>& command, const fs::path& log) {
    std::vector<std::string> argv = alone_in_pid_namespace();
    argv.insert(argv.end(), {utf8(kStrace), "-o", utf8(log)});
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), command.begin(), command.end());
    Traced run{test_support::run(argv, "", kTimeout), {}};
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("+++", 0) != 0 && line.rfind("---", 0) != 0) {
            run.calls.push_back(line);
        }
    }
    fs::remove(log);
    return run;
}

// The traced calls of `call` in a run that nothing disturbs on `file`,
// written anew as kRepairable before each: the fewest of three runs. Where
// the table of locks cannot be emptied (alone_in_pid_namespace), a run
// reads it in as many pages as other programs' locks fill at that moment;
// no run makes fewer reads than one that found the table empty.
std::vector<std::string> calls_of(const fs::path& program,
                                  const std::string& call,
                                  const fs::path& dir, const fs::path& file) {
    std::vector<std::string> fewest;
    for (int run = 0; run < 3; ++run) {
        test_support::write_file(file, kRepairable);
        std::vector<std::string> calls =
            traced({"-e", "trace=" + call},
                   {utf8(program), utf8(dir / "project")}, dir / "trace")
                .calls;
        if (run == 0 || calls.size() < fewest.size()) {
            fewest = std::move(calls);
        }
    }
    return fewest;
}

bool injected(const std::string& line) {
    return line.find("(INJECTED)") != std::string::npos;
}

// Whether strace can fail a call here at all: echo surely writes, and with
// every write failing it must say nothing and fail.
TEST(FaultInjection, FailsACallOfAProgramThatSurelyMakesIt) {
    if (const char* reason = cannot_sweep()) {
        GTEST_SKIP() << reason;
    }
    const test_support::TempDir dir;
    const std::vector<std::string> echo{"/bin/echo", "x"};
    const Traced plain = traced({"-e", "trace=write"}, echo, dir / "trace");
    ASSERT_EQ(plain.result.exit_status, 0);
    ASSERT_EQ(plain.result.out, "x\n");

    const Traced failed =
        traced({"-e", "trace=write", "-e", "inject=write:error=EIO"}, echo,
               dir / "trace");
    EXPECT_NE(failed.result.exit_status, 0);
    EXPECT_EQ(failed.result.out, "");
    ASSERT_FALSE(failed.calls.empty());
    EXPECT_TRUE(injected(failed.calls.front())) << failed.calls.front();
}

// strerror's words for the error strace injects by name.
std::string error_text(const std::string& name) {
    const int code = name == "EIO" ? EIO : name == "EINTR" ? EINTR : ENOSPC;
    return std::strerror(code);
}

// A failure the loader met before the program began is not the program's.
bool failed_at_start_up(const test_support::RunResult& result) {
    return result.err.find("error while loading shared libraries") !=
               std::string::npos ||
           result.exit_status == 127;
}

struct CallCase {
    const char* name;
    const char* call; // cppcheck-suppress unusedStructMember
    // Which programs make the call on this system (Debian 12's glibc).
    bool repair_makes_it;
    bool check_makes_it;
    // An interrupted call is made again: EINTR changes nothing.
    bool retried_on_eintr = false;
};
void PrintTo(const CallCase& row, std::ostream* out) {
    *out << row.name;
}

class FailingCall : public testing::TestWithParam<CallCase> {};

TEST_P(FailingCall, LeavesTheFileWholeAndIsReportedAsItIs) {
    if (const char* reason = cannot_sweep()) {
        GTEST_SKIP() << reason;
    }
    const CallCase& row = GetParam();
    const std::string call = row.call;
    const test_support::TempDir dir;
    fs::create_directory(dir / "project");
    const std::string project = utf8(dir / "project");
    const std::string cut_line = project + ": " + kWouldCut + "\n";
    const std::string unreadable_line = project + ": cannot read dir.ref";

    struct Program {
        fs::path path;
        bool makes_it;
    };
    // The file as dir.ref itself, found in one call; with a second name
    // beside it, whose folder is then looked at; and behind a link of the
    // runner's, which the path's walk name by name follows: each way of
    // finding it meets the failures of its own calls.
    enum class Form { file, second_name, linked };
    for (const Form form : {Form::file, Form::second_name, Form::linked}) {
        const bool linked = form == Form::linked;
        SCOPED_TRACE(linked                        ? "dir.ref a link to the file"
                     : form == Form::second_name ? "dir.ref of two names"
                                                 : "dir.ref the file");
        const fs::path file =
            linked ? dir / "linked.ref" : dir / "project" / "dir.ref";
        if (form == Form::second_name) {
            test_support::write_file(file, kRepairable);
            fs::create_hard_link(file, dir / "project" / "other.ref");
        }
        if (linked) {
            fs::remove(dir / "project" / "other.ref");
            fs::remove(dir / "project" / "dir.ref");
            fs::create_symlink("../linked.ref", dir / "project" / "dir.ref");
        }
        for (const Program& program : {Program{g_repair, row.repair_makes_it},
                                       Program{g_check, row.check_makes_it}}) {
            const std::string name = program.path.filename().string();
            test_support::write_file(file, kRepairable);
            const auto calls = static_cast<int>(
                calls_of(program.path, call, dir.path(), file).size());
            if (!program.makes_it) {
                EXPECT_EQ(calls, 0)
                    << name << " makes " << call << " now: mark it in the row";
                continue;
            }
            ASSERT_GT(calls, 0) << name << " makes no " << call
                                << ": the row would inject nothing";
            for (const char* error : {"EIO", "EINTR", "ENOSPC"}) {
                for (int when = 1; when <= calls; ++when) {
                    SCOPED_TRACE(std::string(name).append(": ").append(call) +
                                 " " + error + " at call " +
                                 std::to_string(when));
                    // Where every count met a table of locks a page longer
                    // than this run's (calls_of), the run ends before call
                    // `when`: it is tried again, a few times at most, until
                    // it reaches it.
                    Traced run;
                    for (int tries = 0;
                         tries < 3 && run.calls.size() <
                                          static_cast<std::size_t>(when);
                         ++tries) {
                        test_support::write_file(file, kRepairable);
                        run = traced({"-e", "trace=" + call, "-e",
                                      "inject=" + call + ":error=" + error +
                                          ":when=" + std::to_string(when)},
                                     {utf8(program.path), project},
                                     dir / "trace");
                    }
                    const test_support::RunResult& result = run.result;
                    if (failed_at_start_up(result)) {
                        continue;
                    }
                    // The run met the failure: the call the count saw is there.
                    ASSERT_GE(run.calls.size(), static_cast<std::size_t>(when));
                    EXPECT_TRUE(
                        injected(run.calls[static_cast<std::size_t>(when - 1)]))
                        << run.calls[static_cast<std::size_t>(when - 1)];
                    const test_support::bytes after =
                        test_support::read_file(file);
                    if (row.retried_on_eintr && error == std::string("EINTR")) {
                        EXPECT_EQ(result.exit_status,
                                  program.path == g_repair ? 0 : 1);
                        EXPECT_EQ(after, program.path == g_repair
                                             ? kRepaired
                                             : kRepairable);
                        continue;
                    }
                    if (program.path == g_repair) {
                        EXPECT_EQ(result.exit_status, 0);
                        EXPECT_TRUE(after == kRepairable || after == kRepaired);
                        continue;
                    }
                    EXPECT_EQ(after, kRepairable) << "chain_check changed it";
                    const int status = result.exit_status.value_or(-1);
                    if (status == 1) {
                        EXPECT_EQ(result.out, cut_line);
                        EXPECT_EQ(result.err, "");
                    } else if (status == 8) {
                        // With the failed call's reason where one failed.
                        EXPECT_TRUE(result.out == unreadable_line + "\n" ||
                                    result.out == unreadable_line + ": " +
                                                      error_text(error) + "\n")
                            << result.out;
                    } else if (status == (1 | 8)) {
                        // The line, or nothing, and then the write error, with
                        // the reason of the failure injected.
                        EXPECT_TRUE(result.out.empty() ||
                                    result.out == cut_line)
                            << result.out;
                        EXPECT_EQ(result.err, std::string("chain_check: write "
                                                          "error: ") +
                                                  error_text(error) + "\n");
                    } else {
                        ADD_FAILURE() << "status " << status << ": "
                                      << result.out << result.err;
                    }
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, FailingCall,
    testing::Values(CallCase{"Read", "read", true, true},
                    CallCase{"Openat", "openat", true, true},
                    // Failed, it leaves the path to be walked name by name.
                    CallCase{"Openat2", "openat2", true, true, true},
                    CallCase{"Newfstatat", "newfstatat", true, true},
                    // Where holes lie, asked before the part a cut takes is
                    // read; unanswered, that part is read whole.
                    CallCase{"Lseek", "lseek", false, true, true},
                    CallCase{"Ftruncate", "ftruncate", true, false},
                    CallCase{"Fcntl", "fcntl", true, true},
                    CallCase{"Flock", "flock", true, false},
                    CallCase{"Close", "close", true, true},
                    CallCase{"Pread", "pread64", true, true, true},
                    CallCase{"Write", "write", false, true}),
    test_support::CaseName());

// chain_check closes its standard output itself, so that a report lost
// there is told: with that one close failing, it says why, with the reason
// of the close's own failure, and adds the bit of an error.
TEST(FailingCall, ClosingStandardOutputIsReported) {
    if (const char* reason = cannot_sweep()) {
        GTEST_SKIP() << reason;
    }
    const test_support::TempDir dir;
    fs::create_directory(dir / "project");
    test_support::write_file(dir / "project" / "dir.ref", kRepairable);
    const std::vector<std::string> closes =
        calls_of(g_check, "close", dir.path(), dir / "project" / "dir.ref");
    const auto standard_output =
        std::find_if(closes.begin(), closes.end(), [](const std::string& line) {
            return line.rfind("close(1)", 0) == 0;
        });
    ASSERT_NE(standard_output, closes.end()) << "standard output not closed";
    const auto when = std::distance(closes.begin(), standard_output) + 1;

    const Traced run =
        traced({"-e", "trace=close", "-e",
                "inject=close:error=EIO:when=" + std::to_string(when)},
               {utf8(g_check), utf8(dir / "project")}, dir / "trace");
    EXPECT_EQ(run.result.exit_status, 1 | 8);
    EXPECT_EQ(run.result.err, "chain_check: write error: Input/output error\n");
}

// --- a kernel without faccessat2 -------------------------------------------

#ifndef _WIN32

// Whether the file may be written is asked of its descriptor (faccessat2,
// Linux 5.8); a kernel without it (faccessat2 failing with ENOSYS, as
// strace makes it) is asked about the file's name in /proc, for write
// access, not read, and without /proc the mount's read-only flag is looked
// at. The verdict is the same.
struct OldKernelCase {
    const char* name;
    bool proc_hidden;
    bool read_only_mount; // else a file the runner may read, not write
    const char* reason;
};
void PrintTo(const OldKernelCase& row, std::ostream* out) {
    *out << row.name;
}

class WithoutFaccessat2 : public testing::TestWithParam<OldKernelCase> {};

TEST_P(WithoutFaccessat2, AFileThatCannotBeWrittenIsSaidSo) {
    if (const char* reason = cannot_sweep()) {
        GTEST_SKIP() << reason;
    }
    const OldKernelCase& row = GetParam();
    if (row.proc_hidden) {
        if (const char* reason = test_support::cannot_hide_proc()) {
            GTEST_SKIP() << reason;
        }
    }
    const test_support::TempDir dir;
    const fs::path project = dir / "project";
    std::optional<test_support::Tmpfs> mounted;
    std::vector<std::string> command{utf8(g_check), utf8(project)};
    if (row.read_only_mount) {
        mounted.emplace(project);
        if (!mounted->mounted()) {
            GTEST_SKIP() << "this process may not mount a file system: "
                         << std::strerror(mounted->error());
        }
        test_support::write_file(project / "dir.ref", kRepairable);
        ASSERT_EQ(mounted->remount_read_only(), 0);
    } else {
        fs::create_directories(project);
        test_support::write_file(project / "dir.ref", kRepairable);
        fs::permissions(project / "dir.ref",
                        fs::perms::owner_read | fs::perms::group_read |
                            fs::perms::others_read);
        command = test_support::as_non_root(command);
    }
    if (row.proc_hidden) {
        command = test_support::without_proc(command);
    }
    const Traced run = traced({"-f", "-e", "trace=faccessat2", "-e",
                               "inject=faccessat2:error=ENOSYS"},
                              command, dir / "trace");
    EXPECT_EQ(run.result.out, utf8(project) + ": would cut 1,000 bytes to "
                                              "512, but dir.ref cannot be "
                                              "written: " +
                                  row.reason + "\n");
    EXPECT_EQ(run.result.exit_status, 8);
    EXPECT_TRUE(std::any_of(run.calls.begin(), run.calls.end(),
                            [](const std::string& line) {
                                return line.find("faccessat2(") !=
                                           std::string::npos &&
                                       injected(line);
                            }))
        << "no faccessat2 failed";
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, WithoutFaccessat2,
    testing::Values(OldKernelCase{"AFileTheRunnerMayOnlyRead", false, false,
                                  "Permission denied"},
                    OldKernelCase{"AReadOnlyMountWithoutProc", true, true,
                                  "Read-only file system"}),
    test_support::CaseName());

#endif

// --- the file swapped between its judging and its opening -----------------

#ifndef _WIN32

// What a name is swapped for while the program waits (strace holds it back
// for a second) in the call that opens the file it has judged.
enum class Swap {
    renamed_over,         // another file renamed over dir.ref
    fifo_renamed_in,      // a FIFO renamed over it, which nobody writes to
    same_inode_elsewhere, // a file of another file system with the same
                          // inode number, bind-mounted over it
};

// Who runs chain_check: the test's own user; root, who reopens the judged
// file from its handle where /proc is missing; or a user who may not, and
// so reopens it by name ("nobody" where the test runs as root, else the
// test's own user).
enum class Runner { self, root, without_handles };

struct ReopenCase {
    const char* name;
    bool proc_hidden;
    Runner runner;
    Swap swap;
    // chain_check's line after "<project>: ", and its status.
    std::string says;
    int status;
};
void PrintTo(const ReopenCase& row, std::ostream* out) {
    *out << row.name;
}

const std::string kStale = "cannot read dir.ref: Stale file handle";

class SwappedBeforeTheOpen : public testing::TestWithParam<ReopenCase> {};

// The file judged is the file read: through its own descriptor where /proc
// is mounted, whatever the name now holds; without /proc by the name, and
// then only when it is the same file, on the same device, opened without
// waiting for a FIFO's writer.
TEST_P(SwappedBeforeTheOpen, ReadsTheJudgedFileOrNone) {
    if (const char* reason = cannot_sweep()) {
        GTEST_SKIP() << reason;
    }
    const ReopenCase& row = GetParam();
    if (row.runner == Runner::root && geteuid() != 0) {
        GTEST_SKIP() << "not root, so the file cannot be opened by handle";
    }
    if (row.proc_hidden) {
        if (const char* reason = test_support::cannot_hide_proc()) {
            GTEST_SKIP() << reason;
        }
    }
    const test_support::TempDir dir;
    // The project on a file system of its own, and a file of another with
    // the same inode number, for the bind mount.
    const test_support::Tmpfs project_fs(dir / "here");
    const test_support::Tmpfs other_fs(dir / "there");
    const bool mounted = project_fs.mounted() && other_fs.mounted();
    if (row.swap == Swap::same_inode_elsewhere && !mounted) {
        GTEST_SKIP() << "this process may not mount a file system: "
                     << std::strerror(project_fs.error());
    }
    const fs::path base = mounted ? dir / "here" : dir.path();
    const fs::path project = base / "project";
    fs::create_directory(project);
    test_support::write_file(project / "dir.ref", kRepairable);
    const fs::path replacement = base / "replacement";
    switch (row.swap) {
    case Swap::renamed_over:
        test_support::write_file(replacement, kRepaired);
        break;
    case Swap::fifo_renamed_in:
        ASSERT_EQ(mkfifo(replacement.c_str(), 0644), 0);
        break;
    case Swap::same_inode_elsewhere: {
        fs::create_directory(dir / "there" / "project");
        test_support::write_file(dir / "there" / "project" / "dir.ref",
                                 kRepaired);
        struct stat here {};
        struct stat there {};
        ASSERT_EQ(stat((project / "dir.ref").c_str(), &here), 0);
        ASSERT_EQ(stat((dir / "there" / "project" / "dir.ref").c_str(), &there),
                  0);
        ASSERT_EQ(here.st_ino, there.st_ino) << "the fixture needs one inode";
        ASSERT_NE(here.st_dev, there.st_dev);
        break;
    }
    }

    // Where the runner may write its trace.
    fs::create_directory(dir / "out");
    fs::permissions(dir / "out", fs::perms::all);
    const fs::path trace = dir / "out" / "trace";
    // chain_check under strace with `options`, in a shell that first runs
    // `setup`, with /proc hidden as the row says; the openat and openat2
    // lines of its trace.
    const auto run_traced = [&](const std::vector<std::string>& options,
                                const std::string& setup,
                                std::vector<std::string>& calls) {
        std::vector<std::string> argv;
        if (row.runner == Runner::without_handles && geteuid() == 0) {
            argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                    "--clear-groups", "--"};
        }
        argv.insert(argv.end(), {utf8(kStrace), "-o", utf8(trace)});
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {utf8(g_check), utf8(project)});
        argv = test_support::in_shell(setup, argv);
        if (row.proc_hidden) {
            argv = test_support::without_proc(argv);
        }
        test_support::RunResult result = test_support::run(argv, "", kTimeout);
        std::ifstream in(trace);
        for (std::string line; std::getline(in, line);) {
            if (line.find("openat(") != std::string::npos ||
                line.find("openat2(") != std::string::npos) {
                calls.push_back(line);
            }
        }
        return result;
    };
    // The call to hold back: the open that follows the judging of dir.ref,
    // the last look at it without opening it (by its name alone, or by the
    // whole path in one call), and is the `when`th openat of the run.
    const std::string traced_calls = "trace=openat,openat2";
    std::vector<std::string> undisturbed;
    static_cast<void>(run_traced({"-e", traced_calls}, "", undisturbed));
    const auto judging = std::find_if(
        undisturbed.rbegin(), undisturbed.rend(), [](const std::string& line) {
            return line.find("dir.ref\"") != std::string::npos &&
                   line.find("O_PATH") != std::string::npos &&
                   line.find("= -1") == std::string::npos;
        });
    ASSERT_NE(judging, undisturbed.rend()) << "dir.ref was not judged";
    const auto held_index = std::distance(undisturbed.begin(), judging.base());
    ASSERT_LT(held_index, std::ssize(undisturbed)) << "nothing opened after";
    ASSERT_EQ(
        undisturbed[static_cast<std::size_t>(held_index)].rfind("openat(", 0),
        0)
        << undisturbed[static_cast<std::size_t>(held_index)];
    const auto is_openat = [](const std::string& line) {
        return line.find("openat(") != std::string::npos;
    };
    const auto when = std::count_if(
        undisturbed.begin(), undisturbed.begin() + held_index + 1, is_openat);

    // The swap a third of a second in, stamped with the time it was done.
    const fs::path done = dir / "swapped";
    std::string swap;
    switch (row.swap) {
    case Swap::renamed_over:
    case Swap::fifo_renamed_in:
        swap = "mv -f '" + utf8(replacement) + "' '" +
               utf8(project / "dir.ref") + "'";
        break;
    case Swap::same_inode_elsewhere:
        swap = "mount --bind '" + utf8(dir / "there" / "project" / "dir.ref") +
               "' '" + utf8(project / "dir.ref") + "'";
        break;
    }
    std::vector<std::string> lines;
    const test_support::RunResult result = run_traced(
        {"-ttt", "-T", "-e", traced_calls, "-e",
         "inject=openat:delay_enter=1000000:when=" + std::to_string(when)},
        "(sleep 0.3 && " + swap + " && date +%s.%N >'" + utf8(done) + "') & ",
        lines);
    EXPECT_EQ(result.out, utf8(project) + ": " + row.says + "\n");
    EXPECT_EQ(result.exit_status, row.status);

    // The swap came after the judging and before the held-back open ran.
    ASSERT_GT(std::ssize(lines), held_index);
    const std::string& held = lines[static_cast<std::size_t>(held_index)];
    ASSERT_NE(held.find("(DELAYED)"), std::string::npos) << held;
    std::ifstream stamp(done);
    double swapped_at = 0;
    ASSERT_TRUE(stamp >> swapped_at) << "the swap was not made";
    const double judged_at =
        std::stod(lines[static_cast<std::size_t>(held_index - 1)]);
    const double held_at = std::stod(held);
    EXPECT_GT(swapped_at, judged_at);
    EXPECT_LT(swapped_at, held_at + 1.0) << "the swap came after the open";
}

INSTANTIATE_TEST_SUITE_P(
    Swaps, SwappedBeforeTheOpen,
    testing::Values(
        ReopenCase{"RenamedOver", false, Runner::self, Swap::renamed_over,
                   kWouldCut, 1},
        ReopenCase{"RenamedOverWithoutProcByHandle", true, Runner::root,
                   Swap::renamed_over, kWouldCut, 1},
        ReopenCase{"FifoRenamedInWithoutProcByHandle", true, Runner::root,
                   Swap::fifo_renamed_in, kWouldCut, 1},
        ReopenCase{"SameInodeElsewhereWithoutProcByHandle", true, Runner::root,
                   Swap::same_inode_elsewhere, kWouldCut, 1},
        ReopenCase{"RenamedOverWithoutProcByName", true,
                   Runner::without_handles, Swap::renamed_over, kStale, 8},
        ReopenCase{"FifoRenamedInWithoutProcByName", true,
                   Runner::without_handles, Swap::fifo_renamed_in, kStale, 8},
        ReopenCase{"SameInodeElsewhereWithoutProcByName", true,
                   Runner::without_handles, Swap::same_inode_elsewhere, kStale,
                   8}),
    test_support::CaseName());
#endif

// The second project of a folder is reached from the folder the first one's
// walk reached. Where a link on the second one's way leads to an absolute
// path and the open of "/" fails, the walk ends there, with the system's
// reason: it does not go on from the folder it started in.
TEST(FailingCall, AnOpenThatFailsAfterTheFirstProjectEndsThatWalk) {
    if (const char* reason = cannot_sweep()) {
        GTEST_SKIP() << reason;
    }
    const test_support::TempDir dir;
    fs::create_directories(dir / "projects" / "first");
    fs::create_directories(dir / "elsewhere");
    test_support::write_file(dir / "projects" / "first" / "dir.ref",
                             kRepairable);
    test_support::write_file(dir / "elsewhere" / "dir.ref", kRepairable);
    fs::create_directory_symlink(dir / "elsewhere",
                                 dir / "projects" / "second");
    const std::vector<std::string> command{utf8(g_check),
                                           utf8(dir / "projects" / "first"),
                                           utf8(dir / "projects" / "second")};

    // Which of the opens is that of "/" for the second project's link.
    const Traced undisturbed =
        traced({"-e", "trace=openat"}, command, dir / "trace");
    ASSERT_EQ(undisturbed.result.out, command[1] + ": " + kWouldCut + "\n" +
                                          command[2] + ": " + kWouldCut + "\n");
    std::vector<std::ptrdiff_t> roots;
    for (std::size_t i = 0; i < undisturbed.calls.size(); ++i) {
        if (undisturbed.calls[i].find("openat(AT_FDCWD, \"/\",") !=
            std::string::npos) {
            roots.push_back(static_cast<std::ptrdiff_t>(i) + 1);
        }
    }
    // The first project's walk from the root, and the link's.
    ASSERT_EQ(roots.size(), 2U) << "the walks opened \"/\" otherwise";

    const Traced failed =
        traced({"-e", "trace=openat", "-e",
                "inject=openat:error=EMFILE:when=" + std::to_string(roots[1])},
               command, dir / "trace");
    ASSERT_GE(std::ssize(failed.calls), roots[1]);
    EXPECT_TRUE(injected(failed.calls[static_cast<std::size_t>(roots[1] - 1)]));
    EXPECT_EQ(failed.result.out,
              command[1] + ": " + kWouldCut + "\n" + command[2] +
                  ": cannot read dir.ref: " + std::strerror(EMFILE) + "\n");
    EXPECT_EQ(failed.result.exit_status, 1 | 8);
}

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    g_repair = test_support::program_beside(argv[0], "chain_truncate");
    g_check = test_support::program_beside(argv[0], "chain_check");
    return RUN_ALL_TESTS();
}
