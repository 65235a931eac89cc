// chain_check [--json] [--] PROJECT...
//
// Reports, one line per project, what chain_truncate would do to
// PROJECT/dir.ref and why, without changing anything. The exit status ORs
// together what was found (see chain/report.hpp and the manual page).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "chain/report.hpp"
#include "chain_truncate/version.hpp"
#include "platform/entry.hpp"
#include "platform/platform.hpp"
#include "platform/utf8_text.hpp"

namespace {

// Beside the bits of the verdicts (chain/report.hpp): a usage error, and a
// report that could not be written, which shares the bit of an unreadable
// file, as other tools use 8 for an error of their own.
constexpr int kExitUsage = 16;
constexpr int kExitWriteError = 8;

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

// Writes to standard output; false once that has failed. Each piece is
// flushed at once, so that a long run shows its progress line by line and a
// failure shows where it happens.
bool put(std::string_view text) {
    return platform::write_text(stdout, text) && std::fflush(stdout) == 0;
}

// A message on standard error, led by the program's name; `text` ends in a
// line end.
void complain(const std::string& text) {
    static_cast<void>(platform::write_text(stderr, "chain_check: " + text));
}

// Ends the run: standard output is closed, and a report that could not be
// written all the way adds kExitWriteError to `status`.
int finish(int status, bool written) {
    const int error = errno;
    if (std::fclose(stdout) != 0 || !written) {
        const int reason = written ? errno : error;
        complain(std::string("write error: ") + std::strerror(reason) + "\n");
        return status | kExitWriteError;
    }
    return status;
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
            return finish(0, put(kUsage));
        } else if (is(argument, "--version")) {
            return finish(0, put(std::string("chain_check ") +
                                 chain_truncate::kVersion + "\n"));
        } else {
            complain("unknown option " +
                     platform::shown_name(platform::output_text(argument)) +
                     "\n" + kUsage);
            return kExitUsage;
        }
    }
    if (projects.empty()) {
        complain(std::string("no project given\n") + kUsage);
        return kExitUsage;
    }

    int status = chain::kExitSound;
    for (const platform::path_string& project : projects) {
        const chain::ProjectReport report = chain::check_project(project);
        status |= chain::exit_bits(report.verdict);
        if (!put(json ? chain::json_line(report) : chain::plain_line(report))) {
            // Nothing more can be said: the rest would be lost as well.
            return finish(status, false);
        }
    }
    return finish(status, true);
}
