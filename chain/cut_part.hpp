// What a cut would throw away: the records past the length the repair would
// give the file, read once in file order, told apart into records that
// still link to others (the rest of a chain, lost with the cut) and litter
// (zeros, or links that name no record of the file), and the stray chain
// that the first of the linked ones begins.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>

#include "chain/file_map.hpp"
#include "chain/walk.hpp"

namespace chain {

// How a stray chain ends.
enum class StrayEnd {
    zero_link,   // at `last`, whose link is 0
    loop,        // `last` links back to `loop_start`, a record seen before
    leaves_file, // `last` links to no record of the file
};

// The chain that a cut record begins: followed by the walk's own rule, into
// the records kept too, and counted as the walk counts. Its memory is
// constant: a loop is found with Brent's algorithm.
struct StrayChain {
    std::int64_t start = 0; // the first cut record that links to another
    // The links followed from `start`: to the end, up to the link that
    // leaves the file, or up to and with the one that closes the loop.
    std::int64_t links = 0;
    StrayEnd end = StrayEnd::zero_link;
    std::int64_t last = 0;
    std::optional<std::int64_t> loop_start; // loop only

    bool operator==(const StrayChain&) const = default;
};

struct CutPart {
    // The records past the new length, a last one cut short among them.
    std::int64_t records = 0;
    // Those of them whose link is not 0 and names a record of the file.
    std::int64_t linked = 0;
    std::optional<StrayChain> stray; // where `linked` is not 0

    bool operator==(const CutPart&) const = default;
};

// Reads the part of the file behind `stream` that the cut `chain` reports
// (a complete chain whose new length is below the file's length) would take,
// once, in file order, passing over the holes of a sparse file, and follows
// its stray chain; a stray chain that runs in file order is followed in the
// same pass. Where `map` is given, its cells count the cut records by kind.
// Empty when a record could not be read or the file got shorter meanwhile:
// it changed under the walk.
std::optional<CutPart> read_cut_part(std::FILE* stream,
                                     const ChainReport& chain,
                                     FileMap* map = nullptr);

} // namespace chain
