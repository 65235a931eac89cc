// A row of the table of chains in the walk's, the repair's and the report's
// own types, for the tests that link them, and printers that show every
// field of those types when a comparison fails.
#pragma once

#include <algorithm>
#include <array>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

#include "chain/repair.hpp"
#include "chain/report.hpp"
#include "chain/walk.hpp"
#include "tests/support/chain_cases.hpp"

// GoogleTest finds these through the types' namespace.
namespace chain {

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new ChainEnd without a name here. The question mark is reached only by a value that is not
// listed.
inline const char* name_of(ChainEnd end) {
    switch (end) {
    case ChainEnd::complete:
        return "complete";
    case ChainEnd::not_regular_file:
        return "not_regular_file";
    case ChainEnd::too_short:
        return "too_short";
    case ChainEnd::negative_link:
        return "negative_link";
    case ChainEnd::link_past_end:
        return "link_past_end";
    case ChainEnd::loop:
        return "loop";
    case ChainEnd::read_failed:
        return "read_failed";
    case ChainEnd::changed:
        return "changed";
    }
    return "?";
}

inline void PrintTo(ChainEnd end, std::ostream* out) {
    *out << name_of(end);
}

inline void PrintTo(const ChainReport& report, std::ostream* out) {
    // Generic because the findings are optionals of different integer widths. An empty one prints
    // as a dash, so it cannot be mistaken for zero: an empty record shows as record=- and a record
    // of zero as record=0.
    const auto field = [out](const char* name, const auto& value) {
        *out << " " << name << "=";
        if (value) {
            *out << *value;
        } else {
            *out << "-";
        }
    };
    *out << "end=" << name_of(report.end);
    field("length", report.length);
    field("links", report.links);
    field("last", report.last);
    field("highest", report.highest);
    field("new_length", report.new_length);
    field("record", report.record);
    field("link", report.link);
    field("loop_start", report.loop_start);
    field("loop_length", report.loop_length);
}

// The stray part is printed only when there is one. Its end appears as the enumerator's number,
// and an empty loop_start as -1.
inline void PrintTo(const CutPart& cut, std::ostream* out) {
    *out << "records=" << cut.records << " linked=" << cut.linked;
    if (cut.stray) {
        const StrayChain& stray = *cut.stray;
        *out << " stray: start=" << stray.start << " links=" << stray.links
             << " end=" << static_cast<int>(stray.end)
             << " last=" << stray.last
             << " loop_start=" << stray.loop_start.value_or(-1);
    }
}

// Each listed case returns, so the last line runs only for a value the switch does not list and
// shows its number.
inline void PrintTo(RepairResult result, std::ostream* out) {
    switch (result) {
    case RepairResult::repaired:
        *out << "repaired";
        return;
    case RepairResult::not_a_regular_file:
        *out << "not_a_regular_file";
        return;
    case RepairResult::link_out_of_range:
        *out << "link_out_of_range";
        return;
    case RepairResult::chain_loops:
        *out << "chain_loops";
        return;
    case RepairResult::read_failed:
        *out << "read_failed";
        return;
    case RepairResult::length_not_set:
        *out << "length_not_set";
        return;
    case RepairResult::file_changed:
        *out << "file_changed";
        return;
    case RepairResult::file_in_use:
        *out << "file_in_use";
        return;
    }
    *out << static_cast<int>(result);
}

inline void PrintTo(LinkRead result, std::ostream* out) {
    *out << (result == LinkRead::read ? "read" : "unreadable");
}

} // namespace chain

namespace test_support {

// What each reason of the table (null: a sound chain) means to the walk,
// the report and the repair.
struct ReasonCodes {
    const char* name;
    chain::ChainEnd end;
    chain::Reason reason;
    chain::RepairResult repair;
};
// A null reason uses the first row. too_short, negative_link and link_past_end share
// link_out_of_range, so the repair's result alone cannot tell them apart. The array size must
// match the rows: a size too large would leave a null name, which codes_of must not compare with a
// string.
inline constexpr std::array<ReasonCodes, 5> kReasonCodes{{
    {"", chain::ChainEnd::complete, chain::Reason::none,
     chain::RepairResult::repaired},
    {"too_short", chain::ChainEnd::too_short, chain::Reason::too_short,
     chain::RepairResult::link_out_of_range},
    {"negative_link", chain::ChainEnd::negative_link,
     chain::Reason::negative_link, chain::RepairResult::link_out_of_range},
    {"link_past_end", chain::ChainEnd::link_past_end,
     chain::Reason::link_past_end, chain::RepairResult::link_out_of_range},
    {"loop", chain::ChainEnd::loop, chain::Reason::loop,
     chain::RepairResult::chain_loops},
}};

// Null is swapped for text before the search because a std::string must not be built from a null
// pointer. The reference returned points into kReasonCodes, which lasts as long as the program, so
// callers may keep it.
inline const ReasonCodes& codes_of(const ChainCase& row) {
    const std::string reason = row.reason == nullptr ? "" : row.reason;
    const auto* const codes = std::find_if(
        kReasonCodes.begin(), kReasonCodes.end(),
        [&reason](const ReasonCodes& c) { return reason == c.name; });
    if (codes != kReasonCodes.end()) {
        return *codes;
    }
    throw std::invalid_argument("no such reason in the table: " + reason);
}

// Only the end is translated, through codes_of. The rest is copied as it stands, empty optionals
// included, so a finding the row leaves out is expected to be absent from the report too.
inline chain::ChainReport expected_report(const ChainCase& row) {
    chain::ChainReport report;
    report.end = codes_of(row).end;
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

// What a cut row's cut would take; empty for any other row.
inline std::optional<chain::CutPart> expected_cut(const ChainCase& row) {
    // cut_records decides whether there is a cut. A row that sets it must set cut_linked as well,
    // since reading an empty optional with * is undefined.
    if (!row.cut_records) {
        return std::nullopt;
    }
    chain::CutPart cut;
    cut.records = *row.cut_records;
    cut.linked = *row.cut_linked;
    // A non-null stray_end marks a stray chain and needs stray_start, stray_links and stray_last
    // to be set; stray_loop_start may stay empty.
    if (row.stray_end != nullptr) {
        const std::string end = row.stray_end;
        chain::StrayChain stray;
        stray.start = *row.stray_start;
        stray.links = *row.stray_links;
        stray.end = end == "loop"          ? chain::StrayEnd::loop
                    : end == "leaves_file" ? chain::StrayEnd::leaves_file
                                           : chain::StrayEnd::zero_link;
        stray.last = *row.stray_last;
        stray.loop_start = row.stray_loop_start;
        cut.stray = stray;
    }
    return cut;
}

// The verdict needs its own lookup because sound, cut and pad rows all have a null reason. An
// unknown name throws, so it cannot pass as some default verdict.
inline chain::Verdict expected_verdict(const ChainCase& row) {
    struct VerdictName {
        const char* name;
        chain::Verdict verdict;
    };
    constexpr std::array<VerdictName, 4> kVerdicts{{
        {"sound", chain::Verdict::sound},
        {"cut", chain::Verdict::cut},
        {"pad", chain::Verdict::pad},
        {"broken", chain::Verdict::broken},
    }};
    const std::string name = row.verdict;
    const auto* const verdict =
        std::find_if(kVerdicts.begin(), kVerdicts.end(),
                     [&name](const VerdictName& v) { return name == v.name; });
    if (verdict != kVerdicts.end()) {
        return verdict->verdict;
    }
    throw std::invalid_argument(std::string("no such verdict: ") + row.verdict);
}

inline chain::Reason expected_reason(const ChainCase& row) {
    return codes_of(row).reason;
}

// A row with a null reason expects repaired, whether its verdict is sound, cut or pad.
inline chain::RepairResult expected_repair(const ChainCase& row) {
    return codes_of(row).repair;
}

} // namespace test_support
