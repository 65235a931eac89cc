// chain_check [--json] [--quiet] [--no-progress] [--] PROJECT...
//
// Reports, one line per project, what chain_truncate would do to
// PROJECT/dir.ref and why, without changing anything. The exit status ORs
// together what was found (see chain/report.hpp and the manual page).
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chain/report.hpp"
#include "chain_truncate/version.hpp"
#include "platform/entry.hpp"
#include "platform/console.hpp"
#include "platform/path.hpp"
#include "text/utf8_text.hpp"

namespace {

// Beside the bits of the verdicts (chain/report.hpp): a usage error, and a
// report that could not be written, which shares the bit of an unreadable
// file, as other tools use 8 for an error of their own.
constexpr int kExitUsage = 16;
constexpr int kExitWriteError = 8;

const char* const kUsage =
    "usage: chain_check [--json] [--quiet] [--no-progress] [--] PROJECT...\n"
    "Reports what chain_truncate would do to PROJECT/dir.ref, and why,\n"
    "without changing it.\n"
    "\n"
    "  --json         one JSON object per line instead of text\n"
    "  --quiet        no line for a sound file\n"
    "  --no-progress  no progress line on a terminal during a long walk\n"
    "  --help         show this help and exit\n"
    "  --version      show the version and exit\n"
    "  --             end of options: what follows is a project\n"
    "A long option may be shortened to any prefix that names only it.\n"
    "\n"
    "Exit status: 0 when every record file is sound; otherwise each of these\n"
    "that applies, added up:\n"
    "  1  some file would be cut or padded\n"
    "  4  some chain is broken, so the repair would leave the file alone\n"
    "  8  some dir.ref is missing or cannot be read\n"
    " 16  usage error\n";

const char* const kVersionNotice =
    "Copyright (C) 2026 the chain_truncate authors.\n"
    "License MIT <https://opensource.org/license/mit>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

const char* const kTryHelp = "Try 'chain_check --help' for more information.\n";

enum class Option { json, quiet, no_progress, help, version };

struct LongOption {
    const char* name;
    Option option; // cppcheck-suppress unusedStructMember
};
constexpr LongOption kOptions[] = {
    {"json", Option::json},
    {"quiet", Option::quiet},
    {"no-progress", Option::no_progress},
    {"help", Option::help},
    {"version", Option::version},
};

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

// "--" and `name`. (Built by appending: g++ 12 at -O3 misreads a string
// literal added to a string as an overlapping copy.)
std::string dashed(std::string_view name) {
    std::string text = "--";
    text.append(name);
    return text;
}

// The long option that `argument` ("--name", or "--name=value") names, as
// getopt_long takes them: the whole name, or a prefix of exactly one; the
// message for a usage error otherwise.
std::optional<Option> long_option(const std::string& argument,
                                  std::string& error) {
    const std::string given = argument.substr(2, argument.find('=') - 2);
    std::vector<const LongOption*> matches;
    for (const LongOption& option : kOptions) {
        const std::string_view name = option.name;
        if (name == given) {
            matches = {&option};
            break;
        }
        if (name.substr(0, given.size()) == given) {
            matches.push_back(&option);
        }
    }
    const std::string shown = text::quoted_name(dashed(given));
    if (matches.empty() || given.empty()) {
        error = "unrecognized option " + text::quoted_name(argument);
        return std::nullopt;
    }
    if (matches.size() > 1) {
        error = "option " + shown + " is ambiguous; possibilities:";
        for (const LongOption* match : matches) {
            error += ' ';
            error += text::quoted_name(dashed(match->name));
        }
        return std::nullopt;
    }
    if (argument.find('=') != std::string::npos) {
        error = "option " +
                text::quoted_name(dashed(matches.front()->name)) +
                " doesn't allow an argument";
        return std::nullopt;
    }
    return matches.front()->option;
}

// A usage error: the message, and where to read more.
int usage_error(const std::string& message) {
    complain(message + "\n" + kTryHelp);
    return kExitUsage;
}

// The progress of long walks on standard error, where that is a terminal:
// one line, drawn once a walk has gone on for a second and redrawn in place
// a few times a second, and cleared before the project's own line.
class Progress {
  public:
    explicit Progress(bool shown) : shown_(shown) {}

    // What the walk of `project` is told as it goes.
    chain::WalkWatch watch(const platform::path_string& project) {
        if (!shown_) {
            return {};
        }
        project_ = platform::output_text(project);
        start_ = Clock::now();
        next_draw_ = start_ + std::chrono::seconds(1);
        return [this](std::int64_t links, std::int64_t records) {
            const Clock::time_point now = Clock::now();
            if (now >= next_draw_) {
                const auto seconds =
                    std::chrono::duration_cast<std::chrono::seconds>(now -
                                                                     start_);
                draw(chain::progress_line(project_, links, records,
                                          seconds.count()));
                next_draw_ = now + std::chrono::milliseconds(200);
            }
            return true;
        };
    }

    // Takes the line away, if one is shown.
    void clear() {
        if (drawn_ > 0) {
            std::string blank(1, '\r');
            blank.append(drawn_, ' ');
            blank += '\r';
            static_cast<void>(platform::write_text(stderr, blank));
            drawn_ = 0;
        }
    }

  private:
    using Clock = std::chrono::steady_clock;

    // Over the line before, with blanks over what it had beyond this one.
    void draw(const std::string& line) {
        std::string text(1, '\r');
        text += line;
        if (line.size() < drawn_) {
            text += std::string(drawn_ - line.size(), ' ');
        }
        static_cast<void>(platform::write_text(stderr, text));
        drawn_ = std::max(drawn_, line.size());
    }

    bool shown_;
    std::string project_;
    Clock::time_point start_;
    Clock::time_point next_draw_;
    std::size_t drawn_ = 0; // columns the line covers now
};

} // namespace

int program::run(const arguments& args) {
    // A report that cannot be written is told by status 8, past the
    // file-size limit too.
    platform::survive_file_size_limit();
    bool json = false;
    bool quiet = false;
    bool progress = true;
    bool options_ended = false;
    std::vector<platform::path_string> projects;
    for (const platform::path_string& argument : args) {
        const std::string text = platform::output_text(argument);
        if (platform::kHelpSwitch != nullptr && !options_ended &&
            text == platform::kHelpSwitch) {
            return finish(0, put(kUsage));
        }
        if (options_ended || text.size() < 2 || text[0] != '-') {
            projects.push_back(argument);
            continue;
        }
        if (text == "--") {
            options_ended = true;
            continue;
        }
        if (text[1] != '-') {
            return usage_error("invalid option -- " +
                               text::quoted_name(text.substr(1, 1)));
        }
        std::string error;
        const std::optional<Option> option = long_option(text, error);
        if (!option) {
            return usage_error(error);
        }
        switch (*option) {
        case Option::json:
            json = true;
            break;
        case Option::quiet:
            quiet = true;
            break;
        case Option::no_progress:
            progress = false;
            break;
        case Option::help:
            return finish(0, put(kUsage));
        case Option::version:
            return finish(0, put(std::string("chain_check ") +
                                 chain_truncate::kVersion + "\n" +
                                 kVersionNotice));
        }
    }
    if (projects.empty()) {
        return usage_error("no project given");
    }

    Progress shown(progress && platform::is_terminal(stderr));
    int status = chain::kExitSound;
    for (const platform::path_string& project : projects) {
        const chain::ProjectReport report =
            chain::check_project(project, shown.watch(project));
        shown.clear();
        status |= chain::exit_bits(report.verdict);
        if (quiet && report.verdict == chain::Verdict::sound) {
            continue;
        }
        if (!put(json ? chain::json_line(report) : chain::plain_line(report))) {
            // Nothing more can be said: the rest would be lost as well.
            return finish(status, false);
        }
    }
    return finish(status, true);
}
