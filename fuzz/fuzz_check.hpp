// An invariant check for fuzz targets: it holds in every build, and a broken
// one aborts, which libFuzzer and the replay both report with the input.
#pragma once

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                  \
    do {                                                                       \
        if (!(condition)) {                                                    \
            static_cast<void>(std::fprintf(stderr,                             \
                                           "%s:%d: invariant broken: %s\n",    \
                                           __FILE__, __LINE__, #condition));   \
            std::abort();                                                      \
        }                                                                      \
    } while (false)
