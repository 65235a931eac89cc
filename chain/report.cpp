#include "chain/report.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "text/terminal_line.hpp"
#include "text/utf8_text.hpp"

namespace chain {
namespace {

// 1234567 as "1,234,567": lengths and record numbers as a user reads them.
std::string with_commas(std::int64_t value) {
    // The sign comes off the text instead of the number being negated, so the lowest 64-bit value,
    // which has no positive counterpart, works too.
    const bool negative = value < 0;
    std::string digits = std::to_string(value);
    if (negative) {
        digits.erase(0, 1);
    }
    // Commas go in from the right, so an insertion never shifts a place still to come: for
    // "1234567" i is 4, then 1, giving "1234,567" and "1,234,567". The index is signed because a
    // number of one or two digits starts it below zero; three digits start it at 0, and no comma
    // leads the number.
    for (auto i = static_cast<std::ptrdiff_t>(digits.size()) - 3; i > 0;
         i -= 3) {
        digits.insert(static_cast<std::size_t>(i), 1, ',');
    }
    return negative ? "-" + digits : digits;
}

// Only exactly 1 takes the singular, so an empty file reads "0 bytes".
std::string count_of(std::int64_t count, const char* singular,
                     const char* plural) {
    return with_commas(count) + " " + (count == 1 ? singular : plural);
}

// `part` in per cent of `whole`, rounded down, never past 100; 0 of nothing.
std::int64_t share_of(std::int64_t part, std::int64_t whole) {
    return whole > 0 ? std::min<std::int64_t>(part * 100 / whole, 100) : 0;
}

// The links followed in `milliseconds`, a second, to three figures so that
// the number holds still from one draw to the next ("2,050 links/s");
// nothing before any time has passed.
std::string links_a_second(std::int64_t links, std::int64_t milliseconds) {
    if (milliseconds <= 0) {
        return "";
    }
    std::int64_t rate = std::llround(static_cast<double>(links) * 1000.0 /
                                     static_cast<double>(milliseconds));
    std::int64_t scale = 1;
    while (rate / scale >= 1000) {
        scale *= 10;
    }
    rate = (rate + scale / 2) / scale * scale;
    return with_commas(rate) + " links/s";
}

// JSON text as the library writes it, which escapes the C0 controls only,
// with DEL and the C1 controls (U+0080 to U+009F, which a terminal may
// take as commands) escaped too. The text is valid UTF-8, so a byte 0xC2
// always leads a character.
std::string escape_other_controls(const std::string& json) {
    std::string escaped;
    escaped.reserve(json.size());
    for (std::size_t at = 0; at < json.size(); ++at) {
        const auto byte = static_cast<unsigned char>(json[at]);
        unsigned code = 0;
        if (byte == 0x7f) {
            code = byte;
        } else if (byte == 0xc2 && at + 1 < json.size() &&
                   static_cast<unsigned char>(json[at + 1]) <= 0x9f) {
            code = static_cast<unsigned char>(json[at + 1]);
            ++at;
        } else {
            escaped += json[at];
            continue;
        }
        // Room for the backslash, the u, four digits and the closing NUL; the code is at most
        // 0x9f, so four digits always suffice.
        std::array<char, 7> text{};
        static_cast<void>(
            std::snprintf(text.data(), text.size(), "\\u%04x", code));
        escaped += text.data();
    }
    return escaped;
}

// What ends each record of output.
char record_end(Framing framing) {
    return framing == Framing::nul ? '\0' : '\n';
}

// The project as the record shows it.
std::string shown_project(const ProjectReport& report, Framing framing) {
    // With NUL framing the name goes out unquoted, for a program to use as it is; a line end
    // inside it does no harm there, as only the NUL ends the record.
    return framing == Framing::nul ? report.project
                                   : text::shown_name(report.project);
}

// How a sound chain ends, in words.
std::string chain_ending(const ChainReport& chain) {
    // Relies on links, last and highest, which a complete walk sets together; plain_line calls
    // this only for sound, cut and pad.
    if (*chain.links == 0) {
        return "record 0 ends an empty chain";
    }
    std::string words = "a chain of " +
                        count_of(*chain.links, "link", "links") +
                        " ends at record " + with_commas(*chain.last);
    // The highest record, not the last, decides the file's length, so it is named when the two
    // differ. The chain 0, 5, 2 has 2 links, ends at record 2 and has 5 as its highest.
    if (chain.highest != chain.last) {
        words += "; its highest record is " + with_commas(*chain.highest);
    }
    return words;
}

// What a cut would take, in words: how many of the records cut still link
// to others, and where their stray chain leads.
std::string cut_words(const CutPart& cut) {
    std::string words = "; ";
    if (cut.records == 1) {
        words += cut.linked == 1 ? "the record cut links to another"
                                 : "the record cut links to no other";
    } else if (cut.linked == 0) {
        words += "none of the " + with_commas(cut.records) +
                 " records cut links to another";
    } else {
        words += with_commas(cut.linked) + " of the " +
                 with_commas(cut.records) + " records cut " +
                 (cut.linked == 1 ? "links to another" : "link to others");
    }
    if (!cut.stray) {
        return words;
    }
    const StrayChain& stray = *cut.stray;
    words += " (from record " + with_commas(stray.start) + ", a chain of " +
             count_of(stray.links, "link", "links");
    switch (stray.end) {
    case StrayEnd::zero_link:
        words += " ends at record " + with_commas(stray.last);
        break;
    case StrayEnd::loop:
        words += " loops: record " + with_commas(stray.last) +
                 " links back to record " + with_commas(*stray.loop_start);
        break;
    case StrayEnd::leaves_file:
        words += " leaves the file: record " + with_commas(stray.last) +
                 " links to no record of it";
        break;
    }
    return words + ")";
}

// What the repair would do to a sound chain's file, in words.
std::string change_words(Verdict verdict, const ChainReport& chain) {
    // The verdict is passed in instead of being read from a report, because reason_words needs the
    // words for cut or pad when the report already says unwritable. The verdicts that describe no
    // change give an empty string.
    switch (verdict) {
    case Verdict::sound:
        return "sound, " + count_of(*chain.length, "byte", "bytes");
    case Verdict::cut:
        return "would cut " + count_of(*chain.length, "byte", "bytes") +
               " to " + with_commas(*chain.new_length);
    case Verdict::pad:
        return "would pad " + count_of(*chain.length, "byte", "bytes") +
               " to " + with_commas(*chain.new_length) + " with zeros";
    case Verdict::broken:
    case Verdict::unreadable:
    case Verdict::unwritable:
        break;
    }
    return {};
}

// ": " and the system's words for `system_error`; nothing for 0.
std::string system_words(int system_error) {
    return system_error == 0 ? std::string()
                             : std::string(": ") + std::strerror(system_error);
}

// What a record file that is not a regular file is, in words.
std::string not_regular_words(platform::FileKind kind) {
    switch (kind) {
    case platform::FileKind::unknown:
        break;
    case platform::FileKind::folder:
        return "dir.ref is a folder, not a regular file";
    case platform::FileKind::fifo:
        return "dir.ref is a FIFO, not a regular file";
    case platform::FileKind::socket:
        return "dir.ref is a socket, not a regular file";
    case platform::FileKind::device:
        return "dir.ref is a device, not a regular file";
    case platform::FileKind::named_pipe:
        return "dir.ref is a named pipe, not a regular file";
    case platform::FileKind::device_name:
        return "the path of dir.ref names a device, not a file";
    }
    return "dir.ref is not a regular file";
}

// Why there is no record file, in words.
std::string missing_words(const ProjectReport& report) {
    switch (report.hint) {
    case platform::MissingHint::none:
        break;
    case platform::MissingHint::no_folder:
        return "no such folder";
    case platform::MissingHint::not_a_folder:
        return "not a folder";
    case platform::MissingHint::record_file_given:
        return "no dir.ref: this is the record file itself; give its folder";
    case platform::MissingHint::dangling_link:
        return "dir.ref is a symbolic link to a missing file";
    case platform::MissingHint::case_differs:
        return "no dir.ref, only " + text::shown_name(report.other_name) +
               ", whose name differs in case";
    case platform::MissingHint::blanks_differ:
        return "no such folder, only " + text::shown_name(report.other_name) +
               ", whose name differs in the blanks at its ends";
    }
    return "no dir.ref";
}

// Why the repair would leave the file alone, or why the file could not be
// read, in words.
std::string reason_words(const ProjectReport& report) {
    const Reason reason = report.reason;
    const ChainReport& chain = report.chain;
    const int system_error = report.system_error;
    switch (reason) {
    case Reason::none:
        return {};
    case Reason::too_short:
        return "the file is " + count_of(*chain.length, "byte", "bytes") +
               " long and ends before record 0's link";
    case Reason::negative_link:
        return "record " + with_commas(*chain.record) + " links to " +
               with_commas(*chain.link) + ", a negative record number";
    case Reason::link_past_end:
        return "record " + with_commas(*chain.record) + " links to record " +
               with_commas(*chain.link) +
               ", whose link lies past the end of the file (" +
               count_of(*chain.length, "byte", "bytes") + ")";
    case Reason::loop:
        return "record " + with_commas(*chain.record) +
               " links back to record " + with_commas(*chain.link) +
               ", a loop of " +
               count_of(*chain.loop_length, "record", "records");
    case Reason::missing:
        return missing_words(report);
    case Reason::not_regular:
        return not_regular_words(report.kind);
    case Reason::foreign_link:
        return "dir.ref is a symbolic link of another user's, not followed";
    case Reason::foreign_folder_link:
        return "a folder on the way to dir.ref is a symbolic link of another "
               "user's, not followed";
    case Reason::foreign_hard_link:
        return "dir.ref is another user's file linked into this folder";
    case Reason::shared_hard_link:
        return "dir.ref has another name, and others may write its folder";
    case Reason::in_use:
        return "dir.ref is locked by another program";
    case Reason::open_elsewhere:
        return "dir.ref is open in another program";
    case Reason::read_only:
        return change_words(verdict_of(chain), chain) +
               ", but dir.ref cannot be written" + system_words(system_error);
    case Reason::changed:
        return "dir.ref changed while it was read, so the repair would leave "
               "it alone";
    case Reason::cannot_read:
        break;
    }
    if (report.folder_unsearchable) {
        return (report.unsearchable_folder.empty()
                    ? std::string("a folder")
                    : "the folder " +
                          text::shown_name(report.unsearchable_folder)) +
               " on the way to dir.ref cannot be searched" +
               system_words(system_error);
    }
    return "cannot read dir.ref" + system_words(system_error);
}

// Keeps a value that was not found apart from a real 0: an empty chain has 0 links, while a failed
// walk has null.
template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
    return value ? nlohmann::ordered_json(*value) : nullptr;
}

// A field of `object`, or null where there is no object.
template <class Object, class T>
nlohmann::ordered_json or_null(const Object* object, T Object::*field) {
    return object != nullptr ? nlohmann::ordered_json(object->*field)
                             : nullptr;
}

const char* stray_end_name(StrayEnd end) {
    switch (end) {
    case StrayEnd::zero_link:
        break;
    case StrayEnd::loop:
        return "loop";
    case StrayEnd::leaves_file:
        return "leaves_file";
    }
    return "zero_link";
}

} // namespace

std::string plain_line(const ProjectReport& report, Framing framing) {
    const ChainReport& chain = report.chain;
    std::string line = shown_project(report, framing) + ": ";
    switch (report.verdict) {
    case Verdict::sound:
    case Verdict::cut:
    case Verdict::pad:
        line +=
            change_words(report.verdict, chain) + ": " + chain_ending(chain);
        if (report.cut) {
            line += cut_words(*report.cut);
        }
        break;
    case Verdict::broken:
        line += "left alone by the repair: " + reason_words(report);
        break;
    case Verdict::unreadable:
    case Verdict::unwritable:
        line += reason_words(report);
        break;
    }
    return line + record_end(framing);
}

std::string name_line(const ProjectReport& report, Framing framing) {
    return shown_project(report, framing) + record_end(framing);
}

std::string json_line(const ProjectReport& report, Framing framing) {
    const ChainReport& chain = report.chain;
    nlohmann::ordered_json line;
    line["project"] = report.project;
    line["file"] = report.file;
    line["verdict"] = verdict_name(report.verdict);
    const char* const reason = reason_name(report.reason);
    line["reason"] = reason == nullptr ? nlohmann::ordered_json(nullptr)
                                       : nlohmann::ordered_json(reason);
    line["length"] = or_null(chain.length);
    line["links"] = or_null(chain.links);
    line["last"] = or_null(chain.last);
    line["highest"] = or_null(chain.highest);
    line["new_length"] = or_null(chain.new_length);
    line["record"] = or_null(chain.record);
    line["link"] = or_null(chain.link);
    line["loop_start"] = or_null(chain.loop_start);
    line["loop_length"] = or_null(chain.loop_length);
    const CutPart* const cut = report.cut ? &*report.cut : nullptr;
    const StrayChain* const stray =
        cut != nullptr && cut->stray ? &*cut->stray : nullptr;
    line["cut_records"] = or_null(cut, &CutPart::records);
    line["cut_linked"] = or_null(cut, &CutPart::linked);
    line["stray_start"] = or_null(stray, &StrayChain::start);
    line["stray_links"] = or_null(stray, &StrayChain::links);
    line["stray_end"] = stray == nullptr ? nlohmann::ordered_json(nullptr)
                                         : stray_end_name(stray->end);
    line["stray_last"] = or_null(stray, &StrayChain::last);
    line["stray_loop_start"] =
        stray == nullptr ? nullptr : or_null(stray->loop_start);
    // A name that is not valid UTF-8 (any bytes are, on POSIX) gets U+FFFD
    // in place of each bad byte, so that every line stays valid JSON.
    return escape_other_controls(line.dump(
               -1, ' ', false, nlohmann::json::error_handler_t::replace)) +
           record_end(framing);
}

namespace {

// What a cell of a picture shows; a cell that holds several shows the
// first of them in kind_of's order, what matters most.
enum class CellKind { chain, lost, kept, litter, hole };

struct CellLook {
    CellKind kind;
    char mark;
    const char* colour; // its SGR parameters
    const char* words;
};
constexpr CellLook kCellLooks[] = {
    {CellKind::chain, '#', "32", "on the chain"},
    {CellKind::lost, '+', "1;31", "cut, still linked"},
    {CellKind::kept, '-', "36", "kept, off the chain"},
    // Not '.', which a terminal shows hardly apart from a blank.
    {CellKind::litter, 'x', "33", "cut, litter"},
    {CellKind::hole, '_', "2", "cut, a hole"},
};

const CellLook& look_of(CellKind kind) {
    return kCellLooks[static_cast<std::size_t>(kind)];
}

CellKind kind_of(const MapCell& cell) {
    const std::int64_t off_chain =
        cell.records - cell.on_chain - cell.lost - cell.litter - cell.hole;
    // Records a cut would take that still link to others first: they are
    // what a user must not miss among the chain's.
    if (cell.lost > 0) {
        return CellKind::lost;
    }
    if (cell.on_chain > 0) {
        return CellKind::chain;
    }
    if (off_chain > 0) {
        return CellKind::kept;
    }
    return cell.litter > 0 ? CellKind::litter : CellKind::hole;
}

// `text` drawn in the look's colour where colour is asked for.
std::string painted(const CellLook& look, const std::string& text,
                    bool colour) {
    if (!colour) {
        return text;
    }
    return std::string("\x1b[") + look.colour + "m" + text + "\x1b[0m";
}

// The row of cells between brackets, a run of one kind painted at once.
std::string cell_row(const FileMap& map, bool colour) {
    std::string row = "  [";
    std::string run;
    const CellLook* run_look = nullptr;
    for (const MapCell& cell : map.cells()) {
        const CellLook& look = look_of(kind_of(cell));
        if (&look != run_look && run_look != nullptr) {
            row += painted(*run_look, run, colour);
            run.clear();
        }
        run_look = &look;
        run += look.mark;
    }
    if (run_look != nullptr) {
        row += painted(*run_look, run, colour);
    }
    return row + "]\n";
}

// A caret under the cell where the cut begins, and words for it: to its
// right where they fit in `width`, else to its left, else on a line of
// their own below it, as far under it as they fit.
std::string cut_row(const FileMap& map, std::size_t width) {
    const std::size_t at = 3 + map.cell_of(map.kept());
    const std::string words =
        "cut from record " + with_commas(map.kept()) + " on";
    if (at + 2 + words.size() <= width) {
        return std::string(at, ' ') + "^ " + words + "\n";
    }
    if (at >= words.size() + 1) {
        return std::string(at - words.size() - 1, ' ') + words + " ^\n";
    }
    constexpr std::size_t kIndent = 2;
    const std::size_t start = std::max(
        kIndent, std::min(at, width > words.size() ? width - words.size() : 0));
    return std::string(at, ' ') + "^\n" + std::string(start, ' ') + words +
           "\n";
}

// How many records a cell holds, in words.
std::string cell_scale(const FileMap& map) {
    std::int64_t fewest = map.records();
    std::int64_t most = 0;
    for (const MapCell& cell : map.cells()) {
        fewest = std::min(fewest, cell.records);
        most = std::max(most, cell.records);
    }
    const std::string count =
        fewest == most ? with_commas(most)
                       : with_commas(fewest) + "-" + with_commas(most);
    return "a cell: " + count + (most == 1 ? " record" : " records");
}

// What each mark shown means, and the cells' scale, as many to a line as
// fit in `width`, three blanks apart.
std::string legend_rows(const FileMap& map, std::size_t width, bool colour) {
    std::vector<std::string> items;  // as drawn
    std::vector<std::size_t> widths; // their columns
    for (const CellLook& look : kCellLooks) {
        const bool shown = std::any_of(
            map.cells().begin(), map.cells().end(),
            [&look](const MapCell& cell) { return kind_of(cell) == look.kind; });
        if (shown) {
            items.push_back(painted(look, std::string(1, look.mark), colour) +
                            " " + look.words);
            widths.push_back(2 + std::strlen(look.words));
        }
    }
    items.push_back(cell_scale(map));
    widths.push_back(items.back().size());
    constexpr std::size_t kIndent = 2;
    constexpr std::size_t kGap = 3;
    std::string rows;
    std::string row(kIndent, ' ');
    for (std::size_t i = 0, used = kIndent; i < items.size(); ++i) {
        if (used > kIndent && used + kGap + widths[i] > width) {
            rows += row + "\n";
            row.assign(kIndent, ' ');
            used = kIndent;
        }
        if (used > kIndent) {
            row.append(kGap, ' ');
            used += kGap;
        }
        row += items[i];
        used += widths[i];
    }
    return rows + row + "\n";
}

} // namespace

std::string map_lines(const ProjectReport& report, std::size_t width,
                      bool colour) {
    if (!report.map || report.map->cells().empty()) {
        return {};
    }
    const FileMap& map = *report.map;
    std::string lines = cell_row(map, colour);
    if (report.verdict == Verdict::cut) {
        lines += cut_row(map, width);
    }
    return lines + legend_rows(map, width, colour);
}

std::string progress_line(std::string_view project,
                          const WalkProgress& progress,
                          std::int64_t milliseconds, std::size_t columns) {
    const std::string links = count_of(progress.links, "link", "links");
    const std::string time = with_commas(milliseconds / 1000) + " s";
    const std::string rate = links_a_second(progress.links, milliseconds);
    const std::string time_and_rate = rate.empty() ? time : time + ", " + rate;
    // In full; short for a narrow terminal, with the rate and without it;
    // and shortest, so that a short name still fits beside how far the walk
    // is at 40 columns.
    std::string rest;
    std::string short_start;
    std::string shortest;
    if (progress.in_loop) {
        const std::string at_least =
            "at least " +
            std::to_string(share_of(progress.links, progress.most)) + "%";
        rest = ": measuring a loop, " + links + " followed, " + at_least +
               " done, " + time_and_rate;
        short_start = ": loop, " + links + ", " + at_least + ", ";
        shortest = ": loop, " + at_least + ", " + time;
    } else {
        const std::string at_most =
            "at most " +
            std::to_string(share_of(progress.links, progress.records)) + "%";
        rest = ": " + links + " followed, " + at_most + " of the file's " +
               count_of(progress.records, "record", "records") + ", " +
               time_and_rate;
        short_start = ": " + links + ", " + at_most + ", ";
        shortest = ": " + at_most + ", " + time;
    }
    const std::string name = text::shown_name(project);
    if (columns == 0) {
        return name + rest;
    }
    return text::fitted(name,
                        {rest, short_start + time_and_rate, short_start + time,
                         shortest},
                        columns - 1);
}

} // namespace chain
