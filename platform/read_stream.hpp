// The stream the record file is read through. The walk reads it as any C
// stream, a seek and then four bytes per link, reading forward inside the
// buffer where the next link lies close ahead. Underneath, its refills adapt
// to how the walk moves:
//
// - in file order a refill fills the whole buffer, kRunRead bytes; with
//   glibc, in a 64-bit process, once a run in order has lasted two refills,
//   the stream's buffer is a window of the file mapped 8 MiB at a time, lent
//   to the stream as it stands: the links are read where they lie, with no
//   copy at all;
// - right after a seek elsewhere a refill reads only kSeekRead bytes, so a
//   chain that jumps about costs one small read a link: one system call,
//   where a plain stream makes two (the seek and a refill of its whole
//   buffer);
// - a far link whose page the walk has visited before is read out of a
//   view of the file instead (with glibc, in a 64-bit process: the whole
//   file up to 2 GiB, or the piece of 1 GiB the link lies in, a few kept;
//   on Windows, views of 16 MiB). The rule is platform/map_rule.hpp's, the
//   same on both hosts, and rests on what each costs: a page fault about
//   two small reads, a view mapped again the faults that fill it. So a
//   chain with 64 records a page comes out of views after one read a page,
//   and one that touches each page once (a sparse chain, or a file much
//   larger than the views) keeps to reads. Once the links keep coming out
//   of views, a whole view is the stream's buffer, and a seek inside it is
//   a move of its read pointer (seek_from), with no call at all.
//
// A view does not look at the file's length: a file cut meanwhile reads as
// zeros in the page it now ends in, and from a page wholly past its new
// end, which would raise SIGBUS, to the view's end as zeros too, counted
// to the stream as a cut met (mapped_reads). A reader of a stream that read
// out of a view looks at both once it is done.
//
// On Windows the stream is the C runtime's own, given a kRunRead buffer, and
// platform::seek makes the small refill after a seek, or, where the map rule
// says so, points the buffer into a view of the file (seek_in_view). There no other program can cut a file that is mapped; an
// in-page error in a view (a failing disk or network) puts zeros in the
// view's place and counts as a cut met.
//
// What the process holds stays one buffer, and views of the file, which
// are the page cache's memory, with page tables bounded whatever the file's
// size (8 MiB at most). A stream is made, read and closed on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/owners.hpp"

namespace platform {

inline constexpr std::size_t kRunRead = std::size_t{64} * 1024;
inline constexpr std::size_t kSeekRead = 512;

// What a record stream has read out of views of its file: how many times
// it read out of one (`reads`), and how many times it met the file cut
// short under a view (`cuts_met`): a page wholly past the file's end, from
// which on the view has read as zeros since. Zero for any other stream,
// and where nothing is mapped.
struct MappedReads {
    std::uint64_t reads = 0;
    std::uint64_t cuts_met = 0;
    bool operator==(const MappedReads&) const = default;
};
#if defined(__GLIBC__) || defined(_WIN32)
MappedReads mapped_reads(std::FILE* stream);
#else
inline MappedReads mapped_reads(std::FILE* /*stream*/) {
    return {};
}
#endif

#ifdef _WIN32
// For platform::seek on the record file's stream (msvcrt.dll's): where the
// map rule reads the far link at `offset` out of a view, the stream is sent
// there in a view of the file mapped read-only (16 MiB at a multiple of
// 16 MiB, four kept):
// its buffer pointer points there, over the bytes to the view's end, and
// the handle's file pointer at the view's end, where the runtime's next
// refill reads on. A jump inside a view the buffer points into already
// costs no call. False where the stream is sent the usual way.
bool seek_in_view(std::FILE* stream, std::int64_t offset);

// Unmaps the views of `stream`, as before its length is set: Windows
// refuses to cut a file with a view mapped past the new end, the stream's
// own too.
void release_views(std::FILE* stream);

// Unmaps the views of the record streams closed since, as each record file
// is opened: another program can then cut the files this process has let
// go.
void release_closed_views();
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
