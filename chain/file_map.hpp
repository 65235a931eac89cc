// A picture of a record file in a fixed number of cells, each standing for
// an even share of its records: how many of them the chain visits, and of
// those a cut would take, how many still link to others, how many are
// litter and how many lie in holes. Its memory is the cells', whatever the
// file's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "chain/walk.hpp"

namespace chain {

struct MapCell {
    std::int64_t records = 0;  // the records the cell stands for
    std::int64_t on_chain = 0; // visited by the chain from record 0
    std::int64_t lost = 0;     // cut, and linking to another record
    std::int64_t litter = 0;   // cut, and linking to none
    std::int64_t hole = 0;     // cut, in a hole of a sparse file

    bool operator==(const MapCell&) const = default;
};

class FileMap {
  public:
    FileMap() = default;
    // `cell_count` cells (at most one a record) over the records of a file of
    // `length` bytes, a last one cut short among them; the repair keeps the
    // first `kept` of them (all, where the file has no more).
    FileMap(std::size_t cell_count, std::int64_t length, std::int64_t kept);

    [[nodiscard]] const std::vector<MapCell>& cells() const { return cells_; }
    [[nodiscard]] std::int64_t records() const { return records_; }
    [[nodiscard]] std::int64_t kept() const { return kept_; }
    // The cell that holds `record`.
    [[nodiscard]] std::size_t cell_of(std::int64_t record) const;

    // Counts records `first` to `first + count - 1` into `field` of their
    // cells.
    void add(std::int64_t first, std::int64_t count,
             std::int64_t MapCell::*field);

    bool operator==(const FileMap&) const = default;

  private:
    // The first record of cell `cell`; the file's record count for the cell
    // past the last.
    [[nodiscard]] std::int64_t first_of(std::size_t cell) const;

    std::int64_t records_ = 0;
    std::int64_t kept_ = 0;
    std::vector<MapCell> cells_;
};

// Marks in `map` the records the chain visits, following it again from
// record 0 as far as the walk that made `chain` went: its links, each
// record once. False when a link could not be read as before.
bool map_chain(std::FILE* stream, const ChainReport& chain, FileMap& map);

} // namespace chain
