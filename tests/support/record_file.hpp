// Record files built in a test: a size, the links of the records that matter,
// and a filler pattern everywhere else, so that a changed byte shows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace test_support {

inline constexpr std::int64_t GiB = std::int64_t{1} << 30;

struct Link {
    std::int32_t record;
    std::int32_t next;
};

// `size` bytes of filler with each link stored low byte first at byte 4 of
// its record; a link field the size cuts short keeps only its first bytes.
bytes record_bytes(std::int64_t size, const std::vector<Link>& links);

// The links of a chain in file order, 0 -> 1 -> ... -> `last`, whose last
// record links to `last_link`: 0 to end there, or a record to loop back to.
std::vector<Link> chain_in_file_order(std::int32_t last,
                                      std::int32_t last_link);

// The links of a chain that jumps between the two ends of records 0 to
// `records` - 1, 0 -> last -> 1 -> last - 1 -> ..., so that each link is
// far from the one before, until the two meet in the middle; the record
// there links to `last_link`.
std::vector<Link> chain_far_apart(std::int32_t records, std::int32_t last_link);

// The filler byte at `offset`: never 0, so padding with zeros is told apart.
std::uint8_t filler(std::int64_t offset);

// Writes a sparse file of `size` bytes holding only the given links (and a
// marker at the start of record 0), with the C++ library's own calls. Throws
// when the file cannot be made, which fails the test.
void write_sparse_record_file(const std::filesystem::path& path,
                              std::int64_t size,
                              const std::vector<Link>& links);

// True when the file at `path` is mapped into this process now, as
// /proc/self/maps lists it (POSIX; false where /proc is not mounted).
bool mapped_here(const std::filesystem::path& path);

// Where the record file's stream reads a run in file order through a
// mapped window: with glibc, in a 64-bit process. Elsewhere every refill is
// a read.
#ifdef __GLIBC__
inline constexpr bool kRunsAreMapped = sizeof(void*) >= 8;
#else
inline constexpr bool kRunsAreMapped = false;
#endif

// Where the record file's stream reads a chain that jumps about out of
// views of the file: where runs are mapped, and on Windows with msvcrt.dll.
#if defined(_WIN32) && !defined(_UCRT)
inline constexpr bool kFarLinksAreMapped = true;
#else
inline constexpr bool kFarLinksAreMapped = kRunsAreMapped;
#endif

} // namespace test_support
