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

// Makes a failed write, or a length the system refuses, come back as an
// error from the call instead of ending the process: POSIX signals a write to
// a closed pipe (SIGPIPE) and a length past the file-size limit (SIGXFSZ). A
// program that promises its exit status calls this first.
void survive_write_failures();

// Opens an existing file for reading and writing in binary mode ("r+b");
// never creates one. A path of any length is opened, however deep the folder.
// Returns null when the file cannot be opened, or is another user's link.
File open_for_update(const path_string& path);

// Why open_for_reading gave no stream.
enum class OpenFailure {
    none,
    missing,      // no such file, or no such folder on the way
    not_regular,  // a folder, FIFO, device...: refused without being read
    foreign_link, // a symbolic link that is not followed (see below)
    cannot_open,  // no access, or anything else the system refused
};

// Both open_for_update and open_for_reading follow a symbolic link in the
// last name of the path only when the link belongs to the user running the
// program or to the owner of the file it leads to, as Linux does for links
// in shared folders (fs.protected_symlinks): someone else's link to the
// runner's file is not followed. Folders on the way are followed as always.
// The owners are compared on what was opened, so a link swapped meanwhile
// is refused, never followed. (Windows: links are followed.)

// Opens an existing regular file for reading only ("rb"), without changing
// it in any way; never creates one. Anything but a regular file is refused
// before a byte of it is read, and opening a FIFO does not wait for a writer.
// Returns null and sets `failure` when no stream is given.
File open_for_reading(const path_string& path, OpenFailure& failure);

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
// file, flock and fcntl record locks (on Windows, nothing: the file is
// opened without denying others access, and no lock is asked for).
//
// While it lives, a RepairLock holds, taken without waiting, an exclusive
// lock of each kind over the whole file (fcntl's open-file-description kind
// where the system has it). in_use() tells that another process held one of
// either kind, shared or exclusive, so that none was taken. A system that
// cannot lock the file at all counts as not in use.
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

  private:
#ifndef _WIN32
    int descriptor_;
    bool whole_file_lock_ = false; // flock
    bool record_lock_ = false;     // fcntl
#endif
    bool in_use_ = false;
};

// True when another process holds a lock that would make a RepairLock find
// the file in use. Keeps no lock: an flock is taken and dropped at once, and
// fcntl's locks are only asked about.
bool locked_by_another(std::FILE* stream);

// Sets the length of the file behind `stream` through its descriptor: a
// smaller length cuts the file, a larger one extends it with zero bytes. The
// stream's buffer is bypassed; the caller reads nothing through it afterwards
// without positioning it first. Returns true on success.
bool set_file_length(std::FILE* stream, std::int64_t length);

} // namespace platform
