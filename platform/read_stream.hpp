// The stream the record file is read through. The walk reads it as any C
// stream, a seek and then four bytes per link, reading forward inside the
// buffer where the next link lies close ahead. Underneath, its refills adapt
// to how the walk moves:
//
// - in file order a refill fills the whole buffer, kRunRead bytes; with
//   glibc, in a 64-bit process, a run in order is copied out of a window of
//   the file mapped 8 MiB at a time, which costs less than the kernel's copy
//   of a read;
// - right after a seek elsewhere a refill reads only kSeekRead bytes, so a
//   chain that jumps about costs one small read a link: one system call,
//   where a plain stream makes two (the seek and a refill of its whole
//   buffer); with glibc, in a 64-bit process, once the walk has jumped far
//   16 times, that refill is a copy out of a mapping of the whole file (up
//   to 2 GiB), with no system call at all. Such a copy does not look at the
//   file's length: a file cut meanwhile reads as zeros in the page it now
//   ends in, so the walk looks at the length once it is done.
//
// On Windows the stream is the C runtime's own, given a kRunRead buffer, and
// platform::seek makes the small refill after a seek.
//
// What the process holds stays one buffer and one window (or the mapping
// of the whole file, which is the page cache's memory), whatever the
// file's size. A file cut short meanwhile by another program reads as
// ended there, or as failing where the window held its old end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/owners.hpp"

namespace platform {

inline constexpr std::size_t kRunRead = std::size_t{64} * 1024;
inline constexpr std::size_t kSeekRead = 512;

// How many refills of record streams this thread has copied out of a
// mapping of a whole file so far, the copies that look at no length. A
// reader that sees the count move meanwhile looks at the file's length
// itself; where the count stays, every byte it read came from a read, or
// from a copy checked against the length, and a file cut meanwhile read as
// ended where it ended.
#if defined(__GLIBC__) && !defined(_WIN32)
std::uint64_t whole_map_copies();
#else
inline std::uint64_t whole_map_copies() {
    return 0;
}
#endif

#ifndef _WIN32
// A stream over `descriptor`, which it then owns, in mode "rb" or "r+b";
// null, with the descriptor closed and errno set, when none could be made.
// With glibc, whose fopencookie lets a stream read through functions of its
// own, it is the stream described above, whose fileno() is `descriptor`;
// elsewhere a plain fdopen stream.
//
// Where `known_length` is not -1, the descriptor is a regular file of that
// length as it was seen just now, and the first file_type of the stream
// answers so without asking the system again (with glibc; elsewhere it
// asks).
File read_stream_on(Descriptor descriptor, const char* mode,
                    std::int64_t known_length = -1);

// For file_type: true, once, with the length read_stream_on was given, when
// `stream` is the stream it made for a known length and nothing has taken
// it yet.
bool take_known_length(std::FILE* stream, std::int64_t& length);
#endif

} // namespace platform
