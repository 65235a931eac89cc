// How a list of NUL-ended names is written, told by the bytes it starts
// with: as bytes, or marked as UTF-8 or UTF-16 by a byte-order mark, as
// Windows tools write text. Pure byte work, built on every host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace text {

enum class ListForm {
    bytes,          // no mark: the names' own bytes
    utf8,           // the UTF-8 mark EF BB BF, passed over
    utf16le,        // the mark FF FE: 16-bit units low byte first, each
                    // name ended by a unit of 0
    utf16be,        // the mark FE FF: high byte first
    utf16_unmarked, // no mark, but the bytes of UTF-16 text low byte
                    // first: a letter, then a 0, and so on
};

struct ListStart {
    ListForm form = ListForm::bytes;
    std::size_t mark = 0; // the bytes of the mark, passed over
};

// How many of a list's first bytes list_start looks at.
inline constexpr std::size_t kListStartBytes = 64;

// The form of a list that starts with `first`, as many of its first
// kListStartBytes bytes as it has. Without a mark, the list is taken for
// UTF-16 when its first eight bytes or more, up to a unit of 0 or the end
// of `first`, are all a byte that is not 0 followed by a 0: four names of
// one character each, the only bytes that look so, start no list that a
// tool writes.
ListStart list_start(std::span<const std::uint8_t> first);

} // namespace text
