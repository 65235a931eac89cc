#include "platform/entry.hpp"

// Linked with -municode: the start-up hands over the wide command line.
int wmain(int argc, wchar_t** argv) {
    return program::run(
        program::arguments(argv + (argc > 0 ? 1 : 0), argv + argc));
}
