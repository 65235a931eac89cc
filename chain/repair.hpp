// The repair of a project's record file: its length set so that the file
// ends right after the highest record the chain visits.
#pragma once

#include <cstdio>

#include "chain/walk.hpp"
#include "platform/claims.hpp"

namespace chain {

// Results of truncate_after_chain. Every result but `repaired` means the
// file was left exactly as it was, in content and length.
enum class [[nodiscard]] RepairResult{
    repaired = 0,           // length set, or already right
    not_a_regular_file = 1, // a FIFO, a device, a folder...
    link_out_of_range = 2,  // negative, or past the end
    chain_loops = 3,        // the chain comes back on itself
    read_failed = 4,        // the file could not be read
    length_not_set = 5,     // the system refused the new length
    file_changed = 6,       // the file changed under the walk
    file_in_use = 7,        // another program holds a lock on it
};

// Follows the chain from record 0 and sets the file's length so that it ends
// right after the highest-numbered record the chain visits, its last record
// when the chain runs in file order: bytes behind it are cut, and a record
// cut short behind its link is padded with zero bytes. Every record the
// chain links to stays, and so do the records below the highest that it does
// not visit. No byte of the records that stay changes, and nothing is
// written through the stream.
//
// The chain is followed to its end (walk_chain) before anything changes. A
// chain that cannot be trusted (a link that is negative or names a record
// whose link field lies wholly or partly behind the end of the file, a file
// shorter than one link, a chain that revisits a record) leaves the file
// untouched, and so does a file whose length is already right: its length is
// not set at all. A file that another program holds locked, or (where the
// runner may take a lease) has open at all, is left alone at once; the
// repair holds locks and a lease of its own until it returns (see
// platform::RepairLock). When another program starts to open the file
// meanwhile, the repair gives up at once with `file_changed`, rather than
// keep that program waiting; nothing can have been written by then.
//
// `stream` must be open for update ("r+b") on the record file; the caller
// keeps it and may close it afterwards. `watch`, where given, is told how far
// the walk has come, as walk_chain tells it; when it returns false, the walk
// stops and the file is left alone as unreadable.
RepairResult truncate_after_chain(std::FILE* stream,
                                  const WalkWatch& watch = {});

// The second half of truncate_after_chain: sets the length that `report`, the
// walk of the same stream, asks for. Right before, it looks at the file
// again: when its length is no longer the walk's, or the link of the chain's
// last record, read from the file itself, is no longer 0, something changed
// it under the walk (a writer growing the chain appends records, then links
// them in), and the file is left alone with `file_changed`; so it is when
// `lock`, where given, has seen its lease broken.
RepairResult cut_after_chain(std::FILE* stream, const ChainReport& report,
                             const platform::RepairLock* lock = nullptr);

} // namespace chain
