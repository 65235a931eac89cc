// Everything that differs between Windows and POSIX hosts, behind one small
// interface: the file name type, the path separator, opening the record file,
// 64-bit positioning, reading forward inside a stream's buffer, the file type
// and length of an open stream, setting that length, and the process's
// start-up. The programs' entry is in entry.hpp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "platform/owners.hpp"

namespace platform {

#ifdef _WIN32
using path_char = wchar_t; // paths come from the wide command line
inline constexpr path_char kPathSeparator = L'\\';
#define PLATFORM_PATH_LITERAL(text) L##text
#else
using path_char = char;
inline constexpr path_char kPathSeparator = '/';
#define PLATFORM_PATH_LITERAL(text) text
#endif

using path_string = std::basic_string<path_char>;

// A path as bytes for standard output: as given on POSIX, where a name is
// any bytes; in UTF-8 on Windows.
std::string output_text(const path_string& path);

// Writes `text` (UTF-8) to `stream`, standard output or standard error.
// Where the stream is a Windows console, the text goes to it as UTF-16
// (WriteConsoleW), so that every name shows right whatever the console's
// code page; anywhere else, a file or a pipe on Windows and everything on
// POSIX, the bytes go through the stream as they are. Returns false when
// the write failed.
bool write_text(std::FILE* stream, std::string_view text);

// True when write_text sends what is written to `stream` as UTF-16: the
// stream is a Windows console.
bool writes_utf16(std::FILE* stream);

// True when `stream` is a terminal (on Windows, a console): a person is
// likely to watch it.
bool is_terminal(std::FILE* stream);

// The argument that asks a console program for its help where that is the
// custom ("/?" on Windows); null where it is not, as on POSIX, where "/?"
// is a path like any other.
#ifdef _WIN32
inline constexpr const char* kHelpSwitch = "/?";
#else
inline constexpr const char* kHelpSwitch = nullptr;
#endif

// Makes a failed write, or a length the system refuses, come back as an
// error from the call instead of ending the process: POSIX signals a write to
// a closed pipe (SIGPIPE) and a length past the file-size limit (SIGXFSZ). A
// program that promises its exit status calls this first.
void survive_write_failures();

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

// Positions `stream` at byte `offset` from the start of the file, with 64-bit
// offsets on every host. Returns true on success.
bool seek(std::FILE* stream, std::int64_t offset);

// The next two work on a stream that no other thread uses meanwhile, as the
// C runtime's unlocked calls do; stream_io::StreamLock makes sure of that.
//
// Moves `stream` `count` bytes forward when all of them already lie in its
// buffer, as `count` unlocked getc calls would, but without touching them:
// no copy and no system call. Returns false and leaves the stream as it was
// when they do not, or where the C runtime's buffer is not known here; the
// caller then reads them.
bool skip_buffered(std::FILE* stream, std::int64_t count);

// True when a read from `stream` ran into the end of the file or an error:
// feof or ferror, without taking the stream's lock.
bool read_fell_short(std::FILE* stream);

// What kind of file lies behind `stream`: a regular file, anything else (a
// FIFO, a device, a folder...), or unknown when the system would not say.
enum class FileType { regular, other, unknown };
FileType file_type(std::FILE* stream);

// Stores the length of the file behind `stream` in `length`. Returns true on
// success.
bool file_length(std::FILE* stream, std::int64_t& length);

// Reads `bytes.size()` bytes at `offset` straight from the file behind
// `stream`, not from the stream's buffer, without moving the stream. Returns
// false unless every byte was read.
bool read_from_file(std::FILE* stream, std::int64_t offset,
                    std::span<std::uint8_t> bytes);

// Another program's claim on the file: the locks that programs put on a data
// file, flock and fcntl record locks, and (POSIX) the file being open or
// mapped in another process at all. On Windows nothing is claimed: the file
// is opened without denying others access, and no lock is asked for.
//
// While it lives, a RepairLock holds, taken without waiting, an exclusive
// lock of each kind over the whole file (fcntl's open-file-description kind
// where the system has it), and, where the runner may take one (the file's
// owner, or a process with CAP_LEASE such as root), a write lease: the
// kernel grants it only while no other process has the file open or
// mapped, and makes a program that opens or truncates the file meanwhile
// wait until the lease is released. in_use() tells that another process
// held a lock of either kind, shared or exclusive, or had the file open,
// so that nothing was taken. broken() tells that the kernel has signalled
// since that someone is opening the file: the holder then gives up at
// once, and the opener goes on when the RepairLock goes. A system that
// cannot lock the file, or a runner who may not take a lease, counts as
// nothing claimed, the locks alone then keeping other programs out.
//
// The lease's signal (SIGIO) is caught for as long as the process runs. The
// process must not open the file again while a RepairLock holds it: its
// own open breaks its own lease.
class RepairLock {
  public:
    explicit RepairLock(std::FILE* stream);
#ifdef _WIN32
    ~RepairLock() = default;
#else
    ~RepairLock();
#endif
    RepairLock(const RepairLock&) = delete;
    RepairLock& operator=(const RepairLock&) = delete;
    RepairLock(RepairLock&&) = delete;
    RepairLock& operator=(RepairLock&&) = delete;

    [[nodiscard]] bool in_use() const {
        return in_use_;
    }
    [[nodiscard]] bool broken() const;

  private:
#ifndef _WIN32
    int descriptor_;
    bool whole_file_lock_ = false; // flock
    bool record_lock_ = false;     // fcntl
    bool lease_ = false;
#endif
    bool in_use_ = false;
};

// What a RepairLock would find, found without keeping anything: locks held
// elsewhere, read from the kernel's table of locks (/proc/locks) where it
// has one and asked for otherwise (an flock taken and dropped at once, and
// fcntl's locks only asked about); then, where the runner may take a lease,
// the file open elsewhere, found by a write lease on `stream`'s read-only
// descriptor, released at once (a program that opens the file in that
// instant waits for microseconds).
enum class InUse { no, locked, open };
InUse in_use_by_another(std::FILE* stream);

// Sets the length of the file behind `stream` through its descriptor: a
// smaller length cuts the file, a larger one extends it with zero bytes. The
// stream's buffer is bypassed; the caller reads nothing through it afterwards
// without positioning it first. Returns true on success.
bool set_file_length(std::FILE* stream, std::int64_t length);

} // namespace platform
