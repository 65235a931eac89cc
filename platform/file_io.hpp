// An open file's stream and what lies behind it: 64-bit positioning,
// reading forward inside the stream's buffer, the file's type and length,
// reads straight from the file, and setting its length.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

namespace platform {

// Positions `stream` at byte `offset` from the start of the file, with 64-bit
// offsets on every host. Returns true on success.
bool seek(std::FILE* stream, std::int64_t offset);

// The next three work on a stream that no other thread uses meanwhile, as
// the C runtime's unlocked calls do; stream_io::StreamLock makes sure of
// that.
//
// As seek, for a caller that knows `stream` stands at byte `here`: the
// stream is not asked where it is first, which through glibc costs a call
// of the stream's own seek; and where `offset` lies in the stream's buffer
// (glibc's), the stream is moved there in place, with no call at all.
bool seek_from(std::FILE* stream, std::int64_t here, std::int64_t offset);

//
// Moves `stream` `count` bytes forward when all of them already lie in its
// buffer, as `count` unlocked getc calls would, but without touching them:
// no copy and no system call. Returns false and leaves the stream as it was
// when they do not, or where the C runtime's buffer is not known here; the
// caller then reads them.
bool skip_buffered(std::FILE* stream, std::int64_t count);

// The bytes that `stream` holds in its buffer ahead of where it stands, to
// be read where they lie; skip_buffered then moves past those read. Empty
// where the buffer holds none, or where the C runtime's buffer is not known
// here; the caller then reads as it would otherwise.
std::span<const std::uint8_t> buffered_bytes(std::FILE* stream);

// True when a read from `stream` ran into the end of the file or an error:
// feof or ferror, without taking the stream's lock.
bool read_fell_short(std::FILE* stream);

// What kind of file lies behind `stream`: a regular file, anything else (a
// FIFO, a device, a folder...), or unknown when the system would not say;
// and the length of a regular file in `length`, from the same question to
// the system.
enum class FileType { regular, other, unknown };
FileType file_type(std::FILE* stream, std::int64_t& length);

// Stores the length of the file behind `stream` in `length`. Returns true on
// success.
bool file_length(std::FILE* stream, std::int64_t& length);

// The time the file behind `stream` last changed, its data or its status,
// in nanoseconds (st_ctim; on Windows the handle's ChangeTime): another
// program's write, cut or growth moves it, a read or a lock does not.
// False where the system would not say.
bool change_time(std::FILE* stream, std::int64_t& changed);

// Where the next stretch of the file behind `stream` that may hold data
// lies, at or after `offset` and before `length`: [start, end). The holes of
// a sparse file, which read as zeros, are passed over where the system says
// where they lie (SEEK_DATA and SEEK_HOLE; on Windows the file's allocated
// ranges); where it does not, the rest of the file counts as data, which
// reads the same, only slower. start and end are both `length` when no data
// follows. The stream is not moved.
void data_extent(std::FILE* stream, std::int64_t offset, std::int64_t length,
                 std::int64_t& start, std::int64_t& end);

// Reads `bytes.size()` bytes at `offset` straight from the file behind
// `stream`, not from the stream's buffer, without moving the stream. Returns
// false unless every byte was read.
bool read_from_file(std::FILE* stream, std::int64_t offset,
                    std::span<std::uint8_t> bytes);

// Sets the length of the file behind `stream` through its descriptor: a
// smaller length cuts the file, a larger one extends it with zero bytes. The
// stream's buffer is bypassed; the caller reads nothing through it afterwards
// without positioning it first. Returns true on success; on a failure errno
// is set, to EBUSY where another program's hold on the file forbids the
// change (on Windows, a file it has mapped cannot be cut).
bool set_file_length(std::FILE* stream, std::int64_t length);

} // namespace platform
