#include "chain/report.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

#include <nlohmann/json.hpp>

#include "text/terminal_line.hpp"
#include "text/utf8_text.hpp"

namespace chain {
namespace {

// 1234567 as "1,234,567": lengths and record numbers as a user reads them.
std::string with_commas(std::int64_t value) {
    const bool negative = value < 0;
    std::string digits = std::to_string(value);
    if (negative) {
        digits.erase(0, 1);
    }
    for (auto i = static_cast<std::ptrdiff_t>(digits.size()) - 3; i > 0;
         i -= 3) {
        digits.insert(static_cast<std::size_t>(i), 1, ',');
    }
    return negative ? "-" + digits : digits;
}

std::string count_of(std::int64_t count, const char* singular,
                     const char* plural) {
    return with_commas(count) + " " + (count == 1 ? singular : plural);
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
    return framing == Framing::nul ? report.project
                                   : text::shown_name(report.project);
}

// How a sound chain ends, in words.
std::string chain_ending(const ChainReport& chain) {
    if (*chain.links == 0) {
        return "record 0 ends an empty chain";
    }
    std::string words = "a chain of " +
                        count_of(*chain.links, "link", "links") +
                        " ends at record " + with_commas(*chain.last);
    if (chain.highest != chain.last) {
        words += "; its highest record is " + with_commas(*chain.highest);
    }
    return words;
}

// What the repair would do to a sound chain's file, in words.
std::string change_words(Verdict verdict, const ChainReport& chain) {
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
    case Reason::cannot_read:
        break;
    }
    if (report.folder_unsearchable) {
        return "a folder on the way to dir.ref cannot be searched" +
               system_words(system_error);
    }
    return "cannot read dir.ref" + system_words(system_error);
}

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
    return value ? nlohmann::ordered_json(*value) : nullptr;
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
    // A name that is not valid UTF-8 (any bytes are, on POSIX) gets U+FFFD
    // in place of each bad byte, so that every line stays valid JSON.
    return escape_other_controls(line.dump(
               -1, ' ', false, nlohmann::json::error_handler_t::replace)) +
           record_end(framing);
}

std::string progress_line(std::string_view project,
                          const WalkProgress& progress, std::int64_t seconds,
                          std::size_t columns) {
    const std::string links = count_of(progress.links, "link", "links");
    const std::string time = with_commas(seconds) + " s";
    // In full, and short for a narrow terminal, which still shows how far.
    std::string rest;
    std::string short_rest;
    if (progress.in_loop) {
        rest = ": measuring a loop, " + links + " followed, " + time;
        short_rest = ": loop, " + links + ", " + time;
    } else {
        const std::int64_t share =
            progress.records > 0 ? progress.links * 100 / progress.records : 0;
        const std::string at_most =
            "at most " + std::to_string(std::min<std::int64_t>(share, 100)) +
            "%";
        rest = ": " + links + " followed, " + at_most + " of the file's " +
               count_of(progress.records, "record", "records") + ", " + time;
        short_rest = ": " + links + ", " + at_most + ", " + time;
    }
    const std::string name = text::shown_name(project);
    if (columns == 0) {
        return name + rest;
    }
    return text::fitted(name, {rest, short_rest}, columns - 1);
}

} // namespace chain
