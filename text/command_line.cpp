#include "text/command_line.hpp"

namespace text {

namespace {

bool blank(char16_t unit) { return unit == u' ' || unit == u'\t'; }

} // namespace

std::vector<bool> quoted_words(std::u16string_view line) {
    std::size_t at = 0;
    // The program's name: no backslash rule, no escaped quote.
    if (at < line.size() && line[at] == u'"') {
        const std::size_t closing = line.find(u'"', at + 1);
        at = closing == std::u16string_view::npos ? line.size() : closing + 1;
    }
    while (at < line.size() && !blank(line[at])) {
        ++at;
    }
    std::vector<bool> words;
    for (;;) {
        while (at < line.size() && blank(line[at])) {
            ++at;
        }
        if (at == line.size()) {
            return words;
        }
        bool quoted = false;
        bool inside = false;
        while (at < line.size() && (inside || !blank(line[at]))) {
            std::size_t backslashes = 0;
            while (at < line.size() && line[at] == u'\\') {
                ++backslashes;
                ++at;
            }
            if (at == line.size() || line[at] != u'"') {
                if (backslashes == 0) {
                    ++at;
                }
                continue;
            }
            if (backslashes % 2 != 0) {
                ++at; // a literal quote
                continue;
            }
            quoted = true;
            if (inside && at + 1 < line.size() && line[at + 1] == u'"') {
                at += 2; // a literal quote, still inside
                continue;
            }
            inside = !inside;
            ++at;
        }
        words.push_back(quoted);
    }
}

} // namespace text
