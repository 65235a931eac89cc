// What the record-file fuzz targets share: the input as a dir.ref on disk,
// removed again after each input (also when an invariant breaks), and a walk
// of the chain over the input's bytes that shares nothing with the
// program's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "chain/repair.hpp"

namespace fuzz {

// The input written to a file of its own, one per process so that parallel
// fuzzing jobs do not share it; gone when the object goes.
class ScratchRecordFile {
  public:
    ScratchRecordFile(const std::uint8_t* data, std::size_t size);
    ~ScratchRecordFile();
    ScratchRecordFile(const ScratchRecordFile&) = delete;
    ScratchRecordFile& operator=(const ScratchRecordFile&) = delete;
    ScratchRecordFile(ScratchRecordFile&&) = delete;
    ScratchRecordFile& operator=(ScratchRecordFile&&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const;
    [[nodiscard]] std::vector<std::uint8_t> content() const;

  private:
    std::filesystem::path path_;
};

// What walk_chain must report for a file holding exactly these bytes, found
// the slow, obvious way: every record's place in the chain is remembered, so
// a loop shows as the first record seen twice.
chain::ChainReport reference_walk(const std::uint8_t* data, std::size_t size);

} // namespace fuzz
