/*
 * Hands run the arguments after argv[0], or an empty list when argc is 0.
 */
#include "platform/entry.hpp"

int main(int argc, char** argv) {
    return program::run(
        program::arguments(argv + (argc > 0 ? 1 : 0), argv + argc));
}
