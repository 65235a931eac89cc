#include "chain/repair.hpp"

#include <array>
#include <cerrno>
#include <cstdint>

#include "platform/claims.hpp"
#include "platform/file_io.hpp"

namespace chain {

namespace {

// True when the file behind `stream` is still as the walk that made
// `report` found it: the same length, the last record's link still 0, and
// its change time where the walk began: nothing has written, cut or grown
// it since, not even to put back the length it had.
bool unchanged_since_walk(std::FILE* stream, const ChainReport& report) {
    std::int64_t length = 0;
    if (!platform::file_length(stream, length) || length != *report.length ||
        changed_since(stream, report.changed) != false) {
        return false;
    }
    std::array<std::uint8_t, kLinkSize> link{};
    return platform::read_from_file(
               stream, std::int64_t{*report.last} * RECORD_SIZE + kLinkOffset,
               link) &&
           link == std::array<std::uint8_t, kLinkSize>{};
}

} // namespace

RepairResult truncate_after_chain(std::FILE* stream, const WalkWatch& watch) {
    const platform::RepairLock lock(stream);
    if (lock.in_use()) {
        return RepairResult::file_in_use;
    }
    const ChainReport report =
        walk_chain(stream, [&](const WalkProgress& progress) {
            return !lock.broken() && (!watch || watch(progress));
        });
    return cut_after_chain(stream, report, &lock);
}

RepairResult cut_after_chain(std::FILE* stream, const ChainReport& report,
                             const platform::RepairLock* lock) {
    // Someone is opening the file: they wait in their open until the lock
    // goes, so nothing of theirs can be written before the cut, but they
    // should not wait for it. A break after this look changes nothing
    // either: they still wait.
    if (lock != nullptr && lock->broken()) {
        return RepairResult::file_changed;
    }
    switch (report.end) {
    case ChainEnd::complete:
        break;
    case ChainEnd::not_regular_file:
        return RepairResult::not_a_regular_file;
    case ChainEnd::too_short:
    case ChainEnd::negative_link:
    case ChainEnd::link_past_end:
        return RepairResult::link_out_of_range;
    case ChainEnd::loop:
        return RepairResult::chain_loops;
    case ChainEnd::read_failed:
        return RepairResult::read_failed;
    case ChainEnd::changed:
        return RepairResult::file_changed;
    }
    // Setting the length it already has would still touch the file.
    if (report.new_length == report.length) {
        return RepairResult::repaired;
    }
    if (!unchanged_since_walk(stream, report)) {
        return RepairResult::file_changed;
    }
    if (platform::set_file_length(stream, *report.new_length)) {
        return RepairResult::repaired;
    }
    // Refused while another program holds the file (mapped, on Windows):
    // as at the start, the file is that program's for now.
    return errno == EBUSY ? RepairResult::file_in_use
                          : RepairResult::length_not_set;
}

} // namespace chain
