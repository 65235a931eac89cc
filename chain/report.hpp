// What the repair would do to a project's record file, and why: the report
// behind chain_check. It follows the chain with the repair's own walk and
// changes nothing.
#pragma once

#include <string>
#include <string_view>

#include "chain/walk.hpp"
#include "platform/platform.hpp"

namespace chain {

enum class Verdict {
    sound,      // the file already ends after the chain's last record
    cut,        // the repair would cut the file
    pad,        // the repair would pad the last record with zeros
    broken,     // the chain cannot be trusted: the repair leaves the file
    unreadable, // missing, not a regular file, not readable, or not to be
                // touched: another user's link, a file in use
};

// Exit status bits; a run ORs those of all its projects.
inline constexpr int EXIT_SOUND = 0;
inline constexpr int EXIT_WOULD_CHANGE = 1; // some file would be cut or padded
inline constexpr int EXIT_BROKEN = 4;       // some chain is broken
inline constexpr int EXIT_UNREADABLE = 8; // some dir.ref missing or unreadable
inline constexpr int EXIT_USAGE = 16;
// The report itself could not be written; the same bit as an unreadable
// file, as other tools use 8 for an error of their own.
inline constexpr int EXIT_WRITE_ERROR = 8;

// Why a file is broken or unreadable.
enum class Reason {
    none, // sound, cut and pad
    // broken
    too_short,
    negative_link,
    link_past_end,
    loop,
    // unreadable
    missing,
    not_regular,
    foreign_link, // a symbolic link that the repair would not follow
    in_use,       // another program holds a lock on the file
    cannot_read,
};

struct ProjectReport {
    std::string project; // as given, as output_text writes it
    std::string file;    // the record file's path, likewise
    Verdict verdict = Verdict::unreadable;
    Reason reason = Reason::cannot_read;
    ChainReport chain; // what the walk found, where it ran
};

// Opens the project's dir.ref for reading only and walks its chain.
ProjectReport check_project(const platform::path_string& project);

// The report as a line of text, led by the project and a colon, or as one
// JSON object with the same keys every time; both end in a line end.
std::string plain_line(const ProjectReport& report);
std::string json_line(const ProjectReport& report);

// A name as the plain lines and the messages show it. A name that is valid
// UTF-8 and holds no control character (C0, DEL, C1) stays as it is; any
// other is written in the shell's $'...' form, with \n, \t, \r, \e, \a,
// \\ and \' for those characters and \xHH for every other control or
// invalid byte, so that it stays on one line, cannot drive the terminal,
// and pastes back into a shell as the same name.
std::string shown_name(std::string_view name);

int exit_bits(Verdict verdict);

} // namespace chain
