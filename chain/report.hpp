// What the repair would do to a project's record file, and why: the report
// behind chain_check. It follows the chain with the repair's own walk and
// changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "chain/walk.hpp"
#include "platform/record_open.hpp"

namespace chain {

enum class Verdict {
    sound,      // the file already ends after the chain's last record
    cut,        // the repair would cut the file
    pad,        // the repair would pad the last record with zeros
    broken,     // the chain cannot be trusted: the repair leaves the file
    unreadable, // missing, not a regular file, not readable, or not to be
                // touched (another user's link, a file in use)
    unwritable, // read, and the repair would cut or pad it, but the runner
                // cannot write it: the repair leaves it as it is
};

// Every verdict, in the order the JSON names are documented.
inline constexpr Verdict kVerdicts[] = {Verdict::sound,      Verdict::cut,
                                        Verdict::pad,        Verdict::broken,
                                        Verdict::unreadable, Verdict::unwritable};

// The verdict's name in JSON ("sound", "cut", ...), and the verdict of such
// a name.
const char* verdict_name(Verdict verdict);
std::optional<Verdict> verdict_named(std::string_view name);

// Exit status bits of verdicts; a run ORs those of all its projects.
inline constexpr int kExitSound = 0;
inline constexpr int kExitWouldChange = 1; // some file would be cut or padded
inline constexpr int kExitBroken = 4;      // some chain is broken
inline constexpr int kExitUnreadable = 8;  // some dir.ref missing, unreadable
                                           // or unwritable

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
    foreign_link,      // a symbolic link that the repair would not follow
    foreign_folder_link, // the same, for a folder on the way to the file
    foreign_hard_link, // another user's file linked into the folder
    shared_hard_link,  // a file of several names in a folder others write
    in_use,            // another program holds a lock on the file
    open_elsewhere,    // another program has the file open or mapped
    read_only,         // would be cut or padded, but cannot be written
    cannot_read,
};

struct ProjectReport {
    std::string project; // as given, as output_text writes it
    std::string file;    // the record file's path, likewise
    Verdict verdict = Verdict::unreadable;
    Reason reason = Reason::cannot_read;
    // The system's reason (errno) for cannot_read and read_only, where a
    // call of it failed; 0 where none did.
    int system_error = 0;
    // missing: where the user's slip is plain, and the name in another
    // case that is there (as output_text writes it).
    platform::MissingHint hint = platform::MissingHint::none;
    std::string other_name;
    // not_regular: what the file is, where the system said.
    platform::FileKind kind = platform::FileKind::unknown;
    // cannot_read: a folder on the way could not be searched.
    bool folder_unsearchable = false;
    ChainReport chain; // what the walk found, where it ran
};

// Opens the project's dir.ref for reading only and walks its chain, then
// tells what the repair would find beyond the chain: the file in use
// elsewhere, or one it would change but could not write. `watch` is told
// how a long walk goes (walk_chain).
ProjectReport check_project(const platform::path_string& project,
                            const WalkWatch& watch = {});

// The line that shows how a long walk of `project` goes: the links followed
// so far, what share of the file's records that is at most, and the
// seconds it has taken; once the chain is known to loop, that the loop is
// being measured. No line end. Where `columns` is not 0, the line fits in
// one less than that many columns, counted as a terminal counts them
// (text::columns): the project's name shortened in its middle to "..." as
// far as needed, and on a narrow terminal the figures said shortly
// ("p: 4,096 links, at most 50%, 2 s"), before the name goes altogether.
std::string progress_line(std::string_view project,
                          const WalkProgress& progress, std::int64_t seconds,
                          std::size_t columns = 0);

// How the records of output are framed: lines, each ending in a line end,
// with the project shown as shown_name quotes it; or records that end in a
// NUL, with the project as its own bytes, for a program that reads names
// NUL-ended (xargs -0).
enum class Framing { lines, nul };

// The report as a record of text, led by the project and a colon, or as one
// JSON object with the same keys every time (there the project is always a
// JSON string); or the project's name alone.
std::string plain_line(const ProjectReport& report,
                       Framing framing = Framing::lines);
std::string json_line(const ProjectReport& report,
                      Framing framing = Framing::lines);
std::string name_line(const ProjectReport& report,
                      Framing framing = Framing::lines);

int exit_bits(Verdict verdict);

} // namespace chain
