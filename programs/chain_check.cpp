// chain_check [--json] [--] PROJECT...
//
// Reports, one line per project, what chain_truncate would do to
// PROJECT/dir.ref and why, without changing anything. The exit status ORs
// together what was found (see chain/report.hpp and the manual page).
#include <cstdio>
#include <string>
#include <vector>

#include "chain/report.hpp"
#include "chain_truncate/version.hpp"
#include "platform/entry.hpp"
#include "platform/platform.hpp"

namespace {

const char* const kUsage =
    "usage: chain_check [--json] [--] PROJECT...\n"
    "Reports what chain_truncate would do to PROJECT/dir.ref, and why,\n"
    "without changing it.\n"
    "\n"
    "  --json     one JSON object per line instead of text\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "  --         end of options: what follows is a project\n"
    "\n"
    "Exit status: 0 when every record file is sound; otherwise each of these\n"
    "that applies, added up:\n"
    "  1  some file would be cut or padded\n"
    "  4  some chain is broken, so the repair would leave the file alone\n"
    "  8  some dir.ref is missing or cannot be read\n"
    " 16  usage error\n";

bool is(const platform::path_string& argument, const char* option) {
    return platform::output_text(argument) == option;
}

} // namespace

int program::run(const arguments& args) {
    bool json = false;
    bool options_ended = false;
    std::vector<platform::path_string> projects;
    for (const platform::path_string& argument : args) {
        if (options_ended || argument.size() < 2 ||
            argument[0] != PLATFORM_PATH_LITERAL('-')) {
            projects.push_back(argument);
        } else if (is(argument, "--")) {
            options_ended = true;
        } else if (is(argument, "--json")) {
            json = true;
        } else if (is(argument, "--help")) {
            static_cast<void>(std::fputs(kUsage, stdout));
            return 0;
        } else if (is(argument, "--version")) {
            static_cast<void>(
                std::printf("chain_check %s\n", chain_truncate::VERSION));
            return 0;
        } else {
            static_cast<void>(
                std::fprintf(stderr, "chain_check: unknown option %s\n%s",
                             platform::output_text(argument).c_str(), kUsage));
            return chain::EXIT_USAGE;
        }
    }
    if (projects.empty()) {
        static_cast<void>(
            std::fprintf(stderr, "chain_check: no project given\n%s", kUsage));
        return chain::EXIT_USAGE;
    }

    int status = chain::EXIT_SOUND;
    for (const platform::path_string& project : projects) {
        const chain::ProjectReport report = chain::check_project(project);
        const std::string line =
            json ? chain::json_line(report) : chain::plain_line(report);
        static_cast<void>(std::fwrite(line.data(), 1, line.size(), stdout));
        // Line by line, so that a long run shows its progress.
        static_cast<void>(std::fflush(stdout));
        status |= chain::exit_bits(report.verdict);
    }
    return status;
}
