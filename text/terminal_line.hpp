// One line drawn in place on a terminal, over what was drawn there before,
// as a progress line is: the columns its characters take, the line fitted
// to a width, and the columns it covers. Pure string work, the same on
// every host.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace text {

// The columns UTF-8 `text` takes on a terminal, as wcwidth counts them: two
// for a wide character of East Asian scripts (CJK ideographs, Hangul, kana,
// full-width forms) and for emoji, none for a combining mark, a zero-width
// character or a control, one for every other character; one for each
// byte that is not UTF-8, which is never shown raw.
std::size_t columns(std::string_view text);

// `name` followed by the first of `rests` that fits in `width` columns:
// whole, or with the name shortened in its middle to "...", keeping at
// least a column of its start and of its end; where none fits so, "..."
// and the last of `rests`, with no name; where not even that fits, the
// line cut at the width. Never cuts inside a character. So the line always
// fits, and shows as much of the rest, the figures, as it can.
std::string fitted(std::string_view name, const std::vector<std::string>& rests,
                   std::size_t width);

// What a line drawn in place covers of the terminal's line, in columns.
struct DrawnLine {
    std::size_t covered = 0; // 0: nothing drawn, or all of it taken away
};

// What draws `line`, which takes `line_columns` columns, over the line
// drawn before: back to the line's start, the line, and blanks over what
// the line before covered beyond it, as far as the terminal's `room`
// reaches. `drawn` then covers what the new line and those blanks do.
std::string redrawn(std::string_view line, std::size_t line_columns,
                    std::size_t room, DrawnLine& drawn);

// What takes the line away: blanks over all it covers, as far as `room`
// reaches, and back to its start; nothing where nothing is drawn. `drawn`
// then covers nothing.
std::string cleared(std::size_t room, DrawnLine& drawn);

} // namespace text
