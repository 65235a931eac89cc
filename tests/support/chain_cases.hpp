// One table of record files and what must be made of each, written out as
// literals: what the walk reports, what the repair then does, and what
// chain_check says. The walk's, the repair's, the report's and the
// program's tests all run over it.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/record_file.hpp"

namespace test_support {

struct ChainCase {
    const char* name;
    std::int64_t size;
    std::vector<Link> links;
    // chain_check's verdict and reason as its JSON names them.
    const char* verdict; // "sound", "cut", "pad" or "broken"
    const char* reason;  // null, or why the chain is broken
    // The walk's findings, as the JSON keys of the same names; the file's
    // length is `size`.
    std::optional<std::int64_t> chain_links = std::nullopt;
    std::optional<std::int32_t> last = std::nullopt;
    std::optional<std::int32_t> highest = std::nullopt;
    std::optional<std::int64_t> new_length = std::nullopt;
    std::optional<std::int32_t> record = std::nullopt;
    std::optional<std::int32_t> link = std::nullopt;
    std::optional<std::int32_t> loop_start = std::nullopt;
    std::optional<std::int64_t> loop_length = std::nullopt;
    // A cut: what it would take, as the JSON keys of the same names.
    std::optional<std::int64_t> cut_records = std::nullopt;
    std::optional<std::int64_t> cut_linked = std::nullopt;
    std::optional<std::int64_t> stray_start = std::nullopt;
    std::optional<std::int64_t> stray_links = std::nullopt;
    const char* stray_end = nullptr; // "zero_link", "loop" or "leaves_file"
    std::optional<std::int64_t> stray_last = std::nullopt;
    std::optional<std::int64_t> stray_loop_start = std::nullopt;
    // chain_check's line, less "<project>: " and the line end.
    std::string says;
};
inline void PrintTo(const ChainCase& row, std::ostream* out) {
    *out << row.name;
}

const std::vector<ChainCase>& chain_cases();
const ChainCase& chain_case(const std::string& name);

// chain_check's exit status for the row alone.
int check_status(const ChainCase& row);

// chain_check's JSON line for the row from "verdict" on, written out here
// key by key.
std::string json_tail(const ChainCase& row);

} // namespace test_support
