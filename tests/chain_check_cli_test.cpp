// The chain_check program itself, run as a child process: what it says about
// each project, in text and in JSON, its exit status, its options, and that
// it changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <iterator>
#include <numeric>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "chain_truncate/version.hpp"
#include "tests/support/case_name.hpp"
#include "tests/support/chain_cases.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/lock_holder.hpp"
#include "tests/support/mid_walk_cut.hpp"
#include "tests/support/project_cases.hpp"
#include "tests/support/record_file.hpp"
#include "tests/support/temp_dir.hpp"

#ifdef _WIN32
#include <windows.h>

#include "tests/support/served_pipe_windows.hpp"
#endif

#ifndef _WIN32
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>

#include "tests/support/btrfs_image.hpp"
#include "tests/support/deep_folder.hpp"
#include "tests/support/fifo_writer.hpp"
#include "tests/support/looping_child.hpp"
#include "tests/support/terminal.hpp"
#include "tests/support/tmpfs.hpp"
#endif

namespace {

using test_support::console_text;
using test_support::kRepairable;
using test_support::kWouldCut;
using test_support::utf8;
namespace fs = std::filesystem;

fs::path g_program; // found beside this test program
fs::path g_repair;  // chain_truncate, whose doing chain_check predicts
const char* g_argv0 = ""; // this test program, beside which the helpers are

#ifndef _WIN32
// The user "nobody" on Debian; any user but root serves.
constexpr unsigned kOtherUser = 65534;
const std::string kForeignLink =
    "dir.ref is a symbolic link of another user's, not followed";
#endif

constexpr test_support::milliseconds kTimeout{10'000};

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Runs chain_check with `arguments` and standard input closed, started by a
// POSIX shell after `setup` where one is given (test_support::in_shell),
// by a user who is not root with `not_root` (test_support::as_non_root),
// or where /proc is not mounted with `proc_hidden`; a run still going at
// the deadline fails the test.
Outcome run_check(const std::vector<std::string>& arguments,
                  const std::string& setup = "", bool proc_hidden = false,
                  bool not_root = false) {
    std::vector<std::string> argv = test_support::program_command(g_program);
    if (!setup.empty()) {
        argv = test_support::in_shell(setup, argv);
    }
    if (not_root) {
        argv = test_support::as_non_root(argv);
    }
    if (proc_hidden) {
        argv = test_support::without_proc(argv);
    }
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const test_support::RunResult result =
        test_support::run(argv, "", kTimeout);
    EXPECT_TRUE(result.exit_status.has_value()) << "killed at the deadline";
    return {result.exit_status.value_or(-1), result.out, result.err};
}

#ifndef _WIN32
// chain_check's command under strace, which writes the program's openat
// and openat2 calls to `trace`, with `runner` (a command that runs another, or none)
// between the two. A sanitizer's leak check cannot run under strace: it is
// left out.
std::vector<std::string> traced_opens(const fs::path& trace,
                                      const std::vector<std::string>& runner) {
    std::vector<std::string> argv{"/usr/bin/strace",        "-f", "-qq",
                                  "-e", "trace=openat,openat2", "-o",
                                  utf8(trace)};
    argv.insert(argv.end(), runner.begin(), runner.end());
    const char* const sanitizer = std::getenv("ASAN_OPTIONS");
    argv.insert(argv.end(),
                {"/usr/bin/env",
                 std::string("ASAN_OPTIONS=") +
                     (sanitizer != nullptr ? std::string(sanitizer) + ":"
                                           : "") +
                     "detect_leaks=0"});
    const std::vector<std::string> command =
        test_support::program_command(g_program);
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
}
#endif

// A path as a JSON string; the test folders hold no control characters.
std::string quoted(const std::string& text) {
    std::string result = "\"";
    for (const char c : text) {
        if (c == '\\' || c == '"') {
            result += '\\';
        }
        result += c;
    }
    return result + "\"";
}

// --- one project in every state the disk can leave it in ------------------

class ProjectState : public testing::TestWithParam<test_support::ProjectCase> {
};

void expect_reported_and_left(const test_support::ProjectCase& c,
                              bool proc_hidden) {
    if (c.skip_reason != nullptr) {
        GTEST_SKIP() << c.skip_reason;
    }
    const test_support::TempDir dir;
    const std::string argument = c.set_up(dir.path());
    const auto before = test_support::snapshot(dir.path());

    const Outcome outcome = run_check({argument}, "", proc_hidden, c.not_root);

    // A name with a blank in it is shown in single quotes, as a shell
    // takes it back (the temporary folders hold none of their own).
    const std::string shown = argument.find(' ') == std::string::npos
                                  ? argument
                                  : "'" + argument + "'";
    EXPECT_EQ(outcome.out, console_text(shown + ": " + c.check_says + "\n"));
    EXPECT_EQ(outcome.status, c.check_status);
    EXPECT_EQ(outcome.err, "");

    const Outcome json =
        run_check({"--json", argument}, "", proc_hidden, c.not_root);
    const std::string verdict_and_reason =
        c.check_reason == nullptr
            ? std::string(R"("verdict":"cut","reason":null,)")
            : std::string(R"("verdict":")") +
                  (std::string_view(c.check_reason) == "read_only"
                       ? "unwritable"
                       : "unreadable") +
                  R"(","reason":")" + c.check_reason + R"(",)";
    EXPECT_NE(json.out.find(verdict_and_reason), std::string::npos) << json.out;
    EXPECT_EQ(json.status, c.check_status);
    EXPECT_EQ(test_support::snapshot(dir.path()), before);
}

TEST_P(ProjectState, IsReportedAndLeftAsItWas) {
    expect_reported_and_left(GetParam(), false);
}

// Without /proc the file is opened again by its name, with no link
// followed, and only when it is still the file judged: the same report.
TEST_P(ProjectState, IsReportedAndLeftAsItWasWithoutProc) {
    if (const char* reason = test_support::cannot_hide_proc()) {
        GTEST_SKIP() << reason;
    }
    expect_reported_and_left(GetParam(), true);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProjectState,
                         testing::ValuesIn(test_support::project_cases()),
                         test_support::CaseName());

// --- what it says about each kind of record file --------------------------

class RecordFile : public testing::TestWithParam<test_support::ChainCase> {};

TEST_P(RecordFile, SaysWhatTheRepairWouldDoInTextAndJson) {
    const test_support::ChainCase& c = GetParam();
    const test_support::TempDir dir;
    test_support::write_file(dir / "dir.ref",
                             test_support::record_bytes(c.size, c.links));
    const auto before = test_support::snapshot(dir.path());
    const std::string project = utf8(dir.path());
    const std::string file = utf8(dir / "dir.ref");

    const Outcome text = run_check({project});
    EXPECT_EQ(text.out, console_text(project + ": " + c.says + "\n"));
    EXPECT_EQ(text.status, test_support::check_status(c));

    const Outcome json = run_check({"--json", project});
    EXPECT_EQ(json.out, console_text(R"({"project":)" + quoted(project) +
                                     R"(,"file":)" + quoted(file) + "," +
                                     test_support::json_tail(c) + "\n"));
    EXPECT_EQ(json.status, test_support::check_status(c));
    EXPECT_EQ(test_support::snapshot(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Chains, RecordFile,
                         testing::ValuesIn(test_support::chain_cases()),
                         test_support::CaseName());

// --- several projects ------------------------------------------------------

struct ManyCase {
    const char* name;
    std::vector<const char*> files; // by ChainCase name; "-": no dir.ref
    int status;
};
void PrintTo(const ManyCase& row, std::ostream* out) {
    *out << row.name;
}

class SeveralProjects : public testing::TestWithParam<ManyCase> {};

// With --quiet the lines of sound files are left out, in text and in JSON,
// and the status stays what it was.
TEST_P(SeveralProjects, OneLineEachInOrderAndTheirStatusesOred) {
    const ManyCase& c = GetParam();
    const test_support::TempDir dir;
    std::vector<std::string> arguments;
    std::string expected;
    std::string expected_quiet;
    std::size_t unsound = 0;
    for (std::size_t i = 0; i < c.files.size(); ++i) {
        const fs::path project = dir / fs::path("p").concat(std::to_string(i));
        fs::create_directory(project);
        std::string says = "no dir.ref";
        bool sound = false;
        if (c.files[i] != std::string("-")) {
            const test_support::ChainCase& file =
                test_support::chain_case(c.files[i]);
            test_support::write_file(
                project / "dir.ref",
                test_support::record_bytes(file.size, file.links));
            says = file.says;
            sound = std::string(file.verdict) == "sound";
        }
        arguments.push_back(utf8(project));
        const std::string line =
            console_text(utf8(project) + ": " + says + "\n");
        expected += line;
        if (!sound) {
            expected_quiet += line;
            ++unsound;
        }
    }

    const Outcome outcome = run_check(arguments);
    EXPECT_EQ(outcome.out, expected);
    EXPECT_EQ(outcome.status, c.status);

    arguments.insert(arguments.begin(), "--quiet");
    const Outcome quiet = run_check(arguments);
    EXPECT_EQ(quiet.out, expected_quiet);
    EXPECT_EQ(quiet.status, c.status);

    arguments.insert(arguments.begin(), "--json");
    const Outcome json = run_check(arguments);
    EXPECT_EQ(static_cast<std::size_t>(
                  std::count(json.out.begin(), json.out.end(), '\n')),
              unsound);
    EXPECT_EQ(json.out.find(R"("verdict":"sound")"), std::string::npos);
    EXPECT_EQ(json.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, SeveralProjects,
    testing::Values(ManyCase{"AllSound", {"Sound", "Sound"}, 0},
                    ManyCase{"CutAndPad", {"Cut", "Padded", "Sound"}, 1},
                    ManyCase{"BrokenAmongSound", {"Sound", "SelfLoop"}, 4},
                    ManyCase{"MissingAmongSound", {"-", "Sound"}, 8},
                    ManyCase{"CutAndBroken", {"ShorterThanOneLink", "Cut"}, 5},
                    ManyCase{"Everything",
                             {"LoopWithTail", "Sound", "-", "Padded",
                              "NegativeLink"},
                             13}),
    test_support::CaseName());

// --- options ----------------------------------------------------------------

const std::string kUsageStart =
    "Usage: chain_check [OPTION]... [--] PROJECT...\n"
    "  or:  chain_check [OPTION]... --files0-from=FILE\n";

TEST(Options, HelpAndVersionAnswerOnStandardOutput) {
    struct Row {
        std::vector<std::string> arguments;
        std::string starts; // what standard output starts with
    };
    const std::string version =
        std::string("chain_check ") + chain_truncate::kVersion + "\n" +
        "Copyright (C) 2026 the chain_truncate authors.\n";
    for (const Row& row : std::vector<Row>{
             {{"--help"}, kUsageStart},
             // Any prefix that names only one option is that option.
             {{"--he"}, kUsageStart},
             {{"--help", "--jsn"}, kUsageStart},
             {{"--version"}, version},
             {{"--vers"}, version},
#ifdef _WIN32
             {{"/?"}, kUsageStart},
#endif
         }) {
        const Outcome outcome = run_check(row.arguments);
        EXPECT_EQ(outcome.status, 0) << row.arguments.front();
        EXPECT_EQ(outcome.out.rfind(console_text(row.starts), 0), 0U)
            << outcome.out;
        EXPECT_EQ(outcome.err, "");
    }
    EXPECT_NE(
        run_check({"--help"}).out.find(console_text(" 16  usage error\n")),
        std::string::npos);
    EXPECT_NE(run_check({"--version"})
                  .out.find(console_text("There is NO WARRANTY, to the extent "
                                         "permitted by law.\n")),
              std::string::npos);
}

// As getopt_long says them: what was wrong, and where to read more, on
// standard error, never the whole help.
TEST(Options, UsageErrorsGoToStandardErrorWithStatus16) {
    struct Row {
        std::vector<std::string> arguments;
        std::string message;
    };
    for (const Row& row : std::vector<Row>{
             {{}, "no project given"},
             {{"--json"}, "no project given"},
             {{"--"}, "no project given"},
             {{"--jsn", "p"}, "unrecognized option '--jsn'"},
             {{"--frobnicate", "p"}, "unrecognized option '--frobnicate'"},
             {{"--json=yes", "p"}, "option '--json' doesn't allow an argument"},
             {{"--=x", "p"}, "unrecognized option '--=x'"},
             {{"-x", "p"}, "invalid option -- 'x'"},
             {{"-xyz", "p"}, "invalid option -- 'x'"},
             // Short options go together, as -qz; the first that is none
             // is named.
             {{"-qx", "p"}, "invalid option -- 'x'"},
             {{"--n", "p"},
              "option '--n' is ambiguous; possibilities: '--names' '--null' "
              "'--no-progress'"},
             {{"--only"}, "option '--only' requires an argument"},
             {{"--only=cut,x", "p"},
              "invalid argument 'x' for '--only'\nValid arguments are:\n"
              "  - 'sound'\n  - 'cut'\n  - 'pad'\n  - 'broken'\n"
              "  - 'unreadable'\n  - 'unwritable'"},
             {{"--only=", "p"},
              "invalid argument '' for '--only'\nValid arguments are:\n"
              "  - 'sound'\n  - 'cut'\n  - 'pad'\n  - 'broken'\n"
              "  - 'unreadable'\n  - 'unwritable'"},
             {{"--names", "--json", "p"},
              "options '--names' and '--json' exclude each other"},
             {{"--files0-from=list", "p"},
              "extra operand 'p'\nprojects cannot be given with --files0-from"},
             {{"--files0-from"}, "option '--files0-from' requires an argument"},
         }) {
        const Outcome outcome = run_check(row.arguments);
        EXPECT_EQ(outcome.status, 16);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, console_text("chain_check: " + row.message +
                                            "\nTry 'chain_check --help' for "
                                            "more information.\n"));
    }
}

// An abbreviation is taken as the option it names.
TEST(Options, AbbreviationsAreTheOptionsTheyName) {
    const test_support::TempDir dir;
    test_support::write_file(dir / "dir.ref", kRepairable);
    const Outcome json = run_check({"--js", utf8(dir.path())});
    EXPECT_EQ(json.out.rfind("{\"project\":", 0), 0U) << json.out;
    EXPECT_EQ(json.status, 1);
}

// A folder may be named like an option: "--" ends the options before it,
// and a lone "-" is no option at all.
TEST(Options, FoldersNamedLikeOptions) {
    struct Row {
        const char* folder;
        std::vector<std::string> arguments;
    };
    for (const Row& row : {Row{"--json", {"--", "--json"}}, Row{"-", {"-"}}}) {
        const test_support::TempDir dir;
        fs::create_directory(dir / row.folder);
        test_support::write_file(dir / row.folder / "dir.ref", kRepairable);
        // An argument that starts with "-" must stay relative.
        const fs::path saved = fs::current_path();
        fs::current_path(dir.path());
        const Outcome outcome = run_check(row.arguments);
        fs::current_path(saved);

        EXPECT_EQ(outcome.out, console_text(std::string(row.folder) + ": " +
                                            kWouldCut + "\n"));
        EXPECT_EQ(outcome.status, 1);
    }
}

// --- names handed on to other programs -------------------------------------

// Project folders in every state the report tells apart, their names made
// of `stems`, each with "." and the state after it. Hands back the folders'
// names, as given.
struct StateFolder {
    std::string name;
    const char* verdict;
};
const test_support::bytes kPadded =
    test_support::record_bytes(100, {{0, 1}, {1, 0}});
const test_support::bytes kPaddedRepaired = [] {
    test_support::bytes file = kPadded;
    file.resize(128);
    return file;
}();
const test_support::bytes kBroken = test_support::record_bytes(128, {{0, -1}});
// A file whose chain one zeroed link ended early: records 0 -> 1, and the
// rest of the chain, 2 -> 3 -> 4 -> 5, that a cut would take.
const test_support::bytes kLost = test_support::record_bytes(
    384, {{0, 1}, {1, 0}, {2, 3}, {3, 4}, {4, 5}, {5, 0}});
std::vector<StateFolder> make_state_folders(
    const fs::path& dir, const std::vector<std::string>& stems) {
    struct State {
        const char* verdict;
        const test_support::bytes* file; // none: no dir.ref at all
    };
    const State states[] = {{"sound", &test_support::kRepaired},
                            {"cut", &kRepairable},
                            {"pad", &kPadded},
                            {"broken", &kBroken},
                            {"unreadable", nullptr}};
    std::vector<StateFolder> folders;
    for (const std::string& stem : stems) {
        for (const State& state : states) {
            const std::string name = stem + "." + state.verdict;
            const fs::path folder = dir / fs::u8path(name);
            fs::create_directory(folder);
            if (state.file != nullptr) {
                test_support::write_file(folder / "dir.ref", *state.file);
            }
            folders.push_back({name, state.verdict});
        }
    }
    return folders;
}

// The folders' paths in `dir`, as the programs are given them.
std::vector<std::string> paths_in(const fs::path& dir,
                                  const std::vector<StateFolder>& folders) {
    std::vector<std::string> paths;
    std::transform(folders.begin(), folders.end(), std::back_inserter(paths),
                   [&dir](const StateFolder& folder) {
                       return utf8(dir / fs::u8path(folder.name));
                   });
    return paths;
}

// That of the folders make_state_folders made in `dir`, those to cut and
// to pad are repaired and every other is as it was.
void expect_repaired_exactly(const fs::path& dir,
                             const std::vector<StateFolder>& folders) {
    int repaired = 0;
    for (const StateFolder& folder : folders) {
        SCOPED_TRACE(folder.name);
        const fs::path file = dir / fs::u8path(folder.name) / "dir.ref";
        const std::string_view verdict = folder.verdict;
        if (verdict == "unreadable") {
            EXPECT_FALSE(fs::exists(file));
            continue;
        }
        const test_support::bytes now = test_support::read_file(file);
        if (verdict == "cut") {
            EXPECT_EQ(now, test_support::kRepaired);
            repaired += now == test_support::kRepaired ? 1 : 0;
        } else if (verdict == "pad") {
            EXPECT_EQ(now, kPaddedRepaired);
            repaired += now == kPaddedRepaired ? 1 : 0;
        } else if (verdict == "broken") {
            EXPECT_EQ(now, kBroken);
        } else {
            EXPECT_EQ(now, test_support::kRepaired);
        }
    }
    EXPECT_EQ(repaired, static_cast<int>(std::count_if(
                            folders.begin(), folders.end(),
                            [](const StateFolder& folder) {
                                return std::string_view(folder.verdict) ==
                                           "cut" ||
                                       std::string_view(folder.verdict) == "pad";
                            })));
}

// `command`, a recipe run in a shell, succeeds quietly and leaves the
// folders make_state_folders made in `dir` as expect_repaired_exactly
// says, and the project "lost" there, which a human must look at, alone.
void expect_run_repairs_exactly(const std::vector<std::string>& command,
                                const fs::path& dir,
                                const std::vector<StateFolder>& folders) {
    // A program started a project, under Wine too, on a loaded machine: the
    // deadline only ends a run that hangs.
    const test_support::RunResult result =
        test_support::run(command, "", test_support::milliseconds{300'000});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    expect_repaired_exactly(dir, folders);
    EXPECT_EQ(test_support::read_file(dir / "lost" / "dir.ref"), kLost);
}

// Names that a shell, a line reader or a JSON reader would take apart.
std::vector<std::string> tricky_stems() {
#ifdef _WIN32
    return {"plain", "with space", "-dash", "quote's", "\xc3\xbc"};
#else
    return {"plain",     "with space", "new\nline", "tab\there",
            "quote's\"", "-dash",      "$(x)",      "bad\xff\xfe",
            "\xc3\xbc",  "*"};
#endif
}

#ifndef _WIN32
// The words that start `program`, each quoted for a POSIX shell and led by
// a blank; the test's paths hold no single quote.
std::string shell_words(const fs::path& program) {
    std::string line;
    for (const std::string& word : test_support::program_command(program)) {
        line += " '" + word + "'";
    }
    return line;
}
#endif

// The pipeline the manual page gives repairs exactly the projects that need
// it and need no human, whatever bytes their names hold, and nothing else:
// not one whose cut would take records that still link to others. Checked
// by the files themselves afterwards, with the real xargs.
TEST(NamesHandedOn, ThePipelineRepairsExactlyWhatNeedsIt) {
#ifdef _WIN32
    GTEST_SKIP() << "xargs and a POSIX shell are POSIX's";
#else
    const test_support::TempDir dir;
    const std::vector<StateFolder> folders =
        make_state_folders(dir.path(), tricky_stems());
    // And one that a human must look at first.
    fs::create_directory(dir / "lost");
    test_support::write_file(dir / "lost" / "dir.ref", kLost);
    const std::string pipeline = "cd '" + utf8(dir.path()) + "' &&" +
                                 shell_words(g_program) +
                                 " --preen --names -z -- */ | xargs -0r" +
                                 shell_words(g_repair) + " --";
    expect_run_repairs_exactly({"/bin/sh", "-c", pipeline}, dir.path(),
                               folders);
#endif
}

// The help's cmd.exe recipe, run as the help writes it (in a batch file,
// with %%p for %p), repairs exactly the projects here that need it and need
// no human, whatever characters of cmd's their names hold, and nothing
// else: not one whose cut would take records that still link to others.
TEST(NamesHandedOn, TheHelpsCmdRecipeRepairsExactlyWhatNeedsIt) {
#ifndef _WIN32
    GTEST_SKIP() << "cmd.exe is Windows'";
#else
    const test_support::TempDir dir;
    // Names the console's code page holds, as the help says.
    const std::vector<StateFolder> folders = make_state_folders(
        dir.path(), {"plain", "with space", "-dash", "quote's", "a&b", "c(1)",
                     "d^e", "x%y%", "semi;colon"});
    fs::create_directory(dir / "lost");
    test_support::write_file(dir / "lost" / "dir.ref", kLost);

    // The recipe's two lines, the first ended by cmd's ^.
    const std::string help = run_check({"--help"}).out;
    const std::size_t start = help.find("  for /f ");
    ASSERT_NE(start, std::string::npos) << help;
    const std::size_t end = help.find("-- %p", start);
    ASSERT_NE(end, std::string::npos) << help;
    // Every % doubled, as a batch file reads it.
    std::string recipe;
    for (const char c : help.substr(start, end + 5 - start)) {
        recipe.append(c == '%' ? 2 : 1, c);
    }
    const test_support::TempDir scripts;
    const fs::path batch = scripts / "repair.bat";
    {
        std::ofstream out(batch, std::ios::binary);
        out << "@echo off\r\nset \"PATH=" << utf8(g_program.parent_path())
            << ";" << utf8(g_repair.parent_path()) << ";%PATH%\"\r\ncd /d \""
            << utf8(dir.path()) << "\"\r\n"
            << recipe << "\r\n";
        ASSERT_TRUE(out.flush()) << batch;
    }
    // The command interpreter, where the system says it is.
    const char* const interpreter = std::getenv("ComSpec");
    ASSERT_NE(interpreter, nullptr) << "no ComSpec";
    expect_run_repairs_exactly({interpreter, "/c", utf8(batch)}, dir.path(),
                               folders);
#endif
}

// The recipe the help leads with, find's list into chain_check --preen into
// xargs, repairs every project below the folder it starts from that needs
// no human: one whose folder is hidden (a name starting with a dot, which
// the shell's */ leaves out), one deeper down, one to pad, and one among the
// folders there. It leaves alone a sound one, a broken one, and those whose
// cut would take records that still link to others; the listing beside it,
// --lost, names exactly those, with where their stray chain starts and how
// many links it holds. Where find finds nothing, the same pipeline does
// nothing and fails nothing.
TEST(NamesHandedOn, TheFindRecipeRepairsWhatNeedsNoHumanAndListsTheRest) {
#ifdef _WIN32
    GTEST_SKIP() << "the pipeline is a POSIX shell's";
#else
    const test_support::TempDir dir;
    struct Project {
        const char* folder;
        const test_support::bytes* before;
        const test_support::bytes* after;
    };
    const std::vector<Project> projects{
        {".hidden", &kRepairable, &test_support::kRepaired},
        {"deep/down/p", &kRepairable, &test_support::kRepaired},
        {"plain", &kRepairable, &test_support::kRepaired},
        {"padded", &kPadded, &kPaddedRepaired},
        {"sound", &test_support::kRepaired, &test_support::kRepaired},
        {"broken", &kBroken, &kBroken},
        {"lost", &kLost, &kLost},
        {".hidden/lost", &kLost, &kLost},
    };
    for (const Project& project : projects) {
        fs::create_directories(dir / "tree" / project.folder);
        test_support::write_file(dir / "tree" / project.folder / "dir.ref",
                                 *project.before);
    }
    fs::create_directories(dir / "empty");
    const std::string listed = "find . -name dir.ref -printf '%h\\0' |";
    for (const char* below : {"tree", "empty"}) {
        SCOPED_TRACE(below);
        const std::string pipeline =
            "cd '" + utf8(dir / below) + "' && " + listed +
            shell_words(g_program) +
            " --files0-from=- --preen --names -z | xargs -0r" +
            shell_words(g_repair) + " --";
        const test_support::RunResult result =
            test_support::run({"/bin/sh", "-c", pipeline}, "", kTimeout);
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(result.err, "");
    }
    for (const Project& project : projects) {
        EXPECT_EQ(test_support::read_file(dir / "tree" / project.folder /
                                          "dir.ref"),
                  *project.after)
            << project.folder;
    }
    // Sorted by name, as find's order is the file system's.
    const std::string left =
        "cd '" + utf8(dir / "tree") + "' && " + listed +
        shell_words(g_program) + " --files0-from=- --lost | sort";
    const test_support::RunResult result =
        test_support::run({"/bin/sh", "-c", left}, "", kTimeout);
    const std::string words =
        ": would cut 384 bytes to 128: a chain of 1 link ends at record 1; 3 "
        "of the 4 records cut link to others (from record 2, a chain of 3 "
        "links ends at record 5)\n";
    EXPECT_EQ(result.out, "./.hidden/lost" + words + "./lost" + words);
    EXPECT_EQ(result.err, "");
#endif
}

// --preen and --lost go with the other choices of what is shown: --only
// narrows them further, -q and a sound file change nothing, and the two
// exclude each other. The status is the whole run's either way.
TEST(NamesHandedOn, PreenAndLostChooseByWhatTheCutWouldTake) {
    const test_support::TempDir dir;
    const char* const folders[] = {"cut", "pad", "lost", "sound", "broken"};
    const test_support::bytes* const files[] = {
        &kRepairable, &kPadded, &kLost, &test_support::kRepaired, &kBroken};
    std::vector<std::string> projects;
    for (std::size_t i = 0; i < std::size(folders); ++i) {
        fs::create_directory(dir / folders[i]);
        test_support::write_file(dir / folders[i] / "dir.ref", *files[i]);
        projects.push_back(utf8(dir / folders[i]));
    }
    struct Row {
        std::vector<std::string> options;
        std::vector<std::string> shown;
    };
    for (const Row& row : std::vector<Row>{
             {{"--preen"}, {"cut", "pad"}},
             {{"--pre", "-q"}, {"cut", "pad"}},
             {{"--preen", "--only=pad,sound"}, {"pad"}},
             {{"--preen", "--only=cut"}, {"cut"}},
             {{"--lost"}, {"lost"}},
             {{"--lost", "--only=pad"}, {}},
         }) {
        SCOPED_TRACE(testing::PrintToString(row.options));
        std::vector<std::string> argv = row.options;
        argv.emplace_back("--names");
        argv.insert(argv.end(), projects.begin(), projects.end());
        const Outcome outcome = run_check(argv);
        std::string expected;
        for (const std::string& folder : row.shown) {
            expected += console_text(utf8(dir / folder) + "\n");
        }
        EXPECT_EQ(outcome.out, expected);
        EXPECT_EQ(outcome.err, "");
        EXPECT_EQ(outcome.status, 1 | 2 | 4);
    }
    const Outcome both = run_check({"--preen", "--lost", "p"});
    EXPECT_EQ(both.status, 16);
    EXPECT_EQ(both.err,
              console_text("chain_check: options '--preen' and '--lost' "
                           "exclude each other\nTry 'chain_check --help' for "
                           "more information.\n"));
}

// What -z and --names write: each record ended by a NUL and the name as its
// own bytes, or the name alone; the status counts every project, shown or
// not.
TEST(NamesHandedOn, NullEndedRecordsHoldTheNamesAsTheyAre) {
    const test_support::TempDir dir;
    const std::vector<StateFolder> folders =
        make_state_folders(dir.path(), tricky_stems());
    std::vector<std::string> arguments{"--"};
    const std::vector<std::string> paths = paths_in(dir.path(), folders);
    arguments.insert(arguments.end(), paths.begin(), paths.end());
    struct Row {
        std::vector<std::string> options;
        bool names;     // the name alone
        bool nul;       // records end in NUL
        const char* only; // the only verdict shown; null: all of them
    };
    for (const Row& row : std::vector<Row>{
             {{"-z"}, false, true, nullptr},
             {{"--null", "--only=cut"}, false, true, "cut"},
             {{"--names"}, true, false, nullptr},
             {{"--names", "-z", "--only", "pad"}, true, true, "pad"},
             {{"-qz", "--names"}, true, true, nullptr},
         }) {
        std::vector<std::string> argv = row.options;
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const Outcome outcome = run_check(argv);
        SCOPED_TRACE(testing::PrintToString(row.options));
        EXPECT_EQ(outcome.status, 13);
        EXPECT_EQ(outcome.err, "");
        const bool quiet = row.options.front() == "-qz";
        std::string expected;
        for (const StateFolder& folder : folders) {
            const std::string_view verdict = folder.verdict;
            if ((row.only != nullptr && verdict != row.only) ||
                (quiet && verdict == "sound")) {
                continue;
            }
            // The project's own line, run alone: the name as a line shows
            // it (quoted), and what follows it. With -z the name is its
            // own bytes instead.
            const std::string project = utf8(dir / fs::u8path(folder.name));
            const Outcome alone = run_check({"--", project});
            const std::size_t colon = alone.out.find(": ");
            const std::size_t end = alone.out.find(console_text("\n"));
            ASSERT_NE(colon, std::string::npos) << alone.out;
            ASSERT_NE(end, std::string::npos) << alone.out;
            expected += row.nul ? project : alone.out.substr(0, colon);
            if (!row.names) {
                expected += alone.out.substr(colon, end - colon);
            }
            expected += row.nul ? std::string(1, '\0') : console_text("\n");
        }
        EXPECT_EQ(outcome.out, expected);
    }
}

// --only shows the lines of the verdicts it names, in JSON as in text, given
// once or more, whole or abbreviated; the status is the same every time.
TEST(NamesHandedOn, OnlyTheVerdictsAskedForAreShown) {
    const test_support::TempDir dir;
    const std::vector<StateFolder> folders =
        make_state_folders(dir.path(), {"p"});
    const std::vector<std::string> projects = paths_in(dir.path(), folders);
    struct Row {
        std::vector<std::string> options;
        std::vector<std::string> shown; // verdicts
    };
    for (const Row& row : std::vector<Row>{
             {{"--only=cut"}, {"cut"}},
             {{"--only=sound,broken"}, {"sound", "broken"}},
             {{"--only", "unreadable"}, {"unreadable"}},
             {{"--only=pad", "--only=cut"}, {"cut", "pad"}},
             {{"--on=pad,pad"}, {"pad"}},
             {{"--only=sound,cut", "-q"}, {"cut"}},
         }) {
        SCOPED_TRACE(testing::PrintToString(row.options));
        for (const bool json : {false, true}) {
            std::vector<std::string> argv = row.options;
            if (json) {
                argv.emplace_back("--json");
            }
            argv.insert(argv.end(), projects.begin(), projects.end());
            const Outcome outcome = run_check(argv);
            EXPECT_EQ(outcome.status, 13);
            std::string expected;
            for (const StateFolder& folder : folders) {
                if (std::find(row.shown.begin(), row.shown.end(),
                              folder.verdict) != row.shown.end()) {
                    expected += run_check({json ? "--json" : "--",
                                           utf8(dir / folder.name)})
                                    .out;
                }
            }
            EXPECT_EQ(outcome.out, expected);
            if (json) {
                for (const std::string& verdict : row.shown) {
                    EXPECT_NE(outcome.out.find("\"verdict\":\"" + verdict + "\""),
                              std::string::npos)
                        << verdict;
                }
            }
        }
    }
}

// Names read from a list, NUL-ended, give exactly what the same names as
// arguments give: from a file, from standard input, and with the last name
// without its NUL; names that look like options are projects there.
TEST(NamesHandedOn, AListOfNamesIsAsTheArguments) {
    const test_support::TempDir dir;
    const std::vector<StateFolder> folders =
        make_state_folders(dir.path(), tricky_stems());
    std::vector<std::string> arguments{"--"};
    std::string list;
    for (const StateFolder& folder : folders) {
        const std::string project = utf8(dir / fs::u8path(folder.name));
        arguments.push_back(project);
        list += project + '\0';
    }
    arguments.emplace_back("--json"); // a project, after "--"
    list += "--json";                 // and the last, without its NUL
    const fs::path list_file = dir / "list";
    test_support::write_file(list_file,
                             test_support::bytes(list.begin(), list.end()));
    const Outcome as_arguments = run_check(arguments);
    EXPECT_EQ(as_arguments.status, 13);
    EXPECT_NE(as_arguments.out.find(console_text("--json: no such folder\n")),
              std::string::npos)
        << as_arguments.out;

    for (const std::vector<std::string>& argv :
         std::vector<std::vector<std::string>>{
             {"--files0-from=" + utf8(list_file)},
             {"--files0-from", utf8(list_file)},
             {"--files0", utf8(list_file)},
         }) {
        SCOPED_TRACE(argv.front());
        const Outcome listed = run_check(argv);
        EXPECT_EQ(listed.out, as_arguments.out);
        EXPECT_EQ(listed.err, as_arguments.err);
        EXPECT_EQ(listed.status, as_arguments.status);
    }
#ifndef _WIN32
    // Standard input, as a pipe from find -print0 gives it.
    const Outcome piped = run_check({"--files0-from=-"},
                                    "exec <'" + utf8(list_file) + "' &&");
    EXPECT_EQ(piped.out, as_arguments.out);
    EXPECT_EQ(piped.status, as_arguments.status);
#endif
}

// Lists as Windows tools write text: on Windows, a list in UTF-16 low byte
// first with its byte-order mark, and one in UTF-8 with its mark, reach
// their folders (a name with a letter past ASCII among them); one in UTF-16
// without a mark is refused, saying how to write it, and nothing is
// checked. On POSIX a list is its names' bytes: the UTF-8 mark stays part
// of the first name, which is then no folder.
TEST(NamesHandedOn, AListIsReadAsWindowsWritesIt) {
    const test_support::TempDir dir;
    std::string utf8_list;
    test_support::bytes utf16_list;
    std::string expected;
    const std::string second = "caf\xc3\xa9";
    for (const std::string& stem : {std::string("plain"), second}) {
        const fs::path project = dir / fs::u8path(stem);
        fs::create_directory(project);
        test_support::write_file(project / "dir.ref", test_support::kRepaired);
        const std::string name = utf8(project);
        expected += console_text(
            name + ": sound, 512 bytes: a chain of 2 links ends at record 7\n");
        utf8_list += name + '\0';
        // By hand, low byte first: the folder's path is ASCII but for the
        // last name's e-acute, U+00E9.
        const std::string ascii =
            stem == second ? name.substr(0, name.size() - 2) : name;
        for (const char c : ascii) {
            utf16_list.insert(utf16_list.end(),
                              {static_cast<std::uint8_t>(c), 0});
        }
        if (stem == second) {
            utf16_list.insert(utf16_list.end(), {0xE9, 0});
        }
        utf16_list.insert(utf16_list.end(), {0, 0});
    }
    const auto marked = [](test_support::bytes mark,
                           const test_support::bytes& list) {
        mark.insert(mark.end(), list.begin(), list.end());
        return mark;
    };
    const test_support::bytes utf8_bytes(utf8_list.begin(), utf8_list.end());
    const fs::path list_file = dir / "list";
    const std::string refused =
        console_text("chain_check: cannot read '" + utf8(list_file) +
                     "': it is UTF-16 without a byte-order mark; write it "
                     "with its mark (as PowerShell's Out-File -Encoding "
                     "unicode does) or as UTF-8\n");
    struct Row {
        const char* name;
        test_support::bytes list;
    };
    for (const Row& row : std::vector<Row>{
             {"UTF-16 with its mark", marked({0xFF, 0xFE}, utf16_list)},
             {"UTF-8 with its mark", marked({0xEF, 0xBB, 0xBF}, utf8_bytes)},
             {"UTF-16 without a mark", utf16_list},
             // A short first name: its unit of 0 tells it.
             {"UTF-16 without a mark, a name of two letters",
              {'p', 0, '1', 0, 0, 0}},
         }) {
        SCOPED_TRACE(row.name);
        test_support::write_file(list_file, row.list);
        const Outcome listed = run_check({"--files0-from=" + utf8(list_file)});
#ifdef _WIN32
        if (row.list.front() == 'p' || row.list == utf16_list) {
            EXPECT_EQ(listed.out, "");
            EXPECT_EQ(listed.err, refused);
            EXPECT_EQ(listed.status, 8);
        } else {
            EXPECT_EQ(listed.out, expected);
            EXPECT_EQ(listed.err, "");
            EXPECT_EQ(listed.status, 0);
        }
#else
        static_cast<void>(refused);
        if (row.list.front() == 0xEF) {
            EXPECT_NE(listed.out.find(": no such folder\n"), std::string::npos)
                << listed.out;
            EXPECT_NE(listed.out.find(expected.substr(expected.find('\n') + 1)),
                      std::string::npos)
                << listed.out;
            EXPECT_EQ(listed.status, 8);
        }
#endif
    }
}

// An empty name in a list, which would name the dir.ref at the root, is
// refused as coreutils refuses it, with its place in the list and the bit
// of what cannot be read, and the next name is checked: first, between
// two names, last, and as the list's only name; --names hands none on.
TEST(NamesHandedOn, AnEmptyNameInAListIsRefusedAndTheNextOneChecked) {
    const test_support::TempDir dir;
    fs::create_directory(dir / "p");
    test_support::write_file(dir / "p" / "dir.ref", kRepairable);
    const std::string p = utf8(dir / "p");
    const fs::path list_file = dir / "list";
    const std::string shown_list = "'" + utf8(list_file) + "'";
    struct Row {
        std::string list;
        std::vector<int> refused; // the places of the empty names
        int projects;             // how many times p is checked
    };
    // The list's names, each ended by a NUL.
    const auto list_of = [](std::initializer_list<std::string> names) {
        std::string list;
        for (const std::string& name : names) {
            list.append(name).push_back('\0');
        }
        return list;
    };
    for (const Row& row : std::vector<Row>{
             {list_of({"", p}), {1}, 1},
             {list_of({p, "", p}), {2}, 2},
             {list_of({p, ""}), {2}, 1},
             {list_of({""}), {1}, 0},
             {list_of({"", ""}) + p, {1, 2}, 1},
         }) {
        SCOPED_TRACE(testing::PrintToString(row.list));
        test_support::write_file(
            list_file, test_support::bytes(row.list.begin(), row.list.end()));
        for (const bool names : {false, true}) {
            std::vector<std::string> argv{"--files0-from=" + utf8(list_file)};
            if (names) {
                argv.insert(argv.end(), {"--only=cut,pad", "--names", "-z"});
            }
            const Outcome outcome = run_check(argv);
            std::string err;
            for (const int place : row.refused) {
                err += "chain_check: " + shown_list + ":" +
                       std::to_string(place) +
                       ": invalid zero-length file name\n";
            }
            EXPECT_EQ(outcome.err, console_text(err));
            std::string out;
            for (int i = 0; i < row.projects; ++i) {
                out += names ? p + '\0'
                             : console_text(p + ": would cut 1,000 bytes "
                                                "to 512: a chain of 2 links "
                                                "ends at record 7; none of "
                                                "the 8 records cut links to "
                                                "another\n");
            }
            EXPECT_EQ(outcome.out, out);
            EXPECT_EQ(outcome.status, (row.projects > 0 ? 1 : 0) | 8);
        }
    }
}

#ifndef _WIN32
// More names than one command line can carry: each is checked as it comes.
TEST(NamesHandedOn, AListLongerThanACommandLine) {
    const test_support::TempDir dir;
    const test_support::bytes sound = test_support::kRepaired;
    fs::create_directory(dir / "first");
    test_support::write_file(dir / "first" / "dir.ref", sound);
    const std::string filler(200, 'x');
    std::string list = utf8(dir / "first") + '\0';
    std::string expected = console_text(
        utf8(dir / "first") +
        ": sound, 512 bytes: a chain of 2 links ends at record 7\n");
    constexpr int kMissing = 20'000;
    for (int i = 0; i < kMissing; ++i) {
        const std::string name = utf8(dir / (filler + std::to_string(i)));
        list += name + '\0';
        expected += name + ": no such folder\n";
    }
    ASSERT_GT(static_cast<long>(list.size()), sysconf(_SC_ARG_MAX))
        << "the list would fit on a command line";
    const fs::path list_file = dir / "list";
    test_support::write_file(list_file,
                             test_support::bytes(list.begin(), list.end()));
    const Outcome outcome =
        run_check({"--files0-from=" + utf8(list_file)});
    EXPECT_EQ(outcome.status, 8);
    EXPECT_TRUE(outcome.out == expected)
        << outcome.out.size() << " bytes against " << expected.size();
}
#endif

// A list that cannot be read is told, with the bit of what cannot be read;
// an empty one, as find writes when it finds nothing, checks nothing and
// is no error, from a file or from standard input (xargs -r takes it so).
// No project and no list at all is the usage error (Options).
TEST(NamesHandedOn, AListThatCannotBeReadIsTold) {
    const test_support::TempDir dir;
    const std::string missing = utf8(dir / "missing");
    const Outcome not_there = run_check({"--files0-from=" + missing});
    EXPECT_EQ(not_there.status, 8);
    EXPECT_EQ(not_there.out, "");
    EXPECT_EQ(not_there.err,
              console_text("chain_check: cannot open '" + missing +
                           "' for reading: No such file or directory\n"));
#ifndef _WIN32
    // A folder opens as a stream, and its read fails.
    const Outcome folder = run_check({"--files0-from=" + utf8(dir.path())});
    EXPECT_EQ(folder.status, 8);
    EXPECT_EQ(folder.err, "chain_check: cannot read '" + utf8(dir.path()) +
                              "': Is a directory\n");
#endif
    test_support::write_file(dir / "empty", {});
    for (const std::string& list : {"--files0-from=" + utf8(dir / "empty"),
                                    std::string("--files0-from=-")}) {
        SCOPED_TRACE(list);
        const Outcome empty = run_check({list});
        EXPECT_EQ(empty.status, 0);
        EXPECT_EQ(empty.out, "");
        EXPECT_EQ(empty.err, "");
    }
}

#ifndef _WIN32
// An endless list (here the name p, without end) whose report cannot be
// written is read no further than the first failed write.
TEST(NamesHandedOn, AnEndlessListEndsAtTheFirstWriteError) {
    const Outcome outcome = run_check(
        {"--files0-from=-"}, "exec >/dev/full && yes p | tr '\\n' '\\0' |");
    EXPECT_EQ(outcome.status, 8);
    EXPECT_EQ(outcome.err,
              "chain_check: write error: No space left on device\n");
}
#endif

#ifndef _WIN32
// With POSIXLY_CORRECT set, as with glibc's getopt_long, the first project
// ends the options: what follows is a project too.
TEST(Options, PosixlyCorrectEndsTheOptionsAtTheFirstProject) {
    const test_support::TempDir dir;
    test_support::write_file(dir / "dir.ref", test_support::kRepaired);
    const std::string project = utf8(dir.path());
    const std::string sound =
        project + ": sound, 512 bytes: a chain of 2 links ends at record 7\n";
    const Outcome plain = run_check({project, "--json"},
                                    "POSIXLY_CORRECT=1 && export POSIXLY_CORRECT &&");
    EXPECT_EQ(plain.out, sound + "--json: no such folder\n");
    EXPECT_EQ(plain.status, 8);
    const Outcome before = run_check({"-q", project, "--json"},
                                     "POSIXLY_CORRECT= && export POSIXLY_CORRECT &&");
    EXPECT_EQ(before.out, "--json: no such folder\n");
    const Outcome unset = run_check({project, "--json"}, "unset POSIXLY_CORRECT &&");
    EXPECT_EQ(unset.out.rfind("{\"project\":", 0), 0U) << unset.out;
    EXPECT_EQ(unset.status, 0);
}
#endif

// A record file whose walk takes a while: a loop through `records` records
// (half a million unless said) in shuffled order, back to the first.
void write_slow_loop(const fs::path& path, std::int32_t records = 1 << 19) {
    const std::int32_t kRecords = records;
    std::vector<std::int32_t> order(static_cast<std::size_t>(kRecords - 1));
    std::iota(order.begin(), order.end(), 1);
    std::mt19937 engine(19); // NOLINT(cert-msc32-c,cert-msc51-cpp)
    std::shuffle(order.begin(), order.end(), engine);
    std::vector<test_support::Link> links{{0, order.front()}};
    for (std::size_t i = 0; i + 1 < order.size(); ++i) {
        links.push_back({order[i], order[i + 1]});
    }
    links.push_back({order.back(), order.front()});
    test_support::write_file(
        path, test_support::record_bytes(std::int64_t{kRecords} * 64, links));
}

// Each line goes out as soon as its project is done, so that a long run
// shows its progress: the first line arrives while the second project, a
// loop through half a million records in shuffled order, is still walked.
TEST(Progress, EachLineArrivesWhenItsProjectIsDone) {
    const test_support::TempDir dir;
    fs::create_directory(dir / "fast");
    test_support::write_file(dir / "fast" / "dir.ref", kRepairable);
    fs::create_directory(dir / "slow");
    write_slow_loop(dir / "slow" / "dir.ref");

    std::vector<std::string> argv = test_support::program_command(g_program);
    argv.push_back(utf8(dir / "fast"));
    argv.push_back(utf8(dir / "slow"));
    test_support::ChildProcess child(argv);
    child.close_stdin();
    ASSERT_TRUE(
        child.wait_for_stdout("record 7", test_support::milliseconds(60'000)))
        << child.stdout_text();
    // Had the lines come together at the end, the second would be here too.
    EXPECT_EQ(child.stdout_text().find("slow"), std::string::npos)
        << "the first line came only with the second";
    EXPECT_EQ(child.wait_for_exit(test_support::milliseconds(120'000)), 1 | 4);
    // Standard error is no terminal here: no progress on it.
    EXPECT_EQ(child.stderr_text(), "");
}

// Records of a loop whose walk is long enough to be drawn: even out of
// memory, each link of a chain that jumps about costs the memory's latency,
// some 100 ns, and the walk of 2^23 follows 25 million; where every link
// is a read (a 32-bit build, under an emulator) a quarter of that is as
// long, and keeps within the tests' deadline.
[[maybe_unused]] constexpr std::int32_t kSlowRecords =
    test_support::kRunsAreMapped ? 1 << 23 : 1 << 21;

// On a terminal a walk that goes on for more than a second shows how it
// goes, on standard error, in one line redrawn in place and cleared before
// the project's own line, which goes to standard output alone; not with
// --no-progress.
// Stopped by SIGINT, SIGTERM or SIGHUP while its progress line is shown,
// the program takes the line away first, blanks over all it covered and
// back to its start, and then ends as the signal asks.
TEST(Progress, AnInterruptTakesTheLineAwayFirst) {
#ifdef _WIN32
    GTEST_SKIP() << "the pseudo-terminal is made with POSIX calls";
#else
    const test_support::TempDir dir;
    write_slow_loop(dir / "dir.ref", kSlowRecords);
    std::vector<std::string> argv = test_support::program_command(g_program);
    argv.push_back(utf8(dir.path()));
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        const test_support::RunResult shown =
            test_support::run_with_terminal_stderr_interrupted(
                argv, test_support::milliseconds(300'000), signal);
        EXPECT_EQ(shown.exit_status, 128 + signal);
        EXPECT_EQ(shown.out, "");
        // The line, drawn once or more, then blanks over all it covered
        // and back to its start.
        ASSERT_EQ(shown.err.rfind('\r' + utf8(dir.path()) + ": ", 0), 0U)
            << shown.err;
        std::vector<std::string> pieces;
        for (std::size_t at = 1; at <= shown.err.size();) {
            const std::size_t end =
                std::min(shown.err.find('\r', at), shown.err.size());
            pieces.push_back(shown.err.substr(at, end - at));
            at = end + 1;
        }
        ASSERT_GE(pieces.size(), 3U) << "the line was never cleared";
        EXPECT_EQ(pieces.back(), "") << "not back at the line's start";
        std::size_t covered = 0;
        for (std::size_t i = 0; i + 2 < pieces.size(); ++i) {
            covered = std::max(covered, pieces[i].size());
        }
        EXPECT_EQ(pieces[pieces.size() - 2], std::string(covered, ' '))
            << shown.err;
    }
#endif
}

TEST(Progress, ALongWalkIsShownOnATerminal) {
#ifdef _WIN32
    GTEST_SKIP() << "the pseudo-terminal is made with POSIX calls";
#else
    const test_support::TempDir dir;
    // Long enough to be drawn on both passes, however fast the walk.
    write_slow_loop(dir / "dir.ref", kSlowRecords);
    const std::string project = utf8(dir.path());
    std::vector<std::string> argv = test_support::program_command(g_program);
    argv.push_back(project);
    const test_support::milliseconds deadline{300'000};

    const auto started = std::chrono::steady_clock::now();
    const test_support::RunResult shown =
        test_support::run_with_terminal_stderr(argv, deadline);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(shown.exit_status, 4);
    EXPECT_EQ(shown.out.rfind(project + ": left alone by the repair: ", 0), 0U)
        << shown.out;
    EXPECT_EQ(std::count(shown.out.begin(), shown.out.end(), '\n'), 1);
    EXPECT_EQ(shown.err.rfind("\r" + project + ": ", 0), 0U) << shown.err;
    // The chain is one loop through every record: once it has come round,
    // the line says the loop is being measured, and it is drawn on to the
    // end. The second pass, which finds where the loop starts, begins once
    // the first has gone kSlowRecords links to its last mark and one fewer
    // round the loop; a draw past that was made on it.
    EXPECT_NE(shown.err.find(": measuring a loop, "), std::string::npos)
        << shown.err;
    std::int64_t most_links = 0;
    for (std::size_t at = shown.err.find("measuring a loop, ");
         at != std::string::npos;
         at = shown.err.find("measuring a loop, ", at + 1)) {
        std::string digits;
        for (std::size_t i = at + 18; i < shown.err.size() &&
                                      (std::isdigit(static_cast<unsigned char>(
                                           shown.err[i])) != 0 ||
                                       shown.err[i] == ',');
             ++i) {
            if (shown.err[i] != ',') {
                digits += shown.err[i];
            }
        }
        most_links = std::max<std::int64_t>(most_links, std::stoll(digits));
    }
    EXPECT_GT(most_links, 2 * std::int64_t{kSlowRecords} - 1)
        << "nothing drawn on the second pass";
    // Every draw ends in the links a second; in the loop, it says how far
    // the measure is done at least, a share that never goes back.
    int done_before = 0;
    int loop_draws = 0;
    for (std::size_t at = shown.err.find("\r" + project + ": ");
         at != std::string::npos;) {
        const std::size_t end = std::min(shown.err.find('\r', at + 1),
                                         shown.err.size());
        std::string draw = shown.err.substr(at + 1, end - at - 1);
        at = end < shown.err.size() ? end : std::string::npos;
        // Blanks over what a longer line before had beyond this one.
        draw.erase(draw.find_last_not_of(' ') + 1);
        if (draw.empty()) {
            continue; // the blanks that clear the line
        }
        const std::string rate = " links/s";
        EXPECT_TRUE(draw.size() >= rate.size() &&
                    draw.compare(draw.size() - rate.size(), rate.size(),
                                 rate) == 0)
            << draw;
        const std::size_t share = draw.find(", at least ");
        if (draw.find(": measuring a loop, ") == std::string::npos) {
            continue;
        }
        ++loop_draws;
        ASSERT_NE(share, std::string::npos) << draw;
        const int done = std::stoi(draw.substr(share + 11));
        EXPECT_NE(draw.find("% done, ", share), std::string::npos) << draw;
        EXPECT_GE(done, done_before) << draw;
        EXPECT_LE(done, 100) << draw;
        done_before = done;
    }
    EXPECT_GT(loop_draws, 0);
    EXPECT_GT(done_before, 0) << "the loop's measure never said how far";
    // Each draw starts at the line's start; cleared at the end: blanks over
    // all the line ever covered, and back to its start.
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at <= shown.err.size();) {
        const std::size_t end = std::min(shown.err.find('\r', at),
                                         shown.err.size());
        pieces.push_back(shown.err.substr(at, end - at));
        at = end + 1;
    }
    ASSERT_GE(pieces.size(), 4U) << shown.err;
    EXPECT_EQ(pieces.back(), "") << "not back at the line's start";
    const std::string& blanks = pieces[pieces.size() - 2];
    EXPECT_EQ(blanks.find_first_not_of(' '), std::string::npos)
        << "the line was not cleared: " << blanks;
    for (std::size_t i = 1; i + 2 < pieces.size(); ++i) {
        EXPECT_LE(pieces[i].size(), blanks.size()) << pieces[i];
    }
    EXPECT_EQ(shown.err.find('\n'), std::string::npos);
    // Redrawn a few times a second, not at every step of the walk: no more
    // than five draws a second after the first second, and one to spare.
    std::size_t draws = 0;
    for (std::size_t at = shown.err.find("\r" + project + ": ");
         at != std::string::npos;
         at = shown.err.find("\r" + project + ": ", at + 1)) {
        ++draws;
    }
    EXPECT_GE(draws, 1U);
    EXPECT_LE(static_cast<double>(draws),
              5.0 * std::chrono::duration<double>(took).count() + 1.0)
        << draws << " draws";

    // A walk of a few milliseconds, watched a few times on the way, shows
    // nothing, and leaves nothing to clear.
    constexpr std::int32_t kQuickRecords = 8 * 4096;
    fs::create_directory(dir / "quick");
    test_support::write_file(
        dir / "quick" / "dir.ref",
        test_support::record_bytes(
            std::int64_t{kQuickRecords} * 64,
            test_support::chain_in_file_order(kQuickRecords - 1, 0)));
    std::vector<std::string> quick_argv =
        test_support::program_command(g_program);
    quick_argv.push_back(utf8(dir / "quick"));
    const test_support::RunResult quick =
        test_support::run_with_terminal_stderr(quick_argv, deadline);
    EXPECT_EQ(quick.exit_status, 0);
    EXPECT_EQ(quick.err, "");

    // Standard error in a file: no progress there either.
    // (The long walk's deadline: an emulator takes its time over it.)
    const fs::path err_file = dir / "err.txt";
    std::vector<std::string> in_file_argv = test_support::in_shell(
        "exec 2>'" + utf8(err_file) + "';",
        test_support::program_command(g_program));
    in_file_argv.push_back(project);
    const test_support::RunResult in_file =
        test_support::run(in_file_argv, "", deadline);
    EXPECT_EQ(in_file.exit_status, 4);
    EXPECT_EQ(test_support::read_file(err_file), test_support::bytes{});

    argv.insert(argv.end() - 1, "--no-progress");
    const test_support::RunResult quiet =
        test_support::run_with_terminal_stderr(argv, deadline);
    EXPECT_EQ(quiet.exit_status, 4);
    EXPECT_EQ(quiet.out, shown.out);
    EXPECT_EQ(quiet.err, "");
#endif
}

// The line fits the terminal it is drawn on, one column short of its width,
// the project's name shortened in the middle, and follows the terminal when
// its window is made narrower during the walk.
TEST(Progress, TheLineFitsTheTerminalAsItIsResized) {
#ifdef _WIN32
    GTEST_SKIP() << "the pseudo-terminal is made with POSIX calls";
#else
    const test_support::TempDir dir;
    const fs::path project = dir / std::string(64, 'p');
    fs::create_directory(project);
    // Long enough to be drawn a few times after the first draw, at a
    // second, however fast the walk.
    write_slow_loop(project / "dir.ref", kSlowRecords);
    std::vector<std::string> argv = test_support::program_command(g_program);
    argv.push_back(utf8(project));
    const test_support::RunResult shown = test_support::run_with_terminal_stderr(
        argv, test_support::milliseconds{300'000}, {120, 70});
    EXPECT_EQ(shown.exit_status, 4);
    std::vector<std::string> draws; // between each \r and the next
    for (std::size_t at = shown.err.find('\r'); at != std::string::npos;) {
        const std::size_t end = shown.err.find('\r', at + 1);
        draws.push_back(shown.err.substr(
            at + 1, end == std::string::npos ? std::string::npos
                                             : end - at - 1));
        at = end;
    }
    // The first draw at 120 columns, the rest at 70, the clear among them.
    ASSERT_GE(draws.size(), 3U) << "no draw after the resize: " << shown.err;
    EXPECT_LE(draws.front().size(), 119U) << draws.front();
    EXPECT_NE(draws.front().find("..."), std::string::npos) << draws.front();
    int narrow = 0;
    for (std::size_t i = 1; i < draws.size(); ++i) {
        EXPECT_LE(draws[i].size(), 69U) << draws[i];
        narrow += draws[i].find("...") != std::string::npos ? 1 : 0;
    }
    EXPECT_GE(narrow, 1) << "nothing drawn at the new width";
#endif
}

// --- descriptors
// --------------------------------------------------------------

// Every project is reported under a descriptor limit that a stream or a
// descriptor left open per project would soon exhaust.
TEST(Descriptors, NoneIsLeftOpenPerProject) {
#ifdef _WIN32
    GTEST_SKIP() << "descriptor limits are POSIX's";
#else
    const test_support::TempDir dir;
    std::vector<std::string> projects;
    std::string expected;
    for (int i = 0; i < 12; ++i) {
        const fs::path project = dir / fs::path("p").concat(std::to_string(i));
        fs::create_directory(project);
        // Odd ones hold a record file, even ones a folder of that name.
        if (i % 2 == 1) {
            test_support::write_file(project / "dir.ref", kRepairable);
            expected += utf8(project) + ": " + kWouldCut + "\n";
        } else {
            fs::create_directory(project / "dir.ref");
            expected += utf8(project) +
                        ": dir.ref is a folder, not a regular file\n";
        }
        projects.push_back(utf8(project));
    }
    test_support::DeepFolder deep(dir.path(), 4200);
    deep.write("dir.ref", kRepairable);
    projects.insert(projects.begin(), deep.path().string());
    expected = deep.path().string() + ": " + kWouldCut + "\n" + expected;

    // Three standard streams, and five to spare.
    const Outcome outcome = run_check(projects, "ulimit -n 8 &&");
    EXPECT_EQ(outcome.out, expected);
    EXPECT_EQ(outcome.status, 1 | 8);
    EXPECT_EQ(outcome.err, "");
#endif
}

#ifndef _WIN32
// The traced calls of a run, a line each, from the trace strace wrote.
std::vector<std::string> trace_lines(const fs::path& trace) {
    std::ifstream in(trace);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// How many of `lines` hold `text`.
int lines_with(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<int>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        }));
}

// Expects each text to be in as many of `lines` as it is paired with.
void expect_lines_with(
    const std::vector<std::string>& lines,
    const std::vector<std::pair<std::string, int>>& counts) {
    for (const auto& [text, count] : counts) {
        EXPECT_EQ(lines_with(lines, text), count) << text;
    }
}

// Whether this kernel looks a path up whole with no link followed
// (openat2, Linux 5.6), asked of it directly.
bool kernel_has_openat2() {
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    const long opened = syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how);
    if (opened < 0) {
        return false;
    }
    close(static_cast<int>(opened));
    return true;
}

// Makes the projects p0 to p3 in `folder`, the third with a folder where
// its record file should be, and adds them to `argv`; chain_check's lines
// for them.
std::string four_projects(const fs::path& folder,
                          std::vector<std::string>& argv) {
    std::string expected;
    for (int i = 0; i < 4; ++i) {
        const fs::path project = folder / std::string("p").append(
                                              std::to_string(i));
        fs::create_directory(project);
        if (i == 2) {
            fs::create_directory(project / "dir.ref");
        } else {
            test_support::write_file(project / "dir.ref", kRepairable);
        }
        argv.push_back(utf8(project));
        expected +=
            utf8(project) + ": " +
            (i == 2 ? "dir.ref is a folder, not a regular file" : kWouldCut) +
            "\n";
    }
    return expected;
}
#endif

// A project with no link anywhere on its way is found by one call, the
// whole path looked up by the kernel with every link refused; where that
// finds anything but a regular file of one name, the walk name by name
// judges it and words what it found.
TEST(Descriptors, AProjectWithNoLinkOnItsWayIsFoundInOneCall) {
#ifdef _WIN32
    GTEST_SKIP() << "the trace is strace's";
#else
    if (!kernel_has_openat2()) {
        GTEST_SKIP() << "this kernel has no openat2: every path is walked";
    }
    const test_support::TempDir dir;
    fs::create_directories(dir / "upper" / "lower");
    std::vector<std::string> argv = traced_opens(dir / "trace", {});
    std::string expected = four_projects(dir / "upper" / "lower", argv);
    const test_support::RunResult result =
        test_support::run(argv, "", kTimeout);
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.exit_status, 1 | 8);
    const std::vector<std::string> lines = trace_lines(dir / "trace");
    for (int i = 0; i < 4; ++i) {
        const std::string path =
            "\"" + utf8(dir / "upper" / "lower" / ("p" + std::to_string(i))) +
            "/dir.ref\"";
        EXPECT_EQ(lines_with(lines, "openat2(AT_FDCWD, " + path), 1) << path;
    }
    // Only the folder in place of the file was walked to, name by name.
    expect_lines_with(lines, {{"RESOLVE_NO_SYMLINKS", 4},
                              {"\"lower\"", 1},
                              {"\"p2\"", 1},
                              {"\"p1\"", 0}});
#endif
}

// Every descriptor that either program opens and holds while it walks is
// closed on exec, the record file's and the folder of its own descriptors
// in /proc that it keeps for the run among them: a program that the process started (or a hook of the
// system's) would inherit none. Looked at from outside, with the program
// stopped inside its walk.
TEST(Descriptors, EveryOneHeldDuringTheWalkIsClosedOnExec) {
#ifdef _WIN32
    GTEST_SKIP() << "descriptor flags are POSIX's";
#else
    const test_support::TempDir dir;
    const test_support::MidWalkCase& c = test_support::kMidWalkCases[1];
    test_support::write_mid_walk_file(c, dir / "dir.ref");
    for (const fs::path& program : {g_program, g_repair}) {
        SCOPED_TRACE(program.filename().string());
        std::vector<std::string> argv = test_support::program_command(program);
        argv.push_back(utf8(dir.path()));
        test_support::ChildProcess child(test_support::held_at_start(argv));
        child.close_stdin();
        const std::string fds = "/proc/" + std::to_string(child.pid()) + "/fd";
        const std::string folder = fs::canonical(dir.path()).string();
        std::vector<std::string> inherited;
        bool proc_fds_held = false;
        const std::string not_stopped = test_support::while_stopped_mid_walk(
            child.pid(), dir / "dir.ref", test_support::mid_walk_sign(c),
            [&] {
                for (const auto& entry : fs::directory_iterator(fds)) {
                    const std::string number = entry.path().filename();
                    std::error_code error;
                    const fs::path target = fs::read_symlink(entry, error);
                    proc_fds_held = proc_fds_held || target == fds;
                    // What the program opened itself; the test's runner may
                    // hand it descriptors of its own.
                    if (target != fds &&
                        target.string().rfind(folder, 0) != 0) {
                        continue;
                    }
                    std::ifstream info("/proc/" + std::to_string(child.pid()) +
                                       "/fdinfo/" + number);
                    std::string key;
                    std::string flags;
                    while (info >> key >> flags && key != "flags:") {
                    }
                    // The flags in octal, O_CLOEXEC among them.
                    if ((std::stoul(flags, nullptr, 8) & O_CLOEXEC) == 0) {
                        inherited.push_back(number + " " + target.string());
                    }
                }
            },
            std::chrono::seconds(60));
        ASSERT_TRUE(child.wait_for_exit(std::chrono::seconds(120)).has_value());
        ASSERT_EQ(not_stopped, "");
        EXPECT_EQ(inherited, std::vector<std::string>{});
        EXPECT_EQ(proc_fds_held, kernel_has_openat2() &&
                                     test_support::program_command(program)
                                             .size() == 1)
            << "the folder of the program's descriptors was not held";
    }
#endif
}

#ifndef _WIN32
// A program's command as a test wraps it (in a shell, without /proc, as
// another user).
using Wrap = std::function<std::vector<std::string>(
    const std::vector<std::string>& command)>;

// Runs chain_check and then chain_truncate on `projects`, each command as
// `wrap` makes it of the program's own: chain_check must say that each
// would be cut (status 1), chain_truncate must exit 0, and each of `files`
// must then hold the repaired file.
void expect_cut_then_repaired(const Wrap& wrap,
                              const std::vector<std::string>& projects,
                              const std::vector<fs::path>& files) {
    std::vector<std::string> check =
        wrap(test_support::program_command(g_program));
    check.insert(check.end(), projects.begin(), projects.end());
    const test_support::RunResult checked =
        test_support::run(check, "", kTimeout);
    std::string expected;
    for (const std::string& project : projects) {
        expected.append(project).append(": ").append(kWouldCut).append("\n");
    }
    EXPECT_EQ(checked.out, expected) << checked.err;
    EXPECT_EQ(checked.exit_status, 1);
    std::vector<std::string> repair =
        wrap(test_support::program_command(g_repair));
    repair.insert(repair.end(), projects.begin(), projects.end());
    EXPECT_EQ(test_support::run(repair, "", kTimeout).exit_status, 0);
    for (const fs::path& file : files) {
        EXPECT_EQ(test_support::read_file(file), test_support::kRepaired)
            << file;
    }
}
#endif

// Under a limit of five descriptors, the folder of the program's own
// descriptors that it keeps takes the last one, and opening the judged file
// through it finds none free: the program lets the folder go and opens the
// file by its path instead, for every project. (Under a limit of four it
// cannot keep the folder at all.)
TEST(Descriptors, TheKeptFolderOfDescriptorsGivesWayWhenNoneIsFree) {
#ifdef _WIN32
    GTEST_SKIP() << "descriptor limits are POSIX's";
#else
    if (!kernel_has_openat2() ||
        test_support::program_command(g_program).size() > 1) {
        GTEST_SKIP() << "no openat2 here, or an emulator that needs "
                        "descriptors of its own: no folder of descriptors "
                        "is kept";
    }
    const test_support::TempDir dir;
    std::vector<std::string> projects;
    std::vector<fs::path> files;
    for (const char* name : {"p0", "p1"}) {
        fs::create_directory(dir / name);
        test_support::write_file(dir / name / "dir.ref", kRepairable);
        projects.push_back(utf8(dir / name));
        files.push_back(dir / name / "dir.ref");
    }
    // Nothing but the standard streams below the limit: a descriptor that
    // the test's runner hands on would take the one left.
    const std::string limit =
        "exec 3<&- 4<&- 5<&- 6<&- 7<&- 8<&- 9<&- && ulimit -n 5 &&";
    expect_cut_then_repaired(
        [&](const std::vector<std::string>& command) {
            return test_support::in_shell(limit, command);
        },
        projects, files);
#endif
}

// Without /proc, root opens the judged file from the file system's handle
// of it, which is read on the folder's file system; a dir.ref mounted over
// its name from another file system is no file of the folder's, and is
// opened by its name instead (and kept, being the file judged).
TEST(Descriptors, WithoutProcAFileMountedOverItsNameIsOpenedByName) {
#ifdef _WIN32
    GTEST_SKIP() << "mounts are POSIX's";
#else
    if (const char* reason = test_support::cannot_hide_proc()) {
        GTEST_SKIP() << reason;
    }
    const test_support::TempDir dir;
    const test_support::Tmpfs here(dir / "here");
    const test_support::Tmpfs there(dir / "there");
    ASSERT_TRUE(here.mounted() && there.mounted())
        << std::strerror(here.error());
    fs::create_directory(dir / "here" / "project");
    test_support::write_file(dir / "here" / "project" / "dir.ref", {});
    test_support::write_file(dir / "there" / "file.ref", kRepairable);
    ASSERT_EQ(mount(utf8(dir / "there" / "file.ref").c_str(),
                    utf8(dir / "here" / "project" / "dir.ref").c_str(),
                    nullptr, MS_BIND, nullptr),
              0)
        << std::strerror(errno);
    expect_cut_then_repaired(test_support::without_proc,
                             {utf8(dir / "here" / "project")},
                             {dir / "there" / "file.ref"});
#endif
}

// A relative path is walked from the current folder, which the runner may
// have leave to search and not to read, as an administrator's tree often
// gives (mode 0311): the walk holds it only to look names up in it. Here
// the walk goes name by name, a link being on the way.
TEST(Descriptors, ARelativePathFromAFolderThatMayOnlyBeSearched) {
#ifdef _WIN32
    GTEST_SKIP() << "permission bits are POSIX's";
#else
    const test_support::TempDir dir;
    fs::create_directories(dir / "shut" / "project");
    test_support::write_file(dir / "shut" / "file.ref", kRepairable);
    fs::permissions(dir / "shut" / "file.ref",
                    fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::add);
    fs::create_symlink("../file.ref", dir / "shut" / "project" / "dir.ref");
    // Nobody may read it, its owner included (as root, the runner is
    // nobody, whom the bits bind).
    fs::permissions(dir / "shut", fs::perms::owner_write |
                                      fs::perms::owner_exec |
                                      fs::perms::group_exec |
                                      fs::perms::others_exec);
    const std::string enter = "cd '" + utf8(dir / "shut") + "' &&";
    expect_cut_then_repaired(
        [&](const std::vector<std::string>& command) {
            return test_support::as_non_root(
                test_support::in_shell(enter, command));
        },
        {"project"}, {dir / "shut" / "file.ref"});
#endif
}

// Projects reached through a link, which are walked name by name: the
// folders above them are looked up once a run, not once a project, and
// each project is still judged from there on.
TEST(Descriptors, TheFoldersAboveTheProjectsAreLookedUpOnce) {
#ifdef _WIN32
    GTEST_SKIP() << "the trace is strace's";
#else
    const test_support::TempDir dir;
    // The runner's own link, which is followed, to the folder of it all.
    fs::create_directories(dir / "real" / "upper" / "lower");
    fs::create_directory_symlink("real", dir / "via");
    const fs::path top = dir / "via";
    std::vector<std::string> argv = traced_opens(dir / "trace", {});
    std::string expected = four_projects(top / "upper" / "lower", argv);
    // A project in another folder, and one back in the first.
    fs::create_directories(top / "other" / "q");
    test_support::write_file(top / "other" / "q" / "dir.ref", kRepairable);
    argv.push_back(utf8(top / "other" / "q"));
    argv.push_back(utf8(top / "upper" / "lower" / "p0"));
    expected += utf8(top / "other" / "q") + ": " + kWouldCut + "\n" +
                utf8(top / "upper" / "lower" / "p0") + ": " + kWouldCut + "\n";

    const test_support::RunResult result =
        test_support::run(argv, "", kTimeout);
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.exit_status, 1 | 8);
    const std::vector<std::string> lines = trace_lines(dir / "trace");
    // Each project's own file; the folders above the first four once, and
    // again after the other folder's project.
    expect_lines_with(lines, {{"\"dir.ref\"", 6},
                              {"\"p1\"", 1},
                              {"\"other\"", 1},
                              {"\"upper\"", 2},
                              {"\"lower\"", 2}});
#endif
}

// Another user's link among the folders above the projects refuses every
// project under it, not only the first one that the walk went through.
TEST(Descriptors, AFolderRefusedOnTheWayIsRefusedForEveryProject) {
#ifdef _WIN32
    GTEST_SKIP() << "folder links of other users are POSIX's";
#else
    if (geteuid() != 0) {
        GTEST_SKIP() << "not root, so no link can be given to another user";
    }
    const test_support::TempDir dir;
    fs::create_directories(dir / "real" / "p0");
    fs::create_directories(dir / "real" / "p1");
    test_support::write_file(dir / "real" / "p0" / "dir.ref", kRepairable);
    test_support::write_file(dir / "real" / "p1" / "dir.ref", kRepairable);
    fs::create_directory_symlink(dir / "real", dir / "theirs");
    ASSERT_EQ(lchown((dir / "theirs").c_str(), kOtherUser, kOtherUser), 0);
    const std::string refused =
        ": a folder on the way to dir.ref is a symbolic link of another "
        "user's, not followed\n";
    const std::vector<std::string> projects{
        utf8(dir / "theirs" / "p0"), utf8(dir / "theirs" / "p1"),
        utf8(dir / "real" / "p0"), utf8(dir / "theirs" / "p1")};
    const Outcome outcome = run_check(projects);
    EXPECT_EQ(outcome.out, projects[0] + refused + projects[1] + refused +
                               projects[2] + ": " + kWouldCut + "\n" +
                               projects[3] + refused);
#endif
}


// Projects refused once their file is open, a locked file and another
// user's link, each close what they opened: under the same limit, the sixth
// is still judged as the first was.
TEST(Descriptors, NoneIsLeftOpenByARefusal) {
#ifdef _WIN32
    GTEST_SKIP() << "descriptor limits are POSIX's";
#else
    const test_support::TempDir dir;
    fs::create_directory(dir / "locked");
    test_support::write_file(dir / "locked" / "dir.ref", kRepairable);
    const test_support::LockHolder holder(
        dir / "locked" / "dir.ref", test_support::LockKind::flock_exclusive);
    const std::vector<std::string> locked(6, utf8(dir / "locked"));
    std::string expected;
    for (const std::string& project : locked) {
        expected += project + ": dir.ref is locked by another program\n";
    }
    EXPECT_EQ(run_check(locked, "ulimit -n 8 &&").out, expected);

    if (geteuid() != 0) {
        GTEST_SKIP() << "not root, so no link can be given to another user";
    }
    test_support::write_file(dir / "mine.ref", kRepairable);
    std::vector<std::string> linked;
    expected.clear();
    for (int i = 0; i < 6; ++i) {
        const fs::path project = dir / fs::path("p").concat(std::to_string(i));
        fs::create_directory(project);
        fs::create_symlink(dir / "mine.ref", project / "dir.ref");
        ASSERT_EQ(lchown((project / "dir.ref").c_str(), kOtherUser, kOtherUser),
                  0);
        linked.push_back(utf8(project));
        expected += utf8(project) + ": " + kForeignLink + "\n";
    }
    EXPECT_EQ(run_check(linked, "ulimit -n 8 &&").out, expected);
#endif
}

// A path longer than the system takes in one call is opened one name at a
// time, and its last name is held to the same rule for links.
TEST(Descriptors, AnotherUsersLinkAtTheEndOfADeepPath) {
#ifdef _WIN32
    GTEST_SKIP() << "the deep folders of Windows are the long-path cases";
#else
    if (geteuid() != 0) {
        GTEST_SKIP() << "not root, so no link can be given to another user";
    }
    const test_support::TempDir dir;
    test_support::write_file(dir / "mine.ref", kRepairable);
    test_support::DeepFolder deep(dir.path(), 4800);
    deep.link("dir.ref", utf8(dir / "mine.ref"), kOtherUser);

    const Outcome outcome = run_check({deep.path().string()});
    EXPECT_EQ(outcome.out, deep.path().string() + ": " + kForeignLink + "\n");
    EXPECT_EQ(outcome.status, 8);
    EXPECT_EQ(test_support::read_file(dir / "mine.ref"), kRepairable);
#endif
}

// The folders on the project's own path are bound by the kernel's count of
// links, whether the path is opened whole or one name at a time: 40 links
// of a folder to itself are followed, 41 are not.
TEST(Descriptors, LinksOnTheProjectsPathAreCountedAsTheKernelCounts) {
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links need a privilege on Windows";
#else
    const test_support::TempDir dir;
    fs::create_directory(dir / "d");
    test_support::write_file(dir / "d" / "dir.ref", kRepairable);
    fs::create_symlink(".", dir / "d" / "s");
    for (const int links : {40, 41}) {
        SCOPED_TRACE(std::to_string(links) + " links");
        std::string project = utf8(dir / "d");
        for (int i = 0; i < links; ++i) {
            project += "/s";
        }
        // Twice in a run: the second walk starts from the folder the first
        // reached, with the links it took to get there still counted.
        const Outcome outcome = run_check({project, project});
        const std::string line =
            project + ": " +
            (links == 40 ? kWouldCut
                         : std::string("cannot read dir.ref: Too many "
                                       "levels of symbolic links")) +
            "\n";
        EXPECT_EQ(outcome.out, line + line);
        EXPECT_EQ(outcome.status, links == 40 ? 1 : 8);
    }
#endif
}

// With standard input closed, descriptor 0 is free for the record file or a
// folder on the way, short path or deep.
TEST(Descriptors, StandardInputClosed) {
#ifdef _WIN32
    GTEST_SKIP() << "closing a descriptor in a shell is POSIX's";
#else
    const test_support::TempDir dir;
    test_support::write_file(dir / "dir.ref", kRepairable);
    test_support::DeepFolder deep(dir.path(), 4200);
    deep.write("dir.ref", kRepairable);
    const std::string says = ": " + kWouldCut + "\n";

    const Outcome outcome =
        run_check({utf8(dir.path()), deep.path().string()}, "exec <&-;");
    EXPECT_EQ(outcome.out,
              utf8(dir.path()) + says + deep.path().string() + says);
    EXPECT_EQ(outcome.status, 1);
#endif
}

// --- names ------------------------------------------------------------------

TEST(Names, NotUtf8OnPosixIsQuotedInTextAndReplacedInJson) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows names are UTF-16; see UnicodeOnWindows";
#else
    const test_support::TempDir dir;
    const std::string project = dir.path().string() + "/caf\xe9";
    fs::create_directory(project);
    test_support::write_file(fs::path(project) / "dir.ref", kRepairable);

    EXPECT_EQ(run_check({project}).out,
              "$'" + dir.path().string() + "/caf\\xe9': " + kWouldCut + "\n");
    const std::string shown = dir.path().string() + "/caf\xef\xbf\xbd";
    const std::string json = run_check({"--json", project}).out;
    EXPECT_EQ(json.rfind(R"({"project":")" + shown + R"(","file":")" + shown +
                             R"(/dir.ref","verdict":"cut")",
                         0),
              0U)
        << json;
#endif
}

// A name that would forge a report line or drive the terminal is quoted, on
// standard output and standard error alike.
TEST(Names, ControlCharactersAreQuotedAndForgeNoLine) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows names hold no line ends or escapes";
#else
    const test_support::TempDir dir;
    const std::string forged =
        "x: sound, 64 bytes: record 0 ends an empty chain\ny";
    fs::create_directory(dir / forged);
    test_support::write_file(dir / forged / "dir.ref", kRepairable);

    const Outcome outcome = run_check({(dir / forged).string()});
    EXPECT_EQ(outcome.out,
              "$'" + dir.path().string() +
                  "/x: sound, 64 bytes: record 0 ends an empty chain\\ny': " +
                  kWouldCut + "\n");
    EXPECT_EQ(std::count(outcome.out.begin(), outcome.out.end(), '\n'), 1);

    const Outcome option = run_check({"--\x1b[2J"});
    EXPECT_EQ(option.status, 16);
    EXPECT_EQ(
        option.err.rfind("chain_check: unrecognized option $'--\\e[2J'\n", 0),
        0U)
        << option.err;
#endif
}

TEST(Names, UnicodeOnWindowsIsWrittenAsUtf8) {
#ifndef _WIN32
    GTEST_SKIP() << "a Windows name is UTF-16 on the command line";
#else
    const test_support::TempDir dir;
    const fs::path project =
        dir / fs::path(u8"\u03c0\u03c1\u03bf\u03b5\u03ba\u03c4");
    fs::create_directory(project);
    test_support::write_file(project / "dir.ref", kRepairable);

    EXPECT_EQ(run_check({utf8(project)}).out,
              console_text(utf8(project) + ": " + kWouldCut + "\n"));
    const std::string json = run_check({"--json", utf8(project)}).out;
    EXPECT_EQ(json.rfind(R"({"project":)" + quoted(utf8(project)), 0), 0U)
        << json;
#endif
}

// A project whose dir.ref names a named pipe or a device by its form is
// refused by that name, before anything is opened: a pipe that a server
// here offers is never opened as its client (the pipe, asked without
// waiting, is still listening for its first), and no device is touched.
TEST(Names, PipesAndDevicesAreRefusedByName) {
#ifndef _WIN32
    GTEST_SKIP() << "named pipes and kept device names are Windows'";
#else
    const test_support::TempDir dir;
    const std::string pipe_folder = R"(\\.\pipe\chain_check_test_)" +
                                    std::to_string(GetCurrentProcessId());
    const test_support::ServedPipe pipe(pipe_folder + R"(\dir.ref)");
    ASSERT_TRUE(pipe.valid());
    const std::string pipe_says = "dir.ref is a named pipe, not a regular file";
    const std::string device_says =
        "the path of dir.ref names a device, not a file";
    struct Row {
        std::string project;
        std::string says;
        std::string shown; // as cmd reads it back, where it is quoted
    };
    for (const Row& row : std::vector<Row>{
             {pipe_folder, pipe_says, ""},
             {R"(\\.\PhysicalDrive0)", device_says, ""},
             {R"(\\?\GLOBALROOT\Device\Null)", device_says,
              R"("\\?\GLOBALROOT\Device\Null")"},
             {utf8(dir / "NUL"), device_says, ""},
             {utf8(dir / "con.txt"), device_says, ""},
             {"COM1", device_says, ""},
         }) {
        SCOPED_TRACE(row.project);
        const Outcome outcome = run_check({row.project});
        EXPECT_EQ(outcome.out,
                  console_text((row.shown.empty() ? row.project : row.shown) +
                               ": " + row.says + "\n"));
        EXPECT_EQ(outcome.status, 8);
        const Outcome json = run_check({"--json", row.project});
        EXPECT_NE(json.out.find(R"("reason":"not_regular")"), std::string::npos)
            << json.out;
    }
    EXPECT_TRUE(pipe.never_opened()) << "a client opened the pipe";
#endif
}

// Windows takes no device names in a path of the long form, nor in a folder
// above a path's last part: folders named NUL and CON.txt made through the
// long form, and a project in a folder under NUL, are checked as any other.
TEST(Names, KeptNamesAreFoldersWhereWindowsTakesThemForFolders) {
#ifndef _WIN32
    GTEST_SKIP() << "kept device names are Windows'";
#else
    const test_support::TempDir dir;
    const std::string long_root = R"(\\?\)" + utf8(dir.path());
    struct Row {
        std::vector<std::string> folders; // made in turn in dir
        std::string project;
        std::string shown; // as cmd reads it back
    };
    for (const Row& row : std::vector<Row>{
             {{"NUL"}, long_root + R"(\NUL)", "\"" + long_root + R"(\NUL")"},
             {{"CON.txt"},
              long_root + R"(\CON.txt)",
              "\"" + long_root + R"(\CON.txt")"},
             {{"NUL", R"(NUL\proj)"}, utf8(dir.path()) + R"(\NUL\proj)", ""},
         }) {
        SCOPED_TRACE(row.project);
        // Made through the long form, where the names are a folder's, one
        // folder at a time.
        const auto long_path = [&long_root](const std::string& folder) {
            std::string path = long_root;
            path += '\\';
            path += folder;
            return path;
        };
        std::string made;
        for (const std::string& folder : row.folders) {
            made = long_path(folder);
            static_cast<void>(
                CreateDirectoryW(fs::u8path(made).wstring().c_str(), nullptr));
        }
        test_support::write_file(fs::u8path(made + R"(\dir.ref)"), kRepairable);
        ASSERT_EQ(test_support::read_file(fs::u8path(made + R"(\dir.ref)")),
                  kRepairable)
            << "the folder could not be made";
        const Outcome outcome = run_check({row.project});
        EXPECT_EQ(outcome.out,
                  console_text((row.shown.empty() ? row.project : row.shown) +
                               ": " + kWouldCut + "\n"));
        // Taken away through the long form too: the temporary folder's own
        // removal would name them as devices.
        static_cast<void>(
            DeleteFileW(fs::u8path(made + R"(\dir.ref)").wstring().c_str()));
        std::for_each(row.folders.rbegin(), row.folders.rend(),
                      [&long_path](const std::string& folder) {
                          static_cast<void>(RemoveDirectoryW(
                              fs::u8path(long_path(folder)).wstring().c_str()));
                      });
    }
#endif
}

TEST(Names, FolderDeeperThanThePathLimit) {
#ifdef _WIN32
    GTEST_SKIP() << "the deep folders of Windows are the long-path cases";
#else
    const test_support::TempDir dir;
    test_support::DeepFolder deep(dir.path(), 4200);
    deep.write("dir.ref", kRepairable);

    const Outcome outcome = run_check({deep.path().string()});
    EXPECT_EQ(outcome.out, deep.path().string() + ": " + kWouldCut + "\n");
    EXPECT_EQ(deep.read("dir.ref"), kRepairable);
#endif
}

// --- wildcards on Windows ---------------------------------------------------

// cmd.exe hands * and ? over as typed; chain_check.exe expands them itself.
TEST(Wildcards, ExpandIntoTheMatchingFoldersOnWindows) {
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
    const Outcome matched = run_check({"proj?"});
    const Outcome unmatched = run_check({"nomatch*"});
    fs::current_path(saved);

    // In the order the folder lists them, which the test does not fix.
    std::vector<std::string> lines;
    std::istringstream text(matched.out);
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    const std::string says = ": " + kWouldCut + "\r";
    EXPECT_EQ(lines,
              (std::vector<std::string>{"proj1" + says, "proj2" + says}));
    EXPECT_EQ(matched.status, 1);
    EXPECT_EQ(unmatched.out, console_text("\"nomatch*\": no such folder\n"));
    EXPECT_EQ(unmatched.status, 8);
#endif
}

// Only the words the user did not quote are patterns: "proj?" quoted is
// the folder of that name, which is not there. /? is the help, quoted or
// not, where the root of the drive holds a one-letter folder that it would
// match as a pattern.
TEST(Wildcards, QuotedWordsAndTheHelpSwitchAreNoPatterns) {
#ifndef _WIN32
    GTEST_SKIP() << "a POSIX shell expands patterns before the program starts";
#else
    const test_support::TempDir dir;
    fs::create_directory(dir / "proj1");
    test_support::write_file(dir / "proj1" / "dir.ref", kRepairable);
    const test_support::RootLetterFolder letter(dir.path());
    ASSERT_FALSE(letter.path().empty())
        << "no one-letter folder could be made at " << dir.path().root_path();
    test_support::write_file(letter.path() / "dir.ref", kRepairable);
    const fs::path saved = fs::current_path();
    fs::current_path(dir.path());
    const Outcome quoted_pattern =
        run_check({test_support::typed_verbatim("\"proj?\"")});
    const Outcome help = run_check({"/?"});
    const Outcome quoted_help =
        run_check({test_support::typed_verbatim("\"/?\"")});
    fs::current_path(saved);

    EXPECT_EQ(quoted_pattern.out, console_text("\"proj?\": no such folder\n"));
    EXPECT_EQ(quoted_pattern.status, 8);
    for (const Outcome* run : {&help, &quoted_help}) {
        EXPECT_EQ(run->status, 0);
        EXPECT_EQ(run->out.rfind(console_text(kUsageStart), 0), 0U) << run->out;
    }
#endif
}

// --- a report that cannot be written --------------------------------------

TEST(WriteError, IsReportedWithBitEight) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no /dev/full";
#else
    const test_support::TempDir dir;
    test_support::write_file(dir / "dir.ref", kRepairable);
    // Standard output on a device that is always full.
    struct Row {
        std::vector<std::string> arguments;
        int status;
    };
    // A line longer than the stream's buffer goes out in one write that
    // fails outright.
    test_support::DeepFolder deep(dir.path(), 4800);
    deep.write("dir.ref", kRepairable);
    for (const Row& row :
         std::vector<Row>{{{utf8(dir.path())}, 1 | 8},
                          {{deep.path().string()}, 1 | 8},
                          {{"--json", utf8(dir.path())}, 1 | 8},
                          {{"--help"}, 8},
                          {{"--version"}, 8}}) {
        const Outcome result = run_check(row.arguments, ">/dev/full");
        EXPECT_EQ(result.status, row.status) << row.arguments.front();
        EXPECT_EQ(result.err,
                  "chain_check: write error: No space left on device\n");
    }
    // A file past the file-size limit: the write fails, and is told so,
    // instead of SIGXFSZ ending the program.
    const Outcome limited = run_check(
        {utf8(dir.path())}, "ulimit -f 0 && exec >'" + utf8(dir / "out") + "' &&");
    EXPECT_EQ(limited.status, 1 | 8);
    EXPECT_EQ(limited.err, "chain_check: write error: File too large\n");
#endif
}

// --- a file that another program holds locked -------------------------------

class LockedFile : public testing::TestWithParam<test_support::LockCase> {};

#ifndef _WIN32
const std::string kLocked = "dir.ref is locked by another program";

// What chain_check says while another process holds the file as `held`
// says, `words` after the project; and that it leaves nothing of its own.
void expect_in_use(test_support::LockKind held, const std::string& words,
                   bool proc_hidden) {
    const test_support::TempDir dir;
    test_support::write_file(dir / "dir.ref", kRepairable);
    const std::string project = utf8(dir.path());
    {
        const test_support::LockHolder holder(dir / "dir.ref", held);
        const Outcome outcome = run_check({project}, "", proc_hidden);
        EXPECT_EQ(outcome.out, project + ": " + words + "\n");
        EXPECT_EQ(outcome.status, 8);
        const Outcome json = run_check({"--json", project}, "", proc_hidden);
        EXPECT_NE(json.out.find(R"("verdict":"unreadable","reason":"in_use",)"),
                  std::string::npos)
            << json.out;
    }
    // Nothing of chain_check's own is left behind: a lock of every kind can
    // be taken after it ran.
    for (const test_support::LockCase& kind : test_support::kLockCases) {
        EXPECT_NO_THROW(test_support::LockHolder(dir / "dir.ref", kind.kind));
    }
    EXPECT_EQ(run_check({project}, "", proc_hidden).status, 1);
}
#endif

TEST_P(LockedFile, IsReportedInUseAndKeepsNoLockOfItsOwn) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows programs are not held back by locks here";
#else
    expect_in_use(GetParam().kind, kLocked, false);
#endif
}

// Without /proc, as with it: the kernel is asked, and nothing is kept.
TEST_P(LockedFile, IsReportedInUseWithoutProc) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows programs are not held back by locks here";
#else
    if (const char* reason = test_support::cannot_hide_proc()) {
        GTEST_SKIP() << reason;
    }
    expect_in_use(GetParam().kind, kLocked, true);
#endif
}

INSTANTIATE_TEST_SUITE_P(Kinds, LockedFile,
                         testing::ValuesIn(test_support::kLockCases),
                         test_support::CaseName());

// --- a file another Windows program holds ---------------------------------

// What chain_check says of kRepairable, spelled out: the table below is made
// before other files' constants are.
constexpr const char* kWouldCutRepairable =
    "would cut 1,000 bytes to 512: a chain of 2 links ends at record 7; "
    "none of the 8 records cut links to another";

// On Windows, another program that holds the record file, in each way a
// program can: open for writing, open with a share mode that lets no
// writer (or no reader) in, locked, or mapped, it is left alone by the
// repair and reported in use, chain_check and the repair agreeing; open for
// reading only, sharing writers in, it is repaired under that program's
// eyes. A read-only mapping, which Windows shows to no open and no lock, is
// the one way chain_check cannot tell: it says what it would do, and the
// repair, refused the cut, leaves the file whole. Once that program lets
// go, the repair goes through.
// `mode` is file_holder's, `says` what follows "<project>: ". (The rows are
// read on Windows alone.)
struct HeldCase {
    const char* name;
    const char* mode;         // cppcheck-suppress unusedStructMember
    const char* says;         // cppcheck-suppress unusedStructMember
    int status;               // cppcheck-suppress unusedStructMember
    bool repaired_while_held; // cppcheck-suppress unusedStructMember
};
void PrintTo(const HeldCase& row, std::ostream* out) {
    *out << row.name;
}

class HeldByAWindowsProgram : public testing::TestWithParam<HeldCase> {};

TEST_P(HeldByAWindowsProgram, IsLeftAloneAndReportedInUse) {
#ifndef _WIN32
    GTEST_SKIP() << "Windows share modes and byte-range locks; POSIX has its "
                    "own LockedFile and OpenElsewhere rows";
#else
    const HeldCase& row = GetParam();
    const test_support::TempDir dir;
    test_support::write_file(dir / "dir.ref", kRepairable);
    const std::string project = utf8(dir.path());
    {
        test_support::ChildProcess holder(
            {utf8(test_support::program_beside(g_argv0, "file_holder")),
             row.mode, utf8(dir / "dir.ref")});
        ASSERT_TRUE(holder.wait_for_stdout("ready", kTimeout))
            << holder.stdout_text();
        const Outcome check = run_check({project});
        EXPECT_EQ(check.out, console_text(project + ": " + row.says + "\n"));
        EXPECT_EQ(check.status, row.status);
        std::vector<std::string> argv = test_support::program_command(g_repair);
        argv.push_back(project);
        EXPECT_EQ(test_support::run(argv, "", kTimeout).exit_status, 0);
        holder.close_stdin();
        EXPECT_EQ(holder.wait_for_exit(kTimeout), 0);
    }
    // What the repair left, read once the holder has let go: some holders
    // let no reader in.
    EXPECT_EQ(test_support::read_file(dir / "dir.ref"),
              row.repaired_while_held ? test_support::kRepaired : kRepairable);
    std::vector<std::string> argv = test_support::program_command(g_repair);
    argv.push_back(project);
    EXPECT_EQ(test_support::run(argv, "", kTimeout).exit_status, 0);
    EXPECT_EQ(test_support::read_file(dir / "dir.ref"), test_support::kRepaired);
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Holds, HeldByAWindowsProgram,
    testing::Values(
        HeldCase{"OpenForWriting", "write",
                 "dir.ref is open in another program", 8, false},
        HeldCase{"OpenForReadingOnly", "read", kWouldCutRepairable, 1, true},
        HeldCase{"OpenForReadingDenyingWriters", "read_denying_writers",
                 "dir.ref is open in another program", 8, false},
        HeldCase{"OpenForWritingDenyingWriters", "write_denying_writers",
                 "dir.ref is open in another program", 8, false},
        HeldCase{"OpenForReadingDenyingDeletion", "read_denying_deletion",
                 kWouldCutRepairable, 1, true},
        HeldCase{"OpenForWritingDenyingDeletion", "write_denying_deletion",
                 "dir.ref is open in another program", 8, false},
        HeldCase{"OpenForReadingSharingNothing", "read_alone",
                 "dir.ref is open in another program", 8, false},
        HeldCase{"OpenSharingDeletionOnly", "deletion_alone",
                 "dir.ref is open in another program", 8, false},
        HeldCase{"LockedShared", "lock_shared",
                 "dir.ref is locked by another program", 8, false},
        HeldCase{"LockedExclusive", "lock_exclusive",
                 "dir.ref is locked by another program", 8, false},
        HeldCase{"MappedForWriting", "map",
                 "dir.ref is open in another program", 8, false},
        HeldCase{"MappedForWritingHandleKept", "map_kept",
                 "dir.ref is open in another program", 8, false},
        // A read-only mapping shows in no open and no lock: chain_check
        // cannot tell, and the repair finds it when the cut is refused.
        HeldCase{"MappedReadOnly", "map_read", kWouldCutRepairable, 1,
                 false},
        HeldCase{"MappedReadOnlyHandleKept", "map_read_kept",
                 kWouldCutRepairable, 1, false}),
    test_support::CaseName());

// A Windows program that cuts the file while chain_check walks a chain that
// jumps about, read out of views of the file: Windows refuses the cut as
// long as the views are mapped (ERROR_USER_MAPPED_FILE, which the program
// retries), so the walk reads the file whole, says so, and lets its views
// go once done, when the cut goes through: the file is as the other
// program left it. A run where the cut came before the walk had mapped its
// views tells nothing, and is made again; one of five must show a refusal.
TEST(HeldByAWindowsProgram, ACutDuringAWalkOutOfViewsWaitsForTheWalk) {
#ifndef _WIN32
    GTEST_SKIP() << "on POSIX another program's cut goes through: "
                    "CutUnderTheWalk";
#else
    const test_support::TempDir dir;
    const std::string project = utf8(dir.path());
    constexpr std::int32_t kRecords = 1 << 20;
    constexpr std::int64_t size = std::int64_t{kRecords} * 64;
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        test_support::write_file(
            dir / "dir.ref",
            test_support::record_bytes(
                size, test_support::chain_far_apart(kRecords, 0)));
        test_support::ChildProcess check(
            [&] {
                std::vector<std::string> argv =
                    test_support::program_command(g_program);
                argv.push_back(project);
                return argv;
            }());
        check.close_stdin();
        test_support::ChildProcess cutter(
            {utf8(test_support::program_beside(g_argv0, "file_holder")),
             "cutter", utf8(dir / "dir.ref")});
        cutter.close_stdin();
        ASSERT_EQ(cutter.wait_for_exit(test_support::milliseconds(60'000)), 0)
            << cutter.stdout_text();
        const std::optional<int> status =
            check.wait_for_exit(test_support::milliseconds(60'000));
        EXPECT_EQ(fs::file_size(dir / "dir.ref"),
                  static_cast<std::uintmax_t>(size / 2));
        if (cutter.stdout_text() == "refused 0\r\n" ||
            cutter.stdout_text() == "refused 0\n") {
            continue; // cut before the walk had its views
        }
        EXPECT_EQ(status, 0);
        EXPECT_EQ(check.stdout_text().rfind(project + ": sound, 67,108,864 "
                                                      "bytes: ",
                                            0),
                  0U)
            << check.stdout_text() << " / " << cutter.stdout_text();
        return;
    }
    FAIL() << "the cut was never refused: the walk never had its views";
#endif
}

// A record file of a shuffled chain through `records` records, ending at
// the last one it visits, and 100 stray bytes behind the file's last
// record: a cut, after a walk that takes a while.
[[maybe_unused]] test_support::bytes shuffled_chain_to_cut(std::int32_t records) {
    std::vector<std::int32_t> order(static_cast<std::size_t>(records - 1));
    std::iota(order.begin(), order.end(), 1);
    std::mt19937 engine(5); // NOLINT(cert-msc32-c,cert-msc51-cpp)
    std::shuffle(order.begin(), order.end(), engine);
    std::vector<test_support::Link> links{{0, order.front()}};
    for (std::size_t i = 0; i + 1 < order.size(); ++i) {
        links.push_back({order[i], order[i + 1]});
    }
    links.push_back({order.back(), 0});
    return test_support::record_bytes(std::int64_t{records} * 64 + 100, links);
}

// A program that looks at the file may hold it for an instant, as
// chain_check's own look does: a lock over every byte, an open that shuts
// writers out, an open for writing data. Such looks, over and over beside
// the repair, make it skip no file: it asks again past the instant. The
// holder here holds 20 ms of every 22, so that a repair's first ask meets
// a hold nine times in ten; that the holder itself was refused while the
// repair held the file for its walk shows that the two ran at once.
class LookedAtByAWindowsProgram : public testing::TestWithParam<const char*> {};

TEST_P(LookedAtByAWindowsProgram, OverAndOverMakesTheRepairSkipNothing) {
#ifndef _WIN32
    GTEST_SKIP() << "Windows share modes and byte-range locks";
#else
    // A walk of some 262,144 links: long enough to be met.
    constexpr std::int32_t kRecords = 1 << 18;
    const test_support::bytes file = shuffled_chain_to_cut(kRecords);
    const test_support::bytes repaired(file.begin(),
                                       file.end() - 100);
    const std::string holder_program =
        utf8(test_support::program_beside(g_argv0, "file_holder"));
    int refused = 0;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const test_support::TempDir dir;
        test_support::write_file(dir / "dir.ref", file);
        test_support::ChildProcess holder(
            {holder_program, GetParam(), utf8(dir / "dir.ref")});
        ASSERT_TRUE(holder.wait_for_stdout("ready", kTimeout))
            << holder.stdout_text();
        std::vector<std::string> argv = test_support::program_command(g_repair);
        argv.push_back(utf8(dir.path()));
        EXPECT_EQ(test_support::run(argv, "", test_support::milliseconds{300'000})
                      .exit_status,
                  0);
        holder.close_stdin();
        ASSERT_EQ(holder.wait_for_exit(kTimeout), 0) << holder.stdout_text();
        const std::string said = holder.stdout_text();
        const std::size_t at = said.find(" refused ");
        ASSERT_NE(at, std::string::npos) << said;
        refused += std::stoi(said.substr(at + 9));
        EXPECT_TRUE(test_support::read_file(dir / "dir.ref") == repaired)
            << "the repair skipped the file: " << said;
    }
    EXPECT_GT(refused, 0) << "the holder never met the repair";
#endif
}

INSTANTIATE_TEST_SUITE_P(Looks, LookedAtByAWindowsProgram,
                         testing::Values("blink_lock", "blink_denying_writers",
                                         "blink_writer"),
                         [](const testing::TestParamInfo<const char*>& row) {
                             return std::string(row.param).substr(6);
                         });

// A Windows program that opens the file for writing while the repair walks a
// long chain is refused (a sharing violation, which it retries), and once
// let in, what it writes stays: the repair's cut came first. A run where
// the writer got in before the repair opened the file tells nothing, and
// is made again; one of five must show the writer refused.
TEST(HeldByAWindowsProgram, AWriterDuringTheWalkIsRefusedAndKeepsWhatItWrites) {
#ifndef _WIN32
    GTEST_SKIP() << "Windows share modes";
#else
    // A shuffled chain through 1,048,576 records and stray bytes: a cut.
    constexpr std::int32_t kRecords = 1 << 20;
    const std::int64_t whole = std::int64_t{kRecords} * 64;
    const test_support::bytes file = shuffled_chain_to_cut(kRecords);
    test_support::bytes repaired(file.begin(), file.begin() + whole);
    for (const char c : std::string("WXYZ")) {
        repaired.push_back(static_cast<std::uint8_t>(c));
    }
    const std::string holder =
        utf8(test_support::program_beside(g_argv0, "file_holder"));
    int met = 0;
    for (int attempt = 0; attempt < 5 && met == 0; ++attempt) {
        const test_support::TempDir dir;
        test_support::write_file(dir / "dir.ref", file);
        std::vector<std::string> argv = test_support::program_command(g_repair);
        argv.push_back(utf8(dir.path()));
        test_support::ChildProcess repair(argv);
        repair.close_stdin();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        test_support::ChildProcess writer(
            {holder, "writer", utf8(dir / "dir.ref")});
        writer.close_stdin();
        ASSERT_EQ(writer.wait_for_exit(test_support::milliseconds(60'000)), 0)
            << writer.stdout_text();
        ASSERT_EQ(repair.wait_for_exit(test_support::milliseconds(60'000)), 0);
        const std::string said = writer.stdout_text();
        if (said.rfind("refused 0", 0) == 0) {
            continue; // in before the repair: nothing to tell
        }
        ASSERT_EQ(said.rfind("refused ", 0), 0U) << said;
        ++met;
        const test_support::bytes now = test_support::read_file(dir / "dir.ref");
        EXPECT_TRUE(now == repaired)
            << "the repair's cut and the writer's bytes are not both there: "
            << now.size() << " bytes, after " << said;
    }
    EXPECT_EQ(met, 1) << "the writer never met the repair";
#endif
}

// --- a file that another program cuts short under the walk ----------------

class CutUnderTheWalk
    : public testing::TestWithParam<test_support::MidWalkCase> {};

// Another program cuts the file while chain_check walks it, through each
// way the stream reads (test_support::cut_mid_walk proves the cut came
// inside the walk): the file is reported as one that could not be read, as
// in any build, with the length its walk began with; the run goes on to
// the next project, and the file keeps the length the other program gave
// it.
TEST_P(CutUnderTheWalk, IsReportedUnreadableAndTheRunGoesOn) {
#ifdef _WIN32
    GTEST_SKIP() << "a file open elsewhere is not cut short on Windows";
#else
    const test_support::MidWalkCase& c = GetParam();
    const test_support::TempDir dir;
    const std::string cut = utf8(dir / "cut");
    const std::string next = utf8(dir / "next");
    fs::create_directory(cut);
    fs::create_directory(next);
    test_support::write_file(dir / "next" / "dir.ref", kRepairable);
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "in JSON" : "in text");
        const std::int64_t size =
            test_support::write_mid_walk_file(c, dir / "cut" / "dir.ref");
        std::vector<std::string> argv =
            test_support::program_command(g_program);
        if (json) {
            argv.emplace_back("--json");
        }
        argv.insert(argv.end(), {cut, next});
        test_support::ChildProcess child(test_support::held_at_start(argv));
        child.close_stdin();
        const std::string not_cut = test_support::cut_mid_walk(
            child.pid(), dir / "cut" / "dir.ref", test_support::mid_walk_sign(c),
            test_support::mid_walk_cut_length(c), std::chrono::seconds(60));
        EXPECT_EQ(child.wait_for_exit(std::chrono::seconds(120)), 9)
            << child.stderr_text();
        ASSERT_EQ(not_cut, "");
        if (json) {
            const std::string out = child.stdout_text();
            EXPECT_EQ(out.substr(0, out.find('\n') + 1),
                      R"({"project":)" + quoted(cut) + R"(,"file":)" +
                          quoted(cut + "/dir.ref") +
                          R"(,"verdict":"unreadable","reason":"cannot_read",)"
                          R"("length":)" +
                          std::to_string(size) +
                          R"(,"links":null,"last":null,"highest":null,)"
                          R"("new_length":null,"record":null,"link":null,)"
                          R"("loop_start":null,"loop_length":null,)"
                          R"("cut_records":null,"cut_linked":null,)"
                          R"("stray_start":null,"stray_links":null,)"
                          R"("stray_end":null,"stray_last":null,)"
                          R"("stray_loop_start":null})"
                          "\n");
            EXPECT_NE(out.find(R"({"project":)" + quoted(next) +
                               R"(,"file":)" + quoted(next + "/dir.ref") +
                               R"(,"verdict":"cut")"),
                      std::string::npos)
                << out;
        } else {
            std::string expected = cut;
            expected.append(": cannot read dir.ref\n")
                .append(next)
                .append(": ")
                .append(kWouldCut)
                .append("\n");
            EXPECT_EQ(child.stdout_text(), expected);
        }
        EXPECT_EQ(fs::file_size(dir / "cut" / "dir.ref"),
                  static_cast<std::uintmax_t>(
                      test_support::mid_walk_cut_length(c)));
    }
    EXPECT_EQ(test_support::read_file(dir / "next" / "dir.ref"), kRepairable);
#endif
}

INSTANTIATE_TEST_SUITE_P(Cuts, CutUnderTheWalk,
                         testing::ValuesIn(test_support::kMidWalkCases),
                         test_support::CaseName());
INSTANTIATE_TEST_SUITE_P(CutPart, CutUnderTheWalk,
                         testing::Values(test_support::kCutPartCase),
                         test_support::CaseName());

// --- what a cut would take ------------------------------------------------

// A chain of four records, 0 -> 1 -> 2 -> 3, in a file of 1,000 records.
constexpr std::int64_t kTailFileSize = 64'000;
test_support::bytes four_record_chain() {
    return test_support::record_bytes(256,
                                      test_support::chain_in_file_order(3, 0));
}

// The records of `tail` (from record 4 of a file of `records` records) whose
// link names a record of the file: counted here from the bytes themselves.
std::int64_t linked_in(const test_support::bytes& tail, std::int64_t records) {
    std::int64_t linked = 0;
    for (std::size_t at = 4; at + 4 <= tail.size(); at += 64) {
        const auto link = static_cast<std::int32_t>(
            std::uint32_t{tail[at]} | std::uint32_t{tail[at + 1]} << 8 |
            std::uint32_t{tail[at + 2]} << 16 |
            std::uint32_t{tail[at + 3]} << 24);
        linked += link > 0 && link < records ? 1 : 0;
    }
    return linked;
}

// Behind a chain, the litter a repair exists for (zeros, or bytes of no
// meaning) is told from records that still link to others; a sparse file's
// holes, zeros too, are passed over unread, which no run could read within
// the deadline otherwise: a TiB of them.
TEST(WhatACutTakes, LitterAndHolesAreToldFromRecordsStillLinked) {
    const test_support::TempDir dir;
    const std::string project = utf8(dir.path());
    const fs::path file = dir / "dir.ref";
    const std::string keeps =
        "would cut 64,000 bytes to 256: a chain of 3 links ends at record 3; ";

    // Zeros written out, not a hole.
    test_support::bytes zeros = four_record_chain();
    zeros.resize(kTailFileSize, 0);
    test_support::write_file(file, zeros);
    Outcome outcome = run_check({project});
    EXPECT_EQ(outcome.out,
              console_text(project + ": " + keeps +
                           "none of the 996 records cut links to another\n"));
    EXPECT_EQ(outcome.status, 1);

    // Random bytes, none of whose links happens to name a record.
    test_support::bytes random = four_record_chain();
    // The same tail in every run.
    std::mt19937 generator(38); // NOLINT(cert-msc32-c,cert-msc51-cpp)
    std::uniform_int_distribution<int> byte(0, 255);
    test_support::bytes tail(kTailFileSize - 256);
    std::generate(tail.begin(), tail.end(),
                  [&] { return static_cast<std::uint8_t>(byte(generator)); });
    ASSERT_EQ(linked_in(tail, 1000), 0) << "the tail would not be litter";
    random.insert(random.end(), tail.begin(), tail.end());
    test_support::write_file(file, random);
    outcome = run_check({project});
    EXPECT_EQ(outcome.out,
              console_text(project + ": " + keeps +
                           "none of the 996 records cut links to another\n"));
    EXPECT_EQ(outcome.status, 1);

    // The rest of a chain of 1,048,576 records (64 MiB) behind record 0,
    // read as a large file is, followed in the same pass.
    std::vector<test_support::Link> rest =
        test_support::chain_in_file_order((1 << 20) - 1, 0);
    rest.push_back({0, 0});
    test_support::write_file(file,
                             test_support::record_bytes(64 << 20, rest));
    outcome = run_check({project});
    EXPECT_EQ(outcome.out,
              console_text(project +
                           ": would cut 67,108,864 bytes to 64: record 0 ends "
                           "an empty chain; 1,048,574 of the 1,048,575 "
                           "records cut link to others (from record 1, a "
                           "chain of 1,048,574 links ends at record "
                           "1,048,575)\n"));
    EXPECT_EQ(outcome.status, 1 | 2);

#ifndef _WIN32
    // A TiB, whose first record is its only data.
    constexpr std::int64_t kTiB = std::int64_t{1} << 40;
    test_support::write_sparse_record_file(file, kTiB, {{0, 0}});
    outcome = run_check({project});
    EXPECT_EQ(outcome.out,
              project + ": would cut 1,099,511,627,776 bytes to 64: record 0 "
                        "ends an empty chain; none of the 17,179,869,183 "
                        "records cut links to another\n");
    EXPECT_EQ(outcome.status, 1);

    // Data far behind a hole is read: a record there links to another, in
    // a hole, which reads as zeros and ends the stray chain.
    test_support::write_sparse_record_file(
        file, kTiB, {{0, 0}, {2'000'000'000, 2'100'000'000}});
    outcome = run_check({project});
    EXPECT_EQ(outcome.out,
              project + ": would cut 1,099,511,627,776 bytes to 64: record 0 "
                        "ends an empty chain; 1 of the 17,179,869,183 "
                        "records cut links to another (from record "
                        "2,000,000,000, a chain of 1 link ends at record "
                        "2,100,000,000)\n");
    EXPECT_EQ(outcome.status, 1 | 2);

    // Data past record 2^31, which no link can name, read where it lies: a
    // record of it links to record 1, in the hole behind record 0.
    test_support::write_sparse_record_file(file, kTiB, {{0, 0}});
    {
        std::array<std::uint8_t, 8> far_record{};
        far_record[4] = 1; // its link, low byte first: record 1
        const int descriptor = open(file.c_str(), O_WRONLY);
        ASSERT_GE(descriptor, 0);
        ASSERT_EQ(pwrite(descriptor, far_record.data(), far_record.size(),
                         std::int64_t{3'000'000'000} * 64),
                  static_cast<ssize_t>(far_record.size()));
        ASSERT_EQ(close(descriptor), 0);
    }
    outcome = run_check({project});
    EXPECT_EQ(outcome.out,
              project + ": would cut 1,099,511,627,776 bytes to 64: record 0 "
                        "ends an empty chain; 1 of the 17,179,869,183 "
                        "records cut links to another (from record "
                        "3,000,000,000, a chain of 1 link ends at record "
                        "1)\n");
    EXPECT_EQ(outcome.status, 1 | 2);
#endif
}

// COLUMNS set to a width in this process, and so in the programs it starts,
// for as long as the object lives.
class ColumnsSet {
  public:
    explicit ColumnsSet(const char* columns) { put(columns); }
    ~ColumnsSet() { put(""); }
    ColumnsSet(const ColumnsSet&) = delete;
    ColumnsSet& operator=(const ColumnsSet&) = delete;
    ColumnsSet(ColumnsSet&&) = delete;
    ColumnsSet& operator=(ColumnsSet&&) = delete;

  private:
    // An empty value takes the variable away.
    static void put(const char* columns) {
#ifdef _WIN32
        ASSERT_EQ(_putenv_s("COLUMNS", columns), 0);
#else
        ASSERT_EQ(*columns == '\0' ? unsetenv("COLUMNS")
                                   : setenv("COLUMNS", columns, 1),
                  0);
#endif
    }
};

// The picture under each line, into a pipe at the width COLUMNS gives, and
// on a terminal at its own width, in colour unless NO_COLOR says no.
TEST(WhatACutTakes, MapIsDrawnUnderEachLine) {
    const test_support::TempDir dir;
    fs::create_directory(dir / "lost");
    fs::create_directory(dir / "sound");
    test_support::bytes lost = test_support::record_bytes(
        kTailFileSize, test_support::chain_in_file_order(999, 0));
    lost[3 * 64 + 4] = 0; // record 3 links to 3 -> 0: the chain ends there
    test_support::write_file(dir / "lost" / "dir.ref", lost);
    test_support::write_file(dir / "sound" / "dir.ref",
                             test_support::record_bytes(
                                 640, {{0, 5}, {5, 9}, {9, 0}}));
    const std::string lost_project = utf8(dir / "lost");
    const std::string sound_project = utf8(dir / "sound");
    const std::string lost_line =
        lost_project +
        ": would cut 64,000 bytes to 256: a chain of 3 links ends at record "
        "3; 995 of the 996 records cut link to others (from record 4, a chain "
        "of 995 links ends at record 999)\n";
    const std::string sound_line =
        sound_project +
        ": sound, 640 bytes: a chain of 2 links ends at record 9\n";

    // The lost file's row holds its cells, one of them on the chain.
    struct Row {
        const char* columns;
        std::size_t lost_cells;
        const char* lost_legend;
        const char* sound_legend;
    };
    for (const Row& row : {
             Row{"40", 36,
                 "  + cut, still linked\n"
                 "  a cell: 27-28 records\n",
                 "  # on the chain   - kept, off the chain\n"
                 "  a cell: 1 record\n"},
             Row{"200", 196,
                 "  + cut, still linked   a cell: 5-6 records\n",
                 "  # on the chain   - kept, off the chain   a cell: 1 "
                 "record\n"},
         }) {
        SCOPED_TRACE(std::string(row.columns) + " columns");
        std::string drawn = lost_line;
        // The first cell holds the chain and the first records cut, and
        // shows those.
        drawn.append("  [")
            .append(row.lost_cells, '+')
            .append("]\n   ^ cut from record 4 on\n")
            .append(row.lost_legend)
            .append(sound_line)
            .append("  [#----#---#]\n")
            .append(row.sound_legend);
        const ColumnsSet columns(row.columns);
        const Outcome outcome =
            run_check({"--map", lost_project, sound_project});
        EXPECT_EQ(outcome.out, console_text(drawn));
        EXPECT_EQ(outcome.status, 1 | 2);
    }
    for (const std::string other : {"--json", "--names", "-z"}) {
        const Outcome outcome = run_check({"--map", other, lost_project});
        EXPECT_EQ(outcome.status, 16) << other;
        EXPECT_EQ(outcome.out, "");
    }

#ifndef _WIN32
    // A terminal of 30 columns: the picture takes 29, in colour.
    const std::string red = "\x1b[1;31m";
    const std::string off = "\x1b[0m";
    std::string coloured = lost_line;
    coloured.append("  [")
        .append(red)
        .append(25, '+')
        .append(off)
        .append("]\n   ^ cut from record 4 on\n  ")
        .append(red)
        .append("+")
        .append(off)
        .append(" cut, still linked\n  a cell: 40 records\n");
    std::string plain = lost_line;
    plain.append("  [")
        .append(25, '+')
        .append("]\n   ^ cut from record 4 on\n  + cut, still linked\n"
                "  a cell: 40 records\n");
    // Colour where the terminal names itself as one that shows it, unless
    // NO_COLOR holds a value.
    struct Setting {
        const char* environment;
        bool colour;
    };
    for (const Setting& setting : {
             Setting{"export TERM=xterm; unset NO_COLOR;", true},
             Setting{"export TERM=xterm NO_COLOR=1;", false},
             Setting{"export TERM=xterm NO_COLOR=;", true},
             Setting{"export TERM=dumb; unset NO_COLOR;", false},
             Setting{"export TERM=; unset NO_COLOR;", false},
             Setting{"unset TERM NO_COLOR;", false},
         }) {
        SCOPED_TRACE(setting.environment);
        std::vector<std::string> argv = test_support::in_shell(
            setting.environment, test_support::program_command(g_program));
        argv.insert(argv.end(), {"--map", lost_project});
        const test_support::RunResult shown =
            test_support::run_with_terminal_stdout(argv, kTimeout, {30, 0});
        EXPECT_EQ(shown.exit_status, 1 | 2);
        EXPECT_EQ(shown.out, setting.colour ? coloured : plain);
    }
#endif
}

// Into a pipe the picture takes the width that COLUMNS names, 80 where it
// names none, and never fewer than 20 columns or more than 1,000: the
// picture's row is the cells and the four columns around them.
TEST(WhatACutTakes, MapTakesTheWidthColumnsNamesHeldBetween20And1000) {
    const test_support::TempDir dir;
    test_support::bytes lost = test_support::record_bytes(
        kTailFileSize, test_support::chain_in_file_order(999, 0));
    lost[3 * 64 + 4] = 0;
    test_support::write_file(dir / "dir.ref", lost);
    struct Row {
        const char* columns;
        std::size_t cells;
    };
    for (const Row& row : {
             Row{"60", 56},
             Row{"20", 16},
             Row{"19", 16},
             Row{"1", 16},
             Row{"1000", 996},
             Row{"5000", 996},
             Row{"40x", 76},
             Row{"x40", 76},
             Row{"0", 76},
             Row{"", 76},
         }) {
        SCOPED_TRACE(std::string("COLUMNS=") + row.columns);
        const ColumnsSet columns(row.columns);
        const std::string out = run_check({"--map", utf8(dir.path())}).out;
        const std::size_t row_start = out.find("\n  [");
        ASSERT_NE(row_start, std::string::npos) << out;
        const std::size_t row_end = out.find('\n', row_start + 1);
        std::string picture = out.substr(row_start + 1, row_end - row_start - 1);
        if (!picture.empty() && picture.back() == '\r') {
            picture.pop_back(); // a Windows console's line end
        }
        EXPECT_EQ(picture.rfind("  [", 0), 0U) << picture;
        EXPECT_EQ(picture.back(), ']') << picture;
        EXPECT_EQ(picture.size(), row.cells + 4) << picture;
    }
}

// A sparse file's holes are drawn as holes, apart from the litter and the
// records still linked that data far behind them holds.
TEST(WhatACutTakes, HolesAreDrawnApartFromLitter) {
#ifdef _WIN32
    GTEST_SKIP() << "the test's sparse files are made with POSIX calls";
#else
    const test_support::TempDir dir;
    test_support::write_sparse_record_file(
        dir / "dir.ref", std::int64_t{1} << 40,
        {{0, 0}, {2'000'000'000, 2'100'000'000}});
    const ColumnsSet columns("40");
    const Outcome outcome = run_check({"--map", utf8(dir.path())});
    EXPECT_EQ(outcome.status, 1 | 2);
    EXPECT_EQ(outcome.out.substr(outcome.out.find('\n') + 1),
              "  [#___+" + std::string(31, '_') +
                  "]\n"
                  "   ^ cut from record 1 on\n"
                  "  # on the chain   + cut, still linked\n"
                  "  _ cut, a hole\n"
                  "  a cell: 477,218,588-477,218,589 records\n");
#endif
}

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

    static_cast<void>(run_check({utf8(dir.path())}).out);
    EXPECT_TRUE(writer.waiting()) << "chain_check released the writer";
    EXPECT_EQ(writer.read_all(), "the writer's data");
#endif
}

// --- a file that another program has open ---------------------------------

class OpenElsewhere : public testing::TestWithParam<test_support::LockCase> {};

TEST_P(OpenElsewhere, IsReportedInUse) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows programs are not held back by other programs";
#else
    expect_in_use(GetParam().kind, "dir.ref is open in another program", false);
#endif
}

INSTANTIATE_TEST_SUITE_P(Kinds, OpenElsewhere,
                         testing::ValuesIn(test_support::kOpenCases),
                         test_support::CaseName());

// A program that holds a lease on its file and never gives it up stalls
// nothing and is not disturbed: each file is told open elsewhere at once,
// where the open would otherwise wait the kernel's lease-break time, 45 s
// a folder, as the repair meets it; with /proc and without, by root, and
// by a user who may take no lease, to whom the kernel's table of locks
// shows it. Where that table can be read, no lease is broken, a write
// lease neither, which any open would break: the file is found leased
// before it is opened.
TEST(LeaseHeldElsewhere, IsReportedAtOnceInEveryFolder) {
#ifdef _WIN32
    GTEST_SKIP() << "leases are Linux's";
#else
    for (const bool not_root : {false, true}) {
        for (const bool proc_hidden : {false, true}) {
            if (proc_hidden && test_support::cannot_hide_proc() != nullptr) {
                continue;
            }
            // Without /proc nothing shows a user who may take no lease that
            // another program holds one (see chain_check(1)).
            if (not_root && (geteuid() != 0 || proc_hidden)) {
                continue;
            }
            SCOPED_TRACE(proc_hidden ? "without /proc" : "with /proc");
            SCOPED_TRACE(not_root ? "by another user" : "by the files' owner");
            const test_support::TempDir dir;
            const test_support::HeldProjects held =
                test_support::held_projects(
                    dir.path(), kRepairable,
                    {test_support::LockKind::lease_write,
                     test_support::LockKind::lease_read,
                     test_support::LockKind::lease_write});
            std::vector<std::string> projects;
            std::vector<fs::path> files;
            std::string expected;
            for (const fs::path& project : held.projects) {
                projects.push_back(utf8(project));
                files.push_back(project / "dir.ref");
                expected +=
                    utf8(project) + ": dir.ref is open in another program\n";
            }
            ASSERT_EQ(test_support::leases_breaking(files),
                      std::vector<std::string>{});
            const Outcome outcome =
                run_check(projects, "", proc_hidden, not_root);
            EXPECT_EQ(outcome.out, expected);
            EXPECT_EQ(outcome.status, 8);
            if (!proc_hidden) {
                EXPECT_EQ(test_support::leases_breaking(files),
                          std::vector<std::string>{})
                    << "chain_check broke another program's lease";
            }
            const Outcome json = run_check({"--json", projects.front()}, "",
                                           proc_hidden, not_root);
            EXPECT_NE(
                json.out.find(R"("verdict":"unreadable","reason":"in_use",)"),
                std::string::npos)
                << json.out;
        }
    }
#endif
}

// --- on btrfs --------------------------------------------------------------

// On btrfs, where stat gives a subvolume's device and the kernel's table of
// locks the file system's, a user who may take no lease still sees another
// program's flock and leases: each file is reported in use, as the repair
// leaves it, and no lease is broken.
TEST(OnBtrfs, LocksAndLeasesAreSeenByAUserWhoMayTakeNone) {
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
        {test_support::LockKind::flock_exclusive,
         test_support::LockKind::lease_read,
         test_support::LockKind::lease_write});
    std::vector<std::string> projects;
    std::vector<fs::path> files;
    for (const fs::path& project : held.projects) {
        projects.push_back(utf8(project));
        files.push_back(project / "dir.ref");
    }
    const Outcome outcome = run_check(projects, "", false, true);
    EXPECT_EQ(outcome.out,
              projects[0] + ": dir.ref is locked by another program\n" +
                  projects[1] + ": dir.ref is open in another program\n" +
                  projects[2] + ": dir.ref is open in another program\n");
    EXPECT_EQ(outcome.status, 8);
    EXPECT_EQ(test_support::leases_breaking(files, btrfs.table_device()),
              std::vector<std::string>{});
#endif
}

// A runner who may take no lease asks the kernel's table of locks about
// every project: it is read once in the run, not once a project, again only
// for a lock it shows on a later file, and still tells the locked file
// among the others.
TEST(LockedFile, TheLockTableIsNotReadOnceAProject) {
#ifdef _WIN32
    GTEST_SKIP() << "the table of locks is Linux's";
#else
    if (geteuid() != 0) {
        GTEST_SKIP() << "not root, so no runner without a lease can be had";
    }
    const test_support::TempDir dir;
    std::vector<std::string> argv =
        traced_opens(dir / "trace", {"/usr/bin/setpriv", "--reuid=65534",
                                     "--regid=65534", "--clear-groups", "--"});
    std::string expected;
    for (int i = 0; i < 5; ++i) {
        const fs::path project = dir / ("p" + std::to_string(i));
        fs::create_directory(project);
        test_support::write_file(project / "dir.ref", test_support::kRepaired);
        argv.push_back(utf8(project));
        expected += utf8(project) +
                    (i == 3 ? std::string(": ") + kLocked
                            : ": sound, 512 bytes: a chain of 2 links ends "
                              "at record 7") +
                    "\n";
    }
    const test_support::LockHolder holder(dir / "p3" / "dir.ref",
                                          test_support::LockKind::flock_shared);
    const test_support::RunResult result = test_support::run(argv, "", kTimeout);
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.exit_status, 8);
    const std::vector<std::string> lines = trace_lines(dir / "trace");
    const int table_opens = lines_with(lines, "\"/proc/locks\"");
    const int record_opens = lines_with(lines, "dir.ref\"");
    EXPECT_GE(record_opens, 5) << "the trace saw no project";
    // Once for the first project, and once more for the locked one, whose
    // lock the table read for another file showed; each again only where
    // it came in several reads, which other programs' locks (a suite beside
    // this one) can make it: up to eight reads each, none for the projects
    // that hold no lock.
    EXPECT_GE(table_opens, 2);
    EXPECT_LE(table_opens, 16);
#endif
}

// The run's table of locks, read for the first project, shows a lease on
// a file that is then let go and moved into the next project, inode number
// and all: that project's file is not taken for one that another program
// has open, since the table is read again before its lease is believed.
TEST(LockedFile, ALeaseOnAFileGoneSinceIsNotTheNextFileOfItsInode) {
#ifdef _WIN32
    GTEST_SKIP() << "the table of locks is Linux's";
#else
    if (geteuid() != 0) {
        GTEST_SKIP() << "not root, so no runner without a lease can be had";
    }
    const test_support::TempDir dir;
    fs::create_directory(dir / "p0");
    test_support::write_file(dir / "p0" / "dir.ref", test_support::kRepaired);
    test_support::write_file(dir / "leased", test_support::kRepaired);
    std::optional<test_support::LockHolder> lease;
    lease.emplace(dir / "leased", test_support::LockKind::lease_read);
    std::vector<std::string> argv =
        test_support::as_non_root(test_support::program_command(g_program));
    argv.emplace_back("--files0-from=-");
    test_support::ChildProcess child(argv);
    const std::string sound = ": sound, 512 bytes: a chain of 2 links ends at "
                              "record 7\n";
    const std::string first = utf8(dir / "p0");
    child.write_stdin(first + std::string(1, '\0'));
    ASSERT_TRUE(child.wait_for_stdout(first + sound, kTimeout))
        << child.stdout_text();
    lease.reset();
    fs::create_directory(dir / "p1");
    fs::rename(dir / "leased", dir / "p1" / "dir.ref");
    const std::string second = utf8(dir / "p1");
    child.write_stdin(second + std::string(1, '\0'));
    child.close_stdin();
    EXPECT_EQ(child.wait_for_exit(kTimeout), 0);
    EXPECT_EQ(child.stdout_text(), first + sound + second + sound);
#endif
}

// A table of locks longer than a page comes in several reads, between
// which another program's changes can make the kernel skip an entry: it is
// read again until two reads in a row agree, eight times at most, also
// where the first read shows the first file held, since it may
// have skipped the lock of a file after it, and what the reads list
// together is believed.
TEST(LockedFile, ATableInSeveralReadsIsReadAgain) {
#ifdef _WIN32
    GTEST_SKIP() << "the table of locks is Linux's";
#else
    if (geteuid() != 0) {
        GTEST_SKIP() << "not root, so no runner without a lease can be had";
    }
    const test_support::TempDir dir;
    // Another process with 200 flocks, some 10 KiB of the table.
    fs::create_directory(dir / "locks");
    std::array<int, 2> told{};
    ASSERT_EQ(pipe(told.data()), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        close(told[0]);
        for (int i = 0; i < 200; ++i) {
            const std::string name =
                utf8(dir / "locks" / std::to_string(i));
            const int file = open(name.c_str(), O_RDONLY | O_CREAT, 0600);
            if (file < 0 || flock(file, LOCK_SH | LOCK_NB) != 0) {
                _exit(1);
            }
        }
        const char ready = 'r';
        if (write(told[1], &ready, 1) != 1) {
            _exit(1);
        }
        pause(); // until the test ends it
        _exit(0);
    }
    close(told[1]);
    const std::unique_ptr<const pid_t, void (*)(const pid_t*)> end_holder(
        &holder, [](const pid_t* pid) {
            kill(*pid, SIGKILL);
            int status = 0;
            waitpid(*pid, &status, 0);
        });
    char ready = 0;
    ASSERT_EQ(read(told[0], &ready, 1), 1) << "the holder took no locks";
    close(told[0]);
    std::ifstream locks("/proc/locks");
    std::size_t table_size = 0;
    for (std::string line; std::getline(locks, line);) {
        table_size += line.size() + 1;
    }
    ASSERT_GT(table_size, 4096U) << "the table fits in one read";

    for (const char* project : {"locked", "p"}) {
        fs::create_directory(dir / project);
        test_support::write_file(dir / project / "dir.ref", kRepairable);
        fs::permissions(dir / project / "dir.ref", fs::perms::others_write,
                        fs::perm_options::add);
    }
    // A lease, the kind looked for first.
    const test_support::LockHolder lease(dir / "locked" / "dir.ref",
                                         test_support::LockKind::lease_read);
    for (const bool first_locked : {false, true}) {
        SCOPED_TRACE(first_locked ? "the first file held" : "no file held");
        std::vector<std::string> argv = traced_opens(
            dir / "trace", test_support::as_non_root({}));
        std::string expected;
        if (first_locked) {
            argv.push_back(utf8(dir / "locked"));
            expected =
                utf8(dir / "locked") + ": dir.ref is open in another program\n";
        }
        argv.push_back(utf8(dir / "p"));
        expected += utf8(dir / "p") + ": " + kWouldCut + "\n";
        const test_support::RunResult result =
            test_support::run(argv, "", kTimeout);
        EXPECT_EQ(result.out, expected);
        // Twice, or more where other programs' locks (a suite beside this
        // one) change it meanwhile.
        const int table_opens =
            lines_with(trace_lines(dir / "trace"), "\"/proc/locks\"");
        EXPECT_GE(table_opens, 2);
        EXPECT_LE(table_opens, 8);
    }
#endif
}

// A record lock held by a process outside chain_check's pid namespace,
// whose table of locks does not list it: asked of the kernel, it is still
// this file's lock, for root and for a runner who may take no lease.
TEST(LockedFile, RecordLockHeldOutsideThePidNamespace) {
#ifdef _WIN32
    GTEST_SKIP() << "pid namespaces are Linux's";
#else
    if (geteuid() != 0) {
        GTEST_SKIP() << "not root, so no pid namespace can be made";
    }
    const test_support::TempDir dir;
    test_support::write_file(dir / "dir.ref", kRepairable);
    const std::string project = utf8(dir.path());
    const test_support::LockHolder holder(dir / "dir.ref",
                                          test_support::LockKind::fcntl_write);
    const std::string expected = project + ": " + kLocked + "\n";
    for (const bool as_nobody : {false, true}) {
        SCOPED_TRACE(as_nobody ? "as nobody" : "as root");
        std::vector<std::string> argv{"/usr/bin/unshare", "--pid", "--fork",
                                      "--mount-proc"};
        if (as_nobody) {
            argv.insert(argv.end(), {"/usr/bin/setpriv", "--reuid=65534",
                                     "--regid=65534", "--clear-groups", "--"});
        }
        // The namespace's table does not show the holder's lock. (It may
        // show others: an open file description's locks belong to no
        // process, and are listed in every namespace.)
        std::vector<std::string> table = argv;
        table.insert(table.end(), {"/bin/cat", "/proc/locks"});
        const test_support::RunResult listed =
            test_support::run(table, "", kTimeout);
        ASSERT_EQ(listed.exit_status, 0) << listed.err;
        struct stat status {};
        ASSERT_EQ(stat((dir / "dir.ref").c_str(), &status), 0);
        ASSERT_EQ(listed.out.find(":" + std::to_string(status.st_ino) + " "),
                  std::string::npos)
            << "the namespace shows the holder's lock: " << listed.out;

        const std::vector<std::string> command =
            test_support::program_command(g_program);
        argv.insert(argv.end(), command.begin(), command.end());
        argv.push_back(project);
        const test_support::RunResult result =
            test_support::run(argv, "", kTimeout);
        EXPECT_EQ(result.out, expected);
        EXPECT_EQ(result.exit_status, 8);
    }
#endif
}

// Another program that takes shared locks without waiting, over and over,
// as readers of a data file do, never finds the file locked by chain_check,
// which finds locks without taking any.
TEST(LockedFile, OthersLocksNeverFailWhileItRuns) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows programs are not held back by locks here";
#else
    const test_support::TempDir dir;
    test_support::write_file(dir / "dir.ref", kRepairable);
    const int file = open((dir / "dir.ref").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    test_support::LoopingChild locker(
        [file] {
            const bool locked = flock(file, LOCK_SH | LOCK_NB) == 0;
            static_cast<void>(flock(file, LOCK_UN));
            return locked;
        },
        false);
    const long before = locker.counts().done;
    for (int run = 0; run < 200; ++run) {
        EXPECT_EQ(run_check({utf8(dir.path())}).status, 8);
    }
    // The child counts on meanwhile, which cppcheck cannot see.
    const long after = locker.counts().done;
    // cppcheck-suppress duplicateExpression
    const long during = after - before;
    const test_support::LoopCounts counts = locker.stop();
    close(file);

    EXPECT_EQ(counts.failed, 0) << "of " << counts.done + counts.failed;
    EXPECT_GT(during, 0) << "the locker did not run beside chain_check";
#endif
}

// A lock is this file's only when it is on this file's device: two fresh
// file systems hand out the same inode numbers, and an flock on one's file
// is not one on the other's, which another program merely has open.
TEST(LockedFile, TheSameInodeOnAnotherFileSystemIsAnotherFile) {
#ifdef _WIN32
    GTEST_SKIP() << "mounts are POSIX's";
#else
    const test_support::TempDir dir;
    const test_support::Tmpfs locked_fs(dir / "locked");
    const test_support::Tmpfs open_fs(dir / "open");
    if (!locked_fs.mounted() || !open_fs.mounted()) {
        GTEST_SKIP() << "this process may not mount a file system: "
                     << std::strerror(locked_fs.error());
    }
    test_support::write_file(dir / "locked" / "dir.ref", kRepairable);
    test_support::write_file(dir / "open" / "dir.ref", kRepairable);
    struct stat locked {};
    struct stat open {};
    ASSERT_EQ(stat((dir / "locked" / "dir.ref").c_str(), &locked), 0);
    ASSERT_EQ(stat((dir / "open" / "dir.ref").c_str(), &open), 0);
    ASSERT_EQ(locked.st_ino, open.st_ino) << "the fixture needs one inode";
    ASSERT_NE(locked.st_dev, open.st_dev);

    const test_support::LockHolder lock(dir / "locked" / "dir.ref",
                                        test_support::LockKind::flock_exclusive);
    const test_support::LockHolder holder(
        dir / "open" / "dir.ref", test_support::LockKind::open_read_only);
    const std::string locked_project = utf8(dir / "locked");
    const std::string open_project = utf8(dir / "open");
    const Outcome outcome = run_check({locked_project, open_project});
    EXPECT_EQ(outcome.out, locked_project + ": " + kLocked + "\n" +
                               open_project +
                               ": dir.ref is open in another program\n");
    EXPECT_EQ(outcome.status, 8);
#endif
}

// --- a file the repair could not write ------------------------------------

// chain_check says what the repair could not do: a file it would cut or pad
// that the runner may not write, or that lies on a read-only file system,
// is not "would cut" but read_only, and the repair, run the same way,
// indeed leaves it as it is. A sound file stays sound.
TEST(ReadOnly, RunnerWhoMayNotWriteTheFile) {
#ifdef _WIN32
    GTEST_SKIP() << "permission bits are POSIX's";
#else
    struct Row {
        const char* name;
        test_support::bytes file;
        std::string says; // after "<project>: "
        int status;
        const char* json; // the verdict and reason in its JSON line
    };
    // A chain of one link that ends in record 1, of which 100 - 64 bytes
    // are there: padded to 128.
    const test_support::bytes short_last =
        test_support::record_bytes(100, {{0, 1}, {1, 0}});
    const std::vector<Row> rows{
        {"cut", kRepairable,
         "would cut 1,000 bytes to 512, but dir.ref cannot be written: "
         "Permission denied",
         8, R"("verdict":"unwritable","reason":"read_only",)"},
        {"pad", short_last,
         "would pad 100 bytes to 128 with zeros, but dir.ref cannot be "
         "written: Permission denied",
         8, R"("verdict":"unwritable","reason":"read_only",)"},
        {"sound", test_support::kRepaired,
         "sound, 512 bytes: a chain of 2 links ends at record 7", 0,
         R"("verdict":"sound","reason":null,)"},
    };
    const test_support::TempDir dir;
    std::vector<std::string> as_runner;
    if (geteuid() == 0) {
        // root writes any file: the programs run as another user, whom the
        // files do not belong to.
        as_runner = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                     "--clear-groups", "--"};
    }
    bool proc_hidden = false;
    const auto run_as_runner = [&as_runner, &proc_hidden](
                                   const fs::path& program,
                                   std::vector<std::string> args) {
        std::vector<std::string> argv = as_runner;
        const std::vector<std::string> command =
            test_support::program_command(program);
        argv.insert(argv.end(), command.begin(), command.end());
        argv.insert(argv.end(), args.begin(), args.end());
        if (proc_hidden) {
            argv = test_support::without_proc(argv);
        }
        return test_support::run(argv, "", kTimeout);
    };
    // Asked of the file itself, with /proc and without.
    std::vector<bool> ways{false};
    if (test_support::cannot_hide_proc() == nullptr) {
        ways.push_back(true);
    }
    for (const Row& row : rows) {
        for (const bool hidden : ways) {
            proc_hidden = hidden;
            SCOPED_TRACE(std::string(row.name) +
                         (hidden ? ", without /proc" : ", with /proc"));
            const fs::path project =
                dir / (std::string(row.name) + (hidden ? "-hidden" : ""));
            fs::create_directory(project);
            test_support::write_file(project / "dir.ref", row.file);
            fs::permissions(project / "dir.ref", fs::perms::owner_read |
                                                     fs::perms::group_read |
                                                     fs::perms::others_read);

            const test_support::RunResult check =
                run_as_runner(g_program, {utf8(project)});
            EXPECT_EQ(check.out, utf8(project) + ": " + row.says + "\n");
            EXPECT_EQ(check.exit_status, row.status);
            const test_support::RunResult json =
                run_as_runner(g_program, {"--json", utf8(project)});
            EXPECT_NE(json.out.find(row.json), std::string::npos) << json.out;
            EXPECT_EQ(json.exit_status, row.status);

            EXPECT_EQ(run_as_runner(g_repair, {utf8(project)}).exit_status, 0);
            EXPECT_EQ(test_support::read_file(project / "dir.ref"), row.file);
        }
    }
#endif
}

// A project folder, or one above it, that the runner may not search: said
// so, with the folder's path, and not taken for a file that cannot be read;
// the repair leaves it. Reached through a symbolic link, the folder is the
// one the link led to.
TEST(Messages, AFolderThatCannotBeSearchedIsSaid) {
#ifdef _WIN32
    GTEST_SKIP() << "permission bits are POSIX's";
#else
    const test_support::TempDir dir;
    fs::create_directories(dir / "closed" / "project");
    test_support::write_file(dir / "closed" / "project" / "dir.ref",
                             kRepairable);
    fs::create_directory(dir / "shut");
    test_support::write_file(dir / "shut" / "dir.ref", kRepairable);
    fs::create_directory_symlink(dir / "closed", dir / "via");
    std::vector<std::string> argv;
    if (geteuid() == 0) {
        // root searches any folder: the programs run as another user.
        argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                "--clear-groups", "--"};
    }
    const std::vector<std::string> command =
        test_support::program_command(g_program);
    argv.insert(argv.end(), command.begin(), command.end());
    const std::string closed = utf8(dir / "closed" / "project");
    const std::string shut = utf8(dir / "shut");
    const std::string via = utf8(dir / "via" / "project");
    argv.insert(argv.end(), {closed, shut, via});
    fs::permissions(dir / "closed", fs::perms::none);
    fs::permissions(dir / "shut", fs::perms::owner_read |
                                      fs::perms::group_read |
                                      fs::perms::others_read);
    const test_support::RunResult result = test_support::run(argv, "", kTimeout);
    fs::permissions(dir / "closed", fs::perms::owner_all);
    fs::permissions(dir / "shut", fs::perms::owner_all);
    const auto says = [](const fs::path& folder) {
        return ": the folder " + utf8(folder) +
               " on the way to dir.ref cannot be searched: Permission "
               "denied\n";
    };
    EXPECT_EQ(result.out, closed + says(dir / "closed") + shut +
                              says(dir / "shut") + via + says(dir / "closed"));
    EXPECT_EQ(result.exit_status, 8);
#endif
}

TEST(ReadOnly, FileSystemMountedReadOnly) {
#ifdef _WIN32
    GTEST_SKIP() << "mounts are POSIX's";
#else
    const test_support::TempDir dir;
    const fs::path mounted = dir / "mounted";
    const test_support::Tmpfs file_system(mounted);
    if (!file_system.mounted()) {
        GTEST_SKIP() << "this process may not mount a file system: "
                     << std::strerror(file_system.error());
    }
    test_support::write_file(mounted / "dir.ref", kRepairable);
    ASSERT_EQ(file_system.remount_read_only(), 0);

    for (const bool proc_hidden : {false, true}) {
        SCOPED_TRACE(proc_hidden ? "without /proc" : "with /proc");
        if (proc_hidden && test_support::cannot_hide_proc() != nullptr) {
            continue; // the sanitized build: said by the other tests
        }
        const Outcome check = run_check({utf8(mounted)}, "", proc_hidden);
        EXPECT_EQ(check.out, utf8(mounted) +
                                 ": would cut 1,000 bytes to 512, but dir.ref "
                                 "cannot be written: Read-only file system\n");
        EXPECT_EQ(check.status, 8);
    }
    std::vector<std::string> repair = test_support::program_command(g_repair);
    repair.push_back(utf8(mounted));
    EXPECT_EQ(test_support::run(repair, "", kTimeout).exit_status, 0);
    EXPECT_EQ(test_support::read_file(mounted / "dir.ref"), kRepairable);
#endif
}

// While chain_check walks a long chain, another program takes any lock on
// the file without waiting: chain_check holds none of its own meanwhile.
// The locks are tried with chain_check stopped inside its walk.
#ifndef _WIN32
void expect_no_lock_during_the_walk(bool proc_hidden, bool not_root = false) {
    const test_support::TempDir dir;
    const test_support::MidWalkCase& c = test_support::kMidWalkCases[1];
    test_support::write_mid_walk_file(c, dir / "dir.ref");
    std::vector<std::string> argv = test_support::program_command(g_program);
    if (not_root) {
        argv = test_support::as_non_root(argv);
    }
    if (proc_hidden) {
        argv = test_support::without_proc(argv);
    }
    argv.push_back(utf8(dir.path()));
    test_support::ChildProcess child(test_support::held_at_start(argv));
    child.close_stdin();
    const std::string not_stopped = test_support::while_stopped_mid_walk(
        child.pid(), dir / "dir.ref", test_support::mid_walk_sign(c),
        [&] {
            for (const test_support::LockCase& kind :
                 test_support::kLockCases) {
                SCOPED_TRACE(kind.name);
                EXPECT_NO_THROW(
                    test_support::LockHolder(dir / "dir.ref", kind.kind));
            }
        },
        std::chrono::seconds(60));
    EXPECT_EQ(child.wait_for_exit(test_support::milliseconds(120'000)), 0);
    ASSERT_EQ(not_stopped, "");
    EXPECT_EQ(child.stdout_text().rfind(utf8(dir.path()) + ": sound, ", 0), 0U)
        << child.stdout_text();
}
#endif

TEST(LockedFile, NoneIsHeldWhileTheChainIsWalked) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows programs are not held back by locks here";
#else
    expect_no_lock_during_the_walk(false);
#endif
}

// Without /proc, a runner who may take no lease (another user's file)
// asks for the locks by taking one and dropping it at once: dropped before
// the walk.
TEST(LockedFile, NoneIsHeldWhileTheChainIsWalkedWithoutProc) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows programs are not held back by locks here";
#else
    if (const char* reason = test_support::cannot_hide_proc()) {
        GTEST_SKIP() << reason;
    }
    for (const bool not_root : {false, true}) {
        SCOPED_TRACE(not_root ? "by another user" : "by the file's owner");
        expect_no_lock_during_the_walk(true, not_root);
    }
#endif
}

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    g_argv0 = argv[0];
    g_program = test_support::program_beside(argv[0], "chain_check");
    g_repair = test_support::program_beside(argv[0], "chain_truncate");
    return RUN_ALL_TESTS();
}
