// What the record-file fuzz targets share: the input as a dir.ref on disk,
// removed again after each input (also when an invariant breaks), and a walk
// of the chain over the input's bytes that shares nothing with the
// program's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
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

// The record file an input stands for. Most inputs are the file's bytes
// themselves. An input that begins with kDescribed ("big:") describes a
// large file instead, too large for an input of its own, so that the walk
// meets its runs in order, its window and its whole-file map as well:
//
//   byte 4   the file's size: 1,024 << (byte % 5) records, up to 16,384
//            (1 MiB): long enough to be read out of a window in order, and
//            out of the whole-file map after far jumps
//   byte 5   its last record: the file is (records - 1) * 64 + byte % 128
//            bytes long, so it may end inside a record or past the last
//   byte 6   the scale of the steps below: 1 << (byte % 16)
//   then     steps of 3 bytes, a kind and a 16-bit value (low byte first),
//            taken in turn, record r's link from step r % count:
//              kind % 4 == 0  r + value * scale (value signed): a run in
//                             order, a jump ahead or back; 0, the chain's
//                             end, where that lies at or past `records`
//              kind % 4 == 1  0, the chain's end
//              kind % 4 == 2  value, a record near the start
//              kind % 4 == 3  value * scale, a link anywhere, also past the
//                             end or negative
//            with no step at all, every record links to the next one, the
//            last to 0: one chain in file order through the whole file.
//
// Every other byte of a described file is its offset's low byte, so a byte
// kept or moved shows.
inline constexpr std::string_view kDescribed = "big:";
std::vector<std::uint8_t> record_file_of(const std::uint8_t* data,
                                         std::size_t size);

// What walk_chain must report for a file holding exactly these bytes, found
// the slow, obvious way: every record's place in the chain is remembered, so
// a loop shows as the first record seen twice.
chain::ChainReport reference_walk(const std::uint8_t* data, std::size_t size);

} // namespace fuzz
