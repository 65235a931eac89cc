// The text a Windows console is given: UTF-8 turned into UTF-16. Pure string
// work, built on every host so that its tests run everywhere.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// `text` in UTF-16, with U+FFFD for each byte that does not belong to a
// valid UTF-8 sequence; characters past U+FFFF become surrogate pairs.
std::u16string utf16_text(std::string_view text);

} // namespace platform
