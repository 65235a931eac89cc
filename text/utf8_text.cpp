#include "text/utf8_text.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <iterator>

namespace text {
namespace {

constexpr char16_t kReplacement = u'\uFFFD';

// C0, DEL, and C1 (U+0080 to U+009F).
bool is_control(std::uint32_t code_point) {
    return code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F);
}

// Characters that show as nothing, or turn the text around them, so that two
// names holding them look like one: the soft hyphen, the zero-width
// characters and joiners, the marks and overrides of bidirectional text,
// the invisible operators, the byte order mark, the interlinear
// annotations and the tags.
bool is_invisible(std::uint32_t code_point) {
    struct Range {
        std::uint32_t first;
        std::uint32_t last;
    };
    constexpr Range kInvisible[] = {
        {0x00AD, 0x00AD},   {0x061C, 0x061C},   {0x180E, 0x180E},
        {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},
        {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},
        {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
    };
    return std::any_of(std::begin(kInvisible), std::end(kInvisible),
                       [code_point](const Range& range) {
                           return code_point >= range.first &&
                                  code_point <= range.last;
                       });
}

// How an invisible character is written inside $'...': its UTF-8 bytes,
// each as \xHH, which every bash reads back as those bytes in every
// locale. (bash turns \uHHHH into the character only in a UTF-8 locale;
// in C or POSIX the pasted name would be another.)
std::string escaped_character(std::string_view sequence) {
    std::string written;
    for (const char byte : sequence) {
        std::array<char, 5> text{};
        static_cast<void>(std::snprintf(text.data(), text.size(), "\\x%02x",
                                        static_cast<unsigned char>(byte)));
        written += text.data();
    }
    return written;
}

// How one byte of a control or invalid sequence is written inside $'...'.
std::string escaped(unsigned char byte) {
    switch (byte) {
    case '\n':
        return "\\n";
    case '\t':
        return "\\t";
    case '\r':
        return "\\r";
    case 0x1B:
        return "\\e";
    case '\a':
        return "\\a";
    default:
        break;
    }
    constexpr std::string_view digits = "0123456789abcdef";
    return {'\\', 'x', digits[byte >> 4U], digits[byte & 0xFU]};
}

} // namespace

std::size_t utf8_sequence(std::string_view text, std::uint32_t& code_point) {
    const auto byte = [&text](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(text[i]));
    };
    const std::uint32_t lead = byte(0);
    std::size_t length = 0;
    std::uint32_t lowest = 0; // the smallest code point of that length
    if (lead < 0x80) {
        code_point = lead;
        return 1;
    }
    if (lead >= 0xC0 && lead < 0xE0) {
        length = 2;
        code_point = lead & 0x1FU;
        lowest = 0x80;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        length = 3;
        code_point = lead & 0x0FU;
        lowest = 0x800;
    } else if (lead >= 0xF0 && lead < 0xF8) {
        length = 4;
        code_point = lead & 0x07U;
        lowest = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0U) != 0x80U) {
            return 0;
        }
        code_point = code_point << 6U | (byte(i) & 0x3FU);
    }
    const bool surrogate = code_point >= 0xD800 && code_point <= 0xDFFF;
    if (code_point < lowest || code_point > 0x10FFFF || surrogate) {
        return 0;
    }
    return length;
}

std::u16string utf16_text(std::string_view text) {
    std::u16string wide;
    wide.reserve(text.size());
    while (!text.empty()) {
        std::uint32_t code_point = 0;
        const std::size_t length = utf8_sequence(text, code_point);
        if (length == 0) {
            wide += kReplacement;
            text.remove_prefix(1);
            continue;
        }
        if (code_point > 0xFFFF) {
            code_point -= 0x10000;
            wide += static_cast<char16_t>(0xD800 + (code_point >> 10U));
            wide += static_cast<char16_t>(0xDC00 + (code_point & 0x3FFU));
        } else {
            wide += static_cast<char16_t>(code_point);
        }
        text.remove_prefix(length);
    }
    return wide;
}

std::string utf8_text(std::u16string_view units) {
    std::string bytes;
    bytes.reserve(units.size());
    const auto put = [&bytes](std::uint32_t code_point) {
        if (code_point < 0x80) {
            bytes += static_cast<char>(code_point);
            return;
        }
        const int tail = code_point < 0x800 ? 1 : code_point < 0x10000 ? 2 : 3;
        constexpr std::uint32_t kLead[] = {0, 0xC0, 0xE0, 0xF0};
        bytes += static_cast<char>(kLead[tail] | code_point >> (6 * tail));
        for (int i = tail - 1; i >= 0; --i) {
            bytes += static_cast<char>(0x80U | (code_point >> (6 * i) & 0x3FU));
        }
    };
    for (std::size_t at = 0; at < units.size(); ++at) {
        const std::uint32_t unit = units[at];
        if (unit >= 0xD800 && unit < 0xDC00 && at + 1 < units.size() &&
            units[at + 1] >= 0xDC00 && units[at + 1] < 0xE000) {
            put(0x10000 + ((unit - 0xD800) << 10U) + (units[at + 1] - 0xDC00U));
            ++at;
        } else if (unit >= 0xD800 && unit < 0xE000) {
            put(kReplacement);
        } else {
            put(unit);
        }
    }
    return bytes;
}

namespace {

#ifndef _WIN32
// Characters that mean nothing to a POSIX shell anywhere in a word, as ls
// leaves them bare; every byte of a valid non-ASCII character counts too.
// Not ^, a glob to zsh with extendedglob and a pipe to the old Bourne
// shell; "=" counts only past the first character (shown_name).
bool is_shell_safe(char c) {
    constexpr std::string_view kSafe = "%+,-./:=@_";
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 || std::isalnum(byte) != 0 ||
           kSafe.find(c) != std::string_view::npos;
}
#endif

// `name` in the shell's $'...' form: each control or invalid byte escaped,
// and \ and ' behind a backslash.
std::string dollar_quoted(std::string_view name) {
    std::string quoted = "$'";
    for (std::size_t i = 0; i < name.size();) {
        std::uint32_t code_point = 0;
        const std::size_t length = utf8_sequence(name.substr(i), code_point);
        const std::string_view sequence =
            name.substr(i, length == 0 ? 1 : length);
        if (length == 0 || is_control(code_point)) {
            for (const char byte : sequence) {
                quoted += escaped(static_cast<unsigned char>(byte));
            }
        } else if (is_invisible(code_point)) {
            quoted += escaped_character(sequence);
        } else if (sequence == "\\" || sequence == "'") {
            quoted += '\\';
            quoted += sequence;
        } else {
            quoted += sequence;
        }
        i += sequence.size();
    }
    return quoted + "'";
}

// True when `name` holds a control character, an invisible one or a byte
// that is not UTF-8.
bool needs_escapes(std::string_view name) {
    for (std::size_t i = 0; i < name.size();) {
        std::uint32_t code_point = 0;
        const std::size_t length = utf8_sequence(name.substr(i), code_point);
        if (length == 0 || is_control(code_point) ||
            is_invisible(code_point)) {
            return true;
        }
        i += length;
    }
    return false;
}

// `name` between two `quote` characters. (Built by appending: g++ 12 at -O3
// misreads a string literal added to a string as an overlapping copy.)
std::string enclosed(char quote, std::string_view name) {
    std::string text(1, quote);
    text.append(name);
    text += quote;
    return text;
}

} // namespace

std::string quoted_name(std::string_view name) {
    if (needs_escapes(name)) {
        return dollar_quoted(name);
    }
    if (name.find('\'') == std::string_view::npos) {
        return enclosed('\'', name);
    }
    // A quote in it: inside "..." where nothing else there means anything,
    // as ls writes it; otherwise each quote as '\''.
    if (name.find_first_of("\"$`\\!") == std::string_view::npos) {
        return enclosed('"', name);
    }
    std::string quoted = "'";
    for (const char c : name) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

std::string cmd_shown_name(std::string_view name) {
    // No quoting of cmd's carries these, and no Windows file name holds
    // them: shown as POSIX shows them, so that they forge no line, and a
    // quote ends no quoting that the name stands in.
    if (needs_escapes(name) || name.find('"') != std::string_view::npos) {
        return dollar_quoted(name);
    }
    // Letters, digits, other scripts and these mean nothing to cmd.exe.
    constexpr std::string_view kSafe = "\\/.:_-+~#$@{}[]'`";
    const bool bare = !name.empty() && name.front() != '@' &&
                      std::all_of(name.begin(), name.end(), [&](char c) {
                          const auto byte = static_cast<unsigned char>(c);
                          return byte >= 0x80 || std::isalnum(byte) != 0 ||
                                 kSafe.find(c) != std::string_view::npos;
                      });
    return bare ? std::string(name) : enclosed('"', name);
}

std::string shown_name(std::string_view name) {
#ifdef _WIN32
    return cmd_shown_name(name);
#else
    // A leading "=" is a command's path to zsh (=ls), as ls quotes it.
    if (!name.empty() && name.front() != '=' &&
        std::all_of(name.begin(), name.end(), is_shell_safe) &&
        !needs_escapes(name)) {
        return std::string(name);
    }
    return quoted_name(name);
#endif
}

} // namespace text
