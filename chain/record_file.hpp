// The record file of a project: its name, and the layout of its records.
//
// Record i begins at byte i * RECORD_SIZE. Its link, at kLinkOffset within
// the record, is a signed 32-bit index of the next record, stored low byte
// first; a link of 0 ends the chain, so no chain leads back to record 0.
#pragma once

#include <cstdint>

#include "platform/path.hpp"

namespace chain {

inline constexpr std::int64_t RECORD_SIZE = 64;
inline constexpr std::int64_t kLinkOffset = 4;
inline constexpr std::int64_t kLinkSize = 4;

// Where record `record`'s link lies: 64-bit throughout, since record
// 33,554,432 already starts at 2 GiB.
inline constexpr std::int64_t link_offset(std::int64_t record) {
    return record * RECORD_SIZE + kLinkOffset;
}

// The record file of the project folder `project`. The separator goes in
// unconditionally: "dir/" names the same folder as "dir", and "" names the
// root.
inline platform::path_string
record_file_path(const platform::path_string& project) {
    return project + platform::kPathSeparator +
           PLATFORM_PATH_LITERAL("dir.ref");
}

} // namespace chain
