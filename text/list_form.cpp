#include "text/list_form.hpp"

#include <algorithm>
#include <string_view>

#include "text/utf8_text.hpp"

namespace text {

namespace {

// Whether the first `size` bytes of `first` are UTF-8 as a whole.
bool utf8_name(std::span<const std::uint8_t> first, std::size_t size) {
    const std::string_view name(reinterpret_cast<const char*>(first.data()),
                                size);
    for (std::size_t at = 0; at < name.size();) {
        std::uint32_t code_point = 0;
        const std::size_t length = utf8_sequence(name.substr(at), code_point);
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

} // namespace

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
    // A name's end in UTF-16 is a whole unit of 0; in bytes, two NULs in a
    // row come only from an empty name. Latin letters in UTF-16 put their
    // 0 at odd offsets; names as bytes put each NUL after a name of any
    // length, so at odd and even offsets alike.
    std::size_t odd_nuls = 0;
    bool even_nul = false;
    for (std::size_t at = 0; at + 1 < first.size(); at += 2) {
        if (first[at] == 0 && first[at + 1] == 0) {
            // A first name of none tells nothing: it may be two empty names
            // as well. Nor does one of UTF-8 without a NUL, which is the
            // name as bytes and an empty one after it.
            return at > 0 && (odd_nuls > 0 || even_nul || !utf8_name(first, at))
                       ? ListStart{ListForm::utf16_unmarked, 0}
                       : ListStart{};
        }
        even_nul = even_nul || first[at] == 0;
        odd_nuls += first[at + 1] == 0 ? 1U : 0U;
    }
    if (first.size() % 2 != 0 && first.back() == 0) {
        even_nul = true;
    }
    // No name ends in the bytes looked at: a long name, or letters each
    // followed by a 0 and nothing else.
    return !even_nul && odd_nuls >= 4
               ? ListStart{ListForm::utf16_unmarked, 0}
               : ListStart{};
}

} // namespace text
