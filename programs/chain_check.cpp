// chain_check [OPTION]... [--] PROJECT...
// chain_check [OPTION]... --files0-from=FILE
//
// Reports, one line per project, what chain_truncate would do to
// PROJECT/dir.ref and why, without changing anything. The exit status ORs
// together what was found (see chain/report.hpp and the manual page).
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chain/report.hpp"
#include "chain_truncate/version.hpp"
#include "platform/console.hpp"
#include "platform/entry.hpp"
#include "platform/name_list.hpp"
#include "platform/path.hpp"
#include "text/list_form.hpp"
#include "text/options.hpp"
#include "text/terminal_line.hpp"
#include "text/utf8_text.hpp"

namespace {

// Beside the bits of the verdicts (chain/report.hpp): a usage error, and a
// report that could not be written, which shares the bit of an unreadable
// file, as other tools use 8 for an error of their own.
constexpr int kExitUsage = 16;
constexpr int kExitWriteError = 8;
// A list of projects that cannot be read, likewise.
constexpr int kExitListUnreadable = 8;

// The help, in parts around the line of the verdicts that --only takes.
const char* const kUsageOptions =
    "Usage: chain_check [OPTION]... [--] PROJECT...\n"
    "  or:  chain_check [OPTION]... --files0-from=FILE\n"
    "Reports what chain_truncate would do to PROJECT/dir.ref, and why,\n"
    "without changing it.\n"
    "\n"
    "      --json           one JSON object per line instead of text\n"
    "  -q, --quiet          no line for a sound file\n"
    "      --only=VERDICTS  only the lines of these verdicts, split by\n"
    "                       commas (the verdicts are listed below)\n"
    "      --preen          only the projects chain_truncate may mend with\n"
    "                       nobody to decide: those it would pad, and those\n"
    "                       it would cut where no record cut links to others\n"
    "      --lost           only the projects whose cut would take records\n"
    "                       that still link to others, for a human to decide\n"
    "      --names          only the name of each project shown\n"
    "      --map            under each line, a picture of the file: its\n"
    "                       records on the chain, those a cut would take\n"
    "                       that still link to others, litter and holes\n"
    "  -z, --null           end each line with NUL, not a line end, and write\n"
    "                       names as their own bytes, unquoted\n"
    "      --files0-from=FILE  check the projects named in FILE, each ended\n"
    "                       by a NUL; - for standard input\n"
    "      --no-progress    no progress line on a terminal during a long walk\n"
    "      --help           show this help and exit\n"
    "      --version        show the version and exit\n"
    "      --               end of options: what follows is a project\n"
    "A long option may be shortened to any prefix that names only it.\n";
// The recipes, in the shells of each host: on Windows, PowerShell, which
// hands each name on as it is, and cmd.exe, which reads back the names as
// chain_check shows them there.
#ifdef _WIN32
const char* const kRecipes =
    "\n"
    "To repair the projects below D:\\work that need it and need nobody to\n"
    "decide, at any depth, hidden folders too, in PowerShell:\n"
    "  Get-ChildItem D:\\work -Recurse -Force -Filter dir.ref |\n"
    "    Where-Object { chain_check.exe --preen --names $_.DirectoryName } |\n"
    "    ForEach-Object { chain_truncate.exe $_.DirectoryName }\n"
    "and to list those left for a human, whose cut would take records that\n"
    "still link to others, with where that stray chain starts and its links,\n"
    "from a list of their names in UTF-16, split by NULs:\n"
    "  $list = (Get-ChildItem D:\\work -Recurse -Force -Filter dir.ref)."
    "DirectoryName\n"
    "  $list -join \"`0\" | Out-File -Encoding unicode -NoNewline list.txt\n"
    "  chain_check.exe --files0-from=list.txt --lost\n"
    "or in cmd.exe, for the folders here alone, hidden ones too, whose names\n"
    "the console's code page holds (in a batch file, %%p for %p):\n"
    "  for /f \"delims=\" %p in ('chain_check.exe --preen --names -- *') do ^\n"
    "    @chain_truncate.exe -- %p\n"
    "  chain_check.exe --lost -- *\n";
#else
const char* const kRecipes =
    "\n"
    "To repair the projects below /srv that need it and need nobody to\n"
    "decide, at any depth, hidden folders too, whatever their names:\n"
    "  find /srv -name dir.ref -printf '%h\\0' |\n"
    "    chain_check --files0-from=- --preen --names -z |\n"
    "    xargs -0r chain_truncate --\n"
    "and to list those left for a human, whose cut would take records that\n"
    "still link to others, with where that stray chain starts and its links:\n"
    "  find /srv -name dir.ref -printf '%h\\0' |\n"
    "    chain_check --files0-from=- --lost\n"
    "or for the folders here alone, but those whose names start with a dot:\n"
    "  chain_check --preen --names -z -- */ | xargs -0r chain_truncate --\n"
    "  chain_check --lost -- */\n";
#endif
const char* const kExitStatus =
    "\n"
    "Exit status: 0 when every record file is sound; otherwise each of these\n"
    "that applies, added up, over every project, shown or not:\n"
    "  1  some file would be cut or padded\n"
    "  2  some cut would take records that still link to others\n"
    "  4  some chain is broken, so the repair would leave the file alone\n"
    "  8  some dir.ref is missing or cannot be read (unreadable), or would\n"
    "     be cut or padded but cannot be written (unwritable); or the list\n"
    "     of projects cannot be read, or the report cannot be written\n"
    " 16  usage error\n";

// The help: the options, then the verdicts, in one line led by "Verdicts:"
// that the shell's completion reads, from the table --only reads itself.
std::string usage() {
    std::string text = kUsageOptions;
    text += "Verdicts:";
    const char* separator = " ";
    for (const chain::Verdict verdict : chain::kVerdicts) {
        text.append(separator).append(chain::verdict_name(verdict));
        separator = ", ";
    }
    return text + "\n" + kRecipes + kExitStatus;
}

const char* const kVersionNotice =
    "Copyright (C) 2026 the chain_truncate authors.\n"
    "License MIT <https://opensource.org/license/mit>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

const char* const kTryHelp = "Try 'chain_check --help' for more information.\n";

enum class Option {
    json,
    quiet,
    only,
    preen,
    lost,
    names,
    map,
    null,
    files0_from,
    no_progress,
    help,
    version
};

// The option's number in the table of options.
constexpr int id(Option option) { return static_cast<int>(option); }

constexpr text::OptionRule kOptions[] = {
    {"json", '\0', false, id(Option::json)},
    {"quiet", 'q', false, id(Option::quiet)},
    {"only", '\0', true, id(Option::only)},
    {"preen", '\0', false, id(Option::preen)},
    {"lost", '\0', false, id(Option::lost)},
    {"names", '\0', false, id(Option::names)},
    {"map", '\0', false, id(Option::map)},
    {"null", 'z', false, id(Option::null)},
    {"files0-from", '\0', true, id(Option::files0_from)},
    {"no-progress", '\0', false, id(Option::no_progress)},
    {"help", '\0', false, id(Option::help), platform::kHelpSwitch},
    {"version", '\0', false, id(Option::version)},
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

// The verdicts that `list` ("cut,pad") names, added to `verdicts`; the
// message for a usage error when a name in it is none, as GNU's argmatch
// words it.
bool add_verdicts(std::string_view list, std::vector<chain::Verdict>& verdicts,
                  std::string& error) {
    for (std::size_t start = 0;;) {
        const std::size_t end = std::min(list.find(',', start), list.size());
        const std::string_view name = list.substr(start, end - start);
        const std::optional<chain::Verdict> verdict =
            chain::verdict_named(name);
        if (!verdict) {
            error = "invalid argument " + text::quoted_name(name) +
                    " for '--only'\nValid arguments are:";
            for (const chain::Verdict valid : chain::kVerdicts) {
                error += "\n  - ";
                error += text::quoted_name(chain::verdict_name(valid));
            }
            return false;
        }
        verdicts.push_back(*verdict);
        if (end == list.size()) {
            return true;
        }
        start = end + 1;
    }
}

// A usage error: the message, and where to read more.
int usage_error(const std::string& message) {
    complain(message + "\n" + kTryHelp);
    return kExitUsage;
}

// The progress of long walks on standard error, where that is a terminal:
// one line, drawn once a walk has gone on for a second and redrawn in place
// a few times a second to the walk's end, fitted to the terminal's width as
// it is at each draw, and cleared before the project's own line, or before
// the program ends where it is interrupted meanwhile.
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
        return [this](const chain::WalkProgress& progress) {
            const Clock::time_point now = Clock::now();
            if (now >= next_draw_) {
                const auto taken =
                    std::chrono::duration_cast<std::chrono::milliseconds>(
                        now - start_);
                draw(progress, taken.count());
                next_draw_ = now + std::chrono::milliseconds(200);
            }
            return true;
        };
    }

    // Takes the line away, if one is shown. The terminal's width is asked
    // for only then: most walks draw nothing.
    void clear() {
        if (drawn_.covered == 0) {
            return;
        }
        const std::string blank = text::cleared(room(), drawn_);
        if (!blank.empty()) {
            static_cast<void>(platform::write_text(stderr, blank));
        }
        platform::clear_on_interrupt({});
    }

  private:
    using Clock = std::chrono::steady_clock;

    // The columns a line may take on a terminal `columns` wide: one less
    // than its width, so that the cursor never wraps to a new row.
    static std::size_t room_in(std::size_t columns) {
        return columns == 0 ? std::string::npos : columns - 1;
    }
    // The same for the terminal as it is now.
    static std::size_t room() {
        return room_in(platform::terminal_columns(stderr));
    }

    // Over the line before, with blanks over what it had beyond this one;
    // the terminal's width asked once, for the line and its room alike.
    void draw(const chain::WalkProgress& progress,
              std::int64_t milliseconds) {
        const std::size_t columns = platform::terminal_columns(stderr);
        const std::string line =
            chain::progress_line(project_, progress, milliseconds, columns);
        const std::size_t line_room = room_in(columns);
        const std::string drawing =
            text::redrawn(line, text::columns(line), line_room, drawn_);
        // Stopped from now on, the program takes the line away first: set
        // before the line is out, so that nobody sees a line that an
        // interrupt would leave behind.
        text::DrawnLine after = drawn_;
        platform::clear_on_interrupt(text::cleared(line_room, after));
        static_cast<void>(platform::write_text(stderr, drawing));
    }

    bool shown_;
    std::string project_;
    Clock::time_point start_;
    Clock::time_point next_draw_;
    text::DrawnLine drawn_;
};

// The columns a picture of a file may take: the terminal's but one, so that
// no line wraps; into a file or a pipe, COLUMNS where that names a width,
// else 80; never fewer than a picture can be read in.
std::size_t map_width() {
    constexpr std::size_t kNarrowest = 20;
    constexpr std::size_t kWidest = 1000;
    std::size_t width = platform::terminal_columns(stdout);
    if (width > 0) {
        --width;
    } else {
        const char* const columns = std::getenv("COLUMNS");
        char* end = nullptr;
        const unsigned long value =
            columns == nullptr ? 0 : std::strtoul(columns, &end, 10);
        width = value > 0 && *end == '\0' ? value : 80;
    }
    return std::clamp(width, kNarrowest, kWidest);
}

// Whether the picture is drawn in colour: on a terminal that shows it,
// unless the user asks for none (NO_COLOR set and not empty).
bool map_colour() {
    const char* const no_colour = std::getenv("NO_COLOR");
    return (no_colour == nullptr || *no_colour == '\0') &&
           platform::shows_colour(stdout);
}

// What the command line asks for.
struct Request {
    bool json = false;
    bool quiet = false;
    bool names = false;
    bool map = false;
    chain::Framing framing = chain::Framing::lines;
    std::vector<chain::Verdict> only; // empty: every verdict
    bool progress = true;
    std::optional<platform::path_string> files0_from;
    std::vector<platform::path_string> projects;

    // --preen: only what the repair may mend with nobody to decide, the
    // files it would pad or cut where the cut takes no record that still
    // links to others. --lost: only the cuts that would take such records.
    bool preen = false;
    bool lost = false;

    // Whether `report` is shown.
    [[nodiscard]] bool shows(const chain::ProjectReport& report) const {
        const chain::Verdict verdict = report.verdict;
        const bool takes_linked =
            (chain::exit_bits(report) & chain::kExitWouldLose) != 0;
        if ((preen && (takes_linked || (verdict != chain::Verdict::cut &&
                                        verdict != chain::Verdict::pad))) ||
            (lost && !takes_linked)) {
            return false;
        }
        return !(quiet && verdict == chain::Verdict::sound) &&
               (only.empty() ||
                std::find(only.begin(), only.end(), verdict) != only.end());
    }
    // The record shown for `report`, with its picture where asked for.
    [[nodiscard]] std::string record(const chain::ProjectReport& report) const {
        if (names) {
            return chain::name_line(report, framing);
        }
        if (json) {
            return chain::json_line(report, framing);
        }
        return chain::plain_line(report, framing) +
               (map ? chain::map_lines(report, map_width, map_colour)
                    : std::string());
    }

    std::size_t map_width = 0;
    bool map_colour = false;
};

// Checks the projects one after the other, as they come: shows what
// `request` asks for, and keeps the exit status over all of them. Nothing is
// checked once the report could not be written.
class Checker {
  public:
    explicit Checker(const Request& request)
        : request_(request),
          shown_(request.progress && platform::is_terminal(stderr)) {}

    void check(const platform::path_string& project) {
        ++checked_;
        if (!written_) {
            return;
        }
        const chain::ProjectReport report = chain::check_project(
            project, shown_.watch(project),
            request_.map ? request_.map_width - chain::kMapFrame : 0);
        shown_.clear();
        status_ |= chain::exit_bits(report);
        if (request_.shows(report) && !put(request_.record(report))) {
            // Nothing more can be said: the rest would be lost as well.
            written_ = false;
        }
    }
    void add_status(int bits) { status_ |= bits; }

    [[nodiscard]] std::size_t checked() const { return checked_; }
    [[nodiscard]] int status() const { return status_; }
    [[nodiscard]] bool written() const { return written_; }

  private:
    const Request& request_;
    Progress shown_;
    int status_ = chain::kExitSound;
    bool written_ = true;
    std::size_t checked_ = 0;
};

// Why a list written in `form` is not read; empty for a form that is.
std::string unread_form(text::ListForm form) {
    switch (form) {
    case text::ListForm::utf16_unmarked:
        return "it is UTF-16 without a byte-order mark; write it with its "
               "mark (as PowerShell's Out-File -Encoding unicode does) or as "
               "UTF-8";
    case text::ListForm::utf16be:
        return "it is UTF-16 with the high byte first; write it low byte "
               "first, with its mark, or as UTF-8";
    default:
        return {};
    }
}

// Checks each project named in the list `file`, NUL-ended names read one
// at a time, so that a list of any length takes no more memory than its
// longest name; a last name without its NUL is taken too, and an empty
// name is refused, as coreutils refuses it, and the next one read. Where lists may
// be marked (Windows), a UTF-8 mark is passed over, and a list marked as
// UTF-16, low byte first, is read in 16-bit units, each name ended by a
// unit of 0; other UTF-16 is refused, with how to write it.
void check_listed(const platform::path_string& file, Checker& checker) {
    const platform::File list = platform::open_name_list(file);
    if (!list) {
        complain("cannot open " +
                 text::quoted_name(platform::output_text(file)) +
                 " for reading: " + std::strerror(errno) + "\n");
        checker.add_status(kExitListUnreadable);
        return;
    }
    std::vector<std::uint8_t> first;
    if (platform::kListsMayBeMarked) {
        for (int byte = 0; first.size() < text::kListStartBytes &&
                           (byte = std::fgetc(list.get())) != EOF;) {
            first.push_back(static_cast<std::uint8_t>(byte));
        }
    }
    const text::ListStart start = text::list_start(first);
    if (const std::string why = unread_form(start.form); !why.empty()) {
        complain("cannot read " +
                 text::quoted_name(platform::output_text(file)) + ": " + why +
                 "\n");
        checker.add_status(kExitListUnreadable);
        return;
    }
    std::size_t taken = start.mark; // of the first bytes
    const auto next_byte = [&] {
        return taken < first.size() ? first[taken++] : std::fgetc(list.get());
    };
    const bool wide = start.form == text::ListForm::utf16le;
    std::string name;
    std::u16string units;
    bool pending = false; // read since the last NUL
    std::size_t number = 0; // of the name, from 1
    const auto take = [&] {
        ++number;
        if (name.empty() && units.empty()) {
            // It would name the dir.ref at the root, which no list means.
            complain(text::quoted_name(platform::output_text(file)) + ":" +
                     std::to_string(number) +
                     ": invalid zero-length file name\n");
            checker.add_status(kExitListUnreadable);
        } else {
            checker.check(wide ? platform::path_from_utf16(units)
                               : platform::path_from_list(name));
        }
        name.clear();
        units.clear();
        pending = false;
    };
    // Read no further once the report cannot be written.
    for (int byte = next_byte(); byte != EOF && checker.written();
         byte = next_byte()) {
        int unit = byte;
        if (wide) {
            const int high = next_byte();
            // A last byte alone is half a unit: U+FFFD.
            unit = high == EOF ? 0xFFFD : byte | high << 8;
        }
        if (unit == 0) {
            take();
        } else if (wide) {
            units.push_back(static_cast<char16_t>(unit));
            pending = true;
        } else {
            name.push_back(static_cast<char>(unit));
            pending = true;
        }
    }
    const bool failed = std::ferror(list.get()) != 0;
    const int reason = errno;
    if (pending && checker.written()) {
        take();
    }
    if (failed) {
        complain("cannot read " +
                 text::quoted_name(platform::output_text(file)) + ": " +
                 std::strerror(reason) + "\n");
        checker.add_status(kExitListUnreadable);
    }
}

} // namespace

int program::run(const arguments& args) {
    // A report that cannot be written is told by status 8, past the
    // file-size limit too.
    platform::survive_file_size_limit();
    const text::ParsedWords parsed =
        text::parse_words(platform::output_texts(args), kOptions,
                          std::getenv("POSIXLY_CORRECT") != nullptr);
    Request request;
    for (const text::OptionUse& use : parsed.options) {
        const platform::path_string value =
            use.has_value ? text::value_in(args[use.value_word], use)
                          : platform::path_string();
        switch (static_cast<Option>(use.id)) {
        case Option::json:
            request.json = true;
            break;
        case Option::quiet:
            request.quiet = true;
            break;
        case Option::only: {
            std::string error;
            if (!add_verdicts(platform::output_text(value), request.only,
                              error)) {
                return usage_error(error);
            }
            break;
        }
        case Option::preen:
            request.preen = true;
            break;
        case Option::lost:
            request.lost = true;
            break;
        case Option::names:
            request.names = true;
            break;
        case Option::map:
            request.map = true;
            break;
        case Option::null:
            request.framing = chain::Framing::nul;
            break;
        case Option::files0_from:
            request.files0_from = value;
            break;
        case Option::no_progress:
            request.progress = false;
            break;
        case Option::help:
            return finish(0, put(usage()));
        case Option::version:
            return finish(0, put(std::string("chain_check ") +
                                 chain_truncate::kVersion + "\n" +
                                 kVersionNotice));
        }
    }
    if (!parsed.error.empty()) {
        return usage_error(parsed.error);
    }
    for (const std::size_t operand : parsed.operands) {
        request.projects.push_back(args[operand]);
    }
    if (request.preen && request.lost) {
        return usage_error("options '--preen' and '--lost' exclude each other");
    }
    if (request.names && request.json) {
        return usage_error("options '--names' and '--json' exclude each other");
    }
    if (request.map && (request.names || request.json ||
                        request.framing == chain::Framing::nul)) {
        return usage_error(
            std::string("options '--map' and ") +
            (request.names  ? "'--names'"
             : request.json ? "'--json'"
                            : "'--null'") +
            " exclude each other");
    }
    if (request.map) {
        request.map_width = map_width();
        request.map_colour = map_colour();
    }
    if (request.files0_from && !request.projects.empty()) {
        return usage_error(
            "extra operand " +
            text::quoted_name(platform::output_text(request.projects.front())) +
            "\nprojects cannot be given with --files0-from");
    }

    // A list that names nothing (find found nothing) is no error, as xargs
    // -r takes it; no project and no list is.
    if (!request.files0_from && request.projects.empty()) {
        return usage_error("no project given");
    }
    Checker checker(request);
    if (request.files0_from) {
        check_listed(*request.files0_from, checker);
    } else {
        for (const platform::path_string& project : request.projects) {
            checker.check(project);
        }
    }
    return finish(checker.status(), checker.written());
}
