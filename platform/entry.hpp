// The programs' entry. The host's start-up (main on POSIX, wmain on Windows,
// whose wide command line spells any folder name) is written once, here on
// the platform side; it hands the arguments after the program's name to the
// program's own run, which each program defines, and exits with its result.
#pragma once

#include <vector>

#include "platform/path.hpp"

namespace program {

using arguments = std::vector<platform::path_string>;

int run(const arguments& args);

} // namespace program
