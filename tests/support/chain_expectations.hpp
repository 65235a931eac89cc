// A row of the table of chains in the walk's and the report's own types, for
// the tests that link them: the row's literals, moved field by field.
#pragma once

#include <string>

#include "chain/report.hpp"
#include "chain/walk.hpp"
#include "tests/support/chain_cases.hpp"

namespace test_support {

inline chain::ChainEnd expected_end(const ChainCase& row) {
    const std::string reason = row.reason == nullptr ? "" : row.reason;
    return reason.empty()              ? chain::ChainEnd::complete
           : reason == "too_short"     ? chain::ChainEnd::too_short
           : reason == "negative_link" ? chain::ChainEnd::negative_link
           : reason == "link_past_end" ? chain::ChainEnd::link_past_end
                                       : chain::ChainEnd::loop;
}

inline chain::ChainReport expected_report(const ChainCase& row) {
    chain::ChainReport report;
    report.end = expected_end(row);
    report.length = row.size;
    report.links = row.chain_links;
    report.last = row.last;
    report.highest = row.highest;
    report.new_length = row.new_length;
    report.record = row.record;
    report.link = row.link;
    report.loop_start = row.loop_start;
    report.loop_length = row.loop_length;
    return report;
}

inline chain::Verdict expected_verdict(const ChainCase& row) {
    const std::string verdict = row.verdict;
    return verdict == "sound" ? chain::Verdict::sound
           : verdict == "cut" ? chain::Verdict::cut
           : verdict == "pad" ? chain::Verdict::pad
                              : chain::Verdict::broken;
}

inline chain::Reason expected_reason(const ChainCase& row) {
    const std::string reason = row.reason == nullptr ? "" : row.reason;
    return reason.empty()              ? chain::Reason::none
           : reason == "too_short"     ? chain::Reason::too_short
           : reason == "negative_link" ? chain::Reason::negative_link
           : reason == "link_past_end" ? chain::Reason::link_past_end
                                       : chain::Reason::loop;
}

} // namespace test_support
