// What both programs' command-line tests share: the text conventions of a
// console program, and a table of project folders in the states a damaged or
// odd disk leaves them in, with what each program must make of them.
#pragma once

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace test_support {

// Text as a program's standard output delivers it: a console program's
// output is in text mode on Windows, so each line ends in CR LF there.
std::string console_text(const std::string& text);

// A path as the UTF-8 the child-process helpers take.
std::string utf8(const std::filesystem::path& path);

// The program `name` built beside the running test program.
std::filesystem::path program_beside(const char* argv0, const char* name);

// The command line that starts `program`: the program itself, behind the
// emulator that a cross build on a POSIX host runs it with.
std::vector<std::string> program_command(const std::filesystem::path& program);

// `command` started by a POSIX shell after `setup` (a redirection, a ulimit),
// as `sh -c 'SETUP exec "$@"'` does: the program itself then runs in the
// state the setup left.
std::vector<std::string> in_shell(const std::string& setup,
                                  const std::vector<std::string>& command);

// A record file that the repair cuts from 1,000 to 512 bytes, and the same
// file repaired.
extern const bytes kRepairable;
extern const bytes kRepaired;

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
};
inline void PrintTo(const ProjectCase& row, std::ostream* out) {
    *out << row.name;
}

const std::vector<ProjectCase>& project_cases();

} // namespace test_support
