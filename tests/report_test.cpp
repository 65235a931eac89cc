// chain_check's report on report values: its plain and JSON lines and its
// exit bits, without a file or a program.
#include "chain/report.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/case_name.hpp"
#include "tests/support/chain_cases.hpp"
#include "tests/support/chain_expectations.hpp"
#include "text/terminal_line.hpp"

namespace {

using chain::ProjectReport;
using chain::Reason;
using chain::Verdict;

// The report chain_check makes of a row of the shared table.
ProjectReport report_of(const test_support::ChainCase& row) {
    ProjectReport report;
    report.project = "p";
    report.file = "p/dir.ref";
    report.verdict = test_support::expected_verdict(row);
    report.reason = test_support::expected_reason(row);
    report.chain = test_support::expected_report(row);
    report.cut = test_support::expected_cut(row);
    return report;
}

class ReportLines : public testing::TestWithParam<test_support::ChainCase> {};

TEST_P(ReportLines, SayWhatTheRepairWouldDoInTextAndJson) {
    const test_support::ChainCase& c = GetParam();
    const ProjectReport report = report_of(c);

    EXPECT_EQ(chain::plain_line(report), "p: " + c.says + "\n");
    EXPECT_EQ(chain::json_line(report),
              R"({"project":"p","file":"p/dir.ref",)" +
                  test_support::json_tail(c) + "\n");
    EXPECT_EQ(chain::exit_bits(report), test_support::check_status(c));
}

INSTANTIATE_TEST_SUITE_P(Chains, ReportLines,
                         testing::ValuesIn(test_support::chain_cases()),
                         test_support::CaseName());

// A file that could not be read has no chain: every chain key is null.
TEST(ReportLines, UnreadableFilesNameTheirReason) {
    struct Row {
        Reason reason;
        const char* words;
        const char* name;
    };
    for (const Row& row :
         {Row{Reason::missing, "no dir.ref", "missing"},
          Row{Reason::not_regular, "dir.ref is not a regular file",
              "not_regular"},
          Row{Reason::cannot_read, "cannot read dir.ref", "cannot_read"}}) {
        ProjectReport report;
        report.project = "p";
        report.file = "p/dir.ref";
        report.verdict = Verdict::unreadable;
        report.reason = row.reason;

        EXPECT_EQ(chain::plain_line(report),
                  std::string("p: ") + row.words + "\n");
        EXPECT_EQ(
            chain::json_line(report),
            std::string(R"({"project":"p","file":"p/dir.ref",)"
                        R"("verdict":"unreadable","reason":")") +
                row.name +
                R"(","length":null,"links":null,"last":null,"highest":null,)"
                R"("new_length":null,"record":null,"link":null,)"
                R"("loop_start":null,"loop_length":null,"cut_records":null,)"
                R"("cut_linked":null,"stray_start":null,"stray_links":null,)"
                R"("stray_end":null,"stray_last":null,)"
                R"("stray_loop_start":null})"
                "\n");
        EXPECT_EQ(chain::exit_bits(report), 8);
    }
}

// Names go into JSON escaped, and bytes that are not UTF-8 as U+FFFD, so that
// every line stays valid JSON; every control is escaped, DEL and the C1
// controls (U+0080 to U+009F, which a terminal may obey) as well, while
// other characters stay as they are.
TEST(ReportLines, JsonEscapesNames) {
    struct Row {
        std::string name;
        std::string project; // as the JSON line writes it
    };
    for (const Row& row : std::vector<Row>{
             {"a\"b\\c\nd\xff", "a\\\"b\\\\c\\nd\xef\xbf\xbd"},
             {"\x1b[2J\x7f", R"(\u001b[2J\u007f)"},
             {"\xc2\x9b"
              "31m\xc2\x80\xc2\x9f",
              R"(\u009b31m\u0080\u009f)"},
             {"\xc2\xa0\xc3\xbc\xe2\x80\x8b", "\xc2\xa0\xc3\xbc\xe2\x80\x8b"},
         }) {
        ProjectReport report;
        report.project = row.name;
        // Assigned, not given a literal: g++ 12 at -O3 misreads that here
        // as an overlapping copy.
        report.file.assign(1, 'f');
        report.verdict = Verdict::unreadable;
        report.reason = Reason::missing;
        const std::string line = chain::json_line(report);
        // Built by appending: g++ 12 at -O3 misreads a string literal added
        // to a string as an overlapping copy.
        std::string starts = R"({"project":")";
        starts.append(row.project).append(R"(","file":"f",)");
        EXPECT_EQ(line.rfind(starts, 0), 0U)
            << line;
    }
}

// --- the picture of a file -------------------------------------------------

// A cut report of `records` records, the repair keeping the first `kept`,
// drawn in `cells` cells; `marks` fills its cells, record by record.
ProjectReport mapped(std::int64_t records, std::int64_t kept,
                     std::size_t cells) {
    ProjectReport report;
    report.project = "p";
    report.verdict = Verdict::cut;
    report.map.emplace(cells, records * 64, kept);
    return report;
}

// A cell shows the most important of what it holds: records a cut would
// take that still link to others before the chain's, then records kept off
// the chain, litter, holes. The legend names each mark drawn, and no other.
TEST(FileMapPicture, EachCellShowsTheMostImportantOfWhatItHolds) {
    // Ten cells of two records each; the repair keeps records 0 to 3.
    ProjectReport report = mapped(20, 4, 10);
    chain::FileMap& map = *report.map;
    map.add(0, 1, &chain::MapCell::on_chain); // cell 0: chain and kept
    map.add(2, 2, &chain::MapCell::on_chain); // cell 1: the chain
    map.add(4, 1, &chain::MapCell::lost);     // cell 2: linked and litter
    map.add(5, 1, &chain::MapCell::litter);
    map.add(6, 1, &chain::MapCell::litter);   // cell 3: litter and a hole
    map.add(7, 1, &chain::MapCell::hole);
    map.add(8, 2, &chain::MapCell::hole);     // cell 4: holes
    map.add(10, 1, &chain::MapCell::lost);    // cell 5: linked and a hole
    map.add(11, 1, &chain::MapCell::hole);
    map.add(12, 8, &chain::MapCell::litter);  // cells 6 to 9: litter
    EXPECT_EQ(chain::map_lines(report, 200, false),
              "  [##+x_+xxxx]\n"
              "     ^ cut from record 4 on\n"
              "  # on the chain   + cut, still linked   x cut, litter   "
              "_ cut, a hole   a cell: 2 records\n");

    // A chain and its lost rest in one cell shows the lost rest; the mark
    // not drawn is not named.
    ProjectReport lost = mapped(20, 4, 2);
    lost.map->add(0, 4, &chain::MapCell::on_chain);
    lost.map->add(4, 16, &chain::MapCell::lost);
    EXPECT_EQ(chain::map_lines(lost, 200, false),
              "  [++]\n"
              "   ^ cut from record 4 on\n"
              "  + cut, still linked   a cell: 10 records\n");
}

// The caret under the cut keeps its words at any width: to its right, to
// its left, or where neither fits, on a line of their own under it.
TEST(FileMapPicture, TheCutsCaretKeepsItsWordsAtEveryWidth) {
    struct Row {
        std::int64_t kept; // of 100 records in 34 cells of about 3
        std::size_t width;
        const char* caret_rows;
    };
    for (const Row& row : std::vector<Row>{
             {3, 40, "    ^ cut from record 3 on\n"},
             {96, 40, "             cut from record 96 on ^\n"},
             {50, 40,
              "                    ^\n"
              "                   cut from record 50 on\n"},
             {50, 20,
              "                    ^\n"
              "  cut from record 50 on\n"},
         }) {
        SCOPED_TRACE(std::to_string(row.kept) + " kept, " +
                     std::to_string(row.width) + " columns");
        ProjectReport report = mapped(100, row.kept, 34);
        report.map->add(0, row.kept, &chain::MapCell::on_chain);
        report.map->add(row.kept, 100 - row.kept, &chain::MapCell::litter);
        const std::string drawn = chain::map_lines(report, row.width, false);
        const std::size_t first_end = drawn.find('\n') + 1;
        EXPECT_EQ(drawn.substr(first_end, std::string(row.caret_rows).size()),
                  row.caret_rows)
            << drawn;
    }
}


// The progress line: counts as a user reads them, a share that never
// passes 100% (a loop not yet known as one), the links a second to three
// figures, and how far the loop's measure is at least once the walk knows
// the chain loops.
TEST(ProgressLine, CountsLinksAndCapsTheShare) {
    struct Row {
        std::int64_t links;
        std::int64_t records;
        bool in_loop;
        std::int64_t most;
        std::int64_t milliseconds;
        std::string line;
    };
    for (const Row& row : std::vector<Row>{
             {0, 0, false, 0, 1'000,
              "p: 0 links followed, at most 0% of the file's 0 records, 1 s, "
              "0 links/s"},
             {1, 3, false, 0, 1'000,
              "p: 1 link followed, at most 33% of the file's 3 records, 1 s, "
              "1 links/s"},
             {1'048'575, 1'048'576, false, 0, 12'000,
              "p: 1,048,575 links followed, at most 99% of the file's "
              "1,048,576 records, 12 s, 87,400 links/s"},
             {2'000'001, 2'000'000, false, 0, 3'600'000,
              "p: 2,000,001 links followed, at most 100% of the file's "
              "2,000,000 records, 3,600 s, 556 links/s"},
             // Half as many links again as records: still no more than all.
             {3, 2, false, 0, 1'000,
              "p: 3 links followed, at most 100% of the file's 2 records, 1 s, "
              "3 links/s"},
             // The rate to three figures, half up, also where that makes a
             // fourth; whole seconds shown, the rate from the milliseconds.
             {2'045, 4'090, false, 0, 1'000,
              "p: 2,045 links followed, at most 50% of the file's 4,090 "
              "records, 1 s, 2,050 links/s"},
             {9'999'995, 20'000'000, false, 0, 10'000,
              "p: 9,999,995 links followed, at most 49% of the file's "
              "20,000,000 records, 10 s, 1,000,000 links/s"},
             {3'000, 6'000, false, 0, 1'999,
              "p: 3,000 links followed, at most 50% of the file's 6,000 "
              "records, 1 s, 1,500 links/s"},
             // No time yet, no rate.
             {5, 10, false, 0, 0,
              "p: 5 links followed, at most 50% of the file's 10 records, 0 s"},
             {4'000'000, 2'000'000, true, 5'000'000, 3'600'000,
              "p: measuring a loop, 4,000,000 links followed, at least 80% "
              "done, 3,600 s, 1,110 links/s"},
             // A bound not known: nothing claimed done.
             {4'000'000, 2'000'000, true, 0, 3'600'000,
              "p: measuring a loop, 4,000,000 links followed, at least 0% "
              "done, 3,600 s, 1,110 links/s"},
         }) {
        chain::WalkProgress progress;
        progress.links = row.links;
        progress.records = row.records;
        progress.in_loop = row.in_loop;
        progress.most = row.most;
        EXPECT_EQ(chain::progress_line("p", progress, row.milliseconds),
                  row.line);
    }
}

// Fitted to a terminal's width, one column short of it, counted as the
// terminal counts columns: the name shortened in its middle, never cut
// inside a character; on a narrow terminal the figures said shortly, with
// the rate and then without it, the name shortened before them, then the
// share and the time alone beside the name, and last the name left out, so
// that the line always shows how far the walk is, and a short name still
// shows at 40 columns.
TEST(ProgressLine, FitsTheTerminalsWidth) {
    chain::WalkProgress progress;
    progress.links = 4096;
    progress.records = 8192;
    const std::string rest = ": 4,096 links followed, at most 50% of the "
                             "file's 8,192 records, 2 s, 2,050 links/s";
    ASSERT_EQ(rest.size(), 83U);
    const std::string short_rate =
        ": 4,096 links, at most 50%, 2 s, 2,050 links/s";
    ASSERT_EQ(short_rate.size(), 46U);
    const std::string short_rest = ": 4,096 links, at most 50%, 2 s";
    ASSERT_EQ(short_rest.size(), 31U);
    const std::string shortest = ": at most 50%, 2 s";
    ASSERT_EQ(shortest.size(), 18U);
    struct Row {
        std::string name;
        std::size_t columns;
        std::string line;
    };
    const std::string long_name(64, 'n');
    // Ten ideographs, two columns each.
    std::string wide;
    for (int i = 0; i < 5; ++i) {
        wide += "\xe6\xbc\xa2\xe5\xad\x97"; // two of them
    }
    for (const Row& row : std::vector<Row>{
             {"proj", 0, "proj" + rest},
             {"proj", 200, "proj" + rest},
             {"project", 91, "project" + rest}, // 90 columns: just fits
             {"project", 90, "pr...t" + rest},  // one over: 3 kept
             {long_name, 100, "nnnnnnn...nnnnnn" + rest},
             // Too narrow for two of the name's characters beside the
             // figures in full: said shortly with the rate, the name whole
             // again, shortened as the terminal narrows; then without it.
             {"project", 88, "project" + short_rate},
             {long_name, 80, std::string(15, 'n') + "..." +
                                 std::string(15, 'n') + short_rate},
             {"project", 53, "pr...t" + short_rate},
             {"project", 51, "project" + short_rest},
             // 40 columns: the name shortened before the short figures.
             {long_name, 40, "nnn...nn" + short_rest},
             // Narrower than the short figures and a name: the share and
             // the time alone, beside the name; narrower still, the name
             // left out, and where even that is too long, cut at the width.
             {long_name, 35, "nnnnnnn...nnnnnn" + shortest},
             {"shuf2", 40, "shuf2" + short_rest},
             {"shuf2", 24, "shuf2" + shortest},
             {long_name, 22, "..." + shortest},
             {long_name, 20, ("..." + shortest).substr(0, 19)},
             // Characters of two, three and four bytes: é and € take one
             // column, the emoji two.
             {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80xyz", 52,
              "\xc3\xa9...z" + short_rate},
             {"\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac"
              "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac",
              53, "\xe2\x82\xac\xe2\x82\xac...\xe2\x82\xac" + short_rate},
             // Wide characters, two columns each: four columns kept.
             {wide, 58,
              "\xe6\xbc\xa2\xe5\xad\x97...\xe6\xbc\xa2\xe5\xad\x97" +
                  short_rate},
             {wide, 40, "\xe6\xbc\xa2...\xe5\xad\x97" + short_rest},
             // A combining accent takes no column: this name fits whole.
             {"cafe\xcc\x81", 88, "cafe\xcc\x81" + rest},
         }) {
        SCOPED_TRACE(row.name + " in " + std::to_string(row.columns));
        const std::string line =
            chain::progress_line(row.name, progress, 2'000, row.columns);
        EXPECT_EQ(line, row.line);
        if (row.columns > 0) {
            EXPECT_LE(text::columns(line), row.columns - 1);
        }
    }
    // While a loop is measured, a quarter of the most it can take done: in
    // full, shortly with the rate and without, and the share and the time
    // alone beside the name.
    progress.in_loop = true;
    progress.most = 16384;
    for (const Row& row : std::vector<Row>{
             {"project", 87,
              "project: measuring a loop, 4,096 links followed, at least 25% "
              "done, 2 s, 2,050 links/s"},
             {"project", 80,
              "project: loop, 4,096 links, at least 25%, 2 s, 2,050 links/s"},
             {"project", 50, "project: loop, 4,096 links, at least 25%, 2 s"},
             {"project", 40, "project: loop, at least 25%, 2 s"},
             {long_name, 34, "nnn...nn: loop, at least 25%, 2 s"},
         }) {
        SCOPED_TRACE(row.name + " in " + std::to_string(row.columns) +
                     ", in a loop");
        const std::string line =
            chain::progress_line(row.name, progress, 2'000, row.columns);
        EXPECT_EQ(line, row.line);
        EXPECT_LE(text::columns(line), row.columns - 1);
    }
}

TEST(ShownName, NameWithALineEndGivesExactlyOneLine) {
    ProjectReport report;
    report.project = "x: sound, 64 bytes: record 0 ends an empty chain\ny";
    report.verdict = Verdict::unreadable;
    report.reason = Reason::missing;
    const std::string line = chain::plain_line(report);
    EXPECT_EQ(line, "$'x: sound, 64 bytes: record 0 ends an empty chain\\ny': "
                    "no dir.ref\n");
}

} // namespace
