#include "text/list_form.hpp"

#include <algorithm>

namespace text {

ListStart list_start(std::span<const std::uint8_t> first) {
    const auto starts = [first](std::span<const std::uint8_t> mark) {
        return first.size() >= mark.size() &&
               std::equal(mark.begin(), mark.end(), first.begin());
    };
    static constexpr std::uint8_t kUtf8[] = {0xEF, 0xBB, 0xBF};
    static constexpr std::uint8_t kLittle[] = {0xFF, 0xFE};
    static constexpr std::uint8_t kBig[] = {0xFE, 0xFF};
    if (starts(kUtf8)) {
        return {ListForm::utf8, std::size(kUtf8)};
    }
    if (starts(kLittle)) {
        return {ListForm::utf16le, std::size(kLittle)};
    }
    if (starts(kBig)) {
        return {ListForm::utf16be, std::size(kBig)};
    }
    std::size_t units = 0;
    for (std::size_t at = 0; at + 1 < first.size(); at += 2) {
        if (first[at] == 0 && first[at + 1] == 0) {
            break; // the end of the first name
        }
        if (first[at] == 0 || first[at + 1] != 0) {
            return {};
        }
        ++units;
    }
    return units >= 4 ? ListStart{ListForm::utf16_unmarked, 0} : ListStart{};
}

} // namespace text
