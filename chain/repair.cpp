#include "chain/repair.hpp"

#include "platform/platform.hpp"

namespace chain {

int truncate_after_chain(std::FILE* stream) {
    const ChainReport report = walk_chain(stream);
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
    return platform::set_file_length(stream, *report.new_length)
               ? REPAIRED
               : LENGTH_NOT_SET;
}

} // namespace chain
