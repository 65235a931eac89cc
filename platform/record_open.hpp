// Opening the record file, judged before anything is opened, and whether
// the repair could write the file it has.
#pragma once

#include <cstdio>
#include <string>

#include "platform/owners.hpp"
#include "platform/path.hpp"

namespace platform {

// Why no stream was given for the record file, and the system's reason
// where a call of it failed.
enum class OpenFailure {
    none,
    missing,           // no such file, or no such folder on the way
    not_regular,       // a folder, FIFO, socket, device...: never opened
    foreign_link,        // a symbolic link that is not followed (see below)
    foreign_folder_link, // the same, for a folder on the way to the file
    foreign_hard_link,   // another user's file linked into this folder
    shared_hard_link,    // a file of several names in a folder others write
    in_use,              // another program's lease, which the open would
                         // have waited for
    cannot_open,         // no access, or anything else the system refused
};
// Where the user's slip behind a missing file is plain.
enum class MissingHint {
    none,
    no_folder,         // the project folder, or one on the way, is not there
    not_a_folder,      // the project, or a name on the way, is not a folder
    record_file_given, // the argument is itself the record file
    dangling_link,     // dir.ref is a symbolic link to nothing there is
    case_differs,      // only a name that differs in case is there
    blanks_differ,     // no project folder, only one whose name differs in
                       // the blanks at its ends (POSIX)
};
// What a record file that is not a regular file is, where the system says;
// on Windows also what its path names by its form alone
// (platform::windows_name_kind), refused before anything is opened: a named
// pipe, or a name kept for a device.
enum class FileKind {
    unknown,
    folder,
    fifo,
    socket,
    device,
    named_pipe,
    device_name,
};
struct OpenError {
    OpenFailure failure = OpenFailure::none;
    int system_error = 0; // errno of the call that failed; 0 where none did
    MissingHint hint = MissingHint::none;
    std::string other_name; // case_differs, blanks_differ: the name there
    FileKind kind = FileKind::unknown; // not_regular: what it is
    // cannot_open: a folder on the way, the project folder included, may
    // not be searched, so dir.ref could not even be looked up (POSIX); and
    // that folder's path, as the walk reached it (links followed), in the
    // bytes output_text writes.
    bool folder_unsearchable = false;
    std::string unsearchable_folder;
};

// Opens the existing record file at `path` for reading and writing in
// binary mode ("r+b"), or for reading only ("rb"), changing nothing in it;
// never creates one. A path of any length is opened, however deep the
// folder. Returns null and fills `error` when no stream is given.
//
// POSIX: every name of the path is resolved once, relative to a
// descriptor of the folder before it, starting from the root or the
// current folder, and what is opened is what was judged:
// - Each symbolic link met anywhere on the path, the project folder's own
//   name and every folder above it included, is followed only when it
//   belongs to root, to the user running the program, or to the owner of
//   what it leads to (the folder it names, or the file it finally leads
//   to), as Linux does for links in shared folders (fs.protected_symlinks).
//   A link's owner and target are read from a descriptor of the link
//   itself, and at most 40 links are followed in all. A path with no link
//   on it at all, which is most, is looked up whole in one call instead,
//   with every link refused (Linux's openat2); the walk name by name runs
//   where that meets a link, fails, or finds anything but a regular file
//   of one name, and says what it found.
// - The file is judged from a descriptor that gives no access to it
//   (O_PATH): anything but a regular file is refused before it is opened at
//   all, so a FIFO's writer is not released and a device is not touched.
//   A file with more than one name is refused when it does not belong to
//   the owner of the folder its name stands in (linked in from elsewhere,
//   the runner's own file too), or when others may write that folder
//   (group or other write bit, or the sticky bit), where anyone could have
//   made the name. A symbolic link with more than one name, met anywhere
//   on the path, is held to the same rule before it is followed.
// - The stream is then opened from that same descriptor (/proc/self/fd);
//   where /proc is not mounted, from the file system's handle of the file
//   (open_by_handle_at, for a runner with CAP_DAC_READ_SEARCH such as
//   root); otherwise by the name without following a link, and then only
//   when it is still the file that was judged. That last open does not
//   wait, but a FIFO renamed in between is opened for that instant, and
//   its waiting writer released.
// - Nothing waits: a lease that another program holds on the file, which
//   the open would break and wait for, ends the open at once as in_use.
// Windows: a path that names a named pipe or a device by its form alone
// (platform::windows_name_kind) is refused before anything is asked of the
// system; otherwise the path is opened as given, links followed.
File open_for_update(const path_string& path, OpenError& error);
File open_for_reading(const path_string& path, OpenError& error);

// Whether the repair could open the file behind `stream` for update, as
// the user running the program: false, with the reason in `system_error`,
// for a file the runner may not write or one on a read-only file system.
// Asks the system without opening the file again.
bool writable(std::FILE* stream, int& system_error);

} // namespace platform
