// UTF-8 read one sequence at a time, and turned into the UTF-16 that a
// Windows console is given. Pure string work, built on every host so that
// its tests run everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The length of the UTF-8 sequence that starts `text`, with its code point
// in `code_point`; 0 when it is not a valid sequence (a stray continuation
// byte, an overlong form, a surrogate, past U+10FFFF, or cut short).
std::size_t utf8_sequence(std::string_view text, std::uint32_t& code_point);

// `text` in UTF-16, with U+FFFD for each byte that does not belong to a
// valid UTF-8 sequence; characters past U+FFFF become surrogate pairs.
std::u16string utf16_text(std::string_view text);

} // namespace platform
