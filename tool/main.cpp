// chain_truncate <project-path>
//
// Repairs <project-path>/dir.ref silently and always exits with status 0.
// Without an argument it shows the usage screen and waits for Return.
#include <cstdio>

#include "tool/chain_repair.hpp"
#include "tool/platform.hpp"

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

int run(int argc, platform::path_char** argv) {
    platform::survive_write_failures();
    if (argc < 2) {
        show_usage();
        static_cast<void>(std::getchar());
        return 0;
    }
    std::FILE* record_file =
        platform::open_for_update(platform::record_file_path(argv[1]));
    if (record_file == nullptr) {
        return 0;
    }
    static_cast<void>(chain_repair::truncate_after_chain(record_file));
    static_cast<void>(std::fclose(record_file));
    return 0;
}

} // namespace

// The one difference at the entry: Windows hands over the wide command line,
// which can spell any folder name; the narrow one is limited to a code page.
#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    return run(argc, argv);
}
#else
int main(int argc, char** argv) {
    return run(argc, argv);
}
#endif
