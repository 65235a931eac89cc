// Repair of a project's record file: a row of 64-byte records chained by a
// link in each record, starting at record 0.
//
// Record i begins at byte i * RECORD_SIZE. Its link, at LINK_OFFSET within the
// record, is a signed 32-bit index of the next record, stored low byte first;
// a link of 0 ends the chain, so no chain leads back to record 0.
#pragma once

#include <cstdint>
#include <cstdio>

namespace chain_repair {

inline constexpr std::int64_t RECORD_SIZE = 64;
inline constexpr std::int64_t LINK_OFFSET = 4;
inline constexpr std::int64_t LINK_SIZE = 4;

// Results of read_link.
inline constexpr int LINK_READ = 0;
inline constexpr int LINK_UNREADABLE = 1; // bad index, failed seek, short read

// Positions `stream` at the link of record `index` and reads it into `link`.
// The stream must be open for reading in binary mode; it is left positioned
// behind the link. LINK_UNREADABLE means the index is negative, the stream
// could not be positioned, or the link field is cut short by the end of the
// file or by a read error; `link` then holds whatever the read produced.
int read_link(std::FILE* stream, std::int32_t index, std::int32_t& link);

// Results of truncate_after_chain. Every result but REPAIRED means the file
// was left exactly as it was, in content and length.
inline constexpr int REPAIRED = 0;           // length set, or already right
inline constexpr int NOT_A_REGULAR_FILE = 1; // a FIFO, a device, a folder...
inline constexpr int LINK_OUT_OF_RANGE = 2;  // negative, or past the end
inline constexpr int CHAIN_LOOPS = 3;        // the chain comes back on itself
inline constexpr int READ_FAILED = 4;        // the file could not be read
inline constexpr int LENGTH_NOT_SET = 5; // the system refused the new length

// Follows the chain from record 0 and sets the file's length so that it ends
// right after the chain's last record: bytes behind it are cut, and a last
// record cut short behind its link is padded with zero bytes. No byte of the
// records that stay changes, and nothing is written through the stream.
//
// The chain is followed to its end before anything changes. A chain that
// cannot be trusted (a link that is negative or names a record whose link
// field lies wholly or partly behind the end of the file, a file shorter than
// one link, a chain that revisits a record) leaves the file untouched. The
// walk takes time linear in the length of the chain and constant memory.
//
// `stream` must be open for update ("r+b") on the record file; the caller
// keeps it and may close it afterwards.
int truncate_after_chain(std::FILE* stream);

} // namespace chain_repair
