// The real programs with the system failing under them: each system call
// they make, one occurrence at a time, fails with EIO, EINTR or ENOSPC, by
// strace's fault injection. Whatever fails, chain_truncate exits 0 with the
// file untouched or fully repaired, and chain_check changes nothing, exits
// with its documented bits and names a reason that fits.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/case_name.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/project_cases.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using test_support::kRepairable;
using test_support::kRepaired;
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

test_support::RunResult traced(const std::vector<std::string>& strace_options,
                               const fs::path& program,
                               const std::string& project) {
    std::vector<std::string> argv{utf8(kStrace), "-o", "/dev/null"};
    argv.insert(argv.end(), strace_options.begin(), strace_options.end());
    argv.push_back(utf8(program));
    argv.push_back(project);
    return test_support::run(argv, "", kTimeout);
}

// How often `program` makes `call` in a run that nothing disturbs.
int count_calls(const fs::path& program, const std::string& call,
                const fs::path& dir) {
    const fs::path log = dir / "trace";
    std::vector<std::string> argv{utf8(kStrace),
                                  "-o",
                                  utf8(log),
                                  "-e",
                                  "trace=" + call,
                                  utf8(program),
                                  utf8(dir / "project")};
    static_cast<void>(test_support::run(argv, "", kTimeout));
    std::ifstream in(log);
    int count = 0;
    for (std::string line; std::getline(in, line);) {
        count += line.rfind(call + "(", 0) == 0 ? 1 : 0;
    }
    fs::remove(log);
    return count;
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
};
void PrintTo(const CallCase& row, std::ostream* out) {
    *out << row.name;
}

class FailingCall : public testing::TestWithParam<CallCase> {};

TEST_P(FailingCall, LeavesTheFileWholeAndIsReportedAsItIs) {
    if (const char* reason = cannot_sweep()) {
        GTEST_SKIP() << reason;
    }
    const std::string call = GetParam().call;
    const test_support::TempDir dir;
    fs::create_directory(dir / "project");
    const fs::path file = dir / "project" / "dir.ref";
    const std::string project = utf8(dir / "project");
    const std::string cut_line =
        project +
        ": would cut 1,000 bytes to 512: a chain of 2 links ends at record 7\n";
    const std::string unreadable_line = project + ": cannot read dir.ref\n";

    for (const fs::path& program : {g_repair, g_check}) {
        test_support::write_file(file, kRepairable);
        const int calls = count_calls(program, call, dir.path());
        for (const char* error : {"EIO", "EINTR", "ENOSPC"}) {
            for (int when = 1; when <= calls; ++when) {
                SCOPED_TRACE(program.filename().string() + ": " + call + " " +
                             error + " at call " + std::to_string(when));
                test_support::write_file(file, kRepairable);
                const test_support::RunResult result =
                    traced({"-e", "trace=" + call, "-e",
                            "inject=" + call + ":error=" + error +
                                ":when=" + std::to_string(when)},
                           program, project);
                if (failed_at_start_up(result)) {
                    continue;
                }
                const test_support::bytes after = test_support::read_file(file);
                if (program == g_repair) {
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
                    EXPECT_EQ(result.out, unreadable_line);
                } else if (status == (1 | 8)) {
                    // The line, or nothing, and then the write error.
                    EXPECT_TRUE(result.out.empty() || result.out == cut_line)
                        << result.out;
                    EXPECT_EQ(result.err.rfind("chain_check: write error: ", 0),
                              0U)
                        << result.err;
                } else {
                    ADD_FAILURE() << "status " << status << ": " << result.out
                                  << result.err;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, FailingCall,
    testing::Values(CallCase{"Read", "read"}, CallCase{"Openat", "openat"},
                    CallCase{"Fstat", "fstat"},
                    CallCase{"Newfstatat", "newfstatat"},
                    CallCase{"Lseek", "lseek"},
                    CallCase{"Ftruncate", "ftruncate"},
                    CallCase{"Fcntl", "fcntl"}, CallCase{"Flock", "flock"},
                    CallCase{"Close", "close"}, CallCase{"Pread", "pread64"},
                    CallCase{"Write", "write"}),
    test_support::CaseName());

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    g_repair = test_support::program_beside(argv[0], "chain_truncate");
    g_check = test_support::program_beside(argv[0], "chain_check");
    return RUN_ALL_TESTS();
}
