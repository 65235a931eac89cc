// The chain_truncate program itself, run as a child process: what it prints,
// that it waits, and what it does to the files it is pointed at.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "chain_truncate/version.hpp"
#include "tests/support/case_name.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/lock_holder.hpp"
#include "tests/support/mid_walk_cut.hpp"
#include "tests/support/project_cases.hpp"
#include "tests/support/record_file.hpp"
#include "tests/support/temp_dir.hpp"
#ifndef _WIN32
#include "tests/support/btrfs_image.hpp"
#include "tests/support/deep_folder.hpp"
#include "tests/support/fifo_writer.hpp"
#include "tests/support/looping_child.hpp"
#endif

#ifdef _WIN32
#include <windows.h>

#include "tests/support/served_pipe_windows.hpp"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace {

using test_support::bytes;
using test_support::console_text;
using test_support::kRepairable;
using test_support::kRepaired;
using test_support::milliseconds;
using test_support::utf8;
namespace fs = std::filesystem;

fs::path g_program; // found beside this test program
const char* g_argv0 = nullptr;

constexpr milliseconds kTimeout{10'000};

const std::string kUsage = console_text("--------------------------------\n"
                                        "usage :\n"
                                        "\n"
                                        "   chain_truncate <project-path>\n"
                                        "--------------------------------\n"
                                        "\n"
                                        "\n"
                                        "\n"
                                        "\n"
                                        "press <return> ...");

// Runs the program with `arguments`, standard input closed at once, and
// checks what every run must give: status 0 and nothing on standard error.
// Where `proc_hidden`, it runs where /proc is not mounted; with `not_root`,
// by a user who is not root (test_support::as_non_root).
std::string run_program(const std::vector<std::string>& arguments,
                        bool proc_hidden = false, bool not_root = false) {
    std::vector<std::string> argv = test_support::program_command(g_program);
    if (not_root) {
        argv = test_support::as_non_root(argv);
    }
    if (proc_hidden) {
        argv = test_support::without_proc(argv);
    }
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const test_support::RunResult result =
        test_support::run(argv, "", kTimeout);
    EXPECT_EQ(result.exit_status, 0) << "no status: killed at the deadline";
    EXPECT_EQ(result.err, "");
    return result.out;
}

TEST(Usage, NoArgumentShowsTheScreenAndReturnsAtEndOfInput) {
    EXPECT_EQ(run_program({}), kUsage);
}

TEST(Usage, WaitsForReturnWithThePromptShown) {
    test_support::ChildProcess child(test_support::program_command(g_program));
    // The whole screen arrives while the program still waits.
    ASSERT_TRUE(child.wait_for_stdout("press <return> ...", kTimeout))
        << "got: " << child.stdout_text();
    EXPECT_FALSE(child.wait_for_exit(milliseconds(300)).has_value())
        << "returned without reading a character";
}

TEST(Usage, ReturnPressedEndsTheProgram) {
    test_support::ChildProcess child(test_support::program_command(g_program));
    ASSERT_TRUE(child.wait_for_stdout("press <return> ...", kTimeout));
    child.write_stdin("\n");
    EXPECT_EQ(child.wait_for_exit(kTimeout), 0);
    EXPECT_EQ(child.stdout_text(), kUsage);
}

// --help and --version alone answer on standard output at once, with status
// 0, and never wait for Return with standard input left open.
// The folders of the option tests, each with a dir.ref to repair: the
// project, and folders named like what is typed.
const char* const kOptionFolders[] = {"p", "--help", "--version", "--",
                                      "-n", "--dry-run", "-h"};

// Runs the program in a fresh folder that holds kOptionFolders, and tells
// which of them it repaired.
struct OptionRun {
    test_support::RunResult result;
    std::vector<std::string> repaired;
};
OptionRun run_among_option_folders(const std::vector<std::string>& arguments) {
    const test_support::TempDir dir;
    for (const char* folder : kOptionFolders) {
        fs::create_directory(dir / folder);
        test_support::write_file(dir / folder / "dir.ref", kRepairable);
    }
    std::vector<std::string> argv = test_support::program_command(g_program);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // Relative arguments, so that one that starts with "-" stays one.
    const fs::path saved = fs::current_path();
    fs::current_path(dir.path());
    OptionRun run{test_support::run(argv, "", kTimeout), {}};
    fs::current_path(saved);
    for (const char* folder : kOptionFolders) {
        if (test_support::read_file(dir / folder / "dir.ref") != kRepairable) {
            run.repaired.emplace_back(folder);
        }
    }
    return run;
}

// --help and --version, whole or shortened, answer on standard output
// wherever they stand before "--", without waiting, and repair nothing,
// not even the folders given beside them.
TEST(Usage, HelpAndVersionAnswerWithoutWaitingAndRepairNothing) {
    struct Row {
        std::vector<std::string> arguments;
        std::string starts; // what standard output starts with
        const char* ends;
    };
    const std::string help = "Usage: chain_truncate [OPTION]... [--] PROJECT...\n";
    const char* const help_end = "      --version  show the version and exit\n";
    const std::string version = std::string("chain_truncate ") +
                                chain_truncate::kVersion +
                                "\nCopyright (C) 2026 the chain_truncate authors.\n";
    const char* const version_end =
        "There is NO WARRANTY, to the extent permitted by law.\n";
    const std::vector<Row> rows{
        {{"--help"}, help, help_end},
        {{"--he"}, help, help_end},
        {{"p", "--help"}, help, help_end},
        {{"p", "--help", "--", "p"}, help, help_end},
        {{"--help", "--version"}, help, help_end},
        {{"--version"}, version, version_end},
        {{"--v", "p"}, version, version_end},
        {{"p", "--version", "--dry-run"}, version, version_end},
#ifdef _WIN32
        {{"/?"}, help, help_end},
        {{"p", "/?"}, help, help_end},
#endif
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.arguments));
        const OptionRun run = run_among_option_folders(row.arguments);
        EXPECT_EQ(run.result.exit_status, 0);
        const std::string& out = run.result.out;
        EXPECT_EQ(out.rfind(console_text(row.starts), 0), 0U) << out;
        const std::string ends = console_text(row.ends);
        EXPECT_TRUE(out.size() >= ends.size() &&
                    out.compare(out.size() - ends.size(), ends.size(), ends) ==
                        0)
            << out;
        EXPECT_EQ(run.result.err, "");
        EXPECT_EQ(run.repaired, std::vector<std::string>{});
    }
}

// Before "--", a word that starts with "-" is an option, never a folder:
// any other than --help and --version is a usage error that repairs
// nothing, the folders beside it and a folder of its own name neither.
TEST(Usage, AnyOtherOptionIsAUsageErrorThatRepairsNothing) {
    struct Row {
        std::vector<std::string> arguments;
        std::string message;
    };
    for (const Row& row : std::vector<Row>{
             {{"-n", "p"}, "invalid option -- 'n'"},
             {{"-h", "p"}, "invalid option -- 'h'"},
             {{"--dry-run", "p"}, "unrecognized option '--dry-run'"},
             {{"p", "--dry-run"}, "unrecognized option '--dry-run'"},
             {{"--help=yes", "p"}, "option '--help' doesn't allow an argument"},
             {{"--", "p", "--dry-run"}, ""}, // after "--": folders
             {{"--bogus", "--help"}, "unrecognized option '--bogus'"},
             {{"--=p"}, "unrecognized option '--=p'"},
         }) {
        SCOPED_TRACE(testing::PrintToString(row.arguments));
        const OptionRun run = run_among_option_folders(row.arguments);
        if (row.message.empty()) {
            EXPECT_EQ(run.result.exit_status, 0);
            EXPECT_EQ(run.result.err, "");
            EXPECT_EQ(run.repaired,
                      (std::vector<std::string>{"p", "--dry-run"}));
            continue;
        }
        EXPECT_EQ(run.result.exit_status, 16);
        EXPECT_EQ(run.result.out, "");
        EXPECT_EQ(run.result.err,
                  console_text("chain_truncate: " + row.message +
                               "\nTry 'chain_truncate --help' for more "
                               "information.\n"));
        EXPECT_EQ(run.repaired, std::vector<std::string>{});
    }
}

// A folder named like an option is repaired, silently, when it comes after
// a first "--" (which is no folder itself) or as ./NAME; a lone "-" is a
// folder's name too.
TEST(Usage, FoldersNamedLikeOptionsAfterDashesOrAsDotSlash) {
    struct Row {
        std::vector<std::string> arguments;
        std::vector<std::string> repaired; // in kOptionFolders' order
    };
    for (const Row& row : std::vector<Row>{
             {{"--", "--help"}, {"--help"}},
             {{"--", "--version", "--"}, {"--version", "--"}},
             {{"--", "-n", "p", "-h"}, {"p", "-n", "-h"}},
             {{"./-n", "./--dry-run"}, {"-n", "--dry-run"}},
             {{"p", "--", "--help"}, {"p", "--help"}},
         }) {
        SCOPED_TRACE(testing::PrintToString(row.arguments));
        const OptionRun run = run_among_option_folders(row.arguments);
        EXPECT_EQ(run.result.exit_status, 0);
        EXPECT_EQ(run.result.out, "");
        EXPECT_EQ(run.result.err, "");
        EXPECT_EQ(run.repaired, row.repaired);
    }
}

// --- the repair through the command line ----------------------------------

struct PathCase {
    const char* name;
    fs::path folder;           // the project folder, below the test's own
    std::string argument_tail; // appended to the folder's path as given
};
void PrintTo(const PathCase& row, std::ostream* out) {
    *out << row.name;
}

class ProjectPath : public testing::TestWithParam<PathCase> {};

TEST_P(ProjectPath, RepairsTheRecordFileSilently) {
    const PathCase& c = GetParam();
    const test_support::TempDir dir;
    const fs::path project = dir / c.folder;
    fs::create_directories(project);
    test_support::write_file(project / "dir.ref", kRepairable);

    EXPECT_EQ(run_program({utf8(project) + c.argument_tail}), "");
    EXPECT_EQ(test_support::read_file(project / "dir.ref"), kRepaired);
}

const std::string kSeparator(1,
                             static_cast<char>(fs::path::preferred_separator));

fs::path deep_folder() {
    fs::path folder;
    for (int i = 0; i < 8; ++i) {
        folder /= std::string(40, static_cast<char>('a' + i));
    }
    return folder; // more than 300 characters below the test's folder
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ProjectPath,
    testing::Values(
        PathCase{"Plain", "proj1", ""},
        PathCase{"TrailingSeparator", "proj1", kSeparator},
        PathCase{"Blanks", "my project", ""},
        PathCase{"LongerThan300Characters", deep_folder(), ""},
        PathCase{"LongWithTrailingSeparator", deep_folder(), kSeparator},
        PathCase{
            "NotAscii",
            fs::path(u8"\u03c0\u03c1\u03bf\u03b5\u03ba\u03c4_\u00e9t\u00e9_"
                     u8"\u9879\u76ee"),
            ""}),
    test_support::CaseName());

TEST(Program, BrokenChainLeavesTheFileAlone) {
    const test_support::TempDir dir;
    const bytes looping =
        test_support::record_bytes(1000, {{0, 3}, {3, 7}, {7, 3}});
    test_support::write_file(dir / "dir.ref", looping);

    EXPECT_EQ(run_program({utf8(dir.path())}), "");
    EXPECT_EQ(test_support::read_file(dir / "dir.ref"), looping);
}

// Whatever state the project folder is in, the program ends silently with
// status 0, repairs only a regular record file (through a link too), and
// creates nothing.
class ProjectState : public testing::TestWithParam<test_support::ProjectCase> {
};

void expect_repaired_or_left_alone(const test_support::ProjectCase& c,
                                   bool proc_hidden) {
    if (c.skip_reason != nullptr) {
        GTEST_SKIP() << c.skip_reason;
    }
    const test_support::TempDir dir;
    const std::string argument = c.set_up(dir.path());
    auto expected = test_support::snapshot(dir.path());
    if (c.repaired != nullptr) {
        test_support::write_file(dir / c.repaired, kRepaired);
        expected = test_support::snapshot(dir.path());
        test_support::write_file(dir / c.repaired, kRepairable);
    }

    // run_program fails the test if the program is still running at the
    // deadline, as a FIFO read would leave it.
    EXPECT_EQ(run_program({argument}, proc_hidden, c.not_root), "");
    auto after = test_support::snapshot(dir.path());
    if (c.repaired != nullptr) {
        // Its modification time is the repair's, under each of its names;
        // the bytes must match.
        for (auto entry = after.begin(); entry != after.end();) {
            const fs::path name = dir / entry->first;
            if (!fs::is_symlink(name) &&
                fs::equivalent(name, dir / c.repaired)) {
                expected.erase(entry->first);
                entry = after.erase(entry);
            } else {
                ++entry;
            }
        }
        EXPECT_EQ(test_support::read_file(dir / c.repaired), kRepaired);
    }
    EXPECT_EQ(after, expected);
}

TEST_P(ProjectState, IsRepairedOrLeftAloneSilently) {
    expect_repaired_or_left_alone(GetParam(), false);
}

// Without /proc the file is opened again by its name, with no link
// followed, and only when it is still the file judged: the same outcome.
TEST_P(ProjectState, IsRepairedOrLeftAloneWithoutProc) {
    if (const char* reason = test_support::cannot_hide_proc()) {
        GTEST_SKIP() << reason;
    }
    expect_repaired_or_left_alone(GetParam(), true);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProjectState,
                         testing::ValuesIn(test_support::project_cases()),
                         test_support::CaseName());

TEST(ExitStatus, UsageScreenIntoAClosedPipeStillEndsWithZero) {
#ifdef _WIN32
    GTEST_SKIP() << "a write to a closed pipe sends no signal on Windows";
#else
    // Killed by SIGPIPE, a shell would see 141.
    EXPECT_EQ(test_support::run_with_stdout_closed(
                  test_support::program_command(g_program)),
              0);
#endif
}

TEST(ExitStatus, PaddingPastTheFileSizeLimitStillEndsWithZero) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no file-size limit for a process";
#else
    const test_support::TempDir dir;
    const bytes short_of_record =
        test_support::record_bytes(468, {{0, 7}, {7, 0}});
    test_support::write_file(dir / "dir.ref", short_of_record);
    // With no room to grow the file, the padding is refused; killed by
    // SIGXFSZ, a shell would see 153.
    std::vector<std::string> command = test_support::in_shell(
        "ulimit -f 0 &&", test_support::program_command(g_program));
    command.push_back(dir.path().string());
    const test_support::RunResult result =
        test_support::run(command, "", kTimeout);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(test_support::read_file(dir / "dir.ref"), short_of_record);
#endif
}

TEST(Program, FolderDeeperThanThePathLimit) {
#ifdef _WIN32
    GTEST_SKIP() << "the deep folders of Windows are the long-path cases";
#else
    const test_support::TempDir dir;
    test_support::DeepFolder deep(dir.path(), 4200);
    ASSERT_GT(deep.path().string().size(), 4096U);
    deep.write("dir.ref", kRepairable);

    EXPECT_EQ(run_program({deep.path().string()}), "");
    EXPECT_EQ(deep.read("dir.ref"), kRepaired);
#endif
}

// Folders on the way that may only be searched, not read, as an
// administrator's tree often has: the deep path is still followed. Run as
// a user whom the folders do not belong to (nobody, when the tests run as
// root, who would pass any permission).
TEST(Program, DeepFolderThroughSearchOnlyFolders) {
#ifdef _WIN32
    GTEST_SKIP() << "the deep folders of Windows are the long-path cases";
#else
    const test_support::TempDir dir;
    test_support::DeepFolder deep(dir.path(), 4200);
    deep.write("dir.ref", kRepairable);
    deep.make_search_only();
    std::vector<std::string> command = test_support::program_command(g_program);
    if (geteuid() == 0) {
        command.insert(command.begin(),
                       {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                        "--clear-groups", "--"});
    }
    command.push_back(deep.path().string());

    const test_support::RunResult result =
        test_support::run(command, "", kTimeout);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(deep.read("dir.ref"), kRepaired);
#endif
}

// With standard input closed, descriptor 0 is free for the record file or a
// folder on the way: the repair must still reach and repair the file.
TEST(Program, StandardInputClosed) {
#ifdef _WIN32
    GTEST_SKIP() << "closing a descriptor in a shell is POSIX's";
#else
    const test_support::TempDir dir;
    test_support::write_file(dir / "dir.ref", kRepairable);
    test_support::DeepFolder deep(dir.path(), 4200);
    deep.write("dir.ref", kRepairable);
    for (const std::string& project :
         {utf8(dir.path()), deep.path().string()}) {
        std::vector<std::string> argv = test_support::in_shell(
            "exec <&-;", test_support::program_command(g_program));
        argv.push_back(project);
        const test_support::RunResult result =
            test_support::run(argv, "", kTimeout);
        EXPECT_EQ(result.exit_status, 0);
    }
    EXPECT_EQ(test_support::read_file(dir / "dir.ref"), kRepaired);
    EXPECT_EQ(deep.read("dir.ref"), kRepaired);
#endif
}

TEST(Program, FilePastFourGiB) {
    const test_support::TempDir dir;
    // Record 67,108,864 starts at 4 GiB: a 32-bit length would wrap to 64.
    using test_support::GiB;
    test_support::write_sparse_record_file(dir / "dir.ref", 5 * GiB,
                                           {{0, 67'108'864}, {67'108'864, 0}});
    EXPECT_EQ(run_program({utf8(dir.path())}), "");
    EXPECT_EQ(fs::file_size(dir / "dir.ref"), 4 * GiB + 64);
}

// A chain that jumps about, long enough to be read out of views of the file
// (a whole-file view on Linux, views of 16 MiB on Windows), with stray
// bytes behind it: the repair cuts them, its own views let go first, for
// Windows refuses to cut a file with a view mapped past the new end; no
// kept byte changes.
TEST(Program, AChainReadOutOfViewsIsCut) {
    const test_support::TempDir dir;
    constexpr std::int32_t kRecords = 1 << 20;
    constexpr std::int64_t kKept = std::int64_t{kRecords} * 64;
    test_support::bytes file = test_support::record_bytes(
        kKept + 1000, test_support::chain_far_apart(kRecords, 0));
    test_support::write_file(dir / "dir.ref", file);
    EXPECT_EQ(run_program({utf8(dir.path())}), "");
    file.resize(static_cast<std::size_t>(kKept));
    EXPECT_TRUE(test_support::read_file(dir / "dir.ref") == file)
        << "the file is " << fs::file_size(dir / "dir.ref") << " bytes";
}

// chain_truncate.exe takes its folder as given: a pattern names no folder.
// cmd.exe hands * and ? over as typed; chain_truncate.exe expands them
// itself, as chain_check.exe does, and a pattern that matches nothing names
// no folder there is.
TEST(WindowsPath, WildcardsAreExpanded) {
#ifndef _WIN32
    GTEST_SKIP() << "a POSIX shell expands patterns before the program starts";
#else
    const test_support::TempDir dir;
    for (const char* name : {"proj1", "proj2", "other"}) {
        fs::create_directory(dir / name);
        test_support::write_file(dir / name / "dir.ref", kRepairable);
    }
    const fs::path saved = fs::current_path();
    fs::current_path(dir.path());
    const std::string out = run_program({"proj?", "nomatch*"});
    fs::current_path(saved);

    EXPECT_EQ(out, "");
    EXPECT_EQ(test_support::read_file(dir / "proj1" / "dir.ref"), kRepaired);
    EXPECT_EQ(test_support::read_file(dir / "proj2" / "dir.ref"), kRepaired);
    EXPECT_EQ(test_support::read_file(dir / "other" / "dir.ref"), kRepairable);
#endif
}

// Only the words the user did not quote are patterns: "proj?" quoted is
// the folder of that name, which is not there. /? is the help, quoted or
// not, where the root of the drive holds a one-letter folder that it would
// match as a pattern, and that folder's dir.ref is left as it is.
TEST(WindowsPath, QuotedWordsAndTheHelpSwitchAreNoPatterns) {
#ifndef _WIN32
    GTEST_SKIP() << "a POSIX shell expands patterns before the program starts";
#else
    const test_support::TempDir dir;
    for (const char* name : {"proj1", "proj2"}) {
        fs::create_directory(dir / name);
        test_support::write_file(dir / name / "dir.ref", kRepairable);
    }
    const test_support::RootLetterFolder letter(dir.path());
    ASSERT_FALSE(letter.path().empty())
        << "no one-letter folder could be made at " << dir.path().root_path();
    test_support::write_file(letter.path() / "dir.ref", kRepairable);
    const fs::path saved = fs::current_path();
    fs::current_path(dir.path());
    const std::string quoted_pattern =
        run_program({test_support::typed_verbatim("\"proj?\"")});
    const test_support::RunResult help =
        test_support::run({utf8(g_program), "/?"}, "", kTimeout);
    const test_support::RunResult quoted_help = test_support::run(
        {utf8(g_program), test_support::typed_verbatim("\"/?\"")}, "",
        kTimeout);
    fs::current_path(saved);

    EXPECT_EQ(quoted_pattern, "");
    for (const char* name : {"proj1", "proj2"}) {
        EXPECT_EQ(test_support::read_file(dir / name / "dir.ref"), kRepairable)
            << name;
    }
    for (const test_support::RunResult* run : {&help, &quoted_help}) {
        EXPECT_EQ(run->exit_status, 0);
        EXPECT_EQ(run->out.rfind(console_text("Usage: chain_truncate "), 0), 0U)
            << run->out;
    }
    EXPECT_EQ(test_support::read_file(letter.path() / "dir.ref"), kRepairable)
        << "/? was taken for a pattern";
#endif
}

// Both .exe programs seed the stack protector's guard themselves, from the
// system's random bytes, and end at once, saying so, where a frame's copy of
// it was overwritten or a checked function met a buffer too small. The
// probe is built with the same guard and the same protection, and shows it
// all: a guard that differs at every start, and frames overrun that never
// return.
TEST(StackGuard, IsSeededAtEveryStartAndStopsAFrameOverwritten) {
#ifndef _WIN32
    GTEST_SKIP() << "the C library's own guard is the one on POSIX";
#else
    const std::vector<std::string> probe = test_support::program_command(
        test_support::program_beside(g_argv0, "stack_guard_probe"));
    std::vector<std::string> guards;
    for (int start = 0; start < 2; ++start) {
        const test_support::RunResult result =
            test_support::run(probe, "", kTimeout);
        ASSERT_EQ(result.exit_status, 0) << result.err;
        guards.push_back(result.out);
    }
    EXPECT_NE(guards[0], guards[1]) << "the same guard twice: " << guards[0];
    for (const std::string& guard : guards) {
        EXPECT_NE(guard.find_first_not_of("0\r\n"), std::string::npos)
            << "no guard";
    }

    // A frame's buffer written in bounds, then past them by hand and by the
    // checked memset.
    struct Overrun {
        const char* how = nullptr;
        const char* count = nullptr;
        std::optional<int> status;
        const char* out = nullptr;
        const char* err = nullptr;
    };
    for (const Overrun& row :
         {Overrun{"smash", "16", 0, "returned x\n", ""},
          Overrun{"smash", "64", 3, "",
                  "*** stack smashing detected ***: terminated\r\n"},
          Overrun{"fill", "16", 0, "returned x\n", ""},
          Overrun{"fill", "64", 3, "",
                  "*** buffer overflow detected ***: terminated\r\n"}}) {
        SCOPED_TRACE(std::string(row.how) + " " + row.count);
        std::vector<std::string> argv = probe;
        argv.insert(argv.end(), {row.how, row.count});
        const test_support::RunResult result =
            test_support::run(argv, "", kTimeout);
        EXPECT_EQ(result.exit_status, row.status);
        EXPECT_EQ(result.out, console_text(row.out));
        EXPECT_EQ(result.err, row.err);
    }
#endif
}

// --- several folders -------------------------------------------------------

struct ManyCase {
    const char* name;
    // The folders, made below the test's own; "-": one without a dir.ref.
    std::vector<std::string> folders;
};
void PrintTo(const ManyCase& row, std::ostream* out) {
    *out << row.name;
}

class SeveralFolders : public testing::TestWithParam<ManyCase> {};

// Each folder given is repaired in turn, exactly as one alone: one that
// cannot be repaired changes nothing for the others. After a first "--",
// every argument is a folder, also one named like an option.
TEST_P(SeveralFolders, EachIsRepairedInTurn) {
    const ManyCase& c = GetParam();
    const test_support::TempDir dir;
    std::vector<std::string> arguments{"--"};
    for (const std::string& folder : c.folders) {
        if (folder == "-") {
            fs::create_directory(dir / "empty");
            arguments.emplace_back("empty");
            continue;
        }
        fs::create_directory(dir / folder);
        test_support::write_file(dir / folder / "dir.ref", kRepairable);
        arguments.push_back(folder);
    }
    // Relative arguments, so that one that starts with "-" stays one.
    const fs::path saved = fs::current_path();
    fs::current_path(dir.path());
    const std::string out = run_program(arguments);
    fs::current_path(saved);

    EXPECT_EQ(out, "");
    for (const std::string& folder : c.folders) {
        if (folder != "-") {
            EXPECT_EQ(test_support::read_file(dir / folder / "dir.ref"),
                      kRepaired)
                << folder;
        }
    }
    EXPECT_FALSE(fs::exists(dir / "empty" / "dir.ref"));
}

// Under a descriptor limit that a stream or a descriptor left open per
// folder would soon exhaust, the last folder is repaired as the first.
TEST(SeveralFolders, NoDescriptorIsLeftOpenPerFolder) {
#ifdef _WIN32
    GTEST_SKIP() << "descriptor limits are POSIX's";
#else
    const test_support::TempDir dir;
    std::vector<std::string> command = test_support::in_shell(
        "ulimit -n 8 &&", test_support::program_command(g_program));
    for (int i = 0; i < 12; ++i) {
        const fs::path project = dir / fs::path("p").concat(std::to_string(i));
        fs::create_directory(project);
        test_support::write_file(project / "dir.ref", kRepairable);
        command.push_back(utf8(project));
    }
    EXPECT_EQ(test_support::run(command, "", kTimeout).exit_status, 0);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(
            test_support::read_file(
                dir / fs::path("p").concat(std::to_string(i)) / "dir.ref"),
            kRepaired)
            << i;
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Folders, SeveralFolders,
    testing::Values(ManyCase{"Two", {"a", "b"}},
                    ManyCase{"MissingOneBetween", {"a", "-", "b"}},
                    ManyCase{"NamedLikeOptions", {"--help", "--", "-x"}},
                    ManyCase{"SameTwice", {"a", "a"}}),
    test_support::CaseName());

// --- a file that another program holds locked -------------------------------

class LockedFile : public testing::TestWithParam<test_support::LockCase> {};

#ifndef _WIN32
// The file is left alone while another process holds it as `held` says,
// and repaired once that process lets go.
void expect_left_alone_while_held(test_support::LockKind held) {
    const test_support::TempDir dir;
    test_support::write_file(dir / "dir.ref", kRepairable);
    {
        const test_support::LockHolder holder(dir / "dir.ref", held);
        EXPECT_EQ(run_program({utf8(dir.path())}), "");
        EXPECT_EQ(test_support::read_file(dir / "dir.ref"), kRepairable);
    }
    EXPECT_EQ(run_program({utf8(dir.path())}), "");
    EXPECT_EQ(test_support::read_file(dir / "dir.ref"), kRepaired);
}
#endif

TEST_P(LockedFile, IsLeftAloneWhileTheLockIsHeldAndRepairedAfter) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows programs are not held back by locks here";
#else
    expect_left_alone_while_held(GetParam().kind);
#endif
}

// Where the runner may not take a lease (another user's file that the
// runner may write), the locks alone keep other programs' work safe: the
// repair, run as that user, leaves a locked file alone, and repairs it once
// the lock is gone.
TEST_P(LockedFile, IsLeftAloneWhereNoLeaseCanBeTaken) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows programs are not held back by locks here";
#else
    if (geteuid() != 0) {
        GTEST_SKIP() << "not root, so the repair cannot run as another user";
    }
    const test_support::TempDir dir;
    test_support::write_file(dir / "dir.ref", kRepairable);
    fs::permissions(dir / "dir.ref",
                    fs::perms::owner_read | fs::perms::owner_write |
                        fs::perms::group_read | fs::perms::group_write |
                        fs::perms::others_read | fs::perms::others_write);
    std::vector<std::string> as_other{"/usr/bin/setpriv", "--reuid=65534",
                                      "--regid=65534", "--clear-groups", "--"};
    const std::vector<std::string> program =
        test_support::program_command(g_program);
    as_other.insert(as_other.end(), program.begin(), program.end());
    as_other.push_back(utf8(dir.path()));
    {
        const test_support::LockHolder holder(dir / "dir.ref", GetParam().kind);
        EXPECT_EQ(test_support::run(as_other, "", kTimeout).exit_status, 0);
        EXPECT_EQ(test_support::read_file(dir / "dir.ref"), kRepairable);
    }
    EXPECT_EQ(test_support::run(as_other, "", kTimeout).exit_status, 0);
    EXPECT_EQ(test_support::read_file(dir / "dir.ref"), kRepaired);
#endif
}

INSTANTIATE_TEST_SUITE_P(Kinds, LockedFile,
                         testing::ValuesIn(test_support::kLockCases),
                         test_support::CaseName());

// --- another user swapping names under the repair -------------------------

#ifndef _WIN32
// The user "nobody" on Debian; any user but root serves.
constexpr unsigned kOtherUser = 65534;

void give_to_other_user(const fs::path& path) {
    if (lchown(path.c_str(), kOtherUser, kOtherUser) != 0) {
        throw std::runtime_error("lchown failed: " + path.string());
    }
}
#endif

// A folder another user may change, where two names of theirs swap places
// over and over; the runner's own file is "mine.ref", one of the runner's
// that a cut would ruin is "victim".
struct SwapCase {
    const char* name;
    // Builds the folders in `dir` and returns the argument of the repair;
    // `first` and `second` get the names that swap.
    std::function<std::string(const fs::path& dir, fs::path& first,
                              fs::path& second)>
        set_up;
};
void PrintTo(const SwapCase& row, std::ostream* out) {
    *out << row.name;
}

class Swap : public testing::TestWithParam<SwapCase> {};

// Each run of the repair judges one state of the folder and acts on that
// same state: it repairs the runner's file through the runner's link, and
// never follows the other user's link to the victim, however the names
// move between its calls.
TEST_P(Swap, NeverTurnsTheRepairAgainstAnotherFile) {
#ifdef _WIN32
    GTEST_SKIP() << "links and other users' folders are POSIX's here";
#else
    if (geteuid() != 0) {
        GTEST_SKIP() << "not root, so no folder can be given to another user";
    }
    const test_support::TempDir dir;
    const bytes victim = test_support::record_bytes(65536, {{0, 0}});
    test_support::write_file(dir / "victim", victim);
    fs::permissions(dir / "victim",
                    fs::perms::owner_read | fs::perms::owner_write);
    test_support::write_file(dir / "mine.ref", kRepairable);
    fs::path first;
    fs::path second;
    const std::string project = GetParam().set_up(dir.path(), first, second);

    test_support::LoopingChild swapper(
        [&first, &second] {
            return renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(),
                             RENAME_EXCHANGE) == 0;
        },
        true);
    int repaired = 0;
    int left = 0;
    for (int run = 0; run < 400 && fs::file_size(dir / "victim") == 65536;
         ++run) {
        EXPECT_EQ(run_program({project}), "");
        if (fs::file_size(dir / "mine.ref") == 512) {
            ++repaired;
            test_support::write_file(dir / "mine.ref", kRepairable);
        } else {
            ++left;
        }
    }
    const test_support::LoopCounts swaps = swapper.stop();

    EXPECT_EQ(test_support::read_file(dir / "victim"), victim);
    // The race ran: names swapped, and the runs met both states.
    EXPECT_GT(swaps.done, 0) << "no swap was made";
    EXPECT_GT(repaired, 0) << "no run met the runner's link";
    EXPECT_GT(left, 0) << "no run met the other user's link";
#endif
}

#ifndef _WIN32
INSTANTIATE_TEST_SUITE_P(
    Names, Swap,
    testing::Values(
        // The project folder is the other user's: they swap the runner's
        // link named dir.ref with a link of their own.
        SwapCase{"LinkInTheProjectFolder",
                 [](const fs::path& dir, fs::path& first, fs::path& second) {
                     fs::create_directory(dir / "p");
                     give_to_other_user(dir / "p");
                     fs::create_symlink(dir / "mine.ref",
                                        dir / "p" / "dir.ref");
                     fs::create_symlink(dir / "victim", dir / "p" / "alt");
                     give_to_other_user(dir / "p" / "alt");
                     first = dir / "p" / "dir.ref";
                     second = dir / "p" / "alt";
                     return utf8(dir / "p");
                 }},
        // A folder on the way is the other user's: they swap the project
        // folder, holding the runner's link, with one of their own.
        SwapCase{"ProjectFolderOnTheWay",
                 [](const fs::path& dir, fs::path& first, fs::path& second) {
                     fs::create_directory(dir / "q");
                     give_to_other_user(dir / "q");
                     fs::create_directory(dir / "q" / "proj");
                     fs::create_symlink(dir / "mine.ref",
                                        dir / "q" / "proj" / "dir.ref");
                     fs::create_directory(dir / "q" / "other");
                     give_to_other_user(dir / "q" / "other");
                     fs::create_symlink(dir / "victim",
                                        dir / "q" / "other" / "dir.ref");
                     give_to_other_user(dir / "q" / "other" / "dir.ref");
                     first = dir / "q" / "proj";
                     second = dir / "q" / "other";
                     return utf8(dir / "q" / "proj");
                 }},
        // The project folder itself is the other user's to move: they swap
        // it with a link of theirs to a folder of the runner's.
        SwapCase{"ProjectFolderWithALinkToTheRunnersFolder",
                 [](const fs::path& dir, fs::path& first, fs::path& second) {
                     fs::create_directory(dir / "h");
                     give_to_other_user(dir / "h");
                     fs::create_directory(dir / "h" / "proj");
                     give_to_other_user(dir / "h" / "proj");
                     fs::create_symlink(dir / "mine.ref",
                                        dir / "h" / "proj" / "dir.ref");
                     fs::create_directory(dir / "runners");
                     fs::create_symlink(dir / "victim",
                                        dir / "runners" / "dir.ref");
                     fs::create_symlink(dir / "runners", dir / "h" / "alt");
                     give_to_other_user(dir / "h" / "alt");
                     first = dir / "h" / "proj";
                     second = dir / "h" / "alt";
                     return utf8(dir / "h" / "proj");
                 }}),
    test_support::CaseName());
#else
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Swap);
#endif

// --- a file that another program cuts short under the walk ----------------

class CutUnderTheWalk
    : public testing::TestWithParam<test_support::MidWalkCase> {};

// Another program cuts the file while chain_truncate walks it, through each
// way the stream reads (test_support::cut_mid_walk proves the cut came
// inside the walk). The repair runs as a user who may write the file but
// does not own it, so that it takes no lease, which would keep the cut
// waiting: the walk meets the cut, the file keeps the length the other
// program gave it, the program exits 0 in silence, and the next project of
// the same run is repaired.
TEST_P(CutUnderTheWalk, LeavesTheFileAsCutAndRepairsTheNext) {
#ifdef _WIN32
    GTEST_SKIP() << "a file open elsewhere is not cut short on Windows";
#else
    if (geteuid() != 0) {
        GTEST_SKIP() << "not root, so the repair cannot run as a user who "
                        "takes no lease on the file";
    }
    const test_support::MidWalkCase& c = GetParam();
    const test_support::TempDir dir;
    fs::create_directory(dir / "cut");
    fs::create_directory(dir / "next");
    test_support::write_mid_walk_file(c, dir / "cut" / "dir.ref");
    test_support::write_file(dir / "next" / "dir.ref", kRepairable);
    for (const char* project : {"cut", "next"}) {
        fs::permissions(dir / project / "dir.ref",
                        fs::perms::others_write | fs::perms::group_write,
                        fs::perm_options::add);
    }
    std::vector<std::string> argv{"/usr/bin/setpriv", "--reuid=65534",
                                  "--regid=65534", "--clear-groups", "--"};
    const std::vector<std::string> command =
        test_support::program_command(g_program);
    argv.insert(argv.end(), command.begin(), command.end());
    argv.insert(argv.end(), {utf8(dir / "cut"), utf8(dir / "next")});
    test_support::ChildProcess child(test_support::held_at_start(argv));
    child.close_stdin();
    const std::string not_cut = test_support::cut_mid_walk(
        child.pid(), dir / "cut" / "dir.ref", test_support::mid_walk_sign(c),
        test_support::mid_walk_cut_length(c), std::chrono::seconds(60));
    EXPECT_EQ(child.wait_for_exit(std::chrono::seconds(120)), 0);
    ASSERT_EQ(not_cut, "");
    EXPECT_EQ(child.stdout_text(), "");
    EXPECT_EQ(child.stderr_text(), "");
    EXPECT_EQ(
        fs::file_size(dir / "cut" / "dir.ref"),
        static_cast<std::uintmax_t>(test_support::mid_walk_cut_length(c)));
    EXPECT_EQ(test_support::read_file(dir / "next" / "dir.ref"), kRepaired);
#endif
}

INSTANTIATE_TEST_SUITE_P(Cuts, CutUnderTheWalk,
                         testing::ValuesIn(test_support::kMidWalkCases),
                         test_support::CaseName());

// --- a FIFO with a writer waiting -----------------------------------------

// The FIFO is known for what it is without being opened: its writer goes on
// waiting, and what it writes still reaches its own reader.
TEST(Fifo, WriterWaitingIsNotReleased) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no FIFOs in the file system";
#else
    const test_support::TempDir dir;
    ASSERT_EQ(mkfifo((dir / "dir.ref").c_str(), 0600), 0);
    test_support::FifoWriter writer(dir / "dir.ref", "the writer's data");
    ASSERT_TRUE(writer.blocked());

    static_cast<void>(run_program({utf8(dir.path())}));
    EXPECT_TRUE(writer.waiting()) << "chain_truncate released the writer";
    EXPECT_EQ(writer.read_all(), "the writer's data");
#endif
}

// --- a file that another program has open ---------------------------------

class OpenElsewhere : public testing::TestWithParam<test_support::LockCase> {};

// Open or mapped in another process without any lock: that program may
// write at any moment, so the file is left alone until it lets go.
TEST_P(OpenElsewhere, IsLeftAloneWhileOpenAndRepairedAfter) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows programs are not held back by other programs";
#else
    expect_left_alone_while_held(GetParam().kind);
#endif
}

INSTANTIATE_TEST_SUITE_P(Kinds, OpenElsewhere,
                         testing::ValuesIn(test_support::kOpenCases),
                         test_support::CaseName());


// A program that holds a lease on its file and never gives it up stalls
// nothing and is not disturbed: its file is left alone at once, where the
// repair's open would otherwise wait the kernel's lease-break time, 45 s a
// folder, and a lease is not broken (its holder is sent no signal), as
// the file is found in use before anything opens it for writing, and where
// the kernel's table of locks shows the lease, before anything opens it. With
// /proc and without, by root, who may take a lease itself; and by a user
// who may not, for whom the kernel's table of locks shows the lease.
TEST(LeaseHeldElsewhere, EachFolderIsLeftAloneAtOnce) {
#ifdef _WIN32
    GTEST_SKIP() << "leases are Linux's";
#else
    for (const bool not_root : {false, true}) {
        for (const bool proc_hidden : {false, true}) {
            if (proc_hidden && test_support::cannot_hide_proc() != nullptr) {
                continue;
            }
            // Without /proc nothing shows a user who may take no lease
            // that another program holds one (see chain_truncate(1)).
            if (not_root && (geteuid() != 0 || proc_hidden)) {
                continue;
            }
            SCOPED_TRACE(proc_hidden ? "without /proc" : "with /proc");
            SCOPED_TRACE(not_root ? "by another user" : "by the files' owner");
            const test_support::TempDir dir;
            test_support::HeldProjects held = test_support::held_projects(
                dir.path(), kRepairable,
                {test_support::LockKind::lease_read,
                 test_support::LockKind::lease_write,
                 test_support::LockKind::lease_read});
            std::vector<std::string> projects;
            for (const fs::path& project : held.projects) {
                projects.push_back(utf8(project));
                fs::permissions(project / "dir.ref",
                                fs::perms::group_write |
                                    fs::perms::others_write,
                                fs::perm_options::add);
            }
            // The read leases, and where the table of locks shows it
            // beforehand, the write lease, which any open would break, one
            // for reading too.
            std::vector<fs::path> files{held.projects[0] / "dir.ref",
                                        held.projects[2] / "dir.ref"};
            if (!proc_hidden) {
                files.push_back(held.projects[1] / "dir.ref");
            }
            ASSERT_EQ(test_support::leases_breaking(files),
                      std::vector<std::string>{});
            EXPECT_EQ(run_program(projects, proc_hidden, not_root), "");
            EXPECT_EQ(test_support::leases_breaking(files),
                      std::vector<std::string>{})
                << "the repair broke another program's lease";
            // Read once the leases are gone: this process's own open would wait
            // for them too.
            held.holders.clear();
            for (const fs::path& project : held.projects) {
                EXPECT_EQ(test_support::read_file(project / "dir.ref"),
                          kRepairable)
                    << project;
            }
        }
    }
#endif
}

// On btrfs, where stat gives a subvolume's device and the kernel's table of
// locks the file system's, a repair by a user who may take no lease still
// finds another program's leases there before it opens anything, and
// breaks none; the files stay as they are.
TEST(OnBtrfs, ARepairByAUserWhoMayTakeNoLeaseBreaksNone) {
#ifdef _WIN32
    GTEST_SKIP() << "btrfs is Linux's";
#else
    const test_support::TempDir dir;
    const test_support::BtrfsImage btrfs(dir.path());
    if (!btrfs.unavailable().empty()) {
        if (test_support::btrfs_required()) {
            FAIL() << btrfs.unavailable();
        }
        GTEST_SKIP() << btrfs.unavailable();
    }
    // The case itself: the table names the file system's device, not the
    // one stat gives.
    ASSERT_EQ(btrfs.devices_alike(), "");
    test_support::HeldProjects held = test_support::held_projects(
        btrfs.root(), kRepairable,
        {test_support::LockKind::lease_read,
         test_support::LockKind::lease_write});
    std::vector<std::string> projects;
    std::vector<fs::path> files;
    for (const fs::path& project : held.projects) {
        projects.push_back(utf8(project));
        files.push_back(project / "dir.ref");
        fs::permissions(project / "dir.ref",
                        fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::add);
    }
    EXPECT_EQ(run_program(projects, false, true), "");
    EXPECT_EQ(test_support::leases_breaking(files, btrfs.table_device()),
              std::vector<std::string>{})
        << "the repair broke another program's lease";
    // Read once the leases are gone: this process's own open would break
    // them too.
    held.holders.clear();
    for (const fs::path& file : files) {
        EXPECT_EQ(test_support::read_file(file), kRepairable) << file;
    }
#endif
}

TEST(WindowsPath, DriveLetterAndBackslashes) {
#ifndef _WIN32
    GTEST_SKIP() << "drive letters exist on Windows only";
#else
    const test_support::TempDir dir;
    test_support::write_file(dir / "dir.ref", kRepairable);
    std::string argument = utf8(dir.path());
    ASSERT_GE(argument.size(), 3U);
    ASSERT_EQ(argument.substr(1, 2), ":\\") << argument;
    EXPECT_EQ(run_program({argument}), "");
    EXPECT_EQ(test_support::read_file(dir / "dir.ref"), kRepaired);
#endif
}

TEST(WindowsPath, NamedPipeIsNotRead) {
#ifndef _WIN32
    GTEST_SKIP() << R"(named pipes under \\.\pipe exist on Windows only)";
#else
    // The program appends a backslash and dir.ref: the pipe is named so.
    const std::string folder = R"(\\.\pipe\chain_truncate_test_)" +
                               std::to_string(GetCurrentProcessId());
    const std::string pipe_name = folder + "\\dir.ref";
    const test_support::ServedPipe pipe(pipe_name);
    ASSERT_TRUE(pipe.valid());
    // run_program fails the test if the program is still reading at the
    // deadline. The pipe is refused by its name: asked without waiting, it
    // is still listening for its first client.
    EXPECT_EQ(run_program({folder}), "");
    EXPECT_TRUE(pipe.never_opened()) << "a client opened the pipe";
#endif
}

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    g_argv0 = argv[0];
    g_program = test_support::program_beside(argv[0], "chain_truncate");
    return RUN_ALL_TESTS();
}
