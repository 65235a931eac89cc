/*
 * Counts a file's records by kind in a bounded row of cells. The constructor fixes how many
 * records each cell stands for, and add spreads a run over the cells it touches. map_chain marks
 * one record per step while it follows the links again.
 */
#include "chain/file_map.hpp"

#include <algorithm>

#include "chain/record_file.hpp"
#include "stream_io/stream_io.hpp"

namespace chain {

FileMap::FileMap(std::size_t cell_count, std::int64_t length,
                 std::int64_t kept)
    : records_((length + RECORD_SIZE - 1) / RECORD_SIZE),
      kept_(std::min(kept, records_)),
      // Compared as records: a count past 2^32 fits no 32-bit size_t.
      cells_(records_ < static_cast<std::int64_t>(cell_count)
                 ? static_cast<std::size_t>(records_)
                 : cell_count) {
    for (std::size_t c = 0; c < cells_.size(); ++c) {
        cells_[c].records = first_of(c + 1) - first_of(c);
    }
}

std::int64_t FileMap::first_of(std::size_t cell) const {
    // Cell c holds the records r with c <= r * n / records < c + 1.
    const auto count = static_cast<std::int64_t>(cells_.size());
    // Rounded up, to match cell_of's rounding down: 10 records in 4 cells start at 0, 3, 5 and 8,
    // so record 3 falls in cell 1.
    return (static_cast<std::int64_t>(cell) * records_ + count - 1) / count;
}

std::size_t FileMap::cell_of(std::int64_t record) const {
    return static_cast<std::size_t>(
        record * static_cast<std::int64_t>(cells_.size()) / records_);
}

void FileMap::add(std::int64_t first, std::int64_t count,
                  std::int64_t MapCell::*field) {
    if (cells_.empty() || count <= 0) {
        return;
    }
    const std::int64_t end = first + count;
    for (std::size_t c = cell_of(first); c <= cell_of(end - 1); ++c) {
        // Only the overlap counts: of those 10 records, 2 to 5 add 1, 2 and 1.
        cells_[c].*field +=
            std::min(end, first_of(c + 1)) - std::max(first, first_of(c));
    }
}

bool map_chain(std::FILE* stream, const ChainReport& chain, FileMap& map) {
    if (!chain.links || map.cells().empty()) {
        return true;
    }
    const stream_io::StreamLock lock(stream);
    LinkReader reader{stream};
    std::int32_t record = 0;
    map.add(record, 1, &MapCell::on_chain);
    // Bounded by the links counted before, so a looping chain ends too.
    for (std::int64_t i = 0; i < *chain.links; ++i) {
        std::int32_t next = 0;
        if (read_link_ahead(reader, record, next) != LinkRead::read ||
            next <= 0 || next >= map.records()) {
            // Marks made so far stay in the map.
            return false;
        }
        record = next;
        map.add(record, 1, &MapCell::on_chain);
    }
    return true;
}

} // namespace chain
