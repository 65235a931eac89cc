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
    foreign_link,      // a symbolic link that is not followed (see below)
    foreign_hard_link, // another user's file linked into this folder
    cannot_open,       // no access, or anything else the system refused
};
// Where the user's slip behind a missing file is plain (POSIX).
enum class MissingHint {
    none,
    record_file_given, // the argument is itself the record file
    dangling_link,     // dir.ref is a symbolic link to nothing there is
    case_differs,      // only a name that differs in case is there
};
struct OpenError {
    OpenFailure failure = OpenFailure::none;
    int system_error = 0; // errno of the call that failed; 0 where none did
    MissingHint hint = MissingHint::none;
    std::string other_name; // case_differs: the name that is there
};

// Opens the existing record file at `path` for reading and writing in
// binary mode ("r+b"), or for reading only ("rb"), changing nothing in it;
// never creates one. A path of any length is opened, however deep the
// folder. Returns null and fills `error` when no stream is given.
//
// POSIX: every name is resolved once, relative to a descriptor of the
// folder before it, and what is opened is what was judged:
// - The project folder is opened once, its folders on the way followed as
//   always. Every later look goes through descriptors, never the name again.
// - Each symbolic link met from the record file's name to the file itself
//   is followed only when it belongs to the user running the program or to
//   the owner of the file it finally leads to, as Linux does for links in
//   shared folders (fs.protected_symlinks); a link's owner and target are
//   read from a descriptor of the link itself, and at most 40 links are
//   followed.
// - The file is judged from a descriptor that gives no access to it
//   (O_PATH): anything but a regular file is refused before it is opened at
//   all, so a FIFO's writer is not released and a device is not touched.
//   A file with more than one name that does not belong to the owner of the
//   folder its name stands in is refused as linked in from elsewhere, the
//   runner's own file too.
// - The stream is then opened from that same descriptor (/proc/self/fd), or
//   where /proc is not mounted by the name without following a link, and
//   then only when it is still the file that was judged.
// Windows: the path is opened as given, links followed.
File open_for_update(const path_string& path, OpenError& error);
File open_for_reading(const path_string& path, OpenError& error);

// Whether the repair could open the file behind `stream` for update, as
// the user running the program: false, with the reason in `system_error`,
// for a file the runner may not write or one on a read-only file system.
// Asks the system without opening the file again.
bool writable(std::FILE* stream, int& system_error);

} // namespace platform
