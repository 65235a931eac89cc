#include "platform/entry.hpp"

#include <windows.h>

#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "text/command_line.hpp"

// The C runtime's start-up expands no wildcard: it would expand quoted
// words too, and /?, into the one-letter names at the current drive's root.
// The name is mingw-w64's own switch, reserved as it looks.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
int _dowildcard = 0;

namespace {

// The names that `pattern` (with * or ? in its last part) matches, after
// the folder part it gives, as Windows console programs expand their own
// arguments; the pattern itself where it matches none.
void expand_into(const std::wstring& pattern, program::arguments& words) {
    const std::size_t cut = pattern.find_last_of(L"\\/:");
    const std::wstring folder =
        cut == std::wstring::npos ? std::wstring() : pattern.substr(0, cut + 1);
    const std::size_t before = words.size();
    WIN32_FIND_DATAW found{};
    void* const search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic,
                                          &found, FindExSearchNameMatch,
                                          nullptr, 0);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name(std::begin(found.cFileName));
            if (name != L"." && name != L"..") {
                words.push_back(folder + name);
            }
        } while (FindNextFileW(search, &found) != 0);
        FindClose(search);
    }
    if (words.size() == before) {
        words.push_back(pattern);
    }
}

// The words after the program's name, as the runtime split them, with the
// wildcards of those the user did not quote expanded. /? is the help's
// switch (platform::kHelpSwitch), never a pattern. Where the line as read does not split into as
// many words as the runtime gave, nothing is expanded.
program::arguments typed_arguments(int argc, wchar_t** argv) {
    const std::wstring_view line = GetCommandLineW();
    const std::vector<bool> quoted = text::quoted_words(std::u16string_view(
        reinterpret_cast<const char16_t*>(line.data()), line.size()));
    const std::size_t given = argc > 1 ? static_cast<std::size_t>(argc - 1) : 0;
    program::arguments words;
    for (std::size_t i = 0; i < given; ++i) {
        const std::wstring word = argv[i + 1];
        if (quoted.size() != given || quoted[i] ||
            word == L"/?" ||
            word.find_first_of(L"*?") == std::wstring::npos) {
            words.push_back(word);
        } else {
            expand_into(word, words);
        }
    }
    return words;
}

} // namespace

// Linked with -municode: the start-up hands over the wide command line.
int wmain(int argc, wchar_t** argv) {
    return program::run(typed_arguments(argc, argv));
}
