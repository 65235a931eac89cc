#include "chain/cut_part.hpp"

#include <algorithm>
#include <span>

#include "chain/record_file.hpp"
#include "platform/file_io.hpp"
#include "stream_io/stream_io.hpp"

namespace chain {
namespace {

// Whether `link` names another record of a file of `record_count` linked
// records, by the walk's rule.
bool names_record(std::int32_t link, std::int64_t record_count) {
    return link > 0 && link < record_count;
}

// The stray chain as far as the pass in file order can follow it: while
// every link leads further on, the record it names is still to come in the
// pass, which takes it up there.
class StrayInOrder {
  public:
    // What the pass found at record `record`, whose link is `link`.
    void at(std::int64_t record, std::int32_t link, bool linked) {
        if (following_ && record == next_) {
            ++chain_.links;
            if (!linked) {
                chain_.end =
                    link == 0 ? StrayEnd::zero_link : StrayEnd::leaves_file;
                chain_.last = record;
                following_ = false;
                done_ = true;
            } else {
                step(record, link);
            }
        }
        if (linked && !started_) {
            started_ = true;
            following_ = true;
            chain_.start = record;
            step(record, link);
        }
    }

    // Records `first` to `end - 1` lie in a hole: zeros, whose link is 0.
    void hole(std::int64_t first, std::int64_t end) {
        if (following_ && next_ >= first && next_ < end) {
            at(next_, 0, false);
        }
    }

    [[nodiscard]] bool started() const { return started_; }
    // Followed to its end in the pass.
    [[nodiscard]] bool done() const { return done_; }
    [[nodiscard]] const StrayChain& chain() const { return chain_; }

  private:
    // On from `record`, whose link names `link`: forward, to be taken up
    // later in the pass; back, which the pass cannot follow.
    void step(std::int64_t record, std::int32_t link) {
        next_ = link;
        following_ = link > record;
    }

    StrayChain chain_;
    std::int64_t next_ = -1;
    bool started_ = false;
    bool following_ = false;
    bool done_ = false;
};

// The record after `record`, by its link; false where the link could not be
// read.
bool link_of(LinkReader& reader, std::int64_t record, std::int32_t& link) {
    return read_link_ahead(reader, record, link) == LinkRead::read;
}

// Follows the stray chain from `start`, which links to another record, to
// its end: Brent's algorithm as in the walk, with the mark on `start` first,
// for a stray chain may come back to its own start; a second pass finds
// where a loop starts. Empty where a link could not be read, or the chain
// runs longer than any chain of the file can: it changed meanwhile.
std::optional<StrayChain> follow_stray(LinkReader& reader, std::int64_t start,
                                       std::int64_t record_count) {
    StrayChain chain;
    chain.start = start;
    std::int64_t current = start;
    std::int64_t mark = start;
    std::int64_t links_since_mark = 0;
    std::int64_t links_per_mark = 1;
    // A loop shows within three rounds of the records.
    const std::int64_t bound = 3 * record_count + 3;
    std::int32_t next = 0;
    if (!link_of(reader, current, next)) {
        return std::nullopt;
    }
    while (names_record(next, record_count)) {
        if (next == mark) {
            const std::int64_t loop_length = links_since_mark + 1;
            const std::optional<LoopStart> loop = find_loop_start(
                reader, start, record_count, loop_length, bound);
            if (!loop) {
                return std::nullopt;
            }
            chain.links = loop->tail + loop_length;
            chain.end = StrayEnd::loop;
            chain.last = loop->closing;
            chain.loop_start = loop->start;
            return chain;
        }
        current = next;
        if (++chain.links > bound) {
            return std::nullopt;
        }
        if (++links_since_mark == links_per_mark) {
            mark = current;
            links_since_mark = 0;
            links_per_mark *= 2;
        }
        if (!link_of(reader, current, next)) {
            return std::nullopt;
        }
    }
    chain.end = next == 0 ? StrayEnd::zero_link : StrayEnd::leaves_file;
    chain.last = current;
    return chain;
}

// The link stored low byte first at `bytes`.
std::int32_t little_endian(const std::uint8_t* bytes) {
    return static_cast<std::int32_t>(
        std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
        std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24);
}

// The whole records from byte `offset` on, rounded up: the record that
// holds a byte at or past `offset`.
std::int64_t records_up_to(std::int64_t offset) {
    return (offset + RECORD_SIZE - 1) / RECORD_SIZE;
}

} // namespace

std::optional<CutPart> read_cut_part(std::FILE* stream,
                                     const ChainReport& chain, FileMap* map) {
    const stream_io::StreamLock lock(stream);
    const std::int64_t length = *chain.length;
    const std::int64_t first = *chain.new_length / RECORD_SIZE;
    const std::int64_t end = records_up_to(length);
    const std::int64_t record_count = linked_records(length);
    CutPart part;
    part.records = end - first;
    LinkReader reader{stream};
    StrayInOrder stray;
    const auto count = [map](std::int64_t record, std::int64_t records,
                             std::int64_t MapCell::*field) {
        if (map != nullptr) {
            map->add(record, records, field);
        }
    };

    // What the pass finds of each record it reads.
    const auto take = [&](std::int64_t at, std::int32_t link) {
        const bool linked = names_record(link, record_count);
        part.linked += linked ? 1 : 0;
        stray.at(at, link, linked);
        count(at, 1, linked ? &MapCell::lost : &MapCell::litter);
    };

    // Records from `record` on, as long as they lie in the stretch of data
    // that ends before record `data_end`; a record of a cut short link
    // field (past `record_count`) links to nothing.
    std::int64_t record = first;
    std::int64_t data_end = first;
    while (record < record_count) {
        if (record == data_end) {
            std::int64_t data_start = 0;
            std::int64_t data_stop = 0;
            platform::data_extent(stream, record * RECORD_SIZE, length,
                                  data_start, data_stop);
            // Zeros up to the next data, to the end where none follows.
            const std::int64_t hole_end = data_start >= length
                                              ? end
                                              : data_start / RECORD_SIZE;
            if (hole_end > record) {
                stray.hole(record, hole_end);
                count(record, hole_end - record, &MapCell::hole);
                record = hole_end;
                // Forgotten, though the stream still stands there: the
                // next link is then read afresh rather than out of bytes
                // buffered before the hole was looked up, which hold the
                // same; nothing outside tells the two apart.
                reader.position = -1;
            }
            data_end = std::max(records_up_to(data_stop), record + 1);
            continue;
        }
        // The links that lie in the stream's buffer, read where they lie;
        // then the next one through the reader, which refills the buffer.
        const std::int64_t stop = std::min(data_end, record_count);
        const std::span<const std::uint8_t> held =
            platform::buffered_bytes(stream);
        const std::int64_t here = reader.position;
        const auto held_end = here + static_cast<std::int64_t>(held.size());
        if (here >= 0 && here <= link_offset(record) &&
            link_offset(record) + kLinkSize <= held_end) {
            std::int64_t next = record;
            for (; next < stop && link_offset(next) + kLinkSize <= held_end;
                 ++next) {
                take(next, little_endian(held.data() + (link_offset(next) - here)));
            }
            const std::int64_t passed = link_offset(next - 1) + kLinkSize;
            static_cast<void>(platform::skip_buffered(stream, passed - here));
            reader.position = passed;
            record = next;
            continue;
        }
        std::int32_t link = 0;
        if (!link_of(reader, record, link)) {
            return std::nullopt;
        }
        take(record, link);
        ++record;
    }
    // The last record, where its link field is cut short.
    if (record < end) {
        count(record, end - record, &MapCell::litter);
    }

    if (stray.done()) {
        part.stray = stray.chain();
    } else if (stray.started()) {
        part.stray = follow_stray(reader, stray.chain().start, record_count);
        if (!part.stray) {
            return std::nullopt;
        }
    }
    // Read out of the file's views, a file cut meanwhile reads as zeros.
    // (The cut has moved the file's change time too, which the look after
    // the walk tells as well: this is the sooner of the two, and nothing
    // outside tells them apart.)
    if (!still_as_read(stream, length)) {
        return std::nullopt;
    }
    return part;
}

} // namespace chain
