#include "tests/support/chain_cases.hpp"

#include <algorithm>
#include <stdexcept>

namespace test_support {
namespace {

// The two ends of the link type's range, for LargestLink and SmallestLink. At 64 bytes a record,
// record 2,147,483,647 would start more than 137 billion bytes into a file, so its offset needs
// 64-bit arithmetic.
constexpr std::int32_t kMax = INT32_MAX;
constexpr std::int32_t kMin = INT32_MIN;

// A chain that ends with a link of 0 at `last`, whose highest record is
// `highest`: the repair gives it `new_length`.
ChainCase ends(const char* name, std::int64_t size, std::vector<Link> links,
               const char* verdict, std::int64_t chain_links, std::int32_t last,
               std::int32_t highest, std::int64_t new_length,
               std::string says) {
    // The fields not named here, record, link and the two for a loop, keep their default of
    // nullopt and come out as null in the JSON. reason is null for cut and pad as well as for
    // sound, because the chain itself is intact. The verdict has to match the lengths: sound when
    // size equals new_length, cut when it is larger, pad when it is smaller.
    return {.name = name,
            .size = size,
            .links = std::move(links),
            .verdict = verdict,
            .reason = nullptr,
            .chain_links = chain_links,
            .last = last,
            .highest = highest,
            .new_length = new_length,
            .says = std::move(says)};
}

// A chain the repair leaves alone because of a bad link (or none at all).
ChainCase bad(const char* name, std::int64_t size, std::vector<Link> links,
              const char* reason, std::int64_t chain_links, std::int32_t record,
              std::optional<std::int32_t> link, std::string says) {
    // last, highest and new_length stay nullopt, as a chain with a bad link has no end to take
    // them from. chain_links counts the links followed before the bad one: NegativeLink goes 0 ->
    // 2 and then meets -1 in record 2, which makes 1 link, record 2 and link -1. link is nullopt
    // when the file is too short to hold one.
    return {.name = name,
            .size = size,
            .links = std::move(links),
            .verdict = "broken",
            .reason = reason,
            .chain_links = chain_links,
            .record = record,
            .link = link,
            .says = "left alone by the repair: " + std::move(says)};
}

// Sets link and loop_start from one argument, since the link that closes a loop names the record
// where the loop starts. The closing link is not in chain_links, while length counts the records
// in the loop: LoopBackwards visits 0, 9, 8, 2 and 5, which is 4 links, and record 5 leads back to
// 8, so the loop 8, 2, 5 has length 3.
ChainCase loop(const char* name, std::int64_t size, std::vector<Link> links,
               std::int64_t chain_links, std::int32_t record,
               std::int32_t start, std::int64_t length, std::string says) {
    return {.name = name,
            .size = size,
            .links = std::move(links),
            .verdict = "broken",
            .reason = "loop",
            .chain_links = chain_links,
            .record = record,
            .link = start,
            .loop_start = start,
            .loop_length = length,
            .says = "left alone by the repair: " + std::move(says)};
}

// A cut row whose cut part holds `records` records and no link to another.
ChainCase litter(ChainCase row, std::int64_t records) {
    row.cut_records = records;
    row.cut_linked = 0;
    return row;
}

// The stray chain of a cut row, from `start`, of `links` links, ending
// at `last` as `end` says.
struct Stray {
    std::int64_t start = 0;
    std::int64_t links = 0;
    const char* end = nullptr;
    std::int64_t last = 0;
    std::optional<std::int64_t> loop_start = std::nullopt;
};

// A cut row of `records` records cut, `linked` of them linked to others.
ChainCase lost(ChainCase row, std::int64_t records, std::int64_t linked,
               const Stray& stray) {
    row.cut_records = records;
    row.cut_linked = linked;
    row.stray_start = stray.start;
    row.stray_links = stray.links;
    row.stray_end = stray.end;
    row.stray_last = stray.last;
    row.stray_loop_start = stray.loop_start;
    return row;
}

// The links of a chain of `records` records in file order that one zeroed
// link, at `end`, ends early.
std::vector<Link> zeroed_at(std::int32_t records, std::int32_t end) {
    std::vector<Link> links = chain_in_file_order(records - 1, 0);
    links.push_back({end, 0});
    return links;
}

// Record 0 ends an empty chain; the 999 records cut lead from record 1 into
// a loop through records 2 to 999: a stray chain that the search for its
// loop follows for more than one round of the records (2,020 links).
std::vector<Link> long_stray_loop() {
    std::vector<Link> links{{0, 0}};
    for (std::int32_t record = 1; record < 999; ++record) {
        links.push_back({record, record + 1});
    }
    links.push_back({999, 2});
    return links;
}

// Tests whether a value is present, not whether it is zero, so SingleRecord's last of 0 prints as
// 0 and not as null. A const char* cannot match this template and goes to the overload below.
template <class T> std::string json_value(const std::optional<T>& value) {
    return value ? std::to_string(*value) : "null";
}

// Adds the quotes but escapes nothing, which is enough for the plain words used as verdicts and
// reasons.
std::string json_value(const char* text) {
    if (text == nullptr) {
        return "null";
    }
    std::string quoted(1, '"');
    quoted += text;
    quoted += '"';
    return quoted;
}

} // namespace

const std::vector<ChainCase>& chain_cases() {
    static const std::vector<ChainCase> cases{
        // Chains that end with a link of 0, in file order: the last record
        // is the highest.
        ends("Sound", 512, {{0, 3}, {3, 7}, {7, 0}}, "sound", 2, 7, 7, 512,
             "sound, 512 bytes: a chain of 2 links ends at record 7"),
        ends("SingleRecord", 64, {{0, 0}}, "sound", 0, 0, 0, 64,
             "sound, 64 bytes: record 0 ends an empty chain"),
        ends("InFileOrderToTheEnd", 192, {{0, 1}, {1, 2}, {2, 0}}, "sound", 2,
             2, 2, 192,
             "sound, 192 bytes: a chain of 2 links ends at record 2"),
        // 1,000 bytes, 0 -> 3 -> 7: cut to eight records.
        // Records 8 to 15, the last cut short, hold filler, whose links name
        // no record.
        litter(ends("Cut", 1000, {{0, 3}, {3, 7}, {7, 0}}, "cut", 2, 7, 7, 512,
                    "would cut 1,000 bytes to 512: a chain of 2 links ends at "
                    "record 7; none of the 8 records cut links to another"),
               8),
        // Ten records and 17 stray bytes, 0 -> 2 -> 5.
        litter(ends("StrayRecordsAndBytes", 657, {{0, 2}, {2, 5}, {5, 0}},
                    "cut", 2, 5, 5, 384,
                    "would cut 657 bytes to 384: a chain of 2 links ends at "
                    "record 5; none of the 5 records cut links to another"),
               5),
        litter(ends("EmptyChain", 192, {{0, 0}}, "cut", 0, 0, 0, 64,
                    "would cut 192 bytes to 64: record 0 ends an empty chain; "
                    "none of the 2 records cut links to another"),
               2),
        // Record 7 ends behind its link: padded with 44 zero bytes.
        ends("Padded", 468, {{0, 7}, {7, 0}}, "pad", 1, 7, 7, 512,
             "would pad 468 bytes to 512 with zeros: a chain of 1 link ends "
             "at record 7"),
        ends("EndsRightBehindTheLink", 456, {{0, 7}, {7, 0}}, "pad", 1, 7, 7,
             512,
             "would pad 456 bytes to 512 with zeros: a chain of 1 link ends "
             "at record 7"),
        ends("RecordZeroCutShort", 8, {{0, 0}}, "pad", 0, 0, 0, 64,
             "would pad 8 bytes to 64 with zeros: record 0 ends an empty "
             "chain"),
        litter(ends("ThousandsInTheNumbers", 83'201,
                    chain_in_file_order(1234, 0), "cut", 1234, 1234, 1234,
                    79'040,
                    "would cut 83,201 bytes to 79,040: a chain of 1,234 links "
                    "ends at record 1,234; none of the 66 records cut links "
                    "to another"),
               66),

        // Cuts that would take records that still link to others: the rest
        // of a chain, which the stray chain follows by the walk's rule, into
        // the records kept too.
        lost(ends("ZeroedLinkInAThousand", 64'000, zeroed_at(1000, 3), "cut", 3,
                  3, 3, 256,
                  "would cut 64,000 bytes to 256: a chain of 3 links ends at "
                  "record 3; 995 of the 996 records cut link to others (from "
                  "record 4, a chain of 995 links ends at record 999)"),
             996, 995, {4, 995, "zero_link", 999}),
        // 3 -> 5 -> 6 -> 5 among filler.
        lost(ends("StrayLoop", 640, {{0, 1}, {1, 0}, {3, 5}, {5, 6}, {6, 5}},
                  "cut", 1, 1, 1, 128,
                  "would cut 640 bytes to 128: a chain of 1 link ends at "
                  "record 1; 3 of the 8 records cut link to others (from "
                  "record 3, a chain of 3 links loops: record 6 links back to "
                  "record 5)"),
             8, 3, {3, 3, "loop", 6, 5}),
        lost(ends("StrayLinksToItself", 128, {{0, 0}, {1, 1}}, "cut", 0, 0, 0,
                  64,
                  "would cut 128 bytes to 64: record 0 ends an empty chain; "
                  "the record cut links to another (from record 1, a chain of "
                  "1 link loops: record 1 links back to record 1)"),
             1, 1, {1, 1, "loop", 1, 1}),
        lost(ends("LongStrayLoop", 64'000, long_stray_loop(), "cut", 0, 0, 0,
                  64,
                  "would cut 64,000 bytes to 64: record 0 ends an empty chain; "
                  "999 of the 999 records cut link to others (from record 1, "
                  "a chain of 999 links loops: record 999 links back to "
                  "record 2)"),
             999, 999, {1, 999, "loop", 999, 2}),
        // 2 -> 7 -> 5, whose link is negative.
        lost(ends("StrayLeavesTheFile", 640,
                  {{0, 0}, {2, 7}, {7, 5}, {5, -3}}, "cut", 0, 0, 0, 64,
                  "would cut 640 bytes to 64: record 0 ends an empty chain; 2 "
                  "of the 9 records cut link to others (from record 2, a chain "
                  "of 2 links leaves the file: record 5 links to no record of "
                  "it)"),
             9, 2, {2, 2, "leaves_file", 5}),
        // 5 -> 1 -> 2, the end of the chain kept.
        lost(ends("StrayIntoTheKeptChain", 448,
                  {{0, 1}, {1, 2}, {2, 0}, {5, 1}}, "cut", 2, 2, 2, 192,
                  "would cut 448 bytes to 192: a chain of 2 links ends at "
                  "record 2; 1 of the 4 records cut links to another (from "
                  "record 5, a chain of 2 links ends at record 2)"),
             4, 1, {5, 2, "zero_link", 2}),

        // Chains out of file order, as records reused after a delete leave
        // them: the file keeps every record up to the highest one visited.
        // Records 0, 1, 2 linked 2, 0, 1 and 4 stray bytes: 0 -> 2 -> 1.
        // Record 3, cut, is 4 bytes: no link field.
        litter(ends("HighestInTheMiddle", 196, {{0, 2}, {1, 0}, {2, 1}}, "cut",
                    2, 1, 2, 192,
                    "would cut 196 bytes to 192: a chain of 2 links ends at "
                    "record 1; its highest record is 2; the record cut links "
                    "to no other"),
               1),
        litter(ends("HighestRecordNamedEarly", 320, {{0, 3}, {3, 1}, {1, 0}},
                    "cut", 2, 1, 3, 256,
                    "would cut 320 bytes to 256: a chain of 2 links ends at "
                    "record 1; its highest record is 3; the record cut links "
                    "to no other"),
               1),
        // 0 -> 9 -> 2 -> 5: the first record linked is the highest.
        litter(ends("HighestAtTheStart", 700, {{0, 9}, {9, 2}, {2, 5}, {5, 0}},
                    "cut", 3, 5, 9, 640,
                    "would cut 700 bytes to 640: a chain of 3 links ends at "
                    "record 5; its highest record is 9; the record cut links "
                    "to no other"),
               1),
        // 0 -> 2 -> 6 -> 1 -> 8 -> 3, back and forth without a loop.
        litter(ends("BackAndForth", 768,
                    {{0, 2}, {2, 6}, {6, 1}, {1, 8}, {8, 3}, {3, 0}}, "cut", 5,
                    3, 8, 576,
                    "would cut 768 bytes to 576: a chain of 5 links ends at "
                    "record 3; its highest record is 8; none of the 3 records "
                    "cut links to another"),
               3),
        ends("OutOfOrderAndSound", 192, {{0, 2}, {2, 1}, {1, 0}}, "sound", 2, 1,
             2, 192,
             "sound, 192 bytes: a chain of 2 links ends at record 1; its "
             "highest record is 2"),
        // 0 -> 5 -> 2: record 5, the highest, ends right behind its link.
        ends(
            "HighestRecordCutShort", 328, {{0, 5}, {5, 2}, {2, 0}}, "pad", 2, 2,
            5, 384,
            "would pad 328 bytes to 384 with zeros: a chain of 2 links ends at "
            "record 2; its highest record is 5"),

        // Files too short to hold a link.
        bad("EmptyFile", 0, {}, "too_short", 0, 0, std::nullopt,
            "the file is 0 bytes long and ends before record 0's link"),
        bad("ShorterThanOneLink", 7, {{0, 0}}, "too_short", 0, 0, std::nullopt,
            "the file is 7 bytes long and ends before record 0's link"),
        bad("OneByte", 1, {}, "too_short", 0, 0, std::nullopt,
            "the file is 1 byte long and ends before record 0's link"),

        // Links that lead nowhere.
        bad("NegativeLink", 320, {{0, 2}, {2, -1}}, "negative_link", 1, 2, -1,
            "record 2 links to -1, a negative record number"),
        bad("SmallestLink", 320, {{0, kMin}}, "negative_link", 0, 0, kMin,
            "record 0 links to -2,147,483,648, a negative record number"),
        bad("LinkJustPastTheEnd", 320, {{0, 5}}, "link_past_end", 0, 0, 5,
            "record 0 links to record 5, whose link lies past the end of the "
            "file (320 bytes)"),
        bad("BadLinkAfterTheFirst", 320, {{0, 2}, {2, 9}}, "link_past_end", 1,
            2, 9,
            "record 2 links to record 9, whose link lies past the end of the "
            "file (320 bytes)"),
        bad("LargestLink", 320, {{0, 1}, {1, kMax}}, "link_past_end", 1, 1,
            kMax,
            "record 1 links to record 2,147,483,647, whose link lies past the "
            "end of the file (320 bytes)"),
        // Record 7's link field, bytes 452 to 455, needs 456 bytes.
        bad("LinkFieldCutShort", 455, {{0, 7}, {7, 0}}, "link_past_end", 0, 0,
            7,
            "record 0 links to record 7, whose link lies past the end of the "
            "file (455 bytes)"),
        bad("LinkFieldMissing", 452, {{0, 7}}, "link_past_end", 0, 0, 7,
            "record 0 links to record 7, whose link lies past the end of the "
            "file (452 bytes)"),

        // Chains that come back on themselves.
        loop("SelfLoop", 320, {{0, 2}, {2, 2}}, 1, 2, 2, 1,
             "record 2 links back to record 2, a loop of 1 record"),
        // 0 -> 1 -> 2 -> 1: the loop starts at the first record.
        loop("LoopWithoutTail", 320, {{0, 1}, {1, 2}, {2, 1}}, 2, 2, 1, 2,
             "record 2 links back to record 1, a loop of 2 records"),
        // 0 -> 1 -> 3 -> 4 -> ... -> 9 -> 3: a loop of 7 behind a tail of 1.
        loop("LoopWithTail", 640,
             {{0, 1},
              {1, 3},
              {3, 4},
              {4, 5},
              {5, 6},
              {6, 7},
              {7, 8},
              {8, 9},
              {9, 3}},
             8, 9, 3, 7,
             "record 9 links back to record 3, a loop of 7 records"),
        // 0 -> 1 -> ... -> 15 -> 9: a tail of 8 into a loop of 7.
        loop("LongTailIntoLoop", 1024, chain_in_file_order(15, 9), 15, 15, 9, 7,
             "record 15 links back to record 9, a loop of 7 records"),
        // The loop closes on a record behind the one it started from.
        loop("LoopBackwards", 640, {{0, 9}, {9, 8}, {8, 2}, {2, 5}, {5, 8}}, 4,
             5, 8, 3, "record 5 links back to record 8, a loop of 3 records"),
    };
    return cases;
}

// Compares the text of the names from the top of the table and takes the first match, so names
// have to stay unique for each row to be reachable. The reference points into the static table,
// and an unknown name throws.
const ChainCase& chain_case(const std::string& name) {
    const std::vector<ChainCase>& cases = chain_cases();
    const auto row =
        std::find_if(cases.begin(), cases.end(),
                     [&name](const ChainCase& c) { return c.name == name; });
    if (row == cases.end()) {
        throw std::invalid_argument("no chain case " + name);
    }
    return *row;
}

int check_status(const ChainCase& row) {
    const std::string verdict = row.verdict;
    if (verdict == "cut" && row.cut_linked.value_or(0) > 0) {
        return 1 + 2;
    }
    return verdict == "sound" ? 0 : verdict == "broken" ? 4 : 1;
}

std::string json_tail(const ChainCase& row) {
    // One key and value a line.
    std::string tail;
    tail += R"("verdict":)" + json_value(row.verdict);
    tail += R"(,"reason":)" + json_value(row.reason);
    tail += R"(,"length":)" + std::to_string(row.size);
    tail += R"(,"links":)" + json_value(row.chain_links);
    tail += R"(,"last":)" + json_value(row.last);
    tail += R"(,"highest":)" + json_value(row.highest);
    tail += R"(,"new_length":)" + json_value(row.new_length);
    tail += R"(,"record":)" + json_value(row.record);
    tail += R"(,"link":)" + json_value(row.link);
    tail += R"(,"loop_start":)" + json_value(row.loop_start);
    tail += R"(,"loop_length":)" + json_value(row.loop_length);
    tail += R"(,"cut_records":)" + json_value(row.cut_records);
    tail += R"(,"cut_linked":)" + json_value(row.cut_linked);
    tail += R"(,"stray_start":)" + json_value(row.stray_start);
    tail += R"(,"stray_links":)" + json_value(row.stray_links);
    tail += R"(,"stray_end":)" + json_value(row.stray_end);
    tail += R"(,"stray_last":)" + json_value(row.stray_last);
    tail += R"(,"stray_loop_start":)" + json_value(row.stray_loop_start);
    return tail + "}";
}

} // namespace test_support
