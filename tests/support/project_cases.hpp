// What both programs' command-line tests share: the text conventions of a
// console program, and a table of project folders in the states a damaged or
// odd disk leaves them in, with what each program must make of them.
#pragma once

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace test_support {

// Text as a program's standard output delivers it: a console program's
// output is in text mode on Windows, so each line ends in CR LF there.
std::string console_text(const std::string& text);

// A record file that the repair cuts from 1,000 to 512 bytes, the same file
// repaired, and chain_check's words for it, less "<project>: " and the line
// end.
extern const bytes kRepairable;
extern const bytes kRepaired;
extern const std::string kWouldCut;

struct ProjectCase {
    const char* name;
    // Why the case cannot be set up on this host; null where it can.
    const char* skip_reason;
    // Builds the case inside `dir` and returns the program's argument.
    std::function<std::string(const std::filesystem::path& dir)> set_up;
    // The file below `dir`, holding kRepairable, that chain_truncate
    // repairs; null where the repair must leave everything as it was.
    const char* repaired;
    // chain_check's line, less "<argument>: " and the line end, and the
    // status it exits with.
    std::string check_says;
    int check_status;
    // The reason in its JSON line; null for a file it would cut.
    const char* check_reason;
    // The programs run as a user who is not root (as_non_root): the case
    // is about a runner whom permissions bind, or who is neither root nor
    // the owner of what it meets.
    bool not_root = false;
};
inline void PrintTo(const ProjectCase& row, std::ostream* out) {
    *out << row.name;
}

const std::vector<ProjectCase>& project_cases();

} // namespace test_support
