// Command-line options read as getopt_long reads them, from a table: long
// options by their whole name or any prefix that names only one, short
// ones alone or together (-qz), a value after "=" or in the next word, "--"
// ending the options, and operands anywhere among them unless
// POSIXLY_CORRECT asks for the first operand to end the options. The
// messages are getopt's own words. Pure text work, the same on every host:
// the words are the arguments as the program shows them.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace text {

struct OptionRule {
    const char* name;           // the long name, without its "--"
    char letter = '\0';         // the short form; '\0' for none
    bool takes_value = false;   // long form only: --name=VALUE or --name VALUE
    int id = 0;                 // what the program calls it
    const char* word = nullptr; // a whole word that names it too ("/?")
};

// One option as given.
struct OptionUse {
    int id = 0;
    // Where its value is: the word at `value_word`, all of it, or only what
    // follows its first "=" when `value_after_equals`.
    std::size_t value_word = 0;
    bool value_after_equals = false;
    bool has_value = false;
};

struct ParsedWords {
    std::vector<OptionUse> options;    // in the order given
    std::vector<std::size_t> operands; // the indices of the other words
    // The first usage error, as getopt words it, without the program's
    // name; nothing after it is read. Empty when there is none.
    std::string error;
};

// Reads `words`, the arguments after the program's name, by `rules`.
ParsedWords parse_words(const std::vector<std::string>& words,
                        std::span<const OptionRule> rules,
                        bool posixly_correct);

// The value of `use` within `word`, the argument it came in: all of it, or
// what follows its first '='. A template so that a host's own strings (wide
// on Windows) are cut where their own '=' lies.
template <typename String>
String value_in(const String& word, const OptionUse& use) {
    if (!use.value_after_equals) {
        return word;
    }
    return word.substr(word.find(typename String::value_type('=')) + 1);
}

} // namespace text
