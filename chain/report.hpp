// How chain_check shows what the repair would do (verdict.hpp): the plain
// line, the JSON object, the name alone, and the progress line of a long
// walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "chain/verdict.hpp"
#include "chain/walk.hpp"

namespace chain {

// The line that shows how a long walk of `project` goes, `milliseconds`
// after it began: the links followed so far, what share of the file's
// records that is at most, the seconds it has taken and the links it
// follows a second; once the chain is known to loop, that the loop is being
// measured and how far that is done at least (WalkProgress::most). No line
// end. Where `columns` is not 0, the line fits in one less than that many
// columns, counted as a terminal counts them (text::columns): the
// project's name shortened in its middle to "..." as far as needed, and on
// a narrow terminal the figures said shortly ("p: 4,096 links, at most 50%,
// 2 s, 2,050 links/s", then "p: at most 50%, 2 s"), before the name goes
// altogether.
std::string progress_line(std::string_view project,
                          const WalkProgress& progress,
                          std::int64_t milliseconds, std::size_t columns = 0);

// How the records of output are framed: lines, each ending in a line end,
// with the project shown as shown_name quotes it; or records that end in a
// NUL, with the project as its own bytes, for a program that reads names
// NUL-ended (xargs -0).
enum class Framing { lines, nul };

// The report as a record of text, led by the project and a colon, or as one
// JSON object with the same keys every time (there the project is always a
// JSON string); or the project's name alone.
std::string plain_line(const ProjectReport& report,
                       Framing framing = Framing::lines);
std::string json_line(const ProjectReport& report,
                      Framing framing = Framing::lines);
std::string name_line(const ProjectReport& report,
                      Framing framing = Framing::lines);

// The columns that a picture of a file (map_lines) takes beside its cells.
inline constexpr std::size_t kMapFrame = 4;

// The picture of the report's file (its map), in lines of `width` columns
// at most, each ending in a line end: the file from its first record to its
// last in a row of cells between brackets, each drawn by what most matters
// among its records (on the chain; cut and still linked; kept but off the
// chain; cut and litter; a hole); under it, where a cut would begin; then
// what each mark means, for the marks shown, and how many records a cell
// holds. With `colour`, each kind is also drawn in a colour of its own
// (ANSI escape sequences). Nothing where the report holds no map.
std::string map_lines(const ProjectReport& report, std::size_t width,
                      bool colour);

} // namespace chain
