// The benchmarks' command line: --help, and options that each take a value.
#pragma once

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

namespace bench {

// Hands each option and its value to `take`, which returns false for an
// option it does not know. Returns false when --help asked for `usage`,
// which is then printed; throws for an unknown option or a missing value.
inline bool read_options(int argc, char** argv, const char* usage,
                         const std::function<bool(const std::string& option,
                                                  const char* value)>& take) {
    for (int i = 1; i < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--help") {
            std::printf("%s", usage);
            return false;
        }
        if (i + 1 == argc) {
            throw std::runtime_error(option + " needs a value; see --help");
        }
        if (!take(option, argv[i + 1])) {
            throw std::runtime_error("unknown option " + option +
                                     "; see --help");
        }
    }
    return true;
}

// The options every benchmark takes: how many runs of each thing timed,
// and where its files are made.
struct CommonOptions {
    int repetitions;
    std::filesystem::path folder = std::filesystem::temp_directory_path();

    // Takes `option` and its value when it is --repetitions or --folder;
    // false for any other.
    bool take(const std::string& option, const char* value) {
        if (option == "--repetitions") {
            repetitions = std::max(1, std::stoi(value));
        } else if (option == "--folder") {
            folder = value;
        } else {
            return false;
        }
        return true;
    }
};

} // namespace bench
