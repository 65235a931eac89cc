#include "tool/chain_repair.hpp"

#include "stream_io/stream_io.hpp"
#include "tool/platform.hpp"

namespace chain_repair {

int read_link(std::FILE* stream, std::int32_t index, std::int32_t& link) {
    if (index < 0) {
        return LINK_UNREADABLE;
    }
    // 64-bit before multiplying: record 33,554,432 already starts at 2 GiB.
    const std::int64_t offset = std::int64_t{index} * RECORD_SIZE + LINK_OFFSET;
    if (!platform::seek(stream, offset)) {
        return LINK_UNREADABLE;
    }
    stream_io::get_long(link, stream);
    // A link cut short reads as 0xFF bytes; only the indicators tell.
    if (std::feof(stream) != 0 || std::ferror(stream) != 0) {
        return LINK_UNREADABLE;
    }
    return LINK_READ;
}

int truncate_after_chain(std::FILE* stream) {
    // A FIFO opened for update would block the first read forever.
    if (!platform::is_regular_file(stream)) {
        return NOT_A_REGULAR_FILE;
    }
    std::int64_t file_length = 0;
    if (!platform::file_length(stream, file_length)) {
        return READ_FAILED;
    }
    // Records whose link field lies wholly inside the file; only these can
    // take part in a chain.
    const std::int64_t linked_records =
        file_length < LINK_OFFSET + LINK_SIZE
            ? 0
            : (file_length - LINK_OFFSET - LINK_SIZE) / RECORD_SIZE + 1;
    if (linked_records == 0) {
        return LINK_OUT_OF_RANGE;
    }

    // Brent's cycle detection: remember one record of the chain and move that
    // mark forward after 1, 2, 4, ... steps. A chain that loops comes back to
    // the mark within two rounds of the loop, so the walk stays linear in the
    // chain's length with constant memory.
    std::int32_t last = 0;
    std::int32_t mark = 0;
    std::int64_t steps_since_mark = 0;
    std::int64_t steps_per_mark = 1;
    std::int32_t next = 0;
    if (read_link(stream, last, next) != LINK_READ) {
        return READ_FAILED;
    }
    while (next != 0) {
        if (next < 0 || next >= linked_records) {
            return LINK_OUT_OF_RANGE;
        }
        if (next == mark) {
            return CHAIN_LOOPS;
        }
        last = next;
        if (++steps_since_mark == steps_per_mark) {
            mark = last;
            steps_since_mark = 0;
            steps_per_mark *= 2;
        }
        if (read_link(stream, last, next) != LINK_READ) {
            return READ_FAILED;
        }
    }

    const std::int64_t chain_length = (std::int64_t{last} + 1) * RECORD_SIZE;
    if (chain_length == file_length) {
        return REPAIRED;
    }
    return platform::set_file_length(stream, chain_length) ? REPAIRED
                                                           : LENGTH_NOT_SET;
}

} // namespace chain_repair
