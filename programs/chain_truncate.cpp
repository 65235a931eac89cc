// chain_truncate [OPTION]... [--] <project-path>...
//
// Repairs <project-path>/dir.ref of each folder given, in turn, silently, and
// always exits with status 0. Before "--", a word that starts with "-" is
// an option, never a folder: --help and --version (and /? on Windows)
// answer as GNU programs do, and any other is a usage error, status 16,
// with nothing repaired; so "chain_truncate --dry-run p" cuts nothing. A
// folder named like an option comes after "--", or as ./-x.
// (chain_truncate.exe expands * and ? in its arguments, as chain_check.exe
// does.) Without an argument it shows the usage screen and waits for Return.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "chain/repair.hpp"
#include "chain_truncate/version.hpp"
#include "platform/console.hpp"
#include "platform/entry.hpp"
#include "platform/path.hpp"
#include "platform/record_open.hpp"
#include "text/options.hpp"

namespace {

void show_usage() {
    std::printf("--------------------------------\n");
    std::printf("usage :\n");
    std::printf("\n");
    std::printf("   chain_truncate <project-path>\n");
    std::printf("--------------------------------\n");
    std::printf("\n");
    std::printf("\n");
    std::printf("\n");
    std::printf("\n");
    std::printf("press <return> ...");
    // The prompt has no line end: without a flush it would stay buffered
    // while the program waits.
    static_cast<void>(std::fflush(stdout));
}

const char* const kHelp =
    "Usage: chain_truncate [OPTION]... [--] PROJECT...\n"
    "Repairs PROJECT/dir.ref: the file is made to end right after the last\n"
    "record of its chain, by cutting what lies behind it or padding that\n"
    "record with zeros. A file whose chain cannot be trusted, or that is in\n"
    "use, another user's or not a regular file, is left as it is.\n"
    "\n"
    "The repair is silent, and its exit status is 0 whatever it does to\n"
    "the projects (16 for an option it does not know, which repairs none).\n"
    "To see first what it would do to each project, and why, run\n"
    "  chain_check PROJECT...\n"
    "\n"
    "An argument that starts with - is an option, and any option but these\n"
    "two is an error that repairs nothing. A folder whose name starts with\n"
    "- is given after --, or as ./-NAME. Without an argument, a usage\n"
    "screen waits for Return.\n"
    "\n"
    "      --help     show this help and exit\n"
    "      --version  show the version and exit\n";

constexpr int kExitUsage = 16;

enum class Option { help, version };

constexpr text::OptionRule kOptions[] = {
    {"help", '\0', false, static_cast<int>(Option::help),
     platform::kHelpSwitch},
    {"version", '\0', false, static_cast<int>(Option::version)},
};

const char* const kVersionNotice =
    "Copyright (C) 2026 the chain_truncate authors.\n"
    "License MIT <https://opensource.org/license/mit>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

// Writes the answer to --help or --version; a failure changes nothing.
void answer(const std::string& text) {
    static_cast<void>(platform::write_text(stdout, text));
    static_cast<void>(std::fflush(stdout));
}

} // namespace

int program::run(const arguments& args) {
    platform::survive_write_failures();
    if (args.empty()) {
        show_usage();
        static_cast<void>(std::getchar());
        return 0;
    }
    const text::ParsedWords parsed =
        text::parse_words(platform::output_texts(args), kOptions,
                          std::getenv("POSIXLY_CORRECT") != nullptr);
    // --help and --version answer wherever they stand before "--", unless
    // a usage error comes first.
    if (!parsed.options.empty()) {
        if (static_cast<Option>(parsed.options.front().id) == Option::help) {
            answer(kHelp);
        } else {
            answer(std::string("chain_truncate ") + chain_truncate::kVersion +
                   "\n" + kVersionNotice);
        }
        return 0;
    }
    if (!parsed.error.empty()) {
        static_cast<void>(platform::write_text(
            stderr, "chain_truncate: " + parsed.error +
                        "\nTry 'chain_truncate --help' for more "
                        "information.\n"));
        return kExitUsage;
    }
    for (const std::size_t operand : parsed.operands) {
        platform::OpenError ignored;
        const platform::File record_file = platform::open_for_update(
            chain::record_file_path(args[operand]), ignored);
        if (record_file) {
            static_cast<void>(chain::truncate_after_chain(record_file.get()));
        }
    }
    return 0;
}
