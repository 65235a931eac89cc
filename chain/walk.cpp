#include "chain/walk.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "platform/file_io.hpp"
#include "platform/read_stream.hpp"
#include "stream_io/stream_io.hpp"

namespace chain {
namespace {

// Reads the link at the stream's current position, for a caller that holds
// the stream's lock. A link cut short reads as 0xFF bytes; only the
// indicators tell.
LinkRead read_held_link_here(std::FILE* stream, std::int32_t& link) {
    stream_io::get_long_unlocked(link, stream);
    return platform::read_fell_short(stream) ? LinkRead::unreadable
                                             : LinkRead::read;
}

// Reads and drops `count` bytes. Bytes already in the stream's buffer are
// passed over in place; otherwise fread into a small scratch array copies
// them out and refills the buffer only when it runs dry. glibc's and
// Microsoft's fseek both cost a system call even inside the buffer. One
// record's worth of scratch: the step between neighbouring links, the common
// case, is then a single call.
bool skip_forward(std::FILE* stream, std::int64_t count) {
    if (platform::skip_buffered(stream, count)) {
        return true;
    }
    std::array<unsigned char, RECORD_SIZE> scratch{};
    while (count > 0) {
        const auto chunk = static_cast<std::size_t>(
            std::min<std::int64_t>(count, std::ssize(scratch)));
        if (std::fread(scratch.data(), 1, chunk, stream) != chunk) {
            return false;
        }
        count -= static_cast<std::int64_t>(chunk);
    }
    return true;
}

// Reads the link at the stream's position, which is `offset`, and keeps
// where the reader then stands: behind the link, or unknown where the read
// did not go through cleanly.
LinkRead read_held_link_at(LinkReader& reader, std::int64_t offset,
                           std::int32_t& link) {
    const LinkRead result = read_held_link_here(reader.stream, link);
    reader.position = result == LinkRead::read ? offset + kLinkSize : -1;
    return result;
}

// read_link_ahead for any link: reading forward where it lies a little
// ahead, a seek otherwise.
LinkRead read_link_anyhow(LinkReader& reader, std::int64_t index,
                          std::int32_t& link) {
    const std::int64_t known = reader.position;
    reader.position = -1; // until a read has gone through cleanly
    if (index < 0) {
        return LinkRead::unreadable;
    }
    const std::int64_t offset = link_offset(index);
    const std::int64_t ahead = offset - known;
    if (known >= 0 && ahead >= 0 && ahead <= kReadAheadLimit) {
        return skip_forward(reader.stream, ahead)
                   ? read_held_link_at(reader, offset, link)
                   : LinkRead::unreadable;
    }
    // A jump: the stream is told where to go from where the reader knows it
    // stands, without being asked.
    return (known >= 0 ? platform::seek_from(reader.stream, known, offset)
                       : platform::seek(reader.stream, offset))
               ? read_held_link_at(reader, offset, link)
               : LinkRead::unreadable;
}

// read_link_ahead, its common case in the walk's own loop: the link lies a
// little ahead, and all the bytes up to it are in the stream's buffer
// already. Anything else goes the general way, out of line, where the
// scratch for reading forward lives.
// An unknown position (a read that failed) never reads forward: a read
// fails only once the buffer is spent, so no skip there could pass for one.
inline LinkRead read_next_link(LinkReader& reader, std::int64_t index,
                               std::int32_t& link) {
    const std::int64_t offset = link_offset(index);
    const std::int64_t ahead = offset - reader.position;
    if (index >= 0 && reader.position >= 0 && ahead >= 0 &&
        ahead <= kReadAheadLimit &&
        platform::skip_buffered(reader.stream, ahead)) {
        return read_held_link_at(reader, offset, link);
    }
    return read_link_anyhow(reader, index, link);
}

// Moves `record` one link along a chain already walked once. False when the
// link cannot be read or no longer leads anywhere: the file has changed.
bool follow(LinkReader& reader, std::int64_t record_count,
            std::int64_t& record) {
    std::int32_t next = 0;
    if (read_next_link(reader, record, next) != LinkRead::read || next <= 0 ||
        next >= record_count) {
        return false;
    }
    record = next;
    return true;
}

} // namespace

bool still_as_read(std::FILE* stream, std::int64_t length) {
    const platform::MappedReads mapped = platform::mapped_reads(stream);
    if (mapped.reads == 0) {
        return true;
    }
    std::int64_t now = 0;
    return mapped.cuts_met == 0 && platform::file_length(stream, now) &&
           now >= length;
}

std::optional<bool> changed_since(std::FILE* stream,
                                  const std::optional<std::int64_t>& changed) {
    std::int64_t now = 0;
    if (!changed || !platform::change_time(stream, now)) {
        return std::nullopt;
    }
    return now != *changed;
}

std::int64_t linked_records(std::int64_t length) {
    return length < kLinkOffset + kLinkSize
               ? 0
               : (length - kLinkOffset - kLinkSize) / RECORD_SIZE + 1;
}

LinkRead read_link(std::FILE* stream, std::int32_t index, std::int32_t& link) {
    if (index < 0) {
        return LinkRead::unreadable;
    }
    const stream_io::StreamLock lock(stream);
    if (!platform::seek(stream, link_offset(index))) {
        return LinkRead::unreadable;
    }
    return read_held_link_here(stream, link);
}

LinkRead read_link_ahead(LinkReader& reader, std::int64_t index,
                         std::int32_t& link) {
    return read_next_link(reader, index, link);
}

// A hare that starts `loop_length` links ahead of a tortoise at `start`
// meets it, moving in step, exactly where the loop starts.
std::optional<LoopStart> find_loop_start(LinkReader& reader, std::int64_t start,
                                         std::int64_t record_count,
                                         std::int64_t loop_length,
                                         std::int64_t tail_bound,
                                         const WalkWatch& watch,
                                         WalkProgress progress) {
    progress.in_loop = true;
    // The loop's length known, this pass follows it once and then two
    // links a record of the tail, which holds no record of the loop.
    progress.most =
        progress.links + loop_length +
        2 * std::max<std::int64_t>(
                0, std::min(record_count - loop_length, tail_bound));
    // One more link followed; false where the watch ends the walk.
    const auto step = [&watch, &progress] {
        return ++progress.links % kWatchInterval != 0 || !watch ||
               watch(progress);
    };
    std::int64_t hare = start;
    std::int64_t before_hare = start;
    for (std::int64_t i = 0; i < loop_length; ++i) {
        before_hare = hare;
        if (!follow(reader, record_count, hare) || !step()) {
            return std::nullopt;
        }
    }
    LoopStart loop;
    std::int64_t tortoise = start;
    while (tortoise != hare) {
        before_hare = hare;
        if (++loop.tail > tail_bound ||
            !follow(reader, record_count, tortoise) ||
            !follow(reader, record_count, hare) || !step() || !step()) {
            return std::nullopt;
        }
    }
    // The hare stands on the loop's start, one loop ahead of the tortoise;
    // the record it came from is the one whose link closes the loop.
    loop.closing = before_hare;
    loop.start = tortoise;
    return loop;
}

namespace {

// The most links a walk over `record_count` linked records can follow in
// all, once it knows the chain loops, before it knows more. The first pass
// comes back to its mark at the first mark both on the loop and at least a
// loop's length before the next one: at the latest the mark set after
// 2^k - 1 links, 2^k the least power of two of at least `record_count`,
// then at most a round of the loop, which holds fewer records than the
// file, record 0 never on it. The second pass follows a loop's length and
// then two links a record of the tail, 2 * record_count - 1 at most.
std::int64_t most_links_of_a_loop(std::int64_t record_count) {
    std::int64_t power = 1;
    while (power < record_count) {
        power *= 2;
    }
    return (power - 1) + (record_count - 1) + (2 * record_count - 1);
}

// How the walk ended, as long as what it read is still the file it began
// on (still_as_read) and nothing changed it meanwhile (changed_since); a
// walk that cannot tell counts as a failed read.
ChainReport still_whole(std::FILE* stream, ChainReport report) {
    const std::optional<bool> changed =
        still_as_read(stream, *report.length)
            ? changed_since(stream, report.changed)
            : std::nullopt;
    if (changed == false) {
        return report;
    }
    ChainReport failed;
    failed.end = changed == true ? ChainEnd::changed : ChainEnd::read_failed;
    failed.length = report.length;
    failed.changed = report.changed;
    return failed;
}

// Kept out of line: inlined into a caller with more state of its own
// (the repair's), its loop was compiled with links read bytes at a time
// through a loop of shifts, at half the speed.
[[gnu::noinline]] ChainReport walk_held_chain(std::FILE* stream,
                                             const WalkWatch& watch) {
    ChainReport report;
    std::int64_t length = 0;
    // A FIFO would block the first read forever.
    switch (platform::file_type(stream, length)) {
    case platform::FileType::regular:
        break;
    case platform::FileType::other:
        report.end = ChainEnd::not_regular_file;
        return report;
    case platform::FileType::unknown:
        report.end = ChainEnd::read_failed;
        return report;
    }
    report.length = length;
    std::int64_t changed = 0;
    if (platform::change_time(stream, changed)) {
        report.changed = changed;
    }
    const std::int64_t record_count = linked_records(length);
    const std::int64_t whole_records = length / RECORD_SIZE;
    if (record_count == 0) {
        report.end = ChainEnd::too_short;
        report.links = 0;
        report.record = 0;
        return report;
    }

    // Brent's cycle detection: remember one record of the chain and move that
    // mark forward after 1, 2, 4, ... links. A chain that loops comes back to
    // the mark within two rounds of the loop, so the walk stays linear in the
    // chain's length with constant memory; the links since the mark then are
    // the loop's length.
    LinkReader reader{stream};
    std::int32_t current = 0;
    std::int32_t highest = 0;
    std::int32_t mark = 0; // record 0 cannot recur: no mark yet
    std::int64_t links = 0;
    std::int64_t links_since_mark = 0;
    std::int64_t links_per_mark = 1;
    std::int32_t next = 0;
    if (read_next_link(reader, current, next) != LinkRead::read) {
        report.end = ChainEnd::read_failed;
        return report;
    }
    while (next != 0) {
        if (next < 0 || next >= record_count) {
            report.end =
                next < 0 ? ChainEnd::negative_link : ChainEnd::link_past_end;
            report.links = links;
            report.record = current;
            report.link = next;
            return still_whole(stream, report);
        }
        if (next == mark) {
            WalkProgress progress;
            progress.links = links;
            progress.records = whole_records;
            // The loop's start cannot lie beyond how far this pass walked.
            const std::int64_t loop_length = links_since_mark + 1;
            const std::optional<LoopStart> loop =
                find_loop_start(reader, 0, record_count, loop_length, links,
                                watch, progress);
            if (!loop) {
                report.end = ChainEnd::read_failed;
                return report;
            }
            // Every record from the first after record 0 up to the loop's
            // start (tail - 1 of them), then each record of the loop once.
            // Records that links name fit the links' 32 bits.
            report.end = ChainEnd::loop;
            report.links = loop->tail - 1 + loop_length;
            report.record = static_cast<std::int32_t>(loop->closing);
            report.link = static_cast<std::int32_t>(loop->start);
            report.loop_start = report.link;
            report.loop_length = loop_length;
            return still_whole(stream, report);
        }
        current = next;
        highest = std::max(highest, current);
        ++links;
        if (links % kWatchInterval == 0 && watch) {
            WalkProgress progress;
            progress.links = links;
            progress.records = whole_records;
            // More links than records: some record came back.
            progress.in_loop = links > record_count;
            if (progress.in_loop) {
                progress.most = most_links_of_a_loop(record_count);
            }
            if (!watch(progress)) {
                report.end = ChainEnd::read_failed;
                return report;
            }
        }
        if (++links_since_mark == links_per_mark) {
            mark = current;
            links_since_mark = 0;
            links_per_mark *= 2;
        }
        if (read_next_link(reader, current, next) != LinkRead::read) {
            report.end = ChainEnd::read_failed;
            return report;
        }
    }
    report.end = ChainEnd::complete;
    report.links = links;
    report.last = current;
    report.highest = highest;
    report.new_length = (std::int64_t{highest} + 1) * RECORD_SIZE;
    return still_whole(stream, report);
}

} // namespace

// The walk holds the stream's lock throughout: its reader has the stream to
// itself and reads through the unlocked readers.
ChainReport walk_chain(std::FILE* stream, const WalkWatch& watch) {
    const stream_io::StreamLock lock(stream);
    return walk_held_chain(stream, watch);
}

} // namespace chain
