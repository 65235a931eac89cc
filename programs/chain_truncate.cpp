// chain_truncate [--] <project-path>...
//
// Repairs <project-path>/dir.ref of each folder given, in turn, silently, and
// always exits with status 0. Every argument is a folder, but for --help or
// --version given alone (and /? on Windows), which answer as GNU programs
// do; a first "--" is no folder, and makes every argument after it one, so
// "chain_truncate -- --help" repairs the folder "--help".
// (chain_truncate.exe expands * and ? in its arguments, as chain_check.exe
// does.) Without an argument it shows the usage screen and waits for Return.
#include <cstdio>
#include <string>

#include "chain/repair.hpp"
#include "chain_truncate/version.hpp"
#include "platform/console.hpp"
#include "platform/entry.hpp"
#include "platform/path.hpp"
#include "platform/record_open.hpp"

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
    "Usage: chain_truncate [--] PROJECT...\n"
    "Repairs PROJECT/dir.ref: the file is made to end right after the last\n"
    "record of its chain, by cutting what lies behind it or padding that\n"
    "record with zeros. A file whose chain cannot be trusted, or that is in\n"
    "use, another user's or not a regular file, is left as it is.\n"
    "\n"
    "The repair is silent, and its exit status is always 0. To see first\n"
    "what it would do to each project, and why: chain_check PROJECT...\n"
    "\n"
    "Every argument is a project folder, except --help or --version given\n"
    "alone. A first -- is none, and makes every argument after it one.\n"
    "Without an argument, a usage screen waits for Return.\n"
    "\n"
    "      --help     show this help and exit\n"
    "      --version  show the version and exit\n";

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
    if (args.size() == 1) {
        const std::string only = platform::output_text(args.front());
        if (only == "--help" || (platform::kHelpSwitch != nullptr &&
                                 only == platform::kHelpSwitch)) {
            answer(kHelp);
            return 0;
        }
        if (only == "--version") {
            answer(std::string("chain_truncate ") + chain_truncate::kVersion +
                   "\n" + kVersionNotice);
            return 0;
        }
    }
    const bool dashes_first = platform::output_text(args.front()) == "--";
    for (auto project = args.begin() + (dashes_first ? 1 : 0);
         project != args.end(); ++project) {
        platform::OpenError ignored;
        const platform::File record_file = platform::open_for_update(
            chain::record_file_path(*project), ignored);
        if (record_file) {
            static_cast<void>(chain::truncate_after_chain(record_file.get()));
        }
    }
    return 0;
}
