#include "text/terminal_line.hpp"

#include <algorithm>

namespace text {

std::string redrawn(std::string_view line, std::size_t line_columns,
                    std::size_t room, DrawnLine& drawn) {
    std::string text(1, '\r');
    text += line;
    const std::size_t covered = std::min(drawn.covered, room);
    if (line_columns < covered) {
        text.append(covered - line_columns, ' ');
    }
    drawn.covered = std::max(line_columns, covered);
    return text;
}

std::string cleared(std::size_t room, DrawnLine& drawn) {
    if (drawn.covered == 0) {
        return {};
    }
    std::string blank(1, '\r');
    blank.append(std::min(drawn.covered, room), ' ');
    blank += '\r';
    drawn.covered = 0;
    return blank;
}

} // namespace text
