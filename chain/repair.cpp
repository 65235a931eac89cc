#include "chain/repair.hpp"

#include <array>
#include <cstdint>

#include "platform/platform.hpp"

namespace chain {

namespace {

// True when the file behind `stream` is still as the walk that made
// `report` found it: the same length, and the last record's link still 0.
bool unchanged_since_walk(std::FILE* stream, const ChainReport& report) {
    std::int64_t length = 0;
    if (!platform::file_length(stream, length) || length != *report.length) {
        return false;
    }
    std::array<std::uint8_t, LINK_SIZE> link{};
    return platform::read_from_file(
               stream, std::int64_t{*report.last} * RECORD_SIZE + LINK_OFFSET,
               link) &&
           link == std::array<std::uint8_t, LINK_SIZE>{};
}

} // namespace

int truncate_after_chain(std::FILE* stream) {
    const platform::RepairLock lock(stream);
    if (lock.in_use()) {
        return FILE_IN_USE;
    }
    return cut_after_chain(stream, walk_chain(stream));
}

int cut_after_chain(std::FILE* stream, const ChainReport& report) {
    switch (report.end) {
    case ChainEnd::complete:
        break;
    case ChainEnd::not_regular_file:
        return NOT_A_REGULAR_FILE;
    case ChainEnd::too_short:
    case ChainEnd::negative_link:
    case ChainEnd::link_past_end:
        return LINK_OUT_OF_RANGE;
    case ChainEnd::loop:
        return CHAIN_LOOPS;
    case ChainEnd::read_failed:
        return READ_FAILED;
    }
    // Setting the length it already has would still touch the file.
    if (report.new_length == report.length) {
        return REPAIRED;
    }
    if (!unchanged_since_walk(stream, report)) {
        return FILE_CHANGED;
    }
    return platform::set_file_length(stream, *report.new_length)
               ? REPAIRED
               : LENGTH_NOT_SET;
}

} // namespace chain
