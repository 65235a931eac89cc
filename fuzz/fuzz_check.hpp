// An invariant check for fuzz targets: it holds in every build, and a broken
// one aborts, which libFuzzer and the replay both report with the input.
// Before it aborts it runs the target's clean-up, so that nothing the target
// made is left behind.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace fuzz {
inline void (*on_failure)() = nullptr;
} // namespace fuzz

#define FUZZ_CHECK(condition)                                                  \
    do {                                                                       \
        if (!(condition)) {                                                    \
            static_cast<void>(std::fprintf(stderr,                             \
                                           "%s:%d: invariant broken: %s\n",    \
                                           __FILE__, __LINE__, #condition));   \
            if (fuzz::on_failure != nullptr) {                                 \
                fuzz::on_failure();                                            \
            }                                                                  \
            std::abort();                                                      \
        }                                                                      \
    } while (false)
