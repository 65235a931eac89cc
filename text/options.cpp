#include "text/options.hpp"

#include <algorithm>

#include "text/utf8_text.hpp"

namespace text {

namespace {

// "--" and `name`. (Built by appending: g++ 12 at -O3 misreads a string
// literal added to a string as an overlapping copy.)
std::string dashed(std::string_view name) {
    std::string text = "--";
    text.append(name);
    return text;
}

// The long option that `word` ("--name", or "--name=value") names: the
// whole name, or a prefix of exactly one; null, with the message, otherwise.
const OptionRule* long_option(const std::string& word,
                              std::span<const OptionRule> rules,
                              std::string& error) {
    const std::string given = word.substr(2, word.find('=') - 2);
    std::vector<const OptionRule*> matches;
    for (const OptionRule& rule : rules) {
        const std::string_view name = rule.name;
        if (name == given) {
            matches = {&rule};
            break;
        }
        if (name.substr(0, given.size()) == given) {
            matches.push_back(&rule);
        }
    }
    if (matches.empty() || given.empty()) {
        error = "unrecognized option " + quoted_name(word);
        return nullptr;
    }
    if (matches.size() > 1) {
        error = "option " + quoted_name(dashed(given)) +
                " is ambiguous; possibilities:";
        for (const OptionRule* match : matches) {
            error += ' ';
            error += quoted_name(dashed(match->name));
        }
        return nullptr;
    }
    if (!matches.front()->takes_value && word.find('=') != std::string::npos) {
        error = "option " + quoted_name(dashed(matches.front()->name)) +
                " doesn't allow an argument";
        return nullptr;
    }
    return matches.front();
}

} // namespace

ParsedWords parse_words(const std::vector<std::string>& words,
                        std::span<const OptionRule> rules,
                        bool posixly_correct) {
    ParsedWords parsed;
    bool options_ended = false;
    for (std::size_t index = 0; index < words.size(); ++index) {
        const std::string& word = words[index];
        if (options_ended) {
            parsed.operands.push_back(index);
            continue;
        }
        const auto whole =
            std::find_if(rules.begin(), rules.end(), [&](const OptionRule& rule) {
                return rule.word != nullptr && word == rule.word;
            });
        if (whole != rules.end()) {
            parsed.options.push_back({whole->id, index, false, false});
            continue;
        }
        // A lone "-" is an operand, as it is to getopt.
        if (word.size() < 2 || word[0] != '-') {
            parsed.operands.push_back(index);
            options_ended = posixly_correct;
            continue;
        }
        if (word == "--") {
            options_ended = true;
            continue;
        }
        if (word[1] != '-') {
            for (const char letter : word.substr(1)) {
                const auto found = std::find_if(
                    rules.begin(), rules.end(), [letter](const OptionRule& rule) {
                        return rule.letter != '\0' && rule.letter == letter;
                    });
                if (found == rules.end()) {
                    parsed.error = "invalid option -- " +
                                   quoted_name(std::string(1, letter));
                    return parsed;
                }
                parsed.options.push_back({found->id, index, false, false});
            }
            continue;
        }
        const OptionRule* const rule = long_option(word, rules, parsed.error);
        if (rule == nullptr) {
            return parsed;
        }
        OptionUse use{rule->id, index, false, false};
        if (rule->takes_value) {
            use.has_value = true;
            if (word.find('=') != std::string::npos) {
                use.value_after_equals = true;
            } else if (index + 1 < words.size()) {
                use.value_word = ++index;
            } else {
                parsed.error = "option " + quoted_name(dashed(rule->name)) +
                               " requires an argument";
                return parsed;
            }
        }
        parsed.options.push_back(use);
    }
    return parsed;
}

} // namespace text
