#include "chain/file_map.hpp"

#include <algorithm>

#include "chain/record_file.hpp"
#include "stream_io/stream_io.hpp"

namespace chain {

FileMap::FileMap(std::size_t cell_count, std::int64_t length,
                 std::int64_t kept)
    : records_((length + RECORD_SIZE - 1) / RECORD_SIZE),
      kept_(std::min(kept, records_)),
      cells_(std::min<std::size_t>(cell_count,
                                   static_cast<std::size_t>(records_))) {
    // Cell c holds the records r with c <= r * n / records < c + 1.
    const auto count = static_cast<std::int64_t>(cells_.size());
    for (std::int64_t c = 0; c < count; ++c) {
        const std::int64_t first = (c * records_ + count - 1) / count;
        const std::int64_t next = ((c + 1) * records_ + count - 1) / count;
        cells_[static_cast<std::size_t>(c)].records = next - first;
    }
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
    const auto cell_count = static_cast<std::int64_t>(cells_.size());
    const std::int64_t end = first + count;
    for (std::size_t c = cell_of(first); c <= cell_of(end - 1); ++c) {
        const auto at = static_cast<std::int64_t>(c);
        const std::int64_t cell_first =
            (at * records_ + cell_count - 1) / cell_count;
        const std::int64_t cell_end =
            ((at + 1) * records_ + cell_count - 1) / cell_count;
        cells_[c].*field +=
            std::min(end, cell_end) - std::max(first, cell_first);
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
    for (std::int64_t i = 0; i < *chain.links; ++i) {
        std::int32_t next = 0;
        if (read_link_ahead(reader, record, next) != LinkRead::read ||
            next <= 0 || next >= map.records()) {
            return false;
        }
        record = next;
        map.add(record, 1, &MapCell::on_chain);
    }
    return true;
}

} // namespace chain
