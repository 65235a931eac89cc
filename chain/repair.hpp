// The repair of a project's record file: its length set so that the file
// ends right after the chain's last record.
#pragma once

#include <cstdio>

#include "chain/walk.hpp"

namespace chain {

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
// The chain is followed to its end (walk_chain) before anything changes. A
// chain that cannot be trusted (a link that is negative or names a record
// whose link field lies wholly or partly behind the end of the file, a file
// shorter than one link, a chain that revisits a record) leaves the file
// untouched, and so does a file whose length is already right: its length is
// not set at all.
//
// `stream` must be open for update ("r+b") on the record file; the caller
// keeps it and may close it afterwards.
int truncate_after_chain(std::FILE* stream);

} // namespace chain
