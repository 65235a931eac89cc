// One line drawn in place on a terminal, over what was drawn there before,
// as a progress line is: the arithmetic of the columns it covers. Pure
// string work, the same on every host.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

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
