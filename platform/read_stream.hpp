// The stream the record file is read through. The walk reads it as any C
// stream, a seek and then four bytes per link, reading forward inside the
// buffer where the next link lies close ahead. Underneath, its refills adapt
// to how the walk moves:
//
// - in file order a refill reads a whole buffer, kRunRead bytes, so a long
//   chain in order costs one read a kRunRead;
// - right after a seek elsewhere it reads only kSeekRead bytes, so a chain
//   that jumps about costs one small read a link, and no more than that:
//   one system call, where a plain stream makes two (the seek and a refill
//   of its whole buffer).
//
// Nothing is mapped: what the process holds stays one buffer, whatever the
// file's size, and a file cut short meanwhile by another program just
// reads as ended there.
#pragma once

#include <cstddef>

#include "platform/owners.hpp"

namespace platform {

inline constexpr std::size_t kRunRead = std::size_t{64} * 1024;
inline constexpr std::size_t kSeekRead = 512;

#ifndef _WIN32
// A stream over `descriptor`, which it then owns, in mode "rb" or "r+b";
// null, with the descriptor closed and errno set, when none could be made.
// With glibc, whose fopencookie lets a stream read through functions of its
// own, it is the stream described above, whose fileno() is `descriptor`;
// elsewhere a plain fdopen stream.
File read_stream_on(Descriptor descriptor, const char* mode);
#endif

} // namespace platform
