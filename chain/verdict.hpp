// What the repair would do to a project's record file, and why: the
// judgement behind chain_check, from what the repair's own walk finds. It
// changes nothing. How chain_check shows it is report.hpp's.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "chain/cut_part.hpp"
#include "chain/file_map.hpp"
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
inline constexpr Verdict kVerdicts[] = {
    Verdict::sound,  Verdict::cut,        Verdict::pad,
    Verdict::broken, Verdict::unreadable, Verdict::unwritable};

// The verdict's name in JSON ("sound", "cut", ...), and the verdict of such
// a name.
const char* verdict_name(Verdict verdict);
std::optional<Verdict> verdict_named(std::string_view name);

// Exit status bits of verdicts; a run ORs those of all its projects.
inline constexpr int kExitSound = 0;
inline constexpr int kExitWouldChange = 1; // some file would be cut or padded
inline constexpr int kExitWouldLose = 2;   // some cut would take records that
                                           // still link to others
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
    foreign_link,        // a symbolic link that the repair would not follow
    foreign_folder_link, // the same, for a folder on the way to the file
    foreign_hard_link,   // another user's file linked into the folder
    shared_hard_link,    // a file of several names in a folder others write
    in_use,              // another program holds a lock on the file
    open_elsewhere,      // another program has the file open or mapped
    read_only,           // would be cut or padded, but cannot be written
    changed,             // another program changed it while it was read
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
    // cannot_read: a folder on the way could not be searched, and which.
    bool folder_unsearchable = false;
    std::string unsearchable_folder;
    ChainReport chain; // what the walk found, where it ran
    // cut: what the cut would take.
    std::optional<CutPart> cut;
    // Where a picture was asked for and the file was read: its cells.
    std::optional<FileMap> map;
};

// Opens the project's dir.ref for reading only and walks its chain, then
// tells what the repair would find beyond the chain: the file in use
// elsewhere, or one it would change but could not write; and where it would
// cut the file, what the cut would take (read_cut_part). `watch` is told
// how a long walk goes (walk_chain). Where `map_cells` is not 0, the report
// holds a picture of the file in that many cells, or one a record where it
// has fewer.
ProjectReport check_project(const platform::path_string& project,
                            const WalkWatch& watch = {},
                            std::size_t map_cells = 0);

// The verdict that what the walk found gives, the runner's right to write
// the file aside: an unwritable file's verdict is cut or pad here.
Verdict verdict_of(const ChainReport& chain);

// The reason's name in JSON ("too_short", "foreign_link", ...); null for
// none. Several reasons share a name where JSON tells them apart no
// further.
const char* reason_name(Reason reason);

// The exit status bits of a report: its verdict's, and kExitWouldLose for a
// cut that would take records that still link to others.
int exit_bits(const ProjectReport& report);

} // namespace chain
