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

// How many of a list's first bytes list_start looks at: a name of the
// longest path Windows' own programs write, in UTF-16, and its end.
inline constexpr std::size_t kListStartBytes = 1024;

// The form of a list that starts with `first`, as many of its first
// kListStartBytes bytes as it has. Without a mark, the list is taken for
// UTF-16 by where its NULs fall: where a unit of 0 (two NULs at an even
// offset) ends a first name that is not empty and that is not, read as
// bytes, UTF-8 without a NUL (a name and an empty one after it), or, where
// no name ends in
// `first`, where every NUL is the high byte of a unit and four of them at
// least are there (letters, each followed by a 0). Names written as bytes
// give two NULs in a row only for an empty name, and a NUL after each
// name, at odd and even offsets alike.
ListStart list_start(std::span<const std::uint8_t> first);

} // namespace text
