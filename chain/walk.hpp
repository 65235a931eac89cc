// The walk along a project's record file (see record_file.hpp): a row of
// 64-byte records chained by a link in each record, starting at record 0.
// The repair and the report both rest on it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>

#include "chain/record_file.hpp"

namespace chain {

// Results of read_link and read_link_ahead.
enum class [[nodiscard]] LinkRead{
    read,
    unreadable, // bad index, failed seek, short read
};

// Positions `stream` at the link of record `index` and reads it into `link`.
// The stream must be open for reading in binary mode; it is left positioned
// behind the link. `unreadable` means the index is negative, the stream
// could not be positioned, or the link field is cut short by the end of the
// file or by a read error; `link` then holds whatever the read produced.
LinkRead read_link(std::FILE* stream, std::int32_t index, std::int32_t& link);

// A stream together with what the walk knows of its position. A link that
// lies a little ahead of a known position is reached by reading forward
// through the stream's buffer, which costs no system call; one behind it or
// far ahead, or any link after a position became unknown, by a seek.
//
// The reader takes the stream for itself: while it is in use, nothing else
// reads, positions or holds the stream (walk_chain holds the stream's lock
// throughout).
struct LinkReader {
    std::FILE* stream = nullptr;
    std::int64_t position = -1; // byte offset of the next read; -1: unknown
};

// How far ahead a link may lie to be reached by reading forward: one buffer
// of the C runtime's default size.
inline constexpr std::int64_t kReadAheadLimit = 4096;

// Reads the link of record `index` as read_link does, with the same results,
// reaching it through `reader`; `index` may lie past the records a link can
// name, as the last ones of a file over 128 GiB do. The position is known afterwards only when
// the result is `read`; a short read or a read error while reading
// forward makes the link unreadable, as a failed seek does.
LinkRead read_link_ahead(LinkReader& reader, std::int64_t index,
                         std::int32_t& link);

// Where a chain that loops comes back to, found by the second pass of
// Brent's algorithm once the loop's length is known.
struct LoopStart {
    std::int64_t tail = 0;    // links from the chain's start to the loop's
    std::int64_t closing = 0; // the record whose link closes the loop
    std::int64_t start = 0;   // the first record to recur
};

// What walk_chain found, in the terms a report uses.
enum class ChainEnd {
    complete,         // the chain ends at `last` with a link of 0
    not_regular_file, // a FIFO, a device, a folder...: nothing was read
    too_short,        // the file ends before record 0's link does
    negative_link,    // `record` holds the negative link `link`
    link_past_end,    // `record`'s link names a record whose link field lies
                      // wholly or partly behind the end of the file
    loop,             // `record` links back to `loop_start`
    read_failed,      // a link could not be read, or the file was cut
    changed,          // the file changed while it was read (its change
                      // time moved): what was read may be no file at all
};

// Everything walk_chain reports; a field that does not apply to `end` is
// empty.
struct ChainReport {
    ChainEnd end = ChainEnd::read_failed;
    std::optional<std::int64_t> length; // the file's length before the walk
    // Records the chain visits after record 0, each counted once: up to its
    // end, up to the bad link, or through the loop once.
    std::optional<std::int64_t> links;
    std::optional<std::int32_t> last; // complete: the chain's last record
    // complete: the highest-numbered record the chain visits, `last` when
    // the chain runs in file order; the file must keep every record up to it.
    std::optional<std::int32_t> highest;
    // complete: (highest + 1) * RECORD_SIZE
    std::optional<std::int64_t> new_length;
    // The record holding the bad link, or the one whose link closes the
    // loop; 0 for too_short.
    std::optional<std::int32_t> record;
    std::optional<std::int32_t> link;        // that link's value
    std::optional<std::int32_t> loop_start;  // loop: the first record to recur
    std::optional<std::int64_t> loop_length; // loop: the records in the loop
    // The file's change time as the walk began (platform::change_time), for
    // those who look at the file again: the file's, not the chain's, so two
    // reports of the same chain are equal whatever it is.
    std::optional<std::int64_t> changed;

    bool operator==(const ChainReport& other) const {
        return end == other.end && length == other.length &&
               links == other.links && last == other.last &&
               highest == other.highest && new_length == other.new_length &&
               record == other.record && link == other.link &&
               loop_start == other.loop_start &&
               loop_length == other.loop_length;
    }
};

// How far a long walk has come.
struct WalkProgress {
    std::int64_t links = 0;   // links followed so far, in all
    std::int64_t records = 0; // the file's whole records
    // The chain is known to loop, and the walk is measuring the loop: it has
    // followed more links than the file has records, or it is on its
    // second pass, which finds where the loop starts.
    bool in_loop = false;
    // In a loop, the most links the walk can follow in all, both passes
    // counted, as far as it knows: it has gone at least links / most of
    // its way. The bound only tightens as the walk learns the loop.
    std::int64_t most = 0;
};

// What a long walk is told as it goes, once every kWatchInterval links,
// which costs nothing against the links themselves, on both passes of a
// loop. It answers whether the walk goes on.
using WalkWatch = std::function<bool(const WalkProgress& progress)>;
inline constexpr std::int64_t kWatchInterval = 4096;

// Follows the chain from record 0 without changing anything and reports how
// it ends. The stream must be open for reading in binary mode; it is left at
// an unspecified position. The walk takes time linear in the length of the
// chain and constant memory: loops are found with Brent's algorithm, whose
// second pass finds where the loop starts.
//
// `watch`, where given, is told how far the walk has come; when it answers
// false the walk ends at once with `read_failed`, as for a file that
// changed under it.
ChainReport walk_chain(std::FILE* stream, const WalkWatch& watch = {});

// The second pass of Brent's algorithm over the chain from `start`, in a
// file of `record_count` linked records, whose loop is `loop_length`
// records long: where the loop starts, with the tail before it at most
// `tail_bound` links long. Empty where a link cannot be read or leads
// nowhere, or the tail runs longer: the file has changed. `watch` is told
// how it goes as the walk's is, `progress.links` counting on.
std::optional<LoopStart> find_loop_start(LinkReader& reader, std::int64_t start,
                                         std::int64_t record_count,
                                         std::int64_t loop_length,
                                         std::int64_t tail_bound,
                                         const WalkWatch& watch = {},
                                         WalkProgress progress = {});

// Whether what has been read through `stream` is the file that was
// `length` bytes long when the reading began. A read comes to its end (or
// fails) where the file ends by then, but a stream that reads out of views
// of the file (platform/read_stream.hpp) reads on: as zeros in the page
// where a file cut meanwhile now ends, and past it as zeros it counts as a
// cut met. False where it met a cut, or the file is shorter now; true
// where it read only by reads.
bool still_as_read(std::FILE* stream, std::int64_t length);

// Whether the file behind `stream` has changed since its change time was
// `changed` (platform::change_time): another program wrote it, cut it or
// grew it, which a cut ahead of the walk and grown back before it came
// there leaves unseen by the reads. Nothing where either time is not known:
// what was read then cannot be vouched for either.
std::optional<bool> changed_since(std::FILE* stream,
                                  const std::optional<std::int64_t>& changed);

// Records whose link field lies wholly inside a file of `length` bytes; only
// these can take part in a chain, and a link names one of them or none.
std::int64_t linked_records(std::int64_t length);

} // namespace chain
