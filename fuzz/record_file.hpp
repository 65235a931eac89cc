// What the record-file fuzz targets share: the input as a dir.ref on disk,
// removed at the process's end (also when an invariant breaks), and a walk
// of the chain over the input's bytes that shares nothing with the
// program's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "chain/cut_part.hpp"
#include "chain/repair.hpp"

namespace fuzz {

// The input written to a file of its own, one per process so that parallel
// fuzzing jobs do not share it, and the same file for each input.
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

// The large file that an input of fuzz_chain_described stands for, too
// large for an input of its own, so that the walk meets its runs in order,
// its window and its whole-file map as well:
//
//   byte 0   the file's size: 1,024 << (byte % 5) records, up to 16,384
//            (1 MiB): long enough to be read out of a window in order, and
//            out of the whole-file map after far jumps
//   byte 1   its last record: the file is (records - 1) * 64 + byte % 128
//            bytes long, so it may end inside a record or past the last
//   byte 2   the scale of the steps below: 1 << (byte % 16)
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
//            A header cut short reads as zeros.
//
// Every other byte of a described file is its offset's low byte, so a byte
// kept or moved shows.
std::vector<std::uint8_t> described_file(const std::uint8_t* data,
                                         std::size_t size);

// Walks the chain of a dir.ref of exactly these bytes for a report, as
// chain_check does, and then repairs it, as chain_truncate does; both are
// held against reference_walk, and where the repair would cut, what
// chain_check reads of the part cut against reference_cut_part, with the
// picture's counts adding up to it. The report must match it field for field
// and the walk leave the file exactly as it was; the repair must then do
// what the report said: a chain that cannot be trusted leaves the file as
// it was; a sound one leaves it exactly (highest + 1) * 64 bytes long,
// every kept byte unchanged and zeros behind the input.
void check_walk_and_repair(const std::vector<std::uint8_t>& bytes);

// What walk_chain must report for a file holding exactly these bytes, found
// the slow, obvious way: every record's place in the chain is remembered, so
// a loop shows as the first record seen twice.
chain::ChainReport reference_walk(const std::uint8_t* data, std::size_t size);

// What read_cut_part must find in a file of exactly these bytes whose walk
// found `walk`, a cut, found the same obvious way: each record's link
// looked at in turn, and the stray chain's records remembered.
chain::CutPart reference_cut_part(const std::uint8_t* data, std::size_t size,
                                  const chain::ChainReport& walk);

} // namespace fuzz
