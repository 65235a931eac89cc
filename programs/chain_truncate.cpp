// chain_truncate <project-path>...
//
// Repairs <project-path>/dir.ref of each folder given, in turn, silently, and
// always exits with status 0. Every argument is a folder: there are no
// options, so a folder named "--help" or "--" is repaired like any other.
// (chain_truncate.exe expands * and ? in its arguments, as chain_check.exe
// does.) Without an argument it shows the usage screen and waits for Return.
#include <cstdio>

#include "chain/repair.hpp"
#include "platform/entry.hpp"
#include "platform/console.hpp"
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

} // namespace

int program::run(const arguments& args) {
    platform::survive_write_failures();
    if (args.empty()) {
        show_usage();
        static_cast<void>(std::getchar());
        return 0;
    }
    for (const platform::path_string& project : args) {
        platform::OpenError ignored;
        const platform::File record_file = platform::open_for_update(
            chain::record_file_path(project), ignored);
        if (record_file) {
            static_cast<void>(chain::truncate_after_chain(record_file.get()));
        }
    }
    return 0;
}
