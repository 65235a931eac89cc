/*
 * Decodes UTF-8 by lead byte, continuation bytes and a final range check; the UTF-16 conversion
 * loops over that decoder, consuming the length returned, or one byte on 0.
 */
#include "platform/utf8_text.hpp"

namespace platform {
namespace {

constexpr char16_t REPLACEMENT = u'\uFFFD';

} // namespace

// `text` must not be empty, as its first byte is read unchecked; after a 0, `code_point` may hold
// a partial value.
std::size_t utf8_sequence(std::string_view text, std::uint32_t& code_point) {
    const auto byte = [&text](std::size_t i) {
        // Where char is signed, 0xC3 would otherwise widen to 0xFFFFFFC3 and miss the ranges
        // below.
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
        // For C3 A9, 0x03 becomes 0xC0 | 0x29 = 0xE9.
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
    // Enough for any input, since no sequence yields more units than it has bytes.
    wide.reserve(text.size());
    while (!text.empty()) {
        std::uint32_t code_point = 0;
        const std::size_t length = utf8_sequence(text, code_point);
        if (length == 0) {
            wide += REPLACEMENT;
            // Dropping a single byte lets E2 82 41 give two replacements and still keep the A.
            text.remove_prefix(1);
            continue;
        }
        if (code_point > 0xFFFF) {
            // U+1F600 leaves 0xF600, whose upper and lower ten bits make D83D DE00.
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

} // namespace platform
